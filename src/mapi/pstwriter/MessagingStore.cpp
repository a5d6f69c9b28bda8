/*
 * Writes messages and folders as nodes of an Ndb and reads them back, keeping folder counts and
 * tables in step. Folders live in m_folders, filled by CreateStandard or Load; a change edits that
 * copy and its tables, then WriteFolder and UpdateParentRow store them or, in a batch, mark them
 * for WriteBatch. A message goes down through CheckMessage, WriteMessage, WriteRecipients and
 * WriteAttachment and comes back through ReadMessageNode. Changing calls check their input first,
 * set m_writing, do the work, call Changed and clear m_writing. An exception in between leaves
 * m_writing set, and Close then commits only if the Ndb ran out of room.
 */
#include "MessagingStore.h"

#include <QString>
#include <algorithm>
#include <random>

#include "CodePage.h"
#include "NodeData.h"
#include "PropertyContextWriter.h"
#include "PstTypes.h"
#include "TextConvert.h"

namespace pstwriter {
namespace {

// Ids without their types. The type is added by Tag or a Property, because the same text is
// PT_UNICODE in a Unicode store and PT_STRING8 in an ANSI one.
enum : uint16_t {
    PR_MESSAGE_CLASS = 0x001A,
    PR_SUBJECT = 0x0037,
    PR_RECIPIENT_TYPE = 0x0C15,
    PR_DISPLAY_BCC = 0x0E02,
    PR_DISPLAY_CC = 0x0E03,
    PR_DISPLAY_TO = 0x0E04,
    PR_MESSAGE_FLAGS = 0x0E07,
    PR_MESSAGE_SIZE = 0x0E08,
    PR_ATTACH_SIZE = 0x0E20,
    PR_RECORD_KEY = 0x0FF9,
    PR_DISPLAY_NAME = 0x3001,
    PR_MESSAGE_CODEPAGE = 0x3FFD,
    PR_COMMENT = 0x3004,
    PR_VALID_FOLDER_MASK = 0x35DF,
    PR_IPM_SUBTREE_ENTRYID = 0x35E0,
    PR_IPM_WASTEBASKET_ENTRYID = 0x35E3,
    PR_COMMON_VIEWS_ENTRYID = 0x35E6,
    PR_FINDER_ENTRYID = 0x35E7,
    PR_CONTENT_COUNT = 0x3602,
    PR_CONTENT_UNREAD = 0x3603,
    PR_SUBFOLDERS = 0x360A,
    PR_CONTAINER_CLASS = 0x3613,
    PR_ATTACH_DATA = 0x3701,
    PR_ATTACH_METHOD = 0x3705,
    PR_RENDERING_POSITION = 0x370B,
    PR_PST_LRNORESTRICTIONS = 0x6633,
};
constexpr uint32_t MSGFLAG_READ = 0x01;
constexpr uint32_t MSGFLAG_HASATTACH = 0x10;
constexpr uint32_t ATTACH_BY_VALUE = 1;
constexpr uint32_t ATTACH_EMBEDDED_MSG = 5;
// The subnode of an OLE object's storage, of the node type Outlook gives it.
constexpr uint32_t kOleObjectNid = MakeNid(0x09, 0x400);
// The message in the folder is depth 0, so sixteen levels of embedding pass and the seventeenth
// throws. Checking and reading share the limit.
constexpr int kMaxEmbedDepth = 16;
// In UTF-16 this is 510 bytes, in an ANSI store 255 bytes; ContentsRow also applies it as a byte
// limit to other variable-size values.
constexpr size_t kTableTextLimit = 255; // characters of text kept in a contents table cell
// Subnode ids of the two tables inside a message. CreateStandard also uses them as top-level node
// ids for the empty templates.
constexpr uint32_t kRecipientTable = 0x692, kAttachmentTable = 0x671;
// Indexes into Folder::tables and kTableTypes, so the order of the three must match there.
constexpr int kHierarchy = 0, kContents = 1, kAssoc = 2;
constexpr uint8_t kTableTypes[3] = {NID_TYPE_HIERARCHY_TABLE, NID_TYPE_CONTENTS_TABLE, NID_TYPE_ASSOC_CONTENTS_TABLE};

// The columns of the table templates, as a new store has them.
constexpr std::initializer_list<uint32_t> kHierarchyColumns = {
    0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
    0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003};
// Each entry is a whole tag with the id in the upper half and the type in the lower: 0x0037001F is
// PR_SUBJECT as PT_UNICODE. Columns() changes the text types for an ANSI store.
constexpr std::initializer_list<uint32_t> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102,
    0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003};
constexpr std::initializer_list<uint32_t> kAssocColumns = {
    0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F, 0x6803000B, 0x68051003,
    0x682F001F, 0x70030003, 0x70040102, 0x70050102, 0x7006001F, 0x70070003};
constexpr std::initializer_list<uint32_t> kSearchContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B, 0x0058000B, 0x0E03001F, 0x0E04001F,
    0x0E05001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E170003, 0x0E2A000B, 0x30080040, 0x67F10003};
constexpr std::initializer_list<uint32_t> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};
constexpr std::initializer_list<uint32_t> kRecipientColumns = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F,
    0x3002001F, 0x3003001F, 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B};

// Returns the first match, or null. The pointer goes into the vector, so it must not be used after
// SetProp, push_back or an erase on the same list.
const Property* FindProp(const std::vector<Property>& props, uint16_t id)
{
    for (const Property& p : props)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Removes every property of the id before appending, so afterwards the id occurs once and stands
// at the end of the list.
void SetProp(std::vector<Property>& props, Property p)
{
    std::erase_if(props, [&](const Property& q) { return q.id == p.id; });
    props.push_back(std::move(p));
}

// The ids of `props` with their positions, by id and then position: one sort instead of a search
// through the list for each id.
std::vector<std::pair<uint16_t, uint32_t>> IdIndex(const std::vector<Property>& props)
{
    std::vector<std::pair<uint16_t, uint32_t>> index;
    index.reserve(props.size());
    for (size_t i = 0; i < props.size(); ++i)
        index.emplace_back(props[i].id, static_cast<uint32_t>(i));
    // Pairs compare by id and then by position, so equal ids end up next to each other in their
    // original order. Both users of the index rely on that.
    std::sort(index.begin(), index.end());
    return index;
}

// The first property of an id in `props` through its IdIndex, as FindProp finds it.
const Property* FindIndexed(const std::vector<Property>& props, const std::vector<std::pair<uint16_t, uint32_t>>& index,
                            uint16_t id)
{
    // Searching with position 0 lands on the lowest position of the id, which is the first
    // occurrence. The index holds positions, so it is valid only while `props` is not reordered or
    // shortened.
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<uint16_t, uint32_t>{id, 0});
    return it != index.end() && it->first == id ? &props[it->second] : nullptr;
}

