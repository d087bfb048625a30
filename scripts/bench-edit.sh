#!/usr/bin/env bash
# Editing on a retail-scale world, each figure beside its baseline:
#   - DXT1 and DXT5 encoding of the world's textures (the first 4 megapixels
#     in id order, converted to RGBA8): megapixels per CPU-second on one thread
#     and RMSE of what the library's decoder makes of the blocks, for the
#     library's block fit and libsquish's range fit and cluster fit
#     (quorvane_bench_dxt; OMP_NUM_THREADS=1);
#   - every texture exported to PNG (qv export --all, two workers), then the
#     whole folder brought back into an overlay (qv replace --dir, two
#     workers): time and peak memory of each, and their ratio. Best of two.
#
#   scripts/bench-edit.sh BUILD_DIR [WORLD_DIR]
# BUILD_DIR holds qv and bench/quorvane_bench_dxt; WORLD_DIR holds
# client_portal.dat (default: one written by qv sample --scale retail into
# scratch space, and removed afterwards).
set -euo pipefail
build=${1:?usage: bench-edit.sh BUILD_DIR [WORLD_DIR]}
qv="$build/tools/qv/qv"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${2:-}" ]; then
  world=$2
else
  world="$work/world"
  "$qv" sample --scale retail "$world" >/dev/null
fi
portal="$world/client_portal.dat"

OMP_NUM_THREADS=1 "$build/bench/quorvane_bench_dxt" "$portal" "${QUORVANE_BENCH_DXT_MPX:-4}" >"$work/dxt.json"

# "wall maxrss_KiB" of one command.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
best_export="" best_import=""
for _ in 1 2; do
  rm -rf "$work/png" "$work/overlay.qva"
  export_time=$(timed "$qv" export "$portal" --all --kind Texture --threads 2 -o "$work/png")
  import_time=$(timed "$qv" replace "$portal" --dir "$work/png" --threads 2 -o "$work/overlay.qva")
  if [ -z "$best_export" ] || awk "BEGIN{exit !(${export_time% *} < ${best_export% *})}"; then best_export=$export_time; fi
  if [ -z "$best_import" ] || awk "BEGIN{exit !(${import_time% *} < ${best_import% *})}"; then best_import=$import_time; fi
done
files=$(find "$work/png" -type f | wc -l)
overlay_bytes=$(stat -c %s "$work/overlay.qva")

python3 - "$work/dxt.json" "$best_export" "$best_import" "$files" "$overlay_bytes" <<'PY'
import json, sys
dxt = json.load(open(sys.argv[1]))
export_s, export_kib = map(float, sys.argv[2].split())
import_s, import_kib = map(float, sys.argv[3].split())
files, overlay_bytes = int(sys.argv[4]), int(sys.argv[5])
print(f"\nEditing ({dxt['textures']} textures, {dxt['megapixels']:.1f} Mpx for DXT; one thread each)")
print(f"{'encoder':<28}{'Mpx/s':>10}{'RGB RMSE':>11}{'alpha RMSE':>12}")
for fmt in ("dxt1", "dxt5"):
    for enc in ("quorvane", "squish_range", "squish_cluster"):
        r = dxt[f"{fmt}_{enc}"]
        alpha = f"{r['alpha_rmse']:.3f}" if fmt == "dxt5" else "-"
        print(f"{fmt + ' ' + enc:<28}{r['mpx_per_s']:>10.2f}{r['rmse']:>11.3f}{alpha:>12}")
    ours, rng, clu = (dxt[f"{fmt}_{e}"] for e in ("quorvane", "squish_range", "squish_cluster"))
    print(f"  {fmt}: speed {ours['mpx_per_s'] / rng['mpx_per_s']:.2f}x range fit, "
          f"RMSE {ours['rmse'] / clu['rmse']:.3f}x cluster fit (target: <= 1.00x at >= 1.00x speed)")
print(f"PNG export, {files} textures, 2 workers     {export_s:8.2f} s  {export_kib / 1024:7.1f} MiB peak")
print(f"PNG import into an overlay, 2 workers      {import_s:8.2f} s  {import_kib / 1024:7.1f} MiB peak"
      f"  ({import_s / export_s:.2f}x the export; overlay {overlay_bytes / 2**20:.1f} MiB)")
PY
