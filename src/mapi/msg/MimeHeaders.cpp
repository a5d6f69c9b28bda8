#include "MimeHeaders.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <gmime/gmime.h>

#include "MimeEncoding.h"

namespace msgfile::mimehdr {

namespace {

// GMime folds header lines at this many columns.
constexpr size_t kFoldLength = 78;
// Atoms and quoted strings of a phrase are joined into one word while the result stays shorter than this.
constexpr size_t kMergedWordLength = kFoldLength - 8;

bool IsPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

bool IsPrintableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsPrintable);
}

bool IsAtom(char c)
{
    return IsPrintable(c) && c != ' ' && std::string_view("()<>@,;:\\\".[]").find(c) == std::string_view::npos;
}

bool IsTokenChar(char c)
{
    return IsPrintable(c) && c != ' ' && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// An attribute character of a parameter value (one that needs no quotes).
bool IsAttributeChar(char c)
{
    return IsTokenChar(c) && c != '*' && c != '\'' && c != '%';
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The charset GMime names the encoded words it writes from UTF-8 text.
constexpr std::string_view kWordCharset = "UTF-8";
// The charset GMime encodes a word in whose characters all lie below U+0100, unless the text is
// given in UTF-8.
constexpr std::string_view kLatin1Charset = "iso-8859-1";

// Whether a byte may stand for itself in a Q-encoded word of a phrase (letters, digits, "!*+-/=")
// or of other text (printable ASCII but for the specials "()<>@,;:\"/[]?.=_").
bool IsSafeInWord(unsigned char c, bool phrase)
{
    if (c == '_')
        return false;
    if (phrase)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!*+-/=").find(static_cast<char>(c)) != std::string_view::npos;
    return c >= 0x20 && c <= 0x7E && std::string_view("()<>@,;:\"/[]?.=_").find(static_cast<char>(c)) == std::string_view::npos;
}

// One encoded word of `bytes` in `charset`, B or Q as GMime chooses (Q while at most 17 % of the
// bytes are 8-bit).
void AppendEncodedWord(std::string& out, std::string_view bytes, bool phrase, std::string_view charset = kWordCharset)
{
    const auto high = std::count_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    const bool quoted = static_cast<float>(high) <= static_cast<float>(bytes.size()) * 0.17f;
    out += "=?";
    out += charset;
    out += quoted ? "?q?" : "?b?";
    if (quoted) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == ' ') {
                out += '_';
            } else if (IsSafeInWord(c, phrase)) {
                out += ch;
            } else {
                out += '=';
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    } else {
        // One run of base64 without line ends.
        const size_t from = out.size();
        out.resize(from + mimeenc::Base64LinesSize(bytes.size(), ""));
        out.resize(from + mimeenc::EncodeBase64Lines({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                                     reinterpret_cast<uint8_t*>(out.data() + from), ""));
    }
    out += "?=";
}

// GMime's iconv name of a charset (the name its folding of unstructured text writes).
std::string_view IconvName(std::string_view charset)
{
    return g_mime_charset_iconv_name(std::string(charset).c_str());
}

// An encoded word of UTF-8 text `word` whose header is given in `charset` (not UTF-8), as GMime
// writes it: text of Latin-1 characters alone (`wide` false) in ISO-8859-1; other text in the
// given charset where it holds the text, else in the charset GMime finds best for it (UTF-8 among
// them); text that does not convert stays UTF-8. GMime's own charset rules and iconv decide.
void AppendLegacyEncodedWord(std::string& out, std::string_view word, bool phrase, std::string_view charset, bool wide)
{
    if (!wide) {
        std::string latin1;
        latin1.reserve(word.size());
        for (size_t at = 0; at < word.size();) {
            const auto lead = static_cast<unsigned char>(word[at]);
            if (lead < 0x80) {
                latin1 += static_cast<char>(lead);
                ++at;
            } else { // two bytes: the word holds valid UTF-8 below U+0100
                latin1 += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(word[at + 1]) & 0x3F));
                at += 2;
            }
        }
        AppendEncodedWord(out, latin1, phrase, kLatin1Charset);
        return;
    }
    const std::string given(charset);
    GMimeCharset mask;
    g_mime_charset_init(&mask);
    g_mime_charset_step(&mask, word.data(), word.size());
    const char* chosen = g_mime_charset_can_encode(&mask, given.c_str(), word.data(), word.size())
                             ? given.c_str()
                             : g_mime_charset_best_name(&mask);
    if (!chosen || g_ascii_strcasecmp(chosen, "UTF-8") == 0) {
        AppendEncodedWord(out, word, phrase, chosen ? std::string_view(chosen) : kWordCharset);
        return;
    }
    char* converted = nullptr;
    if (const iconv_t cd = g_mime_iconv_open(chosen, "UTF-8"); cd != reinterpret_cast<iconv_t>(-1)) {
        converted = g_mime_iconv_strndup(cd, word.data(), word.size());
        g_mime_iconv_close(cd);
    }
    if (converted)
        AppendEncodedWord(out, converted, phrase, chosen);
    else
        AppendEncodedWord(out, word, phrase, kWordCharset);
    g_free(converted);
}

