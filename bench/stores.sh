# Sourced by the benchmark scripts: the generated stores they share with bench_load. Needs $mkpst and
# $work (a temporary folder); the stores go into QUORVAN_BENCH_LOAD_DIR (kept for the next run) or
# into $work.
stores=${QUORVAN_BENCH_LOAD_DIR:-$work}
mkdir -p "$stores"
# The generated store of $1 mails (one attachment each, a fifth deleted), written on first use.
store_of() {
  local path=$stores/load-$1.pst
  if [ ! -f "$path" ]; then
    echo "writing $path ($1 mails, $(($1 / 5)) deleted) ..." >&2
    "$mkpst" --out "$path" --messages "$1" --attachments 1 --delete $(($1 / 5)) >/dev/null
  fi
  echo "$path"
}
