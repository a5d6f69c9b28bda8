#include "MailObjects.h"

#include "CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "CloudMailbox.h"
#include "ItemBuilder.h"
#include "MsgWriter.h"
#include "ProfileTable.h"
#include "TextConvert.h"

namespace mapilib {

using pstwriter::Nid;

namespace {

constexpr Nid kRootNid = 0x122;

// --- The store behind the objects

std::vector<uint8_t> EntryIdBytes(const std::vector<uint8_t>& recordKey, Nid nid)
{
    std::vector<uint8_t> b;
    b.reserve(8 + recordKey.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(0); // rgbFlags
    for (uint8_t k : recordKey)
        b.push_back(k);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(nid >> (8 * i)));
    return b;
}

} // namespace

pstwriter::PstStore& StoreContext::Get(const MapiObject& caller, DISPID id) const
{
    if (!store)
        caller.Fail(E_FAIL, id, QStringLiteral("the session is logged off"));
    return *store;
}

QString StoreContext::EntryId(Nid nid) const
{
    return HexText(EntryIdBytes(recordKey, nid));
}

std::optional<Nid> StoreContext::NidOf(const QString& entryId) const
{
    const auto bytes = HexBytes(entryId);
    if (!bytes || bytes->size() != 24 || !std::equal(recordKey.begin(), recordKey.end(), bytes->begin() + 4))
        return std::nullopt;
    const auto& b = *bytes;
    return Nid{b[20]} | Nid{b[21]} << 8 | Nid{b[22]} << 16 | Nid{b[23]} << 24;
}

namespace {

using Ctx = std::shared_ptr<StoreContext>;

VARIANT ObjectResult(DispatchRef object)
{
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = std::move(object);
    return v;
}

Property* FindProperty(std::vector<Property>& props, uint16_t id, const std::optional<pstwriter::NamedTag>& named)
{
    for (Property& p : props) {
        if (named ? (p.named && p.named->propertySet == named->propertySet && p.named->lid == named->lid &&
                     p.named->name == named->name)
                  : (!p.named && p.id == id))
            return &p;
    }
    return nullptr;
}

void SetProperty(std::vector<Property>& props, Property p)
{
    if (Property* old = FindProperty(props, p.id, p.named))
        *old = std::move(p);
    else
        props.push_back(std::move(p));
}

std::u16string TextOf(const std::vector<Property>& props, uint16_t id)
{
    for (const Property& p : props)
        if (!p.named && p.id == id && p.type == PT_UNICODE)
            return pstwriter::FromUtf16Le(p.data);
    return {};
}

int32_t IntOf(const std::vector<Property>& props, uint16_t id, int32_t fallback)
{
    for (const Property& p : props)
        if (!p.named && p.id == id && p.data.size() >= 4)
            return static_cast<int32_t>(p.data[0] | p.data[1] << 8 | p.data[2] << 16 | uint32_t{p.data[3]} << 24);
    return fallback;
}

int Depth(const pstwriter::Message& m)
{
    int deepest = 0;
    for (const auto& a : m.attachments)
        if (a.embedded)
            deepest = std::max(deepest, 1 + Depth(*a.embedded));
    return deepest;
}

// --- Items

constexpr pstwriter::Guid kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr pstwriter::Guid kPsetidAppointment = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

pstwriter::NamedTag Lid(const pstwriter::Guid& set, uint32_t lid) { return {set, lid, {}}; }

constexpr pstwriter::Guid kPsetidTask = {0x03, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr pstwriter::Guid kPsetidAddress = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr pstwriter::Guid kPsetidNote = {0x0E, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A value an item takes through a dispatch id of its class: stored under a tag or a named property
// (and, for task dates, the common start or end of PSETID_Common as well).
enum class Value { Text, Int, Flag, LocalDate, TaskDate, Percent, Html, Rtf, CodePage };
struct Member {
    DISPID id;
    const char16_t* classPrefix; // empty: every class
    uint32_t tag;                // the type half gives the stored type
    std::optional<pstwriter::NamedTag> named;
    Value value;
    uint32_t commonLid = 0;
};

const std::vector<Member>& Members()
{
    static const std::vector<Member> members = [] {
        std::vector<Member> m = {
            {0x0, u"", PR_SUBJECT, std::nullopt, Value::Text},
            {0xB, u"", PR_BODY, std::nullopt, Value::Text},
            {0xE, u"", PR_DISPLAY_CC, std::nullopt, Value::Text},
            {0x40, u"", PR_DISPLAY_TO, std::nullopt, Value::Text},
            {0x9, u"", PR_DISPLAY_BCC, std::nullopt, Value::Text},
            {0x1A, u"", PR_HTML, std::nullopt, Value::Html},
            {0x1C, u"", PR_INTERNET_CPID, std::nullopt, Value::CodePage},
            {0x45, u"", PR_RTF_COMPRESSED, std::nullopt, Value::Rtf},
            {0x1B, u"", PR_IMPORTANCE, std::nullopt, Value::Int},
            {0x19, u"", PR_FLAG_STATUS, std::nullopt, Value::Int},
            {0x1E, u"", PR_MESSAGE_CLASS, std::nullopt, Value::Text},
            {0xA, u"", PT_UNICODE, Lid(kPsetidCommon, 0x8535), Value::Text},       // billing information
            {0x1F, u"", PT_UNICODE, Lid(kPsetidCommon, 0x8534), Value::Text},      // mileage
            {0x2C, u"", PT_BOOLEAN, Lid(kPsetidCommon, 0x851E), Value::Flag},      // reminder plays a sound
            {0x2D, u"", PT_BOOLEAN, Lid(kPsetidCommon, 0x8503), Value::Flag},      // reminder set
            {0x2E, u"", PT_UNICODE, Lid(kPsetidCommon, 0x851F), Value::Text},      // reminder sound file
            {0x2F, u"", PT_SYSTIME, Lid(kPsetidCommon, 0x8502), Value::LocalDate}, // reminder time
            // Tasks
            {0x60040011, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8105), Value::TaskDate, 0x8517},
            {0x60040020, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8104), Value::TaskDate, 0x8516},
            {0x6004000A, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x810F), Value::TaskDate},
            {0x60040016, u"IPM.Task", PT_UNICODE, Lid(kPsetidTask, 0x811F), Value::Text},
            {0x60040022, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8101), Value::Int},
            {0x60040019, u"IPM.Task", PT_DOUBLE, Lid(kPsetidTask, 0x8102), Value::Percent},
            {0x60040028, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x8103), Value::Flag},
            {0x6004002A, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8110), Value::Int},
            {0x60040000, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8111), Value::Int},
            {0x60040004, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x811C), Value::Flag},
            // Sticky notes
            {0x60040008, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B00), Value::Int},
            {0x60040006, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B04), Value::Int},
            {0x60040004, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B05), Value::Int},
            {0x60040002, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B03), Value::Int},
            {0x60040000, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B02), Value::Int},
            // Distribution lists
            {0x60040002, u"IPM.DistList", PT_UNICODE, Lid(kPsetidAddress, 0x8053), Value::Text},
            // Contacts: dates and the gender
            {0x60040008, u"IPM.Contact", 0x3A420040, std::nullopt, Value::LocalDate}, // birthday
            {0x60040002, u"IPM.Contact", 0x3A410040, std::nullopt, Value::LocalDate}, // wedding anniversary
            {0x60040054, u"IPM.Contact", 0x3A4D0002, std::nullopt, Value::Int},       // gender
        };
        // Contacts: texts under their own tags.
        const std::pair<DISPID, uint16_t> texts[] = {
            {0x60040004, 0x3A30}, {0x60040006, 0x3A2E}, {0x60040010, 0x3A26}, {0x6004001A, 0x3A24}, {0x600400B2, 0x3A23},
            {0x6004001C, 0x3A51}, {0x6004001E, 0x3A08}, {0x6004000A, 0x3A1B}, {0x60040014, 0x3A2B}, {0x60040012, 0x3A2A},
            {0x60040016, 0x3A28}, {0x60040018, 0x3A29}, {0x60040022, 0x3A1E}, {0x6004002B, 0x3A57}, {0x6004002D, 0x3A16},
            {0x6004002F, 0x3A49}, {0x60040031, 0x3A4A}, {0x600400CC, 0x3A4B}, {0x60040086, 0x3A15}, {0x60040033, 0x3A18},
            {0x6004004F, 0x3A4C}, {0x60040083, 0x3A11}, {0x6004004B, 0x3001}, {0x60040056, 0x3A07}, {0x60040059, 0x3A43},
            {0x6004005F, 0x3A59}, {0x60040061, 0x3A5A}, {0x6004006B, 0x3A25}, {0x6004006D, 0x3A09}, {0x6004005B, 0x3A2F},
            {0x60040065, 0x3A5E}, {0x60040063, 0x3A5B}, {0x60040067, 0x3A5C}, {0x60040069, 0x3A5D}, {0x60040071, 0x3A0A},
            {0x60040075, 0x3A2D}, {0x60040077, 0x3A17}, {0x6004007B, 0x3A0C}, {0x60040094, 0x3A4E}, {0x60040096, 0x3A44},
            {0x60040098, 0x3A1C}, {0x6004009E, 0x3A4F}, {0x600400A0, 0x3A19}, {0x600400A2, 0x3A10}, {0x600400A6, 0x3A5F},
            {0x600400A8, 0x3A60}, {0x600400B4, 0x3A1F}, {0x600400AC, 0x3A64}, {0x600400AA, 0x3A61}, {0x600400AE, 0x3A62},
            {0x600400B0, 0x3A63}, {0x600400B6, 0x3A21}, {0x600400B8, 0x3A50}, {0x600400BA, 0x3A1A}, {0x600400BC, 0x3A46},
            {0x600400BE, 0x3A1D}, {0x600400C0, 0x3A47}, {0x600400C6, 0x3A05}, {0x600400C4, 0x3A48}, {0x600400C8, 0x3A2C},
            {0x6004004D, 0x3A06}, {0x600400CA, 0x3A45},
        };
        for (const auto& [id, prop] : texts)
            m.push_back({id, u"IPM.Contact", uint32_t{prop} << 16 | PT_UNICODE, std::nullopt, Value::Text});
        // Contacts: texts under named properties of the address set.
        const std::pair<DISPID, uint32_t> named[] = {
            {0x6004000C, 0x801B}, {0x6004000E, 0x8046}, {0x60040051, 0x8005}, {0x6004005D, 0x801A}, {0x6004006F, 0x8062},
            {0x600400DA, 0x80A1}, {0x600400A4, 0x801C}, {0x60040073, 0x80D8}, {0x60040035, 0x8083}, {0x60040037, 0x8082},
            {0x6004003B, 0x8093}, {0x6004003D, 0x8092}, {0x60040043, 0x80A3}, {0x60040045, 0x80A2}, {0x600400E3, 0x8080},
            {0x6004003F, 0x8090}, {0x60040047, 0x80A0}, {0x600400CE, 0x804F}, {0x600400D0, 0x8050}, {0x600400D2, 0x8051},
            {0x600400D4, 0x8052},
        };
        for (const auto& [id, lid] : named)
            m.push_back({id, u"IPM.Contact", PT_UNICODE, Lid(kPsetidAddress, lid), Value::Text});
        return m;
    }();
    return members;
}

