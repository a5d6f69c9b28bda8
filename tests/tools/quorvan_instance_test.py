#!/usr/bin/env python3
"""One copy of the program runs at a time: a second start shows "Another instance of this
application is already running." captioned with the product's name and ends, while the first runs
on; the lock of a copy that was killed does not block the next start. A start starts no web engine
(the HTML view loads it with the first body), and a view that starts it prints nothing of the
engine's set-up unless the logging rules ask for it (QT_LOGGING_RULES).

Usage: quorvan_instance_test.py QUORVAN HTML_TESTS (HTML_TESTS: the HTML view's test program, whose
HtmlViewEngineTest shows a body as the reading pane does)
The program runs on the offscreen platform; QUORVAN_ANSWER_BOXES makes its plain box print its
caption and text on standard error instead of waiting for a click."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, private_environment  # noqa: E402

private_environment()
os.environ["QT_QPA_PLATFORM"] = "offscreen"
os.environ["QUORVAN_ANSWER_BOXES"] = "1"
quorvan = sys.argv[1]
html_tests = sys.argv[2]
lock = os.path.join(os.environ["XDG_RUNTIME_DIR"], "Quorvan Taldrin Brevanto 8.0.0.0.lock")
REFUSAL = "Quorvan Taldrin Brevanto: Another instance of this application is already running."


def lock_holder():
    """The process id written in the lock file, or None."""
    try:
        with open(lock) as f:
            return int(f.readline())
    except (OSError, ValueError):
        return None


def wait_for(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def start():
    return subprocess.Popen([quorvan], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


first = start()
try:
    if not wait_for(lambda: lock_holder() == first.pid):
        fail("the first copy never took the lock")
    second = subprocess.run([quorvan], capture_output=True, text=True, timeout=60)
    if REFUSAL not in second.stderr:
        fail("the second copy did not say it was refused: %r" % second.stderr)
    if first.poll() is not None:
        fail("the first copy ended when the second started (status %s)" % first.returncode)
    if lock_holder() != first.pid:
        fail("the second copy took the lock of the first")

    # A copy that is killed leaves its lock file behind; the next start takes it over.
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=30)
    if lock_holder() != first.pid:
        fail("the killed copy's lock file is not there to be taken over")
    third = start()
    try:
        if not wait_for(lambda: lock_holder() == third.pid or third.poll() is not None):
            fail("the next copy never took the lock")
        if third.poll() is not None:
            fail("the next copy ended at once: %r" % third.stderr.read())
    finally:
        third.kill()
        third.wait(timeout=30)
finally:
    if first.poll() is None:
        first.kill()
        first.wait(timeout=30)



def engine_helpers(pid):
    """The web engine's helper processes among the children of `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read()
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid and b"QtWebEngineProcess" in command:
            found.append(int(entry))
    return found


def engine_set_up_report(rules):
    """What the HTML view's test of its first body prints on standard error, with `rules` as the
    logging rules (None: none given)."""
    environment = dict(os.environ)
    environment.pop("QT_LOGGING_RULES", None)
    if rules is not None:
        environment["QT_LOGGING_RULES"] = rules
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "stderr.txt")
    with open(path, "w") as err:
        run = subprocess.run([html_tests, "--gtest_filter=HtmlViewEngineTest.*"], stdout=subprocess.DEVNULL,
                             stderr=err, env=environment, timeout=240)
    if run.returncode != 0:
        fail("the HTML view did not show its first body (rules %r): %r" % (rules, open(path).read()[:300]))
    return open(path).read()


# The program waits in its selection dialog with no engine running.
idle = subprocess.Popen([quorvan], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    if not wait_for(lambda: lock_holder() == idle.pid, seconds=60):
        fail("the program did not start")
    time.sleep(3)
    if engine_helpers(idle.pid):
        fail("the program started the web engine before any body was shown")
finally:
    idle.kill()
    idle.wait(timeout=30)

quiet = engine_set_up_report(None)
for line in ("qt.webenginecontext", "Sandboxing disabled"):
    if line in quiet:
        fail("a start printed the engine's set-up: %r" % quiet[:300])
asked = engine_set_up_report("qt.webenginecontext.info=true")
if "qt.webenginecontext" not in asked:
    fail("the logging rules asked for the engine's set-up, which was not printed: %r" % asked[:300])

if failures:
    sys.exit(1)
print("ok")
