#!/usr/bin/env python3
"""The mail writer against the independent readers: `pstscan write` writes the mails a save takes
into a new store, and the new store is read back by pffexport, readpst and our own `pstscan items`.

For every file of FILES (Advance Scan: every readable mail; some also into an ANSI target) and for
mkpst stores (Unicode and ANSI, with sibling and nested embedded mails; a generated one with 300
mails of which 100 are deleted, written by the normal scan and checked against its manifest):
  - pffexport -m items -f all of the output against the source, mail by mail (paired by subject in
    export order): subject, sender name and address, recipients (name, address, type), the one body
    the writer writes that pffexport shows (HTML bytes when the source has HTML, else the RTF, else the
    plain text),
    attachments by name byte for byte, and embedded messages recursively;
  - readpst exports every written mail with its attachments;
  - `pstscan items` of the output lists the source's mails with their subjects;
  - a table of mkpst mails (FIELD_CASES), each scan, Unicode and ANSI sources and targets: recipient
    rows with a name and no address are written, and every body form the source has (the plain text
    beside RTF or HTML) is there, each read by pffexport asked for that form alone;
  - mails in their own code pages (Cyrillic, Japanese inside a Cyrillic mail, Western) into an ANSI
    target: each subject is written in its code page, which the mail declares (pffexport's dump of
    the raw values).
Differences must be the ones EXPLAINED gives for the file, field by field; a table per file shows
mails, written, equal and differing.

Usage: writemail_oracle_test.py PSTSCAN MKPST TESTDATA
Exit 0 when every check passed, 1 on a failure, 77 (skip) when the readers are not installed.
"""
import collections
import json
import os
import re
import shutil
import sys
import tempfile

import oracle_support
import pstscan_common
from oracle_support import fail, failures, read, run, sha256

PSTSCAN, MKPST, DATA = oracle_support.start(3)
FILES_DIR = oracle_support.files_dir(DATA)

# (file, also into an ANSI target)
FILES = [
    ("tika__testPST_variousBodyTypes.pst", True),
    ("ruby-msg__attachAndInline.pst", False),
    ("ruby-msg__msgInMsg.pst", True),
    ("pstsdk__submessage.pst", False),
    ("ruby-msg__200 recipients.pst", False),
    ("aspose-net__SampleOstFile.ost", False),
    ("aspose-java__passwordprotectedPST.pst", False),
    ("groupdocs-2mb__sample.pst", False),
    ("pstsdk__sample2.pst", True),
]

# Fields that may differ on a file, and why (each seen in pffexport's export and in `pstscan item`).
# Anything else that differs fails the test. `not_mails`: mails of pffexport's export that this
# program reads as another kind; `readpst_mails`: mails of the output that readpst skips.
EXPLAINED = {
    "ruby-msg__msgInMsg.pst (ANSI target)": {
        "fields": ("embedded",),
        "why": "pffexport reads every 8-bit text of a file in one code page (1252): the embedded mail's "
               "Japanese subject, written in code page 932 and declared so, reads as other letters there "
               "(check_code_pages reads such subjects in their declared code page)",
    },
    "aspose-net__SampleOstFile.ost": {
        "fields": ("missing", "attachments"),
        "not_mails": 1,
        "readpst_mails": 1,
        "why": "class REPORT.IPM.Note.NotSupportedICal.NDR is kind 13 (other) here, not a mail (readpst "
               "exports it, a calendar item and a meeting request of the source, none of them a mail here); "
               "the OLE objects of 'RTF newsletter copy' (PT_OBJECT "
               "storages) are no files and are left out",
    },
    "aspose-java__passwordprotectedPST.pst": {
        "fields": ("attachments", "subject"),
        "why": "pffexport "
               "shows the first character of the two Chinese subjects of the output as U+FFFD (pstscan items "
               "of source and output gives the same subjects); pffexport exports no attachment of three source "
               "mails (the two Chinese ones and 'test mail') whose attachments pstscan item reads and the "
               "output holds",
    },
}

ITEM_DIR = re.compile(r"^Message\d{5}$")
HEADER = re.compile(r"^([A-Za-z][A-Za-z ]*):\t+(.*)$")


