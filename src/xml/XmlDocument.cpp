// The XML document in memory: parsing into the element table, navigation, reading and editing.
#include "XmlChars.h"
#include "XmlDocument.h"

#include <algorithm>

#include "XmlFileStream.h"

namespace {

// Rec splits a position with a shift of 16 and a mask of 0xFFFF, so this size has to stay 1 << 16.
// Another value would send positions to the wrong page or past a page's end.
constexpr int32_t kPageRecords = 65536;
using xmldoc::kMaxResultChars;

using xmldoc::IsWhitespace;

// Characters that end the tag name of an element in FindElement and GetTagName.
bool EndsTagName(char16_t c)
{
    return IsWhitespace(c) || c == u'"' || c == u'!' || c == u'\'' || c == u'/' || c == u';' || c == u'<' ||
           c == u'=' || c == u'>' || c == u'?' || c == u'\\';
}

using xmldoc::Decimal;

} // namespace

// The constructor and destructor are defined here, after XmlFileStream.h is included, because the
// unique_ptr member needs the complete type to delete the stream and the header only declares it.
CXmlDocument::CXmlDocument() = default;
CXmlDocument::~CXmlDocument() = default;

// Position 65537 is page 1, index 1. Nothing is range-checked, so callers must hold a position
// below m_nNextFree. The reference lasts only until the table grows, since resizing the last page
// can move its records; fetch it again after NewRecord.
XmlElementRecord& CXmlDocument::Rec(int32_t pos)
{
    return m_pages[static_cast<size_t>(pos) >> 16][static_cast<size_t>(pos) & 0xFFFF];
}

const XmlElementRecord& CXmlDocument::Rec(int32_t pos) const
{
    return m_pages[static_cast<size_t>(pos) >> 16][static_cast<size_t>(pos) & 0xFFFF];
}

// Accepts record 0, the document itself, and also records on the free chain, so a caller in
// write-file mode has to look at XML_EL_FREE. The pointer goes stale in the same way as a
// reference from Rec.
const XmlElementRecord* CXmlDocument::GetRecord(int32_t pos) const
{
    if (pos < 0 || pos >= m_nNextFree)
        return nullptr;
    return &Rec(pos);
}

// Grows the table to at least `count` records and never shrinks it. From a capacity of 12, a count
// of 100000 first widens the only page to 65536 and then adds a second page of 34464. Every page
// but the last is therefore full, which the position arithmetic in Rec depends on.
void CXmlDocument::EnsureRecords(int64_t count)
{
    count = std::min<int64_t>(count, INT32_MAX);
    // At most one page beyond the current last page per step; the last page only as large as needed.
    while (m_nCapacity < count) {
        if (!m_pages.empty() && m_pages.back().size() < static_cast<size_t>(kPageRecords)) {
            auto& last = m_pages.back();
            // The capacity before the last page; what `count` asks beyond it is the size that page
            // needs, up to a full page.
            const int64_t base = m_nCapacity - static_cast<int64_t>(last.size());
            const auto want = static_cast<size_t>(std::min<int64_t>(kPageRecords, count - base));
            m_nCapacity = base + static_cast<int64_t>(want);
            last.resize(want);
        } else {
            const auto want = static_cast<size_t>(std::min<int64_t>(kPageRecords, count - m_nCapacity));
            m_pages.emplace_back(want);
            m_nCapacity += static_cast<int64_t>(want);
        }
    }
}

// Hands out a blank record that is not yet linked to anything, or -1 when positions run out.
// Released records are reused before the table is extended.
int32_t CXmlDocument::NewRecord()
{
    // Position 0 is the document and is never chained, so 0 can mean an empty chain. The link runs
    // through nNext and must be read before the record is blanked.
    if (m_nFreeChain > 0) {
        const int32_t pos = m_nFreeChain;
        m_nFreeChain = Rec(pos).nNext;
        Rec(pos) = XmlElementRecord{};
        return pos;
    }
    if (m_nNextFree >= INT32_MAX)
        return -1;
    // Grows by half of what is in use: with 8 records taken and no room left, the capacity becomes
    // 12. The minimum of 1 covers a table with none or one in use.
    if (m_nNextFree >= m_nCapacity)
        EnsureRecords(static_cast<int64_t>(m_nNextFree) + std::max(1, m_nNextFree / 2));
    const int32_t pos = m_nNextFree++;
    // ParseElements restarts the count without clearing the pages, so a slot may still hold an
    // element of the previous text.
    Rec(pos) = XmlElementRecord{};
    return pos;
}

