#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them with JSON output,
# times `qv strip` on one and two threads, times qv and the library on a
# retail-scale world (among them whole-world bulk exports, `qv verify`,
# `qv diff` against a 1 %-changed copy, the reference index and `qv sql`),
# and prints one table of figures, each as a ratio against a baseline
# measured in the same run; then the export table (PNG encoding, `qv export
# --all` of a bulk world on one and two workers).
#
#   scripts/bench.sh [extra Google Benchmark arguments, e.g. --benchmark_filter=Dxt]
#
# The tables also become docs/performance.md (below).
#
# QUORVANE_BENCH_WORLD=0 leaves the retail-scale world out (writing it takes
# about a minute and 1 GB of scratch space; its changed copy and its SQLite
# file take up to 3 GB more while they are timed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# ---- docs/performance.md ----------------------------------------------------
# The tables this script prints also become docs/performance.md, after the
# date, the commit and the machine (QUORVANE_BENCH_PAGE names another file;
# empty writes none). The script runs itself with its output copied aside;
# the page is written only when the whole run succeeded.
page=${QUORVANE_BENCH_PAGE-$root/docs/performance.md}
if [ -n "$page" ] && [ -z "${QUORVANE_BENCH_TABLES:-}" ]; then
  tables=$(mktemp)
  trap 'rm -f "$tables"' EXIT
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  QUORVANE_BENCH_TABLES=$tables bash "$0" "$@" | tee "$tables"
  python3 "$root/bench/performance_page.py" "$tables" "$page" --load-before "$load_before" \
    --commit "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || true)"
  echo "bench.sh: wrote $page" >&2
  exit 0
fi

build=${QUORVANE_BENCH_BUILD_DIR:-$root/build-bench}
bash "$root/scripts/deps.sh" bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quorvane_bench quorvane_bench_strip_fixture quorvane_bench_world \
  quorvane_bench_export quorvane_bench_serve_baseline quorvane_bench_animated_setup quorvane_bench_map \
  quorvane_bench_diff_fixture quorvane_bench_stack quorvane_bench_dxt quorvane_bench_query qv >&2

# libsquish decodes on every core through OpenMP unless told otherwise; the
# comparison is one core against one core.
export OMP_NUM_THREADS=1

# Scratch files in memory when possible, so that disk write-back throttling
# does not land in the timings.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
# Exports to disk go beside the build (QUORVANE_BENCH_DISK names another folder).
disk=$(mktemp -d -p "${QUORVANE_BENCH_DISK:-$build}")
trap 'rm -rf "$work" "$disk"' EXIT
export TMPDIR="$work"

"$build/bench/quorvane_bench" --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  --benchmark_min_time=0.3 "$@" >&2

# Wall, user and system seconds and peak resident KiB of one command, as a
# line "NAME wall user sys maxrss" in $work/times.txt.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times.txt" "$@" >/dev/null
}
# timed, its wall time read to the microsecond: GNU time gives hundredths of
# a second, too coarse for commands that take a few tens of milliseconds.
timed_fine() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$work/timed_fine.txt" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$name $(((end - start) / 1000))e-6 $(cat "$work/timed_fine.txt")" >>"$work/times.txt"
}
qv="$build/tools/qv/qv"

# qv strip of one synthetic portal database on one and on two threads, the
# runs interleaved (the machine's load drifts), three of each (the report
# takes the best).
"$build/bench/quorvane_bench_strip_fixture" "$work/strip.dat" 8000 >&2
for _ in 1 2 3; do
  for threads in 1 2; do
    timed "strip_$threads" "$qv" strip --portal "$work/strip.dat" --manifest logic --threads "$threads" \
      -o "$work/strip-$threads.qva"
  done
done
cmp -s "$work/strip-1.qva" "$work/strip-2.qva" || echo "bench.sh: strip output differs between thread counts" >&2
rm -f "$work"/strip*

