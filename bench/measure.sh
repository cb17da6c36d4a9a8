# The timing helpers of the side-by-side shell benchmarks, sourced after WORK (a scratch folder)
# and RUNS are set. TOOL_WIDTH and BYTES_WIDTH set the widths of the tool and bytes columns.

TOOL_WIDTH=${TOOL_WIDTH:-34}
BYTES_WIDTH=${BYTES_WIDTH:-13}

# Best wall, CPU (user + system) and peak RSS over RUNS runs of the command; bytes of $OUT after
# the last run ($OUT made a folder first when MKDIR is set). Sets WALL CPU MB BYTES.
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

# One line of the table for `tool` from the last measure; a peer's line ends with ours divided by
# its figures (ours is the last line whose tool begins with "orvane").
row() {  # tool
  printf "  %-${TOOL_WIDTH}s %8.2f %8.2f %9.1f %${BYTES_WIDTH}d" "$1" "$WALL" "$CPU" "$MB" "$BYTES"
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
  printf "  %-${TOOL_WIDTH}s %8s %8s %9s %${BYTES_WIDTH}s\n" tool wall_s cpu_s peak_MB bytes
}
