// The node tree of the normal scan's index, built from the NBT entries the sweep collected, and the
// sampling of the blocks' encoding.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "LargeBuffer.h"
#include "RawScanner.h"
#include "SweepPipeline.h"
#include "ndb/Crypt.h"

namespace {

constexpr size_t kChildrenPerStep = 50;
constexpr size_t kRootsPerStep = 40;
constexpr size_t kSortAlone = 16384; // root values worth a thread of their own for the sort
constexpr size_t kAhead = 8;         // values whose lookups are begun ahead of their linking
constexpr int kEnoughHits = 5;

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

// Sorts values by NID, equal NIDs in the order they were collected. In place: a merge sort's buffer,
// as large as the list, is memory touched for the first time, which costs more than the sort.
void SortByNid(std::vector<RawNodeValue>& values)
{
    if (values.size() > UINT32_MAX) { // more than `order` can number
        std::stable_sort(values.begin(), values.end(), NidBefore);
        return;
    }
    std::sort(values.begin(), values.end(), [](const RawNodeValue& a, const RawNodeValue& b) {
        return a.nid != b.nid ? a.nid < b.nid : a.order < b.order;
    });
}

// `n` empty items in `list`, whose fresh pages are brought in at once rather than by a fault each as
// the items are written.
template <class T>
void AssignEmpty(std::vector<T>& list, size_t n)
{
    list.clear();
    list.reserve(n);
    BringInPages(list.data(), n * sizeof(T));
    list.assign(n, T{});
}

} // namespace

// The data and subnode blocks of every child and root value, in the lists' order (PrepareTreeBuild
// made the lists); false when a stop came first. The lookups only read the finished block trees, so
// they run side by side on the processors there are, and the linking that follows in NID order, one
// value after the other, finds them done.
template <class Format>
bool PstRawScanner<Format>::LookUpValueBlocks(const PstNodeIndex* index)
{
    constexpr size_t kValuesPerThread = 16384;  // fewer are not worth a thread
    const size_t children = m_childNodes.size(), total = children + m_rootNodes.size();
    const auto value = [&](size_t i) -> const RawNodeValue& {
        return i < children ? m_childNodes[i] : m_rootNodes[i - children];
    };
    std::atomic<bool> stopped = false;
    const auto lookUp = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i % 4096 == 0 && m_controls.StopRequested()) {
                stopped = true;
                return;
            }
            if (i + kAhead < end) {
                index->PrefetchBlock(value(i + kAhead).bidData);
                index->PrefetchBlock(value(i + kAhead).bidSub);
            }
            const RawNodeValue& v = value(i);
            ValueBlocks& blocks = i < children ? m_childBlocks[i] : m_rootBlocks[i - children];
            blocks.data = FindBlock(index, v.bidData);
            blocks.sub = FindBlock(index, v.bidSub);
        }
    };
    const size_t threads = std::clamp<size_t>(total / kValuesPerThread, 1, UsableProcessors());
    {
        std::vector<std::jthread> helpers;
        for (size_t part = 1; part < threads; ++part)
            helpers.emplace_back(lookUp, total * part / threads, total * (part + 1) / threads);
        lookUp(0, total / threads);
    } // joins
    return !stopped;
}

// What the tree build needs of the node values alone, done before the blocks are all in where the
// sweep's thread that takes the nodes over is done first: the duplicate test's tables go, the values
// are put in NID order, the node tree gets its room and the lists of the values' blocks are made.
// Nothing here reads or writes the block trees.
template <class Format>
void PstRawScanner<Format>::PrepareTreeBuild(PstNodeIndex* index)
{
    if (!index || m_bTreeBuildPrepared)
        return;
    ReleaseSeenEntries();
    // Equal NIDs keep the order in which they were collected; the two lists are sorted side by side.
    {
        std::jthread roots;
        if (UsableProcessors() > 1 && m_rootNodes.size() >= kSortAlone)
            roots = std::jthread([this] { SortByNid(m_rootNodes); });
        else
            SortByNid(m_rootNodes);
        SortByNid(m_childNodes);
    } // joins
    // A node for every value as a rule (copies from duplicate blocks add a few, values without a data
    // block take a few away): the tables are sized once instead of doubling as the nodes come.
    index->nodes.Reserve(index->nodes.size() + m_childNodes.size() + m_rootNodes.size());
    AssignEmpty(m_childBlocks, m_childNodes.size());
    AssignEmpty(m_rootBlocks, m_rootNodes.size());
    m_bTreeBuildPrepared = true;
}

