#!/usr/bin/env bash
# The Windows executable under wine, as users run it: non-ASCII names (`Résumé_日本.pdf` in a folder
# `отчёт`) through every subcommand, merge writing over one of its inputs, the default compress
# output, split into a new non-ASCII folder, and MCP lines that end in a bare line feed.
#
#   scripts/with-wine bash tests/windows/smoke.sh <orvane-pdf-studio.exe>
set -uo pipefail
exe=$1
wine=${WINE:-/usr/lib/wine/wine64}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
run() { NO_COLOR=1 "$wine" "$exe" "$@" </dev/null; }
pages() { qpdf --show-npages "$1" 2>/dev/null; }

mkdir -p "$work/отчёт"
pdf="$work/отчёт/Résumé_日本.pdf"
cp "$here/testdata/sample.pdf" "$pdf"

out=$(run info "$pdf") || fail "info exits $?"
[[ $out == *"File Name   : Résumé_日本.pdf"* ]] || fail "info: $out"
out=$(run extract "$pdf") || fail "extract exits $?"
[[ $out == *"Total Pages    : 2"* ]] || fail "extract: $out"

run merge "$pdf" "$pdf" -o "$pdf" >/dev/null || fail "merge over its input exits $?"
[[ $(pages "$pdf") == 4 ]] || fail "merge over its input: $(pages "$pdf") pages, not 4"
[[ $(ls "$work/отчёт") == "Résumé_日本.pdf" ]] || fail "merge left: $(ls "$work/отчёт")"

run compress "$pdf" >/dev/null || fail "compress exits $?"
compressed="$work/отчёт/Résumé_日本_compressed.pdf"
qpdf --check "$compressed" >/dev/null 2>&1 || fail "compress: no valid $compressed"

run split "$pdf" -p "2-3" -o "$work/новая папка" >/dev/null || fail "split exits $?"
for n in 002 003; do
  [[ $(pages "$work/новая папка/Résumé_日本_page_$n.pdf") == 1 ]] || fail "split: page $n missing"
done

request='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pdf_info","arguments":{"file":"'$pdf'"}}}'
printf '%s\n{"jsonrpc":"2.0","id":2,"method":"ping"}\n' "$request" | "$wine" "$exe" mcp >"$work/mcp.out" 2>"$work/mcp.err"
grep -q $'\r' "$work/mcp.out" && fail "MCP output holds a carriage return"
[[ $(wc -l <"$work/mcp.out") == 2 ]] || fail "MCP: $(cat "$work/mcp.out")"
grep -q 'Résumé_日本.pdf' "$work/mcp.out" || fail "MCP pdf_info: $(cat "$work/mcp.out")"
grep -q '\\"total_pages\\": 4' "$work/mcp.out" || fail "MCP pdf_info pages: $(cat "$work/mcp.out")"
[[ -s $work/mcp.err ]] && fail "MCP wrote to standard error: $(cat "$work/mcp.err")"

((failed == 0)) && echo "windows smoke: all passed"
exit $failed