def headers(item_dir):
    out = {}
    data = read(os.path.join(item_dir, "OutlookHeaders.txt")) or b""
    for line in data.decode("utf-8", "replace").splitlines():
        m = HEADER.match(line)
        if m and m.group(1) not in out:
            out[m.group(1)] = m.group(2)
    return out


def recipients(item_dir):
    data = read(os.path.join(item_dir, "Recipients.txt"))
    if not data:
        return []
    rows, row = [], {}
    for line in data.decode("utf-8", "replace").splitlines() + [""]:
        m = HEADER.match(line)
        if m:
            row[m.group(1)] = m.group(2)
        elif row:
            rows.append((row.get("Display name", ""), row.get("Email address", ""), row.get("Recipient type", "")))
            row = {}
    return rows


def plain(data):
    return None if data is None else data.rstrip(b"\0").rstrip()


def describe(item_dir):
    """One exported message: its fields, its attachments by name and its embedded messages."""
    h = headers(item_dir)
    attachments, embedded = {}, []
    att_dir = os.path.join(item_dir, "Attachments")
    if os.path.isdir(att_dir):
        for name in sorted(os.listdir(att_dir)):
            full = os.path.join(att_dir, name)
            if os.path.isdir(full):
                for inner in sorted(os.listdir(full)):
                    if ITEM_DIR.match(inner):
                        embedded.append(describe(os.path.join(full, inner)))
            else:
                attachments.setdefault(re.sub(r"^\d+_", "", name), []).append(sha256(full))
    return {
        "subject": h.get("Subject", ""),
        "sender name": h.get("Sender name", ""),
        "sender address": h.get("Sender email address", ""),
        "sent name": h.get("Sent representing name", ""),
        "sent address": h.get("Sent representing email address", ""),
        "recipients": recipients(item_dir),
        "html": read(os.path.join(item_dir, "Message.html")),
        "rtf": read(os.path.join(item_dir, "Message.rtf")),
        "text": plain(read(os.path.join(item_dir, "Message.txt"))),
        "attachments": {k: sorted(v) for k, v in attachments.items()},
        "embedded": embedded,
    }


def exported_mails(path, tmp, label):
    target = os.path.join(tmp, label)
    p = run(["pffexport", "-q", "-m", "items", "-f", "all", "-t", target, path])
    root = target + ".export"
    if p.returncode != 0 or not os.path.isdir(root):
        fail("%s: pffexport refused %s" % (label, path))
        return []
    mails = []
    for dirpath, dirnames, _ in os.walk(root):
        dirnames.sort()
        keep = []
        for d in dirnames:
            if ITEM_DIR.match(d):
                mails.append(describe(os.path.join(dirpath, d)))
            elif d != "Attachments" and not d.startswith("Attachment"):
                keep.append(d)
        dirnames[:] = keep
    shutil.rmtree(root, ignore_errors=True)
    return mails


def recipient_key(row, normal_scan):
    """A recipient as compared: the Advance Scan writes a row's SMTP address where it has one, so an
    Exchange address of the source ("/o=...") stands for any address there."""
    name, address, kind = row
    if not normal_scan and (address.lower().startswith("/o=") or "@" in address):
        address = "(address)"
    return name, address, kind


def expected_sender(name, address, normal_scan):
    """(sender text, address) that the writer gives a mail whose sent-representing name and address
    are these. The name counts from 4 bytes on; both scans write the name alone (a reader that shows
    "name <address>" would show the address twice otherwise), and the address as it is."""
    del normal_scan  # both scans write the same sender
    text = name if len(name.encode("utf-8")) >= 4 else ""
    return text, address


def sender_differences(written, name, address, normal_scan):
    """The sender fields of a written mail (both the sender's and the sent-representing ones) that
    are not what the writer must give a source with this name and address."""
    text, address = expected_sender(name, address, normal_scan)
    diff = []
    if (written["sender name"], written["sent name"]) != (text, text):
        diff.append("sender name")
    if (written["sender address"], written["sent address"]) != (address, address):
        diff.append("sender address")
    return diff


