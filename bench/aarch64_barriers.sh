#!/usr/bin/env bash
# Counts the memory-ordering instructions on the driver's frame paths as the
# aarch64 compiler emits them: dmb, ldar/stlr (acquire loads, release
# stores), load/store-exclusive and LSE atomics. Each function of the frame
# paths is listed with its counts, then the disassembly lines themselves.
#
#   bench/aarch64_barriers.sh [SOURCE_DIR]   (default: this checkout)
#
# Compiled as the aarch64 preset builds the library (RelWithDebInfo: -O2),
# with aarch64-linux-gnu-g++.
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for file in "$src"/src/can/FrameTransport.cpp "$src"/src/can/FrameCache.cpp; do
  [ -f "$file" ] || continue
  aarch64-linux-gnu-g++ -std=c++20 -O2 -g -DNDEBUG -fPIC -fvisibility=hidden \
    -I"$src/include" -I"$src/src/driver" -I"$src/src/can" -I"$src/src/trace" -I"$src/canlog/include" -I"$src/framework/include" \
    -c "$file" -o "$out/$(basename "$file" .cpp).o"
done
aarch64-linux-gnu-objdump -dr --no-show-raw-insn -C "$out"/*.o >"$out/all.s"
# Per function: how many of each kind of ordering instruction it holds.
awk '
  /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
  {
    op = $2
    if (op ~ /^dmb$/) kind = "dmb " $3
    else if (op ~ /^(ldar|ldarb|ldarh|ldapr|ldaprb|ldaprh)$/) kind = "ldar"
    else if (op ~ /^(stlr|stlrb|stlrh)$/) kind = "stlr"
    else if (op ~ /^(ldaxr|ldxr|ldaxrb|ldxrb|ldaxrh|ldxrh)$/) kind = op
    else if (op ~ /^(stlxr|stxr|stlxrb|stxrb|stlxrh|stxrh)$/) kind = op
    else if (op ~ /^(cas|casa|casl|casal|ldadd|ldadda|ldaddl|ldaddal|swp|swpa|swpl|swpal)[bh]?$/) kind = op
    else if ($0 ~ /R_AARCH64_CALL26[ \t]+__aarch64_/) { kind = $NF " (outline atomic)" }
    else next
    count[name SUBSEP kind]++
    names[name] = 1
    lines[name] = lines[name] sprintf("    %s\n", $0)
  }
  END {
    for (n in names) {
      printf "%s\n", n
      for (key in count) {
        split(key, part, SUBSEP)
        if (part[1] == n) printf "  %-8s %d\n", part[2], count[key]
      }
      printf "%s", lines[n]
    }
  }
' "$out/all.s"
