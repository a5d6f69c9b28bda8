// Items as MIME messages: headers, the plain and HTML bodies, attachments and attached messages.
#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "Documents.h"
#include "GObjectPtr.h"
#include "ItemBuilder.h"
#include "ItemFields.h"
#include "MimeEncoding.h"
#include "MimeHeaders.h"
#include "MimeWriters.h"
#include "MsgWriter.h"
#include "OutputFile.h"

namespace msgfile {

namespace {

using fields::ItemView;

void InitGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct CharsetName {
    uint32_t codePage;
    const char* name;
};

// The MIME names of the code pages a message may be written in, ascending.
constexpr std::array<CharsetName, 36> kCharsets{{
    {437, "ibm437"},        {850, "ibm850"},        {852, "ibm852"},       {866, "ibm866"},
    {874, "windows-874"},   {932, "shift_jis"},     {936, "gbk"},          {949, "ks_c_5601-1987"},
    {950, "big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {20127, "us-ascii"},    {20866, "koi8-r"},
    {21866, "koi8-u"},      {28591, "iso-8859-1"},  {28592, "iso-8859-2"},  {28593, "iso-8859-3"},
    {28594, "iso-8859-4"},  {28595, "iso-8859-5"},  {28596, "iso-8859-6"},  {28597, "iso-8859-7"},
    {28598, "iso-8859-8"},  {28599, "iso-8859-9"},  {28603, "iso-8859-13"}, {28605, "iso-8859-15"},
    {50220, "iso-2022-jp"}, {51932, "euc-jp"},      {51949, "euc-kr"},      {54936, "gb18030"},
}};

const char* CharsetOf(uint32_t codePage)
{
    for (const CharsetName& c : kCharsets)
        if (c.codePage == codePage)
            return c.name;
    return nullptr;
}

// A text in the charset chosen for it: the item's code page when asked for and the text fits, else UTF-8.
struct EncodedText {
    std::string bytes;
    const char* charset = "utf-8";
};

EncodedText Encode(std::u16string_view text, MimeCharset mode, uint32_t codePage)
{
    if (mode == MimeCharset::ItemCodePage && codePage != codepage::kUtf8) {
        if (const char* name = CharsetOf(codePage)) {
            bool lossy = false;
            if (auto bytes = codepage::FromUtf16(text, codePage, &lossy); bytes && !lossy)
                return {std::move(*bytes), name};
        }
    }
    return {codepage::Utf16ToUtf8(text), "utf-8"};
}

// The charset a header is encoded in (GMime takes the text as UTF-8). Only the item's code page is
// tried on the text; UTF-8 needs no look.
const char* HeaderCharset(std::u16string_view text, MimeCharset mode, uint32_t codePage)
{
    if (mode != MimeCharset::ItemCodePage || codePage == codepage::kUtf8)
        return "utf-8";
    return Encode(text, mode, codePage).charset;
}

std::string Utf8(std::u16string_view text)
{
    return codepage::Utf16ToUtf8(text);
}

// The Priority header's value of PR_PRIORITY (RFC 2156); none for a normal priority.
const char* PriorityText(int32_t priority)
{
    return priority > 0 ? "urgent" : priority < 0 ? "non-urgent" : nullptr;
}

// Line ends as single line feeds: the writer puts CR LF everywhere.
std::u16string UnixLines(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

GPtr<GMimeDataWrapper> Content(std::string_view bytes)
{
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// Bytes as base64 content, encoded here as GMime's own encoder encodes them (76 columns, a line feed
// after every line): a part of that encoding writes such content as it is, where content given raw
// would run through a chain of stream filters.
GPtr<GMimeDataWrapper> Base64Content(std::span<const uint8_t> bytes)
{
    const size_t size = mimeenc::Base64LinesSize(bytes.size());
    GByteArray* encoded = g_byte_array_sized_new(static_cast<guint>(size));
    g_byte_array_set_size(encoded, static_cast<guint>(size));
    g_byte_array_set_size(encoded, static_cast<guint>(mimeenc::EncodeBase64Lines(bytes, encoded->data)));
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(encoded));
    return GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_BASE64));
}

// The transfer encoding GMime finds best for a text under the 7-bit constraint: for most texts the
// quick look gives it; else GMime's own "best" filter, kept for the thread and fed the text as
// GMime's stream copy feeds it (in reads of 4096 bytes, which matters to its look for lines starting
// "From "), finds it. Asking the part for it builds and drops two streams and the filter for every
// text.
GMimeContentEncoding BestTextEncoding(std::string_view bytes)
{
    if (const auto quick = mimeenc::QuickTextEncoding(bytes))
        return *quick == mimeenc::TextEncoding::Default ? GMIME_CONTENT_ENCODING_DEFAULT
                                                        : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    constexpr size_t kCopyBlock = mimeenc::kFilterPiece;
    thread_local const GPtr<GMimeFilter> filter(g_mime_filter_best_new(GMIME_FILTER_BEST_ENCODING));
    GMimeFilter* best = filter.get();
    g_mime_filter_reset(best);
    char* out = nullptr;
    size_t outLength = 0;
    size_t outPrespace = 0;
    for (size_t at = 0; at < bytes.size(); at += kCopyBlock) {
        const size_t length = std::min(kCopyBlock, bytes.size() - at);
        g_mime_filter_filter(best, const_cast<char*>(bytes.data() + at), length, 0, &out, &outLength, &outPrespace);
    }
    g_mime_filter_complete(best, nullptr, 0, 0, &out, &outLength, &outPrespace);
    return g_mime_filter_best_encoding(GMIME_FILTER_BEST(best), GMIME_ENCODING_CONSTRAINT_7BIT);
}

GMimeObject* TextPart(const char* subtype, std::u16string_view text, MimeCharset mode, uint32_t codePage)
{
    const EncodedText encoded = Encode(UnixLines(text), mode, codePage);
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_part_set_content(GMIME_PART(part), Content(encoded.bytes).get());
    g_mime_text_part_set_charset(part, encoded.charset);
    g_mime_part_set_content_encoding(GMIME_PART(part), BestTextEncoding(encoded.bytes));
    return GMIME_OBJECT(part);
}

// A name that is an address by itself: one "@" with text on both sides, no white space, no angle
// brackets, quotes, commas or semicolons.
bool IsBareAddress(std::u16string_view text)
{
    const size_t at = text.find(u'@');
    if (at == std::u16string_view::npos || at == 0 || at + 1 == text.size() || text.find(u'@', at + 1) != std::u16string_view::npos)
        return false;
    return text.find_first_of(u" \t\r\n<>\"(),;:[]") == std::u16string_view::npos;
}

// GMime writes an address's domain in its IDNA form, looked up by libidn2 when the address is first
// encoded. A domain of ASCII without capitals and without an "xn--" label comes out of that lookup
// unchanged (such ASCII maps to itself, ASCII labels are copied, and a domain the lookup refuses is
// written as given), so the address is given as its own IDNA form and the lookup is skipped. Empty
// labels and a trailing dot are left to the lookup.
void SkipIdnLookupForAscii(InternetAddressMailbox* mailbox)
{
    if (mailbox->idn_addr || !mailbox->addr || mailbox->at <= 0)
        return;
    if (mimehdr::IsPlainDomain(mailbox->addr + mailbox->at + 1))
        mailbox->idn_addr = g_strdup(mailbox->addr);
}

// An address of the message's headers. One known by its name alone takes the name as its address
// when the name is one, else it goes as an empty group that keeps the name ("Name":;), so that no
// recipient of the source is lost.
void AddAddress(InternetAddressList* list, const fields::Address& address, MimeCharset mode, uint32_t codePage)
{
    if (address.email.empty() && !IsBareAddress(address.name)) {
        GPtr<InternetAddress> group(internet_address_group_new(Utf8(address.name).c_str()));
        internet_address_set_charset(group.get(), HeaderCharset(address.name, mode, codePage));
        internet_address_list_add(list, group.get());
        return;
    }
    const std::u16string& email = address.email.empty() ? address.name : address.email;
    const std::u16string& name = address.name == email ? std::u16string() : address.name;
    GPtr<InternetAddress> mailbox(internet_address_mailbox_new(Utf8(name).c_str(), Utf8(email).c_str()));
    SkipIdnLookupForAscii(INTERNET_ADDRESS_MAILBOX(mailbox.get()));
    if (!name.empty())
        internet_address_set_charset(mailbox.get(), HeaderCharset(name, mode, codePage));
    internet_address_list_add(list, mailbox.get());
}

// The address headers of a message, gathered apart from it: GMime encodes a message's address header
// anew each time its list changes, so every list goes into the message whole, once.
class AddressHeaders {
public:
    void Add(GMimeAddressType type, const fields::Address& address, MimeCharset mode, uint32_t codePage)
    {
        if (address.name.empty() && address.email.empty())
            return;
        auto it = std::find_if(m_lists.begin(), m_lists.end(), [type](const auto& l) { return l.first == type; });
        if (it == m_lists.end())
            it = m_lists.insert(m_lists.end(), {type, GPtr<InternetAddressList>(internet_address_list_new())});
        AddAddress(it->second.get(), address, mode, codePage);
    }

