// The file modes of the XML document: reading a file block by block into the text window while
// parsing, and writing the finished front of the text out block by block.
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "XmlChars.h"
#include "XmlDocument.h"
#include "XmlFileStream.h"

namespace {

// The constructor clamps the requested block size into 16..2^28. ReadNextChunk doubles the size
// before clamping it again, and twice the upper limit is 2^29, which still fits in int32_t.
constexpr int32_t kMinBlockSize = 16;
constexpr int32_t kMaxBlockSize = 1 << 28;
using xmldoc::kMaxResultChars;
constexpr size_t kMaxErrorMessage = 100;

// Widens char by char without decoding, so it suits 7-bit text such as result keys.
std::u16string Ascii(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

using xmldoc::Decimal;

// Lenient UTF-8 test of a block: true when it decodes without a broken sequence, or when the only
// broken sequence is cut off by the end of a block that is not the last.
bool LooksLikeUtf8(const std::vector<uint8_t>& bytes, bool last)
{
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const uint8_t lead = bytes[i];
        if (lead == 0)
            return true; // only the bytes before the first zero count
        // The clear bits after the top one give the count: 0xC3 has bit 0x20 clear, so 1 byte
        // follows; 0xE2 gives 2, 0xF0 gives 3 and 0xF8 gives -1. A stray 0x80..0xBF also passes as
        // a lead here, which is the lenient part of the test.
        int follow = lead < 0x80 ? 0 : !(lead & 0x20) ? 1 : !(lead & 0x10) ? 2 : !(lead & 0x08) ? 3 : -1;
        if (follow < 0)
            return false;
        for (int k = 1; k <= follow; ++k) {
            if (i + static_cast<size_t>(k) >= n)
                return !last; // cut off by the end of the block
            if (bytes[i + static_cast<size_t>(k)] < 0x80)
                return false;
        }
        i += static_cast<size_t>(follow) + 1;
    }
    return true;
}

} // namespace

// Takes ownership of the file and closes it in the destructor. The window is held by reference: it
// is the document's own text, so the string must outlive the stream, and offsets into it go stale
// whenever the stream trims its front.
XmlFileStream::XmlFileStream(std::FILE* file, std::u16string& window, uint8_t modeBits, std::u16string encoding,
                             int32_t blockSize)
    : m_pFile(file), m_nModeBits(modeBits), m_nBlockSize(std::clamp(blockSize, kMinBlockSize, kMaxBlockSize)),
      m_nCharWidth((modeBits & (UTF16_LE | UTF16_BE)) ? 2 : 1), m_strEncoding(std::move(encoding)), m_window(window)
{
    if (m_pFile) {
        // The present position is where the text starts, so a byte-order mark has to be skipped
        // before the stream is made. With a 3-byte mark in a 103-byte file, m_nBytesDone starts at
        // 3 and ReadText sees 100 bytes remaining.
        const auto at = ftello(m_pFile);
        if (fseeko(m_pFile, 0, SEEK_END) == 0)
            m_nFileSize = ftello(m_pFile);
        fseeko(m_pFile, at, SEEK_SET);
        m_nBytesDone = std::max<int64_t>(at, 0);
    }
}

XmlFileStream::~XmlFileStream()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

// Appends one empty element to the result text, such as <read encoding="UTF-8" length="512"/>. An
// empty textName or numberName leaves that attribute out, and so does a negative number.
void XmlFileStream::AddResult(std::u16string_view key, std::u16string_view textName, std::u16string_view text,
                              std::u16string_view numberName, int64_t number)
{
    // The limit is tested before the record is added, so the last record is kept whole and may
    // carry the text past the limit.
    if (m_strResult.size() >= kMaxResultChars)
        return;
    m_strResult += u"<" + std::u16string(key);
    if (!textName.empty())
        m_strResult += u" " + std::u16string(textName) + u"=\"" + EscapeXmlText(text, XML_ADD_QUOTES) + u"\"";
    if (!numberName.empty() && number >= 0)
        m_strResult += u" " + std::u16string(numberName) + u"=\"" + Decimal(number) + u"\"";
    m_strResult += u"/>";
}

// The mode bits win over the name. The result is empty while an 8-bit file has no known encoding;
// ReadText then reports "ANSI" instead.
std::u16string XmlFileStream::EncodingForResult() const
{
    if (m_nModeBits & UTF16_BE)
        return u"UTF-16BE";
    if (m_nModeBits & UTF16_LE)
        return u"UTF-16";
    return m_strEncoding;
}

