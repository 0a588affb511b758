#!/usr/bin/env bash
# Runs zynsim's default scenario and checks what a newcomer is shown; then
# checks that the candump log it writes is read back by zynsim itself and,
# where can-utils is installed, by log2asc line for line.
#
#   zynsim_checks.sh WORK_DIR [EMULATOR ...] ZYNSIM
set -euo pipefail
work=$1
shift
zynsim=("$@")  # the program, behind an emulator on a cross build
mkdir -p "$work"
out="$work/scenario.txt"
log="$work/scenario.log"

"${zynsim[@]}" --log "$log" >"$out" 2>"$work/scenario.err"
fail() { echo "FAIL: $*"; exit 1; }
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 201#' "$out" || fail "no control frames in the traffic"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 184##' "$out" || fail "no CAN FD status frames in the traffic"
grep -q 'stream session handed out 8 frames' "$out" || fail "the burst did not come out of the session"
grep -qE 'Arm motor .*status -1154 -> result code 2' "$out" || fail "the timeout was not shown"
grep -q 'Warning -1154: Arm motor' "$work/scenario.err" || fail "the timeout was not reported as a warning"
grep -qE '^Arm motor +182 +150 +7[0-9] +-1154 -> code 2' "$out" || fail "summary row of the lost device"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$out" || fail "summary row of a healthy device"

frames=$(grep -c '#' "$log")
[ "$frames" -gt 500 ] || fail "only $frames frames logged"
"${zynsim[@]}" --replay "$log" --quiet >"$work/replay.txt" || fail "zynsim could not replay its own log"
grep -qE '^ID 0C0A0403 ' "$work/replay.txt" || fail "the replay lost the 29-bit IDs"

if command -v log2asc >/dev/null 2>&1; then
  log2asc -I "$log" -O "$work/scenario.asc" can0
  converted=$(grep -cE ' (Rx|Tx) ' "$work/scenario.asc")
  [ "$converted" -eq "$frames" ] || fail "log2asc took $converted of $frames lines"
  echo "log2asc took all $frames lines"
else
  echo "log2asc not installed (Debian: can-utils): interop not checked"
fi
echo "zynsim checks passed"
