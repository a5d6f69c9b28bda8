#include "NameMap.h"

#include "CodePage.h"

#include <algorithm>
#include <list>
#include <map>
#include <vector>

#include "PstTypes.h"
#include "ltp/PropertyContext.h"
#include "ltp/Subnodes.h"

std::string FormatGuid(const Guid& g)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Byte order of the registry form: Data1..Data3 are little-endian in the file.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        const uint8_t b = g[static_cast<size_t>(kOrder[i])];
        s += kHex[b >> 4];
        s += kHex[b & 0xF];
    }
    s += '}';
    return s;
}

namespace {

// The name of a string-named entry whose record begins at `offset` of the string stream, or none
// when the record's length field or its text does not lie wholly within the stream.
std::optional<std::string> NameAt(std::span<const uint8_t> strings, uint32_t offset)
{
    const uint64_t size = strings.size();
    if (uint64_t{offset} + 4 > size)
        return std::nullopt;
    const int32_t length = static_cast<int32_t>(le::U32(strings.data() + offset));
    if (length <= 0 || uint64_t{offset} + 4 + static_cast<uint64_t>(length) > size)
        return std::nullopt;
    return codepage::Utf16LeToUtf8(strings.subspan(offset + 4, static_cast<size_t>(length)));
}

Guid PropertySetOf(uint32_t wGuid, std::span<const uint8_t> guids)
{
    if (wGuid == 1)
        return PS_MAPI;
    if (wGuid == 2)
        return PS_PUBLIC_STRINGS;
    Guid g{};
    if (wGuid >= 3) {
        const size_t at = static_cast<size_t>(wGuid - 3) * namemap::kGuidSize;
        if (at + namemap::kGuidSize <= guids.size())
            for (size_t i = 0; i < namemap::kGuidSize; ++i)
                g[i] = guids[at + i];
    }
    return g; // wGuid 0 (no property set) or past the GUID stream
}

} // namespace

size_t ParseNameMapStreams(std::span<const uint8_t> guids, std::span<const uint8_t> entries,
                           std::span<const uint8_t> strings, std::list<NamedPropEntry>& out)
{
    out.clear();

    // The records in file order.
    std::vector<NamedPropEntry> records;
    records.reserve(entries.size() / namemap::kNameIdSize);
    std::vector<uint16_t> propIdx;
    propIdx.reserve(records.capacity());
    for (size_t at = 0; at + namemap::kNameIdSize <= entries.size(); at += namemap::kNameIdSize) {
        const uint8_t* p = entries.data() + at;
        const uint32_t dwPropertyID = le::U32(p);
        const uint16_t word = le::U16(p + 4);
        const uint16_t wPropIdx = le::U16(p + 6);
        if (word == 0)
            break;
        NamedPropEntry& e = records.emplace_back();
        e.guidWord = word;
        e.mappedId = static_cast<int32_t>(namemap::kFirstNamedId + wPropIdx);
        e.propertySet = PropertySetOf(word >> 1, guids);
        if (word & 1) {
            e.kind = namemap::kNamedString;
            e.name = NameAt(strings, dwPropertyID);
        } else {
            e.kind = namemap::kNamedNumeric;
            e.lid = dwPropertyID;
        }
        propIdx.push_back(wPropIdx);
    }

    // Ascending by wPropIdx, later records first among equals: a counting sort, linear in the count.
    constexpr size_t kSlots = 0x10000;
    std::vector<uint32_t> start(kSlots + 1, 0);
    for (uint16_t idx : propIdx)
        ++start[size_t{idx} + 1];
    for (size_t i = 1; i <= kSlots; ++i)
        start[i] += start[i - 1];
    std::vector<uint32_t> order(records.size());
    for (size_t i = records.size(); i-- > 0;)
        order[start[propIdx[i]]++] = static_cast<uint32_t>(i);

    for (uint32_t i : order)
        out.push_back(std::move(records[i]));
    return out.size();
}

// --- Loading the map from node 0x61 --------------------------------------------------------------