// Drops record 0 as well, so NewRecord has to run before anything calls Rec(0). The current
// positions are left alone; Parse resets them.
void CXmlDocument::ReleaseTable()
{
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_nCapacity = 0;
    m_nNextFree = 0;
    m_nFreeChain = 0;
}

// With the node type at 0, GetAttributeAt and SetAttribute refuse every position, even a valid
// one, as both require XML_NODE_ELEMENT.
void CXmlDocument::ResetPositions()
{
    m_nParent = m_nCurrent = m_nChild = 0;
    m_nNodeType = m_nNodeStart = m_nNodeLength = 0;
}

void CXmlDocument::SetOptions(uint32_t options)
{
    const uint32_t fileModes = XML_OPT_READ_FILE | XML_OPT_WRITE_FILE;
    // File-mode bits in the argument are ignored and those already set survive: in write-file
    // mode, passing 0x18 leaves 0x28.
    m_nOptions = (m_nOptions & fileModes) | (options & ~fileModes);
}

// Appends one empty element to the record, such as <lone_end_tag tagname="b" offset="7"/>. An
// empty attribute name or a negative number leaves that attribute out. The text is escaped with
// quotes, so odd characters in a tag name cannot break the record's own markup.
void CXmlDocument::AddResult(std::u16string_view key, std::u16string_view textName, std::u16string_view text,
                             std::u16string_view numberName, int64_t number, int64_t number2)
{
    // The size is tested before appending, so an entry that starts at 999 characters is still
    // written whole and the record can end up longer than the cap.
    if (m_strResult.size() >= kMaxResultChars)
        return;
    m_strResult += u'<';
    m_strResult += key;
    if (!textName.empty())
        m_strResult += u" " + std::u16string(textName) + u"=\"" + EscapeXmlText(text, XML_ADD_QUOTES) + u"\"";
    if (!numberName.empty() && number >= 0)
        m_strResult += u" " + std::u16string(numberName) + u"=\"" + Decimal(number) + u"\"";
    if (number2 >= 0)
        m_strResult += u" offset2=\"" + Decimal(number2) + u"\"";
    m_strResult += u"/>";
}

bool CXmlDocument::SetText(std::u16string_view text)
{
    if ((m_nOptions & (XML_OPT_READ_FILE | XML_OPT_WRITE_FILE)) || text.size() > kXmlMaxText)
        return false;
    m_strDoc.assign(text);
    // Parse does not clear the earlier results itself, so they have to go before it runs.
    m_strResult.clear();
    return Parse();
}

bool CXmlDocument::SetText()
{
    if (m_nOptions & (XML_OPT_READ_FILE | XML_OPT_WRITE_FILE))
        return false;
    m_strDoc.clear();
    ReleaseTable();
    m_strResult.clear();
    return Parse();
}

// Positions are reset first in each mode, because the old ones refer to a table that is about to
// be rebuilt. Write-file mode has nothing to read back and returns at once.
bool CXmlDocument::Parse()
{
    ResetPositions();
    if (m_nOptions & XML_OPT_WRITE_FILE)
        return true;
    if (m_nOptions & XML_OPT_READ_FILE)
        return ParseStreamed();
    return ParseElements();
}

// Sets two marks: the one on record 0 makes ParseElements return false, the other shows which open
// element holds the bad markup. `innermost` may itself be 0 when no element is open.
void CXmlDocument::MarkIllFormed(int32_t innermost)
{
    Rec(0).nFlags |= XML_EL_DOC_ILLFORMED;
    Rec(innermost).nFlags |= XML_EL_ILLFORMED_CONTENT;
}

// Links `child` as the last child in constant time, using the first child's nPrev as a pointer to
// the last. An only child therefore has itself as nPrev. Whatever sibling links the child had are
// overwritten without being undone, so a caller that moves a chain must read nNext beforehand.
void CXmlDocument::AppendChild(int32_t parent, int32_t child)
{
    XmlElementRecord& p = Rec(parent);
    XmlElementRecord& c = Rec(child);
    c.nParent = parent;
    c.nNext = 0;
    c.nFlags &= ~XML_EL_FIRST_CHILD;
    if (p.nFirstChild == 0) {
        p.nFirstChild = child;
        c.nPrev = child; // the first child's previous link designates the last child
        c.nFlags |= XML_EL_FIRST_CHILD;
        return;
    }
    XmlElementRecord& first = Rec(p.nFirstChild);
    const int32_t last = first.nPrev;
    Rec(last).nNext = child;
    c.nPrev = last;
    first.nPrev = child;
}

