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

# Best wall, CPU (user + system) and peak RSS over RUNS runs; bytes of $OUT after the last run.
measure() {
  WALL=999999 CPU=999999 MB=999999
  for _ in $(seq "$RUNS"); do
    rm -rf "$OUT"
    [[ -n "${MKDIR:-}" ]] && mkdir -p "$OUT"
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err" ||
      { echo "failed: $*" >&2; cat "$WORK/err" >&2; exit 1; }
    read -r wall user sys kb <"$WORK/time"
    WALL=$(awk -v a="$WALL" -v b="$wall" 'BEGIN { print (b < a ? b : a) }')
    CPU=$(awk -v a="$CPU" -v u="$user" -v s="$sys" 'BEGIN { c = u + s; print (c < a ? c : a) }')
    MB=$(awk -v a="$MB" -v k="$kb" 'BEGIN { m = k / 1024; print (m < a ? m : a) }')
  done
  BYTES=$(du -sb "$OUT" | cut -f1)
}

row() {  # tool
  printf '  %-44s %8.2f %8.2f %9.1f %12d' "$1" "$WALL" "$CPU" "$MB" "$BYTES"
  if [[ "$1" == orvane* ]]; then
    OURS=("$WALL" "$CPU" "$MB" "$BYTES")
    printf '\n'
  else
    awk -v w="${OURS[0]}" -v c="${OURS[1]}" -v m="${OURS[2]}" -v b="${OURS[3]}" \
        -v W="$WALL" -v C="$CPU" -v M="$MB" -v B="$BYTES" \
        'function r(x, y) { return y > 0 ? x / y : 0 }
         BEGIN { printf "   ours/this: wall %.2f  cpu %.2f  memory %.2f  bytes %.2f\n",
                 r(w, W), r(c, C), r(m, M), r(b, B) }'
  fi
}

header() {
  printf '\n%s\n' "$1"
  printf '  %-44s %8s %8s %9s %12s\n' tool wall_s cpu_s peak_MB bytes
}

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
