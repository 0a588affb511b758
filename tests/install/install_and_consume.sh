#!/usr/bin/env bash
# Installs a build and uses it as a team would:
#   1. `cmake --install` puts the library in lib/ and the host substitute in
#      its private folder lib/zynlibwpi/host, never beside the library; the
#      Library component alone carries no framework library at all;
#   2. the README's minimal caller (docs/example) builds with find_package
#      and with pkg-config, from a folder other than the source, and runs:
#      it loads libZYNLibWpi.so by name, found through its rpath or
#      LD_LIBRARY_PATH, on the installed substitute;
#   3. a program that links the library builds with find_package and with
#      pkg-config, linking the HAL as robot programs do;
#   4. the installed zynsim runs with the substitute and the library it finds
#      through its rpath alone;
#   5. the library, zynsim and every test that does not look inside the
#      substitute are built again against the installed host libraries, as
#      against the framework's own, with the README's `system` preset: an
#      optimised (Release) build, configured without a warning; and run;
#   6. CPack makes two Debian packages: zynlibwpi without any framework
#      library, zynlibwpi-sim with the substitute in its private folder
#      (check_deb.sh), and the package check refuses broken ones;
#   7. none of it writes into the source tree (outside its build/ folder).
#
#   tests/install/install_and_consume.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR is a configured and built build folder of this project (the
# README's is build/ci). WORK_DIR takes everything the check makes: a new or
# empty folder, or one this script made before, whose contents it deletes
# first. It refuses any other folder, before touching anything.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
self=$src/tests/install/$(basename "$0")
refuse() { echo "install_and_consume.sh: $*" >&2; exit 2; }
[ $# -eq 2 ] || refuse "usage: install_and_consume.sh BUILD_DIR WORK_DIR"
[ -d "$1" ] || refuse "BUILD_DIR $1 is not a folder"
build=$(realpath "$1")
work=$(realpath -m "$2")
[ -f "$build/CMakeCache.txt" ] && [ -f "$build/cmake_install.cmake" ] &&
  grep -q '^ZYNLibWpi_SOURCE_DIR:' "$build/CMakeCache.txt" ||
  refuse "BUILD_DIR $build is not a configured build folder of ZYNLibWpi (cmake --workflow --preset test makes build/ci)"
[ -f "$build/libZYNLibWpi.so" ] || refuse "BUILD_DIR $build has no libZYNLibWpi.so: build it first"
marker=.zynlibwpi-install-check
if [ -e "$work" ] && [ ! -d "$work" ]; then
  refuse "WORK_DIR $work is not a folder"
elif [ -d "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -f "$work/$marker" ]; then
  refuse "WORK_DIR $work is not empty, and not a folder this check made: give a new or empty one"
fi
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name "$marker" -exec rm -rf {} +
echo "made by tests/install/install_and_consume.sh, which empties this folder when run again" >"$work/$marker"
touch "$work/started"
prefix="$work/prefix"
host="$prefix/lib/zynlibwpi/host"
fail() { echo "FAIL: $*"; exit 1; }
framework_lib='/lib(wpi[A-Za-z0-9_]*|ntcore|cscore|cameraserver|apriltag|halsim[A-Za-z0-9_]*)\.so(\.[^/]*)?$'
unset LD_LIBRARY_PATH

echo "--- its own arguments: what it refuses, touching nothing"
mkdir -p "$work/refusals/not-a-build" "$work/refusals/in-use"
echo "someone's file" >"$work/refusals/in-use/keep.txt"
# refused REASON BUILD WORK: the script stops with status 2, saying REASON.
refused() {
  local expected=$1 status=0
  shift
  "$self" "$@" >"$work/refusals/out.txt" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "install_and_consume.sh $* ended with $status, not 2: $(cat "$work/refusals/out.txt")"
  grep -qF -- "$expected" "$work/refusals/out.txt" ||
    fail "install_and_consume.sh $* did not say '$expected': $(cat "$work/refusals/out.txt")"
  echo "refused: $(cat "$work/refusals/out.txt")"
}
refused "is not a configured build folder of ZYNLibWpi" "$work/refusals/not-a-build" "$work/refusals/new"
[ ! -e "$work/refusals/new" ] || fail "a refused run made its WORK_DIR"
refused "is not a folder" "$work/refusals/missing" "$work/refusals/new"
refused "is not empty, and not a folder this check made" "$build" "$work/refusals/in-use"
[ "$(cat "$work/refusals/in-use/keep.txt")" = "someone's file" ] || fail "a refused run changed its WORK_DIR"
refused "usage" "$build"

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

echo "--- the README's minimal caller, with pkg-config, built from another folder"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" &&
  c++ -std=c++20 "$src/docs/example/caller.cpp" -o "$work/pc-caller" $(pkg-config --cflags zynlibwpi) -ldl)
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the pkg-config build wrote into the folder it ran in"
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
# substitute's own tests are left out. The README's preset, with the tests
# added: a Release build, configured without a warning.
cmake -S "$src" --preset system -B "$work/system-host" -DZYNLIBWPI_HOST_PREFIX="$host" \
  -DZYNLIBWPI_BUILD_TESTS=ON -DZYNLIBWPI_WARNINGS_AS_ERRORS=ON >"$work/system-host.txt" 2>&1 ||
  fail "the system preset did not configure: $(cat "$work/system-host.txt")"
! grep -B1 -A4 'CMake Warning' "$work/system-host.txt" || fail "the system preset's configure warned"
! grep -E 'a  build|type '"''" "$work/system-host.txt" || fail "a message names an empty build type"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/system-host/CMakeCache.txt" ||
  fail "the system preset's build is not Release: $(grep '^CMAKE_BUILD_TYPE' "$work/system-host/CMakeCache.txt")"
# What the library's own code is compiled with.
driver_compile=$(grep -E '"command": .*src/driver/ZynLibWpiDriver\.cpp"' "$work/system-host/compile_commands.json")
grep -qE -- ' -O[23s]? ' <<<"$driver_compile" || fail "the driver is compiled without optimisation: $driver_compile"
echo "system preset: Release, the driver compiled with $(grep -oE -- '-O[0-9s]?|-DNDEBUG' <<<"$driver_compile" | xargs)"
cmake --build "$work/system-host" -j 2 >/dev/null
readelf -d "$work/system-host/libZYNLibWpi.so" | grep -E 'NEEDED.*libwpi(Hal|util)\.so'
nm -D --defined-only "$work/system-host/libZYNLibWpi.so" | grep -x '.* T getZynLibWpiDriver'
[ ! -e "$work/system-host/tests/zyn_host_tests" ] || fail "the substitute's own tests were built"
(cd "$work/system-host" && ctest -j 2 --timeout 300 --output-on-failure) | tail -3
resolved=$(ldd "$work/system-host/programs/zynsim/zynsim")
grep -q "$host/libwpiHal.so" <<<"$resolved" || fail "zynsim does not run on the installed host libraries"
# Without the framework's folder, the configure says which to give.
if cmake -S "$src" --preset system -B "$work/system-no-prefix" >"$work/system-no-prefix.txt" 2>&1; then
  fail "the system preset configured without ZYNLIBWPI_HOST_PREFIX"
fi
no_prefix=$(tr '\n' ' ' <"$work/system-no-prefix.txt" | tr -s ' ')
grep -q 'libwpiHal.so was not found .* -DZYNLIBWPI_HOST_PREFIX=/path/to/wpi/lib' <<<"$no_prefix" ||
  fail "without ZYNLIBWPI_HOST_PREFIX the configure does not say to give it: $(cat "$work/system-no-prefix.txt")"
# A configure that names no build type builds Release too.
cmake -S "$src" -B "$work/no-build-type" -DZYNLIBWPI_HOST=system -DZYNLIBWPI_HOST_PREFIX="$host" \
  -DZYNLIBWPI_BUILD_TESTS=OFF >"$work/no-build-type.txt" 2>&1 ||
  fail "the configure without a build type failed: $(cat "$work/no-build-type.txt")"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/no-build-type/CMakeCache.txt" ||
  fail "a configure without a build type is not Release: $(grep '^CMAKE_BUILD_TYPE' "$work/no-build-type/CMakeCache.txt")"
echo "no build type given: Release"

echo "--- Debian packages"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
lib_deb=$(ls "$work"/package/zynlibwpi_*.deb)
sim_deb=$(ls "$work"/package/zynlibwpi-sim_*.deb)
"$src/tests/install/check_deb.sh" "$lib_deb" "$sim_deb" "$work/deb-check"
"$src/tests/install/check_deb_catches_faults.sh" "$lib_deb" "$sim_deb" "$work/deb-faults"

echo "--- the source tree, untouched"
changed=$(find "$src" \( -path "$src/build" -o -path "$src/.git" -o -path "$build" -o -path "$work" \) -prune \
  -o -newer "$work/started" -print)
[ -z "$changed" ] || fail "written into the source tree while the check ran: $(echo $changed)"
echo "nothing written outside $src/build"
echo "install and consume: all passed ($(basename "$lib_deb"), $(basename "$sim_deb"))"
