#!/usr/bin/env bash
# Merge and split side by side with mutool and qpdf: wall time, CPU time, peak memory and output
# bytes of each tool, and our figures divided by each peer's. Each figure is the best of RUNS runs
# (the machine may be shared). Needs /usr/bin/time, mutool, qpdf.
#
#   bench/merge_split.sh [path/to/orvane-pdf-studio]      (RUNS=3, ORVANE_CORPUS=... to change)
set -euo pipefail

BIN=$(realpath "${1:-build/release/src/main/orvane-pdf-studio}")
CORPUS=${ORVANE_CORPUS:-/work/shared/corpus}
RUNS=${RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

. "$(dirname "$0")/measure.sh"

bench_merge() {  # title, inputs...
  local title=$1
  shift
  header "merge: $title"
  OUT=$WORK/ours.pdf MKDIR= measure "$BIN" merge "$@" -o "$WORK/ours.pdf"
  row "orvane-pdf-studio merge"
  OUT=$WORK/mutool.pdf MKDIR= measure mutool merge -o "$WORK/mutool.pdf" "$@"
  row "mutool merge"
  OUT=$WORK/qpdf.pdf MKDIR= measure qpdf --empty --pages "$@" -- "$WORK/qpdf.pdf"
  row "qpdf --empty --pages ... --"
}

bench_split() {  # input
  header "split: $(basename "$1") ($(qpdf --show-npages "$1") pages)"
  OUT=$WORK/ours MKDIR=1 measure "$BIN" split "$1" -o "$WORK/ours"
  row "orvane-pdf-studio split"
  OUT=$WORK/qpdf MKDIR=1 measure qpdf --split-pages "$1" "$WORK/qpdf/page-%d.pdf"
  row "qpdf --split-pages"
}

MERGE_TEN=(
  py-pdf-sample-files/001-trivial/minimal-document.pdf
  py-pdf-sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf
  py-pdf-sample-files/011-google-doc-document/google-doc-document.pdf
  py-pdf-sample-files/015-arabic/habibi.pdf
  pdfjs-tests/tracemonkey.pdf
  debian-docs/texlive-publishers-doc/rules.pdf
  debian-docs/erlang-doc/ssl-10.8.7.pdf
  debian-docs/python-reportlab-doc/reportlab-userguide.pdf
  debian-docs/texlive-latex-base-doc/amsclass.pdf
  libreoffice/handbook-en-network-services.pdf
)
inputs=()
for file in "${MERGE_TEN[@]}"; do inputs+=("$CORPUS/$file"); done

echo "orvane-pdf-studio: $BIN; best of $RUNS runs; $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
bench_merge "ten corpus files" "${inputs[@]}"
bench_merge "source2e.pdf (1221 pages, 39,243 links)" \
  "$CORPUS/debian-docs/texlive-latex-base-doc/source2e.pdf"
for big in debian-docs/texlive-latex-base-doc/source2e.pdf debian-docs/siscone-doc-pdf/refman.pdf \
           debian-docs/texlive-lang-japanese/pldoc.pdf; do
  bench_split "$CORPUS/$big"
done
