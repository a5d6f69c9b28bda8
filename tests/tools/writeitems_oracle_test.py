#!/usr/bin/env python3
"""The writers of appointments, contacts, lists, tasks, journal entries and notes against the
independent readers: `pstscan write --advance` writes every item a save takes into a new store, and
the new store is read back by pffexport, readpst and our own `pstscan items`.

For every file of FILES and for mkpst stores holding every kind (Unicode and ANSI: a recurring
appointment with a reminder, a contact born 1955 with addresses, phones and three e-mails, a
three-member list, tasks in every status, a journal entry, notes of colours 0 to 4; the series with a
deleted occurrence and two changed ones):
  - pffexport -m items -f all of output and source agree item by item (paired by kind and subject)
    on kind, subject, message flags (the bits an item keeps), plain body, attachments by name byte for byte (an embedded item, such as a changed
    occurrence of a series, by its kind and own fields), and the fields of the kind's own
    block that pffexport shows (start, end, location, busy status, first and last occurrence;
    names, e-mails, phones, addresses, birthday; start, due, status, percent, owner; colour; journal
    type, start and end), times to the millisecond; a list's members as `pstscan item` reads them;
  - readpst renders the output's contacts and appointments with the source's names, e-mails and
    summaries;
  - `pstscan items` of the output lists the source's items of every written kind;
  - a folder holding items of every kind (a mail first): each item lands in a folder of its own
    class (the folder itself for the mail, its siblings "Mixed (Calendar)" and so on for the others,
    as `pstscan load` of the output files them) with its plain body and RTF beside it;
  - items of every kind into an ANSI target, each in the code page its source declares (1251, 932,
    1252), which it declares too (pffexport's dump of the raw values).
Differences must be the ones EXPLAINED gives, field by field; a table per file and kind shows items,
written, equal and differing.

Usage: writeitems_oracle_test.py PSTSCAN MKPST TESTDATA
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
from oracle_support import fail, failures, pffexport_items, read, run

PSTSCAN, MKPST, DATA = oracle_support.start(3)
FILES_DIR = oracle_support.files_dir(DATA)

FILES = [
    "aspose-net__SampleOstFile.ost",
    "aspose-net__Test_part1.pst",
    "go-pst__32-bit.pst",
    "aspose-java__SampleContacts.pst",
    "go-pst__test-from-aspose.ost",
    "java-libpst__dist-list.pst",
    "aspose-java__MapiNoteToPST_out.pst",
]

# pffexport's item folders by kind, and this program's kind names.
KINDS = {"Appointment": "appointment", "Meeting": "appointment", "Contact": "contact",
         "DistributionList": "distlist", "Task": "task", "Activity": "journal", "Journal": "journal",
         "Note": "note"}
FIELD = re.compile(r"^([A-Za-z][A-Za-z0-9 ]*):\t+(.*)$")

# Fields of the kind's block that are not compared, and why.
NOT_COMPARED = {
    "Recurrence pattern": "the readable pattern text is the source's own (PidLidRecurrencePattern); the "
                          "writers copy the recurrence blob, which is compared byte for byte",
}

# The message flags an item keeps (read, unmodified, unsent, from me, resend, the notification bits);
# the store sets the others (has attachments) itself.
KEPT_FLAGS = 0x1 | 0x2 | 0x8 | 0x20 | 0x80 | 0x100 | 0x200

# Differences allowed per file and kind, and why. Anything else that differs fails the test.
EXPLAINED = {}

ROWS = []


def sections(path):
    """The sections of a pffexport item file: {section: {field: value}}."""
    out, current = {}, None
    for line in (read(path) or b"").decode("utf-8", "replace").splitlines():
        if line.endswith(":") and "\t" not in line:
            current = out.setdefault(line[:-1], {})
            continue
        m = FIELD.match(line)
        if m and current is not None:
            current.setdefault(m.group(1), m.group(2).strip())
    return out


def to_millisecond(value):
    m = TIME.match(value)
    return "%s.%s UTC" % (m.group(1), m.group(2)[:3]) if m else value


def embedded_fields(item_dir):
    """The kind and own fields of the item inside an attachment folder (the changed occurrences of a
    series carry their start, end, busy status and effective times here), times to the millisecond."""
    for dirpath, _, files in os.walk(item_dir):
        for name in sorted(files):
            prefix = name[:-4]
            if name.endswith(".txt") and prefix in KINDS:
                own = {}
                for section, fields in sections(os.path.join(dirpath, name)).items():
                    if section not in ("Message", "Body"):
                        own.update({k: to_millisecond(v) for k, v in fields.items() if k not in NOT_COMPARED})
                return (KINDS[prefix], tuple(sorted(own.items())))
    return None


def attachments(item_dir):
    out = collections.Counter()
    att_dir = os.path.join(item_dir, "Attachments")
    if os.path.isdir(att_dir):
        for name in sorted(os.listdir(att_dir)):
            full = os.path.join(att_dir, name)
            if os.path.isfile(full):
                out[(re.sub(r"^\d+_", "", name), read(full))] += 1
            else:
                out[("(embedded)", embedded_fields(full))] += 1
    return out


def describe(item_dir, prefix):
    s = sections(os.path.join(item_dir, prefix + ".txt"))
    message = s.get("Message", {})
    own = {}
    for name, fields in s.items():
        if name not in ("Message", "Body"):
            own.update(fields)
    body = read(os.path.join(item_dir, "Message.txt"))
    flags = re.match(r"^0x([0-9a-fA-F]+)", message.get("Flags", ""))
    return {
        "kind": KINDS[prefix],
        "subject": message.get("Subject", ""),
        "flags": int(flags.group(1), 16) & KEPT_FLAGS if flags else None,
        "body": None if body is None else body.rstrip(b"\0").rstrip(),
        "own": own,
        "attachments": attachments(item_dir),
    }


def exported_items(path, label):
    items = pffexport_items(path, lambda item_dir, kind: describe(item_dir, kind) if kind in KINDS else None)
    if items is None:
        fail("%s: pffexport refused %s" % (label, path))
        return []
    return [i for i in items if i is not None]


TIME = re.compile(r"^([A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2})\.(\d{9}) UTC$")


def same_value(source, written):
    """Equal, times to the millisecond: a time reaches the store as an automation date, which keeps
    whole milliseconds, and some meeting requests store times with finer digits."""
    if source == written:
        return True
    a, b = TIME.match(source), TIME.match(written or "")
    return bool(a and b and a.group(1) == b.group(1) and abs(int(a.group(2)) - int(b.group(2))) < 1000000)


def differences(source, written):
    diff = []
    if source["subject"] != written["subject"]:
        diff.append("subject")
    if source["flags"] != written["flags"]:
        diff.append("flags")
    if source["body"] and source["body"] != written["body"]:
        diff.append("body")
    for field, value in source["own"].items():
        if field not in NOT_COMPARED and value and not same_value(value, written["own"].get(field)):
            diff.append(field)
    if source.get("members") != written.get("members"):
        diff.append("members")
    if source["attachments"] != written["attachments"]:
        diff.append("attachments")
    return diff


def pair(sources, written):
    by_key = collections.defaultdict(list)
    for w in written:
        by_key[(w["kind"], w["subject"])].append(w)
    return [(s, by_key[(s["kind"], s["subject"])].pop(0) if by_key[(s["kind"], s["subject"])] else None)
            for s in sources]


def pstscan_write(label, source, out):
    result = pstscan_common.pstscan_write(PSTSCAN, label, source, out, ["--advance"])
    if result is None:
        return None
    for kind, counts in result["kinds"].items():
        if counts["written"] != counts["items"]:
            fail("%s: %d of %d %s items written" % (label, counts["written"], counts["items"], kind))
    return result


def list_members(path):
    """The members of every distribution list of a file, by subject, as `pstscan item` reads them."""
    p = run([PSTSCAN, "items", path, "--json"])
    if p.returncode != 0:
        return {}
    data = json.loads(p.stdout.decode("utf-8"))
    out = {}
    for i in data["items"] if isinstance(data, dict) else data:
        if i.get("kind") != 14:
            continue
        q = run([PSTSCAN, "item", path, str(i["nid"]), "--json"])
        if q.returncode == 0:
            item = json.loads(q.stdout.decode("utf-8"))
            out[i.get("subject") or ""] = [(m["name"], m["address"]) for m in item.get("members", [])]
    return out


def pstscan_items(path):
    """(kind, subject) of every item `pstscan items` lists that is not a mail."""
    p = run([PSTSCAN, "items", path, "--json"])
    if p.returncode != 0:
        return None
    data = json.loads(p.stdout.decode("utf-8"))
    items = data["items"] if isinstance(data, dict) else data
    return collections.Counter((i.get("kind"), i.get("subject") or "") for i in items if i.get("kind") not in (1, 13))


def readpst_cards(path, target):
    """The contacts' names and e-mails and the appointments' summaries that readpst renders."""
    p = oracle_support.readpst(path, target, "-q")
    if p.returncode != 0:
        return None
    lines = collections.Counter()
    for dirpath, _, files in os.walk(target):
        for name in files:
            for line in (read(os.path.join(dirpath, name)) or b"").decode("utf-8", "replace").splitlines():
                if re.match(r"^(FN|N|ORG|ADR[^:]*|EMAIL[^:]*|SUMMARY|BDAY|TEL[^:]*|LOCATION|DTSTART[^:]*|DTEND[^:]*|RRULE):", line):
                    lines[line.strip()] += 1
    shutil.rmtree(target, ignore_errors=True)
    return lines


def check_store(label, source, tmp):
    out = os.path.join(tmp, re.sub(r"[^A-Za-z0-9_.-]", "_", label) + ".out.pst")
    result = pstscan_write(label, source, out)
    if result is None:
        return
    sources = exported_items(source, label + " (source)")
    written = exported_items(out, label)
    for items, path in ((sources, source), (written, out)):
        members = list_members(path)
        for item in items:
            if item["kind"] == "distlist":
                item["members"] = members.get(item["subject"])
    per_kind = collections.defaultdict(lambda: {"items": 0, "equal": 0, "differing": collections.Counter()})
    allowed = EXPLAINED.get(label, {})
    for s, w in pair(sources, written):
        row = per_kind[s["kind"]]
        row["items"] += 1
        if w is None:
            fields = ["missing"]
        else:
            fields = differences(s, w)
        if not fields:
            row["equal"] += 1
        for field in fields:
            row["differing"][field] += 1
            if field not in allowed.get(s["kind"], ()):
                values = (s, w) if field == "flags" else (s["own"], w["own"] if w else {})
                fail("%s: %s %r differs in %s (source %r, written %r)" % (
                    label, s["kind"], s["subject"], field, values[0].get(field), values[1].get(field)))
    kinds = result["kinds"]
    for kind, row in sorted(per_kind.items()):
        ROWS.append((label, kind, row["items"], kinds.get(kind, {}).get("written", 0), row["equal"],
                     dict(row["differing"])))
    theirs = readpst_cards(source, os.path.join(tmp, "readpst-source"))
    ours = readpst_cards(out, os.path.join(tmp, "readpst-out"))
    if ours is None:
        fail("%s: readpst cannot read the output" % label)
    elif theirs is not None and ours != theirs:
        fail("%s: readpst renders other cards: %s" % (label, dict((theirs - ours) + (ours - theirs))))
    ours_items, theirs_items = pstscan_items(out), pstscan_items(source)
    if ours_items is not None and theirs_items is not None and ours_items != theirs_items:
        fail("%s: pstscan items of the output lists other items: %s" % (
            label, dict((theirs_items - ours_items) + (ours_items - theirs_items))))
    os.remove(out)


EVERY_KIND = {
    "display_name": "Every kind",
    "folders": [
        {"path": "Calendar", "items": [
            {"kind": "appointment", "subject": "Daily stand-up", "start": "2024-03-04T09:00:00Z",
             "end": "2024-03-04T09:15:00Z", "location": "Room 4", "recurring": True, "daily_occurrences": 10,
             "deleted_occurrences": [3],
             "changed_occurrences": [
                 {"occurrence": 1, "start": "2024-03-05T10:00:00Z", "end": "2024-03-05T10:20:00Z",
                  "location": "Room 5"},
                 {"occurrence": 6, "start": "2024-03-10T08:30:00Z", "end": "2024-03-10T08:45:00Z"}],
             "reminder_minutes": 15, "busy_status": 2, "body": "Every morning."},
            {"kind": "appointment", "subject": "Review", "start": "2024-03-05T13:00:00Z",
             "end": "2024-03-05T14:30:00Z", "location": "Room 7", "busy_status": 3, "importance": 0,
             "attachments": [{"name": "agenda.txt", "text": "1. figures\n2. plans\n"}]},
        ]},
        {"path": "Contacts", "items": [
            {"kind": "contact", "given_name": "Ada", "surname": "Lindqvist", "email": "ada@example.org",
             "email2": "ada.home@example.org", "email3": "ada.old@example.org", "business_phone": "+46 8 123 45",
             "home_phone": "+46 8 765 43", "mobile_phone": "+46 70 111 22", "company": "Figures AB",
             "birthday": "1955-03-04T00:00:00Z",
             "business_address": {"street": "Storgatan 1", "city": "Stockholm", "postal_code": "111 22",
                                  "country": "Sweden"},
             "home_address": {"street": "Lillgatan 2", "city": "Uppsala", "state": "Uppland",
                              "postal_code": "753 10", "country": "Sweden"}},
            {"kind": "distlist", "subject": "Team", "members": [
                {"name": "Ada Lindqvist", "email": "ada@example.org"},
                {"name": "Bruno Okafor", "email": "bruno@example.org"},
                {"name": "Chen Wei", "email": "chen@example.org"}]},
        ]},
        {"path": "Tasks", "items": [
            {"kind": "task", "subject": "Task in status %d" % status, "status": status,
             "percent_complete": [0.0, 0.25, 1.0, 0.5, 0.75][status], "owner": "Ada",
             "start": "2024-03-01T00:00:00Z", "due": "2024-03-08T00:00:00Z", "importance": status % 3}
            for status in range(5)]},
        {"path": "Journal", "items": [
            {"kind": "journal", "subject": "Call with Bruno", "journal_type": "Phone call",
             "start": "2024-03-01T10:00:00Z", "end": "2024-03-01T10:45:00Z", "body": "About the figures."}]},
        {"path": "Notes", "items": [
            {"kind": "note", "body": "Note of colour %d\r\nSecond line" % colour, "color": colour,
             "modification_time": "2024-03-01T08:00:00Z"} for colour in range(5)]},
    ],
}


RTF_DOC = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Rich text of the item.\\par}"

# One folder holding items of every kind (its class is that of its first item, a mail), each with a
# plain body and most with RTF beside it. Each item must reach a folder of its own class: the mail the
# folder itself, the others its sibling named after their class; and each keeps both body forms.
MIXED_FOLDER = "Mixed"
MIXED_CASES = [
    # (kind, subject, folder it must land in, fields)
    ("mail", "Mixed mail", "Mixed", {"rtf": RTF_DOC}),
    ("appointment", "Mixed appointment", "Mixed (Calendar)",
     {"start": "2024-03-05T10:00:00Z", "end": "2024-03-05T11:00:00Z", "rtf": RTF_DOC}),
    ("contact", "Mixed contact", "Mixed (Contacts)", {"given_name": "Mixed", "surname": "Contact"}),
    ("task", "Mixed task", "Mixed (Tasks)", {"status": 1, "rtf": RTF_DOC}),
    ("journal", "Mixed journal", "Mixed (Journal)",
     {"journal_type": "Phone call", "start": "2024-03-01T10:00:00Z", "end": "2024-03-01T10:30:00Z", "rtf": RTF_DOC}),
    ("note", "Mixed note", "Mixed (Notes)", {"rtf": RTF_DOC}),
    # "Deleted Items" keeps items of every kind, as Outlook's own does.
    ("appointment", "Deleted appointment", "Deleted Items",
     {"start": "2024-03-06T10:00:00Z", "end": "2024-03-06T11:00:00Z"}),
]
# A folder's kind as the reader gives it: its items' kind plus one for kinds 8 to 12, else 6.
FOLDER_KIND = {"mail": 6, "appointment": 9, "contact": 10, "task": 13, "journal": 11, "note": 12}


def check_mixed_folder(tmp):
    """The items of the mixed folder written from Unicode and ANSI sources: the folder and its kind each
    lands in (as `pstscan load` of the output files it), and its plain body and RTF (`pstscan item`)."""
    folders = {}
    for kind, subject, target, fields in MIXED_CASES:
        item = {"kind": kind, "subject": subject, "body": "Plain body of %s." % subject,
                "delivery_time": "2024-03-01T09:30:00Z"}
        item.update(fields)
        folders.setdefault(target if target == "Deleted Items" else MIXED_FOLDER, []).append(item)
    spec = os.path.join(tmp, "mixed.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump({"display_name": "Mixed", "folders": [{"path": k, "items": v} for k, v in folders.items()]}, f)
    for fmt in ("unicode", "ansi"):
        label = "mkpst-mixed-folder-%s" % fmt
        store = os.path.join(tmp, label + ".pst")
        if not oracle_support.make_store(MKPST, fmt, store, "--format", fmt, "--spec", spec):
            continue
        out = os.path.join(tmp, label + ".out.pst")
        result = pstscan_write(label, store, out)
        if result is None:
            continue
        p = run([PSTSCAN, "load", out, "--advance", "--json"])
        if p.returncode != 0:
            fail("%s: pstscan load of the output failed" % label)
            continue
        loaded = json.loads(p.stdout.decode("utf-8"))
        folders = {f["id"]: f for f in loaded["folders"]}
        posted = {i["nid"]: i for i in loaded["posted"]}
        nids = {i.get("subject"): i["nid"] for i in json.loads(run([PSTSCAN, "items", out, "--json"]).stdout)}
        equal = 0
        for kind, subject, folder, fields in MIXED_CASES:
            wrong = []
            i = posted.get(nids.get(subject))
            f = folders.get(i["folder_id"]) if i else None
            want_kind = 6 if folder == "Deleted Items" else FOLDER_KIND[kind]
            if not f or (f["name"], f["kind"]) != (folder, want_kind):
                wrong.append("folder %r of kind %s, %r of kind %d expected" % (
                    f and f["name"], f and f["kind"], folder, want_kind))
            q = run([PSTSCAN, "item", out, str(nids.get(subject, 0)), "--json"])
            read_back = json.loads(q.stdout.decode("utf-8")) if q.returncode == 0 else {}
            if read_back.get("body") != "Plain body of %s." % subject:
                wrong.append("plain body %r" % read_back.get("body"))
            if "rtf" in fields and not read_back.get("rtf_compressed"):
                wrong.append("no RTF body")
            for w in wrong:
                fail("%s: %s %r: %s" % (label, kind, subject, w))
            equal += not wrong
        ROWS.append((label, "every kind", len(MIXED_CASES), result["written"], equal, {}))
        os.remove(out)


# Items of other kinds in their own code pages (an ANSI source in code page 1251): (kind, subject,
# code page, fields).
CODE_PAGE_ITEMS = [
    ("appointment", "Совещание отдела", 1251, {"start": "2024-03-05T10:00:00Z", "end": "2024-03-05T11:00:00Z",
                                               "location": "Переговорная"}),
    ("task", "報告書を送る", 932, {"due": "2024-03-08T00:00:00Z", "status": 1, "owner": "山田"}),
    ("contact", "Пётр Иванов", 1251, {"given_name": "Пётр", "surname": "Иванов", "email": "petr@example.org"}),
    ("note", "Café notes", 1252, {"body": "Café notes"}),
]


def check_code_pages(tmp):
    """Items of other kinds into an ANSI target, each in the code page its source declares (which it
    declares too): pffexport's dump of the raw values reads every subject back in it."""
    items = [dict({"kind": kind, "subject": subject, "code_page": code_page}, **fields)
             for kind, subject, code_page, fields in CODE_PAGE_ITEMS]
    spec = os.path.join(tmp, "code-pages.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump({"display_name": "Code pages", "folders": [{"path": "Разное", "class": "IPF.Note", "items": items}]},
                  f, ensure_ascii=False)
    store = os.path.join(tmp, "code-pages.pst")
    if not oracle_support.make_store(MKPST, "code pages", store, "--format", "ansi", "--code-page", "1251",
                                     "--spec", spec):
        return
    label = "mkpst-code-pages-ansi-target"
    out = os.path.join(tmp, label + ".pst")
    result = pstscan_common.pstscan_write(PSTSCAN, label, store, out, ["--advance", "--ansi-target"])
    if result is None:
        return
    expected = {subject: code_page for _, subject, code_page, _ in CODE_PAGE_ITEMS}
    equal = oracle_support.check_declared_subjects(label, out, tmp, expected)
    ROWS.append((label, "every kind", len(expected), result["written"], equal, {}))


def main():
    oracle_support.require("pffexport", "readpst")
    with tempfile.TemporaryDirectory() as tmp:
        for name in FILES:
            source = os.path.join(FILES_DIR, name)
            if not os.path.isfile(source):
                fail("%s: not in the test data" % name)
                continue
            check_store(name, source, tmp)
        spec = os.path.join(tmp, "every-kind.json")
        with open(spec, "w", encoding="utf-8") as f:
            json.dump(EVERY_KIND, f)
        for fmt in ("unicode", "ansi"):
            store = os.path.join(tmp, "every-kind-%s.pst" % fmt)
            if not oracle_support.make_store(MKPST, fmt, store, "--format", fmt, "--spec", spec):
                continue
            check_store("mkpst-every-kind-%s" % fmt, store, tmp)
        check_mixed_folder(tmp)
        check_code_pages(tmp)
    print("%-40s %-12s %6s %8s %6s  %s" % ("file", "kind", "items", "written", "equal", "differing"))
    for label, kind, items, written, equal, differing in ROWS:
        print("%-40s %-12s %6d %8d %6d  %s" % (label, kind, items, written, equal,
                                               ", ".join("%s %d" % kv for kv in sorted(differing.items())) or "-"))
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
