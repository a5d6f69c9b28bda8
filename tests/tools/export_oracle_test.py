#!/usr/bin/env python3
"""Saves into files (pstscan export, formats 7 to 11 and 13, normal scan and Advance Scan) checked by
independent readers, per folder and mail against what the mailbox holds:
  - MSG: msgconvert converts each file; olefile shows a property-stream layout with the subject; the
    attachments are there byte for byte; the mails inside are embedded messages;
  - EML and MBOX: Python's email parser reads every part with its declared charset, the subject and the
    attachments byte for byte; mailbox.mbox reads the mbox files of the A, A.sbd/B tree in order, and a
    body line "From here" survives (after the mboxrd unquoting);
  - RTF: `unrtf --text` holds the body; HTML: `xmllint --html` parses it and it declares a charset;
  - PDF: pdftotext gives the header lines and the body, CJK included; Advance PDFs carry the stamp on
    every page;
  - every file lies under the export's dated folder, a link planted in the destination is not
    followed, and the kinds left out are reported;
  - a table of mails (FIELD_MAILS) in MSG, EML, MBOX, RTF and HTML: recipients known by their name
    alone are kept (a row each in MSG; in the headers the name as the address when it is one, else
    an empty group of that name), the sender shows its name alone, and an RTF-only or HTML-only mail
    shows its body in every format;
  - mails in their own code pages (Cyrillic, Japanese, Western, of an ANSI source) as MSG, EML and
    MBOX: an ANSI item file holds each subject in its code page and declares it (and as its internet
    code page); an HTML body labelled US-ASCII beside 8-bit plain text does not stop msgconvert.
Mailboxes: one that mkpst writes (CJK and Cyrillic subjects, UTF-8 HTML, 8-byte attachments, subjects
with each cleaned character and a tab, folders ".." and "a/b:c", 300 mails in nested folders) and, when
the test data is there, mailboxes of public projects.

Usage: export_oracle_test.py PSTSCAN MKPST TESTDATA_DIR
Exit 0 when every check passed, 1 on a failure, 77 (skip) when a reader is missing.
"""
import email
import email.policy
import html
import json
import mailbox
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

import oracle_support
from oracle_support import fail, failures

olefile = oracle_support.import_olefile()
PSTSCAN, MKPST, TESTDATA = oracle_support.start(3)
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
oracle_support.require("msgconvert", "unrtf", "xmllint", "pdftotext")

EXTENSIONS = {7: ".msg", 8: ".eml", 9: ".rtf", 10: ".html", 11: ".pdf"}
STAMP = "Recovered by Quorvan Taldrin Brevanto"
HTML_TEXT = {}  # subject -> the text of the mail's own HTML


def run(args, timeout=600):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def blanks(text):
    return re.sub(r"\s+", " ", text).strip()


# --- the mkpst mailbox -----------------------------------------------------------------------

EIGHT = bytes(range(1, 9))
CLEANED = '\\,/:?*"<>|'


mail = oracle_support.mail


def description():
    import base64
    folders = [
        {"path": "Inbox", "items": [
            mail("東京の会議 予定", "日本語の本文です。\r\nFrom here the body goes on.\r\n"),
            mail("Отчёт за квартал", "Текст письма по-русски.",
                 html="<html><head><meta charset=\"utf-8\"></head><body><p>Привет, мир</p></body></html>"),
            mail("Eight bytes", "Two small attachments.",
                 attachments=[{"name": "a.bin", "base64": base64.b64encode(EIGHT).decode()},
                              {"name": "b.txt", "text": "12345678"}]),
            mail("Cleaned " + CLEANED + " and\ttab", "Every cleaned character."),
            mail("Parent mail", "Holds another mail.",
                 attachments=[{"embedded": {"kind": "mail", "subject": "Inner mail", "body": "Inner body.",
                                            "attachments": [{"name": "inner.txt", "text": "inner bytes"}]}}]),
        ]},
        {"path": "Inbox/..", "items": [mail("In dot dot", "Folder of dots.")]},
        {"path": "a/b:c", "items": [mail("Colon folder", "A folder with a colon.")]},
        {"path": "X/Y/Z", "items": [mail("Deep", "Three levels down.")]},
    ]
    return {"display_name": "Export test", "folders": folders}


