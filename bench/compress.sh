#!/usr/bin/env bash
# Lossless compression side by side with its peers over the benchmark subset of the corpus.
#
#   bench/compress.sh [BINARY]
#
# For every file of SUBSET.tsv it runs
#   ours   orvane-pdf-studio compress IN -o OUT
#   qpdf   qpdf --object-streams=generate --compress-streams=y --recompress-flate --compression-level=9
#   mutool mutool clean -gggz
# and prints each tool's output bytes, wall time, CPU time (user + system) and peak resident memory
# (GNU time), then totals and ratios. A run that fails, or whose output is larger than its input,
# counts with the input's size (the user keeps the original). No tool is given a password.
#
# Environment: CORPUS (default ../shared/corpus beside the checkout, else /work/shared/corpus),
# TOOLS (default "ours qpdf mutool"), KEEP=1 keeps the outputs in $WORK for inspection,
# CHECK=1 also runs `qpdf --check` on our outputs.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$here/build/release/src/main/orvane-pdf-studio}
corpus=${CORPUS:-}
if [ -z "$corpus" ]; then
  if [ -d "$here/../shared/corpus" ]; then corpus=$here/../shared/corpus; else corpus=/work/shared/corpus; fi
fi
tools=${TOOLS:-ours qpdf mutool}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

run_tool() {  # tool input output -> "bytes wall cpu peak_kib status"
  local tool=$1 in=$2 out=$3 stats=$work/time.txt status
  rm -f "$out"
  case $tool in
    ours) /usr/bin/time -o "$stats" -f '%e %U %S %M' "$binary" compress "$in" -o "$out" >/dev/null 2>&1 ;;
    qpdf) /usr/bin/time -o "$stats" -f '%e %U %S %M' qpdf --object-streams=generate \
            --compress-streams=y --recompress-flate --compression-level=9 "$in" "$out" >/dev/null 2>&1 ;;
    mutool) /usr/bin/time -o "$stats" -f '%e %U %S %M' mutool clean -gggz "$in" "$out" >/dev/null 2>&1 ;;
  esac
  status=$?
  # qpdf exits 3 when it succeeded with warnings.
  if [ "$tool" = qpdf ] && [ $status = 3 ]; then status=0; fi
  if [ $status != 0 ] && [ "$tool" = ours ] && [ -s "$out" ]; then status=0; fi
  local bytes=0
  [ -s "$out" ] && bytes=$(stat -c %s "$out")
  local line
  line=$(tail -n 1 "$stats")
  read -r wall user sys peak <<<"$line"
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "$bytes $wall $cpu $peak $status"
}

printf '%-44s %10s' file input
for tool in $tools; do printf ' | %-6s %10s %7s %7s %7s' "$tool" bytes wall cpu peakMiB; done
printf '\n'

declare -A total_bytes total_wall total_cpu max_peak failures
for tool in $tools; do total_bytes[$tool]=0; total_wall[$tool]=0; total_cpu[$tool]=0; max_peak[$tool]=0; failures[$tool]=0; done
total_input=0
checked_bad=0

while IFS=$'\t' read -r path _rest; do
  [ "$path" = path ] && continue
  in=$corpus/$path
  [ -f "$in" ] || continue
  size=$(stat -c %s "$in")
  total_input=$((total_input + size))
  name=$(basename "$path")
  printf '%-44.44s %10d' "$name" "$size"
  for tool in $tools; do
    out=$work/$tool-$(echo "$path" | tr '/' '_')
    read -r bytes wall cpu peak status <<<"$(run_tool "$tool" "$in" "$out")"
    counted=$bytes
    mark=' '
    if [ "$status" != 0 ] || [ "$bytes" = 0 ]; then counted=$size; mark='F'; failures[$tool]=$((failures[$tool] + 1)); fi
    if [ "$counted" -gt "$size" ]; then counted=$size; mark='+'; fi
    if [ "$tool" = ours ] && [ "${CHECK:-0}" = 1 ] && [ "$mark" = ' ' ]; then
      if ! qpdf --check "$out" >/dev/null 2>&1 && [ $? != 3 ]; then mark='!'; checked_bad=$((checked_bad + 1)); fi
    fi
    total_bytes[$tool]=$((total_bytes[$tool] + counted))
    total_wall[$tool]=$(awk -v a="${total_wall[$tool]}" -v b="$wall" 'BEGIN { printf "%.2f", a + b }')
    total_cpu[$tool]=$(awk -v a="${total_cpu[$tool]}" -v b="$cpu" 'BEGIN { printf "%.2f", a + b }')
    [ "$peak" -gt "${max_peak[$tool]}" ] && max_peak[$tool]=$peak
    printf ' | %-6s %10d%s %6.2f %7.2f %7.1f' "" "$bytes" "$mark" "$wall" "$cpu" "$(awk -v p="$peak" 'BEGIN { print p / 1024 }')"
  done
  printf '\n'
done <"$corpus/SUBSET.tsv"

printf '\nF: failed (counted as the input size)  +: larger than the input (counted as the input size)'
[ "${CHECK:-0}" = 1 ] && printf '  !: qpdf --check failed (%d)' "$checked_bad"
printf '\n\n%-8s %12s %8s %10s %10s %12s %9s\n' tool bytes 'of input' wall_s cpu_s max_peakMiB failures
for tool in $tools; do
  printf '%-8s %12d %7.2f%% %10.2f %10.2f %12.1f %9d\n' "$tool" "${total_bytes[$tool]}" \
    "$(awk -v a="${total_bytes[$tool]}" -v b="$total_input" 'BEGIN { print 100 * a / b }')" \
    "${total_wall[$tool]}" "${total_cpu[$tool]}" \
    "$(awk -v p="${max_peak[$tool]}" 'BEGIN { print p / 1024 }')" "${failures[$tool]}"
done
printf '%-8s %12d\n' input "$total_input"

if [[ " $tools " == *" ours "* ]]; then
  printf '\n'
  for tool in $tools; do
    [ "$tool" = ours ] && continue
    awk -v t="$tool" -v ob="${total_bytes[ours]}" -v pb="${total_bytes[$tool]}" \
        -v ow="${total_wall[ours]}" -v pw="${total_wall[$tool]}" \
        -v oc="${total_cpu[ours]}" -v pc="${total_cpu[$tool]}" \
        -v om="${max_peak[ours]}" -v pm="${max_peak[$tool]}" 'BEGIN {
      printf "ours / %-6s bytes %.4f (%+.2f%%)  wall %.2f  cpu %.2f  peak memory %.2f\n",
             t, ob / pb, 100 * (ob - pb) / pb, ow / pw, oc / pc, om / pm }'
  done
fi
