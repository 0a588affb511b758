#!/usr/bin/env bash
# Builds the host substitute a second time, on its own and without its
# optional extensions, and runs the C caller and zynsim with LD_LIBRARY_PATH
# pointing at that second build: the binaries, not rebuilt, must bind to it
# and work on it, as they would on the framework's own libraries. zynsim must
# also need no symbol of the host beyond the framework's API.
#
#   interpose.sh SOURCE_DIR WORK_DIR C_CALLER LIB ZYNSIM
set -euo pipefail
src=$1
work=$2
caller=$3
lib=$4
zynsim=$5
alt="$work/host-alt"
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src/host" -B "$alt" -DCMAKE_BUILD_TYPE=Release -DZYNHOST_EXTENSIONS=OFF >/dev/null
cmake --build "$alt" -j 2 >/dev/null

# The loader picks the second build for the library itself...
resolved=$(LD_LIBRARY_PATH="$alt" ldd "$lib")
grep -E 'libwpi(Hal|util)\.so' <<<"$resolved"
grep -q "$alt/libwpiHal.so" <<<"$resolved" || fail "libwpiHal.so not from $alt"
grep -q "$alt/libwpiutil.so" <<<"$resolved" || fail "libwpiutil.so not from $alt"
# ...and every operation works on it.
LD_LIBRARY_PATH="$alt" "$caller" "$lib" "$alt"

# zynsim takes from the host only what the framework offers: HAL_ and HALSIM_
# functions and wpiutil's C forms (WPI_), no C++ name.
host_defined=$(nm -D --defined-only "$alt/libwpiHal.so" "$alt/libwpiutil.so" |
               awk 'NF == 3 {print $3}' | sort -u)
zynsim_needs=$(nm -D --undefined-only "$zynsim" | awk '{print $2}' | sed 's/@.*//' | sort -u)
from_host=$(comm -12 <(echo "$host_defined") <(echo "$zynsim_needs"))
grep -q '^HALSIM_StepTiming$' <<<"$from_host" || fail "zynsim takes nothing from the host?"
foreign=$(grep -vE '^(HAL_|HALSIM_|WPI_)' <<<"$from_host" || true)
[ -z "$foreign" ] || fail "zynsim needs host symbols outside the framework's API: $foreign"

out="$work/zynsim-on-alt-host.txt"
LD_LIBRARY_PATH="$alt" "$zynsim" --library "$lib" >"$out" 2>"$out.err" || fail "zynsim failed on $alt"
# Its first line names the HAL that LD_LIBRARY_PATH picked.
[ "$(head -1 "$out")" = "zynsim: HAL loaded from $(realpath "$alt/libwpiHal.so")" ] ||
  fail "zynsim names '$(head -1 "$out")' as its HAL, not $alt/libwpiHal.so"
grep -qE '^Drive motor +181 +150 +150 +0 \(ok\)' "$out" || fail "zynsim's scenario did not run on $alt"
grep -qE '^Arm motor +182 +150 +7[0-9] +-1154 -> code 2' "$out" || fail "zynsim's lost device on $alt"
# A host without the usage extension: the line is left out, nothing fails.
! grep -q '^usage reported:' "$out" || fail "usage reports shown by a host that keeps none"
echo "zynsim ran its scenario on $alt"