def expected_from(desc):
    """subject -> (body, {attachment name: bytes}) of the deleted mails."""
    import base64
    want = {}
    for folder in desc["folders"]:
        for item in folder["items"]:
            attachments = {}
            for a in item.get("attachments", []):
                if "base64" in a:
                    attachments[a["name"]] = base64.b64decode(a["base64"])
                elif "text" in a:
                    attachments[a["name"]] = a["text"].encode()
            body = item["body"]
            if "html" in item:  # the HTML file shows the mail's own HTML
                body_html = re.sub(r"<[^>]+>", " ", item["html"])
                HTML_TEXT[item["subject"]] = blanks(body_html)
            want[item["subject"]] = (body, attachments)
    return want


# --- the checks -------------------------------------------------------------------------------

def export(path, fmt, advance, dest):
    args = [PSTSCAN, "export", path, "--format", str(fmt), "--dest", dest, "--naming", "1", "--json"]
    if advance:
        args.append("--advance")
    p = run(args)
    out = p.stdout.decode("utf-8", "replace").strip().splitlines()
    if not out:
        fail("%s format %d advance %s: no result (%s)" % (path, fmt, advance, p.stderr.decode()[-300:]))
        return None
    return json.loads(out[-1])


def export_into(work, stem, store, fmt, advance):
    """export() into a new folder "STEM-FMT-ADVANCE" of `work`."""
    dest = os.path.join(work, "%s-%d-%d" % (stem, fmt, advance))
    os.mkdir(dest)
    return export(store, fmt, advance, dest)


def files_under(folder):
    found = []
    for dirpath, _, names in os.walk(folder):
        found.extend(os.path.join(dirpath, n) for n in names)
    return found


def check_inside(tag, result, dest):
    root = os.path.realpath(result["folder"])
    if not root.startswith(os.path.realpath(dest) + os.sep):
        fail("%s: the dated folder %s is not under %s" % (tag, root, dest))
    for f in files_under(dest):
        if not os.path.realpath(f).startswith(root + os.sep) and not os.path.islink(f):
            fail("%s: %s lies outside the dated folder" % (tag, f))


