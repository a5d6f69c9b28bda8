// Outlook item files: a compound file whose storages hold the message's property stream and the
// streams of its larger values, one storage per recipient and attachment, attached messages in a
// storage of their attachment, and the mapping of named properties at the top.
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "CodePage.h"
#include "CompoundWriter.h"
#include "ItemFields.h"
#include "ItemBuilder.h"
#include "MsgWriter.h"
#include "OutputFile.h"
#include "StorageCopy.h"
#include "ndb/Crc.h"

namespace msgfile {

namespace {

using Bytes = std::vector<uint8_t>;
using pstwriter::Guid;
using pstwriter::Message;
using pstwriter::NamedTag;
using pstwriter::Property;
namespace tag = fields::tag;
namespace type = fields::type;

// GuidIndex answers this set and the next one with fixed indexes, so neither is ever added to the
// GUID stream.
constexpr Guid kPsMapi{0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Guid kPsPublicStrings{0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The class of a message storage, {00020D0B-0000-0000-C000-000000000046}, as stored.
constexpr std::array<uint8_t, 16> kMessageClassId{0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// WriteProperties puts the same flags in each property entry, whatever flags the source item had.
constexpr uint32_t kFlagsReadWrite = 0x6;       // PROPATTR_READABLE | PROPATTR_WRITABLE
constexpr uint32_t kStoreSupportMaskUnicode = 0x00040E79; // the usual mask with STORE_UNICODE_OK
// The error text in WriteMessage spells this number out, so the two have to change together.
constexpr size_t kMaxObjects = 2048;            // recipients or attachments of one message
constexpr uint32_t kFirstNamedId = 0x8000;
// Indexes run from 0 to 0x7FFD, which gives ids 0x8000 to 0xFFFD. The index also has to fit the
// upper 16 bits of a mapping entry.
constexpr size_t kMaxNamed = 0xFFFE - kFirstNamedId;
constexpr uint32_t kNameHashStreams = 0x1F;

// Writes the low byte first whatever the host's byte order: 0x00020102 becomes 02 01 02 00.
void Append32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no bounds check of its own: the caller must know that four bytes exist at `at`.
// SplitMultiValue proves this from the count before it reads any offset.
uint32_t Read32(std::span<const uint8_t> b, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Eight digits and the terminating zero fill the buffer exactly. The zero padding and capitals
// matter because the result becomes part of storage and stream names: 10 gives "0000000A".
std::string Hex8(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Bytes of a fixed-size value, or 0 for a type stored in streams.
size_t FixedSize(uint16_t t)
{
    // Convert only asks whether the result is zero. A new type listed here would therefore go into
    // the eight inline bytes of its entry, or, when multi-valued, into a single stream copied as
    // it stands.
    switch (t) {
    case 0x0002: return 2;
    case 0x0003:
    case 0x0004:
    case 0x000A: return 4;
    case 0x000B: return 2;
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0040: return 8;
    default: return 0;
    }
}

// Expects a type without the multi-value flag, so callers mask that off first.
bool IsStringType(uint16_t t)
{
    return t == type::String8 || t == type::Unicode;
}

using Storage = CompoundWriter::Entry;

bool WriteStream(CompoundWriter& file, Storage dir, const std::string& name, std::span<const uint8_t> bytes,
                 std::string& error)
{
    if (file.AddStream(dir, name, bytes))
        return true;
    error = "cannot write " + name + ": the stream is too large for an item file";
    return false;
}

// The named properties of the whole file, by first appearance: the id of each, and the three
// streams of the mapping with the hash streams that index them.
class NameMap {
public:
    // 0 when the file holds as many named properties as it can.
    uint16_t IdOf(const NamedTag& named)
    {
        // The key drops the name when there is a numeric id, so a leftover name cannot split one
        // property into two. The flag keeps numeric id 0 apart from a property known by its
        // string.
        const Key key{named.propertySet, named.lid.has_value(), named.lid.value_or(0), named.lid ? u"" : named.name};
        if (auto it = m_ids.find(key); it != m_ids.end())
            return it->second;
        // Properties already mapped are still found when the map is full; only new ones are
        // refused. Zero can mean failure because real ids start at 0x8000, and Collect leaves such
        // a property out.
        if (m_ids.size() >= kMaxNamed)
            return 0;
        const auto index = static_cast<uint32_t>(m_ids.size());
        const uint32_t guidIndex = GuidIndex(named.propertySet);
        const bool isString = !named.lid.has_value();
        uint32_t identifier = 0;
        uint32_t hashKey = 0;
        if (isString) {
            Bytes name;
            for (char16_t c : named.name) {
                name.push_back(static_cast<uint8_t>(c));
                name.push_back(static_cast<uint8_t>(c >> 8));
            }
            // The identifier is the offset of the length prefix, so it must be taken before
            // anything is appended. A first name "abc" sits at offset 0 with 4 bytes of length, 6
            // of text and 2 of padding, and the next name gets offset 12.
            identifier = static_cast<uint32_t>(m_strings.size());
            hashKey = ComputeCrc32(name);
            // The length counts the UTF-16 bytes alone, not the padding that follows to keep the
            // next entry on a multiple of four.
            Append32(m_strings, static_cast<uint32_t>(name.size()));
            m_strings.insert(m_strings.end(), name.begin(), name.end());
            while (m_strings.size() % 4)
                m_strings.push_back(0);
        } else {
            identifier = hashKey = *named.lid;
        }
        // Property index in the high half, then the GUID index, then one bit set for string names.
        // Index 2 in the first listed set (GUID index 3) with a numeric id gives 0x00020006.
        const uint32_t indexAndKind = (index << 16) | (guidIndex << 1) | (isString ? 1u : 0u);
        Append32(m_entries, identifier);
        Append32(m_entries, indexAndKind);
        // The bucket mixes the key with the GUID index and kind, and must agree with the stream
        // name built in Write. For numeric id 0x8554 and GUID index 3, 0x8554 ^ 6 is 0x8552, whose
        // remainder by 31 is 30, so the entry goes to stream __substg1.0_101E0102.
        Bytes& bucket = m_hashes[(hashKey ^ ((guidIndex << 1) | (isString ? 1u : 0u))) % kNameHashStreams];
        // Hash entries carry the CRC of a string name, where the entry stream carries its offset.
        // For numeric ids both hold the id itself.
        Append32(bucket, hashKey);
        Append32(bucket, indexAndKind);
        const auto id = static_cast<uint16_t>(kFirstNamedId + index);
        m_ids.emplace(key, id);
        return id;
    }

    // Has to run after the whole message tree is written, since ids are handed out while
    // properties are collected. The GUID, entry and string streams are written even when no
    // property is named; hash streams only for buckets in use.
    bool Write(CompoundWriter& file, std::string& error) const
    {
        const Storage dir = file.AddStorage(CompoundWriter::kRoot, "__nameid_version1.0");
        Bytes guids;
        for (const Guid& g : m_guids)
            guids.insert(guids.end(), g.begin(), g.end());
        bool ok = WriteStream(file, dir, "__substg1.0_00020102", guids, error) &&
                  WriteStream(file, dir, "__substg1.0_00030102", m_entries, error) &&
                  WriteStream(file, dir, "__substg1.0_00040102", m_strings, error);
        // Once a write fails, `ok` stops the later ones, so `error` keeps the first failure.
        for (const auto& [bucket, bytes] : m_hashes)
            ok = ok &&
                 WriteStream(file, dir, "__substg1.0_" + Hex8(((0x1000u + bucket) << 16) | 0x0102u), bytes, error);
        return ok;
    }

private:
    using Key = std::tuple<Guid, bool, uint32_t, std::u16string>;

    // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, then 3 onwards: the GUID stream's entries.
    uint32_t GuidIndex(const Guid& set)
    {
        if (set == kPsMapi)
            return 1;
        if (set == kPsPublicStrings)
            return 2;
        for (size_t i = 0; i < m_guids.size(); ++i)
            if (m_guids[i] == set)
                return static_cast<uint32_t>(3 + i);
        // The size is read after the push, so the first set added gets 3, the same number the loop
        // above finds for it later.
        m_guids.push_back(set);
        return static_cast<uint32_t>(2 + m_guids.size());
    }

    // Its size is the index of the next new property, so each insertion must go with exactly one
    // eight-byte entry in m_entries, in the same order.
    std::map<Key, uint16_t> m_ids;
    std::vector<Guid> m_guids;
    Bytes m_entries;
    Bytes m_strings;
    std::map<uint32_t, Bytes> m_hashes;
};

// One entry of a property stream and the streams that hold its value.
struct FileValue {
    uint32_t tag = 0;
    std::array<uint8_t, 8> inlineValue{};             // fixed-size value, or size and reserved
    std::vector<std::pair<std::string, Bytes>> streams; // stream name suffix ("" for the value's own)
};

// A message at the top of the file has a longer property-stream header than an attached one.
enum class Level { Top, Embedded };

// Turns a message tree into storages, depth first. Collect converts an object's properties to
// FileValue entries, WriteProperties writes them with their streams, and WriteChild does this for
// a recipient or attachment and goes back into WriteMessage for an attached message. All levels
// share one NameMap, so a named property has the same id throughout the file.
class MsgBuilder {
public:
    // Both references are kept, not copied, so the options and the compound file must outlive the
    // builder.
    MsgBuilder(const MsgOptions& options, CompoundWriter& file) : m_options(options), m_file(file) {}

    bool WriteMessage(Storage storage, const Message& message, Level level, int depth, std::string& error)
    {
        // The check counts all attachments, before those nested too deeply are left out.
        if (message.recipients.size() > kMaxObjects || message.attachments.size() > kMaxObjects) {
            error = "an item file holds at most 2048 recipients and 2048 attachments";
            return false;
        }
        // Worked out anew for each message, so an attached message may have another source code
        // page than its parent. Recipients and attachments are decoded with that of their message.
        const uint32_t sourceCodePage = fields::MessageCodePage(message);
        // Attached messages beyond the depth limit are dropped here, before anything is counted.
        // The header counts, storage names and attachment numbers all come from this filtered
        // list, so they stay consecutive and agree with each other.
        std::vector<const pstwriter::Attachment*> attachments;
        for (const pstwriter::Attachment& a : message.attachments)
            if (!IsEmbedded(a) || depth < pstwriter::kMaxEmbeddingDepth)
                attachments.push_back(&a);

        std::vector<Property> extra;
        std::vector<Property> ansiProps;
        if (m_options.encoding == MsgEncoding::Unicode) {
            // Passed as an extra, so a mask already among the message's own properties is kept.
            extra.push_back(Property::Int32(tag::StoreSupportMask, static_cast<int32_t>(kStoreSupportMaskUnicode)));
        } else {
            // Every 8-bit text of an ANSI file is in the file's code page, and both code page
            // properties say so (readers take the plain body's code page from the internet one).
            for (uint16_t id : {tag::MessageCodepage, tag::InternetCodepage})
                extra.push_back(Property::Int32(id, static_cast<int32_t>(m_options.codePage)));
            ansiProps = AnsiFileProps(message, sourceCodePage);
        }
        std::vector<FileValue> values;
        Collect(m_options.encoding == MsgEncoding::Ansi ? ansiProps : message.props, extra, sourceCodePage, values);

        // Reserved, the next recipient and attachment ids, the counts; at the top 8 more reserved bytes.
        Bytes header(8, 0);
        // Storages are numbered from 0, so the next free id equals the count. Two recipients and
        // one attachment give 2, 1, 2, 1; the header is then 24 bytes, or 32 at the top level.
        const auto recipients = static_cast<uint32_t>(message.recipients.size());
        const auto count = static_cast<uint32_t>(attachments.size());
        for (uint32_t v : {recipients, count, recipients, count})
            Append32(header, v);
        if (level == Level::Top)
            header.resize(header.size() + 8, 0);
        if (!WriteProperties(storage, header, values, error))
            return false;

        for (size_t i = 0; i < message.recipients.size(); ++i) {
            // The position serves as row id only when the recipient has none of its own, as
            // Collect adds extras last.
            const std::vector<Property> rowId{Property::Int32(tag::RowId, static_cast<int32_t>(i))};
            std::vector<FileValue> recipientValues;
            Collect(message.recipients[i].props, rowId, sourceCodePage, recipientValues);
            if (!WriteChild(storage, "__recip_version1.0_#" + Hex8(static_cast<uint32_t>(i)), recipientValues, nullptr,
                            depth, error))
                return false;
        }
        for (size_t i = 0; i < attachments.size(); ++i)
            if (!WriteAttachment(storage, *attachments[i], static_cast<uint32_t>(i), sourceCodePage, depth, error))
                return false;
        return true;
    }

    const NameMap& Names() const { return m_names; }

private:
    static bool IsEmbedded(const pstwriter::Attachment& a)
    {
        return a.embedded != nullptr;
    }

    // The message's properties for an ANSI file: the HTML body in the file's code page too.
    std::vector<Property> AnsiFileProps(const Message& message, uint32_t sourceCodePage) const
    {
        std::vector<Property> props = message.props;
        // Any unnamed HTML property, whatever its type, gives way to a single binary one, so the
        // file has no second copy in another encoding. Without HTML the properties pass through
        // unchanged.
        if (const auto html = fields::HtmlOf(props, sourceCodePage)) {
            std::erase_if(props, [](const Property& p) { return !p.named && p.id == tag::Html; });
            props.push_back(Property::Binary(tag::Html, HtmlInCodePage(*html, m_options.codePage)));
        }
        return props;
    }

    // HTML text in an 8-bit code page: a character the code page lacks becomes its numeric character
    // reference, so nothing of the document is lost.
    static Bytes HtmlInCodePage(std::u16string_view html, uint32_t codePage)
    {
        bool lossy = false;
        // The usual case converts in one go. Only when a character is missing, or the conversion
        // gives nothing, is the text walked character by character.
        if (const auto whole = codepage::FromUtf16(html, codePage, &lossy); whole && !lossy)
            return Bytes(whole->begin(), whole->end());
        Bytes out;
        for (size_t i = 0; i < html.size();) {
            size_t n = 1;
            char32_t c = html[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < html.size() && html[i + 1] >= 0xDC00 && html[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair into one code point so that it makes a single reference:
                // D83D DE00 becomes 0x1F600 and is written as &#128512;.
                c = 0x10000 + ((c - 0xD800) << 10) + (html[i + 1] - 0xDC00);
                n = 2;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A surrogate without its partner has no valid reference of its own; if it cannot
                // be converted it is written as &#65533;.
                c = 0xFFFD;
            }
            bool missing = false;
            const auto bytes = codepage::FromUtf16(html.substr(i, n), codePage, &missing);
            if (bytes && !missing) {
                out.insert(out.end(), bytes->begin(), bytes->end());
            } else {
                const std::string reference = "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
                out.insert(out.end(), reference.begin(), reference.end());
            }
            // Steps over both halves of a pair, so the low surrogate is not taken again as a lone
            // one.
            i += n;
        }
        return out;
    }

    // The attachment's storage: its properties, its data or the storage of its attached message.
    bool WriteAttachment(Storage storage, const pstwriter::Attachment& a, uint32_t index, uint32_t sourceCodePage,
                         int depth, std::string& error)
    {
        const std::vector<Property> number{Property::Int32(tag::AttachNum, static_cast<int32_t>(index))};
        std::vector<FileValue> values;
        // The data property is skipped because exactly one entry for it is added below, either as
        // an object or as binary.
        Collect(a.props, number, sourceCodePage, values, tag::AttachDataBin);
        const Message* embedded = IsEmbedded(a) ? a.embedded.get() : nullptr;
        const bool ole = pstwriter::IsOleObject(a);
        if (embedded || ole) {
            // The attached message's storage, or the OLE object's own storage, of the same name.
            FileValue object;
            object.tag = static_cast<uint32_t>(tag::AttachDataBin) << 16 | type::Object;
            // An object entry has no stream of its own, hence the all-ones size. Its content is
            // the storage that WriteChild makes under a name spelling out this same tag.
            object.inlineValue = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
            values.push_back(std::move(object));
        } else {
            const pstwriter::Property* bin = fields::Find(a.props, tag::AttachDataBin);
            // The attachment's own data wins. The binary property is used only when that is empty,
            // and if neither has bytes an empty stream is written.
            const Bytes& data = !a.data.empty() || !bin || bin->type != type::Binary ? a.data : bin->data;
            values.push_back(StreamValue(static_cast<uint32_t>(tag::AttachDataBin) << 16 | type::Binary, data,
                                         static_cast<uint32_t>(data.size())));
        }
        return WriteChild(storage, "__attach_version1.0_#" + Hex8(index), values, embedded, depth, error,
                          ole ? &a.data : nullptr);
    }

    // `size` is what the property entry states and may differ from the number of bytes: strings
    // count a terminator that their stream does not hold.
    static FileValue StreamValue(uint32_t fileTag, Bytes bytes, uint32_t size)
    {
        FileValue v;
        v.tag = fileTag;
        for (int i = 0; i < 4; ++i)
            v.inlineValue[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        v.streams.emplace_back(std::string(), std::move(bytes));
        return v;
    }

    // A string value in the file's encoding, without a terminator.
    Bytes FileString(uint16_t sourceType, std::span<const uint8_t> data, uint32_t sourceCodePage) const
    {
        const bool unicodeFile = m_options.encoding == MsgEncoding::Unicode;
        // An odd last byte is half a UTF-16 unit and is cut off.
        if (sourceType == type::Unicode && unicodeFile)
            return Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(data.size() % 2));
        // Text already in the file's code page is copied byte for byte, so even bytes that would
        // not decode survive.
        if (sourceType == type::String8 && !unicodeFile && sourceCodePage == m_options.codePage)
            return Bytes(data.begin(), data.end());
        std::u16string text;
        if (sourceType == type::Unicode) {
            text = codepage::Utf16LeToUtf16(data);
        } else {
            auto decoded = codepage::ToUtf16(data, sourceCodePage);
            // If the source code page cannot decode the text, it is read as Latin-1, which has a
            // character for every byte.
            text = decoded ? std::move(*decoded) : codepage::Utf8ToUtf16(codepage::Latin1ToUtf8(data));
        }
        if (unicodeFile) {
            Bytes out;
            out.reserve(text.size() * 2);
            for (char16_t c : text) {
                out.push_back(static_cast<uint8_t>(c));
                out.push_back(static_cast<uint8_t>(c >> 8));
            }
            return out;
        }
        // A conversion without a result leaves an empty string instead of failing the whole file.
        const std::string bytes = codepage::FromUtf16(text, m_options.codePage).value_or(std::string());
        return Bytes(bytes.begin(), bytes.end());
    }

    // The values of a multi-valued property in the store's layout: a count, an offset per value, the values.
    static std::optional<std::vector<std::span<const uint8_t>>> SplitMultiValue(std::span<const uint8_t> data)
    {
        // No data at all means no values, while one to three bytes cannot hold the count and are
        // malformed.
        if (data.size() < 4)
            return data.empty() ? std::optional<std::vector<std::span<const uint8_t>>>(std::in_place) : std::nullopt;
        const uint32_t count = Read32(data, 0);
        // Dividing instead of multiplying keeps a huge count from overflowing, and proves that all
        // offsets can be read: 20 bytes allow at most 4 values.
        if (count > (data.size() - 4) / 4)
            return std::nullopt;
        std::vector<std::span<const uint8_t>> values;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t begin = Read32(data, 4 + 4 * i);
            // A value ends where the next begins, the last one at the end of the data. In 20 bytes
            // with count 2 and offsets 12 and 15, the values are bytes 12 to 14 and 15 to 19.
            const uint32_t end = i + 1 < count ? Read32(data, 4 + 4 * (i + 1)) : static_cast<uint32_t>(data.size());
            // Offsets may not go backwards, pass the end or point into the offset table itself.
            // One bad offset rejects the whole property.
            if (begin > end || end > data.size() || begin < 4 + 4 * count)
                return std::nullopt;
            values.push_back(data.subspan(begin, end - begin));
        }
        return values;
    }

    // The file's form of one property; false for a type the file cannot hold.
    bool Convert(const Property& p, uint16_t id, uint32_t sourceCodePage, FileValue& out) const
    {
        const bool unicodeFile = m_options.encoding == MsgEncoding::Unicode;
        const uint16_t stringType = unicodeFile ? type::Unicode : type::String8;
        const uint16_t base = p.type & 0x0FFF;
        const bool multi = (p.type & type::MultiFlag) != 0;
        const uint16_t fileBase = IsStringType(base) ? stringType : base;
        // The id goes in the high half and the type in the low one: 0x3701 with 0x0102 gives
        // 0x37010102. Strings take the file's own string type here, whatever type the item had.
        const uint32_t fileTag = static_cast<uint32_t>(id) << 16 | (multi ? type::MultiFlag : 0u) | fileBase;
        const size_t terminator = fileBase == type::Unicode ? 2 : 1;
        if (!multi && FixedSize(base)) {
            out.tag = fileTag;
            // Shorter data leaves the remaining inline bytes zero, and anything past eight bytes
            // is ignored.
            for (size_t i = 0; i < p.data.size() && i < 8; ++i)
                out.inlineValue[i] = p.data[i];
            return true;
        }
        if (!multi && IsStringType(base)) {
            Bytes text = FileString(base, p.data, sourceCodePage);
            // "Hello" in a Unicode file has a stream of 10 bytes and a stated size of 12; in an
            // ANSI file these are 5 and 6.
            const auto size = static_cast<uint32_t>(text.size() + terminator);
            out = StreamValue(fileTag, std::move(text), size);
            return true;
        }
        if (!multi && (base == type::Binary || base == 0x0048)) {
            out = StreamValue(fileTag, p.data, static_cast<uint32_t>(p.data.size()));
            return true;
        }
        if (multi && (FixedSize(base) || base == 0x0048)) {
            out = StreamValue(fileTag, p.data, static_cast<uint32_t>(p.data.size()));
            return true;
        }
        if (!multi || (!IsStringType(base) && base != type::Binary))
            return false;
        const auto values = SplitMultiValue(p.data);
        // Refusing a malformed value costs only this property: Collect leaves it out and goes on.
        if (!values)
            return false;
        Bytes lengths;
        out.tag = fileTag;
        out.streams.clear();
        for (size_t i = 0; i < values->size(); ++i) {
            Bytes value = base == type::Binary ? Bytes((*values)[i].begin(), (*values)[i].end())
                                               : FileString(base, (*values)[i], sourceCodePage);
            // Unlike a single string, each string of a multi-valued property has its terminator in
            // the stream, and its length counts it.
            if (base != type::Binary)
                value.resize(value.size() + terminator, 0);
            Append32(lengths, static_cast<uint32_t>(value.size()));
            // Binary values take eight bytes each in the length stream, strings four. "ab" and "c"
            // in a Unicode file give lengths 6 and 4, so the length stream is 8 bytes.
            if (base == type::Binary)
                Append32(lengths, 0);
            out.streams.emplace_back("-" + Hex8(static_cast<uint32_t>(i)), std::move(value));
        }
        const auto size = static_cast<uint32_t>(lengths.size());
        for (int i = 0; i < 4; ++i)
            out.inlineValue[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
        // The length stream has no suffix and goes first; the values follow as "-00000000",
        // "-00000001" and so on.
        out.streams.insert(out.streams.begin(), {std::string(), std::move(lengths)});
        return true;
    }

    // The properties of one object, then those of `extra` it lacks (the ANSI file's code pages replace
    // the item's own); `skip` is written by the caller.
    void Collect(const std::vector<Property>& props, const std::vector<Property>& extra, uint32_t sourceCodePage,
                 std::vector<FileValue>& out, std::optional<uint16_t> skip = std::nullopt)
    {
        std::set<uint16_t> seen;
        std::set<uint16_t> replaced;
        // An item's own code page properties are held back only when `extra` brings replacements.
        // For recipients and attachments, whose extras are a row id or a number, nothing is held
        // back.
        if (m_options.encoding == MsgEncoding::Ansi)
            for (const Property& e : extra)
                if (e.id == tag::MessageCodepage || e.id == tag::InternetCodepage)
                    replaced.insert(e.id);
        auto add = [&](const Property& p) {
            FileValue v;
            const uint16_t id = p.named ? m_names.IdOf(*p.named) : p.id;
            // The first property with an id wins and later duplicates are dropped. An id counts as
            // seen only after a successful conversion, so a later duplicate or an extra can still
            // stand in for one that was refused.
            if (id != 0 && !seen.count(id) && Convert(p, id, sourceCodePage, v)) {
                seen.insert(id);
                out.push_back(std::move(v));
            }
        };
        for (const Property& p : props)
            if (p.named || (p.id != skip && !replaced.count(p.id)))
                add(p);
        for (const Property& e : extra)
            add(e);
    }

    // Each entry takes 16 bytes after the header: tag, flags and the eight inline bytes. The
    // header is the caller's, because its length differs between a top message, an attached one
    // and a child storage.
    bool WriteProperties(Storage storage, const Bytes& header, const std::vector<FileValue>& values,
                         std::string& error)
    {
        Bytes stream = header;
        for (const FileValue& v : values) {
            Append32(stream, v.tag);
            Append32(stream, kFlagsReadWrite);
            stream.insert(stream.end(), v.inlineValue.begin(), v.inlineValue.end());
            for (const auto& [suffix, bytes] : v.streams)
                if (!WriteStream(m_file, storage, "__substg1.0_" + Hex8(v.tag) + suffix, bytes, error))
                    return false;
        }
        return WriteStream(m_file, storage, "__properties_version1.0", stream, error);
    }

    // A recipient's or attachment's storage: its properties, and the storage of its attached message
    // or of its OLE object (`object`, the object's storage as a compound document).
    bool WriteChild(Storage parent, const std::string& name, const std::vector<FileValue>& values,
                    const Message* embedded, int depth, std::string& error, const Bytes* object = nullptr)
    {
        const Storage dir = m_file.AddStorage(parent, name);
        // Recipients and attachments have just eight reserved bytes here, without the ids and
        // counts of a message.
        if (!WriteProperties(dir, Bytes(8, 0), values, error))
            return false;
        // An OLE object's storage is copied whole and ends the work, so `object` takes precedence
        // over `embedded`.
        if (object)
            return CopyStorage(*object, m_file, dir, "__substg1.0_3701000D", error);
        if (!embedded)
            return true;
        const Storage inner = m_file.AddStorage(dir, "__substg1.0_3701000D");
        return WriteMessage(inner, *embedded, Level::Embedded, depth + 1, error);
    }

    const MsgOptions& m_options;
    CompoundWriter& m_file;
    NameMap m_names;
};

bool IsEightBitCodePage(uint32_t cp)
{
    // ANSI strings are counted and ended with a one-byte terminator, so the UTF-16 code pages are
    // refused even where a converter exists for them.
    return codepage::IconvName(cp) && cp != codepage::kUtf16Le && cp != codepage::kUtf16Le + 1 && cp != 12000 &&
           cp != 12001;
}

} // namespace

// Builds the whole file in memory. `out` is assigned only after every part has succeeded; on
// failure it keeps its old content and `error` says why.
bool MsgBytes(const pstwriter::Message& message, const MsgOptions& options, std::string& out, std::string& error)
{
    if (options.encoding == MsgEncoding::Ansi && !IsEightBitCodePage(options.codePage)) {
        error = "code page " + std::to_string(options.codePage) + " cannot hold the texts of an ANSI item file";
        return false;
    }
    CompoundWriter file(kMessageClassId);
    MsgBuilder builder(options, file);
    // The order matters: writing the messages fills the name map that is written next.
    if (!builder.WriteMessage(CompoundWriter::kRoot, message, Level::Top, 0, error) ||
        !builder.Names().Write(file, error))
        return false;
    out = file.Bytes();
    return true;
}

// The bytes are complete before the path is touched, so a message that cannot be converted leaves
// a file already there as it was.
bool WriteMsg(const pstwriter::Message& message, const std::string& path, const MsgOptions& options, std::string& error)
{
    std::string bytes;
    if (!MsgBytes(message, options, bytes, error))
        return false;
    return WriteBytesSafely(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, error);
}

} // namespace msgfile
