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
# Reads a store into the page cache afresh: its cached pages are let go first, then it is read
# through in order, so that the cache holds it in the large pieces a read in order makes. A store
# whose pages were cached by scattered reads (an earlier load's) is held in single pages, and every
# later read of it costs the kernel several times as much to find them: the larger store of two then
# seems to grow faster than its size.
fresh_cache() {
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$1"
  cat "$1" >/dev/null
}
