"""The RTF bodies of three item files read by `pstscan rtf` give their plain bodies' text (white space
normalised), CJK included. The streams come out of the compound files through python3-olefile, the
independent reader; 8-bit plain bodies are decoded in the item's own code page."""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import olefile
except ImportError:  # a Python of its own (pyenv) beside the system's package
    sys.path.append("/usr/lib/python3/dist-packages")
    import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, private_environment  # noqa: E402

FILES = ["aspose-java__MSG file with RTF Formatting.msg", "msgreader__nonUnicodeCP932.msg",
         "tika__testMSG_chinese.msg"]
CJK = re.compile("[\u3040-\u30ff\u4e00-\u9fff]")


def code_page(ole):
    """PidTagMessageCodepage (the 8-bit texts' own) or PidTagInternetCodepage of the item's property
    stream, else 1252."""
    data = ole.openstream("__properties_version1.0").read()
    found = {}
    for at in range(32, len(data) - 15, 16):
        tag = int.from_bytes(data[at:at + 4], "little")
        if tag in (0x3FDE0003, 0x3FFD0003):
            found[tag] = int.from_bytes(data[at + 8:at + 12], "little")
    cp = found.get(0x3FFD0003) or found.get(0x3FDE0003) or 1252
    # Items sent as ISO-2022-JP keep their 8-bit texts in the Windows code page of Japanese.
    return {65001: "utf-8", 50220: "cp932", 50221: "cp932", 50222: "cp932", 936: "gbk", 950: "big5"}.get(
        cp, "cp%d" % cp)


def plain_body(ole):
    if ole.exists("__substg1.0_1000001F"):
        return ole.openstream("__substg1.0_1000001F").read().decode("utf-16-le").rstrip("\0")
    raw = ole.openstream("__substg1.0_1000001E").read().rstrip(b"\0")
    return raw.decode(code_page(ole), errors="replace")


BULLETS = str.maketrans({c: "*" for c in "\u2022\u25aa\u25cf\u25a0\u00b7\u27a2"})


def visible(text):
    """White space (line ends, tabs, no-break spaces) as single spaces, and list bullets as the "*" that
    plain bodies write for them."""
    return " ".join(text.replace("\u00a0", " ").translate(BULLETS).split())


def html_text(html):
    html = re.sub(r"(?is)<(style|script|head)\b.*?</\1\s*>", " ", html)
    html = re.sub(r"(?s)<!--.*?-->", " ", html)
    html = re.sub(r"(?s)<[^>]*>", " ", html)
    html = re.sub(r"&#x([0-9A-Fa-f]+);", lambda m: chr(int(m.group(1), 16)), html)
    for entity, char in (("&nbsp;", " "), ("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&amp;", "&")):
        html = html.replace(entity, char)
    return html


def main():
    pstscan, testdata = sys.argv[1], sys.argv[2]
    private_environment()
    work = tempfile.mkdtemp()
    for name in FILES:
        path = os.path.join(testdata, name)
        if not os.path.exists(path):
            print("SKIP: missing", name)
            continue
        ole = olefile.OleFileIO(path)
        stream = os.path.join(work, "body.rtf")
        with open(stream, "wb") as f:
            f.write(ole.openstream("__substg1.0_10090102").read())
        out = subprocess.run([pstscan, "rtf", stream, "--json"], capture_output=True, check=False)
        if out.returncode != 0:
            fail("%s: pstscan rtf exited with %d: %s" % (name, out.returncode, out.stderr.decode()))
            continue
        result = json.loads(out.stdout)
        shown = {"html": lambda r: html_text(r["html"]), "text": lambda r: r["original_text"]}.get(
            result["origin"], lambda r: r["text"])(result)
        want = visible(plain_body(ole))
        got = visible(shown)
        print("%s: origin %s, %d characters, %s" % (name, result["origin"], len(got),
                                                     "same text" if got == want else "DIFFERENT"))
        if got != want:
            fail("%s: the RTF reads\n  %r\nthe plain body\n  %r" % (name, got[:400], want[:400]))
        if CJK.search(want) and not CJK.search(got):
            fail("%s: the CJK text is lost" % name)
    if failures:
        sys.exit(1)
    print("all RTF bodies read as their plain text")


if __name__ == "__main__":
    main()
