#!/usr/bin/env python3
"""The save of the recovered items into the cloud mailbox (pstscan save --format 16) against a local
dovecot that the test starts (see imap_support), read back with Python's imaplib:

  - a store of mkpst's (nested and non-ASCII folders, attachments, a mail inside a mail, an
    appointment and a contact) and the test data's sample OST, normal scan and Advance Scan: every
    folder is made and every item appended once; each mail equals its source, by Python's email
    parser, as the EML save of the same store and scan has it (subject, sender, date, body,
    attachments byte for byte, the subjects of the mails inside it; the OST's two newsletter mails
    with their six embedded OLE objects each); the items of other kinds go up with their iCalendar
    or vCard part; a second save appends nothing;
  - the parts of other kinds carry their fields: a daily series' RRULE, its deleted occurrence as
    EXDATE and its moved one as a VEVENT of its own; a task's STATUS, PERCENT-COMPLETE, DUE and owner;
    a contact's BDAY, every EMAIL, phones (mobile among them) and addresses; a list's members;
  - a wrong password: string 148 with the reason, nothing appended; a certificate the save does not
    trust: string 148 with the reason, no log-on reaches the server;
  - a mail over the server's size limit fails, is named, and the rest go up;
  - a stop after N mails: reported as stopped with the mails saved so far, which are in the mailbox
    once each, and a second save uploads the rest, once;
  - the server stopped after some appends: the save ends saying how many mails went up; the mailbox
    holds exactly those, whole, and a second save uploads the rest, once;
  - the password appears in no output, settings file or server log; it travels on a pipe only.

Usage: cloud_save_oracle_test.py PSTSCAN MKPST TESTDATA
Exit 0 when every check passed, 1 on a failure, 77 (skip) when dovecot or openssl is not installed.
"""
import base64
import collections
import email
import email.policy
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_support  # noqa: E402
import oracle_support  # noqa: E402
from oracle_support import fail, failures, mail  # noqa: E402

PSTSCAN, MKPST, TESTDATA = oracle_support.start(3)
LOGIN_FAILED = "Login to Office 365 failed."
NOT_DONE_EXIT = 3  # the save ran, but not every item went up
outputs = []       # everything the program printed, searched for the password at the end




EIGHT = bytes(range(8))


def description():
    return {"display_name": "Cloud", "folders": [
        {"path": "Inbox", "items": [mail("Hello %d" % n, "Body %d." % n) for n in range(3)]},
        {"path": "Inbox/Work/2012", "items": [
            mail("Eight bytes", "Two attachments.",
                 attachments=[{"name": "a.bin", "base64": base64.b64encode(EIGHT).decode()},
                              {"name": "b.txt", "text": "12345678"}])]},
        {"path": "東京", "items": [
            mail("東京の会議", "日本語の本文です。"),
            mail("Parent mail", "Holds another.",
                 attachments=[{"embedded": {"kind": "mail", "subject": "Inner mail", "body": "Inner body.",
                                            "attachments": [{"name": "inner.txt", "text": "inner bytes"}]}}])]},
        {"path": "Äpfel & Birnen", "items": [mail("Obst", "Äpfel und Birnen.")]},
        {"path": "Calendar", "items": [{"kind": "appointment", "subject": "Meeting", "delete": True,
                                        "start": "2024-03-05T13:00:00Z", "end": "2024-03-05T14:00:00Z"}]},
        {"path": "Contacts", "items": [{"kind": "contact", "given_name": "Ada", "surname": "Lindqvist",
                                        "email": "ada@example.org", "delete": True}]},
    ]}


def mkpst(work, name, spec=None, args=()):
    path = os.path.join(work, name)
    if spec is not None:
        with open(path + ".json", "w", encoding="utf-8") as f:
            json.dump(spec, f, ensure_ascii=False)
        args = ["--spec", path + ".json"]
    p = subprocess.run([MKPST, "--out", path] + list(args), capture_output=True)
    if p.returncode != 0:
        fail("mkpst %s: %s" % (name, p.stderr.decode("utf-8", "replace")[-300:]))
        return None
    return path


def report_of(p):
    text = p.stdout.decode("utf-8", "replace").strip().rpartition("\n")[2]
    return json.loads(text) if text.startswith("{") else None


