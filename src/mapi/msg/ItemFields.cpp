// The texts of a message as the item files show them.
#include "ItemFields.h"

#include <QLocale>

#include "CodePage.h"
#include "CompressedRtf.h"
#include "TimeFormat.h"

namespace msgfile::fields {

namespace {

// `size` may be 8 at most, or the shift would exceed 64 bits. Bytes 01 02 00 00 give 0x0201 = 513.
// Data shorter than `size` would read as if padded with zeros, so Long and Time check the length
// first.
uint64_t LittleEndian(const std::vector<uint8_t>& data, size_t size)
{
    uint64_t v = 0;
    for (size_t i = 0; i < size && i < data.size(); ++i)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}

// The names of the recipients of one type, as the display To and Cc show them.
std::u16string Join(const std::vector<Recipient>& recipients, int32_t type)
{
    std::u16string out;
    const char16_t* separator = u"";
    for (const Recipient& r : recipients)
        if (r.type == type) {
            out.append(separator).append(r.address.name.empty() ? r.address.email : r.address.name);
            separator = u"; ";
        }
    return out;
}

bool LooksLikeInternetAddress(const std::u16string& s)
{
    return s.find(u'@') != std::u16string::npos;
}

// The Internet address of a sender or recipient: its SMTP address, else its e-mail address when that
// is an SMTP one or looks like one.
std::u16string InternetAddress(const Props& props, uint16_t smtp, uint16_t email, uint16_t addressType, uint32_t cp)
{
    if (auto s = Text(props, smtp, cp); s && !s->empty())
        return *s;
    const auto e = Text(props, email, cp);
    if (!e || e->empty())
        return {};
    const auto t = Text(props, addressType, cp);
    // An address of another type without an "@" gives an empty string, which AddressLine and the
    // MIME writer take as someone known by name alone.
    return (t && *t == u"SMTP") || LooksLikeInternetAddress(*e) ? *e : std::u16string();
}

} // namespace

std::optional<std::u16string> HtmlOf(const Props& props, uint32_t messageCodePage)
{
    const pstwriter::Property* p = Find(props, tag::Html);
    if (!p)
        return std::nullopt;
    if (p->type == type::Unicode)
        return codepage::Utf16LeToUtf16(p->data);
    if (p->type != type::Binary && p->type != type::String8)
        return std::nullopt;
    uint32_t cp = messageCodePage;
    if (auto c = Long(props, tag::InternetCodepage); c && *c > 0)
        cp = static_cast<uint32_t>(*c);
    else if (p->type == type::Binary)
        cp = codepage::kUtf8;
    std::span<const uint8_t> bytes(p->data);
    // 8-bit text may be stored with its terminating NULs, which would otherwise become characters
    // of the document.
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    if (auto text = codepage::ToUtf16(bytes, cp))
        return text;
    // When the conversion gives nothing, the bytes are read as UTF-8 rather than reported as no
    // HTML.
    return codepage::Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
}

// The result points into `props`, so it must not be used once that list is changed or gone.
const pstwriter::Property* Find(const Props& props, uint16_t id)
{
    for (const pstwriter::Property& p : props)
        if (!p.named && p.id == id)
            return &p;
    return nullptr;
}

// No value and an empty text are different results: a property that is missing or not a string
// gives none, while a present one may give an empty text. The value_or fallbacks in ViewOf act
// only on the first.
std::optional<std::u16string> Text(const Props& props, uint16_t id, uint32_t codePage)
{
    const pstwriter::Property* p = Find(props, id);
    if (!p)
        return std::nullopt;
    if (p->type == type::Unicode)
        return codepage::Utf16LeToUtf16(p->data);
    if (p->type != type::String8)
        return std::nullopt;
    std::span<const uint8_t> bytes(p->data);
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    if (auto text = codepage::ToUtf16(bytes, codePage))
        return text;
    // Latin-1 has a character for every byte value, so this last resort does not depend on the
    // code page at all.
    return codepage::Utf8ToUtf16(codepage::Latin1ToUtf8(bytes));
}

std::optional<int32_t> Long(const Props& props, uint16_t id)
{
    const pstwriter::Property* p = Find(props, id);
    if (!p || p->type != type::Int32 || p->data.size() < 4)
        return std::nullopt;
    // The cast brings back the sign: FF FF FF FF is -1, a priority of "not urgent".
    return static_cast<int32_t>(LittleEndian(p->data, 4));
}

std::optional<uint64_t> Time(const Props& props, uint16_t id)
{
    const pstwriter::Property* p = Find(props, id);
    if (!p || p->type != type::Time || p->data.size() < 8)
        return std::nullopt;
    const uint64_t v = LittleEndian(p->data, 8);
    // A zero time counts as missing, which lets ViewOf go on from the submit time to the delivery
    // time.
    return v ? std::optional<uint64_t>(v) : std::nullopt;
}

uint32_t MessageCodePage(const pstwriter::Message& message)
{
    // A code page without an iconv name is passed over like a missing one, so the texts are not
    // tied to a page that cannot be converted.
    for (uint16_t id : {tag::MessageCodepage, tag::InternetCodepage})
        if (auto cp = Long(message.props, id); cp && *cp > 0 && codepage::IconvName(static_cast<uint32_t>(*cp)))
            return static_cast<uint32_t>(*cp);
    return kDefaultCodePage;
}

ItemView ViewOf(const pstwriter::Message& message)
{
    const Props& props = message.props;
    ItemView v;
    // Settled first, since the 8-bit texts read below, those of recipients and attachments
    // included, are decoded with it.
    v.codePage = MessageCodePage(message);
    const uint32_t cp = v.codePage;
    auto text = [&](uint16_t id) { return Text(props, id, cp).value_or(std::u16string()); };
    v.subject = text(tag::Subject);
    v.sender.name = text(tag::SentRepresentingName);
    if (v.sender.name.empty())
        v.sender.name = text(tag::SenderName);
    v.sender.email = InternetAddress(props, tag::SentRepresentingSmtpAddress, tag::SentRepresentingEmailAddress,
                                     tag::SentRepresentingAddressType, cp);
    if (v.sender.email.empty())
        v.sender.email = InternetAddress(props, tag::SenderSmtpAddress, tag::SenderEmailAddress, tag::SenderAddressType, cp);
    v.sent = Time(props, tag::ClientSubmitTime);
    if (!v.sent)
        v.sent = Time(props, tag::MessageDeliveryTime);
    for (const pstwriter::Recipient& r : message.recipients) {
        Recipient out;
        // Only the low two bits are kept: 0x10000002 gives 2, Cc. A result of 0 is made To, so the
        // view holds 1, 2 or 3 and the recipient is not lost.
        out.type = Long(r.props, tag::RecipientType).value_or(1) & 0x3;
        if (out.type == 0)
            out.type = 1;
        out.address.name = Text(r.props, tag::DisplayName, cp).value_or(std::u16string());
        out.address.email = InternetAddress(r.props, tag::SmtpAddress, tag::EmailAddress, tag::AddressType, cp);
        v.recipients.push_back(std::move(out));
    }
    // Join needs the recipients gathered above, so this comes after the loop. Its result is used
    // only when the property is missing; an empty DisplayTo stays empty, and HeaderBlock then
    // leaves the line out.
    v.displayTo = Text(props, tag::DisplayTo, cp).value_or(Join(v.recipients, 1));
    v.displayCc = Text(props, tag::DisplayCc, cp).value_or(Join(v.recipients, 2));
    v.body = text(tag::Body);
    v.html = HtmlOf(props, cp);
    v.messageId = text(tag::InternetMessageId);
    // The defaults are the normal values, for which the MIME writer adds no header.
    v.importance = Long(props, tag::Importance).value_or(1);
    v.priority = Long(props, tag::Priority).value_or(0);
    v.topic = text(tag::ConversationTopic);
    for (const pstwriter::Attachment& a : message.attachments) {
        AttachmentFile f;
        // An OLE object is a file of its storage under its display name (its file names, where it has
        // them, are made-up ones such as "ATT51928").
        const bool ole = pstwriter::IsOleObject(a);
        // The first name that is not empty wins. An OLE object tries display name, long name,
        // short name; the others try long, short, display name, their doubled first entry being
        // just a second look at the same property.
        for (uint16_t id : {ole ? tag::DisplayName : tag::AttachLongFilename, tag::AttachLongFilename, tag::AttachFilename,
                            tag::DisplayName})
            if (f.fileName.empty())
                f.fileName = Text(a.props, id, cp).value_or(std::u16string());
        f.mimeTag = Text(a.props, tag::AttachMimeTag, cp).value_or(std::u16string());
        f.contentId = Text(a.props, tag::AttachContentId, cp).value_or(std::u16string());
        // An attached message wins over bytes, and the attachment's own data over its
        // AttachDataBin property. The pointer and the span are borrowed from `message`; with none
        // of the three sources the span stays empty.
        if (a.embedded) {
            f.embedded = a.embedded.get();
        } else if (!a.data.empty()) {
            f.data = a.data;
        } else if (const pstwriter::Property* bin = Find(a.props, tag::AttachDataBin); bin && bin->type == type::Binary) {
            f.data = bin->data;
        }
        v.attachments.push_back(std::move(f));
    }
    return v;
}

std::string RtfOf(const pstwriter::Message& message)
{
    const pstwriter::Property* p = Find(message.props, tag::RtfCompressed);
    if (!p || p->type != type::Binary)
        return {};
    compressedrtf::Result r = compressedrtf::Decompress(p->data);
    // Only NotRtf discards the text; with any other status, what was decompressed is kept. An
    // empty result makes RtfDocument build its document from the plain body.
    return r.status == compressedrtf::Status::NotRtf ? std::string() : std::move(r.text);
}

std::u16string AddressLine(const Address& address)
{
    if (address.name.empty())
        return address.email;
    // A name that repeats the address is shown once. If both are empty, so is the result, and
    // HeaderBlock drops the From line.
    if (address.email.empty() || address.email == address.name)
        return address.name;
    return address.name + u" <" + address.email + u">";
}

std::u16string SentText(uint64_t fileTime)
{
    const QDateTime local = FileTimeToLocal(fileTime);
    if (!local.isValid())
        return {};
    // A fixed locale keeps the day and month names English whatever the system's language is.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(local, QStringLiteral("dddd, MMMM d, yyyy h:mm AP")).toStdU16String();
}

std::vector<HeaderLine> HeaderBlock(const ItemView& item)
{
    std::vector<HeaderLine> lines;
    auto add = [&](std::u16string label, std::u16string value) {
        if (!value.empty())
            lines.push_back({std::move(label), std::move(value)});
    };
    add(u"From", AddressLine(item.sender));
    add(u"Sent", item.sent ? SentText(*item.sent) : std::u16string());
    add(u"To", item.displayTo);
    add(u"Cc", item.displayCc);
    // Pushed without `add`, so an empty subject still gets its line and the block is never empty.
    lines.push_back({u"Subject", item.subject});
    return lines;
}

} // namespace msgfile::fields
