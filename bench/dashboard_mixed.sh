#!/usr/bin/env bash
# The dashboard under a mixed load: 64 jobs (compress, extract, tables and info of corpus files)
# run back to back, then all 64 at once with GET / asked meanwhile (bench/dashboard_mixed.mjs
# prints what it measures). The server's temporary folder must be empty afterwards.
#
# Usage: bench/dashboard_mixed.sh [BINARY]     (JOBS=64, ORVANE_CORPUS=... to change)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/src/main/orvane-pdf-studio}
corpus=${ORVANE_CORPUS:-/work/shared/corpus}
jobs=${JOBS:-64}
files=(
  "$corpus/pdfjs-tests/tracemonkey.pdf"
  "$corpus/debian-docs/erlang-doc/ssl-10.8.7.pdf"
  "$corpus/debian-docs/texlive-latex-base-doc/amsclass.pdf"
  "$corpus/libreoffice/handbook-en-network-services.pdf"
  "$corpus/debian-docs/texlive-publishers-doc/rules.pdf"
  "$corpus/py-pdf-sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf"
  "$corpus/libreoffice/lo-template-Vivid.pdf"
  "$corpus/debian-docs/texlive-lang-chinese/texlive-zh-cn.pdf"
)

command -v node >/dev/null || { echo "dashboard_mixed: node is missing (scripts/bootstrap)" >&2; exit 1; }
[[ -x $binary ]] || { echo "dashboard_mixed: build first (make release)" >&2; exit 1; }
for file in "${files[@]}"; do
  [[ -f $file ]] || { echo "dashboard_mixed: no PDF at $file" >&2; exit 1; }
done

work=$(mktemp -d)
server_tmp=$work/tmp
mkdir -p "$server_tmp"
port=$(( 20000 + RANDOM % 20000 ))
TMPDIR=$server_tmp NO_COLOR=1 "$binary" ui --port "$port" >"$work/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q "live at" "$work/server.out" && break
  sleep 0.1
done
grep -q "live at" "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }

echo "binary: $binary"
failed=0
node "$root/bench/dashboard_mixed.mjs" "http://127.0.0.1:$port" "$server" "$jobs" "${files[@]}" ||
  failed=1
sleep 0.5
left=$(ls -A "$server_tmp" | wc -l)
echo "temporary files left: $left"
[[ $left == 0 ]] || failed=1
exit $failed
