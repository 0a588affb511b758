#!/usr/bin/env bash
# Builds the host substitute a second time, on its own, and runs the C
# caller with LD_LIBRARY_PATH pointing at that second build: the driver, not
# rebuilt, must bind to it, as it would to the framework's own libraries.
#
#   interpose.sh SOURCE_DIR WORK_DIR C_CALLER LIB
set -euo pipefail
src=$1
work=$2
caller=$3
lib=$4
alt="$work/host-alt"

cmake -S "$src/host" -B "$alt" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$alt" -j 2 >/dev/null

# The loader picks the second build for the library itself...
LD_LIBRARY_PATH="$alt" ldd "$lib" | grep -E 'libwpi(Hal|util)\.so'
LD_LIBRARY_PATH="$alt" ldd "$lib" | grep -q "$alt/libwpiHal.so"
LD_LIBRARY_PATH="$alt" ldd "$lib" | grep -q "$alt/libwpiutil.so"
# ...and every operation works on it.
LD_LIBRARY_PATH="$alt" "$caller" "$lib" "$alt"
