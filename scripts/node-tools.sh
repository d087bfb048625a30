#!/usr/bin/env bash
# Installs the Node tools the tests use (the Khronos glTF validator and the
# glTF Transform command line) under BUILD_DIR/node, as pinned by
# scripts/node/package-lock.json, when they are missing or the lockfile
# changed. Without npm it says so and does nothing: the tests that need
# them then skip.
set -euo pipefail
build=${1:?usage: node-tools.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$build/node"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node-tools: node or npm not found; glTF validation will be skipped" >&2
  exit 0
fi
if ! cmp -s "$root/scripts/node/package-lock.json" "$prefix/package-lock.json" ||
   [ ! -f "$prefix/node_modules/gltf-validator/package.json" ] ||
   [ ! -f "$prefix/node_modules/@gltf-transform/cli/package.json" ]; then
  mkdir -p "$prefix"
  cp "$root/scripts/node/package.json" "$root/scripts/node/package-lock.json" "$prefix/"
  (cd "$prefix" && npm ci --no-audit --no-fund >&2)
fi
