#!/usr/bin/env bash
# The world map on a retail-scale world, each figure beside its baseline:
#   - the whole grid at 8 px per landblock on one and two threads, and reading
#     and decoding the same landblocks (quorvane_bench_map);
#   - qv map --tiles down to 32 px per landblock (zoom 0 to 5, 1365 tiles) on
#     two threads: tiles per second and peak memory;
#   - the explorer's tiles from a cold server: the time from starting qv serve
#     to its first tile, and p50/p95 of 100 random tiles of zoom 0 to 5 that
#     no request drew before;
#   - qv export --area of 16 x 16 landblocks, without and with interior cells:
#     time and peak memory.
#
#   scripts/bench-map.sh BUILD_DIR [WORLD_DIR]
# BUILD_DIR holds qv and quorvane_bench_map; WORLD_DIR holds client_portal.dat
# and client_cell_1.dat (default: one written by qv sample --scale retail
# into scratch space, and removed afterwards).
set -euo pipefail
build=${1:?usage: bench-map.sh BUILD_DIR [WORLD_DIR]}
qv="$build/tools/qv/qv"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "${2:-}" ]; then
  world=$2
else
  world="$work/world"
  "$qv" sample --scale retail "$world" >/dev/null
fi
portal="$world/client_portal.dat"
cell="$world/client_cell_1.dat"

# "wall user sys maxrss_KiB" of one command.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

render=$("$build/bench/quorvane_bench_map" "$cell")
read -r tiles_wall _ _ tiles_rss < <(timed "$qv" map "$cell" --tiles "$work/tiles" --px 32 --threads 2)
tile_count=$(find "$work/tiles" -name '*.png' | wc -l)
rm -rf "$work/tiles"
read -r area_wall _ _ area_rss < <(timed "$qv" export "$cell" --source "$portal" --area 8080:8F8F -o "$work/area.glb")
area_bytes=$(stat -c %s "$work/area.glb")
read -r inner_wall _ _ inner_rss < <(timed "$qv" export "$cell" --source "$portal" --area 8080:8F8F --interiors \
  -o "$work/area-interiors.glb")
inner_bytes=$(stat -c %s "$work/area-interiors.glb")

# A cold server: started, then asked for tiles none asked for before.
start=$(date +%s%N)
"$qv" serve "$portal" --source "$cell" --port 0 >"$work/url" 2>"$work/serve.err" &
server=$!
first_tile=$(python3 - "$work/url" "$start" <<'PY'
import json, random, sys, time, urllib.request
url_file, start_ns = sys.argv[1], int(sys.argv[2])
url = ""
for _ in range(600):
    url = open(url_file).read().strip()
    if url:
        break
    time.sleep(0.01)
def fetch(z, x, y):
    with urllib.request.urlopen(f"{url}api/tile?z={z}&x={x}&y={y}") as answer:
        assert answer.status == 200 and answer.read(8) == b"\x89PNG\r\n\x1a\n"
fetch(0, 0, 0)
first = (time.time_ns() - start_ns) / 1e6
random.seed(1)
tiles = set()
while len(tiles) < 100:
    z = random.randint(1, 5)
    tiles.add((z, random.randrange(1 << z), random.randrange(1 << z)))
times = []
for tile in tiles:
    t = time.perf_counter()
    fetch(*tile)
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(json.dumps({"start_to_first_tile_ms": round(first), "tile_ms_p50": round(times[49], 1),
                  "tile_ms_p95": round(times[94], 1), "tile_ms_max": round(times[-1], 1)}))
PY
)
serve_rss=$(awk '/VmHWM/ {print $2}' "/proc/$server/status")

python3 - "$render" "$first_tile" <<PY
import json, sys
render, serve = json.loads(sys.argv[1]), json.loads(sys.argv[2])
print()
print("world map (retail-scale world, %d landblocks)" % render["landblocks"])
print("  %-44s %10s  %s" % ("figure", "value", "beside"))
row = lambda name, value, beside="": print("  %-44s %10s  %s" % (name, value, beside))
row("read + decode every landblock, 1 thread", "%.2f s" % render["read_decode_s"], "baseline")
row("map 2040 x 2040 (8 px), 1 thread", "%.2f s" % render["render_1_thread_s"],
    "%.0f landblocks/s, %.2f x the baseline (target <= 2)" % (render["landblocks_per_s_1"], render["render_over_read_decode"]))
row("map 2040 x 2040 (8 px), 2 threads", "%.2f s" % render["render_2_threads_s"],
    "%.0f landblocks/s, %.2f x faster than 1 thread (target >= 1.6)" % (render["landblocks_per_s_2"], render["speedup_2_threads"]))
row("tiles zoom 0-5 (32 px), 2 threads", "%.1f s" % $tiles_wall,
    "%d tiles, %.0f tiles/s, peak %.0f MiB (target <= 256)" % ($tile_count, $tile_count / $tiles_wall, $tiles_rss / 1024))
row("qv serve: start to first tile", "%d ms" % serve["start_to_first_tile_ms"], "cold server")
row("qv serve: 100 random new tiles, p50", "%.1f ms" % serve["tile_ms_p50"], "p95 %.1f ms, max %.1f ms; server peak %.0f MiB" % (serve["tile_ms_p95"], serve["tile_ms_max"], $serve_rss / 1024))
row("export --area 16 x 16", "%.2f s" % $area_wall, "peak %.0f MiB, %.1f MiB glb" % ($area_rss / 1024, $area_bytes / 2**20))
row("export --area 16 x 16 --interiors", "%.2f s" % $inner_wall, "peak %.0f MiB, %.1f MiB glb" % ($inner_rss / 1024, $inner_bytes / 2**20))
PY
