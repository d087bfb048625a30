#!/usr/bin/env bash
# Builds Quorvane and runs its whole test suite: installs what is missing,
# configures build/ (RelWithDebInfo), builds with both cores, runs CTest.
# The browser for qv serve's browser test is installed when it can be;
# without it that test skips and says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/deps.sh" browser || echo "test.sh: chromium could not be installed; the browser test will skip" >&2
build=${QUORVANE_BUILD_DIR:-$root/build}
bash "$root/scripts/web-deps.sh" "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j2
bash "$root/scripts/node-tools.sh" "$build"
cd "$build"
ctest --output-on-failure -j2