# ---- Retail-scale world -------------------------------------------------------
world_args=()
if [ "${QUORVANE_BENCH_WORLD:-1}" != 0 ]; then
  world="$work/world"
  timed world_sample "$qv" sample --scale retail "$world"
  for threads in 1 2; do
    timed "world_strip_$threads" "$qv" strip --portal "$world/client_portal.dat" --cell "$world/client_cell_1.dat" \
      --manifest logic --prune --threads "$threads" -o "$world/strip-$threads.qva"
  done
  cmp -s "$world/strip-1.qva" "$world/strip-2.qva" || echo "bench.sh: world strip differs between thread counts" >&2
  # qv ls against a qv process that opens the same database and reads one
  # entry: start-up, the directory's first touch of a fresh heap and exit
  # are in both.
  for _ in 1 2; do
    timed_fine world_open "$qv" cat "$world/client_cell_1.dat" 0x0000FFFF
    timed_fine world_ls "$qv" ls "$world/client_cell_1.dat"
    for threads in 1 2; do
      timed "world_verify_$threads" "$qv" verify --threads "$threads" "$world/strip-2.qva"
    done
  done
  # Whole-world bulk exports, into memory (/dev/shm) and to disk, the runs
  # interleaved, two of each: every texture to PNG on two workers and on one,
  # every mesh and setup to glb. Each run's files and bytes go to exports.txt
  # as "NAME files bytes", then its output is removed.
  export_world() {  # NAME FOLDER THREADS KIND...
    local name=$1 out=$2/export threads=$3
    shift 3
    local kinds=()
    for kind in "$@"; do kinds+=(--kind "$kind"); done
    timed "$name" "$qv" export "$world/client_portal.dat" --all "${kinds[@]}" --threads "$threads" -o "$out"
    find "$out" -type f -printf '%s\n' | awk -v name="$name" '{ n++; s += $1 } END { printf "%s %d %.0f\n", name, n, s }' \
      >>"$work/exports.txt"
    rm -rf "$out"
  }
  for _ in 1 2; do
    export_world world_png_memory_2 "$work" 2 Texture
    export_world world_png_disk_2 "$disk" 2 Texture
    export_world world_png_memory_1 "$work" 1 Texture
    export_world world_glb_memory_2 "$work" 2 Model Setup
    export_world world_glb_disk_2 "$disk" 2 Model Setup
  done
  "$build/bench/quorvane_bench_world" "$world/client_portal.dat" "$world/client_cell_1.dat" \
    "$world/strip-2.qva" >"$work/world.json"
  # qv diff of the world against a copy in which 1 % of the entries of every
  # kind differ (quorvane_bench_diff_fixture), three runs (exit 1: they
  # differ); its baseline, reading both worlds' bytes once, is measured by
  # quorvane_bench_stack beside the reference index on one and two threads.
  changed="$work/changed"
  mkdir -p "$changed"
  for file in client_portal.dat client_cell_1.dat; do
    "$build/bench/quorvane_bench_diff_fixture" "$world/$file" "$changed/$file" >&2
  done
  run_diff() {  # NAME OLD NEW
    timed "$1" "$qv" diff "$2/client_portal.dat" "$3/client_portal.dat" \
      --source "$2/client_cell_1.dat" --new-source "$3/client_cell_1.dat" || [ $? -eq 1 ]
  }
  # Its baseline: cat of the same four files from the page cache, the runs
  # interleaved with the diff's.
  for _ in 1 2 3; do
    timed world_read_warm cat "$world"/client_*.dat "$changed"/client_*.dat
    run_diff world_diff "$world" "$changed"
  done
  # And with a cold cache, against reading the four files cold with cat: a
  # copy of both worlds on disk (files in /dev/shm cannot be evicted),
  # evicted from the page cache before each run.
  mkdir -p "$disk/old" "$disk/new"
  cp "$world"/client_*.dat "$disk/old/"
  cp "$changed"/client_*.dat "$disk/new/"
  diff_files=("$disk"/old/client_*.dat "$disk"/new/client_*.dat)
  sync "${diff_files[@]}"  # dirty pages are not evicted
  evict() { python3 -c 'import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$@"; }
  for _ in 1 2 3; do
    evict "${diff_files[@]}"
    timed world_read_cold cat "${diff_files[@]}"
    evict "${diff_files[@]}"
    run_diff world_diff_cold "$disk/old" "$disk/new"
  done
  rm -rf "$disk/old" "$disk/new"
  "$build/bench/quorvane_bench_stack" "$world/client_portal.dat" "$world/client_cell_1.dat" \
    "$changed/client_portal.dat" "$changed/client_cell_1.dat" >"$work/stack.json"
  rm -rf "$changed"
  # The same world with 1,000 more portal resources: ids shift, and about
  # 407,000 entries of both databases differ. qv diff against it, for its
  # peak memory.
  more="$work/more"
  "$qv" sample --scale retail --portal-resources 61000 "$more" >/dev/null
  run_diff world_diff_more "$world" "$more"
  rm -rf "$more"
  # qv sql of the world: its time, peak memory and the file's size.
  timed world_sql "$qv" sql "$world/client_portal.dat" --source "$world/client_cell_1.dat" -o "$work/world.sqlite"
  echo "world_sql 1 $(stat -c %s "$work/world.sqlite")" >>"$work/exports.txt"
  rm -f "$work/world.sqlite"
  world_args=(--world "$work/world.json" --exports "$work/exports.txt" --stack "$work/stack.json")
  # An animated setup of this world exported with and without its animations.
  bash "$root/scripts/bench-animation.sh" "$build" "$world" >"$work/animation.txt"
fi

# The raw figures on stderr, beside the benchmark output.
cat "$work/times.txt" "${world_args[@]:1:1}" >&2
python3 "$root/bench/report.py" "$work/bench.json" --times "$work/times.txt" "${world_args[@]}"
if [ -f "$work/animation.txt" ]; then cat "$work/animation.txt"; fi
# The world map on the same world.
if [ "${QUORVANE_BENCH_WORLD:-1}" != 0 ]; then bash "$root/scripts/bench-map.sh" "$build" "$world"; fi
# Editing on the same world: DXT encoding beside libsquish, PNG export and import round trip.
if [ "${QUORVANE_BENCH_WORLD:-1}" != 0 ]; then bash "$root/scripts/bench-edit.sh" "$build" "$world"; fi
# The world queries on the same world, beside Embree 3 given the same
# triangles: rays on one and two threads, ground and cell_at per second,
# cold landblocks and the whole world built once within the cache bound.
if [ "${QUORVANE_BENCH_WORLD:-1}" != 0 ]; then "$build/bench/quorvane_bench_query" "$world"; fi

# Exports: the PNG encoder against libpng's own writer on a world's
# textures, and qv export --all of a bulk world of a few thousand meshes and
# textures on one worker and on two, the runs interleaved, best of three.
# (The whole-world exports are rows of the table above.)
"$build/bench/quorvane_bench_export" --benchmark_out="$work/export.json" --benchmark_out_format=json \
  --benchmark_min_time=0.3 >&2
bulk_meshes=3000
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
read -r bulk1 bulk2 < <(best_of_three bulk)
python3 "$root/bench/export_report.py" "$work/export.json" --bulk-us "$bulk1" "$bulk2" --bulk-meshes "$bulk_meshes"

# qv serve under 8 concurrent clients.
bash "$root/scripts/bench-serve.sh" "$build"

# The Python module's rows (its own script, on the same Release tree).
QUORVANE_BENCH_WORLD_DIR="${world:-}" bash "$root/scripts/bench-python.sh" "$build"
