#!/usr/bin/env bash
# Sourced by the benchmark scripts: timings kept per series, and ratios reported as
# the median over alternating pairs beside the best case. A pair runs both sides
# once, the order swapping from pair to pair, so that a drift in the machine's load
# favours neither; the median of the pairs' ratios is the figure to quote, the
# ratio of the two best times is what a quiet machine can reach.
# (Not named *.sh: scripts/bench.sh runs every bench/*.sh as a benchmark.)

: "${BENCH_SERIES_DIR:?set BENCH_SERIES_DIR to a scratch folder before sourcing}"
mkdir -p "$BENCH_SERIES_DIR"

bench_now() { date +%s.%N; }
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN{print b - a}'; }

# bench_order <pair index> <first> <second>: the two in this pair's order.
bench_order() {
  if [ $(($1 % 2)) -eq 1 ]; then echo "$2 $3"; else echo "$3 $2"; fi
}

# bench_record <series> <value>: appends one measurement.
bench_record() { echo "$2" >>"$BENCH_SERIES_DIR/$1"; }

# bench_time <series> <command...>: runs the command, recording its wall time.
bench_time() {
  local series=$1 t0 t1
  shift
  t0=$(bench_now)
  "$@"
  t1=$(bench_now)
  bench_record "$series" "$(bench_elapsed "$t0" "$t1")"
}

bench_best() { sort -g "$BENCH_SERIES_DIR/$1" | head -n 1; }
bench_median() { sort -g "$BENCH_SERIES_DIR/$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
bench_count() { wc -l <"$BENCH_SERIES_DIR/$1" | tr -d ' '; }

# bench_summary <series>: "median X s, best Y s" of one series.
bench_summary() { printf 'median %.3f s, best %.3f s' "$(bench_median "$1")" "$(bench_best "$1")"; }

# bench_ratio <label> <ours series> <reference series> [note]: prints
#   "<label>: median R over N alternating pairs (range lo-hi), best case B [note]"
# where each pair's ratio divides its ours by its reference.
bench_ratio() {
  local label=$1 ours=$2 ref=$3 note=${4:-}
  paste -d' ' "$BENCH_SERIES_DIR/$ours" "$BENCH_SERIES_DIR/$ref" | awk '{print $1 / $2}' >"$BENCH_SERIES_DIR/.ratio"
  local n lo hi median best
  n=$(bench_count .ratio)
  lo=$(bench_best .ratio)
  hi=$(sort -g "$BENCH_SERIES_DIR/.ratio" | tail -n 1)
  median=$(bench_median .ratio)
  best=$(awk -v a="$(bench_best "$ours")" -v b="$(bench_best "$ref")" 'BEGIN{print a / b}')
  printf '%s: median %.3f over %d alternating pairs (range %.3f-%.3f), best case %.3f%s\n' \
    "$label" "$median" "$n" "$lo" "$hi" "$best" "${note:+ $note}"
}
