#!/usr/bin/env python3
"""Whether two builds of pstscan save the same outputs: each mailbox saved by both (normal scan and
--advance) into a new PST (format 6), MSG (7), EML (8), HTML (10) and MBOX (13) files, and every file
of one compared with the file of the same name of the other.

    bench/same_outputs.py OLD_PSTSCAN NEW_PSTSCAN [STORE ...] [--formats 6,7,8,10,13] [--modes normal,advance]

Without stores, every PST and OST file of ../shared/testdata/files. Files compare byte for byte but
for what differs between two runs of one build: a new PST is compared as NEW_PSTSCAN's
`load --advance --json` of it (a store keeps its creation times), MIME boundaries are renamed in
the order they appear, and the "From -" line of a mail without a date (which holds the current
time) is left out. The dated folder of a save into files is named alike. Prints one line per store,
mode and format with the files compared and those that differ, and exits 1 when any differs.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
TESTDATA = HERE.parent / "shared" / "testdata" / "files"
BOUNDARY = re.compile(rb"=-[A-Za-z0-9+/]{20}")
DATED = re.compile(r"\{\d+_\d+_\d+_\d+_\d+_\d+\}")
# The From line of an mbox mail without a date of its own: the time of the save.
FROM_NOW = re.compile(rb"^From - .*$", re.M)


def save(pstscan, store, dest, fmt, advance):
    dest.mkdir(parents=True)
    args = [pstscan, "save", str(store), "--dest", str(dest), "--format", str(fmt)]
    if advance:
        args.append("--advance")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=3600)
    files = {}
    for path in dest.rglob("*"):
        if path.is_file():
            files[DATED.sub("{date}", str(path.relative_to(dest)))] = path
    return files


def normalised(data, mbox_now):
    names = {}
    data = BOUNDARY.sub(lambda m: names.setdefault(m.group(0), b"=-boundary%06d" % len(names)), data)
    if mbox_now:
        data = FROM_NOW.sub(lambda m: m.group(0) if m.group(0) in mbox_now else b"From - (now)", data)
    return data


def content(reader, path):
    if path.suffix.lower() == ".pst":
        out = subprocess.run([reader, "load", str(path), "--advance", "--json"], capture_output=True,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=3600)
        return out.stdout
    return path.read_bytes()


def main():
    argv = sys.argv[1:]
    formats, modes = [6, 7, 8, 10, 13], ["normal", "advance"]
    rest = []
    while argv:
        a = argv.pop(0)
        if a == "--formats":
            formats = [int(f) for f in argv.pop(0).split(",")]
        elif a == "--modes":
            modes = argv.pop(0).split(",")
        else:
            rest.append(a)
    if len(rest) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    old, new = os.path.abspath(rest[0]), os.path.abspath(rest[1])
    stores = [Path(s) for s in rest[2:]] or sorted(
        p for p in TESTDATA.iterdir() if p.suffix.lower() in (".pst", ".ost"))
    compared = differing = 0
    for store in stores:
        for mode in modes:
            for fmt in formats:
                with tempfile.TemporaryDirectory() as work:
                    a = save(old, store, Path(work) / "old", fmt, mode == "advance")
                    b = save(new, store, Path(work) / "new", fmt, mode == "advance")
                    bad = sorted(set(a) ^ set(b))
                    for name in sorted(set(a) & set(b)):
                        x, y = content(new, a[name]), content(new, b[name])
                        if x != y:
                            # The times in the From lines of the old run's mails that had a date.
                            keep = set(FROM_NOW.findall(x)) & set(FROM_NOW.findall(y))
                            if normalised(x, keep or {b""}) != normalised(y, keep or {b""}):
                                bad.append(name)
                    compared += len(a)
                    differing += len(bad)
                    print("%-60s %-8s %2d: %6d files, %d differ%s" % (
                        store.name[:60], mode, fmt, len(a), len(bad), (": " + ", ".join(bad[:3])) if bad else ""),
                        flush=True)
    print("%d files compared, %d differ" % (compared, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
