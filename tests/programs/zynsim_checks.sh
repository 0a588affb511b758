#!/usr/bin/env bash
# Runs zynsim's default scenario as a newcomer does and checks what it shows
# on standard output and standard error; then checks that the candump log it
# writes is read back by zynsim itself, line for line, and, where they are
# installed, by can-utils' log2asc and python-can's CanutilsLogReader. The
# HAL may print lines of its own; nothing here depends on them. (What the demo robot and the replay do in detail
# is tested in tests/programs/demo_robot_test.cpp and replay_test.cpp; the
# command lines in zynsim_command_lines.sh.)
#
#   zynsim_checks.sh WORK_DIR [EMULATOR ...] ZYNSIM
#
# With ZYNSIM_EXPECTED_HAL set, zynsim's first line must name that file.
set -euo pipefail
work=$1
shift
zynsim=("$@")  # the program, behind an emulator on a cross build
mkdir -p "$work"
out="$work/scenario.txt"
log="$work/scenario.log"

"${zynsim[@]}" --log "$log" >"$out" 2>"$work/scenario.err"
fail() { echo "FAIL: $*"; exit 1; }
# The first line says which HAL runs.
first=$(head -1 "$out")
# A Windows program (under wine) names it as Windows does: wine's drive Z:
# is the Unix root, and its separator a backslash.
source "$(dirname "$0")/../support/checks.sh"
if $windows; then
  [[ "$first" == "zynsim: HAL loaded from "[A-Z]":\\"*"wpiHal.dll" ]] || fail "the first line names no HAL: $first"
else
  [[ "$first" == "zynsim: HAL loaded from /"*"libwpiHal"* ]] || fail "the first line names no HAL: $first"
fi
if [ -n "${ZYNSIM_EXPECTED_HAL:-}" ]; then
  [ "$first" = "zynsim: HAL loaded from $(native_path "$ZYNSIM_EXPECTED_HAL")" ] ||
    fail "'$first', but the HAL is $ZYNSIM_EXPECTED_HAL"
fi
grep -qx 'zynsim: simulated robot, 4 devices on can0' "$out" || fail "no console line"
# Stamps count from the start of the simulation: the first cycle is 20 ms in.
grep -qx '(0.020000) can0 201#0100' "$out" || fail "no control frame in the first cycle"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 184##1' "$out" || fail "no CAN FD status frames in the traffic"
grep -qE '^# Arm motor .*status -1154 -> result code 2' "$out" || fail "the timeout was not shown"
grep -q 'Arm motor (status frame 182) timed out' "$work/scenario.err" ||
  fail "the timeout was not reported as a warning on standard error"
grep -qE '^Arm motor +182 +150 +7[0-9] +-1154 -> code 2' "$out" || fail "summary row of the lost device"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$out" || fail "summary row of a healthy device"
# The log holds the traffic that was shown, and nothing else.
cmp -s "$log" <(grep -E '^\([0-9]+\.[0-9]{6}\) ' "$out") || fail "the log differs from the traffic shown"

# Replayed, the log comes back line for line: the first frame lands on the
# first cycle, so even the stamps are the same.
frames=$(wc -l <"$log")
[ "$frames" -gt 500 ] || fail "only $frames frames logged"
"${zynsim[@]}" --replay "$log" --log "$work/replay.log" --quiet >"$work/replay.txt" ||
  fail "zynsim could not replay its own log"
cmp -s "$log" "$work/replay.log" || fail "the replayed log differs: $(diff "$log" "$work/replay.log" | head -5)"
grep -qE '^can0 ID 0C0A0403 +0C0A0403 +0 +150 ' "$work/replay.txt" || fail "the replay lost the 29-bit IDs"
grep -qE '^can0 ID 181 +181 +0 +150 ' "$work/replay.txt" || fail "the replay lost the 11-bit IDs"

read_by_python=$(python_can_count "$log") && python_can=0 || python_can=$?
if [ "$python_can" -eq 2 ]; then
  echo "python-can not installed (Debian: python3-can): not checked"
else
  [ "$python_can" -eq 0 ] || fail "python-can could not read the log"
  [ "$read_by_python" -eq "$frames" ] || fail "python-can read $read_by_python of $frames lines"
  echo "python-can read all $frames lines"
fi

if command -v log2asc >/dev/null 2>&1; then
  log2asc -I "$log" -O "$work/scenario.asc" can0
  converted=$(grep -cE ' (Rx|Tx) ' "$work/scenario.asc")
  [ "$converted" -eq "$frames" ] || fail "log2asc took $converted of $frames lines"
  echo "log2asc took all $frames lines"
else
  echo "log2asc not installed (Debian: can-utils): interop not checked"
fi
echo "zynsim checks passed"
