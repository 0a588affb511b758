#!/usr/bin/env bash
# Plays the framework's build tooling with a vendor dependency: from the
# JSON alone it finds the Maven repository and the artifacts in it, checks
# each against its .sha1, unpacks the headers and the library of every
# binary platform, builds a small C caller against them and runs it on the
# x86-64 library over HOST_DIR's host libraries, and checks that the arm64
# library is an AArch64 ELF and the Windows one an x86-64 DLL (with its
# import library), each exporting only getZynLibWpiDriver.
#
# The repository is the first of the JSON's mavenUrls. A file:// URL is read
# where it points. An http(s) URL is where the repository will be published;
# the check does not upload or download, but reads the folder that is to be
# published there, REPO_DIR, exactly as the tooling would read it from the
# URL.
#
#   check_vendordep.sh JSON HOST_DIR WORK_DIR [REPO_DIR]
set -euo pipefail
json=$1
host_dir=$2
work=$3
publish_dir=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

[ -f "$json" ] || fail "no vendor dependency at $json"
jq -e . "$json" >/dev/null || fail "$json is not JSON"
# A field the tooling needs, as text; missing or empty fails.
field() {
  local value
  value=$(jq -er "$1 | select(type == \"string\" and length > 0)" "$json" 2>/dev/null) ||
    fail "$(basename "$json") has no $1"
  echo "$value"
}

[ "$(field .fileName)" = "$(basename "$json")" ] || fail "fileName is not $(basename "$json")"
field .name >/dev/null
field .version >/dev/null
field .uuid | grep -qE '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' ||
  fail "uuid is not a UUID"
field .wpilibYear >/dev/null
# A URL the tooling can use: a folder (file://) or a web server (http(s)://).
url_form() {
  grep -qE '^(file:///[^ ]*|https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ ]*)?)$' <<<"$2" ||
    fail "$1 is neither a file:// folder nor an http(s) URL: '$2'"
}
json_url=$(field .jsonUrl)
url_form jsonUrl "$json_url"
for list in javaDependencies jniDependencies; do
  jq -e ".$list == []" "$json" >/dev/null || fail "$list must be an empty list"
done
jq -e '.cppDependencies | length == 1' "$json" >/dev/null || fail "not one C++ dependency"
dep=.cppDependencies[0]
group=$(field $dep.groupId)
artifact=$(field $dep.artifactId)
version=$(field $dep.version)
lib_name=$(field $dep.libName)
headers=$(field $dep.headerClassifier)
field $dep.sourcesClassifier >/dev/null
jq -e "$dep.sharedLibrary == true" "$json" >/dev/null || fail "sharedLibrary is not true"
jq -e "$dep.skipInvalidPlatforms | type == \"boolean\"" "$json" >/dev/null ||
  fail "skipInvalidPlatforms is not a boolean"
mapfile -t platforms < <(jq -r "$dep.binaryPlatforms[]?" "$json")
[ ${#platforms[@]} -gt 0 ] || fail "no binaryPlatforms"

# The repository: the first of mavenUrls.
url=$(jq -er '.mavenUrls[0] | select(type == "string")' "$json" 2>/dev/null) || fail "no mavenUrls"
url_form "mavenUrls[0]" "$url"
case "$url" in
  file://*) repo=${url#file://} ;;
  *)
    [ -n "$publish_dir" ] || fail "mavenUrls[0] is $url: give the folder to be published there"
    repo=$publish_dir
    echo "mavenUrls[0] is $url: reading the folder to be published there, $repo"
    ;;
esac
dir="$repo/${group//.//}/$artifact/$version"

# Fetches <artifact>-<version>[-classifier].<ext>, as the tooling would.
fetch() {
  local file="$dir/$artifact-$version${1:+-$1}.$2"
  [ -f "$file" ] || fail "no artifact at $file"
  [ -f "$file.sha1" ] || fail "no $file.sha1"
  [ "$(sha1sum "$file" | cut -d' ' -f1)" = "$(tr -d ' \n' <"$file.sha1")" ] ||
    fail "$file does not match its .sha1"
  echo "$file"
}
fetch "" pom >/dev/null
unzip -q -o "$(fetch "$headers" zip)" -d "$work/headers"
[ -f "$work/headers/ZYNLibDriver.h" ] || fail "the headers zip has no ZYNLibDriver.h at its root"
# Windows: the DLL and its import library, a PE image for x86-64 that
# exports only getZynLibWpiDriver (read with the MinGW-w64 objdump).
check_windows() {
  local shared="$work/windowsx86-64/windows/x86-64/shared"
  local dll="$shared/$lib_name.dll"
  [ -f "$dll" ] || fail "windowsx86-64 has no windows/x86-64/shared/$lib_name.dll"
  [ -f "$shared/$lib_name.lib" ] || fail "windowsx86-64 has no windows/x86-64/shared/$lib_name.lib"
  local objdump=${OBJDUMP_PE:-x86_64-w64-mingw32-objdump}
  "$objdump" -f "$dll" 2>/dev/null | grep -q 'file format pei-x86-64' ||
    fail "windowsx86-64's $lib_name.dll is not a Windows x86-64 DLL"
  local exports
  exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            awk -F'] ' '/^\t\[/ && NF == 2 {print $2}')
  [ "$exports" = "getZynLibWpiDriver" ] || fail "windowsx86-64's DLL exports $(echo $exports)"
  if ls "$shared" | grep -qvxE "$lib_name\.(dll|lib)"; then
    fail "windowsx86-64 carries more than the library: $(ls "$shared")"
  fi
  echo "windowsx86-64: $lib_name.dll and $lib_name.lib for x86-64"
}

for platform in "${platforms[@]}"; do
  if [ "$platform" = windowsx86-64 ]; then
    unzip -q -o "$(fetch "$platform" zip)" -d "$work/$platform"
    check_windows
    continue
  fi
  case "$platform" in
    linuxx86-64) arch=x86-64 machine='X86-64' ;;
    linuxarm64) arch=arm64 machine='AArch64' ;;
    *) fail "unexpected platform $platform" ;;
  esac
  unzip -q -o "$(fetch "$platform" zip)" -d "$work/$platform"
  lib="$work/$platform/linux/$arch/shared/lib$lib_name.so"
  [ -f "$lib" ] || fail "$platform has no linux/$arch/shared/lib$lib_name.so"
  readelf -h "$lib" | grep -qE "Machine: .*$machine" ||
    fail "$platform's library is not built for $machine: $(readelf -h "$lib" | grep Machine)"
  exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
  [ "$exports" = "getZynLibWpiDriver" ] || fail "$platform's library exports $(echo $exports)"
  if ls "$work/$platform/linux/$arch/shared" | grep -qvx "lib$lib_name.so"; then
    fail "$platform carries more than the library: $(ls "$work/$platform/linux/$arch/shared")"
  fi
  echo "$platform: lib$lib_name.so for $machine"
done

# A C caller against the unpacked header, on the unpacked x86-64 library
# and the host libraries of HOST_DIR.
shared="$work/linuxx86-64/linux/x86-64/shared"
[ -d "$shared" ] || fail "no linuxx86-64 platform to run"
${CC:-cc} -std=c11 -Wall -Wextra -Werror -I"$work/headers" "$here/caller.c" -o "$work/caller" \
  -L"$shared" -l"$lib_name" -Wl,-rpath-link,"$host_dir"
LD_LIBRARY_PATH="$shared:$host_dir" "$work/caller" || fail "the C caller failed on the library"
echo "vendor dependency checked: $(jq -r .name "$json") $version for ${platforms[*]}"
