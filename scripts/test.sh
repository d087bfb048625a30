#!/usr/bin/env bash
# Builds Quorvane and runs its whole test suite: installs what is missing,
# configures build/ (RelWithDebInfo), builds with both cores, runs CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build=${QUORVANE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j2
bash "$root/scripts/node-tools.sh" "$build"
cd "$build"
ctest --output-on-failure -j2