def cloud_save(tag, server, store, password=None, advance=False, extra=(), ca_file=None):
    """pstscan save --format 16's exit code and report; the password goes through a pipe."""
    args = [PSTSCAN, "save", store, "--format", "16", "--imap-url", server.url, "--user", server.user,
            "--password-fd", "{fd}", "--ca-file", ca_file or server.ca_file, "--json"] + list(extra)
    if advance:
        args.append("--advance")
    p = imap_support.with_password(server.password if password is None else password, args, timeout=900)
    outputs.append(p.stdout + p.stderr)
    report = report_of(p)
    if report is None:
        fail("%s: no report (exit %d): %s" % (tag, p.returncode, p.stderr.decode("utf-8", "replace")[-300:]))
    return p.returncode, report


def eml_save(tag, store, dest, advance):
    os.makedirs(dest)
    args = [PSTSCAN, "save", store, "--dest", dest, "--format", "8", "--naming", "1", "--json"]
    if advance:
        args.append("--advance")
    p = subprocess.run(args, capture_output=True, timeout=900)
    report = report_of(p)
    if not report or not report["ran"]:
        fail("%s: the EML save did not run (exit %d)" % (tag, p.returncode))
        return None
    return report


def blanks(text):
    return " ".join(text.split())


def summary(message, inner_mails=True):
    """What a mail must keep: subject, sender, date, body (its HTML where it has one), attachments
    byte for byte, and the subjects of the mails inside it."""
    body = message.get_body(preferencelist=("html", "plain"))
    attachments, inner = [], []
    for part in message.iter_attachments():
        if part.get_content_type() == "message/rfc822":
            inner.append(str(part.get_content()["subject"]))
        elif part.get_content_type() not in ("text/calendar", "text/vcard", "text/x-vcard"):
            attachments.append((part.get_filename() or "", part.get_payload(decode=True) or b""))
    return (str(message["subject"]), str(message["from"]), str(message["date"]),
            blanks(body.get_content()) if body is not None else "", tuple(sorted(attachments)),
            tuple(sorted(inner)) if inner_mails else ())


def kind_part(message):
    for part in message.walk():
        if part.get_content_type() in ("text/calendar", "text/vcard", "text/x-vcard"):
            return part.get_content_type()
    return None


def mailbox_contents(server):
    """{folder's last level (Inbox for INBOX): [parsed messages]} of the whole mailbox."""
    imap = server.client()
    try:
        names, delimiter = imap_support.folders(imap)
        found = {}
        for text, wire in names.items():
            leaf = text.rpartition(delimiter)[2]
            leaf = "Inbox" if leaf.upper() == "INBOX" else leaf
            found.setdefault(leaf, []).extend(
                email.message_from_bytes(raw, policy=email.policy.default) for _, raw in imap_support.messages(imap, wire))
        return found, names
    finally:
        imap.logout()


def message_count(server):
    return sum(len(v) for v in mailbox_contents(server)[0].values())


def eml_by_folder(report, inner_mails):
    by_folder = collections.defaultdict(collections.Counter)
    for folder, _, names in os.walk(report["export_folder"]):
        for name in names:
            if name.lower().endswith(".eml"):
                with open(os.path.join(folder, name), "rb") as f:
                    message = email.message_from_bytes(f.read(), policy=email.policy.default)
                by_folder[os.path.basename(folder)][summary(message, inner_mails)] += 1
    return by_folder