class ItemObject;
struct CloudContext;

struct ItemState {
    Ctx ctx;                         // null for an item kept in a file
    std::shared_ptr<LocalNames> names;
    Nid folder = 0;
    Nid nid = 0;                     // 0 until saved into the store
    pstwriter::Message msg;
    std::optional<CString> html;     // encoded at the save, in the code page put by then
    std::optional<int32_t> htmlCodePage;
    bool deleted = false;
    std::vector<std::vector<uint8_t>> members; // a distribution list's one-off members
    std::string filePath;            // an item kept in a file
    bool fileWritten = false;
    std::shared_ptr<CloudContext> cloud;       // an item of the cloud mailbox
    std::optional<imap::CloudFolder> cloudFolder; // its folder there; none for a waiting copy
    std::string cloudEntryId;        // set by its save (a waiting copy's is the session's own)

    std::u16string MessageClass() const
    {
        const std::u16string c = TextOf(msg.props, IdOf(PR_MESSAGE_CLASS));
        return c.empty() ? u"IPM.Note" : c;
    }
};
using Item = std::shared_ptr<ItemState>;

// The cloud mailbox behind a session's cloud objects. Items found inside other items wait here, in
// memory, until the item that holds them takes them as embedded messages: they never go up on
// their own, and the mailbox's "Deleted Items" is not used for them.
struct CloudContext {
    std::shared_ptr<imap::CloudMailbox> mailbox;
    std::shared_ptr<LocalNames> names;
    std::map<std::string, Item> waiting; // by their entry id
    uint64_t nextWaiting = 1;

    imap::CloudMailbox& Get(const MapiObject& caller, DISPID id) const
    {
        if (!mailbox || !mailbox->LoggedOn())
            caller.Fail(E_FAIL, id, QStringLiteral("the cloud mailbox is logged off"));
        return *mailbox;
    }
};
using Cloud = std::shared_ptr<CloudContext>;
constexpr const char* kWaitingPrefix = "waiting:";

QString ClassText(const ItemState& s) { return QString::fromStdU16String(s.MessageClass()); }

// A part of an item (a collection, or one member at `index`), named by `what`.
class ItemPart : public MapiObject {
public:
    ItemPart(Item item, const char* what, size_t index = 0) : m_item(std::move(item)), m_what(what), m_index(index) {}
    QString Describe() const override
    {
        return m_index ? QStringLiteral("%1 %2").arg(QLatin1String(m_what)).arg(m_index)
                       : QStringLiteral("%1 of an item (%2)").arg(QLatin1String(m_what), ClassText(*m_item));
    }

protected:
    Item m_item;
    const char* m_what;
    size_t m_index; // from 1; 0 for a collection
};

