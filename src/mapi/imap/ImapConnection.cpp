/*
 * Carries IMAP commands over one TLS connection made by libcurl, with several commands unanswered
 * at a time, and matches the server's answers to them by tag. Open connects; Start registers a
 * command and sends it, Finish reads until its tagged answer, and Pump files what has arrived
 * without waiting. Received bytes pass from Receive through the response reader to Next and File,
 * even while Send waits for room, so the command list and the go-ahead count can change in the
 * middle of a send. A transport failure ends in Drop, which closes the handle for good, and later
 * commands fail as Lost. Around this stand the server settings, the wiping of passwords, and the
 * helpers that split responses into tokens and quote strings.
 */
#include "ImapConnection.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "CodePage.h"
#include "ImapResponse.h"
#include "Registry.h"
#include "StringIds.h"

namespace imap {

namespace {

CURL* Handle(void* p)
{
    return static_cast<CURL*>(p);
}

// Separates a TLS or certificate failure, reported as Untrusted, from everything else, reported as
// Unreachable. CURLE_SSL_CONNECT_ERROR is in the list, so a handshake that fails for a reason
// other than the certificate also counts as Untrusted.
bool UntrustedCode(CURLcode rc)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return true;
    default:
        return false;
    }
}

bool PlainHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

} // namespace

// Lost shares the text of Unreachable. A result of 0 means that the failure has no log-on text of
// its own.
uint32_t LogOnFailureString(Failure failure)
{
    switch (failure) {
    case Failure::Refused: return IDS_LOGON_REFUSED;
    case Failure::Untrusted: return IDS_SERVER_NOT_TRUSTED;
    case Failure::Unreachable:
    case Failure::Lost: return IDS_SERVER_UNREACHABLE;
    default: return 0;
    }
}

// --- Secrets

Secret::Secret(Secret&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.Wipe();
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    // Without this test a self-assignment would wipe the value it is meant to keep.
    if (this != &other) {
        Wipe();
        m_bytes = std::move(other.m_bytes);
        other.Wipe();
    }
    return *this;
}

void Secret::Wipe()
{
    WipeString(m_bytes);
}

// The bytes are zeroed before clear(), which only resets the length and would leave them in
// memory. explicit_bzero is used because a compiler may drop a plain memset on storage that is not
// read again.
void WipeString(std::string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}

// The size is in bytes, not characters: a password of 8 UTF-16 units has 16 bytes to zero.
void WipeString(std::u16string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
    text.shrink_to_fit();
}

// --- Settings

bool ParseServer(std::string_view text, ServerSettings& settings)
{
    // Accepts "host" or "host:port" and writes to settings only once both parts have passed, so a
    // failure leaves the caller's values as they were. "mail.example.org:1993" gives port 1993;
    // without a colon the port is 993.
    std::string_view host = text;
    uint16_t port = 993;
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The number must fill the whole text after the colon: "993x" stops early, "65536" does
        // not fit into uint16_t, and "host:" has no digits, so each is refused, as is port 0.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0)
            return false;
    }
    // The host goes unescaped into the URL that Open builds, so characters with a meaning there,
    // such as "/", "@" and ":", must not get through. This also refuses IPv6 addresses: "::1" is
    // split at its last colon and leaves ":" as the host.
    if (host.empty() || host.front() == '-' || host.front() == '.' || !std::all_of(host.begin(), host.end(), PlainHostChar))
        return false;
    settings.host = std::string(host);
    settings.port = port;
    return true;
}

bool ParseImapUrl(std::string_view url, ServerSettings& settings)
{
    constexpr std::string_view kScheme = "imaps://";
    // The scheme is compared without regard to case, and a URL with nothing after it is refused
    // here.
    if (url.size() <= kScheme.size() || AsciiUpper(url.substr(0, kScheme.size())) != "IMAPS://")
        return false;
    url.remove_prefix(kScheme.size());
    // One closing slash is allowed. A path or a user name in the URL fails later in ParseServer,
    // because "/" and "@" are not host characters.
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return ParseServer(url, settings);
}

