#pragma once
// A local IMAP server for the cloud mailbox tests: dovecot in a process of its own on 127.0.0.1 and a
// free port, with a configuration, a self-signed certificate (made with openssl) and a password
// file in a fresh folder of its own; stopped by its process id. Start() is false (and Why() says
// why) when dovecot or openssl is missing.
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#include <vector>
#include <string>
#include <utility>

#include "FileContents.h"
#include "RunCommand.h"

namespace testsupport {

struct ImapServerOptions {
    std::string user = "alice@example.test";
    std::string password = "c0rrect h0rse";
    std::string certificateName = "127.0.0.1"; // the name the certificate is made out to
    uint64_t maxMailSize = 0;                  // over it an append is refused (0: no limit)
    std::string capabilities;                  // what the server offers after the log-on (empty: its own)
    bool rawLog = false;                       // the sessions' bytes in RawLogs() (passwords too: tests only)
};

class ImapServer {
public:
    using Options = ImapServerOptions;

    explicit ImapServer(Options options = {}) : m_options(std::move(options))
    {
        // Root's mail goes to an unprivileged user, who must reach the folder: it lives directly
        // in /tmp then, open for passing through only.
        const bool root = ::geteuid() == 0;
        std::string pattern = (root ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path()).string() +
                              "/quorvan-imap-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_dir = pattern;
        if (root)
            std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    }
    ~ImapServer()
    {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ImapServer(const ImapServer&) = delete;
    ImapServer& operator=(const ImapServer&) = delete;

    bool Start()
    {
        if (m_dir.empty())
            return Refuse("no folder for the server");
        const QString dovecot = QStandardPaths::findExecutable(
            "dovecot", {"/usr/sbin", "/usr/local/sbin", "/usr/bin", "/usr/local/bin"});
        if (dovecot.isEmpty())
            return Refuse("dovecot is not installed");
        if (!std::filesystem::exists(m_dir / "cert.pem") && !MakeCertificate(m_options.certificateName, m_dir / "cert.pem", m_dir / "key.pem"))
            return Refuse("openssl made no certificate");
        if (m_port == 0)
            m_port = FreePort();
        WriteConfiguration();
        m_process.setProgram(dovecot);
        m_process.setArguments({"-F", "-c", QString::fromStdString((m_dir / "dovecot.conf").string())});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return Refuse("dovecot did not start");
        for (int i = 0; i < 200; ++i) {
            if (Accepting())
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return Refuse("dovecot ended: " + m_process.readAll().toStdString() + Log());
            QThread::msleep(25);
        }
        return Refuse("dovecot does not answer on its port" + Log());
    }

    // Ends the server by its process id (the mail stays, so Start() brings the same mailbox back).
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The server's own processes (the connections' among them) end with it, at once.
        const std::vector<pid_t> children = ChildrenOf(static_cast<pid_t>(m_process.processId()));
        m_process.terminate();
        for (pid_t child : children)
            ::kill(child, SIGKILL);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // A killed connection's process can still finish the write it was in; the next server
        // starts when they are all gone, so what it finds stays as it is.
        for (pid_t child : children)
            for (int i = 0; i < 200 && Running(child); ++i)
                QThread::msleep(25);
        for (int i = 0; i < 200 && Accepting(); ++i)
            QThread::msleep(25);
    }

    uint16_t Port() const { return m_port; }
    std::filesystem::path CaFile() const { return m_dir / "cert.pem"; }
    const std::filesystem::path& Folder() const { return m_dir; }
    const Options& Settings() const { return m_options; }
    const std::string& Why() const { return m_why; }
    // Everything the server logged.
    std::string Log() const
    {
        return FileText(m_dir / "dovecot.log");
    }
    // What the clients sent in every session so far (with the rawLog option).
    std::string ClientBytes() const
    {
        std::string all;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "rawlog", ec))
            if (entry.path().extension() == ".in")
                all += FileText(entry.path());
        return all;
    }

    // A self-signed certificate made out to `name` (a host name, or an address).
    static bool MakeCertificate(const std::string& name, const std::filesystem::path& cert, const std::filesystem::path& key)
    {
        const bool address = name.find_first_not_of("0123456789.") == std::string::npos;
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + Quote(key) + " -out " +
                                    Quote(cert) + " -subj '/CN=" + name + "' -addext 'subjectAltName=" +
                                    (address ? "IP:" : "DNS:") + name + "'";
        return RunCommand(command) == 0 && std::filesystem::exists(cert);
    }

