#pragma once
// The in-memory indexes of a mailbox: where each block lies and how the nodes hang together.
// PstNodeIndex is what the whole-file sweep builds (normal scan); PstIndex is what the walk of the
// file's own B-trees builds (Advance Scan). Both own their records; records have stable addresses
// for their whole life, and every release is iterative.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "LargeBuffer.h"
#include "PstTypes.h"

// --- Flat storage and lookup ---------------------------------------------------------------------

// Records in fixed-size chunks: appending never moves a record, so pointers to records stay valid
// until Clear, and a record is reached by its number in one step. A chunk's memory is written only
// as records are appended to it, so that chunks made ahead (PrepareRoom) can be brought in by another
// thread first.
template <class T, size_t kChunk = 256>
class ChunkedStore {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    T& push_back(const T& value)
    {
        if (m_size == m_chunks.size() * kChunk) {
            // A chunk is filled to its end unless the store ends first: its pages are brought in at
            // once rather than by a fault each.
            m_chunks.push_back(std::make_unique_for_overwrite<Chunk>());
            BringInPages(m_chunks.back()->bytes, sizeof(Chunk::bytes));
        }
        T* slot = std::construct_at(At(m_size), value);
        ++m_size;
        return *slot;
    }
    T& operator[](size_t i) { return *At(i); }
    const T& operator[](size_t i) const { return *At(i); }
    // The record itself for a container that hands out its records from const lookups.
    T* At(size_t i) const { return std::launder(reinterpret_cast<T*>(m_chunks[i / kChunk]->bytes) + i % kChunk); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Releases every record.
    void clear()
    {
        std::vector<std::unique_ptr<Chunk>>().swap(m_chunks);
        m_size = 0;
        m_nPrepared = 0;
    }

    // Makes the chunks for the next `count` records and calls `room(data, bytes)` for the memory of
    // those of them not handed out before: memory not yet written, which stays allocated until clear().
    template <class Room>
    void PrepareRoom(size_t count, Room&& room)
    {
        const size_t end = m_size + count;
        for (size_t at = std::max(m_nPrepared, m_size); at < end;) {
            const size_t chunk = at / kChunk;
            if (chunk == m_chunks.size())
                m_chunks.push_back(std::make_unique_for_overwrite<Chunk>());
            const size_t stop = std::min(end, (chunk + 1) * kChunk);
            room(static_cast<void*>(m_chunks[chunk]->bytes + at % kChunk * sizeof(T)), (stop - at) * sizeof(T));
            at = stop;
        }
        m_nPrepared = std::max(m_nPrepared, end);
    }

    // Every record in the order appended.
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        for (size_t i = 0; i < m_size; ++i)
            fn(static_cast<const T&>(*At(i)));
    }

private:
    struct Chunk {
        alignas(T) std::byte bytes[kChunk * sizeof(T)]; // left unwritten until records are appended
    };
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    size_t m_size = 0;
    size_t m_nPrepared = 0; // records whose room PrepareRoom has handed out
};

