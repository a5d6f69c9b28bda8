#!/usr/bin/env python3
"""Outlook Express folders written by the DBX output, checked by undbx and Python's email parser.

The DBX tests write a store and a manifest beside it: one line per mail, "FILE.dbx<TAB>MAIL.eml",
naming the message file of the folder the mail went into and the mail's bytes as they were stored.
undbx extracts every message file of the store; each file must give exactly the mails the manifest
lists for it (by Message-ID), and each extracted mail must equal its source by Python's email parser:
subject, sender, plain body and every attachment byte for byte.

Usage: dbx_oracle_check.py STORE_DIR MANIFEST
Exit 0 when every check passed, 1 on a failure, 77 (skip) when undbx is missing.
"""
import collections
import email
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile


def parse(path):
    with open(path, 'rb') as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def summary(message):
    body = message.get_body(preferencelist=('plain',))
    attachments = sorted((part.get_filename() or '', part.get_payload(decode=True) or b'')
                         for part in message.iter_attachments())
    return {
        'subject': str(message['subject']),
        'from': str(message['from']),
        'body': body.get_content() if body is not None else None,
        'attachments': attachments,
    }


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 1
    store, manifest = sys.argv[1], sys.argv[2]
    if shutil.which('undbx') is None:
        print('undbx is not installed')
        return 77
    expected = collections.defaultdict(dict)
    with open(manifest, encoding='utf-8') as f:
        for line in f:
            dbx, eml = line.rstrip('\n').split('\t')
            message = parse(eml)
            expected[dbx][str(message['message-id'])] = summary(message)
    failures = []
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(['undbx', store, out], capture_output=True, text=True, errors='replace')
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        files = sorted(f for f in os.listdir(store) if f.lower().endswith('.dbx') and f != 'Folders.dbx')
        for dbx in files:
            folder = os.path.join(out, dbx[:-4])
            found = {}
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    if not name.endswith('.eml'):
                        continue
                    message = parse(os.path.join(folder, name))
                    found[str(message['message-id'])] = summary(message)
            want = expected.get(dbx, {})
            if sorted(found) != sorted(want):
                failures.append(f'{dbx}: undbx gave {len(found)} mails, {len(want)} were stored there')
                continue
            for key, value in want.items():
                if found[key] != value:
                    failures.append(f'{dbx}: {key} differs: {found[key]!r} != {value!r}'[:400])
        missing = set(expected) - set(files)
        if missing:
            failures.append(f'message files missing: {sorted(missing)}')
    for failure in failures:
        print(failure)
    total = sum(len(v) for v in expected.values())
    print(f'{total} mails in {len(expected)} folders checked, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
