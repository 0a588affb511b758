#!/usr/bin/env bash
# Checks the two Debian packages that `cpack -G DEB` makes:
#
#   zynlibwpi      the library, its header, the CMake package and the
#                  pkg-config file, and no library of the framework under any
#                  name: installed in /usr/lib, a libwpiHal.so or libwpiutil.so
#                  would stand in for the framework's own in every program;
#   zynlibwpi-sim  the host substitute, only in its private folder
#                  usr/lib/zynlibwpi/host, and zynsim, which depends on the
#                  library's package and, unpacked, runs with the substitute
#                  and the library it finds through its rpath alone.
#
# Both depend on the C and C++ runtimes their binaries need (libc6 and
# libstdc++6), and each has a description of its own, first line included.
#
#   check_deb.sh LIBRARY_DEB SIMULATION_DEB WORK_DIR
set -euo pipefail
lib_deb=$1
sim_deb=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# The framework's libraries, by file name: wpiHal, wpiutil and the rest of
# its wpi* family, and its other native libraries.
framework_lib='^lib(wpi[A-Za-z0-9_]*|ntcore|cscore|cameraserver|apriltag|halsim[A-Za-z0-9_]*)\.so(\..*)?$'
files() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
framework_files() { files "$1" | awk -F/ -v re="$framework_lib" '$NF ~ re'; }

[ "$(dpkg-deb -f "$lib_deb" Package)" = zynlibwpi ] || fail "$lib_deb is not the package zynlibwpi"
[ "$(dpkg-deb -f "$sim_deb" Package)" = zynlibwpi-sim ] || fail "$sim_deb is not the package zynlibwpi-sim"

# Each package names the runtimes its binaries need, and says what it is in
# a summary (the first line of its description) of its own.
for deb in "$lib_deb" "$sim_deb"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(sed -E 's/ *\([^)]*\)//g; s/ *, */\n/g' <<<"$depends")
  for runtime in libc6 libstdc++6; do
    grep -qxF "$runtime" <<<"$names" ||
      fail "$(basename "$deb") does not depend on $runtime: Depends: '$depends'"
  done
  echo "$(basename "$deb") Depends: $depends"
done
lib_description=$(dpkg-deb -f "$lib_deb" Description)
sim_description=$(dpkg-deb -f "$sim_deb" Description)
lib_summary=$(sed -n 1p <<<"$lib_description")
sim_summary=$(sed -n 1p <<<"$sim_description")
[ -n "$lib_summary" ] && [ -n "$sim_summary" ] || fail "a package has no summary"
[ "$lib_summary" != "$sim_summary" ] || fail "the two packages share the summary '$lib_summary'"
grep -q 'libZYNLibWpi.so' <<<"$lib_description" ||
  fail "$(basename "$lib_deb")'s description does not name libZYNLibWpi.so"
grep -q 'zynsim' <<<"$sim_description" || fail "$(basename "$sim_deb")'s description does not name zynsim"
echo "summaries: '$lib_summary'; '$sim_summary'"

echo "--- $(basename "$lib_deb")"
lib_files=$(files "$lib_deb")
for want in /usr/lib/libZYNLibWpi.so /usr/include/ZYNLibDriver.h \
            /usr/lib/cmake/ZYNLibWpi/ZYNLibWpiConfig.cmake /usr/lib/pkgconfig/zynlibwpi.pc; do
  grep -qx "$want" <<<"$lib_files" || fail "$(basename "$lib_deb") has no $want"
done
found=$(framework_files "$lib_deb")
[ -z "$found" ] || fail "$(basename "$lib_deb") holds the framework's libraries: $(echo $found)"
echo "holds libZYNLibWpi.so, its header, CMake and pkg-config files, and no framework library"

echo "--- $(basename "$sim_deb")"
sim_files=$(files "$sim_deb")
for want in /usr/lib/zynlibwpi/host/libwpiHal.so /usr/lib/zynlibwpi/host/libwpiutil.so /usr/bin/zynsim; do
  grep -qx "$want" <<<"$sim_files" || fail "$(basename "$sim_deb") has no $want"
done
outside=$(framework_files "$sim_deb" | grep -v '^/usr/lib/zynlibwpi/host/' || true)
[ -z "$outside" ] || fail "$(basename "$sim_deb") puts framework libraries outside usr/lib/zynlibwpi/host: $(echo $outside)"
depends=$(dpkg-deb -f "$sim_deb" Depends)
version=$(dpkg-deb -f "$lib_deb" Version)
grep -qE "(^|, )zynlibwpi \(= $version\)" <<<"$depends" ||
  fail "$(basename "$sim_deb") does not depend on zynlibwpi (= $version): Depends: $depends"
echo "the substitute only in usr/lib/zynlibwpi/host; Depends: $depends"

# Unpacked side by side, as dpkg would install them, zynsim finds the
# substitute and the library through its rpath, with nothing else to help.
root="$work/root"
dpkg-deb -x "$lib_deb" "$root"
dpkg-deb -x "$sim_deb" "$root"
runpath=$(readelf -d "$root/usr/bin/zynsim" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
grep -q '\$ORIGIN/../lib/zynlibwpi/host' <<<"$runpath" || fail "zynsim's RUNPATH is '$runpath'"
env -u LD_LIBRARY_PATH LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" \
  "$root/usr/bin/zynsim" --quiet >"$work/zynsim.txt" 2>"$work/zynsim.err" ||
  fail "the packaged zynsim failed: $(cat "$work/zynsim.err")"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$work/zynsim.txt" || fail "the packaged zynsim did not run its scenario"
loaded=$(sed -n 's/.*calling init: //p' "$work"/ld.* | xargs -r realpath -m)
for want in "$root/usr/lib/zynlibwpi/host/libwpiHal.so" "$root/usr/lib/zynlibwpi/host/libwpiutil.so" \
            "$root/usr/lib/libZYNLibWpi.so"; do
  grep -qx "$(realpath -m "$want")" <<<"$loaded" || fail "the packaged zynsim did not load $want: $(echo $loaded)"
done
echo "zynsim, unpacked, ran on the packaged substitute and library: $(echo "$runpath")"
echo "packages checked"
