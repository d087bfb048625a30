#!/usr/bin/env bash
# Installs the Node tools the tests use (the Khronos glTF validator) under
# BUILD_DIR/node when they are missing. Without npm it says so and does
# nothing: the tests that need the validator then skip.
set -euo pipefail
build=${1:?usage: node-tools.sh BUILD_DIR}
prefix="$build/node"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node-tools: node or npm not found; glTF validation will be skipped" >&2
  exit 0
fi
if [ ! -f "$prefix/node_modules/gltf-validator/package.json" ]; then
  mkdir -p "$prefix"
  npm install --no-audit --no-fund --prefix "$prefix" gltf-validator >&2
fi