    // The list of `type`, if any address went into it.
    void MoveInto(GMimeMessage* message, GMimeAddressType type) const
    {
        auto it = std::find_if(m_lists.begin(), m_lists.end(), [type](const auto& l) { return l.first == type; });
        if (it != m_lists.end())
            internet_address_list_append(g_mime_message_get_addresses(message, type), it->second.get());
    }

private:
    std::vector<std::pair<GMimeAddressType, GPtr<InternetAddressList>>> m_lists;
};

// A multipart's boundary of the form GMime makes ("=-" and 20 characters of the base64 alphabet),
// drawn from a generator seeded once per thread: GMime's own reads the system's random device anew
// for every boundary.
std::mt19937_64& BoundaryRandom()
{
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return random;
}

std::string NewBoundary()
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64& random = BoundaryRandom();
    std::string boundary = "=-";
    for (int i = 0; i < 20; ++i)
        boundary.push_back(kAlphabet[random() % kAlphabet.size()]);
    return boundary;
}

// A multipart of `subtype` with its boundary (made as GMime's "new with subtype" makes one, without
// the boundary that one draws).
GMimeMultipart* NewMultipart(const char* subtype)
{
    GMimeMultipart* multipart = GMIME_MULTIPART(g_object_new(GMIME_TYPE_MULTIPART, nullptr));
    GMimeContentType* type = g_mime_content_type_new("multipart", subtype);
    g_mime_object_set_content_type(GMIME_OBJECT(multipart), type);
    g_object_unref(type);
    g_mime_multipart_set_boundary(multipart, NewBoundary().c_str());
    return multipart;
}

// A time in the local zone, looked up once: GLib's own lookup reads the system's zone link each time.
GDateTime* LocalDate(int64_t unixSeconds)
{
    static GTimeZone* const zone = g_time_zone_new_local();
    GDateTime* utc = g_date_time_new_from_unix_utc(unixSeconds);
    if (!utc)
        return nullptr;
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_date_time_unref(utc);
    return local;
}

std::string WithoutAngles(std::u16string_view id)
{
    std::string s = Utf8(id);
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>')
        s = s.substr(1, s.size() - 2);
    return s;
}

GMimeMessage* BuildMime(const pstwriter::Message& source, MimeCharset mode, int depth);

GMimeObject* AttachmentPart(const fields::AttachmentFile& a, MimeCharset mode, int depth)
{
    if (a.embedded) {
        GPtr<GMimeMessage> inner(BuildMime(*a.embedded, mode, depth + 1));
        GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner.get());
        g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
        return GMIME_OBJECT(part);
    }
    std::string type = Utf8(a.mimeTag);
    const size_t slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        type = "application/octet-stream";
    GMimePart* part =
        g_mime_part_new_with_type(type.substr(0, type.find('/')).c_str(), type.substr(type.find('/') + 1).c_str());
    g_mime_part_set_content(part, Base64Content(a.data).get());
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    g_mime_object_set_disposition(GMIME_OBJECT(part), a.contentId.empty() ? "attachment" : "inline");
    if (!a.fileName.empty())
        g_mime_part_set_filename(part, Utf8(a.fileName).c_str());
    if (!a.contentId.empty())
        g_mime_part_set_content_id(part, WithoutAngles(a.contentId).c_str());
    return GMIME_OBJECT(part);
}