// Puts `node` directly before or after `reference`, which must already be a child of `parent`.
// Both branches keep the list's two rules: the last child's nNext is 0, and the first child's
// nPrev names the last child.
void CXmlDocument::LinkSibling(int32_t parent, int32_t reference, int32_t node, bool before)
{
    XmlElementRecord& p = Rec(parent);
    XmlElementRecord& r = Rec(reference);
    XmlElementRecord& n = Rec(node);
    n.nParent = parent;
    n.nFlags &= ~XML_EL_FIRST_CHILD;
    if (!before) {
        n.nNext = r.nNext;
        n.nPrev = reference;
        if (r.nNext)
            Rec(r.nNext).nPrev = node;
        else
            Rec(p.nFirstChild).nPrev = node; // the new last child
        r.nNext = node;
        return;
    }
    n.nNext = reference;
    // When `reference` is the first child, this copies the link to the last child, which the new
    // first child has to carry. It also holds for an only child, whose nPrev is itself.
    n.nPrev = r.nPrev;
    if (p.nFirstChild == reference) {
        p.nFirstChild = node;
        r.nFlags &= ~XML_EL_FIRST_CHILD;
        n.nFlags |= XML_EL_FIRST_CHILD;
    } else {
        Rec(r.nPrev).nNext = node;
    }
    r.nPrev = node;
}

// Closes the open elements above the first `keep` entries of the stack as unended and removes them
// from it. In <a><b><c/></a>, the end tag of a finds b still open: b shrinks to its start tag, and
// c becomes the sibling after b under a. `keep` must be at least 1, because entry keep - 1 takes
// over the children. `closedAt` is reported as offset2.
void CXmlDocument::CloseUnendedDownTo(std::vector<int32_t>& stack, size_t keep, int32_t closedAt)
{
    if (stack.size() <= keep)
        return;
    // Innermost first: each becomes its start tag alone and hands a mark of ill-formed content on.
    for (size_t k = stack.size(); k-- > keep;) {
        XmlElementRecord& e = Rec(stack[k]);
        e.nLength = static_cast<int32_t>(e.StartTagLength());
        e.SetTagLengths(e.StartTagLength(), 0);
        e.nFlags |= XML_EL_UNENDED;
        if (e.nFlags & XML_EL_ILLFORMED_CONTENT) {
            e.nFlags &= ~XML_EL_ILLFORMED_CONTENT;
            Rec(stack[k - 1]).nFlags |= XML_EL_ILLFORMED_CONTENT;
        }
        AddResult(u"unended_start_tag", u"tagname", GetTagName(stack[k]), u"offset", e.nStart, closedAt);
        Rec(0).nFlags |= XML_EL_DOC_ILLFORMED;
    }
    // The children of the closed elements become following siblings under the element that stays
    // open, in document order: each closed element is the last child of the one before it, so moving
    // the children level by level keeps that order.
    const int32_t target = stack[keep - 1];
    const uint32_t depth = target == 0 ? 0 : (Rec(target).nFlags & XML_EL_DEPTH_MASK) + 1;
    for (size_t k = keep; k < stack.size(); ++k) {
        int32_t child = Rec(stack[k]).nFirstChild;
        // The child list is detached before its members move, as AppendChild rewrites their links
        // one by one.
        Rec(stack[k]).nFirstChild = 0;
        for (int32_t guard = 0; child != 0 && guard < m_nNextFree; ++guard) {
            // AppendChild sets nNext to 0, so the rest of the chain would be lost if it were read
            // afterwards.
            const int32_t next = Rec(child).nNext;
            XmlElementRecord& c = Rec(child);
            c.nFlags = (c.nFlags & ~XML_EL_DEPTH_MASK) | (depth & XML_EL_DEPTH_MASK);
            AppendChild(target, child);
            child = next;
        }
    }
    stack.resize(keep);
}