def differences(source, written, normal_scan):
    """The fields in which a written mail differs from its source."""
    diff = []
    if source["subject"] != written["subject"]:
        diff.append("subject")
    if [recipient_key(r, normal_scan) for r in source["recipients"]] != \
            [recipient_key(r, normal_scan) for r in written["recipients"]]:
        diff.append("recipients")
    # The writer reads the sent-representing name and address, the sender's address in its place.
    diff += sender_differences(written, source["sent name"], source["sent address"] or source["sender address"],
                               normal_scan)
    # One body: HTML when the source has it, else RTF, else the plain text.
    if source["html"] is not None:
        if source["html"].rstrip(b"\0") != (written["html"] or b"").rstrip(b"\0"):
            diff.append("html")
    elif source["rtf"] is not None:
        # pffexport writes an empty file for an RTF it cannot decompress: nothing to compare then.
        if source["rtf"] and source["rtf"].rstrip(b"\0") != (written["rtf"] or b"").rstrip(b"\0"):
            diff.append("rtf")
    elif source["text"] and source["text"] != written["text"]:
        diff.append("text")
    if source["attachments"] != written["attachments"]:
        diff.append("attachments")
    if len(source["embedded"]) != len(written["embedded"]):
        diff.append("embedded")
    else:
        for a, b in zip(source["embedded"], written["embedded"]):
            if differences(a, b, normal_scan):
                diff.append("embedded")
                break
    return diff


def pair(sources, written):
    """(source, written or None) by subject, each subject's mails in export order; mails whose subject
    has no match are paired in export order."""
    by_subject = collections.defaultdict(list)
    for w in written:
        by_subject[w["subject"]].append(w)
    pairs = [(s, by_subject[s["subject"]].pop(0) if by_subject[s["subject"]] else None) for s in sources]
    left = [w for ws in by_subject.values() for w in ws]
    left.sort(key=lambda w: written.index(w))
    return [(s, w if w is not None else (left.pop(0) if left else None)) for s, w in pairs]


def pstscan_write(label, source, out, args):
    return pstscan_common.pstscan_write(PSTSCAN, label, source, out, args)


def mails_written(result):
    """The mails among the items pstscan write wrote (it writes every kind)."""
    return result.get("kinds", {}).get("mail", {}).get("written", 0)


def pstscan_mail_subjects(path):
    p = run([PSTSCAN, "items", path, "--json"])
    if p.returncode != 0:
        return None
    data = json.loads(p.stdout.decode("utf-8"))
    items = data["items"] if isinstance(data, dict) else data
    return collections.Counter(i.get("subject") or "" for i in items if i.get("kind") == 1)


def readpst_export(path, target):
    """(mails, attachments as (name, sha256)) that readpst -S exports of a store; None when it fails."""
    p = oracle_support.readpst(path, target, "-q", "-S")
    if p.returncode != 0:
        return None
    mails, attachments = 0, set()
    for dirpath, _, files in os.walk(target):
        for name in files:
            m = re.match(r"^\d+-(.+)$", name)
            if m:
                attachments.add((m.group(1), sha256(os.path.join(dirpath, name))))
            elif re.match(r"^\d+$", name):
                mails += 1
    shutil.rmtree(target, ignore_errors=True)
    return mails, attachments


def check_readpst(label, source, out, written, tmp):
    """readpst exports as many mails of the output as it does of the source (at most the mails
    written: the source has other items too), and every attachment of a written mail that it exports
    of the source."""
    theirs = readpst_export(source, os.path.join(tmp, label + ".readpst-source"))
    ours = readpst_export(out, os.path.join(tmp, label + ".readpst"))
    if ours is None:
        fail("%s: readpst cannot read the output" % label)
        return
    if theirs is None:
        return
    slack = EXPLAINED.get(label, {}).get("readpst_mails", 0)
    if ours[0] + slack < min(theirs[0], len(written)):
        fail("%s: readpst exports %d mails of the output, %d of the source" % (label, ours[0], theirs[0]))
    wanted = {(name, h) for mail in written for name, hashes in mail["attachments"].items() for h in hashes}
    for name, _ in sorted((theirs[1] & wanted) - ours[1]):
        fail("%s: readpst does not export attachment %r of the output" % (label, name))