// Keeps the last property of each id where one comes more than once, the others in their order:
// what SetProp makes of them one by one.
void KeepLastOfEachId(std::vector<Property>& props)
{
    // For ids A, B, A the index is (A,0), (A,2), (B,1). Position 0 has a later neighbour of the
    // same id and is dropped, which leaves B, A.
    const auto index = IdIndex(props);
    std::vector<bool> drop(props.size(), false);
    bool any = false;
    for (size_t i = 0; i + 1 < index.size(); ++i)
        if (index[i].first == index[i + 1].first)
            drop[index[i].second] = any = true;
    if (!any)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < props.size(); ++i)
        if (!drop[i]) {
            // Until something has been dropped, source and target are the same element; a move
            // onto itself could empty its data.
            if (kept != i)
                props[kept] = std::move(props[i]);
            ++kept;
        }
    props.erase(props.begin() + static_cast<std::ptrdiff_t>(kept), props.end());
}

// A missing property and one shorter than four bytes both read as 0, so callers can pass the
// result of FindProp without a null test.
uint32_t U32Of(const Property* p) { return p && p->data.size() >= 4 ? le::U32(p->data.data()) : 0; }

// An object value is eight bytes: the id of the subnode that holds the content, then its size.
// ReadMessageNode follows the first four to find the content.
Property Object(uint16_t id, uint32_t nid, uint32_t size)
{
    Property p;
    p.id = id;
    p.type = PT_OBJECT;
    Append32(p.data, nid);
    Append32(p.data, size);
    return p;
}

// Multi-valued text: a count, the offsets of the values, then the values.
Bytes ConvertMultiText(const Bytes& data, uint32_t codePage)
{
    // Malformed input gives an empty result instead of an exception, here and in the checks below.
    if (data.size() < 4)
        return {};
    const size_t count = le::U32(&data[0]);
    // Dividing the size avoids computing 4 + 4 * count from a count that has not been checked yet.
    if (count > (data.size() - 4) / 4)
        return {};
    std::vector<Bytes> values;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = le::U32(&data[4 + 4 * i]);
        // A value ends where the next one starts, and the last one ends with the data, as no
        // lengths are stored.
        const size_t to = i + 1 < count ? le::U32(&data[8 + 4 * i]) : data.size();
        if (from > to || to > data.size())
            return {};
        values.push_back(Utf16LeToCodePage(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                 data.begin() + static_cast<std::ptrdiff_t>(to)),
                                           codePage));
    }
    Bytes out;
    Append32(out, static_cast<uint32_t>(count));
    // Offsets count from the start of the whole value and are computed anew, since conversion
    // changes the lengths. Two values of 3 and 2 bytes get offsets 12 and 15, and the result is 17
    // bytes long.
    size_t at = 4 + 4 * count;
    for (const Bytes& v : values) {
        Append32(out, static_cast<uint32_t>(at));
        at += v.size();
    }
    for (const Bytes& v : values)
        AppendBytes(out, v);
    return out;
}

// Four zero bytes, the 16-byte record key and the node id make 24 bytes. Load checks for that
// length and takes the id from offset 20.
Bytes EntryId(const Bytes& recordKey, Nid nid)
{
    Bytes b(4, 0);
    AppendBytes(b, recordKey);
    Append32(b, nid);
    return b;
}

bool SameName(const std::u16string& a, const std::u16string& b)
{
    return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// Reads and writes nothing. CreateStandard or Load has to run before the folder and message calls,
// as m_folders is empty until then.
MessagingStore::MessagingStore(std::unique_ptr<Ndb> ndb, bool unicode, uint32_t codePage)
    : m_ndb(std::move(ndb)), m_unicode(unicode), m_codePage(codePage)
{
}

MessagingStore::~MessagingStore() = default;

uint32_t MessagingStore::TextTag(uint16_t id) const { return Tag(id, m_unicode ? PT_UNICODE : PT_STRING8); }

Property MessagingStore::Text(uint16_t id, const std::u16string& s) const
{
    return Text(id, s, m_codePage);
}

// The code page matters in an ANSI store only; a Unicode store keeps the text as it is.
Property MessagingStore::Text(uint16_t id, const std::u16string& s, uint32_t codePage) const
{
    if (m_unicode)
        return Property::Unicode(id, s);
    const Bytes b = Utf16LeToCodePage(ToUtf16Le(s), codePage);
    return Property::String8(id, std::string(b.begin(), b.end()));
}

// In an ANSI store 0x0037001F becomes 0x0037001E, and multi-valued text (0x101F) becomes 0x101E.
// Other tags pass unchanged, and the order is kept.
std::vector<uint32_t> MessagingStore::Columns(std::initializer_list<uint32_t> unicodeTags) const
{
    std::vector<uint32_t> out;
    for (uint32_t t : unicodeTags) {
        if (!m_unicode && (t & 0xFFFF) == PT_UNICODE)
            t = (t & 0xFFFF0000u) | PT_STRING8;
        else if (!m_unicode && (t & 0xFFFF) == (0x1000 | PT_UNICODE))
            t = (t & 0xFFFF0000u) | 0x1000 | PT_STRING8;
        out.push_back(t);
    }
    return out;
}

// Falls back to the store's code page when the message declares none, declares it with another
// type, or names one that is not an ANSI text code page. A named property does not count, since
// its id is not resolved yet in lists that come from callers.
uint32_t MessagingStore::MessageCodePage(const std::vector<Property>& props) const
{
    const Property* declared = FindProp(props, PR_MESSAGE_CODEPAGE);
    const uint32_t codePage = declared && !declared->named && declared->type == PT_LONG ? U32Of(declared) : 0;
    return codepage::IsAnsiTextCodePage(codePage) ? codePage : m_codePage;
}

// Brings a caller's properties into the form the store holds: names resolved to ids, text in the
// store's type, one property per id. Resolving can add a name to m_names, so callers that store
// the result must write the name map afterwards.
std::vector<Property> MessagingStore::Normalize(const std::vector<Property>& props, uint32_t codePage)
{
    std::vector<Property> out;
    out.reserve(props.size());
    for (const Property& p : props) {
        Property q = p;
        if (q.named) {
            q.id = m_names.Resolve(*q.named);
            q.named.reset();
        }
        if (!m_unicode && q.type == PT_UNICODE) {
            q.type = PT_STRING8;
            q.data = Utf16LeToCodePage(q.data, codePage);
        } else if (!m_unicode && q.type == (0x1000 | PT_UNICODE)) {
            q.type = 0x1000 | PT_STRING8;
            q.data = ConvertMultiText(q.data, codePage);
        }
        out.push_back(std::move(q));
    }
    // Has to come after the loop, because two properties can turn out to share an id only once
    // their names are resolved.
    KeepLastOfEachId(out);
    return out;
}

// Walks the message with its recipients, attachments and embedded messages and writes nothing.
// AddMessage and ReplaceMessage call it before setting m_writing, so input refused here leaves the
// store as it was.
void MessagingStore::CheckMessage(const Message& m, int depth) const
{
    if (depth > kMaxEmbedDepth)
        throw WriteError("embedded messages are nested deeper than " + std::to_string(kMaxEmbedDepth));
    const uint64_t maxValue = MaxStreamSize(*m_ndb);
    auto check = [&](const std::vector<Property>& props) {
        for (const Property& p : props) {
            if (const std::string why = CheckValue(p); !why.empty())
                throw WriteError(why);
            if (p.data.size() > maxValue)
                throw WriteError("a value of " + std::to_string(p.data.size()) + " bytes is larger than the format allows");
            // The number behind a name is given out by this store's own name map, so a caller has
            // to pass the name and not an id from elsewhere.
            if (!p.named && p.id >= 0x8000)
                throw WriteError("property ids from 0x8000 on are for named properties");
        }
    };
    check(m.props);
    // The recipient limit holds for ANSI stores alone; the attachment limit below holds for both
    // kinds.
    if (!m_unicode && m.recipients.size() > 0xFFFF)
        throw WriteError("too many recipients for an ANSI store");
    for (const Recipient& r : m.recipients)
        check(r.props);
    if (m.attachments.size() > 0xFFFF)
        throw WriteError("too many attachments");
    for (const Attachment& a : m.attachments) {
        check(a.props);
        if (a.data.size() > maxValue)
            throw WriteError("an attachment of " + std::to_string(a.data.size()) + " bytes is larger than the format allows");
        if (a.embedded)
            CheckMessage(*a.embedded, depth + 1);
    }
}

// Writes the blocks of a message and returns their ids without entering a node: the caller puts
// them in the node table or, for an embedded message, in a subnode record. `stored` receives the
// properties as written, from which the caller takes the contents row, the flags or the size.
WrittenNode MessagingStore::WriteMessage(const Message& m, int depth, std::vector<Property>& stored)
{
    const uint32_t codePage = MessageCodePage(m.props);
    stored = Normalize(m.props, codePage);
    std::vector<SubnodeRecord> subs;
    // Adds up the value bytes of the message and its recipients and the content of its
    // attachments. The properties added further down are not counted.
    uint64_t size = 0;
    for (const Property& p : stored)
        size += p.data.size();

    std::vector<std::vector<Property>> recipients;
    for (const Recipient& r : m.recipients) {
        recipients.push_back(Normalize(r.props, codePage));
        for (const Property& p : recipients.back())
            size += p.data.size();
    }
    // The recipient table is written even when there are no recipients, while the attachment table
    // exists only with attachments.
    subs.push_back(WriteRecipients(recipients));
    if (!m.attachments.empty()) {
        TableContextWriter attachTable(*m_ndb, Columns(kAttachmentColumns));
        // The first attachment gets node index 0x401, the second 0x402. The same id names its
        // subnode and its table row, which is how ReadMessageNode pairs them again.
        for (size_t i = 0; i < m.attachments.size(); ++i)
            size += WriteAttachment(m.attachments[i], MakeNid(NID_TYPE_ATTACHMENT, static_cast<uint32_t>(0x401 + i)),
                                    depth, codePage, attachTable, subs);
        const WrittenNode at = attachTable.Write(*m_ndb);
        subs.push_back({kAttachmentTable, at.bidData, at.bidSub});
    }
    AddDisplayLists(stored, recipients, codePage);
    // Flags the caller gave are kept and the attachment bit is added: a read message (0x01) with
    // an attachment is stored with 0x11. Without a flags property the value starts at 0, which
    // means unread.
    uint32_t flags = U32Of(FindProp(stored, PR_MESSAGE_FLAGS));
    if (!m.attachments.empty())
        flags |= MSGFLAG_HASATTACH;
    SetProp(stored, Property::Int32(PR_MESSAGE_FLAGS, static_cast<int32_t>(flags)));
    // A size given by the caller wins. The computed one is capped at INT32_MAX because the
    // property is a signed 32-bit number.
    if (!FindProp(stored, PR_MESSAGE_SIZE))
        stored.push_back(Property::Int32(PR_MESSAGE_SIZE, static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX))));
    return WritePropertyContext(*m_ndb, stored, std::move(subs));
}