// A hash index over records kept elsewhere, by record number (below kNone). Each slot holds a
// record number and 32 bits of its key's hash, so a probe reads a record only when those bits
// match; the caller's `keyOf(record)` gives a record's key. Open addressing with linear probing,
// power-of-two capacity, at most 70% of the slots used. Every key may be stored, 0 included; a key
// is stored at most once (the caller chains further records of a key itself).
class FlatIdIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The record stored under `key`, or kNone.
    template <class KeyOf>
    uint32_t Find(uint64_t key, const KeyOf& keyOf) const
    {
        if (m_slots.empty())
            return kNone;
        const uint32_t hash = Hash(key);
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const uint64_t slot = m_slots[i];
            if (slot == 0)
                return kNone;
            if (static_cast<uint32_t>(slot >> 32) == hash && keyOf(RecordOf(slot)) == key)
                return RecordOf(slot);
        }
    }
    // The record already stored under `key` and false; else stores `record` (below kNone) under it
    // and returns it with true. `keyOf` is not asked about `record`, which may not exist yet.
    template <class KeyOf>
    std::pair<uint32_t, bool> Insert(uint64_t key, uint32_t record, const KeyOf& keyOf)
    {
        return InsertHashed(Hash(key), record, [&](uint32_t other) { return keyOf(other) == key; });
    }
    // The same for keys of any kind: `hash` is the key's hash and `sameKey(r)` tells whether record
    // r holds an equal key.
    template <class SameKey>
    std::pair<uint32_t, bool> InsertHashed(uint32_t hash, uint32_t record, const SameKey& sameKey)
    {
        if ((m_count + 1) * 10 > m_slots.size() * 7)
            Grow();
        size_t i = hash & m_mask;
        for (;; i = (i + 1) & m_mask) {
            const uint64_t slot = m_slots[i];
            if (slot == 0)
                break;
            if (static_cast<uint32_t>(slot >> 32) == hash && sameKey(RecordOf(slot)))
                return {RecordOf(slot), false};
        }
        m_slots[i] = (uint64_t{hash} << 32) | (uint64_t{record} + 1);
        ++m_count;
        return {record, true};
    }
    // Asks the processor to bring in the slot where a probe for `hash` starts, ahead of the probe.
    void Prefetch(uint32_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Room for `records` in all, so that the table is not doubled again before it holds them.
    void Reserve(size_t records)
    {
        while (records * 10 > m_slots.size() * 7)
            Grow();
    }
    // Releases the table.
    void Clear()
    {
        Slots().swap(m_slots);
        m_mask = 0;
        m_count = 0;
    }

    static uint32_t Hash(uint64_t key)
    {
        key ^= key >> 30;
        key *= 0xBF58476D1CE4E5B9ull;
        key ^= key >> 27;
        key *= 0x94D049BB133111EBull;
        key ^= key >> 31;
        return static_cast<uint32_t>(key);
    }

private:
    static uint32_t RecordOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
    // Doubles the table; a slot's place comes from its stored hash bits, so no record is read.
    void Grow();

    using Slots = std::vector<uint64_t, LargeArrayAllocator<uint64_t>>;
    Slots m_slots; // 0: empty; else hash bits << 32 | (record + 1)
    size_t m_mask = 0;
    size_t m_count = 0;
};

// A hash index over records kept elsewhere, by record number (below kNone), in four bytes a slot:
// a slot holds the record number (record + 1 in its low m_nRecordBits bits) and, in the bits above,
// the top bits of its key's hash, so a probe reads the record's key through `keyOf(record)` only
// when those bits match. The record bits widen as record numbers grow (the table is then written
// again), leaving fewer hash bits. For the indexes that stay for the life of a scan, where memory
// counts more than the odd extra read. Open addressing with linear probing, power-of-two capacity,
// at most 80% of the slots used (a probe reads sixteen slots to a cache line, so the longer runs of
// a fuller table cost little); every key may be stored, 0 included, at most once.
class CompactIdIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The record stored under `key`, or kNone.
    template <class KeyOf>
    uint32_t Find(uint64_t key, const KeyOf& keyOf) const
    {
        if (m_slots.empty())
            return kNone;
        const uint32_t slot = m_slots[SlotFor(FlatIdIndex::Hash(key), key, keyOf)];
        return slot == 0 ? kNone : RecordOf(slot);
    }
    // The record already stored under `key` and false; else stores `record` (below kNone) under it
    // and returns it with true. `keyOf` is not asked about `record`, which may not exist yet.
    template <class KeyOf>
    std::pair<uint32_t, bool> Insert(uint64_t key, uint32_t record, const KeyOf& keyOf)
    {
        return InsertHashed(FlatIdIndex::Hash(key), key, record, keyOf);
    }
    // The same with the key's hash (FlatIdIndex::Hash) computed beforehand.
    template <class KeyOf>
    std::pair<uint32_t, bool> InsertHashed(uint32_t hash, uint64_t key, uint32_t record, const KeyOf& keyOf)
    {
        return InsertWith(hash, key, record, keyOf,
                          [&](size_t capacity, unsigned recordBits) { Rebuild(capacity, recordBits, keyOf); });
    }
    // The same for an index that holds, of the records numbered 0, 1, 2... as they came, the first
    // one of each key, `record` being the next number. When the table must be written again, it is
    // filled from the records in their order, whose keys are read one after the other, instead of
    // from its slots, one key read wherever its record lies.
    template <class KeyOf>
    std::pair<uint32_t, bool> InsertNextHashed(uint32_t hash, uint64_t key, uint32_t record, const KeyOf& keyOf)
    {
        return InsertWith(hash, key, record, keyOf, [&](size_t capacity, unsigned recordBits) {
            RebuildInOrder(capacity, recordBits, record, keyOf);
        });
    }
    // Asks the processor to bring in the slot where a probe for a key of `hash` starts.
    void Prefetch(uint32_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }
    size_t size() const { return m_count; }
    // Room for records numbered below `records`, so that the table is written again neither to grow
    // nor to widen its record bits before it holds them.
    template <class KeyOf>
    void Reserve(size_t records, const KeyOf& keyOf)
    {
        size_t capacity = m_slots.empty() ? 16 : m_slots.size();
        while (records * 100 > capacity * kFullPercent)
            capacity *= 2;
        const unsigned recordBits =
            uint64_t{records} >= uint64_t{1} << m_nRecordBits ? RecordBitsFor(records) : m_nRecordBits;
        if (capacity != m_slots.size() || recordBits != m_nRecordBits)
            Rebuild(capacity, recordBits, keyOf);
    }
    void Clear()
    {
        Slots().swap(m_slots);
        m_mask = 0;
        m_count = 0;
        m_nRecordBits = kFirstRecordBits;
    }

