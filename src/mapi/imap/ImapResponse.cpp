/*
 * Turns the server's bytes into whole responses and reads values out of them. Bytes go in through
 * Feed, and Take cuts off one response at a time with its literals inline, keeping a half-read one
 * between calls. AddToResponse then files that response under a command, and the parsers below
 * tokenise the filed untagged responses again on each call. They keep no state and pass over
 * responses of other kinds, which a server may mix in. A response over the size limit stops the
 * reader until Clear.
 */
#include "ImapResponse.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "ImapConnection.h"

namespace imap {

namespace {

// The size of a literal that ends a line ("... {123}" or "{123+}"; the largest size for more digits
// than 64 bits hold); nullopt when the line ends otherwise.
std::optional<uint64_t> TrailingLiteral(std::string_view line)
{
    // For "a {123}" the brace is at 2 and the size is 7, so 7 - 2 - 2 = 3 digits are cut out. "{}"
    // and "{+}" leave no digits and count as ordinary text.
    if (line.empty() || line.back() != '}')
        return std::nullopt;
    const size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars moves past all the digits even when the number overflows, so "12x" fails here
    // while an overlong number goes on to the range test.
    if (digits.empty() || end != digits.data() + digits.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<uint64_t>::max(); // more digits than any bound: too large
    if (ec != std::errc())
        return std::nullopt;
    return n;
}

bool IsOpen(const Token& t, char c)
{
    // Parentheses and brackets share one kind, so the character decides; a quoted "(" is a String
    // and does not match.
    return t.kind == Token::Kind::Open && t.value.size() == 1 && t.value[0] == c;
}

bool IsClose(const Token& t, char c)
{
    return t.kind == Token::Kind::Close && t.value.size() == 1 && t.value[0] == c;
}

} // namespace

// --- Cutting the bytes into responses

void ResponseReader::Feed(std::string_view bytes)
{
    // Once a response was too large its end is unknown, so further bytes are dropped rather than
    // piled up.
    if (!m_tooLarge)
        m_input.append(bytes);
}

void ResponseReader::Clear()
{
    m_input.clear();
    m_line.clear();
    m_need = 0;
    m_tooLarge = false;
}

// Can be called again after NeedMore: m_line holds the response so far, m_need the literal bytes
// still due, m_input what is not yet taken. "* 1 FETCH (BODY[] {5}", a line break, "hello)" and a
// line break come out as one response. Call it until it stops returning Response, as one Feed may
// bring several.
ResponseReader::Result ResponseReader::Take(std::string& response)
{
    auto tooLarge = [this] {
        m_input.clear();
        m_input.shrink_to_fit();
        m_line.clear();
        m_line.shrink_to_fit();
        m_need = 0;
        m_tooLarge = true;
        return Result::TooLarge;
    };
    if (m_tooLarge)
        return Result::TooLarge;
    size_t pos = 0; // bytes of m_input taken in this call
    // Taken bytes are erased once on the way out, not after each line, which would move the rest
    // of the buffer every time.
    auto keepRest = [&] { m_input.erase(0, pos); };
    for (;;) {
        // A literal is copied by count alone, so line breaks within it do not end the response.
        if (m_need > 0) {
            const size_t n = std::min(m_need, m_input.size() - pos);
            m_line.append(m_input, pos, n);
            pos += n;
            m_need -= n;
            if (m_need > 0) {
                keepRest();
                return Result::NeedMore;
            }
        }
        // A "\r" whose "\n" has not arrived stays in m_input, and the pair is found on a later
        // call.
        const size_t eol = m_input.find("\r\n", pos);
        if (eol == std::string::npos) {
            keepRest();
            // A line that never ends does not reach the check below, so the limit is applied here
            // as well.
            return Held() > m_max ? tooLarge() : Result::NeedMore;
        }
        if (m_line.size() + (eol - pos) > m_max)
            return tooLarge();
        // Only the text after the last literal can announce another.
        const size_t segment = m_line.size();
        m_line.append(m_input, pos, eol - pos);
        pos = eol + 2;
        // If a literal's own bytes end in "{9}" and a line break follows, the segment is empty and
        // no second literal is expected.
        if (const auto literal = TrailingLiteral(std::string_view(m_line).substr(segment))) {
            // Compares with the room left instead of adding, which could overflow: with m_max 100
            // and 40 bytes held, 58 remain after the line break. The largest 64-bit size always
            // fails here, so the cast below loses nothing.
            if (*literal > m_max - std::min(m_max, m_line.size() + 2))
                return tooLarge();
            m_line += "\r\n";
            m_need = static_cast<size_t>(*literal);
            continue;
        }
        keepRest();
        response = std::move(m_line);
        // A moved-from string has no specified content, and the next response is appended to this
        // one.
        m_line.clear();
        return Result::Response;
    }
}

// The space after the tag matters: with tag "A1", the line "A12 OK" is Other. An empty tag matches
// no line as Tagged.
ResponseKind KindOf(std::string_view line, std::string_view tag)
{
    if (line.starts_with("* "))
        return ResponseKind::Untagged;
    if (line.starts_with("+"))
        return ResponseKind::GoAhead;
    if (!tag.empty() && line.size() > tag.size() && line.starts_with(tag) && line[tag.size()] == ' ')
        return ResponseKind::Tagged;
    return ResponseKind::Other;
}

// "A7 OK done" gives status "OK" and text "done"; "A7 OK" leaves the text empty. Go-aheads and
// other lines change nothing in the response, so the caller must act on the returned kind.
ResponseKind AddToResponse(const std::string& line, std::string_view tag, Response& response)
{
    const ResponseKind kind = KindOf(line, tag);
    if (kind == ResponseKind::Untagged) {
        response.untagged.push_back(line.substr(2));
    } else if (kind == ResponseKind::Tagged) {
        const std::string_view rest = std::string_view(line).substr(tag.size() + 1);
        const size_t space = rest.find(' ');
        response.status = std::string(rest.substr(0, space));
        response.text = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
    }
    return kind;
}

// --- Values of the responses

std::optional<uint32_t> Number(std::string_view text)
{
    // The whole text must be digits that fit 32 bits: "", "-1", "12a" and "4294967296" give
    // nullopt, while "0" is a value.
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// "5:3,9" gives 3, 4, 5, 9: ranges may run either way, items keep their order and duplicates stay.
// One bad item, a zero or an empty set refuses the whole text, as does a total above `most`.
std::optional<std::vector<uint32_t>> ParseUidSet(std::string_view text, size_t most)
{
    std::vector<uint32_t> uids;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty())
            return std::nullopt; // "7,"
        const size_t colon = item.find(':');
        const auto low = Number(item.substr(0, colon));
        const auto high = colon == std::string_view::npos ? low : Number(item.substr(colon + 1));
        if (!low || !high || *low == 0 || *high == 0)
            return std::nullopt;
        const uint32_t from = std::min(*low, *high), to = std::max(*low, *high);
        // Tested before the range is expanded, so "1:4294967295" cannot fill memory.
        if (uint64_t{to} - from + 1 > most - std::min(most, uids.size()))
            return std::nullopt;
        // The counter has 64 bits because a 32-bit one would wrap at 4294967295 and never end the
        // loop.
        for (uint64_t uid = from; uid <= to; ++uid)
            uids.push_back(static_cast<uint32_t>(uid));
    }
    if (uids.empty())
        return std::nullopt;
    return uids;
}

// For "[APPENDUID 7 12] Append completed." and the key APPENDUID this gives "7" and "12"; the
// closing bracket is no atom and ends the list. Only the first matching code is read.
std::vector<std::string> CodeValues(std::string_view text, std::string_view key)
{
    std::vector<std::string> values;
    const std::vector<Token> tokens = Tokenize(text);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (IsOpen(tokens[i], '[') && tokens[i + 1].value == key) {
            for (size_t k = i + 2; k < tokens.size() && tokens[k].kind == Token::Kind::Atom; ++k)
                values.push_back(tokens[k].value);
            break;
        }
    }
    return values;
}

