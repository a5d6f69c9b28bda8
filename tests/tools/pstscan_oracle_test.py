#!/usr/bin/env python3
"""Runs pstscan over every file of the test data and compares it with the file headers and with
pffexport, the independent reader.

- detect: every file whose header carries the "!BDN" magic is detected as its wVer says
  (14/15 ANSI, 23 Unicode, 36 Unicode with 4 KB pages); files without the magic may still hold
  mailbox pages and are only listed.
- index: every mailbox that pffexport can export is indexed without a fault; every block the BBT
  lists is read, except blocks that lie beyond the end of the file; and the node tree holds at least
  as many message nodes as pffexport exports allocated items.
- sweep: the normal scan's sweep finishes on every complete mailbox; where pffexport recovers items
  from unallocated space (the README's table), the sweep finds blocks in free space; a scan file
  saved from one sweep replays to the same counts, and is refused for another mailbox.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, header_version, pffexport_items, private_environment  # noqa: E402

private_environment()

PSTSCAN, DATA = sys.argv[1], sys.argv[2]


def pstscan(*args):
    p = subprocess.run([PSTSCAN, *args], capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def recovered_by_table():
    """File name -> True when the README's table lists items recovered from unallocated space."""
    readme = os.path.join(os.path.dirname(os.path.abspath(DATA)), "README.md")
    table = {}
    if not os.path.exists(readme):
        return table
    with open(readme, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 6 and cells[0].startswith("`") and cells[0].endswith("`"):
                table[cells[0].strip("`")] = cells[5] not in ("none", "-", "")
    return table


SWEEP_KEYS = ("node_records", "block_records", "free_blocks", "root_nodes", "crypt", "amap_not_valid")


def sweep(path, *extra):
    rc, out, err = pstscan("sweep", path, "--json", *extra)
    return rc, (json.loads(out) if rc == 0 and out.strip() else None), err


def check_sweep(name, path, recovered):
    rc, s, err = sweep(path)
    if rc != 0 or s is None:
        fail(f"sweep {name}: exit {rc}: {err.strip()}")
        return None
    for key in SWEEP_KEYS + ("seconds",):
        if key not in s:
            fail(f"sweep {name}: no {key} in the output")
            return None
    if recovered and s["free_blocks"] == 0:
        fail(f"sweep {name}: pffexport recovers items, the sweep found no block in free space")
    print(f"{name:58} sweep: nodes {s['node_records']:5} blocks {s['block_records']:5} "
          f"free {s['free_blocks']:4} root {s['root_nodes']:3} crypt {s['crypt']} {s['seconds']:.3f}s")
    return s


def check_save_load(name, path, fresh, other):
    """A scan saved from a sweep replays to the same counts; another mailbox refuses it."""
    with tempfile.TemporaryDirectory() as tmp:
        dat = os.path.join(tmp, "saved.DAT")
        rc, saved, err = sweep(path, "--save", dat)
        if rc != 0 or saved is None or not os.path.exists(dat):
            fail(f"sweep --save {name}: exit {rc}: {err.strip()}")
            return
        rc, loaded, err = sweep(path, "--load", dat)
        if rc != 0 or loaded is None:
            fail(f"sweep --load {name}: exit {rc}: {err.strip()}")
            return
        for key in SWEEP_KEYS:
            if not (fresh[key] == saved[key] == loaded[key]):
                fail(f"sweep --load {name}: {key} fresh {fresh[key]}, saved {saved[key]}, loaded {loaded[key]}")
        if other:
            rc, _, err = sweep(other, "--load", dat)
            if rc == 0:
                fail(f"sweep --load of {name}'s scan file over {os.path.basename(other)} was not refused")
        junk = os.path.join(tmp, "junk.DAT")
        with open(junk, "wb") as f:
            f.write(b"*QUORVN*" + b"\xff" * 40)
        rc, _, err = sweep(path, "--load", junk)
        if rc == 0:
            fail(f"sweep --load of a damaged scan file over {name} was not refused")


files = sorted(os.listdir(DATA))
recovered_table = recovered_by_table()
checked_detect = checked_index = checked_sweep = 0
sweeps = {}
for name in files:
    path = os.path.join(DATA, name)
    rc, out, err = pstscan("detect", path, "--json")
    if rc != 0:
        fail(f"detect {name}: exit {rc}: {err.strip()}")
        continue
    d = json.loads(out)
    wver = header_version(path)
    expected = {14: (1, 0), 15: (1, 0), 23: (2, 0), 36: (2, 1)}.get(wver)
    if expected and os.path.getsize(path) >= 18416:
        checked_detect += 1
        if (d["format"], d["pages4k"]) != expected:
            fail(f"detect {name}: format {d['format']}/{d['pages4k']}, header wVer {wver}")
    elif d["format"] != 0 or wver is not None:
        print(f"note: {name}: header wVer {wver}, detected format {d['format']} "
              f"(trailers A/U/4K {d['trailers_ansi']}/{d['trailers_unicode']}/{d['trailers_4k']})")

    if not name.endswith((".pst", ".ost")) or wver is None:
        continue
    if os.path.getsize(path) >= 18416:
        s = check_sweep(name, path, recovered_table.get(name, False))
        if s is not None:
            checked_sweep += 1
            sweeps[name] = s
    exported = pffexport_items(path, lambda item_dir, kind_word: kind_word)
    if exported is None:
        print(f"note: {name}: pffexport refuses it; not compared")
        continue
    items = len(exported)
    rc, out, err = pstscan("index", path, "--json", "--verbose")
    if rc != 0:
        fail(f"index {name}: exit {rc}: {err.strip()}")
        continue
    checked_index += 1
    s = json.loads(out)
    size = os.path.getsize(path)
    for m in re.finditer(r"block 0x([0-9a-f]+) at 0x([0-9a-f]+) \((\d+) bytes\) not read", err):
        ib, cb = int(m.group(2), 16), int(m.group(3))
        if ib + cb < size:
            fail(f"index {name}: block 0x{m.group(1)} inside the file was not read")
    if s["blocks_read"] + s["blocks_failed"] != s["blocks"]:
        fail(f"index {name}: {s['blocks_read']} read + {s['blocks_failed']} failed != {s['blocks']} listed")
    if s["message_nodes"] < items:
        fail(f"index {name}: {s['message_nodes']} message nodes, pffexport exports {items} items")
    print(f"{name:58} blocks {s['blocks']:5} read {s['blocks_read']:5} beyond-eof {s['blocks_failed']:2} "
          f"nodes {s['nodes']:4} messages {s['message_nodes']:3} pffexport items {items:3}")

ROUND_TRIP = "groupdocs-2mb__sample.pst"
if ROUND_TRIP in sweeps:
    others = [n for n in sweeps if sweeps[n] and n != ROUND_TRIP and
              os.path.getsize(os.path.join(DATA, n)) != os.path.getsize(os.path.join(DATA, ROUND_TRIP))]
    check_save_load(ROUND_TRIP, os.path.join(DATA, ROUND_TRIP), sweeps[ROUND_TRIP],
                    os.path.join(DATA, others[0]) if others else None)
else:
    fail(f"no sweep of {ROUND_TRIP} to save and load")

print(f"{checked_detect} files detected against their headers, {checked_index} mailboxes indexed, "
      f"{checked_sweep} mailboxes swept")
if checked_detect == 0 or checked_index == 0 or checked_sweep == 0:
    fail("no test data was checked")
print(f"{checked_detect + checked_index + checked_sweep - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
