"""pstscan body over a mailbox that mkpst writes: the body each mail shows, first match wins (HTML,
RTF, a plain body holding "{\\rtf1\\", plain text, none), what RTF wraps, and the content id and
location of an attachment that an HTML body names by cid:."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, private_environment  # noqa: E402

HTML = '<html><body><p>Caf\u00e9 <img src="cid:logo@example"></p></body></html>'
WRAPPED = r'{\rtf1\ansi\ansicpg1252\fromhtml1 \deff0{\fonttbl{\f0 Arial;}}{\*\htmltag <p>}Hi \'e9{\*\htmltag </p>}}'
RTF = r'{\rtf1\ansi\ansicpg1251{\fonttbl{\f0 Arial;}}\f0 \'cf\'f0\'e8\'e2\'e5\'f2\par\trowd\cellx1000\cellx2000\pard\intbl A\cell B\cell\row}'

MAILS = [
    # subject, fields, kind, what the body shows, origin of RTF
    ("html", {"html": HTML, "rtf": RTF, "body": "plain"}, "html", HTML, None),
    ("rtf", {"rtf": RTF, "body": "plain"}, "rtf", "\u041f\u0440\u0438\u0432\u0435\u0442\nA\tB\n", "rtf"),
    ("wrapped html", {"rtf": WRAPPED, "body": "Hi \u00e9"}, "rtf", "<p>Hi &#xE9;</p>", "html"),
    ("rtf in text", {"body": "before {\\rtf1\\ansi \u0416 x\\par}"}, "rtf-in-text", "before \u0416 x\n", "rtf"),
    ("text", {"body": "just text\r\nline two"}, "text", "just text\r\nline two", None),
    ("nothing", {}, "none", "", None),
]


def run(*args):
    out = subprocess.run(list(args), capture_output=True, check=False)
    if out.returncode != 0:
        fail("%s exited with %d: %s" % (" ".join(args), out.returncode, out.stderr.decode(errors="replace")))
        return None
    return out.stdout


def main():
    pstscan, mkpst = sys.argv[1], sys.argv[2]
    private_environment()
    work = tempfile.mkdtemp()
    items = []
    for subject, fields, _, _, _ in MAILS:
        item = {"kind": "mail", "subject": subject}
        item.update(fields)
        if subject == "html":
            item["attachments"] = [{"name": "logo.png", "mime": "image/png", "content_id": "logo@example",
                                    "content_location": "logo.png", "base64": "iVBORw0KGgo="}]
        items.append(item)
    spec = os.path.join(work, "spec.json")
    with open(spec, "w", encoding="utf-8") as f:
        json.dump({"display_name": "Bodies", "folders": [{"path": "Inbox", "items": items}]}, f)
    pst = os.path.join(work, "bodies.pst")
    if run(mkpst, "--out", pst, "--spec", spec) is None:
        sys.exit(1)
    listed = json.loads(run(pstscan, "items", pst, "--json"))
    nids = {i["subject"]: i["nid"] for i in listed if i.get("kind_name") == "mail"}
    for subject, _, kind, shown, origin in MAILS:
        nid = nids.get(subject)
        if nid is None:
            fail("%s: not in the mailbox" % subject)
            continue
        body = json.loads(run(pstscan, "body", pst, str(nid), "--json"))
        got = {"html": body.get("html"), "text": body.get("text")}.get("html" if kind == "html" else "text")
        if kind in ("rtf", "rtf-in-text"):
            got = body.get("html") if body.get("origin") == "html" else body.get("text")
        if body.get("kind") != kind:
            fail("%s: kind %r, want %r" % (subject, body.get("kind"), kind))
        if origin and body.get("origin") != origin:
            fail("%s: origin %r, want %r" % (subject, body.get("origin"), origin))
        # The writer may put its own frame around a stored HTML body; the body is inside it.
        if (got or "") != shown and not (kind == "html" and shown in (got or "")):
            fail("%s: shows %r, want %r" % (subject, got, shown))
        text = run(pstscan, "body", pst, str(nid))
        if text is not None and shown and shown.replace("\r\n", "\n") not in text.decode().replace("\r\n", "\n"):
            fail("%s: the text output lacks the body" % subject)
    item = json.loads(run(pstscan, "item", pst, str(nids["html"]), "--json"))
    attachment = item["attachments"][0] if item.get("attachments") else {}
    if attachment.get("content_id") != "logo@example" or attachment.get("content_location") != "logo.png":
        fail("attachment content id/location: %r" % attachment)
    if failures:
        sys.exit(1)
    print("every body shows as the reading pane chooses it")


if __name__ == "__main__":
    main()
