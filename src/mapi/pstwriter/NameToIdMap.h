#pragma once
// The name-to-id map of a store (node 0x61): named properties (a property set with a number or
// a name) get ids from 0x8000 on. Kept as its streams (GUIDs, entries, strings) and written with
// its hash buckets.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ByteWriter.h"
#include "Ndb.h"
#include "PstStore.h"

namespace pstwriter {

class NameToIdMap {
public:
    static constexpr uint32_t kBucketCount = 251;

    // Reads the streams of node 0x61's properties.
    void Load(const std::vector<Property>& props);
    // The id of the named property; a new entry when the name is not mapped yet.
    uint16_t Resolve(const NamedTag& tag);
    // The name that `id` (0x8000 and up) stands for, when the map has it.
    std::optional<NamedTag> NameOf(uint16_t id) const;
    bool Changed() const { return m_changed; }
    void ClearChanged() { m_changed = false; }
    // The properties of node 0x61: bucket count, the three streams and the buckets in use.
    std::vector<Property> ToProperties() const;
    size_t Size() const { return m_entries.size(); }
    // The bytes of the streams as written (the buckets repeat the entries).
    size_t StreamBytes() const { return 2 * 8 * m_entries.size() + 16 * m_guids.size() + m_strings.size(); }

private:
    struct Entry {
        uint32_t dwPropertyID = 0; // the number, or the name's offset in the string stream
        uint16_t wGuid = 0;        // guid index << 1 | N (1: named by string)
        uint16_t wPropIdx = 0;
    };
    uint16_t GuidIndex(const Guid& set);
    uint32_t NameHash(const Entry& e) const;

    std::vector<Guid> m_guids;
    std::vector<Entry> m_entries;
    Bytes m_strings;
    std::map<std::tuple<uint16_t, bool, uint32_t, std::u16string>, uint16_t> m_lookup;
    bool m_changed = false;
};

} // namespace pstwriter
