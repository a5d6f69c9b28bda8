/*
 * Both directions pass through a UTF-16 string: little-endian bytes are paired into code units
 * before the code page table converts them, and code page text goes through UTF-8 on its way back.
 */
#include "TextConvert.h"

#include <QString>

#include "CodePage.h"

namespace pstwriter {

Bytes ToUtf16Le(const std::u16string& s)
{
    Bytes b;
    b.reserve(s.size() * 2);
    for (char16_t c : s)
        Append16(b, static_cast<uint16_t>(c));
    return b;
}

std::u16string FromUtf16Le(const Bytes& b)
{
    std::u16string s;
    // Testing i + 1 drops an odd last byte and copes with empty input: 41 00 42 gives U+0041
    // alone.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return s;
}

Bytes Utf16LeToCodePage(const Bytes& utf16le, uint32_t codePage)
{
    const std::u16string text = FromUtf16Le(utf16le);
    if (const auto converted = codepage::FromUtf16(text, codePage)) // '?' for what the code page lacks
        return Bytes(converted->begin(), converted->end());
    Bytes out; // unknown code page: ASCII, '?' for the rest
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
    return out;
}

Bytes CodePageToUtf16Le(const Bytes& text, uint32_t codePage)
{
    const auto utf8 = codepage::ToUtf8(text, codePage);
    // Without a table result the bytes are read as Latin-1.
    const std::string u = utf8 ? *utf8 : codepage::Latin1ToUtf8(text);
    const QString q = QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
    return ToUtf16Le(q.toStdU16String());
}

} // namespace pstwriter
