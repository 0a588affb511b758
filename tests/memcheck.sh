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

known=("${not_under_memcheck[@]}")
# run PROGRAM [ARG ...]: the test program PROGRAM of the build, under memcheck.
run() {
  known+=("$1")
  "${vg[@]}" "$build/tests/$1" "${@:2}"
}

run zyn_unit_tests --gtest_brief=1
run zyn_internal_tests --gtest_brief=1
run zyn_program_tests --gtest_brief=1
run zyn_candump_tests --gtest_brief=1
run zyn_library_tests --gtest_brief=1
run zyn_host_tests --gtest_brief=1
run zyn_host_start_tests --gtest_brief=1
run zyn_c_caller "$build/libZYNLibWpi.so"
# The driver, never destroyed, still holds a session's buffer at exit: memory
# it can reach, so no leak.
run zyn_exit_caller "$build/libZYNLibWpi.so"
# The bus trace: its white-box tests, and a caller traced through the
# environment, with frames sent from a global destructor, whose log is then
# checked to be complete.
run zyn_trace_tests --gtest_brief=1
trace_log=$(mktemp)
trap 'rm -f "$trace_log"' EXIT
run zyn_trace_exit_caller "$build/libZYNLibWpi.so" "$trace_log"
run zyn_trace_exit_caller --check "$trace_log"

unknown=$(find "$build/tests" -maxdepth 1 -type f -executable -name 'zyn_*' -printf '%f\n' |
  grep -vxF -f <(printf '%s\n' "${known[@]}") || true)
if [ -n "$unknown" ]; then
  echo "memcheck: FAIL: test programs this script does not run: $(echo $unknown)"
  echo "(run them in tests/memcheck.sh, or say there why they cannot run under memcheck)"
  exit 1
fi
echo "memcheck: clean"