// Needed for codes without values, where CodeValues returns an empty list just as it does for a
// missing code.
bool HasCode(std::string_view text, std::string_view key)
{
    const std::vector<Token> tokens = Tokenize(text);
    for (size_t i = 0; i + 1 < tokens.size(); ++i)
        if (IsOpen(tokens[i], '[') && tokens[i + 1].value == key)
            return true;
    return false;
}

// Looks at the atoms of every untagged response, so a list inside "OK [CAPABILITY ...]" counts
// like one in a CAPABILITY response. An APPENDLIMIT without a readable 32-bit number leaves the
// limit unset.
Capabilities ParseCapabilities(const Response& response)
{
    Capabilities caps;
    for (const std::string& line : response.untagged) {
        for (const Token& t : Tokenize(line)) {
            if (t.kind != Token::Kind::Atom)
                continue;
            const std::string word = AsciiUpper(t.value);
            if (word == "NAMESPACE")
                caps.nameSpace = true;
            else if (word == "LITERAL+")
                caps.literalPlus = true;
            else if (word == "LITERAL-")
                caps.literalMinus = true;
            else if (word == "MULTIAPPEND")
                caps.multiAppend = true;
            else if (word == "UIDPLUS")
                caps.uidPlus = true;
            else if (word.starts_with("APPENDLIMIT="))
                if (const auto limit = Number(std::string_view(word).substr(12)))
                    caps.appendLimit = *limit;
        }
    }
    return caps;
}

