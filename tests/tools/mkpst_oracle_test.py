#!/usr/bin/env python3
"""Mailboxes written by mkpst, checked by the independent readers.

For the example description in every layout (unicode, ansi, unicode4k) and encoding (none,
permute, cyclic):
  - pffinfo opens the file and names its encoding;
  - pffexport -m items exports every item that stays, in its folder, with its subject, its plain
    body and its attachments byte for byte (embedded messages by subject), and none that was deleted;
  - readpst exports the mails and their attachments byte for byte.
For a generated mailbox with 100 deleted mails (unicode and ansi), whose bytes mkpst keeps in the
file: pffexport -m recovered finds every deleted mail, and our own `pstscan load FILE --json` (the
program's sweep and load) posts every one of them and no mail that was kept.

The example written through the program's mail library (--via-library, unicode and ansi) exports
the same as the direct store: pffexport -m items gives the same files byte for byte, readpst the same
output but for the node ids and export times it stamps into calendar entries and its random MIME
boundaries.

Usage: mkpst_oracle_test.py MKPST PSTSCAN EXAMPLE.json
Exit 0 when every check passed, 1 on a failure, 77 (skip) while the writer is not available or
the readers are not installed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_support import fail, failures, sha256  # noqa: E402
from pstscan_common import private_environment  # noqa: E402

private_environment()

SKIP = 77
FORMATS = ["unicode", "ansi", "unicode4k"]
CRYPTS = ["none", "permute", "cyclic"]
PFFINFO_CRYPT = {"none": "none", "permute": "compressible", "cyclic": "high"}
ITEM_DIR = re.compile(r"^(Message|Appointment|Contact|Meeting|Note|Task|DistributionList|Activity)\d{5}$")
NOT_WRITTEN = ("the PST writer is not available", "not written yet")
DELETED_MAILS = 100
GENERATED_MAILS = 300
LARGE_MAILS = 10000

def run(args, timeout=600):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def mkpst(tool, out, args):
    """Runs mkpst; the manifest, or the reason the writer gave for not writing this layout."""
    manifest = out + ".json"
    p = run([tool, "--out", out, "--manifest", manifest] + args)
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0:
        for reason in NOT_WRITTEN:
            if reason in err:
                return None, err.strip()
        fail("mkpst %s: exit %d: %s" % (" ".join(args), p.returncode, err.strip()))
        return None, None
    with open(manifest, encoding="utf-8") as f:
        return json.load(f), None


def header_subject(item_dir):
    """The subject in the header file pffexport writes beside an item (OutlookHeaders.txt, Contact.txt,
    Task.txt, ...)."""
    for name in sorted(os.listdir(item_dir)):
        if not name.endswith(".txt") or name in ("Message.txt", "Recipients.txt", "ConversationIndex.txt"):
            continue
        with open(os.path.join(item_dir, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"^Subject:\t+(.*)$", line.rstrip("\r\n"))
                if m:
                    return m.group(1)
    return None


def exported_items(root):
    """(folder path, subject) -> item directory for every item pffexport exported under root, the
    messages embedded in attachments left out."""
    items = {}
    for dirpath, dirnames, _ in os.walk(root):
        keep = []
        for d in dirnames:
            if ITEM_DIR.match(d):
                folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
                items[(folder, header_subject(os.path.join(dirpath, d)))] = os.path.join(dirpath, d)
            elif d != "Attachments":
                keep.append(d)
        dirnames[:] = keep
    return items


def check_attachments(label, item, item_dir):
    att_dir = os.path.join(item_dir, "Attachments")
    for n, att in enumerate(item["attachments"], start=1):
        if att["embedded"]:
            sub = os.path.join(att_dir, "Attachment%05d" % n)
            inner = [d for d in (os.listdir(sub) if os.path.isdir(sub) else []) if ITEM_DIR.match(d)]
            if not inner or header_subject(os.path.join(sub, inner[0])) != att["name"]:
                fail("%s: embedded message %d (%r) not exported" % (label, n, att["name"]))
            continue
        path = os.path.join(att_dir, "%d_%s" % (n, att["name"]))
        if not os.path.isfile(path):
            fail("%s: attachment %r not exported" % (label, att["name"]))
        elif os.path.getsize(path) != att["size"] or sha256(path) != att["sha256"]:
            fail("%s: attachment %r differs (%d bytes exported, %d written)"
                 % (label, att["name"], os.path.getsize(path), att["size"]))


def check_pffexport(label, path, manifest, tmp):
    target = os.path.join(tmp, "items")
    p = run(["pffexport", "-q", "-m", "items", "-t", target, path])
    root = os.path.join(target + ".export", "Top of Personal Folders")
    if p.returncode != 0 or not os.path.isdir(root):
        fail("%s: pffexport -m items failed (exit %d)" % (label, p.returncode))
        return
    exported = exported_items(root)
    kept = 0
    for item in manifest["items"]:
        key = (item["folder"], item["subject"])
        where = "%s: %s %r in %s" % (label, item["kind"], item["subject"], item["folder"])
        if item["deleted"]:
            if key in exported:
                fail(where + ": deleted, but pffexport still exports it")
            continue
        kept += 1
        item_dir = exported.get(key)
        if not item_dir:
            fail(where + ": not exported")
            continue
        body_file = os.path.join(item_dir, "Message.txt")
        # pffexport writes no Message.txt for appointments, contacts and lists; where it writes
        # one it holds the plain body as stored.
        if item["body"] and os.path.isfile(body_file):
            with open(body_file, "rb") as f:
                if f.read() != item["body"].encode("utf-8"):
                    fail(where + ": body differs")
        elif item["body"] and item["kind"] in ("mail", "note", "task", "journal"):
            fail(where + ": body not exported")
        check_attachments(where, item, item_dir)
    if len(exported) != kept:
        fail("%s: pffexport exports %d items, %d were kept" % (label, len(exported), kept))


def check_pffinfo(label, path, crypt):
    p = run(["pffinfo", path])
    out = p.stdout.decode("utf-8", "replace")
    m = re.search(r"Encryption type:\s*(\S+)", out)
    if p.returncode != 0 or not m:
        fail("%s: pffinfo cannot open the file (exit %d)" % (label, p.returncode))
    elif m.group(1) != PFFINFO_CRYPT[crypt]:
        fail("%s: pffinfo reads encryption %r" % (label, m.group(1)))


def check_readpst(label, path, manifest, tmp):
    out = os.path.join(tmp, "readpst")
    os.makedirs(out)
    p = run(["readpst", "-j", "0", "-q", "-S", "-o", out, path])
    if p.returncode != 0:
        fail("%s: readpst failed (exit %d): %s" % (label, p.returncode, p.stderr.decode("utf-8", "replace").strip()))
        return
    subjects, attachments = set(), set()
    for dirpath, _, files in os.walk(out):
        for name in files:
            full = os.path.join(dirpath, name)
            m = re.match(r"^\d+-(.+)$", name)
            if m:
                attachments.add((m.group(1), sha256(full)))
                continue
            with open(full, "rb") as f:
                for line in f.read(65536).split(b"\n"):
                    if line.startswith(b"Subject: "):
                        subjects.add(line[9:].rstrip(b"\r").decode("utf-8", "replace"))
                        break
    for item in manifest["items"]:
        if item["kind"] != "mail" or item["deleted"]:
            continue
        if item["subject"] not in subjects:
            fail("%s: readpst does not export mail %r" % (label, item["subject"]))
        for att in item["attachments"]:
            if not att["embedded"] and (att["name"], att["sha256"]) not in attachments:
                fail("%s: readpst does not export attachment %r of %r" % (label, att["name"], item["subject"]))


def check_layouts(tool, example, tmp):
    checked = 0
    for fmt in FORMATS:
        for crypt in CRYPTS:
            label = "%s/%s" % (fmt, crypt)
            work = os.path.join(tmp, fmt + "_" + crypt)
            os.makedirs(work)
            path = os.path.join(work, "example.pst")
            manifest, reason = mkpst(tool, path, ["--format", fmt, "--crypt", crypt, "--spec", example])
            if manifest is None:
                if reason:
                    print("SKIP %s: %s" % (label, reason))
                continue
            checked += 1
            check_pffinfo(label, path, crypt)
            check_pffexport(label, path, manifest, work)
            if fmt != "unicode4k":  # readpst reads no 4 KB-page files
                check_readpst(label, path, manifest, work)
    return checked


def tree_files(root, volatile=None):
    """relative path -> bytes of every file under root (lines matching `volatile` dropped)."""
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                data = f.read()
            if volatile:
                data = b"\n".join(l for l in data.split(b"\n") if not volatile.match(l))
                data = re.sub(rb"iamunique-\d+", b"iamunique", data)  # readpst's random MIME boundaries
            files[os.path.relpath(full, root)] = data
    return files


def compare_trees(label, direct, via, volatile=None):
    a, b = tree_files(direct, volatile), tree_files(via, volatile)
    if set(a) != set(b):
        fail("%s: files differ: only direct %s, only via the library %s"
             % (label, sorted(set(a) - set(b))[:5], sorted(set(b) - set(a))[:5]))
    for name in sorted(set(a) & set(b)):
        if a[name] != b[name]:
            fail("%s: %s differs" % (label, name))


def check_via_library(tool, example, tmp):
    checked = 0
    for fmt in ("unicode", "ansi"):
        label = "via library/%s" % fmt
        work = os.path.join(tmp, "via_" + fmt)
        os.makedirs(work)
        direct = os.path.join(work, "direct.pst")
        via = os.path.join(work, "via.pst")
        manifest, reason = mkpst(tool, direct, ["--format", fmt, "--spec", example])
        via_manifest, via_reason = mkpst(tool, via, ["--format", fmt, "--via-library", "--spec", example])
        if manifest is None or via_manifest is None:
            if reason or via_reason:
                print("SKIP %s: %s" % (label, reason or via_reason))
            continue
        checked += 1
        check_pffinfo(label, via, "permute")
        check_pffexport(label, via, via_manifest, work)
        exports = []
        for name, path in (("direct", direct), ("via", via)):
            target = os.path.join(work, name + "_items")
            run(["pffexport", "-q", "-m", "items", "-t", target, path])
            exports.append(target + ".export")
        compare_trees(label + " (pffexport)", exports[0], exports[1])
        outs = []
        for name, path in (("direct", direct), ("via", via)):
            out = os.path.join(work, name + "_readpst")
            os.makedirs(out)
            run(["readpst", "-j", "0", "-q", "-S", "-o", out, path])
            outs.append(out)
        compare_trees(label + " (readpst)", outs[0], outs[1], re.compile(rb"^(UID|DTSTAMP):"))
    return checked


def recovered_subjects(path, tmp):
    target = os.path.join(tmp, "rec")
    p = run(["pffexport", "-q", "-m", "recovered", "-t", target, path])
    subjects = set()
    for dirpath, dirnames, _ in os.walk(target + ".recovered"):
        for d in dirnames:
            if ITEM_DIR.match(d):
                subjects.add(header_subject(os.path.join(dirpath, d)))
    return p.returncode, subjects


def check_deleted(tool, pstscan, tmp):
    checked = 0
    for fmt in ("unicode", "ansi"):
        label = "%s, %d deleted" % (fmt, DELETED_MAILS)
        work = os.path.join(tmp, "deleted_" + fmt)
        os.makedirs(work)
        path = os.path.join(work, "generated.pst")
        manifest, reason = mkpst(tool, path, ["--format", fmt, "--messages", str(GENERATED_MAILS),
                                              "--attachments", "1", "--seed", "2024", "--delete", str(DELETED_MAILS)])
        if manifest is None:
            if reason:
                print("SKIP %s: %s" % (label, reason))
            continue
        checked += 1
        deleted = {i["subject"] for i in manifest["items"] if i["deleted"]}
        kept = {i["subject"] for i in manifest["items"] if not i["deleted"]}
        if len(deleted) != DELETED_MAILS:
            fail("%s: the manifest lists %d deleted mails" % (label, len(deleted)))

        # mkpst keeps the bytes of what it deletes (the space is free but not reused), so every
        # deleted mail is recoverable: pffexport finds each one, and so must our load, which never
        # posts a mail that stays.
        rc, recovered = recovered_subjects(path, work)
        recovered &= deleted  # pffexport also lists stale copies of blocks of kept mails
        if rc != 0:
            fail("%s: pffexport -m recovered failed (exit %d)" % (label, rc))
        if recovered != deleted:
            fail("%s: pffexport recovers %d of the %d deleted mails" % (label, len(recovered), len(deleted)))

        p = run([pstscan, "load", path, "--json"])
        if p.returncode != 0:
            fail("%s: pstscan load failed (exit %d)" % (label, p.returncode))
            continue
        posted = json.loads(p.stdout.decode("utf-8"))["posted"]
        subjects = {x["subject"] for x in posted}
        if deleted - subjects:
            fail("%s: our load misses %d deleted mails, e.g. %r"
                 % (label, len(deleted - subjects), sorted(deleted - subjects)[:3]))
        if subjects & kept:
            fail("%s: our load posts %d mails that were never deleted" % (label, len(subjects & kept)))
        print("%s: pffexport recovers %d, our load posts %d" % (label, len(recovered), len(subjects & deleted)))
    return checked


def check_large(tool, pstscan, tmp):
    """A store of 10,000 mails with an attachment each is read back whole by our reader."""
    label = "unicode, %d mails" % LARGE_MAILS
    work = os.path.join(tmp, "large")
    os.makedirs(work)
    path = os.path.join(work, "large.pst")
    manifest, reason = mkpst(tool, path, ["--messages", str(LARGE_MAILS), "--attachments", "1", "--seed", "10"])
    if manifest is None:
        if reason:
            print("SKIP %s: %s" % (label, reason))
        return 0
    p = run([pstscan, "items", path, "--json"])
    if p.returncode != 0:
        fail("%s: pstscan items failed (exit %d)" % (label, p.returncode))
        return 1
    read = {}
    for item in json.loads(p.stdout.decode("utf-8")):
        if item["kind_name"] == "mail":
            read[item["subject"]] = [(a["name"], a["data"]) for a in item["attachments"]]
    wanted = {i["subject"]: [(a["name"], a["size"]) for a in i["attachments"]] for i in manifest["items"]}
    if len(wanted) != LARGE_MAILS:
        fail("%s: the manifest lists %d mails" % (label, len(wanted)))
    missing = [s for s in wanted if s not in read]
    if missing:
        fail("%s: %d mails are not read back, e.g. %r" % (label, len(missing), missing[:3]))
    differ = [s for s in wanted if s in read and read[s] != wanted[s]]
    if differ:
        fail("%s: %d mails come back with other attachments, e.g. %r: %r != %r"
             % (label, len(differ), differ[0], read[differ[0]], wanted[differ[0]]))
    print("%s: %d read back" % (label, len(read)))
    return 1


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    tool, pstscan, example = argv[1:4]
    missing = [t for t in ("pffinfo", "pffexport", "readpst") if not shutil.which(t)]
    if missing:
        print("SKIP: not installed:", ", ".join(missing))
        return SKIP
    with tempfile.TemporaryDirectory(prefix="mkpst_oracle_") as tmp:
        checked = (check_layouts(tool, example, tmp) + check_via_library(tool, example, tmp)
                   + check_deleted(tool, pstscan, tmp)
                   + check_large(tool, pstscan, tmp))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    if checked == 0:
        print("SKIP: the PST writer wrote no mailbox")
        return SKIP
    print("OK: %d mailbox(es) checked" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