// Expects normalized lists, whose types already fit the store. Row ids are the positions in the
// list, starting at 0.
SubnodeRecord MessagingStore::WriteRecipients(const std::vector<std::vector<Property>>& recipients)
{
    // The recipient table is where recipients live: its columns are every property they have.
    std::vector<uint32_t> tags = Columns(kRecipientColumns);
    for (const auto& r : recipients)
        for (const Property& p : r)
            tags.push_back(Tag(p.id, p.type));
    TableContextWriter table(*m_ndb, tags);
    for (size_t i = 0; i < recipients.size(); ++i)
        table.SetRow(static_cast<uint32_t>(i), recipients[i]);
    const WrittenNode w = table.Write(*m_ndb);
    return {kRecipientTable, w.bidData, w.bidSub};
}

// Writes one attachment, appends its node to `subs` and its row to `table`, and returns the size
// of its content for the message total. An embedded message takes precedence over an OLE object,
// and that over plain bytes.
uint64_t MessagingStore::WriteAttachment(const Attachment& a, uint32_t nid, int depth, uint32_t codePage,
                                         TableContextWriter& table, std::vector<SubnodeRecord>& subs)
{
    std::vector<Property> props = Normalize(a.props, codePage);
    std::vector<SubnodeRecord> attachSubs;
    std::vector<PropertyRef> data; // the attachment's bytes, written from where they are
    uint64_t size = 0;
    if (a.embedded) { // the embedded message is a subnode of the attachment, with its own subnodes
        std::vector<Property> inner;
        const WrittenNode e = WriteMessage(*a.embedded, depth + 1, inner);
        // The id can be the same for every attachment, since each has a subnode list of its own in
        // attachSubs.
        const uint32_t enid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x400);
        attachSubs.push_back({enid, e.bidData, e.bidSub});
        // WriteMessage leaves a size in `inner` in every case, so the parent's total includes what
        // is embedded.
        size = U32Of(FindProp(inner, PR_MESSAGE_SIZE));
        SetProp(props, Property::Int32(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG));
        SetProp(props, Object(PR_ATTACH_DATA, enid, static_cast<uint32_t>(size)));
    } else if (IsOleObject(a)) { // the object's storage is a subnode of the attachment of its own
        const uint64_t bid = WriteDataTree(*m_ndb, a.data);
        // The storage is a plain data tree; the 0 says that it has no subnodes of its own.
        attachSubs.push_back({kOleObjectNid, bid, 0});
        size = a.data.size();
        SetProp(props, Object(PR_ATTACH_DATA, kOleObjectNid, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX))));
    } else {
        // Here a method given by the caller is kept, unlike in the embedded case, which sets its
        // own.
        if (!FindProp(props, PR_ATTACH_METHOD))
            props.push_back(Property::Int32(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
        if (!a.data.empty()) {
            // The bytes are passed separately in `data`, so a value of the same id in `props` has
            // to go or the attachment would carry it twice.
            std::erase_if(props, [](const Property& q) { return q.id == PR_ATTACH_DATA; });
            data.push_back({PR_ATTACH_DATA, PT_BINARY, a.data});
        }
        size = a.data.size();
    }
    if (!FindProp(props, PR_ATTACH_SIZE))
        props.push_back(Property::Int32(PR_ATTACH_SIZE, static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX))));
    // In MAPI, -1 says that the attachment has no place of its own in the body text.
    if (!FindProp(props, PR_RENDERING_POSITION))
        props.push_back(Property::Int32(PR_RENDERING_POSITION, -1));
    const WrittenNode an = WritePropertyContext(*m_ndb, props, data, std::move(attachSubs));
    subs.push_back({nid, an.bidData, an.bidSub});
    // Plain content is in `data` and not in `props`, so the table row is built without the
    // attachment's bytes.
    table.SetRow(nid, props);
    return size;
}