// Reads up to the first line break or the end of input and takes only the first line, without its
// break: "abc\r\nxyz" gives "abc". An empty first line is a failure. More than that line may have
// been consumed from fd.
bool ReadPassword(int fd, std::u16string& password, std::string& problem)
{
    WipeString(password);
    std::string bytes;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("the password cannot be read: ") + std::strerror(errno);
            explicit_bzero(buffer, sizeof buffer);
            WipeString(bytes);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.find('\n') != std::string::npos)
            break;
    }
    explicit_bzero(buffer, sizeof buffer);
    // Without a line break this is npos, and substr then takes all the bytes.
    const size_t end = bytes.find_first_of("\r\n");
    password = codepage::Utf8ToUtf16(std::string_view(bytes).substr(0, end));
    WipeString(bytes);
    if (password.empty()) {
        problem = "no password was given";
        return false;
    }
    return true;
}

namespace {
// Guards g_override, which may be set on one thread while another reads the settings.
std::mutex g_overrideLock;
std::optional<ServerSettings> g_override;
} // namespace

void SetServerOverride(std::optional<ServerSettings> settings)
{
    const std::lock_guard lock(g_overrideLock);
    g_override = std::move(settings);
}

ServerSettings ReadServerSettings(std::string& problem)
{
    {
        const std::lock_guard lock(g_overrideLock);
        // The copy is made while the lock is still held. An override replaces the registry
        // settings entirely; they are not merged.
        if (g_override)
            return *g_override;
    }
    ServerSettings settings;
    CRegistry key;
    if (!key.Open(kProductKey, CRegistry::Access::Read))
        return settings;
    CString server, caFile;
    // A server text that does not parse leaves the default host and port in place and only sets
    // problem, so the caller has to look at problem before using the result. The other values are
    // still read.
    if (key.ReadString(u"CloudImapServer", server) && !server.IsEmpty() && !ParseServer(server.ToUtf8(), settings))
        problem = "the server setting \"" + server.ToUtf8() + "\" is not a host name or address with an optional port";
    if (key.ReadString(u"CloudImapCaFile", caFile))
        settings.caFile = caFile.ToUtf8();
    int32_t timeout = 0;
    // A timeout of zero or less is ignored and the default stays.
    if (key.ReadDword(u"CloudImapTimeout", timeout) && timeout > 0)
        settings.timeoutSeconds = timeout;
    return settings;
}

// --- The connection

std::unique_ptr<Connection> Connection::Open(const ServerSettings& settings, Error& error)
{
    static std::once_flag once;
    // curl_global_init must run once before the first handle is made, and not on two threads at a
    // time in libcurl builds where it is not thread-safe.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    ServerSettings checked;
    // The host is checked again because settings need not have come through ParseServer. The colon
    // is tested separately: ParseServer would accept "host:1993", but the port here comes from
    // settings.port.
    if (!ParseServer(settings.host, checked) || settings.host.find(':') != std::string::npos) {
        error = {Failure::Unreachable, "\"" + settings.host + "\" is not a host name or address"};
        return nullptr;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        error = {Failure::Unreachable, "the connection library cannot start"};
        return nullptr;
    }
    std::unique_ptr<Connection> c(new Connection);
    // From here the Connection owns the handle, so an early return frees it through the
    // destructor.
    c->m_curl = curl;
    // A timeout below one second is raised to 1, that is 1000 ms.
    c->m_timeoutMs = std::max(1, settings.timeoutSeconds) * 1000;
    const std::string url = "imaps://" + settings.host + ":" + std::to_string(settings.port) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imaps");
    // curl sets up the connection and then leaves the traffic to curl_easy_send and
    // curl_easy_recv.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl match the host name against the certificate; VERIFYPEER alone checks
    // only the chain.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // This is the lowest version accepted, not the only one.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c->m_timeoutMs));
    if (!settings.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const CURLcode rc = curl_easy_perform(curl);
    // The buffer lives on this stack frame, so curl must let go of it before the function returns
    // and the handle is used again.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        std::string text = message[0] ? message : curl_easy_strerror(rc);
        error = {UntrustedCode(rc) ? Failure::Untrusted : Failure::Unreachable, std::move(text)};
        return nullptr; // the destructor closes the handle
    }
    return c;
}

Connection::~Connection()
{
    if (m_curl)
        curl_easy_cleanup(Handle(m_curl));
}

