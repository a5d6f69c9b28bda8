/*
 * Stores byte values and subnode lists as block trees and reads them back. A value is cut into
 * data blocks, and WriteIndex puts one or two index levels over them when there is more than one;
 * a subnode list is sorted and written in the same layered way. The id at the top of a tree stands
 * for the whole of it, and 0 stands for an empty one. BlockStream keeps the leaf ids of a data
 * tree between writes, so that Write stores only replaced blocks and then builds a new index over
 * old and new leaves.
 */
#include "NodeData.h"

#include <algorithm>

#include "PstTypes.h"
#include "ndb/Layout.h"

namespace pstwriter {
namespace {

// Depth counts from 0 at the root, so leaves under an XXBLOCK sit at depth 2. The limit also ends
// the recursion when damaged blocks refer to each other in a circle.
constexpr int kMaxDepth = 3;

Bytes XBlock(const Ndb& ndb, uint8_t level, std::span<const uint64_t> bids, uint64_t total)
{
    Bytes b(ndb::kXBlockHeaderSize);
    ndb::WriteXBlockHeader(b, {ndb::kBtypeXBlock, level, static_cast<uint16_t>(bids.size()), static_cast<uint32_t>(total)});
    for (uint64_t bid : bids)
        AppendId(b, bid, ndb.IdSize());
    return b;
}

// A subnode block's header: btype, cLevel, cEnt and, in Unicode files, the padding.
Bytes SubnodeBlock(const Ndb& ndb, uint8_t level, size_t count)
{
    Bytes b(ndb.SubnodeHeaderSize(), 0);
    b[0] = ndb::kBtypeSubnode;
    b[1] = level;
    Put16(&b[2], static_cast<uint16_t>(count));
    return b;
}

// XBLOCKs over the leaves, and an XXBLOCK over them when one is not enough.
uint64_t WriteIndex(Ndb& ndb, const std::vector<uint64_t>& leaves, const std::vector<uint32_t>& sizes,
                    std::vector<uint64_t>& internal)
{
    // A single leaf is its own tree: its id becomes the root and nothing is added to internal.
    // Callers handle the empty case first, as this function expects at least one leaf.
    if (leaves.size() == 1)
        return leaves.front();
    const size_t cap = ndb.XBlockCapacity();
    // An XXBLOCK holds up to cap XBLOCKs of up to cap leaves each. With a cap of 1000, 2500 leaves
    // give XBLOCKs of 1000, 1000 and 500 under one XXBLOCK.
    if (leaves.size() > cap * cap)
        throw WriteError("a value of " + std::to_string(leaves.size()) + " blocks is larger than the format allows");
    std::vector<uint64_t> xblocks;
    uint64_t grand = 0;
    for (size_t first = 0; first < leaves.size(); first += cap) {
        const size_t n = std::min(cap, leaves.size() - first);
        uint64_t total = 0;
        for (size_t i = first; i < first + n; ++i)
            total += sizes[i];
        grand += total;
        xblocks.push_back(ndb.WriteBlock(XBlock(ndb, 1, std::span(leaves).subspan(first, n), total), true));
        internal.push_back(xblocks.back());
    }
    // The header keeps the total in 32 bits, so the sum is gathered in 64 bits and checked before
    // the XXBLOCK is written.
    if (grand > 0xFFFFFFFFu)
        throw WriteError("a value larger than 4 GB cannot be stored");
    if (xblocks.size() == 1)
        return xblocks.front();
    const uint64_t root = ndb.WriteBlock(XBlock(ndb, 2, xblocks, grand), true);
    internal.push_back(root);
    return root;
}

} // namespace

uint64_t MaxStreamSize(const Ndb& ndb)
{
    const uint64_t cap = ndb.XBlockCapacity();
    // Two limits apply, and the lower one wins: what a full two-level index can reach, and the
    // largest total that fits the 32-bit header field.
    return std::min<uint64_t>(cap * cap * ndb.MaxBlockData(), 0xFFFFFFFFu);
}

uint64_t WriteDataTree(Ndb& ndb, std::span<const uint8_t> data)
{
    if (data.empty())
        return 0;
    if (data.size() > MaxStreamSize(ndb))
        throw WriteError("a value of " + std::to_string(data.size()) + " bytes is larger than the format allows");
    std::vector<uint64_t> leaves;
    std::vector<uint32_t> sizes;
    // Every block but the last is full. If a block holds 8000 bytes, a value of 20000 becomes
    // 8000, 8000 and 4000.
    for (size_t at = 0; at < data.size(); at += ndb.MaxBlockData()) {
        const size_t n = std::min(ndb.MaxBlockData(), data.size() - at);
        leaves.push_back(ndb.WriteBlock(data.subspan(at, n), false));
        sizes.push_back(static_cast<uint32_t>(n));
    }
    std::vector<uint64_t> internal;
    return WriteIndex(ndb, leaves, sizes, internal);
}

// Returns the leaf ids in value order. When internal is given, it receives the index blocks, each
// parent ahead of its children.
std::vector<uint64_t> DataTreeLeaves(const Ndb& ndb, uint64_t bid, std::vector<uint64_t>* internal)
{
    std::vector<uint64_t> out;
    if (bid == 0)
        return out;
    // Bit 1 of an id marks an index block. Without it the id is a leaf already, and no block has
    // to be read.
    if ((bid & 2) == 0) {
        out.push_back(bid);
        return out;
    }
    // A lambda cannot name itself, so it gets itself as the first argument in order to recurse.
    auto expand = [&](auto& self, uint64_t b, int depth) -> void {
        if (depth > kMaxDepth)
            throw WriteError("a data tree is nested too deep");
        if ((b & 2) == 0) {
            out.push_back(b);
            return;
        }
        const Bytes x = ndb.ReadBlock(b);
        if (x.size() < ndb::kXBlockHeaderSize || x[0] != ndb::kBtypeXBlock)
            throw WriteError("a data tree block is damaged");
        if (internal)
            internal->push_back(b);
        const size_t count = ndb::ReadXBlockHeader(x).cEnt;
        // The count comes from the block itself, so it is checked against the block's real size
        // before any entry is read.
        if (ndb::kXBlockHeaderSize + count * ndb.IdSize() > x.size())
            throw WriteError("a data tree block is damaged");
        for (size_t i = 0; i < count; ++i)
            self(self, le::ReadId(&x[ndb::kXBlockHeaderSize + i * ndb.IdSize()], ndb.IdSize()), depth + 1);
    };
    expand(expand, bid, 0);
    return out;
}

Bytes ReadDataTree(const Ndb& ndb, uint64_t bid)
{
    Bytes out;
    if (bid & 2) { // an XBLOCK or XXBLOCK gives the total size up front
        const Bytes x = ndb.ReadBlock(bid);
        if (x.size() >= ndb::kXBlockHeaderSize)
            out.reserve(ndb::ReadXBlockHeader(x).lcbTotal);
    }
    for (uint64_t leaf : DataTreeLeaves(ndb, bid, nullptr)) {
        const Bytes b = ndb.ReadBlock(leaf);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

uint64_t WriteSubnodeTree(Ndb& ndb, std::vector<SubnodeRecord> entries)
{
    if (entries.empty())
        return 0;
    // Order matters beyond the single block: each list is entered in the upper level under its
    // first nid, which is its lowest only after sorting.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
    const size_t w = ndb.IdSize();
    const size_t head = ndb.SubnodeHeaderSize();
    const size_t slCap = (ndb.MaxBlockData() - head) / ndb.SlEntrySize();
    const size_t siCap = (ndb.MaxBlockData() - head) / ndb.SiEntrySize();
    std::vector<std::pair<uint32_t, uint64_t>> lists;
    // With room for 300 entries per block, 700 entries give lists of 300, 300 and 100, keyed by
    // the nids of entries 0, 300 and 600.
    for (size_t first = 0; first < entries.size(); first += slCap) {
        const size_t n = std::min(slCap, entries.size() - first);
        Bytes b = SubnodeBlock(ndb, 0, n);
        b.resize(head + n * ndb.SlEntrySize());
        for (size_t i = 0; i < n; ++i) {
            ndb::WriteSlEntry(std::span(b).subspan(head + i * ndb.SlEntrySize()), w, entries[first + i]);
        }
        lists.emplace_back(entries[first].nid, ndb.WriteBlock(b, true));
    }
    if (lists.size() == 1)
        return lists.front().second;
    if (lists.size() > siCap)
        throw WriteError("too many subnodes for one node");
    Bytes b = SubnodeBlock(ndb, 1, lists.size());
    b.resize(head + lists.size() * ndb.SiEntrySize());
    for (size_t i = 0; i < lists.size(); ++i)
        ndb::WriteSiEntry(std::span(b).subspan(head + i * ndb.SiEntrySize()), w, {lists[i].first, lists[i].second});
    return ndb.WriteBlock(b, true);
}

std::vector<SubnodeRecord> ReadSubnodeTree(const Ndb& ndb, uint64_t bid)
{
    std::vector<SubnodeRecord> out;
    if (bid == 0)
        return out;
    auto read = [&](auto& self, uint64_t b, int depth) -> void {
        // The root is at depth 0 and the lists below it at depth 1, the two levels
        // WriteSubnodeTree can produce.
        if (depth > 1)
            throw WriteError("a subnode tree is nested too deep");
        const Bytes x = ndb.ReadBlock(b);
        // Four bytes cover the type, level and count read below; the full header with its padding
        // is covered by the size check that follows.
        if (x.size() < 4 || x[0] != ndb::kBtypeSubnode)
            throw WriteError("a subnode block is damaged");
        const size_t w = ndb.IdSize(), head = ndb.SubnodeHeaderSize();
        const size_t level = x[1], count = le::U16(&x[2]);
        const size_t entry = level == 0 ? ndb.SlEntrySize() : ndb.SiEntrySize();
        if (head + count * entry > x.size())
            throw WriteError("a subnode block is damaged");
        for (size_t i = 0; i < count; ++i) {
            const std::span<const uint8_t> e = std::span(x).subspan(head + i * entry);
            if (level == 0) {
                out.push_back(ndb::ReadSlEntry(e, w));
            } else {
                self(self, ndb::ReadSiEntry(e, w).bid, depth + 1);
            }
        }
    };
    read(read, bid, 0);
    return out;
}

// Gives up only the blocks that make up the subnode tree. The ids held in the SL entries are not
// touched, so the data they refer to remains the caller's concern.
void ReleaseSubnodeIndex(Ndb& ndb, uint64_t bid)
{
    if (bid == 0)
        return;
    const Bytes x = ndb.ReadBlock(bid);
    if (x.size() >= 4 && x[0] == ndb::kBtypeSubnode && x[1] == 0x01) {
        const size_t w = ndb.IdSize(), head = ndb.SubnodeHeaderSize(), entry = ndb.SiEntrySize();
        const size_t count = le::U16(&x[2]);
        // A count that runs past the end of the block stops the loop here, whereas ReadSubnodeTree
        // throws.
        for (size_t i = 0; i < count && head + (i + 1) * entry <= x.size(); ++i)
            ndb.ReleaseShallow(ndb::ReadSiEntry(std::span(x).subspan(head + i * entry), w).bid);
    }
    ndb.ReleaseShallow(bid);
}

// Nothing is written yet: an id of 0 marks the block as pending until Write. An index past the end
// grows all three vectors together, and skipped positions become empty pending blocks.
void BlockStream::Set(size_t i, Bytes data)
{
    if (i >= m_bids.size()) {
        m_bids.resize(i + 1, 0);
        m_pending.resize(i + 1);
        m_sizes.resize(i + 1, 0);
    }
    // The old block is only queued, since the last written root still refers to it. A second Set
    // before Write finds 0 here and merely replaces the pending bytes.
    if (m_bids[i] != 0)
        m_dropped.push_back(m_bids[i]);
    m_bids[i] = 0;
    m_sizes[i] = static_cast<uint32_t>(data.size());
    m_pending[i] = std::move(data);
    m_changed = true;
}

void BlockStream::Truncate(size_t count)
{
    // Pending blocks have no id and need no release; they vanish with the resize. A count at or
    // above the current size changes nothing.
    for (size_t i = count; i < m_bids.size(); ++i)
        if (m_bids[i] != 0)
            m_dropped.push_back(m_bids[i]);
    if (count < m_bids.size()) {
        m_bids.resize(count);
        m_pending.resize(count);
        m_sizes.resize(count);
        m_changed = true;
    }
}

uint64_t BlockStream::Write(Ndb& ndb)
{
    if (!m_changed)
        return m_root;
    for (size_t i = 0; i < m_bids.size(); ++i) {
        if (m_bids[i] == 0) {
            m_bids[i] = ndb.WriteBlock(m_pending[i], false);
            // Swapping with a temporary frees the memory, which clear() would leave allocated.
            Bytes().swap(m_pending[i]);
        }
    }
    // The old index goes shallowly because its leaves are mostly reused by the new one; replaced
    // leaves are in m_dropped and are released separately. The list must be emptied before
    // WriteIndex, which appends to it.
    for (uint64_t bid : m_internal)
        ndb.ReleaseShallow(bid);
    m_internal.clear();
    for (uint64_t bid : m_dropped)
        ndb.Release(bid);
    m_dropped.clear();
    m_root = m_bids.empty() ? 0 : WriteIndex(ndb, m_bids, m_sizes, m_internal);
    m_changed = false;
    return m_root;
}

// Replaced blocks that no Write has released yet are still in m_dropped, so they are given up here
// along with the current leaves and index.
void BlockStream::Release(Ndb& ndb)
{
    for (uint64_t bid : m_internal)
        ndb.ReleaseShallow(bid);
    for (uint64_t bid : m_bids)
        if (bid)
            ndb.Release(bid);
    for (uint64_t bid : m_dropped)
        ndb.Release(bid);
    *this = BlockStream();
}

// Takes over an existing tree so that later Set calls can replace single blocks. Blocks of a tree
// held before are forgotten, not released.
void BlockStream::Adopt(const Ndb& ndb, uint64_t root)
{
    *this = BlockStream();
    m_root = root;
    m_bids = DataTreeLeaves(ndb, root, &m_internal);
    m_pending.resize(m_bids.size());
    // An XBLOCK records only the total of its leaves, so each leaf is read once to learn its size;
    // WriteIndex needs these to compute new totals.
    for (uint64_t bid : m_bids)
        m_sizes.push_back(static_cast<uint32_t>(ndb.ReadBlock(bid).size()));
}

} // namespace pstwriter