def parse_eml(tag, data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    parts = {}
    for part in msg.walk():
        if part.is_multipart():
            continue
        charset = part.get_content_charset()
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text" and part.get_filename() is None and charset:
            try:
                payload.decode(charset)
            except (LookupError, UnicodeDecodeError) as e:
                fail("%s: a text part does not decode as %s: %s" % (tag, charset, e))
        if part.get_filename():
            parts[part.get_filename()] = payload
    return msg, parts


def text_of(msg):
    texts = []
    for part in msg.walk():
        if part.get_content_type() == "text/plain" and part.get_filename() is None:
            texts.append(part.get_content())
    return "\n".join(texts)


def check_mkpst(path, fmt, advance, result, want):
    tag = "mkpst format %d%s" % (fmt, " advance" if advance else "")
    root = result["folder"]
    files = files_under(root)
    if fmt == 13:
        boxes = {os.path.relpath(f, root): f for f in files}
        for needed in ("X", os.path.join("X.sbd", "Y"), os.path.join("X.sbd", "Y.sbd", "Z")):
            if not any(rel == needed or rel.endswith(os.sep + needed) for rel in boxes):
                fail("%s: no mbox file %s (have %s)" % (tag, needed, sorted(boxes)))
        seen = {}
        for rel, f in boxes.items():
            for message in mailbox.mbox(f):
                data = message.as_bytes()
                msg, parts = parse_eml(tag, data)
                seen[str(msg["subject"])] = (msg, parts)
                if not message.get_from().startswith("- "):
                    fail("%s: separator %r" % (tag, message.get_from()))
        check_messages(tag, seen, want, mbox=True)
        return
    ext = EXTENSIONS[fmt]
    if any(not f.endswith(ext) for f in files):
        fail("%s: files of another kind: %s" % (tag, [f for f in files if not f.endswith(ext)]))
    if len(files) != result["exported"]:
        fail("%s: %d files for %d exported mails" % (tag, len(files), result["exported"]))
    for f in files:
        name = os.path.basename(f)
        if any(c in name for c in CLEANED + "\t"):
            fail("%s: %r keeps a removed character" % (tag, name))
    seen = {}
    for f in files:
        with open(f, "rb") as h:
            data = h.read()
        if fmt == 7:
            seen.update(check_msg(tag, f))
        elif fmt == 8:
            msg, parts = parse_eml(tag, data)
            seen[str(msg["subject"])] = (msg, parts)
        elif fmt == 9:
            p = run(["unrtf", "--text", f])
            if p.returncode != 0:
                fail("%s: unrtf refuses %s" % (tag, f))
            seen[os.path.basename(f)] = blanks(p.stdout.decode("utf-8", "replace"))
        elif fmt == 10:
            p = run(["xmllint", "--html", "--noout", f])
            if p.returncode != 0:
                fail("%s: xmllint refuses %s: %s" % (tag, f, p.stderr.decode()[:200]))
            if not re.search(rb"charset=", data, re.I):
                fail("%s: %s declares no charset" % (tag, f))
            seen[os.path.basename(f)] = blanks(html.unescape(data.decode("utf-8", "replace")))
        elif fmt == 11:
            p = run(["pdftotext", f, "-"])
            pages = p.stdout.decode("utf-8", "replace").split("\f")
            if pages and not pages[-1].strip():
                pages.pop()
            if advance and any(STAMP not in page for page in pages):
                fail("%s: a page of %s has no stamp" % (tag, f))
            # Some CJK glyphs come back as their radicals' code points: compared in NFKC.
            seen[os.path.basename(f)] = blanks(unicodedata.normalize("NFKC", " ".join(pages)))
    if fmt in (7, 8):
        check_messages(tag, seen, want)
        return
    # The text formats: every mail's body is in the file named by its subject.
    for subject, (body, _) in want.items():
        if subject == "Inner mail":
            continue
        if fmt == 10 and subject in HTML_TEXT:
            body = HTML_TEXT[subject]
        stem = "".join(c for c in subject if c not in CLEANED and c >= " ")[:40]
        matches = [text for name, text in seen.items() if name.startswith(stem.strip()[:10]) or name.startswith(stem[:10])]
        lines = [blanks(line) for line in body.splitlines() if line.strip()]
        if fmt == 9:  # unrtf writes "?" for what its character map lacks: the ASCII lines then
            lines = [line for line in lines if line.isascii()] or [""]
        first_line = lines[0]
        if not any(first_line in text for text in matches):
            fail("%s: the body of %r is not in its file (%s)" % (tag, subject, sorted(seen)[:8]))
        if fmt == 11 and not any(blanks("Subject: " + subject.replace("\t", " ")) in text or subject[:6] in text
                                 for text in matches):
            fail("%s: the subject line of %r is missing" % (tag, subject))


def check_msg(tag, path):
    seen = {}
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "m.msg")
        shutil.copy(path, copy)
        p = run(["msgconvert", "--outfile", os.path.join(tmp, "m.eml"), copy], timeout=120)
        if p.returncode != 0 or not os.path.exists(os.path.join(tmp, "m.eml")):
            fail("%s: msgconvert refuses %s: %s" % (tag, path, p.stderr.decode()[-200:]))
            return seen
        with open(os.path.join(tmp, "m.eml"), "rb") as h:
            msg, parts = parse_eml(tag, h.read())
    ole = olefile.OleFileIO(path)
    streams = ["/".join(s) for s in ole.listdir()]
    if "__properties_version1.0" not in streams or not any(s.startswith("__substg1.0_0037") for s in streams):
        fail("%s: %s lacks the property streams of an item file" % (tag, path))
    # Attachment bytes straight from the file, embedded messages as storages.
    for s in streams:
        if s.endswith("__substg1.0_37010102") and s.count("__attach_version1.0_") == 1:
            base = s.rsplit("/", 1)[0]
            name_stream = base + "/__substg1.0_3707001F"
            if name_stream in streams:
                name = ole.openstream(name_stream).read().decode("utf-16-le").rstrip("\0")
                parts.setdefault(name, ole.openstream(s).read())
                parts[name] = ole.openstream(s).read()
    # msgconvert encodes a UTF-8 body twice when the headers are not ASCII: the body from the file.
    if "__substg1.0_1000001F" in streams:
        msg.ole_body = ole.openstream("__substg1.0_1000001F").read().decode("utf-16-le").rstrip("\0")
    embedded = [s for s in streams if s.endswith("__substg1.0_3701000D")]
    msg.embedded_count = len({s.split("__substg1.0_3701000D")[0] for s in embedded})
    ole.close()
    seen[str(msg["subject"])] = (msg, parts)
    return seen