// Cuts the name out of the text on each call, since records do not store it. The result is a view
// into m_strDoc and becomes invalid with the next edit, so copy it before changing the text.
// Record 0 and positions outside the table give an empty view.
std::u16string_view CXmlDocument::GetTagName(int32_t pos) const
{
    if (pos <= 0 || pos >= m_nNextFree)
        return {};
    const XmlElementRecord& e = Rec(pos);
    const auto start = static_cast<size_t>(e.nStart);
    if (start >= m_strDoc.size())
        return {};
    const size_t end = std::min(m_strDoc.size(), start + e.StartTagLength());
    size_t i = start + 1;
    while (i < end && IsWhitespace(m_strDoc[i]))
        ++i;
    size_t j = i;
    while (j < end && !EndsTagName(m_strDoc[j]))
        ++j;
    return std::u16string_view(m_strDoc).substr(i, j - i);
}

// Builds the table in one pass with a stack of open elements. A start tag makes a record under the
// top of the stack; an end tag looks for its partner from the top down and fixes the element's
// full length. Problems are recorded and the walk goes on, so the table is usable even when the
// result is false.
bool CXmlDocument::ParseElements()
{
    m_nNextFree = 0;
    m_nFreeChain = 0;
    // A first guess of one element per 64 characters plus 8, to avoid repeated growth; NewRecord
    // extends the table if there are more.
    EnsureRecords(static_cast<int64_t>(m_strDoc.size() / 64) + 8);
    NewRecord(); // record 0: the document
    // An empty text still has its record 0 at this point, so elements can be added to it although
    // the result is false.
    if (m_strDoc.empty())
        return false;

    const bool ignoreCase = (m_nOptions & XML_OPT_IGNORE_CASE) != 0;
    const auto textLength = static_cast<int32_t>(m_strDoc.size());
    std::vector<int32_t> stack{0}; // open elements; the document at the bottom
    XmlTokenCursor cursor(m_strDoc);
    // Every node but the end of the text is at least one character long, so the walk ends.
    for (int32_t pos = 0;;) {
        const XmlNode node = cursor.ReadNode(pos);
        if (node.nType == XML_NODE_END_OF_TEXT)
            break;
        const std::u16string_view name = std::u16string_view(m_strDoc).substr(static_cast<size_t>(node.nNameStart),
                                                                              static_cast<size_t>(node.nNameLength));
        switch (node.nType) {
        case XML_NODE_ELEMENT: {
            if (static_cast<uint32_t>(node.nLength) > kXmlMaxStartTag) {
                // Longer than a record can hold: the tag is left out as ill-formed markup.
                AddResult(u"tag_length_limit", u"tagname", name, u"offset", node.nStart);
                MarkIllFormed(stack.back());
                break;
            }
            const int32_t r = NewRecord();
            if (r < 0)
                break;
            XmlElementRecord& e = Rec(r);
            e.nStart = node.nStart;
            e.nLength = node.nLength;
            // Until an end tag turns up, the element counts as its start tag alone. That is
            // already final for an empty element, which is never pushed.
            e.SetTagLengths(static_cast<uint32_t>(node.nLength), 0);
            // The stack includes the document, so a top-level element gets depth 0.
            e.nFlags = static_cast<uint32_t>(stack.size() - 1) & XML_EL_DEPTH_MASK;
            AppendChild(stack.back(), r);
            if (!node.bEmptyElement)
                stack.push_back(r);
            break;
        }
        case XML_NODE_END_TAG: {
            size_t match = 0;
            // The innermost open element of that name wins. Entry 0 is the document and is not
            // compared, which lets 0 stand for no match.
            for (size_t k = stack.size(); k-- > 1;) {
                if (XmlNamesEqual(GetTagName(stack[k]), name, ignoreCase)) {
                    match = k;
                    break;
                }
            }
            if (match == 0) {
                AddResult(u"lone_end_tag", u"tagname", name, u"offset", node.nStart);
                MarkIllFormed(stack.back());
            } else if (static_cast<uint32_t>(node.nLength) > kXmlMaxEndTag) {
                AddResult(u"tag_length_limit", u"tagname", name, u"offset", node.nStart);
                MarkIllFormed(stack.back());
            } else {
                // Elements opened inside the match are closed first, which leaves the match on top
                // of the stack for pop_back.
                CloseUnendedDownTo(stack, match + 1, node.nStart + 1);
                XmlElementRecord& e = Rec(stack[match]);
                e.SetTagLengths(e.StartTagLength(), static_cast<uint32_t>(node.nLength));
                // From the '<' of the start tag to the end of this end tag: in <a>x</a>, the end
                // tag starts at 4 and is 4 long, so the length is 8.
                e.nLength = node.nStart + node.nLength - e.nStart;
                stack.pop_back();
            }
            break;
        }
        case XML_NODE_ERROR:
            MarkIllFormed(stack.back());
            if (node.pszOpenKind) {
                const std::string kind(node.pszOpenKind);
                AddResult(u"unterminated_tag_syntax", u"type", std::u16string(kind.begin(), kind.end()), u"offset",
                          node.nStart);
            } else if (node.pszResult) {
                const std::string key(node.pszResult);
                AddResult(std::u16string(key.begin(), key.end()), {}, {}, u"offset", node.nStart);
            }
            break;
        default:
            break;
        }
        pos = node.nStart + node.nLength;
    }
    // Whatever is still open when the text runs out is unended; only the document stays on the
    // stack.
    CloseUnendedDownTo(stack, 1, textLength);

    XmlElementRecord& doc = Rec(0);
    doc.nStart = 0;
    doc.nLength = textLength;
    if (doc.nFirstChild == 0) {
        AddResult(u"no_root_element");
        return false;
    }
    if (Rec(doc.nFirstChild).nNext != 0) {
        AddResult(u"root_has_sibling");
        return false;
    }
    return (doc.nFlags & XML_EL_DOC_ILLFORMED) == 0;
}

