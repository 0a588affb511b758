#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; prints the figures, the
# time each frame slot adds to the host call it wraps (against the targets),
# and how receives scale from one thread to two.
#
#   bench/run.sh [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=build/bench/bench-results.json
build/bench/bench/zyn_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 bench/ratios.py "$out"
echo
build/bench/bench/zyn_scaling
