#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them with JSON output,
# times `qv strip` on one and two threads, and prints one table of figures,
# each as a ratio against a baseline measured in the same run; then the
# export table (PNG encoding, `qv export --all` on one and two workers).
#
#   scripts/bench.sh [extra Google Benchmark arguments, e.g. --benchmark_filter=Dxt]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BENCH_BUILD_DIR:-$root/build-bench}
bash "$root/scripts/deps.sh" bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quorvane_bench quorvane_bench_strip_fixture quorvane_bench_export qv >&2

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

# Exports: the PNG encoder against libpng's own writer, and qv export --all
# of the sample world (every texture, model and the rest) and of a bulk world
# of a few thousand meshes and textures, on one worker and on two, the runs
# interleaved, best of three for each.
"$build/bench/quorvane_bench_export" --benchmark_out="$work/export.json" --benchmark_out_format=json \
  --benchmark_min_time=0.3 >&2
bulk_meshes=3000
"$build/tools/qv/qv" sample "$work/sample" >/dev/null
"$build/tools/qv/qv" sample "$work/bulk" --bulk "$bulk_meshes" >/dev/null
export_us() {  # WORLD THREADS
  local start end
  rm -rf "$work/export-$2"
  start=$(date +%s%N)
  "$build/tools/qv/qv" export "$work/$1/client_portal.dat" --all --threads "$2" -o "$work/export-$2" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
best_of_three() {  # WORLD
  local one="" two="" t
  for _ in 1 2 3; do
    t=$(export_us "$1" 1); if [ -z "$one" ] || [ "$t" -lt "$one" ]; then one=$t; fi
    t=$(export_us "$1" 2); if [ -z "$two" ] || [ "$t" -lt "$two" ]; then two=$t; fi
  done
  diff -r "$work/export-1" "$work/export-2" >/dev/null || echo "bench.sh: export output differs between worker counts" >&2
  echo "$one $two"
}
read -r sample1 sample2 < <(best_of_three sample)
read -r bulk1 bulk2 < <(best_of_three bulk)
python3 "$root/bench/export_report.py" "$work/export.json" --sample-us "$sample1" "$sample2" \
  --bulk-us "$bulk1" "$bulk2" --bulk-meshes "$bulk_meshes"