private:
    static constexpr unsigned kFirstRecordBits = 16;
    static constexpr size_t kFullPercent = 80; // the most of the slots used before the table grows
    // How many records ahead a rebuild asks for the slot of a record: a table larger than the
    // caches is written in no order, and its slots are brought in side by side.
    static constexpr uint32_t kRebuildAhead = 16;
    // The record bits that number records below `records` (slot values up to `records`), with room
    // for four times as many before they widen again.
    static unsigned RecordBitsFor(uint64_t records)
    {
        return std::min(32u, static_cast<unsigned>(std::bit_width(records)) + 2);
    }

    uint32_t TagOf(uint32_t hash) const { return static_cast<uint32_t>(uint64_t{hash} >> m_nRecordBits); }
    uint32_t SlotTag(uint32_t slot) const { return static_cast<uint32_t>(uint64_t{slot} >> m_nRecordBits); }
    uint32_t RecordOf(uint32_t slot) const { return RecordIn(slot, m_nRecordBits); }
    static uint32_t RecordIn(uint32_t slot, unsigned recordBits)
    {
        return static_cast<uint32_t>((slot & ((uint64_t{1} << recordBits) - 1)) - 1);
    }
    uint32_t MakeSlot(uint32_t tag, uint32_t record) const
    {
        return static_cast<uint32_t>((uint64_t{tag} << m_nRecordBits) | (uint64_t{record} + 1));
    }

    template <class KeyOf, class RebuildFn>
    std::pair<uint32_t, bool> InsertWith(uint32_t hash, uint64_t key, uint32_t record, const KeyOf& keyOf,
                                         const RebuildFn& rebuild)
    {
        if ((m_count + 1) * 100 > m_slots.size() * kFullPercent)
            rebuild(m_slots.empty() ? 16 : m_slots.size() * 2, m_nRecordBits);
        if (uint64_t{record} + 1 >= uint64_t{1} << m_nRecordBits)
            rebuild(m_slots.size(), RecordBitsFor(uint64_t{record} + 1));
        const size_t i = SlotFor(hash, key, keyOf);
        if (m_slots[i] != 0)
            return {RecordOf(m_slots[i]), false};
        m_slots[i] = MakeSlot(TagOf(hash), record);
        ++m_count;
        return {record, true};
    }

    // Where a probe for `key` (of `hash`) ends: the slot that holds it, else the empty one where it
    // would go. The table is not empty.
    template <class KeyOf>
    size_t SlotFor(uint32_t hash, uint64_t key, const KeyOf& keyOf) const
    {
        const uint32_t tag = TagOf(hash);
        size_t i = hash & m_mask;
        for (; m_slots[i] != 0; i = (i + 1) & m_mask)
            if (SlotTag(m_slots[i]) == tag && keyOf(RecordOf(m_slots[i])) == key)
                break;
        return i;
    }

    // Writes the table again with `capacity` slots and `recordBits` bits for a record; each stored
    // record's key is read again to place it.
    template <class KeyOf>
    void Rebuild(size_t capacity, unsigned recordBits, const KeyOf& keyOf)
    {
        Slots table(capacity, 0);
        const size_t mask = capacity - 1;
        const unsigned oldBits = m_nRecordBits;
        m_nRecordBits = recordBits;
        for (const uint32_t slot : m_slots) {
            if (slot == 0)
                continue;
            const uint32_t record = RecordIn(slot, oldBits);
            const uint32_t hash = FlatIdIndex::Hash(keyOf(record));
            size_t i = hash & mask;
            while (table[i] != 0)
                i = (i + 1) & mask;
            table[i] = MakeSlot(TagOf(hash), record);
        }
        m_slots = std::move(table);
        m_mask = mask;
    }

    // The same from records [0, `records`), of which the first of each key is stored (the old table
    // goes first: it is not read).
    template <class KeyOf>
    void RebuildInOrder(size_t capacity, unsigned recordBits, uint32_t records, const KeyOf& keyOf)
    {
        Slots().swap(m_slots);
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
        m_nRecordBits = recordBits;
        m_count = 0;
        for (uint32_t record = 0; record < records; ++record) {
            if (record + kRebuildAhead < records)
                __builtin_prefetch(&m_slots[FlatIdIndex::Hash(keyOf(record + kRebuildAhead)) & m_mask], 1);
            const uint64_t key = keyOf(record);
            const uint32_t hash = FlatIdIndex::Hash(key);
            const size_t i = SlotFor(hash, key, keyOf);
            if (m_slots[i] == 0) { // else a later copy of a key stored before it
                m_slots[i] = MakeSlot(TagOf(hash), record);
                ++m_count;
            }
        }
    }

    using Slots = std::vector<uint32_t, LargeArrayAllocator<uint32_t>>;
    Slots m_slots; // 0: empty; else hash bits << m_nRecordBits | (record + 1)
    size_t m_mask = 0;
    size_t m_count = 0;
    unsigned m_nRecordBits = kFirstRecordBits;
};

