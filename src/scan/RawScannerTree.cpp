// The node tree of the normal scan's index, built from the NBT entries the sweep collected, and the
// sampling of the blocks' encoding.
#include <algorithm>

#include "RawScanner.h"

namespace {

constexpr size_t kChildrenPerStep = 50;
constexpr size_t kRootsPerStep = 40;
constexpr int kEnoughHits = 5;

enum EncodingHit { kNoHit, kPlainHit, kPermutedHit, kCyclicHit };

// The heap-on-node header of a property or table context, as 16-bit values at bytes 2, 4 and 12.
struct HeapSignature {
    uint16_t at2, at4, at12;
};
constexpr HeapSignature kPlain[] = {{0xBCEC, 0x0020, 0x02B5}, {0x7CEC, 0x0040, 0x04B5}};
constexpr HeapSignature kPermuted[] = {{0x93FF, 0x414C, 0x13A6}, {0x1CFF, 0x41AA, 0xA8A6}};

template <size_t N>
bool Matches(const uint8_t* p, const HeapSignature (&rows)[N])
{
    for (const HeapSignature& s : rows)
        if (le::U16(p + 2) == s.at2 && le::U16(p + 4) == s.at4 && le::U16(p + 12) == s.at12)
            return true;
    return false;
}

} // namespace

// --- Tree build -----------------------------------------------------------------------------------

template <class Format>
const BlockRef* PstRawScanner<Format>::FindBlock(const PstNodeIndex* index, uint64_t bid) const
{
    if constexpr (kUnicode)
        return m_helper.FindBlockUnicode(index, bid);
    else
        return m_helper.FindBlockAnsi(index, static_cast<uint32_t>(bid));
}

namespace {

bool NidBefore(const RawNodeValue& a, const RawNodeValue& b)
{
    return a.nid < b.nid;
}

} // namespace

// Child values in NID order; a child whose parent is not in the tree yet pulls its parent in first.
template <class Format>
void PstRawScanner<Format>::BuildFolderTree(PstNodeIndex* index)
{
    if (!index)
        return;
    // Equal NIDs keep the order in which they were collected.
    std::stable_sort(m_childNodes.begin(), m_childNodes.end(), NidBefore);
    std::stable_sort(m_rootNodes.begin(), m_rootNodes.end(), NidBefore);
    // A node for every value as a rule (copies from duplicate blocks add a few, values without a data
    // block take a few away): the tables are sized once instead of doubling as the nodes come.
    const size_t expected = m_childNodes.size() + m_rootNodes.size();
    m_linked.reserve(expected);
    m_linkedNext.reserve(expected);
    m_linkedByNid.Reserve(expected);
    m_linkOrder.Reserve(expected);
    index->nodes.Reserve(index->nodes.size() + expected);
    constexpr size_t kAhead = 8; // values whose block lookups are begun ahead
    for (size_t n = 0; n < m_childNodes.size(); ++n) {
        const RawNodeValue& value = m_childNodes[n];
        if (m_controls.StopRequested())
            break;
        if ((n + 1) % kChildrenPerStep == 0)
            m_controls.StepTask();
        if (n + kAhead < m_childNodes.size()) {
            const RawNodeValue& next = m_childNodes[n + kAhead];
            index->PrefetchBlock(next.bidData);
            index->PrefetchBlock(next.bidSub);
        }
        const BlockRef* data = FindBlock(index, value.bidData);
        if (!data)
            continue; // no data block, no node
        if (m_linkedByNid.Find(value.nidParent, [this](uint32_t i) { return m_linked[i]->nid; }) == FlatIdIndex::kNone)
            AddMissingParent(index, value.nidParent);
        InsertChildNode(index, value, data);
    }
    AttachRootNodes(index);
}

