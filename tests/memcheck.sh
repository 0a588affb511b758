#!/usr/bin/env bash
# Runs the test programs of a build under valgrind memcheck: any invalid
# access, use of uninitialised memory or definite leak fails.
#
#   tests/memcheck.sh BUILD_DIR
set -euo pipefail
build=$1
vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite
    --track-origins=yes)

"${vg[@]}" "$build/tests/zyn_unit_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_internal_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_program_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_candump_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_library_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_host_tests" --gtest_brief=1
"${vg[@]}" "$build/tests/zyn_c_caller" "$build/libZYNLibWpi.so"
# The driver, never destroyed, still holds a session's buffer at exit: memory
# it can reach, so no leak.
"${vg[@]}" "$build/tests/zyn_exit_caller" "$build/libZYNLibWpi.so"
echo "memcheck: clean"
