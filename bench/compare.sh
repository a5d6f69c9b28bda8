#!/usr/bin/env bash
# Compares, on one generated mailbox and in one run, the plain read of the file (cat) with our sweep,
# our two loads and two independent readers, and times the stop of a load by Ctrl+C.
#
#   bench/compare.sh [BUILD_DIR] [MAILS]          (defaults: build, 100000 mails, a fifth deleted)
#   taskset -c 0,1 bench/compare.sh ...           (the same on two cores)
#
# The store is written by mkpst with one attachment per mail into QUORVAN_BENCH_LOAD_DIR (kept for
# the next run) or a temporary folder. Each command runs three times on a warm cache; the table gives
# the median wall time and its ratio to cat. The stop is timed from SIGINT to the exit of
# `pstscan load`, once during the sweep and once during the load (aim: at most 0.1 s).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mails=${2:-100000}
pstscan=$build/tools/pstscan/pstscan
mkpst=$build/tools/mkpst/mkpst
for tool in "$pstscan" "$mkpst"; do
  [ -x "$tool" ] || { echo "compare.sh: $tool is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stores=${QUORVAN_BENCH_LOAD_DIR:-$work}
mkdir -p "$stores"
store=$stores/load-$mails.pst
if [ ! -f "$store" ]; then
  echo "writing $store ($mails mails, $((mails / 5)) deleted) ..." >&2
  "$mkpst" --out "$store" --messages "$mails" --attachments 1 --delete $((mails / 5)) >/dev/null
fi

now() { date +%s.%N; }

# The median of three timed runs of a command (its output goes to a fresh folder each time).
median3() {
  local times=() t0 t1 i
  for i in 1 2 3; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}

cat "$store" >/dev/null # warm the cache
cpus=$(nproc)
size=$(stat -c %s "$store")
printf 'store: %s (%d bytes, %d mails, %d deleted), %d processor(s)\n' "$store" "$size" "$mails" $((mails / 5)) "$cpus"
printf '%-32s %9s %9s\n' command seconds "x cat"
base=""
row() {
  local name=$1; shift
  local t
  t=$(median3 "$@")
  [ -n "$base" ] || base=$t
  printf '%-32s %9.3f %9.2f\n' "$name" "$t" "$(echo "$t / $base" | bc -l)"
}
row "cat" cat "$store"
row "pstscan sweep" "$pstscan" sweep "$store"
row "pstscan load" "$pstscan" load "$store"
row "pstscan load --advance" "$pstscan" load "$store" --advance
if command -v pffexport >/dev/null; then
  row "pffexport -m recovered" pffexport -q -m recovered -t "$work/out/export" "$store"
fi
if command -v readpst >/dev/null; then
  row "readpst" readpst -q -o "$work/out" "$store"
fi

# Ctrl+C: SIGINT after `delay` seconds, then the time until the process has ended.
stop_after() {
  local delay=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$! t0 t1
  sleep "$delay"
  t0=$(now)
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
sweep_time=$(median3 "$pstscan" sweep "$store")
printf 'Ctrl+C to exit, pstscan load, during the sweep: %.3f s\n' \
  "$(stop_after "$(echo "$sweep_time / 2" | bc -l)" "$pstscan" load "$store")"
printf 'Ctrl+C to exit, pstscan load, during the load:  %.3f s\n' \
  "$(stop_after "$(echo "$sweep_time + 0.5" | bc -l)" "$pstscan" load "$store")"
printf 'Ctrl+C to exit, pstscan load --advance, during the load: %.3f s\n' \
  "$(stop_after 0.5 "$pstscan" load "$store" --advance)"
