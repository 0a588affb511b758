#!/usr/bin/env bash
# The vendor dependency's URLs as the configure step takes them: one table of
# README-style configures (`cmake --preset vendordep -D...`), each into a
# fresh build folder, with the exit status it must end with and a pattern
# that its output must hold. A URL the tooling cannot use is refused before
# anything is built; the URLs used are printed; without a JSON URL, the JSON
# is taken to be at the top of the Maven repository, never a file on this
# machine for a dependency served from the web. After the table, a
# reconfigure without -D, which keeps and names the cached URLs.
#
#   check_configure_urls.sh SOURCE_DIR WORK_DIR
set -uo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

failures=0
# configure NAME [CMAKE ARG ...]: configures into WORK/NAME; the output, its
# lines joined (CMake wraps its messages), is in WORK/NAME.out.
configure() {
  local name=$1
  shift
  cmake -S "$src" --preset vendordep -B "$work/$name" "$@" >"$work/$name.log" 2>&1
  local status=$?
  tr '\n' ' ' <"$work/$name.log" | tr -s ' ' >"$work/$name.out"
  return $status
}
# row NAME STATUS PATTERN [CMAKE ARG ...]: STATUS is ok or refused.
row() {
  local name=$1 want=$2 pattern=$3
  shift 3
  local got=ok
  configure "$name" "$@" || got=refused
  local why=""
  if [ "$got" != "$want" ]; then
    why="the configure was $got, not $want"
  elif ! grep -qE -- "$pattern" "$work/$name.out"; then
    why="its output does not hold: $pattern"
  fi
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    printf 'FAIL: cmake --preset vendordep %s\n  %s\n  output:\n' "$*" "$why"
    grep -E 'Vendor dependency|CMake Error' -A4 "$work/$name.log" | head -20
  else
    echo "$want: cmake --preset vendordep $*"
  fi
}

web=https://maven.example.org/zynlibwpi
d=-DZYNLIBWPI_MAVEN_URL
j=-DZYNLIBWPI_JSON_URL

# The default: this build's own repository and JSON, as file:// URLs.
row default ok "Vendor dependency: Maven repository file://$work/default/repo -- Vendor dependency: jsonUrl file://$work/default/ZYNLibWpi.json "
# The README's command for a web server, both URLs given.
row both-given ok "Maven repository $web -- Vendor dependency: jsonUrl $web/json/ZYNLibWpi.json \(ZYNLIBWPI_JSON_URL\)" \
  "$d=$web" "$j=$web/json/ZYNLibWpi.json"
# A Maven URL alone: the JSON at the top of that repository, and said so.
row maven-only ok "jsonUrl $web/ZYNLibWpi.json \(no ZYNLIBWPI_JSON_URL: at the top of the Maven repository\)" \
  "$d=$web"
row maven-only-trailing-slash ok "jsonUrl $web/ZYNLibWpi.json " "$d=$web/"
row maven-only-folder ok "jsonUrl file:///srv/maven/ZYNLibWpi.json " "$d=file:///srv/maven"
# URLs without a scheme, or not one the tooling can use.
row maven-without-scheme refused "ZYNLIBWPI_MAVEN_URL 'maven.example.org/zynlibwpi' is neither a file:// folder nor an http\(s\) URL" \
  "$d=maven.example.org/zynlibwpi" "$j=$web/ZYNLibWpi.json"
row maven-relative-folder refused "ZYNLIBWPI_MAVEN_URL 'file://repo' is neither" "$d=file://repo"
row maven-ftp refused "ZYNLIBWPI_MAVEN_URL 'ftp://maven.example.org/zynlibwpi' is neither" \
  "$d=ftp://maven.example.org/zynlibwpi"
row json-without-scheme refused "ZYNLIBWPI_JSON_URL 'maven.example.org/zynlibwpi/ZYNLibWpi.json' is neither" \
  "$d=$web" "$j=maven.example.org/zynlibwpi/ZYNLibWpi.json"
# A dependency served from the web whose updates would be looked for in a
# file on this machine.
row web-dependency-local-json refused "fetched from $web but checked for updates at file:///tmp/ZYNLibWpi.json, a file on this machine only" \
  "$d=$web" "$j=file:///tmp/ZYNLibWpi.json"
# Refused configures name no URL as used.
for name in maven-without-scheme web-dependency-local-json; do
  if grep -q 'Vendor dependency: jsonUrl' "$work/$name.out"; then
    failures=$((failures + 1))
    echo "FAIL: the refused configure $name still printed the URLs it would use"
  fi
done

# A configure that sets no URL keeps the cached ones, and says which.
configure both-given >/dev/null ||
  { failures=$((failures + 1)); echo "FAIL: reconfiguring both-given without -D failed"; }
grep -qE "Maven repository $web -- Vendor dependency: jsonUrl $web/json/ZYNLibWpi.json .*stay in this build folder's cache" \
  "$work/both-given.out" || {
  failures=$((failures + 1))
  echo "FAIL: reconfiguring without -D does not name the URLs kept in the cache:"
  grep 'Vendor dependency' "$work/both-given.log"
}
# A build folder whose cache holds the JSON URL of its own file (as the
# default was once), then given a web server's Maven URL alone: the JSON
# follows the repository instead of staying a file on this machine.
configure old-cache "$j=file://$work/old-cache/ZYNLibWpi.json" >/dev/null &&
  configure old-cache "$d=$web" >/dev/null &&
  grep -q "jsonUrl $web/ZYNLibWpi.json " "$work/old-cache.out" || {
  failures=$((failures + 1))
  echo "FAIL: a web server's Maven URL alone, after this build's own file:// jsonUrl, kept it:"
  grep -E 'Vendor dependency|CMake Error' "$work/old-cache.log"
}

if [ "$failures" -ne 0 ]; then
  echo "$failures configure checks failed"
  exit 1
fi
echo "every configure took, refused and named its URLs as it should"
