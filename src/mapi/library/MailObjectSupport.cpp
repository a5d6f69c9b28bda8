#include "MailObjectSupport.h"

#include <algorithm>

#include "TextConvert.h"

namespace mapilib {

namespace objects {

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

Item NewItem(const CString& cls)
{
    auto state = std::make_shared<ItemState>();
    state->msg.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), cls.ToUtf16()));
    return state;
}

std::optional<Property> PropertyByTag(const MapiObject& o, DISPID id, const Arguments& args)
{
    args.Count(2, 2);
    const uint32_t tag = static_cast<uint32_t>(args.Int(0));
    QString why;
    auto p = PropertyFromVariant(tag, args.At(1), 65001, why);
    if (!p && !why.isEmpty())
        o.Fail(DISP_E_TYPEMISMATCH, id, why);
    return p;
}

void CheckAlive(const MapiObject& o, const ItemState& s, DISPID id)
{
    if (s.deleted)
        o.Fail(E_FAIL, id, QStringLiteral("the item was deleted"));
    if (s.ctx)
        s.ctx->Get(o, id);
}

} // namespace objects

// --- The store behind the objects

pstwriter::PstStore& StoreContext::Get(const MapiObject& caller, DISPID id) const
{
    if (!store)
        caller.Fail(E_FAIL, id, QStringLiteral("the session is logged off"));
    return *store;
}

QString StoreContext::EntryId(pstwriter::Nid nid) const
{
    return HexText(objects::EntryIdBytes(recordKey, nid));
}

std::optional<pstwriter::Nid> StoreContext::NidOf(const QString& entryId) const
{
    const auto bytes = HexBytes(entryId);
    if (!bytes || bytes->size() != 24 || !std::equal(recordKey.begin(), recordKey.end(), bytes->begin() + 4))
        return std::nullopt;
    const auto& b = *bytes;
    using pstwriter::Nid;
    return Nid{b[20]} | Nid{b[21]} << 8 | Nid{b[22]} << 16 | Nid{b[23]} << 24;
}

} // namespace mapilib
