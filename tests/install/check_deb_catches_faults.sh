#!/usr/bin/env bash
# Breaks copies of good packages the ways a packaging change could, and
# checks that check_deb.sh refuses each, for the right reason:
#   - the library's package carries the substitute's libwpiHal.so in usr/lib
#     (the old layout, which shadows the framework's library);
#   - the library's package carries a versioned libwpiutil.so.* in a
#     multiarch folder;
#   - the simulation package puts the substitute in usr/lib besides its
#     private folder;
#   - the library's package without its Depends (as cpack makes it when
#     told nothing), and the simulation package without libstdc++6;
#   - the simulation package with the library's description.
#
#   check_deb_catches_faults.sh LIBRARY_DEB SIMULATION_DEB WORK_DIR
set -euo pipefail
lib_deb=$(realpath "$1")
sim_deb=$(realpath "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

# Unpacks DEB (files and control) into a folder to edit, and packs it again.
unpack() { dpkg-deb -R "$1" "$2"; }
repack() { dpkg-deb --root-owner-group -b "$1" "$2" >/dev/null; }

expect_refused() {
  local name=$1 expected=$2 lib=$3 sim=$4
  if "$here/check_deb.sh" "$lib" "$sim" "$work/$name-check" >"$work/$name.out" 2>&1; then
    echo "FAIL: the package check passed with $name"
    exit 1
  fi
  grep -q -- "$expected" "$work/$name.out" || {
    echo "FAIL: the package check refused the broken copy ($name), as it should, but without"
    echo "  the reason expected, '$expected'; it printed:"
    cat "$work/$name.out"
    exit 1
  }
  echo "refused ($name): $(grep FAIL "$work/$name.out")"
}

# The library's package with the substitute's libwpiHal.so beside the library.
tree="$work/hal-in-usr-lib"
unpack "$lib_deb" "$tree"
dpkg-deb --fsys-tarfile "$sim_deb" | tar -xO ./usr/lib/zynlibwpi/host/libwpiHal.so >"$tree/usr/lib/libwpiHal.so"
repack "$tree" "$work/hal-in-usr-lib.deb"
expect_refused hal-in-usr-lib "holds the framework's libraries: /usr/lib/libwpiHal.so" \
  "$work/hal-in-usr-lib.deb" "$sim_deb"

# The library's package with a versioned wpiutil in a multiarch folder.
tree="$work/versioned-wpiutil"
unpack "$lib_deb" "$tree"
mkdir -p "$tree/usr/lib/x86_64-linux-gnu"
dpkg-deb --fsys-tarfile "$sim_deb" | tar -xO ./usr/lib/zynlibwpi/host/libwpiutil.so \
  >"$tree/usr/lib/x86_64-linux-gnu/libwpiutil.so.2027.0.0"
repack "$tree" "$work/versioned-wpiutil.deb"
expect_refused versioned-wpiutil "holds the framework's libraries: /usr/lib/x86_64-linux-gnu/libwpiutil.so.2027.0.0" \
  "$work/versioned-wpiutil.deb" "$sim_deb"

# The simulation package with the substitute in usr/lib as well as in its
# private folder.
tree="$work/substitute-in-usr-lib"
unpack "$sim_deb" "$tree"
cp "$tree"/usr/lib/zynlibwpi/host/libwpi*.so "$tree/usr/lib/"
repack "$tree" "$work/substitute-in-usr-lib.deb"
expect_refused substitute-in-usr-lib "outside usr/lib/zynlibwpi/host: /usr/lib/libwpiHal.so" \
  "$lib_deb" "$work/substitute-in-usr-lib.deb"

# Control fields edited in place: set_field DEB_TREE FIELD VALUE (an empty
# VALUE removes the field).
set_field() {
  local control=$1/DEBIAN/control field=$2 value=$3
  awk -v field="$field" -v value="$value" '
    $0 ~ "^" field ":" { skip = 1; if (value != "") print field ": " value; next }
    skip && /^ / { next }
    { skip = 0; print }' "$control" >"$control.new"
  mv "$control.new" "$control"
}

tree="$work/no-depends"
unpack "$lib_deb" "$tree"
set_field "$tree" Depends ""
repack "$tree" "$work/no-depends.deb"
expect_refused no-depends "no-depends.deb does not depend on libc6: Depends: ''" "$work/no-depends.deb" "$sim_deb"

tree="$work/no-libstdc++"
unpack "$sim_deb" "$tree"
set_field "$tree" Depends "$(dpkg-deb -f "$sim_deb" Depends | sed -E 's/, libstdc\+\+6[^,]*//')"
repack "$tree" "$work/no-libstdc++.deb"
expect_refused no-libstdc++ "no-libstdc++.deb does not depend on libstdc++6" \
  "$lib_deb" "$work/no-libstdc++.deb"

tree="$work/shared-description"
unpack "$sim_deb" "$tree"
set_field "$tree" Description "$(dpkg-deb -f "$lib_deb" Description | sed '2,$s/^/ /')"
repack "$tree" "$work/shared-description.deb"
expect_refused shared-description "the two packages share the summary" \
  "$lib_deb" "$work/shared-description.deb"

echo "every broken package was refused"