// The next character of UTF-8 text at `at` (advanced past it); none for a sequence GMime would skip.
std::optional<char32_t> NextCharacter(std::string_view text, size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    at += length;
    return c;
}

// A header text as GMime's RFC 2047 encoder writes it (a phrase for a display name, else unstructured
// text): the words (split at spaces) are atoms, quoted strings (in a phrase, where they hold specials)
// or encoded words (where they hold 8-bit text); neighbouring words are joined while the join stays
// short (and a run of encoded words with up to three atoms between them goes into one encoded word);
// the text runs from its first word to its last; encoded words are UTF-8 where the text is given in
// UTF-8 (`charset`), else in the charset GMime takes for each (AppendLegacyEncodedWord). False where
// GMime would do more than this: control characters, a word too long for a line or for one encoded
// word, bytes that are no UTF-8.
bool Rfc2047Encode(std::string_view text, bool phrase, std::string_view charset, std::string& encoded)
{
    enum Type { Atom, Quoted, Encoded };
    struct Word {
        size_t start, end;
        Type type;
        bool wide = false; // holds a character from U+0100 on
    };
    // An encoded word's text holds fewer characters than this.
    constexpr size_t kEncodedWordLength = kFoldLength / 2;
    const auto lengthBelow = [](size_t length, Type type) {
        return length < (type == Encoded ? kEncodedWordLength : kMergedWordLength);
    };
    std::vector<Word> words;
    size_t start = 0, count = 0;
    Type type = Atom;
    bool wide = false;
    for (size_t at = 0; at < text.size();) {
        const auto c = NextCharacter(text, at);
        if (!c || (*c < 0x80 && !IsPrintable(static_cast<char>(*c))))
            return false;
        if (*c == ' ') {
            if (count > 0)
                words.push_back({start, at - 1, type, wide});
            count = 0;
            start = at;
            type = Atom;
            wide = false;
            continue;
        }
        ++count;
        wide = wide || *c >= 0x100;
        if (*c >= 0x80)
            type = Encoded;
        else if (phrase && !IsAtom(static_cast<char>(*c)))
            type = std::max(type, Quoted);
        if (count >= (type == Encoded ? kEncodedWordLength : kFoldLength))
            return false; // GMime would break the word
    }
    if (count > 0)
        words.push_back({start, text.size(), type, wide});

    // Quoted strings and encoded words joined with their like next to them first, then words with
    // their neighbours.
    for (size_t i = 0; i + 1 < words.size();) {
        Word& word = words[i];
        if (word.type != Atom && word.type == words[i + 1].type && lengthBelow(words[i + 1].end - word.start, word.type)) {
            word.end = words[i + 1].end;
            word.wide = word.wide || words[i + 1].wide;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    const auto shouldJoin = [&words, &lengthBelow](size_t i) {
        const Word& word = words[i];
        size_t next = i + 1;
        if (word.type != Encoded) {
            return words[next].type != Encoded && lengthBelow(words[next].end - word.start, Atom);
        }
        if (words[next].type == Atom) {
            size_t atoms = 0;
            while (next < words.size() && words[next].type == Atom) {
                ++next;
                ++atoms;
            }
            if (next == words.size() || atoms > 3)
                return false;
        }
        return words[next].type != Quoted && lengthBelow(words[next].end - word.start, Encoded);
    };
    for (size_t i = 0; i + 1 < words.size();) {
        if (shouldJoin(i)) {
            words[i].type = std::max(words[i].type, words[i + 1].type);
            words[i].end = words[i + 1].end;
            words[i].wide = words[i].wide || words[i + 1].wide;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }

    encoded.clear();
    if (words.empty()) {
        encoded = text;
        return true;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& word = words[i];
        const Word* previous = i > 0 ? &words[i - 1] : nullptr;
        if (previous && !(previous->type == Encoded && word.type == Encoded))
            encoded.append(text.substr(previous->end, word.start - previous->end));
        switch (word.type) {
        case Atom:
            encoded.append(text.substr(word.start, word.end - word.start));
            break;
        case Quoted:
            AppendQuoted(encoded, text.substr(word.start, word.end - word.start));
            break;
        case Encoded: {
            // An encoded word after another takes the spaces between them into itself.
            const size_t from = previous && previous->type == Encoded ? previous->end : word.start;
            if (from != word.start)
                encoded += ' ';
            if (charset == "utf-8")
                AppendEncodedWord(encoded, text.substr(from, word.end - from), phrase);
            else
                AppendLegacyEncodedWord(encoded, text.substr(from, word.end - from), phrase, charset, word.wide);
            break;
        }
        }
    }
    return true;
}

// Whether an address is one GMime keeps as given: a local part of atoms between single dots, one "@",
// and a plain domain of atoms.
bool IsPlainAddress(std::string_view address)
{
    const size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    const auto dotAtoms = [](std::string_view text) {
        if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
            return false;
        return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || IsAtom(c); });
    };
    return dotAtoms(local) && dotAtoms(domain) && IsPlainDomain(domain);
}

// Ends the header's line (a space it ends with becomes the line end); the next line starts with a tab.
void LineWrap(std::string& header)
{
    if (!header.empty() && header.back() == ' ')
        header.back() = '\n';
    else
        header += '\n';
    header += '\t';
}

// A name longer than a line, broken between its words (quoted strings kept whole).
void AppendFoldedName(std::string& header, size_t& lineLength, std::string_view name)
{
    size_t word = 0;
    while (word < name.size()) {
        size_t end = word;
        if (name[word] == '"') {
            ++end;
            while (end < name.size() && name[end] != '"') {
                if (name[end] == '\\')
                    ++end;
                if (end < name.size())
                    ++end;
            }
            if (end < name.size() && name[end] == '"')
                ++end;
        } else {
            while (end < name.size() && name[end] != ' ')
                ++end;
        }
        const size_t length = end - word;
        if (lineLength > 1 && lineLength + length > kFoldLength) {
            LineWrap(header);
            lineLength = 1;
        }
        header.append(name.substr(word, length));
        lineLength += length;
        word = end;
        while (word < name.size() && name[word] == ' ')
            ++word;
        if (word < name.size() && end < name.size() && name[end] == ' ') {
            header += ' ';
            ++lineLength;
        }
    }
}

} // namespace

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool IsPlainDomain(std::string_view domain)
{
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
        return false;
    for (const char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'))
            return false;
    return !domain.starts_with("xn--") && domain.find(".xn--") == std::string_view::npos;
}

void AppendDosLines(std::string& out, std::string_view bytes, bool ensureNewline)
{
    out.reserve(out.size() + bytes.size() + bytes.size() / 32 + 2);
    size_t from = 0;
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        out.append(bytes.substr(from, at - from));
        if (at == 0 || bytes[at - 1] != '\r')
            out += '\r';
        out += '\n';
        from = at + 1;
    }
    out.append(bytes.substr(from));
    if (ensureNewline && !bytes.empty() && bytes.back() != '\n') {
        if (bytes.back() != '\r')
            out += '\r';
        out += '\n';
    }
}

