#!/usr/bin/env bash
# Checks the binary shape of the Windows build, as a team's MSVC-built robot
# program and the framework's MSVC-built wpiHal.dll and wpiutil.dll meet it:
#   - ZYNLibWpi.dll exports exactly getZynLibWpiDriver;
#   - it needs only the system's DLLs (KERNEL32, the C runtime), wpiHal.dll
#     and wpiutil.dll, and takes only C names (HAL_, WPI_) from the last two;
#   - the substitute's DLLs export none of the C++ runtime, libgcc or
#     winpthreads, which each binary carries linked in on its own;
#   - ZYNLibWpi.lib is an import library of ZYNLibWpi.dll that Microsoft's
#     linker takes: with lld-link (its command-line twin), where installed, a
#     program built for the MSVC target links against it and, run under the
#     emulator, gets the driver.
#
#   check_dll.sh OBJDUMP BIN_DIR IMPORT_LIB WORK_DIR [EMULATOR ...]
set -uo pipefail
objdump=$1
bin=$2
importLib=$3
work=$4
shift 4
emulator=("$@")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The names of a DLL's export table.
exports() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk -F'] ' '/^\t\[/ && NF == 2 {print $2}'; }
# "DLL NAME" per imported name.
imports() {
  "$objdump" -p "$1" | awk '
    /DLL Name:/ { dll = $3; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +/ { print dll, $3 }
    /^$/ { }'
}

lib="$bin/ZYNLibWpi.dll"
[ "$(exports "$lib")" = "getZynLibWpiDriver" ] ||
  fail "ZYNLibWpi.dll exports other than getZynLibWpiDriver: $(exports "$lib" | head -5 | xargs)"

dlls=$("$objdump" -p "$lib" | sed -n 's/.*DLL Name: //p')
for want in wpiHal.dll wpiutil.dll; do
  grep -qx "$want" <<<"$dlls" || fail "$want is not needed (needed: $(echo $dlls))"
done
other=$(grep -viE '^(KERNEL32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-.*\.dll|wpiHal\.dll|wpiutil\.dll)$' <<<"$dlls" || true)
[ -z "$other" ] || fail "ZYNLibWpi.dll needs other DLLs: $(echo $other)"

fromHost=$(imports "$lib" | awk '$1 == "wpiHal.dll" || $1 == "wpiutil.dll" {print $2}')
grep -qx HAL_CAN_SendMessage <<<"$fromHost" || fail "HAL_CAN_SendMessage is not imported: $(echo $fromHost)"
grep -qx WPI_Now <<<"$fromHost" || fail "WPI_Now is not imported"
cxx=$(grep -vE '^(HAL_|WPI_)' <<<"$fromHost" || true)
[ -z "$cxx" ] || fail "names other than HAL_ and WPI_ taken from the host: $(echo $cxx)"

for host in wpiHal.dll wpiutil.dll; do
  runtime=$(exports "$bin/$host" |
            grep -E '^(_?_?pthread|sched_|sem_|nanosleep|clock_|__cxa_|__gxx_|_Unwind_|__emutls|_ZSt|_ZNSt6locale|_ZNSt8ios_base)' || true)
  [ -z "$runtime" ] || fail "$host exports runtime functions: $(echo $runtime | head -c 300)"
  grep -qE '^(HAL_Initialize|WPI_Now)$' <<<"$(exports "$bin/$host")" ||
    fail "$host exports neither HAL_Initialize nor WPI_Now"
done

# The import library names the DLL and its one export.
nm=${objdump%objdump}nm
symbols=$("$nm" "$importLib" 2>/dev/null)
grep -q '__imp_getZynLibWpiDriver' <<<"$symbols" || fail "ZYNLibWpi.lib does not import getZynLibWpiDriver"
grep -qa 'ZYNLibWpi.dll' "$importLib" || fail "ZYNLibWpi.lib does not name ZYNLibWpi.dll"

clang=$(command -v clang-14 || command -v clang || true)
lldlink=$(command -v lld-link-14 || command -v lld-link || true)
if [ -n "$clang" ] && [ -n "$lldlink" ]; then
  mkdir -p "$work"
  # No C runtime: the entry point itself asks for the driver.
  echo '__declspec(dllimport) void* getZynLibWpiDriver(void);
int entry(void) { return getZynLibWpiDriver() != 0 ? 42 : 1; }' >"$work/msvc_caller.c"
  "$clang" --target=x86_64-pc-windows-msvc -ffreestanding -O1 -c "$work/msvc_caller.c" \
    -o "$work/msvc_caller.obj" || fail "clang could not build the MSVC-target caller"
  "$lldlink" /nologo /nodefaultlib /entry:entry /subsystem:console \
    "/out:$bin/zyn_msvc_link_caller.exe" "$work/msvc_caller.obj" "$importLib" ||
    fail "lld-link refused ZYNLibWpi.lib"
  if [ ${#emulator[@]} -gt 0 ] && [ -f "$bin/zyn_msvc_link_caller.exe" ]; then
    "${emulator[@]}" "$bin/zyn_msvc_link_caller.exe"
    status=$?
    [ "$status" -eq 42 ] || fail "the program linked by lld-link did not get the driver (exit $status)"
  fi
else
  echo "clang or lld-link not found: ZYNLibWpi.lib not linked with a Microsoft-style linker"
fi

if [ $failed -eq 0 ]; then echo "ZYNLibWpi.dll, its import library and the host DLLs are as they must be"; fi
exit $failed
