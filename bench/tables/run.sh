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
echo "== Corpus: tables found per file; CPU time (user + system, best of $RUNS) of tables and extract"
runs=${RUNS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
best_cpu_ms() {  # command... -> least CPU time of $runs runs in ms, or "fail"
  local best=""
  for _ in $(seq "$runs"); do
    if ! /usr/bin/time -f "%U %S" -o "$out/time" timeout 120 "$@" >/dev/null 2>&1; then
      echo fail
      return
    fi
    local ms
    ms=$(awk '{printf "%d", ($1 + $2) * 1000}' "$out/time")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
printf '%-72s %6s %8s %8s %6s\n' file tables tables extract ratio
total_t=0
total_e=0
while read -r pdf; do
  rel=${pdf#"$corpus"/}
  json=$(timeout 120 "$binary" tables "$pdf" --json -o "$out/t" 2>/dev/null || echo '{}')
  found=$(printf '%s' "$json" | "$python" -c 'import json,sys; d=json.load(sys.stdin); print(len(d["tables"]) if "tables" in d else "error")')
  t=$(best_cpu_ms "$binary" tables "$pdf" --json -o "$out/t")
  e=$(best_cpu_ms "$binary" extract "$pdf")
  ratio=-
  if [ "$t" != fail ] && [ "$e" != fail ]; then
    total_t=$((total_t + t))
    total_e=$((total_e + e))
    ratio=$("$python" -c "print(f'{$t / max($e, 1):.2f}')")
  fi
  printf '%-72s %6s %8s %8s %6s\n' "$rel" "$found" "$t" "$e" "$ratio"
done < <(find "$corpus" -name '*.pdf' | sort)
printf '%-72s %6s %8s %8s %6s\n' "all (where both succeed)" "" "$total_t" "$total_e" \
  "$("$python" -c "print(f'{$total_t / max($total_e, 1):.2f}')")"
