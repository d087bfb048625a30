#!/usr/bin/env bash
# Installs the explorer's npm packages (three for the page's 3D view,
# puppeteer-core for the browser test) into BUILD_DIR/web/node_modules,
# exactly as tools/qv/web/package-lock.json pins them. CMake builds three
# into qv from there. Without npm it says so and does nothing: qv then
# serves its page without the 3D view and the browser test skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: web-deps.sh BUILD_DIR}
web="$build/web"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "web-deps: node or npm not found; qv serve is built without its 3D view" >&2
  exit 0
fi
lock="$root/tools/qv/web/package-lock.json"
mkdir -p "$web"
if [ -d "$web/node_modules" ] && cmp -s "$lock" "$web/package-lock.json"; then
  exit 0
fi
cp "$root/tools/qv/web/package.json" "$lock" "$web/"
if ! (cd "$web" && npm ci --no-audit --no-fund --ignore-scripts >&2); then
  echo "web-deps: npm ci failed; qv serve is built without its 3D view" >&2
  rm -rf "$web/node_modules" "$web/package-lock.json"
fi
