#pragma once
// A node's data and subnodes as blocks: data trees (one block, or an XBLOCK / XXBLOCK over many)
// and subnode trees (SLBLOCK, and SIBLOCK over several). BlockStream keeps the block ids of a
// stream between writes so that only the blocks that changed are written again.
#include <cstdint>
#include <span>
#include <vector>

#include "Ndb.h"

namespace pstwriter {

// The largest node data stream the format can address (an XXBLOCK of XBLOCKs of full blocks).
uint64_t MaxStreamSize(const Ndb& ndb);

// A new data tree holding `data`; 0 for no data. Throws WriteError when it is too large.
uint64_t WriteDataTree(Ndb& ndb, std::span<const uint8_t> data);
// The data of a tree, joined. Throws WriteError when it is damaged.
Bytes ReadDataTree(const Ndb& ndb, uint64_t bid);
// The data blocks of a tree, in order; `internal` gets the XBLOCK / XXBLOCK ids.
std::vector<uint64_t> DataTreeLeaves(const Ndb& ndb, uint64_t bid, std::vector<uint64_t>* internal);

// A new subnode tree over the entries (sorted by NID here); 0 when there are none.
uint64_t WriteSubnodeTree(Ndb& ndb, std::vector<SubnodeRecord> entries);
std::vector<SubnodeRecord> ReadSubnodeTree(const Ndb& ndb, uint64_t bid);
// Drops a subnode tree's own blocks (SLBLOCKs, SIBLOCK) but not the nodes it lists.
void ReleaseSubnodeIndex(Ndb& ndb, uint64_t bid);

class BlockStream {
public:
    size_t Count() const { return m_bids.size(); }
    // The id of block i as last written; 0 once it has new data that is not written yet.
    uint64_t Bid(size_t i) const { return i < m_bids.size() ? m_bids[i] : 0; }
    // Block i gets new data (at most MaxBlockData bytes); blocks past the count are added.
    void Set(size_t i, Bytes data);
    // Keeps the first `count` blocks.
    void Truncate(size_t count);
    // Writes the changed blocks and the XBLOCK / XXBLOCK over them; returns the tree's root.
    uint64_t Write(Ndb& ndb);
    // Releases every block of the stream (the node goes away or is rewritten whole).
    void Release(Ndb& ndb);
    uint64_t Root() const { return m_root; }
    // Takes over the blocks of an existing tree.
    void Adopt(const Ndb& ndb, uint64_t root);

private:
    std::vector<uint64_t> m_bids;      // 0 where the block changed
    std::vector<Bytes> m_pending;      // new data of changed blocks
    std::vector<uint32_t> m_sizes;
    std::vector<uint64_t> m_internal;  // the XBLOCKs / XXBLOCK written last
    std::vector<uint64_t> m_dropped;   // blocks to release at the next write
    uint64_t m_root = 0;
    bool m_changed = false;
};

} // namespace pstwriter
