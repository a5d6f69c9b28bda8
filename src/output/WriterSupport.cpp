#include "WriterSupport.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "CodePage.h"
#include "FileTime.h"
#include "TextDecode.h"

namespace recovery {

std::optional<DATE> WriterDate(uint64_t fileTime)
{
    if (!fileTime)
        return std::nullopt;
    return FileTimeToOleDate(fileTime);
}

uint64_t ConversationIndexTime(const Bytes& index)
{
    if (!index || index->size() < 22)
        return 0;
    uint64_t high = 0;
    for (size_t i = 1; i <= 5; ++i)
        high = high << 8 | (*index)[i];
    return high << 24;
}

namespace {

// The time_t of 00:00 local time on the calendar day of a FILETIME that `breakdown` (local or UTC)
// gives; none when the day cannot be formed (before 1900 or after 3000).
std::optional<int64_t> DayStart(uint64_t fileTime, struct tm* (*breakdown)(const time_t*, struct tm*))
{
    const time_t seconds = static_cast<time_t>(filetime::ToUnixSeconds(fileTime));
    struct tm day {};
    if (!breakdown(&seconds, &day) || day.tm_year < 0 || day.tm_year > 1100)
        return std::nullopt;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1; // the zone's rules for that day decide
    const time_t start = std::mktime(&day);
    if (start == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(start);
}

} // namespace

std::optional<int64_t> LocalDayStart(uint64_t fileTime) { return DayStart(fileTime, localtime_r); }

std::optional<int64_t> UtcDayStart(uint64_t fileTime) { return DayStart(fileTime, gmtime_r); }

namespace {

// Days from 1899-12-30 to a civil date (proleptic Gregorian), by the usual era arithmetic.
int64_t OleDay(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t unixDays = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return unixDays + 25569; // 1970-01-01 is day 25569
}

// An automation date of calendar fields; before 1899-12-30 the time part counts forward from the
// (negative) day, as automation dates do.
DATE OleDate(const struct tm& t)
{
    const int64_t day = OleDay(int64_t{t.tm_year} + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
    const double fraction = (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

} // namespace

namespace {

// The automation date of a FILETIME's calendar fields, broken down by `breakdown` (local or UTC),
// at midnight of its day when `dayOnly`.
std::optional<DATE> FieldsDate(uint64_t fileTime, struct tm* (*breakdown)(const time_t*, struct tm*), bool dayOnly)
{
    if (!fileTime)
        return std::nullopt;
    const time_t seconds = static_cast<time_t>(filetime::ToUnixSeconds(fileTime));
    struct tm fields {};
    if (!breakdown(&seconds, &fields) || fields.tm_year < -299 || fields.tm_year > 1100)
        return std::nullopt;
    if (dayOnly)
        fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    return OleDate(fields);
}

} // namespace

std::optional<DATE> LocalWriterDate(uint64_t fileTime) { return FieldsDate(fileTime, localtime_r, false); }

std::optional<DATE> DayWriterDate(uint64_t fileTime) { return FieldsDate(fileTime, gmtime_r, true); }

std::span<const uint8_t> StoredHtml(const std::vector<uint8_t>& wrapped)
{
    static constexpr std::string_view kOpen = "<HTML><BODY>", kClose = "</BODY></HTML>";
    std::span<const uint8_t> html(wrapped);
    auto is = [](std::span<const uint8_t> bytes, std::string_view text) {
        return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
    };
    if (is(html, kOpen) && html.size() >= kOpen.size() + kClose.size() &&
        is(html.subspan(html.size() - kClose.size()), kClose))
        html = html.subspan(kOpen.size(), html.size() - kOpen.size() - kClose.size());
    // The value ends at its first zero byte, as a text would.
    const auto end = std::find(html.begin(), html.end(), uint8_t{0});
    return html.first(static_cast<size_t>(end - html.begin()));
}

std::string DeclaredCharset(std::span<const uint8_t> html)
{
    static constexpr std::string_view kKey = "charset=";
    auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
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
        return name;
    }
    return {};
}

uint32_t HtmlCodePage(std::span<const uint8_t> html, int32_t internetCodePage, uint32_t legacy)
{
    uint32_t named = codepage::kUtf8;
    if (internetCodePage > 0) {
        named = static_cast<uint32_t>(internetCodePage);
    } else {
        const std::string charset = DeclaredCharset(html);
        if (!charset.empty())
            named = codepage::FromCharsetName(codepage::Utf8ToUtf16(charset));
    }
    // A label of 7-bit text (or one that cannot be read here) beside 8-bit bytes names the wrong code
    // page: the bytes are UTF-8 when they are that, else in the legacy code page.
    constexpr uint32_t kUsAscii = 20127;
    const bool eightBit = std::any_of(html.begin(), html.end(), [](uint8_t b) { return b >= 0x80; });
    if (!eightBit || (named != kUsAscii && IsUsable8BitCodePage(named)))
        return named;
    if (codepage::IsValidUtf8(std::string_view(reinterpret_cast<const char*>(html.data()), html.size())))
        return codepage::kUtf8;
    return codepage::IsAnsiTextCodePage(legacy) ? legacy : codepage::kDefaultLegacyCodePage;
}

size_t Utf8Length(const Text& text)
{
    return text ? codepage::Utf8Size(*text) : 0;
}

namespace {

// The Windows code page of the language of a code page with shift states; 0 for the others.
uint32_t WindowsCodePageOfStateful(uint32_t codePage)
{
    switch (codePage) {
    case 50220:
    case 50221:
    case 50222: return 932;  // ISO-2022-JP
    case 50225: return 949;  // ISO-2022-KR
    case 50227:
    case 52936: return 936;  // ISO-2022-CN, HZ
    case 50229: return 950;  // ISO-2022-CN (traditional)
    default: return 0;
    }
}

// True when the code page holds every character of the item's texts that an ANSI target keeps in it.
bool HoldsItemTexts(const FoundItem& item, uint32_t codePage)
{
    const auto holds = [codePage](const Text& text) { return !text || codepage::Holds(*text, codePage); };
    const MessageCore* core = item.messageCore.get();
    if (core && ((core->subject && !holds(core->subject->text)) || !holds(core->sentRepresentingName) ||
                 !holds(core->body)))
        return false;
    return std::all_of(item.recipients.begin(), item.recipients.end(),
                       [&](const RecipientEntry& r) { return holds(r.displayName); }) &&
           std::all_of(item.attachments.begin(), item.attachments.end(),
                       [&](const AttachmentEntry& a) { return holds(a.longFileName) && holds(a.fileName); });
}

} // namespace

uint32_t AnsiTargetCodePage(const FoundItem& item, uint32_t legacy)
{
    const uint32_t declared = codepage::IsAnsiTextCodePage(item.declaredCodePage)
                                  ? item.declaredCodePage
                                  : WindowsCodePageOfStateful(item.declaredCodePage);
    const uint32_t fallback = codepage::IsAnsiTextCodePage(legacy) ? legacy : codepage::kDefaultLegacyCodePage;
    if (declared && HoldsItemTexts(item, declared))
        return declared;
    if (HoldsItemTexts(item, fallback))
        return fallback;
    static constexpr uint32_t kWindowsCodePages[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256,
                                                     1257, 1258, 874, 932, 936, 949, 950};
    for (const uint32_t codePage : kWindowsCodePages)
        if (codePage != fallback && codePage != declared && HoldsItemTexts(item, codePage))
            return codePage;
    return declared ? declared : fallback;
}

CString ObjectName(const AttachmentEntry& entry)
{
    for (const Text* name : {&entry.displayName, &entry.longFileName, &entry.fileName})
        if (*name && !(*name)->empty())
            return ItemText(*name);
    return CString(u"Unknown");
}

} // namespace recovery
