#!/usr/bin/env bash
# A tour of qv on a synthetic world: builds the tool (Release, in build-demo/),
# writes the sample portal and cell databases, describes them, strips them
# to the logic manifest with pruning, verifies the archive, exports a
# texture, a wave, a textured setup (.glb), a landblock and the spell table,
# then every texture in one bulk export. Prints where each file went.
#
# Usage: scripts/demo.sh [OUT_DIR]   (default: out/demo under the source tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/demo}
build=${QUORVANE_DEMO_BUILD_DIR:-$root/build-demo}

bash "$root/scripts/deps.sh"
bash "$root/scripts/web-deps.sh" "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target qv >/dev/null
qv="$build/tools/qv/qv"

step() { printf '\n== %s\n' "$*"; }

mkdir -p "$out"
step "qv sample $out/world"
"$qv" sample "$out/world"
portal="$out/world/client_portal.dat"
cell="$out/world/client_cell_1.dat"

step "qv info (portal database)"
"$qv" info "$portal"

step "qv strip --manifest logic --prune"
"$qv" strip --portal "$portal" --cell "$cell" --manifest logic --prune -o "$out/logic.qva"

step "qv verify"
"$qv" verify "$out/logic.qva"

step "qv export: one texture, one wave, a textured setup, one landblock"
"$qv" export "$portal" 0x06000001 -o "$out/texture.png"
"$qv" export "$portal" 0x0A000001 -o "$out/wave.wav"
"$qv" export "$portal" 0x02000010 -o "$out/setup.glb"
"$qv" export "$cell" 0xA9B4FFFF -o "$out/landblock.gltf"

step "qv export --all --kind Texture: every texture, on both cores"
"$qv" export "$portal" --all --kind Texture -o "$out/textures"

step "qv dump: the spell table as JSON"
"$qv" dump "$portal" 0x0E00000E > "$out/spell_table.json"

step "files written"
for f in "$portal" "$cell" "$out/logic.qva" "$out/texture.png" "$out/wave.wav" "$out/setup.glb" \
         "$out/landblock.gltf" "$out/landblock.bin" "$out/spell_table.json"; do
  printf '  %-48s %10s bytes\n' "$f" "$(stat -c %s "$f")"
done
printf '  %-48s %10s files\n' "$out/textures/eor/portal/Texture/" "$(find "$out/textures" -type f | wc -l)"

step "browse it all in a web page"
echo "  $qv serve $portal --source $cell"
