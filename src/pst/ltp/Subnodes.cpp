/*
 * Walks the subnode trees and block lists that hang off a node and gathers either subnode entries
 * or the raw bytes of a value. ReadSubnodeTree and FindSubnodeSubtree each start a SubnodeWalker,
 * which checks a block, looks up the ids its entries name in the index and recurses into the
 * blocks found. ReadSubnodeData reads a single data block directly, or has DataBlockIds expand an
 * XBLOCK or XXBLOCK and joins the listed blocks in order. Both kinds of walk keep a set of file
 * offsets already met, so a block that refers back to itself cannot loop. Broken structures raise
 * no error here: the caller gets an empty or shorter result.
 */
#include "ltp/Subnodes.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include "ndb/Layout.h"
#include "ndb/VisitedSet.h"

namespace ltp {
namespace {

using ndb::kBtypeSubnode;
using ndb::kBtypeXBlock;
using ndb::kXBlockHeaderSize;

template <class Format>
struct SubnodeLayout {
    static constexpr size_t kId = Format::kIdSize;
    static constexpr size_t ibEntries = ndb::SubnodeHeaderSize(kId);
    static constexpr size_t cbSlEntry = ndb::SlEntrySize(kId);
    static constexpr size_t cbSiEntry = ndb::SiEntrySize(kId);
};

// One subnode block as read: its level and the bytes of its entries.
struct SubnodeBlock {
    uint8_t level = 0;
    // Entries that lie wholly inside `bytes`, which is why EntryAt and Child do no bounds check
    // for an i below it.
    size_t count = 0;
    std::vector<uint8_t> bytes;
};

// One walker serves one walk: m_visited is not cleared between calls, so a second walk from the
// same block would find it already met and return nothing.
template <class Format, class Index>
class SubnodeWalker {
public:
    using Block = BlockOf<Index>;
    using List = BasicSubnodeList<Block>;
    using Layout = SubnodeLayout<Format>;

    explicit SubnodeWalker(const LtpContext<Format, Index>& ctx) : m_ctx(ctx) {}

    // Appends in pre-order: an entry first, then everything nested under it. `depth` counts blocks
    // followed and is what Enter limits, while `level` counts only subnode nesting. With an
    // intermediate root, the entries of its leaf blocks are read at depth 1 but still get level 0.
    void Read(const Block& block, int depth, List& out, int32_t level = 0)
    {
        const std::optional<SubnodeBlock> sb = Enter(block, depth);
        if (!sb)
            return;
        Prefetch(*sb);
        for (size_t i = 0; i < sb->count; ++i) {
            if (sb->level == 1) {
                if (const Block* child = Child(*sb, i, Layout::cbSiEntry, 1))
                    Read(*child, depth + 1, out, level);
                continue;
            }
            const ndb::SlEntry entry =
                ndb::ReadSlEntry(std::span(sb->bytes).subspan(Layout::ibEntries + i * Layout::cbSlEntry), Layout::kId);
            // An entry whose data block is not in the index is dropped along with its nested
            // subnodes, since the loop moves on before `sub` is looked at.
            const Block* data = entry.bidData ? FindBlock<Format, Index>(m_ctx.index, entry.bidData) : nullptr;
            if (!data)
                continue;
            const Block* sub = Child(*sb, i, Layout::cbSlEntry, 2);
            out.push_back({entry.nid, data, sub, level});
            if (sub)
                Read(*sub, depth + 1, out, level + 1);
        }
    }

