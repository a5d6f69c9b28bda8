#!/usr/bin/env python3
"""The save of the recovered items against the independent readers: `pstscan save` runs the save
command's road headless (after the normal scan, or with --advance after the Advance Scan), and its
outputs are read back with pffinfo, pffexport and readpst.

  - every mail the load posts (the expected set: checked folders' items, less filters) is in the
    output once, in a folder of its name, and nothing else is (pffexport, item by item by subject;
    readpst, the count per folder);
  - mkpst stores with known deletions (Unicode and ANSI, nested and CJK folders, a deleted folder's
    items, "Deleted Items" and "Junk E-mail"): the normal scan saves exactly the deleted mails;
  - the mails inside mails go into their own parent only, in a store and in EML files, also when a
    mail that holds one is not saved;
  - the compact modes, both Empty options, splits by size (parts "T Recovered.pst", "T
    Recovered1.pst"...), by dates and by addresses, an ANSI target, a partial save;
  - an ANSI target keeps each mail's texts in the code page its source declares (1251, 932 inside
    1251, 1252), and declares it;
  - a stop after N items (normal, Advance, in a split's second part) leaves openable files holding
    exactly the items reported written, and no further part;
  - a save on one processor whose walk reads every node itself and one on all of them (worker
    threads read the nodes ahead of the walk, an export queue makes the files) write the same: mails
    inside mails, a partial save, the Empty options, a split, the Advance Scan, files;
  - a save into files stopped after N mails, or ended by a file-size limit, writes and reports the
    same with and without its export queue;
  - failures: an existing output name or a dangling link of that name is passed by (untouched), a
    destination under a regular file and a format not available yet are refused with a message and
    no file; the source is never changed.
A table per case shows expected, written, equal and differing.

Usage: save_oracle_test.py PSTSCAN MKPST TESTDATA
Exit 0 when every check passed, 1 on a failure, 77 (skip) when the readers are not installed.
"""
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import oracle_support
from oracle_support import fail, failures, pffexport_items, read, run, sha256

PSTSCAN, MKPST, DATA = oracle_support.start(3)
FILES_DIR = oracle_support.files_dir(DATA)

NORMAL_FILES = ["aspose-net__SampleOstFile.ost", "groupdocs-2mb__sample.pst", "pstsdk__sample2.pst",
                "pstsdk__submessage.pst", "java-libpst__dist-list.pst"]
ADVANCE_FILES = ["go-pst__32-bit.pst", "aspose-net__Test_part1.pst", "ruby-msg__msgInMsg.pst"]

HEADER = re.compile(r"^([A-Za-z][A-Za-z0-9 -]*):\s*(.*)$")
ROWS = []


def save(label, source, dest, args, expect_ok=True):
    """pstscan save's JSON, or None (after a failure) when it did not answer as expected."""
    p = run([PSTSCAN, "save", source, "--dest", dest, "--json"] + args)
    lines = p.stdout.decode("utf-8", "replace").strip().splitlines()
    try:
        result = json.loads(lines[-1]) if lines else None
    except ValueError:
        result = None
    if result is None:
        fail("%s: no report (exit %d): %s" % (label, p.returncode, p.stderr.decode("utf-8", "replace")[-400:]))
        return None
    if expect_ok and (p.returncode != 0 or not result["ran"]):
        fail("%s: the save did not run (exit %d): %s" % (label, p.returncode, result["error"]))
        return None
    result["exit"] = p.returncode
    result["stderr"] = p.stderr.decode("utf-8", "replace")
    return result


def posted_mails(source, advance):
    """(folder, subject) of every mail the load posts."""
    p = run([PSTSCAN, "load", source, "--json"] + (["--advance"] if advance else []))
    if p.returncode != 0:
        fail("load %s: exit %d" % (source, p.returncode))
        return collections.Counter()
    data = json.loads(p.stdout.decode("utf-8"))
    return collections.Counter((x["folder"], x["subject"]) for x in data["posted"] if x["kind"] == "mail")


def describe(item_dir, word):
    headers = {}
    path = os.path.join(item_dir, "OutlookHeaders.txt")
    if os.path.isfile(path):
        with open(path, "rb") as f:
            for line in f.read().decode("utf-8", "replace").splitlines():
                m = HEADER.match(line)
                if m and m.group(1) not in headers:
                    headers[m.group(1)] = m.group(2)
    attachments = os.path.join(item_dir, "Attachments")
    names = sorted(os.listdir(attachments)) if os.path.isdir(attachments) else []
    folder = os.path.basename(os.path.dirname(item_dir))
    return {"word": word, "folder": folder, "subject": headers.get("Subject", ""), "attachments": names}


def exported(path):
    """pffexport's items of a written store, or None when it cannot read it."""
    return pffexport_items(path, describe)


def opens(path):
    p = run(["pffinfo", path], timeout=120)
    return p.returncode == 0


def readpst_mails(path, tmp):
    """Mails readpst exports from the store, counted over its folders; None when it fails."""
    target = tempfile.mkdtemp(dir=tmp)
    p = oracle_support.readpst(path, target, "-S")
    if p.returncode != 0:
        return None
    count = 0
    for dirpath, _, files in os.walk(target):
        count += sum(1 for f in files if re.fullmatch(r"\d+", f))
    shutil.rmtree(target, True)
    return count