// Child values in NID order; a child whose parent is not in the tree yet pulls its parent in first.
template <class Format>
void PstRawScanner<Format>::BuildFolderTree(PstNodeIndex* index)
{
    if (!index)
        return;
    PrepareTreeBuild(index);
    m_pBuilt = &index->nodes;
    m_nFirstBuilt = static_cast<uint32_t>(index->nodes.size());
    if (!LookUpValueBlocks(index))
        return;
    for (size_t n = 0; n < m_childNodes.size(); ++n) {
        const RawNodeValue& value = m_childNodes[n];
        if (m_controls.StopRequested())
            break;
        if ((n + 1) % kChildrenPerStep == 0)
            m_controls.StepTask();
        if (n + kAhead < m_childNodes.size())
            PrefetchLink(index, m_childNodes[n + kAhead], m_childBlocks[n + kAhead]);
        if (!m_childBlocks[n].data)
            continue; // no data block, no node
        if (!FirstBuilt(value.nidParent))
            AddMissingParent(index, value.nidParent);
        InsertChildNode(index, value, m_childBlocks[n]);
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
        const ValueBlocks& blocks = m_childBlocks[static_cast<size_t>(it - m_childNodes.begin())];
        if (!blocks.data)
            continue;
        InsertChildNode(index, *it, blocks);
        inserted = true;
    }
    if (inserted)
        m_setAddedParents.insert(nidParent);
}

template <class Format>
void PstRawScanner<Format>::InsertChildNode(PstNodeIndex* index, const RawNodeValue& value, const ValueBlocks& blocks)
{
    if (index)
        LinkWithCopies(index, value, blocks, FindParent(value.nidParent));
}

template <class Format>
void PstRawScanner<Format>::AttachRootNodes(PstNodeIndex* index)
{
    if (!index)
        return;
    size_t n = 0;
    for (size_t i = 0; i < m_rootNodes.size(); ++i) {
        if (m_controls.StopRequested())
            break;
        if (i + kAhead < m_rootNodes.size())
            PrefetchLink(index, m_rootNodes[i + kAhead], m_rootBlocks[i + kAhead]);
        if (!m_rootBlocks[i].data)
            continue;
        if (++n % kRootsPerStep == 0)
            m_controls.StepTask();
        LinkWithCopies(index, m_rootNodes[i], m_rootBlocks[i], nullptr);
    }
}

// Asks the processor to bring in what linking `value` reads first: the slot of its NID in the tree's
// table and the record of its data block (whose duplicate chain is followed). Values are linked in NID
// order, so both lie anywhere in memory.
template <class Format>
void PstRawScanner<Format>::PrefetchLink(const PstNodeIndex* index, const RawNodeValue& value,
                                         const ValueBlocks& blocks) const
{
    index->nodes.PrefetchNid(value.nid);
    if (blocks.data)
        __builtin_prefetch(blocks.data);
}

// The node, then one copy per further block of its data block's duplicate chain, under `parent`
// (or at the end of the root level). `blocks` are those found for the value's ids (a data block).
template <class Format>
void PstRawScanner<Format>::LinkWithCopies(PstNodeIndex* index, const RawNodeValue& value, const ValueBlocks& blocks,
                                           NodeEntry* parent)
{
    Link(index, NewEntry(index, value, blocks.data, blocks.sub, value.bFirstCopy), parent);
    for (const BlockRef* dup = index->NextDuplicate(blocks.data); dup; dup = index->NextDuplicate(dup))
        Link(index, NewEntry(index, value, dup, blocks.sub, 0), parent);
}

template <class Format>
NodeEntry* PstRawScanner<Format>::NewEntry(PstNodeIndex* index, const RawNodeValue& value, const BlockRef* data,
                                           const BlockRef* sub, int32_t swept)
{
    NodeEntry* e = index->nodes.NewNode(value.nid, static_cast<uint32_t>(value.nidParent));
    e->pSubnodeBlock = sub;
    e->pDataBlock = data;
    e->bSwept = swept;
    e->bUntried = 1;
    return e;
}

