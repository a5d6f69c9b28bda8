#pragma once
// Property contexts (PC): a BTH of property id to type and value on a heap, values of more than
// 3580 bytes in subnodes of their own. Messages, attachments, folders and the store are PCs.
#include <cstdint>
#include <span>
#include <vector>

#include "Ndb.h"
#include "PstStore.h"

namespace pstwriter {

// Property types by their size in a row or a property context.
enum : uint16_t {
    PT_SHORT = 0x0002, PT_LONG = 0x0003, PT_FLOAT = 0x0004, PT_DOUBLE = 0x0005, PT_CURRENCY = 0x0006,
    PT_APPTIME = 0x0007, PT_ERROR = 0x000A, PT_BOOLEAN = 0x000B, PT_OBJECT = 0x000D, PT_I8 = 0x0014,
    PT_STRING8 = 0x001E, PT_UNICODE = 0x001F, PT_SYSTIME = 0x0040, PT_CLSID = 0x0048, PT_BINARY = 0x0102,
};

constexpr uint32_t Tag(uint16_t id, uint16_t type) { return (static_cast<uint32_t>(id) << 16) | type; }

// Bytes of a fixed-size type (0 for a variable-size type).
size_t FixedSize(uint16_t type);
// Fixed types of at most four bytes stay in the BTH record (PC) itself.
bool InlineInPc(uint16_t type);

struct WrittenNode {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

// Writes a PC of the properties (ids final, no named properties left). `subnodes` are the
// node's other subnodes (tables, attachments), kept beside the large values.
// Throws WriteError for a value the format cannot hold.
WrittenNode WritePropertyContext(Ndb& ndb, const std::vector<Property>& props, std::vector<SubnodeRecord> subnodes);

// A property whose value stays where it is kept (a large attachment's bytes), written without a copy.
struct PropertyRef {
    uint16_t id = 0;
    uint16_t type = 0;
    std::span<const uint8_t> data;
};
// The same PC of `props` followed by `more` (a later duplicate id wins, as within `props`).
WrittenNode WritePropertyContext(Ndb& ndb, const std::vector<Property>& props, std::span<const PropertyRef> more,
                                 std::vector<SubnodeRecord> subnodes);

// The properties of a PC node, large values read from their subnodes.
std::vector<Property> ReadPropertyContext(const Ndb& ndb, uint64_t bidData, uint64_t bidSub);

// Checks that a value has the size its type needs; empty when it does, else the reason.
std::string CheckValue(const Property& p);

} // namespace pstwriter
