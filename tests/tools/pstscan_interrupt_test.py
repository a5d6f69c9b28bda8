#!/usr/bin/env python3
"""pstscan load runs its scan and load on the program's worker threads; Ctrl+C (SIGINT) asks them to
stop, they end by themselves and the program exits cleanly: with 130 and a message when the signal
came while a job ran or before the result was written, or with the complete result when it was
already being written. Never a crash, a hang or a half-written result.

Usage: pstscan_interrupt_test.py PSTSCAN TESTDATA_DIR [MKPST]
With MKPST, a generated mailbox large enough that the signal surely lands in the middle of the work
is also checked (skipped when the writer cannot write it)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_support  # noqa: E402
from pstscan_common import catches_signal, fail, failures, private_environment  # noqa: E402

private_environment()


def interrupt(pstscan, path, delay, advance, whole_text=None):
    """Starts a load, waits until it handles Ctrl+C, then `delay` seconds more, and interrupts it. Its
    output is read only after the signal, so a run that is writing its result by then waits on the
    full pipe. With `whole_text` (the text output of a finished run) the load prints text, which a
    finished run must give whole; else JSON."""
    args = [pstscan, "load", path] + ([] if whole_text is not None else ["--json"]) + (["--advance"] if advance else [])
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while not catches_signal(p.pid, signal.SIGINT) and p.poll() is None and time.time() < deadline:
        time.sleep(0.001)
    time.sleep(delay)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("%s (delay %.2f): no exit after Ctrl+C" % (path, delay))
        return None
    label = "%s%s (delay %.2f)" % (os.path.basename(path), " --advance" if advance else "", delay)
    err = err.decode("utf-8", "replace")
    if "Sanitizer" in err or "runtime error" in err:
        fail("%s: %s" % (label, err.strip()[:400]))
    if p.returncode == 130:
        if out.strip():
            fail("%s: a stopped run printed a result" % label)
        if "stopped" not in err:
            fail("%s: stopped without saying so: %r" % (label, err))
    elif p.returncode == 0:
        if whole_text is not None:
            if out != whole_text:
                fail("%s: a finished run printed %d of the %d bytes of its result" % (label, len(out), len(whole_text)))
        else:
            try:
                json.loads(out.decode("utf-8"))
            except ValueError:
                fail("%s: a finished run printed no whole result" % label)
    else:
        fail("%s: exit %d: %s" % (label, p.returncode, err.strip()[:400]))
    return p.returncode


def main():
    pstscan, data = sys.argv[1], sys.argv[2]
    mkpst = sys.argv[3] if len(sys.argv) > 3 else None
    files = sorted((os.path.join(data, f) for f in os.listdir(data)
                    if f.endswith((".pst", ".ost"))), key=os.path.getsize, reverse=True)
    largest = files[0]
    for advance in (False, True):
        for delay in (0.0, 0.01, 0.05, 0.2):
            interrupt(pstscan, largest, delay, advance)

    if mkpst:
        with tempfile.TemporaryDirectory() as tmp:
            big = os.path.join(tmp, "big.pst")
            p = subprocess.run([mkpst, "--out", big, "--messages", "6000", "--attachments", "1", "--seed", "7",
                                "--delete", "3000"], capture_output=True, text=True, timeout=600)
            if p.returncode != 0:
                print("SKIP: mkpst cannot write the large mailbox: %s" % p.stderr.strip()[:200])
            else:
                started = time.time()
                subprocess.run([pstscan, "load", big, "--json"], capture_output=True, timeout=600)
                whole = time.time() - started
                # A signal early in the run lands while a job runs (tried at a few points, as the
                # machine may be busier than during the timing run).
                codes = [interrupt(pstscan, big, whole * f, False) for f in (0.25, 0.1, 0.03)]
                if 130 not in codes:
                    fail("big.pst: no signal within the first quarter of %.2f s stopped the run: %s"
                         % (whole, codes))
                # Late signals land after the load, while the result is made or written (the last
                # one while the run waits to write it into the full pipe): either outcome, never a
                # part of the result.
                text = subprocess.run([pstscan, "load", big], capture_output=True, timeout=600).stdout
                for f in (0.95, 1.0, 2.0):
                    interrupt(pstscan, big, whole * f, False, text)

    return oracle_support.finish("ok")


if __name__ == "__main__":
    sys.exit(main())
