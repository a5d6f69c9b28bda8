// Items as documents: an RTF or HTML file that shows the From/Sent/To/Cc/Subject block above the body.
#include <string>
#include <string_view>

#include "CodePage.h"
#include "Documents.h"
#include "ItemBuilder.h"
#include "ItemFields.h"
#include "MsgWriter.h"
#include "OutputFile.h"

namespace msgfile {

namespace {

bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `word` must be in lower case, since only the text's side is folded. `at` must not exceed
// text.size(): the subtraction is unsigned and would wrap, letting the loop read past the end.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// A control word at `at` (just after its backslash): its letters, then where it ends.
std::string_view ControlWord(std::string_view rtf, size_t at, size_t& end)
{
    end = at;
    while (end < rtf.size() && IsAsciiAlpha(rtf[end]))
        ++end;
    const std::string_view word = rtf.substr(at, end - at);
    if (end < rtf.size() && rtf[end] == '-')
        ++end;
    while (end < rtf.size() && rtf[end] >= '0' && rtf[end] <= '9')
        ++end;
    // The one space after a control word belongs to it: "\fs24 x" gives the word "fs" and an end
    // at the "x". Left in place, the space would look like text to RtfInsertPoint and stop its
    // walk too early.
    if (end < rtf.size() && rtf[end] == ' ')
        ++end;
    return word;
}

// The groups of a document's header that come before its text.
bool IsHeaderGroup(std::string_view word)
{
    static constexpr std::string_view kHeader[] = {"fonttbl", "colortbl", "stylesheet", "info", "listtable",
                                                   "listoverridetable", "revtbl", "rsidtbl", "filetbl", "generator",
                                                   "pgdsctbl", "xmlnstbl", "mmathPr"};
    for (std::string_view h : kHeader)
        if (word == h)
            return true;
    return false;
}

// Where the block goes in an RTF document: after the header's control words and groups, before the
// first text or other group at the top level. npos when the text is not an RTF document.
size_t RtfInsertPoint(std::string_view rtf)
{
    size_t at = 0;
    while (at < rtf.size() && (rtf[at] == ' ' || rtf[at] == '\r' || rtf[at] == '\n' || rtf[at] == '\t'))
        ++at;
    if (!StartsWithNoCase(rtf, at, "{\\rtf"))
        return std::string_view::npos;
    // Only the brace is passed over; "\rtf1" is then read by the loop as an ordinary control word.
    at += 1;
    while (at < rtf.size()) {
        const char c = rtf[at];
        if (c == '\r' || c == '\n') {
            ++at;
        } else if (c == '\\' && at + 1 < rtf.size() && IsAsciiAlpha(rtf[at + 1])) {
            size_t end = 0;
            const std::string_view word = ControlWord(rtf, at + 1, end);
            // Paragraph text starts with these: the block goes before them.
            if (word == "par" || word == "pard" || word == "sectd" || word == "plain" || word == "line")
                return at;
            at = end;
        } else if (c == '{') {
            size_t word = at + 1;
            if (rtf.substr(word, 2) == "\\*")
                word += 2;
            while (word < rtf.size() && (rtf[word] == ' ' || rtf[word] == '\r' || rtf[word] == '\n'))
                ++word;
            size_t end = 0;
            const bool destination = rtf.substr(at + 1, 2) == "\\*";
            // A group marked \* is skipped whatever its word is. Without the mark its word must be
            // one of the header groups; a group that starts with no control word, such as {Hello},
            // is text already.
            if (word >= rtf.size() || rtf[word] != '\\' ||
                (!destination && !IsHeaderGroup(ControlWord(rtf, word + 1, end))))
                return at;
            // Skip the whole group (escaped braces do not count).
            int depth = 0;
            // For "{\fonttbl{\f0 Arial;}}" the depth goes 1, 2, 1, 0 and `at` ends just after the
            // last brace. The character after a backslash is stepped over, so "\}" closes nothing.
            for (; at < rtf.size(); ++at) {
                if (rtf[at] == '\\') {
                    ++at;
                    continue;
                }
                if (rtf[at] == '{')
                    ++depth;
                else if (rtf[at] == '}' && --depth == 0) {
                    ++at;
                    break;
                }
            }
        } else {
            // Plain text, an escape such as \'e9, or the document's closing brace: the block still
            // lands inside the outer group.
            return at;
        }
    }
    // `at` can stand one past the size here, when a skipped group breaks off at a lone backslash,
    // so the size itself is returned to keep the insert in range.
    return rtf.size();
}

void AppendRtfText(std::string& out, std::u16string_view text)
{
    for (char16_t c : text) {
        if (c == u'\\' || c == u'{' || c == u'}')
            out += {'\\', static_cast<char>(c)};
        else if (c == u'\r' || c == u'\n' || c == u'\t')
            out += ' ';
        else if (c >= 0x20 && c < 0x80)
            out += static_cast<char>(c);
        else if (c >= 0x80)
            out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
}

// With `keepLines`, CR LF becomes one line feed, which suits the pre-wrap body; without it, line
// ends become spaces and a header value stays on one line. Other characters below 0x20, except the
// tab, are dropped.
void AppendHtmlText(std::string& out, std::u16string_view text, bool keepLines)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'&': out += "&amp;"; break;
        case u'<': out += "&lt;"; break;
        case u'>': out += "&gt;"; break;
        case u'"': out += "&quot;"; break;
        case u'\r':
            if (!keepLines)
                out += ' ';
            break;
        case u'\n': out += keepLines ? '\n' : ' '; break;
        default:
            if (c >= 0x20 && c < 0x80) {
                out += static_cast<char>(c);
            } else if (c >= 0x80) {
                // Character references keep the text whatever the document's code page.
                char32_t cp = c;
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
                // &#128512;, and ++i consumes the low half. A surrogate without its partner
                // becomes U+FFFD, since HTML allows no reference to a surrogate.
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                    cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[++i] - 0xDC00);
                else if (c >= 0xD800 && c <= 0xDFFF)
                    cp = 0xFFFD;
                out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
            } else if (c == u'\t') {
                out += "&#9;";
            }
        }
    }
}