def mails_of(paths):
    """(folder, subject) of the mails pffexport reads from the stores."""
    got = collections.Counter()
    for path in paths:
        items = exported(path)
        if items is None:
            fail("pffexport cannot read %s" % path)
            continue
        got.update((i["folder"], i["subject"]) for i in items if i["word"] == "Message")
    return got


def items_in(paths):
    """How many items of every kind pffexport reads from the stores."""
    total = 0
    for path in paths:
        items = exported(path)
        if items is None:
            fail("pffexport cannot read %s" % path)
            continue
        total += len(items)
    return total


def compare(label, expected, result, tmp, readpst=True):
    """The outputs hold exactly the expected mails, each in its folder."""
    paths = [o["path"] for o in result["outputs"]]
    for path in paths:
        if not opens(path):
            fail("%s: pffinfo cannot open %s" % (label, path))
    got = mails_of(paths)
    missing = expected - got
    extra = got - expected
    if missing or extra:
        fail("%s: %d missing %s, %d extra %s" % (label, sum(missing.values()), list(missing)[:3],
                                                  sum(extra.values()), list(extra)[:3]))
    written = result["kinds"]["mail"]["written"]
    if written != sum(expected.values()):
        fail("%s: %d mails written, %d expected" % (label, written, sum(expected.values())))
    if readpst:
        total = 0
        for path in paths:
            n = readpst_mails(path, tmp)
            if n is None:
                fail("%s: readpst cannot read %s" % (label, path))
            else:
                total += n
        # readpst also exports the items that are not mails here; it must see every mail.
        if total < written - 1:
            fail("%s: readpst exports %d items of %d written mails" % (label, total, written))
    equal = sum((expected & got).values())
    ROWS.append((label, sum(expected.values()), written, equal, sum(missing.values()) + sum(extra.values())))
    return got


def fresh(tmp, name):
    path = os.path.join(tmp, name)
    os.mkdir(path)
    return path


def check_files(tmp):
    for name, advance in [(f, False) for f in NORMAL_FILES] + [(f, True) for f in ADVANCE_FILES]:
        source = os.path.join(FILES_DIR, name)
        if not os.path.isfile(source):
            fail("missing test file %s" % name)
            continue
        before = sha256(source)
        label = name + (" (Advance)" if advance else "")
        dest = fresh(tmp, "out-" + re.sub(r"\W", "_", label))
        result = save(label, source, dest, ["--advance"] if advance else [])
        if result:
            title = os.path.splitext(name)[0]
            if [os.path.basename(o["path"]) for o in result["outputs"]] != [title + " Recovered.pst"]:
                fail("%s: outputs %s" % (label, result["outputs"]))
            compare(label, posted_mails(source, advance), result, tmp)
        if sha256(source) != before:
            fail("%s: the source changed" % label)
        shutil.rmtree(dest, True)


def mkpst(tmp, name, spec, fmt, args=()):
    path = os.path.join(tmp, name)
    spec_path = path + ".json"
    with open(spec_path, "w", encoding="utf-8") as f:
        json.dump(spec, f, ensure_ascii=False)
    if not oracle_support.make_store(MKPST, name, path, "--format", fmt, "--spec", spec_path, *args):
        return None
    return path


