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
# Google Benchmark warns "***WARNING*** Library was built as DEBUG. Timings
# may be affected." (on standard error) when its library was compiled
# without NDEBUG. Debian's libbenchmark is: it keeps its assertions, but is
# still an optimised build. It does not affect these figures: the timed
# loop, `for (auto _ : state)`, is inline in Google Benchmark's header and
# so compiled here, in Release, with the code it times; the library's own
# code runs only before and after each batch of iterations, and while the
# clock is paused. The note below the warning says so.
explain_debug_warning() {
  awk '{ print; fflush() }
       /Library was built as DEBUG/ && !said {
         said = 1
         print "(bench/run.sh: Debian builds libbenchmark without NDEBUG, hence this warning. The timed loop"
         print " is inline in the header and built here in Release with the code it times; the library runs"
         print " only between batches and while the clock is paused, so the figures below are not affected.)"
         fflush()
       }'
}
{ build/bench/bench/zyn_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true --benchmark_out="$out" \
    --benchmark_out_format=json "$@" 2>&1 1>&3 3>&- | explain_debug_warning >&2; } 3>&1
python3 bench/ratios.py "$out"
echo
build/bench/bench/zyn_scaling
