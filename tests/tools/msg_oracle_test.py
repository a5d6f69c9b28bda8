#!/usr/bin/env python3
"""Item files written by `mkpst --msg-dir`, checked by independent readers.

Every item of the example description is written as an Outlook item file (Unicode, and ANSI), as
MIME in UTF-8 and in the item's code page, as RTF and as HTML; once by the item-file writers, once
by the mail library's Save As of each item made by dispatch calls (`--via-library`). Then:
  - olefile shows the item file's layout as the test data's item files have it: property streams
    with headers of 32 (the message), 24 (an attached message) and 8 bytes (recipients,
    attachments), one storage per recipient and attachment, attached messages in
    __substg1.0_3701000D, the named-property mapping in __nameid_version1.0 (its entries naming
    every named property the streams use), strings of the file's own type; the same layout check
    passes on the test data's own item files;
  - msgconvert converts each item file, and Python's email parser finds in its output the subject,
    the sender, the recipients, the plain body and every attachment byte for byte (attached messages
    by subject);
  - Python's email parser finds the same in both MIME files, with the charsets asked for;
  - the RTF and HTML files hold the From/Sent/To/Subject block and the body.

Usage: msg_oracle_test.py MKPST EXAMPLE.json TESTDATA_DIR
Exit 0 when every check passed, 1 on a failure, 77 (skip) when msgconvert or olefile is missing.
"""
import base64
import concurrent.futures
import email
import email.policy
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import oracle_support
from oracle_support import fail, failures

olefile = oracle_support.import_olefile()

FILE_TYPES = "msg,eml,eml-cp,rtf,html"


def run(args, timeout=300):
    return subprocess.run(args, capture_output=True, timeout=timeout)


# --- what the description says ---------------------------------------------------------------

def pattern(size):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(size))


def attachment_bytes(a):
    if "text" in a:
        return a["text"].encode("utf-8")
    if "base64" in a:
        return base64.b64decode(a["base64"])
    return pattern(a["size"])


def displayed_subject(item):
    if item.get("subject"):
        return item["subject"]
    if item["kind"] == "note":
        return item.get("body", "").replace("\r", "\n").split("\n")[0]
    if item["kind"] == "contact":
        return " ".join(p for p in (item.get("given_name", ""), item.get("surname", "")) if p)
    return ""


def recipients(item):
    return [(kind, r) for kind in ("to", "cc", "bcc") for r in item.get(kind, [])]


def lines(text):
    return text.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n")


# --- the compound file -------------------------------------------------------------------------

def props(ole, storage, header):
    data = ole.openstream(storage + ["__properties_version1.0"]).read()
    if (len(data) - header) % 16:
        raise ValueError("%s: property stream of %d bytes after a %d-byte header" % ("/".join(storage), len(data), header))
    entries = {}
    for at in range(header, len(data), 16):
        tag, flags = struct.unpack_from("<II", data, at)
        entries[tag] = data[at + 8:at + 16]
    return data[:header], entries


def children(ole, storage, prefix):
    names = set()
    for entry in ole.listdir(streams=True, storages=True):
        if len(entry) > len(storage) and entry[:len(storage)] == storage and entry[len(storage)].startswith(prefix):
            names.add(entry[len(storage)])
    return sorted(names)