template <class Format>
void PstRawScanner<Format>::AddMissingParent(PstNodeIndex* index, uint64_t nidParent)
{
    if (!index || m_setAddedParents.contains(nidParent))
        return;
    bool inserted = false;
    const RawNodeValue key{nidParent, 0, 0, 0, 0};
    const auto [first, last] = std::equal_range(m_childNodes.begin(), m_childNodes.end(), key, NidBefore);
    for (auto it = first; it != last && !m_controls.StopRequested(); ++it) {
        const BlockRef* data = FindBlock(index, it->bidData);
        if (!data)
            continue;
        InsertChildNode(index, *it, data);
        inserted = true;
    }
    if (inserted)
        m_setAddedParents.insert(nidParent);
}

template <class Format>
void PstRawScanner<Format>::InsertChildNode(PstNodeIndex* index, const RawNodeValue& value, const BlockRef* data)
{
    if (index)
        LinkWithCopies(index, value, data, FindParent(value.nidParent));
}

template <class Format>
void PstRawScanner<Format>::AttachRootNodes(PstNodeIndex* index)
{
    if (!index)
        return;
    size_t n = 0;
    for (const RawNodeValue& value : m_rootNodes) {
        if (m_controls.StopRequested())
            break;
        const BlockRef* data = FindBlock(index, value.bidData);
        if (!data)
            continue;
        if (++n % kRootsPerStep == 0)
            m_controls.StepTask();
        LinkWithCopies(index, value, data, nullptr);
    }
}

// The node, then one copy per further block of its data block's duplicate chain, under `parent`
// (or at the end of the root level). `data` is the block found for the value's data block id.
template <class Format>
void PstRawScanner<Format>::LinkWithCopies(PstNodeIndex* index, const RawNodeValue& value, const BlockRef* data,
                                           NodeEntry* parent)
{
    Link(index, NewEntry(index, value, data, value.bFirstCopy), parent);
    for (const BlockRef* dup = index->NextDuplicate(data); dup; dup = index->NextDuplicate(dup))
        Link(index, NewEntry(index, value, dup, 0), parent);
}

template <class Format>
NodeEntry* PstRawScanner<Format>::NewEntry(PstNodeIndex* index, const RawNodeValue& value, const BlockRef* data,
                                           int32_t swept)
{
    NodeEntry* e = index->nodes.NewNode(value.nid, static_cast<uint32_t>(value.nidParent));
    e->pSubnodeBlock = FindBlock(index, value.bidSub);
    e->pDataBlock = data;
    e->bSwept = swept;
    e->bUntried = 1;
    return e;
}

template <class Format>
void PstRawScanner<Format>::Link(PstNodeIndex* index, NodeEntry* node, NodeEntry* parent)
{
    if (!parent || !index->nodes.AppendChild(parent, node))
        index->nodes.AppendAtRoot(node);
    const size_t number = m_linked.size();
    if (number >= FlatIdIndex::kNone)
        return; // beyond what the tables can number: linked, but never taken as a parent
    m_linked.push_back(node);
    m_linkedNext.push_back(FlatIdIndex::kNone);
    m_linkOrder.Insert(reinterpret_cast<uintptr_t>(node), static_cast<uint32_t>(number),
                       [this](uint32_t i) { return reinterpret_cast<uintptr_t>(m_linked[i]); });
    const auto [first, inserted] = m_linkedByNid.Insert(node->nid, static_cast<uint32_t>(number),
                                                        [this](uint32_t i) { return m_linked[i]->nid; });
    if (!inserted) {
        // Further nodes of a NID chain behind the first; FirstInPreOrder does not depend on their order.
        m_linkedNext[number] = m_linkedNext[first];
        m_linkedNext[first] = static_cast<uint32_t>(number);
    }
}

// A parent found once is taken again for every later child with that parent NID.
template <class Format>
NodeEntry* PstRawScanner<Format>::FindParent(uint64_t nidParent)
{
    const auto nidOf = [this](uint32_t i) { return m_linked[i]->nid; };
    if (const uint32_t cached = m_parentCache.Find(nidParent, nidOf); cached != FlatIdIndex::kNone)
        return m_linked[cached];
    NodeEntry* parent = FirstInPreOrder(nidParent);
    if (parent)
        m_parentCache.Insert(nidParent, LinkNumber(parent), nidOf);
    return parent;
}