ROWS = []


def check_store(label, source, tmp, args, source_mails=None, normal_scan=False):
    out = os.path.join(tmp, label + ".pst")
    result = pstscan_write(label, source, out, args)
    if result is None:
        return
    if source_mails is None:
        source_mails = exported_mails(source, tmp, label + ".source")
    written = exported_mails(out, tmp, label + ".written")
    equal, differing = 0, collections.Counter()
    allowed = EXPLAINED.get(label, {}).get("fields", ())
    for s, w in pair(source_mails, written):
        if w is None:
            if "missing" not in allowed:
                fail("%s: mail %r not in the output" % (label, s["subject"]))
            differing["missing"] += 1
            continue
        diff = differences(s, w, normal_scan)
        if not diff:
            equal += 1
            continue
        for field in diff:
            differing[field] += 1
            if field not in allowed:
                fail("%s: mail %r differs in %s" % (label, s["subject"], field))
    if mails_written(result) + EXPLAINED.get(label, {}).get("not_mails", 0) != len(source_mails):
        fail("%s: %d mails written of %d" % (label, mails_written(result), len(source_mails)))
    ROWS.append((label, len(source_mails), mails_written(result), equal, dict(differing)))
    check_readpst(label, source, out, written, tmp)
    ours = pstscan_mail_subjects(out)
    theirs = collections.Counter(m["subject"] for m in source_mails)
    if ours is not None and ours != theirs and "missing" not in allowed:
        fail("%s: pstscan items of the output lists other mails: %s" % (label, (ours - theirs) + (theirs - ours)))
    os.remove(out)


EMBEDDED_SPEC = {
    "display_name": "Embedded",
    "folders": [{
        "path": "Inbox",
        "items": [
            {"kind": "mail", "subject": "Two inside", "from": {"name": "Ada Lindqvist", "email": "ada@example.org"},
             "to": [{"name": "Bruno Okafor", "email": "bruno@example.org"}], "body": "Two mails inside.",
             "delivery_time": "2024-03-01T09:30:00Z",
             "attachments": [
                 {"name": "tiny.bin", "text": "12345678"},
                 {"embedded": {"kind": "mail", "subject": "First sibling", "body": "One.",
                               "to": [{"name": "Chen Wei", "email": "chen@example.org"}],
                               "cc": [{"name": "Dana Ek", "email": "dana@example.org"}],
                               "attachments": [{"name": "a.txt", "text": "first sibling's file\n"}]}},
                 {"embedded": {"kind": "mail", "subject": "Second sibling", "body": "Two."}}]},
            {"kind": "mail", "subject": "Nested", "body": "A mail in a mail in a mail.",
             "delivery_time": "2024-03-02T09:30:00Z",
             "attachments": [{"embedded": {"kind": "mail", "subject": "Middle", "body": "Middle.",
                                           "attachments": [{"embedded": {"kind": "mail", "subject": "Innermost",
                                                                         "body": "Deepest.", "to": [
                                                                             {"name": "Eve Innes",
                                                                              "email": "eve@example.org"}]}}]}}]},
            {"kind": "mail", "subject": "Unrelated", "body": "Nothing inside.",
             "delivery_time": "2024-03-03T09:30:00Z"},
        ]}],
}


# Sender shapes (name, address) and what each scan makes of them: a name counts from 4 bytes on, an
# address goes into the normal scan's sender text from 6 bytes on and only with an at sign.
SENDERS = [
    ("Ada Lindqvist", "ada@example.org"),
    ("Ann", "ann@example.org"),
    ("Bo", "bo@example.org"),
    ("Cleo", "a@b.c"),
    ("Dana Exchange", "/o=Example/ou=Site/cn=Recipients/cn=dana"),
    ("Émile Zoë", "emile@example.org"),
    ("Fay Only", ""),
]