// Every node made is linked at once: the tree's nodes from m_nFirstBuilt on are those linked by this
// build, numbered in the order of linking.
template <class Format>
void PstRawScanner<Format>::Link(PstNodeIndex* index, NodeEntry* node, NodeEntry* parent)
{
    if (!parent || !index->nodes.AppendChild(parent, node))
        index->nodes.AppendAtRoot(node);
}

// A parent found once is taken again for every later child with that parent NID.
template <class Format>
NodeEntry* PstRawScanner<Format>::FindParent(uint64_t nidParent)
{
    const auto nidOf = [this](uint32_t i) { return m_pBuilt->ByNumber(i)->nid; };
    if (const uint32_t cached = m_parentCache.Find(nidParent, nidOf); cached != FlatIdIndex::kNone)
        return m_pBuilt->ByNumber(cached);
    NodeEntry* parent = FirstInPreOrder(nidParent);
    if (parent)
        m_parentCache.Insert(nidParent, parent->number, nidOf);
    return parent;
}

// The first node with `nid` that this build linked (in the order of making), or null.
template <class Format>
NodeEntry* PstRawScanner<Format>::FirstBuilt(uint64_t nid) const
{
    NodeEntry* n = m_pBuilt->FirstMade(nid);
    while (n && n->number < m_nFirstBuilt)
        n = m_pBuilt->NextSameNid(n);
    return n;
}

// The first node with `nid` in depth-first pre-order from the first root-level node, of those that
// this build linked.
template <class Format>
NodeEntry* PstRawScanner<Format>::FirstInPreOrder(uint64_t nid) const
{
    NodeEntry* best = FirstBuilt(nid);
    if (!best)
        return nullptr;
    for (NodeEntry* n = m_pBuilt->NextSameNid(best); n; n = m_pBuilt->NextSameNid(n))
        if (n->number >= m_nFirstBuilt && Precedes(n, best))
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
    return pa[i - 1]->number < pb[j - 1]->number;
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
    m_pIndex->settledByLoad.clear();
    ReleaseTreeBuild();
}

template <class Format>
void PstRawScanner<Format>::ReleaseTreeBuild()
{
    m_pBuilt = nullptr;
    m_nFirstBuilt = 0;
    m_bTreeBuildPrepared = false;
    std::vector<ValueBlocks>().swap(m_childBlocks);
    std::vector<ValueBlocks>().swap(m_rootBlocks);
    m_parentCache.Clear();
}

// --- Encoding -------------------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::DetectEncoding()
{
    if (!m_pIndex || !m_pSource)
        return;
    int hits[kBlockHeadKinds] = {};
    const auto count = [&hits](BlockHeadKind kind) { return hits[static_cast<size_t>(kind)]; };
    const NodeTree<NodeEntry>& tree = m_pIndex->nodes;
    NodeEntry* n = tree.First();
    while (n && !tree.FirstChild(n) && !n->pDataBlock)
        n = tree.NextSibling(n);
    // Each step moves forward in pre-order, so the walk visits every node at most once.
    for (size_t guard = tree.size(); n && guard > 0; --guard) {
        if (count(BlockHeadKind::Plain) + count(BlockHeadKind::Permuted) + count(BlockHeadKind::Cyclic) >=
            kEnoughHits)
            break;
        if (m_controls.StopRequested())
            return;
        if (!n->pDataBlock && tree.FirstChild(n)) {
            n = tree.FirstChild(n);
            continue;
        }
        if (n->pDataBlock)
            ++hits[static_cast<size_t>(ExamineBlock(*n->pDataBlock))];
        while (n && !tree.NextSibling(n))
            n = n->pParent;
        if (n)
            n = tree.NextSibling(n);
    }
    const int plain = count(BlockHeadKind::Plain), permuted = count(BlockHeadKind::Permuted),
              cyclic = count(BlockHeadKind::Cyclic);
    CryptMethod method = NDB_CRYPT_NONE;
    if (permuted > plain && permuted > cyclic)
        method = NDB_CRYPT_PERMUTE;
    else if (cyclic > plain && cyclic > permuted)
        method = NDB_CRYPT_CYCLIC;
    m_pIndex->crypt = method;
}