class RecipientObject : public ItemPart {
public:
    RecipientObject(Item item, size_t index) : ItemPart(std::move(item), "recipient", index + 1) {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

class RecipientsObject : public ItemPart {
public:
    explicit RecipientsObject(Item item) : ItemPart(std::move(item), "recipients") {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

class AttachmentObject : public ItemPart {
public:
    AttachmentObject(Item item, size_t index) : ItemPart(std::move(item), "attachment", index + 1) {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

class AttachmentsObject : public ItemPart {
public:
    explicit AttachmentsObject(Item item) : ItemPart(std::move(item), "attachments") {}

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;
};

class ItemObject : public MapiObject {
public:
    explicit ItemObject(Item state) : m_state(std::move(state)) {}
    QString Describe() const override { return QStringLiteral("item (%1)").arg(ClassText(*m_state)); }
    const Item& State() const { return m_state; }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    void Put(DISPID id, uint32_t tag, const VARIANT& value);
    uint16_t NamedId(DISPID id, const pstwriter::NamedTag& tag);
    std::optional<pstwriter::NamedTag> NameOf(uint16_t id) const;
    void Save(DISPID id);
    void SaveToCloud(DISPID id, pstwriter::Message m);
    void SaveAs(DISPID id, const CString& path, int32_t format);
    pstwriter::Message Finished() const;

    Item m_state;
};

// Common checks of every member of an item: it exists, it is not deleted.
void CheckAlive(const MapiObject& o, const ItemState& s, DISPID id)
{
    if (s.deleted)
        o.Fail(E_FAIL, id, QStringLiteral("the item was deleted"));
    if (s.ctx)
        s.ctx->Get(o, id);
}

std::optional<pstwriter::NamedTag> ItemObject::NameOf(uint16_t id) const
{
    if (m_state->ctx)
        return m_state->ctx->store ? m_state->ctx->store->NameOfId(id) : std::nullopt;
    auto it = m_state->names->tags.find(id);
    return it == m_state->names->tags.end() ? std::nullopt : std::optional(it->second);
}

uint16_t ItemObject::NamedId(DISPID id, const pstwriter::NamedTag& tag)
{
    if (m_state->ctx) {
        std::string error;
        const uint16_t mapped = m_state->ctx->Get(*this, id).NamedPropertyId(tag, error);
        if (!mapped)
            Fail(E_FAIL, id, QString::fromStdString(error));
        return mapped;
    }
    LocalNames& names = *m_state->names;
    const auto key = std::make_tuple(tag.propertySet, !tag.lid.has_value(), tag.lid.value_or(0), tag.name);
    if (auto it = names.ids.find(key); it != names.ids.end())
        return it->second;
    const uint16_t next = static_cast<uint16_t>(0x8000 + names.ids.size());
    names.ids[key] = next;
    names.tags[next] = tag;
    return next;
}

void ItemObject::Put(DISPID id, uint32_t tag, const VARIANT& value)
{
    ItemState& s = *m_state;
    std::optional<pstwriter::NamedTag> named;
    if (IdOf(tag) >= 0x8000) {
        named = NameOf(IdOf(tag));
        if (!named)
            Fail(E_FAIL, id, QStringLiteral("tag 0x%1 names no property of this store").arg(tag, 8, 16, QLatin1Char('0')));
    }
    // HTML as text is kept until the save, which knows the code page.
    if (!named && (tag == 0x1013001E || tag == 0x1013001F || (tag == PR_HTML && value.vt == VT_BSTR))) {
        if (value.vt != VT_BSTR)
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("HTML text must be a BSTR"));
        s.html = value.bstrVal;
        return;
    }
    if (!named && tag == PR_INTERNET_CPID && (value.vt == VT_I4 || value.vt == VT_I2))
        s.htmlCodePage = value.lVal;
    QString why;
    std::optional<Property> p = PropertyFromVariant(tag, value, 65001, why);
    if (!p) {
        if (!why.isEmpty())
            Fail(DISP_E_TYPEMISMATCH, id, why);
        return; // nothing to store (an empty array)
    }
    if (named) {
        p->id = 0;
        p->named = named;
    }
    SetProperty(s.msg.props, std::move(*p));
}

pstwriter::Message ItemObject::Finished() const
{
    const ItemState& s = *m_state;
    pstwriter::Message m = s.msg;
    if (s.html) {
        const int32_t cp = s.htmlCodePage.value_or(IntOf(m.props, IdOf(PR_INTERNET_CPID), 65001));
        QString ignored;
        if (auto p = PropertyFromVariant(PR_HTML, VARIANT::Bstr(*s.html), static_cast<uint32_t>(cp), ignored))
            SetProperty(m.props, std::move(*p));
    }
    // The display lists follow the recipients of each type that has any.
    const uint32_t displays[] = {PR_DISPLAY_TO, PR_DISPLAY_CC, PR_DISPLAY_BCC};
    for (int32_t type = 1; type <= 3; ++type) {
        std::u16string names;
        bool any = false;
        for (const auto& r : m.recipients) {
            if (IntOf(r.props, IdOf(PR_RECIPIENT_TYPE), 1) != type)
                continue;
            if (any)
                names += u"; ";
            names += TextOf(r.props, IdOf(PR_DISPLAY_NAME));
            any = true;
        }
        if (any)
            SetProperty(m.props, Property::Unicode(IdOf(displays[type - 1]), names));
    }
    if (!s.members.empty()) { // both member lists hold the one-off entry ids, with their checksum
        const std::vector<uint8_t> list = pstwriter::MultiValueBinary(s.members);
        for (uint32_t lid : {0x8054u, 0x8055u}) {
            Property p = Property::Binary(0, list).Named(kPsetidAddress, lid);
            p.type = PT_MV_BINARY;
            SetProperty(m.props, std::move(p));
        }
        SetProperty(m.props, Property::Int32(0, static_cast<int32_t>(pstwriter::MemberChecksum(s.members)))
                                 .Named(kPsetidAddress, 0x804C));
    }
    if (!FindProperty(m.props, IdOf(PR_MESSAGE_CLASS), std::nullopt))
        m.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), u"IPM.Note"));
    // Tasks: a task that was never started or marked says so.
    if (s.MessageClass().starts_with(u"IPM.Task")) {
        auto fill = [&](uint32_t lid, Property p) {
            if (!FindProperty(m.props, 0, Lid(kPsetidTask, lid)))
                m.props.push_back(std::move(p).Named(kPsetidTask, lid));
        };
        fill(0x8101, Property::Int32(0, 0)); // not started
        Property percent = Property::Int64(0, 0);
        percent.type = PT_DOUBLE;
        fill(0x8102, std::move(percent));
        fill(0x811C, Property::Bool(0, false));
    }
    // Appointments: the common start and end, the start and end dates and the duration follow
    // the appointment's own start and end when they are missing.
    if (s.MessageClass().starts_with(u"IPM.Appointment")) {
        // Copies: the additions below grow m.props, which moves its elements.
        std::optional<Property> start, end;
        if (const Property* p = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x820D)))
            start = *p;
        if (const Property* p = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x820E)))
            end = *p;
        auto add = [&](uint16_t id, const std::optional<pstwriter::NamedTag>& named, const std::optional<Property>& from) {
            if (!from || FindProperty(m.props, id, named))
                return;
            Property p = *from;
            p.id = id;
            p.named = named;
            m.props.push_back(std::move(p));
        };
        add(0, Lid(kPsetidCommon, 0x8516), start);
        add(0, Lid(kPsetidCommon, 0x8517), end);
        add(IdOf(PR_START_DATE), std::nullopt, start);
        add(IdOf(PR_END_DATE), std::nullopt, end);
        // A single appointment is its own first and last occurrence.
        const Property* recurring = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x8223));
        if (!recurring || std::all_of(recurring->data.begin(), recurring->data.end(), [](uint8_t b) { return b == 0; })) {
            add(0, Lid(kPsetidAppointment, 0x8235), start);
            add(0, Lid(kPsetidAppointment, 0x8236), end);
        }
        const auto duration = Lid(kPsetidAppointment, 0x8213);
        if (start && end && start->data.size() == 8 && end->data.size() == 8 && !FindProperty(m.props, 0, duration)) {
            uint64_t a = 0, b = 0;
            for (int i = 7; i >= 0; --i) {
                a = a << 8 | start->data[static_cast<size_t>(i)];
                b = b << 8 | end->data[static_cast<size_t>(i)];
            }
            const int32_t minutes = b > a ? static_cast<int32_t>((b - a) / 600000000ULL) : 0;
            m.props.push_back(Property::Int32(0, minutes).Named(kPsetidAppointment, 0x8213));
        }
    }
    return m;
}

void ItemObject::Save(DISPID id)
{
    ItemState& s = *m_state;
    pstwriter::Message m = Finished();
    std::string error;
    if (s.cloud) {
        SaveToCloud(id, std::move(m));
        return;
    }
    if (!s.ctx) {
        // An item kept in a file: written beside it and renamed over its own file.
        namespace fs = std::filesystem;
        const fs::path target = s.filePath;
        const fs::path temp = target.string() + ".saving";
        std::error_code ec;
        fs::remove(temp, ec);
        msgfile::MsgOptions options;
        if (!msgfile::WriteMsg(m, temp.string(), options, error))
            Fail(E_FAIL, id, QStringLiteral("the item file cannot be written: %1").arg(QString::fromStdString(error)));
        fs::rename(temp, target, ec);
        if (ec) {
            fs::remove(temp, ec);
            Fail(E_FAIL, id, QStringLiteral("the item file cannot be renamed into place"));
        }
        s.fileWritten = true;
        return;
    }
    pstwriter::PstStore& store = s.ctx->Get(*this, id);
    if (s.nid == 0) {
        const Nid nid = store.AddMessage(s.folder, m, error);
        if (!nid)
            Fail(E_FAIL, id, QStringLiteral("the store refused the item: %1").arg(QString::fromStdString(error)));
        s.nid = nid;
    } else if (!store.ReplaceMessage(s.nid, m, error)) {
        Fail(E_FAIL, id, QStringLiteral("the store refused the item: %1").arg(QString::fromStdString(error)));
    }
}