// Closes the handle and reports Lost; a null m_curl is what the other methods test for. The
// commands stay listed, so that Finish can still hand over what each received before the loss.
void Connection::Drop(Error& error, std::string text)
{
    if (m_curl) {
        curl_easy_cleanup(Handle(m_curl));
        m_curl = nullptr;
    }
    m_reader.Clear();
    m_goAheads = 0;
    error = {Failure::Lost, std::move(text)};
}

// Waits until the socket is ready, at most m_timeoutMs. The limit holds for one wait, not for a
// whole command: a long answer may take longer as long as bytes keep coming.
bool Connection::WaitFor(bool write, Error& error)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(Handle(m_curl), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        Drop(error, "the connection to the server was closed");
        return false;
    }
    // A send that waits also takes in what the server answers meanwhile: a server whose answers
    // are not read stops reading in its turn.
    pollfd p{socket, static_cast<short>(write ? (POLLOUT | POLLIN) : POLLIN), 0};
    int ready = 0;
    do
        ready = poll(&p, 1, m_timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        Drop(error, "the server did not answer in time");
        return false;
    }
    // There is input but no room to write. The input is read and filed without waiting, then Send
    // tries again. Receive is called with wait off, so it cannot come back into this method.
    if (write && (p.revents & POLLIN) && !(p.revents & POLLOUT)) {
        bool got = false;
        if (!Receive(false, error, got))
            return false;
        while (Next(false, error) == Read::Response) {
        }
        // The loop above also ends when the connection failed; Drop has then cleared m_curl and
        // set the error.
        return m_curl != nullptr;
    }
    return true;
}

bool Connection::Send(std::string_view bytes, Error& error)
{
    while (!bytes.empty()) {
        if (!m_curl) {
            error = {Failure::Lost, "the connection to the server was lost"};
            return false;
        }
        size_t sent = 0;
        const CURLcode rc = curl_easy_send(Handle(m_curl), bytes.data(), bytes.size(), &sent);
        if (rc == CURLE_AGAIN) {
            if (!WaitFor(true, error))
                return false;
            continue;
        }
        if (rc != CURLE_OK) {
            Drop(error, std::string("the connection to the server was lost: ") + curl_easy_strerror(rc));
            return false;
        }
        // curl may take only part of the bytes: of 10000 it may accept 4096, and the loop goes on
        // with the other 5904.
        bytes.remove_prefix(sent);
    }
    return true;
}

bool Connection::Receive(bool wait, Error& error, bool& got)
{
    got = false;
    for (;;) {
        if (!m_curl) {
            error = {Failure::Lost, "the connection to the server was lost"};
            return false;
        }
        char buffer[16384];
        size_t n = 0;
        // Reading is tried before polling, because decrypted data may already be waiting inside
        // the TLS layer, where poll on the socket does not see it.
        const CURLcode rc = curl_easy_recv(Handle(m_curl), buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN) {
            // Success with got false means that nothing is there at the moment.
            if (!wait)
                return true;
            if (!WaitFor(false, error))
                return false;
            continue;
        }
        // Zero bytes with CURLE_OK means that the server closed its side.
        if (rc != CURLE_OK || n == 0) {
            Drop(error, rc == CURLE_OK ? std::string("the server closed the connection")
                                       : std::string("the connection to the server was lost: ") + curl_easy_strerror(rc));
            return false;
        }
        m_reader.Feed(std::string_view(buffer, n));
        got = true;
        return true;
    }
}

// Files exactly one complete response. The reader is asked before the socket, because one read may
// bring several responses. With wait off, Nothing means that no complete response is at hand,
// though part of one may be in the reader.
Connection::Read Connection::Next(bool wait, Error& error)
{
    std::string line;
    for (;;) {
        switch (m_reader.Take(line)) {
        case ResponseReader::Result::Response:
            File(line);
            return Read::Response;
        case ResponseReader::Result::TooLarge:
            Drop(error, "the server sent a response of more than " +
                            std::to_string(ResponseReader::kMaxResponseBytes >> 20) + " MiB");
            return Read::Failed;
        case ResponseReader::Result::NeedMore:
            break;
        }
        bool got = false;
        if (!Receive(wait, error, got))
            return Read::Failed;
        if (!got)
            return Read::Nothing;
    }
}

