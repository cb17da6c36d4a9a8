#!/usr/bin/env bash
# The Linux build against the Windows .exe under wine, side by side: info, merge, split, compress
# and extract on three corpus documents (small, medium, large). Informational: wine adds its own
# start-up and system-call costs, so this shows the order of magnitude, not Windows' own speed.
#
#   scripts/with-wine bench/windows.sh [LINUX_BINARY] [WINDOWS_EXE]
#
# Each cell is the median wall time of RUNS runs (default 5), in milliseconds.
# Environment: CORPUS (default ../shared/corpus beside the checkout, else /work/shared/corpus),
# RUNS, WINE (default /usr/lib/wine/wine64).
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$here/build/release/src/main/orvane-pdf-studio}
exe=${2:-$here/dist/orvane-pdf-studio.exe}
wine=${WINE:-/usr/lib/wine/wine64}
runs=${RUNS:-5}
corpus=${CORPUS:-}
if [ -z "$corpus" ]; then
  if [ -d "$here/../shared/corpus" ]; then corpus=$here/../shared/corpus; else corpus=/work/shared/corpus; fi
fi
files=(libreoffice/lo-template-Vivid.pdf debian-docs/texlive-latex-base-doc/amsclass.pdf
  debian-docs/texlive-latex-base-doc/source2e.pdf)
for p in "$linux" "$exe"; do [ -f "$p" ] || { echo "missing: $p" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median wall milliseconds of `runs` runs of the command
median_ms() {
  local i t0 t1 times=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

op_args() {  # operation file -> arguments
  case $1 in
    info) echo "info $2" ;;
    merge) echo "merge $2 $2 -o $work/out/merged.pdf" ;;
    split) echo "split $2 -o $work/out/pages" ;;
    compress) echo "compress $2 -o $work/out/small.pdf" ;;
    extract) echo "extract $2" ;;
  esac
}

printf '| document | operation | Linux ms | Windows (wine) ms | ratio |\n|---|---|---:|---:|---:|\n'
for f in "${files[@]}"; do
  path=$corpus/$f
  [ -f "$path" ] || { echo "missing corpus file $path" >&2; continue; }
  label="$(basename "$f") ($(stat -c %s "$path") B)"
  for op in info merge split compress extract; do
    # shellcheck disable=SC2046  # the arguments hold no spaces
    l=$(median_ms "$linux" $(op_args $op "$path"))
    w=$(median_ms "$wine" "$exe" $(op_args $op "$path"))
    printf '| %s | %s | %d | %d | %s |\n' "$label" "$op" "$l" "$w" \
      "$(awk -v a="$w" -v b="$l" 'BEGIN { printf "%.1f×", (b > 0 ? a / b : 0) }')"
  done
done
printf '| (start-up) | --version | %d | %d | |\n' "$(median_ms "$linux" --version)" \
  "$(median_ms "$wine" "$exe" --version)"