// A cloud item goes up as one whole message at its save; a waiting copy stays in memory, as it
// is now, for the item that will hold it.
void ItemObject::SaveToCloud(DISPID id, pstwriter::Message m)
{
    ItemState& s = *m_state;
    CloudContext& cloud = *s.cloud;
    if (!s.cloudFolder) {
        s.msg = std::move(m);
        if (s.cloudEntryId.empty()) {
            s.cloudEntryId = kWaitingPrefix + std::to_string(cloud.nextWaiting++);
            cloud.waiting.emplace(s.cloudEntryId, m_state);
        }
        return;
    }
    if (!s.cloudEntryId.empty())
        Fail(E_FAIL, id, QStringLiteral("the item is in the cloud mailbox already"));
    imap::Error error;
    const auto saved = cloud.Get(*this, id).Save(*s.cloudFolder, m, error);
    if (!saved)
        Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the item: %1").arg(QString::fromStdString(error.text)));
    s.cloudEntryId = saved->entryId;
}

void ItemObject::SaveAs(DISPID id, const CString& path, int32_t format)
{
    const pstwriter::Message m = Finished();
    const std::string target = path.ToUtf8();
    std::string error;
    bool ok = false;
    msgfile::MsgOptions options;
    switch (format) {
    case 1: ok = msgfile::WriteRtf(m, target, error); break;
    case 3: { // in the code page the item declares where an ANSI file can hold texts in it
        options.encoding = msgfile::MsgEncoding::Ansi;
        const int32_t declared = IntOf(m.props, IdOf(PR_MESSAGE_CODEPAGE), 0);
        if (declared > 0 && codepage::IsAnsiTextCodePage(static_cast<uint32_t>(declared)))
            options.codePage = static_cast<uint32_t>(declared);
        ok = msgfile::WriteMsg(m, target, options, error);
        break;
    }
    case 5: ok = msgfile::WriteHtml(m, target, error); break;
    case 9: ok = msgfile::WriteMsg(m, target, options, error); break;
    case 1024: ok = msgfile::WriteMime(m, target, msgfile::MimeCharset::ItemCodePage, error); break;
    case 1031: ok = msgfile::WriteMime(m, target, msgfile::MimeCharset::Utf8, error); break;
    default: Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 2: no file format %1").arg(format));
    }
    if (!ok)
        Fail(E_FAIL, id, QStringLiteral("%1 cannot be written: %2").arg(path.q(), QString::fromStdString(error)));
}

void ItemObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_state;
    CheckAlive(*this, s, id);
    switch (id) {
    case 0x2: { // the id of a named property, type half zero
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(2, 2);
        const auto set = GuidFromText(args.Text(0).q());
        if (!set)
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 1 is not a property-set GUID"));
        pstwriter::NamedTag tag{*set, std::nullopt, {}};
        const VARIANT& which = args.At(1);
        if (which.vt == VT_I2 || which.vt == VT_I4)
            tag.lid = static_cast<uint32_t>(which.lVal);
        else if (which.vt == VT_BSTR && !which.bstrVal.IsEmpty())
            tag.name = which.bstrVal.ToUtf16();
        else
            args.Mismatch(1, QStringLiteral("I4 or BSTR"));
        result = VARIANT::I4(static_cast<int32_t>(uint32_t{NamedId(id, tag)} << 16));
        return;
    }
    case 0x3: // any property by tag
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        args.Count(2, 2);
        Put(id, static_cast<uint32_t>(args.Int(0)), args.At(1));
        return;
    case 0x6:
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        Save(id);
        return;
    case 0x37: { // hard delete
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 1);
        std::string error;
        if (s.cloud && !s.cloudFolder)
            s.cloud->waiting.erase(s.cloudEntryId);
        else if (s.cloud)
            Fail(E_FAIL, id, QStringLiteral("an item of the cloud mailbox is not deleted by a save"));
        if (s.ctx && s.nid && !s.ctx->Get(*this, id).DeleteMessage(s.nid, error))
            Fail(E_FAIL, id, QStringLiteral("the store refused the deletion: %1").arg(QString::fromStdString(error)));
        if (!s.ctx && s.fileWritten) {
            std::error_code ec;
            std::filesystem::remove(s.filePath, ec);
        }
        s.deleted = true;
        return;
    }
    case 0x48:
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(2, 2);
        SaveAs(id, args.Text(0), args.Int(1));
        return;
    case 0x49:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        result = ObjectResult(MakeDispatch<AttachmentsObject>(m_state));
        return;
    case 0x4D:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        result = ObjectResult(MakeDispatch<RecipientsObject>(m_state));
        return;
    case 0x4E: // asked after each attachment; nothing to do here
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        return;
    case 0x60040001:
        ExpectKind(id, kind, DISPATCH_METHOD);
        return;
    case 0xC9:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        if (s.cloud && !s.cloudEntryId.empty()) {
            result = VARIANT::Bstr(CString::FromUtf8(s.cloudEntryId));
            return;
        }
        if (!s.ctx || !s.nid)
            Fail(E_FAIL, id, QStringLiteral("the item has no entry id before it is saved in a store"));
        result = VARIANT::Bstr(CString(s.ctx->EntryId(s.nid)));
        return;
    case 0x34:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(TextOf(s.msg.props, IdOf(PR_SENDER_NAME))));
        return;
    case 0x600400E0: { // a contact's picture from an image file: one attachment marked as the photo
        if (!s.MessageClass().starts_with(u"IPM.Contact"))
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 1);
        QFile file(args.Text(0).q());
        if (!file.open(QIODevice::ReadOnly))
            Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(args.Text(0).q()));
        const QByteArray bytes = file.readAll();
        std::erase_if(s.msg.attachments, [](const pstwriter::Attachment& a) {
            return IntOf(a.props, 0x7FFF, 0) != 0; // PR_ATTACHMENT_CONTACTPHOTO: the one picture
        });
        pstwriter::Attachment a;
        a.data.assign(bytes.begin(), bytes.end());
        const std::u16string name = u"ContactPicture.jpg";
        a.props = {Property::Int32(IdOf(PR_ATTACH_METHOD), 1), Property::Unicode(IdOf(PR_ATTACH_FILENAME), name),
                   Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name), Property::Unicode(IdOf(PR_DISPLAY_NAME), name),
                   Property::Unicode(0x3703, u".jpg"), Property::Bool(0x7FFF, true),
                   Property::Int32(IdOf(PR_RENDERING_POSITION), -1)};
        s.msg.attachments.push_back(std::move(a));
        NamedId(id, Lid(kPsetidAddress, 0x8015));
        SetProperty(s.msg.props, Property::Bool(0, true).Named(kPsetidAddress, 0x8015)); // PidLidHasPicture
        return;
    }
    case 0x6004000B: // a member of a distribution list
        if (!s.MessageClass().starts_with(u"IPM.DistList"))
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(3, 3);
        NamedId(id, Lid(kPsetidAddress, 0x8054)); // the list's properties are mapped in the store
        NamedId(id, Lid(kPsetidAddress, 0x8055));
        NamedId(id, Lid(kPsetidAddress, 0x804C));
        s.members.push_back(pstwriter::OneOffEntryId({args.Text(0).ToUtf16(), args.Text(1).ToUtf16()},
                                                     args.Text(2).IsEmpty() ? u"SMTP" : args.Text(2).ToUtf16()));
        return;
    default: break;
    }
    const std::u16string cls = s.MessageClass();
    const Member* member = nullptr;
    for (const Member& m : Members())
        if (m.id == id && (!*m.classPrefix || cls.starts_with(m.classPrefix)) && (!member || !*member->classPrefix))
            member = &m;
    if (!member)
        Unknown(id, kind);
    if (kind == DISPATCH_PROPERTYGET) {
        args.Count(0, 0);
        if (member->value == Value::Html) {
            result = VARIANT::Bstr(s.html.value_or(CString()));
            return;
        }
        if (member->named || TypeOf(member->tag) != PT_UNICODE)
            Fail(DISP_E_MEMBERNOTFOUND, id, QStringLiteral("cannot be read back"));
        std::u16string text = TextOf(s.msg.props, IdOf(member->tag));
        if (text.empty() && (member->tag == PR_DISPLAY_TO || member->tag == PR_DISPLAY_CC))
            text = TextOf(Finished().props, IdOf(member->tag));
        result = VARIANT::Bstr(CString(text));
        return;
    }
    ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
    args.Count(1, 1);
    const VARIANT& v = args.At(0);
    uint32_t tag = member->tag;
    if (member->named)
        tag = uint32_t{NamedId(id, *member->named)} << 16 | TypeOf(member->tag);
    switch (member->value) {
    case Value::Text:
        args.Text(0);
        Put(id, tag, v);
        if (id == 0x60040002 && cls.starts_with(u"IPM.DistList")) { // a list's name is its subject too
            Put(id, PR_SUBJECT, v);
            Put(id, PR_DISPLAY_NAME, v);
        }
        return;
    case Value::Int:
        Put(id, tag, VARIANT::I4(args.Int(0)));
        return;
    case Value::Flag:
        Put(id, tag, VARIANT::Bool(args.Flag(0)));
        return;
    case Value::CodePage:
        s.htmlCodePage = args.Int(0);
        Put(id, tag, VARIANT::I4(args.Int(0)));
        return;
    case Value::Html:
        s.html = args.Text(0);
        return;
    case Value::Rtf: {
        // RTF is 8-bit text: one character per byte (ISO-8859-1), as the writers hand it over.
        const std::u16string text = args.Text(0).ToUtf16();
        const std::string rtf = codepage::FromUtf16(text, 28591).value_or(args.Text(0).ToUtf8());
        SetProperty(s.msg.props, Property::Binary(IdOf(PR_RTF_COMPRESSED), CompressRtf(rtf)));
        SetProperty(s.msg.props, Property::Bool(IdOf(PR_RTF_IN_SYNC), true));
        return;
    }
    case Value::Percent: // a whole percentage, stored as the fraction
        Put(id, tag, VARIANT::R8(args.Int(0) / 100.0));
        return;
    case Value::LocalDate:
    case Value::TaskDate: {
        if (v.vt != VT_DATE)
            args.Mismatch(0, QStringLiteral("DATE"));
        // A task date is a day: the task's own property holds its midnight as it stands (a local
        // date), the common start or end the instant of that local midnight.
        const bool day = member->value == Value::TaskDate;
        const DATE date = day ? std::floor(v.dblVal) : v.dblVal;
        const uint64_t instant = FileTimeFromLocalDate(date);
        auto timeProperty = [&](const std::optional<pstwriter::NamedTag>& target, uint64_t fileTime) {
            Property p = Property::Time(IdOf(tag), fileTime);
            if (target) {
                NamedId(id, *target); // mapped in the store as every named property the item takes
                p.id = 0;
                p.named = target;
            }
            return p;
        };
        SetProperty(s.msg.props, timeProperty(member->named, day ? FileTimeFromDate(date) : instant));
        if (member->commonLid)
            SetProperty(s.msg.props, timeProperty(Lid(kPsetidCommon, member->commonLid), instant));
        return;
    }
    }
}