Connection::Command* Connection::Find(std::string_view tag)
{
    for (Command& c : m_commands)
        if (c.tag == tag)
            return &c;
    return nullptr;
}

const Connection::Command* Connection::Find(std::string_view tag) const
{
    for (const Command& c : m_commands)
        if (c.tag == tag)
            return &c;
    return nullptr;
}

void Connection::Forget(std::string_view tag)
{
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it)
        if (it->tag == tag) {
            m_commands.erase(it);
            return;
        }
}

void Connection::File(const std::string& line)
{
    if (line.starts_with("+")) {
        ++m_goAheads;
        return;
    }
    if (line.starts_with("* ")) {
        // Untagged lines carry no tag, so they go to the oldest command still open; Start appends
        // in sending order. With Q5 and Q6 unanswered, they count for Q5 until its tagged line
        // arrives, and from then on for Q6.
        for (Command& c : m_commands)
            if (!c.ended) {
                AddToResponse(line, c.tag, c.response);
                return;
            }
        return; // nobody's (a notice between commands)
    }
    const size_t space = line.find(' ');
    Command* c = space == std::string::npos ? nullptr : Find(std::string_view(line).substr(0, space));
    if (c && !c->ended && AddToResponse(line, c->tag, c->response) == ResponseKind::Tagged)
        c->ended = true;
    // Another tag is not ours: skipped.
}

// False has two meanings: with error set the connection failed; with error empty the server ended
// the command instead of asking for the literal, and its answer waits in the command list.
bool Connection::AwaitGoAhead(const std::string& tag, Error& error)
{
    for (;;) {
        if (m_goAheads > 0) {
            --m_goAheads;
            return true;
        }
        if (const Command* c = Find(tag); !c || c->ended)
            return false; // refused before the literal (too large, for one)
        if (Next(true, error) == Read::Failed)
            return false;
    }
}

bool Connection::NonSynchronising(size_t literalBytes) const
{
    // LITERAL+ permits "{n+}" for any size, LITERAL- only up to a limit. A larger literal falls
    // back to waiting for the go-ahead.
    return m_literalMode == LiteralMode::NonSynchronising ||
           (m_literalMode == LiteralMode::SmallNonSynchronising && literalBytes <= kLiteralMinusBytes);
}

// Sends one command and returns its tag even on failure, so that the caller can pass it to Finish,
// which collects the answer or the error and removes the entry. Pieces are joined without spaces.
// A literal "hello" goes out as "{5+}" and a line break, then the five bytes; or as "{5}", with
// the bytes held back until the go-ahead.
std::string Connection::Start(std::span<const Piece> pieces, Error& error)
{
    const std::string tag = "Q" + std::to_string(m_nextTag++);
    if (!m_curl) {
        error = {Failure::Lost, "the connection to the server was lost"};
        return tag;
    }
    // Registered before the first byte goes out, because Send may file answers while it waits.
    m_commands.push_back({tag, {}, false});
    std::string out = tag + " ";
    for (const Piece& piece : pieces) {
        if (!piece.literal) {
            out += piece.bytes;
            continue;
        }
        if (NonSynchronising(piece.bytes.size())) {
            out += "{" + std::to_string(piece.bytes.size()) + "+}\r\n";
            if (!Send(out, error) || !Send(piece.bytes, error))
                return tag;
            out.clear();
            continue;
        }
        out += "{" + std::to_string(piece.bytes.size()) + "}\r\n";
        m_goAheads = 0; // a stray go-ahead is not this literal's
        if (!Send(out, error))
            return tag;
        out.clear();
        // When the command was refused, the literal must not follow, since the server would read
        // its bytes as new commands. A refusal with a status is no error here; Finish returns it
        // as the response.
        if (!AwaitGoAhead(tag, error)) {
            const Command* c = Find(tag);
            if (!error && (!c || c->response.status.empty()))
                error = {Failure::Lost, "the server ended the command unexpectedly"};
            return tag;
        }
        if (!Send(piece.bytes, error))
            return tag;
    }
    // This line break ends the command, also when the last piece was a literal.
    out += "\r\n";
    Send(out, error);
    return tag;
}

