#include "TextConvert.h"

#include <QString>
#include <iconv.h>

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
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return s;
}

Bytes Utf16LeToCodePage(const Bytes& utf16le, uint32_t codePage)
{
    const char* name = codepage::IconvName(codePage);
    Bytes out;
    iconv_t cd = name ? iconv_open(name, "UTF-16LE") : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) { // unknown code page: ASCII, '?' for the rest
        for (char16_t c : FromUtf16Le(utf16le))
            out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
        return out;
    }
    const std::u16string text = FromUtf16Le(utf16le);
    for (size_t i = 0; i < text.size(); ++i) {
        // One character at a time, so a character the code page lacks becomes one '?'.
        size_t units = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
        Bytes in(utf16le.begin() + static_cast<std::ptrdiff_t>(2 * i),
                 utf16le.begin() + static_cast<std::ptrdiff_t>(2 * (i + units)));
        char buf[16];
        char* inp = reinterpret_cast<char*>(in.data());
        size_t inLeft = in.size();
        char* outp = buf;
        size_t outLeft = sizeof buf;
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.push_back('?');
        } else {
            out.insert(out.end(), buf, outp);
        }
        i += units - 1;
    }
    iconv_close(cd);
    return out;
}

Bytes CodePageToUtf16Le(const Bytes& text, uint32_t codePage)
{
    const auto utf8 = codepage::ToUtf8(text, codePage);
    const std::string u = utf8 ? *utf8 : codepage::Latin1ToUtf8(text);
    const QString q = QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
    return ToUtf16Le(q.toStdU16String());
}

} // namespace pstwriter
