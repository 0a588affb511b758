#!/usr/bin/env bash
# Takes a bus trace (ZYNLIBWPI_CANLOG) while zynsim runs its scenario, and
# checks it as a user would use it: it holds frame lines alone, every frame
# of the simulated bus's traffic, zynsim --replay puts the same frames back
# on a bus, and can-utils' log2asc and python-can's CanutilsLogReader (where
# installed) take every line. A trace taken during a replay holds each
# replayed frame once, though the caller reads it twice.
#
#   trace_round_trip.sh WORK_DIR [EMULATOR ...] ZYNSIM
set -euo pipefail
work=$1
shift
zynsim=("$@")
source "$(dirname "$0")/../support/checks.sh"
mkdir -p "$work"
trace="$work/trace.log"
fail() { echo "FAIL: $*"; exit 1; }
frames() { grep -v '^#' "$1" | awk '{print $2, $3}'; }

rm -f "$trace"
ZYNLIBWPI_CANLOG="$trace" "${zynsim[@]}" --log "$work/scenario.log" --quiet >/dev/null ||
  fail "zynsim failed with the trace on"
bad=$(grep -cvE '^\([0-9]+\.[0-9]{6}\) can[0-4] [0-9A-F]{3,8}##?[0-9A-FR_]* [TR]$' "$trace" || true)
[ "$bad" -eq 0 ] || fail "$bad lines of the trace are not frame lines: $(grep -m1 -v '^(' "$trace")"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 201#0100 T$' "$trace" || fail "no sent frame marked T"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 184##1[0-9A-F]+ R$' "$trace" || fail "no received CAN FD frame"

# The caller sent or received every frame of the scenario: the trace holds
# the bus's traffic, if in the order the caller met it.
cmp -s <(frames "$trace" | sort) <(frames "$work/scenario.log" | sort) ||
  fail "the trace's frames differ from the bus's traffic"

# Replayed, the trace puts the same frames on the bus, in its order.
"${zynsim[@]}" --replay "$trace" --log "$work/replay.log" --quiet >"$work/replay.txt" ||
  fail "zynsim could not replay the trace"
cmp -s <(frames "$trace") <(frames "$work/replay.log") ||
  fail "the replay differs: $(diff <(frames "$trace") <(frames "$work/replay.log") | head -5)"

# A trace of that replay: the caller polls every ID and reads every frame
# from a stream session too, yet each bus frame is one line.
rm -f "$work/replay-trace.log"
ZYNLIBWPI_CANLOG="$work/replay-trace.log" "${zynsim[@]}" --replay "$work/scenario.log" --quiet \
  >/dev/null || fail "zynsim failed replaying with the trace on"
replayed=$(wc -l <"$work/scenario.log")
received=$(grep -c ' R$' "$work/replay-trace.log" || true)
[ "$received" -eq "$replayed" ] || fail "a replay of $replayed frames traced $received"
cmp -s <(frames "$work/replay-trace.log" | sort) <(frames "$work/scenario.log" | sort) ||
  fail "the replay's trace differs from the replayed frames"

python_can_read=""
for file in "$trace" "$work/replay-trace.log"; do
  read_by_python=$(python_can_count "$file") && python_can=0 || python_can=$?
  [ "$python_can" -ne 2 ] || break
  [ "$python_can" -eq 0 ] || fail "python-can could not read $file"
  [ "$read_by_python" -eq "$(wc -l <"$file")" ] ||
    fail "python-can read $read_by_python of $(wc -l <"$file") lines of $file"
  python_can_read=yes
done
if [ -n "$python_can_read" ]; then
  echo "python-can read both traces whole"
else
  echo "python-can not installed (Debian: python3-can): not checked"
fi

if command -v log2asc >/dev/null 2>&1; then
  log2asc -I "$trace" -O "$work/trace.asc" can0
  count=$(frames "$trace" | wc -l)
  converted=$(grep -cE ' (Rx|Tx) ' "$work/trace.asc")
  [ "$converted" -eq "$count" ] || fail "log2asc took $converted of $count lines"
  echo "log2asc took all $count lines"
else
  echo "log2asc not installed (Debian: can-utils): not checked"
fi
echo "trace round trip passed"