// Must run after the recipients are normalized, because it looks for PR_DISPLAY_NAME and
// PR_RECIPIENT_TYPE by id and reads ANSI names in the message's code page.
void MessagingStore::AddDisplayLists(std::vector<Property>& stored, const std::vector<std::vector<Property>>& recipients,
                                     uint32_t codePage) const
{
    // PR_DISPLAY_TO, _CC and _BCC as Outlook computes them when they are not given.
    const uint16_t displayIds[] = {PR_DISPLAY_TO, PR_DISPLAY_CC, PR_DISPLAY_BCC};
    // Types 1, 2 and 3 are To, Cc and Bcc and select displayIds[type - 1]. With two To recipients
    // Ann and Bob, To becomes "Ann; Bob" and the other two lists are written empty; with no
    // recipients at all nothing is added.
    for (uint32_t type = 1; type <= 3 && !recipients.empty(); ++type) {
        if (FindProp(stored, displayIds[type - 1]))
            continue;
        std::u16string names;
        for (const auto& r : recipients) {
            const Property* name = FindProp(r, PR_DISPLAY_NAME);
            if (U32Of(FindProp(r, PR_RECIPIENT_TYPE)) != type || !name)
                continue;
            if (!names.empty())
                names += u"; ";
            names += name->type == PT_UNICODE ? FromUtf16Le(name->data)
                                              : FromUtf16Le(CodePageToUtf16Le(name->data, codePage));
        }
        stored.push_back(Text(displayIds[type - 1], names, codePage));
    }
}

// Picks from a stored message the values that its folder's contents table shows. A property the
// message lacks leaves its column without a cell.
std::vector<Property> MessagingStore::ContentsRow(const std::vector<Property>& stored) const
{
    std::vector<Property> cells;
    const uint32_t codePage = MessageCodePage(stored);
    const auto index = IdIndex(stored);
    for (uint32_t tag : Columns(kContentsColumns)) {
        // 0x0037001F splits into id 0x0037 and type 0x001F.
        const uint16_t id = static_cast<uint16_t>(tag >> 16), type = static_cast<uint16_t>(tag);
        const Property* p = FindIndexed(stored, index, id);
        if (!p)
            continue;
        // Works on a copy, so shortening a cell does not touch the message's own value.
        Property c = *p;
        if (c.type != type) {
            // ANSI text in a Unicode store is the one mismatch that is converted. With any other
            // difference in type the cell is left out, because the column's type is fixed.
            if (type == PT_UNICODE && c.type == PT_STRING8) {
                c.data = CodePageToUtf16Le(c.data, codePage);
                c.type = PT_UNICODE;
            } else {
                continue;
            }
        }
        if (c.type == PT_UNICODE && c.data.size() > 2 * kTableTextLimit)
            c.data.resize(2 * kTableTextLimit);
        else if (c.type == PT_STRING8 && c.data.size() > kTableTextLimit)
            c.data.resize(kTableTextLimit);
        else if (FixedSize(c.type) == 0 && c.type != PT_UNICODE && c.type != PT_STRING8 && c.data.size() > kTableTextLimit)
            continue; // a long binary stays in the message only
        cells.push_back(std::move(c));
    }
    return cells;
}

// Returns a reference into m_folders, which ends when the folder is erased. Throws for an unknown
// id, so callers use it before their first change to check that the folder exists.
MessagingStore::Folder& MessagingStore::GetFolder(Nid nid)
{
    auto it = m_folders.find(nid);
    if (it == m_folders.end())
        throw WriteError("folder " + std::to_string(nid) + " does not exist");
    return it->second;
}

// Gives one of the folder's three tables, loading it at first use and keeping it in the folder. A
// table's node has the folder's index with the table's own type, so its id follows from the
// folder's.
TableContextWriter& MessagingStore::Table(Folder& f, int which)
{
    auto& t = f.tables[which];
    if (!t) {
        const Nid nid = MakeNid(kTableTypes[which], NidIndex(f.nid));
        // A folder just being created has no table node yet and starts from the column template.
        if (auto node = m_ndb->FindNode(nid))
            t = TableContextWriter::Load(*m_ndb, node->bidData, node->bidSub);
        else
            t = std::make_unique<TableContextWriter>(
                *m_ndb, Columns(which == kHierarchy ? kHierarchyColumns : which == kContents ? kContentsColumns : kAssocColumns));
    }
    return *t;
}

// `extra` holds the properties Load had no field for, so they survive each rewrite of the folder.
// The fields are set after them and win when both have the same id.
std::vector<Property> MessagingStore::FolderProps(const Folder& f) const
{
    std::vector<Property> props = f.extra;
    SetProp(props, Text(PR_DISPLAY_NAME, f.name));
    SetProp(props, Property::Int32(PR_CONTENT_COUNT, f.contentCount));
    SetProp(props, Property::Int32(PR_CONTENT_UNREAD, f.unread));
    SetProp(props, Property::Bool(PR_SUBFOLDERS, f.subfolders));
    if (!f.containerClass.empty())
        SetProp(props, Text(PR_CONTAINER_CLASS, f.containerClass));
    return props;
}

// The row is a copy of the folder's fields in its parent's table. A change to the name, counts,
// class or subfolder flag therefore has to be followed by UpdateParentRow.
std::vector<Property> MessagingStore::HierarchyRow(const Folder& f) const
{
    std::vector<Property> cells{Text(PR_DISPLAY_NAME, f.name), Property::Int32(PR_CONTENT_COUNT, f.contentCount),
                                Property::Int32(PR_CONTENT_UNREAD, f.unread), Property::Bool(PR_SUBFOLDERS, f.subfolders)};
    if (!f.containerClass.empty())
        cells.push_back(Text(PR_CONTAINER_CLASS, f.containerClass));
    return cells;
}

// Writes the new blocks and points the node at them before releasing the old ones. A block id of 0
// means there was none, so there is nothing to release.
void MessagingStore::ReplacePc(Nid nid, Nid parent, const std::vector<Property>& props)
{
    const auto old = m_ndb->FindNode(nid);
    const WrittenNode w = WritePropertyContext(*m_ndb, props, {});
    m_ndb->SetNode(nid, {w.bidData, w.bidSub, parent});
    if (old && old->bidData)
        m_ndb->Release(old->bidData);
    if (old && old->bidSub)
        m_ndb->Release(old->bidSub);
}

void MessagingStore::WriteTables(Folder& f)
{
    // In a batch the folder is only noted. The edited tables stay in memory, so many changes to
    // one folder cost a single write.
    if (m_batch) {
        m_pendingTables.insert(f.nid);
        return;
    }
    for (int which = 0; which < 3; ++which) {
        // A table that was not loaded has not been changed, and its node is still right.
        if (!f.tables[which])
            continue;
        const WrittenNode w = f.tables[which]->Write(*m_ndb);
        m_ndb->SetNode(MakeNid(kTableTypes[which], NidIndex(f.nid)), {w.bidData, w.bidSub, 0});
    }
}

// Call it after the folder's fields are updated: outside a batch they are written at once.
void MessagingStore::WriteFolder(Folder& f)
{
    if (m_batch)
        m_pendingProps.insert(f.nid);
    else
        ReplacePc(f.nid, f.parent, FolderProps(f));
    WriteTables(f);
}