def check_store(work, tag, store, advance, want_folders=(), inner_mails=False, never_inner=None):
    with imap_support.ImapServer() as server:
        code, report = cloud_save(tag, server, store, advance=advance)
        if not report:
            return
        totals = report["totals"]
        if code != 0 or not report["cloud_done"] or totals["failed"] or report["stopped"]:
            fail("%s: exit %d, done %s, totals %s, error %r" % (tag, code, report["cloud_done"], totals, report["error"]))
        found, names = mailbox_contents(server)
        for folder in want_folders:
            if folder not in found:
                fail("%s: no folder %r in the mailbox (%s)" % (tag, folder, sorted(names)))
        count = sum(len(v) for v in found.values())
        if advance and store.endswith("aspose-net__SampleOstFile.ost"):
            # Its two "RTF newsletter copy" mails hold six embedded OLE objects each: each goes up as a
            # file of its storage (the comparison with the EML save below holds their bytes).
            objects = [len(summary(m)[4]) for ms in found.values() for m in ms
                       if str(m["subject"]) == "RTF newsletter copy"]
            if objects != [6, 6]:
                fail("%s: the newsletter mails went up with %s attachments, not 6 and 6" % (tag, objects))
        if never_inner and any(never_inner in summary(m)[5] for ms in found.values() for m in ms):
            fail("%s: a mail holds the mail %r, which is not its own" % (tag, never_inner))
        if count != totals["written"]:
            fail("%s: %d messages in the mailbox, %d items written" % (tag, count, totals["written"]))
        emls = eml_save(tag + " eml", store, os.path.join(work, tag + "-eml"), advance)
        if emls:
            # The Advance Scan's folders are compared as a whole.
            wanted = eml_by_folder(emls, inner_mails)
            cloud_mails = collections.defaultdict(collections.Counter)
            for folder, messages in found.items():
                for m in messages:
                    if kind_part(m) is None:
                        cloud_mails[folder][summary(m, inner_mails)] += 1
            if advance:
                wanted = {"all": sum(wanted.values(), collections.Counter())}
                cloud_mails = {"all": sum(cloud_mails.values(), collections.Counter())}
            for folder, mails in wanted.items():
                have = cloud_mails.get(folder, collections.Counter())
                if have != mails:
                    fail("%s: folder %s differs from the EML save; missing or changed: %s; only in the mailbox: %s"
                         % (tag, folder, [m[:3] for m in mails - have][:3], [m[:3] for m in have - mails][:3]))
            kinds = report["kinds"]
            mails_up = sum(sum(c.values()) for c in cloud_mails.values())
            if mails_up != kinds["mail"]["written"]:
                fail("%s: %d mails in the mailbox, %d written" % (tag, mails_up, kinds["mail"]["written"]))
            others = sum(1 for ms in found.values() for m in ms if kind_part(m))
            if others != totals["written"] - kinds["mail"]["written"]:
                fail("%s: %d items of other kinds with their part, %d written" % (
                    tag, others, totals["written"] - kinds["mail"]["written"]))
        print("%-45s %4d items in %d folders" % (tag, count, len(found)))
        code, again = cloud_save(tag + " again", server, store, advance=advance)
        if again and (code != 0 or message_count(server) != count):
            fail("%s: the second save changed the mailbox (%d messages, %d before; exit %d)"
                 % (tag, message_count(server), count, code))
        if server.password in server.log():
            fail("%s: the password is in the server's log" % tag)


# Items of other kinds with the fields their iCalendar or vCard part must carry (deleted: the normal
# scan saves them): a daily series of five with its second occurrence deleted and its third moved, a
# task in progress, a contact with every e-mail, phone and address and a birthday, and a list.
KIND_ITEMS = [
    ("Calendar", {"kind": "appointment", "subject": "Daily stand-up", "start": "2024-03-04T09:00:00Z",
                  "end": "2024-03-04T09:15:00Z", "location": "Room 1", "recurring": True, "daily_occurrences": 5,
                  "deleted_occurrences": [1], "changed_occurrences": [
                      {"occurrence": 2, "start": "2024-03-06T11:00:00Z", "end": "2024-03-06T11:15:00Z",
                       "location": "Room 2"}], "delete": True}),
    ("Tasks", {"kind": "task", "subject": "Send the report", "start": "2024-03-01T00:00:00Z",
               "due": "2024-03-08T00:00:00Z", "status": 1, "percent_complete": 0.5, "owner": "Ada Lindqvist",
               "delete": True}),
    ("Contacts", {"kind": "contact", "given_name": "Emil", "surname": "Sørensen", "email": "emil@example.org",
                  "email2": "emil.home@example.org", "email3": "emil.old@example.org", "business_phone": "+45 1111",
                  "home_phone": "+45 2222", "mobile_phone": "+45 3333", "birthday": "1980-05-17T00:00:00Z",
                  "business_address": {"street": "Havnegade 1", "city": "København", "postal_code": "1058",
                                       "country": "Denmark"},
                  "home_address": {"street": "Strandvej 9", "city": "Hellerup", "postal_code": "2900",
                                   "country": "Denmark"}, "delete": True}),
    ("Contacts", {"kind": "distlist", "subject": "Project team", "delete": True,
                  "members": [{"name": "Fatima Haddad", "email": "fatima@example.org"},
                              {"name": "Gus Moreau", "email": "gus@example.org"}]}),
]