// Records the errno left by the failed call and returns false, so that callers can return its
// value directly. It has to run before another library call can change errno.
bool XmlFileStream::FileError()
{
    const int err = errno;
    std::string message = err ? std::strerror(err) : "";
    // The message ends at its first line break or after 99 characters. When there is no line
    // break, find_first_of gives npos and the length limit decides.
    message = message.substr(0, std::min(message.find_first_of("\r\n"), kMaxErrorMessage - 1));
    AddResult(u"file_error", u"msg", Ascii(message), u"n", err);
    return false;
}

bool XmlFileStream::ReadBlock(std::vector<uint8_t>& bytes)
{
    // A short read at the end of a file need not set errno, so a stale value would otherwise be
    // reported as the cause.
    errno = 0;
    // ReadText has already cut the block down to the bytes remaining, so a short read counts as a
    // failure and not as the normal end of the file.
    if (!m_pFile || std::fread(bytes.data(), 1, bytes.size(), m_pFile) != bytes.size())
        return FileError();
    return true;
}

// Reads m_nBlockBytes bytes, which the caller must set beforehand, and appends their text to the
// window. The result text is started afresh, so it describes this block alone. Bytes of a
// character cut off at the end are handed back to the file by moving both the file position and
// m_nBytesDone.
bool XmlFileStream::ReadText()
{
    m_strResult.clear();
    const int64_t remaining = std::max<int64_t>(0, m_nFileSize - m_nBytesDone);
    bool last = false;
    // The block that reaches the end of the file is shortened to fit. Nothing is held back from
    // it, because no later block could complete a cut-off character.
    if (m_nBlockBytes >= remaining) {
        m_nBlockBytes = static_cast<int32_t>(remaining);
        last = true;
    }
    // An empty file, or one with nothing after its byte-order mark, is a successful read of length
    // 0.
    if (m_nBlockBytes <= 0) {
        AddResult(u"read", u"encoding", EncodingForResult(), u"length", 0);
        return true;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(m_nBlockBytes));
    if (!ReadBlock(bytes))
        return false;
    m_nBytesDone += static_cast<int64_t>(bytes.size());

    // The entries of the result record, filled in as the block is worked on.
    int64_t nullsRemoved = 0;
    bool swapped = false;
    bool utf8Tested = false;
    bool truncation = false;
    // -1 means that no conversion took place. A conversion to 0 characters still gets its record.
    int64_t convertedLength = -1;

    if (IsUtf16()) {
        // Straight into the window, zero units removed, big-endian units swapped.
        std::u16string units;
        units.reserve(bytes.size() / 2 + bytes.size() / 200);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The unit is put together as little-endian and then swapped for a big-endian file:
            // bytes 00 41 give 0x4100, which becomes 0x0041.
            char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (m_nModeBits & UTF16_BE) {
                u = static_cast<char16_t>((u >> 8) | (u << 8));
                swapped = true;
            }
            if (u == 0) {
                ++nullsRemoved;
                continue;
            }
            units.push_back(u);
        }
        const size_t odd = bytes.size() % 2;
        if (!last && (odd || (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDFFF))) {
            // A surrogate (or half a unit) at the end waits for the next block.
            const int32_t back = static_cast<int32_t>(odd) + (odd ? 0 : 2);
            if (!odd)
                units.pop_back();
            // The file position and the count must step back together, or the next call would work
            // out the wrong number of remaining bytes.
            fseeko(m_pFile, -back, SEEK_CUR);
            m_nBytesDone -= back;
        }
        m_nBlockChars = static_cast<int32_t>(units.size());
        m_window += units;
    } else {
        // Zero bytes go first, so that neither the UTF-8 test nor the conversion meets one.
        const auto zero = std::remove(bytes.begin(), bytes.end(), uint8_t{0});
        nullsRemoved = bytes.end() - zero;
        bytes.erase(zero, bytes.end());
        // Once a block passes the test, the name sticks for the blocks that follow; plain ASCII
        // passes too. A block that fails leaves the name empty, so it is converted as ANSI and the
        // next block is tested again.
        if (m_strEncoding.empty()) {
            utf8Tested = true;
            if (LooksLikeUtf8(bytes, last))
                m_strEncoding = u"UTF-8";
        }
        if (!last) {
            TextConverter tail;
            tail.m_strFrom = m_strEncoding;
            tail.m_source = bytes;
            int32_t heldBack = 0;
            if (tail.FindIncompleteTail(heldBack)) {
                if (heldBack > 0 && static_cast<size_t>(heldBack) <= bytes.size()) {
                    fseeko(m_pFile, -heldBack, SEEK_CUR);
                    m_nBytesDone -= heldBack;
                    bytes.resize(bytes.size() - static_cast<size_t>(heldBack));
                }
            } else {
                // No whole character was found near the end. The block is converted as it stands
                // and the result gets a truncation_error record.
                truncation = true;
            }
        }
        // m_source is a view of bytes, so this converter is set up after the resize above and sees
        // the shortened block.
        TextConverter convert;
        convert.m_strTo = u"UTF-16";
        convert.m_strFrom = m_strEncoding;
        convert.m_source = bytes;
        std::vector<uint8_t> units;
        convert.Convert(&units);
        const size_t count = units.size() / 2;
        m_window.reserve(m_window.size() + count + count / 100);
        // Convert delivers UTF-16 with the low byte first, and the units are put together here in
        // that order.
        for (size_t i = 0; i < count; ++i)
            m_window.push_back(static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8)));
        m_nBlockChars = static_cast<int32_t>(count);
        convertedLength = static_cast<int64_t>(count);
    }

    AddResult(u"read", u"encoding", EncodingForResult().empty() ? u"ANSI" : EncodingForResult(), u"length",
              m_nBlockChars);
    if (nullsRemoved)
        AddResult(u"nulls_removed", {}, {}, u"count", nullsRemoved);
    if (swapped)
        AddResult(u"endian_swap");
    if (utf8Tested)
        AddResult(u"utf8_detection");
    if (truncation)
        AddResult(u"truncation_error", u"encoding", m_strEncoding.empty() ? u"ANSI" : m_strEncoding);
    if (convertedLength >= 0)
        AddResult(u"converted_to", u"encoding", u"UTF-16", u"length", convertedLength);
    return true;
}

