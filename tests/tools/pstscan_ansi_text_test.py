#!/usr/bin/env python3
"""The texts of ANSI mailboxes read the same through every command of pstscan.

- Every ANSI file of the test data (`pstscan detect` format 1): the subjects that `pstscan items`
  gives are the subjects that `pstscan load --advance` posts, kind by kind.
- Mailboxes that mkpst writes in the ANSI code pages 1251, 1252 and 932, each mail twice (once kept,
  once deleted): the subject of every mail comes back from `items` and `load --advance` (the kept
  ones), from `load` (the deleted ones the sweep recovers), and its body from `item`, as the text that
  went in; the mails' folder, named in the code page, comes back under its name from `load` and
  `load --advance`, and from the ANSI store that a save for an Outlook without Unicode stores writes.
"""
import collections
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures  # noqa: E402

PSTSCAN, MKPST, DATA = sys.argv[1], sys.argv[2], sys.argv[3]

# Kinds whose posted title is the item's subject.
SUBJECT_KINDS = ("mail", "appointment", "task", "journal")

# The fixture: per code page, mails whose subjects and bodies the code page holds.
FIXTURE = {
    1252: [("Café déjà vu", "Crème brûlée for €5,\r\nservi à 20 h."),
           ("Grüße aus Köln", "Straße, Übung, Äpfel.")],
    1251: [("Привет, мир", "Съешь же ещё этих мягких французских булок."),
           ("Отчёт за квартал", "Итого: 1 234 руб.")],
    932: [("日本語の件名", "本文はシフトJISで書かれています。"),
          ("ｶﾀｶﾅと漢字 ①", "改行\r\n二行目")],
}


# The fixture's folder, per code page: a name the code page holds.
FOLDER = {1252: "Entwürfe älter", 1251: "Входящие", 932: "受信トレイ"}


def run(*args):
    p = subprocess.run([PSTSCAN, *args], capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        fail(f"pstscan {' '.join(args)}: exit {p.returncode}: {p.stderr.strip()}")
        return None
    return json.loads(p.stdout)


def subjects_of_items(path):
    items = run("items", path, "--json")
    if items is None:
        return None
    return collections.Counter((o["kind_name"], o["subject"] or "") for o in items
                               if o["kind_name"] in SUBJECT_KINDS)


def subjects_of_load(path, *options):
    load = run("load", path, *options, "--json")
    if load is None:
        return None
    return collections.Counter((p["kind"], p["subject"]) for p in load["posted"] if p["kind"] in SUBJECT_KINDS)


def check_test_data():
    compared = 0
    for name in sorted(os.listdir(DATA)):
        if not name.endswith((".pst", ".ost")):
            continue
        path = os.path.join(DATA, name)
        detect = subprocess.run([PSTSCAN, "detect", path, "--json"], capture_output=True, text=True, timeout=60)
        if detect.returncode != 0 or json.loads(detect.stdout).get("format") != 1:
            continue
        items, load = subjects_of_items(path), subjects_of_load(path, "--advance")
        if items is None or load is None:
            continue
        compared += 1
        if items != load:
            fail(f"{name}: only items {sorted((items - load).elements())}; only load {sorted((load - items).elements())}")
        else:
            print(f"{name}: {sum(items.values())} subject(s) agree")
    if compared == 0:
        fail("no ANSI file of the test data was compared")


def check_fixture(tmp):
    for code_page, mails in FIXTURE.items():
        spec = {"folders": [{"path": FOLDER[code_page], "items": [
            {"kind": "mail", "subject": s, "body": b, "code_page": code_page, "delete": deleted,
             "from": {"name": "Ann", "email": "ann@example.org"},
             "to": [{"name": "Bob", "email": "bob@example.org"}],
             "delivery_time": "2024-05-06T07:08:09Z"} for deleted in (False, True) for s, b in mails]}]}
        spec_path = os.path.join(tmp, f"cp{code_page}.json")
        with open(spec_path, "w", encoding="utf-8") as f:
            json.dump(spec, f, ensure_ascii=False)
        path = os.path.join(tmp, f"cp{code_page}.pst")
        p = subprocess.run([MKPST, "--out", path, "--format", "ansi", "--code-page", str(code_page),
                            "--spec", spec_path], capture_output=True, text=True, timeout=120)
        if p.returncode != 0:
            fail(f"mkpst code page {code_page}: exit {p.returncode}: {p.stderr.strip()}")
            continue
        want = collections.Counter(("mail", s) for s, _ in mails)
        for label, got in (("items", subjects_of_items(path)), ("load", subjects_of_load(path)),
                           ("load --advance", subjects_of_load(path, "--advance"))):
            if got is not None and got != want:
                fail(f"code page {code_page}, {label}: subjects {sorted(got.elements())}, "
                     f"wanted {sorted(want.elements())}")
        for options in ((), ("--advance",)):
            out = run("load", path, "--json", *options)
            if out is not None and FOLDER[code_page] not in {f["name"] for f in out["folders"]}:
                fail(f"code page {code_page}, load {' '.join(options)}: folders {[f['name'] for f in out['folders']]}, "
                     f"none named {FOLDER[code_page]!r}")
        saved = os.path.join(tmp, f"saved{code_page}")
        os.mkdir(saved)
        if run("save", path, "--advance", "--dest", saved, "--outlook-version", "10.0", "--json") is not None:
            stores = [os.path.join(saved, n) for n in os.listdir(saved) if n.endswith(".pst")]
            out = run("load", stores[0], "--advance", "--json") if len(stores) == 1 else None
            if out is None:
                fail(f"code page {code_page}: the saved ANSI store is not there or not readable: {os.listdir(saved)}")
            else:
                names = {f["name"] for f in out["folders"]}
                subjects = collections.Counter(("mail", p["subject"]) for p in out["posted"] if p["kind"] == "mail")
                if FOLDER[code_page] not in names or subjects != want:
                    fail(f"code page {code_page}, saved ANSI store: folders {sorted(names)}, "
                         f"subjects {sorted(subjects.elements())}")
        bodies = {}
        for o in run("items", path, "--json") or []:
            if o["kind_name"] == "mail":
                item = run("item", path, str(o["nid"]), "--json")
                if item is not None:
                    bodies[o["subject"]] = item["body"]
        for subject, body in mails:
            if bodies.get(subject) != body:
                fail(f"code page {code_page}, item: body of {subject!r} is {bodies.get(subject)!r}, wanted {body!r}")
        print(f"code page {code_page}: {len(mails)} mail(s) read back as written")


check_test_data()
with tempfile.TemporaryDirectory() as tmp:
    check_fixture(tmp)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