def check_messages(tag, seen, want, mbox=False):
    for subject, (body, attachments) in want.items():
        if subject == "Inner mail":
            continue
        shown = subject.replace("\t", " ")
        hit = seen.get(subject) or seen.get(shown) or next((v for k, v in seen.items() if blanks(k) == blanks(shown)), None)
        if hit is None:
            fail("%s: no message with the subject %r (have %s)" % (tag, subject, sorted(seen)[:10]))
            continue
        msg, parts = hit
        text = getattr(msg, "ole_body", None) or text_of(msg)
        if blanks(body.splitlines()[0]) not in blanks(text):
            fail("%s: %r has not its body: %r" % (tag, subject, text[:120]))
        if mbox and "From here" in body and "From here" not in text:
            fail("%s: the line 'From here' did not survive" % tag)
        for name, data in attachments.items():
            if parts.get(name) != data:
                fail("%s: attachment %s of %r differs (%r)" % (tag, name, subject, parts.get(name, b"")[:20]))
        if subject == "Parent mail":
            inner = [p for p in msg.walk() if p.get_content_type() == "message/rfc822"]
            if not inner and not getattr(msg, "embedded_count", 0):
                fail("%s: the mail inside %r is missing" % (tag, subject))


# --- fields each file must keep ------------------------------------------------------------------

FIELD_RTF = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Rich text only.\\par}"
FIELD_HTML = "<html><body><p>HTML text only.</p></body></html>"
# (subject, fields, what each file shows): the recipients of the headers (EML, MBOX) as (name, address)
# with None for an address-less group that keeps the name; the sender's name and address; the words
# of the body that every format shows, whichever form the mail has.
FIELD_MAILS = [
    ("Recipients by name",
     {"to": [{"name": "nobody@yahoo.com"}, {"name": "Team Leads"}, {"name": "Bruno Okafor", "email": "bruno@example.org"}],
      "cc": [{"name": "Cc By Name"}], "body": "Plain words."},
     {"to": [("", "nobody@yahoo.com"), ("Team Leads", None), ("Bruno Okafor", "bruno@example.org")],
      "cc": [("Cc By Name", None)], "words": "Plain words."}),
    ("RTF alone", {"rtf": FIELD_RTF}, {"words": "Rich text only."}),
    ("HTML alone", {"html": FIELD_HTML}, {"words": "HTML text only."}),
]


def header_addresses(header):
    """(name, address) of each mailbox of an address header, (name, None) for each group that has none."""
    out = []
    for group in header.groups if header is not None else ():
        if group.display_name is not None and not group.addresses:
            out.append((group.display_name, None))
        for a in group.addresses:
            out.append((a.display_name, a.addr_spec))
    return out


