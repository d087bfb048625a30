#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 19 + libc++, ASan + UBSan) in
# build-fuzz/ and runs them.
#
#   scripts/fuzz.sh                 build, then run every target for 20 s
#   scripts/fuzz.sh SECONDS         every target for SECONDS
#   scripts/fuzz.sh SECONDS TARGET  one target
#   scripts/fuzz.sh seeds           rewrite fuzz/corpus/ from the test kit
#
# Each run starts from the committed seeds in fuzz/corpus/<target>/ and
# keeps what it finds in build-fuzz/corpus/<target>/; crashes land in
# build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(fuzz_dat_database fuzz_qva_reader fuzz_lrs fuzz_geometry fuzz_model
         fuzz_world fuzz_media fuzz_tables fuzz_derived fuzz_qv)

bash "$root/scripts/deps.sh" fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-19 -DQUORVANE_BUILD_FUZZ=ON \
  -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_TOOLS=OFF >/dev/null

if [ "${1:-}" = seeds ]; then
  cmake --build "$build" -j2 --target fuzz_seeds
  rm -rf "$root/fuzz/corpus"
  "$build/fuzz/fuzz_seeds" "$root/fuzz/corpus"
  exit 0
fi

seconds=${1:-20}
if [ $# -ge 2 ]; then targets=("$2"); fi
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer}
mkdir -p "$build/crashes"
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  log=$build/crashes/$target.log
  status=0
  # qv prints an error line for nearly every input: its stderr is closed
  # (libFuzzer keeps its own reports on a copy).
  extra=()
  if [ "$target" = fuzz_qv ]; then extra=(-close_fd_mask=2); fi
  "$build/fuzz/$target" "${extra[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -timeout=10 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
    "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E "^stat::number_of_executed_units|^Done|ERROR|SUMMARY|artifact" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "$target: failed (log: $log)" >&2
    exit 1
  fi
done
