// The parser's tables and value readers that need no engine variant: class-to-kind tables, the
// one-off member list and the code page of a row.
#include <algorithm>
#include <array>

#include "PropertyParser.h"
#include "TextDecode.h"

namespace {

struct ClassLiteral {
    std::string_view literal;
    size_t bytes; // how many bytes of the class are compared
    ItemKind kind;
};

// Message classes in the order they are tried; the first match decides.
constexpr std::array<ClassLiteral, 42> kMessageClasses{{
    {"ipm.note", 8, ITEM_KIND_MAIL},
    {"ipm.post", 8, ITEM_KIND_MAIL},
    {"ipm.fax", 7, ITEM_KIND_MAIL},
    {"ipm.note.rules.ooftemplate.microsoft", 36, ITEM_KIND_MAIL},
    {"ipm.note.rules.replytemplate.microsoft", 38, ITEM_KIND_MAIL},
    {"ipm.note.storagequotawarning", 28, ITEM_KIND_MAIL},
    {"ipm.recall.report.failure", 25, ITEM_KIND_MAIL},
    {"ipm.recall.report.success", 25, ITEM_KIND_MAIL},
    {"report.ipm.note.ipnrn", 21, ITEM_KIND_MAIL},
    {"report.ipm.note.ndr", 19, ITEM_KIND_MAIL},
    {"REPORT.IPM.Note.IPNRN", 21, ITEM_KIND_MAIL},
    {"report.ipm.note.dr", 18, ITEM_KIND_MAIL},
    {"report.ipm.note.delayed.dr", 26, ITEM_KIND_MAIL},
    {"ipm.Document", 12, ITEM_KIND_MAIL},
    {"IPM.Outlook.Recall", 18, ITEM_KIND_MAIL},
    {"IPM.Recall.Report", 17, ITEM_KIND_MAIL},
    {"IPM.Remote", 10, ITEM_KIND_MAIL},
    {"IPM.Report", 10, ITEM_KIND_MAIL},
    {"IPM.Resend", 10, ITEM_KIND_MAIL},
    {"IPM.Note.Secure", 15, ITEM_KIND_MAIL},
    {"IPM.Note.Secure.Sign", 20, ITEM_KIND_MAIL},
    {"REPORT.IPM.NOTE.IPNNRN", 22, ITEM_KIND_MAIL},
    {"REPORT.IPM.SCHEDULE.MEETING.REQUEST.NDR", 39, ITEM_KIND_MAIL},
    {"REPORT.IPM.SCHEDULE.MEETING.RESP.POS.NDR", 40, ITEM_KIND_MAIL},
    {"REPORT.IPM.SCHEDULE.MEETING.RESP.TENT.NDR", 41, ITEM_KIND_MAIL},
    {"REPORT.IPM.SCHEDULE.MEETING.CANCELED.NDR", 39, ITEM_KIND_MAIL},
    {"REPORT.IPM.NOTE.SMIME.NDR", 25, ITEM_KIND_MAIL},
    {"ipm.contact", 11, ITEM_KIND_CONTACT},
    {"ipm.appointment", 15, ITEM_KIND_APPOINTMENT},
    {"ipm.schedule.meeting.resp.pos", 29, ITEM_KIND_APPOINTMENT},
    {"ipm.schedule.meeting.request", 28, ITEM_KIND_APPOINTMENT},
    {"ipm.schedule.meeting.canceled", 29, ITEM_KIND_APPOINTMENT},
    {"ipm.schedule.meeting.resp.neg", 29, ITEM_KIND_APPOINTMENT},
    {"ipm.schedule.meeting.resp.tent", 30, ITEM_KIND_APPOINTMENT},
    {"ipm.stickynote", 14, ITEM_KIND_NOTE},
    {"ipm.activity", 12, ITEM_KIND_JOURNAL},
    {"ipm.task", 8, ITEM_KIND_TASK},
    {"IPM.TaskRequest.Accept", 22, ITEM_KIND_TASK},
    {"IPM.TaskRequest.Decline", 23, ITEM_KIND_TASK},
    {"IPM.TaskRequest", 15, ITEM_KIND_TASK},
    {"IPM.TaskRequest.Update", 22, ITEM_KIND_TASK},
    {"ipm.distlist", 12, ITEM_KIND_DISTLIST},
}};

// Container classes, compared by prefix and with case.
constexpr std::array<std::pair<std::string_view, ItemKind>, 7> kContainerClasses{{
    {"IPF.Note", ITEM_KIND_MAIL},
    {"IPF.Imap", ITEM_KIND_MAIL},
    {"IPF.Contact", ITEM_KIND_CONTACT},
    {"IPF.Journal", ITEM_KIND_JOURNAL},
    {"IPF.Appointment", ITEM_KIND_APPOINTMENT},
    {"IPF.StickyNote", ITEM_KIND_NOTE},
    {"IPF.Task", ITEM_KIND_TASK},
}};

// {A41F2B81-A3BE-1910-9D6E-00DD010F5402}, the provider of one-off entry ids, as stored.
constexpr std::array<uint8_t, 16> kOneOffProvider{0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                  0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr size_t kOneOffHeaderSize = 24; // flags, provider, version, flags word

// Reads one zero-terminated string of `unit`-byte characters from the front of `rest` (the whole of
// `rest` when no terminator follows) and moves `rest` past its terminator. Returns the string's bytes.
std::span<const uint8_t> TakeString(std::span<const uint8_t>& rest, size_t unit)
{
    size_t length = 0;
    while (length + unit <= rest.size() && !std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(length),
                                                         rest.begin() + static_cast<std::ptrdiff_t>(length + unit),
                                                         [](uint8_t b) { return b == 0; }))
        length += unit;
    const auto string = rest.first(length);
    rest = rest.subspan(std::min(rest.size(), length + unit));
    return string;
}

// A string of the entry when it is longer than `minLength` units; the 8-bit ones are read in
// `codePage`.
Text Kept8Bit(std::span<const uint8_t> s, size_t minLength, uint32_t codePage)
{
    if (s.size() <= minLength)
        return std::nullopt;
    return DecodeCodePageText(s, codePage);
}

Text KeptUtf16(std::span<const uint8_t> s)
{
    if (s.size() / 2 <= 3)
        return std::nullopt;
    return DecodeUtf16Text(s);
}

// Reads the entry at `offset`, whose strings end by `end`, into the list its flags name.
void ReadOneOffEntry(std::span<const uint8_t> value, size_t offset, size_t end, MemberList& list, uint32_t codePage)
{
    if (offset > value.size() || value.size() - offset < kOneOffHeaderSize)
        return;
    if (!std::equal(kOneOffProvider.begin(), kOneOffProvider.end(), value.begin() + static_cast<std::ptrdiff_t>(offset + 4)))
        return;
    const bool utf16 = value[offset + 23] != 0;
    const size_t first = offset + kOneOffHeaderSize;
    auto rest = end > first ? value.subspan(first, end - first) : std::span<const uint8_t>{};
    if (utf16) {
        auto& member = list.membersUtf16.emplace_back();
        const auto name = TakeString(rest, 2);
        member.displayName = name.size() >= 2 ? DecodeUtf16Text(name) : Text{}; // a name is kept whole
        member.addressType = KeptUtf16(TakeString(rest, 2));
        member.emailAddress = KeptUtf16(TakeString(rest, 2));
    } else {
        auto& member = list.members8Bit.emplace_back();
        member.displayName = Kept8Bit(TakeString(rest, 1), 0, codePage); // a name is kept whole
        member.addressType = Kept8Bit(TakeString(rest, 1), 3, codePage);
        member.emailAddress = Kept8Bit(TakeString(rest, 1), 3, codePage);
    }
}

std::optional<uint32_t> Usable8BitCodePage(const PropertyValue& value)
{
    if (!value.data || value.data->size() < 4)
        return std::nullopt;
    const uint32_t cp = le::U32(value.data->data());
    return IsUsable8BitCodePage(cp) ? std::optional<uint32_t>(cp) : std::nullopt;
}

} // namespace