// The first node with `nid` in depth-first pre-order from the first root-level node.
template <class Format>
NodeEntry* PstRawScanner<Format>::FirstInPreOrder(uint64_t nid) const
{
    uint32_t i = m_linkedByNid.Find(nid, [this](uint32_t k) { return m_linked[k]->nid; });
    if (i == FlatIdIndex::kNone)
        return nullptr;
    NodeEntry* best = m_linked[i];
    for (i = m_linkedNext[i]; i != FlatIdIndex::kNone; i = m_linkedNext[i])
        if (Precedes(m_linked[i], best))
            best = m_linked[i];
    return best;
}

// The place of a linked node in the order of linking.
template <class Format>
uint32_t PstRawScanner<Format>::LinkNumber(const NodeEntry* node) const
{
    return m_linkOrder.Find(reinterpret_cast<uintptr_t>(node),
                            [this](uint32_t i) { return reinterpret_cast<uintptr_t>(m_linked[i]); });
}

// Pre-order comparison through the two ancestor paths: nodes are only ever appended, so siblings
// stand in the order they were linked.
template <class Format>
bool PstRawScanner<Format>::Precedes(const NodeEntry* a, const NodeEntry* b) const
{
    if (a == b)
        return false;
    std::vector<const NodeEntry*> pa, pb;
    for (const NodeEntry* n = a; n; n = n->pParent)
        pa.push_back(n);
    for (const NodeEntry* n = b; n; n = n->pParent)
        pb.push_back(n);
    size_t i = pa.size(), j = pb.size();
    while (i > 0 && j > 0 && pa[i - 1] == pb[j - 1]) {
        --i;
        --j;
    }
    if (i == 0)
        return true; // a lies above b
    if (j == 0)
        return false;
    return LinkNumber(pa[i - 1]) < LinkNumber(pb[j - 1]);
}

template <class Format>
void PstRawScanner<Format>::FreeIndex()
{
    if (!m_pIndex)
        return;
    for (BlockTree& tree : m_pIndex->blockTrees) {
        if constexpr (kUnicode)
            m_helper.FreeBlockTreeUnicode(&tree);
        else
            m_helper.FreeBlockTreeAnsi(&tree);
    }
    if constexpr (kUnicode)
        m_helper.FreeNodeTreeUnicode(&m_pIndex->nodes);
    else
        m_helper.AdvanceFreeNodeTreeUnicode(&m_pIndex->nodes);
    ReleaseTreeBuild();
}

template <class Format>
void PstRawScanner<Format>::ReleaseTreeBuild()
{
    std::vector<NodeEntry*>().swap(m_linked);
    std::vector<uint32_t>().swap(m_linkedNext);
    m_linkedByNid.Clear();
    m_linkOrder.Clear();
    m_parentCache.Clear();
}

// --- Encoding -------------------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::DetectEncoding()
{
    if (!m_pIndex || !m_pSource)
        return;
    int hits[4] = {};
    const NodeTree<NodeEntry>& tree = m_pIndex->nodes;
    NodeEntry* n = tree.First();
    while (n && !tree.FirstChild(n) && !n->pDataBlock)
        n = tree.NextSibling(n);
    // Each step moves forward in pre-order, so the walk visits every node at most once.
    for (size_t guard = tree.size(); n && guard > 0; --guard) {
        if (hits[kPlainHit] + hits[kPermutedHit] + hits[kCyclicHit] >= kEnoughHits)
            break;
        if (m_controls.StopRequested())
            return;
        if (!n->pDataBlock && tree.FirstChild(n)) {
            n = tree.FirstChild(n);
            continue;
        }
        if (n->pDataBlock)
            ++hits[ExamineBlock(*n->pDataBlock)];
        while (n && !tree.NextSibling(n))
            n = n->pParent;
        if (n)
            n = tree.NextSibling(n);
    }
    const int plain = hits[kPlainHit], permuted = hits[kPermutedHit], cyclic = hits[kCyclicHit];
    CryptMethod method = NDB_CRYPT_NONE;
    if (permuted > plain && permuted > cyclic)
        method = NDB_CRYPT_PERMUTE;
    else if (cyclic > plain && cyclic > permuted)
        method = NDB_CRYPT_CYCLIC;
    m_pIndex->crypt = method;
}