// One block found by the whole-file sweep, in 24 bytes: a large mailbox holds millions of them.
struct BlockRef {
    static constexpr uint32_t kNoDuplicate = UINT32_MAX;

    BlockRef() = default;
    BlockRef(uint64_t bid_, uint64_t ib_, uint32_t cb_, int32_t inFreeSpace = 0, int32_t signatureOnly = 0)
        : bid(bid_), ib(ib_), cb(static_cast<uint16_t>(cb_)), bInFreeSpace(inFreeSpace != 0 ? 1 : 0),
          bSignatureOnly(signatureOnly != 0 ? 1 : 0)
    {
    }

    uint64_t bid = 0;          // BID of the block's trailer (ANSI ids zero-extended)
    uint64_t ib = 0;           // file offset of the block's first byte
    uint16_t cb = 0;           // bytes of block data (a trailer's cb is 16 bits wide)
    uint8_t bInFreeSpace : 1 = 0; // 1 when the block lies in space the allocation map marks free
    // What the block's first bytes say of the mailbox's block encoding, as the sweep saw them
    // (a BlockHeadKind; 0: not seen).
    uint8_t nHeadKind : 3 = 0;
    uint8_t bSignatureOnly = 0; // 1 when accepted by its trailer's signature, its CRC not matching
    // The next block with the same id, by its number in the same BlockTree; reached through
    // BlockTree::NextDuplicate or PstNodeIndex::NextDuplicate.
    uint32_t nextDuplicate = kNoDuplicate;
};
static_assert(sizeof(BlockRef) == 24);

// One entry of a BBT leaf page, as the Advance Scan read it.
struct BlockListEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint32_t cb = 0; // the 16-bit cb of the BBT entry
};

// One node of either index's node tree, in 64 bytes. Engine A's nodes point at BlockRef records,
// engine B's at BlockListEntry records. The parent is a pointer, as code that holds only the node
// asks for it; the sibling and child links are node numbers in the owning NodeTree and are followed
// through it (FirstChild, NextSibling, ...).
template <class Block>
struct BasicNodeEntry {
    static constexpr uint32_t kNoNode = UINT32_MAX;
    static constexpr uint32_t kMaxNodes = (uint32_t{1} << 29) - 1; // nodes a tree can number

