#pragma once
// Windows code pages on Linux: the one table from Windows code page numbers to iconv names, and the
// converters from legacy 8-bit text and UTF-16LE to UTF-8 and UTF-16. UTF-8 helpers that cut text on whole
// characters live here too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace codepage {

// The legacy ("ANSI") code page used when neither the file nor the item names one.
constexpr uint32_t kDefaultLegacyCodePage = 1252;
constexpr uint32_t kUtf16Le = 1200;
constexpr uint32_t kUtf8 = 65001;

// The iconv name of a Windows code page number, or null when the table does not know it.
const char* IconvName(uint32_t codePage);

// True for a code page that 8-bit texts of an ANSI store or item file can be kept in: known here,
// a superset of ASCII with one to four bytes a character and no shift state. Not UTF-8, UTF-7, the
// UTF-16 and UTF-32 forms, EBCDIC, or the ISO-2022 and HZ families.
bool IsAnsiTextCodePage(uint32_t codePage);

// UTF-8 of `bytes` in the code page. A byte sequence that the code page does not define becomes
// U+FFFD and the conversion goes on after it. nullopt when the code page is unknown here or iconv
// cannot open it. Zero bytes are converted like any other (the caller cuts the text first).
std::optional<std::string> ToUtf8(std::span<const uint8_t> bytes, uint32_t codePage);

// UTF-16 of `bytes` in the code page, by the same rules as ToUtf8.
std::optional<std::u16string> ToUtf16(std::span<const uint8_t> bytes, uint32_t codePage);

// UTF-8 of UTF-16LE bytes up to the first U+0000 unit; a trailing odd byte is dropped and an unpaired
// surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);
// UTF-8 of UTF-16 text, all of it (U+0000 included); an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The number of bytes Utf16ToUtf8 makes of `text`, counted without making them.
size_t Utf8Size(std::u16string_view text);

// Appends the code point `cp` (at most U+10FFFF) in UTF-8 to a string or a byte vector: the one UTF-8
// encoder of the program.
template <class Bytes>
void AppendUtf8(Bytes& out, char32_t cp)
{
    using Byte = typename Bytes::value_type;
    const auto put = [&out](uint32_t b) { out.push_back(static_cast<Byte>(b)); };
    const uint32_t c = cp;
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}
// The same text as UTF-16 (well-formed: an unpaired surrogate becomes U+FFFD).
std::u16string Utf16LeToUtf16(std::span<const uint8_t> bytes);

// Bytes of UTF-16 text in the code page. A character that the code page cannot hold (or an unpaired
// surrogate) becomes '?' and sets `*lossy` when it is given. nullopt when the code page is unknown here
// or iconv cannot open it.
std::optional<std::string> FromUtf16(std::u16string_view text, uint32_t codePage, bool* lossy = nullptr);
// Whether the code page holds every character of `text` (FromUtf16 without a loss); false when the
// code page is unknown here. Text of ASCII characters alone is answered without converting it.
bool Holds(std::u16string_view text, uint32_t codePage);

// UTF-16 of UTF-8 text; a broken sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Appends the code point `cp` in UTF-16 (a surrogate pair above U+FFFF).
void AppendUtf16(std::u16string& out, char32_t cp);

// UTF-8 of ISO-8859-1 bytes: never fails, the last resort for 8-bit text of an unusable code page.
std::string Latin1ToUtf8(std::span<const uint8_t> bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary: a cut
// never falls inside a UTF-8 sequence (bytes that are not UTF-8 count as characters of one byte).
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// The code page of a MIME charset name, matched whole (letter case and surrounding blanks aside);
// UTF-8 for a name the table does not know.
uint32_t FromCharsetName(std::u16string_view name);

} // namespace codepage
