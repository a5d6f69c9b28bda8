#!/usr/bin/env python3
"""The save of the recovered items into files (pstscan save --format 7 to 13) against the export of the
same items and against the independent readers:

  - MSG, EML, RTF, HTML, PDF and MBOX, normal scan and Advance Scan: the save makes the same files,
    by relative path, as `pstscan export` of the posted mails (the text formats byte for byte), and
    the files pass the export oracle's readers (msgconvert and olefile, Python's email and mailbox,
    unrtf, xmllint, pdftotext);
  - items of other kinds (an appointment, a contact) are left out, counted and named in the report;
  - mails of an ANSI source in their own code pages as MSG: each holds its subject in the code page it
    declares, and msgconvert reads it;
  - Outlook Express (12): refused on newer Windows (string 144) with no file; with --old-windows one
    Folders.dbx and one message file per folder, from which undbx extracts exactly that folder's
    mails, equal by Python's email parser to the EML save of the same store (subject, sender, body,
    attachments byte for byte); no temporary identity is left in the settings;
  - a stop after N mails leaves exactly the files reported written; a destination under a regular file
    is refused with a message and no file; the source is never changed.

Usage: save_files_oracle_test.py PSTSCAN MKPST TESTDATA
Exit 0 when every check passed, 1 on a failure, 77 (skip) when a reader is not installed.
"""
import collections
import email
import email.policy
import hashlib
import json
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_oracle_test as eo  # noqa: E402  (skips by itself when a reader is missing)
import oracle_support  # noqa: E402
from pstscan_common import fail, failures  # noqa: E402

PSTSCAN, MKPST = sys.argv[1], sys.argv[2]
BYTE_FORMATS = (9, 10)      # the same bytes as the export's
MESSAGE_FORMATS = (8, 13)   # the same messages (MIME boundaries are made afresh for every message)
LEFT_OUT_STEP = "only mails are saved as files"


def run(args, timeout=600):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def save(tag, store, fmt, dest, extra=(), expect_ran=True):
    """pstscan save's report of a save into files (None, after a failure, when it gave none)."""
    p = run([PSTSCAN, "save", store, "--dest", dest, "--format", str(fmt), "--naming", "1", "--json"] + list(extra))
    report = p.stdout.decode("utf-8", "replace").strip().rpartition("\n")[2]
    result = json.loads(report) if report.startswith("{") else None
    if result is None or (expect_ran and not result["ran"]):
        why = result["error"] if result else p.stderr.decode("utf-8", "replace")[-300:]
        fail("%s: the save did not run (exit %d): %s" % (tag, p.returncode, why))
        return None
    return result


def relative_files(folder):
    """The files under `folder` that hold something (a save makes an mbox file for every folder)."""
    return sorted(os.path.relpath(f, folder) for f in eo.files_under(folder) if os.path.getsize(f) > 0)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mails_written(result):
    return result["kinds"].get("mail", {}).get("written", 0)


def compare_with_export(tag, store, fmt, advance, work, want):
    """The save's files against pstscan export's of the same store; the readers' checks on the save's."""
    flags = ["--advance"] if advance else []
    dest_export = os.path.join(work, "export-" + tag)
    dest_save = os.path.join(work, "save-" + tag)
    os.mkdir(dest_export)
    os.mkdir(dest_save)
    exported = eo.export(store, fmt, advance, dest_export)
    saved = save(tag, store, fmt, dest_save, flags)
    if not exported or not saved:
        return
    folder = saved["export_folder"]
    if [o["path"].rstrip("/") for o in saved["outputs"]] != [folder.rstrip("/")]:
        fail("%s: outputs %s, the dated folder %s" % (tag, saved["outputs"], folder))
    if saved["totals"]["failed"] or mails_written(saved) != exported["exported"]:
        fail("%s: %d mails saved (%d failed), %d exported" % (tag, mails_written(saved), saved["totals"]["failed"],
                                                              exported["exported"]))
    ours, theirs = relative_files(folder), relative_files(exported["folder"])
    print("%-40s %4d mails saved, %4d files" % (tag, mails_written(saved), len(ours)))
    if ours != theirs:
        fail("%s: the save made %s, the export %s" % (tag, ours[:8], theirs[:8]))
    else:
        for rel in ours:
            a, b = os.path.join(folder, rel), os.path.join(exported["folder"], rel)
            if fmt in BYTE_FORMATS and read(a) != read(b):
                fail("%s: %s differs from the export's" % (tag, rel))
            if fmt in MESSAGE_FORMATS and messages_of(a, fmt) != messages_of(b, fmt):
                fail("%s: the messages of %s differ from the export's" % (tag, rel))
    eo.check_inside(tag, {"folder": folder}, dest_save)
    if want is not None:
        eo.check_mkpst(store, fmt, advance, {"folder": folder, "exported": mails_written(saved)}, want)


