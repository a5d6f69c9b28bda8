"""The set-up the oracle tests share: their private folders and arguments, the readers they need,
python3-olefile, a file's hash, mkpst's stores, readpst run with one job, and the last line of a run.

The tests run as scripts, so python3 puts this folder first on their path and `import oracle_support`
finds this file; the failure list and the helpers of pstscan_common come along."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from pstscan_common import ITEM_DIR, fail, failures, pffexport_items, private_environment, read, run  # noqa: F401

SKIP = 77


def start(count):
    """The test's arguments (exactly `count` of them), after pointing its temporary and other private
    folders into a fresh folder of its own (see private_environment)."""
    if len(sys.argv) != count + 1:
        sys.exit("%s: %d arguments expected, see its usage" % (os.path.basename(sys.argv[0]), count))
    private_environment()
    return sys.argv[1:]


def files_dir(data):
    """The folder of the test data's mailbox files: its "files" folder where it has one."""
    files = os.path.join(data, "files")
    return files if os.path.isdir(files) else data


def require(*tools):
    """Ends the test as skipped when one of the programs is not installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(SKIP)


def import_olefile():
    """python3-olefile's module. Where another python3 without it comes first, the distribution's
    interpreter (which has it) runs the test instead; without it anywhere the test is skipped."""
    try:
        import olefile
        return olefile
    except ImportError:
        if os.path.exists("/usr/bin/python3") and \
                os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        print("SKIP: python3-olefile is not installed")
        sys.exit(SKIP)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def readpst(path, target, *options):
    """readpst's export of the store at `path` into `target` (made when missing), with one job: with
    its parallel jobs (its default) a run leaves out some mails now and then, of any store, the test
    data's too (one file gave 79, 77, 50 and 78 of 79 mails in four runs)."""
    os.makedirs(target, exist_ok=True)
    return run(["readpst", "-j", "0"] + list(options) + ["-o", target, path])


def make_store(mkpst, label, store, *args):
    """mkpst's store at `store`, made with the further arguments `args`; False (a failure under
    `label`, with mkpst's message) when mkpst refused."""
    p = run([mkpst, "--out", store] + list(args))
    if p.returncode != 0:
        fail("mkpst %s: %s" % (label, p.stderr.decode("utf-8", "replace").strip()))
        return False
    return True


def mail(subject, body, **extra):
    """A deleted mail of mkpst's description, from Ada to Bruno on 1 March 2024; `extra` adds fields."""
    item = {"kind": "mail", "subject": subject, "body": body,
            "from": {"name": "Ada Lindqvist", "email": "ada@example.org"},
            "to": [{"name": "Bruno Okafor", "email": "bruno@example.org"}],
            "delivery_time": "2024-03-01T09:30:00Z", "delete": True}
    item.update(extra)
    return item


# --- 8-bit texts in their own code pages ----------------------------------------------------------

# An ANSI store whose messages are in different code pages (the store's own, 1251, names its folder):
# (subject, code page, inner (subject, code page) of a mail attached to it, or None). pffexport reads
# a whole file in one code page; its dump of the raw values (-d) shows each message's bytes and the
# code page it declares, which must read them back as written.
CODE_PAGE_MAILS = [
    ("Отчёт за квартал", 1251, ("日本語の件名", 932)),
    ("会議の議事録", 932, None),
    ("Café crème brûlée", 1252, None),
]


def code_page_spec(deleted, mails=CODE_PAGE_MAILS):
    """mkpst's description of CODE_PAGE_MAILS in "Входящие" (deleted ones for the normal scan)."""
    items = []
    for subject, code_page, inner in mails:
        item = mail(subject, "%s.\r\n" % subject, code_page=code_page, delete=deleted)
        if inner:
            item["attachments"] = [{"embedded": {"kind": "mail", "subject": inner[0], "body": inner[0],
                                                 "code_page": inner[1]}}]
        items.append(item)
    return {"display_name": "Code pages", "folders": [{"path": "Входящие", "items": items}]}


def expected_code_pages(mails=CODE_PAGE_MAILS):
    """{subject: code page} of every message, the inner ones too."""
    out = {}
    for subject, code_page, inner in mails:
        out[subject] = code_page
        if inner:
            out[inner[0]] = inner[1]
    return out


