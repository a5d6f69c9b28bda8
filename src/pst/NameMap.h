#pragma once
// The file's named-property map (node 0x61, NID_NAME_TO_ID_MAP). A property id from 0x8000 upward
// in a mailbox stands for an entry of this map, which names the property by a property set and either
// a numeric LID or a string. The map's property context holds three streams:
//   0x0002 PidTagNameidStreamGuid    16-byte GUIDs, addressed by a NAMEID's wGuid from 3 upward;
//   0x0003 PidTagNameidStreamEntry   8-byte NAMEID records;
//   0x0004 PidTagNameidStreamString  records of a 4-byte byte length and a UTF-16LE name, each on a
//                                    4-byte boundary.
// NAMEID: dwPropertyID (4: the LID, or for a string-named entry the byte offset of its record in the
// string stream), a 16-bit word of N (bit 0, 1 = string-named) and wGuid (bits 1-15), wPropIdx (2:
// the property is stored under 0x8000 + wPropIdx). A word of 0 ends the entry stream.
//
// ParseNameMapStreams only decodes bytes; the loaders below find node 0x61, read its property context
// through the heap-on-node readers and hand the streams over.
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>

#include "ByteSource.h"
#include "ndb/Index.h"

namespace namemap {

constexpr uint64_t kNameMapNid = 0x61;

constexpr uint32_t PidTagNameidBucketCount = 0x0001;
constexpr uint32_t PidTagNameidStreamGuid = 0x0002;
constexpr uint32_t PidTagNameidStreamEntry = 0x0003;
constexpr uint32_t PidTagNameidStreamString = 0x0004;

// A property context of the map with fewer values than this counts as damaged in the first loaders
// (a sound map holds its streams and a few hundred hash buckets).
constexpr size_t kMinMapValues = 50;

constexpr size_t kNameIdSize = 8;
constexpr size_t kGuidSize = 16;
constexpr uint32_t kFirstNamedId = 0x8000;

// NamedPropEntry::kind
constexpr int32_t kNamedNumeric = 1;
constexpr int32_t kNamedString = 2;

} // namespace namemap

// A GUID as it lies in a file (Data1, Data2 and Data3 little-endian, then the 8 bytes of Data4),
// from its registry form {data1-data2-data3-data4[0..1]-data4[2..7]}; data4 is written big-endian.
constexpr Guid MakeGuid(uint32_t data1, uint16_t data2, uint16_t data3, uint64_t data4)
{
    Guid g{};
    for (int i = 0; i < 4; ++i)
        g[static_cast<size_t>(i)] = static_cast<uint8_t>(data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        g[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(data2 >> (8 * i));
        g[static_cast<size_t>(6 + i)] = static_cast<uint8_t>(data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i)
        g[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(data4 >> (8 * (7 - i)));
    return g;
}

// Property sets of named properties.
inline constexpr Guid PS_MAPI = MakeGuid(0x00020328, 0, 0, 0xC000000000000046);
inline constexpr Guid PS_PUBLIC_STRINGS = MakeGuid(0x00020329, 0, 0, 0xC000000000000046);
inline constexpr Guid PS_INTERNET_HEADERS = MakeGuid(0x00020386, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Appointment = MakeGuid(0x00062002, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Task = MakeGuid(0x00062003, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Address = MakeGuid(0x00062004, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Common = MakeGuid(0x00062008, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Log = MakeGuid(0x0006200A, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Note = MakeGuid(0x0006200E, 0, 0, 0xC000000000000046);
inline constexpr Guid PSETID_Meeting = MakeGuid(0x6ED8DA90, 0x450B, 0x101B, 0x98DA00AA003F1305);

// "{00020328-0000-0000-C000-000000000046}"
std::string FormatGuid(const Guid& guid);

// Builds the list of the map's entries from its three streams (any of them may be empty) into `out`,
// which it replaces: one entry per NAMEID record from the start of the entry stream up to the first
// record whose N/wGuid word is 0 or the last whole record. The list ascends by mapped id; entries with
// equal mapped ids stand later record first. A string-named entry whose record does not lie wholly in
// the string stream is kept without a name; a wGuid past the GUID stream leaves the property set
// zero. Runs in time linear in the streams. Returns the number of entries.
size_t ParseNameMapStreams(std::span<const uint8_t> guids, std::span<const uint8_t> entries,
                           std::span<const uint8_t> strings, std::list<NamedPropEntry>& out);

// Parses the streams into the index's list and builds its lookup. Returns the number of entries.
template <class Index>
size_t HangNameMap(Index& index, std::span<const uint8_t> guids, std::span<const uint8_t> entries,
                   std::span<const uint8_t> strings)
{
    const size_t n = ParseNameMapStreams(guids, entries, strings, index.namedProps);
    index.namedPropTable.Build(index.namedProps);
    return n;
}

// --- Loading the map from node 0x61 --------------------------------------------------------------

namespace namemap {

// How a loader reads the map's property context.
enum class ContextReader {
    kHeapOnNode,      // the heap-on-node reader of the message nodes
    kPropertyContext, // the property-context reader of attachments and embedded messages
};

// Reads the map held by a node (its data block and subnode-tree block, which may be null) and hangs
// it on the index. 1 when a list was hung (it may be empty); 0 when the context has no row, fewer
// than `minValues` values, or no entry stream.
template <class Format, class Index, class Block>
int32_t LoadFromNode(const ByteSource& file, Index& index, const Block* dataBlock, const Block* subnodeBlock,
                     ContextReader reader, size_t minValues);

// Normal scan: takes the first copy of node 0x61 in pre-order that is still untried and has a data
// block, marks it tried, and loads the map from it. When no such copy is left, clears `copiesLeft`
// and, when no copy had kMinMapValues values, loads the map from the readable copy with the most
// values (the first of equals), as small stores hold fewer; 0 when there is none. `file` may be
// null: the copy is still used up.
template <class Format>
int32_t ReadNextMapCopy(const ByteSource* file, PstNodeIndex& index, int32_t& copiesLeft);

// Advance Scan: loads the map from the first node 0x61 in pre-order, with the property-context
// reader and at least kMinMapValues values, or with `reload` through the heap-on-node reader and
// no minimum.
template <class Format>
int32_t ReadAdvanceMap(const ByteSource* file, PstIndex& index, bool reload);

} // namespace namemap
