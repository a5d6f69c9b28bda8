#pragma once
// What the XML document's parts share: the whitespace of XML, numbers as text and the cap on a
// result record.
#include <cstddef>
#include <cstdint>
#include <string>

namespace xmldoc {

// No result is added once the result record holds this many characters.
inline constexpr size_t kMaxResultChars = 1000;

inline bool IsWhitespace(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

inline std::u16string Decimal(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace xmldoc