    uint64_t nid = 0;
    const Block* pSubnodeBlock = nullptr; // null when the block was not found or the id was 0
    const Block* pDataBlock = nullptr;
    BasicNodeEntry* pParent = nullptr;
    uint32_t nidParent = 0;
    int32_t nChildren = 0; // children linked under this node

    uint32_t prevSibling = kNoNode;
    uint32_t nextSibling = kNoNode;
    uint32_t firstChild = kNoNode;
    uint32_t lastChild = kNoNode;
    uint32_t nextSameNid = kNoNode; // the next node made with this NID
    uint32_t number : 29 = 0;       // this node's number in its tree
    uint32_t bAtRootLevel : 1 = 0;  // linked into the root-level sibling list
    uint32_t bSwept : 1 = 0;        // sweep flag (engine A); 0 for the copies made for duplicate blocks
    uint32_t bUntried : 1 = 1;      // cleared by the reader that takes this copy of a NID (engine A)
};

using NodeEntry = BasicNodeEntry<BlockRef>;              // engine A (normal scan)
using AdvanceNodeEntry = BasicNodeEntry<BlockListEntry>; // engine B (Advance Scan)
static_assert(sizeof(NodeEntry) == 64);

// The node tree of an index: nodes without a parent stand at the root level as a sibling list;
// every other node is in its parent's child list in the order of linking. A side index by NID
// answers lookups without walking the tree: it holds the first node made with each NID, and the
// rare further nodes of a NID chain behind it.
template <class Node>
class NodeTree {
public:
    // A new node, not yet linked anywhere. Throws std::length_error beyond Node::kMaxNodes nodes.
    Node* NewNode(uint64_t nid, uint32_t nidParent);
    // Room for `nodes` in all, so that the index by NID is not written again as they come.
    void Reserve(size_t nodes)
    {
        m_byNid.Reserve(std::min<size_t>(nodes, Node::kMaxNodes), [this](uint32_t i) { return NidOf(i); });
    }
    // Asks the processor to bring in where a lookup or a new node of `nid` starts.
    void PrefetchNid(uint64_t nid) const { m_byNid.Prefetch(FlatIdIndex::Hash(nid)); }

    void AppendAtRoot(Node* node);
    // Appends `node` as the last child of `parent` and counts it. Refuses (returns false) when
    // `parent` is `node` or lies below it, so the tree never holds a cycle.
    bool AppendChild(Node* parent, Node* node);
    // Detaches `node` from its parent's child list; the parent's child count is left as it was.
    void UnlinkFromParent(Node* node);

    // The first node with `nid` in depth-first pre-order from the first root-level node, or null.
    // Nodes not linked into the tree (waiting for a parent) are not found.
    Node* FindFirst(uint64_t nid) const;
    // True when `node` hangs, through its parents, in the root-level list.
    static bool IsLinked(const Node* node);

    Node* First() const { return m_pFirst; }
    Node* Last() const { return m_pLast; }
    // The node numbered `number` (below size()).
    Node* ByNumber(uint32_t number) const { return m_nodes.At(number); }
    // The first node made with `nid`, linked or not, or null; NextSameNid gives the further ones.
    Node* FirstMade(uint64_t nid) const { return At(m_byNid.Find(nid, [this](uint32_t k) { return NidOf(k); })); }
    Node* NextSameNid(const Node* n) const { return At(n->nextSameNid); }
    size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }

    // The links of a node of this tree.
    Node* FirstChild(const Node* n) const { return At(n->firstChild); }
    Node* LastChild(const Node* n) const { return At(n->lastChild); }
    Node* NextSibling(const Node* n) const { return At(n->nextSibling); }
    Node* PrevSibling(const Node* n) const { return At(n->prevSibling); }

    // Releases every node; the tree is empty afterwards. Safe to call again.
    void Clear();

    // Depth-first pre-order walk over the linked tree, without recursion.
    template <class Fn>
    void ForEachPreOrder(Fn&& fn) const
    {
        for (Node* n = m_pFirst; n; n = NextPreOrder(n))
            fn(n);
    }
    Node* NextPreOrder(const Node* n) const;