# The content lines each part must hold: (name with its parameters, value), after unfolding.
KIND_LINES = {
    "Daily stand-up": [("RRULE", "FREQ=DAILY;INTERVAL=1;COUNT=5"), ("EXDATE", "20240305T090000Z"),
                       ("RECURRENCE-ID", "20240306T090000Z"), ("DTSTART", "20240306T110000Z"),
                       ("LOCATION", "Room 2")],
    "Send the report": [("STATUS", "IN-PROCESS"), ("PERCENT-COMPLETE", "50"), ("DUE", "20240308T000000Z"),
                        ('ORGANIZER;CN="Ada Lindqvist"', "invalid:nomail")],
    "Emil Sørensen": [("BDAY", "1980-05-17"), ("EMAIL;TYPE=INTERNET", "emil@example.org"),
                      ("EMAIL;TYPE=INTERNET", "emil.home@example.org"), ("EMAIL;TYPE=INTERNET", "emil.old@example.org"),
                      ("TEL;TYPE=WORK,VOICE", "+45 1111"), ("TEL;TYPE=HOME,VOICE", "+45 2222"),
                      ("TEL;TYPE=CELL", "+45 3333"), ("ADR;TYPE=WORK", ";;Havnegade 1;København;;1058;Denmark"),
                      ("ADR;TYPE=HOME", ";;Strandvej 9;Hellerup;;2900;Denmark")],
    "Project team": [('X-ADDRESSBOOKSERVER-MEMBER;X-CN="Fatima Haddad"', "mailto:fatima@example.org"),
                     ('X-ADDRESSBOOKSERVER-MEMBER;X-CN="Gus Moreau"', "mailto:gus@example.org")],
}


def content_lines(part):
    """(name with parameters, value) of every content line of an iCalendar or vCard part, unfolded."""
    text = part.get_payload(decode=True).decode("utf-8")
    text = text.replace("\r\n ", "").replace("\r\n\t", "")
    lines = []
    for line in text.split("\r\n"):
        name, _, value = line.partition(":")
        if name.startswith(("ORGANIZER", "X-ADDRESSBOOKSERVER-MEMBER")) and '"' in name + value:
            head, _, rest = line.partition('":')  # a quoted parameter may hold a colon
            name, value = head + '"', rest
        lines.append((name, value))
    return lines


def check_kind_fields(work):
    """Each item of KIND_ITEMS goes up with the content lines of KIND_LINES in its part."""
    folders = {}
    for folder, item in KIND_ITEMS:
        folders.setdefault(folder, []).append(item)
    store = mkpst(work, "kinds.pst", {"display_name": "Kinds",
                                       "folders": [{"path": f, "items": i} for f, i in folders.items()]})
    if not store:
        return
    with imap_support.ImapServer() as server:
        code, report = cloud_save("kind fields", server, store)
        if not report:
            return
        if code != 0 or report["totals"]["written"] != len(KIND_ITEMS):
            fail("kind fields: exit %d, totals %s, error %r" % (code, report["totals"], report["error"]))
        found, _ = mailbox_contents(server)
        parts = {}
        for messages in found.values():
            for m in messages:
                for part in m.walk():
                    if part.get_content_type() in ("text/calendar", "text/vcard"):
                        parts[str(m["subject"])] = content_lines(part)
        for subject, wanted in KIND_LINES.items():
            have = parts.get(subject)
            if have is None:
                fail("kind fields: no part for %r (have %s)" % (subject, sorted(parts)))
                continue
            for line in wanted:
                if line not in have:
                    fail("kind fields: %r lacks %s:%s (has %s)" % (subject, line[0], line[1], have))
        print("%-45s %4d items with their fields" % ("kind fields", len(parts)))


