#!/usr/bin/env bash
# The table benchmark: statements and invoices with known cells, from two producers, scored cell
# by cell; then every PDF of the corpus (tables found per file, time against `extract`).
#
#   bench/tables/run.sh [BINARY]
#
# The generated documents go to $TABLES_BENCH (default ~/.cache/orvane-bench/tables), never into
# the repository; GENERATE=0 reuses them. Needs python3-reportlab and libreoffice-calc-nogui
# (Debian) for generating, nothing more for scoring. CORPUS as in the other bench scripts.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=${1:-$root/build/release/src/main/orvane-pdf-studio}
bench=${TABLES_BENCH:-$HOME/.cache/orvane-bench/tables}
corpus=${CORPUS:-}
if [ -z "$corpus" ]; then
  if [ -d "$root/../shared/corpus" ]; then corpus=$root/../shared/corpus; else corpus=/work/shared/corpus; fi
fi
# Debian's python3 (where python3-reportlab lives), whatever python3 comes first on PATH.
python=/usr/bin/python3

if [ "${GENERATE:-1}" = 1 ]; then
  rm -rf "$bench"
  "$python" "$root/bench/tables/generate.py" "$bench" >/dev/null 2>&1
fi
echo "== Cells exact, per producer and layout ($bench)"
"$python" "$root/bench/tables/score.py" "$bench" "$binary"

echo
echo "== Corpus: tables found per file; wall time of tables and of extract (best of 3, ms)"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
best_ms() {  # command... -> best wall time of three runs in ms, or "fail"
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    if ! timeout 120 "$@" >/dev/null 2>&1; then echo fail; return; fi
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
printf '%-70s %6s %8s %8s %6s\n' file tables tables extract ratio
find "$corpus" -name '*.pdf' | sort | while read -r pdf; do
  rel=${pdf#"$corpus"/}
  json=$(timeout 120 "$binary" tables "$pdf" --json -o "$out/t" 2>/dev/null || echo '{}')
  found=$(printf '%s' "$json" | "$python" -c 'import json,sys; d=json.load(sys.stdin); print(len(d["tables"]) if "tables" in d else "error")')
  t=$(best_ms "$binary" tables "$pdf" --json -o "$out/t")
  e=$(best_ms "$binary" extract "$pdf")
  ratio=$("$python" -c "t,e='$t','$e'; print(f'{int(t)/max(int(e),1):.2f}' if t.isdigit() and e.isdigit() else '-')")
  printf '%-70s %6s %8s %8s %6s\n' "$rel" "$found" "$t" "$e" "$ratio"
done
