#pragma once
// How property values become the texts of a FoundItem: every text is decoded here, once, to UTF-16,
// and cut at its first U+0000 (an 8-bit value at its first zero byte). The value's property type
// decides:
//   PT_UNICODE  UTF-16LE; an unpaired surrogate becomes U+FFFD;
//   PT_STRING8  8-bit text in the item's code page (the message's own, else the file's legacy code
//               page), converted with iconv;
//   any other   (a binary search key taken as text, a value of an unexpected type) the type does not
//               say. In an ANSI file such a value is 8-bit text in the item's code page, like every
//               text of the file. In a Unicode file the bytes are judged: the normal scan reads a
//               value of plain ASCII bytes as ASCII and anything else as UTF-16LE; the Advance Scan
//               reads a value that the UTF-16 statistics accept as UTF-16LE and anything else as
//               UTF-8 (broken sequences become U+FFFD).
#include <cstdint>
#include <span>

#include "FoundItem.h"

// How a value whose type does not say it is text is judged in a Unicode file.
enum class TextGuess {
    AsciiElseUtf16, // normal scan
    Utf16Statistics // Advance Scan
};

struct TextDecoder {
    bool unicodeFile = true;                    // false: ANSI file, untyped values read as 8-bit text
    TextGuess guess = TextGuess::AsciiElseUtf16;
    uint32_t codePage = 1252;                   // the code page of PT_STRING8 values

    // The text of a value of property type `type`; an empty value gives an empty text.
    Text Decode(std::span<const uint8_t> value, uint32_t type) const;
    // The text of a value taken as its own bytes whatever its type: UTF-8 in a Unicode file, 8-bit
    // text in the code page in an ANSI file.
    Text DecodeOwnBytes(std::span<const uint8_t> value) const;
};

// True when every byte before the trailing zero bytes is a tab, line feed, carriage return or lies in
// 0x20..0x7F (the normal scan's test for a value kept as its own bytes).
bool LooksLikeAscii(std::span<const uint8_t> value);

// The Advance Scan's test for UTF-16LE text: accepts ordinary UTF-16LE text (Latin text with its zero
// high bytes, and CJK text whose high bytes vary less than its low bytes) and rejects ordinary 8-bit
// text. Trailing U+0000 units are not judged.
bool LooksLikeUtf16(std::span<const uint8_t> value);

// 8-bit text in `codePage`, up to its first zero byte. A code page that cannot be used falls back to
// Windows-1252, and that to ISO-8859-1, so a text always comes back.
Text DecodeCodePageText(std::span<const uint8_t> value, uint32_t codePage);

// True for a code page that can read 8-bit text here (known to the code page table, not UTF-16).
bool IsUsable8BitCodePage(uint32_t codePage);

// UTF-16LE text up to its first U+0000.
Text DecodeUtf16Text(std::span<const uint8_t> value);

// UTF-8 text up to its first zero byte; a broken sequence becomes U+FFFD.
Text DecodeUtf8Text(std::span<const uint8_t> value);
