#pragma once
// CXmlDocument: the program's own XML document. It keeps the whole document as one UTF-16 text and,
// beside it, a paged table of element positions (where each element's start tag, content and end tag
// lie in the text); there is no tree of node objects. Reads slice the text; edits write straight into
// it and shift the stored positions. The parser is tolerant: it never stops at an error, closes
// unended start tags itself, ignores stray end tags and records each problem in a result record that
// is itself XML text. The saved-scan index is written and read with it.
//
// Besides the in-memory document there are two streamed file modes (XmlFileStream.h): read-file
// (the text is a window onto a file read block by block while parsing) and write-file (elements are
// appended and the finished front of the text is written out block by block).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CString.h"

// Options of a document.
enum : uint32_t {
    XML_OPT_IGNORE_CASE = 0x8, // tag and attribute names compare without regard to ASCII case
    XML_OPT_READ_FILE = 0x10,  // read-file mode
    XML_OPT_WRITE_FILE = 0x20, // write-file mode
    XML_OPT_TRIM = 0x100,      // unescaped text loses leading and trailing whitespace
    XML_OPT_COLLAPSE = 0x200,  // as trim, and each inner run of whitespace becomes one space
};

// Flags of AddElement (the escaping flags also serve EscapeXmlText).
enum : uint32_t {
    XML_ADD_CDATA = 0x1,        // the value is written as a CDATA section
    XML_ADD_NO_BREAKS = 0x2,    // no line breaks
    XML_ADD_SPACED_EMPTY = 0x4, // an empty element ends in " />"
    XML_ADD_KEEP_REFS = 0x8,    // escaping keeps complete entity references
    XML_ADD_NO_END_TAG = 0x10,  // start tag alone, marked unended; refused with a value
    XML_ADD_QUOTES = 0x100,     // escaping also turns quotes into references (attribute form)
    XML_ADD_BEFORE = 0x2000,    // insert before instead of after
    XML_ADD_CHILD = 0x4000,     // add as a child of the current element
};

// Flags of an element record.
enum : uint32_t {
    XML_EL_DEPTH_MASK = 0xFFFF,
    XML_EL_FREE = 0x20000, // on the free-record chain (write-file mode)
    XML_EL_FIRST_CHILD = 0x80000,
    XML_EL_UNENDED = 0x100000, // start tag only, no end tag
    XML_EL_ILLFORMED_CONTENT = 0x200000,
    XML_EL_DOC_ILLFORMED = 0x800000, // record 0 only
};

// Node types of the token cursor.
enum : int32_t {
    XML_NODE_END_TAG = 0,
    XML_NODE_ELEMENT = 1,
    XML_NODE_TEXT = 2,
    XML_NODE_WHITESPACE = 4,
    XML_NODE_CDATA = 8,
    XML_NODE_PI = 16,
    XML_NODE_COMMENT = 32,
    XML_NODE_DOCTYPE = 64,
    XML_NODE_ERROR = -1,
    XML_NODE_END_OF_TEXT = -2,
};

// Field widths of an element record: the start-tag length takes 22 bits, the end-tag length 10.
constexpr uint32_t kXmlMaxStartTag = (1u << 22) - 1;
constexpr uint32_t kXmlMaxEndTag = (1u << 10) - 1;
// Positions and offsets are 32-bit: the longest text a document holds.
constexpr size_t kXmlMaxText = 0x7FFFFFFF;

// One element of the table: eight 32-bit fields.
struct XmlElementRecord {
    int32_t nStart = 0;       // offset of the '<' of the start tag
    int32_t nLength = 0;      // through the end of the end tag (the start tag alone when unended or empty)
    uint32_t nTagLengths = 0; // start-tag length (low 22 bits), end-tag length (high 10 bits)
    uint32_t nFlags = 0;
    int32_t nParent = 0;
    int32_t nFirstChild = 0;
    int32_t nNext = 0; // 0 after the last child
    int32_t nPrev = 0; // the first child's previous link designates the last child

