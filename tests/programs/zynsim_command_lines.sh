#!/usr/bin/env bash
# zynsim as a user runs it: one table of command lines, each with the exit
# status it must end with, a pattern that its output (standard output and
# standard error together) must hold, and the environment variables of its
# own. A refusal (status 2) must be one line of printable text. After the
# table, the checks that need more than one run, a redirection, a pipe or a
# signal.
#
#   zynsim_command_lines.sh WORK_DIR [EMULATOR ...] ZYNSIM
#
# With ZYNSIM_EXPECTED_HAL set, zynsim's first line must name that file.
set -uo pipefail
work=$1
shift
zynsim=("$@")  # the program, behind an emulator on a cross build
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# Neither the trace nor a simulation extension, unless a row asks: the HAL
# then prints a line of its own at the start, which must stay out of the
# log.
unset ZYNLIBWPI_CANLOG HALSIM_EXTENSIONS
# A Windows program runs under wine: it names files as Windows does (wine's
# drive Z: is the Unix root), and some of what Linux offers it cannot have.
source "$(dirname "$0")/../support/checks.sh"
skipped() { echo "skipped on Windows: $*"; }

# --- the logs the table replays

log() { printf '%s\n' "${@:2}" >"$1"; }
log good.log '(1.000000) can0 123#00' '(1.020000) can0 123#01'
cp good.log recorded.log
ln recorded.log hard-link.log
ln -s recorded.log soft-link.log
printf '\xEF\xBB\xBF(1.000000) can0 123#00\n' >bom.log
log negative.log '(1.000000) can0 123#00' '(-1.000000) can0 123#01'
log errors.log '(1.000000) can0 20000004#0004000000000000' '(1.010000) can0 123#00' \
  '(1.020000) can0 20000080#'
log errors-only.log '(1.000000) can0 20000004#0004000000000000' '(1.020000) can0 20000080#'
log one-error.log '(1.000000) can0 20000004#0004000000000000'
log data-and-remote.log '(1.000000) can0 123#00' '(1.020000) can0 123#R1'
log dlc.log '(1.000000) can0 123#1122334455667788_E'
log remote.log '(1.000000) can0 123#R3' '(1.020000) can0 123#R'
log fd-flags.log '(1.000000) can0 184##3A0A1A2A3A4A5A6A7A8A9AAAB' '(1.020000) can0 184##3A0' \
  '(1.040000) can0 184##1A0' '(1.060000) can0 184##3'
log direction.log '(1.000000) can0 123#00 R' '(1.020000) can0 123#01 T'
log two-words.log '(1.000000) can0 123#00 R T'
log epoch-after-relative.log '(1.000000) can0 123#00' '(1.020000) can0 123#01' \
  '(1700000000.000000) can0 123#02'
log forty-days.log '(5.000000) can0 123#00' '(3456005.000000) can0 123#01' \
  '(3456005.020000) can0 123#02'
for name in slcan0 vcan1 vcan3 can2 can4 any robotbus can CAN0 can1x can-1 can5 can1000 vcan12345; do
  log "iface-$name.log" "(1.000000) $name 123#00"
done
# Every byte but a newline, over and over: a binary file.
for i in $(seq 0 255); do [ "$i" -eq 10 ] || printf "\\$(printf %03o "$i")"; done >byte-values.bin
for i in $(seq 12); do cat byte-values.bin; done >binary.bin
printf '(1.000000) can0 123#00\n(1.020000) can0 123#0\x01\x02\x1b[31m\n' >control-bytes.log

# --- the table

