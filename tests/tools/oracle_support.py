"""The set-up the oracle tests share: their private folders and arguments, the readers they need,
python3-olefile, a file's hash, mkpst's stores, readpst run with one job, and the last line of a run.

The tests run as scripts, so python3 puts this folder first on their path and `import oracle_support`
finds this file; the failure list and the helpers of pstscan_common come along."""
import hashlib
import os
import shutil
import sys

from pstscan_common import fail, failures, pffexport_items, private_environment, read, run  # noqa: F401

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


def finish(passed="all checks passed"):
    """The exit code of a run, after its last line: the number of failures, else `passed`."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print(passed)
    return 0
