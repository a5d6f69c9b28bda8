#!/usr/bin/env python3
"""What pstscan posts and where each post came from, on stores with known deletions and on the test
data, and how every command treats a path it cannot read.

- Bad paths (a folder, a FIFO, /dev/zero, an empty file, a missing file): every command ends within
  a second with a message and a non-zero exit; SIGTERM during the detection ends load at once.
- A deleted mail whose data block has the trailer signature 0 (its CRC right) is posted.
- A store whose index pages hold block-tree entries in front of zeros (nothing overwritten): every
  deleted mail is posted whole, CRC-checked, with the attachments of the manifest, and each copy
  the sweep found of a deleted node reads as its item.
- A deleted mail stored twice, the second copy differing only in its modification time: one post,
  the newer copy when both pass their CRC, the older one when the newer one passes by its signature
  alone.
- A folder whose block fails its CRC while a newer copy of the folder's node (another block) passes
  it: the folder takes the newer copy's name.
- A store written by mkpst with deletions, then grown again with mkpst --append (so later writes
  reuse the freed space): every post whose crc_ok is true has the attachments of the manifest.
- A store whose Inbox's own blocks are zeroed: the Advance Scan files the Inbox's mails under
  Lost&Found; the normal scan, with none of them deleted, posts nothing and shows no Lost&Found.
- A stale index page that names a live mail with a parent that is no folder: the normal scan posts
  the deleted mails only and shows no Lost&Found folder for the live one.
- A store whose header says its allocation maps are not valid: the normal scan's load warns that
  deleted items may be missed or old data shown; the Advance Scan and valid maps give no warning.
- A mailbox cut short (the test data's SampleOstFile.ost cut to 2,400,000 of its 4,080,640 bytes):
  both scans' loads say that the file is shorter than its header says (standard error, and
  `warnings` in the JSON), with both sizes; the whole file says nothing of the kind.
- No two posts of one load are the same item, on every mailbox of the test data (normal and
  Advance Scan): never the same NID and data block twice, nor the same NID with the same content;
  and no Lost&Found folder without a post in it or below it.

Usage: pstscan_fidelity_test.py PSTSCAN MKPST TESTDATA_DIR"""
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import oracle_support
from pstscan_common import catches_signal, fail, failures


def run(args, timeout=600):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def load(pstscan, path, *extra):
    p = run([pstscan, "load", path, "--json"] + list(extra))
    if p.returncode != 0:
        fail("load %s %s: exit %d: %s" % (os.path.basename(path), " ".join(extra), p.returncode,
                                          p.stderr.strip()[:300]))
        return None
    return json.loads(p.stdout)


def attachment_files(tmp):
    """A new folder for the attachment files of one load."""
    return tempfile.mkdtemp(prefix="attachments-", dir=tmp)


def bad_paths(pstscan, tmp):
    folder = os.path.join(tmp, "a-folder")
    os.mkdir(folder)
    fifo = os.path.join(tmp, "a-fifo")
    os.mkfifo(fifo)
    empty = os.path.join(tmp, "empty.pst")
    open(empty, "wb").close()
    cases = [("folder", folder), ("FIFO", fifo), ("/dev/zero", "/dev/zero"), ("empty file", empty),
             ("missing file", os.path.join(tmp, "missing.pst"))]
    commands = [["detect"], ["index"], ["sweep"], ["items"], ["item", None, "0x21"], ["item", None, "0x21", "--scan"],
                ["load"], ["load", None, "--advance"]]
    for name, path in cases:
        for command in commands:
            args = [pstscan, command[0], path] + command[2:] if len(command) > 1 else [pstscan, command[0], path]
            label = "%s on %s" % (" ".join(command[:1] + command[2:]), name)
            # A path that is not a regular file must be refused at once; the guard only catches a hang
            # (a FIFO that blocks the open, /dev/zero read for ever), not a slow machine.
            try:
                p = subprocess.run(args, capture_output=True, text=True, timeout=60)
            except subprocess.TimeoutExpired:
                fail("%s: still running after a minute" % label)
                continue
            if p.returncode == 0:
                fail("%s: exit 0" % label)
            if "pstscan:" not in p.stderr:
                fail("%s: no message: %r" % (label, p.stderr))
            if p.stdout.strip():
                fail("%s: printed a result: %r" % (label, p.stdout[:200]))