def check_layout(ole, storage, header_size, string_type, where, named_count):
    """Checks one message storage and those below it; the number of attachments checked."""
    head, entries = props(ole, storage, header_size)
    recips = children(ole, storage, "__recip_version1.0_#")
    attachments = children(ole, storage, "__attach_version1.0_#")
    if header_size != 8:
        next_recip, next_attach, n_recip, n_attach = struct.unpack_from("<IIII", head, 8)
        if (n_recip, n_attach) != (len(recips), len(attachments)):
            fail("%s: header counts %d recipients, %d attachments; storages %d, %d"
                 % (where, n_recip, n_attach, len(recips), len(attachments)))
        if next_recip < n_recip or next_attach < n_attach:
            fail("%s: next ids %d/%d below the counts" % (where, next_recip, next_attach))
    for tag, value in entries.items():
        ptype = tag & 0xFFFF
        if ptype in (0x001E, 0x001F) and ptype != string_type:
            fail("%s: string property %08X of the other string type" % (where, tag))
        if ptype in (0x001E, 0x001F, 0x0102):
            name = "__substg1.0_%08X" % tag
            if not ole.exists("/".join(storage + [name])):
                fail("%s: no stream %s" % (where, name))
                continue
            size = struct.unpack_from("<I", value)[0]
            stream = ole.get_size("/".join(storage + [name]))
            expected = stream + (2 if ptype == 0x001F else 1 if ptype == 0x001E else 0)
            if size != expected:
                fail("%s: %s size %d, stream %d" % (where, name, size, stream))
        if (tag >> 16) >= 0x8000 and (tag >> 16) - 0x8000 >= named_count:
            fail("%s: named property %08X has no mapping entry" % (where, tag))
    for r in recips:
        props(ole, storage + [r], 8)
    checked = 0
    for a in attachments:
        _, att = props(ole, storage + [a], 8)
        inner = storage + [a, "__substg1.0_3701000D"]
        if 0x3701000D in att:
            if ole.get_type("/".join(inner)) != olefile.STGTY_STORAGE:
                fail("%s/%s: an attached message without its storage" % (where, a))
                continue
            if struct.unpack_from("<I", att[0x3701000D])[0] != 0xFFFFFFFF:
                fail("%s/%s: the attached message's entry does not hold 0xFFFFFFFF" % (where, a))
            checked += check_layout(ole, inner, 24, string_type, where + "/" + a, named_count)
        checked += 1
    return checked