// Searches forward from the sibling after the current element, or from the parent's first child
// when none is current, so repeated calls walk through all matches. An empty path that parses
// matches any element. On failure the position stays where it was.
bool CXmlDocument::FindElement(std::u16string_view path)
{
    CXmlPath parsed;
    if (m_nNextFree <= 1 || !parsed.Parse(path) || parsed.IsAbsolute() || parsed.IsAnywhere())
        return false;
    const bool ignoreCase = (m_nOptions & XML_OPT_IGNORE_CASE) != 0;
    if (m_nCurrent >= m_nNextFree || m_nParent >= m_nNextFree)
        return false;
    int32_t e = m_nCurrent ? Rec(m_nCurrent).nNext : Rec(m_nParent).nFirstChild;
    for (int32_t guard = 0; e > 0 && e < m_nNextFree && guard < m_nNextFree; ++guard, e = Rec(e).nNext) {
        if (path.empty() || XmlNamesEqual(GetTagName(e), parsed.FirstName(), ignoreCase)) {
            m_nParent = Rec(e).nParent;
            m_nCurrent = e;
            m_nChild = 0;
            m_nNodeType = XML_NODE_ELEMENT;
            return true;
        }
    }
    return false;
}

// An absent attribute and one with an empty value both give an empty string. The node type tested
// is that of the current position, not of `pos`.
std::u16string CXmlDocument::GetAttributeAt(int32_t pos, std::u16string_view name) const
{
    if (pos <= 0 || pos >= m_nNextFree || m_nNodeType != XML_NODE_ELEMENT)
        return {};
    const XmlElementRecord& e = Rec(pos);
    if ((e.nFlags & XML_EL_FREE) || static_cast<size_t>(e.nStart) + e.StartTagLength() > m_strDoc.size())
        return {};
    const std::u16string_view tag =
        std::u16string_view(m_strDoc).substr(static_cast<size_t>(e.nStart), e.StartTagLength());
    const auto attr = XmlTokenCursor::FindAttribute(tag, name, (m_nOptions & XML_OPT_IGNORE_CASE) != 0);
    if (!attr.bFound)
        return {};
    return UnescapeXmlText(tag.substr(static_cast<size_t>(attr.nValueStart), static_cast<size_t>(attr.nValueLength)),
                           m_nOptions);
}

// Changes the text only; the caller has to bring the records in line through ShiftPositions. Views
// into the text are invalid afterwards.
void CXmlDocument::ReplaceTextRange(int32_t start, int32_t oldLength, std::u16string_view text)
{
    const size_t newLength = m_strDoc.size() - static_cast<size_t>(oldLength) + text.size();
    if (newLength > m_strDoc.capacity())
        m_strDoc.reserve(newLength + newLength / 2 + 128);
    m_strDoc.replace(static_cast<size_t>(start), static_cast<size_t>(oldLength), text);
}