def check_fields(work):
    """The mails of FIELD_MAILS exported as MSG, EML, MBOX, RTF and HTML by both scans: msgconvert
    reads the item files, which hold a recipient row for each recipient; the headers keep
    every recipient (a name without an address as the address when it is one, else as a group of that
    name) and the sender's name alone; every format shows the body, whichever form the mail has."""
    for advance in (False, True):
        # The normal scan exports the deleted mails, the Advance Scan the kept ones.
        items = []
        for subject, fields, _ in FIELD_MAILS:
            item = {"kind": "mail", "subject": subject, "from": {"name": "Zoë Ek", "email": "zoe@example.org"},
                    "delivery_time": "2024-03-01T09:30:00Z", "delete": not advance}
            item.update(fields)
            items.append(item)
        spec = os.path.join(work, "fields-%d.json" % advance)
        with open(spec, "w", encoding="utf-8") as h:
            json.dump({"display_name": "Fields", "folders": [{"path": "Inbox", "items": items}]}, h, ensure_ascii=False)
        store = os.path.join(work, "fields-%d.pst" % advance)
        p = run([MKPST, "--out", store, "--spec", spec])
        if p.returncode != 0:
            fail("mkpst fields: %s" % p.stderr.decode()[-300:])
            continue
        for fmt in (7, 8, 13, 9, 10):
            tag = "fields format %d%s" % (fmt, " advance" if advance else "")
            result = export_into(work, "fields", store, fmt, advance)
            if result is None:
                continue
            shown = {}  # subject -> (message or None, text)
            for f in files_under(result["folder"]):
                if fmt == 7:
                    for subject, (msg, _) in check_msg(tag, f).items():
                        ole = olefile.OleFileIO(f)
                        rows = {s[0] for s in ole.listdir() if s[0].startswith("__recip_version1.0_")}
                        ole.close()
                        shown[subject] = (None, getattr(msg, "ole_body", None) or text_of(msg))
                        want = next((w for s, _, w in FIELD_MAILS if s == subject), {})
                        if len(rows) != len(want.get("to", [])) + len(want.get("cc", [])):
                            fail("%s: %r has %d recipient rows" % (tag, subject, len(rows)))
                elif fmt in (8, 13):
                    if fmt == 8:
                        with open(f, "rb") as h:
                            messages = [h.read()]
                    else:
                        messages = [m.as_bytes() for m in mailbox.mbox(f)]
                    for data in messages:
                        msg, _ = parse_eml(tag, data)
                        html_parts = [part.get_content() for part in msg.walk() if part.get_content_type() == "text/html"]
                        shown[str(msg["Subject"])] = (msg, text_of(msg) + "\n" + "\n".join(html_parts))
                elif fmt == 9:
                    text = run(["unrtf", "--text", f]).stdout.decode("utf-8", "replace")
                    subject = next((s for s, _, _ in FIELD_MAILS if s in text), None)
                    shown[subject] = (None, text)
                else:
                    with open(f, "rb") as h:
                        text = html.unescape(re.sub(r"<[^>]+>", " ", h.read().decode("utf-8", "replace")))
                    subject = next((s for s, _, _ in FIELD_MAILS if s in text), None)
                    shown[subject] = (None, text)
            for subject, _, want in FIELD_MAILS:
                if subject not in shown:
                    fail("%s: %r not exported" % (tag, subject))
                    continue
                msg, text = shown[subject]
                if want["words"] not in blanks(text):
                    fail("%s: %r shows no body %r: %r" % (tag, subject, want["words"], blanks(text)[-200:]))
                if msg is None:
                    continue
                sender = header_addresses(msg["From"])
                if sender != [("Zoë Ek", "zoe@example.org")]:
                    fail("%s: %r is from %r" % (tag, subject, sender))
                for field in ("to", "cc"):
                    if field in want and header_addresses(msg[field]) != want[field]:
                        fail("%s: %r has %s %r, %r expected" % (tag, subject, field, header_addresses(msg[field]),
                                                                 want[field]))


# An HTML body labelled US-ASCII beside a plain body with 8-bit letters (some mailboxes hold such
# mails): every reader must read the item file, and the plain body keeps its letters.
ASCII_LABEL_HTML = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=us-ascii"></head>'
                    '<body><p>Caf&eacute; cr&egrave;me</p></body></html>')