// In NAMESPACE (("INBOX." ".")) NIL NIL the tokens 3 and 4 are the first personal prefix and its
// delimiter. A NIL in the personal place is an atom, not a parenthesis, and gives nullopt.
std::optional<PersonalNamespace> ParseNamespace(const Response& response)
{
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        if (t.size() >= 5 && AsciiUpper(t[0].value) == "NAMESPACE" && IsOpen(t[1], '(') && IsOpen(t[2], '(') &&
            t[3].kind == Token::Kind::String) {
            PersonalNamespace ns;
            ns.prefix = t[3].value;
            if (t[4].kind == Token::Kind::String && t[4].value.size() == 1)
                ns.delimiter = t[4].value[0];
            return ns;
        }
    }
    return std::nullopt;
}

// The delimiter is the one-character string right after the attributes' closing parenthesis. A NIL
// delimiter is an atom, so the search moves on to the next response.
std::optional<char> ParseListDelimiter(const Response& response)
{
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        if (t.empty() || AsciiUpper(t[0].value) != "LIST")
            continue;
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (IsClose(t[i], ')') && t[i + 1].kind == Token::Kind::String && t[i + 1].value.size() == 1)
                return t[i + 1].value[0];
    }
    return std::nullopt;
}

std::vector<std::string> ParseListedNames(const Response& response)
{
    // "LIST (\HasNoChildren) "/" "INBOX/2012"": the name follows the attributes and the delimiter
    // (extended data may follow the name).
    std::vector<std::string> names;
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        if (t.size() < 2 || AsciiUpper(t[0].value) != "LIST" || !IsOpen(t[1], '('))
            continue;
        size_t i = 2;
        while (i < t.size() && t[i].kind != Token::Kind::Close)
            ++i;
        // In the example above the parenthesis closes at token 3, the delimiter is 4 and the name
        // 5. An attribute list that never closes leaves i at the end and is skipped here too.
        if (i + 2 >= t.size() || t[i + 2].kind == Token::Kind::Open || t[i + 2].kind == Token::Kind::Close)
            continue;
        names.push_back(t[i + 2].value);
    }
    return names;
}

std::optional<uint32_t> ParseStatusMessages(const Response& response)
{
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        // A folder itself called MESSAGES does no harm: in "STATUS MESSAGES (MESSAGES 4)" the
        // first is followed by a parenthesis, which is no number, and the loop goes on to the 4.
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i].kind == Token::Kind::Atom && AsciiUpper(t[i].value) == "MESSAGES")
                if (const auto n = Number(t[i + 1].value))
                    return n;
    }
    return std::nullopt;
}