def check_refusals(work, store):
    with imap_support.ImapServer() as server:
        code, report = cloud_save("wrong password", server, store, password="not the password")
        if report and (code == 0 or report["ran"] or report["cloud_done"] or LOGIN_FAILED not in report["error"]
                       or "password was refused" not in report["error"]):
            fail("wrong password: exit %d, report %s" % (code, report))
        if message_count(server):
            fail("wrong password: messages were appended")
        other = os.path.join(work, "other-ca")
        os.makedirs(other)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", os.path.join(other, "key.pem"), "-out", os.path.join(other, "cert.pem"),
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], capture_output=True)
        log_before = len(server.log())
        code, report = cloud_save("untrusted", server, store, ca_file=os.path.join(other, "cert.pem"))
        if report and (code == 0 or report["cloud_done"] or "certificate is not trusted" not in report["error"]):
            fail("untrusted certificate: exit %d, report %s" % (code, report))
        if "user=<%s>" % server.user in server.log()[log_before:]:
            fail("untrusted certificate: a log-on reached the server")


def check_too_large(work):
    big = base64.b64encode(bytes(range(256)) * 256).decode()  # 64 KiB
    store = mkpst(work, "large.pst", {"display_name": "Large", "folders": [{"path": "Inbox", "items": [
        mail("Small one", "Fits."), mail("Huge one", "Does not fit.", attachments=[{"name": "big.bin", "base64": big}]),
        mail("Small two", "Fits too.")]}]})
    if not store:
        return
    with imap_support.ImapServer(max_mail_size=20000) as server:
        code, report = cloud_save("too large", server, store)
        if not report:
            return
        named = [f for f in report["failures"] if f["subject"] == "Huge one"]
        if code != NOT_DONE_EXIT or report["totals"]["failed"] != 1 or report["totals"]["written"] != 2 or not named:
            fail("too large: exit %d, totals %s, failures %s" % (code, report["totals"], report["failures"]))
        if message_count(server) != 2:
            fail("too large: %d messages in the mailbox, 2 wanted" % message_count(server))


def check_full(work):
    """A mailbox over its quota ends the save with the server's words: exit 3, the items already on
    their way failed with that reason, those after them not reached, and `written` what the mailbox
    holds."""
    store = mkpst(work, "full.pst", args=["--messages", "300", "--delete", "300", "--seed", "4"])
    if not store:
        return
    with imap_support.ImapServer(max_messages=10) as server:
        code, report = cloud_save("full", server, store)
        if not report:
            return
        totals = report["totals"]
        if code != NOT_DONE_EXIT or "OVERQUOTA" not in report["error"] or totals["not_reached"] == 0:
            fail("full: exit %d, error %r, totals %s" % (code, report["error"], totals))
        if sum(totals.values()) != 300 or totals["written"] != 10:
            fail("full: the counts %s do not add up to the 300 items with the 10 the quota takes" % totals)
        if any("OVERQUOTA" not in f["reason"] for f in report["failures"]):
            fail("full: a failure without the server's reason: %s" % report["failures"][:3])
        if message_count(server) != totals["written"]:
            fail("full: %d messages in the mailbox, %d written" % (message_count(server), totals["written"]))


def check_stop(work):
    store = mkpst(work, "many.pst", args=["--messages", "60", "--attachments", "1", "--delete", "60"])
    if not store:
        return
    with imap_support.ImapServer() as server:
        code, report = cloud_save("stop", server, store, extra=["--stop-after", "5"])
        if not report:
            return
        written = report["totals"]["written"]
        if code != NOT_DONE_EXIT or not report["stopped"] or not report["cloud_done"] or written < 5 or written >= 60:
            fail("stop: exit %d, stopped %s, %d written" % (code, report["stopped"], written))
        if message_count(server) != written:
            fail("stop: %d messages in the mailbox, %d written" % (message_count(server), written))
        code, report = cloud_save("stop rerun", server, store)
        if report and (code != 0 or message_count(server) != 60):
            fail("stop rerun: exit %d, %d messages in the mailbox (60 wanted, each once)" % (code, message_count(server)))