void MessagingStore::UpdateParentRow(Folder& f)
{
    // The root folder is its own parent and has no row anywhere.
    if (f.parent == f.nid)
        return;
    Folder& parent = GetFolder(f.parent);
    // Updates the direct parent only. Going further up is not needed, since a row holds the
    // folder's own counts and not those of the folders below it.
    Table(parent, kHierarchy).SetRow(f.nid, HierarchyRow(f));
    WriteTables(parent);
}

void MessagingStore::WriteEmptyTable(Nid nid, const std::vector<uint32_t>& tags)
{
    TableContextWriter t(*m_ndb, tags);
    const WrittenNode w = t.Write(*m_ndb);
    m_ndb->SetNode(nid, {w.bidData, w.bidSub, 0});
}

void MessagingStore::WriteNameMap()
{
    if (m_batch)
        return; // written by the Commit, which looks whether the map changed
    ReplacePc(0x61, 0, m_names.ToProperties());
    m_names.ClearChanged();
}

// Without support from the Ndb this does nothing, and each change goes on being committed by
// itself.
void MessagingStore::BatchChanges()
{
    if (!m_ndb->Batches())
        return;
    m_batch = true;
    // Growth is measured from here, so the first batch ends after kBatchBytes of new data and not
    // at that file size.
    m_sizeAtCommit = m_ndb->FileSize();
    m_ndb->SetCommitReserve(PendingBound());
}

void MessagingStore::Changed()
{
    // A call counts once it is in the store: committed here, or waiting in the batch.
    if (!m_batch) {
        m_ndb->Commit();
        // Outside a batch the two counters are equal after each call. In a batch
        // m_committedChanges stays behind until WriteBatch.
        m_committedChanges = ++m_changes;
        return;
    }
    ++m_changes;
    // The batch is written when either limit is reached, the number of calls or the growth of the
    // file. Otherwise the reserve is adjusted, because this call may have marked more folders.
    if (++m_pendingCalls >= kBatchCalls || m_ndb->FileSize() >= m_sizeAtCommit + kBatchBytes)
        WriteBatch();
    else
        m_ndb->SetCommitReserve(PendingBound());
}

// Writes what the calls of the batch put off, then commits. Messages are not among it: AddMessage
// and ReplaceMessage write their nodes at once.
void MessagingStore::WriteBatch()
{
    m_ndb->Committing(true);
    // The destructor switches the commit mode off again when one of the writes below throws, too.
    struct Done {
        Ndb& ndb;
        ~Done() { ndb.Committing(false); }
    } done{*m_ndb};
    // A folder can be marked and then deleted within the same batch, so ids that are gone from
    // m_folders are skipped.
    for (Nid nid : m_pendingProps)
        if (auto it = m_folders.find(nid); it != m_folders.end())
            ReplacePc(nid, it->second.parent, FolderProps(it->second));
    for (Nid nid : m_pendingTables) {
        auto it = m_folders.find(nid);
        if (it == m_folders.end())
            continue; // deleted since
        for (int which = 0; which < 3; ++which) {
            if (!it->second.tables[which])
                continue;
            const WrittenNode w = it->second.tables[which]->Write(*m_ndb);
            m_ndb->SetNode(MakeNid(kTableTypes[which], NidIndex(nid)), {w.bidData, w.bidSub, 0});
        }
    }
    // Names added by any call of the batch are written here once, and still before the Commit, so
    // stored ids from 0x8000 on can be resolved after it.
    if (m_names.Changed()) {
        ReplacePc(0x61, 0, m_names.ToProperties());
        m_names.ClearChanged();
    }
    m_ndb->Commit();
    m_committedChanges = m_changes;
    // The lists are cleared after Commit has returned; an exception before that leaves the folders
    // marked.
    m_pendingProps.clear();
    m_pendingTables.clear();
    m_pendingCalls = 0;
    m_sizeAtCommit = m_ndb->FileSize();
    m_ndb->SetCommitReserve(PendingBound());
}

// Estimates from above how much WriteBatch would write now; the value is given to the Ndb as its
// commit reserve. A marked folder counts four blocks of 8192 bytes plus each extra value with 64
// bytes on top: two values of 100 bytes give 32768 + 328 = 33096.
uint64_t MessagingStore::PendingBound() const
{
    constexpr uint64_t kBlock = 8 << 10;
    uint64_t bytes = 2 * m_names.StreamBytes() + 4 * kBlock; // the name map, whether it changed or not
    for (Nid nid : m_pendingProps)
        if (auto it = m_folders.find(nid); it != m_folders.end()) {
            bytes += 4 * kBlock;
            for (const Property& p : it->second.extra)
                bytes += p.data.size() + 64;
        }
    for (Nid nid : m_pendingTables)
        if (auto it = m_folders.find(nid); it != m_folders.end())
            for (const auto& table : it->second.tables)
                if (table)
                    bytes += table->PendingBound();
    return bytes;
}

void MessagingStore::Commit()
{
    // Outside a batch each change has been committed already.
    if (!m_batch)
        return;
    // If WriteBatch throws, the mark stays set and Close sees that the write was not finished.
    m_writing = true;
    WriteBatch();
    m_writing = false;
}