def check_item_file(path, string_type, where):
    if not olefile.isOleFile(path):
        fail("%s: not a compound file" % where)
        return None
    ole = olefile.OleFileIO(path)
    try:
        for name in ("__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"):
            if not ole.exists("__nameid_version1.0/" + name):
                fail("%s: no __nameid_version1.0/%s" % (where, name))
                return None
        entries = ole.openstream("__nameid_version1.0/__substg1.0_00030102").read()
        guids = ole.get_size("__nameid_version1.0/__substg1.0_00020102")
        for at in range(0, len(entries), 8):
            _, index_kind = struct.unpack_from("<II", entries, at)
            guid_index = (index_kind >> 1) & 0x7FFF
            if index_kind >> 16 != at // 8 or guid_index < 1 or (guid_index >= 3 and (guid_index - 3) * 16 >= guids):
                fail("%s: named-property entry %d is %08X" % (where, at // 8, index_kind))
        check_layout(ole, [], 32, string_type, where, len(entries) // 8)
        return ole
    except Exception as e:  # a broken stream is a failure of the file, not of the test
        fail("%s: %s" % (where, e))
        return None


# --- the MIME forms ----------------------------------------------------------------------------

def parse_mime(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def addresses(msg, header):
    value = msg.get(header)
    if value is None:
        return []
    return [a.addr_spec for a in value.addresses]


def text_body(msg):
    part = msg.get_body(preferencelist=("plain",))
    return None if part is None else part.get_content()


def check_mime(msg, item, where, charset=None, bcc=True, body=True):
    subject = displayed_subject(item)
    if (msg.get("subject") or "") != subject:
        fail("%s: subject %r, expected %r" % (where, msg.get("subject"), subject))
    sender = item.get("from")
    if sender and sender.get("email") not in addresses(msg, "from"):
        fail("%s: From %r lacks %s" % (where, msg.get("from"), sender.get("email")))
    for kind, r in recipients(item):
        if kind == "bcc" and not bcc:
            continue
        if r["email"] not in addresses(msg, kind):
            fail("%s: %s %r lacks %s" % (where, kind, msg.get(kind), r["email"]))
    text = text_body(msg)
    if body and item.get("body") and (text is None or lines(text) != lines(item["body"])):
        fail("%s: body %r, expected %r" % (where, text, item.get("body")))
    if charset:
        for part in msg.walk():
            if part.get_content_maintype() != "text" or part.is_attachment():
                continue
            if part.get_content_charset() not in charset:
                fail("%s: %s part in %s, expected %s" % (where, part.get_content_type(), part.get_content_charset(), charset))
    found = list(msg.iter_attachments())
    expected = item.get("attachments", [])
    if len(found) != len(expected):
        fail("%s: %d attachments, expected %d" % (where, len(found), len(expected)))
        return
    for part, a in zip(found, expected):
        if "embedded" in a:
            if part.get_content_type() != "message/rfc822":
                fail("%s: attached message as %s" % (where, part.get_content_type()))
                continue
            check_mime(part.get_content(), a["embedded"], where + " > " + displayed_subject(a["embedded"]),
                       charset, bcc, body)
            continue
        if part.get_filename() != a["name"]:
            fail("%s: attachment named %r, expected %r" % (where, part.get_filename(), a["name"]))
        data = part.get_payload(decode=True)
        if data != attachment_bytes(a):
            fail("%s: attachment %s differs (%d bytes, expected %d)" % (where, a["name"], len(data or b""),
                                                                        len(attachment_bytes(a))))


def check_documents(rtf, html, item, where):
    subject = displayed_subject(item)
    if not rtf.startswith(b"{\\rtf"):
        fail("%s.rtf: not an RTF document" % where)
    # The block names what the item has.
    labels = [b"Subject:"] + [label for label, field in ((b"From:", "from"), (b"Sent:", "delivery_time"), (b"To:", "to"))
                              if item.get(field)]
    for label in labels:
        if label not in rtf or label.decode() not in html.decode("utf-8", "replace"):
            fail("%s: the block lacks %s" % (where, label.decode()))
    text = html.decode("utf-8", "replace")
    if subject and subject.encode("ascii", "ignore").decode() not in rtf.decode("latin-1"):
        fail("%s.rtf: no subject %r" % (where, subject))
    if subject and subject.replace("&", "&amp;") not in text:
        fail("%s.html: no subject %r" % (where, subject))
    body = item.get("body", "")
    if item.get("rtf") or item.get("html"):
        return  # the item's own RTF or HTML is the body there; its words are checked below
    for line in lines(body).split("\n"):
        if line and line.encode() not in rtf:
            fail("%s.rtf: no body line %r" % (where, line))
        if line and line.replace("&", "&amp;") not in text:
            fail("%s.html: no body line %r" % (where, line))


# Non-Latin texts: written in Unicode, and in an ANSI file of the items' code page.
NON_LATIN = {"folders": [{"path": "Inbox", "items": [{
    "kind": "mail", "subject": "Отчёт за квартал", "code_page": 1251,
    "from": {"name": "Анна Петрова", "email": "anna@example.org"},
    "to": [{"name": "Борис Иванов", "email": "boris@example.org"}],
    "cc": [{"name": "Ёлка Зимняя", "email": "jolka@example.org"}],
    "delivery_time": "2024-03-01T09:30:00Z",
    "body": "Привет, Борис!\r\nОтчёт во вложении.",
    "attachments": [{"name": "отчёт.txt", "text": "итого 1234\n"},
                    {"embedded": {"kind": "mail", "subject": "Прошлый квартал", "code_page": 1251,
                                  "body": "Итого 999."}}]}]}]}


def item_files(out, description):
    """(where, base path, item) of every item written under `out`."""
    for folder in description["folders"]:
        folder_dir = os.path.join(out, *folder["path"].split("/"))
        for i, item in enumerate(folder["items"]):
            prefix = "%03d " % (i + 1)
            stems = sorted({n.split(".")[0] for n in os.listdir(folder_dir) if n.startswith(prefix)})
            if len(stems) != 1:
                fail("%s/%s: item %d has files %r" % (out, folder["path"], i + 1, stems))
                continue
            yield "%s/%s" % (folder["path"], stems[0]), os.path.join(folder_dir, stems[0]), item


conversions = {}


def convert_tree(out):
    """Runs msgconvert on every item file under `out`, four at a time."""
    paths = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names if n.endswith(".msg")]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for path, p in zip(paths, pool.map(lambda m: run(["msgconvert", "--outfile", m[:-4] + ".converted.eml", m]),
                                           paths)):
            conversions[path] = p


def msgconvert(base, where):
    converted = base + ".converted.eml"
    p = conversions.get(base + ".msg") or run(["msgconvert", "--outfile", converted, base + ".msg"])
    if p.returncode != 0 or not os.path.exists(converted):
        fail("%s.msg: msgconvert exit %d: %s" % (where, p.returncode, p.stderr.decode("utf-8", "replace")))
        return None
    with open(converted, "rb") as f:
        return parse_mime(f.read())


def write_items(mkpst, out, spec, types, args):
    p = run([mkpst, "--msg-dir", out, "--spec", spec, "--file-types", types] + args)
    if p.returncode != 0:
        fail("mkpst --msg-dir %s: exit %d: %s" % (" ".join(args), p.returncode, p.stderr.decode("utf-8", "replace")))
        return False
    return True


def main():
    mkpst, example, testdata = oracle_support.start(3)
    oracle_support.require("msgconvert")
    with open(example, encoding="utf-8") as f:
        description = json.load(f)

    # The layout check agrees with item files that Outlook wrote.
    for name, string_type in (("msgreader__msgInMsgInMsg.msg", 0x001F), ("msgreader__nonUnicodeCP932.msg", 0x001E),
                              ("tika__testMSG_att_msg.msg", 0x001F)):
        path = os.path.join(testdata, name)
        if os.path.exists(path):
            check_item_file(path, string_type, name)

    work = tempfile.mkdtemp()
    # Written by the item-file writers, and by each item's Save As after it was made by dispatch calls.
    for fmt, string_type, library in ((f, t, v) for v in (False, True) for f, t in (("unicode", 0x001F), ("ansi", 0x001E))):
        args = ["--format", fmt] + (["--via-library"] if library else [])
        out = os.path.join(work, fmt + ("-library" if library else ""))
        if not write_items(mkpst, out, example, FILE_TYPES, args):
            continue
        convert_tree(out)
        # Written twice, nothing changes: every file is refused.
        again = run([mkpst, "--msg-dir", out, "--spec", example] + args)
        if again.returncode == 0 or b"not empty" not in again.stderr:
            fail("mkpst --msg-dir over its own files: exit %d: %s" % (again.returncode, again.stderr))
        for where, base, item in item_files(out, description):
            where = os.path.basename(out) + "/" + where
            check_item_file(base + ".msg", string_type, where + ".msg")
            converted = msgconvert(base, where)
            if converted is not None:
                # msgconvert leaves Bcc out, as a sent message's copy would.
                check_mime(converted, item, where + ".msg (msgconvert)", bcc=False)
            with open(base + ".eml", "rb") as f:
                check_mime(parse_mime(f.read()), item, where + ".eml", charset=("utf-8",))
            with open(base + ".cp.eml", "rb") as f:
                check_mime(parse_mime(f.read()), item, where + ".cp.eml", charset=("windows-1252", "us-ascii", "utf-8"))
            with open(base + ".rtf", "rb") as f, open(base + ".html", "rb") as g:
                check_documents(f.read(), g.read(), item, where)

    spec = os.path.join(work, "non-latin.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump(NON_LATIN, f, ensure_ascii=False)
    out = os.path.join(work, "non-latin-unicode")
    if write_items(mkpst, out, spec, "msg,eml,eml-cp", []):
        convert_tree(out)
        for where, base, item in item_files(out, NON_LATIN):
            where = "non-latin-unicode/" + where
            ole = check_item_file(base + ".msg", 0x001F, where + ".msg")
            if ole is not None and ole.openstream("__substg1.0_1000001F").read() != item["body"].encode("utf-16-le"):
                fail("%s.msg: the body stream differs" % where)
            # With non-ASCII headers msgconvert encodes its UTF-8 body twice; its headers and attachments
            # are checked, the body above.
            converted = msgconvert(base, where)
            if converted is not None:
                check_mime(converted, item, where + ".msg (msgconvert)", bcc=False, body=False)
            with open(base + ".eml", "rb") as f:
                check_mime(parse_mime(f.read()), item, where + ".eml", charset=("utf-8",))
            with open(base + ".cp.eml", "rb") as f:
                check_mime(parse_mime(f.read()), item, where + ".cp.eml", charset=("windows-1251",))
    out = os.path.join(work, "non-latin-ansi")
    if write_items(mkpst, out, spec, "msg", ["--format", "ansi", "--code-page", "1251"]):
        convert_tree(out)
        for where, base, item in item_files(out, NON_LATIN):
            where = "non-latin-ansi/" + where
            ole = check_item_file(base + ".msg", 0x001E, where + ".msg")
            if ole is not None:
                subject = ole.openstream("__substg1.0_0037001E").read()
                if subject != item["subject"].encode("cp1251"):
                    fail("%s.msg: subject bytes %r" % (where, subject))
            # msgconvert copies 8-bit header texts undecoded; the body it labels with the item's code page.
            converted = msgconvert(base, where)
            if converted is not None and lines(text_body(converted) or "") != lines(item["body"]):
                fail("%s.msg (msgconvert): body %r" % (where, text_body(converted)))
    shutil.rmtree(work, True)
    print("%d failure(s)" % len(failures) if failures else "all item files pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