// Drops the window's text before keepOffset and reads more behind the rest. The caller must take
// shift off its own offsets, even when the result is false: a failed read comes after the front
// has been erased. At the end of the file the window stays untouched and shift is 0.
bool XmlFileStream::ReadNextChunk(int32_t keepOffset, int32_t& shift)
{
    shift = 0;
    if (AtEnd())
        return false;
    const auto windowLength = static_cast<int32_t>(m_window.size());
    keepOffset = std::clamp(keepOffset, 0, windowLength);
    m_nKeepOffset = keepOffset;
    // Text being captured is saved before it is erased. With a capture from 30 and keepOffset 100,
    // 70 characters are saved and the capture goes on from 0; a capture from 120 saves nothing and
    // moves to 20.
    if (m_nCaptureOffset >= 0) {
        if (m_nCaptureOffset < keepOffset)
            m_strCapture.append(m_window, static_cast<size_t>(m_nCaptureOffset),
                                static_cast<size_t>(keepOffset - m_nCaptureOffset));
        m_nCaptureOffset = std::max(0, m_nCaptureOffset - keepOffset);
    }
    // When more than half the window has to be kept, the block size doubles, so that a long token
    // is completed in fewer reads.
    if (windowLength - keepOffset > windowLength / 2)
        m_nBlockSize = std::min(kMaxBlockSize, m_nBlockSize * 2);
    m_window.erase(0, static_cast<size_t>(keepOffset));
    // The kept text counts against the block size. With block size 16384, a window of 16384 and
    // keepOffset 4096, 12288 characters stay, the size doubles to 32768, want is 20480 and 20484
    // bytes are read. Rounding to a multiple of 4, with 4 as the least, keeps the read from being
    // empty and leaves 2-byte units whole.
    const int64_t want = static_cast<int64_t>(m_nBlockSize) + keepOffset - windowLength;
    m_nBlockBytes = static_cast<int32_t>(std::max<int64_t>(0, want) / 4 * 4 + 4);
    m_nShift = keepOffset;
    m_nKeepOffset = 0;
    shift = keepOffset;
    return ReadText();
}