GMimeMessage* BuildMime(const pstwriter::Message& source, MimeCharset mode, int depth)
{
    const ItemView item = fields::ViewOf(source);
    const uint32_t cp = item.codePage;
    AddressHeaders addresses;
    addresses.Add(GMIME_ADDRESS_TYPE_FROM, item.sender, mode, cp);
    for (const fields::Recipient& r : item.recipients) {
        const GMimeAddressType type = r.type == 2   ? GMIME_ADDRESS_TYPE_CC
                                      : r.type == 3 ? GMIME_ADDRESS_TYPE_BCC
                                                    : GMIME_ADDRESS_TYPE_TO;
        addresses.Add(type, r.address, mode, cp);
    }
    // The headers go in as set, in the order of GMime's "pretty" message (Date, From, Subject, To,
    // Cc; then what it has no place for, as set): that one makes nine empty headers to keep the
    // order, for every message.
    GMimeMessage* message = g_mime_message_new(FALSE);
    if (item.sent) {
        const int64_t seconds = static_cast<int64_t>(*item.sent / 10000000ULL) - 11644473600LL;
        if (GDateTime* date = LocalDate(seconds)) {
            g_mime_message_set_date(message, date);
            g_date_time_unref(date);
        }
    }
    addresses.MoveInto(message, GMIME_ADDRESS_TYPE_FROM);
    g_mime_message_set_subject(message, Utf8(item.subject).c_str(), HeaderCharset(item.subject, mode, cp));
    for (const GMimeAddressType type : {GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC})
        addresses.MoveInto(message, type);
    if (!item.messageId.empty())
        g_mime_message_set_message_id(message, WithoutAngles(item.messageId).c_str());
    if (item.importance == 2 || item.importance == 0) {
        const bool high = item.importance == 2;
        g_mime_object_set_header(GMIME_OBJECT(message), "Importance", high ? "high" : "low", nullptr);
        g_mime_object_set_header(GMIME_OBJECT(message), "X-Priority", high ? "1" : "5", nullptr);
    }
    if (const char* priority = PriorityText(item.priority))
        g_mime_object_set_header(GMIME_OBJECT(message), "Priority", priority, nullptr);
    if (!item.topic.empty())
        g_mime_object_set_header(GMIME_OBJECT(message), "Thread-Topic", Utf8(item.topic).c_str(),
                                 HeaderCharset(item.topic, mode, cp));

    GMimeObject* body = nullptr;
    const bool plain = !item.body.empty() || !item.html;
    GMimeObject* text = plain ? TextPart("plain", item.body, mode, cp) : nullptr;
    GMimeObject* html = item.html ? TextPart("html", *item.html, mode, cp) : nullptr;
    if (text && html) {
        GMimeMultipart* alternative = NewMultipart("alternative");
        g_mime_multipart_add(alternative, text);
        g_mime_multipart_add(alternative, html);
        g_object_unref(text);
        g_object_unref(html);
        body = GMIME_OBJECT(alternative);
    } else {
        body = text ? text : html;
    }
    std::vector<const fields::AttachmentFile*> attachments;
    for (const fields::AttachmentFile& a : item.attachments)
        if (!a.embedded || depth < pstwriter::kMaxEmbeddingDepth)
            attachments.push_back(&a);
    if (!attachments.empty()) {
        GMimeMultipart* mixed = NewMultipart("mixed");
        g_mime_multipart_add(mixed, body);
        g_object_unref(body);
        for (const fields::AttachmentFile* a : attachments) {
            GMimeObject* part = AttachmentPart(*a, mode, depth);
            g_mime_multipart_add(mixed, part);
            g_object_unref(part);
        }
        body = GMIME_OBJECT(mixed);
    }
    g_mime_message_set_mime_part(message, body);
    g_object_unref(body);
    return message;
}

