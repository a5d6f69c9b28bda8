/*
 * Turns a stored message into one text attachment: appointments, meetings and tasks become an
 * iCalendar file, contacts and distribution lists a vCard, and other message classes give nothing.
 * KindPart picks the format from the message class, then lets the Add helpers append finished
 * lines to one growing string, so the order of the calls is the order of the output. Free text
 * goes through EscapeText and lines through FoldLine, while values with a syntax of their own,
 * such as dates and rules, are added unescaped. Binary properties are little-endian blobs, and
 * their readers check the length before taking a field with Le16 or Le32.
 */
#include "ItemParts.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "CodePage.h"
#include "ItemBuilder.h"
#include "ItemFields.h"

namespace imap {

namespace {

namespace fields = msgfile::fields;

// Finds a named property by its property set and its lid together, since the same lid may mean
// something else in another set. The first match in the message's order wins. The pointer goes
// into the message's own list, so it holds only while that list is unchanged.
const pstwriter::Property* Named(const pstwriter::Message& m, const pstwriter::Guid& set, uint32_t lid)
{
    for (const pstwriter::Property& p : m.props)
        if (p.named && p.named->propertySet == set && p.named->lid == lid)
            return &p;
    return nullptr;
}

// The text of a named property, or an empty string when it is absent or of another type; callers
// cannot tell the two apart and treat both as not stated.
std::u16string NamedText(const pstwriter::Message& m, const pstwriter::Guid& set, uint32_t lid)
{
    const pstwriter::Property* p = Named(m, set, lid);
    if (!p)
        return {};
    if (p->type == fields::type::Unicode) {
        std::u16string s;
        // Joins byte pairs low byte first, so 0x41 0x00 gives "A". The bound i + 1 leaves out an
        // odd last byte instead of reading past the end.
        for (size_t i = 0; i + 1 < p->data.size(); i += 2)
            s += static_cast<char16_t>(p->data[i] | p->data[i + 1] << 8);
        // Terminators stored with the text would otherwise make an empty value look filled, and
        // the fallbacks of the callers test for empty.
        while (!s.empty() && s.back() == 0)
            s.pop_back();
        return s;
    }
    if (p->type == fields::type::String8)
        return codepage::Utf8ToUtf16(std::string(p->data.begin(), p->data.end()));
    return {};
}

std::optional<uint64_t> NamedTime(const pstwriter::Message& m, const pstwriter::Guid& set, uint32_t lid)
{
    const pstwriter::Property* p = Named(m, set, lid);
    if (!p || p->type != fields::type::Time || p->data.size() < 8)
        return std::nullopt;
    // FILETIME is stored low byte first, so the loop runs from byte 7 down to byte 0 and shifts
    // each one in below the others.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p->data[static_cast<size_t>(i)];
    return v;
}

// "20240101T093000Z" of a FILETIME, any date from 1601 to 9999 (a birthday of 1955, a meeting of
// 2040): its UTC calendar fields by plain arithmetic, which no range of the system's time_t limits.
std::string UtcStamp(uint64_t fileTime)
{
    // A FILETIME counts units of 100 nanoseconds. For example, 116444736000000000 gives
    // 11644473600 seconds, which is day 134774 and second 0 of that day.
    const int64_t seconds = static_cast<int64_t>(fileTime / 10000000ULL);
    const int64_t days = seconds / 86400; // days since 1601-01-01, a Monday
    const int64_t secondOfDay = seconds % 86400;
    // Days since 0000-03-01 of the proleptic Gregorian calendar, then its 400-year eras.
    const int64_t z = days + 584694;
    // Each era of 400 years has 146097 days, so the leap year pattern repeats exactly. Day 134774
    // becomes z = 719468, which is era 4 and day 135080 of that era.
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing by 365: one each 1460 days, put back at each
    // century, and taken out again on the last day of the era. Day 135080 gives (135080 - 92 + 3 -
    // 0) / 365 = 369.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March here, so the leap day falls at the end and month lengths follow one
    // formula. Day 306 of the year gives mp = 10 and day 1, which the next lines turn into
    // January.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one more:
    // 369 + 4 * 400 + 1 = 1970.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The stamp has room for four digits of year. The empty result makes Add leave the whole
    // property out.
    if (year > 9999)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(day), static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

// Appends one folded line, or nothing for an empty value, so callers can pass optional values
// without testing them. The value is written as it stands, which RRULE needs because its
// semicolons are separators.
void Add(std::string& out, std::string_view name, const std::string& value)
{
    if (!value.empty())
        out += FoldLine(std::string(name) + ":" + value);
}

// The counterpart of Add for free text, where commas, semicolons and line breaks belong to the
// value and must be escaped. Escaping comes before folding, because it makes the line longer.
void AddText(std::string& out, std::string_view name, std::u16string_view value)
{
    if (!value.empty())
        out += FoldLine(std::string(name) + ":" + EscapeText(value));
}

pstwriter::Attachment TextAttachment(const std::u16string& name, const std::u16string& type, const std::string& text)
{
    pstwriter::Attachment a;
    // Attach method 1 means that the attachment's content is held by value, here in the data
    // filled below.
    a.props.push_back(pstwriter::Property::Int32(fields::tag::AttachMethod, 1));
    a.props.push_back(pstwriter::Property::Unicode(fields::tag::AttachLongFilename, name));
    a.props.push_back(pstwriter::Property::Unicode(fields::tag::AttachMimeTag, type));
    a.data.assign(text.begin(), text.end());
    return a;
}

// Neither reader checks bounds: the caller must know that 4 or 2 bytes are there. The top byte is
// widened to unsigned first, as shifting it as an int could reach the sign bit.
uint32_t Le32(std::span<const uint8_t> b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; }
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The parts of a series' recurrence (PidLidAppointmentRecur) that iCalendar states; dates are
// minutes since 1601 on the series' own clock.
struct Recurrence {
    std::string rule;                 // RRULE's value without COUNT or UNTIL; empty when not stated
    // An endType of 0x2022 ends the series after count occurrences and 0x2021 ends it by endDate;
    // AddRecurrence states no end for other values.
    uint32_t endType = 0, count = 0, startDate = 0, endDate = 0;
    std::vector<uint32_t> deleted;    // the dates of the occurrences deleted or changed
    std::vector<uint32_t> changedFrom; // the original starts of the changed ones
};

// Reads the recurrence blob; none when it is cut short or states a pattern iCalendar cannot.
std::optional<Recurrence> ReadRecurrence(std::span<const uint8_t> b)
{
    size_t at = 0;
    // Tells whether n more bytes are left at the current position. It also answers false once a
    // length taken from the blob has moved that position past the end.
    auto need = [&](size_t n) { return at + n <= b.size(); };
    if (!need(22))
        return std::nullopt;
    // The fixed head of the blob is 22 bytes long, with the frequency at 4, the pattern type at 6
    // and the period at 14. What follows it depends on the pattern type.
    const uint16_t frequency = Le16(b, 4), patternType = Le16(b, 6);
    const uint32_t period = Le32(b, 14);
    at = 22;
    uint32_t specific = 0, nth = 0;
    // These patterns carry one 4-byte value: a weekday mask for type 1 and a day of the month for
    // type 2. Type 4 has the value too, but its rule uses the last day instead. Type 3 carries a
    // mask and then the position in the month.
    if (patternType == 1 || patternType == 2 || patternType == 4) {
        if (!need(4))
            return std::nullopt;
        specific = Le32(b, at);
        at += 4;
    } else if (patternType == 3) {
        if (!need(8))
            return std::nullopt;
        specific = Le32(b, at);
        nth = Le32(b, at + 4);
        at += 8;
    } else if (patternType != 0) {
        return std::nullopt; // the Hijri patterns
    }
    Recurrence r;
    if (!need(16))
        return std::nullopt;
    r.endType = Le32(b, at);
    r.count = Le32(b, at + 4);
    const uint32_t firstDay = Le32(b, at + 8);
    const uint32_t deletedCount = Le32(b, at + 12);
    at += 16;
    // Dividing the bytes left avoids the overflow that multiplying the count could cause:
    // 0x40000000 * 4 is 0 in 32 bits. With 10 bytes left, at most 2 dates are accepted.
    if (deletedCount > (b.size() - at) / 4)
        return std::nullopt;
    for (uint32_t i = 0; i < deletedCount; ++i, at += 4)
        r.deleted.push_back(Le32(b, at));
    if (!need(4))
        return std::nullopt;
    const uint32_t modifiedCount = Le32(b, at);
    at += 4;
    if (modifiedCount > (b.size() - at) / 4)
        return std::nullopt;
    // The dates of the changed occurrences are skipped, as their original starts are read further
    // on. They must still be stepped over to reach the start and end dates.
    at += 4 * static_cast<size_t>(modifiedCount);
    if (!need(8))
        return std::nullopt;
    r.startDate = Le32(b, at);
    r.endDate = Le32(b, at + 4);
    at += 8;
    // The changed occurrences' original starts (the appointment's part of the blob).
    if (need(18)) {
        const uint16_t exceptions = Le16(b, at + 16);
        at += 18;
        // Each exception has 14 fixed bytes: new start, new end, original start at 8 and flags at
        // 12. Optional fields follow, and they must be stepped over exactly or the next exception
        // is read from the wrong place.
        for (uint16_t i = 0; i < exceptions && need(14); ++i) {
            r.changedFrom.push_back(Le32(b, at + 8));
            const uint16_t flags = Le16(b, at + 12);
            at += 14;
            // Goes through the flags from 0x1 to 0x100 in the order their fields are stored. Bits
            // 0x1 and 0x10 announce a text of variable length, the others a field of 4 bytes.
            for (uint16_t bit = 1; bit <= 0x100 && at <= b.size(); bit <<= 1) {
                if (!(flags & bit))
                    continue;
                if ((bit == 0x1 || bit == 0x10) && need(4))
                    at += 4 + Le16(b, at + 2); // the length, the length again, the 8-bit text
                else
                    at += 4;
            }
        }
    }
    // The index is both the bit number in a weekday mask and the number of the first day of the
    // week, with Sunday as 0.
    static constexpr const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    // Lists the days of a mask from Sunday on: 0x0A has bits 1 and 3 set and gives "MO,WE". Bits
    // above 6 are ignored.
    auto days = [&](uint32_t mask) {
        std::string out;
        for (int d = 0; d < 7; ++d)
            if (mask & (1u << d))
                out += (out.empty() ? "" : ",") + std::string(kDays[d]);
        return out;
    };
    const bool yearly = frequency == 0x200D;
    const uint32_t months = yearly ? std::max<uint32_t>(period / 12, 1) : std::max<uint32_t>(period, 1);
    const std::string interval = ";INTERVAL=";
    switch (patternType) {
    case 0:
        // The period of a daily pattern is in minutes, so 4320 means every 3 days. The lower bound
        // of 1 keeps out INTERVAL=0, which iCalendar does not allow.
        r.rule = "FREQ=DAILY" + interval + std::to_string(std::max<uint32_t>(period / 1440, 1));
        break;
    case 1:
        // The weekly period is already in weeks. WKST matters when the interval is above 1,
        // because it decides which days fall into the same week; the modulo keeps a bad first day
        // inside the table.
        r.rule = "FREQ=WEEKLY" + interval + std::to_string(std::max<uint32_t>(period, 1)) + ";BYDAY=" + days(specific) +
                 ";WKST=" + kDays[firstDay % 7];
        break;
    case 2:
    case 4:
        r.rule = std::string(yearly ? "FREQ=YEARLY" : "FREQ=MONTHLY") + interval + std::to_string(months) +
                 ";BYMONTHDAY=" + (patternType == 4 ? std::string("-1") : std::to_string(specific));
        break;
    default:
        // BYSETPOS picks from the days that BYDAY lists, and position 5 stands for the last. A
        // monthly pattern with mask 0x3E and position 5 gives BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1,
        // the last weekday of the month.
        r.rule = std::string(yearly ? "FREQ=YEARLY" : "FREQ=MONTHLY") + interval + std::to_string(months) +
                 ";BYDAY=" + days(specific) + ";BYSETPOS=" + (nth >= 5 ? std::string("-1") : std::to_string(nth));
        break;
    }
    // Without a day the rule would hold an empty BYDAY. Giving up here makes AddRecurrence write
    // neither RRULE nor EXDATE, which leaves a single event.
    if (days(specific).empty() && (patternType == 1 || patternType == 3))
        return std::nullopt;
    return r;
}

// The series' RRULE and EXDATE, and a VEVENT per changed occurrence that the message carries.
void AddRecurrence(std::string& ics, const pstwriter::Message& message, uint64_t start)
{
    // Only RRULE and EXDATE are written here, inside the VEVENT still open. The changed
    // occurrences come from ChangedOccurrences, once that VEVENT is closed.
    const pstwriter::Property* blob = Named(message, pstwriter::kPsetidAppointment, 0x8216);
    const auto r = blob ? ReadRecurrence(blob->data) : std::nullopt;
    if (!r)
        return;
    // An occurrence on a date of the series' clock starts that many minutes after the first one.
    auto at = [&](uint32_t date) {
        // A minute is 600000000 FILETIME units, so a date 1440 minutes after startDate is start
        // plus 864000000000. The subtraction is signed so that an earlier date moves back instead
        // of wrapping.
        return start + (static_cast<int64_t>(date) - static_cast<int64_t>(r->startDate)) * 600000000LL;
    };
    std::string rule = r->rule;
    // COUNT and UNTIL exclude each other in an RRULE, so at most one is added. UNTIL is inclusive
    // and gets the start time of the last date, which keeps that day's occurrence in the series.
    if (r->endType == 0x2022 && r->count > 0)
        rule += ";COUNT=" + std::to_string(r->count);
    else if (r->endType == 0x2021 && r->endDate >= r->startDate)
        rule += ";UNTIL=" + UtcStamp(at(r->endDate));
    Add(ics, "RRULE", rule);
    for (const uint32_t date : r->deleted) {
        // The deleted list also holds the dates of changed occurrences, and an EXDATE for those
        // would remove an occurrence that was only moved or edited. Dividing by 1440 compares
        // whole days, because the original start may include a time of day: 144540 and 144000 are
        // both day 100.
        const bool changed = std::any_of(r->changedFrom.begin(), r->changedFrom.end(),
                                         [&](uint32_t from) { return from / 1440 == date / 1440; });
        if (!changed)
            Add(ics, "EXDATE", UtcStamp(at(date)));
    }
}

// The changed occurrences among the message's attachments: each its own VEVENT of the series' UID.
std::string ChangedOccurrences(const pstwriter::Message& message, const std::string& uid,
                               const std::u16string& subject, const std::u16string& location)
{
    std::string out;
    for (const pstwriter::Attachment& a : message.attachments) {
        const auto flags = fields::Long(a.props, 0x7FFD);
        // Only an embedded message flagged with 0x2 is a changed occurrence; ordinary attachments
        // of the appointment are passed over.
        if (!a.embedded || !flags || !(*flags & 0x2))
            continue;
        const pstwriter::Message& occurrence = *a.embedded;
        // The start of the occurrence it replaces: PidTagExceptionReplaceTime of the attachment, else
        // PidLidExceptionReplaceTime of the occurrence.
        auto replaced = fields::Time(a.props, 0x7FF9);
        if (!replaced)
            replaced = NamedTime(occurrence, pstwriter::kPsetidAppointment, 0x8228);
        // RECURRENCE-ID is what ties the VEVENT to one occurrence. Without it, a second VEVENT of
        // the same UID would compete with the series itself.
        if (!replaced)
            continue;
        const uint32_t cp = fields::MessageCodePage(occurrence);
        out += "BEGIN:VEVENT\r\n";
        Add(out, "UID", uid);
        // DTSTAMP is mandatory in a VEVENT, so a message without a delivery time gets 1970-01-01,
        // which is what the constant stands for.
        Add(out, "DTSTAMP", UtcStamp(fields::Time(message.props, fields::tag::MessageDeliveryTime).value_or(116444736000000000ULL)));
        Add(out, "RECURRENCE-ID", UtcStamp(*replaced));
        const auto start = NamedTime(occurrence, pstwriter::kPsetidAppointment, 0x820D);
        const auto end = NamedTime(occurrence, pstwriter::kPsetidAppointment, 0x820E);
        // The occurrence's own start comes first, then the one on the attachment, then the start
        // it replaces, so that an occurrence with only its text changed stays where it was.
        Add(out, "DTSTART", UtcStamp(start.value_or(fields::Time(a.props, 0x7FFB).value_or(*replaced))));
        // An end is written only if one of the two sources has it, so the final 0 is not reached.
        if (end || fields::Time(a.props, 0x7FFC))
            Add(out, "DTEND", UtcStamp(end.value_or(fields::Time(a.props, 0x7FFC).value_or(0))));
        // An occurrence with no subject or location of its own takes over that of the series.
        const std::u16string own = fields::Text(occurrence.props, fields::tag::Subject, cp).value_or(std::u16string());
        AddText(out, "SUMMARY", own.empty() ? subject : own);
        const std::u16string where = NamedText(occurrence, pstwriter::kPsetidAppointment, 0x8208);
        AddText(out, "LOCATION", where.empty() ? location : where);
        out += "END:VEVENT\r\n";
    }
    return out;
}

// The task's status, its percent complete and its owner.
void AddTaskFields(std::string& ics, const pstwriter::Message& message)
{
    if (const pstwriter::Property* p = Named(message, pstwriter::kPsetidTask, 0x8101); p && p->data.size() >= 4) {
        // Indexed by the stored status. A VTODO knows only four states, so values 0 and 3 share
        // NEEDS-ACTION, and a value of 5 or more writes no STATUS.
        static constexpr const char* kStatus[] = {"NEEDS-ACTION", "IN-PROCESS", "COMPLETED", "NEEDS-ACTION", "CANCELLED"};
        const uint32_t status = Le32(p->data, 0);
        if (status < 5)
            Add(ics, "STATUS", kStatus[status]);
    }
    if (const pstwriter::Property* p = Named(message, pstwriter::kPsetidTask, 0x8102); p && p->data.size() >= 8) {
        // The fraction is a little-endian double. Its bits are put together as an integer and
        // copied over, which does not depend on the byte order of the machine.
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | p->data[static_cast<size_t>(i)];
        double fraction = 0;
        std::memcpy(&fraction, &bits, sizeof fraction);
        // The range test also rejects NaN, which fails both comparisons, and keeps the conversion
        // to int defined. Adding 0.5 rounds to the nearest percent: 0.666 gives 67.
        if (fraction >= 0 && fraction <= 1)
            Add(ics, "PERCENT-COMPLETE", std::to_string(static_cast<int>(fraction * 100 + 0.5)));
    }
    if (const std::u16string owner = NamedText(message, pstwriter::kPsetidTask, 0x811F); !owner.empty()) {
        std::string name = codepage::Utf16ToUtf8(owner);
        // CN is written in quotes, and a quote inside the name would end it early.
        std::erase(name, '"');
        // The owner may be a plain name rather than an address. ORGANIZER needs a URI in either
        // case, so a name gets a placeholder URI and shows only in CN.
        const bool address = owner.find(u'@') != std::u16string::npos && owner.find(u' ') == std::u16string::npos;
        ics += FoldLine("ORGANIZER;CN=\"" + name + "\":" + (address ? "mailto:" + name : std::string("invalid:nomail")));
    }
}

// A one-off entry id's display name and address; none when it is not one.
std::optional<std::pair<std::u16string, std::u16string>> OneOffMember(std::span<const uint8_t> e)
{
    if (e.size() < 24)
        return std::nullopt;
    // The flags at 22 tell how the texts that follow are stored: two bytes per character when
    // 0x8000 is set, otherwise one.
    const bool unicode = (Le16(e, 22) & 0x8000) != 0;
    std::vector<std::u16string> texts;
    size_t at = 24;
    // Reads up to three terminated texts one after the other. An empty text still counts, so the
    // positions hold, and a last text without its terminator ends with the data.
    for (int i = 0; i < 3 && at < e.size(); ++i) {
        std::u16string text;
        if (unicode) {
            for (; at + 1 < e.size() && (e[at] || e[at + 1]); at += 2)
                text += static_cast<char16_t>(Le16(e, at));
            at += 2;
        } else {
            size_t end = at;
            while (end < e.size() && e[end])
                ++end;
            text = codepage::Utf8ToUtf16(codepage::Latin1ToUtf8(e.subspan(at, end - at)));
            at = end + 1;
        }
        texts.push_back(std::move(text));
    }
    if (texts.size() < 3)
        return std::nullopt;
    // The first text is the display name and the third the address; the one between them is not
    // used.
    return std::pair(texts[0], texts[2]);
}

// The contact's other e-mail addresses, its phones, addresses and birthday.
void AddContactFields(std::string& vcf, const pstwriter::Message& message, uint32_t cp)
{
    auto text = [&](uint16_t id) { return fields::Text(message.props, id, cp).value_or(std::u16string()); };
    // The first e-mail address is written by KindPart before this call, so these two follow it in
    // the card.
    for (const uint32_t lid : {0x8093u, 0x80A3u})
        AddText(vcf, "EMAIL;TYPE=INTERNET", NamedText(message, pstwriter::kPsetidAddress, lid));
    // The order here is the order in the card. Several ids may share a name, which gives several
    // lines, and an id without a number gives none.
    static constexpr std::pair<uint16_t, const char*> kPhones[] = {
        {0x3A08, "TEL;TYPE=WORK,VOICE"}, {0x3A1B, "TEL;TYPE=WORK,VOICE"}, {0x3A09, "TEL;TYPE=HOME,VOICE"},
        {0x3A2F, "TEL;TYPE=HOME,VOICE"}, {0x3A1C, "TEL;TYPE=CELL"}, {0x3A24, "TEL;TYPE=WORK,FAX"},
        {0x3A25, "TEL;TYPE=HOME,FAX"}, {0x3A23, "TEL;TYPE=FAX"}, {0x3A21, "TEL;TYPE=PAGER"}, {0x3A1E, "TEL;TYPE=CAR"},
        {0x3A2D, "TEL;TYPE=ISDN"}, {0x3A1A, "TEL;TYPE=PREF"}, {0x3A1F, "TEL;TYPE=VOICE"}, {0x3A57, "TEL;TYPE=WORK"},
        {0x3A2E, "TEL;TYPE=VOICE;X-ASSISTANT"}, {0x3A02, "TEL;TYPE=VOICE;X-CALLBACK"}, {0x3A1D, "TEL;TYPE=VOICE;X-RADIO"},
        {0x3A4B, "TEL;TYPE=TEXTPHONE"}};
    for (const auto& [id, name] : kPhones)
        AddText(vcf, name, text(id));
    // ADR: post office box; extended address; street; locality; region; postal code; country.
    auto address = [&](const char* type, std::initializer_list<std::u16string> parts) {
        // The first two ADR fields are left empty: this semicolon and the one before the first
        // part stand for them. Callers must therefore pass exactly five parts, from street to
        // country, giving ";;street;locality;region;postal code;country".
        std::string value = ";";
        bool any = false;
        for (const std::u16string& part : parts) {
            value += ";" + EscapeText(part);
            any = any || !part.empty();
        }
        // FoldLine is called directly because AddText would escape the separators as well. Without
        // this test an address with no parts would still give a line of bare semicolons.
        if (any)
            vcf += FoldLine(std::string("ADR;TYPE=") + type + ":" + value);
    };
    // The business address under its named properties, else under the tags of the work address.
    auto work = [&](uint32_t lid, uint16_t id) {
        const std::u16string named = NamedText(message, pstwriter::kPsetidAddress, lid);
        return named.empty() ? text(id) : named;
    };
    address("WORK", {work(0x8045, 0x3A29), work(0x8046, 0x3A27), work(0x8047, 0x3A28), work(0x8048, 0x3A2A),
                     work(0x8049, 0x3A26)});
    address("HOME", {text(0x3A5D), text(0x3A59), text(0x3A5C), text(0x3A5B), text(0x3A5A)});
    address("POSTAL", {text(0x3A63), text(0x3A5F), text(0x3A62), text(0x3A61), text(0x3A60)});
    // The birthday is a day stored as an instant near its midnight: the day of that instant plus
    // twelve hours is the day whatever the zone it was stored from.
    if (const auto birthday = fields::Time(message.props, 0x3A42)) {
        // A birthday of 10 June 1955 stored from a zone two hours ahead of UTC is 9 June 22:00
        // UTC; twelve hours later it is 10 June 10:00, the right day.
        const std::string stamp = UtcStamp(*birthday + 12ULL * 3600 * 10000000ULL);
        // The stamp is empty past the year 9999, and taking a substring from position 4 would then
        // throw.
        if (stamp.size() >= 8)
            Add(vcf, "BDAY", stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2));
    }
}

// A distribution list's members, each as its address (and its name where it has another).
void AddMembers(std::string& vcf, const pstwriter::Message& message)
{
    const pstwriter::Property* list = Named(message, pstwriter::kPsetidAddress, 0x8054);
    if (!list || list->data.size() < 4)
        return;
    const std::span<const uint8_t> b(list->data);
    // The list starts with a count and then one 4-byte offset per member, measured from the start
    // of the data. The count is cut to the offsets that fit: 40 bytes hold at most 9, whatever the
    // count says.
    const uint32_t count = std::min<uint32_t>(Le32(b, 0), static_cast<uint32_t>((b.size() - 4) / 4));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t from = Le32(b, 4 + 4 * i);
        // No lengths are stored: a member ends where the next begins, and the last one at the end
        // of the data.
        const uint32_t to = i + 1 < count ? Le32(b, 8 + 4 * i) : static_cast<uint32_t>(b.size());
        // Offsets that run backwards or past the end cost only the member concerned; the others
        // are still read.
        if (from > to || to > b.size())
            continue;
        const auto member = OneOffMember(b.subspan(from, to - from));
        if (!member || member->second.empty())
            continue;
        std::string name = codepage::Utf16ToUtf8(member->first);
        std::erase(name, '"');
        vcf += FoldLine("X-ADDRESSBOOKSERVER-MEMBER;X-CN=\"" + name + "\":mailto:" + codepage::Utf16ToUtf8(member->second));
    }
}

} // namespace

