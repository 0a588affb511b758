#!/usr/bin/env bash
# Checks that the operation table of include/ZYNLibDriver.h has the same 27
# slots at the same indices under the Microsoft C++ ABI (a caller built with
# MSVC, on Windows) as under the Itanium C++ ABI (GCC and clang on Linux and
# MinGW), and that they are the slots of the binary contract, in order. clang
# lays the table out for either target and prints it (-fdump-vtable-layouts);
# the header is compiled on its own, with <cstddef> and <cstdint> standing in
# for the C headers, as no Windows C++ library is installed.
#
#   check_msvc_table.sh CLANG++ INCLUDE_DIR WORK_DIR
set -euo pipefail
clang=$1
include=$2
work=$3
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/shim"
echo '#include <stddef.h>' >"$work/shim/cstddef"
echo '#include <stdint.h>' >"$work/shim/cstdint"
# A virtual call makes clang lay the table out.
echo '#include "ZYNLibDriver.h"
int32_t call(ZYNLibDriver* driver) { return driver->initialize(); }' >"$work/table.cpp"

# "INDEX NAME" per slot, from a layout dump; $1 the target, $2 the heading
# of the table in the dump, $3 the index of the first slot in it.
slots() {
  "$clang" --target="$1" -std=c++20 -ffreestanding -nostdinc++ -I"$work/shim" -I"$include" \
    -S -o /dev/null -Xclang -fdump-vtable-layouts "$work/table.cpp" |
    awk -v heading="$2" -v first="$3" '
      index($0, heading) == 1 { on = 1; next }
      on && /^$/ { on = 0 }
      on && /ZYNLibDriver::/ {
        name = $0; sub(/\(.*/, "", name); sub(/.*::/, "", name)
        print $1 - first, name
      }'
}

msvc=$(slots x86_64-pc-windows-msvc "VFTable indices for 'ZYNLibDriver'" 0)
itanium=$(slots x86_64-linux-gnu "Vtable for 'ZYNLibDriver'" 2)

expected="initialize canSendMessage canReceiveMessage canReceiveMessageWithTimeout
canReceiveNewMessage canSendZeroedFrame canOpenStreamSession canReadStreamSession
canCloseStreamSession simCreateDevice simCreateValue simSetValue simGetValue simFreeDevice
emptyHook getOutputsEnabled createNotifier waitForNotifierAlarm getMonotonicTime getNow
destroyNotifier getErrorMessage sendError sendWarning sendConsoleLine translateStatus
reportUsage"
expected=$(tr ' ' '\n' <<<"$expected" | grep . | awk '{print NR - 1, $1}')

[ "$(wc -l <<<"$msvc")" -eq 27 ] || fail "the Microsoft ABI table has $(wc -l <<<"$msvc") slots:
$msvc"
[ "$itanium" = "$expected" ] || fail "the Itanium ABI table differs from the contract:
$(diff <(echo "$expected") <(echo "$itanium"))"
[ "$msvc" = "$expected" ] || fail "the Microsoft ABI table differs from the contract:
$(diff <(echo "$expected") <(echo "$msvc"))"
echo "27 slots at the same indices under the Microsoft and the Itanium C++ ABI"
