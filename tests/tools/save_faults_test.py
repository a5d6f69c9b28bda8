#!/usr/bin/env python3
"""Saves under faults of the machine: a destination that fills up, a save stopped by Ctrl+C or killed
mid-way, and a mailbox replaced or cut while it is loaded or saved. A save never reports more than it
did: a full destination ends it (every save format, `write`, `export` and `load --attachments`) with
the system's reason and exit 3, every item is counted once (a stopped save counts what it left as not
reached), a store holds what it counts written, every output it lists is readable and nothing it
leaves is unlisted, half written or empty; a killed save leaves no file or folder under a final name;
a changed mailbox ends the job with a clear message.

Usage: save_faults_test.py PSTSCAN MKPST"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

import oracle_support
from oracle_support import fail, run

PSTSCAN = MKPST = None
CHANGED = "The mailbox changed since it was scanned"
# What the system says when a destination is full or a file passes its limit.
FULL_REASONS = (os.strerror(28), os.strerror(27), os.strerror(122))  # ENOSPC, EFBIG, EDQUOT

# The saves of a full destination: label, pstscan command and options, whether one file grows past
# the file-size limit (the only fault the limit can make where no small file system can be mounted).
CASES = [
    ("PST (6)", ["save", "--format", "6"], True),
    ("compact PST, attachments in a folder (14, 1073)", ["save", "--format", "14", "--compact", "1073"], True),
    ("split PST (15)", ["save", "--format", "15", "--split-size", "100K"], True),
    ("EML files (8)", ["save", "--format", "8"], False),
    ("PDF files (11)", ["save", "--format", "11"], False),
    ("MBOX (13)", ["save", "--format", "13"], True),
    ("Outlook Express (12)", ["save", "--format", "12", "--old-windows"], False),
    ("write", ["write"], True),
    ("export EML (8)", ["export", "--format", "8"], False),
    ("export MBOX (13)", ["export", "--format", "13"], True),
]


def pstscan(command, source, dest, **kw):
    """Runs pstscan `command` (a list: the command and its options) on `source` into `dest`."""
    return oracle_support.pstscan_save(PSTSCAN, command, source, dest, **kw)


def report(p):
    return oracle_support.last_json(p)


def counts(command, r):
    """written, failed, filtered, skipped and not reached of a report, and its error."""
    return oracle_support.save_counts(command, r), r.get("error", "")


def stored_items(path):
    """The messages pffexport finds in a store; None when it cannot read it."""
    found = oracle_support.pffexport_items(path, lambda d, word: word)
    return None if found is None else sum(1 for word in found if word == "Message")


def readable(path):
    return shutil.which("pffinfo") is None or run(["pffinfo", path]).returncode == 0


class FullDestination:
    """A destination that fills up: a 256 KB tmpfs where it can be mounted, else a file-size limit
    of 256 KB on the save (SIGXFSZ ignored, so that a write past it fails with EFBIG)."""

    def __init__(self, root):
        self.root = root
        self.mounted = False
        self.count = 0

    def mount_works(self):
        if os.geteuid() != 0 or shutil.which("mount") is None:
            return False
        probe = os.path.join(self.root, "probe")
        os.makedirs(probe)
        if run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", probe]).returncode != 0:
            return False
        run(["umount", probe])
        return True

    def __enter__(self):
        self.count += 1
        self.path = os.path.join(self.root, "full%d" % self.count)
        os.makedirs(self.path)
        if self.use_mount:
            self.mounted = run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.path]).returncode == 0
            if not self.mounted:
                fail("the tmpfs could not be mounted again")
        return self

    def __exit__(self, *exc):
        if self.mounted:
            run(["umount", self.path])
            self.mounted = False

    def limit(self):
        if self.use_mount:
            return None

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))
        return limited


def check_full(source, tmp):
    full = FullDestination(os.path.join(tmp, "full"))
    full.use_mount = full.mount_works()
    if not full.use_mount:
        print("no tmpfs can be mounted here (not root, or no mount): the saves run under a file-size limit")
    for label, command, grows in CASES:
        if not full.use_mount and not grows:
            print("SKIP %s: its files are small, and a file-size limit does not fill a destination" % label)
            continue
        roomy = os.path.join(tmp, "roomy-" + label.replace(" ", "_").replace("/", "_"))
        os.makedirs(roomy)
        ref = report(pstscan(command, source, roomy))
        if ref is None:
            fail("%s: no report from the save into a roomy destination" % label)
            continue
        ref_counts, _ = counts(command, ref)
        items = sum(ref_counts.values())
        with full as dest:
            p = pstscan(command, source, dest.path, preexec_fn=dest.limit())
            r = report(p)
            if r is None:
                fail("%s: no report (exit %d): %s" % (label, p.returncode, p.stderr.decode()[-300:]))
                continue
            got, error = counts(command, r)
            if p.returncode != 3:
                fail("%s: exit %d on a full destination: %s" % (label, p.returncode, got))
            if not any(reason in error for reason in FULL_REASONS):
                fail("%s: the error does not give the system's reason: %r" % (label, error))
            if sum(got.values()) != items:
                fail("%s: the counts %s add up to %d, not to the %d items" % (label, got, sum(got.values()), items))
            if got["written"] >= ref_counts["written"]:
                fail("%s: %d written on a full destination, %d into a roomy one" % (label, got["written"],
                                                                                       ref_counts["written"]))
            listed = set()
            if command[0] == "write":
                listed.add(os.path.join(dest.path, "w.pst"))
            elif command[0] == "save":
                listed = {o["path"] for o in r["outputs"]}
            for path in listed:
                if path.endswith(".pst") and os.path.isfile(path) and not readable(path):
                    fail("%s: %s is listed and cannot be read" % (label, path))
            # The stores hold what the save counts written.
            stores = [p for p in listed if p.endswith(".pst") and os.path.isfile(p)]
            if stores and shutil.which("pffexport"):
                held = sum(stored_items(p) or 0 for p in stores)
                if held != got["written"]:
                    fail("%s: %d written, %d in the stores" % (label, got["written"], held))
            for folder, _, files in os.walk(dest.path):
                for name in files:
                    path = os.path.join(folder, name)
                    if name.endswith(".pst") and path not in listed:
                        fail("%s: %s is not listed" % (label, name))
                    if ".partial" in name:
                        fail("%s: a partial store is left: %s" % (label, name))
                    # An mbox file per folder is the format's own, empty for a folder without mails.
                    if os.path.getsize(path) == 0 and command[1:3] != ["--format", "13"]:
                        fail("%s: an empty file is left: %s" % (label, path))
            # Attachment files kept beside a store belong to its saved items only.
            if "1073" in command:
                per_item = attachment_files(roomy) / max(ref_counts["written"], 1)
                if attachment_files(dest.path) != round(per_item * got["written"]):
                    fail("%s: %d attachment files for %d saved items (%.1f each when all are saved)" %
                         (label, attachment_files(dest.path), got["written"], per_item))
            print("%-48s items %4d  %s" % (label, items, " ".join("%s %d" % kv for kv in got.items())))


def attachment_files(folder):
    return sum(1 for _, _, files in os.walk(folder) for name in files if not name.endswith(".pst"))


def wait_for(predicate, limit=60.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def partials(folder):
    return [n for n in os.listdir(folder) if n.endswith(".partial")]


def largest_partial(folder):
    """The size of the largest .partial file in the folder (0 when none); one that is renamed while it
    is looked at counts as none."""
    size = 0
    for name in partials(folder):
        try:
            size = max(size, os.path.getsize(os.path.join(folder, name)))
        except FileNotFoundError:
            pass
    return size


def check_stopped(source, tmp):
    """A save stopped after a few items: exit 3, reported as stopped, and the items it left counted
    as not reached, so that the counts still add up to the items of a whole save."""
    for label, command, _ in CASES:
        if command[0] != "save":
            continue
        roomy = os.path.join(tmp, "stop-roomy-" + label.replace(" ", "_").replace("/", "_"))
        dest = os.path.join(tmp, "stopped-" + label.replace(" ", "_").replace("/", "_"))
        os.makedirs(roomy)
        os.makedirs(dest)
        ref = report(pstscan(command, source, roomy))
        p = pstscan(command + ["--stop-after", "5"], source, dest)
        r = report(p)
        if ref is None or r is None:
            fail("stopped %s: no report (exit %d)" % (label, p.returncode))
            continue
        ref_counts, _ = counts(command, ref)
        got, _ = counts(command, r)
        items = sum(ref_counts.values())
        if p.returncode != 3 or not r["stopped"]:
            fail("stopped %s: exit %d, stopped %s" % (label, p.returncode, r["stopped"]))
        if sum(got.values()) != items:
            fail("stopped %s: the counts %s add up to %d, not to the %d items" % (label, got, sum(got.values()), items))
        if not 5 <= got["written"] < ref_counts["written"] or got["not_reached"] == 0:
            fail("stopped %s: %s after a stop at 5 of %d" % (label, got, ref_counts["written"]))
        for o in r["outputs"]:
            if o["path"].endswith(".pst") and not readable(o["path"]):
                fail("stopped %s: %s cannot be read" % (label, o["path"]))
        print("stopped %-40s items %4d  %s" % (label, items, " ".join("%s %d" % kv for kv in got.items())))


def check_killed(source, tmp):
    dest = os.path.join(tmp, "killed")
    os.makedirs(dest)
    proc = subprocess.Popen([PSTSCAN, "save", source, "--advance", "--dest", dest], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    started = wait_for(lambda: largest_partial(dest) > 300000)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    if not started:
        fail("killed save: it never began to write its store")
        return
    left = sorted(os.listdir(dest))
    finals = [n for n in left if n.endswith(".pst")]
    if finals:
        fail("killed save: files under a final name: %s" % finals)
    if any(not n.endswith(".partial") for n in left):
        fail("killed save: other files in the destination (staging files?): %s" % left)
    before = {n: oracle_support.sha256(os.path.join(dest, n)) for n in left}
    p = subprocess.run([PSTSCAN, "save", source, "--advance", "--dest", dest, "--json"], capture_output=True,
                       timeout=900)
    r = report(p)
    if p.returncode != 0 or r is None:
        fail("killed save, again: exit %d" % p.returncode)
        return
    outputs = [o["path"] for o in r["outputs"]]
    if len(outputs) != 1 or os.path.basename(outputs[0]) in [n[:-len(".partial")] for n in left]:
        fail("killed save, again: outputs %s beside %s" % (outputs, left))
    for path in outputs:
        if not readable(path):
            fail("killed save, again: %s cannot be read" % path)
    for n, digest in before.items():
        if oracle_support.sha256(os.path.join(dest, n)) != digest:
            fail("killed save, again: the old %s was changed" % n)
    print("killed save: left %s; the next save wrote %s" % (left, [os.path.basename(o) for o in outputs]))


def check_killed_outputs(source, tmp):
    """Saves killed while they write: a PDF save, a compact save that keeps attachments in a folder and
    `write` leave nothing under a final name that is not whole: every PDF there reads, and the store
    and the attachment folder keep their partial names."""
    cases = [
        ("PDF files", ["save", "--format", "11"], lambda d: len(all_files(d)) >= 3),
        ("compact 1073", ["save", "--format", "14", "--compact", "1073"], lambda d: largest_partial(d) > 300000),
        ("write", ["write"], lambda d: largest_partial(d) > 300000),
    ]
    for label, command, begun in cases:
        dest = os.path.join(tmp, "killed " + label)
        os.makedirs(dest)
        args = [PSTSCAN, command[0], source, "--advance"] + command[1:]
        args += ["--out", os.path.join(dest, "w.pst")] if command[0] == "write" else ["--dest", dest]
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = wait_for(lambda: begun(dest) or proc.poll() is not None)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        if not started or proc.returncode != -signal.SIGKILL:
            fail("killed %s: it ended before it could be killed" % label)
            continue
        left = []
        for folder, folders, files in os.walk(dest):
            for name in folders + files:
                path = os.path.join(folder, name)
                left.append(os.path.relpath(path, dest))
                if name.endswith(".pdf") and (os.path.getsize(path) == 0 or
                                              (shutil.which("pdfinfo") and run(["pdfinfo", path]).returncode != 0)):
                    fail("killed %s: %s is under its final name and not whole" % (label, name))
                if name.endswith(".pst") or name.endswith(".attachments"):
                    fail("killed %s: %s is under its final name" % (label, name))
                if name == os.path.splitext(os.path.basename(source))[0] and folder == dest:
                    fail("killed %s: the attachment folder is under its final name" % label)
        print("killed %-14s left %d entries, %s" % (label, len(left), sorted(n for n in left if "/" not in n)[:4]))


def all_files(folder):
    return [os.path.join(d, f) for d, _, names in os.walk(folder) for f in names]


def check_interrupted(source, tmp):
    """Ctrl+C during a save stops it as the Stop button does: exit 3, reported as stopped, the counts
    adding up, and the store closed whole under its name."""
    dest = os.path.join(tmp, "interrupted")
    os.makedirs(dest)
    proc = subprocess.Popen([PSTSCAN, "save", source, "--advance", "--dest", dest, "--json"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    started = wait_for(lambda: largest_partial(dest) > 300000 or proc.poll() is not None)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=900)
    r = report(subprocess.CompletedProcess(proc.args, proc.returncode, out, b""))
    if not started or r is None:
        fail("Ctrl+C: the save %s (exit %d)" % ("gave no report" if started else "never began", proc.returncode))
        return
    got, _ = counts(["save"], r)
    stores = [o["path"] for o in r["outputs"]]
    if proc.returncode != 3 or not r["stopped"] or got["not_reached"] == 0:
        fail("Ctrl+C: exit %d, stopped %s, %s" % (proc.returncode, r["stopped"], got))
    if len(stores) != 1 or not stores[0].endswith(".pst") or not readable(stores[0]):
        fail("Ctrl+C: the store is not whole under its name: %s" % stores)
    elif shutil.which("pffexport") and stored_items(stores[0]) != got["written"]:
        fail("Ctrl+C: %d written, %s in the store" % (got["written"], stored_items(stores[0])))
    print("Ctrl+C: exit %d, %s" % (proc.returncode, " ".join("%s %d" % kv for kv in got.items())))


def check_attachment_files(source, tmp):
    """load --attachments into a full destination: exit 3 with the system's reason; each attachment
    has its whole file or says why it has none."""
    full = FullDestination(os.path.join(tmp, "attachments"))
    if not full.mount_works():
        print("SKIP attachment files on a full disk: no tmpfs can be mounted here")
        return
    full.use_mount = True
    with full as dest:
        p = subprocess.run([PSTSCAN, "load", source, "--advance", "--attachments", dest.path, "--json"],
                           capture_output=True, timeout=900)
        r = report(p)
        if p.returncode != 3 or r is None or not any(reason in p.stderr.decode() for reason in FULL_REASONS):
            fail("attachment files: exit %d on a full disk: %s" % (p.returncode, p.stderr.decode()[-300:]))
            return
        attachments = [a for item in r["posted"] for a in item["attachment_list"] if a.get("data") is not None]
        written = [a for a in attachments if a.get("file")]
        for a in attachments:
            if a.get("file"):
                if oracle_support.sha256(a["file"]) != a["sha256"]:
                    fail("attachment files: %s is not whole" % a["file"])
            elif not a.get("file_error"):
                fail("attachment files: %s has no file and no reason" % a["name"])
        if len(all_files(dest.path)) != len(written) or not written or len(written) == len(attachments):
            fail("attachment files: %d files for %d written of %d" % (len(all_files(dest.path)), len(written),
                                                                       len(attachments)))
        print("attachment files: %d of %d written on a full disk" % (len(written), len(attachments)))


def has_source_open(pid, path):
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def check_changed(original, other, tmp):
    """The mailbox is replaced by another one, or cut to half, while pstscan works on it."""
    def replace(path):
        shutil.copyfile(other, path + ".new")
        os.replace(path + ".new", path)

    def truncate(path):
        os.truncate(path, os.path.getsize(path) // 2)

    for change_name, change in (("replaced", replace), ("truncated", truncate)):
        for job in ("load", "save"):
            label = "%s during %s" % (change_name, job)
            work = os.path.join(tmp, label.replace(" ", "_"))
            os.makedirs(work)
            source = os.path.join(work, "box.pst")
            shutil.copyfile(original, source)
            args = [PSTSCAN, job, source, "--advance", "--json"] + (["--dest", work] if job == "save" else [])
            proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # A load is changed under as soon as it has the mailbox open, a save once it writes its store.
            if job == "load":
                began = lambda: has_source_open(proc.pid, source)  # noqa: E731
            else:
                began = lambda: partials(work)  # noqa: E731
            if not wait_for(lambda: began() or proc.poll() is not None):
                fail("%s: the job never began" % label)
            if proc.poll() is not None:
                fail("%s: pstscan ended before the mailbox could be changed" % label)
                continue
            change(source)
            out, err = proc.communicate(timeout=900)
            text = out.decode("utf-8", "replace") + err.decode("utf-8", "replace")
            if proc.returncode == 0:
                fail("%s: exit 0" % label)
            if CHANGED not in text:
                fail("%s: no clear message (exit %d): %s" % (label, proc.returncode, text[-300:]))
            print("%-28s exit %d" % (label, proc.returncode))


def main():
    global PSTSCAN, MKPST
    PSTSCAN, MKPST = oracle_support.start(2)
    tmp = os.path.join(os.environ["TMPDIR"], "faults")
    os.makedirs(tmp)
    source = os.path.join(tmp, "mid.pst")
    big = os.path.join(tmp, "big.pst")
    other = os.path.join(tmp, "other.pst")
    if not (oracle_support.make_store(MKPST, "mid", source, "--messages", "300", "--attachments", "2",
                                      "--delete", "60", "--seed", "5") and
            oracle_support.make_store(MKPST, "big", big, "--messages", "2500", "--attachments", "2", "--seed", "7") and
            oracle_support.make_store(MKPST, "other", other, "--messages", "40", "--seed", "9")):
        return oracle_support.finish()
    check_full(source, tmp)
    check_attachment_files(source, tmp)
    check_stopped(source, tmp)
    check_interrupted(big, tmp)
    check_killed(big, tmp)
    check_killed_outputs(big, tmp)
    check_changed(big, other, tmp)
    return oracle_support.finish()


if __name__ == "__main__":
    sys.exit(main())
