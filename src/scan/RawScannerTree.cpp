// The node tree of the normal scan's index, built from the NBT entries the sweep collected, and the
// sampling of the blocks' encoding.
#include <algorithm>

#include "MainFrm.h"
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

// Child values in NID order; a child whose parent is not in the tree yet pulls its parent in first.
template <class Format>
void PstRawScanner<Format>::BuildFolderTree(PstNodeIndex* index)
{
    if (!index)
        return;
    const size_t expected = m_mapChildNodes.size() + m_mapRootNodes.size();
    m_linkOrder.reserve(expected);
    m_linkedByNid.reserve(expected);
    size_t n = 0;
    for (const auto& [nid, value] : m_mapChildNodes) {
        if (StopRequested())
            break;
        if (++n % kChildrenPerStep == 0)
            StepTaskBar();
        if (!FindBlock(index, value.bidData))
            continue; // no data block, no node
        if (!m_linkedByNid.contains(value.nidParent))
            AddMissingParent(index, value.nidParent);
        InsertChildNode(index, value);
    }
    AttachRootNodes(index);
}

template <class Format>
void PstRawScanner<Format>::AddMissingParent(PstNodeIndex* index, uint64_t nidParent)
{
    if (!index || m_setAddedParents.contains(nidParent))
        return;
    bool inserted = false;
    const auto [first, last] = m_mapChildNodes.equal_range(nidParent);
    for (auto it = first; it != last && !StopRequested(); ++it) {
        if (!FindBlock(index, it->second.bidData))
            continue;
        InsertChildNode(index, it->second);
        inserted = true;
    }
    if (inserted)
        m_setAddedParents.insert(nidParent);
}

template <class Format>
void PstRawScanner<Format>::InsertChildNode(PstNodeIndex* index, const RawNodeValue& value)
{
    if (index)
        LinkWithCopies(index, value, FindParent(value.nidParent));
}

template <class Format>
void PstRawScanner<Format>::AttachRootNodes(PstNodeIndex* index)
{
    if (!index)
        return;
    size_t n = 0;
    for (const auto& [nid, value] : m_mapRootNodes) {
        if (StopRequested())
            break;
        if (!FindBlock(index, value.bidData))
            continue;
        if (++n % kRootsPerStep == 0)
            StepTaskBar();
        LinkWithCopies(index, value, nullptr);
    }
}

// The node, then one copy per further block of its data block's duplicate chain, under `parent`
// (or at the end of the root level).
template <class Format>
void PstRawScanner<Format>::LinkWithCopies(PstNodeIndex* index, const RawNodeValue& value, NodeEntry* parent)
{
    const BlockRef* data = FindBlock(index, value.bidData);
    Link(index, NewEntry(index, value, data, value.bFirstCopy), parent);
    for (const BlockRef* dup = data ? data->pNextDuplicate : nullptr; dup; dup = dup->pNextDuplicate)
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
    m_linkOrder[node] = ++m_nLinked;
    m_linkedByNid[node->nid].push_back(node);
}

// A parent found once is taken again for every later child with that parent NID.
template <class Format>
NodeEntry* PstRawScanner<Format>::FindParent(uint64_t nidParent)
{
    if (const auto it = m_parentCache.find(nidParent); it != m_parentCache.end())
        return it->second;
    NodeEntry* parent = FirstInPreOrder(nidParent);
    if (parent)
        m_parentCache.emplace(nidParent, parent);
    return parent;
}

// The first node with `nid` in depth-first pre-order from the first root-level node.
template <class Format>
NodeEntry* PstRawScanner<Format>::FirstInPreOrder(uint64_t nid) const
{
    const auto it = m_linkedByNid.find(nid);
    if (it == m_linkedByNid.end() || it->second.empty())
        return nullptr;
    NodeEntry* best = it->second.front();
    for (NodeEntry* n : it->second)
        if (Precedes(n, best))
            best = n;
    return best;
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
    return m_linkOrder.at(pa[i - 1]) < m_linkOrder.at(pb[j - 1]);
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
    m_linkedByNid.clear();
    m_linkOrder.clear();
    m_parentCache.clear();
}

// --- Encoding -------------------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::DetectEncoding()
{
    if (!m_pIndex || !m_pSource)
        return;
    int hits[4] = {};
    NodeEntry* n = m_pIndex->nodes.First();
    while (n && !n->pFirstChild && !n->pDataBlock)
        n = n->pNextSibling;
    // Each step moves forward in pre-order, so the walk visits every node at most once.
    for (size_t guard = m_pIndex->nodes.size(); n && guard > 0; --guard) {
        if (hits[kPlainHit] + hits[kPermutedHit] + hits[kCyclicHit] >= kEnoughHits)
            break;
        if (!n->pDataBlock && n->pFirstChild) {
            n = n->pFirstChild;
            continue;
        }
        if (n->pDataBlock)
            ++hits[ExamineBlock(*n->pDataBlock)];
        while (n && !n->pNextSibling)
            n = n->pParent;
        if (n)
            n = n->pNextSibling;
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
    uint8_t head[16] = {};
    m_pSource->ReadAt(block.ib, head);
    if (Matches(head, kPlain))
        return kPlainHit;
    if (Matches(head, kPermuted))
        return kPermutedHit;
    if (block.cb <= 4 || block.ib + block.cb > m_nFileSize)
        return kNoHit;
    std::vector<uint8_t> data(std::max<size_t>(block.cb, sizeof head), 0);
    const std::span<uint8_t> whole(data.data(), block.cb);
    if (m_pSource->ReadAt(block.ib, whole) != block.cb)
        return kNoHit;
    const int32_t failed = kUnicode ? m_helper.DecodeCyclicUnicode(whole, block.bid)
                                    : m_helper.DecodeCyclicAnsi(whole, static_cast<uint32_t>(block.bid));
    if (failed != 0)
        return kNoHit;
    return Matches(data.data(), kPlain) ? kCyclicHit : kNoHit;
}

// The members defined here, for both flavours.
#define QUORVAN_RAW_SCANNER_TREE(F)                                                                               \
    template const BlockRef* PstRawScanner<F>::FindBlock(const PstNodeIndex*, uint64_t) const;                    \
    template void PstRawScanner<F>::BuildFolderTree(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::AddMissingParent(PstNodeIndex*, uint64_t);                                     \
    template void PstRawScanner<F>::InsertChildNode(PstNodeIndex*, const RawNodeValue&);                           \
    template void PstRawScanner<F>::AttachRootNodes(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::LinkWithCopies(PstNodeIndex*, const RawNodeValue&, NodeEntry*);                \
    template NodeEntry* PstRawScanner<F>::NewEntry(PstNodeIndex*, const RawNodeValue&, const BlockRef*, int32_t); \
    template void PstRawScanner<F>::Link(PstNodeIndex*, NodeEntry*, NodeEntry*);                                   \
    template NodeEntry* PstRawScanner<F>::FindParent(uint64_t);                                                    \
    template NodeEntry* PstRawScanner<F>::FirstInPreOrder(uint64_t) const;                                         \
    template bool PstRawScanner<F>::Precedes(const NodeEntry*, const NodeEntry*) const;                            \
    template void PstRawScanner<F>::FreeIndex();                                                                   \
    template void PstRawScanner<F>::DetectEncoding();                                                              \
    template int PstRawScanner<F>::ExamineBlock(const BlockRef&) const;

QUORVAN_RAW_SCANNER_TREE(UnicodeFormat)
QUORVAN_RAW_SCANNER_TREE(AnsiFormat)