// Fills an empty Ndb in this order: store properties, name map, templates, folders. The single
// Commit comes at the end.
void MessagingStore::CreateStandard(const StoreOptions& options)
{
    // The random key identifies this store and is part of each entry id below, so it has to exist
    // before they are built.
    Bytes recordKey(16);
    std::random_device rd;
    for (auto& b : recordKey)
        b = static_cast<uint8_t>(rd());

    std::vector<Property> store{Text(PR_DISPLAY_NAME, options.displayName),
                                Property::Binary(PR_RECORD_KEY, recordKey),
                                Property::Binary(PR_IPM_SUBTREE_ENTRYID, EntryId(recordKey, kTopOfPersonalFolders)),
                                Property::Binary(PR_IPM_WASTEBASKET_ENTRYID, EntryId(recordKey, kDeletedItems)),
                                Property::Binary(PR_COMMON_VIEWS_ENTRYID, EntryId(recordKey, kCommonViews)),
                                Property::Binary(PR_FINDER_ENTRYID, EntryId(recordKey, kSearchRoot)),
                                Property::Int32(PR_VALID_FOLDER_MASK, 0x89 | 0x40),
                                Property::Bool(PR_PST_LRNORESTRICTIONS, true)};
    ReplacePc(0x21, 0, store);
    // A few named properties every store maps; readers expect the entry stream not to be empty.
    constexpr Guid PSETID_Appointment = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    constexpr Guid PSETID_Common = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    m_names.Resolve({PSETID_Appointment, 0x8205u, {}}); // PidLidBusyStatus
    m_names.Resolve({PSETID_Common, 0x8503u, {}});      // PidLidReminderSet
    m_names.Resolve({PSETID_Common, 0x8506u, {}});      // PidLidPrivate
    WriteNameMap();
    // Nodes with block ids of 0 exist but have no content.
    for (Nid nid : {0x1E1u, 0x201u, 0x261u}) // search queues and the search domain: empty
        m_ndb->SetNode(nid, {0, 0, 0});
    // The templates have columns but no rows. Their text columns go through Columns(), so they
    // match the kind of store.
    WriteEmptyTable(0x60D, Columns(kHierarchyColumns));
    WriteEmptyTable(0x60E, Columns(kContentsColumns));
    WriteEmptyTable(0x60F, Columns(kAssocColumns));
    WriteEmptyTable(0x610, Columns(kSearchContentsColumns));
    WriteEmptyTable(kAttachmentTable, Columns(kAttachmentColumns));
    WriteEmptyTable(kRecipientTable, Columns(kRecipientColumns));

    struct Standard {
        Nid nid, parent;
        std::u16string name;
        std::optional<std::u16string> comment;
    };
    // The root names itself as parent, which UpdateParentRow and DeleteFolder test for. For the
    // comments, nullopt writes none and u"" writes an empty one.
    const Standard standard[] = {
        {kRootFolder, kRootFolder, u"", std::nullopt},
        {kTopOfPersonalFolders, kRootFolder, u"Top of Personal Folders", std::nullopt},
        {kSearchRoot, kRootFolder, u"Search Root", std::nullopt},
        {kCommonViews, kRootFolder, u"IPM_COMMON_VIEWS", u""},
        {kDeletedItems, kTopOfPersonalFolders, u"Deleted Items", u"Deleted Items folder"},
    };
    for (const Standard& s : standard) {
        // These ids are fixed and do not come from AllocateNid, so the Ndb has to be told of them.
        m_ndb->ReserveNid(s.nid);
        Folder f;
        f.nid = s.nid;
        f.parent = s.parent;
        f.name = s.name;
        if (s.comment)
            f.extra.push_back(Text(PR_COMMENT, *s.comment));
        // Creates all three tables in memory, because WriteTables skips a table that is not there
        // and a new folder needs its empty ones as well.
        for (int which = 0; which < 3; ++which)
            Table(f, which);
        m_folders.emplace(s.nid, std::move(f));
    }
    // The links come first in a pass of their own, because HierarchyRow copies the subfolder flag.
    // Top of Personal Folders gets it from Deleted Items, which stands last in the list.
    for (const Standard& s : standard) {
        if (s.parent == s.nid)
            continue;
        Folder& parent = GetFolder(s.parent);
        parent.children.push_back(s.nid);
        parent.subfolders = true;
    }
    for (const Standard& s : standard) {
        Folder& f = GetFolder(s.nid);
        if (s.parent != s.nid)
            Table(GetFolder(s.parent), kHierarchy).SetRow(s.nid, HierarchyRow(f));
    }
    // Written last, when each parent's table has the rows of its children.
    for (const Standard& s : standard)
        WriteFolder(GetFolder(s.nid));
    m_ndb->Commit();
}

// Rebuilds the names, the two special folder ids and the folder list from the nodes. Folder tables
// are left to Table(), which loads them when they are first needed.
void MessagingStore::Load()
{
    if (auto node = m_ndb->FindNode(0x61))
        m_names.Load(ReadPropertyContext(*m_ndb, node->bidData, node->bidSub));
    if (auto node = m_ndb->FindNode(0x21)) {
        const auto props = ReadPropertyContext(*m_ndb, node->bidData, node->bidSub);
        auto nidOf = [&](uint16_t id, Nid fallback) {
            const Property* p = FindProp(props, id);
            // The id is in the last four of the 24 bytes that EntryId builds. An entry of another
            // length, or none, gives the standard folder.
            return p && p->data.size() == 24 ? le::U32(&p->data[20]) : fallback;
        };
        m_top = nidOf(PR_IPM_SUBTREE_ENTRYID, kTopOfPersonalFolders);
        m_deleted = nidOf(PR_IPM_WASTEBASKET_ENTRYID, kDeletedItems);
    }
    for (const auto& [nid, rec] : m_ndb->Nodes()) {
        if (NidType(nid) != NID_TYPE_NORMAL_FOLDER)
            continue;
        Folder f;
        f.nid = nid;
        f.parent = rec.nidParent;
        // Known properties go into fields, and the rest is kept in `extra`. A name or class that
        // is not text also lands there.
        for (Property& p : ReadPropertyContext(*m_ndb, rec.bidData, rec.bidSub)) {
            const bool text = p.type == PT_UNICODE || p.type == PT_STRING8;
            auto asText = [&] { return p.type == PT_UNICODE ? FromUtf16Le(p.data) : FromUtf16Le(CodePageToUtf16Le(p.data, m_codePage)); };
            if (p.id == PR_DISPLAY_NAME && text)
                f.name = asText();
            else if (p.id == PR_CONTAINER_CLASS && text)
                f.containerClass = asText();
            else if (p.id == PR_CONTENT_COUNT)
                f.contentCount = static_cast<int32_t>(U32Of(&p));
            else if (p.id == PR_CONTENT_UNREAD)
                f.unread = static_cast<int32_t>(U32Of(&p));
            else if (p.id == PR_SUBFOLDERS)
                f.subfolders = !p.data.empty() && p.data[0] != 0;
            else
                f.extra.push_back(std::move(p));
        }
        m_folders.emplace(nid, std::move(f));
    }
    // Needs a second pass, since a child may come before its parent in the node list. The count
    // test keeps operator[] from inserting a folder during the loop; a folder with an unknown
    // parent stays in the map as nobody's child.
    for (auto& [nid, f] : m_folders)
        if (f.parent != nid && m_folders.count(f.parent))
            m_folders[f.parent].children.push_back(nid);
    if (!m_folders.count(kRootFolder) || !m_folders.count(m_top))
        throw WriteError("the store has no root folder or no top of personal folders");
}

// Looks at direct children only and compares names without regard to case, so "Inbox" and "INBOX"
// are the same folder.
std::optional<Nid> MessagingStore::FindFolder(Nid parent, const std::u16string& name) const
{
    auto it = m_folders.find(parent);
    if (it == m_folders.end())
        return std::nullopt;
    for (Nid child : it->second.children) {
        auto c = m_folders.find(child);
        if (c != m_folders.end() && SameName(c->second.name, name))
            return child;
    }
    return std::nullopt;
}

// The parent, the name and a clash with a sibling are checked before m_writing is set, so a
// refused call leaves nothing behind.
Nid MessagingStore::CreateFolder(Nid parentNid, const std::u16string& name, const std::u16string& containerClass)
{
    Folder& parent = GetFolder(parentNid);
    if (name.empty())
        throw WriteError("a folder needs a name");
    if (FindFolder(parentNid, name))
        throw WriteError("a folder of that name already exists there");
    m_writing = true;
    const Nid nid = m_ndb->AllocateNid(NID_TYPE_NORMAL_FOLDER);
    Folder f;
    f.nid = nid;
    f.parent = parentNid;
    f.name = name;
    f.containerClass = containerClass;
    // Each table is created now, so that WriteFolder also writes the empty ones.
    for (int which = 0; which < 3; ++which)
        Table(f, which);
    Folder& stored = m_folders.emplace(nid, std::move(f)).first->second;
    WriteFolder(stored);
    parent.children.push_back(nid);
    // Only the first subfolder changes the parent's own properties, and with them its row one
    // level up. For later ones the parent's table is all that has to be written.
    const bool hadSubfolders = parent.subfolders;
    parent.subfolders = true;
    Table(parent, kHierarchy).SetRow(nid, HierarchyRow(stored));
    if (!hadSubfolders) {
        WriteFolder(parent);
        UpdateParentRow(parent);
    } else {
        WriteTables(parent);
    }
    Changed();
    m_writing = false;
    return nid;
}