// The direct writer: the bytes GMime's objects write for a message (BuildMime, then the write of the
// message with CR LF line ends), made without them for the messages whose headers are plain (see
// MimeHeaders.h); anything else is refused and goes to GMime. It draws the multiparts' boundaries in
// the order BuildMime draws them.
class DirectWriter {
public:
    explicit DirectWriter(MimeCharset mode) : m_mode(mode) {}

    // The message whole: its headers, its body's headers and the body. GMime ends the body of a
    // message with a line end when that body is a single part.
    bool Message(const pstwriter::Message& source, int depth, std::string& out)
    {
        const ItemView item = fields::ViewOf(source);
        const uint32_t cp = item.codePage;
        std::string headers;
        if (!Headers(item, headers))
            return false;

        std::vector<const fields::AttachmentFile*> attachments;
        for (const fields::AttachmentFile& a : item.attachments)
            if (!a.embedded || depth < pstwriter::kMaxEmbeddingDepth)
                attachments.push_back(&a);
        Part body;
        const bool plain = !item.body.empty() || !item.html;
        const bool single = !(plain && item.html) && attachments.empty();
        std::optional<Part> text, html;
        if (plain)
            text = TextPart("plain", item.body, cp, single);
        if (item.html)
            html = TextPart("html", *item.html, cp, single);
        if (text && html)
            body = Multipart("alternative", {&*text, &*html}, NewBoundary());
        else
            body = std::move(text ? *text : *html);
        if (!attachments.empty()) {
            std::vector<Part> parts;
            parts.reserve(attachments.size());
            const std::string boundary = NewBoundary();
            for (const fields::AttachmentFile* a : attachments) {
                parts.emplace_back();
                if (!AttachmentPart(*a, depth, parts.back()))
                    return false;
            }
            std::vector<const Part*> children{&body};
            for (const Part& p : parts)
                children.push_back(&p);
            body = Multipart("mixed", children, boundary);
        }
        if (!body.ok)
            return false;
        out += headers;
        out += body.headers;
        out += "\r\n";
        out += body.content;
        return true;
    }

private:
    // A part as a multipart or a message writes it: its header lines, the empty line, its content.
    struct Part {
        bool ok = true;
        std::string headers;
        std::string content;
    };

