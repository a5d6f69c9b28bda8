#!/usr/bin/env bash
# Whether our commands grow linearly with the mailbox: each row of bench/compare.sh that is ours runs
# on a generated store of MAILS mails and on one of twice as many, and the table gives both wall times
# and peak resident sizes with their ratios (at most 2.1 each is linear; a row over it is marked), and
# the ratio of the processor time (user and system) the two runs took, which other load on the
# machine moves far less than the wall time.
#
#   bench/linearity.sh [BUILD_DIR] [MAILS]         (default 100000 mails, a fifth deleted)
#   taskset -c 0 bench/linearity.sh ...            (the same on one processor)
#
# The stores are those of bench/compare.sh and bench_load (mkpst, one attachment per mail), written
# into QUORVAN_BENCH_LOAD_DIR (kept for the next run) or a temporary folder. Each command runs three
# times per store, each on a warm cache (the store read just before it), cut off after
# QUORVAN_COMPARE_CAP seconds (default 900); a row gives the run of median wall time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mails=${2:-100000}
pstscan=$build/tools/pstscan/pstscan
mkpst=$build/tools/mkpst/mkpst
for tool in "$pstscan" "$mkpst" /usr/bin/time; do
  [ -x "$tool" ] || { echo "linearity.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/bench/stores.sh"
small=$(store_of "$mails")
large=$(store_of $((mails * 2)))
cap=${QUORVAN_COMPARE_CAP:-900}

# "seconds peak_kib cpu_seconds" of one run of a command (into a fresh output folder) on the store
# `store`, read into the page cache again first (the machine may have let some of it go meanwhile: a
# save writes a new store as large as what it saves); `runner` goes in front of the timing (the cloud
# row's server).
runner=()
store=""
measure() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  [ -z "$store" ] || cat "$store" >/dev/null
  "${runner[@]}" /usr/bin/time -f '%e %M %U %S' -o "$work/time" timeout "$cap" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/time" | awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}'
}
# The run of median wall time out of `runs`.
measure_median() {
  local runs=$1; shift
  local i
  for ((i = 0; i < runs; ++i)); do measure "$@"; done | sort -g | sed -n "$(((runs + 1) / 2))p"
}

fresh_cache "$small"; fresh_cache "$large" # warm the cache
printf 'stores: %s and %s, %d processor(s)\n' "$small" "$large" "$(nproc)"
printf '%-32s %8s %8s %6s %6s %9s %9s %6s\n' command "s ${mails}" "s x2" ratio "cpu" "MiB ${mails}" "MiB x2" ratio
over=0
# A row: name, runs, then the command with STORE where the store goes.
row() {
  local name=$1 runs=$2; shift 2
  local a b c args_small=() args_large=() arg
  for arg in "$@"; do
    args_small+=("${arg/STORE/$small}")
    args_large+=("${arg/STORE/$large}")
  done
  store=$small
  read -r ta ma ca <<<"$(measure_median "$runs" "${args_small[@]}")"
  store=$large
  read -r tb mb cb <<<"$(measure_median "$runs" "${args_large[@]}")"
  a=$(echo "$tb / $ta" | bc -l)
  c=$(echo "$cb / $ca" | bc -l)
  b=$(echo "$mb / $ma" | bc -l)
  local mark=""
  if [ "$(echo "$a > 2.1 || $b > 2.1" | bc -l)" = 1 ]; then
    mark=" over 2.1"
    over=$((over + 1))
  fi
  printf '%-32s %8.2f %8.2f %6.2f %6.2f %9.0f %9.0f %6.2f%s\n' "$name" "$ta" "$tb" "$a" "$c" \
    "$(echo "$ma / 1024" | bc -l)" "$(echo "$mb / 1024" | bc -l)" "$b" "$mark"
}
row "pstscan sweep" 3 "$pstscan" sweep STORE
row "pstscan load" 3 "$pstscan" load STORE
row "pstscan load --advance" 3 "$pstscan" load STORE --advance
row "pstscan save PST" 3 "$pstscan" save STORE --format 6 --dest "$work/out"
row "pstscan save PST --advance" 3 "$pstscan" save STORE --format 6 --dest "$work/out" --advance
row "pstscan save --format 8 (EML)" 3 "$pstscan" save STORE --format 8 --dest "$work/out"
row "pstscan save --format 7 (MSG)" 3 "$pstscan" save STORE --format 7 --dest "$work/out"
row "pstscan save --format 13 (MBOX)" 3 "$pstscan" save STORE --format 13 --dest "$work/out"
row "pstscan save --format 11 (PDF)" 3 "$pstscan" save STORE --format 11 --dest "$work/out"
# The cloud save into a fresh mailbox of a local dovecot per run (bench/imap_server.py starts it
# before the timing and adds its arguments after the command).
if command -v dovecot >/dev/null || [ -x /usr/sbin/dovecot ]; then
  runner=(python3 "$here/bench/imap_server.py")
  row "pstscan save --format 16 (cloud)" 3 "$pstscan" save STORE --format 16
  runner=()
fi
printf '%d row(s) over 2.1\n' "$over"
