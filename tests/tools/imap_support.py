"""A local IMAP server for the cloud mailbox tests, as tests/support/ImapServer.h makes it for the C++
tests: dovecot in a process of its own on 127.0.0.1 and a free port, with its configuration, a
self-signed certificate (made with openssl) and a password file in a fresh folder of its own, stopped
by its process id. `ImapServer.start()` ends the test as skipped when dovecot or openssl is missing.

The password is written only into the server's own password file (readable by the server only) and handed to the
programs under test through a pipe, never on a command line."""
import imaplib
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(parent):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                line = f.read()
        except OSError:
            continue
        rest = line[line.rfind(")") + 2:].split()
        if len(rest) > 1 and rest[1] == str(parent):
            found.append(int(name))
    return found


class ImapServer:
    def __init__(self, user="alice@example.test", password="c0rrect h0rse", max_mail_size=0, max_messages=0):
        self.user = user
        self.password = password
        self.max_mail_size = max_mail_size
        self.max_messages = max_messages  # the user's quota: a full mailbox after this many messages
        root = os.geteuid() == 0
        # Root's mail goes to an unprivileged user, who must reach the folder.
        self.dir = tempfile.mkdtemp(prefix="quorvan-imap-", dir="/tmp" if root else None)
        if root:
            os.chmod(self.dir, 0o711)
        self.port = free_port()
        self.process = None

    @property
    def ca_file(self):
        return os.path.join(self.dir, "cert.pem")

    @property
    def url(self):
        return "imaps://127.0.0.1:%d" % self.port

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _configure(self):
        d = self.dir
        root = os.geteuid() == 0
        uid, gid = (65534, 65534) if root else (os.geteuid(), os.getegid())
        os.makedirs(os.path.join(d, "home"), exist_ok=True)
        if root:
            os.chown(os.path.join(d, "home"), uid, gid)
        passwd = os.path.join(d, "passwd")
        fd = os.open(passwd, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("%s:{PLAIN}%s\n" % (self.user, self.password))
        if root:  # the server's log-on process reads it as its own user
            try:
                auth = pwd.getpwnam("dovecot")
                os.chown(passwd, auth.pw_uid, auth.pw_gid)
            except KeyError:
                os.chmod(passwd, 0o644)
        conf = [
            "base_dir = %s/run" % d, "state_dir = %s/state" % d, "log_path = %s/dovecot.log" % d,
            "instance_name = quorvan-%d" % self.port, "protocols = imap", "listen = 127.0.0.1",
            "ssl = required", "ssl_cert = <%s/cert.pem" % d, "ssl_key = <%s/key.pem" % d,
            "disable_plaintext_auth = yes", "auth_mechanisms = plain login",
            "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %s/passwd\n}" % d,
            "userdb {\n  driver = static\n  args = uid=%d gid=%d home=%s/home/%%u\n}" % (uid, gid, d),
            "mail_location = maildir:~/Maildir", "mail_fsync = never",
            "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
            "  inet_listener imaps {\n    port = %d\n    ssl = yes\n  }\n  chroot =\n}" % self.port,
            "service anvil {\n  chroot =\n}",
        ]
        if not root:
            me = pwd.getpwuid(os.geteuid()).pw_name
            conf += ["default_internal_user = %s" % me, "default_login_user = %s" % me]
        if self.max_mail_size or self.max_messages:
            rules = "  quota_max_mail_size = %d\n" % self.max_mail_size if self.max_mail_size else ""
            if self.max_messages:
                rules += "  quota_rule = *:messages=%d\n" % self.max_messages
            conf += ["mail_plugins = quota",
                     "plugin {\n  quota = count:User quota\n  quota_vsizes = yes\n%s}" % rules,
                     "protocol imap {\n  mail_plugins = $mail_plugins imap_quota\n}"]
        with open(os.path.join(d, "dovecot.conf"), "w") as f:
            f.write("\n".join(conf) + "\n")

    def _accepting(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def start(self):
        dovecot = shutil.which("dovecot", path="/usr/sbin:/usr/local/sbin:/usr/bin:/usr/local/bin")
        if not dovecot or not shutil.which("openssl"):
            print("SKIP: dovecot or openssl is not installed")
            sys.exit(SKIP)
        if not os.path.exists(self.ca_file):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-keyout", os.path.join(self.dir, "key.pem"), "-out", self.ca_file,
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                           capture_output=True, check=True)
        self._configure()
        self.process = subprocess.Popen([dovecot, "-F", "-c", os.path.join(self.dir, "dovecot.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(400):
            if self._accepting():
                return
            if self.process.poll() is not None:
                raise RuntimeError("dovecot ended: " + self.log())
            time.sleep(0.025)
        raise RuntimeError("dovecot does not answer on its port: " + self.log())

    def stop(self):
        """Ends the server by its process id; the mail stays, so start() brings the same mailbox back."""
        if not self.process or self.process.poll() is not None:
            return
        children = _children(self.process.pid)
        self.process.terminate()
        for child in children:
            try:
                os.kill(child, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        for _ in range(200):
            if not self._accepting():
                break
            time.sleep(0.025)

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def client(self):
        """An imaplib connection, logged on, that trusts the server's certificate only."""
        context = ssl.create_default_context(cafile=self.ca_file)
        imap = imaplib.IMAP4_SSL("127.0.0.1", self.port, ssl_context=context)
        imap.login(self.user, self.password)
        return imap


def with_password(password, args, **kwargs):
    """Runs `args` with the password readable on a pipe; "{fd}" in an argument becomes the pipe's
    descriptor number. Returns the finished process (output captured)."""
    read_end, write_end = os.pipe()
    os.write(write_end, password.encode("utf-8"))
    os.close(write_end)
    try:
        args = [a.replace("{fd}", str(read_end)) for a in args]
        return subprocess.run(args, capture_output=True, pass_fds=(read_end,), **kwargs)
    finally:
        os.close(read_end)


def decode_mutf7(name):
    """A mailbox name in modified UTF-7 as text."""
    out, i = [], 0
    while i < len(name):
        c = name[i]
        if c == "&":
            end = name.index("-", i)
            chunk = name[i + 1:end]
            if not chunk:
                out.append("&")
            else:
                import base64
                b = chunk.replace(",", "/")
                b += "=" * (-len(b) % 4)
                out.append(base64.b64decode(b).decode("utf-16-be"))
            i = end + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def folders(imap):
    """The mailbox's folders: {name as text: name on the wire}, and the hierarchy delimiter."""
    typ, lines = imap.list()
    names, delimiter = {}, "/"
    for line in lines or []:
        text = line.decode("utf-8") if isinstance(line, bytes) else line
        # (\\Flags) "/" "Name" or (\\Flags) "/" Name
        head, _, rest = text.partition(") ")
        delim, _, wire = rest.partition(" ")
        delimiter = delim.strip('"')
        wire = wire.strip()
        if wire.startswith('"'):
            wire = wire[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        names[decode_mutf7(wire)] = wire
    return names, delimiter


def messages(imap, wire_name):
    """The raw messages of one folder, in UID order."""
    typ, _ = imap.select('"%s"' % wire_name.replace("\\", "\\\\").replace('"', '\\"'), readonly=True)
    if typ != "OK":
        return []
    typ, data = imap.uid("SEARCH", None, "ALL")
    uids = data[0].split() if data and data[0] else []
    raws = []
    for uid in uids:
        typ, parts = imap.uid("FETCH", uid, "(BODY.PEEK[] INTERNALDATE FLAGS)")
        for part in parts:
            if isinstance(part, tuple):
                raws.append((part[0], part[1]))
    return raws