private:
    bool Refuse(std::string why)
    {
        m_why = std::move(why);
        return false;
    }

    // The state letter and the parent of a process from /proc/PID/stat; state 0 when it is gone.
    static std::pair<char, pid_t> StateOf(const std::filesystem::path& proc)
    {
        std::ifstream stat(proc / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            return {0, 0};
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        return {state, ppid};
    }

    // Whether the process still runs (a zombie has ended; nobody may be left to reap it here).
    static bool Running(pid_t pid)
    {
        const char state = StateOf(std::filesystem::path("/proc") / std::to_string(pid)).first;
        return state != 0 && state != 'Z' && state != 'X';
    }

    static std::vector<pid_t> ChildrenOf(pid_t parent)
    {
        std::vector<pid_t> children;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (StateOf(entry.path()).second == parent)
                children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return children;
    }

    static uint16_t FreePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

    bool Accepting() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void WriteConfiguration()
    {
        const bool root = ::geteuid() == 0;
        const uid_t uid = root ? 65534 : ::geteuid();
        const gid_t gid = root ? 65534 : ::getegid();
        std::filesystem::create_directories(m_dir / "home");
        if (root) {
            [[maybe_unused]] const int ignored = ::chown((m_dir / "home").c_str(), uid, gid);
        }
        {
            std::ofstream passwd(m_dir / "passwd");
            passwd << m_options.user << ":{PLAIN}" << m_options.password << "\n";
        }
        const std::string d = m_dir.string();
        std::ofstream conf(m_dir / "dovecot.conf");
        conf << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\nlog_path = " << d << "/dovecot.log\n"
             << "instance_name = quorvan-" << m_port << "\nprotocols = imap\nlisten = 127.0.0.1\n"
             << "ssl = required\nssl_cert = <" << d << "/cert.pem\nssl_key = <" << d << "/key.pem\n"
             << "disable_plaintext_auth = yes\nauth_mechanisms = plain login\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << d << "/home/%u\n}\n"
             << "mail_location = maildir:~/Maildir\nmail_fsync = never\n"
             << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
             << "  inet_listener imaps {\n    port = " << m_port << "\n    ssl = yes\n  }\n  chroot =\n}\n"
             << "service anvil {\n  chroot =\n}\n";
        if (!root) {
            const passwd* me = ::getpwuid(::geteuid());
            const std::string name = me ? me->pw_name : "nobody";
            conf << "default_internal_user = " << name << "\ndefault_login_user = " << name << "\n";
        }
        std::string imapProtocol; // the settings of the imap block
        if (m_options.rawLog) {
            std::filesystem::create_directories(m_dir / "rawlog");
            if (root) {
                [[maybe_unused]] const int ignored = ::chown((m_dir / "rawlog").c_str(), uid, gid);
            }
            imapProtocol += "  rawlog_dir = " + d + "/rawlog\n";
        }
        if (!m_options.capabilities.empty())
            conf << "imap_capability = " << m_options.capabilities << "\n";
        if (m_options.maxMailSize > 0) {
            conf << "mail_plugins = quota\nplugin {\n  quota = count:User quota\n  quota_vsizes = yes\n"
                 << "  quota_max_mail_size = " << m_options.maxMailSize << "\n}\n";
            imapProtocol += "  mail_plugins = $mail_plugins imap_quota\n";
        }
        if (!imapProtocol.empty())
            conf << "protocol imap {\n" << imapProtocol << "}\n";
    }

    Options m_options;
    std::filesystem::path m_dir;
    uint16_t m_port = 0;
    QProcess m_process;
    std::string m_why;
};

} // namespace testsupport