    // Returns what lies below the entry for `nid`, not the entry itself. Intermediate blocks and
    // the nested trees of non-matching leaf entries are searched depth first.
    List Find(const Block& block, uint32_t nid, int depth)
    {
        const std::optional<SubnodeBlock> sb = Enter(block, depth);
        if (!sb)
            return {};
        for (size_t i = 0; i < sb->count; ++i) {
            const bool intermediate = sb->level == 1;
            const size_t cbEntry = intermediate ? Layout::cbSiEntry : Layout::cbSlEntry;
            const Block* child = Child(*sb, i, cbEntry, intermediate ? 1 : 2);
            // The first match in this block ends its search, even when it has no nested block.
            // ReadSubnodeTree starts a new walker, so depth, level and the visited set begin
            // afresh and the result's levels count from 0.
            if (!intermediate && EntryNid(*sb, i, cbEntry) == nid)
                return child ? ReadSubnodeTree(m_ctx, child) : List{};
            if (child) {
                List found = Find(*child, nid, depth + 1);
                // An empty list also means "not found", so the remaining entries are still tried.
                if (!found.empty())
                    return found;
            }
        }
        return {};
    }

private:
    // Reads a subnode block not yet met, within the depth limit.
    std::optional<SubnodeBlock> Enter(const Block& block, int depth)
    {
        // The insert comes last, so a block refused for its depth or size is not recorded as met.
        if (depth > kMaxSubnodeDepth || block.cb < kMinBlockSize || !m_visited.insert(block.ib))
            return std::nullopt;
        SubnodeBlock sb;
        // Requiring the full header here also keeps the subtraction that computes `count` below
        // from wrapping.
        if (ReadBlockOf(m_ctx, block, sb.bytes, ndb::kDecodeOff, 0) == 0 || sb.bytes.size() < Layout::ibEntries)
            return std::nullopt;
        if (sb.bytes[0] != kBtypeSubnode || sb.bytes[1] > 1)
            return std::nullopt;
        sb.level = sb.bytes[1];
        // Read as signed, so a stored count of 0x8000 or more turns negative and the block is
        // refused.
        const int16_t cEnt = static_cast<int16_t>(le::U16(sb.bytes.data() + 2));
        if (cEnt <= 0)
            return std::nullopt;
        const size_t cbEntry = sb.level == 1 ? Layout::cbSiEntry : Layout::cbSlEntry;
        // The stored count is capped by the bytes present: if it says 10 but only 3 whole entries
        // fit, 3 are used.
        sb.count = std::min<size_t>(static_cast<size_t>(cEnt), (sb.bytes.size() - Layout::ibEntries) / cbEntry);
        return sb;
    }

    // The index lookups of the block's ids, begun together.
    void Prefetch(const SubnodeBlock& sb) const
    {
        const size_t cbEntry = sb.level == 1 ? Layout::cbSiEntry : Layout::cbSlEntry;
        for (size_t i = 0; i < sb.count; ++i) {
            const uint8_t* e = EntryAt(sb, i, cbEntry);
            PrefetchBlock(m_ctx.index, le::ReadId<typename Format::Id>(e + Layout::kId));
            // Only leaf entries have a third field.
            if (sb.level == 0)
                PrefetchBlock(m_ctx.index, le::ReadId<typename Format::Id>(e + 2 * Layout::kId));
        }
    }

    static const uint8_t* EntryAt(const SubnodeBlock& sb, size_t i, size_t cbEntry)
    {
        return sb.bytes.data() + Layout::ibEntries + i * cbEntry;
    }

    static uint32_t EntryNid(const SubnodeBlock& sb, size_t i, size_t cbEntry)
    {
        // Takes the first four bytes of the id field, which are its low 32 bits when ids are
        // wider.
        return le::U32(EntryAt(sb, i, cbEntry));
    }

    // The block named by field `field` (0 nid, 1 bid or bidData, 2 bidSub) of entry i, or null.
    const Block* Child(const SubnodeBlock& sb, size_t i, size_t cbEntry, size_t field) const
    {
        // Fields are all one id wide: with 8-byte ids, field 2 starts at byte 16 of the entry.
        const uint8_t* e = EntryAt(sb, i, cbEntry) + field * Layout::kId;
        const uint64_t bid = le::ReadId<typename Format::Id>(e);
        return bid ? FindBlock<Format, Index>(m_ctx.index, bid) : nullptr;
    }

    const LtpContext<Format, Index>& m_ctx;
    ndb::VisitedSet m_visited; // file offsets of the subnode blocks read
};

// Appends the ids that the XBLOCK (level 1) or XXBLOCK (level 2) in `bytes` lists; false when the
// walk had to stop early.
template <class Format, class Index>
bool CollectIds(const LtpContext<Format, Index>& ctx, std::span<const uint8_t> bytes, int level,
                ndb::VisitedSet& visited, std::vector<uint64_t>& out)
{
    // The level byte must equal the level asked for, so an XXBLOCK's children have to be XBLOCKs
    // and recursion goes one step at most.
    if (bytes.size() < kXBlockHeaderSize || bytes[0] != kBtypeXBlock || bytes[1] != level)
        return false;
    const size_t count = std::min<size_t>(le::U16(bytes.data() + 2),
                                          (bytes.size() - kXBlockHeaderSize) / Format::kIdSize);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t id = le::ReadId<typename Format::Id>(bytes.data() + kXBlockHeaderSize + i * Format::kIdSize);
        if (level == 1) {
            out.push_back(id);
            continue;
        }
        const BlockOf<Index>* child = FindBlock<Format, Index>(ctx.index, id);
        std::vector<uint8_t> sub;
        // Ids collected before a failing child stay in `out`.
        if (!child || !visited.insert(child->ib) || ReadBlockOf(ctx, *child, sub, ndb::kDecodeOff, 0) == 0 ||
            !CollectIds(ctx, sub, 1, visited, out))
            return false;
    }
    return true;
}

} // namespace

