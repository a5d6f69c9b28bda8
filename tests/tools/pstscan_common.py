"""Helpers shared by the pstscan tests: the failure list, the header's version, and the items that
pffexport, the independent reader, exports."""
import atexit
import os
import re
import shutil
import subprocess
import tempfile

# pffexport's item folders: the type of the item and its number.
ITEM_DIR = re.compile(r"^(Message|Appointment|Contact|Meeting|Note|Task|Journal|DistributionList|Activity|Document)\d+$")

failures = []


def private_environment():
    """Points the temporary, runtime, cache, data and config folders of this test and of the programs
    it runs into a fresh folder of its own, removed at exit: test runs side by side share no file."""
    root = tempfile.mkdtemp(prefix="quorvan-test-")
    atexit.register(shutil.rmtree, root, True)
    for variable, name in (("TMPDIR", "tmp"), ("XDG_RUNTIME_DIR", "run"), ("XDG_CACHE_HOME", "cache"),
                           ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config")):
        folder = os.path.join(root, name)
        os.mkdir(folder, 0o700)
        os.environ[variable] = folder
    tempfile.tempdir = None  # tempfile reads TMPDIR again


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def catches_signal(pid, signum):
    """True once the process has its own handler for the signal (before that, the signal would end
    it at once)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signum - 1)))
    except OSError:
        pass
    return False


def header_version(path):
    """The header's wVer, or None when the file does not start with the "!BDN" magic."""
    with open(path, "rb") as f:
        head = f.read(12)
    if len(head) < 12 or head[:4] != b"!BDN":
        return None
    return int.from_bytes(head[10:12], "little")


def pffexport_items(path, describe):
    """describe(item_dir, type_word) for every item pffexport exports, in the order of its walk,
    embedded messages of attachments left out; None if pffexport refuses the file."""
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "out")
        p = subprocess.run(["pffexport", "-q", "-m", "items", "-t", target, path],
                           capture_output=True, text=True, timeout=300)
        root = target + ".export"
        if p.returncode != 0 or not os.path.isdir(root):
            return None
        items = []
        for dirpath, dirnames, _ in os.walk(root):
            if "Attachments" in dirpath.split(os.sep):
                dirnames[:] = []
                continue
            for d in dirnames:
                m = ITEM_DIR.match(d)
                if m:
                    items.append(describe(os.path.join(dirpath, d), m.group(1)))
        return items


def run(args, timeout=900):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def read(path):
    """A file's bytes, or None when there is no such file."""
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def pstscan_write(pstscan, label, source, out, args):
    """`pstscan write` of source into out: its JSON result, each failed item and each embedded copy
    left in "Deleted Items" a failure; None when it did not run through."""
    import json
    p = run([pstscan, "write", source, "--out", out, "--json"] + args)
    if p.returncode != 0:
        fail("%s: pstscan write exit %d: %s" % (label, p.returncode, p.stderr.decode("utf-8", "replace").strip()))
        return None
    result = json.loads(p.stdout.decode("utf-8").strip().splitlines()[-1])
    for f in result["failures"]:
        fail("%s: %r not written (%s, %s)" % (label, f["subject"], f["folder"], f["step"]))
    if result["orphaned"]:
        fail("%s: %d embedded copies left in Deleted Items" % (label, result["orphaned"]))
    return result
