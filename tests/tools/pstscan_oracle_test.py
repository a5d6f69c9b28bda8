#!/usr/bin/env python3
"""Runs pstscan over every file of the test data and compares it with the file headers and with
pffexport, the independent reader.

- detect: every file whose header carries the "!BDN" magic is detected as its wVer says
  (14/15 ANSI, 23 Unicode, 36 Unicode with 4 KB pages); files without the magic may still hold
  mailbox pages and are only listed.
- index: every mailbox that pffexport can export is indexed without a fault; every block the BBT
  lists is read, except blocks that lie beyond the end of the file; and the node tree holds at least
  as many message nodes as pffexport exports allocated items.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

PSTSCAN, DATA = sys.argv[1], sys.argv[2]
ITEM_DIR = re.compile(r"^(Message|Appointment|Contact|Meeting|Note|Task|Journal|DistributionList|Activity|Document)\d+$")
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def pstscan(*args):
    p = subprocess.run([PSTSCAN, *args], capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def header_version(path):
    with open(path, "rb") as f:
        head = f.read(12)
    if len(head) < 12 or head[:4] != b"!BDN":
        return None
    return int.from_bytes(head[10:12], "little")


def pffexport_items(path):
    """Allocated items pffexport exports (embedded messages of attachments not counted), or None."""
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "out")
        p = subprocess.run(["pffexport", "-q", "-m", "items", "-t", target, path],
                           capture_output=True, text=True, timeout=300)
        root = target + ".export"
        if p.returncode != 0 or not os.path.isdir(root):
            return None
        count = 0
        for dirpath, dirnames, _ in os.walk(root):
            if "Attachments" in dirpath.split(os.sep):
                continue
            count += sum(1 for d in dirnames if ITEM_DIR.match(d))
        return count


files = sorted(os.listdir(DATA))
checked_detect = checked_index = 0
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
    items = pffexport_items(path)
    if items is None:
        print(f"note: {name}: pffexport refuses it; not compared")
        continue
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

print(f"{checked_detect} files detected against their headers, {checked_index} mailboxes indexed")
if checked_detect == 0 or checked_index == 0:
    fail("no test data was checked")
print(f"{checked_detect + checked_index - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