private:
    Node* At(uint32_t number) const { return number == Node::kNoNode ? nullptr : m_nodes.At(number); }
    uint64_t NidOf(uint32_t number) const { return m_nodes[number].nid; }

    ChunkedStore<Node, 1024> m_nodes;
    CompactIdIndex m_byNid; // first node of a NID, by number
    Node* m_pFirst = nullptr;
    Node* m_pLast = nullptr;
};

// One named property of the file's named-property map.
using Guid = std::array<uint8_t, 16>;

struct NamedPropEntry {
    uint32_t guidWord = 0;  // N/wGuid of the NAMEID record, zero-extended
    int32_t kind = 0;       // 1 numeric (LID), 2 string-named
    int32_t mappedId = 0;   // 0x8000 + wPropIdx
    uint32_t lid = 0;       // kind 1
    std::optional<std::string> name; // kind 2: the name (UTF-8), when one was taken
    Guid propertySet{};     // the property set the GUID index names (PS_MAPI, PS_PUBLIC_STRINGS or the stream's)
};

// Lookup of a named-property list by mapped id in constant time. It answers what the ascending walk
// of the list answers (the first entry whose mapped id equals) and is built whenever the map is
// loaded. A list that changed after the build (cleared, or filled by hand) is walked instead, so a
// stale table is never read.
class NamedPropTable {
public:
    void Build(const std::list<NamedPropEntry>& list);
    const NamedPropEntry* Find(const std::list<NamedPropEntry>& list, int32_t mappedId) const;
    void Clear();

    // The walk that the table stands in for.
    static const NamedPropEntry* Walk(const std::list<NamedPropEntry>& list, int32_t mappedId);

private:
    bool Matches(const std::list<NamedPropEntry>& list) const;

    std::vector<const NamedPropEntry*> m_byPropIdx; // slot mapped id - 0x8000
    size_t m_nBuiltSize = 0;
    const NamedPropEntry* m_pBuiltFront = nullptr;
    bool m_bAscending = true; // a list out of order is always walked
};

// The six block trees of a PstNodeIndex, one per range of block ids. Lookups and inserts are
// constant-time; the observable rules are those of a search tree per range with a duplicate chain:
// the first record of an id wins a lookup, a later block with the same id is chained directly behind
// it, a block equal in id, offset and size to the first record is dropped, and id 0 is never stored.
class BlockTree {
public:
    // Stores the block; returns the new record, or null when it was dropped. `first`, when given,
    // receives the record that stood first under the block's id (null when there was none).
    BlockRef* Insert(const BlockRef& block, BlockRef** first = nullptr)
    {
        return InsertHashed(FlatIdIndex::Hash(block.bid), block, first);
    }
    // The same with FlatIdIndex::Hash(block.bid) computed beforehand.
    BlockRef* InsertHashed(uint32_t hash, const BlockRef& block, BlockRef** first = nullptr);
    // Brings in, ahead of an insert, the slot of the id whose hash is `hash`.
    void Prefetch(uint32_t hash) const { m_first.Prefetch(hash); }
    // The first record stored under exactly `bid`, or null.
    const BlockRef* Find(uint64_t bid) const;
    BlockRef* Find(uint64_t bid);
    // The block stored behind `block` under the same id, or null. `block` is a record of this tree
    // or a copy of one.
    const BlockRef* NextDuplicate(const BlockRef& block) const
    {
        return block.nextDuplicate == BlockRef::kNoDuplicate || block.nextDuplicate >= m_blocks.size()
                   ? nullptr
                   : m_blocks.At(block.nextDuplicate);
    }
    bool empty() const { return m_blocks.empty(); }
    size_t size() const { return m_blocks.size(); }
    void Clear();
    // The memory of the records of the next `count` inserts, for a PageWarmer (see ChunkedStore).
    template <class Room>
    void PrepareRoom(size_t count, Room&& room)
    {
        m_blocks.PrepareRoom(count, room);
    }

    // Every record in the order stored.
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        m_blocks.ForEach(fn);
    }

private:
    uint32_t FindRecord(uint64_t bid) const;

    ChunkedStore<BlockRef, 1024> m_blocks;
    CompactIdIndex m_first; // the first record of each id, by number
};

constexpr int kBlockTreeCount = 6;
// Which of the six trees holds `bid` (bit 0 included); -1 for id 0.
int BlockTreeFor(uint64_t bid);