// Reads "OK [UIDVALIDITY 7] ..." and "172 EXISTS" in whatever order they come; a later one
// replaces an earlier one, and an unreadable number becomes 0.
SelectedFolder ParseSelect(const Response& response)
{
    SelectedFolder selected;
    for (const std::string& line : response.untagged) {
        if (const auto v = CodeValues(line, "UIDVALIDITY"); !v.empty())
            selected.uidValidity = Number(v[0]).value_or(0);
        const std::vector<Token> t = Tokenize(line);
        if (t.size() == 2 && AsciiUpper(t[1].value) == "EXISTS")
            selected.exists = Number(t[0].value).value_or(0);
    }
    return selected;
}

// Returns just the first number found. A bare "SEARCH", meaning no match, has one token and ends
// in nullopt.
std::optional<uint32_t> ParseSearch(const Response& response)
{
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        if (t.size() >= 2 && AsciiUpper(t[0].value) == "SEARCH")
            return Number(t[1].value);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, uint32_t>> ParseMessageIds(const Response& response)
{
    std::vector<std::pair<std::string, uint32_t>> ids;
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        // Declared per response so that one message's UID is never paired with another's header.
        // The two may come in either order, and a response lacking one of them adds nothing.
        std::optional<uint32_t> uid;
        std::string header;
        for (size_t i = 0; i + 1 < t.size(); ++i) {
            if (t[i].kind == Token::Kind::Atom && AsciiUpper(t[i].value) == "UID")
                uid = Number(t[i + 1].value);
            else if (IsClose(t[i], ']') && t[i + 1].kind == Token::Kind::String)
                header = t[i + 1].value;
        }
        if (std::string id = MessageIdOfHeader(header); uid && !id.empty())
            ids.emplace_back(std::move(id), *uid);
    }
    return ids;
}

std::string MessageIdOfHeader(std::string_view header)
{
    std::string unfolded;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == '\r' || header[i] == '\n') {
            // A line starting with a space or tab continues the field before it, so its break is
            // dropped and the blank kept. Other runs of breaks become a single "\n", which ends
            // the field for the search below.
            const size_t next = header.find_first_not_of("\r\n", i);
            if (next != std::string_view::npos && (header[next] == ' ' || header[next] == '\t')) {
                i = next - 1;
                continue;
            }
            unfolded += '\n';
            i = next == std::string_view::npos ? header.size() : next - 1;
            continue;
        }
        unfolded += header[i];
    }
    const std::string upper = AsciiUpper(unfolded);
    const size_t at = upper.find("MESSAGE-ID:");
    if (at == std::string::npos)
        return {};
    // "MESSAGE-ID:" has 11 characters, and upper-casing keeps positions valid in the original
    // text. Without a "\n" the length becomes huge and substr stops at the end.
    std::string value = unfolded.substr(at + 11, unfolded.find('\n', at) - (at + 11));
    const size_t open = value.find('<');
    // Searched from the "<" on, so a stray ">" before it is ignored. " <a@b>" gives "a@b"; without
    // a pair of brackets the trimmed text is returned.
    const size_t close = value.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos)
        return value.substr(open + 1, close - open - 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.erase(value.begin());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

std::optional<std::string> ParseFetchedBody(const Response& response)
{
    for (const std::string& line : response.untagged) {
        const std::vector<Token> t = Tokenize(line);
        // Only BODY with empty brackets matches; in BODY[HEADER] an atom stands between them. An
        // empty body is returned as an empty string, a NIL one is not a String and gives nullopt.
        for (size_t i = 0; i + 3 < t.size(); ++i)
            if (t[i].kind == Token::Kind::Atom && AsciiUpper(t[i].value) == "BODY" && IsOpen(t[i + 1], '[') &&
                IsClose(t[i + 2], ']') && t[i + 3].kind == Token::Kind::String)
                return t[i + 3].value;
    }
    return std::nullopt;
}

} // namespace imap
