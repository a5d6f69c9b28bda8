#include "CString.h"

#include "CodePage.h"
#include "StringTable.h"

CString CString::FromUtf8(std::string_view utf8)
{
    return CString(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

bool CString::LoadString(UINT id)
{
    const char16_t* text = res::FindString(id);
    if (!text) {
        m_str.clear();
        return false;
    }
    m_str = QString::fromUtf16(text);
    return true;
}

CString CString::Load(UINT id)
{
    CString s;
    s.LoadString(id);
    return s;
}

std::u16string CString::ToUtf16() const
{
    return std::u16string(reinterpret_cast<const char16_t*>(m_str.utf16()), static_cast<size_t>(m_str.size()));
}

std::string CString::ToUtf8() const
{
    return codepage::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(m_str.utf16()), static_cast<size_t>(m_str.size())));
}