    // The message's own headers, in the order BuildMime sets them (MIME-Version last).
    bool Headers(const ItemView& item, std::string& out) const
    {
        const uint32_t cp = item.codePage;
        if (item.sent) {
            const int64_t seconds = static_cast<int64_t>(*item.sent / 10000000ULL) - 11644473600LL;
            if (GDateTime* date = LocalDate(seconds)) {
                char* formatted = g_mime_utils_header_format_date(date);
                const bool ok = mimehdr::AppendText(out, "Date", formatted);
                g_free(formatted);
                g_date_time_unref(date);
                if (!ok)
                    return false;
            }
        }
        std::vector<Mailbox> from, to, cc, bcc;
        if (!AddAddress(from, item.sender, cp))
            return false;
        for (const fields::Recipient& r : item.recipients)
            if (!AddAddress(r.type == 2 ? cc : r.type == 3 ? bcc : to, r.address, cp))
                return false;
        if (!AppendAddresses(out, "From", from) ||
            !mimehdr::AppendText(out, "Subject", Utf8(item.subject), HeaderCharset(item.subject, m_mode, cp)) ||
            !AppendAddresses(out, "To", to) || !AppendAddresses(out, "Cc", cc) || !AppendAddresses(out, "Bcc", bcc))
            return false;
        if (!item.messageId.empty() && !mimehdr::AppendVerbatim(out, "Message-Id", "<" + WithoutAngles(item.messageId) + ">"))
            return false;
        if (item.importance == 2 || item.importance == 0) {
            const bool high = item.importance == 2;
            mimehdr::AppendText(out, "Importance", high ? "high" : "low");
            mimehdr::AppendText(out, "X-Priority", high ? "1" : "5");
        }
        if (const char* priority = PriorityText(item.priority))
            mimehdr::AppendText(out, "Priority", priority);
        if (!item.topic.empty() &&
            !mimehdr::AppendText(out, "Thread-Topic", Utf8(item.topic), HeaderCharset(item.topic, m_mode, cp)))
            return false;
        return mimehdr::AppendText(out, "MIME-Version", "1.0");
    }