// Follows a text edit by `delta` characters. Elements starting at or after the edit point move,
// and `enclosing` with all its ancestors up to record 0 changes length. `except` is a record whose
// start is already correct.
void CXmlDocument::ShiftPositions(int32_t editPoint, int32_t delta, int32_t enclosing, int32_t except)
{
    for (int32_t r = 1; r < m_nNextFree; ++r) {
        XmlElementRecord& e = Rec(r);
        if (r != except && !(e.nFlags & XML_EL_FREE) && e.nStart >= editPoint)
            e.nStart += delta;
    }
    int32_t e = enclosing;
    for (int32_t guard = 0; guard <= m_nNextFree; ++guard) {
        Rec(e).nLength += delta;
        if (e == 0)
            break;
        e = Rec(e).nParent;
    }
}

// Writes the value into the start tag, replacing the old one or adding the attribute. The tag and
// text limits are checked before anything is altered.
bool CXmlDocument::SetAttribute(int32_t pos, std::u16string_view name, std::u16string_view value)
{
    if ((m_nOptions & XML_OPT_READ_FILE) || pos <= 0 || pos >= m_nNextFree || m_nNodeType != XML_NODE_ELEMENT ||
        name.empty() || (Rec(pos).nFlags & XML_EL_FREE))
        return false;
    const std::u16string escaped = EscapeXmlText(value, XML_ADD_QUOTES);
    const auto findAttribute = [&] {
        const XmlElementRecord& e = Rec(pos);
        const std::u16string_view tag =
            std::u16string_view(m_strDoc).substr(static_cast<size_t>(e.nStart), e.StartTagLength());
        return XmlTokenCursor::FindAttribute(tag, name, (m_nOptions & XML_OPT_IGNORE_CASE) != 0);
    };
    auto attr = findAttribute();
    std::u16string insert;
    int32_t oldLength = 0;
    if (attr.bFound && attr.bHasValue) {
        // The old quotes are replaced together with the value, so the result is in double quotes
        // whatever was there. Changing a='1' to 25 swaps 3 characters for 4, a delta of 1.
        insert = u"\"" + escaped + u"\"";
        oldLength = attr.nReplaceLength;
    } else if (attr.bFound) {
        insert = u"=\"" + escaped + u"\""; // a bare name gets its value written after it
    } else {
        insert = u" " + std::u16string(name) + u"=\"" + escaped + u"\"";
    }
    const int64_t delta = static_cast<int64_t>(insert.size()) - oldLength;
    if (Rec(pos).StartTagLength() + delta > kXmlMaxStartTag ||
        static_cast<int64_t>(m_strDoc.size()) + delta > static_cast<int64_t>(kXmlMaxText))
        return false;
    if ((m_nOptions & XML_OPT_WRITE_FILE) && m_pStream &&
        m_strDoc.size() + static_cast<size_t>(std::max<int64_t>(delta, 0)) >
            std::max<size_t>(static_cast<size_t>(m_pStream->GetBlockSize()), m_strDoc.capacity())) {
        if (!FlushBefore(Rec(pos).nStart))
            return false;
        // The search is repeated because the text may have been moved by the flush; for the same
        // reason the start offset is read only below.
        attr = findAttribute();
    }
    XmlElementRecord& e = Rec(pos);
    int32_t at = e.nStart;
    if (attr.bFound && attr.bHasValue)
        at += attr.nReplaceStart;
    else if (attr.bFound)
        at += attr.nReplaceStart + attr.nReplaceLength;
    else
        at += attr.nInsertAt;
    ReplaceTextRange(at, oldLength, insert);
    e.SetTagLengths(static_cast<uint32_t>(e.StartTagLength() + delta), e.EndTagLength());
    // Passing the element as `enclosing` also lengthens its own record, which SetTagLengths does
    // not do.
    ShiftPositions(at, static_cast<int32_t>(delta), pos, pos);
    return true;
}

