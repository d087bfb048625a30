#!/usr/bin/env bash
# Builds qv and the retail-scale world test in Release (build-scale/) and
# runs it: the world is written (about 1 GB, in /dev/shm when present, or in
# $QUORVANE_SCALE_DIR), listed, stripped and verified, each step under an
# address-space limit with its peak memory checked.
#
#   scripts/scale_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_SCALE_BUILD_DIR:-$root/build-scale}
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_SCALE_TEST=ON >/dev/null
cmake --build "$build" -j2 --target qv world_scale_test >&2
cd "$build" && ctest -L scale --output-on-failure -V
