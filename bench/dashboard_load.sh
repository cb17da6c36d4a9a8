#!/usr/bin/env bash
# Load on the dashboard: GET / throughput with wrk, then 64 concurrent uploads of one real PDF to
# /api/extract and to /api/compress. Checks that every answer is a 200 carrying the same JSON
# (elapsed time aside) as a lone request, that no temporary file is left behind, and reports the
# server's resident memory when idle and at its peak.
#
# Usage: bench/dashboard_load.sh [PDF] [BINARY]
#   PDF     defaults to the corpus's 1 MB pdfjs-tests/tracemonkey.pdf
#   BINARY  defaults to build/release/src/main/orvane-pdf-studio
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pdf=${1:-${ORVANE_CORPUS:-/work/shared/corpus}/pdfjs-tests/tracemonkey.pdf}
binary=${2:-$root/build/release/src/main/orvane-pdf-studio}
concurrency=64
duration=${WRK_DURATION:-10s}

for tool in wrk node; do
  command -v "$tool" >/dev/null || { echo "dashboard_load: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
[[ -f $pdf ]] || { echo "dashboard_load: no PDF at $pdf" >&2; exit 1; }
[[ -x $binary ]] || { echo "dashboard_load: build first (make release)" >&2; exit 1; }

work=$(mktemp -d)
server_tmp=$work/tmp
mkdir -p "$server_tmp" "$work/answers"
port=$(( 20000 + RANDOM % 20000 ))
TMPDIR=$server_tmp NO_COLOR=1 "$binary" ui --port "$port" >"$work/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q "live at" "$work/server.out" && break
  sleep 0.1
done
grep -q "live at" "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }
base=http://127.0.0.1:$port

memory() { grep -E "^$1:" "/proc/$server/status" | awk '{print $2 " kB"}'; }
echo "binary: $binary"
echo "pdf:    $pdf ($(stat -c %s "$pdf") bytes)"
echo "cores:  $(nproc)"
echo "idle RSS after start: $(memory VmRSS)"
echo

echo "== GET / with wrk: 2 threads, 64 connections, $duration"
wrk -t2 -c64 -d"$duration" "$base/" | sed 's/^/  /'
echo

failed=0
for route in /api/extract /api/compress; do
  echo "== $concurrency concurrent POST $route"
  node "$root/bench/concurrent_posts.mjs" "$base" "$route" "$pdf" "$concurrency" || failed=1
done
echo

sleep 0.5
left=$(ls -A "$server_tmp" | wc -l)
echo "temporary files left: $left"
echo "peak RSS (VmHWM): $(memory VmHWM)"
echo "RSS after the load: $(memory VmRSS)"
[[ $left == 0 ]] || failed=1
exit $failed
