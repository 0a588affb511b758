#!/usr/bin/env bash
# Runs the test programs of a build under valgrind memcheck: any invalid
# access, use of uninitialised memory or definite leak fails.
#
# Every test program the build has runs, with one exception: the
# allocation tests count heap allocations through an operator new of their
# own, which memcheck's allocator replaces (each of their frees would be
# reported as mismatched). A test program this script does not know fails
# the run, so that none is left out without a word.
#
#   tests/memcheck.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite
    --track-origins=yes)
not_under_memcheck=(zyn_allocation_tests)

# run PROGRAM [ARG ...]: the test program PROGRAM of the build, under memcheck.
run() {
  "${vg[@]}" "$build/tests/$1" "${@:2}" || {
    echo "memcheck: FAIL: $*"
    return 1
  }
}

# Two lanes at once: the internal tests, whose contention tests take the
# longest under memcheck, beside all the others in turn.
lane1() {
  run zyn_internal_tests --gtest_brief=1
}
lane2() {
  run zyn_unit_tests --gtest_brief=1
  run zyn_program_tests --gtest_brief=1
  run zyn_candump_tests --gtest_brief=1
  run zyn_library_tests --gtest_brief=1
  run zyn_host_tests --gtest_brief=1
  run zyn_host_start_tests --gtest_brief=1
  run zyn_c_caller "$build/libZYNLibWpi.so"
  # The driver, never destroyed, still holds a session's buffer at exit:
  # memory it can reach, so no leak.
  run zyn_exit_caller "$build/libZYNLibWpi.so"
  # The bus trace: its white-box tests, and a caller traced through the
  # environment, with frames sent from a global destructor, whose log is
  # then checked to be complete.
  run zyn_trace_tests --gtest_brief=1
  run zyn_trace_exit_caller "$build/libZYNLibWpi.so" "$trace_log"
  run zyn_trace_exit_caller --check "$trace_log"
}

# Every test program of the build must be one the lanes run (or one named
# above as not run), so that none is left out without a word.
known=("${not_under_memcheck[@]}"
  $(declare -f lane1 lane2 | grep -oE '^ *run zyn_[a-z0-9_]+' | awk '{print $2}'))
unknown=$(find "$build/tests" -maxdepth 1 -type f -executable -name 'zyn_*' -printf '%f\n' |
  grep -vxF -f <(printf '%s\n' "${known[@]}") || true)
if [ -n "$unknown" ]; then
  echo "memcheck: FAIL: test programs this script does not run: $(echo $unknown)"
  echo "(run them in tests/memcheck.sh, or say there why they cannot run under memcheck)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace_log=$work/trace.log
lane1 >"$work/lane1.out" 2>&1 &
pid1=$!
lane2 >"$work/lane2.out" 2>&1 &
pid2=$!
status=0
wait "$pid1" || status=1
wait "$pid2" || status=1
cat "$work/lane1.out" "$work/lane2.out"
if [ "$status" -ne 0 ]; then
  exit 1
fi
echo "memcheck: clean"
