#!/usr/bin/env bash
# The binary contract of libZYNLibWpi.so against the committed baseline: the
# export, the driver's operation table (slot order and parameter types) and
# the caller's records.
#
#   check_abi.sh SOURCE_DIR BASELINE LIB            compare; any difference fails
#   check_abi.sh --update SOURCE_DIR BASELINE LIB   rewrite the baseline on purpose
#
# Both sides are written the same way, keeping only what the caller can see:
#   - only what is reachable from the export (--exported-interfaces-only):
#     the driver's table and the records, not the library's own internals,
#     so a change inside the library that leaves the contract alone leaves
#     the baseline alone too;
#   - type ids are hashes of the types (--type-id-style hash), not numbers
#     in the order the types were met;
#   - no locations, no compilation folder, and the path of each translation
#     unit relative to SOURCE_DIR, so the checkout's folder is not in it.
# Regenerating the baseline with no change to the contract gives no diff.
#
# abidiff counts some changes as harmless by default, among them a slot whose
# parameter types change while it keeps its place in the table. For the
# caller that is as breaking as any, so every reported change fails here.
set -euo pipefail
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
[ $# -eq 3 ] || { echo "usage: check_abi.sh [--update] SOURCE_DIR BASELINE LIB" >&2; exit 2; }
src=${1%/}
baseline=$2
lib=$3

# The library's contract as abixml, independent of where it was built.
dump() {
  local out=$1 raw
  raw=$(mktemp)
  abidw --exported-interfaces-only --type-id-style hash --no-show-locs \
        --no-corpus-path --no-comp-dir-path --out-file "$raw" "$lib"
  # Translation units are named by absolute path (CMake compiles them so);
  # keep the part below the source folder, whatever its name is on disk.
  local prefix physical
  prefix=$(printf '%s/' "$src" | sed 's/[][\.*^$/]/\\&/g')
  physical=$(printf '%s/' "$(cd "$src" && pwd -P)" | sed 's/[][\.*^$/]/\\&/g')
  sed -e "s/ path='$prefix/ path='/" -e "s/ path='$physical/ path='/" "$raw" >"$out"
  rm -f "$raw"
  # Without debug information abidw sees the export but none of its types,
  # and every comparison would pass: refuse rather than check nothing.
  if ! grep -q "<class-decl name='ZYNLibDriver'" "$out"; then
    echo "check_abi.sh: $lib has no debug information for ZYNLibDriver;" \
         "the contract cannot be read (build it with -g, e.g. RelWithDebInfo)" >&2
    exit 1
  fi
  if grep -q " path='/" "$out"; then
    echo "check_abi.sh: a translation unit outside $src:" >&2
    grep " path='/" "$out" >&2
    exit 1
  fi
}

if [ $update -eq 1 ]; then
  dump "$baseline"
  echo "Wrote the ABI baseline $baseline from $lib"
  exit 0
fi

[ -f "$baseline" ] || { echo "no ABI baseline at $baseline"; exit 1; }
fresh=$(mktemp --suffix=.abi)
trap 'rm -f "$fresh"' EXIT
dump "$fresh"
set +e
report=$(abidiff --harmless --no-show-locs "$baseline" "$fresh" 2>&1)
rc=$?
set -e
if [ $rc -ne 0 ] || [ -n "$report" ]; then
  echo "The binary contract of libZYNLibWpi.so changed against $baseline:"
  echo "$report"
  echo
  echo "If the change is intended, update the baseline on purpose with"
  echo "  cmake --build --preset ci --target update-abi-baseline"
  exit 1
fi
echo "ABI of $(basename "$lib") matches $baseline"
