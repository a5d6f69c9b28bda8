#pragma once
// Text for ANSI stores: UTF-16 to the store's 8-bit code page and back (iconv, through the one
// table of Windows code pages in CodePage.h).
#include <cstdint>
#include <string>

#include "ByteWriter.h"

namespace pstwriter {

// The 8-bit bytes of UTF-16LE text in the code page; characters it lacks become '?'.
Bytes Utf16LeToCodePage(const Bytes& utf16le, uint32_t codePage);
// UTF-16LE bytes of 8-bit text in the code page.
Bytes CodePageToUtf16Le(const Bytes& text, uint32_t codePage);
// UTF-16LE bytes of a string, and back.
Bytes ToUtf16Le(const std::u16string& s);
std::u16string FromUtf16Le(const Bytes& b);

} // namespace pstwriter
