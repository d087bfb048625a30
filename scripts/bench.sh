#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them with JSON output,
# times `qv strip` on one and two threads, and prints one table of figures,
# each as a ratio against a baseline measured in the same run.
#
#   scripts/bench.sh [extra Google Benchmark arguments, e.g. --benchmark_filter=Dxt]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BENCH_BUILD_DIR:-$root/build-bench}
bash "$root/scripts/deps.sh" bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quorvane_bench quorvane_bench_strip_fixture qv >&2

# libsquish decodes on every core through OpenMP unless told otherwise; the
# comparison is one core against one core.
export OMP_NUM_THREADS=1

# Scratch files in memory when possible, so that disk write-back throttling
# does not land in the timings.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

"$build/bench/quorvane_bench" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  --benchmark_min_time=0.3 "$@" >&2

# qv strip of one synthetic portal database on one and on two threads, the
# runs interleaved (the machine's load drifts), best of three for each.
"$build/bench/quorvane_bench_strip_fixture" "$work/strip.dat" 8000 >&2
strip_us() {
  local start end
  start=$(date +%s%N)
  "$build/tools/qv/qv" strip --portal "$work/strip.dat" --manifest logic --threads "$1" \
    -o "$work/strip-$1.qva" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
strip1="" strip2=""
for _ in 1 2 3; do
  t=$(strip_us 1); if [ -z "$strip1" ] || [ "$t" -lt "$strip1" ]; then strip1=$t; fi
  t=$(strip_us 2); if [ -z "$strip2" ] || [ "$t" -lt "$strip2" ]; then strip2=$t; fi
done
cmp -s "$work/strip-1.qva" "$work/strip-2.qva" || echo "bench.sh: strip output differs between thread counts" >&2

python3 "$root/bench/report.py" "$work/bench.json" --strip-us "$strip1" "$strip2"
# The Python module's rows (its own script, on the same Release tree).
bash "$root/scripts/bench-python.sh" "$build"