// The normal scan's index of one file.
struct PstNodeIndex {
    std::array<BlockTree, kBlockTreeCount> blockTrees;
    NodeTree<NodeEntry> nodes;
    std::list<NamedPropEntry> namedProps; // ascending mapped id; stable addresses
    NamedPropTable namedPropTable;      // namedProps by mapped id
    const NamedPropEntry* FindNamedProp(int32_t mappedId) const { return namedPropTable.Find(namedProps, mappedId); }
    CryptMethod crypt = NDB_CRYPT_NONE;
    // By node number: the nodes of allocated space that the last load read as readable items, no
    // folder, or passed unread as no folder. A normal save writes no such item and learns nothing else
    // from it, so it steps over them unread; the load sizes this anew, and a node past its end was not
    // settled.
    std::vector<bool> settledByLoad;
    bool SettledByLoad(const NodeEntry& node) const
    {
        return node.number < settledByLoad.size() && settledByLoad[node.number] && node.pDataBlock &&
               !node.pDataBlock->bInFreeSpace;
    }
    // The store has 4 KB pages, the only page layout whose blocks may be zlib-compressed: in any
    // other a block that begins 0x78 0x9C is ordinary data.
    bool bCompressedBlocks = false;

    // Inserts into the tree of the block's id range; null when not kept.
    BlockRef* InsertBlock(const BlockRef& block);
    // Asks the processor to bring in where a lookup of `bid` (bit 0 ignored) starts, so that the
    // lookups of a block's ids overlap.
    void PrefetchBlock(uint64_t bid) const
    {
        if (const int tree = BlockTreeFor(bid); tree >= 0)
            blockTrees[static_cast<size_t>(tree)].Prefetch(FlatIdIndex::Hash(bid & ~uint64_t{1}));
    }
    // The block stored behind `block` under the same id, or null.
    const BlockRef* NextDuplicate(const BlockRef* block) const;
    bool HasBlocks() const;
    size_t BlockCount() const;
};

// The block list of a PstIndex: in BBT order, with a side index to the first entry of each id.
// Entries stand in large chunks and the side index is one flat table, so a list of millions of
// blocks is built, searched and released in few allocations.
class BlockList {
public:
    // Appends an entry (its address stays valid until Clear). Throws std::length_error beyond
    // kMaxEntries entries.
    BlockListEntry* Append(const BlockListEntry& entry);
    const BlockListEntry* FindFirst(uint64_t bid) const;
    const BlockListEntry* First() const { return m_entries.empty() ? nullptr : m_entries.At(0); }
    const BlockListEntry* Last() const { return m_entries.empty() ? nullptr : m_entries.At(m_entries.size() - 1); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void Clear();

    static constexpr size_t kMaxEntries = FlatIdIndex::kNone - 1;

    // The entries in list order.
    class Iterator {
    public:
        using value_type = BlockListEntry;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const BlockList* list, size_t i) : m_list(list), m_i(i) {}
        const BlockListEntry& operator*() const { return *m_list->m_entries.At(m_i); }
        const BlockListEntry* operator->() const { return m_list->m_entries.At(m_i); }
        Iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_i;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_i == other.m_i; }

    private:
        const BlockList* m_list = nullptr;
        size_t m_i = 0;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, m_entries.size()); }

private:
    ChunkedStore<BlockListEntry, 4096> m_entries;
    FlatIdIndex m_first; // the number of the first entry of each id
};

// The Advance Scan's index of one file.
struct PstIndex {
    BlockList blocks;
    uint8_t bbtLeafDepth = 0xFF; // depth of the leaf level from the root at 0; 0xFF until learned
    uint8_t nbtLeafDepth = 0xFF;
    NodeTree<AdvanceNodeEntry> nodes;
    std::list<NamedPropEntry> namedProps;
    NamedPropTable namedPropTable; // namedProps by mapped id
    const NamedPropEntry* FindNamedProp(int32_t mappedId) const { return namedPropTable.Find(namedProps, mappedId); }
    uint64_t ibBbtRoot = 0;
    uint64_t ibNbtRoot = 0;
    CryptMethod bCryptMethod = NDB_CRYPT_NONE;
    bool bCompressedBlocks = false; // 4 KB pages: blocks may be zlib-compressed (as PstNodeIndex)
    uint8_t bBbtLeafSeen = 0;
    uint8_t bNbtLeafSeen = 0;

