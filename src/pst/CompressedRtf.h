#pragma once
// Compressed RTF: the PidTagRtfCompressed (0x1009) value of a message, in the format of [MS-OXRTFCP].
// A 16-byte header (COMPSIZE, RAWSIZE, COMPTYPE, CRC) is followed either by an LZFu stream ("LZFu")
// or by the RTF text itself ("MELA"). An LZFu stream is a run of groups: a control byte, then up to
// eight tokens, bit 0 describing the first; a clear bit is a literal byte, a set bit a big-endian
// 16-bit reference into a 4,096-byte dictionary (12-bit offset, 4-bit length minus 2). The stream
// ends at the reference whose offset is the dictionary's current write position.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace compressedrtf {

inline constexpr uint32_t kLzfu = 0x75465A4C; // "LZFu": compressed
inline constexpr uint32_t kMela = 0x414C454D; // "MELA": stored as is
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kDictionarySize = 4096;

// The dictionary's preset text; writing starts right behind it.
inline constexpr std::string_view kPresetDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kPresetDictionary.size() == 207);

enum class Status {
    NotRtf,    // shorter than a header, or a COMPTYPE that is neither "LZFu" nor "MELA"
    Complete,  // the end reference was reached (LZFu), or all RAWSIZE bytes were there (MELA)
    Truncated, // the bytes or COMPSIZE ended first: the text is what could be read
};

struct Header {
    uint32_t compSize = 0; // bytes after this field: the other 12 header bytes plus the contents
    uint32_t rawSize = 0;  // bytes of RTF text, as the writer counted them
    uint32_t compType = 0;
    uint32_t crc = 0;      // over the contents of an LZFu stream; 0 for "MELA"
};

struct Result {
    std::string text;
    Status status = Status::NotRtf;
    bool crcMatches = false; // the header's CRC is that of the contents (a mismatch is not an error)
};

// Reads the header; false when fewer than 16 bytes are given.
bool ReadHeader(std::span<const uint8_t> stream, Header& header);

// Decodes a whole value. The text is never longer than the stream can produce (at most 8 x 17 bytes
// per group of 17 input bytes); RAWSIZE only sizes the first allocation, within that bound. Each
// byte that is produced lies on the stream's own path, so a stream cut short gives a prefix of
// the full text.
Result Decompress(std::span<const uint8_t> stream);

} // namespace compressedrtf
