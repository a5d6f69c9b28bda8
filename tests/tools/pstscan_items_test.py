#!/usr/bin/env python3
"""Reads every message node of every mailbox of the test data with `pstscan items` and compares the
items with what pffexport, the independent reader, exports for the same file.

- `pstscan items` finishes on every .pst/.ost file without a crash or a hang (a file that is not a
  mailbox may be refused with a message, never end with a signal).
- For every mailbox that pffexport exports: per kind (mails, appointments, contacts, distribution
  lists, tasks, notes, journal entries) the items, their subjects and their numbers of attachments
  and recipients agree with pffexport's export (one folder per item, named by its type, embedded
  messages of attachments left out), unless the
  file is in EXPLAINED with the reason for its differences. An explained file must still show the
  difference it is explained by, so that a stale entry is noticed.
"""
import collections
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, header_version, pffexport_items, private_environment  # noqa: E402

private_environment()

PSTSCAN, DATA = sys.argv[1], sys.argv[2]

# pffexport's item folders, by the kind this program gives such an item.
PFF_KIND = {
    "Message": "mail",
    "Appointment": "appointment",
    "Meeting": "appointment",
    "Contact": "contact",
    "DistributionList": "distlist",
    "Task": "task",
    "Note": "note",
    "Journal": "journal",
    "Activity": "journal",
}
KINDS = ("mail", "appointment", "contact", "distlist", "task", "note", "journal")
SUBJECT = re.compile(r"^Subject:\t+(.*)$")

# Files whose items differ from pffexport's export, and why (each checked with pffexport -v and
# readpst). `extra`: the items (kind, subject) that pstscan reads beyond the export; `missing`: the
# items of the export that pstscan gives another kind. The differences must be exactly these.
EXPLAINED = {
    "aspose-java__Personal folders_part0.pst": {
        "why": "pffexport cannot read the three messages (libpff: unable to read entry value 33); "
               "readpst reads all three",
        "extra": [("mail", "About Aspose 0"), ("mail", "About Aspose 1"), ("mail", "About Aspose 2")],
    },
    "aspose-net__SampleOstFile.ost": {
        "why": "class REPORT.IPM.Note.NotSupportedICal.NDR is not in the class-to-kind table, so it is "
               "kind 13 (other) here; pffexport exports it as a message",
        "missing": [("mail", "Undeliverable: 05 - test email - single meeting request")],
    },
    "aspose-net__Test_part1.pst": {
        "why": "pffexport cannot read 12 of the 21 contacts of the Contacts folder (libpff: unsupported "
               "value type 0x0000); readpst reads 19 of them",
        "extra": [("contact", n) for n in ("Bertha A. Buell", "Christoffer van de Meeberg", "Margaret J. Tolle",
                                           "Matthew R. Wilcox", "Sebastian Wright", "Wichert Kroos")] * 2,
    },
    "pstsdk__test_ansi.pst": {
        "why": "pffexport skips IPM.Post items (\"skipped export of item ... of type: IPM.Post\")",
        "extra": [("mail", "Post")],
    },
    "pstsdk__test_unicode.pst": {
        "why": "pffexport skips IPM.Post items (\"skipped export of item ... of type: IPM.Post\")",
        "extra": [("mail", "Post"), ("mail", "Test")],
    },
}

def count_recipients(item_dir):
    """The recipients that Recipients.txt lists."""
    path = os.path.join(item_dir, "Recipients.txt")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if line.startswith("Display name:"))


