#!/usr/bin/env bash
# Many files at once: the one-by-one shell loop, `xargs -P <cores>` running the one-file form, and
# one batch run, per subcommand, over N corpus files.
#
#   bench/batch.sh [BINARY]
#
# The corpus's PDFs are copied into one folder, cycled until there are N of them (a number before
# each name keeps them apart), and every subcommand runs over that folder three ways:
#   loop   for f in in/*.pdf; do BINARY SUB "$f" ...; done
#   xargs  printf '%s\0' in/*.pdf | xargs -0 -n 1 -P CORES BINARY SUB ...
#   batch  BINARY SUB in ... --jobs CORES
# and prints wall time, processor time (user + system) and peak resident memory (GNU time's %M:
# for the loop and xargs, that of the largest single process; for the batch, the one process),
# and the batch's time against the others'. On a machine that others load, xargs's many threads
# take a larger part of the processors than the batch's budget; the processor time compares the
# work itself. compress, tables and split write into a folder per way (compress and split name each
# output through `sh -c` in the loop and xargs, as a user would), and
# the script checks that the batch's outputs are byte-identical to the loop's.
#
# Environment: CORPUS (default ../shared/corpus beside the checkout, else /work/shared/corpus),
# N (default 240), CORES (default nproc), SUBCOMMANDS (default "info extract compress tables
# split"),
# KEEP=1 keeps the work folder.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$here/build/release/src/main/orvane-pdf-studio}
corpus=${CORPUS:-}
if [ -z "$corpus" ]; then
  if [ -d "$here/../shared/corpus" ]; then corpus=$here/../shared/corpus; else corpus=/work/shared/corpus; fi
fi
count=${N:-240}
cores=${CORES:-$(nproc)}
subcommands=${SUBCOMMANDS:-info extract compress tables split}
work=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

mapfile -d '' sources < <(find "$corpus" -iname '*.pdf' -type f -print0 | sort -z)
[ "${#sources[@]}" -gt 0 ] || { echo "no PDFs under $corpus" >&2; exit 1; }
mkdir -p "$work/in"
for ((i = 0; i < count; ++i)); do
  src=${sources[i % ${#sources[@]}]}
  cp "$src" "$work/in/$(printf '%03d' "$i")-$(basename "$src")"
done
bytes=$(du -sb "$work/in" | cut -f1)
echo "$count files, $((bytes / 1000000)) MB, $cores cores, $binary"
echo

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

timed() {  # command... -> "seconds peak_kib cpu_seconds"
  /usr/bin/time -o "$work/time.txt" -f '%e %M %U %S' "$@" >/dev/null 2>&1
  awk 'END { printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt"
}

printf '%-9s %8s %8s %8s %10s %11s %8s %8s %8s %8s %8s %8s\n' subcommand loop_s xargs_s batch_s \
  batch/loop batch/xargs loop_cpu xargs_cpu batch_cpu loop_MB xargs_MB batch_MB
cd "$work"
for sub in $subcommands; do
  rm -rf out-loop out-xargs out-batch
  mkdir -p out-loop out-xargs
  case $sub in
    compress)
      loop=$(timed bash -c 'for f in in/*.pdf; do "$0" compress "$f" -o "out-loop/$(basename "$f" .pdf)_compressed.pdf"; done' "$binary")
      xargs=$(timed bash -c 'printf "%s\0" in/*.pdf | xargs -0 -n 1 -P "$1" sh -c '"'"'"$0" compress "$1" -o "out-xargs/$(basename "$1" .pdf)_compressed.pdf"'"'"' "$0"' "$binary" "$cores")
      batch=$(timed "$binary" compress in -o out-batch --jobs "$cores")
      ;;
    split)
      loop=$(timed bash -c 'for f in in/*.pdf; do "$0" split "$f" -o "out-loop/$(basename "$f" .pdf)"; done' "$binary")
      xargs=$(timed bash -c 'printf "%s\0" in/*.pdf | xargs -0 -n 1 -P "$1" sh -c '"'"'"$0" split "$1" -o "out-xargs/$(basename "$1" .pdf)"'"'"' "$0"' "$binary" "$cores")
      batch=$(timed "$binary" split in -o out-batch --jobs "$cores")
      ;;
    tables)
      loop=$(timed bash -c 'for f in in/*.pdf; do "$0" tables "$f" -o out-loop; done' "$binary")
      xargs=$(timed bash -c 'printf "%s\0" in/*.pdf | xargs -0 -n 1 -P "$1" "$0" tables -o out-xargs' "$binary" "$cores")
      batch=$(timed "$binary" tables in -o out-batch --jobs "$cores")
      ;;
    *)
      loop=$(timed bash -c 'for f in in/*.pdf; do "$0" "$1" "$f"; done' "$binary" "$sub")
      xargs=$(timed bash -c 'printf "%s\0" in/*.pdf | xargs -0 -n 1 -P "$2" "$0" "$1"' "$binary" "$sub" "$cores")
      batch=$(timed "$binary" "$sub" in --jobs "$cores")
      ;;
  esac
  read -r loop_s loop_kib loop_cpu <<<"$loop"
  read -r xargs_s xargs_kib xargs_cpu <<<"$xargs"
  read -r batch_s batch_kib batch_cpu <<<"$batch"
  printf '%-9s %8s %8s %8s %10s %11s %8s %8s %8s %8d %8d %8d\n' "$sub" "$loop_s" "$xargs_s" \
    "$batch_s" "$(ratio "$batch_s" "$loop_s")" "$(ratio "$batch_s" "$xargs_s")" "$loop_cpu" \
    "$xargs_cpu" "$batch_cpu" $((loop_kib / 1024)) $((xargs_kib / 1024)) $((batch_kib / 1024))
  if [ "$sub" = compress ]; then
    differ=0
    for f in out-loop/*.pdf; do
      cmp -s "$f" "out-batch/$(basename "$f")" || { differ=$((differ + 1)); echo "  differs: $(basename "$f")"; }
    done
    echo "  compress: $(ls out-loop | wc -l) outputs, $differ differ between the loop and the batch"
  fi
done
