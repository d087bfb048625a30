#!/usr/bin/env bash
# The Python module's rows of the benchmark table: mesh fetch+decode and a
# 1024 x 1024 to_rgba8 from Python, each against the same loop in C++ run
# on the same files; get, get_many, mesh_geometry and decode on two threads against
# one; and the decode styles of the retail-scale world's largest mesh (time
# and memory, against marshal.loads). Prints table rows only (bench.sh
# appends them).
#
#   scripts/bench-python.sh [BUILD_DIR]    (default: build-bench, Release)
#
# QUORVANE_BENCH_WORLD_DIR names a retail-scale world already written (bench.sh
# passes its own); else one is written here, unless QUORVANE_BENCH_WORLD=0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${QUORVANE_BENCH_BUILD_DIR:-$root/build-bench}}
bash "$root/scripts/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target quorvane_python quorvane_python_peer >&2
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/python/quorvane_python_peer" "$work" >"$work/peer.json"
world=${QUORVANE_BENCH_WORLD_DIR:-}
if [ -z "$world" ] && [ "${QUORVANE_BENCH_WORLD:-1}" != 0 ]; then
  cmake --build "$build" -j2 --target qv >&2
  world="$work/retail"
  "$build/tools/qv/qv" sample --scale retail "$world" >/dev/null
fi
PYTHONPATH="$build/python/module" "$python" "$root/python/bench/bench.py" "$work" "$work/peer.json" "$world"
