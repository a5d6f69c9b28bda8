#pragma once
// CString: the program's wide string, UTF-16 over QString.
#include <QString>
#include <string>
#include <string_view>

#include "WinTypes.h"

class CString {
public:
    CString() = default;
    CString(const char16_t* text) : m_str(text ? QString::fromUtf16(text) : QString()) {}
    CString(std::u16string_view text)
        : m_str(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())))
    {
    }
    CString(QString text) : m_str(std::move(text)) {}

    // 8-bit text in UTF-8 (what the engines hold for Unicode files).
    static CString FromUtf8(std::string_view utf8);

    // Loads string `id` from the string table; an unknown id leaves the string empty and returns false.
    bool LoadString(UINT id);
    static CString Load(UINT id);

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.isEmpty(); }
    void Empty() { m_str.clear(); }
    // Overwrites the characters with zeros, then empties the string (for secrets).
    void Wipe()
    {
        m_str.fill(QChar(0));
        m_str.clear();
    }

    std::u16string ToUtf16() const;
    std::string ToUtf8() const;
    const QString& q() const { return m_str; }

    CString& operator+=(const CString& other)
    {
        m_str += other.m_str;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

private:
    QString m_str;
};