bool AppendText(std::string& out, std::string_view field, std::string_view value, std::string_view charset)
{
    // Encoded words already in the text would be folded as encoded words.
    std::string encoded;
    if (value.find("=?") != std::string_view::npos || !Rfc2047Encode(value, false, charset, encoded))
        return false;

    // The encoded text folded as GMime folds it: its tokens are runs of spaces, words and encoded words
    // (written again with the encoding's capital letter and the charset's iconv name); the spaces
    // between two encoded words give way to one space, or to the line break before the second.
    std::string header(field);
    header += ": ";
    size_t lineLength = header.size();
    size_t lastSpace = 0; // where the last space of the current gap went, 0 when none since the last word
    bool firstToken = true;
    bool afterEncoded = false;
    // A line break before the next token: at the last space before it, else after what the line holds.
    const auto breakLine = [&header, &lineLength, &lastSpace] {
        if (lastSpace != 0)
            header.insert(lastSpace, 1, '\n');
        else if (lineLength > 1)
            header += "\n ";
        else
            return;
        lineLength = 1;
    };
    const std::string_view text = encoded;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            const size_t end = std::min(text.find_first_not_of(' ', at), text.size());
            const size_t next = std::min(text.find(' ', end), text.size());
            const bool betweenEncoded = afterEncoded && end < text.size() && text.substr(end, next - end).starts_with("=?");
            if (!betweenEncoded) {
                for (; at < end; ++at) {
                    lastSpace = header.size();
                    header += ' ';
                    ++lineLength;
                }
                afterEncoded = false;
                firstToken = false;
            }
            at = end;
            continue;
        }
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (word.starts_with("=?")) {
            // "=?UTF-8?q?...?=": the charset up to the second "?", the payload after the third, before
            // the last two characters.
            const size_t charsetEnd = word.find('?', 2);
            const std::string_view charset = word.substr(2, charsetEnd - 2);
            const std::string_view payload = word.substr(charsetEnd + 3, word.size() - charsetEnd - 5);
            const std::string_view label = charset == kWordCharset ? kWordCharset : IconvName(charset);
            const size_t around = label.size() + 7 + (afterEncoded ? 1 : 0);
            if (!firstToken && lineLength + payload.size() + around > kFoldLength) {
                breakLine();
            } else if (afterEncoded) {
                header += ' ';
            }
            header += "=?";
            header += label;
            header += '?';
            header += static_cast<char>(word[charsetEnd + 1] - 'a' + 'A');
            header += '?';
            header += payload;
            header += "?=";
            lineLength += payload.size() + around;
            afterEncoded = true;
        } else {
            if (!firstToken && lineLength + word.size() > kFoldLength)
                breakLine();
            header += word;
            lineLength += word.size();
            afterEncoded = false;
        }
        lastSpace = 0;
        firstToken = false;
        at = end;
    }
    header += '\n';
    AppendDosLines(out, header); // built with line feeds, written with CR LF
    return true;
}