def read_subject(item_dir, kind_word):
    """The subject line of the item's outline (OutlookHeaders.txt for a message, else <Type>.txt)."""
    for name in ("OutlookHeaders.txt", kind_word + ".txt", "Message.txt"):
        path = os.path.join(item_dir, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = SUBJECT.match(line.rstrip("\r\n"))
                if m:
                    return m.group(1)
    return ""


def describe_item(item_dir, kind_word):
    """(kind, subject, attachments, recipients) of one item of pffexport's export."""
    attachments = os.path.join(item_dir, "Attachments")
    # A meeting is exported without its attachments and recipients.
    meeting = kind_word == "Meeting"
    return (PFF_KIND.get(kind_word, "other"), read_subject(item_dir, kind_word),
            None if meeting else len(os.listdir(attachments)) if os.path.isdir(attachments) else 0,
            None if meeting else count_recipients(item_dir))


def pstscan_items(path):
    p = subprocess.run([PSTSCAN, "items", path, "--json"], capture_output=True, text=True, timeout=600)
    if p.returncode < 0:
        return p.returncode, None, f"ended by signal {-p.returncode}"
    if p.returncode != 0:
        return p.returncode, None, p.stderr.strip()
    return 0, json.loads(p.stdout), ""


def compare(ours, theirs):
    """Per kind: the counts, and the items one side has and the other has not, as (kind, subject).
    Items are matched by kind, subject, attachment count and recipient count (any count where pffexport
    gives none: it exports a meeting without its attachments and recipients). A meeting (a match
    that leaves a count open) is matched last, so that it does not take an item another one needs."""
    mine = [(o["kind_name"], o["subject"] or "", len(o["attachments"]), len(o["recipients"]))
            for o in ours if o["kind_name"] in KINDS]
    pff = [t for t in theirs if t[0] in KINDS]
    counts = []
    for kind in KINDS:
        a = sum(1 for t in mine if t[0] == kind)
        b = sum(1 for t in pff if t[0] == kind)
        if a or b:
            counts.append(f"{kind} {a}/{b}")
    left = list(mine)
    only_pff = collections.Counter()
    for kind, subject, attachments, recipients in sorted(pff, key=lambda t: t[2] is None):
        match = next((t for t in left if t[:2] == (kind, subject) and
                      (attachments is None or t[2] == attachments) and
                      (recipients is None or t[3] == recipients)), None)
        if match:
            left.remove(match)
        else:
            only_pff[(kind, subject)] += 1
    only_ours = collections.Counter(t[:2] for t in left)
    return counts, only_ours, only_pff


checked = compared = explained = 0
rows = []
for name in sorted(os.listdir(DATA)):
    path = os.path.join(DATA, name)
    if not name.endswith((".pst", ".ost")):
        continue
    rc, ours, err = pstscan_items(path)
    checked += 1
    if rc < 0:
        fail(f"items {name}: {err}")
        continue
    if header_version(path) is None or os.path.getsize(path) < 18416:
        continue
    theirs = pffexport_items(path, describe_item)
    if theirs is None:
        print(f"note: {name}: pffexport refuses it; not compared")
        continue
    if ours is None:
        fail(f"items {name}: exit {rc}: {err}")
        continue
    compared += 1
    counts, only_ours, only_pff = compare(ours, theirs)
    unread = sum(1 for o in ours if o["kind_name"] == "unread")
    status = "same"
    if only_ours or only_pff:
        reason = EXPLAINED.get(name)
        if reason and only_ours == collections.Counter(reason.get("extra", [])) \
                and only_pff == collections.Counter(reason.get("missing", [])):
            status = "explained: " + reason["why"]
            explained += 1
        else:
            status = "DIFFERENT"
            fail(f"items {name}: only pstscan {sorted(only_ours.elements())}; only pffexport {sorted(only_pff.elements())}")
    elif name in EXPLAINED:
        fail(f"items {name}: explained as different, but the items agree now; drop it from EXPLAINED")
    rows.append((name, len(ours), unread, ", ".join(counts) or "no items", status))

print()
print(f"{'file':58} {'nodes':>5} {'unread':>6}  per kind (pstscan/pffexport)  result")
for name, nodes, unread, counts, status in rows:
    print(f"{name:58} {nodes:5} {unread:6}  {counts}  {status}")
print(f"\n{checked} files read, {compared} compared with pffexport, {explained} with explained differences")
if compared == 0:
    fail("no test data was compared")
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