def maildir_messages(server):
    """How many messages the server has stored (its maildir files), read without a connection."""
    count = 0
    for folder, _, names in os.walk(os.path.join(server.dir, "home")):
        if os.path.basename(folder) in ("cur", "new"):
            count += len(names)
    return count


def check_connection_lost(work):
    """The server goes away after some appends: the save ends saying so, with the count of mails that
    went up; the mailbox holds those, whole (and at most the appends still unanswered, which the save
    counts as failed); a second save uploads the rest, once."""
    total = 400
    store = mkpst(work, "lost.pst", args=["--messages", str(total), "--attachments", "1", "--delete", str(total)])
    if not store:
        return
    with imap_support.ImapServer() as server:
        read_end, write_end = os.pipe()
        os.write(write_end, server.password.encode("utf-8"))
        os.close(write_end)
        args = [PSTSCAN, "save", store, "--format", "16", "--imap-url", server.url, "--user", server.user,
                "--password-fd", str(read_end), "--ca-file", server.ca_file, "--json"]
        save = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(read_end,))
        os.close(read_end)
        deadline = time.time() + 300
        while maildir_messages(server) < 20 and save.poll() is None and time.time() < deadline:
            time.sleep(0.005)
        server.stop()
        out, err = save.communicate(timeout=300)
        outputs.append(out + err)
        if save.returncode == 0:
            print("the save ended before the server could be stopped: the lost connection is not checked")
            return
        report = report_of(subprocess.CompletedProcess(args, save.returncode, out, err))
        if not report:
            fail("connection lost: no report (exit %d): %s" % (save.returncode, err.decode("utf-8", "replace")[-300:]))
            return
        written = report["totals"]["written"]
        if save.returncode != NOT_DONE_EXIT or "connection to Office 365 was lost" not in report["error"] \
                or ("%d items were saved" % written) not in report["error"] or written >= total:
            fail("connection lost: exit %d, %d written, error %r" % (save.returncode, written, report["error"]))
        server.start()
        # The server may have stored appends that were on their way when it went away, their answers
        # never reaching the save: those mails are whole in the mailbox but counted as failed, not as
        # saved. The rerun below proves they are not uploaded twice.
        held = message_count(server)
        unanswered = report["totals"]["failed"]
        if not written <= held <= written + unanswered:
            fail("connection lost: %d messages in the mailbox, %d reported saved, %d failed"
                 % (held, written, unanswered))
        code, again = cloud_save("connection lost rerun", server, store)
        if again and (code != 0 or message_count(server) != total):
            fail("connection lost rerun: exit %d, %d messages (%d wanted, each once)" % (code, message_count(server), total))


def check_no_password_left():
    settings = []
    for folder, _, names in os.walk(os.environ.get("XDG_CONFIG_HOME", "/nonexistent")):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                settings.append(f.read())
    for secret in (imap_support.ImapServer.__init__.__defaults__[1], "not the password"):
        needle = secret.encode("utf-8")
        if any(needle in out for out in outputs) or any(needle in s for s in settings):
            fail("a password is in the output or the settings")


def main():
    work = tempfile.mkdtemp()
    store = mkpst(work, "cloud.pst", description())
    if store:
        check_store(work, "mkpst", store, False, want_folders=("Inbox", "Work", "2012", "東京", "Äpfel & Birnen",
                                                                "Calendar", "Contacts"), inner_mails=True)
        check_refusals(work, store)
    sample = os.path.join(oracle_support.files_dir(TESTDATA), "aspose-net__SampleOstFile.ost")
    if os.path.exists(sample):
        # The mail inside a non-delivery report, a kind that is never saved, goes into no other mail
        # (the normal scan's "newsletter copy" and the Advance Scan's "test" follow the report).
        inner = "05 - test email - single meeting request"
        check_store(work, "sample-ost", sample, False, inner_mails=True, never_inner=inner)
        check_store(work, "sample-ost-advance", sample, True, inner_mails=True, never_inner=inner)
    else:
        print("the test data's sample OST is missing: its saves are not checked")
    check_kind_fields(work)
    check_too_large(work)
    check_full(work)
    check_stop(work)
    check_connection_lost(work)
    check_no_password_left()


main()
sys.exit(oracle_support.finish())