failures=0
# row STATUS PATTERN [NAME=VALUE ...] [ARG ...]: runs zynsim with the ARGs,
# and with each NAME=VALUE (NAME in capitals) in its environment.
row() {
  local status=$1 pattern=$2
  shift 2
  local environment=()
  while [ $# -gt 0 ] && [[ "$1" =~ ^[A-Z][A-Z0-9_]*= ]]; do
    environment+=("$1")
    shift
  done
  local out got
  out=$(env "${environment[@]}" "${zynsim[@]}" "$@" 2>&1)
  got=$?
  local why=""
  if [ "$got" -ne "$status" ]; then
    why="exit status $got, not $status"
  elif ! grep -qE -- "$pattern" <<<"$out"; then
    why="no match for: $pattern"
  elif [ "$status" -eq 2 ] && { [ "$(wc -l <<<"$out")" -ne 1 ] ||
    LC_ALL=C grep -q '[^[:print:]]' <<<"$out"; }; then
    why="a refusal must be one line of printable text"
  fi
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s zynsim %s\n  %s\n  output: %s\n' "${environment[*]}" "$*" "$why" \
      "$(head -c 600 <<<"$out")"
  fi
}

# Nothing is lost in silence: write errors, the log read being written,
# empty values, endless lines, reasons.
row 1 '^zynsim: cannot write /dev/full: No space left on device$' --log /dev/full
row 1 '^zynsim: cannot write /dev/full: No space left on device$' --log /dev/full --quiet --cycles 1
row 1 '^zynsim: cannot write /nonexistent/out.log: No such file or directory$' \
  --log /nonexistent/out.log
row 2 '^zynsim: --log recorded.log is the log being replayed, which it would overwrite$' \
  --replay recorded.log --log recorded.log
row 2 'hard-link.log is the log being replayed' --replay recorded.log --log hard-link.log
row 2 'soft-link.log is the log being replayed' --replay recorded.log --log soft-link.log
row 2 '^zynsim: --log needs a value, not an empty one$' --log ''
row 2 '^zynsim: --log needs a value, not an empty one$' --log=
row 2 '^zynsim: --replay needs a value, not an empty one$' --replay ''
row 2 '^zynsim: --library needs a value, not an empty one$' --library ''
row 2 '^zynsim: --bus needs a value, not an empty one$' --bus=
row 2 '^zynsim: --cycles needs a value, not an empty one$' --cycles ''
row 2 "^zynsim: /dev/zero:1: line longer than 4096 bytes: '(\\\\x00){40}\\.\\.\\.'$" \
  --replay /dev/zero
row 2 '^zynsim: binary.bin:1: ' --replay binary.bin
row 2 "^zynsim: control-bytes.log:2: data is not hex: '0\\\\x01\\\\x02\\\\x1B\\[31m'$" \
  --replay control-bytes.log
row 2 '^zynsim: cannot open /nonexistent/robot.log: No such file or directory$' \
  --replay /nonexistent/robot.log

# The conventions users know.
row 0 '^\(0\.020000\) can0 201#0100$' --log - --cycles 3
row 0 '^Drive motor +181 +10 +10 +0 \(ok\)' --cycles=10
row 0 '^Drive motor +181 +10 +10 +0 \(ok\)' --cycles 10
row 2 '^zynsim: --cycles needs a value$' --cycles
row 2 '^zynsim: --log needs a value$' --quiet --log
row 2 "^zynsim: --cycles takes a whole number from 1 to 10000000, not 'ten'$" --cycles ten
row 2 '^zynsim: --quiet takes no value$' --quiet=yes
row 2 "^zynsim: unknown option '--frobnicate' \(see --help\)$" --frobnicate
row 2 "^zynsim: unexpected argument 'robot.log' \(see --help\)$" robot.log
row 0 '^usage: zynsim \[options\]$' --help
row 0 '^Drive motor +181 +3 +3 +0 \(ok\)' --realtime --cycles 3
row 0 '^\(0\.020000\) can0 123#00$' --replay bom.log --log - --quiet
row 2 "^zynsim: negative.log:2: timestamps cannot be negative: '\(-1\.000000\)'$" \
  --replay negative.log

# Real candump logs.
row 0 '^# 2 error frames skipped: the HAL carries no error frames$' --replay errors.log
row 0 '^can0 ID 123 +123 +0 +1 ' --replay errors.log
row 2 '^zynsim: nothing to replay in errors-only.log: its 2 frames are error frames' \
  --replay errors-only.log
row 0 '^\(0\.020000\) can0 123#1122334455667788_E$' --replay dlc.log --log - --quiet
row 0 '^# 1 frame with a DLC of 9 to 15 for 8 bytes, which the HAL cannot carry' --replay dlc.log
row 0 '^\(0\.020000\) can0 123#R3$' --replay remote.log --log - --quiet
row 0 '^\(0\.040000\) can0 123#R$' --replay remote.log --log - --quiet
row 0 '^\(0\.040000\) can0 184##3A0$' --replay fd-flags.log --log - --quiet
row 0 '^\(0\.060000\) can0 184##1A0$' --replay fd-flags.log --log - --quiet
row 0 '^\(0\.080000\) can0 184##3$' --replay fd-flags.log --log - --quiet
row 0 '^# 3 CAN FD frames with the error-state indicator \(flag 2\), which the HAL cannot carry' \
  --replay fd-flags.log
row 0 '^\(0\.040000\) can0 123#01$' --replay direction.log --log - --quiet
row 2 "^zynsim: two-words.log:1: unexpected text after the frame: 'T'$" --replay two-words.log
row 0 '^can0 ID 123 ' --replay iface-slcan0.log
row 0 '^can1 ID 123 ' --replay iface-vcan1.log
row 0 '^can2 ID 123 ' --replay iface-can2.log
row 0 '^can4 ID 123 ' --replay iface-can4.log
row 0 '^can3 ID 123 ' --replay iface-any.log --bus any=3
row 0 '^can0 ID 123 ' --replay iface-can5.log --bus=can5=0
for name in any can CAN0 can1x can-1; do
  row 2 "^zynsim: iface-$name.log:1: interface '$name' is not canN, vcanN or slcanN; map it to a bus with --bus $name=N$" \
    --replay "iface-$name.log"
done
for name in can5:5 can1000:1000 vcan12345:12345; do
  row 2 "^zynsim: iface-${name%:*}.log:1: interface '${name%:*}' is bus ${name#*:}, which the HAL cannot address \(0 to 4\)" \
    --replay "iface-${name%:*}.log"
done
row 2 '^zynsim: --bus any=5: bus 5 is not one the HAL can address \(0 to 4\)$' \
  --replay iface-any.log --bus any=5

# Long runs and hostile input.
row 0 '^# idle gap of 1699999998\.980000 s in the log shortened to 10\.000000 s$' \
  --replay epoch-after-relative.log
row 0 '^# stream sessions saw 3 of 3 replayed frames$' --replay epoch-after-relative.log
row 0 '^\(10\.040000\) can0 123#02$' --replay epoch-after-relative.log --log - --quiet
row 0 '^# idle gap of 3456000\.000000 s in the log shortened to 10\.000000 s$' \
  --replay forty-days.log
row 0 '^\(10\.040000\) can0 123#02$' --replay forty-days.log --log - --quiet
row 2 '^zynsim: \. is a directory, not a log$' --replay .
row 2 '^zynsim: /dev/null: no frames in the log$' --replay /dev/null

# The bus trace never overwrites what zynsim reads or writes, and its
# warnings are never quiet.
row 2 '^zynsim: ZYNLIBWPI_CANLOG=recorded.log is the log being replayed, which the bus trace would overwrite$' \
  ZYNLIBWPI_CANLOG=recorded.log --replay recorded.log --quiet
row 2 '^zynsim: ZYNLIBWPI_CANLOG=hard-link.log is the log being replayed' \
  ZYNLIBWPI_CANLOG=hard-link.log --replay recorded.log --quiet
row 2 '^zynsim: ZYNLIBWPI_CANLOG=soft-link.log is the log being replayed' \
  ZYNLIBWPI_CANLOG=soft-link.log --replay - --quiet <recorded.log
row 2 '^zynsim: ZYNLIBWPI_CANLOG=good.log is also the --log file: the bus trace and the log would mix their lines$' \
  ZYNLIBWPI_CANLOG=good.log --log good.log --cycles 1
row 2 '^zynsim: ZYNLIBWPI_CANLOG=not-yet.log is also the --log file' \
  ZYNLIBWPI_CANLOG=not-yet.log --log ./not-yet.log --cycles 1
row 0 '^Drive motor ' ZYNLIBWPI_CANLOG=trace-elsewhere.log --log not-the-trace.log --cycles 1
row 0 '^cannot write the CAN trace to \.: Is a directory; tracing is off$' \
  ZYNLIBWPI_CANLOG=. --quiet --cycles 1
row 0 '^cannot write the CAN trace to /nonexistent/trace.log: No such file or directory' \
  ZYNLIBWPI_CANLOG=/nonexistent/trace.log --quiet --cycles 1
row 0 '^CAN trace /dev/full stopped: No space left on device$' \
  ZYNLIBWPI_CANLOG=/dev/full --quiet --cycles 1
row 0 '^ZYNLIBWPI_CANLOG is empty: no CAN trace$' ZYNLIBWPI_CANLOG= --quiet --cycles 1
row 0 '^ZYNLibWpi [0-9.]+: CAN trace to quiet-trace.log, started [0-9-]+ [0-9:]+ UTC' \
  ZYNLIBWPI_CANLOG=quiet-trace.log --quiet --cycles 1
row 0 'ZYNLIBWPI_CANLOG +a file for the driver' --help
row 0 'overwritten' --help

# What a replay shows and writes back.
row 2 '^zynsim: --bus names the bus of an interface in a replayed log: it needs --replay$' --bus x=1
row 2 '^zynsim: nothing to replay in one-error.log: its 1 frame is an error frame, which the HAL cannot carry$' \
  --replay one-error.log
row 0 '^\(0\.020000\) vcan3 123#00$' --replay iface-vcan3.log --log - --quiet
row 0 '^\(0\.020000\) robotbus 123#00$' --replay iface-robotbus.log --bus robotbus=2 --log - --quiet
row 0 '^can0 ID 123 +123 +0 +1 ' --replay data-and-remote.log
row 0 '^can0 ID 123 R +123 R +0 +1 ' --replay data-and-remote.log
# The last frame came in the last cycle: 0 ms old, as in the demo robot's run.
row 0 '^can0 ID 123 +123 +0 +2 +0 \(ok\) +0\.0 ms$' --replay good.log
row 0 '^Drive motor +181 +150 +150 +0 \(ok\) +0\.0 ms$'

# --- what needs more than one run, or a redirection

fail() {
  failures=$((failures + 1))
  echo "FAIL: $*"
}
cmp -s good.log recorded.log || fail "a refused run overwrote the replayed log"
[ ! -e not-yet.log ] || fail "a refused run created the --log file"
[ -s trace-elsewhere.log ] && [ -s not-the-trace.log ] || fail "the trace and --log beside it"

# The first line names the HAL, on standard output or, under "--log -", on
# standard error.
if [ -n "${ZYNSIM_EXPECTED_HAL:-}" ]; then
  hal="zynsim: HAL loaded from $(native_path "$ZYNSIM_EXPECTED_HAL")"
  "${zynsim[@]}" --cycles 1 >first.txt 2>/dev/null
  [ "$(head -1 first.txt)" = "$hal" ] || fail "first line '$(head -1 first.txt)', not '$hal'"
  "${zynsim[@]}" --cycles 1 --log - >/dev/null 2>first.txt
  [ "$(head -1 first.txt)" = "$hal" ] || fail "--log -: first line '$(head -1 first.txt)', not '$hal'"
fi
# --quiet asks the HAL to keep its own line about extensions to itself.
"${zynsim[@]}" --cycles 1 --quiet >quiet.txt 2>&1
! grep -q 'HAL Extensions' quiet.txt || fail "--quiet printed the HAL's line about extensions"

# The bus trace on standard output: refused before anything is written.
ZYNLIBWPI_CANLOG=console.txt "${zynsim[@]}" --cycles 1 >console.txt 2>console.err
status=$?
[ "$status" -eq 2 ] || fail "a trace on standard output exited $status"
grep -qx 'zynsim: ZYNLIBWPI_CANLOG=console.txt is standard output: the bus trace and zynsim'"'"'s output would mix their lines' \
  console.err || fail "a trace on standard output: $(cat console.err)"
[ ! -s console.txt ] || fail "a refused run wrote to standard output"
ZYNLIBWPI_CANLOG=messages.txt "${zynsim[@]}" --cycles 1 >/dev/null 2>messages.txt
status=$?
[ "$status" -eq 2 ] || fail "a trace on standard error exited $status"
grep -qx 'zynsim: ZYNLIBWPI_CANLOG=messages.txt is standard error: .*' messages.txt ||
  fail "a trace on standard error: $(head -3 messages.txt)"
# --log on standard output, likewise.
"${zynsim[@]}" --cycles 1 --log shown.txt >shown.txt 2>shown.err
status=$?
[ "$status" -eq 2 ] || fail "--log on standard output exited $status"
grep -qx "zynsim: --log shown.txt is standard output: the log and zynsim's output would mix their lines" \
  shown.err || fail "--log on standard output: $(cat shown.err)"

# "--log -": standard output holds the log alone, the same as a log file.
"${zynsim[@]}" --log - >stdout.log 2>stderr.txt || fail "--log - failed"
"${zynsim[@]}" --log file.log >/dev/null 2>&1 || fail "--log file.log failed"
bad=$(grep -cvE '^\([0-9]+\.[0-9]{6}\) can[0-4] [0-9A-F]{3,8}##?[0-9A-FR_]*$' stdout.log)
[ "$bad" -eq 0 ] || fail "--log - wrote $bad lines that are not frames to standard output"
cmp -s stdout.log file.log || fail "--log - and --log file.log differ"
grep -qE '^Drive motor +181 +150 +150 ' stderr.txt || fail "--log -: no summary on standard error"
grep -q 'zynsim: simulated robot, 4 devices on can0' stderr.txt ||
  fail "--log -: the console line did not go to standard error"
grep -qv '^#' <(grep 'Arm motor (status frame 182) timed out' stderr.txt) ||
  fail "--log -: the warning did not go to standard error"

# "--replay -" reads standard input.
"${zynsim[@]}" --replay - --log - --quiet <good.log >stdin.log 2>/dev/null ||
  fail "--replay - failed"
[ "$(cat stdin.log)" = "$(printf '(0.020000) can0 123#00\n(0.040000) can0 123#01')" ] ||
  fail "--replay - wrote: $(cat stdin.log)"

# Two runs print the same traffic.
"${zynsim[@]}" --cycles 40 >run1.txt 2>/dev/null
"${zynsim[@]}" --cycles 40 >run2.txt 2>/dev/null
cmp -s run1.txt run2.txt || fail "two runs printed different output"

# Standard output that cannot be written.
"${zynsim[@]}" --cycles 3 >/dev/full 2>full.txt
status=$?
[ "$status" -eq 1 ] || fail "a full standard output exited $status"
grep -q '^zynsim: cannot write standard output: No space left on device$' full.txt ||
  fail "a full standard output was not reported: $(cat full.txt)"
"${zynsim[@]}" --help >/dev/full 2>full.txt
[ $? -eq 1 ] || fail "--help to a full standard output did not fail"

# Every line of a log is whole, and zynsim replays it.
replays() {
  [ -s "$1" ] || return 1
  [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ] || return 1
  "${zynsim[@]}" --replay "$1" --quiet >/dev/null 2>&1
}

# A reader that goes away: zynsim ends its run, says so, and exits 1; its
# log keeps every line written. The reader takes 30 lines of more than
# 600,000 bytes, so standard output must close under zynsim. Windows' C
# runtime reports such a write as EINVAL (the system's "the pipe is being
# closed" has no errno of its own).
broken_pipe='zynsim: cannot write standard output: Broken pipe'
! $windows || broken_pipe='zynsim: cannot write standard output: (Broken pipe|Invalid argument)'
"${zynsim[@]}" --cycles 2000 --log piped.log 2>piped.err | head -n 30 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "a closed pipe: exit status $status, not 1"
grep -qxE "$broken_pipe" piped.err ||
  fail "a closed pipe was not reported: $(head -3 piped.err)"
replays piped.log || fail "the log of a run whose pipe closed does not replay"
frames_piped=$(wc -l <piped.log)
[ "$frames_piped" -ge 20 ] && [ "$frames_piped" -lt 14000 ] ||
  fail "a closed pipe: $frames_piped frames in the log"
# The same with the log itself on the pipe.
"${zynsim[@]}" --cycles 2000 --log - 2>piped.err | head -n 30 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "--log - to a closed pipe: exit status $status, not 1"
grep -qxE "$broken_pipe" piped.err ||
  fail "--log - to a closed pipe was not reported: $(head -3 piped.err)"

# Ctrl-C: zynsim ends the cycle, prints the summary, exits 130; the log
# and the bus trace taken meanwhile keep whole lines and replay. SIGTERM:
# the same, with 143. SIGKILL ends the run at once: no summary, but the
# files hold whole lines all the same. The signal is sent once the run has
# shown frames (a bounded wait, checked).
signals=(INT:130 TERM:143 KILL:137)
if $windows; then
  # Wine hands a Unix SIGINT to the program as Windows' Ctrl-C, which the C
  # runtime raises as SIGINT; Windows has no SIGTERM from outside.
  signals=(INT:130 KILL:137)
  skipped "SIGTERM (Windows has no SIGTERM from another process; wine ends the program without its handler)"
fi
for signal in "${signals[@]}"; do
  rm -f signalled.log signalled.txt signalled-trace.log
  ZYNLIBWPI_CANLOG=signalled-trace.log "${zynsim[@]}" --realtime --cycles 100000 \
    --log signalled.log >signalled.txt 2>signalled.err &
  pid=$!
  for _ in $(seq 300); do
    grep -q '^(0\.1' signalled.txt 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q '^(0\.1' signalled.txt; then
    fail "SIG${signal%:*}: no frames shown after 30 s"
    kill -KILL "$pid"
    wait "$pid"
    continue
  fi
  kill -"${signal%:*}" "$pid"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "SIG${signal%:*}: zynsim still runs 30 s later"
    kill -KILL "$pid"
    wait "$pid"
    continue
  fi
  { wait "$pid"; } 2>/dev/null  # without the shell's note of the signal
  status=$?
  [ "$status" -eq "${signal#*:}" ] || fail "SIG${signal%:*}: exit status $status, not ${signal#*:}"
  replays signalled.log || fail "SIG${signal%:*}: the log does not replay whole"
  if [ -s signalled-trace.log ] || [ "$signal" != KILL:137 ]; then
    replays signalled-trace.log || fail "SIG${signal%:*}: the trace does not replay whole"
  fi
  [ "$signal" != KILL:137 ] || continue
  grep -qE '^Drive motor +181 ' signalled.txt || fail "SIG${signal%:*}: no summary"
  grep -qE "^zynsim: stopped by SIG${signal%:*} after [0-9]+ cycles$" signalled.err ||
    fail "SIG${signal%:*}: not reported: $(cat signalled.err)"
  cmp -s signalled.log <(grep -E '^\([0-9]+\.[0-9]{6}\) ' signalled.txt) ||
    fail "SIG${signal%:*}: the log differs from the traffic shown"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "zynsim command lines: all as expected"