// Reads until the command has its tagged answer; answers to other commands met on the way are
// filed with those and kept for their own Finish. An empty status together with error means that
// the outcome is unknown.
Response Connection::Finish(const std::string& tag, Error& error)
{
    for (;;) {
        Command* c = Find(tag);
        if (!c) {
            // An error already set by Start says more and is kept.
            if (!error)
                error = {Failure::Lost, "the connection to the server was lost"};
            return {};
        }
        // Tested before the connection, so an answer that arrived in full still counts when the
        // connection was lost afterwards.
        if (c->ended) {
            Response response = std::move(c->response);
            Forget(tag);
            return response;
        }
        if (!m_curl || Next(true, error) == Read::Failed) {
            // The command can no longer end: what it got so far goes with the failure.
            c = Find(tag);
            Response response = c ? std::move(c->response) : Response();
            Forget(tag);
            // Without a status, a partial answer cannot be taken for a completed command.
            response.status.clear();
            if (!error)
                error = {Failure::Lost, "the connection to the server was lost"};
            return response;
        }
    }
}

// Takes in what has already arrived and returns at once, so that Ended can be asked about commands
// in the pipeline without blocking.
bool Connection::Pump(Error& error)
{
    if (!m_curl) {
        error = {Failure::Lost, "the connection to the server was lost"};
        return false;
    }
    for (;;) {
        const Read r = Next(false, error);
        if (r == Read::Failed)
            return false;
        if (r == Read::Nothing)
            return true;
    }
}

// True means that Finish will not wait: the answer is there, the tag is unknown, or the connection
// is gone.
bool Connection::Ended(const std::string& tag) const
{
    const Command* c = Find(tag);
    return !c || c->ended || !m_curl;
}

// error should come in empty, because Start and Finish test it to tell whether a cause has been
// recorded already.
Response Connection::Run(std::span<const Piece> pieces, Error& error)
{
    if (!m_curl) {
        error = {Failure::Lost, "the connection to the server was lost"};
        return {};
    }
    const std::string tag = Start(pieces, error);
    return Finish(tag, error);
}

Response Connection::Run(std::initializer_list<Piece> pieces, Error& error)
{
    return Run(std::span<const Piece>(pieces.begin(), pieces.size()), error);
}

// --- Response tokens

std::string AsciiUpper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}


// Gives a flat list in which nesting shows only as Open and Close tokens. "[APPENDUID 7 42]"
// becomes Open, the atoms APPENDUID, 7 and 42, and Close. Quoted strings and literals both become
// String, so a quoted "NIL" stays distinct from the atom NIL. Malformed literals end the list
// early with the tokens found so far.
std::vector<Token> Tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(' || c == '[') {
            tokens.push_back({Token::Kind::Open, std::string(1, c)});
            ++i;
        } else if (c == ')' || c == ']') {
            tokens.push_back({Token::Kind::Close, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            std::string value;
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the string.
                if (s[i] == '\\' && i + 1 < s.size())
                    ++i;
                value += s[i];
            }
            ++i;
            tokens.push_back({Token::Kind::String, std::move(value)});
        } else if (c == '{') {
            const size_t close = s.find('}', i);
            size_t n = 0;
            if (close == std::string_view::npos ||
                std::from_chars(s.data() + i + 1, s.data() + close, n).ec != std::errc())
                return tokens;
            // For "{5}", a line break and "hello" with i at 0, close is 2, start is 5 and the next
            // token begins at 10.
            const size_t start = close + 3; // "}\r\n"
            // The length is compared with what is left rather than added to start, so a huge
            // number from the server cannot overflow the sum.
            if (start > s.size() || n > s.size() - start)
                return tokens;
            tokens.push_back({Token::Kind::String, std::string(s.substr(start, n))});
            i = start + n;
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] != ' ' && s[i] != '(' && s[i] != ')' && s[i] != '[' && s[i] != ']' &&
                   s[i] != '\r' && s[i] != '\n')
                ++i;
            tokens.push_back({Token::Kind::Atom, std::string(s.substr(start, i - start))});
        }
    }
    return tokens;
}

// Makes an IMAP quoted string: a"b becomes "a\"b". Line breaks and null characters are left out,
// so the result can be shorter than the text given.
std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            continue; // a line break would end the command and start another
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace imap