def _item_values(path):
    """{property id: (type, raw bytes)} of pffexport's dump of one item's values."""
    values, entry, value_type, data = {}, None, None, None
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines() + [""]
    for line in lines:
        if line.startswith("Entry type:"):
            entry, value_type, data = int(line.split()[-1], 16), None, None
        elif line.startswith("Value type:"):
            value_type = int(line.split()[-1], 16)
        elif line.startswith("Value:"):
            data = bytearray()
        elif data is not None and line.startswith("0x") and ":" in line:
            data += bytes(int(h, 16) for h in line[12:12 + 49].split())
        elif not line.strip() and entry is not None:
            if data is not None:
                values.setdefault(entry, (value_type, bytes(data)))
            entry, data = None, None
    return values


def declared_subjects(store, tmp):
    """[(subject, code page)] of every item of an ANSI store, the attached ones too, each subject's
    bytes read in the code page its message declares (PR_MESSAGE_CODEPAGE); None when pffexport
    refuses the store."""
    import codecs
    target = os.path.join(tmp, os.path.basename(store) + ".values")
    p = run(["pffexport", "-q", "-d", "-m", "items", "-t", target, store])
    root = target + ".export"
    if p.returncode != 0 or not os.path.isdir(root):
        return None
    out = []
    for dirpath, _, files in os.walk(root):
        if "ItemValues.txt" not in files or not ITEM_DIR.match(os.path.basename(dirpath)):
            continue
        values = _item_values(os.path.join(dirpath, "ItemValues.txt"))
        code_page = int.from_bytes(values.get(0x3FFD, (3, b"\0\0\0\0"))[1][:4], "little")
        kind, raw = values.get(0x0037, (0x1E, b""))
        try:
            codec = codecs.lookup("cp%d" % code_page).name
        except LookupError:
            codec = "cp1252"
        subject = raw.decode("utf-16-le") if kind == 0x1F else raw.rstrip(b"\0").decode(codec, "replace")
        out.append((subject, code_page))
    shutil.rmtree(root, True)
    return out


def check_declared_subjects(label, store, tmp, expected):
    """Every message of `expected` ({subject: code page}) is in the ANSI store once, its subject
    written in that code page, which the message declares. The count of messages that were."""
    got = declared_subjects(store, tmp)
    if got is None:
        fail("%s: pffexport refuses %s" % (label, store))
        return 0
    found = dict(got)
    equal = 0
    for subject, code_page in expected.items():
        if subject not in found:
            fail("%s: no message reads %r in its declared code page (have %s)" % (label, subject, sorted(got)))
        elif found[subject] != code_page:
            fail("%s: %r declares code page %d, %d expected" % (label, subject, found[subject], code_page))
        else:
            equal += 1
    return equal


def pstscan_save(pstscan, command, source, dest, timeout=900, **kw):
    """pstscan `command` (a list: the command and its options) on `source` with --advance and --json:
    `write` writes dest/w.pst, the other commands save or export into the folder `dest`."""
    args = [pstscan, command[0], source, "--advance"] + command[1:]
    args += ["--out", os.path.join(dest, "w.pst")] if command[0] == "write" else ["--dest", dest]
    args.append("--json")
    return subprocess.run(args, capture_output=True, timeout=timeout, **kw)


def last_json(p):
    """The JSON object of a run's last line of output, or None."""
    lines = p.stdout.decode("utf-8", "replace").strip().splitlines()
    try:
        return json.loads(lines[-1]) if lines else None
    except ValueError:
        return None


def save_counts(command, r):
    """written, failed, filtered, skipped and not reached of the report of `save`, `write` or `export`."""
    keys = ("written", "failed", "filtered", "skipped", "not_reached")
    if command[0] == "export":
        totals = {"written": r["exported"], "failed": r["failed"], "skipped": r["left_out"],
                  "not_reached": r["not_reached"]}
    else:
        totals = r if command[0] == "write" else r["totals"]
    return {k: totals.get(k, 0) for k in keys}


def finish(passed="all checks passed"):
    """The exit code of a run, after its last line: the number of failures, else `passed`."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print(passed)
    return 0