    Part TextPart(const char* subtype, std::u16string_view text, uint32_t codePage, bool endWithNewline)
    {
        Part part;
        const EncodedText encoded = Encode(UnixLines(text), m_mode, codePage);
        const mimehdr::Parameter charset{"charset", encoded.charset};
        part.ok = mimehdr::AppendWithParameters(part.headers, "Content-Type", std::string("text/") + subtype, {&charset, 1});
        switch (BestTextEncoding(encoded.bytes)) {
        case GMIME_CONTENT_ENCODING_DEFAULT:
            mimehdr::AppendDosLines(part.content, encoded.bytes, endWithNewline);
            break;
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
            mimehdr::AppendText(part.headers, "Content-Transfer-Encoding", "quoted-printable");
            std::string qp(GMIME_QP_ENCODE_LEN(encoded.bytes.size()), '\0');
            int state = -1;
            guint32 save = 0;
            qp.resize(g_mime_encoding_quoted_encode_close(reinterpret_cast<const unsigned char*>(encoded.bytes.data()),
                                                          encoded.bytes.size(), reinterpret_cast<unsigned char*>(qp.data()),
                                                          &state, &save));
            mimehdr::AppendDosLines(part.content, qp, endWithNewline);
            break;
        }
        default: {
            mimehdr::AppendText(part.headers, "Content-Transfer-Encoding", "base64");
            AppendBase64(part.content, {reinterpret_cast<const uint8_t*>(encoded.bytes.data()), encoded.bytes.size()});
            break;
        }
        }
        return part;
    }

    // Base64 lines ended by CR LF, the last too: a part's content needs no line end added.
    static void AppendBase64(std::string& out, std::span<const uint8_t> bytes)
    {
        const size_t from = out.size();
        out.resize(from + mimeenc::Base64LinesSize(bytes.size(), "\r\n"));
        out.resize(from + mimeenc::EncodeBase64Lines(bytes, reinterpret_cast<uint8_t*>(out.data() + from), "\r\n"));
    }

    // A multipart of the children with its boundary (drawn by the caller: the mixed one before the
    // attached messages draw theirs, as BuildMime does).
    Part Multipart(const char* subtype, const std::vector<const Part*>& children, const std::string& boundary)
    {
        Part part;
        const mimehdr::Parameter parameter{"boundary", boundary};
        part.ok = mimehdr::AppendWithParameters(part.headers, "Content-Type", std::string("multipart/") + subtype, {&parameter, 1});
        for (const Part* child : children) {
            part.ok = part.ok && child->ok;
            part.content += "--";
            part.content += boundary;
            part.content += "\r\n";
            part.content += child->headers;
            part.content += "\r\n";
            part.content += child->content;
            part.content += "\r\n";
        }
        part.content += "--";
        part.content += boundary;
        part.content += "--\r\n";
        return part;
    }

    bool AttachmentPart(const fields::AttachmentFile& a, int depth, Part& part)
    {
        if (a.embedded) {
            mimehdr::AppendWithParameters(part.headers, "Content-Type", "message/rfc822", {});
            mimehdr::AppendWithParameters(part.headers, "Content-Disposition", "attachment", {});
            return Message(*a.embedded, depth + 1, part.content);
        }
        std::string type = Utf8(a.mimeTag);
        const size_t slash = type.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
            type = "application/octet-stream";
        const size_t at = type.find('/');
        if (!mimehdr::IsToken(std::string_view(type).substr(0, at)) || !mimehdr::IsToken(std::string_view(type).substr(at + 1)))
            return false;
        const std::string fileName = Utf8(a.fileName);
        const mimehdr::Parameter name{"name", fileName}, file{"filename", fileName};
        const size_t count = fileName.empty() ? 0 : 1;
        if (!mimehdr::AppendWithParameters(part.headers, "Content-Type", type, {&name, count}))
            return false;
        mimehdr::AppendText(part.headers, "Content-Transfer-Encoding", "base64");
        if (!mimehdr::AppendWithParameters(part.headers, "Content-Disposition", a.contentId.empty() ? "attachment" : "inline", {&file, count}))
            return false;
        if (!a.contentId.empty() && !mimehdr::AppendVerbatim(part.headers, "Content-Id", "<" + WithoutAngles(a.contentId) + ">"))
            return false;
        AppendBase64(part.content, a.data);
        return true;
    }

    struct Mailbox {
        std::string name, address;
        const char* charset;
    };

    // An address of the message's headers as AddAddress gives it to GMime; false for a name alone
    // that is not an address (GMime writes it as a group).
    bool AddAddress(std::vector<Mailbox>& list, const fields::Address& address, uint32_t codePage) const
    {
        if (address.name.empty() && address.email.empty())
            return true;
        if (address.email.empty() && !IsBareAddress(address.name))
            return false;
        const std::u16string& email = address.email.empty() ? address.name : address.email;
        const std::u16string& name = address.name == email ? std::u16string() : address.name;
        list.push_back({Utf8(name), Utf8(email), HeaderCharset(name, m_mode, codePage)});
        return true;
    }

    static bool AppendAddresses(std::string& out, std::string_view field, const std::vector<Mailbox>& list)
    {
        if (list.empty())
            return true;
        std::vector<mimehdr::Mailbox> mailboxes;
        mailboxes.reserve(list.size());
        for (const Mailbox& m : list)
            mailboxes.push_back({m.name, m.address, m.charset});
        return mimehdr::AppendAddresses(out, field, mailboxes);
    }

    MimeCharset m_mode;
};

} // namespace

