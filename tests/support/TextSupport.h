#pragma once
// Item texts in the form the tests compare them: UTF-8.
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "FoundItem.h"

namespace testsupport {

// The text as UTF-8; `none` when there is no text.
inline std::string Utf8(const Text& text, const std::string& none = std::string())
{
    return text ? QString::fromStdU16String(*text).toStdString() : none;
}

// The subject text of an item as UTF-8; `none` when it has none.
inline std::string SubjectUtf8(const FoundItem& item, const std::string& none = std::string())
{
    return item.messageCore && item.messageCore->subject ? Utf8(item.messageCore->subject->text, none) : none;
}

} // namespace testsupport

namespace testsupport {

// UTF-16 of UTF-8 text, for filling item texts in tests.
inline std::u16string ToU16(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

inline Text OptU16(const std::optional<std::string>& utf8)
{
    return utf8 ? Text(ToU16(*utf8)) : std::nullopt;
}

} // namespace testsupport