// Composes the element text, finds where it goes, and only then takes a record, edits the text and
// links the record. A sibling is placed relative to the current element and becomes current; a
// child is placed relative to m_nChild and leaves the current element as it is. A parent without
// an end tag is given one.
bool CXmlDocument::AddElement(std::u16string_view name, std::u16string_view value, uint32_t flags)
{
    const bool asChild = (flags & XML_ADD_CHILD) != 0;
    const bool before = (flags & XML_ADD_BEFORE) != 0;
    const bool breaks = (flags & XML_ADD_NO_BREAKS) == 0;
    if ((m_nOptions & XML_OPT_READ_FILE) || ((flags & XML_ADD_NO_END_TAG) && !value.empty()) ||
        (asChild && (m_nCurrent == 0 || (m_nOptions & XML_OPT_WRITE_FILE))) || name.empty() ||
        name.size() + 3 > kXmlMaxEndTag)
        return false;
    if (m_nNextFree == 0)
        NewRecord(); // a document that was never parsed still has its record 0

    // The element text and its tag lengths.
    std::u16string element = u"<" + std::u16string(name);
    uint32_t startTag;
    uint32_t endTag = 0;
    if (!value.empty()) {
        element += u">";
        startTag = static_cast<uint32_t>(element.size());
        element += (flags & XML_ADD_CDATA) ? MakeCDataSection(value) : EscapeXmlText(value, flags);
        element += u"</" + std::u16string(name) + u">";
        endTag = static_cast<uint32_t>(name.size() + 3);
    } else {
        element += (flags & XML_ADD_NO_END_TAG) ? u">" : (flags & XML_ADD_SPACED_EMPTY) ? u" />" : u"/>";
        startTag = static_cast<uint32_t>(element.size());
    }
    // Measured before the line break is appended below, so the break lies between elements and
    // belongs to none.
    const auto elementLength = static_cast<int32_t>(element.size());

    int32_t parent = asChild ? m_nCurrent : m_nParent;
    int32_t reference = asChild ? m_nChild : m_nCurrent;
    if (parent < 0 || parent >= m_nNextFree || reference < 0 || reference >= m_nNextFree ||
        (Rec(parent).nFlags & XML_EL_FREE) || (reference && (Rec(reference).nFlags & XML_EL_FREE)))
        return false;

    // Write-file mode: the finished front of the text goes to the file first when the text would
    // outgrow both the block size and its present capacity.
    if ((m_nOptions & XML_OPT_WRITE_FILE) && m_pStream &&
        m_strDoc.size() + element.size() + 2 >
            std::max<size_t>(static_cast<size_t>(m_pStream->GetBlockSize()), m_strDoc.capacity())) {
        const int32_t keepFrom = reference ? Rec(reference).nStart : static_cast<int32_t>(m_strDoc.size());
        if (!FlushBefore(keepFrom))
            return false;
    }

    // The insertion point, and whether the parent must be expanded around the new element.
    const XmlElementRecord& p = Rec(parent);
    const bool parentUnended = parent != 0 && (p.nFlags & XML_EL_UNENDED);
    // Recognised by the '/' just before the closing '>', which tells <a/> from a start tag that
    // merely lacks an end tag.
    const bool parentEmpty = parent != 0 && !parentUnended && p.EndTagLength() == 0 && p.StartTagLength() >= 2 &&
                             m_strDoc[static_cast<size_t>(p.nStart) + p.StartTagLength() - 2] == u'/';
    const bool expand = reference == 0 && (parentUnended || parentEmpty);
    int32_t point;
    if (reference) {
        const XmlElementRecord& r = Rec(reference);
        point = before ? r.nStart : r.nStart + r.nLength;
    } else if (parent == 0) {
        point = before ? 0 : static_cast<int32_t>(m_strDoc.size());
    } else if (expand) {
        point = p.nStart + static_cast<int32_t>(p.StartTagLength());
    } else {
        point = before ? p.nStart + static_cast<int32_t>(p.StartTagLength())
                       : p.nStart + p.nLength - static_cast<int32_t>(p.EndTagLength());
    }
    if (breaks) {
        if (!expand) {
            auto q = static_cast<size_t>(point);
            // Existing whitespace is skipped only if markup or the end of the text follows. Before
            // other text the point stays, so that text keeps its leading whitespace.
            while (q < m_strDoc.size() && IsWhitespace(m_strDoc[q]))
                ++q;
            if (q == m_strDoc.size() || m_strDoc[q] == u'<')
                point = static_cast<int32_t>(q);
        }
        element += u"\r\n";
    }

    std::u16string insert;
    int32_t replaceStart = point;
    int32_t replaceLength = 0;
    int32_t elementOffset = 0;
    std::u16string parentName;
    if (expand) {
        parentName = GetTagName(parent);
        if (parentName.size() + 3 > kXmlMaxEndTag)
            return false;
        if (parentEmpty) {
            replaceStart = p.nStart + static_cast<int32_t>(p.StartTagLength()) - 2; // "/>" becomes '>'
            replaceLength = 2;
            insert = u">";
        }
        if (breaks)
            insert += u"\r\n";
        elementOffset = static_cast<int32_t>(insert.size());
        // Without breaks, adding an empty b to <a/> inserts "><b/></a>" in place of "/>": 9
        // characters for 2, a delta of 7, giving <a><b/></a>.
        insert += element + u"</" + parentName + u">";
    } else {
        if (breaks && reference == 0 && parent != 0 && p.EndTagLength() > 0 &&
            static_cast<uint32_t>(p.nLength) == p.StartTagLength() + p.EndTagLength()) {
            insert = u"\r\n"; // a parent whose start tag is directly followed by its end tag
        }
        elementOffset = static_cast<int32_t>(insert.size());
        insert += element;
    }
    const int64_t delta = static_cast<int64_t>(insert.size()) - replaceLength;
    if (static_cast<int64_t>(m_strDoc.size()) + delta > static_cast<int64_t>(kXmlMaxText))
        return false;

    // Taken before the text is touched, so a full table leaves the text unedited. The table may
    // grow here, after which `p` must not be used any more.
    const int32_t node = NewRecord();
    if (node < 0)
        return false;
    ReplaceTextRange(replaceStart, replaceLength, insert);
    XmlElementRecord& n = Rec(node);
    n.nStart = replaceStart + elementOffset;
    n.nLength = elementLength;
    n.SetTagLengths(startTag, endTag);
    n.nFlags = (flags & XML_ADD_NO_END_TAG) ? uint32_t{XML_EL_UNENDED} : uint32_t{0};
    const uint32_t depth = parent == 0 ? 0 : (Rec(parent).nFlags & XML_EL_DEPTH_MASK) + 1;
    n.nFlags |= depth & XML_EL_DEPTH_MASK;
    if (expand) {
        XmlElementRecord& pe = Rec(parent);
        // Dropping the '/' shortens an empty parent's start tag by one, from 4 to 3 for <a/>. The
        // parent's total length follows in ShiftPositions.
        pe.SetTagLengths(pe.StartTagLength() - (parentEmpty ? 1 : 0), static_cast<uint32_t>(parentName.size() + 3));
        pe.nFlags &= ~XML_EL_UNENDED;
    }
    if (reference)
        LinkSibling(parent, reference, node, before);
    else if (before && Rec(parent).nFirstChild)
        LinkSibling(parent, Rec(parent).nFirstChild, node, true);
    else
        AppendChild(parent, node);
    // The new record already has its final start, which is at or after the edit point, so it is
    // excepted from the shift.
    ShiftPositions(replaceStart, static_cast<int32_t>(delta), parent, node);

    if (asChild) {
        m_nChild = node;
    } else {
        m_nParent = parent;
        m_nCurrent = node;
        m_nChild = 0;
    }
    m_nNodeType = XML_NODE_ELEMENT;
    return true;
}