// --- Recipients

void RecipientsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    switch (id) {
    case 0x1:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::I4(static_cast<int32_t>(s.msg.recipients.size()));
        return;
    case 0x65: { // by name
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 1);
        const CString name = args.Text(0);
        pstwriter::Recipient r;
        r.props = {Property::Int32(IdOf(PR_RECIPIENT_TYPE), 1), Property::Unicode(IdOf(PR_DISPLAY_NAME), name.ToUtf16())};
        s.msg.recipients.push_back(std::move(r));
        result = ObjectResult(MakeDispatch<RecipientObject>(m_item, s.msg.recipients.size() - 1));
        return;
    }
    case 0x3: { // display name, address, address type, recipient type
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(4, 4);
        const CString name = args.Text(0);
        const CString address = args.Missing(1) ? CString() : args.Text(1);
        const CString type = args.Missing(2) ? CString(u"SMTP") : args.Text(2);
        const int32_t recipientType = args.Missing(3) ? 1 : args.Int(3);
        if (recipientType < 0 || recipientType > 3)
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 4: no recipient type %1").arg(recipientType));
        pstwriter::Recipient r;
        r.props = {Property::Int32(IdOf(PR_RECIPIENT_TYPE), recipientType),
                   Property::Unicode(IdOf(PR_DISPLAY_NAME), name.ToUtf16())};
        // A recipient known by its name alone keeps no empty address or type.
        if (!type.IsEmpty())
            r.props.push_back(Property::Unicode(IdOf(PR_ADDRTYPE), type.ToUtf16()));
        if (!address.IsEmpty())
            r.props.push_back(Property::Unicode(IdOf(PR_EMAIL_ADDRESS), address.ToUtf16()));
        s.msg.recipients.push_back(std::move(r));
        result = ObjectResult(MakeDispatch<RecipientObject>(m_item, s.msg.recipients.size() - 1));
        return;
    }
    default: Unknown(id, kind);
    }
}

void RecipientObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    if (m_index > s.msg.recipients.size())
        Fail(E_FAIL, id, QStringLiteral("the recipient is gone"));
    auto& props = s.msg.recipients[m_index - 1].props;
    switch (id) {
    case 0x3: {
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        args.Count(2, 2);
        const uint32_t tag = static_cast<uint32_t>(args.Int(0));
        QString why;
        auto p = PropertyFromVariant(tag, args.At(1), 65001, why);
        if (!p && !why.isEmpty())
            Fail(DISP_E_TYPEMISMATCH, id, why);
        if (p)
            SetProperty(props, std::move(*p));
        return;
    }
    case 0x0:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(TextOf(props, IdOf(PR_DISPLAY_NAME))));
        return;
    default: Unknown(id, kind);
    }
}

// --- Attachments

constexpr int kMaxCopyDepth = 16;

void AttachmentsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    switch (id) {
    case 0x50:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        result = VARIANT::I4(static_cast<int32_t>(s.msg.attachments.size()));
        return;
    case 0x0: {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(1, 1);
        const int32_t index = args.Int(0);
        if (index < 1 || static_cast<size_t>(index) > s.msg.attachments.size())
            Fail(DISP_E_BADINDEX, id,
                 QStringLiteral("argument 1: index %1 is outside 1..%2").arg(index).arg(s.msg.attachments.size()));
        result = ObjectResult(MakeDispatch<AttachmentObject>(m_item, static_cast<size_t>(index - 1)));
        return;
    }
    case 0x65: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 4);
        const int32_t type = args.Missing(1) ? 1 : args.Int(1);
        const CString display = args.Missing(3) ? CString() : args.Text(3);
        pstwriter::Attachment a;
        if (type == 5) {
            auto* source = dynamic_cast<ItemObject*>(args.Object(0));
            if (!source)
                args.Mismatch(0, QStringLiteral("an item of this library"));
            const ItemState& from = *source->State();
            if (from.deleted)
                Fail(E_FAIL, id, QStringLiteral("argument 1: the item was deleted"));
            if (Depth(from.msg) + 1 > kMaxCopyDepth || m_item.get() == source->State().get())
                Fail(E_FAIL, id, QStringLiteral("argument 1: embedded items nest deeper than %1 levels").arg(kMaxCopyDepth));
            a.embedded = std::make_shared<pstwriter::Message>(from.msg); // a deep copy, now
            const std::u16string subject = TextOf(from.msg.props, IdOf(PR_SUBJECT));
            a.props.push_back(Property::Unicode(IdOf(PR_DISPLAY_NAME), display.IsEmpty() ? subject : display.ToUtf16()));
        } else if (type == 1 || type == 4) {
            const CString path = args.Text(0);
            const QFileInfo info(path.q());
            const std::u16string name = info.fileName().toStdU16String();
            if (type == 1) {
                QFile file(path.q());
                if (!file.open(QIODevice::ReadOnly))
                    Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(path.q()));
                const QByteArray bytes = file.readAll();
                if (file.error() != QFileDevice::NoError)
                    Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(path.q()));
                a.data.assign(bytes.begin(), bytes.end());
                a.props.push_back(Property::Int32(IdOf(PR_ATTACH_METHOD), 1));
            } else { // a link: the path, as this system writes paths
                a.props.push_back(Property::Int32(IdOf(PR_ATTACH_METHOD), 4));
                a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_PATHNAME), path.ToUtf16()));
                a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_LONG_PATHNAME), path.ToUtf16()));
            }
            a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_FILENAME), name));
            a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name));
            a.props.push_back(Property::Unicode(IdOf(PR_DISPLAY_NAME), display.IsEmpty() ? name : display.ToUtf16()));
        } else {
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 2: no attachment type %1").arg(type));
        }
        if (!args.Missing(2))
            a.props.push_back(Property::Int32(IdOf(PR_RENDERING_POSITION), args.Int(2)));
        s.msg.attachments.push_back(std::move(a));
        result = ObjectResult(MakeDispatch<AttachmentObject>(m_item, s.msg.attachments.size() - 1));
        return;
    }
    default: Unknown(id, kind);
    }
}

void AttachmentObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    if (m_index > s.msg.attachments.size())
        Fail(E_FAIL, id, QStringLiteral("the attachment is gone"));
    pstwriter::Attachment& a = s.msg.attachments[m_index - 1];
    switch (id) {
    case 0x3: {
        ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
        args.Count(2, 2);
        const uint32_t tag = static_cast<uint32_t>(args.Int(0));
        QString why;
        auto p = PropertyFromVariant(tag, args.At(1), 65001, why);
        if (!p && !why.isEmpty())
            Fail(DISP_E_TYPEMISMATCH, id, why);
        if (p && IdOf(tag) >= 0x8000)
            Fail(E_FAIL, id, QStringLiteral("attachments take no named properties"));
        if (p)
            SetProperty(a.props, std::move(*p));
        return;
    }
    case 0x6: // saved with its item
        ExpectKind(id, kind, DISPATCH_METHOD);
        return;
    case 0x9:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::I4(a.embedded ? 5 : IntOf(a.props, IdOf(PR_ATTACH_METHOD), 1));
        return;
    case 0x67:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(TextOf(a.props, IdOf(PR_ATTACH_LONG_FILENAME))));
        return;
    default: Unknown(id, kind);
    }
}

// --- Folders

class FolderObject : public MapiObject {
public:
    FolderObject(Ctx ctx, Nid nid) : m_ctx(std::move(ctx)), m_nid(nid) {}
    QString Describe() const override;

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Ctx m_ctx;
    Nid m_nid;
};

QString FolderObject::Describe() const
{
    const auto info = m_ctx->store ? m_ctx->store->GetFolder(m_nid) : std::nullopt;
    return QStringLiteral("folder \"%1\"").arg(info ? QString::fromStdU16String(info->name) : QString::number(m_nid, 16));
}

// A collection walked by first (0x5) and next (0x7), counted by 0x1.
class CursorObject : public MapiObject {
protected:
    virtual std::vector<Nid> Members(DISPID id) = 0;
    virtual DispatchRef Make(Nid nid) = 0;
    bool Walk(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
    {
        if (id == 0x1) {
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            args.Count(0, 0);
            result = VARIANT::I4(static_cast<int32_t>(Members(id).size()));
            return true;
        }
        if (id == 0x5 || id == 0x7) {
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(0, 0);
            const std::vector<Nid> all = Members(id);
            m_next = id == 0x5 ? 0 : m_next;
            if (m_next < all.size())
                result = ObjectResult(Make(all[m_next++]));
            return true;
        }
        return false;
    }

private:
    size_t m_next = 0;
};

class ItemsObject : public CursorObject {
public:
    ItemsObject(Ctx ctx, Nid folder) : m_ctx(std::move(ctx)), m_folder(folder) {}
    QString Describe() const override { return QStringLiteral("items of %1").arg(FolderObject(m_ctx, m_folder).Describe()); }

protected:
    std::vector<Nid> Members(DISPID id) override { return m_ctx->Get(*this, id).Messages(m_folder); }
    DispatchRef Make(Nid nid) override;
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        m_ctx->Get(*this, id);
        if (Walk(id, kind, args, result))
            return;
        if (id != 0x4)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 1);
        const CString cls = args.Missing(0) ? CString(u"IPM.Note") : args.Text(0);
        auto state = std::make_shared<ItemState>();
        state->ctx = m_ctx;
        state->folder = m_folder;
        state->msg.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), cls.ToUtf16()));
        result = ObjectResult(MakeDispatch<ItemObject>(std::move(state)));
    }

private:
    Ctx m_ctx;
    Nid m_folder;
};

DispatchRef OpenItem(const MapiObject& caller, DISPID id, const Ctx& ctx, Nid nid)
{
    std::string error;
    auto message = ctx->Get(caller, id).ReadMessage(nid, error);
    if (!message)
        caller.Fail(E_FAIL, id, QStringLiteral("the item cannot be read: %1").arg(QString::fromStdString(error)));
    auto state = std::make_shared<ItemState>();
    state->ctx = ctx;
    state->nid = nid;
    state->folder = ctx->store->MessageFolder(nid).value_or(0);
    state->msg = std::move(*message);
    return MakeDispatch<ItemObject>(std::move(state));
}

DispatchRef ItemsObject::Make(Nid nid) { return OpenItem(*this, 0x5, m_ctx, nid); }

class FoldersObject : public CursorObject {
public:
    FoldersObject(Ctx ctx, Nid parent) : m_ctx(std::move(ctx)), m_parent(parent) {}
    QString Describe() const override { return QStringLiteral("subfolders of %1").arg(FolderObject(m_ctx, m_parent).Describe()); }

protected:
    std::vector<Nid> Members(DISPID id) override { return m_ctx->Get(*this, id).Subfolders(m_parent); }
    DispatchRef Make(Nid nid) override { return MakeDispatch<FolderObject>(m_ctx, nid); }
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        pstwriter::PstStore& store = m_ctx->Get(*this, id);
        if (Walk(id, kind, args, result))
            return;
        switch (id) {
        case 0x9: { // by name; nothing when there is none
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 1);
            if (auto nid = store.FindFolder(m_parent, args.Text(0).ToUtf16()))
                result = ObjectResult(Make(*nid));
            return;
        }
        case 0x4: {
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 2);
            const CString name = args.Text(0);
            const CString cls = args.Missing(1) ? CString() : args.Text(1);
            std::string error;
            const Nid nid = store.CreateFolder(m_parent, name.ToUtf16(), cls.ToUtf16(), error);
            if (!nid)
                Fail(E_FAIL, id, QStringLiteral("the folder \"%1\" cannot be added: %2").arg(name.q(), QString::fromStdString(error)));
            result = ObjectResult(Make(nid));
            return;
        }
        default: Unknown(id, kind);
        }
    }

private:
    Ctx m_ctx;
    Nid m_parent;
};

// What the root folder gives after empty folders were deleted; its one member does nothing here.
class CleanupObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("folder clean-up"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT&) override
    {
        if (id != 0x60040001)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
    }
};

void FolderObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    pstwriter::PstStore& store = m_ctx->Get(*this, id);
    const auto info = store.GetFolder(m_nid);
    if (!info)
        Fail(E_FAIL, id, QStringLiteral("the folder was deleted"));
    switch (id) {
    case 0x0:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(info->name));
        return;
    case 0x9:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(m_ctx->EntryId(m_nid)));
        return;
    case 0xE:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CleanupObject>());
        return;
    case 0x11:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<ItemsObject>(m_ctx, m_nid));
        return;
    case 0x12:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<FoldersObject>(m_ctx, m_nid));
        return;
    case 0x15:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString(info->containerClass));
        return;
    case 0x14: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        std::string error;
        if (!store.DeleteFolder(m_nid, error))
            Fail(E_FAIL, id, QStringLiteral("the folder cannot be deleted: %1").arg(QString::fromStdString(error)));
        return;
    }
    default: Unknown(id, kind);
    }
}

// --- The cloud mailbox's folders

// A folder of the cloud mailbox; the waiting place holds the copies of embedded items in memory.
class CloudFolderObject : public MapiObject {
public:
    CloudFolderObject(Cloud cloud, std::optional<imap::CloudFolder> folder)
        : m_cloud(std::move(cloud)), m_folder(std::move(folder))
    {
    }
    QString Describe() const override
    {
        return m_folder ? QStringLiteral("cloud folder \"%1\"").arg(QString::fromStdU16String(m_folder->name))
                        : QStringLiteral("waiting place of embedded items");
    }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    Cloud m_cloud;
    std::optional<imap::CloudFolder> m_folder;
};

class CloudItemsObject : public MapiObject {
public:
    CloudItemsObject(Cloud cloud, std::optional<imap::CloudFolder> folder)
        : m_cloud(std::move(cloud)), m_folder(std::move(folder))
    {
    }
    QString Describe() const override { return QStringLiteral("items of %1").arg(CloudFolderObject(m_cloud, m_folder).Describe()); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
        switch (id) {
        case 0x1: {
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            args.Count(0, 0);
            if (!m_folder) {
                result = VARIANT::I4(static_cast<int32_t>(m_cloud->waiting.size()));
                return;
            }
            imap::Error error;
            const auto count = mailbox.Count(*m_folder, error);
            if (!count)
                Fail(E_FAIL, id, QStringLiteral("the folder cannot be counted: %1").arg(QString::fromStdString(error.text)));
            result = VARIANT::I4(static_cast<int32_t>(*count));
            return;
        }
        case 0x4: {
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(0, 1);
            const CString cls = args.Missing(0) ? CString(u"IPM.Note") : args.Text(0);
            auto state = std::make_shared<ItemState>();
            state->names = m_cloud->names;
            state->cloud = m_cloud;
            state->cloudFolder = m_folder;
            state->msg.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), cls.ToUtf16()));
            result = ObjectResult(MakeDispatch<ItemObject>(std::move(state)));
            return;
        }
        default: Unknown(id, kind);
        }
    }

private:
    Cloud m_cloud;
    std::optional<imap::CloudFolder> m_folder;
};

class CloudFoldersObject : public MapiObject {
public:
    CloudFoldersObject(Cloud cloud, imap::CloudFolder parent) : m_cloud(std::move(cloud)), m_parent(std::move(parent)) {}
    QString Describe() const override { return QStringLiteral("subfolders of %1").arg(CloudFolderObject(m_cloud, m_parent).Describe()); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
        imap::Error error;
        switch (id) {
        case 0x1: {
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            args.Count(0, 0);
            const auto all = Listed(id, mailbox);
            result = VARIANT::I4(static_cast<int32_t>(all.size()));
            return;
        }
        case 0x9: { // by name; nothing when there is none
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 1);
            const std::u16string wanted = imap::CleanFolderName(args.Text(0).ToUtf16(), mailbox.Delimiter());
            for (imap::CloudFolder& folder : Listed(id, mailbox))
                if (QString::fromStdU16String(folder.name).compare(QString::fromStdU16String(wanted), Qt::CaseInsensitive) == 0) {
                    result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::move(folder)));
                    return;
                }
            return;
        }
        case 0x4: { // made when missing
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 2);
            const CString name = args.Text(0);
            auto folder = mailbox.OpenFolder(m_parent, name.ToUtf16(), error);
            if (!folder)
                Fail(E_FAIL, id, QStringLiteral("the folder \"%1\" cannot be added: %2").arg(name.q(), QString::fromStdString(error.text)));
            result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::move(*folder)));
            return;
        }
        default: Unknown(id, kind);
        }
    }

private:
    std::vector<imap::CloudFolder> Listed(DISPID id, imap::CloudMailbox& mailbox) const
    {
        imap::Error error;
        std::vector<imap::CloudFolder> all = mailbox.Subfolders(m_parent, error);
        if (error)
            Fail(E_FAIL, id, QStringLiteral("the folders cannot be listed: %1").arg(QString::fromStdString(error.text)));
        return all;
    }

    Cloud m_cloud;
    imap::CloudFolder m_parent;
};

void CloudFolderObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
    switch (id) {
    case 0x0:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(m_folder ? CString(m_folder->name) : CString(u"Deleted Items"));
        return;
    case 0x9:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString::FromUtf8(m_folder ? "folder:" + m_folder->path : std::string(kWaitingPrefix)));
        return;
    case 0xE:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CleanupObject>());
        return;
    case 0x11:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = ObjectResult(MakeDispatch<CloudItemsObject>(m_cloud, m_folder));
        return;
    case 0x12:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        if (!m_folder)
            Fail(E_FAIL, id, QStringLiteral("the waiting place has no subfolders"));
        result = ObjectResult(MakeDispatch<CloudFoldersObject>(m_cloud, *m_folder));
        return;
    case 0x15: // the cloud mailbox's folders hold messages of every kind
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(CString());
        return;
    case 0x14: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        imap::Error error;
        if (!m_folder || !mailbox.Delete(*m_folder, error))
            Fail(E_FAIL, id, QStringLiteral("the folder cannot be deleted: %1").arg(QString::fromStdString(error.text)));
        return;
    }
    default: Unknown(id, kind);
    }
}

// The cloud mailbox as the session's one store.
class CloudStoreObject : public MapiObject {
public:
    explicit CloudStoreObject(Cloud cloud) : m_cloud(std::move(cloud)) {}
    QString Describe() const override { return QStringLiteral("cloud mailbox"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        imap::CloudMailbox& mailbox = m_cloud->Get(*this, id);
        switch (id) {
        case 0x9:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::Bstr(CString(u"cloud"));
            return;
        case 0x68:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, mailbox.Root()));
            return;
        case kCloudWaitingPlace:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = ObjectResult(MakeDispatch<CloudFolderObject>(m_cloud, std::nullopt));
            return;
        default: Unknown(id, kind);
        }
    }

private:
    Cloud m_cloud;
};

// --- Store and session

class StoreObject : public MapiObject {
public:
    explicit StoreObject(Ctx ctx) : m_ctx(std::move(ctx)) {}
    QString Describe() const override { return QStringLiteral("store %1").arg(QString::fromStdString(m_ctx->path)); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        pstwriter::PstStore& store = m_ctx->Get(*this, id);
        switch (id) {
        case 0x9:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::Bstr(CString(HexText(EntryIdBytes(m_ctx->recordKey, kRootNid))));
            return;
        case 0x68: // the root of the user's folders
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = ObjectResult(MakeDispatch<FolderObject>(m_ctx, store.TopOfPersonalFolders()));
            return;
        default: Unknown(id, kind);
        }
    }

private:
    Ctx m_ctx;
};

// The store collection of a session: its one store, the PST's or the cloud mailbox.
template <class Context, class Store>
class OneStoreObject : public MapiObject {
public:
    explicit OneStoreObject(Context ctx) : m_ctx(std::move(ctx)) {}
    QString Describe() const override { return QStringLiteral("stores"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        m_ctx->Get(*this, id);
        switch (id) {
        case 0x1:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::I4(1);
            return;
        case 0x4:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = ObjectResult(MakeDispatch<Store>(m_ctx));
            return;
        default: Unknown(id, kind);
        }
    }

private:
    Context m_ctx;
};
using StoresObject = OneStoreObject<Ctx, StoreObject>;
using CloudStoresObject = OneStoreObject<Cloud, CloudStoreObject>;

class SessionObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("session"); }
    ~SessionObject() override { LogOff(); }
    std::shared_ptr<imap::CloudMailbox> CloudMailbox() const { return m_cloud ? m_cloud->mailbox : nullptr; }
    imap::Failure LastCloudFailure() const { return m_cloudFailure; }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override;

