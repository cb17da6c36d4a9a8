#!/usr/bin/env bash
# The Windows executable under wine, as users run it: non-ASCII names (`Résumé_日本.pdf` in a folder
# `отчёт`) through every subcommand, merge writing over one of its inputs, the default compress
# output (made, then replaced), split into a new non-ASCII folder, paths with mixed separators
# (`Z:/folder\file.pdf`) in every subcommand, and MCP lines that end in a bare line feed.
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

run compress "$pdf" >/dev/null || fail "compress over its earlier output exits $?"
qpdf --check "$compressed" >/dev/null 2>&1 || fail "compress over its earlier output: not valid"

# Names as typed on Windows: a drive letter, forward slashes and a backslash in one path.
win=$(winepath -w "$pdf" 2>/dev/null)
mixed=${win//\\//}
mixed="${mixed%/*}\\${mixed##*/}"
folder=$(winepath -w "$work" 2>/dev/null)
folder=${folder//\\//}
out=$(run info "$mixed") || fail "info $mixed exits $?"
[[ $out == *"File Name   : Résumé_日本.pdf"* ]] || fail "info $mixed: $out"
run extract "$mixed" >/dev/null || fail "extract $mixed exits $?"
run merge "$mixed" "$mixed" -o "$folder\\mixed.pdf" >/dev/null || fail "merge $mixed exits $?"
[[ $(pages "$work/mixed.pdf") == 8 ]] || fail "merge $mixed: $(pages "$work/mixed.pdf") pages"
run split "$mixed" -p 1 -o "$folder/mixed\\pages" >/dev/null || fail "split $mixed exits $?"
[[ $(pages "$work/mixed/pages/Résumé_日本_page_001.pdf") == 1 ]] || fail "split $mixed: no page"
run compress "$mixed" -o "$folder\\mixed/small.pdf" >/dev/null || fail "compress $mixed exits $?"
qpdf --check "$work/mixed/small.pdf" >/dev/null 2>&1 || fail "compress $mixed: not valid"
run tables "$mixed" -o "$folder/mixed\\tables" >/dev/null || fail "tables $mixed exits $?"

request='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pdf_info","arguments":{"file":"'$pdf'"}}}'
printf '%s\n{"jsonrpc":"2.0","id":2,"method":"ping"}\n' "$request" | "$wine" "$exe" mcp >"$work/mcp.out" 2>"$work/mcp.err"
grep -q $'\r' "$work/mcp.out" && fail "MCP output holds a carriage return"
[[ $(wc -l <"$work/mcp.out") == 2 ]] || fail "MCP: $(cat "$work/mcp.out")"
grep -q 'Résumé_日本.pdf' "$work/mcp.out" || fail "MCP pdf_info: $(cat "$work/mcp.out")"
grep -q '\\"total_pages\\": 4' "$work/mcp.out" || fail "MCP pdf_info pages: $(cat "$work/mcp.out")"
[[ -s $work/mcp.err ]] && fail "MCP wrote to standard error: $(cat "$work/mcp.err")"

((failed == 0)) && echo "windows smoke: all passed"
exit $failed
