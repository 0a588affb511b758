#!/usr/bin/env bash
# Installs a build and uses it as a team would:
#   1. a CMake project finds it with find_package(ZYNLibWpi);
#   2. a plain compiler line finds it through pkg-config (zynlibwpi.pc);
#   3. the library is built again against the installed host libraries,
#      as against the framework's own (-DZYNLIBWPI_HOST=system);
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

echo "--- against installed host libraries"
cmake -S "$src" -B "$work/system-host" -DZYNLIBWPI_HOST=system -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/system-host" --target ZYNLibWpi -j 2 >/dev/null
readelf -d "$work/system-host/libZYNLibWpi.so" | grep -E 'NEEDED.*libwpi(Hal|util)\.so'
nm -D --defined-only "$work/system-host/libZYNLibWpi.so" | grep -x '.* T getZynLibWpiDriver'

echo "--- Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | grep -E 'usr/lib/libZYNLibWpi\.so$'
dpkg-deb -c "$deb" | grep -E 'usr/include/ZYNLibDriver\.h$' >/dev/null
echo "install and consume: all passed ($(basename "$deb"))"
