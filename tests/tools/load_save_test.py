#!/usr/bin/env python3
"""What the load shows is what the save writes, and nothing recovered is dropped on the way:

  - every mailbox of the test data, after the normal scan and after the Advance Scan: the save
    (into a new PST) counts per kind exactly the items the load posted (the Advance Scan's save also
    writes the distribution lists, which its load does not show), and no posted item is a folder node;
  - go-pst__support.pst, whose folders have no content count: the Advance Scan lists all of them and
    posts none, and its save writes the 17 mails;
  - aspose-net__SampleOstFile.ost, whose two "RTF newsletter copy" mails hold six embedded OLE
    objects each: the load reads each object's storage (its bytes are the ones pffexport extracts
    from the source); the save's new PST keeps them (pffexport extracts six compound documents per
    mail, byte-identical); an item file keeps each as the attachment's storage (python3-olefile: the
    same streams and class); an EML file carries each as a file of its bytes under its display name.

Usage: load_save_test.py PSTSCAN TESTDATA
Exit 0 when every check passed, 1 on a failure, 77 (skip) when pffexport is not installed.
"""
import collections
import concurrent.futures
import email
import email.policy
import glob
import hashlib
import json
import os
import shutil
import sys
import tempfile

import oracle_support
from oracle_support import fail, run

PSTSCAN, DATA = oracle_support.start(2)
FILES_DIR = oracle_support.files_dir(DATA)
OST = os.path.join(FILES_DIR, "aspose-net__SampleOstFile.ost")
SUPPORT = os.path.join(FILES_DIR, "go-pst__support.pst")
NEWSLETTER = "RTF newsletter copy"
FOLDER_NID_TYPES = (0x02, 0x03)


def pstscan_json(args):
    p = run([PSTSCAN] + args + ["--json"])
    lines = p.stdout.decode("utf-8", "replace").strip().splitlines()
    try:
        return p.returncode, json.loads(lines[-1]) if lines else None
    except ValueError:
        return p.returncode, None


def compare_one(path, advance, tmp):
    """The failures of one mailbox and scan: the load's posts per kind against the save's counts."""
    label = "%s%s" % (os.path.basename(path), " --advance" if advance else "")
    flag = ["--advance"] if advance else []
    problems = []
    code, loaded = pstscan_json(["load", path] + flag)
    if code != 0 or loaded is None:
        # A mailbox the scan refuses (an index it cannot read) is refused by the save too.
        dest = tempfile.mkdtemp(dir=tmp)
        save_code, _ = pstscan_json(["save", path, "--dest", dest] + flag)
        written = os.listdir(dest)
        shutil.rmtree(dest, True)
        if save_code == 0 or written:
            return label, None, ["%s: the load refuses it (exit %d), the save does not (exit %d, %s)" %
                                 (label, code, save_code, written)]
        return label, None, []
    posted = collections.Counter(item["kind"] for item in loaded["posted"])
    for item in loaded["posted"]:
        if item["nid"] & 0x1F in FOLDER_NID_TYPES:
            problems.append("%s: folder node 0x%x posted as %s %r" % (label, item["nid"], item["kind"], item["subject"]))
    dest = tempfile.mkdtemp(dir=tmp)
    code, saved = pstscan_json(["save", path, "--dest", dest] + flag)
    shutil.rmtree(dest, True)
    if saved is None or not saved.get("ran"):
        return label, None, problems + ["%s: save exit %d, no report" % (label, code)]
    counts = {}
    for kind, c in saved["kinds"].items():
        walked = c["written"] + c["failed"] + c["filtered"] + c["skipped"] + c["not_reached"]
        if walked:
            counts[kind] = walked
    for kind in sorted(set(counts) | set(posted)):
        if advance and kind == "distlist" and posted.get(kind, 0) == 0:
            continue  # the Advance Scan's load shows no distribution list; its save writes them
        if counts.get(kind, 0) != posted.get(kind, 0):
            problems.append("%s: %s posted %d, saved %d" % (label, kind, posted.get(kind, 0), counts.get(kind, 0)))
    return label, (sum(posted.values()), sum(counts.values())), problems


def check_every_file(tmp):
    paths = sorted(p for p in glob.glob(os.path.join(FILES_DIR, "*")) if p.endswith((".pst", ".ost")))
    if not paths:
        fail("no mailbox in %s" % FILES_DIR)
        return
    jobs = [(p, advance) for p in paths for advance in (False, True)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda job: compare_one(job[0], job[1], tmp), jobs))
    print("%-64s %7s %7s" % ("mailbox", "posted", "saved"))
    for label, totals, problems in results:
        if totals:
            print("%-64s %7d %7d" % (label, totals[0], totals[1]))
        for problem in problems:
            fail(problem)


def check_folders_without_counts(tmp):
    code, loaded = pstscan_json(["load", SUPPORT, "--advance"])
    if code != 0 or loaded is None:
        fail("support.pst: load exit %d" % code)
        return
    names = {f["name"] for f in loaded["folders"]}
    expected = {"Attività", "Bozze", "Calendario", "Contatti", "Conversation Action Settings", "Journal", "Note",
                "Posta eliminata", "Posta in arrivo", "Posta in uscita", "Posta indesiderata", "Posta inviata",
                "Sent", "Trash", "Recoverable Items"}
    if not expected <= names:
        fail("support.pst: folders missing from the Advance tree: %s" % sorted(expected - names))
    kinds = collections.Counter(item["kind"] for item in loaded["posted"])
    if kinds != collections.Counter({"mail": 17}):
        fail("support.pst: the Advance load posts %s, not the 17 mails" % dict(kinds))
    dest = tempfile.mkdtemp(dir=tmp)
    code, saved = pstscan_json(["save", SUPPORT, "--dest", dest, "--advance"])
    written = {k: c["written"] for k, c in (saved or {}).get("kinds", {}).items() if c["written"]}
    if code != 0 or written != {"mail": 17}:
        fail("support.pst: the Advance save writes %s (exit %d), not the 17 mails" % (written, code))


