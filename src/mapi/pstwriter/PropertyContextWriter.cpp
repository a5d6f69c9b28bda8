/*
 * Turns a list of properties into the heap, B-tree and subnodes of one node, and reads such a node
 * back. Writing sorts the values by id, checks each one, and places it by type and size: in its
 * six-byte record, as a heap item, or in a data tree of its own listed among the subnodes. The
 * heap is then laid out into a block stream, and the two block ids that result describe the node.
 * Reading takes the same decisions from the record's type and the low bits of its reference, so
 * both directions must agree on the inline types and the record layout.
 */
#include "PropertyContextWriter.h"

#include <algorithm>
#include <cstdio>

#include "HeapWriter.h"
#include "NodeData.h"
#include "PstTypes.h"

namespace pstwriter {

// Types missing from the switch give 0, which callers take as "no fixed size". PT_CLSID is among
// them although its values have 16 bytes, so CheckRefValue tests that length separately.
size_t FixedSize(uint16_t type)
{
    switch (type) {
    case PT_BOOLEAN:
        return 1;
    case PT_SHORT:
        return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR:
        return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
        return 8;
    default:
        return 0;
    }
}

// The test for n > 0 keeps out the types for which FixedSize gives 0; without it strings and
// binaries would count as inline.
bool InlineInPc(uint16_t type)
{
    const size_t n = FixedSize(type);
    return n > 0 && n <= 4;
}

namespace {

// An empty result means the value is accepted. Variable-size types pass with any length, including
// none, while an empty PT_LONG is refused because it needs 4 bytes.
std::string CheckRefValue(const PropertyRef& p)
{
    const size_t need = FixedSize(p.type);
    if (need && p.data.size() != need) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "property 0x%04X%04X has %zu bytes, its type needs %zu", p.id, p.type,
                      p.data.size(), need);
        return buf;
    }
    if (p.type == PT_CLSID && p.data.size() != 16)
        return "a PT_CLSID value must have 16 bytes";
    return {};
}

// The result only views p.data, so the property must outlive it and its data must not be resized
// meanwhile.
PropertyRef RefOf(const Property& p) { return {p.id, p.type, p.data}; }

} // namespace

std::string CheckValue(const Property& p) { return CheckRefValue(RefOf(p)); }

WrittenNode WritePropertyContext(Ndb& ndb, const std::vector<Property>& props, std::vector<SubnodeRecord> subnodes)
{
    return WritePropertyContext(ndb, props, {}, std::move(subnodes));
}

WrittenNode WritePropertyContext(Ndb& ndb, const std::vector<Property>& props, std::span<const PropertyRef> more,
                                 std::vector<SubnodeRecord> subnodes)
{
    HeapWriter heap(bTypePC, ndb.MaxBlockData());
    BthWriter bth(heap, 2, 6);
    heap.SetRoot(bth.HeaderHid());
    // New value subnodes are numbered past any NID_TYPE_LTP subnode the caller brought, so no two
    // share a NID: with one of index 0x405 present, the first large value gets 0x406.
    uint32_t nextValueIndex = 0x400; // subnodes of large values: NID_TYPE_LTP
    for (const auto& s : subnodes)
        if (NidType(s.nid) == NID_TYPE_LTP)
            nextValueIndex = std::max(nextValueIndex, NidIndex(s.nid) + 1);
    // Sorted by id as views of the values: the heap takes its own copy of each.
    std::vector<PropertyRef> sorted;
    sorted.reserve(props.size() + more.size());
    for (const Property& p : props)
        sorted.push_back(RefOf(p));
    sorted.insert(sorted.end(), more.begin(), more.end());
    // The sort must be stable: equal ids keep their input order, with `more` after `props`, and
    // that order decides which duplicate is set last.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PropertyRef& a, const PropertyRef& b) { return a.id < b.id; });
    for (const PropertyRef& p : sorted) {
        if (const std::string why = CheckRefValue(p); !why.empty())
            throw WriteError(why);
        Bytes rec;
        rec.reserve(6);
        Append16(rec, p.type);
        // A record is two bytes of type and four of value or reference. A PT_BOOLEAN of true
        // becomes 0B 00 01 00 00 00, the zeros being padding.
        if (InlineInPc(p.type)) {
            AppendBytes(rec, p.data);
            rec.resize(6, 0);
        } else if (p.data.empty()) {
            Append32(rec, 0);
        } else if (p.data.size() <= kMaxHeapItem) {
            Append32(rec, heap.Allocate(Bytes(p.data.begin(), p.data.end())));
        } else {
            const uint32_t nid = MakeNid(NID_TYPE_LTP, nextValueIndex++);
            subnodes.push_back({nid, WriteDataTree(ndb, p.data), 0});
            Append32(rec, nid);
        }
        bth.Set(p.id, std::move(rec)); // a later duplicate id wins
    }
    // The records go onto the heap after all the values, and the heap must be complete before it
    // is laid out into the stream.
    bth.Store();
    heap.SetRoot(bth.HeaderHid());
    BlockStream stream;
    heap.Store(stream);
    WrittenNode out;
    out.bidData = stream.Write(ndb);
    // Written last because the loop above adds the large values to the caller's subnodes.
    out.bidSub = WriteSubnodeTree(ndb, std::move(subnodes));
    return out;
}

namespace {
// The leaves stay separate, one heap block each, instead of being joined as ReadDataTree would do.
std::vector<Bytes> HeapBlocks(const Ndb& ndb, uint64_t bidData)
{
    std::vector<Bytes> blocks;
    for (uint64_t leaf : DataTreeLeaves(ndb, bidData, nullptr))
        blocks.push_back(ndb.ReadBlock(leaf));
    return blocks;
}
} // namespace

std::vector<Property> ReadPropertyContext(const Ndb& ndb, uint64_t bidData, uint64_t bidSub)
{
    HeapWriter heap(bTypePC, ndb.MaxBlockData());
    if (!heap.Load(HeapBlocks(ndb, bidData)))
        throw WriteError("a property context is damaged");
    const auto subnodes = ReadSubnodeTree(ndb, bidSub);
    BthWriter bth = BthWriter::Load(heap, heap.Root());
    std::vector<Property> out;
    for (const auto& [key, rec] : bth.Records()) {
        if (rec.size() < 6)
            continue;
        Property p;
        p.id = static_cast<uint16_t>(key);
        p.type = le::U16(&rec[0]);
        const uint32_t hnid = le::U32(&rec[2]);
        if (InlineInPc(p.type)) {
            // Only the type's own bytes are taken, so a PT_BOOLEAN comes back as one byte without
            // the record's padding.
            p.data.assign(rec.begin() + 2, rec.begin() + 2 + static_cast<std::ptrdiff_t>(FixedSize(p.type)));
        } else if (hnid == 0) {
        } else if ((hnid & 0x1F) == 0) {
            // Five zero low bits mark a heap item; other nonzero references are subnode NIDs. A
            // reference of 0 was written for an empty value and leaves the data empty.
            const auto item = heap.Get(hnid);
            p.data.assign(item.begin(), item.end());
        } else {
            auto it = std::find_if(subnodes.begin(), subnodes.end(), [&](const SubnodeRecord& s) { return s.nid == hnid; });
            // A NID that the subnode tree does not list yields the property with empty data, not
            // an error.
            if (it != subnodes.end())
                p.data = ReadDataTree(ndb, it->bidData);
        }
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace pstwriter
