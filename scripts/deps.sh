#!/usr/bin/env bash
# Installs the Debian packages Quorvane needs to build, test and run `qv`.
# Only what is missing is installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libzstd-dev zstd libfmt-dev libtbb-dev libxxhash-dev
  libcli11-dev nlohmann-json3-dev libdeflate-dev libpng-dev libcpp-httplib-dev libsqlite3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev help2man groff-base
  python3-dev python3-venv pybind11-dev python3-pytest python3-numpy python3-pil mypy
)
# Extra groups on request: `deps.sh bench` adds the peer decoder used by the
# benchmarks and the HTTP load generator, `deps.sh fuzz` the clang toolchain used by the fuzz targets,
# `deps.sh browser` the headless browser of qv serve's browser test, `deps.sh blender`
# Blender, whose glTF importer the animated-export test reads exports with, `deps.sh docs`
# Doxygen, for the API reference (the `docs` target, -DQUORVANE_BUILD_DOCS=ON).
for group in "$@"; do
  case "$group" in
    bench) packages+=(libsquish-dev liblz4-dev time wrk libembree-dev) ;;
    fuzz) packages+=(clang-19 libc++-19-dev libc++abi-19-dev libclang-rt-19-dev) ;;
    browser) packages+=(chromium) ;;
    blender) packages+=(blender) ;;
    docs) packages+=(doxygen) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps.sh: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null || true
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