def pffexport_attachments(store, tmp):
    """{subject: [bytes of each attachment file, in order]} of pffexport's export of the store's mails
    named NEWSLETTER."""
    target = tempfile.mkdtemp(dir=tmp)
    p = run(["pffexport", "-q", "-m", "all", "-f", "all", "-t", os.path.join(target, "out"), store])
    if p.returncode != 0:
        fail("pffexport %s: exit %d" % (store, p.returncode))
    found = []
    for headers in glob.glob(os.path.join(target, "out.export", "**", "OutlookHeaders.txt"), recursive=True):
        with open(headers, encoding="utf-8", errors="replace") as f:
            if ("Subject:\t\t\t\t%s\n" % NEWSLETTER) not in f.read():
                continue
        folder = os.path.join(os.path.dirname(headers), "Attachments")
        names = sorted(os.listdir(folder), key=lambda n: int(n.split("_")[0])) if os.path.isdir(folder) else []
        found.append([oracle_support.read(os.path.join(folder, n)) for n in names])
    return sorted(found, key=lambda files: [len(f or b"") for f in files])


def check_ole_objects(tmp):
    source = pffexport_attachments(OST, tmp)
    if len(source) != 2 or any(len(files) != 6 for files in source):
        fail("pffexport finds %s attachments in the source's newsletter mails, not 6 and 6" % [len(f) for f in source])
        return
    objects = sorted(hashlib.sha256(b).hexdigest() for files in source for b in files)
    if any(not b.startswith(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1") for files in source for b in files):
        fail("the source's newsletter attachments are not all compound documents")

    # The load reads each object's storage.
    folder = tempfile.mkdtemp(dir=tmp)
    code, loaded = pstscan_json(["load", OST, "--advance", "--attachments", folder])
    read_back = sorted(a.get("sha256") or "" for item in (loaded or {}).get("posted", [])
                       if item["subject"] == NEWSLETTER for a in item["attachment_list"])
    methods = {a.get("method") for item in (loaded or {}).get("posted", []) if item["subject"] == NEWSLETTER
               for a in item["attachment_list"]}
    if read_back != objects or methods != {6}:
        fail("the load reads %d objects (%d as the source holds them), methods %s" %
             (len(read_back), len(set(read_back) & set(objects)), methods))

    # A new PST keeps them.
    dest = tempfile.mkdtemp(dir=tmp)
    code, saved = pstscan_json(["save", OST, "--dest", dest, "--advance"])
    stores = glob.glob(os.path.join(dest, "*.pst"))
    if code != 0 or len(stores) != 1:
        fail("the Advance save of the OST: exit %d, %d stores" % (code, len(stores)))
        return
    kept = pffexport_attachments(stores[0], tmp)
    if kept != source:
        fail("pffexport finds %s attachments in the saved newsletter mails, not the source's 6 and 6" %
             [len(f) for f in kept])

    # An item file keeps each as the attachment's storage; an EML file as a file of its bytes.
    olefile = oracle_support.import_olefile()
    by_nid = {item["nid"]: item for item in loaded["posted"] if item["subject"] == NEWSLETTER}
    for nid in sorted(by_nid):
        stored = [oracle_support.read(a["file"]) for a in by_nid[nid]["attachment_list"]]
        names = [a["display_name"] for a in by_nid[nid]["attachment_list"]]
        for fmt, ext in (("1", "msg"), ("2", "eml")):
            out = tempfile.mkdtemp(dir=tmp)
            p = run([PSTSCAN, "export", OST, hex(nid), "--format", fmt, "--dest", out, "--advance"])
            files = glob.glob(os.path.join(out, "*", "*." + ext))
            if p.returncode != 0 or len(files) != 1:
                fail("export 0x%x as %s: exit %d, %d files" % (nid, ext, p.returncode, len(files)))
                continue
            if ext == "msg":
                check_msg_objects(olefile, files[0], stored, "0x%x" % nid)
            else:
                check_eml_objects(files[0], stored, names, "0x%x" % nid)


def check_msg_objects(olefile, path, objects, label):
    msg = olefile.OleFileIO(path)
    for i, document in enumerate(objects):
        storage = ["__attach_version1.0_#%08X" % i, "__substg1.0_3701000D"]
        source = olefile.OleFileIO(document)
        if not msg.exists("/".join(storage)):
            fail("%s.msg: attachment %d has no object storage" % (label, i))
            continue
        if msg.getclsid(storage) != source.root.clsid:
            fail("%s.msg: object %d has class %s, the source's %s" % (label, i, msg.getclsid(storage), source.root.clsid))
        for stream in source.listdir():
            if msg.openstream(storage + stream).read() != source.openstream(stream).read():
                fail("%s.msg: stream %s of object %d differs" % (label, "/".join(stream), i))


def check_eml_objects(path, objects, names, label):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    files = [(part.get_filename(), part.get_payload(decode=True)) for part in message.walk()
             if part.get_filename()]
    if [b for _, b in files] != objects or [n for n, _ in files] != names:
        fail("%s.eml: attachments %s, not the objects %s" % (label, [(n, len(b)) for n, b in files],
                                                            [(n, len(b)) for n, b in zip(names, objects)]))


def main():
    oracle_support.require("pffexport")
    tmp = tempfile.mkdtemp()
    try:
        check_every_file(tmp)
        check_folders_without_counts(tmp)
        check_ole_objects(tmp)
    finally:
        shutil.rmtree(tmp, True)
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