// Encodes the first count characters (a negative count means the whole text) and writes them at
// the file position. The text itself is not changed; FlushText removes it from the window after
// success.
bool XmlFileStream::WriteText(std::u16string_view text, int32_t count)
{
    m_strResult.clear();
    const size_t n = count < 0 ? text.size() : std::min(text.size(), static_cast<size_t>(count));
    if (n == 0) {
        AddResult(u"write", u"encoding", EncodingForResult(), u"length", 0);
        return true;
    }
    std::vector<uint8_t> bytes;
    if (IsUtf16()) {
        const bool big = (m_nModeBits & UTF16_BE) != 0;
        bytes.reserve(2 * n);
        for (size_t i = 0; i < n; ++i) {
            const char16_t u = text[i];
            bytes.push_back(static_cast<uint8_t>(big ? u >> 8 : u & 0xFF));
            bytes.push_back(static_cast<uint8_t>(big ? u & 0xFF : u >> 8));
        }
        if (big)
            AddResult(u"endian_swap");
    } else {
        // Convert reads UTF-16 as bytes with the low byte first, so the text is laid out that way
        // whatever the byte order of the machine.
        std::vector<uint8_t> source;
        source.reserve(2 * n);
        for (size_t i = 0; i < n; ++i) {
            source.push_back(static_cast<uint8_t>(text[i] & 0xFF));
            source.push_back(static_cast<uint8_t>(text[i] >> 8));
        }
        TextConverter convert;
        convert.m_strFrom = u"UTF-16";
        convert.m_strTo = m_strEncoding;
        convert.m_source = source;
        convert.Convert(&bytes);
        AddResult(u"converted_from", u"encoding", u"UTF-16", u"length", static_cast<int64_t>(n));
        if (convert.m_bLoss)
            AddResult(u"conversion_loss");
    }
    errno = 0;
    if (!m_pFile || std::fwrite(bytes.data(), 1, bytes.size(), m_pFile) != bytes.size())
        return FileError();
    m_nBytesDone += static_cast<int64_t>(bytes.size());
    // The length is in characters for UTF-16 files and in bytes for the others.
    AddResult(u"write", u"encoding", EncodingForResult(), u"length",
              static_cast<int64_t>(IsUtf16() ? n : bytes.size()));
    return true;
}

// Writes the front of the window and then erases it. After a failed write the window is left as it
// was, so the text is still there.
bool XmlFileStream::FlushText(int32_t count)
{
    const size_t n = count < 0 ? m_window.size() : std::min(m_window.size(), static_cast<size_t>(count));
    // The encoding has to be settled before the first bytes go out. A name given on opening wins,
    // then the one declared in the text, then UTF-8. Later flushes keep this choice, since the
    // declaration may have left the window by then.
    if (!m_bWrittenAny && !IsUtf16() && m_strEncoding.empty()) {
        m_strEncoding = GetDeclaredEncoding(m_window);
        if (m_strEncoding.empty())
            m_strEncoding = u"UTF-8";
    }
    if (!WriteText(m_window, static_cast<int32_t>(n)))
        return false;
    m_bWrittenAny = true;
    m_window.erase(0, n);
    return true;
}

// --- The document's side of the file modes

bool CXmlDocument::OpenReadFile(const CString& path, std::u16string_view encoding, int32_t blockSize)
{
    if (m_pStream)
        return false;
    std::FILE* file = std::fopen(QFile::encodeName(path.q()).constData(), "rb");
    if (!file)
        return false;
    std::u16string name(encoding);
    uint8_t bits = 0;
    const int32_t cp = CodePageFromEncodingName(name);
    if (name.empty()) {
        // A byte-order mark names the encoding; it is not part of the text.
        uint8_t bom[3] = {};
        const size_t got = std::fread(bom, 1, sizeof bom, file);
        if (got >= 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
            bits = XmlFileStream::UTF16_LE;
            fseeko(file, 2, SEEK_SET);
        } else if (got >= 2 && bom[0] == 0xFE && bom[1] == 0xFF) {
            bits = XmlFileStream::UTF16_BE;
            fseeko(file, 2, SEEK_SET);
        } else if (got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
            // The 3 bytes of the mark have just been read, so the file already stands at the text
            // and needs no seek.
            name = u"UTF-8";
        } else {
            fseeko(file, 0, SEEK_SET);
        }
    } else if (cp == 1200) {
        bits = XmlFileStream::UTF16_LE;
    } else if (cp == 1201) {
        bits = XmlFileStream::UTF16_BE;
    }
    m_strDoc.clear();
    m_strResult.clear();
    ReleaseTable();
    ResetPositions();
    // The stream appends to m_strDoc and takes its start from the file position, so the clearing
    // and the mark handling above must come first.
    m_pStream = std::make_unique<XmlFileStream>(file, m_strDoc, bits, std::move(name), blockSize);
    m_nOptions |= XML_OPT_READ_FILE;
    m_pStream->SetBlockBytes(m_pStream->GetBlockSize());
    return m_pStream->ReadText();
}