// Escapes text for a value of iCalendar or vCard. It works on UTF-8 bytes, which is possible
// because the characters it looks for are ASCII and do not occur inside a longer sequence.
std::string EscapeText(std::u16string_view text)
{
    std::string out;
    const std::string utf8 = codepage::Utf16ToUtf8(text);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\n";
            // CR LF counts as one line break, like a CR or an LF alone, so Windows text does not
            // come out with doubled lines.
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
            out += c;
        }
    }
    return out;
}

// Breaks a line so that none is longer than 75 bytes, without its line break, and adds the final
// CR LF itself, so callers must not. A reader joins the pieces by removing each break and the
// space after it.
std::string FoldLine(std::string_view line)
{
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < line.size();) {
        size_t n = 1; // the bytes of this UTF-8 sequence
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        // A sequence cut off at the end of the text counts only the bytes that are there.
        n = std::min(n, line.size() - i);
        // The whole sequence moves to the next line when it does not fit: at width 74, a character
        // of 3 bytes would end at 77. The new width is 1 because the leading space counts too.
        if (width + n > 75) {
            out += "\r\n ";
            width = 1;
        }
        out.append(line.substr(i, n));
        width += n;
        i += n;
    }
    out += "\r\n";
    return out;
}

// Builds the attachment for the message's class, or none for a class without a format here. The
// uid is written to calendar parts only, and the same one must go to the series and its changed
// occurrences.
std::optional<pstwriter::Attachment> KindPart(const pstwriter::Message& message, const std::string& uid)
{
    const uint32_t cp = fields::MessageCodePage(message);
    const std::u16string cls = fields::Text(message.props, 0x001A, cp).value_or(std::u16string());
    const std::u16string subject = fields::Text(message.props, fields::tag::Subject, cp).value_or(std::u16string());
    const std::u16string body = fields::Text(message.props, fields::tag::Body, cp).value_or(std::u16string());
    // Compares by prefix, so a class derived from a standard one, such as IPM.Contact.Custom, is
    // handled like it. Case is ignored for ASCII only, since tolower is not defined for values
    // beyond an unsigned char.
    auto is = [&](std::u16string_view prefix) {
        return cls.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), cls.begin(), [](char16_t a, char16_t b) {
                   return (a < 0x80 ? std::tolower(a) : a) == (b < 0x80 ? std::tolower(b) : b);
               });
    };
    const bool appointment = is(u"IPM.Appointment") || is(u"IPM.Schedule.Meeting");
    const bool task = is(u"IPM.Task");
    if (appointment || task) {
        std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvan//Recovered items//EN\r\n";
        ics += appointment ? "BEGIN:VEVENT\r\n" : "BEGIN:VTODO\r\n";
        Add(ics, "UID", uid);
        const auto stamp = fields::Time(message.props, fields::tag::MessageDeliveryTime);
        Add(ics, "DTSTAMP", UtcStamp(stamp.value_or(116444736000000000ULL)));
        AddText(ics, "SUMMARY", subject);
        if (appointment) {
            if (const auto start = NamedTime(message, pstwriter::kPsetidAppointment, 0x820D))
                Add(ics, "DTSTART", UtcStamp(*start));
            if (const auto end = NamedTime(message, pstwriter::kPsetidAppointment, 0x820E))
                Add(ics, "DTEND", UtcStamp(*end));
            AddText(ics, "LOCATION", NamedText(message, pstwriter::kPsetidAppointment, 0x8208));
            // The dates of the recurrence are worked out from the first start, so an appointment
            // without one gets no rule.
            if (const auto start = NamedTime(message, pstwriter::kPsetidAppointment, 0x820D))
                AddRecurrence(ics, message, *start);
        } else {
            if (const auto start = NamedTime(message, pstwriter::kPsetidTask, 0x8104))
                Add(ics, "DTSTART", UtcStamp(*start));
            if (const auto due = NamedTime(message, pstwriter::kPsetidTask, 0x8105))
                Add(ics, "DUE", UtcStamp(*due));
            AddTaskFields(ics, message);
        }
        AddText(ics, "DESCRIPTION", body);
        ics += appointment ? "END:VEVENT\r\n" : "END:VTODO\r\n";
        // The changed occurrences are VEVENTs beside the series, not inside it, so they come after
        // its END line. The subject and location of the series go along as their fallbacks.
        if (appointment)
            ics += ChangedOccurrences(message, uid, subject, NamedText(message, pstwriter::kPsetidAppointment, 0x8208));
        ics += "END:VCALENDAR\r\n";
        return TextAttachment(appointment ? u"item.ics" : u"task.ics", u"text/calendar", ics);
    }
    const bool contact = is(u"IPM.Contact");
    const bool list = is(u"IPM.DistList");
    if (!contact && !list)
        return std::nullopt;
    std::u16string name = fields::Text(message.props, fields::tag::DisplayName, cp).value_or(std::u16string());
    if (name.empty())
        name = subject;
    std::string vcf = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // FN is mandatory in a vCard and AddText leaves out empty values, so there has to be a name of
    // some kind.
    AddText(vcf, "FN", name.empty() ? std::u16string(u"Unnamed") : name);
    if (contact) {
        const std::u16string surname = fields::Text(message.props, 0x3A11, cp).value_or(std::u16string());
        const std::u16string given = fields::Text(message.props, 0x3A06, cp).value_or(std::u16string());
        // N is mandatory too and is written even when both names are empty. Its parts are escaped
        // one by one so that the semicolons between them stay separators: "N:Doe;Jane;;;".
        vcf += FoldLine("N:" + EscapeText(surname) + ";" + EscapeText(given) + ";;;");
        AddText(vcf, "EMAIL;TYPE=INTERNET", NamedText(message, pstwriter::kPsetidAddress, 0x8083));
        AddText(vcf, "ORG", fields::Text(message.props, 0x3A16, cp).value_or(std::u16string()));
        AddContactFields(vcf, message, cp);
    } else {
        vcf += FoldLine("N:" + EscapeText(name) + ";;;;");
        // Version 3.0 has no property of its own for groups, so an extension marks the card as
        // one, and AddMembers lists the members in the same manner.
        vcf += "X-ADDRESSBOOKSERVER-KIND:group\r\n";
        AddMembers(vcf, message);
    }
    AddText(vcf, "NOTE", body);
    vcf += "END:VCARD\r\n";
    return TextAttachment(list ? u"list.vcf" : u"contact.vcf", u"text/vcard", vcf);
}

} // namespace imap