def messages_of(path, fmt):
    if fmt == 13:
        return [summary(email.message_from_bytes(m.as_bytes(), policy=email.policy.default))
                for m in mailbox.mbox(path)]
    return [summary(parse(path))]


def mkpst(work, name, spec):
    path = os.path.join(work, name)
    with open(path + ".json", "w", encoding="utf-8") as f:
        json.dump(spec, f, ensure_ascii=False)
    p = run([MKPST, "--out", path, "--spec", path + ".json"])
    if p.returncode != 0:
        fail("mkpst %s: %s" % (name, p.stderr.decode("utf-8", "replace")[-300:]))
        return None
    return path


def mixed_spec():
    """Deleted mails beside a deleted appointment and contact, which a save into files leaves out."""
    return {"display_name": "Mixed", "folders": [
        {"path": "Inbox", "items": [eo.mail("Mixed mail %d" % n, "Body %d." % n) for n in range(3)]},
        {"path": "Calendar", "items": [{"kind": "appointment", "subject": "Left-out meeting", "delete": True,
                                        "start": "2024-03-05T13:00:00Z", "end": "2024-03-05T14:00:00Z"}]},
        {"path": "Contacts", "items": [{"kind": "contact", "given_name": "Ada", "surname": "Left-out",
                                        "email": "ada@example.org", "delete": True}]},
    ]}


def check_code_pages(work):
    """Mails of an ANSI source in their own code pages (Cyrillic, Japanese, Western) saved as item files,
    each scan: msgconvert reads every MSG, which holds its subject in the code page it declares, and
    the same files as the export's."""
    expected = {s: cp for s, cp, _ in oracle_support.CODE_PAGE_MAILS}
    for advance in (False, True):
        path = os.path.join(work, "code-pages-%d.pst" % advance)
        with open(path + ".json", "w", encoding="utf-8") as f:
            json.dump(oracle_support.code_page_spec(not advance), f, ensure_ascii=False)
        p = run([MKPST, "--out", path, "--format", "ansi", "--code-page", "1251", "--spec", path + ".json"])
        if p.returncode != 0:
            fail("mkpst code pages: %s" % p.stderr.decode("utf-8", "replace")[-300:])
            continue
        tag = "code-pages-7%s" % ("-advance" if advance else "")
        compare_with_export(tag, path, 7, advance, work, None)
        folder = os.path.join(work, "save-" + tag)
        got = {}
        for f in eo.files_under(folder):
            if f.endswith(".msg"):
                eo.check_msg(tag, f)
                subject, code_page = eo.msg_subject_in_code_page(tag, f)
                got[subject] = code_page
        if got != expected:
            fail("%s: subjects and code pages %s, %s expected" % (tag, got, expected))


def check_left_out(work):
    store = mkpst(work, "mixed.pst", mixed_spec())
    if not store:
        return
    for fmt in (8, 13):
        dest = os.path.join(work, "mixed-%d" % fmt)
        os.mkdir(dest)
        result = save("mixed %d" % fmt, store, fmt, dest)
        if not result:
            continue
        skipped = {kind: c["skipped"] for kind, c in result["kinds"].items() if c["skipped"]}
        written = {kind: c["written"] for kind, c in result["kinds"].items() if c["written"]}
        if written != {"mail": 3} or sum(skipped.values()) != 2 or "mail" in skipped:
            fail("mixed %d: written %s, left out %s" % (fmt, written, skipped))
        steps = [f["step"] for f in result["failures"]]
        if steps.count(LEFT_OUT_STEP) != 2:
            fail("mixed %d: the left-out items are not listed: %s" % (fmt, result["failures"]))


def summary(message):
    body = message.get_body(preferencelist=("plain",))
    attachments = sorted((part.get_filename() or "", part.get_payload(decode=True) or b"")
                         for part in message.iter_attachments() if part.get_content_type() != "message/rfc822")
    return (str(message["subject"]), str(message["from"]),
            eo.blanks(body.get_content()) if body is not None else "", tuple(attachments))


def parse(path):
    return email.message_from_bytes(read(path), policy=email.policy.default)


def settings_text():
    texts = []
    for folder, _, names in os.walk(os.environ["XDG_CONFIG_HOME"]):
        for name in names:
            texts.append(read(os.path.join(folder, name)).decode("utf-8", "replace"))
    return "\n".join(texts)


