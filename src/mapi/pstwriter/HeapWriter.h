#pragma once
// The heap-on-node (HN) of a property or table context: items of up to 3580 bytes in blocks of
// one node's data, each block ending in its page map. Items keep their HID while they fit in
// their block, so a heap written before is written again only where blocks changed.
// BthWriter keeps a BTH (sorted keys to fixed-size records) on such a heap.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "ByteWriter.h"
#include "NodeData.h"
#include "ndb/Layout.h"

namespace pstwriter {

constexpr size_t kMaxHeapItem = 3580;
constexpr uint8_t bTypeTC = ndb::kClientSigTableContext, bTypeBTH = ndb::kClientSigBTree,
                  bTypePC = ndb::kClientSigPropertyContext;

class HeapWriter {
public:
    HeapWriter(uint8_t clientSig, size_t maxBlock) : m_clientSig(clientSig), m_maxBlock(maxBlock) {}

    uint32_t Allocate(Bytes item);
    // The item's new content; its HID changes when it no longer fits in its block.
    uint32_t Replace(uint32_t hid, Bytes item);
    void Free(uint32_t hid);
    // The item's bytes, valid until the heap next changes; empty for an id that does not exist.
    std::span<const uint8_t> Get(uint32_t hid) const;
    void SetRoot(uint32_t hid);

    // Puts the changed blocks into the node's stream.
    void Store(BlockStream& stream);
    // A heap read back from the blocks of its node; false when they are not a heap.
    bool Load(const std::vector<Bytes>& blocks);
    uint32_t Root() const { return m_root; }
    size_t BlockCount() const { return m_blocks.size(); }

    // The data of block i of the node as the heap last stored it (decoded); throws when it cannot
    // be read.
    using BlockReader = std::function<Bytes(size_t block)>;
    void SetBlockReader(BlockReader reader) { m_readBlock = std::move(reader); }
    // Once more than `keep` blocks but the last (where new items go) are stored, unchanged since and in
    // memory, lets go of their items: they are read back through the block reader when next used. A
    // large table's heap then costs the blocks it changes, not all its cells. Nothing without a reader.
    void DropStoredBlocks(size_t keep);

private:
    // A block's items lie end to end in one buffer, in item order, as the block is written: a heap
    // of many small items (the rows' cells of a large folder's table) costs its bytes, not an
    // allocation each.
    struct Block {
        mutable Bytes data;                 // the items, end to end
        mutable std::vector<uint32_t> ends; // where each item ends in `data`; an empty item is a free slot
        size_t freeSlots = 0;       // empty items, so that a block without any is not searched
        bool dirty = true;
        // Stored, and its items (`data` and `ends`) let go of until read back; their count and bytes
        // stay known.
        mutable bool dropped = false;
        uint16_t droppedCount = 0;
        uint32_t droppedSize = 0;
        uint8_t fill = 0;

        size_t Count() const { return dropped ? droppedCount : ends.size(); }
        size_t Size() const { return dropped ? droppedSize : ends.empty() ? 0 : ends.back(); }
        size_t Begin(size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
        size_t SizeOf(size_t i) const { return ends[i] - Begin(i); }
        std::span<const uint8_t> Item(size_t i) const { return std::span(data).subspan(Begin(i), SizeOf(i)); }
        void Push(std::span<const uint8_t> item);
        // Item i takes `item` in place of its bytes; the items after it move.
        void Put(size_t i, std::span<const uint8_t> item);
    };
    size_t HeaderSize(size_t block) const;
    size_t Footprint(const Block& b, size_t block, size_t extraItems, size_t extraBytes) const;
    Bytes Serialize(size_t block) const;
    static uint8_t FillLevel(size_t freeBytes);
    Block& At(uint32_t hid, size_t& index);
    // The block with its items in memory (read back when dropped).
    const Block& Resident(size_t block) const;
    Block& Resident(size_t block) { return const_cast<Block&>(std::as_const(*this).Resident(block)); }

    uint8_t m_clientSig;
    size_t m_maxBlock;
    uint32_t m_root = 0;
    std::vector<Block> m_blocks;
    BlockReader m_readBlock;
};

class BthWriter {
public:
    BthWriter(HeapWriter& heap, uint8_t cbKey, uint8_t cbEnt);
    // A BTH already on the heap, loaded with its records.
    static BthWriter Load(HeapWriter& heap, uint32_t headerHid);

    uint32_t HeaderHid() const { return m_header; }
    uint8_t KeySize() const { return m_cbKey; }
    void Set(uint64_t key, Bytes record);
    void Erase(uint64_t key);
    // The key's record (of the BTH's record size); empty when the key is not there.
    std::span<const uint8_t> Find(uint64_t key) const;
    // Every record by key.
    std::vector<std::pair<uint64_t, Bytes>> Records() const;
    // Writes changed leaves, the index levels and the header into the heap.
    void Store();

private:
    BthWriter(HeapWriter& heap, uint8_t cbKey, uint8_t cbEnt, uint32_t header)
        : m_heap(&heap), m_cbKey(cbKey), m_cbEnt(cbEnt), m_header(header)
    {
    }
    struct Leaf {
        uint64_t firstKey = 0;
        uint32_t hid = 0;
        size_t count = 0;
        bool dirty = true;
    };
    Bytes LeafBytes(size_t from, size_t count) const;
    size_t LeafIndex(uint64_t key) const;
    size_t Position(uint64_t key) const;
    // Stores the record of a key; whether the key is new. `at` gets its position.
    bool Put(uint64_t key, std::span<const uint8_t> record, size_t& at);

    HeapWriter* m_heap;
    uint8_t m_cbKey, m_cbEnt;
    uint32_t m_header = 0;
    // The records by key: the keys in order and their records end to end (m_cbEnt bytes each). A
    // large table's row index costs its keys and row numbers, not a tree node each.
    std::vector<uint64_t> m_keys;
    Bytes m_records;
    std::vector<Leaf> m_leaves;
    std::vector<uint32_t> m_index; // index level items written last
    uint8_t m_levels = 0;
    uint32_t m_rootHid = 0;
    bool m_dirty = true;
};

} // namespace pstwriter
