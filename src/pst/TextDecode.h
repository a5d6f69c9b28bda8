#pragma once
// How property values become the texts of a FoundItem. The value's property type decides:
//   PT_UNICODE  UTF-16LE, converted to UTF-8 up to its first U+0000;
//   PT_STRING8  8-bit text in the item's code page (the message's own, else the file's legacy code
//               page), converted to UTF-8 with iconv up to its first zero byte;
//   any other   (a binary search key taken as text, a value of an unexpected type) the type does not
//               say, so the bytes are judged: the normal scan keeps a value of plain ASCII bytes as it
//               is and reads anything else as UTF-16LE; the Advance Scan reads a value that the
//               UTF-16 statistics accept as UTF-16LE and keeps anything else as it is.
// Items of ANSI files keep every text as stored (8-bit, in the file's code page), whatever its type.
#include <cstdint>
#include <span>

#include "FoundItem.h"

// How a value whose type does not say it is text is judged.
enum class TextGuess {
    AsciiElseUtf16, // normal scan
    Utf16Statistics // Advance Scan
};

struct TextDecoder {
    bool unicodeFile = true;                    // false: ANSI file, texts kept as stored
    TextGuess guess = TextGuess::AsciiElseUtf16;
    uint32_t codePage = 1252;                   // the code page of PT_STRING8 values

    // The text of a value of property type `type`; an empty value gives an empty text.
    Text Decode(std::span<const uint8_t> value, uint32_t type) const;
};

// True when every byte before the trailing zero bytes is a tab, line feed, carriage return or lies in
// 0x20..0x7F (the normal scan's test for a value kept as its own bytes).
bool LooksLikeAscii(std::span<const uint8_t> value);

// The Advance Scan's test for UTF-16LE text: accepts ordinary UTF-16LE text (Latin text with its zero
// high bytes, and CJK text whose high bytes vary less than its low bytes) and rejects ordinary 8-bit
// text. Trailing U+0000 units are not judged.
bool LooksLikeUtf16(std::span<const uint8_t> value);

// UTF-8 of 8-bit text in `codePage`, up to its first zero byte. Plain ASCII is kept as it is; a code
// page that cannot be used falls back to Windows-1252, and that to ISO-8859-1, so a text always
// comes back.
Text DecodeCodePageText(std::span<const uint8_t> value, uint32_t codePage);

// True for a code page that can read 8-bit text here (known to the code page table, not UTF-16).
bool IsUsable8BitCodePage(uint32_t codePage);

// UTF-8 of UTF-16LE text up to its first U+0000.
Text DecodeUtf16Text(std::span<const uint8_t> value);