def check_dbx(work, store, tag):
    if not shutil.which("undbx"):
        print("undbx is not installed: the Outlook Express save is not checked")
        return
    refused = os.path.join(work, "dbx-refused-" + tag)
    os.mkdir(refused)
    p = run([PSTSCAN, "save", store, "--dest", refused, "--format", "12", "--json"])
    if p.returncode == 0 or "Outlook Express" not in p.stderr.decode("utf-8", "replace") or os.listdir(refused):
        fail("%s: a DBX save on newer Windows was not refused (exit %d)" % (tag, p.returncode))
    dest_dbx = os.path.join(work, "dbx-" + tag)
    dest_eml = os.path.join(work, "dbx-eml-" + tag)
    os.mkdir(dest_dbx)
    os.mkdir(dest_eml)
    saved = save("dbx " + tag, store, 12, dest_dbx, ["--old-windows"])
    emls = save("dbx eml " + tag, store, 8, dest_eml)
    if not saved or not emls:
        return
    if saved["totals"]["failed"] or mails_written(saved) != mails_written(emls):
        fail("%s: %d mails into DBX (%d failed), %d into EML" % (tag, mails_written(saved), saved["totals"]["failed"],
                                                                 mails_written(emls)))
    if "TempIdentity" in settings_text():
        fail("%s: the temporary identity is left in the settings" % tag)
    store_dir = saved["export_folder"]
    files = sorted(f for f in os.listdir(store_dir) if f.lower().endswith(".dbx"))
    if "Folders.dbx" not in files:
        fail("%s: no Folders.dbx (have %s)" % (tag, files))
    # The EML save's mails by the name of their folder.
    by_folder = collections.defaultdict(collections.Counter)
    for f in eo.files_under(emls["export_folder"]):
        by_folder[os.path.basename(os.path.dirname(f))][summary(parse(f))] += 1
    with tempfile.TemporaryDirectory() as out:
        p = run(["undbx", store_dir, out])
        if p.returncode != 0:
            fail("%s: undbx refuses the store: %s" % (tag, p.stderr.decode("utf-8", "replace")[-300:]))
            return
        total = collections.Counter()
        for dbx in files:
            if dbx == "Folders.dbx":
                continue
            found = collections.Counter()
            folder = os.path.join(out, dbx[:-4])
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    if name.endswith(".eml"):
                        found[summary(parse(os.path.join(folder, name)))] += 1
            total += found
            name = dbx[:-4]
            if name in by_folder and found != by_folder[name]:
                fail("%s: %s holds %d mails, its folder in the EML save %d (or they differ)"
                     % (tag, dbx, sum(found.values()), sum(by_folder[name].values())))
        everything = sum(by_folder.values(), collections.Counter())
        print("%-40s %4d mails in %d message files" % ("dbx " + tag, sum(total.values()), len(files) - 1))
        if total != everything:
            fail("%s: undbx gives %d mails, the EML save %d (or they differ)"
                 % (tag, sum(total.values()), sum(everything.values())))


def check_failures(work, store):
    plain = os.path.join(work, "plain")
    with open(plain, "w") as f:
        f.write("mine")
    result = save("under a file", store, 8, plain, expect_ran=False)
    if result and (result["ran"] or "output folder could not be made" not in result["error"]):
        fail("a destination under a regular file: ran %s, error %r" % (result["ran"], result["error"]))
    if read(plain) != b"mine":
        fail("the regular file in the way was changed")


def check_stop(work, store):
    dest = os.path.join(work, "stop")
    os.mkdir(dest)
    result = save("stop", store, 8, dest, ["--stop-after", "5"])
    if not result:
        return
    files = eo.files_under(result["export_folder"])
    if not result["stopped"] or mails_written(result) < 5 or len(files) != mails_written(result):
        fail("stop: stopped %s, %d written, %d files" % (result["stopped"], mails_written(result), len(files)))
    if mails_written(result) >= 300:
        fail("stop: the save did not stop")


def main():
    work = tempfile.mkdtemp()
    desc = eo.description()
    store = mkpst(work, "export.pst", desc)
    big = os.path.join(work, "big.pst")
    run([MKPST, "--out", big, "--messages", "300", "--attachments", "1", "--delete", "300"])
    if not store:
        return
    before = hashlib.sha256(read(store)).hexdigest()
    want = eo.expected_from(desc)
    for fmt in (7, 8, 9, 10, 11, 13):
        compare_with_export("%d" % fmt, store, fmt, False, work, want)
    # Mailboxes of public projects, normal and Advance (whose index holds no deleted mail of mkpst's).
    for name, advance in (("aspose-net__SampleOstFile.ost", False), ("aspose-net__SampleOstFile.ost", True),
                          ("groupdocs-2mb__sample.pst", True), ("ruby-msg__msgInMsg.pst", True),
                          ("pstsdk__sample2.pst", True)):
        path = os.path.join(eo.TESTDATA, "files", name)
        if os.path.exists(path):
            for fmt in (7, 8, 13):
                compare_with_export("%s-%d%s" % (name, fmt, "-advance" if advance else ""), path, fmt, advance,
                                    work, None)
    check_left_out(work)
    check_code_pages(work)
    check_dbx(work, store, "mkpst")
    check_dbx(work, big, "big")
    sample = os.path.join(eo.TESTDATA, "files", "aspose-net__SampleOstFile.ost")
    if os.path.exists(sample):
        check_dbx(work, sample, "sample-ost")
    check_failures(work, store)
    check_stop(work, big)
    if hashlib.sha256(read(store)).hexdigest() != before:
        fail("the source changed")
    shutil.rmtree(work, True)


main()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
