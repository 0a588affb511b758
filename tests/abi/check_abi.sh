#!/usr/bin/env bash
# Compares the ABI of a fresh libZYNLibWpi.so with the committed baseline:
# the export, the driver's operation table (order and parameter types) and
# the caller's records. Any difference fails and is named.
#
# abidiff counts some changes as harmless by default, among them a slot whose
# parameter types change while it keeps its place in the table. For the
# caller that is as breaking as any, so every reported change fails here.
#
#   check_abi.sh BASELINE LIB
set -u
baseline=$1
lib=$2
report=$(abidiff --harmless --no-show-locs "$baseline" "$lib" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$report" ]; then
  echo "The binary contract of libZYNLibWpi.so changed against $baseline:"
  echo "$report"
  echo
  echo "If the change is intended, update the baseline on purpose with"
  echo "  cmake --build --preset ci --target update-abi-baseline"
  exit 1
fi
echo "ABI of $(basename "$lib") matches $baseline"
