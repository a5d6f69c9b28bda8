#include "ItemParts.h"

#include <ctime>

#include "CodePage.h"
#include "ItemBuilder.h"
#include "ItemFields.h"

namespace imap {

namespace {

namespace fields = msgfile::fields;

const pstwriter::Property* Named(const pstwriter::Message& m, const pstwriter::Guid& set, uint32_t lid)
{
    for (const pstwriter::Property& p : m.props)
        if (p.named && p.named->propertySet == set && p.named->lid == lid)
            return &p;
    return nullptr;
}

std::u16string NamedText(const pstwriter::Message& m, const pstwriter::Guid& set, uint32_t lid)
{
    const pstwriter::Property* p = Named(m, set, lid);
    if (!p)
        return {};
    if (p->type == fields::type::Unicode) {
        std::u16string s;
        for (size_t i = 0; i + 1 < p->data.size(); i += 2)
            s += static_cast<char16_t>(p->data[i] | p->data[i + 1] << 8);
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
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p->data[static_cast<size_t>(i)];
    return v;
}

// "20240101T093000Z" of a FILETIME; empty before 1970.
std::string UtcStamp(uint64_t fileTime)
{
    const time_t seconds = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000ULL) - 11644473600LL);
    std::tm t{};
    if (seconds < 0 || !gmtime_r(&seconds, &t) || t.tm_year + 1900 > 9999)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

void Add(std::string& out, std::string_view name, const std::string& value)
{
    if (!value.empty())
        out += FoldLine(std::string(name) + ":" + value);
}

void AddText(std::string& out, std::string_view name, std::u16string_view value)
{
    if (!value.empty())
        out += FoldLine(std::string(name) + ":" + EscapeText(value));
}

pstwriter::Attachment TextAttachment(const std::u16string& name, const std::u16string& type, const std::string& text)
{
    pstwriter::Attachment a;
    a.props.push_back(pstwriter::Property::Int32(fields::tag::AttachMethod, 1));
    a.props.push_back(pstwriter::Property::Unicode(fields::tag::AttachLongFilename, name));
    a.props.push_back(pstwriter::Property::Unicode(fields::tag::AttachMimeTag, type));
    a.data.assign(text.begin(), text.end());
    return a;
}

} // namespace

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
        n = std::min(n, line.size() - i);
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

std::optional<pstwriter::Attachment> KindPart(const pstwriter::Message& message, const std::string& uid)
{
    const uint32_t cp = fields::MessageCodePage(message);
    const std::u16string cls = fields::Text(message.props, 0x001A, cp).value_or(std::u16string());
    const std::u16string subject = fields::Text(message.props, fields::tag::Subject, cp).value_or(std::u16string());
    const std::u16string body = fields::Text(message.props, fields::tag::Body, cp).value_or(std::u16string());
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
        } else {
            if (const auto start = NamedTime(message, pstwriter::kPsetidTask, 0x8104))
                Add(ics, "DTSTART", UtcStamp(*start));
            if (const auto due = NamedTime(message, pstwriter::kPsetidTask, 0x8105))
                Add(ics, "DUE", UtcStamp(*due));
        }
        AddText(ics, "DESCRIPTION", body);
        ics += appointment ? "END:VEVENT\r\n" : "END:VTODO\r\n";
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
    AddText(vcf, "FN", name.empty() ? std::u16string(u"Unnamed") : name);
    if (contact) {
        const std::u16string surname = fields::Text(message.props, 0x3A11, cp).value_or(std::u16string());
        const std::u16string given = fields::Text(message.props, 0x3A06, cp).value_or(std::u16string());
        vcf += FoldLine("N:" + EscapeText(surname) + ";" + EscapeText(given) + ";;;");
        AddText(vcf, "EMAIL;TYPE=INTERNET", NamedText(message, pstwriter::kPsetidAddress, 0x8083));
        AddText(vcf, "TEL;TYPE=WORK", fields::Text(message.props, 0x3A08, cp).value_or(std::u16string()));
        AddText(vcf, "ORG", fields::Text(message.props, 0x3A16, cp).value_or(std::u16string()));
    } else {
        vcf += FoldLine("N:" + EscapeText(name) + ";;;;");
        vcf += "X-ADDRESSBOOKSERVER-KIND:group\r\n";
    }
    AddText(vcf, "NOTE", body);
    vcf += "END:VCARD\r\n";
    return TextAttachment(list ? u"list.vcf" : u"contact.vcf", u"text/vcard", vcf);
}

} // namespace imap