    // Releases everything and returns the record to its fresh state.
    void Clear();
};

// --- NodeTree implementation -------------------------------------------------------------------

template <class Node>
Node* NodeTree<Node>::NewNode(uint64_t nid, uint32_t nidParent)
{
    const size_t number = m_nodes.size();
    if (number >= Node::kMaxNodes)
        throw std::length_error("node tree full");
    Node& n = m_nodes.push_back(Node{});
    n.nid = nid;
    n.nidParent = nidParent;
    n.number = static_cast<uint32_t>(number) & Node::kMaxNodes;
    const auto [first, inserted] =
        m_byNid.InsertNextHashed(FlatIdIndex::Hash(nid), nid, static_cast<uint32_t>(number),
                                 [this](uint32_t i) { return NidOf(i); });
    if (!inserted) {
        Node& head = m_nodes[first];
        n.nextSameNid = head.nextSameNid;
        head.nextSameNid = static_cast<uint32_t>(number);
    }
    return &n;
}

template <class Node>
void NodeTree<Node>::AppendAtRoot(Node* node)
{
    node->pParent = nullptr;
    node->nextSibling = Node::kNoNode;
    node->prevSibling = m_pLast ? m_pLast->number : Node::kNoNode;
    if (m_pLast)
        m_pLast->nextSibling = node->number;
    else
        m_pFirst = node;
    m_pLast = node;
    node->bAtRootLevel = true;
}

template <class Node>
bool NodeTree<Node>::AppendChild(Node* parent, Node* node)
{
    // Only a node with children can lie above `parent`.
    if (parent == node)
        return false;
    if (node->firstChild != Node::kNoNode)
        for (const Node* up = parent; up; up = up->pParent)
            if (up == node)
                return false;
    node->pParent = parent;
    node->nextSibling = Node::kNoNode;
    node->prevSibling = parent->lastChild;
    if (Node* last = LastChild(parent))
        last->nextSibling = node->number;
    else
        parent->firstChild = node->number;
    parent->lastChild = node->number;
    ++parent->nChildren;
    return true;
}

template <class Node>
void NodeTree<Node>::UnlinkFromParent(Node* node)
{
    Node* parent = node->pParent;
    if (!parent)
        return;
    if (Node* prev = PrevSibling(node))
        prev->nextSibling = node->nextSibling;
    else
        parent->firstChild = node->nextSibling;
    if (Node* next = NextSibling(node))
        next->prevSibling = node->prevSibling;
    else
        parent->lastChild = node->prevSibling;
    node->pParent = nullptr;
    node->prevSibling = Node::kNoNode;
    node->nextSibling = Node::kNoNode;
}

template <class Node>
bool NodeTree<Node>::IsLinked(const Node* node)
{
    // Parent chains are finite: a node is only ever appended under a node that already exists,
    // and unlinking clears the link before the node is placed again.
    while (node->pParent)
        node = node->pParent;
    return node->bAtRootLevel;
}

template <class Node>
Node* NodeTree<Node>::NextPreOrder(const Node* n) const
{
    if (n->firstChild != Node::kNoNode)
        return At(n->firstChild);
    while (n) {
        if (n->nextSibling != Node::kNoNode)
            return At(n->nextSibling);
        n = n->pParent;
    }
    return nullptr;
}

template <class Node>
Node* NodeTree<Node>::FindFirst(uint64_t nid) const
{
    Node* only = nullptr;
    int linked = 0;
    for (uint32_t i = m_byNid.Find(nid, [this](uint32_t k) { return NidOf(k); }); i != Node::kNoNode;) {
        Node* n = m_nodes.At(i);
        if (IsLinked(n)) {
            only = n;
            ++linked;
        }
        i = n->nextSameNid;
    }
    if (linked <= 1)
        return only;
    // Several linked copies: the first in pre-order wins.
    for (Node* n = m_pFirst; n; n = NextPreOrder(n))
        if (n->nid == nid)
            return n;
    return nullptr;
}

template <class Node>
void NodeTree<Node>::Clear()
{
    m_byNid.Clear();
    m_nodes.clear();
    m_pFirst = m_pLast = nullptr;
}
