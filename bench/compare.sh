#!/usr/bin/env bash
# Compares, on one generated mailbox and in one run, the plain read of the file (cat) with our sweep,
# our two loads, the real window's Recover, our saves into a new PST, into files (EML, MSG, MBOX, PDF)
# and into the cloud mailbox of a local IMAP server (dovecot, run by bench/imap_server.py) and two
# independent readers (readpst also writing every mail as mbox and as one file per mail), and times
# the stop of a load by Ctrl+C.
#
#   bench/compare.sh [BUILD_DIR] [MAILS] [STOP_MAILS]
#       MAILS: the store of the table (default 100000 mails, a fifth deleted); STOP_MAILS: the store
#       of the Ctrl+C timing (default 250000, about 2 GiB)
#   taskset -c 0,1 bench/compare.sh ...           (the same on two cores)
#
# The store is written by mkpst with one attachment per mail into QUORVAN_BENCH_LOAD_DIR (kept for
# the next run) or a temporary folder. Our commands and cat run three times on a warm cache, the two
# other readers once (each run is cut off after QUORVAN_COMPARE_CAP seconds, default 600); the table
# gives the median wall time and its ratio to cat; a save's row gives its mails per second and (in
# brackets) its mails per second beyond the load it makes first, as the window's save follows its
# Recover (`pstscan load`, or `load --advance` for `save --advance`, of the same run). The stop is timed from SIGINT to the exit of
# `pstscan load`, once during the sweep and once during the load (aim: at most 0.1 s).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
mails=${2:-100000}
stop_mails=${3:-250000}
pstscan=$build/tools/pstscan/pstscan
mkpst=$build/tools/mkpst/mkpst
for tool in "$pstscan" "$mkpst"; do
  [ -x "$tool" ] || { echo "compare.sh: $tool is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/bench/stores.sh"
store=$(store_of "$mails")

now() { date +%s.%N; }

# A run of a command longer than this many seconds is cut off and shown as the cap.
cap=${QUORVAN_COMPARE_CAP:-600}

# The median of `runs` timed runs of a command (its output goes to a fresh folder each time).
median() {
  local runs=$1; shift
  local times=() t0 t1 i
  for ((i = 0; i < runs; ++i)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    cat "$store" >/dev/null # warm again: a save writes a new store that may push parts of it out
    t0=$(now)
    timeout "$cap" "$@" >/dev/null 2>&1 || true
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}
median3() { median 3 "$@"; }

# The row of bench_window_flow's JSON (standard input): the Recover's median time against its own
# `pstscan load` runs, and the two whole-process peaks with their ratio (aim: at most 1.25).
window_bench=$build/bench/bench_window_flow
window_row='
import json, sys
try:
    rows = {b["name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
    h, w = rows["BM_HeadlessLoad"], rows["BM_WindowRecover"]
    # With the time of cat (argv[2]) the columns of the main table, else those of the one-processor table.
    head = ("%-32s %9.3f %9.2f" % (sys.argv[1], w["recover_s"], w["recover_s"] / float(sys.argv[2]))
            if len(sys.argv) > 2 else "%-30s %8.3f" % (sys.argv[1], w["recover_s"]))
    print("%s   x pstscan load %.2f (%.3f s); peak %.1f MiB against %.1f MiB: x %.2f; growth x %.2f; %s" % (
        head, w["x_time"], h["load_s"], w["peak_mb"], h["peak_mb"], w["x_peak"], w["x_growth"], w.get("label", "")))
except (ValueError, KeyError):
    print("%-30s %8s" % (sys.argv[1], "failed"))
'

# One processor: ours and readpst in the same rounds, each run pinned to one processor with taskset
# (QUORVAN_COMPARE_CPU, default the last this script may use) on a warm cache, the median of
# QUORVAN_COMPARE_ROUNDS rounds (default 3; a run is cut off after the cap). A row gives the median
# wall time, its rate, its ratio to the readpst row it is measured against, and the run's peak
# resident size; a save's peak is also given beyond the program's base, the peak of `pstscan detect`
# on the same store (the libraries it loads), against readpst's whole peak.
# QUORVAN_COMPARE_ONLY=onecpu runs this table alone (with the store's header line);
# QUORVAN_COMPARE_READPST_E=0 leaves out `readpst -e`, which on large stores runs into the cap.
# The last row is the window's Recover (bench_window_flow, offscreen unless QT_QPA_PLATFORM names a
# platform), left out when the benchmark is not built.
one_processor() {
  local cpu=${QUORVAN_COMPARE_CPU:-$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')}
  local rounds=${QUORVAN_COMPARE_ROUNDS:-3}
  local names=() cmds=() counts=() i r name
  # A row: name, the count its rate is of, the command (one string, words split as written).
  add() { names+=("$1"); counts+=("$2"); cmds+=("$3"); }
  local s=$store o=$work/out
  add "pstscan detect" 0 "$pstscan detect $s"
  add "pstscan load" 0 "$pstscan load $s"
  if command -v readpst >/dev/null; then
    add "readpst -o (mbox)" "$((mails - deleted))" "readpst -q -o $o $s"
    [ "${QUORVAN_COMPARE_READPST_E:-1}" = 0 ] || add "readpst -e (a file per mail)" "$((mails - deleted))" "readpst -q -e -o $o $s"
  fi
  add "save --advance MBOX" "$((mails - deleted))" "$pstscan save $s --dest $o --advance --format 13"
  add "save --advance EML" "$((mails - deleted))" "$pstscan save $s --dest $o --advance --format 8"
  add "save --advance PST" "$((mails - deleted))" "$pstscan save $s --dest $o --advance --format 6"
  add "save PST" "$deleted" "$pstscan save $s --dest $o --format 6"
  add "save EML" "$deleted" "$pstscan save $s --dest $o --format 8"
  add "save MBOX" "$deleted" "$pstscan save $s --dest $o --format 13"
  add "save MSG" "$deleted" "$pstscan save $s --dest $o --format 7"
  for ((r = 0; r < rounds; ++r)); do
    for i in "${!cmds[@]}"; do
      rm -rf "$o" && mkdir -p "$o"
      cat "$store" >/dev/null
      # shellcheck disable=SC2086 # the command's words
      /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cpu" timeout "$cap" ${cmds[$i]} >/dev/null 2>&1 || true
      echo "$i $(tail -n 1 "$work/time")" >>"$work/onecpu"
    done
  done
  rm -rf "$o"
  # The real window's Recover on the same processor: bench_window_flow alternates it with its own
  # `pstscan load` runs, as many rounds, offscreen unless a platform is named.
  local window_json=""
  if [ -x "$window_bench" ]; then
    window_json=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} QUORVAN_BENCH_WINDOW_STORE=$store \
      QUORVAN_BENCH_WINDOW_ROUNDS=$rounds taskset -c "$cpu" timeout "$cap" "$window_bench" --benchmark_format=json \
      2>/dev/null || true)
  fi
  printf '\nOne processor (cpu %s), median of %d interleaved rounds; load average %s\n' "$cpu" "$rounds" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  python3 - "$work/onecpu" "$rounds" "${names[@]}" "--" "${counts[@]}" <<'PY'
import statistics, sys
path, rounds = sys.argv[1], int(sys.argv[2])
rest = sys.argv[3:]
cut = rest.index("--")
names, counts = rest[:cut], [int(c) for c in rest[cut + 1:]]
runs = {}
for line in open(path):
    i, t, kib = line.split()
    runs.setdefault(int(i), []).append((float(t), int(kib)))
med = {i: (statistics.median(t for t, _ in r), statistics.median(k for _, k in r) / 1024) for i, r in runs.items()}
by = {n: med.get(i) for i, n in enumerate(names)}
base = by.get("pstscan detect")
against = {"save --advance MBOX": "readpst -o (mbox)", "save --advance PST": "readpst -o (mbox)",
           "save --advance EML": "readpst -e (a file per mail)"}
print("%-30s %8s %10s %10s %9s %12s" % ("command", "seconds", "mails/s", "x readpst", "peak MiB", "+base MiB"))
for i, n in enumerate(names):
    if i not in med:
        continue
    t, m = med[i]
    rate = "%10.0f" % (counts[i] / t) if counts[i] and t > 0 else "%10s" % ""
    ref = by.get(against.get(n, ""))
    ratio = "%10.2f" % (t / ref[0]) if ref and ref[0] > 0 else "%10s" % ""
    extra = ""
    if n.startswith("save") and base:
        added = m - base[1]
        rp = by.get("readpst -o (mbox)")
        extra = "%12.1f" % added + ("   x readpst peak %.2f" % (added / rp[1]) if rp else "")
    print("%-30s %8.3f %s %s %9.1f%s" % (n, t, rate, ratio, m, extra))
PY
  [ -z "$window_json" ] || printf '%s' "$window_json" | python3 -c "$window_row" "window Recover (offscreen)"
}
fresh_cache "$store" # warm the cache
cpus=$(nproc)
size=$(stat -L -c %s "$store")
printf 'store: %s (%d bytes, %d mails, %d deleted), %d processor(s)\n' "$store" "$size" "$mails" $((mails / 5)) "$cpus"
deleted=$((mails / 5))
if [ "${QUORVAN_COMPARE_ONLY:-}" = onecpu ]; then
  one_processor
  exit 0
fi

printf '%-32s %9s %9s\n' command seconds "x cat"
base=""
# A row of the table: name, number of runs, command.
row() {
  local name=$1 runs=$2; shift 2
  local t
  t=$(median "$runs" "$@")
  [ -n "$base" ] || base=$t
  last=$t
  printf '%-32s %9.3f %9.2f\n' "$name" "$t" "$(echo "$t / $base" | bc -l)"
}
row "cat" 3 cat "$store"
row "pstscan sweep" 3 "$pstscan" sweep "$store"
row "pstscan load" 3 "$pstscan" load "$store"
load_s=$last
row "pstscan load --advance" 3 "$pstscan" load "$store" --advance
advance_load_s=$last
# The rate of a save after its load, as the window saves after Recover: `count` things (`unit`, mails
# unless named) in `t` seconds of a command whose load alone took `load` seconds.
after_load() {
  local count=$1 t=$2 load=$3 unit=${4:-mails}
  if [ -n "$load" ] && [ "$(echo "$t > $load" | bc -l)" = 1 ]; then
    printf ' (%.0f %s/s after the load)' "$(echo "$count / ($t - $load)" | bc -l)" "$unit"
  fi
}
if command -v pffexport >/dev/null; then
  row "pffexport -m recovered" 1 pffexport -q -m recovered -t "$work/out/export" "$store"
fi
if command -v readpst >/dev/null; then
  row "readpst" 1 readpst -q -o "$work/out" "$store"
fi

# The Recover of the real window (bench_window_flow: the program in-process, offscreen or on DISPLAY)
# on the same store: from the click on Recover to the notice that ends the load, against its own
# `pstscan load` runs in the same rounds, and the two whole-process peaks (see the benchmark).
if [ -x "$window_bench" ]; then
  QUORVAN_BENCH_WINDOW_STORE=$store timeout "$cap" "$window_bench" --benchmark_format=json 2>/dev/null |
    python3 -c "$window_row" "window Recover (bench)" "$base" || true
fi

# The save of the deleted items (normal scan) and of every readable item (--advance) into a new PST
# (format 6): a row of the table each, then the mails saved per second and, from one run under
# strace, the positioned writes (the store's) and their bytes against the size of the store made.
save_pst() { "$pstscan" save "$store" --format 6 --dest "$work/out" --json "$@"; }
pst_row() {
  local name=$1; shift
  row "$name" 3 "$pstscan" save "$store" --format 6 --dest "$work/out" --json "$@"
  rm -rf "$work/out" && mkdir -p "$work/out"
  local t0 t1 written
  t0=$(now)
  written=$(save_pst "$@" 2>/dev/null | tail -n 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["totals"]["written"])')
  t1=$(now)
  local pst
  pst=$(find "$work/out" -name '*.pst' | head -n 1)
  local load=$load_s
  [ "$#" -eq 0 ] || load=$advance_load_s
  printf '  %d mails, %.0f mails/s%s, store %d bytes' "$written" "$(echo "$written / ($t1 - $t0)" | bc -l)" \
    "$(after_load "$written" "$(echo "$t1 - $t0" | bc -l)" "$load")" "$(stat -c %s "$pst")"
  if command -v strace >/dev/null; then
    rm -rf "$work/out" && mkdir -p "$work/out"
    strace -f -qq -e trace=pwrite64,pwritev,pwritev2 -o "$work/trace" "$pstscan" save "$store" --format 6 \
      --dest "$work/out" --json "$@" >/dev/null 2>&1 || true
    local size
    size=$(stat -c %s "$(find "$work/out" -name '*.pst' | head -n 1)")
    awk -v size="$size" '/= [0-9]+$/ {n++; s += $NF}
      END {printf ", %d positioned writes of %d bytes (%.2fx the store)", n, s, s / size}' "$work/trace"
  fi
  printf '\n'
}
pst_row "pstscan save PST"
pst_row "pstscan save PST --advance" --advance

# The saves into files, each with the mails per second it wrote: ours write the deleted mails (a fifth
# of the store) after their load, readpst every mail of the store.
rate_row() {
  local name=$1 runs=$2 count=$3; shift 3
  local t
  t=$(median "$runs" "$@")
  printf '%-32s %9.3f %9.2f %9.0f mails/s%s\n' "$name" "$t" "$(echo "$t / $base" | bc -l)" "$(echo "$count / $t" | bc -l)" \
    "$(after_load "$count" "$t" "$load_before")"
}
# The load our saves make first (readpst's rows have none).
load_before=$load_s
rate_row "pstscan save --format 8 (EML)" 3 "$deleted" "$pstscan" save "$store" --dest "$work/out" --format 8
rate_row "pstscan save --format 7 (MSG)" 3 "$deleted" "$pstscan" save "$store" --dest "$work/out" --format 7
rate_row "pstscan save --format 13 (MBOX)" 3 "$deleted" "$pstscan" save "$store" --dest "$work/out" --format 13
rate_row "pstscan save --format 11 (PDF)" 1 "$deleted" "$pstscan" save "$store" --dest "$work/out" --format 11
# The save of the deleted items into the cloud mailbox of a local dovecot (format 16, over IMAPS),
# each run into a fresh mailbox of a server that bench/imap_server.py starts for it (not timed).
cloud_row() {
  local name=$1 runs=$2 count=$3; shift 3
  local times=() i code
  for ((i = 0; i < runs; ++i)); do
    code=0
    python3 "$here/bench/imap_server.py" /usr/bin/time -f %e -o "$work/time" timeout "$cap" "$pstscan" save "$store" \
      --format 16 "$@" >/dev/null 2>&1 || code=$?
    if [ "$code" = 77 ]; then
      printf '%-32s %9s (no local IMAP server: dovecot or openssl missing)\n' "$name" -
      return
    fi
    times+=("$(tail -n 1 "$work/time")")
  done
  local t
  t=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  printf '%-32s %9.3f %9.2f %9.0f items/s%s\n' "$name" "$t" "$(echo "$t / $base" | bc -l)" "$(echo "$count / $t" | bc -l)" \
    "$(after_load "$count" "$t" "$load_s" items)"
}
cloud_row "pstscan save --format 16 (cloud)" 3 "$deleted"
if command -v readpst >/dev/null; then
  load_before=""
  rate_row "readpst -o (mbox)" 1 "$mails" readpst -q -o "$work/out" "$store"
  rate_row "readpst -e (a file per mail)" 1 "$mails" readpst -q -e -o "$work/out" "$store"
fi

one_processor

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
stop_store=$(store_of "$stop_mails")
cat "$stop_store" >/dev/null
sweep_time=$(median3 "$pstscan" sweep "$stop_store")
printf 'Ctrl+C to exit of pstscan load on %s (%d bytes):\n' "$stop_store" "$(stat -L -c %s "$stop_store")"
printf '  during the sweep:                 %.3f s\n' \
  "$(stop_after "$(echo "$sweep_time / 2" | bc -l)" "$pstscan" load "$stop_store")"
printf '  during the load:                  %.3f s\n' \
  "$(stop_after "$(echo "$sweep_time + 1" | bc -l)" "$pstscan" load "$stop_store")"
printf '  --advance, 3 s after the start:   %.3f s\n' \
  "$(stop_after 3 "$pstscan" load "$stop_store" --advance)"
