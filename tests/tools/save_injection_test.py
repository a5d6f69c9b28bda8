#!/usr/bin/env python3
"""A device error at each write of a save in turn. A library preloaded into pstscan (DeviceFaults.c)
counts the calls that write below the destination (writes, syncs, closes, truncations, space taken
ahead, renames and links) in a save that runs whole, and then makes each of them fail with EIO, one
save per call; for a store, also every call from one on (a device gone for good). After each save the
exit code, the counts and the outputs must agree with what an independent reader finds there:

  - every item is counted once (written, failed, filtered, skipped or not reached);
  - `written` is what the readers find in the outputs: pffexport in each store, Python's email parser
    in each EML file and mbox file, olefile in each MSG file, pdfinfo in each PDF, undbx in the
    Outlook Express folders;
  - a save that did not save every item exits 3 (1 when it could not start) and gives the system's
    reason; one that exits 0 saved every item;
  - nothing lies under a final name that is not whole: no store that pffinfo cannot read, no file
    that its reader refuses, no empty file; a store not closed whole keeps its partial name and is
    listed under it; no store is left unlisted.

Usage: save_injection_test.py PSTSCAN MKPST DEVICE_FAULTS_LIBRARY"""
import email
import email.policy
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile

import oracle_support
from oracle_support import fail

PSTSCAN = MKPST = SHIM = None
EIO_TEXT = os.strerror(5)
# More calls than this are sampled evenly (the first and the last always among them).
MOST_POINTS = 50

# label, pstscan command and options, what reads the output, and whether a device gone for good
# (every call from one on failing) is tried too.
CASES = [
    ("PST (6)", ["save", "--format", "6"], "pst", True),
    ("split PST (15)", ["save", "--format", "15", "--split-size", "300K"], "pst", True),
    ("write", ["write"], "pst", True),
    ("EML files (8)", ["save", "--format", "8"], "eml", False),
    ("MSG files (7)", ["save", "--format", "7"], "msg", False),
    ("MBOX (13)", ["save", "--format", "13"], "mbox", False),
    ("PDF files (11)", ["save", "--format", "11"], "pdf", False),
    ("DBX (12)", ["save", "--format", "12", "--old-windows"], "dbx", False),
]


def pstscan(command, source, dest, env):
    return oracle_support.pstscan_save(PSTSCAN, command, source, dest, timeout=300, env=env)


def fault_env(dest, at, gone=False, count_file=None):
    env = dict(os.environ)
    env["LD_PRELOAD"] = SHIM
    env["QUORVAN_FAULT_DIR"] = dest
    env["QUORVAN_FAULT_AT"] = str(at)
    env["QUORVAN_FAULT_FROM"] = "1" if gone else "0"
    if count_file:
        env["QUORVAN_FAULT_COUNT"] = count_file
    return env


def all_files(folder):
    return [os.path.join(d, f) for d, _, names in os.walk(folder) for f in names]


# --- What the readers find

def pst_items(path):
    found = oracle_support.pffexport_items(path, lambda d, word: word)
    return None if found is None else sum(1 for word in found if word == "Message")


def found_in_stores(label, command, r, dest, problems):
    listed = set()
    if command[0] == "write":
        if r.get("store"):
            listed.add(os.path.abspath(os.path.join(os.getcwd(), r["store"])) if not os.path.isabs(r["store"])
                       else r["store"])
    else:
        listed = {o["path"] for o in r.get("outputs", [])}
    found = 0
    for path in sorted(listed):
        if not os.path.isfile(path):
            problems.append("the listed store %s is not there" % path)
            continue
        if path.endswith(".pst") and subprocess.run(["pffinfo", path], capture_output=True).returncode != 0:
            problems.append("%s is under a final name and pffinfo cannot read it" % os.path.basename(path))
        items = pst_items(path)
        if items is None:
            problems.append("pffexport cannot read %s" % os.path.basename(path))
            continue
        found += items
    for path in all_files(dest):
        if (path.endswith(".pst") or path.endswith(".pst.partial")) and path not in listed:
            problems.append("%s is left and not listed" % os.path.basename(path))
    return found