// Empties an existing file at once, but writes no text yet: text goes out through FlushBefore, at
// the latest from CloseFile. An empty encoding is settled by the first FlushText.
bool CXmlDocument::OpenWriteFile(const CString& path, std::u16string_view encoding, int32_t blockSize)
{
    if (m_pStream)
        return false;
    std::FILE* file = std::fopen(QFile::encodeName(path.q()).constData(), "wb");
    if (!file)
        return false;
    const int32_t cp = CodePageFromEncodingName(encoding);
    const uint8_t bits = cp == 1200 ? XmlFileStream::UTF16_LE : cp == 1201 ? XmlFileStream::UTF16_BE : 0;
    m_strDoc.clear();
    m_strResult.clear();
    ReleaseTable();
    ResetPositions();
    NewRecord(); // record 0: the document
    m_pStream = std::make_unique<XmlFileStream>(file, m_strDoc, bits, std::u16string(encoding), blockSize);
    m_nOptions |= XML_OPT_WRITE_FILE;
    return true;
}

// Closes the file and empties the document even when the last flush fails; that failure shows in
// the return value and in the result text.
bool CXmlDocument::CloseFile()
{
    if (!m_pStream)
        return false;
    bool ok = true;
    if (m_nOptions & XML_OPT_WRITE_FILE)
        ok = FlushBefore(static_cast<int32_t>(m_strDoc.size()));
    // The stream's records are copied before the stream is destroyed, cut to the room left under
    // kMaxResultChars.
    m_strResult += m_pStream->GetResult().substr(
        0, kMaxResultChars > m_strResult.size() ? kMaxResultChars - m_strResult.size() : 0);
    m_pStream.reset();
    m_nOptions &= ~(XML_OPT_READ_FILE | XML_OPT_WRITE_FILE);
    m_strDoc.clear();
    ReleaseTable();
    ResetPositions();
    return ok;
}

// Writes the text before offset, then fits the element records to the shortened window. Offsets
// held elsewhere must be lowered by the caller.
bool CXmlDocument::FlushBefore(int32_t offset)
{
    if (!m_pStream || offset <= 0)
        return true;
    if (!m_pStream->FlushText(offset))
        return false;
    FreeWrittenRecords(offset);
    return true;
}

void CXmlDocument::FreeWrittenRecords(int32_t written)
{
    // Elements written out whole leave their parents' child lists and go onto the free chain (linked
    // through their next-sibling field once every unlink is done); the others move back.
    std::vector<int32_t> freed;
    for (int32_t r = 1; r < m_nNextFree; ++r) {
        XmlElementRecord& e = Rec(r);
        if (e.nFlags & XML_EL_FREE)
            continue;
        if (e.nStart + e.nLength <= written) {
            freed.push_back(r);
            continue;
        }
        // An element that begins in the written part but ends after it now starts at 0. With 100
        // characters written, a start of 150 becomes 50 and a start of 40 becomes 0.
        e.nStart -= std::min(e.nStart, written);
    }
    for (const int32_t r : freed) {
        XmlElementRecord& e = Rec(r);
        XmlElementRecord& p = Rec(e.nParent);
        // The first child's nPrev holds the last child, and a single child points to itself.
        // Removing 4 from the children 4, 5 therefore leaves 5 with itself as nPrev.
        if (p.nFirstChild == r) {
            p.nFirstChild = e.nNext;
            if (e.nNext) {
                XmlElementRecord& next = Rec(e.nNext);
                next.nPrev = e.nPrev == r ? e.nNext : e.nPrev;
                next.nFlags |= XML_EL_FIRST_CHILD;
            }
        } else {
            Rec(e.nPrev).nNext = e.nNext;
            if (e.nNext)
                Rec(e.nNext).nPrev = e.nPrev;
            else
                Rec(p.nFirstChild).nPrev = e.nPrev;
        }
        if (m_nCurrent == r)
            m_nCurrent = 0;
        if (m_nChild == r)
            m_nChild = 0;
    }
    // A second pass is needed because nNext is reused for the free chain, while the unlinking
    // above still reads the sibling links of records that are to be freed.
    for (const int32_t r : freed) {
        XmlElementRecord& e = Rec(r);
        e.nFlags = XML_EL_FREE;
        e.nNext = m_nFreeChain;
        m_nFreeChain = r;
    }
    Rec(0).nLength = std::max(0, Rec(0).nLength - written);
}

