#!/usr/bin/env bash
# Installs a build and uses it as a team would:
#   1. a CMake project finds it with find_package(ZYNLibWpi);
#   2. a plain compiler line finds it through pkg-config (zynlibwpi.pc);
#   3. the library, zynsim and every test that does not look inside the
#      substitute are built again against the installed host libraries, as
#      against the framework's own (-DZYNLIBWPI_HOST=system), and run;
#   4. CPack makes a Debian package holding libZYNLibWpi.so.
#
#   tests/install/install_and_consume.sh BUILD_DIR WORK_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/lib/libZYNLibWpi.so" ] || { echo "FAIL: libZYNLibWpi.so not installed under that name"; exit 1; }
[ -f "$prefix/include/ZYNLibDriver.h" ] || { echo "FAIL: header not installed"; exit 1; }

echo "--- find_package"
cmake -S "$src/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-consumer/consumer"

echo "--- pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c++ -std=c++20 "$src/tests/install/consumer/main.cpp" -o "$work/pc-consumer" \
  $(pkg-config --cflags --libs zynlibwpi)
LD_LIBRARY_PATH="$prefix/lib" "$work/pc-consumer"

echo "--- against installed host libraries: the library, zynsim and the tests"
# The installed substitute stands in for an installed framework. Everything
# that uses only the framework's API builds and runs against it; only the
# substitute's own tests are left out.
cmake -S "$src" -B "$work/system-host" -DZYNLIBWPI_HOST=system -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DZYNLIBWPI_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$work/system-host" -j 2 >/dev/null
readelf -d "$work/system-host/libZYNLibWpi.so" | grep -E 'NEEDED.*libwpi(Hal|util)\.so'
nm -D --defined-only "$work/system-host/libZYNLibWpi.so" | grep -x '.* T getZynLibWpiDriver'
[ ! -e "$work/system-host/tests/zyn_host_tests" ] || { echo "FAIL: the substitute's own tests were built"; exit 1; }
(cd "$work/system-host" && ctest -j 2 --timeout 300 --output-on-failure) | tail -3
resolved=$(ldd "$work/system-host/programs/zynsim/zynsim")
grep -q "$prefix/lib/libwpiHal.so" <<<"$resolved" ||
  { echo "FAIL: zynsim does not run on the installed host libraries"; exit 1; }

echo "--- Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | grep -E 'usr/lib/libZYNLibWpi\.so$'
dpkg-deb -c "$deb" | grep -E 'usr/include/ZYNLibDriver\.h$' >/dev/null
echo "install and consume: all passed ($(basename "$deb"))"