// Returns text only for an element that has an end tag and no child elements; otherwise the result
// is empty. Comments and processing instructions in the content are skipped.
std::u16string CXmlDocument::GetElementText(int32_t pos) const
{
    if (pos <= 0 || pos >= m_nNextFree)
        return {};
    const XmlElementRecord& e = Rec(pos);
    if (e.nFirstChild != 0 || (e.nFlags & (XML_EL_UNENDED | XML_EL_FREE)) || e.EndTagLength() == 0)
        return {};
    const auto from = static_cast<size_t>(e.nStart) + e.StartTagLength();
    const auto to = static_cast<size_t>(e.nStart) + static_cast<size_t>(e.nLength) - e.EndTagLength();
    if (to <= from || to > m_strDoc.size())
        return {};
    // A copy, because the cursor keeps a reference to a whole string and its offsets must count
    // from the start of the content.
    const std::u16string content = m_strDoc.substr(from, to - from);
    if (content.find(u'<') == std::u16string::npos)
        return UnescapeXmlText(content, m_nOptions);
    // Text nodes unescaped and the insides of CDATA sections, in order.
    std::u16string text;
    XmlTokenCursor cursor(content);
    for (int32_t at = 0;;) {
        const XmlNode node = cursor.ReadNode(at);
        if (node.nType == XML_NODE_END_OF_TEXT)
            break;
        const std::u16string_view part =
            std::u16string_view(content).substr(static_cast<size_t>(node.nStart), static_cast<size_t>(node.nLength));
        if (node.nType == XML_NODE_TEXT)
            text += UnescapeXmlText(part, m_nOptions);
        else if (node.nType == XML_NODE_CDATA && part.size() >= 12)
            text += part.substr(9, part.size() - 12);
        at = node.nStart + node.nLength;
    }
    return text;
}
