#!/usr/bin/env bash
# Text extraction side by side with `mutool draw -F txt` and `pdftotext -raw`.
#
#   bench/extract.sh [BINARY] [PDF...]
#
# BINARY defaults to build/release/src/main/orvane-pdf-studio. Without PDFs, the text documents of
# the corpus (SUBSET.tsv, categories small-text, medium-text, big-text and cjk) are used, largest
# first. Times are wall-clock seconds of the whole process, best of $RUNS runs (default 3). Word
# counts are compared with `pdftotext -raw FILE - | wc -w`; "diff" is ours against that.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/src/main/orvane-pdf-studio}
[[ $# -gt 0 ]] && shift
corpus=${ORVANE_CORPUS:-/work/shared/corpus}
runs=${RUNS:-3}

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(awk -F'\t' -v dir="$corpus" \
    'NR > 1 && $4 ~ /^(small-text|medium-text|big-text|cjk)$/ { print $5 "\t" dir "/" $1 }' \
    "$corpus/SUBSET.tsv" | sort -rn | cut -f2)
fi

# Best wall-clock time in seconds of running "$@" $runs times, output discarded.
best_time() {
  local best="" start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    elapsed=$(( (end - start) / 1000 ))
    if [[ -z $best || $elapsed -lt $best ]]; then best=$elapsed; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.3f", us / 1e6 }'
}

printf '%-44s %6s %8s %8s %8s %9s %9s %7s\n' \
  document pages ours mutool pdftotxt words pdftotxt diff
total_ours=0 total_mutool=0 total_poppler=0 agree=0 count=0
for file in "${files[@]}"; do
  report=$(NO_COLOR=1 "$binary" extract "$file" 2>&1 || true)
  pages=$(sed -n 's/^Total Pages *: //p' <<<"$report")
  words=$(sed -n 's/^Word Count *: //p' <<<"$report")
  if [[ -z $words ]]; then
    printf '%-44s failed: %s\n' "$(basename "$file")" "$(grep -m1 ERROR <<<"$report")"
    continue
  fi
  reference=$( (pdftotext -raw "$file" - 2>/dev/null || true) | wc -w)
  ours=$(best_time "$binary" extract "$file")
  mutool_s=$(best_time mutool draw -q -F txt -o /dev/null "$file")
  poppler_s=$(best_time pdftotext -raw "$file" /dev/null)
  diff=$(awk -v a="$words" -v b="$reference" \
    'BEGIN { if (b == 0) print (a == 0 ? "0.0%" : "n/a"); else printf "%+.1f%%", (a - b) * 100 / b }')
  if awk -v a="$words" -v b="$reference" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(b == 0 ? a == 0 : d * 100 <= 2 * b) }'; then
    agree=$((agree + 1))
  fi
  count=$((count + 1))
  total_ours=$(awk -v a="$total_ours" -v b="$ours" 'BEGIN { print a + b }')
  total_mutool=$(awk -v a="$total_mutool" -v b="$mutool_s" 'BEGIN { print a + b }')
  total_poppler=$(awk -v a="$total_poppler" -v b="$poppler_s" 'BEGIN { print a + b }')
  printf '%-44s %6s %8s %8s %8s %9s %9s %7s\n' \
    "$(basename "$file" | cut -c1-44)" "$pages" "$ours" "$mutool_s" "$poppler_s" "$words" \
    "$reference" "$diff"
done
printf '%-44s %6s %8.3f %8.3f %8.3f\n' total "" "$total_ours" "$total_mutool" "$total_poppler"
echo "word counts within 2% of pdftotext -raw: $agree of $count documents"