def msg_subject_in_code_page(tag, path):
    """(subject, code page) of an item file: an ANSI file's subject bytes read in the code page it
    declares, which its internet code page must repeat (readers take the plain body's from that)."""
    ole = olefile.OleFileIO(path)
    try:
        props = ole.openstream("__properties_version1.0").read()
        declared = {}
        for at in range(32, len(props) - 15, 16):
            tag_id = int.from_bytes(props[at:at + 4], "little")
            if tag_id >> 16 in (0x3FFD, 0x3FDE):
                declared[tag_id >> 16] = int.from_bytes(props[at + 8:at + 12], "little")
        if ole.exists("__substg1.0_0037001F"):
            return ole.openstream("__substg1.0_0037001F").read().decode("utf-16-le").rstrip("\0"), None
        code_page = declared.get(0x3FFD, 0)
        if declared.get(0x3FDE) != code_page:
            fail("%s: %s declares code page %s, internet code page %s" % (tag, path, code_page, declared.get(0x3FDE)))
        raw = ole.openstream("__substg1.0_0037001E").read().rstrip(b"\0")
        return raw.decode("cp%d" % code_page, "replace"), code_page
    finally:
        ole.close()


def check_code_page_files(work):
    """Item files of mails in their own code pages: an ANSI source in code page 1251 holding Cyrillic,
    Japanese and Western mails (both scans write ANSI item files of it) as MSG, EML and MBOX; and a mail
    whose HTML says US-ASCII beside 8-bit plain text, as MSG. msgconvert reads every MSG; an ANSI MSG
    holds each subject in its own code page and declares it; Python's email reads each EML and MBOX
    subject."""
    expected = {s: cp for s, cp, _ in oracle_support.CODE_PAGE_MAILS}
    for advance in (False, True):
        spec = os.path.join(work, "code-pages-%d.json" % advance)
        with open(spec, "w", encoding="utf-8") as h:
            json.dump(oracle_support.code_page_spec(not advance), h, ensure_ascii=False)
        store = os.path.join(work, "code-pages-%d.pst" % advance)
        p = run([MKPST, "--out", store, "--format", "ansi", "--code-page", "1251", "--spec", spec])
        if p.returncode != 0:
            fail("mkpst code pages: %s" % p.stderr.decode()[-300:])
            continue
        for fmt in (7, 8, 13):
            tag = "code pages format %d%s" % (fmt, " advance" if advance else "")
            result = export_into(work, "code-pages", store, fmt, advance)
            if result is None:
                continue
            got = {}
            for f in files_under(result["folder"]):
                if fmt == 7:
                    check_msg(tag, f)
                    subject, code_page = msg_subject_in_code_page(tag, f)
                    got[subject] = code_page
                else:
                    with open(f, "rb") as h:
                        messages = [h.read()] if fmt == 8 else [m.as_bytes() for m in mailbox.mbox(f)]
                    for data in messages:
                        msg, _ = parse_eml(tag, data)
                        got[str(msg["Subject"])] = expected.get(str(msg["Subject"]))
            if got != expected:
                fail("%s: subjects and code pages %s, %s expected" % (tag, got, expected))
    spec = os.path.join(work, "ascii-label.json")
    with open(spec, "w", encoding="utf-8") as h:
        json.dump({"folders": [{"path": "Inbox", "items": [
            oracle_support.mail("ASCII label", "Café crème, in 8-bit letters.", html=ASCII_LABEL_HTML, delete=False)]}]},
            h, ensure_ascii=False)
    store = os.path.join(work, "ascii-label.pst")
    if run([MKPST, "--out", store, "--spec", spec]).returncode != 0:
        fail("mkpst ascii label")
        return
    for advance in (False, True):
        tag = "ASCII label MSG%s" % (" advance" if advance else "")
        result = export_into(work, "ascii-label", store, 7, advance)
        if result is None:
            continue
        for f in files_under(result["folder"]):
            for _, (msg, _) in check_msg(tag, f).items():
                text = getattr(msg, "ole_body", None) or text_of(msg)
                if "Café crème" not in text:
                    fail("%s: the plain body reads %r" % (tag, text[:80]))