// The limit and the message are checked first; then the message's node is written, its row added,
// the counts raised and the parent's row renewed.
Nid MessagingStore::AddMessage(Nid folderNid, const Message& message)
{
    Folder& folder = GetFolder(folderNid);
    CheckMessage(message, 0);
    if (!m_unicode && Table(folder, kContents).RowCount() >= 0xFFFF)
        throw WriteError("a folder of an ANSI store holds at most 65535 messages");
    m_writing = true;
    const Nid nid = m_ndb->AllocateNid(NID_TYPE_NORMAL_MESSAGE);
    std::vector<Property> stored;
    const WrittenNode node = WriteMessage(message, 0, stored);
    m_ndb->SetNode(nid, {node.bidData, node.bidSub, folderNid});
    // Comes after WriteMessage, which resolves the names and may have added new ones.
    if (m_names.Changed())
        WriteNameMap();
    // Uses the stored properties and not the caller's, so ids are resolved and the added flags,
    // size and display lists show in the row.
    Table(folder, kContents).SetRow(nid, ContentsRow(stored));
    ++folder.contentCount;
    if ((U32Of(FindProp(stored, PR_MESSAGE_FLAGS)) & MSGFLAG_READ) == 0)
        ++folder.unread;
    WriteFolder(folder);
    UpdateParentRow(folder);
    Changed();
    m_writing = false;
    return nid;
}

// Finds the folder through the node's parent id, so the caller passes only the message.
void MessagingStore::DeleteMessage(Nid nid)
{
    if (NidType(nid) != NID_TYPE_NORMAL_MESSAGE)
        throw WriteError("node " + std::to_string(nid) + " is not a message");
    const auto node = m_ndb->FindNode(nid);
    if (!node)
        throw WriteError("message " + std::to_string(nid) + " does not exist");
    Folder& folder = GetFolder(node->nidParent);
    // Starts as read, so a failure below leaves the unread count alone.
    uint32_t flags = MSGFLAG_READ;
    try {
        flags = U32Of(FindProp(ReadPropertyContext(*m_ndb, node->bidData, node->bidSub), PR_MESSAGE_FLAGS));
    } catch (const WriteError&) {
        // A message that cannot be read counts as read; it is removed all the same.
    }
    m_writing = true;
    m_ndb->EraseNode(nid);
    // The counts go down only when a row was really removed, so a message missing from the table
    // does not shift them.
    if (Table(folder, kContents).RemoveRow(nid)) {
        folder.contentCount = std::max(0, folder.contentCount - 1);
        if ((flags & MSGFLAG_READ) == 0)
            folder.unread = std::max(0, folder.unread - 1);
    }
    WriteFolder(folder);
    UpdateParentRow(folder);
    Changed();
    m_writing = false;
}

// Keeps the message's id and folder; its row is overwritten and the content count stays the same.
void MessagingStore::ReplaceMessage(Nid nid, const Message& message)
{
    // An id of another node type is not looked up and ends in the same exception as an unknown
    // one.
    const auto node = NidType(nid) == NID_TYPE_NORMAL_MESSAGE ? m_ndb->FindNode(nid) : std::nullopt;
    if (!node)
        throw WriteError("message " + std::to_string(nid) + " does not exist");
    Folder& folder = GetFolder(node->nidParent);
    CheckMessage(message, 0);
    uint32_t oldFlags = MSGFLAG_READ;
    try {
        // The old flags have to be read before the new content takes over the node.
        oldFlags = U32Of(FindProp(ReadPropertyContext(*m_ndb, node->bidData, node->bidSub), PR_MESSAGE_FLAGS));
    } catch (const WriteError&) {
    }
    m_writing = true;
    std::vector<Property> stored;
    const WrittenNode w = WriteMessage(message, 0, stored);
    m_ndb->SetNode(nid, {w.bidData, w.bidSub, node->nidParent});
    // `node` is a copy taken before SetNode, so it still names the old blocks. They are released
    // once the node points at the new ones.
    if (node->bidData)
        m_ndb->Release(node->bidData);
    if (node->bidSub)
        m_ndb->Release(node->bidSub);
    if (m_names.Changed())
        WriteNameMap();
    Table(folder, kContents).SetRow(nid, ContentsRow(stored));
    const bool wasUnread = (oldFlags & MSGFLAG_READ) == 0;
    const bool isUnread = (U32Of(FindProp(stored, PR_MESSAGE_FLAGS)) & MSGFLAG_READ) == 0;
    // The difference is -1, 0 or +1: a read message replaced by an unread one adds 1, and one
    // unread before and after changes nothing.
    folder.unread = std::max(0, folder.unread + (isUnread ? 1 : 0) - (wasUnread ? 1 : 0));
    WriteFolder(folder);
    UpdateParentRow(folder);
    Changed();
    m_writing = false;
}

// Goes the other way from Normalize: ids from 0x8000 on get their names back, and single ANSI text
// becomes UTF-16, so the result can be written to a store with a different name map.
std::vector<Property> MessagingStore::Denormalize(std::vector<Property> props, uint32_t codePage) const
{
    for (Property& p : props) {
        if (p.id >= 0x8000) {
            if (auto name = m_names.NameOf(p.id))
                p.named = std::move(name);
        }
        if (p.type == PT_STRING8) {
            p.type = PT_UNICODE;
            p.data = CodePageToUtf16Le(p.data, codePage);
        }
    }
    // Unnamed ids of the named range cannot be written back: they are left out.
    std::erase_if(props, [](const Property& p) { return p.id >= 0x8000 && !p.named; });
    return props;
}

