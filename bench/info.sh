#!/usr/bin/env bash
# `info` against `qpdf --show-npages` on one large PDF (about 60 MB: five distinct copies of a 1,221-page corpus file joined by qpdf, built from a corpus file when
# no file is given): median wall time of several runs and peak memory, side by side.
# Usage: bench/info.sh [file.pdf] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ORVANE_BIN:-build/release/src/main/orvane-pdf-studio}
runs=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

file=${1:-}
if [[ -z "$file" ]]; then
  corpus=${ORVANE_CORPUS:-../shared/corpus}
  [[ -d "$corpus" ]] || corpus=/work/shared/corpus
  src="$corpus/debian-docs/texlive-latex-base-doc/source2e.pdf"
  file="$work/big.pdf"
  pages=()
  for i in $(seq 5); do  # distinct copies, so that qpdf does not share their objects
    cp "$src" "$work/part$i.pdf"
    pages+=("$work/part$i.pdf")
  done
  qpdf --empty --pages "${pages[@]}" -- "$file"
fi

# Prints "<median seconds> <peak KiB>" for the command.
measure() {
  local times=() peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1 || true
    read -r t m <"$work/t"
    times+=("$t")
    ((m > peak)) && peak=$m
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" "$peak"
}

printf 'file: %s (%s bytes, %s pages by qpdf, %s)\n' "$file" "$(stat -c %s "$file")" \
  "$(qpdf --show-npages "$file")" "$("$bin" info "$file" | grep 'Total Pages' | tr -s ' ')"
read -r ours_t ours_m < <(measure "$bin" info "$file")
read -r qpdf_t qpdf_m < <(measure qpdf --show-npages "$file")
printf '%-28s %10s %12s\n' tool "time (s)" "peak (KiB)"
printf '%-28s %10s %12s\n' "orvane-pdf-studio info" "$ours_t" "$ours_m"
printf '%-28s %10s %12s\n' "qpdf --show-npages" "$qpdf_t" "$qpdf_m"
awk -v a="$ours_t" -v b="$qpdf_t" -v c="$ours_m" -v d="$qpdf_m" \
  'BEGIN { printf "ratio ours/qpdf: time %.2f, memory %.2f\n", (b > 0 ? a / b : 0), c / d }'
