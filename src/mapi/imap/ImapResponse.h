#pragma once
// What the server sends, read apart from the connection: the reader cuts the bytes into responses
// (a line, with the literals it announces taken inline), and the parsers take the values a command's
// answer carries. Everything here is network input: sizes are bounded and nothing assumes the server
// keeps to the protocol. The fuzz target of the IMAP reader drives exactly these.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imap {

struct Response;

// Cuts the bytes of the server into whole responses. Feed what arrives; Take hands out each whole
// response, literals inline ("... {5}\r\nhello ..."), without its final line break.
class ResponseReader {
public:
    // The longest response taken: larger messages are not fetched whole and no folder list is this
    // long, so a longer one is a server gone wrong, not a response to keep in memory.
    static constexpr size_t kMaxResponseBytes = size_t{256} << 20;

    enum class Result { Response, NeedMore, TooLarge };

    explicit ResponseReader(size_t maxResponseBytes = kMaxResponseBytes) : m_max(maxResponseBytes) {}

    void Feed(std::string_view bytes);
    // Response: `response` holds the next one. NeedMore: no whole response yet. TooLarge: the response
    // would pass the bound; the reader holds nothing more and stays in that state until Clear.
    Result Take(std::string& response);
    void Clear();
    // Bytes held and not yet handed out.
    size_t Held() const { return m_input.size() + m_line.size(); }

private:
    std::string m_input; // bytes not yet looked at
    std::string m_line;  // the response so far
    size_t m_need = 0;   // bytes of a literal still to take as they stand
    bool m_tooLarge = false;
    size_t m_max;
};

// Where a response belongs in the command `tag` runs: an untagged response ("* ..."), the server's
// go-ahead for a literal ("+ ..."), the command's tagged end, or something not the command's.
enum class ResponseKind { Untagged, GoAhead, Tagged, Other };
ResponseKind KindOf(std::string_view line, std::string_view tag);
// Adds a response line to what the command `tag` gets back: an untagged one to the list, the tagged
// end to its status and text. Returns the kind of the line.
ResponseKind AddToResponse(const std::string& line, std::string_view tag, Response& response);

// The values of a response code ("[UIDVALIDITY 7]", "[APPENDUID 7 12]") in the text.
std::vector<std::string> CodeValues(std::string_view text, std::string_view key);
bool HasCode(std::string_view text, std::string_view key);
// A decimal number that is the whole text and fits 32 bits.
std::optional<uint32_t> Number(std::string_view text);
// The UIDs of a uid-set ("7", "7:9", "3,7:9"; RFC 4315) in its order, a range low to high whichever
// way it is written; none when the text is not one or names more than `most` UIDs.
std::optional<std::vector<uint32_t>> ParseUidSet(std::string_view text, size_t most);

// The answer to CAPABILITY.
struct Capabilities {
    bool nameSpace = false;
    bool literalPlus = false;  // every literal may go without the go-ahead (RFC 7888)
    bool literalMinus = false; // literals of at most 4,096 bytes may (RFC 7888)
    bool multiAppend = false;  // one APPEND takes several messages, all or none (RFC 3502)
    bool uidPlus = false;      // APPEND answers with the new UIDs (RFC 4315)
    std::optional<uint64_t> appendLimit;
};
Capabilities ParseCapabilities(const Response& response);
// The personal namespace of a NAMESPACE answer: its prefix and (when one character) its delimiter.
struct PersonalNamespace {
    std::string prefix;
    std::optional<char> delimiter;
};
std::optional<PersonalNamespace> ParseNamespace(const Response& response);
// The hierarchy delimiter of a `LIST "" ""` answer.
std::optional<char> ParseListDelimiter(const Response& response);
// The mailbox names of a LIST answer, in the server's order.
std::vector<std::string> ParseListedNames(const Response& response);
// MESSAGES of a STATUS answer.
std::optional<uint32_t> ParseStatusMessages(const Response& response);
// UIDVALIDITY and EXISTS of a SELECT answer (0 where the server names none).
struct SelectedFolder {
    uint32_t uidValidity = 0;
    uint32_t exists = 0;
};
SelectedFolder ParseSelect(const Response& response);
// The first UID of a UID SEARCH answer.
std::optional<uint32_t> ParseSearch(const Response& response);
// The Message-IDs and UIDs of a `UID FETCH (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])` answer.
std::vector<std::pair<std::string, uint32_t>> ParseMessageIds(const Response& response);
// The Message-ID of a header block ("Message-ID: <a@b>", folded or not), without its angle brackets.
std::string MessageIdOfHeader(std::string_view header);
// The message of a `UID FETCH BODY.PEEK[]` answer.
std::optional<std::string> ParseFetchedBody(const Response& response);

} // namespace imap
