#!/usr/bin/env python3
"""A local IMAP server (dovecot, as the tests start it) for the cloud save's row of compare.sh: prints
"PORT CA_FILE USER PASSWORD" on one line (the password last: it may hold blanks) once it accepts connections, and stops (its mailbox removed)
when its standard input closes. Exit 77 when dovecot or openssl is not installed."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import imap_support  # noqa: E402

server = imap_support.ImapServer()
try:
    server.start()
    print(server.port, server.ca_file, server.user, server.password, flush=True)
    sys.stdin.read()
finally:
    server.close()