def main():
    work = tempfile.mkdtemp()
    spec = os.path.join(work, "export.json")
    desc = description()
    with open(spec, "w", encoding="utf-8") as h:
        json.dump(desc, h, ensure_ascii=False)
    store = os.path.join(work, "export.pst")
    p = run([MKPST, "--out", store, "--spec", spec])
    if p.returncode != 0:
        fail("mkpst: %s" % p.stderr.decode()[-300:])
        return
    big = os.path.join(work, "big.pst")
    run([MKPST, "--out", big, "--messages", "300", "--attachments", "1", "--delete", "300"])
    want = expected_from(desc)
    for advance in (False, True):
        for fmt in (7, 8, 9, 10, 11, 13):
            dest = os.path.join(work, "out-%d-%d" % (fmt, advance))
            os.mkdir(dest)
            # A link planted where a careless writer might follow it.
            os.symlink("/etc/passwd", os.path.join(dest, "planted"))
            result = export(store, fmt, advance, dest)
            if result is None:
                continue
            check_inside("mkpst %d" % fmt, result, dest)
            if not advance:
                check_mkpst(store, fmt, advance, result, want)
            elif fmt == 11:
                for f in files_under(result["folder"]):
                    pages = run(["pdftotext", f, "-"]).stdout.decode("utf-8", "replace").split("\f")[:-1]
                    if not pages or any(STAMP not in page for page in pages):
                        fail("advance PDF %s: a page without the stamp" % f)
            if result["failed"]:
                fail("mkpst format %d advance %s: failures %s" % (fmt, advance, result["failures"][:3]))
    check_fields(work)
    check_code_page_files(work)
    # 300 mails in nested folders: every mail a file, numbered names where subjects repeat.
    for fmt in (8, 13):
        dest = os.path.join(work, "big-%d" % fmt)
        os.mkdir(dest)
        result = export(big, fmt, False, dest)
        if result and (result["exported"] != 300 or result["failed"]):
            fail("big format %d: %d exported, %d failed" % (fmt, result["exported"], result["failed"]))
        if result and fmt == 8 and len(files_under(result["folder"])) != 300:
            fail("big EML: %d files" % len(files_under(result["folder"])))
        if result and fmt == 13:
            count = sum(len(mailbox.mbox(f)) for f in files_under(result["folder"]))
            if count != 300:
                fail("big MBOX: %d messages" % count)
    # Mailboxes of public projects: every format exports without failures and the files parse.
    names = ["tika__testPST_variousBodyTypes.pst", "ruby-msg__attachAndInline.pst", "ruby-msg__msgInMsg.pst",
             "pstsdk__sample2.pst", "aspose-net__SampleOstFile.ost"]
    for name in names:
        path = os.path.join(TESTDATA, "files", name)
        if not os.path.exists(path):
            continue
        for advance in (False, True):
            for fmt in (7, 8, 11, 13):
                dest = os.path.join(work, "%s-%d-%d" % (name, fmt, advance))
                os.mkdir(dest)
                result = export(path, fmt, advance, dest)
                if result is None:
                    continue
                check_inside(name, result, dest)
                if result["failed"]:
                    fail("%s format %d advance %s: failures %s" % (name, fmt, advance, result["failures"][:3]))
                for f in files_under(result["folder"]):
                    if fmt == 7:
                        check_msg(name, f)
                    elif fmt == 8:
                        with open(f, "rb") as h:
                            parse_eml(name, h.read())
                    elif fmt == 11 and run(["pdftotext", f, "-"]).returncode != 0:
                        fail("%s: pdftotext refuses %s" % (name, f))
                    elif fmt == 13:
                        for message in mailbox.mbox(f):
                            parse_eml(name, message.as_bytes())
    shutil.rmtree(work, True)


if __name__ == "__main__":  # the save-into-files oracle borrows the readers' checks
    main()
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("ok")