    uint32_t StartTagLength() const { return nTagLengths & kXmlMaxStartTag; }
    uint32_t EndTagLength() const { return nTagLengths >> 22; }
    void SetTagLengths(uint32_t startTag, uint32_t endTag)
    {
        nTagLengths = (startTag & kXmlMaxStartTag) | (endTag << 22);
    }
};

// --- Text functions

// '&', '<' and '>' as references; with XML_ADD_QUOTES also '"' and '\''. With XML_ADD_KEEP_REFS an '&'
// that begins a complete reference is copied with the reference unchanged.
std::u16string EscapeXmlText(std::u16string_view text, uint32_t flags);
// Character references (decimal, hexadecimal, the named references of HTML 4.01 and "apos") become
// their characters; anything that is not a complete known reference stays as written. Options:
// XML_OPT_TRIM, XML_OPT_COLLAPSE.
std::u16string UnescapeXmlText(std::u16string_view text, uint32_t options);
// "<![CDATA[" text "]]>", a "]]>" inside the text split over two sections.
std::u16string MakeCDataSection(std::u16string_view text);
// Compares the first `count` characters (a name shorter than that counts as ended by U+0000). With
// ignoreCase 'a'-'z' fold to 'A'-'Z' until the names have shared a character above U+007F.
int CompareXmlNames(std::u16string_view first, std::u16string_view second, size_t count, bool ignoreCase);
// True when the two names are equal (length and characters) under CompareXmlNames.
bool XmlNamesEqual(std::u16string_view first, std::u16string_view second, bool ignoreCase);

class XmlFileStream;

// One node read by the cursor.
struct XmlNode {
    int32_t nType = XML_NODE_END_OF_TEXT;
    int32_t nStart = 0;
    int32_t nLength = 0;
    int32_t nNameStart = 0; // bounds of a tag's name (start and end tags, processing instructions)
    int32_t nNameLength = 0;
    bool bEmptyElement = false;
    const char* pszResult = nullptr;   // syntax result key of an error node
    const char* pszOpenKind = nullptr; // "type" of "unterminated_tag_syntax"
};

// Reads the nodes of a text one after another. In read-file mode it refills the window from the file
// when a node reaches its end and reports the shift through the offsets it returns.
class XmlTokenCursor {
public:
    explicit XmlTokenCursor(const std::u16string& text, XmlFileStream* stream = nullptr)
        : m_text(text), m_pStream(stream)
    {
    }

    // The node that begins at `pos`. In read-file mode `pos` may move back when the window shifts;
    // the node's offsets are then those of the new window.
    XmlNode ReadNode(int32_t& pos);

    // Where an attribute lies in a start tag (offsets relative to the tag).
    struct Attribute {
        bool bFound = false;
        bool bHasValue = false;  // written with '=' and a value
        int32_t nValueStart = 0; // the value without quotes
        int32_t nValueLength = 0;
        int32_t nReplaceStart = 0; // the value with its quotes (or the bare name without a value)
        int32_t nReplaceLength = 0;
        int32_t nInsertAt = 0; // after the last token before the closing '/', '>' or '?'
    };
    static Attribute FindAttribute(std::u16string_view startTag, std::u16string_view name, bool ignoreCase);

private:
    XmlNode ReadInWindow(int32_t pos, bool& reachedEnd) const;

    const std::u16string& m_text;
    XmlFileStream* m_pStream;
};

// A path for FindElement, checked against the path grammar. Only the first step's name takes part in
// the search; predicates and further steps are checked but not applied.
class CXmlPath {
public:
    bool Parse(std::u16string_view path);
    bool IsValid() const { return m_bValid; }
    bool IsAbsolute() const { return m_bAbsolute; }
    bool IsAnywhere() const { return m_bAnywhere; }
    std::u16string_view FirstName() const { return m_firstName; }

private:
    bool m_bValid = false;
    bool m_bAbsolute = false;
    bool m_bAnywhere = false;
    std::u16string_view m_firstName;
};