// The position just after the opening tag named `name` (case-insensitive), or npos.
size_t AfterTag(std::string_view html, std::string_view name)
{
    for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (!StartsWithNoCase(html, at + 1, name))
            continue;
        const size_t next = at + 1 + name.size();
        // The tag's name must end here, or a search for "head" would stop at <header>.
        if (next < html.size() && (IsAsciiAlpha(html[next]) || html[next] == '-'))
            continue;
        const size_t close = html.find('>', next);
        return close == std::string_view::npos ? std::string_view::npos : close + 1;
    }
    return std::string_view::npos;
}

} // namespace

std::string RtfDocument(const fields::ItemView& item, std::string rtf)
{
    // The block is a group of its own, so its \pard, \plain and bold end at its closing brace and
    // the body keeps its own formatting.
    std::string block = "{\\pard\\plain ";
    for (const fields::HeaderLine& line : fields::HeaderBlock(item)) {
        block += "{\\b ";
        AppendRtfText(block, line.label);
        block += ":}\\tab ";
        AppendRtfText(block, line.value);
        block += "\\par\n";
    }
    block += "\\par\n}";
    size_t at = rtf.empty() ? std::string::npos : RtfInsertPoint(rtf);
    // An empty text and one that is not RTF both end up here. The second lookup relies on
    // RtfFromPlainText giving text that starts with {\rtf: npos passed to insert would throw.
    if (at == std::string::npos) {
        rtf = pstwriter::RtfFromPlainText(item.body);
        at = RtfInsertPoint(rtf);
    }
    rtf.insert(at, block);
    return rtf;
}

std::string HtmlDocument(const fields::ItemView& item)
{
    std::string block = "<div class=\"item-header\">\n";
    for (const fields::HeaderLine& line : fields::HeaderBlock(item)) {
        block += "<b>";
        AppendHtmlText(block, line.label, false);
        block += ":</b> ";
        AppendHtmlText(block, line.value, false);
        block += "<br>\n";
    }
    block += "</div>\n<hr>\n";
    if (!item.html) {
        std::string doc = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
        AppendHtmlText(doc, item.subject, false);
        doc += "</title>\n</head>\n<body>\n" + block + "<div style=\"white-space: pre-wrap\">";
        AppendHtmlText(doc, item.body, true);
        doc += "</div>\n</body>\n</html>\n";
        return doc;
    }
    std::string html = codepage::Utf16ToUtf8(*item.html);
    // The block's place, in order of choice: after <body>, after </head> (7 characters), after
    // <html>, or at the very start of a fragment.
    size_t at = AfterTag(html, "body");
    if (at == std::string::npos) {
        at = html.find("</head>");
        if (at == std::string::npos) {
            const size_t h = AfterTag(html, "html");
            at = h == std::string::npos ? 0 : h;
        } else {
            at += 7;
        }
    }
    html.insert(at, block);
    // The body was decoded from its own code page: say that the file is UTF-8 before anything else does.
    size_t head = AfterTag(html, "head");
    // The block is already in the text, but its values are escaped and cannot be taken for a tag.
    // With neither tag present both inserts are at 0, and the later one, the meta, comes first in
    // the file.
    if (head == std::string::npos)
        head = AfterTag(html, "html");
    html.insert(head == std::string::npos ? 0 : head, "<meta charset=\"utf-8\">\n");
    return html;
}

std::string RtfBytes(const pstwriter::Message& message)
{
    return RtfDocument(fields::ViewOf(message), fields::RtfOf(message));
}

std::string HtmlBytes(const pstwriter::Message& message)
{
    return HtmlDocument(fields::ViewOf(message));
}

bool WriteRtf(const pstwriter::Message& message, const std::string& path, std::string& error)
{
    const std::string rtf = RtfBytes(message);
    // The span only views the string, so `rtf` has to stay alive until the write returns.
    return WriteBytesSafely(path, {reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()}, error);
}

bool WriteHtml(const pstwriter::Message& message, const std::string& path, std::string& error)
{
    const std::string html = HtmlBytes(message);
    return WriteBytesSafely(path, {reinterpret_cast<const uint8_t*>(html.data()), html.size()}, error);
}

} // namespace msgfile
