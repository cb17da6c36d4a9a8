#!/usr/bin/env bash
# A large upload against the dashboard: one body of SIZE_MB (default 1024) MB posted to /api/info
# while GET / and /api/info of a small PDF are asked again and again beside it. Reports the
# server's resident memory (sampled, and its high-water mark) and the slowest of the other
# answers, and checks that every answer was a 200 and that nothing is left in the temporary
# directory. A manual measurement: it writes SIZE_MB of file twice (the upload and the server's
# copy of its body) under a directory of its own, removed at the end.
#
# Usage: bench/big_upload.sh [BINARY]   (SIZE_MB=4096 for the largest body the dashboard takes)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/src/main/orvane-pdf-studio}
size_mb=${SIZE_MB:-1024}
[[ -x $binary ]] || { echo "big_upload: build first (make release)" >&2; exit 1; }

work=$(mktemp -d)
mkdir -p "$work/tmp"
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT

# A one-page PDF carrying an unreferenced stream of SIZE_MB MB, with a correct xref table.
python3 - "$work/big.pdf" "$size_mb" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
with open(path, "wb") as out:
    out.write(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
    offsets.append(out.tell())
    out.write(b"4 0 obj\n<< /Length %d >>\nstream\n" % size)
    chunk = b" " * (1 << 20)
    for _ in range(size >> 20):
        out.write(chunk)
    out.write(b"\nendstream\nendobj\n")
    xref = out.tell()
    out.write(b"xref\n0 5\n0000000000 65535 f \n")
    for offset in offsets:
        out.write(b"%010d 00000 n \n" % offset)
    out.write(b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
PY
python3 - "$work/small.pdf" <<'PY'
import sys
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
data, offsets = bytearray(b"%PDF-1.7\n"), []
for number, body in enumerate(objects, 1):
    offsets.append(len(data))
    data += b"%d 0 obj\n%s\nendobj\n" % (number, body)
xref = len(data)
data += b"xref\n0 4\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
data += b"trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
open(sys.argv[1], "wb").write(data)
PY

TMPDIR=$work/tmp NO_COLOR=1 "$binary" ui --port 0 >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 50); do
  grep -q "live at" "$work/server.out" && break
  sleep 0.1
done
port=$(grep "live at" "$work/server.out" | grep -o '127.0.0.1:[0-9]*' | cut -d: -f2)
[[ -n $port && $port != 0 ]] || { cat "$work/server.out" >&2; exit 1; }
base=http://127.0.0.1:$port
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$server/status"; }
echo "binary: $binary"
echo "upload: $(stat -c %s "$work/big.pdf") bytes; idle RSS $(rss) kB"

started=$(date +%s.%N)
curl -sS -o "$work/big.json" -w '%{http_code} %{time_total}\n' -X POST -T "$work/big.pdf" \
  -H 'Content-Type: application/pdf' "$base/api/info" >"$work/big.status" &
upload=$!

peak=0
others=0
slowest=0
failures=0
while kill -0 "$upload" 2>/dev/null; do
  now=$(rss)
  (( now > peak )) && peak=$now
  for target in "GET /" "POST /api/info"; do
    set -- $target
    if [[ $1 == GET ]]; then
      result=$(curl -sS -o /dev/null -w '%{http_code} %{time_total}' "$base$2")
    else
      result=$(curl -sS -o /dev/null -w '%{http_code} %{time_total}' --data-binary "@$work/small.pdf" \
        -H 'Content-Type: application/pdf' "$base$2")
    fi
    others=$((others + 1))
    [[ ${result% *} == 200 ]] || failures=$((failures + 1))
    slowest=$(python3 -c "print(max($slowest, ${result#* }))")
  done
done
wait "$upload"
elapsed=$(python3 -c "print(round($(date +%s.%N) - $started, 2))")
echo "upload answer: $(cat "$work/big.status") $(cat "$work/big.json")"
echo "upload took ${elapsed} s; server RSS peak sampled ${peak} kB, high-water $(awk '/^VmHWM:/ {print $2}' "/proc/$server/status") kB"
echo "other requests meanwhile: $others, not 200: $failures, slowest ${slowest} s"
left=$(find "$work/tmp" -mindepth 1 | wc -l)
echo "left in the temporary directory: $left"
[[ $failures == 0 && $left == 0 ]]