namespace mime {

std::string GMimeText(const pstwriter::Message& message, MimeCharset charset)
{
    InitGMime();
    GPtr<GMimeMessage> built(BuildMime(message, charset, 0));
    // The options and the memory stream are the thread's, kept from message to message: the stream
    // starts empty again but keeps its buffer, unless a large message made it large.
    constexpr guint kKeptStreamBytes = 1u << 20;
    thread_local const std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> options = [] {
        GMimeFormatOptions* o = g_mime_format_options_clone(g_mime_format_options_get_default());
        g_mime_format_options_set_newline_format(o, GMIME_NEWLINE_FORMAT_DOS);
        return std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)>(o, &g_mime_format_options_free);
    }();
    thread_local GPtr<GMimeStream> stream;
    if (!stream)
        stream.reset(g_mime_stream_mem_new());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    g_byte_array_set_size(bytes, 0);
    g_mime_stream_reset(stream.get());
    g_mime_object_write_to_stream(GMIME_OBJECT(built.get()), options.get(), stream.get());
    std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (bytes->len > kKeptStreamBytes)
        stream.reset();
    return text;
}

std::optional<std::string> DirectText(const pstwriter::Message& message, MimeCharset charset)
{
    InitGMime();
    std::string text;
    if (!DirectWriter(charset).Message(message, 0, text))
        return std::nullopt;
    return text;
}

void SeedBoundaries(uint64_t seed)
{
    BoundaryRandom().seed(seed);
}

} // namespace mime

// Most messages are written directly; those the direct writer refuses go through GMime's objects.
std::string MimeText(const pstwriter::Message& message, MimeCharset charset)
{
    if (auto text = mime::DirectText(message, charset))
        return std::move(*text);
    return mime::GMimeText(message, charset);
}

std::string MimeBytes(const pstwriter::Message& message, MimeCharset charset)
{
    return MimeText(message, charset);
}

bool WriteMime(const pstwriter::Message& message, const std::string& path, MimeCharset charset, std::string& error)
{
    const std::string text = MimeText(message, charset);
    return WriteBytesSafely(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error);
}

} // namespace msgfile