int32_t MatchClassPrefix(const Text& cls, std::string_view literal, size_t n)
{
    if (!cls || cls->size() < n || literal.size() < n)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        const int c = (*cls)[i];
        const int l = static_cast<int8_t>(literal[i]);
        if (c != l && c != l - 32)
            return 0;
    }
    return 1;
}

ItemKind KindFromMessageClass(const Text& cls)
{
    if (!cls || cls->empty())
        return ITEM_KIND_OTHER;
    const char16_t first = (*cls)[0];
    if (first != 'I' && first != 'i' && first != 'R' && first != 'r')
        return ITEM_KIND_OTHER;
    for (const auto& entry : kMessageClasses)
        if (MatchClassPrefix(cls, entry.literal, entry.bytes))
            return entry.kind;
    return (MatchClassPrefix(cls, "ipm", 3) && cls->size() < 4) ? ITEM_KIND_MAIL : ITEM_KIND_OTHER;
}

ItemKind KindFromContainerClass(const Text& cls)
{
    if (!cls)
        return ITEM_KIND_OTHER;
    for (const auto& [prefix, kind] : kContainerClasses)
        if (cls->size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), cls->begin()))
            return kind;
    return MatchClassPrefix(cls, "ipm.distlist", 12) ? ITEM_KIND_DISTLIST : ITEM_KIND_OTHER;
}

void ParseOneOffEntryList(std::span<const uint8_t> value, MemberList& list, uint32_t codePage)
{
    if (value.size() < 4)
        return;
    const auto declared = static_cast<int32_t>(le::U32(value.data()));
    if (declared <= 0)
        return;
    // Every entry whose offset fits in the value is read, however many the value holds.
    const size_t count = std::min<size_t>(static_cast<size_t>(declared), (value.size() - 4) / 4);
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = le::U32(value.data() + 4 + 4 * i);
        const size_t next = i + 1 < count ? le::U32(value.data() + 8 + 4 * i) : value.size();
        const size_t end = (next > offset && next <= value.size()) ? next : value.size();
        ReadOneOffEntry(value, offset, end, list, codePage);
    }
}

uint32_t RowCodePage(const PropertyRow& row, uint32_t fallback)
{
    std::optional<uint32_t> internet;
    for (const auto& value : row.values) {
        if (value.pNamed)
            continue;
        if (value.id == propid::PidTagMessageCodepage)
            if (auto cp = Usable8BitCodePage(value))
                return *cp;
        if (value.id == propid::PidTagInternetCodepage && !internet)
            internet = Usable8BitCodePage(value);
    }
    return internet.value_or(fallback);
}
