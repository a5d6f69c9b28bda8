#pragma once
// The document's UTF-16 texts as UTF-8, for comparing them in the XML tests.
#include <string>

#include "XmlDocument.h"

namespace xmltest {

inline std::string U8(const std::u16string& s)
{
    return CString(s).ToUtf8();
}

} // namespace xmltest
