#!/usr/bin/env python3
"""Runs one command against a local IMAP server of its own (dovecot, as the tests start it, with a
fresh mailbox): the server is started first, the command runs with the cloud save's arguments added at
its end (--imap-url, --user, --ca-file and --password-fd, the password on a pipe), and the server is
stopped and its mailbox removed after it. The exit code is the command's; 77 when dovecot or openssl
is not installed. A timing wrapper put in front of the command (/usr/bin/time ...) times the command
only, not the server's start.

    bench/imap_server.py /usr/bin/time -f %e -o TIME build/tools/pstscan/pstscan save STORE --format 16
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import imap_support  # noqa: E402

if len(sys.argv) < 2:
    sys.exit(__doc__)
server = imap_support.ImapServer()
try:
    server.start()
    # The password on a pipe; the command's output goes where this script's goes.
    read_end, write_end = os.pipe()
    os.write(write_end, server.password.encode("utf-8"))
    os.close(write_end)
    args = sys.argv[1:] + ["--imap-url", server.url, "--user", server.user, "--ca-file", server.ca_file,
                           "--password-fd", str(read_end)]
    code = subprocess.run(args, pass_fds=(read_end,)).returncode
    os.close(read_end)
    sys.exit(code)
finally:
    server.close()