def mail(subject, day, to="bruno@example.org", delete=False, attachments=()):
    # The address filter reads the recipients' display texts: the name is the address here.
    item = {"kind": "mail", "subject": subject, "body": "Body of %s." % subject,
            "from": {"name": "Ada", "email": "ada@example.org"}, "to": [{"name": to, "email": to}],
            "delivery_time": "2024-%02d-%02dT09:30:00Z" % (day // 100, day % 100), "delete": delete}
    if attachments:
        item["attachments"] = list(attachments)
    return item


# Folders with kept and deleted mails: nested folders and folders named outside ASCII (CJK in a
# Unicode store, Latin-1 in an ANSI one), "Deleted Items", "Junk E-mail", and a folder whose every item
# is deleted.
def deletions_spec(fmt):
    far = ("收件箱/项目", "Gone CJK 一") if fmt == "unicode" else ("Réunions/Été", "Gone été")
    return {
        "display_name": "Deletions",
        "folders": [
            {"path": "Inbox", "items": [mail("Kept inbox", 101), mail("Gone inbox 1", 115, delete=True),
                                        mail("Gone inbox 2", 301, to="carl@example.com", delete=True,
                                             attachments=[{"name": "notes.txt", "text": "attached notes\n"}])]},
            {"path": "Inbox/Projects/2024", "items": [mail("Kept nested", 102), mail("Gone nested", 210, delete=True)]},
            {"path": far[0], "items": [mail(far[1], 220, to="carl@example.com", delete=True), mail("Kept far", 103)]},
            {"path": "Emptied", "items": [mail("Gone emptied 1", 305, delete=True),
                                          mail("Gone emptied 2", 306, delete=True)]},
            {"path": "Deleted Items", "items": [mail("Gone from deleted items", 120, delete=True)]},
            {"path": "Junk E-mail", "items": [mail("Gone junk", 125, delete=True)]},
        ],
    }


def ansi_name(text):
    """A name as an ANSI store keeps it and pffexport names its folder: letters outside the code page
    become "?", which a folder name cannot hold."""
    return text.encode("cp1252", "replace").decode("cp1252").replace("?", "_")


def deleted_mails(spec):
    out = collections.Counter()
    for folder in spec["folders"]:
        for item in folder["items"]:
            if item.get("delete"):
                out[(folder["path"].split("/")[-1], item["subject"])] += 1
    return out


def check_deletions(tmp):
    for fmt in ("unicode", "ansi"):
        spec = deletions_spec(fmt)
        store = mkpst(tmp, "deletions-%s.pst" % fmt, spec, fmt)
        if not store:
            continue
        deleted = deleted_mails(spec)
        loaded = posted_mails(store, False)
        if loaded != deleted:
            # What the load posts is the expected set; mkpst's deletions are what it should be.
            fail("mkpst-%s: the load posts %s, the deleted mails are %s" % (fmt, sorted(loaded), sorted(deleted)))
        cases = [
            ("", [], deleted),
            (" empty deleted", ["--empty-deleted"],
             collections.Counter({k: v for k, v in deleted.items() if k[0] != "Deleted Items"})),
            (" empty junk", ["--empty-junk"],
             collections.Counter({k: v for k, v in deleted.items() if k[0] != "Junk E-mail"})),
            (" dates", ["--split-dates", "2024-01-01", "2024-02-28"],
             collections.Counter({k: v for k, v in deleted.items() if k[1] in (
                 "Gone inbox 1", "Gone nested", "Gone CJK 一", "Gone été", "Gone from deleted items", "Gone junk")})),
            (" addresses", ["--addresses", "carl@example.com"],
             collections.Counter({k: v for k, v in deleted.items() if k[1] in ("Gone inbox 2", "Gone CJK 一", "Gone été")})),
            (" partial", ["--uncheck", "Emptied"],
             collections.Counter({k: v for k, v in deleted.items() if k[0] != "Emptied"})),
            (" ANSI target", ["--advance", "--outlook-version", "10.0"], None),
        ]
        for suffix, args, expected in cases:
            label = "mkpst-%s%s" % (fmt, suffix)
            dest = fresh(tmp, re.sub(r"\W", "_", label))
            result = save(label, store, dest, args)
            if not result:
                continue
            if expected is None:  # the Advance Scan saves every mail, deleted or not, into an ANSI store
                expected = posted_mails(store, True)
                with open(result["outputs"][0]["path"], "rb") as f:
                    head = f.read(12)
                if int.from_bytes(head[10:12], "little") >= 23:
                    fail("%s: the output is not an ANSI store" % label)
                expected = collections.Counter({(ansi_name(f), ansi_name(t)): n for (f, t), n in expected.items()})
            got = compare(label, expected, result, tmp)
            # Filters leave no empty folder behind: every folder of the output holds a mail or a folder.
            if "--split-dates" in args or "--addresses" in args:
                filtered = result["kinds"]["mail"]["filtered"]
                if filtered != sum(deleted.values()) - sum(expected.values()):
                    fail("%s: %d filtered" % (label, filtered))
                if any(folder == "Emptied" for folder, _ in got) != any(f == "Emptied" for f, _ in expected):
                    fail("%s: the folder Emptied" % label)
            shutil.rmtree(dest, True)
        if fmt == "unicode":
            check_compact(tmp, store)


# A date-filtered save (1 January to 28 February 2024) of deleted items of every kind: the kinds
# whose writers test dates keep what falls in the range and count the rest filtered; contacts and
# distribution lists have no date a range could mean and are always written, whatever their times.
DATED_KINDS = [
    # (kind, subject, fields, written)
    ("mail", "Mail in range", {"delivery_time": "2024-02-01T09:30:00Z"}, True),
    ("mail", "Mail after range", {"delivery_time": "2024-06-01T09:30:00Z"}, False),
    ("appointment", "Appointment in range",
     {"start": "2024-02-05T10:00:00Z", "end": "2024-02-05T11:00:00Z", "delivery_time": "2024-02-01T09:30:00Z"}, True),
    ("appointment", "Appointment after range",
     {"start": "2024-06-05T10:00:00Z", "end": "2024-06-05T11:00:00Z", "delivery_time": "2024-06-01T09:30:00Z"}, False),
    ("contact", "Contact after range",
     {"given_name": "Late", "surname": "Contact", "delivery_time": "2024-06-01T09:30:00Z"}, True),
    ("distlist", "List after range",
     {"members": [{"name": "Ada", "email": "ada@example.org"}], "delivery_time": "2024-06-01T09:30:00Z"}, True),
]


def check_dated_kinds(tmp):
    items = {}
    for kind, subject, fields, _ in DATED_KINDS:
        item = {"kind": kind, "subject": subject, "body": "Body of %s." % subject, "delete": True}
        item.update(fields)
        items.setdefault(kind, []).append(item)
    folders = {"mail": "Inbox", "appointment": "Calendar", "contact": "Contacts", "distlist": "Contacts"}
    spec = {"display_name": "Dated", "folders": []}
    for kind, path in folders.items():
        folder = next((f for f in spec["folders"] if f["path"] == path), None)
        if folder is None:
            folder = {"path": path, "items": []}
            spec["folders"].append(folder)
        folder["items"] += items.get(kind, [])
    for fmt in ("unicode", "ansi"):
        label = "mkpst-%s dated kinds" % fmt
        store = mkpst(tmp, "dated-%s.pst" % fmt, spec, fmt)
        if not store:
            continue
        dest = fresh(tmp, re.sub(r"\W", "_", label))
        result = save(label, store, dest, ["--split-dates", "2024-01-01", "2024-02-28"])
        if not result:
            continue
        equal = 0
        for kind in folders:
            cases = [c for c in DATED_KINDS if c[0] == kind]
            want = (sum(1 for c in cases if c[3]), sum(1 for c in cases if not c[3]))
            counts = result["kinds"].get(kind, {})
            got = (counts.get("written", 0), counts.get("filtered", 0))
            if got != want:
                fail("%s: %s written %d, filtered %d; %d and %d expected" % (label, kind, got[0], got[1], want[0], want[1]))
            else:
                equal += want[0]
        subjects = collections.Counter()
        for output in result["outputs"]:
            if exported(output["path"]) is None:
                fail("%s: pffexport cannot read %s" % (label, output["path"]))
            p = run([PSTSCAN, "items", output["path"], "--json"])
            subjects.update(i.get("subject") or "" for i in (json.loads(p.stdout) if p.returncode == 0 else []))
        for kind, subject, _, written in DATED_KINDS:
            if (subjects[subject] > 0) != written:
                fail("%s: %s %r is %s the output" % (label, kind, subject, "not in" if written else "in"))
        ROWS.append((label, sum(1 for c in DATED_KINDS if c[3]), sum(c.get("written", 0) for c in result["kinds"].values()),
                     equal, 0))
        shutil.rmtree(dest, True)


def check_code_pages(tmp):
    """The Advance Scan's save into an ANSI store (Outlook 2002) keeps each mail's texts in the code
    page the source mail declares, and declares it: Cyrillic and Western mails and a Japanese one, and
    a Japanese mail inside a Cyrillic one, of an ANSI source in code page 1251."""
    spec = oracle_support.code_page_spec(False)
    store = mkpst(tmp, "code-pages.pst", spec, "ansi", ("--code-page", "1251"))
    if not store:
        return
    label = "mkpst code pages ANSI target"
    dest = fresh(tmp, "code-pages")
    result = save(label, store, dest, ["--advance", "--outlook-version", "10.0"])
    if not result:
        return
    expected = oracle_support.expected_code_pages()
    equal = oracle_support.check_declared_subjects(label, result["outputs"][0]["path"], tmp, expected)
    ROWS.append((label, len(expected), result["kinds"]["mail"]["written"], equal, len(expected) - equal))
    shutil.rmtree(dest, True)


def check_generated_300(tmp):
    for fmt in ("unicode", "ansi"):
        store = os.path.join(tmp, "many-%s.pst" % fmt)
        manifest_path = store + ".manifest.json"
        p = run([MKPST, "--out", store, "--format", fmt, "--messages", "300", "--attachments", "1", "--delete", "100",
                 "--manifest", manifest_path])
        if p.returncode != 0:
            fail("mkpst many %s: %s" % (fmt, p.stderr.decode("utf-8", "replace").strip()))
            continue
        with open(manifest_path, encoding="utf-8") as f:
            manifest = json.load(f)
        deleted = collections.Counter(i["subject"] for i in manifest["items"] if i["kind"] == "mail" and i["deleted"])
        label = "mkpst-300-%s" % fmt
        dest = fresh(tmp, label)
        result = save(label, store, dest, [])
        if not result:
            continue
        got = collections.Counter(s for _, s in mails_of([o["path"] for o in result["outputs"]]).elements())
        if got != deleted or result["kinds"]["mail"]["written"] != sum(deleted.values()):
            fail("%s: %d written, %d deleted, equal %s" % (label, result["kinds"]["mail"]["written"],
                                                           sum(deleted.values()), got == deleted))
        ROWS.append((label, sum(deleted.values()), result["kinds"]["mail"]["written"], sum((got & deleted).values()),
                     sum((got - deleted).values()) + sum((deleted - got).values())))
        # The same store split into parts of 1 MB... here 300 KB, so that several parts are made.
        label = "mkpst-300-%s split" % fmt
        dest = fresh(tmp, re.sub(r"\W", "_", label))
        result = save(label, store, dest, ["--split-size", "300K"])
        if result:
            check_parts(label, result, 300 * 1024, os.path.splitext(os.path.basename(store))[0])
            # The split writes live items too.
            live = collections.Counter(i["subject"] for i in manifest["items"] if i["kind"] == "mail")
            got = collections.Counter(s for _, s in mails_of([o["path"] for o in result["outputs"]]).elements())
            if got != live:
                fail("%s: the parts hold %d mails, %d expected" % (label, sum(got.values()), sum(live.values())))
            ROWS.append((label, sum(live.values()), result["kinds"]["mail"]["written"], sum((got & live).values()),
                         sum((got - live).values()) + sum((live - got).values())))


def inner_subjects(item_dir):
    """Subjects of the messages pffexport finds inside the item's attachments, in order."""
    found = []
    attachments = os.path.join(item_dir, "Attachments")
    for dirpath, dirnames, files in os.walk(attachments):
        dirnames.sort()
        if "OutlookHeaders.txt" in files and dirpath != item_dir:
            found.append(describe(dirpath, "Message")["subject"])
            dirnames[:] = []  # a mail inside the inner one is the inner one's
    return found


def eml_inner_subjects(folder):
    """{subject: subjects of its message/rfc822 parts} of every EML file under the folder."""
    import email
    import email.policy
    found = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".eml"):
                with open(os.path.join(dirpath, name), "rb") as f:
                    message = email.message_from_bytes(f.read(), policy=email.policy.default)
                found[str(message["subject"])] = [str(part.get_content()["subject"]) for part in message.iter_attachments()
                                                  if part.get_content_type() == "message/rfc822"]
    return found


# A kept mail with a mail inside it comes first, deleted mails with and without one after it: the
# normal save writes the deleted ones, each with its own inner mail and none with the kept mail's, and
# leaves no copy of an inner mail behind in the target.
def check_inner_mails(tmp):
    def inner(subject):
        return {"embedded": {"kind": "mail", "subject": subject, "body": "Body of %s." % subject}}
    spec = {"display_name": "Inner mails", "folders": [{"path": "Inbox", "items": [
        mail("Kept holder", 101, attachments=[inner("Inner of the kept mail")]),
        mail("Gone plain", 102, delete=True),
        mail("Gone holder", 103, delete=True, attachments=[inner("Inner of the gone mail")]),
    ]}]}
    want = {"Gone plain": [], "Gone holder": ["Inner of the gone mail"]}
    store = mkpst(tmp, "inner-mails.pst", spec, "unicode")
    if not store:
        return
    for fmt in ("6", "8"):
        label = "inner mails format %s" % fmt
        dest = fresh(tmp, "inner-%s" % fmt)
        result = save(label, store, dest, ["--format", fmt])
        if not result:
            continue
        if result["orphaned"]:
            fail("%s: %d embedded copies left over" % (label, result["orphaned"]))
        if fmt == "8":
            got = eml_inner_subjects(result["export_folder"])
        else:
            compare(label, deleted_mails(spec), result, tmp, readpst=False)
            items = pffexport_items(result["outputs"][0]["path"],
                                    lambda d, word: (describe(d, word)["subject"], inner_subjects(d)))
            got = dict(items or [])
        if got != want:
            fail("%s: the mails and the mails inside them are %s, %s expected" % (label, got, want))
        shutil.rmtree(dest, True)


BOUNDARY = re.compile(rb'=-[A-Za-z0-9+/]{20}')


def written_tree(result):
    """{path: bytes} of what a save wrote: pffexport's text export of the items of each store (its
    attachments and the mails inside them included), or the files of an export with their random MIME
    boundaries made alike; None when pffexport refuses a store."""
    tree = {}
    for n, output in enumerate(result["outputs"]):
        if not output["path"].endswith(".pst"):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            target = os.path.join(tmp, "out")
            if run(["pffexport", "-q", "-m", "items", "-f", "text", "-t", target, output["path"]]).returncode != 0:
                return None
            for dirpath, _, files in os.walk(target + ".export"):
                for name in files:
                    full = os.path.join(dirpath, name)
                    tree["%d/%s" % (n, os.path.relpath(full, target + ".export"))] = read(full)
    folder = result.get("export_folder")
    if folder and os.path.isdir(folder):
        for dirpath, _, files in os.walk(folder):
            for name in files:
                full = os.path.join(dirpath, name)
                tree[os.path.relpath(full, folder)] = BOUNDARY.sub(b"=-B", read(full))
    return tree


def check_reading_ahead(tmp):
    """Each save once on one processor with its walk reading every node itself (no worker reading
    ahead), and once on every processor, where workers read the nodes ahead of it (own properties
    first for nodes the normal save does not write, whole for a split and the Advance Scan; the nodes
    it steps over not at all) and a save into files hands its files to the export queue (two makers,
    however many processors there are): the same reports and the same outputs."""
    every = os.sched_getaffinity(0)
    one = {min(every)}

    def inner(subject):
        return {"embedded": {"kind": "mail", "subject": subject, "body": "Body of %s." % subject}}
    spec = {"display_name": "Ahead", "folders": [
        {"path": "Inbox", "items": [
            mail("Kept holder", 101, attachments=[inner("Inner of the kept mail")]),
            mail("Gone plain", 102, delete=True, attachments=[{"name": "a.txt", "text": "attached\n"}]),
            mail("Gone holder", 103, delete=True, attachments=[inner("Inner of the gone mail")]),
            mail("Kept plain", 104, attachments=[{"name": "b.txt", "text": "kept attachment\n"}])]},
        {"path": "Inbox/Nested", "items": [mail("Gone nested %d" % i, 110 + i, delete=i % 2 == 0) for i in range(8)]},
        {"path": "Emptied", "items": [mail("Gone emptied", 120, delete=True)]},
        {"path": "Deleted Items", "items": [mail("Gone from deleted items", 121, delete=True)]},
        {"path": "Junk E-mail", "items": [mail("Gone junk", 122, delete=True)]}]}
    store = mkpst(tmp, "ahead.pst", spec, "unicode")
    many = os.path.join(tmp, "ahead-many.pst")
    if run([MKPST, "--out", many, "--format", "unicode", "--messages", "300", "--attachments", "1",
            "--delete", "100"]).returncode != 0:
        fail("mkpst ahead-many")
        many = None
    cases = [(store, ["--format", "6"]), (store, ["--format", "8"]), (store, ["--format", "6", "--advance"]),
             (store, ["--uncheck", "Emptied"]), (store, ["--uncheck", "Inbox", "--format", "8"]),
             (store, ["--empty-deleted", "--empty-junk"]),
             (many, []), (many, ["--format", "13"]), (many, ["--format", "7"]), (many, ["--format", "9"]),
             (many, ["--split-size", "300K"]),
             (many, ["--advance", "--split-size", "300K"]),
             (os.path.join(FILES_DIR, "pstsdk__submessage.pst"), []),
             (os.path.join(FILES_DIR, "ruby-msg__msgInMsg.pst"), ["--advance"])]
    for source, args in cases:
        if not source or not os.path.isfile(source):
            continue
        label = "reading ahead %s %s" % (os.path.basename(source), " ".join(args))
        runs = []
        for _ in range(2):
            dest = fresh(tmp, "ahead-%d-%d" % (len(runs), len(os.listdir(tmp))))
            alone = not runs
            os.sched_setaffinity(0, one if alone else every)
            os.environ["QUORVAN_READ_AHEAD_WORKERS"] = "0" if alone else "2"
            os.environ["QUORVAN_EXPORT_MAKERS"] = "0" if alone else "2"
            try:
                result = save(label, source, dest, args)
            finally:
                os.sched_setaffinity(0, every)
                os.environ.pop("QUORVAN_READ_AHEAD_WORKERS", None)
                os.environ.pop("QUORVAN_EXPORT_MAKERS", None)
            runs.append((result, result and written_tree(result)))
        (alone, alone_tree), (ahead, ahead_tree) = runs
        if not alone or not ahead:
            continue
        if not alone_tree:
            fail("%s: nothing written to compare" % label)
        if ahead["kinds"] != alone["kinds"] or ahead["orphaned"] != alone["orphaned"]:
            fail("%s: reported %s with the reads ahead, %s without" % (label, ahead["kinds"], alone["kinds"]))
        if [os.path.basename(o["path"]) for o in ahead["outputs"]] != [os.path.basename(o["path"]) for o in alone["outputs"]]:
            fail("%s: outputs %s with the reads ahead, %s without" % (label, ahead["outputs"], alone["outputs"]))
        if ahead_tree != alone_tree:
            differing = sorted(k for k in set(ahead_tree or {}) | set(alone_tree or {})
                               if (ahead_tree or {}).get(k) != (alone_tree or {}).get(k))
            fail("%s: %d files differ, first %s" % (label, len(differing), differing[:3]))
        written = alone["kinds"]["mail"]["written"]
        ROWS.append((label[:44], written, ahead["kinds"]["mail"]["written"], written if ahead_tree == alone_tree else 0,
                     0 if ahead_tree == alone_tree else 1))


def check_parts(label, result, size, title, most=None):
    names = [os.path.basename(o["path"]) for o in result["outputs"]]
    wanted = [title + " Recovered.pst"] + ["%s Recovered%d.pst" % (title, n) for n in range(1, len(names))]
    if names != wanted:
        fail("%s: parts %s" % (label, names))
    if len(names) < 2:
        fail("%s: one part only" % label)
    for o in result["outputs"]:
        if not opens(o["path"]):
            fail("%s: pffinfo cannot open %s" % (label, o["path"]))
        # A part is opened only for an item that goes into it: none is left empty.
        elif items_in([o["path"]]) == 0:
            fail("%s: part %s holds no item" % (label, o["path"]))
        # A part ends once it passes the size, after at most one item more (an item here is small).
        if o["size"] > size + (most or 256 * 1024):
            fail("%s: part %s has %d bytes" % (label, o["path"], o["size"]))


def check_compact(tmp, store):
    """The compact modes on a store whose deleted mail has a file attached."""
    title = os.path.splitext(os.path.basename(store))[0]
    for mode in ("1071", "1073", "1074", "1076"):
        label = "mkpst compact %s" % mode
        dest = fresh(tmp, "compact" + mode)
        result = save(label, store, dest, ["--compact", mode])
        if not result:
            continue
        items = [i for i in (exported(result["outputs"][0]["path"]) or []) if i["word"] == "Message"]
        attached = [i for i in items if i["subject"] == "Gone inbox 2"]
        names = [n for i in attached for n in i["attachments"]]
        folder = os.path.join(dest, title)
        files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
        if len(attached) != 1:
            fail("%s: the mail with the file is there %d times" % (label, len(attached)))
        elif mode == "1076" and names:
            fail("%s: attachments kept: %s" % (label, names))
        elif mode == "1071" and not any(n.endswith(".zip") for n in names):
            fail("%s: no archive attached: %s" % (label, names))
        if mode in ("1073", "1074"):
            if not files:
                fail("%s: nothing in the attachment folder %s" % (label, folder))
            for path in files:
                if mode == "1074" and path.endswith(".zip") and run(["unzip", "-tq", path]).returncode != 0:
                    fail("%s: %s is no good archive" % (label, path))
            if mode == "1073" and not any(os.path.basename(p).endswith("notes.txt") for p in files):
                fail("%s: notes.txt is not in the attachment folder: %s" % (label, files))
        elif os.path.exists(folder):
            fail("%s: an attachment folder was made" % label)
        ROWS.append((label, len(items), result["kinds"]["mail"]["written"], len(items), 0))
        # A second save of the same kind finds the folder taken and numbers its own.
        if mode == "1073":
            again = save(label + " again", store, dest, ["--compact", mode])
            if again and not os.path.isdir(os.path.join(dest, title + "0")):
                fail("%s: the second save did not number its attachment folder" % label)


def check_stops(tmp):
    source = os.path.join(FILES_DIR, "aspose-net__SampleOstFile.ost")
    # The first part of a split of 1 MB holds this many items; the stop comes after the next one.
    # Every kind is written, so the stop counts items of every kind.
    probe = save("split probe", source, fresh(tmp, "probe"), ["--advance", "--split-size", "1M"])
    first = items_in([probe["outputs"][0]["path"]]) if probe else 0
    for label, args, n in (("stop normal", [], 1), ("stop Advance", ["--advance"], 7),
                           ("stop split part 2", ["--advance", "--split-size", "1M"], first + 1)):
        dest = fresh(tmp, re.sub(r"\W", "_", label))
        result = save(label, source, dest, args + ["--stop-after", str(n)], expect_ok=False)
        if not result:
            continue
        # A stopped save did not save every item: it ran, and its status says so.
        if not result["stopped"] or not result["ran"] or result["exit"] != 3:
            fail("%s: stopped %s, ran %s, exit %d" % (label, result["stopped"], result["ran"], result["exit"]))
        written = result["totals"]["written"]
        got = items_in([o["path"] for o in result["outputs"]])
        if written != n or got != n:
            fail("%s: %d reported written, %d in the files, %d wanted" % (label, written, got, n))
        on_disk = sorted(f for f in os.listdir(dest) if f.endswith(".pst"))
        if len(on_disk) != len(result["outputs"]):
            fail("%s: files %s, outputs %s" % (label, on_disk, result["outputs"]))
        if "--split-size" in args and len(on_disk) != 2:
            fail("%s: %d parts" % (label, len(on_disk)))
        ROWS.append((label, n, written, got, abs(got - n)))
    # A save into files stopped after some mails, its files made by the walk itself and through the
    # export queue (two makers): as many files as the report says were written, and that many.
    for fmt, ext in (("8", ".eml"), ("7", ".msg"), ("13", None)):
        for makers in ("0", "2"):
            label = "stop files %s, %s makers" % (fmt, makers)
            dest = fresh(tmp, re.sub(r"\W", "_", label))
            os.environ["QUORVAN_EXPORT_MAKERS"] = makers
            try:
                result = save(label, source, dest, ["--advance", "--format", fmt, "--stop-after", "7"], expect_ok=False)
            finally:
                os.environ.pop("QUORVAN_EXPORT_MAKERS", None)
            if not result:
                continue
            if not result["stopped"] or result["exit"] != 3:
                fail("%s: stopped %s, exit %d" % (label, result["stopped"], result["exit"]))
            written = result["totals"]["written"]
            folder = result.get("export_folder") or ""
            got = 0
            for dirpath, _, files in os.walk(folder):
                for name in files:
                    if ext:
                        got += name.endswith(ext)
                    else:
                        with open(os.path.join(dirpath, name), "rb") as f:
                            got += sum(1 for line in f if line.startswith(b"From - "))
            if written != 7 or got != 7:
                fail("%s: %d reported written, %d in the files, 7 wanted" % (label, written, got))
            ROWS.append((label, 7, written, got, abs(got - 7)))


def check_failures(tmp):
    source = os.path.join(FILES_DIR, "groupdocs-2mb__sample.pst")
    title = "groupdocs-2mb__sample"
    before = sha256(source)
    # An existing output and a dangling link of the next name are passed by, untouched.
    dest = fresh(tmp, "taken")
    taken = os.path.join(dest, title + " Recovered.pst")
    with open(taken, "wb") as f:
        f.write(b"mine")
    link = os.path.join(dest, title + " Recovered1.pst")
    os.symlink(os.path.join(dest, "nowhere"), link)
    result = save("existing names", source, dest, [])
    if result:
        if [os.path.basename(o["path"]) for o in result["outputs"]] != [title + " Recovered2.pst"]:
            fail("existing names: outputs %s" % result["outputs"])
        with open(taken, "rb") as f:
            if f.read() != b"mine":
                fail("existing names: the existing file was changed")
        if not os.path.islink(link) or os.path.exists(os.path.join(dest, "nowhere")):
            fail("existing names: the dangling link was followed or changed")
    # A destination under a regular file: refused, with the path and the reason.
    plain = os.path.join(tmp, "plain-file")
    with open(plain, "w") as f:
        f.write("x")
    result = save("under a file", source, os.path.join(plain, "sub"), [], expect_ok=False)
    if result is None or result["ran"] or result["exit"] == 0 or result["outputs"] or plain not in result["error"]:
        fail("under a file: %s" % (result and (result["error"], result["outputs"])))
    # The cloud mailbox needs its server, mail id and password descriptor: without them the usage,
    # and nothing is written.
    dest = fresh(tmp, "format16")
    p = subprocess.run([PSTSCAN, "save", source, "--dest", dest, "--format", "16", "--json"], capture_output=True,
                       timeout=300)
    if p.returncode != 2 or os.listdir(dest):
        fail("format 16 without its server: exit %d, %s" % (p.returncode, os.listdir(dest)))
    # A file-size limit while the store is written: reported, and what was written stays readable.
    dest = fresh(tmp, "limit")
    limited = subprocess.run(["bash", "-c", 'trap "" XFSZ; ulimit -f 600; exec "$0" "$@"', PSTSCAN, "save",
                              os.path.join(FILES_DIR, "aspose-net__SampleOstFile.ost"), "--advance", "--dest", dest,
                              "--json"], capture_output=True, timeout=900)
    lines = limited.stdout.decode("utf-8", "replace").strip().splitlines()
    report = json.loads(lines[-1]) if lines else None
    if report is None:
        fail("file-size limit: no report (exit %d)" % limited.returncode)
    else:
        total = report["totals"]
        if not report["failures"] and total["failed"] == 0 and report["ran"]:
            fail("file-size limit: reported as a success: %s" % total)
    check_limited_files(tmp)
    if sha256(source) != before:
        fail("failures: the source changed")


def check_limited_files(tmp):
    """A file-size limit during a save into files: the first file over it ends the save with the
    system's reason, the items after it are not reached; whether the walk writes each file itself or
    hands them to the export queue (two makers), the same report and the same folders and files."""
    source = os.path.join(FILES_DIR, "aspose-net__SampleOstFile.ost")
    for fmt in ("8", "13"):
        label = "file-size limit, format %s" % fmt
        runs = []
        for makers in ("0", "2"):
            dest = fresh(tmp, "limit-files-%s-%s" % (fmt, makers))
            env = dict(os.environ, QUORVAN_EXPORT_MAKERS=makers)
            p = subprocess.run(["bash", "-c", 'trap "" XFSZ; ulimit -f 40; exec "$0" "$@"', PSTSCAN, "save", source,
                                "--advance", "--format", fmt, "--dest", dest, "--json"], capture_output=True,
                               timeout=300, env=env)
            lines = p.stdout.decode("utf-8", "replace").strip().splitlines()
            report = json.loads(lines[-1]) if lines else None
            if report is None:
                fail("%s: no report (exit %d)" % (label, p.returncode))
                break
            # The dated output folder's name differs from run to run: paths are taken inside it.
            folder = (report.get("export_folder") or dest).rstrip("/")
            entries = []
            for dirpath, dirs, files in os.walk(folder):
                for name in dirs + files:
                    full = os.path.join(dirpath, name)
                    entries.append((os.path.relpath(full, folder), None if name in dirs else BOUNDARY.sub(b"=-B", read(full))))
            rows = [(f["step"], f["subject"], f["folder"], f["reason"].replace(folder, "OUT")) for f in report["failures"]]
            runs.append((report, sorted(entries), rows))
        if len(runs) < 2:
            continue
        (alone, alone_files, alone_rows), (queued, queued_files, queued_rows) = runs
        mails = alone["kinds"]["mail"]
        if mails["failed"] < 1 or mails["not_reached"] < 1 or "File too large" not in alone["error"]:
            fail("%s: the limit did not end the save: %s, %s" % (label, mails, alone["error"]))
        if queued["kinds"] != alone["kinds"] or queued_rows != alone_rows:
            fail("%s: reported %s %s with the queue, %s %s without" % (label, queued["kinds"], queued_rows[-2:],
                                                                       alone["kinds"], alone_rows[-2:]))
        if queued_files != alone_files:
            fail("%s: %d entries with the queue, %d without" % (label, len(queued_files), len(alone_files)))


def main():
    oracle_support.require("pffinfo", "pffexport", "readpst")
    tmp = tempfile.mkdtemp()
    try:
        check_files(tmp)
        check_deletions(tmp)
        check_dated_kinds(tmp)
        check_code_pages(tmp)
        check_generated_300(tmp)
        check_inner_mails(tmp)
        check_reading_ahead(tmp)
        check_stops(tmp)
        check_failures(tmp)
    finally:
        shutil.rmtree(tmp, True)
    print("%-44s %9s %8s %6s %10s" % ("case", "expected", "written", "equal", "differing"))
    for label, expected, written, equal, differing in ROWS:
        print("%-44s %9d %8d %6d %10d" % (label, expected, written, equal, differing))
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
