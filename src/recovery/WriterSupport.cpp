/*
 * Converts values recovered from a message into the forms a writer stores: dates, day starts, HTML
 * body bytes with their code page, and text sizes. The functions share no state and may be called
 * in any order; HtmlCodePage alone builds on another of them, DeclaredCharset. Absent or unusable
 * input gives an empty optional, zero or an empty string.
 */
#include "WriterSupport.h"

#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "FileTime.h"
#include "TextDecode.h"

namespace recovery {

// Zero stands for "no time" and gives no date at all, so that it does not become a real date at
// the start of the FILETIME scale.
std::optional<DATE> WriterDate(uint64_t fileTime)
{
    if (!fileTime)
        return std::nullopt;
    return FileTimeToOleDate(fileTime);
}

// Bytes 1 to 5, highest first, become the top 40 bits and the low 24 bits stay zero: 01 02 03 04
// 05 gives 0x0102030405000000. An absent or short index gives 0, which WriterDate turns into no
// date.
uint64_t ConversationIndexTime(const Bytes& index)
{
    if (!index || index->size() < 22)
        return 0;
    uint64_t high = 0;
    for (size_t i = 1; i <= 5; ++i)
        high = high << 8 | (*index)[i];
    return high << 24;
}

std::optional<int64_t> LocalDayStart(uint64_t fileTime)
{
    const time_t seconds = static_cast<time_t>(filetime::ToUnixSeconds(fileTime));
    struct tm day {};
    // tm_year counts from 1900, so the range kept is 1900 to 3000.
    if (!localtime_r(&seconds, &day) || day.tm_year < 0 || day.tm_year > 1100)
        return std::nullopt;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1; // the zone's rules for that day decide
    const time_t start = std::mktime(&day);
    // mktime reports a time it cannot express as -1.
    if (start == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(start);
}

// The result is a view into `wrapped`, which must outlive it. The wrapper is matched byte for
// byte, case included, and goes only when both ends are there.
std::span<const uint8_t> StoredHtml(const std::vector<uint8_t>& wrapped)
{
    static constexpr std::string_view kOpen = "<HTML><BODY>", kClose = "</BODY></HTML>";
    std::span<const uint8_t> html(wrapped);
    auto is = [](std::span<const uint8_t> bytes, std::string_view text) {
        return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
    };
    // The two tags take 12 and 14 bytes; asking for 26 keeps the subtraction from wrapping and the
    // tags from overlapping. Exactly 26 bytes leave an empty body.
    if (is(html, kOpen) && html.size() >= kOpen.size() + kClose.size() &&
        is(html.subspan(html.size() - kClose.size()), kClose))
        html = html.subspan(kOpen.size(), html.size() - kOpen.size() - kClose.size());
    // The value ends at its first zero byte, as a text would.
    const auto end = std::find(html.begin(), html.end(), uint8_t{0});
    return html.first(static_cast<size_t>(end - html.begin()));
}

// Matches the key without regard to ASCII case; CHARSET="utf-8" gives utf-8. The name keeps its
// own case.
std::string DeclaredCharset(std::span<const uint8_t> html)
{
    static constexpr std::string_view kKey = "charset=";
    auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
    // The sum on the left avoids subtracting from a size smaller than the key, which would wrap.
    for (size_t i = 0; i + kKey.size() <= html.size(); ++i) {
        size_t k = 0;
        while (k < kKey.size() && lower(html[i + k]) == static_cast<uint8_t>(kKey[k]))
            ++k;
        if (k < kKey.size())
            continue;
        size_t p = i + kKey.size();
        if (p < html.size() && (html[p] == '"' || html[p] == '\''))
            ++p;
        std::string name;
        for (; p < html.size(); ++p) {
            const uint8_t c = html[p];
            if (c == '"' || c == '\'' || c == ';' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
                break;
            name.push_back(static_cast<char>(c));
        }
        // The first match decides, even when its name is empty.
        return name;
    }
    return {};
}

// A positive code page given with the message wins over the charset in the HTML; with neither, the
// bytes count as UTF-8.
uint32_t HtmlCodePage(std::span<const uint8_t> html, int32_t internetCodePage)
{
    if (internetCodePage > 0)
        return static_cast<uint32_t>(internetCodePage);
    const std::string charset = DeclaredCharset(html);
    if (charset.empty())
        return codepage::kUtf8;
    return codepage::FromCharsetName(codepage::Utf8ToUtf16(charset));
}

// Converts the whole text to count its bytes, so the cost grows with its length; absent text
// counts 0.
size_t Utf8Length(const Text& text)
{
    return text ? codepage::Utf16ToUtf8(*text).size() : 0;
}

} // namespace recovery