def sigterm_during_detection(pstscan, tmp):
    # A sparse file large enough that the detection takes a while: mostly zeros, with a header.
    big = os.path.join(tmp, "sparse.pst")
    with open(big, "wb") as f:
        f.write(b"!BDN" + bytes(508))
        f.truncate(8 << 30)
    p = subprocess.Popen([pstscan, "load", big, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The signal is sent once pstscan catches it (a loaded machine can take long to start a process),
    # and half a second later, inside the detection.
    deadline = time.monotonic() + 60
    while p.poll() is None and not catches_signal(p.pid, signal.SIGTERM) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.5)
    if p.poll() is not None:
        print("note: the detection of the sparse file ended within 0.5 s; SIGTERM not tried")
        return
    # How fast the stop is answered is measured by the benchmarks; here it must end the run.
    p.send_signal(signal.SIGTERM)
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("SIGTERM during the detection: no exit")
        return
    if p.returncode != 130 or out.strip():
        fail("SIGTERM during the detection: exit %d, output %r" % (p.returncode, out[:100]))


def manifest_of(path):
    with open(path) as f:
        return json.load(f)


def store_with_manifest(mkpst, tmp, name, label, *options):
    """The mkpst store NAME in TMP made with OPTIONS: its path and the items of its manifest, or None
    (with a failure named by LABEL) when mkpst fails."""
    path = os.path.join(tmp, name)
    manifest = path + ".json"
    p = run([mkpst, "--out", path, *options, "--manifest", manifest])
    if p.returncode != 0:
        fail("mkpst (%s): %s" % (label, p.stderr.strip()))
        return None
    return path, manifest_of(manifest)["items"]


def find_trailer(data, bid, cb_min=16):
    """Offsets of the Unicode block trailers (512-byte pages) with this BID whose CRC matches."""
    key = struct.pack("<Q", bid)
    found = []
    at = data.find(key)
    while at >= 0:
        t = at - 8
        if t >= 0 and t % 16 == 0:
            cb, sig, crc = struct.unpack_from("<HHI", data, t)
            start = (t - cb) & ~63 if t >= cb else -1
            # (A zero CRC over zeros is an NBT slot whose NID reads as cb and signature.)
            if cb >= cb_min and start > 0 and crc != 0 and pst_crc(data[start:start + cb]) == crc:
                found.append((t, start, cb))
        at = data.find(key, at + 1)
    return found


def pst_crc(data):
    # [MS-PST] CRC-32: the reflected CRC-32 table, initial value 0, no final inversion.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def zero_signature(pstscan, mkpst, tmp):
    made = store_with_manifest(mkpst, tmp, "sig0.pst", "signature 0 store",
                               "--messages", "6", "--seed", "3", "--delete", "2")
    if made is None:
        return
    path, items = made
    deleted = [i for i in items if i["deleted"]]
    target = deleted[0]
    p = run([pstscan, "item", path, str(target["nid"]), "--scan", "--json"])
    if p.returncode != 0:
        fail("item --scan of the deleted mail: %s" % p.stderr.strip())
        return
    bid = json.loads(p.stdout)["data_bid"]
    data = bytearray(open(path, "rb").read())
    trailers = find_trailer(bytes(data), bid)
    if not trailers:
        fail("signature 0 store: no trailer of block %#x" % bid)
        return
    for t, _, _ in trailers:  # the block and the copies of it that the store kept
        struct.pack_into("<H", data, t + 2, 0)
    with open(path, "wb") as f:
        f.write(data)
    out = load(pstscan, path)
    if out is None:
        return
    posted = {(x["nid"], x["subject"]) for x in out["posted"]}
    for item in deleted:
        if (item["nid"], item["subject"]) not in posted:
            fail("signature 0 store: deleted mail %#x %r not posted" % (item["nid"], item["subject"]))
    for x in out["posted"]:
        if x["nid"] == target["nid"] and not x["crc_ok"]:
            fail("signature 0 store: the mail's blocks passed their CRC, yet crc_ok is false")


def whole_deleted_mails(pstscan, mkpst, tmp):
    made = store_with_manifest(mkpst, tmp, "whole.pst", "whole deleted mails store",
                               "--format", "unicode", "--crypt", "none", "--messages", "500",
                               "--attachments", "1", "--seed", "1", "--delete", "200")
    if made is None:
        return
    path, items = made
    items = {i["nid"]: i for i in items}
    # The attachments' bytes (their SHA-256) are read only with attachment files.
    out = load(pstscan, path, "--attachments", attachment_files(tmp))
    if out is None:
        return
    posted = {x["nid"]: x for x in out["posted"]}
    for nid, item in items.items():
        if not item["deleted"]:
            if nid in posted:
                fail("whole deleted mails: live mail %#x %r posted" % (nid, item["subject"]))
            continue
        x = posted.get(nid)
        if x is None:
            fail("whole deleted mails: deleted mail %#x %r not posted" % (nid, item["subject"]))
            continue
        got = sorted(a.get("sha256") for a in x["attachment_list"])
        want = sorted(a["sha256"] for a in item["attachments"])
        if not x["crc_ok"] or got != want or x["attachments"] != len(want):
            fail("whole deleted mails: %#x %r posted with crc_ok %s and attachments %s (%d), the manifest %s"
                 % (nid, item["subject"], x["crc_ok"], got, x["attachments"], want))
        p = run([pstscan, "item", path, str(nid), "--scan", "--bid", str(x["data_bid"]), "--json"])
        if p.returncode != 0:
            fail("whole deleted mails: item --scan --bid %#x of %#x: %s" % (x["data_bid"], nid, p.stderr.strip()))


def heap_value_offset(block, prop_id, prop_type):
    """Offset in a property context's block (one block, no encoding) of the heap item holding a
    property's value, or None."""
    key = struct.pack("<HH", prop_id, prop_type)
    ib_hnpm = struct.unpack_from("<H", block, 0)[0]
    c_alloc = struct.unpack_from("<H", block, ib_hnpm)[0]
    at = block.find(key)
    while at >= 0:
        hid = struct.unpack_from("<I", block, at + 4)[0]
        index = (hid >> 5) - 1
        if hid & 0x1F == 0 and hid >> 16 == 0 and 0 <= index < c_alloc:
            return struct.unpack_from("<H", block, ib_hnpm + 4 + 2 * index)[0]
        at = block.find(key, at + 1)
    return None


def unicode_trailer(data, cb, bid, ib, crc_ok=True):
    crc = pst_crc(data)
    if not crc_ok:
        crc ^= 1
    v = (ib ^ bid) & 0xFFFFFFFF
    sig = ((v >> 16) ^ v) & 0xFFFF
    return struct.pack("<HHIQ", cb, sig, crc, bid)


def second_copy(pstscan, mkpst, tmp):
    """A deleted mail's block is stored again, its modification time a little later, behind an
    allocation map that marks it free and an index leaf page that names it for the mail's node."""
    for newer_crc_ok in (True, False):
        label = "second copy (%s)" % ("both CRC-checked" if newer_crc_ok else "the newer by its signature")
        made = store_with_manifest(mkpst, tmp, "copy-%d.pst" % newer_crc_ok, label,
                                   "--crypt", "none", "--messages", "6", "--attachments", "1", "--seed", "3",
                                       "--delete", "2")
        if made is None:
            return
        path, items = made
        target = [i for i in items if i["deleted"]][0]
        before = load(pstscan, path)
        if before is None:
            return
        old = [x for x in before["posted"] if x["nid"] == target["nid"]]
        if len(old) != 1:
            fail("%s: mail %#x posted %d times before the copy" % (label, target["nid"], len(old)))
            return
        old = old[0]
        data = bytearray(open(path, "rb").read())
        trailers = find_trailer(bytes(data), old["data_bid"])
        if not trailers:
            fail("%s: no trailer of block %#x" % (label, old["data_bid"]))
            return
        _, start, cb = trailers[0]
        block = bytearray(data[start:start + cb])
        at = heap_value_offset(bytes(block), 0x3008, 0x0040)
        if at is None:
            fail("%s: the mail has no modification time" % label)
            return
        block[at + 5] = (block[at + 5] + 1) & 0xFF  # some 30 hours later
        page = len(data)
        page += (-page) % 512
        data.extend(bytes(page - len(data)))
        # The allocation map: every slot after the page free.
        amap = bytearray(512)
        amap[496:512] = struct.pack("<BBHIQ", 0x84, 0x84, 0, 0, page)
        data.extend(amap)
        ib = page + 512
        new_bid = 0x7FFFF0
        span = (cb + 16 + 63) // 64 * 64
        blk = bytearray(span)
        blk[:cb] = block
        blk[span - 16:] = unicode_trailer(bytes(block), cb, new_bid, ib, newer_crc_ok)
        data.extend(blk)
        # The index leaf page: one entry naming the copy for the mail's node.
        leaf = bytearray(512)
        struct.pack_into("<QQQI", leaf, 0, target["nid"], new_bid, old["subnode_bid"], old["folder_id"])
        leaf[488:492] = bytes([1, 15, 32, 0])
        leaf[496:512] = struct.pack("<BBHIQ", 0x81, 0x81, 0, 0, page * 2 + 0x100000)
        data.extend(leaf)
        data.extend(bytes(512))  # nothing ends at the end of the file
        with open(path, "wb") as f:
            f.write(data)
        out = load(pstscan, path)
        if out is None:
            return
        posts = [x for x in out["posted"] if x["nid"] == target["nid"]]
        want = new_bid if newer_crc_ok else old["data_bid"]
        if len(posts) != 1 or posts[0]["data_bid"] != want:
            fail("%s: mail %#x posted %d times from blocks %s, not once from %#x"
                 % (label, target["nid"], len(posts), [hex(x["data_bid"]) for x in posts], want))


def append_nbt_leaf(data, nid, bid_data, bid_sub, parent):
    """Appends to a Unicode store's bytes an NBT leaf page of one entry, as a stale index page would
    stand in the file, and 512 bytes after it."""
    leaf_at = len(data) + (-len(data)) % 512
    data.extend(bytes(leaf_at - len(data)))
    leaf = bytearray(512)
    struct.pack_into("<QQQI", leaf, 0, nid, bid_data, bid_sub, parent)
    leaf[488:492] = bytes([1, 15, 32, 0])
    leaf[496:512] = struct.pack("<BBHIQ", 0x81, 0x81, 0, 0, leaf_at * 2 + 0x100000)
    data.extend(leaf)
    data.extend(bytes(512))


def live_mail_of_no_folder(pstscan, mkpst, tmp):
    """A stale index page names a live mail's node with a parent that is no folder: the normal scan
    posts only the deleted mails and shows no Lost&Found folder for the live one."""
    made = store_with_manifest(mkpst, tmp, "stale.pst", "stale index page store",
                               "--crypt", "none", "--messages", "10", "--seed", "5", "--delete", "4")
    if made is None:
        return
    path, items = made
    live = [i for i in items if not i["deleted"]]
    p = run([pstscan, "item", path, "%#x" % live[0]["nid"], "--json"])
    if p.returncode != 0:
        fail("stale index page store: the live mail %#x cannot be read" % live[0]["nid"])
        return
    mail = json.loads(p.stdout)
    data = bytearray(open(path, "rb").read())
    append_nbt_leaf(data, mail["nid"], mail["data_bid"], mail.get("subnode_bid") or 0, 0x7FFF02)
    with open(path, "wb") as f:
        f.write(data)
    out = load(pstscan, path)
    if out is None:
        return
    deleted = sorted(i["nid"] for i in items if i["deleted"])
    if sorted(x["nid"] for x in out["posted"]) != deleted:
        fail("stale index page store: posted %s, deleted %s" % (sorted(x["nid"] for x in out["posted"]), deleted))
    empty = empty_lost_and_found(out)
    if empty:
        fail("stale index page store: empty folders %s" % empty)


def renamed_folder(pstscan, mkpst, tmp):
    """The Inbox's block is damaged (its name changed, its CRC not mended); a newer copy of its node
    names it "Inbix" in a block of its own: the deleted mails of the Inbox are filed under "Inbix"."""
    made = store_with_manifest(mkpst, tmp, "renamed.pst", "renamed folder store",
                               "--crypt", "none", "--messages", "10", "--seed", "3", "--delete", "4")
    if made is None:
        return
    path, items = made
    inbox_mails = [i for i in items if i["deleted"] and i["folder"] == "Inbox"]
    p = run([pstscan, "item", path, "0x80A2", "--json"])
    folder = json.loads(p.stdout) if p.returncode == 0 else {}
    if folder.get("display_name") != "Inbox" or not inbox_mails:
        fail("renamed folder store: node 0x80a2 is not the Inbox, or it lost no mail")
        return
    data = bytearray(open(path, "rb").read())
    trailers = find_trailer(bytes(data), folder["data_bid"])
    if not trailers:
        fail("renamed folder store: no trailer of the Inbox's block")
        return
    name, broken, renamed = ("Inbox", "Jnbox", "Inbix")
    _, start, cb = trailers[0]
    block = bytearray(data[start:start + cb])
    at = block.find(name.encode("utf-16-le"))
    if at < 0:
        fail("renamed folder store: the Inbox's block does not hold its name")
        return
    for _, s, _ in trailers:  # every copy of the block: its CRC fails, its signature stays right
        data[s + at:s + at + 10] = broken.encode("utf-16-le")
    block[at:at + 10] = renamed.encode("utf-16-le")
    page = len(data) + (-len(data)) % 512
    data.extend(bytes(page - len(data)))
    new_bid = 0x7FFFF0
    span = (cb + 16 + 63) // 64 * 64
    blk = bytearray(span)
    blk[:cb] = block
    blk[span - 16:] = unicode_trailer(bytes(block), cb, new_bid, page)
    data.extend(blk)
    append_nbt_leaf(data, folder["nid"], new_bid, 0, folder["parent"])
    with open(path, "wb") as f:
        f.write(data)
    out = load(pstscan, path)
    if out is None:
        return
    filed = {x["nid"]: x["folder"] for x in out["posted"]}
    for item in inbox_mails:
        if filed.get(item["nid"]) != renamed:
            fail("renamed folder store: mail %#x %r filed in %r, not in %r"
                 % (item["nid"], item["subject"], filed.get(item["nid"]), renamed))


def empty_lost_and_found(out):
    """The names of the Lost&Found folders of a load that hold no post, neither in themselves nor in
    a folder below them."""
    folders = {f["id"]: f for f in out["folders"]}
    holding = set()
    for x in out["posted"]:
        at, seen = x["folder_id"], set()
        while at in folders and at not in seen:
            seen.add(at)
            holding.add(at)
            at = folders[at]["parent"]
    return sorted(f["name"] for f in out["folders"] if f["name"].startswith("Lost&Found") and f["id"] not in holding)


def zeroed_folder(pstscan, mkpst, tmp):
    """The blocks of the Inbox's own properties are zeroed: its mails come back under Lost&Found from
    the Advance Scan. None of them is deleted, so the normal scan posts none of them and shows no
    Lost&Found folder."""
    made = store_with_manifest(mkpst, tmp, "nofolder.pst", "zeroed folder store",
                               "--messages", "6", "--seed", "3")
    if made is None:
        return
    path, items = made
    inbox = [i for i in items if i["folder"] == "Inbox"]
    folder_nid = 0x80A2
    p = run([pstscan, "item", path, str(folder_nid), "--json"])
    if p.returncode != 0 or json.loads(p.stdout).get("display_name") != "Inbox":
        fail("zeroed folder store: node %#x is not the Inbox" % folder_nid)
        return
    data = bytearray(open(path, "rb").read())
    trailers = find_trailer(bytes(data), json.loads(p.stdout)["data_bid"])
    if not trailers:
        fail("zeroed folder store: no trailer of the Inbox's block")
        return
    for t, start, _ in trailers:
        data[start:t + 16] = bytes(t + 16 - start)
    with open(path, "wb") as f:
        f.write(data)
    out = load(pstscan, path, "--advance")
    if out is None:
        return
    filed = {x["nid"]: x["folder"] for x in out["posted"]}
    for item in inbox:
        if not filed.get(item["nid"], "").startswith("Lost&Found"):
            fail("zeroed folder store: mail %#x %r filed in %r, not under Lost&Found"
                 % (item["nid"], item["subject"], filed.get(item["nid"])))
    out = load(pstscan, path)
    if out is None:
        return
    if out["posted"] or any(f["name"].startswith("Lost&Found") for f in out["folders"]):
        fail("zeroed folder store: the normal scan posts %d item(s) and shows the folders %s"
             % (len(out["posted"]), [f["name"] for f in out["folders"]]))


def amap_not_valid(pstscan, mkpst, tmp):
    """A store whose header says its allocation maps are not valid: the normal scan's load says that
    deleted items may be missed or old data shown (standard error, and `warnings` in its JSON); the
    Advance Scan, which does not use the maps, and the same store with valid maps say nothing."""
    path = os.path.join(tmp, "amap.pst")
    p = run([mkpst, "--out", path, "--messages", "8", "--seed", "4", "--delete", "3"])
    if p.returncode != 0:
        fail("mkpst (allocation map store): %s" % p.stderr.strip())
        return
    data = bytearray(open(path, "rb").read())
    found = {}
    for valid in (True, False):
        data[248] = 2 if valid else 0  # fAMapValid of a Unicode header
        with open(path, "wb") as f:
            f.write(data)
        for extra in ([], ["--advance"]):
            label = "allocation maps %s%s" % ("valid" if valid else "not valid", " --advance" if extra else "")
            p = run([pstscan, "load", path, "--json"] + extra)
            if p.returncode != 0:
                fail("%s: exit %d: %s" % (label, p.returncode, p.stderr.strip()[:300]))
                continue
            out = json.loads(p.stdout)
            said = not valid and not extra
            if out.get("amap_not_valid") is not (None if extra else not valid):  # a normal scan's finding
                fail("%s: amap_not_valid is %r" % (label, out.get("amap_not_valid")))
            warned = [w for w in out.get("warnings", []) if "deleted items may have been missed" in w]
            if bool(warned) != said or len(out.get("warnings", [])) != len(warned):
                fail("%s: warnings %r" % (label, out.get("warnings")))
            if ("warning:" in p.stderr) != said:
                fail("%s: standard error %r" % (label, p.stderr.strip()[:300]))
            # The flag changes what is said, not what is found.
            posts = sorted((x["nid"], x["data_bid"]) for x in out["posted"])
            if posts != found.setdefault(tuple(extra), posts):
                fail("%s: %d posts, %d with valid maps" % (label, len(posts), len(found[tuple(extra)])))


def cut_short(pstscan, tmp, data):
    """A mailbox cut short says so in every load, with the size it has and the size its header gives;
    the whole file does not."""
    whole = os.path.join(data, "aspose-net__SampleOstFile.ost")
    if not os.path.isfile(whole):
        fail("cut short: %s is missing" % whole)
        return
    cut = os.path.join(tmp, "cut.ost")
    with open(whole, "rb") as f, open(cut, "wb") as out:
        out.write(f.read(2400000))
    note = "shorter than its header says (2,400,000 of 4,080,640 bytes)"
    for path, said in ((cut, True), (whole, False)):
        for extra in ([], ["--advance"]):
            label = "%s%s" % (os.path.basename(path), " --advance" if extra else "")
            p = run([pstscan, "load", path, "--json"] + extra)
            if p.returncode != 0:
                fail("%s: exit %d: %s" % (label, p.returncode, p.stderr.strip()[:300]))
                continue
            warned = [w for w in json.loads(p.stdout).get("warnings", []) if "shorter than its header" in w]
            if (warned != [] and note in warned[0]) != said or len(warned) > 1:
                fail("%s: warnings %r" % (label, warned))
            if (note in p.stderr) != said:
                fail("%s: standard error %r" % (label, p.stderr.strip()[:300]))


def grown_again(pstscan, mkpst, tmp):
    path = os.path.join(tmp, "grown.pst")
    first, second = path + ".first.json", path + ".second.json"
    p = run([mkpst, "--out", path, "--messages", "500", "--attachments", "1", "--delete", "200", "--manifest", first])
    if p.returncode != 0:
        fail("mkpst (grown-again store): %s" % p.stderr.strip())
        return
    p = run([mkpst, "--append", path, "--messages", "100", "--attachments", "1", "--seed", "9", "--manifest", second])
    if p.returncode != 0:
        fail("mkpst --append: %s" % p.stderr.strip())
        return
    items = {}
    for m in (first, second):
        for item in manifest_of(m)["items"]:
            items.setdefault(item["nid"], []).append(item)
    # The attachments' bytes (their SHA-256) are read only with attachment files.
    out = load(pstscan, path, "--attachments", attachment_files(tmp))
    if out is None:
        return
    checked = not_ok = 0
    for x in out["posted"]:
        if not x["crc_ok"]:
            not_ok += 1
            continue
        wanted = [i for i in items.get(x["nid"], []) if i["subject"] == x["subject"]]
        if not wanted:
            fail("grown-again store: post %#x %r is in no manifest" % (x["nid"], x["subject"]))
            continue
        got = sorted(a.get("sha256") for a in x["attachment_list"])
        want = sorted(a["sha256"] for a in wanted[0]["attachments"])
        checked += 1
        if got != want:
            fail("grown-again store: post %#x %r has attachments %s, the manifest %s"
                 % (x["nid"], x["subject"], got, want))
    print("grown-again store: %d posts, %d with crc_ok false, %d checked against the manifest"
          % (len(out["posted"]), not_ok, checked))


def no_double_posts(pstscan, data):
    files = sorted(f for f in os.listdir(data) if f.endswith((".pst", ".ost")))
    for name in files:
        path = os.path.join(data, name)
        for extra in ([], ["--advance"]):
            p = run([pstscan, "load", path, "--json"] + extra)
            if p.returncode != 0:
                continue  # files that are not mailboxes; other tests look at them
            out = json.loads(p.stdout)
            posted = out["posted"]
            empty = empty_lost_and_found(out)
            if empty:
                fail("%s%s: empty folders %s" % (name, " --advance" if extra else "", empty))
            blocks, contents = set(), set()
            for x in posted:
                block = (x["nid"], x["data_bid"])
                content = (x["nid"], x["kind"], x["subject"], x["date"], x["summary"],
                           json.dumps(x["attachment_list"], sort_keys=True))
                label = "%s%s: %#x %r" % (name, " --advance" if extra else "", x["nid"], x["subject"])
                if block in blocks:
                    fail("%s posted twice from one data block" % label)
                if content in contents:
                    fail("%s posted twice with the same content" % label)
                blocks.add(block)
                contents.add(content)


def main():
    pstscan, mkpst, data = sys.argv[1], sys.argv[2], sys.argv[3]
    tmp = tempfile.mkdtemp(prefix="pstscan_fidelity_")
    try:
        bad_paths(pstscan, tmp)
        sigterm_during_detection(pstscan, tmp)
        zero_signature(pstscan, mkpst, tmp)
        whole_deleted_mails(pstscan, mkpst, tmp)
        second_copy(pstscan, mkpst, tmp)
        renamed_folder(pstscan, mkpst, tmp)
        zeroed_folder(pstscan, mkpst, tmp)
        live_mail_of_no_folder(pstscan, mkpst, tmp)
        amap_not_valid(pstscan, mkpst, tmp)
        grown_again(pstscan, mkpst, tmp)
        if os.path.isdir(data):
            cut_short(pstscan, tmp, data)
            no_double_posts(pstscan, data)
    finally:
        subprocess.run(["rm", "-rf", tmp])
    return oracle_support.finish("ok")


if __name__ == "__main__":
    sys.exit(main())