namespace namemap {

namespace {

std::span<const uint8_t> Bytes(const PropertyValue* v)
{
    if (!v || !v->data || v->size <= 0)
        return {};
    return std::span<const uint8_t>(*v->data).first(std::min(v->data->size(), static_cast<size_t>(v->size)));
}

// The streams of the map's row; when an id occurs twice, the later value stands.
struct MapStreams {
    const PropertyValue* guids = nullptr;
    const PropertyValue* entries = nullptr;
    const PropertyValue* strings = nullptr;

    explicit MapStreams(const PropertyRow& row)
    {
        for (const PropertyValue& v : row.values) {
            if (v.id == PidTagNameidStreamGuid)
                guids = &v;
            else if (v.id == PidTagNameidStreamEntry)
                entries = &v;
            else if (v.id == PidTagNameidStreamString)
                strings = &v;
        }
    }
    bool Readable() const { return !Bytes(entries).empty(); }
};

template <class Format, class Index, class Block>
PropertyRowList ReadMapRows(const ByteSource& file, const Index& index, const Block* dataBlock,
                            const Block* subnodeBlock, ContextReader reader)
{
    const ltp::LtpContext<Format, Index> ctx(file, index);
    BasicSubnodeList<Block> subnodes;
    if (subnodeBlock)
        subnodes = ltp::ReadSubnodeTree(ctx, subnodeBlock);
    return reader == ContextReader::kHeapOnNode ? ltp::ReadHeapOnNode(ctx, dataBlock, &subnodes)
                                                : ltp::ReadPropertyContext(ctx, dataBlock, &subnodes, false);
}

// The number of values of a copy's row when it holds an entry stream; 0 when it cannot be used.
template <class Format>
size_t UsableValues(const ByteSource& file, const PstNodeIndex& index, const NodeEntry& copy)
{
    if (!copy.pDataBlock)
        return 0;
    const PropertyRowList rows =
        ReadMapRows<Format>(file, index, copy.pDataBlock, copy.pSubnodeBlock, ContextReader::kHeapOnNode);
    return !rows.empty() && MapStreams(rows.front()).Readable() ? rows.front().values.size() : 0;
}

// When no copy of the map holds kMinMapValues values: the readable copy with the most values.
template <class Format>
int32_t ReadBestSmallMapCopy(const ByteSource& file, PstNodeIndex& index)
{
    const NodeEntry* best = nullptr;
    size_t bestValues = 0;
    for (NodeEntry* n = index.nodes.First(); n; n = index.nodes.NextPreOrder(n)) {
        if (n->nid != kNameMapNid)
            continue;
        const size_t values = UsableValues<Format>(file, index, *n);
        if (values > bestValues) {
            best = n;
            bestValues = values;
        }
    }
    return best ? LoadFromNode<Format>(file, index, best->pDataBlock, best->pSubnodeBlock,
                                       ContextReader::kHeapOnNode, 0)
                : 0;
}

// The map that `taken` gave, in the index, joined with every other readable copy of node 0x61 (each
// with kMinMapValues values and an entry stream): names are added to the store as it is used, so an
// older copy lacks the later ones, and a copy the sweep met first may be an old one. Per mapped id the
// entries of the newest copy that has it stand (block ids are given out in rising order). Every copy
// is tried once.
template <class Format>
void AddOtherMapCopies(const ByteSource& file, PstNodeIndex& index, const NodeEntry& taken)
{
    std::map<int32_t, std::pair<uint64_t, std::vector<NamedPropEntry>>> byId; // mapped id: copy's block id, entries
    const auto add = [&byId](uint64_t bid, std::list<NamedPropEntry>& list) {
        for (NamedPropEntry& e : list) {
            auto [it, added] = byId.try_emplace(e.mappedId, bid, std::vector<NamedPropEntry>());
            if (!added && it->second.first != bid) {
                if (it->second.first > bid)
                    continue;
                it->second = {bid, {}};
            }
            it->second.second.push_back(std::move(e));
        }
    };
    add(taken.pDataBlock->bid, index.namedProps);
    for (NodeEntry* n = index.nodes.First(); n; n = index.nodes.NextPreOrder(n)) {
        if (n->nid != kNameMapNid || !n->bUntried || !n->pDataBlock)
            continue;
        n->bUntried = 0;
        const PropertyRowList rows =
            ReadMapRows<Format>(file, index, n->pDataBlock, n->pSubnodeBlock, ContextReader::kHeapOnNode);
        if (rows.empty() || rows.front().values.size() < kMinMapValues)
            continue;
        const MapStreams streams(rows.front());
        if (!streams.Readable())
            continue;
        std::list<NamedPropEntry> list;
        ParseNameMapStreams(Bytes(streams.guids), Bytes(streams.entries), Bytes(streams.strings), list);
        add(n->pDataBlock->bid, list);
    }
    index.namedProps.clear();
    for (auto& [id, copy] : byId)
        for (NamedPropEntry& e : copy.second)
            index.namedProps.push_back(std::move(e));
    index.namedPropTable.Build(index.namedProps);
}

} // namespace

template <class Format, class Index, class Block>
int32_t LoadFromNode(const ByteSource& file, Index& index, const Block* dataBlock, const Block* subnodeBlock,
                     ContextReader reader, size_t minValues)
{
    if (!dataBlock)
        return 0;
    const PropertyRowList rows = ReadMapRows<Format>(file, index, dataBlock, subnodeBlock, reader);
    if (rows.empty() || rows.front().values.size() < minValues)
        return 0;
    const MapStreams streams(rows.front());
    if (!streams.Readable())
        return 0;
    HangNameMap(index, Bytes(streams.guids), Bytes(streams.entries), Bytes(streams.strings));
    return 1;
}

template <class Format>
int32_t ReadNextMapCopy(const ByteSource* file, PstNodeIndex& index, int32_t& copiesLeft)
{
    NodeEntry* copy = nullptr;
    for (NodeEntry* n = index.nodes.First(); n; n = index.nodes.NextPreOrder(n)) {
        if (n->nid == kNameMapNid && n->bUntried && n->pDataBlock) {
            copy = n;
            break;
        }
    }
    if (!copy) {
        copiesLeft = 0;
        return file && index.namedProps.empty() ? ReadBestSmallMapCopy<Format>(*file, index) : 0;
    }
    copy->bUntried = 0; // each copy is tried once, whatever it gives
    if (!file)
        return 0;
    const int32_t loaded = LoadFromNode<Format>(*file, index, copy->pDataBlock, copy->pSubnodeBlock,
                                                ContextReader::kHeapOnNode, kMinMapValues);
    if (loaded && !index.namedProps.empty())
        AddOtherMapCopies<Format>(*file, index, *copy);
    return loaded;
}

template <class Format>
int32_t ReadAdvanceMap(const ByteSource* file, PstIndex& index, bool reload)
{
    const AdvanceNodeEntry* node = index.nodes.FindFirst(kNameMapNid);
    if (!file || !node || !node->pDataBlock)
        return 0;
    return reload ? LoadFromNode<Format>(*file, index, node->pDataBlock, node->pSubnodeBlock,
                                         ContextReader::kHeapOnNode, 0)
                  : LoadFromNode<Format>(*file, index, node->pDataBlock, node->pSubnodeBlock,
                                         ContextReader::kPropertyContext, kMinMapValues);
}

template int32_t ReadNextMapCopy<UnicodeFormat>(const ByteSource*, PstNodeIndex&, int32_t&);
template int32_t ReadNextMapCopy<AnsiFormat>(const ByteSource*, PstNodeIndex&, int32_t&);
template int32_t ReadAdvanceMap<UnicodeFormat>(const ByteSource*, PstIndex&, bool);
template int32_t ReadAdvanceMap<AnsiFormat>(const ByteSource*, PstIndex&, bool);
template int32_t LoadFromNode<UnicodeFormat>(const ByteSource&, PstNodeIndex&, const BlockRef*, const BlockRef*,
                                             ContextReader, size_t);
template int32_t LoadFromNode<AnsiFormat>(const ByteSource&, PstNodeIndex&, const BlockRef*, const BlockRef*,
                                          ContextReader, size_t);
template int32_t LoadFromNode<UnicodeFormat>(const ByteSource&, PstIndex&, const BlockListEntry*,
                                             const BlockListEntry*, ContextReader, size_t);
template int32_t LoadFromNode<AnsiFormat>(const ByteSource&, PstIndex&, const BlockListEntry*, const BlockListEntry*,
                                          ContextReader, size_t);

} // namespace namemap