template <class Format>
int PstRawScanner<Format>::ExamineBlock(const BlockRef& block) const
{
    uint8_t head[SweptBlockHead::kSize] = {};
    if (const uint8_t* kept = KeptHead(block.ib))
        std::copy(kept, kept + SweptBlockHead::kSize, head);
    else
        m_pSource->ReadAt(block.ib, head);
    if (Matches(head, kPlain))
        return kPlainHit;
    if (Matches(head, kPermuted))
        return kPermutedHit;
    if (block.cb <= 4 || block.ib + block.cb > m_nFileSize)
        return kNoHit;
    // The cyclic cipher decodes each byte by its place alone, so the head decodes as the start of the
    // whole block would; bytes past a short block read as zeros.
    const size_t inBlock = std::min<size_t>(block.cb, sizeof head);
    std::fill(head + inBlock, head + sizeof head, uint8_t{0});
    const std::span<uint8_t> start(head, inBlock);
    const int32_t failed = kUnicode ? m_helper.DecodeCyclicUnicode(start, block.bid)
                                    : m_helper.DecodeCyclicAnsi(start, static_cast<uint32_t>(block.bid));
    if (failed != 0)
        return kNoHit;
    return Matches(head, kPlain) ? kCyclicHit : kNoHit;
}

// The first bytes of the block at `ib` as the sweep saw them, or null when it kept none.
template <class Format>
const uint8_t* PstRawScanner<Format>::KeptHead(uint64_t ib) const
{
    const uint64_t chunk = SweepChunkOf(ib);
    for (uint64_t k = chunk; k < m_headRuns.size() && k <= chunk + 1; ++k) {
        const std::vector<SweptBlockHead>& run = m_headRuns[k];
        const auto it = std::lower_bound(run.begin(), run.end(), ib,
                                         [](const SweptBlockHead& h, uint64_t at) { return h.ib < at; });
        if (it != run.end() && it->ib == ib)
            return it->bytes.data();
    }
    return nullptr;
}

// The members defined here, for both flavours.
#define QUORVAN_RAW_SCANNER_TREE(F)                                                                               \
    template const BlockRef* PstRawScanner<F>::FindBlock(const PstNodeIndex*, uint64_t) const;                    \
    template void PstRawScanner<F>::BuildFolderTree(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::AddMissingParent(PstNodeIndex*, uint64_t);                                     \
    template void PstRawScanner<F>::InsertChildNode(PstNodeIndex*, const RawNodeValue&, const BlockRef*);          \
    template void PstRawScanner<F>::AttachRootNodes(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::LinkWithCopies(PstNodeIndex*, const RawNodeValue&, const BlockRef*,            \
                                                   NodeEntry*);                                                    \
    template NodeEntry* PstRawScanner<F>::NewEntry(PstNodeIndex*, const RawNodeValue&, const BlockRef*, int32_t); \
    template void PstRawScanner<F>::Link(PstNodeIndex*, NodeEntry*, NodeEntry*);                                   \
    template NodeEntry* PstRawScanner<F>::FindParent(uint64_t);                                                    \
    template NodeEntry* PstRawScanner<F>::FirstInPreOrder(uint64_t) const;                                         \
    template bool PstRawScanner<F>::Precedes(const NodeEntry*, const NodeEntry*) const;                            \
    template void PstRawScanner<F>::FreeIndex();                                                                   \
    template void PstRawScanner<F>::ReleaseTreeBuild();                                                            \
    template uint32_t PstRawScanner<F>::LinkNumber(const NodeEntry*) const;                                        \
    template void PstRawScanner<F>::DetectEncoding();                                                              \
    template int PstRawScanner<F>::ExamineBlock(const BlockRef&) const;                                           \
    template const uint8_t* PstRawScanner<F>::KeptHead(uint64_t) const;

QUORVAN_RAW_SCANNER_TREE(UnicodeFormat)
QUORVAN_RAW_SCANNER_TREE(AnsiFormat)
