// The item recipes: which properties each kind of item gets, and the values they hold.
#include "ItemBuilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <utility>

#include "ndb/Crc.h"

namespace pstwriter {

namespace {

// The two bytes fill the low half of Data1, low byte first: MakeSet(0x02, 0x20) gives
// {00062002-0000-0000-C000-000000000046}. The other fourteen bytes are common to the sets built
// here.
constexpr Guid MakeSet(uint8_t low, uint8_t second)
{
    // {000620xx-0000-0000-C000-000000000046} as stored: Data1..Data3 little-endian, then Data4.
    return Guid{low, second, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}

// Property tags written by the recipes.
namespace tag {
// These are bare property ids. The type is not part of them: it follows from the PropertyList
// method a recipe calls, so the method has to suit the property.
constexpr uint16_t Importance = 0x0017, MessageClass = 0x001A, Priority = 0x0026, Sensitivity = 0x0036;
constexpr uint16_t Subject = 0x0037, ClientSubmitTime = 0x0039, SentRepresentingSearchKey = 0x003B;
constexpr uint16_t SentRepresentingEntryId = 0x0041, SentRepresentingName = 0x0042;
constexpr uint16_t StartDate = 0x0060, EndDate = 0x0061;
constexpr uint16_t SentRepresentingAddressType = 0x0064, SentRepresentingEmailAddress = 0x0065;
constexpr uint16_t ConversationTopic = 0x0070, SenderEntryId = 0x0C19, SenderName = 0x0C1A;
constexpr uint16_t SenderSearchKey = 0x0C1D, SenderAddressType = 0x0C1E, SenderEmailAddress = 0x0C1F;
constexpr uint16_t RecipientType = 0x0C15, DisplayBcc = 0x0E02, DisplayCc = 0x0E03, DisplayTo = 0x0E04;
constexpr uint16_t MessageDeliveryTime = 0x0E06, MessageFlags = 0x0E07, Responsibility = 0x0E0F;
constexpr uint16_t HasAttachments = 0x0E1B, NormalizedSubject = 0x0E1D, RtfInSync = 0x0E1F;
constexpr uint16_t AttachSize = 0x0E20, ObjectType = 0x0FFE, EntryId = 0x0FFF;
constexpr uint16_t Body = 0x1000, RtfCompressed = 0x1009, Html = 0x1013;
constexpr uint16_t DisplayName = 0x3001, AddressType = 0x3002, EmailAddress = 0x3003;
constexpr uint16_t CreationTime = 0x3007, LastModificationTime = 0x3008, SearchKey = 0x300B;
constexpr uint16_t AttachExtension = 0x3703, AttachFilename = 0x3704, AttachMethod = 0x3705;
constexpr uint16_t AttachLongFilename = 0x3707, RenderingPosition = 0x370B, AttachMimeTag = 0x370E;
constexpr uint16_t AttachContentId = 0x3712, AttachContentLocation = 0x3713;
constexpr uint16_t DisplayType = 0x3900, SmtpAddress = 0x39FE, GivenName = 0x3A06;
constexpr uint16_t BusinessTelephoneNumber = 0x3A08, Surname = 0x3A11, CompanyName = 0x3A16;
constexpr uint16_t HomeTelephoneNumber = 0x3A09, MobileTelephoneNumber = 0x3A1C, Country = 0x3A26;
constexpr uint16_t Locality = 0x3A27, StateOrProvince = 0x3A28, StreetAddress = 0x3A29, PostalCode = 0x3A2A;
constexpr uint16_t Birthday = 0x3A42, HomeAddressCity = 0x3A59, HomeAddressCountry = 0x3A5A;
constexpr uint16_t HomeAddressPostalCode = 0x3A5B, HomeAddressStateOrProvince = 0x3A5C, HomeAddressStreet = 0x3A5D;
constexpr uint16_t TransmittableDisplayName = 0x3A20, InternetCodepage = 0x3FDE, MessageCodepage = 0x3FFD;
constexpr uint16_t SenderSmtpAddress = 0x5D01, SentRepresentingSmtpAddress = 0x5D02;
} // namespace tag

// LIDs of the named properties, by property set.
namespace lid {
// PSETID_Address
constexpr uint32_t FileUnder = 0x8005, AddressBookProviderArrayType = 0x8029;
constexpr uint32_t DistributionListChecksum = 0x804C, DistributionListName = 0x8053;
constexpr uint32_t DistributionListOneOffMembers = 0x8054, DistributionListMembers = 0x8055;
constexpr uint32_t Email1DisplayName = 0x8080, Email1AddressType = 0x8082, Email1EmailAddress = 0x8083;
constexpr uint32_t Email1OriginalDisplayName = 0x8084, Email1OriginalEntryId = 0x8085;
// PSETID_Task
constexpr uint32_t TaskStatus = 0x8101, PercentComplete = 0x8102, TeamTask = 0x8103;
constexpr uint32_t TaskStartDate = 0x8104, TaskDueDate = 0x8105, TaskDateCompleted = 0x810F;
constexpr uint32_t TaskState = 0x8113, TaskComplete = 0x811C, TaskOwner = 0x811F;
constexpr uint32_t TaskFRecurring = 0x8126, TaskOwnership = 0x8129;
// PSETID_Appointment
constexpr uint32_t BusyStatus = 0x8205, Location = 0x8208, AppointmentStartWhole = 0x820D;
constexpr uint32_t AppointmentEndWhole = 0x820E, AppointmentDuration = 0x8213, AppointmentSubType = 0x8215;
constexpr uint32_t AppointmentStateFlags = 0x8217, Recurring = 0x8223, ClipStart = 0x8235, ClipEnd = 0x8236;
constexpr uint32_t AppointmentRecur = 0x8216, RecurrenceType = 0x8231, TimeZoneStruct = 0x8233, TimeZoneDescription = 0x8234;
// AddContact writes these five under kPsetidAddress. A LID means something only together with its
// property set, so the set passed with it matters as much as the number.
constexpr uint32_t WorkAddressStreet = 0x8045, WorkAddressCity = 0x8046, WorkAddressState = 0x8047;
constexpr uint32_t WorkAddressPostalCode = 0x8048, WorkAddressCountry = 0x8049;
constexpr uint32_t ConferencingType = 0x8241;
// PSETID_Common
constexpr uint32_t ReminderDelta = 0x8501, ReminderTime = 0x8502, ReminderSet = 0x8503;
constexpr uint32_t CommonStart = 0x8516, CommonEnd = 0x8517, ReminderSignalTime = 0x8560;
// PSETID_Log
constexpr uint32_t LogType = 0x8700, LogStart = 0x8706, LogDuration = 0x8707, LogEnd = 0x8708;
constexpr uint32_t LogFlags = 0x870C, LogTypeDesc = 0x8712;
// PSETID_Note
constexpr uint32_t NoteColor = 0x8B00, NoteWidth = 0x8B02, NoteHeight = 0x8B03, NoteX = 0x8B04, NoteY = 0x8B05;
} // namespace lid

// Bits that AddCommon combines into MessageFlags, so each must stay a separate bit.
constexpr int32_t kMsgFlagRead = 0x01, kMsgFlagUnsent = 0x08, kMsgFlagHasAttach = 0x10;
constexpr int32_t kAttachByValue = 1, kAttachEmbeddedMessage = 5;
// Times are counted in ticks of 100 nanoseconds: 60 seconds of 10,000,000 ticks make 600,000,000.
constexpr uint64_t kTicksPerMinute = 600000000ULL;

// The properties of one object, added in order.
class PropertyList {
public:
    // Keeps a reference to the caller's vector, which must outlive the list. Properties are
    // appended as they come, with no check for an id that is already there, so a recipe must add
    // each property once.
    explicit PropertyList(std::vector<Property>& out) : m_out(out) {}

    void Text(uint16_t id, const std::u16string& v) { m_out.push_back(Property::Unicode(id, v)); }
    void Long(uint16_t id, int32_t v) { m_out.push_back(Property::Int32(id, v)); }
    void Bool(uint16_t id, bool v) { m_out.push_back(Property::Bool(id, v)); }
    void Time(uint16_t id, uint64_t v) { m_out.push_back(Property::Time(id, v)); }
    void Bin(uint16_t id, std::vector<uint8_t> v) { m_out.push_back(Property::Binary(id, std::move(v))); }

    // The overloads that take a set write a named property: the id passed is 0 as a placeholder,
    // and the set and LID identify the property instead.
    void Text(const Guid& set, uint32_t l, const std::u16string& v) { m_out.push_back(Property::Unicode(0, v).Named(set, l)); }
    void Long(const Guid& set, uint32_t l, int32_t v) { m_out.push_back(Property::Int32(0, v).Named(set, l)); }
    void Bool(const Guid& set, uint32_t l, bool v) { m_out.push_back(Property::Bool(0, v).Named(set, l)); }
    void Time(const Guid& set, uint32_t l, uint64_t v) { m_out.push_back(Property::Time(0, v).Named(set, l)); }
    // The type can be overridden for values that are laid out as bytes beforehand: AddDistList
    // passes 0x1102 (multi-valued binary) with the output of MultiValueBinary.
    void Bin(const Guid& set, uint32_t l, std::vector<uint8_t> v, uint16_t type = 0x0102)
    {
        Property p = Property::Binary(0, std::move(v)).Named(set, l);
        p.type = type;
        m_out.push_back(std::move(p));
    }
    void Double(const Guid& set, uint32_t l, double v)
    {
        // The double travels as its 64-bit pattern in an integer property whose type is then
        // changed: 1.0 is stored as 0x3FF0000000000000. Converting the value instead of its bits
        // would store 1.
        Property p = Property::Int64(0, static_cast<int64_t>(std::bit_cast<uint64_t>(v))).Named(set, l);
        p.type = 0x0005; // PT_DOUBLE
        m_out.push_back(std::move(p));
    }

private:
    std::vector<Property>& m_out;
};

// The text as little-endian UTF-16, whatever the byte order of the machine: "A" gives 41 00, and
// 00 00 after it when terminated. Surrogate pairs pass through as two units.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool terminate)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate)
        out.insert(out.end(), {0, 0});
    return out;
}

// Widens char by char without decoding, so it suits ASCII only, such as the class names in kKinds.
std::u16string Ascii(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

// "SMTP:ADDRESS" and a zero byte: the search key of an SMTP address.
std::vector<uint8_t> SearchKey(const std::u16string& email)
{
    std::vector<uint8_t> out{'S', 'M', 'T', 'P', ':'};
    for (char16_t c : email)
        out.push_back(static_cast<uint8_t>(c < 0x80 ? std::toupper(static_cast<int>(c)) : '?'));
    out.push_back(0);
    return out;
}

// The names of the recipients of one type in list order, parted by "; ", with the e-mail address
// in place of a missing name. Empty when no recipient has that type.
std::u16string JoinNames(const std::vector<ItemRecipient>& recipients, ItemRecipient::Type type)
{
    std::u16string out;
    for (const ItemRecipient& r : recipients) {
        if (r.type != type)
            continue;
        if (!out.empty())
            out += u"; ";
        out += r.address.name.empty() ? r.address.email : r.address.name;
    }
    return out;
}

bool HasAddress(const ItemAddress& a)
{
    return !a.name.empty() || !a.email.empty();
}

// Changes ASCII letters only and leaves other characters alone, so the result does not depend on
// the locale. The argument is taken by value and edited in place.
std::u16string Lower(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return s;
}

std::u16string ExtensionOf(const std::u16string& fileName)
{
    const size_t dot = fileName.rfind(u'.');
    // The extension keeps its dot and starts at the last one: "a.tar.gz" gives ".gz". A name
    // without a dot, one whose only dot comes first (".profile") and one that ends in a dot have
    // none.
    const bool none = dot == std::u16string::npos || dot == 0 || dot + 1 == fileName.size();
    return none ? std::u16string() : fileName.substr(dot);
}

std::u16string GuessMimeTag(const std::u16string& fileName)
{
    static const std::array<std::pair<std::u16string_view, std::u16string_view>, 12> kTypes{{
        {u".txt", u"text/plain"},
        {u".htm", u"text/html"},
        {u".html", u"text/html"},
        {u".csv", u"text/csv"},
        {u".xml", u"application/xml"},
        {u".json", u"application/json"},
        {u".pdf", u"application/pdf"},
        {u".zip", u"application/zip"},
        {u".png", u"image/png"},
        {u".jpg", u"image/jpeg"},
        {u".gif", u"image/gif"},
        {u".eml", u"message/rfc822"},
    }};
    // The whole extension has to match, in any ASCII case. A file without an extension matches
    // nothing, since the table's entries all begin with a dot, and gets the general binary type
    // like any unlisted one.
    const std::u16string ext = Lower(ExtensionOf(fileName));
    for (const auto& [e, mime] : kTypes)
        if (ext == e)
            return std::u16string(mime);
    return u"application/octet-stream";
}

// The 8.3 name of a file: the name itself when it fits, else the first six usable characters of its
// stem, "~1" and the first three of its extension, in capitals.
std::u16string ShortFileName(const std::u16string& fileName)
{
    const std::u16string ext = ExtensionOf(fileName);
    // ExtensionOf returns the tail of the name or nothing, so cutting its length off the end
    // leaves exactly the stem.
    const std::u16string stem = fileName.substr(0, fileName.size() - ext.size());
    // The range test has to come first: isalnum is defined only for values of an unsigned char
    // (and EOF), and a char16_t can be far larger.
    auto usable = [](char16_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); };
    // The limit of 4 for the extension counts its dot, which the last test steps over. With an
    // empty extension there is nothing to step over, and moving on by one would pass the end. A
    // name that fits keeps its case.
    const bool fits = stem.size() <= 8 && ext.size() <= 4 && !stem.empty() &&
                      std::all_of(stem.begin(), stem.end(), usable) &&
                      std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(), usable);
    if (fits)
        return fileName;
    // Takes the first n usable characters, skipping others rather than stopping at them.
    // "Quarterly report.html" gives "QUARTE" from the stem and "HTM" from the extension, where the
    // dot is skipped too, and so "QUARTE~1.HTM".
    auto upper = [&](const std::u16string& s, size_t n) {
        std::u16string out;
        for (char16_t c : s)
            if (usable(c) && out.size() < n)
                out += static_cast<char16_t>(std::toupper(static_cast<int>(c)));
        return out;
    };
    std::u16string out = upper(stem, 6);
    // A stem without any ASCII letter or digit leaves nothing to shorten, so the name becomes
    // "FILE~1", with the extension if that has usable characters.
    if (out.empty())
        out = u"FILE";
    out += u"~1";
    const std::u16string e = upper(ext, 3);
    if (!e.empty())
        out += u"." + e;
    return out;
}

void AddTimes(PropertyList& p, const ItemDescription& item, bool mail)
{
    // Zero means that a time is not known. Creation falls back to delivery, modification to
    // creation, and submission to delivery; what is still zero afterwards is left out rather than
    // written as a date in 1601.
    const uint64_t base = item.deliveryTime;
    const uint64_t created = item.creationTime ? item.creationTime : base;
    const uint64_t modified = item.modificationTime ? item.modificationTime : created;
    // The delivery and submission times are for mail alone; other kinds use the delivery time only
    // as the fallback for the two times below.
    if (mail && base)
        p.Time(tag::MessageDeliveryTime, base);
    if (mail && (item.submitTime || base))
        p.Time(tag::ClientSubmitTime, item.submitTime ? item.submitTime : base);
    if (created)
        p.Time(tag::CreationTime, created);
    if (modified)
        p.Time(tag::LastModificationTime, modified);
}

// Writes one address twice, as the sender and as the person represented, so that both sets of
// properties agree. An address with neither name nor e-mail adds nothing.
void AddSender(PropertyList& p, const ItemAddress& sender)
{
    if (!HasAddress(sender))
        return;
    const std::u16string name = sender.name.empty() ? sender.email : sender.name;
    p.Text(tag::SenderName, name);
    p.Text(tag::SentRepresentingName, name);
    // A sender known by name alone stops here: the address type, entry id and search key would
    // have no address to hold.
    if (sender.email.empty())
        return;
    p.Text(tag::SenderAddressType, u"SMTP");
    p.Text(tag::SenderEmailAddress, sender.email);
    p.Text(tag::SenderSmtpAddress, sender.email);
    p.Bin(tag::SenderEntryId, OneOffEntryId(sender));
    p.Bin(tag::SenderSearchKey, SearchKey(sender.email));
    p.Text(tag::SentRepresentingAddressType, u"SMTP");
    p.Text(tag::SentRepresentingEmailAddress, sender.email);
    p.Text(tag::SentRepresentingSmtpAddress, sender.email);
    p.Bin(tag::SentRepresentingEntryId, OneOffEntryId(sender));
    p.Bin(tag::SentRepresentingSearchKey, SearchKey(sender.email));
}

void AddBodies(PropertyList& p, const ItemDescription& item)
{
    p.Long(tag::MessageCodepage, static_cast<int32_t>(item.codePage));
    // 65001 is UTF-8. The HTML goes in below byte for byte, so item.html has to be UTF-8 already,
    // whatever item.codePage says.
    p.Long(tag::InternetCodepage, item.html.empty() ? static_cast<int32_t>(item.codePage) : 65001);
    if (!item.body.empty())
        p.Text(tag::Body, item.body);
    if (!item.html.empty())
        p.Bin(tag::Html, std::vector<uint8_t>(item.html.begin(), item.html.end()));
    // The RTF is stored behind a compression header by UncompressedRtf. The flag tells readers
    // that it matches the plain body, so a caller that gives both must keep their text the same.
    if (!item.rtf.empty()) {
        p.Bin(tag::RtfCompressed, UncompressedRtf(item.rtf));
        p.Bool(tag::RtfInSync, true);
    }
}

// The reminder of an appointment or a task, due at `at`.
void AddReminder(PropertyList& p, const ItemDescription& item, uint64_t at)
{
    // The flag is written in either case, as false when there is no reminder, and then nothing
    // else follows.
    p.Bool(kPsetidCommon, lid::ReminderSet, item.reminderMinutes.has_value());
    if (!item.reminderMinutes)
        return;
    // A negative lead time counts as zero, which puts the signal at the due time itself.
    const int32_t minutes = std::max(*item.reminderMinutes, 0);
    p.Long(kPsetidCommon, lid::ReminderDelta, minutes);
    // A task without a due date passes zero: it keeps the flag and the lead time but gets no
    // reminder times.
    if (at) {
        p.Time(kPsetidCommon, lid::ReminderTime, at);
        const uint64_t before = static_cast<uint64_t>(minutes) * kTicksPerMinute;
        // The times are unsigned, so a lead longer than `at` itself would wrap round to a huge
        // time; the signal then falls on `at`. Normally 15 minutes take off 9,000,000,000 ticks.
        p.Time(kPsetidCommon, lid::ReminderSignalTime, at > before ? at - before : at);
    }
}

// The pattern of a daily series of `count` occurrences from `start` to `end` (an appointment's
// recurrence blob, without exceptions; times in minutes since 1601).
// A daily series of `count` from `start` to `end`, on the UTC clock, with its deleted and changed
// occurrences (each changed one listed with its times and, when it has one, its location).
std::vector<uint8_t> DailyRecurrence(uint64_t start, uint64_t end, int32_t count, const AppointmentFields& a)
{
    std::vector<uint8_t> b;
    // Both helpers append low byte first. u16 keeps only the low 16 bits of its argument, which is
    // how u32 can be built from two calls.
    auto u16 = [&](uint32_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const uint32_t dayMinutes = 24 * 60;
    // Whole minutes: seconds are dropped by the division.
    const auto minutes = [](uint64_t t) { return static_cast<uint32_t>(t / kTicksPerMinute); };
    // Midnight of the first day. With a start at minute 3000, 3000 / 1440 is 2, so startDay is
    // 2880 and the series starts 120 minutes into the day, at 02:00.
    const uint32_t startDay = minutes(start) / dayMinutes * dayMinutes;
    // The day of the last occurrence, so count must be at least 1; AddAppointment sees to that. A
    // count of 5 from day 2880 ends on day 2880 + 4 * 1440 = 8640.
    const uint32_t endDay = startDay + static_cast<uint32_t>(count - 1) * dayMinutes;
    // Occurrences are numbered from zero: number 0 falls on startDay.
    const auto day = [&](int32_t occurrence) { return startDay + static_cast<uint32_t>(occurrence) * dayMinutes; };
    std::vector<uint32_t> deleted, modified;
    for (const int32_t d : a.deletedOccurrences)
        deleted.push_back(day(d));
    // A changed occurrence goes into both lists: its original day counts as deleted, and the day
    // it now starts on as modified. The two days are the same when only the time or place changed.
    for (const auto& c : a.changedOccurrences) {
        deleted.push_back(day(c.occurrence));
        modified.push_back(minutes(c.start) / dayMinutes * dayMinutes);
    }
    // The days are written in ascending order, while the callers' lists may come in any order and
    // the changed days were added behind the deleted ones. Duplicates stay, so a day should not be
    // given as both deleted and changed.
    std::sort(deleted.begin(), deleted.end());
    std::sort(modified.begin(), modified.end());
    u16(0x3004); u16(0x3004);            // reader and writer version
    u16(0x200A); u16(0);                 // daily, pattern type day
    u16(0);                              // Gregorian
    // This is always 0, because startDay is a whole number of days and the period is one day.
    u32(startDay % dayMinutes);          // first date time
    u32(dayMinutes);                     // every day
    u32(0);                              // not sliding
    u32(0x2022); u32(static_cast<uint32_t>(count)); // ends after `count` occurrences
    u32(0);                              // first day of week
    // Each list is its length followed by its days. The order is fixed: deleted days first, then
    // the modified ones.
    for (const auto* dates : {&deleted, &modified}) {
        u32(static_cast<uint32_t>(dates->size()));
        for (const uint32_t d : *dates)
            u32(d);
    }
    u32(startDay); u32(endDay);
    u32(0x3006); u32(0x3009);            // reader and writer version 2
    u32(minutes(start) - startDay);      // start and end offsets in the day
    // Measured from midnight of the first day, not of the day of the end: an appointment from
    // 23:00 to 01:00 has the offsets 1380 and 1500.
    u32(minutes(end) - startDay);
    u16(static_cast<uint32_t>(a.changedOccurrences.size()));
    // Added to an occurrence's midnight, this gives the start it had in the series: with startDay
    // 2880 and offset 120, occurrence 2 began at 5760 + 120 = 5880.
    const uint32_t offset = minutes(start) - startDay;
    // Exceptions follow the order of changedOccurrences, not the sorted days. The second pass
    // below has to walk the same list in the same order, since its entries match these by
    // position.
    for (const auto& c : a.changedOccurrences) {
        u32(minutes(c.start)); u32(minutes(c.end)); u32(day(c.occurrence) + offset);
        u16(c.location.empty() ? 0 : 0x0010); // the location changed
        // The text is present only when the flag above says so; a reader that finds the one
        // without the other loses its place in the rest of the blob.
        if (!c.location.empty()) {
            // The length is written twice, first with one added: a location of 6 characters gives
            // 7 and then 6. The text here is one byte a character, with a question mark for what
            // is not ASCII; the second pass holds it in full.
            u16(static_cast<uint32_t>(c.location.size() + 1));
            u16(static_cast<uint32_t>(c.location.size()));
            for (const char16_t ch : c.location)
                b.push_back(static_cast<uint8_t>(ch < 0x80 ? ch : u'?'));
        }
    }
    u32(0);                              // reserved block
    for (const auto& c : a.changedOccurrences) {
        u32(4); u32(0);                  // change highlight
        u32(0);                          // reserved block
        // The times and the UTF-16 location are repeated only for an exception that changed its
        // location; the others have just the highlight and the reserved block.
        if (!c.location.empty()) {
            u32(minutes(c.start)); u32(minutes(c.end)); u32(day(c.occurrence) + offset);
            u16(static_cast<uint32_t>(c.location.size()));
            for (const char16_t ch : c.location)
                u16(ch);
            u32(0);                      // reserved block
        }
    }
    u32(0);                              // reserved block
    return b;
}

void AddAppointment(PropertyList& p, const ItemDescription& item)
{
    const AppointmentFields& a = item.appointment;
    // An end before the start is moved to the start. Without this the unsigned difference below
    // would wrap and give a senseless duration.
    const uint64_t end = std::max(a.end, a.start);
    // The recurrence flag comes first, so that its named id sorts before the clip times a reader
    // takes as a series' own only after it.
    p.Bool(kPsetidAppointment, lid::Recurring, a.recurring);
    p.Time(kPsetidAppointment, lid::AppointmentStartWhole, a.start);
    p.Time(kPsetidAppointment, lid::AppointmentEndWhole, end);
    p.Time(kPsetidAppointment, lid::ClipStart, a.start);
    p.Time(kPsetidAppointment, lid::ClipEnd, end);
    // Ticks to whole minutes: an hour and a half is 54,000,000,000 / 600,000,000 = 90.
    p.Long(kPsetidAppointment, lid::AppointmentDuration, static_cast<int32_t>((end - a.start) / kTicksPerMinute));
    p.Text(kPsetidAppointment, lid::Location, a.location);
    p.Bool(kPsetidAppointment, lid::AppointmentSubType, a.allDay);
    p.Long(kPsetidAppointment, lid::BusyStatus, a.busyStatus);
    p.Long(kPsetidAppointment, lid::AppointmentStateFlags, 0);
    // A negative type means that the appointment has no conferencing, so the property is left out;
    // zero is a real value and is written.
    if (a.conferencingType >= 0)
        p.Long(kPsetidAppointment, lid::ConferencingType, a.conferencingType);
    // The pattern needs a positive count, because DailyRecurrence works out the last day from
    // count - 1. AddChangedOccurrences tests the same two fields, so that exception messages are
    // added just when the pattern lists them; keep both tests alike.
    if (a.recurring && a.dailyOccurrences > 0) {
        p.Long(kPsetidAppointment, lid::RecurrenceType, 1); // daily
        p.Bin(kPsetidAppointment, lid::AppointmentRecur, DailyRecurrence(a.start, end, a.dailyOccurrences, a));
        p.Bin(kPsetidAppointment, lid::TimeZoneStruct, std::vector<uint8_t>(48, 0)); // UTC, no daylight saving
        p.Text(kPsetidAppointment, lid::TimeZoneDescription, u"(UTC) Coordinated Universal Time");
    }
    // The same start and end again, under the common set and the plain tags, taken from the
    // clamped `end` so that all the copies agree.
    p.Time(kPsetidCommon, lid::CommonStart, a.start);
    p.Time(kPsetidCommon, lid::CommonEnd, end);
    p.Time(tag::StartDate, a.start);
    p.Time(tag::EndDate, end);
    AddReminder(p, item, a.start);
}

std::u16string ContactDisplayName(const ContactFields& c)
{
    // With one part missing, joining the two gives the other one without a stray space; with both
    // missing the name is empty.
    if (c.givenName.empty() || c.surname.empty())
        return c.givenName + c.surname;
    return c.givenName + u" " + c.surname;
}

void AddContact(PropertyList& p, const ItemDescription& item)
{
    const ContactFields& c = item.contact;
    const std::u16string display = ContactDisplayName(c);
    p.Text(tag::DisplayName, display);
    if (!c.givenName.empty())
        p.Text(tag::GivenName, c.givenName);
    if (!c.surname.empty())
        p.Text(tag::Surname, c.surname);
    if (!c.companyName.empty())
        p.Text(tag::CompanyName, c.companyName);
    if (!c.businessPhone.empty())
        p.Text(tag::BusinessTelephoneNumber, c.businessPhone);
    // A file-as name given by the caller wins. Otherwise it is the surname, a comma and the given
    // name, or the display name when either part is missing.
    std::u16string fileAs = c.fileAs;
    if (fileAs.empty())
        fileAs = c.surname.empty() || c.givenName.empty() ? display : c.surname + u", " + c.givenName;
    p.Text(kPsetidAddress, lid::FileUnder, fileAs);
    if (!c.homePhone.empty())
        p.Text(tag::HomeTelephoneNumber, c.homePhone);
    if (!c.mobilePhone.empty())
        p.Text(tag::MobileTelephoneNumber, c.mobilePhone);
    if (c.birthday)
        p.Time(tag::Birthday, c.birthday);
    const ContactAddress& work = c.businessAddress;
    // Each part of the work address pairs a plain tag with a LID of the address set and is written
    // to both, so that readers of either find the same text. The home address has plain tags only.
    const std::pair<std::u16string, std::pair<uint16_t, uint32_t>> workParts[] = {
        {work.street, {tag::StreetAddress, lid::WorkAddressStreet}},
        {work.city, {tag::Locality, lid::WorkAddressCity}},
        {work.state, {tag::StateOrProvince, lid::WorkAddressState}},
        {work.postalCode, {tag::PostalCode, lid::WorkAddressPostalCode}},
        {work.country, {tag::Country, lid::WorkAddressCountry}}};
    for (const auto& [text, where] : workParts)
        if (!text.empty()) {
            p.Text(where.first, text);
            p.Text(kPsetidAddress, where.second, text);
        }
    const ContactAddress& home = c.homeAddress;
    const std::pair<std::u16string, uint16_t> homeParts[] = {
        {home.street, tag::HomeAddressStreet}, {home.city, tag::HomeAddressCity},
        {home.state, tag::HomeAddressStateOrProvince}, {home.postalCode, tag::HomeAddressPostalCode},
        {home.country, tag::HomeAddressCountry}};
    for (const auto& [text, id] : homeParts)
        if (!text.empty())
            p.Text(id, text);
    // E-mail 2 and 3: address, type and display name each.
    const std::pair<const std::u16string*, uint32_t> more[] = {{&c.email2, 0x8090}, {&c.email3, 0x80A0}};
    // Each address has its own block of LIDs, spaced like those of e-mail 1 (0x8080, 0x8082,
    // 0x8083): base 0x8090 puts the type at 0x8092 and the address at 0x8093.
    for (const auto& [email, base] : more)
        if (!email->empty()) {
            p.Text(kPsetidAddress, base, *email);        // display name
            p.Text(kPsetidAddress, base + 2, u"SMTP");   // address type
            p.Text(kPsetidAddress, base + 3, *email);    // address
        }
    // From here on only e-mail 1 is written. Properties that do not depend on it belong above this
    // return, or contacts without a first address would lose them.
    if (c.email.empty())
        return;
    const ItemAddress address{display, c.email};
    // The display name with the address in brackets, or the bare address when the contact has no
    // name.
    p.Text(kPsetidAddress, lid::Email1DisplayName, display.empty() ? c.email : display + u" (" + c.email + u")");
    p.Text(kPsetidAddress, lid::Email1AddressType, u"SMTP");
    p.Text(kPsetidAddress, lid::Email1EmailAddress, c.email);
    p.Text(kPsetidAddress, lid::Email1OriginalDisplayName, c.email);
    p.Bin(kPsetidAddress, lid::Email1OriginalEntryId, OneOffEntryId(address));
    p.Long(kPsetidAddress, lid::AddressBookProviderArrayType, 1); // email 1 is set
}

void AddDistList(PropertyList& p, const ItemDescription& item)
{
    // Each member is stored as a one-off entry id, which holds the name and address itself and
    // needs no address book entry.
    std::vector<std::vector<uint8_t>> entries;
    entries.reserve(item.members.size());
    for (const ItemAddress& m : item.members)
        entries.push_back(OneOffEntryId(m));
    // Computed over the very entries written below, in the same order. Changing, sorting or
    // filtering them after this line would leave a checksum that does not match the list.
    const uint32_t crc = MemberChecksum(entries);
    p.Text(tag::DisplayName, item.subject);
    p.Text(kPsetidAddress, lid::FileUnder, item.subject);
    p.Text(kPsetidAddress, lid::DistributionListName, item.subject);
    p.Bin(kPsetidAddress, lid::DistributionListMembers, MultiValueBinary(entries), 0x1102);
    p.Bin(kPsetidAddress, lid::DistributionListOneOffMembers, MultiValueBinary(entries), 0x1102);
    // The cast keeps all 32 bits of the checksum; one with the top bit set is simply stored as a
    // negative number.
    p.Long(kPsetidAddress, lid::DistributionListChecksum, static_cast<int32_t>(crc));
}

void AddTask(PropertyList& p, const ItemDescription& item)
{
    const TaskFields& t = item.task;
    // Status 2 means complete and decides three properties: the fraction done, the flag and the
    // completion date. They cannot contradict each other this way.
    const bool complete = t.status == 2;
    p.Long(kPsetidTask, lid::TaskStatus, t.status);
    // A fraction from 0 to 1, not a percentage: half done is 0.5, and a value of 50 would be
    // clamped to 1.0. A completed task is 1.0 whatever the item says.
    p.Double(kPsetidTask, lid::PercentComplete, complete ? 1.0 : std::clamp(t.percentComplete, 0.0, 1.0));
    // Zero means no date. A date that exists is written to the task set and to the common set
    // alike.
    if (t.start) {
        p.Time(kPsetidTask, lid::TaskStartDate, t.start);
        p.Time(kPsetidCommon, lid::CommonStart, t.start);
    }
    if (t.due) {
        p.Time(kPsetidTask, lid::TaskDueDate, t.due);
        p.Time(kPsetidCommon, lid::CommonEnd, t.due);
    }
    p.Bool(kPsetidTask, lid::TaskComplete, complete);
    // The due date serves as the completion date; without one the item's delivery time is taken.
    if (complete)
        p.Time(kPsetidTask, lid::TaskDateCompleted, t.due ? t.due : item.deliveryTime);
    if (!t.owner.empty())
        p.Text(kPsetidTask, lid::TaskOwner, t.owner);
    p.Long(kPsetidTask, lid::TaskState, 1);       // a task of the user's own
    p.Long(kPsetidTask, lid::TaskOwnership, 0);   // not assigned
    p.Bool(kPsetidTask, lid::TeamTask, false);
    p.Bool(kPsetidTask, lid::TaskFRecurring, false);
    AddReminder(p, item, t.due);
}

void AddJournal(PropertyList& p, const ItemDescription& item)
{
    const JournalFields& j = item.journal;
    // As for appointments, an end before the start becomes the start, which keeps the unsigned
    // difference for the duration from wrapping.
    const uint64_t end = std::max(j.end, j.start);
    // The entry's type serves as both its type and the description of the type.
    p.Text(kPsetidLog, lid::LogType, j.type);
    p.Text(kPsetidLog, lid::LogTypeDesc, j.type);
    p.Time(kPsetidLog, lid::LogStart, j.start);
    p.Time(kPsetidLog, lid::LogEnd, end);
    p.Long(kPsetidLog, lid::LogDuration, static_cast<int32_t>((end - j.start) / kTicksPerMinute));
    p.Long(kPsetidLog, lid::LogFlags, 0);
    p.Time(kPsetidCommon, lid::CommonStart, j.start);
    p.Time(kPsetidCommon, lid::CommonEnd, end);
}

void AddNote(PropertyList& p, const ItemDescription& item)
{
    // Only the colour comes from the item; size and position are fixed. The note's text is written
    // by AddBodies, and its first line becomes the subject through DisplayedSubject.
    p.Long(kPsetidNote, lid::NoteColor, item.noteColor);
    p.Long(kPsetidNote, lid::NoteWidth, 200);
    p.Long(kPsetidNote, lid::NoteHeight, 166);
    p.Long(kPsetidNote, lid::NoteX, 0);
    p.Long(kPsetidNote, lid::NoteY, 0);
}

Recipient BuildRecipient(const ItemRecipient& r)
{
    Recipient out;
    // The list writes straight into out.props, so the recipient is complete once the calls below
    // are done.
    PropertyList p(out.props);
    const std::u16string name = r.address.name.empty() ? r.address.email : r.address.name;
    // The enum's number is stored as it stands, so renumbering ItemRecipient::Type would change
    // what goes into the file.
    p.Long(tag::RecipientType, r.type);
    p.Long(tag::ObjectType, 6); // a mail user
    p.Long(tag::DisplayType, 0);
    p.Text(tag::DisplayName, name);
    p.Text(tag::TransmittableDisplayName, name);
    // A recipient known by its name alone (as old stores keep some) has no address and no type.
    if (!r.address.email.empty()) {
        p.Text(tag::AddressType, u"SMTP");
        p.Text(tag::EmailAddress, r.address.email);
        p.Text(tag::SmtpAddress, r.address.email);
        p.Bin(tag::EntryId, OneOffEntryId(r.address));
        p.Bin(tag::SearchKey, SearchKey(r.address.email));
    }
    p.Bool(tag::Responsibility, false);
    return out;
}

// Declared ahead because the building is recursive: BuildAttachment and AddChangedOccurrences call
// BuildAt for embedded messages, and BuildAt calls them.
Message BuildAt(const ItemDescription& item, int depth);

// Bytes an embedded message stands for in its attachment's size: its texts and attachments.
uint32_t EstimatedSize(const ItemDescription& item, int depth)
{
    // A flat 512 bytes, two bytes per character of subject and body, and the HTML and RTF as they
    // are. A subject of 10 and a body of 100 characters come to 512 + 220 = 732.
    uint64_t size = 512 + 2 * (item.subject.size() + item.body.size()) + item.html.size() + item.rtf.size();
    // Embedded messages are counted recursively down to the depth limit, which also ends the
    // recursion; beyond it only the attachment's own data counts.
    for (const ItemAttachment& a : item.attachments)
        size += a.embedded && depth < kMaxEmbeddingDepth ? EstimatedSize(*a.embedded, depth + 1) : a.data.size();
    // AttachSize is a signed 32-bit property, so the sum is kept in 64 bits and capped at the
    // largest positive value.
    return static_cast<uint32_t>(std::min<uint64_t>(size, 0x7FFFFFFF));
}

Attachment BuildAttachment(const ItemAttachment& a, int depth)
{
    Attachment out;
    PropertyList p(out.props);
    // An embedded message takes precedence: the attachment's file name, data and MIME tag are not
    // used then. The depth is not tested here, since BuildAt has already left out messages nested
    // too deeply.
    if (a.embedded) {
        p.Long(tag::AttachMethod, kAttachEmbeddedMessage);
        p.Text(tag::DisplayName, a.embedded->subject);
        p.Long(tag::AttachSize, static_cast<int32_t>(EstimatedSize(*a.embedded, depth + 1)));
        p.Long(tag::RenderingPosition, -1);
        // One level deeper, so that the limit in BuildAt is reached in the end however deeply the
        // messages are nested.
        out.embedded = std::make_shared<Message>(BuildAt(*a.embedded, depth + 1));
        return out;
    }
    p.Long(tag::AttachMethod, kAttachByValue);
    p.Text(tag::DisplayName, a.fileName);
    p.Text(tag::AttachLongFilename, a.fileName);
    p.Text(tag::AttachFilename, ShortFileName(a.fileName));
    p.Text(tag::AttachExtension, ExtensionOf(a.fileName));
    // The caller's MIME tag wins; the guess from the extension only fills a gap.
    p.Text(tag::AttachMimeTag, a.mimeTag.empty() ? GuessMimeTag(a.fileName) : a.mimeTag);
    if (!a.contentId.empty())
        p.Text(tag::AttachContentId, a.contentId);
    if (!a.contentLocation.empty())
        p.Text(tag::AttachContentLocation, a.contentLocation);
    // Capped like the estimate, so that a size above 0x7FFFFFFF does not turn negative in the
    // signed property.
    p.Long(tag::AttachSize, static_cast<int32_t>(std::min<size_t>(a.data.size(), 0x7FFFFFFF)));
    p.Long(tag::RenderingPosition, -1);
    out.data = a.data;
    return out;
}

// `attachments` is the number that BuildAt keeps, which can be smaller than the item's own list.
// The flag and HasAttachments are both derived from it and so agree.
void AddCommon(PropertyList& p, const ItemDescription& item, size_t attachments)
{
    const bool mail = item.kind == ItemKind::Mail;
    const std::u16string subject = DisplayedSubject(item);
    p.Text(tag::MessageClass, MessageClassOf(item.kind));
    // The three subject properties get the same text; no prefix such as "RE: " is split off. The
    // text comes from DisplayedSubject, so a note or contact without a subject still has one.
    p.Text(tag::Subject, subject);
    p.Text(tag::NormalizedSubject, subject);
    p.Text(tag::ConversationTopic, subject);
    // Importance runs from 0 (low) to 2 (high); values outside are moved to the nearer end.
    p.Long(tag::Importance, std::clamp(item.importance, 0, 2));
    p.Long(tag::Priority, 0);
    p.Long(tag::Sensitivity, 0);
    // Items other than mail carry the unsent flag. A read mail gives 0x01, a read contact 0x09,
    // and the same contact with an attachment 0x19.
    int32_t flags = (item.read ? kMsgFlagRead : 0) | (mail ? 0 : kMsgFlagUnsent);
    if (attachments)
        flags |= kMsgFlagHasAttach;
    p.Long(tag::MessageFlags, flags);
    p.Bool(tag::HasAttachments, attachments != 0);
    AddTimes(p, item, mail);
    AddSender(p, item.sender);
    // Mail gets the three display lists even when they are empty; other kinds get them only when
    // they have recipients.
    if (mail || !item.recipients.empty()) {
        p.Text(tag::DisplayTo, JoinNames(item.recipients, ItemRecipient::To));
        p.Text(tag::DisplayCc, JoinNames(item.recipients, ItemRecipient::Cc));
        p.Text(tag::DisplayBcc, JoinNames(item.recipients, ItemRecipient::Bcc));
    }
    AddBodies(p, item);
}

// The changed occurrences of a daily series, each an exception message embedded in a hidden
// attachment marked as an exception, with its times and the start of the occurrence it replaces.
void AddChangedOccurrences(Message& out, const ItemDescription& item, int depth)
{
    const AppointmentFields& a = item.appointment;
    if (!a.recurring || a.dailyOccurrences <= 0)
        return;
    constexpr uint64_t kTicksPerDay = 24 * 60 * kTicksPerMinute;
    for (const auto& c : a.changedOccurrences) {
        // The exception starts as a copy of the series' item, so that subject, body and recipients
        // carry over. Its attachments are cleared, or each exception would hold the files again.
        ItemDescription occurrence = item;
        occurrence.attachments.clear();
        // Starting from fresh fields drops the series' pattern and its list of changes, so
        // building the exception does not add exceptions of its own.
        occurrence.appointment = AppointmentFields{};
        occurrence.appointment.start = c.start;
        occurrence.appointment.end = c.end;
        // An exception without a location of its own shows the series' one; in the recurrence
        // pattern the same case is written as an unchanged location.
        occurrence.appointment.location = c.location.empty() ? a.location : c.location;
        occurrence.appointment.busyStatus = a.busyStatus;
        // The exception is written with its reminder flag off.
        occurrence.reminderMinutes.reset();
        // The start this occurrence had in the series, in ticks. Occurrence 2 is 2 *
        // 864,000,000,000 ticks after the first. It must name the same occurrence as the original
        // start that DailyRecurrence lists.
        const uint64_t replaced = a.start + static_cast<uint64_t>(c.occurrence) * kTicksPerDay;
        Attachment attachment;
        PropertyList p(attachment.props);
        p.Long(tag::AttachMethod, kAttachEmbeddedMessage);
        p.Text(tag::DisplayName, DisplayedSubject(item));
        p.Long(tag::AttachSize, static_cast<int32_t>(EstimatedSize(occurrence, depth + 1)));
        p.Long(tag::RenderingPosition, -1);
        p.Time(0x7FFB, c.start);  // PidTagExceptionStartTime
        p.Time(0x7FFC, c.end);    // PidTagExceptionEndTime
        p.Long(0x7FFD, 0x2);      // PidTagAttachmentFlags: an exception
        p.Bool(0x7FFE, true);     // PidTagAttachmentHidden
        attachment.embedded = std::make_shared<Message>(BuildAt(occurrence, depth + 1));
        // AddCommon has already written the appointment's class, so that property is replaced
        // where it stands; adding another would leave two of the same id. Named properties are
        // passed over, as they are not identified by a tag.
        for (Property& prop : attachment.embedded->props)
            if (!prop.named && prop.id == tag::MessageClass)
                prop = Property::Unicode(tag::MessageClass, u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
        // A temporary list over the finished message's properties appends one more; the message
        // itself is not built anew.
        PropertyList(attachment.embedded->props).Time(kPsetidAppointment, 0x8228, replaced); // PidLidExceptionReplaceTime
        out.attachments.push_back(std::move(attachment));
    }
}

Message BuildAt(const ItemDescription& item, int depth)
{
    Message out;
    // Pointers into the item's own list, to avoid copying attachment data. They are valid because
    // the item outlives this call and is not changed by it.
    std::vector<const ItemAttachment*> kept;
    // At the depth limit embedded messages are dropped whole, while file attachments stay. This
    // has to happen before AddCommon, which records how many attachments there are.
    for (const ItemAttachment& a : item.attachments)
        if (!a.embedded || depth < kMaxEmbeddingDepth)
            kept.push_back(&a);
    PropertyList p(out.props);
    AddCommon(p, item, kept.size());
    // Adds what is particular to the kind, after the common properties. Mail has nothing beyond
    // those.
    switch (item.kind) {
    case ItemKind::Mail: break;
    case ItemKind::Appointment: AddAppointment(p, item); break;
    case ItemKind::Contact: AddContact(p, item); break;
    case ItemKind::DistList: AddDistList(p, item); break;
    case ItemKind::Task: AddTask(p, item); break;
    case ItemKind::Journal: AddJournal(p, item); break;
    case ItemKind::Note: AddNote(p, item); break;
    }
    for (const ItemRecipient& r : item.recipients)
        out.recipients.push_back(BuildRecipient(r));
    for (const ItemAttachment* a : kept)
        out.attachments.push_back(BuildAttachment(*a, depth));
    // Exception messages come after the item's own attachments and are not part of the count given
    // to AddCommon, so a series with changes alone is not marked as having attachments.
    if (item.kind == ItemKind::Appointment && depth < kMaxEmbeddingDepth)
        AddChangedOccurrences(out, item, depth);
    return out;
}

struct KindInfo {
    ItemKind kind;
    std::string_view name;
    std::string_view messageClass;
    std::string_view containerClass;
};

// The one table behind the names and classes of a kind. Lookups search it, so the order is free
// except for the first entry, which InfoOf falls back on. Two kinds share IPF.Contact, so a
// container class does not tell the kind. A new kind needs a row here, a larger array size and a
// case in BuildAt.
constexpr std::array<KindInfo, 7> kKinds{{
    {ItemKind::Mail, "mail", "IPM.Note", "IPF.Note"},
    {ItemKind::Appointment, "appointment", "IPM.Appointment", "IPF.Appointment"},
    {ItemKind::Contact, "contact", "IPM.Contact", "IPF.Contact"},
    {ItemKind::DistList, "distlist", "IPM.DistList", "IPF.Contact"},
    {ItemKind::Task, "task", "IPM.Task", "IPF.Task"},
    {ItemKind::Journal, "journal", "IPM.Activity", "IPF.Journal"},
    {ItemKind::Note, "note", "IPM.StickyNote", "IPF.StickyNote"},
}};

const KindInfo& InfoOf(ItemKind kind)
{
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return k;
    // A value that is not in the table is treated as mail.
    return kKinds[0];
}

} // namespace

// The arguments are constants and MakeSet is constexpr, so these are set before any code runs and
// can be used by other static initializers.
const Guid kPsetidAppointment = MakeSet(0x02, 0x20);
const Guid kPsetidTask = MakeSet(0x03, 0x20);
const Guid kPsetidAddress = MakeSet(0x04, 0x20);
const Guid kPsetidCommon = MakeSet(0x08, 0x20);
const Guid kPsetidLog = MakeSet(0x0A, 0x20);
const Guid kPsetidNote = MakeSet(0x0E, 0x20);

// The outermost message has depth 0; each embedded one adds one, up to kMaxEmbeddingDepth.
Message BuildMessage(const ItemDescription& item)
{
    return BuildAt(item, 0);
}

std::u16string MessageClassOf(ItemKind kind)
{
    return Ascii(InfoOf(kind).messageClass);
}

std::u16string ContainerClassOf(ItemKind kind)
{
    return Ascii(InfoOf(kind).containerClass);
}

// The view points at a string literal in kKinds, so it stays valid and needs no copy.
std::string_view KindName(ItemKind kind)
{
    return InfoOf(kind).name;
}

std::optional<ItemKind> KindFromName(std::string_view name)
{
    // The comparison is exact, including case: "mail" is found, "Mail" gives no kind.
    for (const KindInfo& k : kKinds)
        if (k.name == name)
            return k.kind;
    return std::nullopt;
}

std::u16string NoteTitle(const std::u16string& body)
{
    // Without a line break find_first_of returns npos, and substr then takes the whole body. A
    // body that begins with a line break gives an empty title.
    const size_t end = body.find_first_of(u"\r\n");
    return body.substr(0, end);
}

std::u16string DisplayedSubject(const ItemDescription& item)
{
    // A subject given by the caller always wins. Only notes and contacts have a substitute; other
    // kinds keep their empty subject.
    if (!item.subject.empty())
        return item.subject;
    if (item.kind == ItemKind::Note)
        return NoteTitle(item.body);
    if (item.kind == ItemKind::Contact)
        return ContactDisplayName(item.contact);
    return item.subject;
}

uint32_t MemberChecksum(const std::vector<std::vector<uint8_t>>& entries)
{
    // The checksum of one entry is the seed for the next, so the order of the entries counts. An
    // empty list gives 0.
    uint32_t crc = 0;
    for (const auto& e : entries)
        crc = ComputeIsoCrc32(e, crc);
    return crc;
}

std::vector<uint8_t> OneOffEntryId(const ItemAddress& address)
{
    return OneOffEntryId(address, u"SMTP");
}

std::vector<uint8_t> OneOffEntryId(const ItemAddress& address, std::u16string_view addressType)
{
    // Flags, the one-off provider {A41F2B81-A3BE-1910-9D6E-00DD010F5402}, version 0, then the flags
    // word: UTF-16 strings, no rich text (0x9001).
    std::vector<uint8_t> out{0x00, 0x00, 0x00, 0x00, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                             0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0x00, 0x00, 0x01, 0x90};
    for (const std::u16string& s : {address.name.empty() ? address.email : address.name, std::u16string(addressType),
                                    address.email}) {
        const auto bytes = Utf16Bytes(s, true);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<uint8_t> MultiValueBinary(const std::vector<std::vector<uint8_t>>& values)
{
    std::vector<uint8_t> out;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The count and a table of offsets come first and are sized before any value is added, so that
    // values land behind the table. Two values of 3 and 5 bytes give the count 2, offsets 12 and
    // 15, and 20 bytes in all. No values leave just a zero count.
    out.resize(4 + 4 * values.size());
    put32(0, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // The offset is where the value is about to start, so it has to be taken before the value
        // is appended. Lengths are not stored: a value ends where the next begins, or at the end
        // of the data.
        put32(4 + 4 * i, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), values[i].begin(), values[i].end());
    }
    return out;
}

std::vector<uint8_t> UncompressedRtf(std::string_view rtf)
{
    const auto raw = static_cast<uint32_t>(rtf.size());
    std::vector<uint8_t> out;
    out.reserve(16 + rtf.size());
    auto append32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The size field itself is not counted: 5 bytes of RTF give 17 here and 21 bytes in all.
    append32(raw + 12); // COMPSIZE counts the header's last 12 bytes
    append32(raw);
    // Written low byte first this reads "MELA", which marks the data as stored without
    // compression; the checksum after it is 0 for such data.
    append32(0x414C454D); // "MELA"
    append32(0);
    for (char c : rtf)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

std::string RtfFromPlainText(const std::u16string& text)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Carriage returns are skipped, so that a CR LF pair makes one paragraph break and not
        // two.
        if (c == u'\r')
            continue;
        if (c == u'\n')
            out += "\\par\n";
        else if (c == u'\\' || c == u'{' || c == u'}')
            out += {'\\', static_cast<char>(c)};
        else if (c >= 0x20 && c < 0x80)
            out += static_cast<char>(c);
        else if (c >= 0x80)
            out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
    out += "}";
    return out;
}

} // namespace pstwriter