class CXmlDocument {
public:
    CXmlDocument();
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // The text becomes the document and is parsed; without a text the document becomes empty.
    // Refused (false, nothing changed) in either file mode and for a text too long for 32-bit offsets.
    bool SetText(std::u16string_view text);
    bool SetText();
    std::u16string GetText() const { return m_strDoc; }
    // Rebuilds the element table from the text; all positions become 0. True only for exactly one
    // top-level element and no ill-formed markup.
    bool Parse();

    // Makes the next matching sibling element current.
    bool FindElement(std::u16string_view path);
    std::u16string GetAttribute(std::u16string_view name) const { return GetAttributeAt(m_nCurrent, name); }
    std::u16string GetAttributeAt(int32_t pos, std::u16string_view name) const;
    bool SetAttribute(int32_t pos, std::u16string_view name, std::u16string_view value);
    bool AddElement(std::u16string_view name, std::u16string_view value, uint32_t flags);
    std::u16string GetElementText(int32_t pos) const;

    const std::u16string& GetResult() const { return m_strResult; }
    uint32_t GetOptions() const { return m_nOptions; }
    // Sets the options other than the file-mode bits, which only the file operations change.
    void SetOptions(uint32_t options);

    int32_t GetParentPos() const { return m_nParent; }
    int32_t GetCurrentPos() const { return m_nCurrent; }
    int32_t GetChildPos() const { return m_nChild; }
    int32_t GetRecordCount() const { return m_nNextFree; }
    // The record at `pos`, or null for a position outside the table.
    const XmlElementRecord* GetRecord(int32_t pos) const;
    // The tag name of the element at `pos`.
    std::u16string_view GetTagName(int32_t pos) const;

    // --- File modes
    // Opens `path` for reading block by block. `encoding` as for XmlFileStream (empty: detected from
    // a byte-order mark, else UTF-8 when the bytes are UTF-8, else the ANSI code page).
    bool OpenReadFile(const CString& path, std::u16string_view encoding, int32_t blockSize);
    // Creates `path` (replacing it) and writes the document to it block by block.
    bool OpenWriteFile(const CString& path, std::u16string_view encoding, int32_t blockSize);
    // Leaves the file mode; in write-file mode the rest of the text is written first.
    bool CloseFile();
    XmlFileStream* GetFileStream() const { return m_pStream.get(); }

private:
    friend class XmlFileStream;

    XmlElementRecord& Rec(int32_t pos);
    const XmlElementRecord& Rec(int32_t pos) const;
    void EnsureRecords(int64_t count);
    int32_t NewRecord();
    void ReleaseTable();
    void ResetPositions();
    void AddResult(std::u16string_view key, std::u16string_view textName = {}, std::u16string_view text = {},
                   std::u16string_view numberName = {}, int64_t number = -1, int64_t number2 = -1);

    bool ParseElements();
    bool ParseStreamed();
    void AppendChild(int32_t parent, int32_t child);
    void CloseUnendedDownTo(std::vector<int32_t>& stack, size_t keep, int32_t closedAt);
    void MarkIllFormed(int32_t innermost);

    void ReplaceTextRange(int32_t start, int32_t oldLength, std::u16string_view text);
    void ShiftPositions(int32_t editPoint, int32_t delta, int32_t enclosing, int32_t except);
    void LinkSibling(int32_t parent, int32_t reference, int32_t node, bool before);
    bool FlushBefore(int32_t offset);
    void FreeWrittenRecords(int32_t written);

    std::u16string m_strDoc;
    std::u16string m_strResult;
    int32_t m_nParent = 0;
    int32_t m_nCurrent = 0;
    int32_t m_nChild = 0;
    int32_t m_nNextFree = 0;
    int32_t m_nFreeChain = 0;
    int32_t m_nNodeType = 0;
    int32_t m_nNodeStart = 0;
    int32_t m_nNodeLength = 0;
    uint32_t m_nOptions = 0;
    std::unique_ptr<XmlFileStream> m_pStream;
    // The element table: pages of 65536 records; a position is page << 16 | index.
    std::vector<std::vector<XmlElementRecord>> m_pages;
    int64_t m_nCapacity = 0;
};
