#pragma once
// One IMAP connection over TLS. libcurl makes the connection (imaps only: the server's certificate
// must chain to a trusted authority and name the host) and hands it over after the greeting; the
// commands are ours, sent with their literals and read back with their untagged responses. No
// command text is ever logged: a log-on carries the password as a literal.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ImapResponse.h"

namespace imap {

enum class Failure {
    None,
    Unreachable, // no connection to the server (name, address, port, timeout)
    Untrusted,   // the TLS handshake failed: certificate not trusted or not the host's
    Refused,     // the server refused the user or password
    Lost,        // the connection broke or timed out after it was made
    Rejected,    // the server answered NO or BAD to a command
    TooLarge,    // a message over the server's size limit
    Full,        // the server refused a message because the mailbox is over its quota (OVERQUOTA)
};

// The string of the program's table that tells the user why a log-on failed (the second line under
// "Login to Office 365 failed."); 0 for failures a log-on does not have.
uint32_t LogOnFailureString(Failure failure);

struct Error {
    Failure failure = Failure::None;
    std::string text; // the transport's or the server's words; never a secret
    explicit operator bool() const { return failure != Failure::None; }
};

// Bytes of a secret (a password): overwritten when wiped, moved from or destroyed; never copied.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view bytes) : m_bytes(bytes) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Wipe(); }

    void Wipe();
    std::string_view View() const { return m_bytes; }
    bool Empty() const { return m_bytes.empty(); }

private:
    std::string m_bytes;
};

// Overwrites a string's characters and empties it.
void WipeString(std::string& text);
void WipeString(std::u16string& text);

// Where the cloud mailbox is reached.
struct ServerSettings {
    std::string host = "outlook.office365.com";
    uint16_t port = 993;
    std::string caFile;        // the authorities to trust; empty: the system's
    int timeoutSeconds = 120;  // for the connection and for each answer
};

// The settings of the product key: "CloudImapServer" ("host" or "host:port"), "CloudImapCaFile",
// "CloudImapTimeout" (seconds); each missing value keeps its default. A server text that is not a
// plain host name or address (a scheme, a path, a user part) is refused with a reason.
ServerSettings ReadServerSettings(std::string& problem);
// The server of this process in place of the settings (a headless save names its own server and
// authorities on its command line, and leaves the user's settings alone); none puts the settings
// back in force.
void SetServerOverride(std::optional<ServerSettings> settings);
// "host" or "host:port" as the setting takes it; false when it is not a plain host.
bool ParseServer(std::string_view text, ServerSettings& settings);

// "imaps://host[:port][/]" as a headless save names the server; false for any other scheme (no
// plain IMAP), a user part, a path or a query.
bool ParseImapUrl(std::string_view url, ServerSettings& settings);
// A password read from an open descriptor (a pipe or file the caller passes, never the command
// line): everything up to the end or the first line break, as UTF-8. The descriptor is read, not
// closed. False with a reason when it cannot be read or is empty.
bool ReadPassword(int fd, std::u16string& password, std::string& problem);

// A piece of a command: text sent as it stands, or a literal ("{n}" and then the bytes, after the
// server's go-ahead; "{n+}" and the bytes at once where the server takes literals without one).
struct Piece {
    std::string_view bytes;
    bool literal = false;
};
inline Piece Text(std::string_view bytes) { return {bytes, false}; }
inline Piece Literal(std::string_view bytes) { return {bytes, true}; }

struct Response {
    std::string status;                // "OK", "NO" or "BAD"; empty when the connection failed
    std::string text;                  // the rest of the tagged line ("[APPENDUID 7 12] Append completed.")
    std::vector<std::string> untagged; // each "* " response without its star, literals inline
    bool Ok() const { return status == "OK"; }
};

// Which literals go without the server's go-ahead: none, all (LITERAL+), or those of at most
// kLiteralMinusBytes (LITERAL-); RFC 7888.
enum class LiteralMode { Synchronising, NonSynchronising, SmallNonSynchronising };
inline constexpr size_t kLiteralMinusBytes = 4096;

class Connection {
public:
    static std::unique_ptr<Connection> Open(const ServerSettings& settings, Error& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one command and waits for its end; `error` is set (Lost) only when the connection failed,
    // after which every further command fails at once. A NO or BAD answer is a response, not an error.
    Response Run(std::initializer_list<Piece> pieces, Error& error);
    Response Run(std::span<const Piece> pieces, Error& error);

    // Commands in a pipeline: Start sends a command and returns its tag without waiting for its end
    // (only a synchronising literal waits, for its go-ahead); Finish waits for the end of the command
    // of `tag` and hands out its answer. The ends of the other commands that arrive meanwhile are kept
    // for their own Finish; untagged responses go to the oldest command not yet ended (the server
    // answers its commands in order). Every started command is finished once.
    std::string Start(std::span<const Piece> pieces, Error& error);
    Response Finish(const std::string& tag, Error& error);
    // Takes in what the server has sent so far, without waiting; false (with `error`) when the
    // connection failed.
    bool Pump(Error& error);
    // True when the command of `tag` has ended (as far as Pump has read) or can no longer end.
    bool Ended(const std::string& tag) const;

    bool Alive() const { return m_curl != nullptr; }
    void SetLiteralMode(LiteralMode mode) { m_literalMode = mode; }
    LiteralMode GetLiteralMode() const { return m_literalMode; }

private:
    // A command begun and not yet handed out by Finish.
    struct Command {
        std::string tag;
        Response response;
        bool ended = false;
    };
    enum class Read { Response, Nothing, Failed };

    Connection() = default;
    bool Send(std::string_view bytes, Error& error);
    bool WaitFor(bool write, Error& error);
    bool Receive(bool wait, Error& error, bool& got); // one read of the socket into the reader
    Read Next(bool wait, Error& error);              // one response taken and filed
    void File(const std::string& line);
    bool AwaitGoAhead(const std::string& tag, Error& error);
    Command* Find(std::string_view tag);
    const Command* Find(std::string_view tag) const;
    void Forget(std::string_view tag);
    bool NonSynchronising(size_t literalBytes) const;
    void Drop(Error& error, std::string text);

    void* m_curl = nullptr;
    int m_timeoutMs = 0;
    uint64_t m_nextTag = 1;
    LiteralMode m_literalMode = LiteralMode::Synchronising;
    ResponseReader m_reader;
    std::deque<Command> m_commands; // begun and not yet handed out, oldest first
    int m_goAheads = 0;             // go-ahead lines ("+ ...") received and not yet used
};

// The tokens of a response: atoms (NIL too), quoted strings and literals as their values, and the
// parentheses and brackets as tokens of their own.
struct Token {
    enum class Kind { Atom, String, Open, Close } kind;
    std::string value;
};
std::vector<Token> Tokenize(std::string_view response);
// The text with a-z as A-Z (atoms and response codes compare so).
std::string AsciiUpper(std::string_view text);
// A quoted string of text (mailbox names, search keys); line breaks and NULs are dropped.
std::string Quoted(std::string_view text);

} // namespace imap