def parse_mail(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def whole_mail(message):
    """A mail the parser reads without a defect (a cut one misses its closing boundary), with its
    subject."""
    return message["subject"] is not None and not any(part.defects for part in message.walk())


def found_in_files(kind, dest, problems):
    olefile = oracle_support.import_olefile() if kind == "msg" else None
    extension = {"eml": ".eml", "msg": ".msg", "pdf": ".pdf"}[kind]
    found = 0
    for path in all_files(dest):
        name = os.path.basename(path)
        if not name.endswith(extension):
            problems.append("a file that is no output is left: %s" % name)
            continue
        if os.path.getsize(path) == 0:
            problems.append("an empty file is left: %s" % name)
            continue
        with open(path, "rb") as f:
            data = f.read()
        if kind == "eml":
            whole = whole_mail(parse_mail(data))
        elif kind == "msg":
            whole = olefile.isOleFile(path)
            if whole:
                ole = olefile.OleFileIO(path)
                whole = ole.exists("__properties_version1.0") and (ole.exists("__substg1.0_0037001F") or
                                                                   ole.exists("__substg1.0_0037001E"))
                ole.close()
        else:
            whole = subprocess.run(["pdfinfo", path], capture_output=True).returncode == 0
        if not whole:
            problems.append("%s is under its final name and is not whole" % name)
            continue
        found += 1
    return found


def found_in_mbox(dest, problems):
    found = 0
    for path in all_files(dest):
        if os.path.getsize(path) == 0:
            continue  # the file of a folder without mails is the format's own
        for message in mailbox.mbox(path, factory=lambda f: parse_mail(f.read())):
            if not whole_mail(message):
                problems.append("a message of %s is not whole" % os.path.basename(path))
            found += 1
    return found


def found_in_dbx(dest, problems):
    found = 0
    for folder in {os.path.dirname(p) for p in all_files(dest)}:
        for path in all_files(folder):
            if os.path.dirname(path) == folder and os.path.getsize(path) == 0:
                problems.append("an empty file is left: %s" % os.path.basename(path))
        with tempfile.TemporaryDirectory() as out:
            p = subprocess.run(["undbx", folder, out], capture_output=True)
            if p.returncode != 0:
                problems.append("undbx refuses %s: %s" % (folder, p.stdout.decode(errors="replace")[-200:]))
                continue
            found += sum(1 for f in all_files(out) if f.endswith(".eml"))
    return found


def found(label, command, kind, r, dest, problems):
    if kind == "pst":
        return found_in_stores(label, command, r, dest, problems)
    if kind == "mbox":
        return found_in_mbox(dest, problems)
    if kind == "dbx":
        return found_in_dbx(dest, problems)
    return found_in_files(kind, dest, problems)


# --- One save

def check(label, command, kind, total, p, dest):
    r = oracle_support.last_json(p)
    if p.returncode == 1 and (r is None or not r.get("ran", True)):
        # It could not start: it says why, and leaves nothing.
        left = [f for f in all_files(dest)]
        if left:
            fail("%s: a save that could not start left %s" % (label, [os.path.basename(f) for f in left]))
        if EIO_TEXT not in p.stderr.decode("utf-8", "replace") + (r or {}).get("error", ""):
            fail("%s: a save that could not start does not say why: %s" % (label, p.stderr.decode()[-300:]))
        return "not started"
    if r is None:
        fail("%s: no report (exit %d): %s" % (label, p.returncode, p.stderr.decode("utf-8", "replace")[-300:]))
        return "?"
    got = oracle_support.save_counts(command, r)
    problems = []
    if sum(got.values()) != total:
        problems.append("the counts %s do not add up to the %d items" % (got, total))
    reader = found(label, command, kind, r, dest, problems)
    if reader != got["written"]:
        problems.append("%d written, %d found by the reader" % (got["written"], reader))
    whole = got["written"] == total and got["failed"] == 0 and got["not_reached"] == 0
    if p.returncode == 0 and not whole:
        problems.append("exit 0 and not every item saved: %s" % got)
    if p.returncode not in (0, 3):
        problems.append("exit %d" % p.returncode)
    reasons = r.get("error", "") + " ".join(f.get("reason", "") for f in r.get("failures", []))
    if p.returncode == 3 and EIO_TEXT not in reasons:
        problems.append("exit 3 without the system's reason: %r" % r.get("error", ""))
    for problem in problems:
        fail("%s: %s" % (label, problem))
    return "exit %d, written %d" % (p.returncode, got["written"])


def points(n):
    if n <= MOST_POINTS:
        return list(range(1, n + 1))
    step = (n - 1) / (MOST_POINTS - 1)
    return sorted({1 + round(i * step) for i in range(MOST_POINTS)})


def check_case(tmp, source, label, command, kind, gone_too):
    base = os.path.join(tmp, label.translate(str.maketrans(" ()/", "____")))
    os.makedirs(base)
    # The save that runs whole, its calls counted.
    dest = os.path.join(base, "whole")
    os.makedirs(dest)
    count_file = os.path.join(base, "calls")
    p = pstscan(command, source, dest, fault_env(dest, 0, count_file=count_file))
    r = oracle_support.last_json(p)
    if p.returncode != 0 or r is None:
        fail("%s: the save without a fault: exit %d: %s" % (label, p.returncode, p.stderr.decode()[-300:]))
        return
    got = oracle_support.save_counts(command, r)
    total = sum(got.values())
    with open(count_file) as f:
        calls = int(f.read())
    if calls == 0 or got["written"] != total:
        fail("%s: the save without a fault made %d calls and wrote %s" % (label, calls, got))
        return
    outcomes = {}
    runs = [(at, False) for at in points(calls)]
    if gone_too:
        runs += [(at, True) for at in points(calls)[::3]]
    for at, gone in runs:
        dest = os.path.join(base, "%s%d" % ("gone" if gone else "at", at))
        os.makedirs(dest)
        p = pstscan(command, source, dest, fault_env(dest, at, gone))
        outcome = check("%s, call %d%s" % (label, at, " on" if gone else ""), command, kind, total, p, dest)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        shutil.rmtree(dest, ignore_errors=True)
    print("%-18s %3d items, %3d calls: %s" % (label, total, calls,
                                              ", ".join("%s x%d" % kv for kv in sorted(outcomes.items()))))


def main():
    global PSTSCAN, MKPST, SHIM
    PSTSCAN, MKPST, SHIM = oracle_support.start(3)
    oracle_support.require("pffexport", "pffinfo", "pdfinfo", "undbx")
    tmp = os.path.join(os.environ["TMPDIR"], "injection")
    os.makedirs(tmp)
    source = os.path.join(tmp, "small.pst")
    if not oracle_support.make_store(MKPST, "small", source, "--messages", "12", "--attachments", "1",
                                     "--seed", "11"):
        return oracle_support.finish()
    for label, command, kind, gone_too in CASES:
        check_case(tmp, source, label, command, kind, gone_too)
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
