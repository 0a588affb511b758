#!/usr/bin/env bash
# Breaks a copy of a good vendor dependency in five ways a publisher might,
# and checks that check_vendordep.sh refuses each, for the right reason:
# a missing field, a path that does not resolve, a library built for the
# other architecture, a Linux library in the Windows zip, and a repository
# URL the tooling cannot use.
#
# REPO_DIR is the repository as built; the JSON may already name the URL it
# will be published at. Each broken copy points at a copy of REPO_DIR.
#
#   check_catches_faults.sh JSON HOST_DIR WORK_DIR REPO_DIR
set -euo pipefail
json=$1
host_dir=$2
work=$3
repo=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
[ -d "$repo" ] || { echo "FAIL: no repository at $repo"; exit 1; }

# Runs the check on a broken copy; it must fail saying `expected`.
expect_refused() {
  local name=$1 expected=$2 case_json=$3
  if "$here/check_vendordep.sh" "$case_json" "$host_dir" "$work/$name-check" >"$work/$name.out" 2>&1; then
    echo "FAIL: the check passed a vendor dependency with $name"
    exit 1
  fi
  grep -q "$expected" "$work/$name.out" || {
    echo "FAIL: the check refused the broken copy ($name), as it should, but without the"
    echo "  reason expected, '$expected'; it printed:"
    cat "$work/$name.out"
    exit 1
  }
  echo "refused ($name): $(grep FAIL "$work/$name.out")"
}

# Each case gets a copy of the repository and a JSON pointing at it.
copy_case() {
  local name=$1
  mkdir -p "$work/$name"
  cp -r "$repo" "$work/$name/repo"
  jq --arg url "file://$work/$name/repo" '.mavenUrls = [$url]' "$json" >"$work/$name/ZYNLibWpi.json"
  echo "$work/$name/ZYNLibWpi.json"
}

case_json=$(copy_case missing-field)
jq 'del(.cppDependencies[0].libName)' "$case_json" >"$case_json.new" && mv "$case_json.new" "$case_json"
expect_refused missing-field "has no .cppDependencies\[0\].libName" "$case_json"

case_json=$(copy_case wrong-path)
jq '.cppDependencies[0].version = "9.9.9"' "$case_json" >"$case_json.new" && mv "$case_json.new" "$case_json"
expect_refused wrong-path "no artifact at .*/9.9.9/" "$case_json"

# The arm64 zip holds the x86-64 library (with a matching .sha1, so that
# only the architecture is wrong).
case_json=$(copy_case other-architecture)
dir=$(dirname "$(find "$work/other-architecture/repo" -name '*-linuxarm64.zip')")
zip=$(find "$dir" -name '*-linuxarm64.zip')
x86=$(find "$dir" -name '*-linuxx86-64.zip')
unpacked="$work/other-architecture/unpacked"
mkdir -p "$unpacked/linux/arm64/shared"
unzip -q -j "$x86" '*/libZYNLibWpi.so' -d "$unpacked/linux/arm64/shared"
rm "$zip"
(cd "$unpacked" && cmake -E tar cf "$zip" --format=zip linux)
sha1sum "$zip" | cut -d' ' -f1 >"$zip.sha1"
expect_refused other-architecture "not built for AArch64" "$case_json"

# The Windows zip holds the Linux library under the DLL's name.
case_json=$(copy_case linux-library-for-windows)
dir=$(dirname "$(find "$work/linux-library-for-windows/repo" -name '*-windowsx86-64.zip')")
zip=$(find "$dir" -name '*-windowsx86-64.zip')
x86=$(find "$dir" -name '*-linuxx86-64.zip')
unpacked="$work/linux-library-for-windows/unpacked"
mkdir -p "$unpacked/windows/x86-64/shared"
unzip -q -j "$x86" '*/libZYNLibWpi.so' -d "$unpacked"
mv "$unpacked/libZYNLibWpi.so" "$unpacked/windows/x86-64/shared/ZYNLibWpi.dll"
unzip -q -j "$zip" '*/ZYNLibWpi.lib' -d "$unpacked/windows/x86-64/shared"
rm "$zip"
(cd "$unpacked" && cmake -E tar cf "$zip" --format=zip windows)
sha1sum "$zip" | cut -d' ' -f1 >"$zip.sha1"
expect_refused linux-library-for-windows "not a Windows x86-64 DLL" "$case_json"

# A repository URL without a scheme: the tooling could not reach it.
case_json=$(copy_case url-without-scheme)
jq '.mavenUrls = ["maven.example.org/zynlibwpi"]' "$case_json" >"$case_json.new" &&
  mv "$case_json.new" "$case_json"
expect_refused url-without-scheme "mavenUrls\[0\] is neither a file:// folder nor an http(s) URL" "$case_json"

echo "every broken vendor dependency was refused"
