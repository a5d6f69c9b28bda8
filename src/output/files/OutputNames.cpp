/*
 * Turns a mail's subject, sender and date into the name its exported file gets, still without an
 * extension. Each text part is stripped of forbidden characters first and shortened second, so the
 * length rules measure what will really stand in the name. The parts are then joined in the order
 * the convention number picks, and the result becomes UTF-8 last, where the byte limit applies. No
 * state is kept between calls.
 */
#include "OutputNames.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "CodePage.h"
#include "FileTime.h"

namespace exportfiles {

namespace {

constexpr size_t kLongPart = 50;      // a part longer than this ...
constexpr size_t kLongPartCut = 40;   // ... keeps this many units
constexpr size_t kLongPath = 250;     // a part and its folder longer than this ...
constexpr size_t kShortenFrom = 15;   // ... with a part of at least this many units ...
constexpr size_t kShortPartCut = 10;  // ... keep this many
constexpr size_t kSenderMinBytes = 4; // a sender name of 3 bytes or less is left out

// The part of a text as the rules want it, or none when there is no text.
std::u16string CleanPart(std::u16string_view text, size_t exportDirLength)
{
    return ApplyLengthRules(RemoveNameCharacters(text), exportDirLength);
}

enum class DateOrder { DayMonthYear, YearMonthDay, MonthDayYear };

// Skips the length rules that the text parts go through; a missing date gives an empty part, which
// joins as nothing.
std::u16string DatePart(const std::optional<MailDay>& date, DateOrder order)
{
    if (!date)
        return {};
    std::array<char, 32> text{};
    const int y = date->year, m = date->month, d = date->day;
    switch (order) {
    case DateOrder::DayMonthYear:
        std::snprintf(text.data(), text.size(), "%02d-%02d-%04d", d, m, y);
        break;
    case DateOrder::YearMonthDay:
        std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", y, m, d);
        break;
    case DateOrder::MonthDayYear:
        std::snprintf(text.data(), text.size(), "%02d-%02d-%04d", m, d, y);
        break;
    }
    return codepage::Utf8ToUtf16(text.data());
}

} // namespace

std::optional<MailDay> MailDayOf(uint64_t fileTime)
{
    if (!fileTime)
        return std::nullopt;
    const int64_t seconds = filetime::ToUnixSeconds(fileTime);
    if (seconds < 0)
        return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!gmtime_r(&t, &fields))
        return std::nullopt;
    // tm counts years from 1900 and months from 0: fields 113, 1, 12 become 2013, 2, 12.
    return MailDay{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday};
}

bool IsRemovedNameCharacter(char16_t c)
{
    switch (c) {
    case u'\\': case u',': case u'/': case u':': case u'?':
    case u'*': case u'"': case u'<': case u'>': case u'|':
        return true;
    default:
        // Control characters are the range below 0x20, then DEL (0x7F) and the C1 block up to
        // 0x9F.
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

std::u16string RemoveNameCharacters(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text)
        if (!IsRemovedNameCharacter(c))
            out.push_back(c);
    return out;
}

std::u16string_view CutOnCharacter(std::u16string_view text, size_t units)
{
    if (text.size() <= units)
        return text;
    // A high surrogate as the last unit kept would lose its partner.
    if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    return text.substr(0, units);
}

// The second rule sees the result of the first. With a folder of 215 units, a part of 60 is cut to
// 40, and 40 + 215 = 255 is over 250, so 10 remain; with a folder of 210 the sum is exactly 250
// and the 40 stay.
std::u16string ApplyLengthRules(std::u16string part, size_t exportDirLength)
{
    if (part.size() > kLongPart)
        part = std::u16string(CutOnCharacter(part, kLongPartCut));
    if (part.size() + exportDirLength > kLongPath && part.size() >= kShortenFrom)
        part = std::u16string(CutOnCharacter(part, kShortPartCut));
    return part;
}

std::string FileNameOf(std::u16string_view name)
{
    if (name.empty())
        return "Unknown";
    // The length rules count UTF-16 units for one part at a time, so joined parts in a script of
    // three bytes a character can still pass the byte limit. The cut takes from the end, where
    // conventions 2 and 3 have the date.
    return std::string(codepage::CutUtf8(codepage::Utf16ToUtf8(name), kMaxNameBytes));
}

std::string MailFileName(const MailNameParts& parts, int convention, size_t exportDirLength)
{
    // The topic stands in only for an absent subject. One that is present but cleans to nothing
    // stays empty.
    std::u16string subject = u"Unknown";
    if (parts.subject)
        subject = CleanPart(*parts.subject, exportDirLength);
    else if (parts.conversationTopic)
        subject = CleanPart(*parts.conversationTopic, exportDirLength);

    // The sender and the date only where the convention names them.
    const auto sender = [&] {
        // Measured in UTF-8 before cleaning: "Bob" has 3 bytes and is left out, two Chinese
        // characters have 6 and stay.
        if (parts.senderName && codepage::Utf8Size(*parts.senderName) >= kSenderMinBytes)
            return CleanPart(*parts.senderName, exportDirLength);
        return std::u16string();
    };
    const auto date = [&parts](DateOrder order) { return DatePart(parts.date, order); };

    std::u16string name;
    // Parts are joined without a separator. An unlisted convention leaves the name empty, which
    // FileNameOf turns into "Unknown".
    switch (convention) {
    case 1: name = subject; break;
    case 2: name = subject + date(DateOrder::DayMonthYear); break;
    case 3: name = sender() + subject + date(DateOrder::YearMonthDay); break;
    case 4: name = date(DateOrder::DayMonthYear) + sender() + subject; break;
    case 5: name = date(DateOrder::YearMonthDay) + sender() + subject; break;
    case 6: name = date(DateOrder::MonthDayYear) + subject + sender(); break;
    case 7: name = date(DateOrder::YearMonthDay) + subject; break;
    default: break;
    }
    return FileNameOf(name);
}

std::string SubjectFileName(const std::optional<std::u16string>& subject, size_t exportDirLength)
{
    // The leading space appears only for an absent subject; an empty one gives plain "Unknown"
    // through FileNameOf.
    if (!subject)
        return " Unknown";
    return FileNameOf(CleanPart(*subject, exportDirLength));
}

} // namespace exportfiles
