#!/usr/bin/env bash
# Installs a build and uses it as a team would:
#   1. `cmake --install` puts the library in lib/ and the host substitute in
#      its private folder lib/zynlibwpi/host, never beside the library; the
#      Library component alone carries no framework library at all;
#   2. the README's minimal caller (docs/example) builds with find_package
#      and with pkg-config, and runs: it loads libZYNLibWpi.so by name, found
#      through its rpath or LD_LIBRARY_PATH, on the installed substitute;
#   3. a program that links the library builds with find_package and with
#      pkg-config, linking the HAL as robot programs do;
#   4. the installed zynsim runs with the substitute and the library it finds
#      through its rpath alone;
#   5. the library, zynsim and every test that does not look inside the
#      substitute are built again against the installed host libraries, as
#      against the framework's own (-DZYNLIBWPI_HOST=system), and run;
#   6. CPack makes two Debian packages: zynlibwpi without any framework
#      library, zynlibwpi-sim with the substitute in its private folder
#      (check_deb.sh), and the package check refuses broken ones.
#
#   tests/install/install_and_consume.sh BUILD_DIR WORK_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
host="$prefix/lib/zynlibwpi/host"
fail() { echo "FAIL: $*"; exit 1; }
framework_lib='/lib(wpi[A-Za-z0-9_]*|ntcore|cscore|cameraserver|apriltag|halsim[A-Za-z0-9_]*)\.so(\.[^/]*)?$'
unset LD_LIBRARY_PATH

echo "--- cmake --install"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/lib/libZYNLibWpi.so" ] || fail "libZYNLibWpi.so not installed under that name"
[ -f "$prefix/include/ZYNLibDriver.h" ] || fail "header not installed"
[ -f "$host/libwpiHal.so" ] && [ -f "$host/libwpiutil.so" ] || fail "the substitute is not in $host"
[ -x "$prefix/bin/zynsim" ] || fail "zynsim not installed"
shadowing=$(find "$prefix" -path "$host" -prune -o -type f -print | grep -E "$framework_lib" || true)
[ -z "$shadowing" ] || fail "framework libraries outside $host: $shadowing"
cmake --install "$build" --prefix "$work/library-only" --component Library >/dev/null
only=$(find "$work/library-only" -type f | sed "s|^$work/library-only/||" | sort)
echo "$only"
! grep -qE "$framework_lib" <<<"/$only" || fail "the Library component carries framework libraries"
grep -qx 'lib/libZYNLibWpi.so' <<<"$only" || fail "the Library component has no library"

echo "--- the README's minimal caller, with find_package"
cmake -S "$src/docs/example" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
# libZYNLibWpi.so through the program's rpath; the HAL, here the substitute,
# through LD_LIBRARY_PATH.
LD_LIBRARY_PATH="$host" "$work/example/caller" | tee "$work/example.txt"
grep -qx 'sent 123#0102 on bus 0: status 0' "$work/example.txt" || fail "the caller's send"
grep -qx 'received 124 on bus 0: status -1154, result code 2' "$work/example.txt" ||
  fail "the caller's receive"

echo "--- the README's minimal caller, with pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c++ -std=c++20 "$src/docs/example/caller.cpp" -o "$work/pc-caller" $(pkg-config --cflags zynlibwpi) -ldl
LD_LIBRARY_PATH="$(pkg-config --variable=libdir zynlibwpi):$host" "$work/pc-caller" >"$work/pc-caller.txt"
cmp "$work/example.txt" "$work/pc-caller.txt" || fail "the caller built with pkg-config answered otherwise"
# Without a way to find the library the caller says so and fails.
if "$work/pc-caller" >/dev/null 2>"$work/pc-caller.err"; then fail "the caller ran without the library"; fi
grep -q 'cannot load libZYNLibWpi.so' "$work/pc-caller.err" || fail "no message without the library"

echo "--- a program that links the library, with find_package"
cmake -S "$src/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DWPI_LIB_DIR="$host" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
LD_LIBRARY_PATH="$prefix/lib:$host" "$work/cmake-consumer/consumer"

echo "--- a program that links the library, with pkg-config"
c++ -std=c++20 "$src/tests/install/consumer/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs zynlibwpi) -L"$host" -lwpiHal -lwpiutil
LD_LIBRARY_PATH="$prefix/lib:$host" "$work/pc-consumer"

echo "--- the installed zynsim, on what its rpath finds"
# It loads the library by name, not by a path into the build folder.
help=$("$prefix/bin/zynsim" --help)
! grep -qF "$build" <<<"$help" || fail "the installed zynsim loads a library of $build"
"$prefix/bin/zynsim" --quiet >"$work/zynsim.txt"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$work/zynsim.txt" || fail "the installed zynsim's scenario"
hal=$(ldd "$prefix/bin/zynsim" | awk '$1 == "libwpiHal.so" {print $3}')
[ "$(realpath -m "$hal")" = "$host/libwpiHal.so" ] || fail "the installed zynsim uses '$hal', not $host"
echo "zynsim: libwpiHal.so from $hal"

echo "--- against installed host libraries: the library, zynsim and the tests"
# The installed substitute stands in for an installed framework. Everything
# that uses only the framework's API builds and runs against it; only the
# substitute's own tests are left out.
cmake -S "$src" -B "$work/system-host" -DZYNLIBWPI_HOST=system -DZYNLIBWPI_HOST_PREFIX="$host" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYNLIBWPI_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$work/system-host" -j 2 >/dev/null
readelf -d "$work/system-host/libZYNLibWpi.so" | grep -E 'NEEDED.*libwpi(Hal|util)\.so'
nm -D --defined-only "$work/system-host/libZYNLibWpi.so" | grep -x '.* T getZynLibWpiDriver'
[ ! -e "$work/system-host/tests/zyn_host_tests" ] || fail "the substitute's own tests were built"
(cd "$work/system-host" && ctest -j 2 --timeout 300 --output-on-failure) | tail -3
resolved=$(ldd "$work/system-host/programs/zynsim/zynsim")
grep -q "$host/libwpiHal.so" <<<"$resolved" || fail "zynsim does not run on the installed host libraries"

echo "--- Debian packages"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
lib_deb=$(ls "$work"/package/zynlibwpi_*.deb)
sim_deb=$(ls "$work"/package/zynlibwpi-sim_*.deb)
"$src/tests/install/check_deb.sh" "$lib_deb" "$sim_deb" "$work/deb-check"
"$src/tests/install/check_deb_catches_faults.sh" "$lib_deb" "$sim_deb" "$work/deb-faults"
echo "install and consume: all passed ($(basename "$lib_deb"), $(basename "$sim_deb"))"
