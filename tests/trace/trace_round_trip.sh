#!/usr/bin/env bash
# Takes a bus trace (ZYNLIBWPI_CANLOG) while zynsim runs its scenario, and
# checks it as a user would use it: it holds every frame of the simulated
# bus's traffic, zynsim --replay puts the same frames back on a bus, and
# can-utils' log2asc (where installed) takes every line.
#
#   trace_round_trip.sh WORK_DIR [EMULATOR ...] ZYNSIM
set -euo pipefail
work=$1
shift
zynsim=("$@")
mkdir -p "$work"
trace="$work/trace.log"
fail() { echo "FAIL: $*"; exit 1; }
frames() { grep -v '^#' "$1" | awk '{print $2, $3}'; }

rm -f "$trace"
ZYNLIBWPI_CANLOG="$trace" "${zynsim[@]}" --log "$work/scenario.log" --quiet >/dev/null ||
  fail "zynsim failed with the trace on"
head -1 "$trace" | grep -qE '^# ZYNLibWpi [0-9.]+ CAN trace, started ' || fail "no header line"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 201#0100 T$' "$trace" || fail "no sent frame marked T"
grep -qE '^\([0-9]+\.[0-9]{6}\) can0 184##1[0-9A-F]+ R$' "$trace" || fail "no received CAN FD frame"
! grep -q 'dropped' "$trace" || fail "the trace dropped frames"

# The caller sent or received every frame of the scenario: the trace holds
# the bus's traffic, if in the order the caller met it.
cmp -s <(frames "$trace" | sort) <(frames "$work/scenario.log" | sort) ||
  fail "the trace's frames differ from the bus's traffic"

# Replayed, the trace puts the same frames on the bus, in its order.
"${zynsim[@]}" --replay "$trace" --log "$work/replay.log" --quiet >"$work/replay.txt" ||
  fail "zynsim could not replay the trace"
cmp -s <(frames "$trace") <(frames "$work/replay.log") ||
  fail "the replay differs: $(diff <(frames "$trace") <(frames "$work/replay.log") | head -5)"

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