private:
    void LogOn(DISPID id, std::unique_ptr<pstwriter::PstStore> store, const std::string& path, bool unicode);
    void LogOff()
    {
        if (m_cloud) {
            if (m_cloud->mailbox)
                m_cloud->mailbox->LogOff();
            m_cloud->waiting.clear();
            m_cloud.reset();
        }
        if (m_ctx && m_ctx->store) {
            std::string ignored;
            m_ctx->store->Close(ignored);
            m_ctx->store.reset();
        }
        m_ctx.reset();
    }
    const Ctx& Logged(DISPID id) const
    {
        if (!m_ctx || !m_ctx->store)
            Fail(E_FAIL, id, QStringLiteral("the session is not logged on"));
        return m_ctx;
    }
    DispatchRef FileItem(DISPID id, const CString& path, const CString& cls);

    Ctx m_ctx;
    Cloud m_cloud;
    imap::Failure m_cloudFailure = imap::Failure::None;
    std::shared_ptr<LocalNames> m_names = std::make_shared<LocalNames>();
};

void SessionObject::LogOn(DISPID id, std::unique_ptr<pstwriter::PstStore> store, const std::string& path, bool unicode)
{
    LogOff();
    auto ctx = std::make_shared<StoreContext>();
    ctx->recordKey = store->RecordKey();
    if (ctx->recordKey.size() != 16)
        Fail(E_FAIL, id, QStringLiteral("the store has no record key"));
    ctx->store = std::move(store);
    ctx->path = path;
    ctx->unicode = unicode;
    m_ctx = std::move(ctx);
}

DispatchRef SessionObject::FileItem(DISPID id, const CString& path, const CString& cls)
{
    // Only a missing or empty file is taken: nothing the user has is overwritten.
    std::error_code ec;
    const std::string target = path.ToUtf8();
    if (std::filesystem::exists(target, ec) &&
        (!std::filesystem::is_regular_file(target, ec) || std::filesystem::file_size(target, ec) != 0))
        Fail(E_FAIL, id, QStringLiteral("argument 1: %1 exists and is not empty").arg(path.q()));
    auto state = std::make_shared<ItemState>();
    state->names = m_names;
    state->filePath = target;
    state->msg.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), cls.ToUtf16()));
    return MakeDispatch<ItemObject>(std::move(state));
}

void SessionObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    switch (id) {
    case 0x6002001F: { // log on to a new Unicode PST
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 5);
        const std::string path = args.Text(0).ToUtf8();
        pstwriter::StoreOptions options;
        if (!args.Missing(2))
            options.displayName = args.Text(2).ToUtf16();
        std::string error;
        auto store = pstwriter::PstStore::Create(path, options, error);
        if (!store)
            Fail(E_FAIL, id, QStringLiteral("argument 1: no new store at %1: %2")
                                 .arg(QString::fromStdString(path), QString::fromStdString(error)));
        LogOn(id, std::move(store), path, true);
        result = ObjectResult(MakeDispatch<StoreObject>(m_ctx));
        return;
    }
    case 0x4: { // log on to a profile
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 6);
        const CString name = args.Text(0);
        const auto profile = FindProfileStore(name);
        if (!profile)
            Fail(E_FAIL, id, QStringLiteral("argument 1: no profile \"%1\" with a configured PST service").arg(name.q()));
        const std::string path = profile->path.ToUtf8();
        std::string error;
        std::error_code ec;
        std::unique_ptr<pstwriter::PstStore> store;
        const bool unicode = profile->unicode;
        if (std::filesystem::exists(path, ec)) {
            store = pstwriter::PstStore::Open(path, error); // only a store the writer can open
        } else {
            pstwriter::StoreOptions options;
            options.format = profile->unicode ? pstwriter::Format::Unicode : pstwriter::Format::Ansi;
            if (!profile->displayName.IsEmpty())
                options.displayName = profile->displayName.ToUtf16();
            store = pstwriter::PstStore::Create(path, options, error);
        }
        if (!store)
            Fail(E_FAIL, id, QStringLiteral("the profile's store %1 cannot be opened: %2")
                                 .arg(QString::fromStdString(path), QString::fromStdString(error)));
        LogOn(id, std::move(store), path, unicode);
        return;
    }
    case 0x12:
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        LogOff();
        return;
    case 0x6:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        if (m_cloud) {
            result = ObjectResult(MakeDispatch<CloudStoresObject>(m_cloud));
            return;
        }
        result = ObjectResult(MakeDispatch<StoresObject>(Logged(id)));
        return;
    case 0x9: { // an item by entry id
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 3);
        if (m_cloud) { // only the waiting copies are found again
            const auto it = m_cloud->waiting.find(args.Text(0).ToUtf8());
            if (it == m_cloud->waiting.end())
                Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of a waiting item"));
            result = ObjectResult(MakeDispatch<ItemObject>(it->second));
            return;
        }
        const Ctx& ctx = Logged(id);
        const auto nid = ctx->NidOf(args.Text(0).q());
        if (!nid || (*nid & 0x1F) != 0x04)
            Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of an item in this store"));
        result = ObjectResult(OpenItem(*this, id, ctx, *nid));
        return;
    }
    case 0xA: { // a folder by entry id
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 3);
        const Ctx& ctx = Logged(id);
        const auto nid = ctx->NidOf(args.Text(0).q());
        if (!nid || !ctx->store->GetFolder(*nid))
            Fail(E_FAIL, id, QStringLiteral("argument 1: not an entry id of a folder in this store"));
        result = ObjectResult(MakeDispatch<FolderObject>(ctx, *nid));
        return;
    }
    case 0x14: // a new item kept in a file
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 2);
        result = ObjectResult(FileItem(id, args.Text(0), u"IPM.Note"));
        return;
    case 0x6002001E: {
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 3);
        const CString cls = args.Missing(1) ? CString(u"IPM.Note") : args.Text(1);
        result = ObjectResult(FileItem(id, args.Text(0), cls));
        return;
    }
    case 0x6002003E: { // log on to the cloud mailbox: mail id, mail id again, password
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(3, 3);
        const std::string user = args.Text(0).ToUtf8();
        std::u16string password = args.Text(2).ToUtf16();
        std::string problem;
        const imap::ServerSettings settings = imap::ReadServerSettings(problem);
        imap::Error error;
        std::unique_ptr<imap::CloudMailbox> mailbox;
        if (problem.empty())
            mailbox = imap::CloudMailbox::LogOn(settings, user, password, error);
        else
            error.failure = imap::Failure::Unreachable; // no server to reach
        imap::WipeString(password);
        m_cloudFailure = mailbox ? imap::Failure::None : error.failure;
        if (!mailbox)
            Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the log-on: %1")
                                 .arg(QString::fromStdString(problem.empty() ? error.text : problem)));
        LogOff();
        m_cloud = std::make_shared<CloudContext>();
        m_cloud->mailbox = std::move(mailbox);
        m_cloud->names = m_names;
        return;
    }
    default: Unknown(id, kind);
    }
}

} // namespace

DispatchRef MakeSession() { return MakeDispatch<SessionObject>(); }

std::shared_ptr<imap::CloudMailbox> CloudMailboxOf(IDispatch* session)
{
    auto* s = dynamic_cast<SessionObject*>(session);
    return s ? s->CloudMailbox() : nullptr;
}

imap::Failure CloudLogOnFailure(IDispatch* session)
{
    auto* s = dynamic_cast<SessionObject*>(session);
    return s ? s->LastCloudFailure() : imap::Failure::None;
}

} // namespace mapilib
