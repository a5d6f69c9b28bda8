#!/usr/bin/env python3
"""One copy of the program runs at a time: a second start shows "Another instance of this
application is already running." captioned with the product's name and ends, while the first runs
on; the lock of a copy that was killed does not block the next start. A start prints nothing of the
web engine's set-up unless the logging rules ask for it (QT_LOGGING_RULES).

Usage: quorvan_instance_test.py QUORVAN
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



def engine_set_up_report(rules):
    """What a start prints on standard error once its web engine has started, with `rules` as the
    logging rules (None: none given)."""
    environment = dict(os.environ)
    environment.pop("QT_LOGGING_RULES", None)
    if rules is not None:
        environment["QT_LOGGING_RULES"] = rules
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "stderr.txt")
    with open(path, "w") as err:
        copy = subprocess.Popen([quorvan], stdout=subprocess.DEVNULL, stderr=err, text=True, env=environment)
    try:
        # The engine starts while the selection dialog waits; offscreen it says it has no graphics.
        started = wait_for(lambda: "graphics backend" in open(path).read(), seconds=60)
        if not started:
            fail("the web engine never started (rules %r): %r" % (rules, open(path).read()[:300]))
        time.sleep(0.5)
    finally:
        copy.kill()
        copy.wait(timeout=30)
    return open(path).read()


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