// Walks the file token by token while the window slides along, and returns false when the text is
// ill-formed. Record 0 alone is made, to carry the ill-formed flag. Reported offsets count
// characters from the start of the text that was read.
bool CXmlDocument::ParseStreamed()
{
    // The window does not hold the whole document, so the walk keeps the names of the open elements
    // itself and records the problems; no element records are kept.
    m_nNextFree = 0;
    m_nFreeChain = 0;
    EnsureRecords(8);
    NewRecord();
    if (!m_pStream)
        return false;
    struct Open {
        // A copy, because the start tag may have left the window by the time its end tag is met.
        std::u16string name;
        int64_t offset;
    };
    std::vector<Open> stack;
    const bool ignoreCase = (m_nOptions & XML_OPT_IGNORE_CASE) != 0;
    int64_t dropped = 0; // characters of the file before the window
    int64_t topLevel = 0;
    bool illFormed = false;
    XmlTokenCursor cursor(m_strDoc, m_pStream.get());
    for (int32_t pos = 0;;) {
        const int32_t before = pos;
        const int64_t windowStart = dropped;
        XmlNode node = cursor.ReadNode(pos);
        // If pos was 900 and comes back as 0, then 900 characters were dropped. node.nStart counts
        // from the new window start, so dropped must be updated before it is used.
        dropped = windowStart + (before - pos); // ReadNode moved pos back by the shift
        if (node.nType == XML_NODE_END_OF_TEXT)
            break;
        const int64_t at = dropped + node.nStart;
        const std::u16string name =
            m_strDoc.substr(static_cast<size_t>(node.nNameStart), static_cast<size_t>(node.nNameLength));
        if (node.nType == XML_NODE_ELEMENT) {
            if (stack.empty())
                ++topLevel;
            if (!node.bEmptyElement)
                stack.push_back({name, at});
        } else if (node.nType == XML_NODE_END_TAG) {
            // The innermost open element of that name is matched; stack.size() stands for no
            // match. With a, b, c open, an end tag for a reports c and then b as unended and
            // closes the three of them. An end tag without a match leaves the stack as it is.
            size_t match = stack.size();
            for (size_t k = stack.size(); k-- > 0;) {
                if (XmlNamesEqual(stack[k].name, name, ignoreCase)) {
                    match = k;
                    break;
                }
            }
            if (match == stack.size()) {
                AddResult(u"lone_end_tag", u"tagname", name, u"offset", at);
                illFormed = true;
            } else {
                for (size_t k = stack.size(); k-- > match + 1;)
                    AddResult(u"unended_start_tag", u"tagname", stack[k].name, u"offset", stack[k].offset, at + 1);
                illFormed = illFormed || stack.size() > match + 1;
                stack.resize(match);
            }
        } else if (node.nType == XML_NODE_ERROR) {
            illFormed = true;
            if (node.pszOpenKind)
                AddResult(u"unterminated_tag_syntax", u"type", Ascii(node.pszOpenKind), u"offset", at);
            else if (node.pszResult)
                AddResult(Ascii(node.pszResult), {}, {}, u"offset", at);
        }
        pos = node.nStart + node.nLength;
    }
    const int64_t end = dropped + static_cast<int64_t>(m_strDoc.size());
    for (size_t k = stack.size(); k-- > 0;) {
        AddResult(u"unended_start_tag", u"tagname", stack[k].name, u"offset", stack[k].offset, end);
        illFormed = true;
    }
    // These two findings are recorded but do not make the result false. A text of length 0 gets
    // neither.
    if (topLevel == 0 && end > 0)
        AddResult(u"no_root_element");
    else if (topLevel > 1)
        AddResult(u"root_has_sibling");
    if (illFormed)
        Rec(0).nFlags |= XML_EL_DOC_ILLFORMED;
    return !illFormed;
}
