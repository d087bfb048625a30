#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks that no private
# header is installed, then configures, builds and runs the consumer project
# against it (every installed header alone), through CMake and through
# pkg-config. The documentation's C++ blocks are built by tests/docs.
set -euo pipefail
build_dir=$1
src_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
# The binary primitives, their macros and the developer's locator stay private.
for private in binary.hpp dev_paths.hpp; do
  if find "$work/prefix/include" -name "$private" | grep -q .; then
    echo "private header $private is installed" >&2
    exit 1
  fi
done
if grep -rqE '#define QV_(TRY|CHECK|FIELD)' "$work/prefix/include"; then
  echo "an installed header defines the record macros" >&2
  exit 1
fi
cmake -S "$src_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig:$work/prefix/lib/x86_64-linux-gnu/pkgconfig"
c++ -o "$work/consumer_pc" "$src_dir/main.cpp" $(pkg-config --cflags --libs --static quorvane)
"$work/consumer_pc"
