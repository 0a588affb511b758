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
grep -q '^Arm motor (status frame 182) timed out' "$work/scenario.err" || fail "the timeout was not reported as a warning"
grep -qE '^Arm motor +182 +150 +7[0-9] +-1154 -> code 2' "$out" || fail "summary row of the lost device"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$out" || fail "summary row of a healthy device"

frames=$(grep -c '#' "$log")
[ "$frames" -gt 500 ] || fail "only $frames frames logged"
"${zynsim[@]}" --replay "$log" --quiet >"$work/replay.txt" || fail "zynsim could not replay its own log"
grep -qE '^can0 ID 0C0A0403 +0C0A0403 +0 +150 ' "$work/replay.txt" || fail "the replay lost the 29-bit IDs"
grep -qE '^can0 ID 181 +181 +0 +150 ' "$work/replay.txt" || fail "the replay lost the 11-bit IDs"

# A log as robots record them: both ID forms, a remote frame, CAN FD with and
# without the bit-rate switch, several interfaces, and a stamp that goes
# back (merged captures). Replayed, every frame comes out as it went in, in
# file order; vcan1 is bus 1, like can1.
cat >"$work/mixed.log" <<'LOG'
(1.000000) can0 00000123#01
(1.000000) can0 123#02
(1.010000) can1 456#R
(1.005000) vcan1 789##1A0A1A2A3A4A5A6A7A8A9AAAB
(1.020000) can0 00000124##0B0
(1.030000) can2 7FF#FF
LOG
"${zynsim[@]}" --replay "$work/mixed.log" --log "$work/mixed-out.log" --quiet >"$work/mixed.txt" ||
  fail "zynsim could not replay the mixed log"
expected='can0 00000123#01
can0 123#02
can1 456#R
can1 789##1A0A1A2A3A4A5A6A7A8A9AAAB
can0 00000124##0B0
can2 7FF#FF'
got=$(awk '{print $2, $3}' "$work/mixed-out.log")
[ "$got" = "$expected" ] || fail "the mixed log came back as:
$got"
sort -c -n -t'(' -k2 "$work/mixed-out.log" 2>/dev/null || fail "replayed stamps go back in time"
for row in 'can0 ID 00000123 00000123' 'can0 ID 123 +123' 'can1 ID 456 +456' 'can1 ID 789 +789' \
           'can0 ID 00000124 00000124' 'can2 ID 7FF +7FF'; do
  grep -qE "^$row +0 +1 " "$work/mixed.txt" || fail "no frame polled for: $row"
done

if command -v log2asc >/dev/null 2>&1; then
  log2asc -I "$log" -O "$work/scenario.asc" can0
  converted=$(grep -cE ' (Rx|Tx) ' "$work/scenario.asc")
  [ "$converted" -eq "$frames" ] || fail "log2asc took $converted of $frames lines"
  echo "log2asc took all $frames lines"
else
  echo "log2asc not installed (Debian: can-utils): interop not checked"
fi
echo "zynsim checks passed"