def check_senders(tmp):
    """The sender name and address that each scan writes, one mail per shape: deleted ones for the
    normal scan (which writes the deleted mails), kept ones for the Advance Scan."""
    for fmt, normal_scan in ((f, n) for f in ("unicode", "ansi") for n in (True, False)):
        label = "mkpst-senders-%s-%s" % (fmt, "normal" if normal_scan else "advance")
        spec = {"display_name": "Senders", "folders": [{"path": "Inbox", "items": []}]}
        for n, (name, address) in enumerate(SENDERS):
            spec["folders"][0]["items"].append({
                "kind": "mail", "subject": "Sender %d" % n, "body": "Who sent this?",
                "from": {k: v for k, v in (("name", name), ("email", address)) if v},
                "to": [{"name": "Bruno Okafor", "email": "bruno@example.org"}],
                "delivery_time": "2024-03-01T09:30:00Z", "delete": normal_scan})
        path = os.path.join(tmp, label + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(spec, f)
        store = os.path.join(tmp, label + "-source.pst")
        if not oracle_support.make_store(MKPST, fmt, store, "--format", fmt, "--spec", path):
            continue
        out = os.path.join(tmp, label + ".pst")
        result = pstscan_write(label, store, out, [] if normal_scan else ["--advance"])
        if result is None:
            continue
        written = {w["subject"]: w for w in exported_mails(out, tmp, label + ".written")}
        equal = 0
        for n, (name, address) in enumerate(SENDERS):
            w = written.get("Sender %d" % n)
            if w is None:
                fail("%s: the mail of sender %r is not in the output" % (label, name or address))
                continue
            diff = sender_differences(w, name, address, normal_scan)
            for field in diff:
                fail("%s: %s of %r is %r / %r, %r expected" % (
                    label, field, name or address, w[field], w[field.replace("sender", "sent")],
                    expected_sender(name, address, normal_scan)[0 if field == "sender name" else 1]))
            equal += not diff
        ROWS.append((label, len(SENDERS), result["written"], equal, {}))
        os.remove(out)


RTF_DOC = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Rich text of the case.\\par}"
HTML_DOC = "<html><body><p>HTML text of the case.</p></body></html>"

# The fields of a mail that each case holds, and what the written mail must show of them: the rows of
# its recipients as (display name, address, type), and each body form the source has. Name-only rows
# (old stores keep "nobody@yahoo.com" so, without an address or type) are written with their name.
FIELD_CASES = [
    ("Name-only recipients",
     {"to": [{"name": "nobody@yahoo.com"}, {"name": "Team Leads"},
             {"name": "Bruno Okafor", "email": "bruno@example.org"}],
      "cc": [{"name": "Cc By Name"}], "body": "Three of four have no address."},
     {"recipients": [("nobody@yahoo.com", "", "To"), ("Team Leads", "", "To"),
                     ("Bruno Okafor", "bruno@example.org", "To"), ("Cc By Name", "", "CC")],
      "text": b"Three of four have no address."}),
    ("RTF beside plain", {"body": "Plain text beside RTF.", "rtf": RTF_DOC},
     {"text": b"Plain text beside RTF.", "rtf": RTF_DOC.encode("ascii")}),
    ("HTML beside plain", {"body": "Plain text beside HTML.", "html": HTML_DOC},
     {"text": b"Plain text beside HTML.", "html": HTML_DOC.encode("ascii")}),
    ("Only RTF", {"rtf": RTF_DOC}, {"rtf": RTF_DOC.encode("ascii"), "text": None}),
]


def bodies_by_form(path, tmp, label):
    """{(folder, subject): {"text", "rtf", "html"}} of a store: each form as pffexport exports it when
    asked for that form alone (it falls back to another form when the asked one is missing: only a
    file of the asked form counts), None for a form the mail lacks."""
    out = collections.defaultdict(lambda: {"text": None, "rtf": None, "html": None})
    for form, name in (("text", "Message.txt"), ("rtf", "Message.rtf"), ("html", "Message.html")):
        target = os.path.join(tmp, "%s.%s" % (label, form))
        p = run(["pffexport", "-q", "-m", "items", "-f", form, "-t", target, path])
        root = target + ".export"
        if p.returncode != 0 or not os.path.isdir(root):
            fail("%s: pffexport -f %s refused %s" % (label, form, path))
            continue
        for dirpath, dirnames, files in os.walk(root):
            if ITEM_DIR.match(os.path.basename(dirpath)) and name in files:
                subject = headers(dirpath).get("Subject", "")
                data = read(os.path.join(dirpath, name))
                out[subject][form] = plain(data) if form == "text" else data.rstrip(b"\0")
        shutil.rmtree(root, ignore_errors=True)
    return out


