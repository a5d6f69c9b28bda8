#include "NameToIdMap.h"

#include "PstTypes.h"
#include "ndb/Crc.h"

namespace pstwriter {
namespace {
constexpr uint16_t PidTagNameidBucketCount = 0x0001;
constexpr uint16_t PidTagNameidStreamGuid = 0x0002;
constexpr uint16_t PidTagNameidStreamEntry = 0x0003;
constexpr uint16_t PidTagNameidStreamString = 0x0004;
constexpr uint16_t PidTagNameidBucketBase = 0x1000;

// PS_MAPI and PS_PUBLIC_STRINGS have fixed indexes 1 and 2; others are in the GUID stream from 3.
constexpr Guid PS_MAPI = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Guid PS_PUBLIC_STRINGS = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

Bytes Utf16Bytes(const std::u16string& s)
{
    Bytes b;
    for (char16_t c : s)
        Append16(b, static_cast<uint16_t>(c));
    return b;
}
} // namespace

void NameToIdMap::Load(const std::vector<Property>& props)
{
    *this = NameToIdMap();
    for (const Property& p : props) {
        if (p.id == PidTagNameidStreamGuid) {
            for (size_t at = 0; at + 16 <= p.data.size(); at += 16) {
                Guid g;
                std::copy(p.data.begin() + static_cast<std::ptrdiff_t>(at),
                          p.data.begin() + static_cast<std::ptrdiff_t>(at + 16), g.begin());
                m_guids.push_back(g);
            }
        } else if (p.id == PidTagNameidStreamEntry) {
            for (size_t at = 0; at + 8 <= p.data.size(); at += 8)
                m_entries.push_back({le::U32(&p.data[at]), le::U16(&p.data[at + 4]), le::U16(&p.data[at + 6])});
        } else if (p.id == PidTagNameidStreamString) {
            m_strings = p.data;
        }
    }
    for (const Entry& e : m_entries) {
        const bool byName = e.wGuid & 1;
        std::u16string name;
        uint32_t lid = e.dwPropertyID;
        if (byName) {
            lid = 0;
            if (e.dwPropertyID + 4 <= m_strings.size()) {
                const size_t len = le::U32(&m_strings[e.dwPropertyID]);
                for (size_t i = 0; i + 1 < len && e.dwPropertyID + 4 + i + 1 < m_strings.size(); i += 2)
                    name.push_back(static_cast<char16_t>(le::U16(&m_strings[e.dwPropertyID + 4 + i])));
            }
        }
        m_lookup[{static_cast<uint16_t>(e.wGuid >> 1), byName, lid, name}] = static_cast<uint16_t>(0x8000 + e.wPropIdx);
    }
}

std::optional<NamedTag> NameToIdMap::NameOf(uint16_t id) const
{
    for (const auto& [key, mapped] : m_lookup) {
        if (mapped != id)
            continue;
        const auto& [guid, byName, lid, name] = key;
        NamedTag tag;
        if (guid == 1)
            tag.propertySet = PS_MAPI;
        else if (guid == 2)
            tag.propertySet = PS_PUBLIC_STRINGS;
        else if (guid >= 3 && size_t{guid} - 3 < m_guids.size())
            tag.propertySet = m_guids[guid - 3];
        else
            return std::nullopt;
        if (byName)
            tag.name = name;
        else
            tag.lid = lid;
        return tag;
    }
    return std::nullopt;
}

uint16_t NameToIdMap::GuidIndex(const Guid& set)
{
    if (set == PS_MAPI)
        return 1;
    if (set == PS_PUBLIC_STRINGS)
        return 2;
    for (size_t i = 0; i < m_guids.size(); ++i)
        if (m_guids[i] == set)
            return static_cast<uint16_t>(i + 3);
    m_guids.push_back(set);
    return static_cast<uint16_t>(m_guids.size() + 2);
}

uint16_t NameToIdMap::Resolve(const NamedTag& tag)
{
    const bool byName = !tag.lid.has_value();
    const uint16_t guid = GuidIndex(tag.propertySet);
    const auto key = std::make_tuple(guid, byName, byName ? 0u : *tag.lid, byName ? tag.name : std::u16string());
    if (auto it = m_lookup.find(key); it != m_lookup.end())
        return it->second;
    if (m_entries.size() >= 0x7FFF)
        throw WriteError("no named property id left");
    Entry e;
    e.wGuid = static_cast<uint16_t>((guid << 1) | (byName ? 1 : 0));
    e.wPropIdx = static_cast<uint16_t>(m_entries.size());
    if (byName) {
        e.dwPropertyID = static_cast<uint32_t>(m_strings.size());
        const Bytes name = Utf16Bytes(tag.name);
        Append32(m_strings, static_cast<uint32_t>(name.size()));
        AppendBytes(m_strings, name);
        while (m_strings.size() % 4)
            m_strings.push_back(0);
    } else {
        e.dwPropertyID = *tag.lid;
    }
    m_entries.push_back(e);
    const uint16_t id = static_cast<uint16_t>(0x8000 + e.wPropIdx);
    m_lookup[key] = id;
    m_changed = true;
    return id;
}

uint32_t NameToIdMap::NameHash(const Entry& e) const
{
    if ((e.wGuid & 1) == 0)
        return e.dwPropertyID;
    if (e.dwPropertyID + 4 > m_strings.size())
        return 0;
    const uint32_t len = le::U32(&m_strings[e.dwPropertyID]);
    if (e.dwPropertyID + 4 + len > m_strings.size())
        return 0;
    return ComputeCrc32(&m_strings[e.dwPropertyID + 4], len);
}

std::vector<Property> NameToIdMap::ToProperties() const
{
    std::vector<Property> out;
    out.push_back(Property::Int32(PidTagNameidBucketCount, static_cast<int32_t>(kBucketCount)));
    Bytes guids;
    for (const Guid& g : m_guids)
        AppendBytes(guids, g);
    Bytes entries;
    std::map<uint32_t, Bytes> buckets;
    for (const Entry& e : m_entries) {
        Append32(entries, e.dwPropertyID);
        Append16(entries, e.wGuid);
        Append16(entries, e.wPropIdx);
        const uint32_t hash = NameHash(e);
        Bytes& b = buckets[(hash ^ e.wGuid) % kBucketCount];
        Append32(b, hash);
        Append16(b, e.wGuid);
        Append16(b, e.wPropIdx);
    }
    out.push_back(Property::Binary(PidTagNameidStreamGuid, std::move(guids)));
    out.push_back(Property::Binary(PidTagNameidStreamEntry, std::move(entries)));
    out.push_back(Property::Binary(PidTagNameidStreamString, m_strings));
    for (auto& [bucket, bytes] : buckets)
        out.push_back(Property::Binary(static_cast<uint16_t>(PidTagNameidBucketBase + bucket), std::move(bytes)));
    return out;
}

} // namespace pstwriter
