// The node reader of the XML document, attribute lookup in a start tag, and the path grammar.
#include <algorithm>
#include <vector>

#include "XmlChars.h"
#include "XmlDocument.h"
#include "XmlFileStream.h"

namespace {

using xmldoc::IsWhitespace;

// Scanning state inside a start tag (or an error node): attribute values are tracked so that a '>'
// inside a quoted value does not end the tag.
struct ValueTracker {
    // AfterEquals lasts from the '=' through any whitespace to the value's first character. A
    // quote mark opens Quoted only in that first place; elsewhere it is an ordinary character and
    // doesn't shield a '>'.
    enum State { None, AfterEquals, Quoted, Unquoted };
    State state = None;
    char16_t quote = 0;

    // Feeds one character; `prev` is the character before it. True when `c` ends the tag.
    bool Feed(char16_t c, char16_t prev)
    {
        switch (state) {
        case Quoted:
            // Only the mark that opened the value closes it, so an apostrophe inside double quotes
            // is plain text.
            if (c == quote)
                state = None;
            return false;
        case Unquoted:
            if (IsWhitespace(c)) {
                state = None;
                return false;
            }
            return c == u'>';
        case AfterEquals:
            if (IsWhitespace(c))
                return false;
            if (c == u'"' || c == u'\'') {
                state = Quoted;
                quote = c;
                return false;
            }
            // The first character after the '=' may already be the '>' that ends the tag, as in
            // "<a b=>".
            state = Unquoted;
            return c == u'>';
        case None:
            if (c == u'=' && prev != u'=')
                state = AfterEquals;
            return c == u'>';
        }
        return false;
    }
};

// The offset of `needle` at or after `from`, or -1.
int32_t FindFrom(const std::u16string& text, std::u16string_view needle, int32_t from)
{
    // A start at or past the end of the text also yields npos, and so -1.
    const size_t at = text.find(needle, static_cast<size_t>(from));
    return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

// A '/' ends the name, so "<a/>" has the name "a". The result equals `from` when there is no name,
// and the window's size when the name runs to the edge.
int32_t NameEnd(const std::u16string& text, int32_t from)
{
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = from;
    while (i < n && !IsWhitespace(text[i]) && text[i] != u'/' && text[i] != u'>')
        ++i;
    return i;
}

} // namespace

// pos goes in and out: a refill moves the text, so the offsets in the returned node belong to the
// new window and the adjusted pos. Offsets a caller took before the call may no longer fit.
XmlNode XmlTokenCursor::ReadNode(int32_t& pos)
{
    // A node that reaches the end of the window in read-file mode may go on in the file: the window
    // is refilled (keeping the node) and the node read again. Each refill reads more of the file, so
    // the loop ends when the file does.
    for (;;) {
        bool reachedEnd = false;
        XmlNode node = ReadInWindow(pos, reachedEnd);
        // Without a stream the window is the whole text, so the first reading stands. At the end
        // of the file it stands too, and a tag still open is then returned as an error node.
        if (!reachedEnd || !m_pStream || m_pStream->AtEnd())
            return node;
        int32_t shift = 0;
        if (!m_pStream->ReadNextChunk(pos, shift))
            return node;
        // A node at 95 whose text moved back by 80 is read again at 15.
        pos -= shift;
    }
}

// Classifies the node by its first few characters and changes neither window nor pos, so ReadNode
// can repeat it for the same node. reachedEnd means that more text could change the result; a tag
// that closes on the window's last character leaves it false.
XmlNode XmlTokenCursor::ReadInWindow(int32_t pos, bool& reachedEnd) const
{
    const std::u16string& t = m_text;
    const int32_t n = static_cast<int32_t>(t.size());
    XmlNode node;
    node.nStart = pos;
    reachedEnd = false;
    // An exhausted window counts as reached too, so in read-file mode another block is fetched
    // before the end is reported.
    if (pos >= n) {
        reachedEnd = true;
        node.nType = XML_NODE_END_OF_TEXT;
        return node;
    }
    const auto finish = [&](int32_t type, int32_t end) {
        node.nType = type;
        node.nLength = end - pos;
        return node;
    };
    const auto unterminated = [&](const char* kind) {
        reachedEnd = true;
        node.pszResult = "unterminated_tag_syntax";
        node.pszOpenKind = kind;
        return finish(XML_NODE_ERROR, n);
    };
    // An error node: after its syntax result, it runs to the next '>' outside quotes (inclusive) or
    // to just before the next '<'.
    const auto error = [&](const char* result) {
        node.pszResult = result;
        ValueTracker values;
        for (int32_t i = pos + 1; i < n; ++i) {
            // The '<' is left for the next node: "<<a>" gives an error node of one character, then
            // the element "<a>".
            if (t[i] == u'<' && values.state != ValueTracker::Quoted)
                return finish(XML_NODE_ERROR, i);
            if (values.Feed(t[i], t[i - 1]))
                return finish(XML_NODE_ERROR, i + 1);
        }
        reachedEnd = true;
        return finish(XML_NODE_ERROR, n);
    };

    const char16_t c = t[pos];
    if (c != u'<') {
        int32_t i = pos;
        bool text = false;
        while (i < n && t[i] != u'<') {
            text = text || !IsWhitespace(t[i]);
            ++i;
        }
        // Text that stops at the window's edge may go on in the next block, and a run of
        // whitespace may still turn into text.
        reachedEnd = i >= n;
        return finish(text ? XML_NODE_TEXT : XML_NODE_WHITESPACE, i);
    }
    // A '<' at the very edge can't be classified yet, so more text is asked for instead of
    // reporting bad syntax. The tests at pos + 2 and pos + 3 follow the same rule.
    if (pos + 1 >= n)
        return unterminated("tag");
    const char16_t c1 = t[pos + 1];
    if (c1 == u'!') {
        if (pos + 2 >= n)
            return unterminated("tag");
        const char16_t c2 = t[pos + 2];
        if (c2 == u'-' || c2 == u'[') {
            if (pos + 3 >= n)
                return unterminated("tag");
            if (c2 == u'-') {
                if (t[pos + 3] != u'-')
                    return error("comment_tag_syntax");
                // The search starts behind the opening "<!--", so its own dashes can't serve as
                // the end: "<!-->" is still open. For "<!--a-->" at 0, end is 5 and the node is 8
                // long.
                const int32_t end = FindFrom(t, u"-->", pos + 4);
                return end < 0 ? unterminated("comment") : finish(XML_NODE_COMMENT, end + 3);
            }
            if (t[pos + 3] != u'C')
                return error("cdata_section_syntax");
            const int32_t end = FindFrom(t, u"]]>", pos + 4);
            return end < 0 ? unterminated("cdata_section") : finish(XML_NODE_CDATA, end + 3);
        }
        if (c2 != u'D')
            return error("exclamation_tag_syntax");
        // A document type, internal subset included, is one node.
        char16_t quote = 0;
        // Declarations and comments of the internal subset are skipped whole further down, so the
        // first '>' met here outside quotes closes the document type itself.
        for (int32_t i = pos + 3; i < n; ++i) {
            const char16_t d = t[i];
            if (quote) {
                if (d == quote)
                    quote = 0;
                continue;
            }
            if (d == u'"' || d == u'\'') {
                quote = d;
            } else if (d == u'>') {
                return finish(XML_NODE_DOCTYPE, i + 1);
            } else if (d == u'<') {
                // Two more characters decide what this '<' opens, so a window that ends before
                // them is refilled, not judged.
                if (i + 2 >= n)
                    return unterminated("document_type");
                if (t[i + 1] != u'!')
                    return error("doctype_tag_syntax");
                const char16_t k = t[i + 2];
                if (k == u'-' && i + 3 < n && t[i + 3] == u'-') {
                    // A comment is skipped by its own rule, because an apostrophe in it would
                    // otherwise be taken for an opening quote and hide the real end.
                    const int32_t end = FindFrom(t, u"-->", i + 4);
                    if (end < 0)
                        return unterminated("document_type");
                    // end + 2 is the '>' of "-->"; the loop's ++i moves past it.
                    i = end + 2;
                } else if (k == u'A' || k == u'E' || k == u'N') {
                    char16_t inner = 0;
                    int32_t j = i + 3;
                    for (; j < n; ++j) {
                        // Quoted text inside the declaration is skipped, so an entity value such
                        // as "c>" doesn't end it early.
                        if (inner) {
                            if (t[j] == inner)
                                inner = 0;
                        } else if (t[j] == u'"' || t[j] == u'\'') {
                            inner = t[j];
                        } else if (t[j] == u'>') {
                            break;
                        }
                    }
                    if (j >= n)
                        return unterminated("document_type");
                    i = j;
                } else if (k == u'-' && i + 3 >= n) {
                    // "<!-" at the edge may yet become a comment, so it counts as open and not as
                    // an error.
                    return unterminated("document_type");
                } else {
                    return error("doctype_tag_syntax");
                }
            }
        }
        return unterminated("document_type");
    }
    if (c1 == u'/') {
        node.nNameStart = pos + 2;
        node.nNameLength = NameEnd(t, pos + 2) - node.nNameStart;
        // Quotes mean nothing in an end tag; the first '>' closes it. For "</a>" at 0 the name
        // starts at 2 with length 1, and the node is 4 long.
        const int32_t end = FindFrom(t, u">", pos + 2);
        return end < 0 ? unterminated("end_tag") : finish(XML_NODE_END_TAG, end + 1);
    }
    if (c1 == u'?') {
        node.nNameStart = pos + 2;
        node.nNameLength = NameEnd(t, pos + 2) - node.nNameStart;
        const int32_t end = FindFrom(t, u"?>", pos + 2);
        return end < 0 ? unterminated("processing_instruction") : finish(XML_NODE_PI, end + 2);
    }
    // Digits, spaces and most ASCII punctuation can't begin a name, so the "< b" in "a < b" is an
    // error node. ASCII letters, ':', '_' and everything from 'a' upwards pass.
    if (c1 != u':' && c1 != u'_' && (c1 <= 0x40 || (c1 >= u'[' && c1 <= 0x60)))
        return error("first_tag_syntax");

    // A start tag.
    node.nNameStart = pos + 1;
    node.nNameLength = NameEnd(t, pos + 1) - node.nNameStart;
    ValueTracker values;
    for (int32_t i = pos + 1; i < n; ++i) {
        const bool unquotedOpen = values.state == ValueTracker::Unquoted;
        if (!values.Feed(t[i], t[i - 1]))
            continue;
        // "/>" ends an empty element, unless the '/' belongs to an unquoted value still open.
        if (t[i - 1] == u'/' && i - 1 > pos + 1) {
            const char16_t before = t[i - 2];
            // In "<a b=c/>" the '/' is part of the value "c/", so the element is not empty. In "<a
            // b= />" the '/' follows whitespace and in "<a b="c"/>" the value is already closed,
            // so both are empty elements.
            const bool slashInValue = unquotedOpen && !IsWhitespace(before) && before != u'"' && before != u'\'';
            node.bEmptyElement = !slashInValue;
        }
        return finish(XML_NODE_ELEMENT, i + 1);
    }
    return unterminated("start_tag");
}

// Splits the tag into tokens before matching, so that a value is not mistaken for a name. All
// offsets count from the start of tag. In "<a b="c">" the value token covers 5 to 8, so looking up
// b gives a value at 6 of length 1, a replace range at 5 of length 3, and 8 as the place to
// insert.
XmlTokenCursor::Attribute XmlTokenCursor::FindAttribute(std::u16string_view tag, std::u16string_view name,
                                                        bool ignoreCase)
{
    struct Token {
        // start and end are half-open, and a quoted token includes its quote marks.
        size_t start;
        size_t end;
        bool quoted;
        bool value; // read as the value after a '='
    };
    // The tokens of the tag up to its closing '/', '>' or '?'.
    std::vector<Token> tokens;
    const size_t n = tag.size();
    size_t i = tag.empty() ? 0 : 1; // after the '<'
    bool afterEquals = false;
    while (i < n) {
        while (i < n && IsWhitespace(tag[i]))
            ++i;
        if (i >= n)
            break;
        Token token{i, i, false, afterEquals};
        if (tag[i] == u'"' || tag[i] == u'\'') {
            const size_t close = tag.find(tag[i], i + 1);
            // A quote that is never closed takes the rest of the tag.
            token.end = close == std::u16string_view::npos ? n : close + 1;
            token.quoted = true;
        } else if (afterEquals) {
            // An unquoted value may contain '/', '=' and '?', so in href=a/b the value is "a/b".
            while (token.end < n && !IsWhitespace(tag[token.end]) && tag[token.end] != u'>')
                ++token.end;
        } else {
            while (token.end < n && !IsWhitespace(tag[token.end]) && tag[token.end] != u'/' && tag[token.end] != u'=' &&
                   tag[token.end] != u'>' && tag[token.end] != u'?')
                ++token.end;
            // A delimiter in first place becomes a token of one character; an empty token would
            // leave i where it is and the loop would not advance.
            if (token.end == i)
                ++token.end;
        }
        const std::u16string_view text = tag.substr(token.start, token.end - token.start);
        if (token.end == i) // an empty value token directly before '>'
            break;
        if (!token.quoted && !token.value && (text == u"/" || text == u">" || text == u"?"))
            break;
        // Only a '=' outside values opens one: in a==b the second '=' already belongs to the value
        // "=b".
        afterEquals = !token.quoted && !token.value && text == u"=";
        tokens.push_back(token);
        i = token.end;
    }

    Attribute result;
    // The end of the last token lies before the closing '/' or '>', so a new attribute lands
    // inside the tag. The min keeps the offset within an empty tag.
    result.nInsertAt = static_cast<int32_t>(tokens.empty() ? std::min<size_t>(1, n) : tokens.back().end);
    const auto isEquals = [&](size_t k) {
        return k < tokens.size() && !tokens[k].quoted && !tokens[k].value &&
               tag.substr(tokens[k].start, tokens[k].end - tokens[k].start) == u"=";
    };
    // The first token is the tag name.
    for (size_t k = 1; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        // Skipping values matters for a tag such as "<a x=b b="1">", where the first b is a value
        // and not the attribute sought.
        if (t.quoted || t.value || isEquals(k))
            continue;
        if (!XmlNamesEqual(tag.substr(t.start, t.end - t.start), name, ignoreCase))
            continue;
        // The first match wins when a name occurs twice.
        result.bFound = true;
        if (isEquals(k + 1) && k + 2 < tokens.size() && tokens[k + 2].value) {
            const Token& v = tokens[k + 2];
            result.bHasValue = true;
            result.nReplaceStart = static_cast<int32_t>(v.start);
            result.nReplaceLength = static_cast<int32_t>(v.end - v.start);
            // Two characters come off for a closed value and one when the tag ended before the
            // closing mark. The size test stops a lone quote from counting as its own closing
            // mark.
            size_t inner = v.end - v.start;
            if (v.quoted)
                inner -= (inner >= 2 && tag[v.end - 1] == tag[v.start]) ? 2 : 1;
            result.nValueStart = static_cast<int32_t>(v.quoted ? v.start + 1 : v.start);
            result.nValueLength = static_cast<int32_t>(inner);
        } else {
            // Written without '=' and value: the value is the name itself.
            result.nReplaceStart = result.nValueStart = static_cast<int32_t>(t.start);
            result.nReplaceLength = result.nValueLength = static_cast<int32_t>(t.end - t.start);
        }
        return result;
    }
    return result;
}

namespace {

bool IsPathDelimiter(char16_t c)
{
    return c == u' ' || c == u'/' || c == u'=' || c == u'[' || c == u']';
}

// Returns i itself for an empty name; callers compare the two to refuse it.
size_t ReadPathName(std::u16string_view p, size_t i)
{
    while (i < p.size() && !IsPathDelimiter(p[i]))
        ++i;
    return i;
}

// One predicate from its '[' through its ']'; the index after it, or npos when it is malformed.
size_t ReadPredicate(std::u16string_view p, size_t i)
{
    // The caller has seen the '[' at i. The forms accepted are a position [3], an attribute [@id],
    // an attribute with a value [@id=x] or [@id="x"], and a name [b].
    ++i; // '['
    if (i >= p.size())
        return std::u16string_view::npos;
    if (p[i] >= u'1' && p[i] <= u'9') {
        while (i < p.size() && p[i] >= u'0' && p[i] <= u'9')
            ++i;
    } else if (p[i] == u'@') {
        const size_t end = ReadPathName(p, i + 1);
        if (end == i + 1)
            return std::u16string_view::npos;
        i = end;
        if (i < p.size() && p[i] == u'=') {
            ++i;
            if (i < p.size() && (p[i] == u'"' || p[i] == u'\'')) {
                // A quoted value may hold a ']', as in [@id="a]b"], while an unquoted one ends at
                // the first ']'.
                const size_t close = p.find(p[i], i + 1);
                if (close == std::u16string_view::npos)
                    return close;
                i = close + 1;
            } else {
                const size_t close = p.find(u']', i);
                if (close == std::u16string_view::npos)
                    return close;
                i = close;
            }
        }
    } else {
        const size_t end = ReadPathName(p, i);
        if (end == i)
            return std::u16string_view::npos;
        i = end;
    }
    // Anything left before the ']' makes the predicate malformed, such as the 'a' in [3a].
    return i < p.size() && p[i] == u']' ? i + 1 : std::u16string_view::npos;
}

} // namespace

// Checks the grammar from left to right, starting from a fresh object so that nothing of an
// earlier path survives. For "/a/b[2]/@c" it sets m_bAbsolute, counts the steps a and b, keeps "a"
// as m_firstName, reads the predicate and ends at the attribute.
bool CXmlPath::Parse(std::u16string_view p)
{
    *this = CXmlPath{};
    size_t i = 0;
    // Has to be tested before the single '/', which would match as well. A third slash gives an
    // empty name below and fails.
    if (p.substr(0, 2) == u"//") {
        m_bAnywhere = true;
        i = 2;
    } else if (!p.empty() && p[0] == u'/') {
        m_bAbsolute = true;
        i = 1;
    }
    if (p.empty()) {
        m_bValid = true;
        return true;
    }
    int steps = 0;
    // Each pass either leaves the loop or consumes at least one character, so this many passes are
    // enough; guard is just an upper bound.
    for (size_t guard = 0; guard <= p.size(); ++guard) {
        if (i >= p.size())
            return false; // nothing after a '/' (or only slashes)
        if (p[i] == u'@') {
            // An attribute step ends the path, after at least one element step.
            const size_t end = ReadPathName(p, i + 1);
            // Refuses "@b" without an element, "a/@" without a name, and "a/@b/c" with something
            // after the attribute.
            if (steps == 0 || end == i + 1 || end != p.size())
                return false;
            i = end;
            break;
        }
        const size_t end = ReadPathName(p, i);
        if (end == i)
            return false;
        if (steps == 0)
            m_firstName = p.substr(i, end - i);
        ++steps;
        i = end;
        while (i < p.size() && p[i] == u'[') {
            i = ReadPredicate(p, i);
            if (i == std::u16string_view::npos)
                return false;
        }
        // A path may end after a step, but not after a '/': "a/" passes this test, moves on, and
        // fails at the top of the next pass.
        if (i >= p.size())
            break;
        if (p[i] != u'/')
            return false; // something after the path
        ++i;
    }
    // After "//" a single element step is allowed, with predicates or an attribute: "//a/@b" is
    // valid and "//a/b" is not.
    if (m_bAnywhere && steps > 1)
        return false;
    m_bValid = true;
    return true;
}