def check_fields(tmp):
    """Every case of FIELD_CASES through the writer: each scan (deleted mails for the normal scan),
    Unicode and ANSI sources, into a Unicode store and (Advance Scan) an ANSI one. The written mail's
    recipient rows and body forms must be the case's."""
    for fmt, normal_scan, ansi_target in (("unicode", True, False), ("unicode", False, False),
                                          ("ansi", True, False), ("ansi", False, False),
                                          ("unicode", False, True)):
        label = "mkpst-fields-%s-%s%s" % (fmt, "normal" if normal_scan else "advance",
                                          "-ansi-target" if ansi_target else "")
        spec = {"display_name": "Fields", "folders": [{"path": "Inbox", "items": []}]}
        for subject, fields, _ in FIELD_CASES:
            item = {"kind": "mail", "subject": subject, "from": {"name": "Ada Lindqvist", "email": "ada@example.org"},
                    "delivery_time": "2024-03-01T09:30:00Z", "delete": normal_scan}
            item.update(fields)
            spec["folders"][0]["items"].append(item)
        path = os.path.join(tmp, label + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(spec, f)
        store = os.path.join(tmp, label + "-source.pst")
        if not oracle_support.make_store(MKPST, label, store, "--format", fmt, "--spec", path):
            continue
        out = os.path.join(tmp, label + ".pst")
        args = ([] if normal_scan else ["--advance"]) + (["--ansi-target"] if ansi_target else [])
        result = pstscan_write(label, store, out, args)
        if result is None:
            continue
        written = {w["subject"]: w for w in exported_mails(out, tmp, label + ".written")}
        forms = bodies_by_form(out, tmp, label)
        equal = 0
        for subject, _, expected in FIELD_CASES:
            w = written.get(subject)
            if w is None:
                fail("%s: mail %r not in the output" % (label, subject))
                continue
            got = {"recipients": w["recipients"]}
            got.update(forms[subject])
            wrong = [k for k, v in expected.items() if got.get(k) != v]
            for k in wrong:
                fail("%s: %r has %s %r, %r expected" % (label, subject, k, got.get(k), expected[k]))
            equal += not wrong
        ROWS.append((label, len(FIELD_CASES), mails_written(result), equal, {}))
        os.remove(out)


# Unicode sources whose mails declare a code page that cannot hold their subject: the ANSI target
# keeps the subject in the first Windows code page that holds it, and declares that one.
UNICODE_CODE_PAGE_MAILS = [
    ("Сводка недели", 1252, None),    # declared 1252, Cyrillic: 1251
    ("週報です", 65001, None),         # declared UTF-8, Japanese: 932
]
UNICODE_WRITTEN_CODE_PAGES = {"Сводка недели": 1251, "週報です": 932}


def check_code_pages(tmp):
    """Each mail into an ANSI target in its own code page, which it declares: an ANSI source's mails in
    the code pages they declare (1251 with a mail in 932 inside it, 932, 1252), each scan; a Unicode
    source's in the Windows code page that holds their texts."""
    cases = [("ansi", normal, oracle_support.CODE_PAGE_MAILS, oracle_support.expected_code_pages())
             for normal in (True, False)]
    cases.append(("unicode", False, UNICODE_CODE_PAGE_MAILS, UNICODE_WRITTEN_CODE_PAGES))
    for fmt, normal_scan, mails, expected in cases:
        label = "mkpst-code-pages-%s-%s" % (fmt, "normal" if normal_scan else "advance")
        path = os.path.join(tmp, label + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(oracle_support.code_page_spec(normal_scan, mails), f, ensure_ascii=False)
        store = os.path.join(tmp, label + "-source.pst")
        args = ["--format", fmt, "--spec", path] + (["--code-page", "1251"] if fmt == "ansi" else [])
        if not oracle_support.make_store(MKPST, label, store, *args):
            continue
        out = os.path.join(tmp, label + ".pst")
        result = pstscan_write(label, store, out, ([] if normal_scan else ["--advance"]) + ["--ansi-target"])
        if result is None:
            continue
        equal = oracle_support.check_declared_subjects(label, out, tmp, expected)
        ROWS.append((label, len(expected), mails_written(result), equal, {}))
        os.remove(out)


def check_generated(tmp):
    spec = os.path.join(tmp, "embedded.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump(EMBEDDED_SPEC, f)
    for fmt in ("unicode", "ansi"):
        store = os.path.join(tmp, "embedded-%s.pst" % fmt)
        if not oracle_support.make_store(MKPST, fmt, store, "--format", fmt, "--spec", spec):
            continue
        check_store("mkpst-embedded-%s" % fmt, store, tmp, ["--advance"])
        check_store("mkpst-embedded-%s-ansi-target" % fmt, store, tmp, ["--advance", "--ansi-target"])
    # The normal scan writes the deleted mails, and only those.
    for fmt in ("unicode", "ansi"):
        store = os.path.join(tmp, "deleted-%s.pst" % fmt)
        manifest_path = store + ".json"
        if not oracle_support.make_store(MKPST, fmt, store, "--format", fmt, "--messages", "300", "--attachments", "1",
                                         "--delete", "100", "--manifest", manifest_path):
            continue
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        deleted = [i for i in manifest["items"] if i["kind"] == "mail" and i["deleted"]]
        label = "mkpst-deleted-%s" % fmt
        out = os.path.join(tmp, label + ".pst")
        result = pstscan_write(label, store, out, [])
        if result is None:
            continue
        written = exported_mails(out, tmp, label + ".written")
        if mails_written(result) != len(deleted) or len(written) != len(deleted):
            fail("%s: %d written, %d exported, %d deleted" % (label, mails_written(result), len(written), len(deleted)))
        wanted = collections.Counter(i["subject"] for i in deleted)
        got = collections.Counter(w["subject"] for w in written)
        if wanted != got:
            fail("%s: the written mails are not the deleted ones" % label)
        by_subject = {i["subject"]: i for i in deleted}
        equal = 0
        for w in written:
            item = by_subject.get(w["subject"])
            if item is None:
                continue
            atts = {a["name"]: [a["sha256"]] for a in item["attachments"] if not a["embedded"]}
            if atts != w["attachments"]:
                fail("%s: attachments of %r differ" % (label, w["subject"]))
            elif w["html"] or (item.get("body") or "").encode("utf-8").rstrip() == (w["text"] or b""):
                equal += 1  # one body: an HTML one when the mail has it
            else:
                fail("%s: body of %r differs" % (label, w["subject"]))
        ROWS.append((label, len(deleted), mails_written(result), equal, {}))
        os.remove(out)


def main():
    oracle_support.require("pffexport", "readpst")
    with tempfile.TemporaryDirectory() as tmp:
        for name, ansi_target in FILES:
            source = os.path.join(FILES_DIR, name)
            if not os.path.isfile(source):
                fail("%s: not in the test data" % name)
                continue
            mails = exported_mails(source, tmp, name + ".source")
            check_store(name, source, tmp, ["--advance"], mails)
            if ansi_target:
                check_store(name + " (ANSI target)", source, tmp, ["--advance", "--ansi-target"], mails)
        check_generated(tmp)
        check_senders(tmp)
        check_fields(tmp)
        check_code_pages(tmp)
    print("%-52s %6s %8s %6s  %s" % ("file", "mails", "written", "equal", "differing"))
    for label, mails, written, equal, differing in ROWS:
        print("%-52s %6d %8d %6d  %s" % (label, mails, written, equal,
                                         ", ".join("%s %d" % kv for kv in sorted(differing.items())) or "-"))
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