bool AppendAddresses(std::string& out, std::string_view field, std::span<const Mailbox> mailboxes)
{
    std::string header(field);
    header += ": ";
    size_t lineLength = header.size();
    std::string name;
    for (size_t i = 0; i < mailboxes.size(); ++i) {
        const Mailbox& mailbox = mailboxes[i];
        if (!IsPlainAddress(mailbox.address))
            return false;
        if (!mailbox.name.empty()) {
            if (!Rfc2047Encode(mailbox.name, true, mailbox.charset, name))
                return false;
            if (lineLength + name.size() > kFoldLength) {
                if (name.size() > kFoldLength) {
                    AppendFoldedName(header, lineLength, name);
                } else {
                    if (lineLength > 1) {
                        LineWrap(header);
                        lineLength = 1;
                    }
                    header += name;
                    lineLength += name.size();
                }
            } else {
                header += name;
                lineLength += name.size();
            }
            if (lineLength + mailbox.address.size() + 3 >= kFoldLength) {
                header += "\n\t<";
                lineLength = 2;
            } else {
                header += " <";
                lineLength += 2;
            }
            header += mailbox.address;
            header += '>';
            lineLength += mailbox.address.size() + 1;
        } else {
            if (lineLength + mailbox.address.size() > kFoldLength) {
                LineWrap(header);
                lineLength = 1;
            }
            header += mailbox.address;
            lineLength += mailbox.address.size();
        }
        if (i + 1 < mailboxes.size()) {
            header += ", ";
            lineLength += 2;
        }
    }
    header += '\n';
    AppendDosLines(out, header); // built with line feeds, written with CR LF
    return true;
}

bool AppendWithParameters(std::string& out, std::string_view field, std::string_view value,
                          std::span<const Parameter> parameters)
{
    std::string header(field);
    header += ": ";
    header += value;
    size_t used = header.size();
    for (const Parameter& p : parameters) {
        // GMime encodes a value of 78 or more characters, or one beyond ASCII, by RFC 2231.
        if (!IsPrintableAscii(p.value) || p.value.size() >= kFoldLength)
            return false;
        const size_t quote = static_cast<size_t>(
            std::count_if(p.value.begin(), p.value.end(), [](char c) { return !IsAttributeChar(c); }));
        header += ';';
        ++used;
        if (used + p.name.size() + p.value.size() + quote > kFoldLength - 1) {
            header += "\n\t";
            used = 1;
        } else {
            header += ' ';
            ++used;
        }
        const size_t here = header.size();
        header += p.name;
        header += '=';
        if (quote)
            AppendQuoted(header, p.value);
        else
            header += p.value;
        used += header.size() - here;
    }
    header += '\n';
    AppendDosLines(out, header); // built with line feeds, written with CR LF
    return true;
}

bool AppendVerbatim(std::string& out, std::string_view field, std::string_view value)
{
    if (!IsPrintableAscii(value))
        return false;
    out += field;
    out += ": ";
    out += value;
    out += "\r\n";
    return true;
}

} // namespace msgfile::mimehdr
