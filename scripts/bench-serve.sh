#!/usr/bin/env bash
# Load test of qv serve: a bulk sample world served on a free loopback port,
# 8 concurrent keep-alive clients (wrk) for a bounded time, first a mix of
# entry-list, raw, PNG and glb requests, then raw bytes alone, each with the
# Accept-Encoding a browser sends (the server answers uncompressed). Prints
# requests/s, p50 and p99 latency, errors (non-2xx answers and socket
# errors; must be 0) and the server's peak memory, with the raw-bytes rate
# beside in-process get_file calls/s on the same ids.
#
#   scripts/bench-serve.sh BUILD_DIR   (qv and quorvane_bench_serve_baseline built there)
# Environment: QV_SERVE_BULK (default 65536 extra meshes and textures),
# QV_SERVE_SECONDS (default 10 per run).
set -euo pipefail
build=${1:?usage: bench-serve.sh BUILD_DIR}
bulk=${QV_SERVE_BULK:-65536}
seconds=${QV_SERVE_SECONDS:-10}
qv="$build/tools/qv/qv"
if ! command -v wrk >/dev/null 2>&1; then
  echo "bench-serve: wrk not found (scripts/deps.sh bench installs it)" >&2
  exit 1
fi

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$qv" sample "$work/world" --bulk "$bulk" >/dev/null
portal="$work/world/client_portal.dat"
"$qv" serve "$portal" --source "$work/world/client_cell_1.dat" --port 0 >"$work/url" 2>"$work/serve.err" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -1 "$work/url")
case "$url" in http://127.0.0.1:*) ;; *) echo "bench-serve: qv serve printed no loopback URL" >&2; exit 1 ;; esac
entries=$(python3 -c 'import json,sys,urllib.request; print(json.load(urllib.request.urlopen(sys.argv[1] + "api/sources"))["entries"])' "$url")

# Requests drawn from the bulk meshes (0x0101xxxx) and textures (0x0601xxxx).
cat >"$work/load.lua" <<'LUA'
local bulk = tonumber(os.getenv("QV_BULK"))
local entries = tonumber(os.getenv("QV_ENTRIES"))
local raw_only = os.getenv("QV_MIX") == "raw"
request = function()
  local i = math.random(0, bulk - 1)
  local kind = raw_only and 1 or math.random(1, 4)
  local path
  if kind == 1 then path = string.format("/api/raw?id=0x%08X", 0x01010000 + i)
  elseif kind == 2 then path = string.format("/api/entries?offset=%d&limit=100", math.random(0, entries - 100))
  elseif kind == 3 then path = string.format("/api/png?id=0x%08X", 0x06010000 + i)
  else path = string.format("/api/glb?id=0x%08X", 0x01010000 + i) end
  -- The encodings a browser accepts, as a page's requests carry them.
  return wrk.format("GET", path, { ["Accept-Encoding"] = "gzip, deflate, br" })
end
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.0f %.2f %.2f %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, e.connect + e.read + e.write + e.status + e.timeout))
end
LUA

run_load() {
  QV_BULK=$bulk QV_ENTRIES=$entries QV_MIX=$1 \
    wrk -t2 -c8 -d"${seconds}s" --timeout 10s -s "$work/load.lua" "$url" >"$work/wrk-$1.txt"
  grep '^RESULT' "$work/wrk-$1.txt" | cut -d' ' -f2-
}
read -r mix_rps mix_p50 mix_p99 mix_errors < <(run_load mix)
read -r raw_rps raw_p50 raw_p99 raw_errors < <(run_load raw)
peak_kib=$(awk '/^VmHWM/ {print $2}' "/proc/$server/status")
baseline=$("$build/bench/quorvane_bench_serve_baseline" "$portal" 0x01010000 "$bulk" 3)

printf '\nqv serve load: %s entries, 8 keep-alive clients, %ss per run, load %s\n' "$entries" "$seconds" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-34s | %10s | %9s | %9s | %6s |\n' "run" "req/s" "p50 ms" "p99 ms" "errors"
printf '| %-34s | %10s | %9s | %9s | %6s |\n' "mixed list/raw/PNG/glb" "$mix_rps" "$mix_p50" "$mix_p99" "$mix_errors"
printf '| %-34s | %10s | %9s | %9s | %6s |\n' "raw bytes" "$raw_rps" "$raw_p50" "$raw_p99" "$raw_errors"
printf '| %-34s | %10s | %9s | %9s | %6s |\n' "in-process get_file (1 thread)" "$baseline" "-" "-" "-"
printf 'raw req/s over get_file calls/s: %s; server peak memory: %s MiB\n' \
  "$(python3 -c "print(f'{$raw_rps / $baseline:.3f}')")" "$((peak_kib / 1024))"
if [ "$mix_errors" != 0 ] || [ "$raw_errors" != 0 ]; then
  echo "bench-serve: the server answered with errors" >&2
  exit 1
fi
