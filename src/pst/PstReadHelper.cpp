/*
 * Finds blocks and nodes in the indexes of both scans, empties those structures and converts file
 * times. The Unicode and ANSI variants share one path: 32-bit ids widen to 64 bits and pass
 * through the same helpers, so a change to a helper reaches both layouts.
 */
#include "PstReadHelper.h"

namespace {

// Readers ignore the reserved bit 0 of a BID.
constexpr uint64_t kBidKeyMask = ~uint64_t{1};

const BlockRef* FindInTrees(const PstNodeIndex* index, uint64_t bid)
{
    // Zero is tested before masking, so an id of 1 gets past this check and is searched as key 0.
    if (!index || bid == 0)
        return nullptr;
    const int tree = BlockTreeFor(bid); // chosen by the id itself, bit 0 included
    // For bid 0x25 the tree is picked from 0x25 but the key searched is 0x24, so a record is found
    // only if stored with bit 0 cleared.
    return index->blockTrees[static_cast<size_t>(tree)].Find(bid & kBidKeyMask);
}

const BlockListEntry* FindInList(const PstIndex* index, uint64_t bid)
{
    if (!index || bid == 0)
        return nullptr;
    return index->blocks.FindFirst(bid & kBidKeyMask);
}

} // namespace

const BlockRef* PstReadHelper::FindBlockUnicode(const PstNodeIndex* index, uint64_t bid) const
{
    return FindInTrees(index, bid);
}

const BlockRef* PstReadHelper::FindBlockAnsi(const PstNodeIndex* index, uint32_t bid) const
{
    return FindInTrees(index, bid);
}

const BlockListEntry* PstReadHelper::AdvanceFindBlockUnicode(const PstIndex* index, uint64_t bid) const
{
    return FindInList(index, bid);
}

const BlockListEntry* PstReadHelper::AdvanceFindBlockAnsi(const PstIndex* index, uint32_t bid) const
{
    return FindInList(index, bid);
}

AdvanceNodeEntry* PstReadHelper::AdvanceFindNodeUnicode(const PstIndex* index, uint64_t nid) const
{
    // Unlike a block id, the node id is searched exactly as given, bit 0 included.
    return index ? index->nodes.FindFirst(nid) : nullptr;
}

AdvanceNodeEntry* PstReadHelper::AdvanceFindNodeAnsi(const PstIndex* index, uint32_t nid) const
{
    return index ? index->nodes.FindFirst(nid) : nullptr;
}

int PstReadHelper::FreeBlockTreeUnicode(BlockTree* tree) const
{
    // Only the contents go; the tree object stays with the caller, and null still yields 1.
    if (tree)
        tree->Clear();
    return 1;
}

int PstReadHelper::FreeBlockTreeAnsi(BlockTree* tree) const
{
    return FreeBlockTreeUnicode(tree);
}

int PstReadHelper::FreeNodeTreeUnicode(NodeTree<NodeEntry>* tree) const
{
    if (tree)
        tree->Clear();
    return 1;
}

int PstReadHelper::AdvanceFreeNodeTreeUnicode(NodeTree<NodeEntry>* tree) const
{
    return FreeNodeTreeUnicode(tree);
}

int PstReadHelper::AdvanceFreeNodeTreeUnicode(NodeTree<AdvanceNodeEntry>* tree) const
{
    if (tree)
        tree->Clear();
    return 1;
}

int PstReadHelper::AdvanceFreeNodeTreeAnsi(NodeTree<AdvanceNodeEntry>* tree) const
{
    return AdvanceFreeNodeTreeUnicode(tree);
}

int PstReadHelper::AdvanceFreeBlockListAnsi(PstIndex* index) const
{
    // Just the block list is emptied; the index's nodes are left in place.
    if (index)
        index->blocks.Clear();
    return 1;
}

int64_t PstReadHelper::FileTimeToUnixTime(FILETIME ft) const
{
    // A FILETIME of 116444736000000000 (100 ns ticks since 1601) gives 0, and one tick less gives
    // -1.
    return filetime::ToUnixSeconds(filetime::ToUInt64(ft));
}