// Builds a Message from its blocks. Embedded messages come back through here one level deeper,
// since they have the same layout inside their attachment.
Message MessagingStore::ReadMessageNode(uint64_t bidData, uint64_t bidSub, int depth) const
{
    if (depth > kMaxEmbedDepth)
        throw WriteError("embedded messages are nested deeper than " + std::to_string(kMaxEmbedDepth));
    Message m;
    std::vector<Property> own = ReadPropertyContext(*m_ndb, bidData, bidSub);
    // The code page is taken before `own` is moved away, and it also applies to the recipients and
    // attachments.
    const uint32_t codePage = MessageCodePage(own);
    m.props = Denormalize(std::move(own), codePage);
    // What the writer works out again at the next write.
    std::erase_if(m.props, [](const Property& p) { return p.id == PR_MESSAGE_SIZE; });
    std::map<uint32_t, SubnodeRecord> subs;
    for (const SubnodeRecord& s : ReadSubnodeTree(*m_ndb, bidSub))
        subs[s.nid] = s;
    if (auto r = subs.find(kRecipientTable); r != subs.end()) {
        const auto table = TableContextWriter::Load(*m_ndb, r->second.bidData, r->second.bidSub);
        for (uint32_t row : table->RowIds())
            m.recipients.push_back({Denormalize(table->Row(*m_ndb, row), codePage)});
    }
    if (auto a = subs.find(kAttachmentTable); a != subs.end()) {
        const auto table = TableContextWriter::Load(*m_ndb, a->second.bidData, a->second.bidSub);
        for (uint32_t row : table->RowIds()) {
            auto node = subs.find(row);
            // A table row without a subnode has no content to read and is skipped.
            if (node == subs.end())
                continue;
            Attachment att;
            std::vector<Property> raw = ReadPropertyContext(*m_ndb, node->second.bidData, node->second.bidSub);
            const Property* data = FindProp(raw, PR_ATTACH_DATA);
            // An object value only points to the content, which is in a subnode of the attachment.
            // The attach method decides whether that subnode is raw OLE storage or an embedded
            // message.
            if (data && data->type == PT_OBJECT && data->data.size() >= 4) {
                const uint32_t inner = le::U32(data->data.data());
                const bool ole = U32Of(FindProp(raw, PR_ATTACH_METHOD)) == static_cast<uint32_t>(kAttachOle);
                for (const SubnodeRecord& s : ReadSubnodeTree(*m_ndb, node->second.bidSub))
                    if (s.nid == inner && ole)
                        att.data = ReadDataTree(*m_ndb, s.bidData);
                    else if (s.nid == inner)
                        att.embedded = std::make_shared<Message>(ReadMessageNode(s.bidData, s.bidSub, depth + 1));
            } else if (data && data->type == PT_BINARY) {
                att.data = data->data;
            }
            // Has to wait until `data` is no longer used, as it points into `raw`. The bytes are
            // now in `att`, and WriteAttachment computes the size again.
            std::erase_if(raw, [](const Property& p) { return p.id == PR_ATTACH_DATA || p.id == PR_ATTACH_SIZE; });
            att.props = Denormalize(std::move(raw), codePage);
            m.attachments.push_back(std::move(att));
        }
    }
    return m;
}

Message MessagingStore::ReadMessage(Nid nid) const
{
    const auto node = NidType(nid) == NID_TYPE_NORMAL_MESSAGE ? m_ndb->FindNode(nid) : std::nullopt;
    if (!node)
        throw WriteError("message " + std::to_string(nid) + " does not exist");
    return ReadMessageNode(node->bidData, node->bidSub, 0);
}

// Returns nothing for an unknown id or a node that is not a message, where ReadMessage throws.
std::optional<Nid> MessagingStore::MessageFolder(Nid nid) const
{
    const auto node = NidType(nid) == NID_TYPE_NORMAL_MESSAGE ? m_ndb->FindNode(nid) : std::nullopt;
    if (!node)
        return std::nullopt;
    return node->nidParent;
}

// Removes the folders below first, then this folder's messages, tables and node. The parent's row
// and child list are left to DeleteFolder.
void MessagingStore::EraseFolderTree(Nid nid, int depth)
{
    // Parent links read from a file could form a loop, which would recurse without end.
    if (depth > 1000)
        throw WriteError("the folder tree is nested too deeply");
    // A copy, since the recursion erases entries of m_folders while the loop runs.
    const std::vector<Nid> children = GetFolder(nid).children;
    for (Nid child : children)
        EraseFolderTree(child, depth + 1);
    Folder& f = GetFolder(nid);
    // The contents table lists the messages, so it is read before it is reset and its node erased.
    for (Nid message : Table(f, kContents).RowIds())
        m_ndb->EraseNode(message);
    for (int which = 0; which < 3; ++which) {
        f.tables[which].reset();
        m_ndb->EraseNode(MakeNid(kTableTypes[which], NidIndex(nid)));
    }
    m_ndb->EraseNode(nid);
    m_folders.erase(nid);
}

void MessagingStore::DeleteFolder(Nid nid)
{
    const Folder& f = GetFolder(nid);
    // Covers the root, which is its own parent, the two folders the store's properties name, and
    // the search root and common views.
    if (f.parent == nid || nid == m_top || nid == m_deleted || nid == kSearchRoot || nid == kCommonViews)
        throw WriteError("a standard folder cannot be deleted");
    // `f` is gone after EraseFolderTree, so the parent's id is copied out first.
    const Nid parentNid = f.parent;
    // Called for its exception: a missing parent has to show before anything is erased.
    GetFolder(parentNid);
    m_writing = true;
    EraseFolderTree(nid, 0);
    Folder& parent = GetFolder(parentNid);
    Table(parent, kHierarchy).RemoveRow(nid);
    std::erase(parent.children, nid);
    // When the last child goes the flag turns false, so the parent's properties and its own row
    // are written as well.
    parent.subfolders = !parent.children.empty();
    WriteFolder(parent);
    UpdateParentRow(parent);
    Changed();
    m_writing = false;
}

std::optional<FolderInfo> MessagingStore::GetFolderInfo(Nid nid) const
{
    auto it = m_folders.find(nid);
    if (it == m_folders.end())
        return std::nullopt;
    const Folder& f = it->second;
    return FolderInfo{f.nid, f.parent, f.name, f.containerClass, f.contentCount, f.unread};
}

// Returns a copy, and an empty list for an unknown folder, where Messages throws.
std::vector<Nid> MessagingStore::Subfolders(Nid nid) const
{
    auto it = m_folders.find(nid);
    return it == m_folders.end() ? std::vector<Nid>{} : it->second.children;
}

// Not const, because Table may have to load the contents table first.
std::vector<Nid> MessagingStore::Messages(Nid nid)
{
    return Table(GetFolder(nid), kContents).RowIds();
}

// A name the map knows already costs no write. A new one counts as a change of its own and is
// committed, or waits in the batch, before the id is returned.
uint16_t MessagingStore::NamedPropertyId(const NamedTag& tag)
{
    const uint16_t id = m_names.Resolve(tag);
    if (m_names.Changed()) {
        m_writing = true;
        WriteNameMap();
        Changed();
        m_writing = false;
    }
    return id;
}

// Reads the store's property node on each call; the result is empty when the node or the key is
// missing.
std::vector<uint8_t> MessagingStore::RecordKey() const
{
    if (auto node = m_ndb->FindNode(0x21)) {
        const std::vector<Property> props = ReadPropertyContext(*m_ndb, node->bidData, node->bidSub);
        if (const Property* key = FindProp(props, PR_RECORD_KEY))
            return key->data;
    }
    return {};
}

void MessagingStore::Close()
{
    // A call that failed for want of room changed nothing a Commit cannot write: what the calls before
    // it saved is kept whole.
    // A commit that fails leaves the file the store of the one before it (its header is written last);
    // a sync or close that fails after it leaves the file as it is, which its device may not hold.
    try {
        // m_writing is still set here when an earlier call threw halfway, and its partial change
        // is then not committed unless the cause was lack of room.
        if (!m_writing || m_ndb->OutOfRoom()) {
            if (m_batch)
                WriteBatch();
            else
                m_ndb->Commit();
        }
    } catch (const WriteError&) {
        // Marks the store as unfinished, then closes the file. An error from that close is dropped
        // so that the first one reaches the caller.
        m_writing = true;
        try {
            m_ndb->Close();
        } catch (const WriteError&) {
        }
        throw;
    }
    // The size is taken while the Ndb is still open.
    m_closedSize = m_ndb->FileSize();
    m_ndb->Close();
}

} // namespace pstwriter