template <class Format, class Index>
BasicSubnodeList<BlockOf<Index>> ReadSubnodeTree(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block)
{
    BasicSubnodeList<BlockOf<Index>> out;
    if (block)
        SubnodeWalker<Format, Index>(ctx).Read(*block, 0, out);
    return out;
}

// Empty when `block` is null, when `nid` is not found, or when it has no subnodes of its own.
template <class Format, class Index>
BasicSubnodeList<BlockOf<Index>> FindSubnodeSubtree(const LtpContext<Format, Index>& ctx, uint32_t nid,
                                                    const BlockOf<Index>* block)
{
    if (!block)
        return {};
    return SubnodeWalker<Format, Index>(ctx).Find(*block, nid, 0);
}

template <class Format, class Index>
std::vector<uint64_t> DataBlockIds(const LtpContext<Format, Index>& ctx, const BlockOf<Index>& block)
{
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> ids;
    // An XBLOCK of one entry in an ANSI file is 12 bytes: only its header is required.
    if (block.cb < kXBlockHeaderSize || ReadBlockOf(ctx, block, bytes, ndb::kDecodeOff, 0) < kXBlockHeaderSize)
        return ids;
    ndb::VisitedSet visited{block.ib};
    // Any level byte other than 2 is tried as 1, and CollectIds then refuses it unless it really
    // is 1.
    const int level = bytes[1] == 2 ? 2 : 1;
    // The result is ignored on purpose of keeping a partial list: the ids before the break are
    // still returned.
    CollectIds(ctx, bytes, level, visited, ids);
    return ids;
}

// `rowSize` above 0 trims each listed block to whole rows; a value held in a single data block is
// returned untrimmed.
template <class Format, class Index>
std::vector<uint8_t> ReadSubnodeData(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                     int32_t rowSize)
{
    // Data blocks of any size count: the last block of a value split over an XBLOCK is often short.
    std::vector<uint8_t> out;
    if (!block || block->cb == 0)
        return out;
    if ((block->bid & kBidInternal) == 0) {
        ReadBlockOf(ctx, *block, out, ndb::kDecodeData, 0);
        return out;
    }
    constexpr size_t kMaxValue = std::numeric_limits<int32_t>::max();
    std::vector<uint8_t> part;
    for (const uint64_t id : DataBlockIds(ctx, *block)) {
        const BlockOf<Index>* data = FindBlock<Format, Index>(ctx.index, id);
        if (!data || data->cb == 0 || ReadBlockOf(ctx, *data, part, ndb::kDecodeData, 0) == 0)
            continue;
        size_t take = part.size();
        // With 100-byte rows, a block of 8176 bytes gives 8100 and its last 76 are left out, so
        // rows stay contiguous in `out`.
        if (rowSize > 0)
            take -= take % static_cast<size_t>(rowSize); // the rest of a block is padding
        // Compared by subtraction so the sum cannot overflow; `out` never exceeds kMaxValue, and
        // what was gathered so far is returned.
        if (take > kMaxValue - out.size())
            break;
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

// The templates are defined in this source file, so a Format and Index pair used elsewhere must be
// listed below to have a definition to link to.
#define LTP_INSTANTIATE_SUBNODES(F, I)                                                                             \
    template BasicSubnodeList<BlockOf<I>> ReadSubnodeTree<F, I>(const LtpContext<F, I>&, const BlockOf<I>*);      \
    template BasicSubnodeList<BlockOf<I>> FindSubnodeSubtree<F, I>(const LtpContext<F, I>&, uint32_t,             \
                                                                   const BlockOf<I>*);                            \
    template std::vector<uint8_t> ReadSubnodeData<F, I>(const LtpContext<F, I>&, const BlockOf<I>*, int32_t);     \
    template std::vector<uint64_t> DataBlockIds<F, I>(const LtpContext<F, I>&, const BlockOf<I>&);

LTP_INSTANTIATE_SUBNODES(UnicodeFormat, PstNodeIndex)
LTP_INSTANTIATE_SUBNODES(AnsiFormat, PstNodeIndex)
LTP_INSTANTIATE_SUBNODES(UnicodeFormat, PstIndex)
LTP_INSTANTIATE_SUBNODES(AnsiFormat, PstIndex)
#undef LTP_INSTANTIATE_SUBNODES

} // namespace ltp
