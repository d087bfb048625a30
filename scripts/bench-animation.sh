#!/usr/bin/env bash
# Export of an animated setup against the same setup in its resting pose:
# a retail-scale world (qv sample --scale retail) with a small database
# stacked on it holding its setup of the most parts, given a motion table of
# 12 animations of 60 key frames (bench/animated_setup_fixture.cpp). Times
# `qv export` of the setup with its animations and with --no-animations, the
# runs interleaved, best of five each, and prints both with the glb sizes.
#
#   scripts/bench-animation.sh BUILD_DIR [WORLD_DIR]
# BUILD_DIR holds qv and quorvane_bench_animated_setup; WORLD_DIR an
# existing retail-scale world (else one is written to scratch space;
# QUORVANE_BENCH_PORTAL_RESOURCES scales its portal down for iteration).
set -euo pipefail
build=${1:?usage: bench-animation.sh BUILD_DIR [WORLD_DIR]}
qv="$build/tools/qv/qv"
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
world=${2:-}
if [ -z "$world" ]; then
  world="$work/world"
  args=()
  if [ -n "${QUORVANE_BENCH_PORTAL_RESOURCES:-}" ]; then args=(--portal-resources "$QUORVANE_BENCH_PORTAL_RESOURCES"); fi
  "$qv" sample --scale retail "${args[@]}" "$world" >/dev/null
fi
read -r setup parts < <("$build/bench/quorvane_bench_animated_setup" "$world/client_portal.dat" "$work/animated.dat")

export_us() {  # OUT [qv export options]
  local out=$1 start end
  shift
  start=$(date +%s%N)
  "$qv" export "$work/animated.dat" "$setup" --source "$world/client_portal.dat" -o "$out" "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
animated="" still=""
for _ in 1 2 3 4 5; do
  t=$(export_us "$work/animated.glb"); if [ -z "$animated" ] || [ "$t" -lt "$animated" ]; then animated=$t; fi
  t=$(export_us "$work/still.glb" --no-animations); if [ -z "$still" ] || [ "$t" -lt "$still" ]; then still=$t; fi
done
python3 - "$setup" "$parts" "$animated" "$still" "$(stat -c %s "$work/animated.glb")" "$(stat -c %s "$work/still.glb")" <<'PY'
import sys
setup, parts, animated, still, animated_size, still_size = sys.argv[1], *map(int, sys.argv[2:])
print(f"\nAnimated setup export ({setup}, {parts} parts, 12 animations x 60 key frames, retail-scale world; best of 5)")
print(f"{'export':<34}{'time':>10}{'glb size':>14}")
print(f"{'qv export (animations)':<34}{animated / 1000:>8.1f} ms{animated_size:>14,}")
print(f"{'qv export --no-animations':<34}{still / 1000:>8.1f} ms{still_size:>14,}")
print(f"{'animated / resting pose':<34}{animated / still:>9.2f}x{animated_size / still_size:>13.2f}x")
PY
