#pragma once
// The file modes of CXmlDocument and the text encodings they read and write: the file state that
// reads a file block by block into the document's text window (read-file mode) or writes the finished
// front of the window out (write-file mode), the conversions between UTF-16 and the file's encoding,
// and the table of encoding names.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Code page numbers of the encodings that are not plain code pages.
constexpr int32_t kXmlCodePageAnsi = 0; // the empty name: the ANSI code page
constexpr int32_t kXmlCodePageUtf16 = 1200;
constexpr int32_t kXmlCodePageUtf32Builtin = 65005; // exactly "UTF-32": the built-in conversion
constexpr int32_t kXmlCodePageUtf8 = 65001;

// The code page of an encoding name: 0 for an empty name, 65005 for exactly "UTF-32", the table's
// code page for a listed name (matched after 'A'-'Z' are lowered), -1 for a name of 100 characters or
// more and for an unlisted name.
int32_t CodePageFromEncodingName(std::u16string_view name);

// The encoding declared in a text: the "encoding" of an "xml" declaration at offset 0, or the charset
// of an HTML document's Content-Type meta element; empty when none is declared.
std::u16string GetDeclaredEncoding(const std::u16string& text);

// One conversion between encodings, named as CodePageFromEncodingName takes them ("UTF-16" for the
// program's text, "UTF-32" for code points). An unknown name counts as the ANSI code page.
class TextConverter {
public:
    std::u16string m_strTo;
    std::u16string m_strFrom;
    std::span<const uint8_t> m_source; // the source bytes (UTF-16 and UTF-32 in the machine's order)
    int32_t m_nCapacity = 0;           // target units; 0 to count only
    bool m_bLoss = false;              // a character had no equivalent and the default was used

    // Converts into `target` (resized to the units written); without a target only counts. Returns the
    // count of target units (UTF-16 and UTF-32 units, or bytes) and stores it as the new capacity.
    int32_t Convert(std::vector<uint8_t>* target);
    // The bytes at the end of the source held back as an incomplete character; false when no safe end
    // was found.
    bool FindIncompleteTail(int32_t& heldBack);
};

// The ANSI code page of the system (the legacy code page setting).
int32_t XmlAnsiCodePage();

// The file state of a document in a file mode.
class XmlFileStream {
public:
    enum : uint8_t { UTF16_LE = 0x01, UTF16_BE = 0x80 };

    // Takes ownership of `file`. `window` is the document's text.
    XmlFileStream(std::FILE* file, std::u16string& window, uint8_t modeBits, std::u16string encoding,
                  int32_t blockSize);
    ~XmlFileStream();
    XmlFileStream(const XmlFileStream&) = delete;
    XmlFileStream& operator=(const XmlFileStream&) = delete;

    // --- Read-file mode
    // Reads the next block of m_nBlockBytes bytes and appends its text to the window.
    bool ReadText();
    // Refills the window while parsing: drops the text before `keepOffset`, reads the next block and
    // reports in `shift` how far the remaining text moved back.
    bool ReadNextChunk(int32_t keepOffset, int32_t& shift);
    bool AtEnd() const { return m_nBytesDone >= m_nFileSize; }

    // --- Write-file mode
    // Writes the first `count` characters of `text` (-1: all of it) in the file's encoding.
    bool WriteText(std::u16string_view text, int32_t count);
    // Writes the first `count` characters of the window and removes them from it.
    bool FlushText(int32_t count);

    const std::u16string& GetResult() const { return m_strResult; }
    const std::u16string& GetEncoding() const { return m_strEncoding; }
    std::u16string& CaptureText() { return m_strCapture; }
    void SetCaptureOffset(int32_t offset) { m_nCaptureOffset = offset; }
    int64_t GetFileSize() const { return m_nFileSize; }
    int64_t GetBytesDone() const { return m_nBytesDone; }
    void SetBlockBytes(int32_t bytes) { m_nBlockBytes = bytes; }
    int32_t GetBlockSize() const { return m_nBlockSize; }

private:
    bool ReadBlock(std::vector<uint8_t>& bytes);
    void AddResult(std::u16string_view key, std::u16string_view textName = {}, std::u16string_view text = {},
                   std::u16string_view numberName = {}, int64_t number = -1);
    bool FileError();
    std::u16string EncodingForResult() const;
    bool IsUtf16() const { return (m_nModeBits & (UTF16_LE | UTF16_BE)) != 0; }

    std::FILE* m_pFile;
    uint8_t m_nModeBits;
    int32_t m_nBlockBytes = 0;
    int32_t m_nBlockSize;
    int64_t m_nFileSize = 0;
    int64_t m_nBytesDone = 0;
    int32_t m_nCharWidth;
    int32_t m_nBlockChars = 0;
    std::u16string m_strResult;
    std::u16string m_strEncoding;
    std::u16string& m_window;
    int32_t m_nKeepOffset = 0;
    int32_t m_nShift = 0;
    int32_t m_nCaptureOffset = -1;
    std::u16string m_strCapture;
    bool m_bWrittenAny = false;
};