BlockHeadKind ClassifyBlockHead(std::span<const uint8_t, kBlockHeadBytes> bytes, uint32_t cb, uint64_t bid,
                                bool endsInFile)
{
    if (Matches(bytes.data(), kPlain))
        return BlockHeadKind::Plain;
    if (Matches(bytes.data(), kPermuted))
        return BlockHeadKind::Permuted;
    if (cb <= 4 || !endsInFile)
        return BlockHeadKind::Other;
    // The cyclic cipher decodes each byte by its place alone, so the head decodes as the start of the
    // whole block would; bytes past a short block read as zeros.
    std::array<uint8_t, kBlockHeadBytes> head{};
    const size_t inBlock = std::min<size_t>(cb, head.size());
    std::copy_n(bytes.begin(), inBlock, head.begin());
    ndb::CryptCyclic(std::span(head).first(inBlock), static_cast<uint32_t>(bid));
    return Matches(head.data(), kPlain) ? BlockHeadKind::Cyclic : BlockHeadKind::Other;
}

// The kind of a block's head: as the sweep saw it, or else read from the file.
template <class Format>
BlockHeadKind PstRawScanner<Format>::ExamineBlock(const BlockRef& block) const
{
    if (block.nHeadKind != 0)
        return static_cast<BlockHeadKind>(block.nHeadKind);
    std::array<uint8_t, kBlockHeadBytes> head{}; // zeros past the end of the file
    m_pSource->ReadAt(block.ib, head);
    return ClassifyBlockHead(head, block.cb, block.bid, block.ib + block.cb <= m_nFileSize);
}

// The members defined here, for both flavours.
#define QUORVAN_RAW_SCANNER_TREE(F)                                                                               \
    template const BlockRef* PstRawScanner<F>::FindBlock(const PstNodeIndex*, uint64_t) const;                    \
    template void PstRawScanner<F>::PrepareTreeBuild(PstNodeIndex*);                                               \
    template void PstRawScanner<F>::BuildFolderTree(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::AddMissingParent(PstNodeIndex*, uint64_t);                                     \
    template void PstRawScanner<F>::InsertChildNode(PstNodeIndex*, const RawNodeValue&, const ValueBlocks&);       \
    template bool PstRawScanner<F>::LookUpValueBlocks(const PstNodeIndex*);                                        \
    template void PstRawScanner<F>::AttachRootNodes(PstNodeIndex*);                                                \
    template void PstRawScanner<F>::LinkWithCopies(PstNodeIndex*, const RawNodeValue&, const ValueBlocks&,         \
                                                   NodeEntry*);                                                    \
    template void PstRawScanner<F>::PrefetchLink(const PstNodeIndex*, const RawNodeValue&, const ValueBlocks&)     \
        const;                                                                                                     \
    template NodeEntry* PstRawScanner<F>::NewEntry(PstNodeIndex*, const RawNodeValue&, const BlockRef*,            \
                                                   const BlockRef*, int32_t);                                      \
    template void PstRawScanner<F>::Link(PstNodeIndex*, NodeEntry*, NodeEntry*);                                   \
    template NodeEntry* PstRawScanner<F>::FindParent(uint64_t);                                                    \
    template NodeEntry* PstRawScanner<F>::FirstInPreOrder(uint64_t) const;                                         \
    template bool PstRawScanner<F>::Precedes(const NodeEntry*, const NodeEntry*) const;                            \
    template void PstRawScanner<F>::FreeIndex();                                                                   \
    template void PstRawScanner<F>::ReleaseTreeBuild();                                                            \
    template NodeEntry* PstRawScanner<F>::FirstBuilt(uint64_t) const;                                              \
    template void PstRawScanner<F>::DetectEncoding();                                                              \
    template BlockHeadKind PstRawScanner<F>::ExamineBlock(const BlockRef&) const;

QUORVAN_RAW_SCANNER_TREE(UnicodeFormat)
QUORVAN_RAW_SCANNER_TREE(AnsiFormat)
