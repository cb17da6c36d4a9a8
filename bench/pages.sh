#!/usr/bin/env bash
# Render against mutool draw and pdftoppm (the same pages at the same resolution, PNG; with the
# PSNR of our pixels against mutool's, the same renderer), and rotate, delete and reorder of a
# long manual against qpdf --rotate and qpdf --pages: wall time, CPU time, peak memory and output
# bytes, each the best of RUNS runs (the machine may be shared), and ours divided by the peer's.
# Needs /usr/bin/time, mutool, pdftoppm, qpdf, python3 (ImageMagick's compare for pages whose
# files differ).
#
#   bench/pages.sh [path/to/orvane-pdf-studio]
#   (RUNS=3; RENDER_PDF=... PAGES=1-100 DPI=100; EDIT_PDF=... a manual of 2,000 pages or more)
set -euo pipefail

BIN=$(realpath "${1:-build/release/src/main/orvane-pdf-studio}")
LARGE=${ORVANE_LARGE:-$HOME/.cache/orvane-corpus/large}
RENDER_PDF=${RENDER_PDF:-$LARGE/pgfmanual.pdf}
EDIT_PDF=${EDIT_PDF:-$LARGE/refman.pdf}
PAGES=${PAGES:-1-100}
DPI=${DPI:-100}
RUNS=${RUNS:-3}
for f in "$RENDER_PDF" "$EDIT_PDF"; do
  [[ -s "$f" ]] || { echo "missing $f: run sh ../shared/corpus/get-large.sh" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FIRST=${PAGES%-*}
LAST=${PAGES#*-}

TOOL_WIDTH=44 BYTES_WIDTH=12
. "$(dirname "$0")/measure.sh"

header "render: pages $PAGES of $(basename "$RENDER_PDF") at $DPI dpi, PNG"
OUT=$WORK/ours MKDIR=1 measure "$BIN" render "$RENDER_PDF" -p "$PAGES" --dpi "$DPI" -o "$WORK/ours"
row "orvane-pdf-studio render"
OUT=$WORK/mutool MKDIR=1 measure mutool draw -q -r "$DPI" -o "$WORK/mutool/p%03d.png" \
  "$RENDER_PDF" "$PAGES"
row "mutool draw"
OUT=$WORK/poppler MKDIR=1 measure pdftoppm -png -r "$DPI" -f "$FIRST" -l "$LAST" \
  "$RENDER_PDF" "$WORK/poppler/p"
row "pdftoppm -png"
# Both are MuPDF's drawing and PNG writer: identical files are identical pixels (PSNR infinite);
# any that differ are compared by ImageMagick's compare where it is installed.
same=0 differ=0 lowest=inf
for ours in "$WORK/ours"/*.png; do
  page=${ours##*_page_}
  theirs=$WORK/mutool/p$page
  if cmp -s "$ours" "$theirs"; then
    same=$((same + 1))
  else
    differ=$((differ + 1))
    if command -v compare >/dev/null; then
      psnr=$(compare -metric PSNR "$ours" "$theirs" null: 2>&1 || true)
      lowest=$(awk -v a="$lowest" -v b="${psnr%% *}" 'BEGIN { print (a == "inf" || b + 0 < a + 0 ? b : a) }')
    fi
  fi
done
echo "  pixels against mutool draw: $same pages identical, $differ differ (lowest PSNR $lowest dB)"

NAME=$(basename "$EDIT_PDF")
PAGECOUNT=$(qpdf --show-npages "$EDIT_PDF")
header "rotate: pages 1-100 of $NAME ($PAGECOUNT pages) by 90"
OUT=$WORK/ours.pdf measure "$BIN" rotate "$EDIT_PDF" -p 1-100 --angle 90 -o "$WORK/ours.pdf"
row "orvane-pdf-studio rotate"
OUT=$WORK/qpdf.pdf measure qpdf "$EDIT_PDF" --rotate=+90:1-100 "$WORK/qpdf.pdf"
row "qpdf --rotate=+90:1-100"

header "delete: pages 1-100 and every tenth page of $NAME"
TENTHS=$(seq -s, 110 10 "$PAGECOUNT")
KEEP=$(python3 -c "import sys; n=int(sys.argv[1]); d=set(range(1,101))|set(range(110,n+1,10)); print(','.join(str(p) for p in range(1,n+1) if p not in d))" "$PAGECOUNT")
OUT=$WORK/ours.pdf measure "$BIN" delete "$EDIT_PDF" -p "1-100,$TENTHS" -o "$WORK/ours.pdf"
row "orvane-pdf-studio delete"
OUT=$WORK/qpdf.pdf measure qpdf "$EDIT_PDF" --pages . "$KEEP" -- "$WORK/qpdf.pdf"
row "qpdf --pages . <the other pages> --"

header "reorder: every page of $NAME backwards, page 1 twice more at the end"
OUT=$WORK/ours.pdf measure "$BIN" reorder "$EDIT_PDF" --order "$PAGECOUNT-1,1,1" -o "$WORK/ours.pdf"
row "orvane-pdf-studio reorder"
OUT=$WORK/qpdf.pdf measure qpdf "$EDIT_PDF" --pages . "z-1,1,1" -- "$WORK/qpdf.pdf"
row "qpdf --pages . z-1,1,1 --"
