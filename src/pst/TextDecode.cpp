/*
 * Turns the raw bytes of a property value into UTF-16 text. Decode picks a decoder by property
 * type, then by file kind, and as a last resort by judging the bytes, while DecodeOwnBytes looks
 * at the file kind alone. The 8-bit paths cut the value at its first zero byte before converting
 * it. Nothing is kept between calls beyond the decoder's three settings.
 */
#include "TextDecode.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "CodePage.h"
#include "ltp/PropertyRow.h"

namespace {

std::span<const uint8_t> UpToFirstZero(std::span<const uint8_t> value)
{
    const auto end = std::find(value.begin(), value.end(), uint8_t{0});
    return value.first(static_cast<size_t>(end - value.begin()));
}

bool IsPlainAscii(std::span<const uint8_t> bytes)
{
    // ESC (0x1B) is below 0x80 but opens shift sequences in ISO-2022 encodings, so such bytes must
    // go through the converter.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80 && b != 0x1B; });
}

// Code pages whose ASCII bytes may still carry shift sequences ("~{" of HZ, "+" of UTF-7).
bool IsStateful(uint32_t codePage)
{
    return codePage == 52936 || codePage == 65000 || (codePage >= 50220 && codePage <= 50222);
}

std::u16string Widen(std::span<const uint8_t> ascii)
{
    // Each byte becomes the code unit of the same number; being unsigned, 0xE9 gives U+00E9, which
    // the ISO-8859-1 fallback relies on.
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string CutAtZero(std::u16string text)
{
    if (const size_t zero = text.find(u'\0'); zero != std::u16string::npos)
        text.resize(zero);
    return text;
}

Text DecodeUntyped(std::span<const uint8_t> value, TextGuess guess)
{
    if (guess == TextGuess::AsciiElseUtf16)
        return LooksLikeAscii(value) ? Widen(UpToFirstZero(value)) : DecodeUtf16Text(value);
    return LooksLikeUtf16(value) ? DecodeUtf16Text(value) : DecodeUtf8Text(value);
}

} // namespace

Text TextDecoder::Decode(std::span<const uint8_t> value, uint32_t type) const
{
    if (type == PT_UNICODE)
        return DecodeUtf16Text(value);
    // An ANSI file never gets past this test, so `guess` matters in Unicode files only.
    if (type == PT_STRING8 || !unicodeFile)
        return DecodeCodePageText(value, codePage);
    return DecodeUntyped(value, guess);
}

Text TextDecoder::DecodeOwnBytes(std::span<const uint8_t> value) const
{
    return unicodeFile ? DecodeUtf8Text(value) : DecodeCodePageText(value, codePage);
}

bool LooksLikeAscii(std::span<const uint8_t> value)
{
    // Only trailing zeros are forgiven: 41 00 42 00 keeps an inner zero and fails, while 41 00
    // passes and still reads as "A". An empty or all-zero value passes too.
    size_t n = value.size();
    while (n > 0 && value[n - 1] == 0)
        --n;
    return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), [](uint8_t b) {
        return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F);
    });
}

bool LooksLikeUtf16(std::span<const uint8_t> value)
{
    size_t n = value.size();
    // Zeros go in pairs so that the high byte of a final Latin letter stays: 41 00 00 00 shrinks
    // to 41 00, not to 41.
    while (n >= 2 && value[n - 1] == 0 && value[n - 2] == 0)
        n -= 2;
    if (n < 2 || n % 2 != 0)
        return false;
    if (value[0] == 0xFF && value[1] == 0xFE)
        return true; // byte order mark
    const size_t units = n / 2;
    size_t zeroHigh = 0;
    long lowVariation = 0;
    long highVariation = 0;
    for (size_t i = 0; i < units; ++i) {
        zeroHigh += value[2 * i + 1] == 0;
        if (i > 0) {
            lowVariation += std::abs(int{value[2 * i]} - int{value[2 * i - 2]});
            highVariation += std::abs(int{value[2 * i + 1]} - int{value[2 * i - 1]});
        }
    }
    if (2 * zeroHigh >= units)
        return true; // Latin text: every other byte zero
    // Neighbouring CJK characters differ more in their low bytes: 2D 4E 87 65 gives 90 low against
    // 23 high, and 69 < 90 accepts it. A single unit has nothing to compare and is rejected.
    return units > 1 && 3 * highVariation < lowVariation;
}

Text DecodeCodePageText(std::span<const uint8_t> value, uint32_t codePage)
{
    const auto text = UpToFirstZero(value);
    if (IsPlainAscii(text) && !IsStateful(codePage))
        return Widen(text);
    // A failed conversion moves on to the next candidate just as an unusable code page does.
    for (const uint32_t cp : {codePage, codepage::kDefaultLegacyCodePage}) {
        if (!IsUsable8BitCodePage(cp))
            continue;
        if (auto converted = codepage::ToUtf16(text, cp))
            return CutAtZero(std::move(*converted)); // a shift sequence may still spell U+0000
    }
    return Widen(text); // ISO-8859-1: each byte is its own code point
}

bool IsUsable8BitCodePage(uint32_t codePage)
{
    // UTF-16 is excluded because the caller has already cut the value at a zero byte, which in
    // UTF-16 may be half of a character.
    return codePage != codepage::kUtf16Le && codePage != codepage::kUtf16Le + 1 &&
           codepage::IconvName(codePage) != nullptr;
}

Text DecodeUtf16Text(std::span<const uint8_t> value)
{
    return codepage::Utf16LeToUtf16(value);
}

Text DecodeUtf8Text(std::span<const uint8_t> value)
{
    const auto text = UpToFirstZero(value);
    return codepage::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}
