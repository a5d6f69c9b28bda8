#pragma once
// The in-memory indexes of a mailbox: where each block lies and how the nodes hang together.
// PstNodeIndex is what the whole-file sweep builds (normal scan); PstIndex is what the walk of the
// file's own B-trees builds (Advance Scan). Both own their records; records have stable addresses
// for their whole life, and every release is iterative.
#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PstTypes.h"

// --- Flat storage and lookup ---------------------------------------------------------------------

// Records in fixed-size chunks: appending never moves a record, so pointers to records stay valid
// until Clear, and a record is reached by its number in one step.
template <class T, size_t kChunk = 256>
class ChunkedStore {
public:
    T& push_back(const T& value)
    {
        if (m_size == m_chunks.size() * kChunk)
            m_chunks.push_back(std::make_unique<T[]>(kChunk));
        T& slot = m_chunks[m_size / kChunk][m_size % kChunk];
        slot = value;
        ++m_size;
        return slot;
    }
    T& operator[](size_t i) { return m_chunks[i / kChunk][i % kChunk]; }
    const T& operator[](size_t i) const { return m_chunks[i / kChunk][i % kChunk]; }
    // The record itself for a container that hands out its records from const lookups.
    T* At(size_t i) const { return &m_chunks[i / kChunk][i % kChunk]; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Releases every record.
    void clear()
    {
        std::vector<std::unique_ptr<T[]>>().swap(m_chunks);
        m_size = 0;
    }

    // Every record in the order appended.
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        for (size_t i = 0; i < m_size; ++i)
            fn(static_cast<const T&>(m_chunks[i / kChunk][i % kChunk]));
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    size_t m_size = 0;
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
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Releases the table.
    void Clear()
    {
        std::vector<uint64_t>().swap(m_slots);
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

    std::vector<uint64_t> m_slots; // 0: empty; else hash bits << 32 | (record + 1)
    size_t m_mask = 0;
    size_t m_count = 0;
};

// One block found by the whole-file sweep.
struct BlockRef {
    uint64_t bid = 0;             // BID of the block's trailer (ANSI ids zero-extended)
    uint64_t ib = 0;              // file offset of the block's first byte
    uint32_t cb = 0;              // bytes of block data
    int32_t bInFreeSpace = 0;     // 1 when the block lies in space the allocation map marks free
    BlockRef* pNextDuplicate = nullptr; // further blocks with the same id
    int32_t bSignatureOnly = 0;   // 1 when accepted by its trailer's signature, its CRC not matching
};

// One entry of a BBT leaf page, as the Advance Scan read it.
struct BlockListEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint32_t cb = 0; // the 16-bit cb of the BBT entry
};

// One node of either index's node tree. Engine A's nodes point at BlockRef records, engine B's at
// BlockListEntry records.
template <class Block>
struct BasicNodeEntry {
    uint64_t nid = 0;
    uint32_t nidParent = 0;
    bool bAtRootLevel = false; // linked into the root-level sibling list
    const Block* pSubnodeBlock = nullptr; // null when the block was not found or the id was 0
    const Block* pDataBlock = nullptr;
    int32_t nChildren = 0;   // children linked under this node
    int32_t bSwept = 0;      // sweep flag (engine A); 0 for the copies made for duplicate blocks
    int32_t bUntried = 1;    // cleared by the reader that takes this copy of a NID (engine A)

    BasicNodeEntry* pPrevSibling = nullptr;
    BasicNodeEntry* pNextSibling = nullptr;
    BasicNodeEntry* pParent = nullptr;
    BasicNodeEntry* pFirstChild = nullptr;
    BasicNodeEntry* pLastChild = nullptr;
};

using NodeEntry = BasicNodeEntry<BlockRef>;              // engine A (normal scan)
using AdvanceNodeEntry = BasicNodeEntry<BlockListEntry>; // engine B (Advance Scan)

// The node tree of an index: nodes without a parent stand at the root level as a sibling list;
// every other node is in its parent's child list in the order of linking. A side index by NID
// answers lookups without walking the tree: a flat table holds the first node made with each NID,
// and the rare further nodes of a NID wait in an overflow map.
template <class Node>
class NodeTree {
public:
    // A new node, not yet linked anywhere.
    Node* NewNode(uint64_t nid, uint32_t nidParent);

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
    size_t size() const { return m_nodes.size(); }
    bool empty() const { return m_nodes.empty(); }

    // Releases every node; the tree is empty afterwards. Safe to call again.
    void Clear();

    // Depth-first pre-order walk over the linked tree, without recursion.
    template <class Fn>
    void ForEachPreOrder(Fn&& fn) const
    {
        for (Node* n = m_pFirst; n; n = NextPreOrder(n))
            fn(n);
    }
    static Node* NextPreOrder(Node* n);

private:
    uint64_t NidOf(uint32_t number) const { return m_nodes[number].nid; }

    ChunkedStore<Node> m_nodes;
    FlatIdIndex m_byNid;                                            // first node of a NID, by number
    std::unordered_map<uint64_t, std::vector<Node*>> m_moreByNid;   // its further nodes, in order made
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
    BlockRef* Insert(const BlockRef& block, BlockRef** first = nullptr);
    // The first record stored under exactly `bid`, or null.
    const BlockRef* Find(uint64_t bid) const;
    BlockRef* Find(uint64_t bid);
    bool empty() const { return m_blocks.empty(); }
    size_t size() const { return m_blocks.size(); }
    void Clear();

    // Every record in the order stored.
    template <class Fn>
    void ForEach(Fn&& fn) const
    {
        m_blocks.ForEach(fn);
    }

private:
    uint32_t FindRecord(uint64_t bid) const;

    ChunkedStore<BlockRef> m_blocks;
    FlatIdIndex m_first; // the first record of each id, by number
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

    // Inserts into the tree of the block's id range; null when not kept.
    BlockRef* InsertBlock(const BlockRef& block);
    bool HasBlocks() const;
    size_t BlockCount() const;
};

// The block list of a PstIndex: in BBT order, with a side index to the first entry of each id.
class BlockList {
public:
    BlockListEntry* Append(const BlockListEntry& entry);
    const BlockListEntry* FindFirst(uint64_t bid) const;
    const BlockListEntry* First() const { return m_entries.empty() ? nullptr : &m_entries.front(); }
    const BlockListEntry* Last() const { return m_entries.empty() ? nullptr : &m_entries.back(); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void Clear();

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    std::deque<BlockListEntry> m_entries;
    std::unordered_map<uint64_t, const BlockListEntry*> m_first;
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
    Node& n = m_nodes.push_back(Node{});
    n.nid = nid;
    n.nidParent = nidParent;
    const bool numbered = number < FlatIdIndex::kNone;
    if (!numbered ||
        !m_byNid.Insert(nid, static_cast<uint32_t>(number), [this](uint32_t i) { return NidOf(i); }).second)
        m_moreByNid[nid].push_back(&n);
    return &n;
}

template <class Node>
void NodeTree<Node>::AppendAtRoot(Node* node)
{
    node->pParent = nullptr;
    node->pNextSibling = nullptr;
    node->pPrevSibling = m_pLast;
    if (m_pLast)
        m_pLast->pNextSibling = node;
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
    if (node->pFirstChild)
        for (const Node* up = parent; up; up = up->pParent)
            if (up == node)
                return false;
    node->pParent = parent;
    node->pNextSibling = nullptr;
    node->pPrevSibling = parent->pLastChild;
    if (parent->pLastChild)
        parent->pLastChild->pNextSibling = node;
    else
        parent->pFirstChild = node;
    parent->pLastChild = node;
    ++parent->nChildren;
    return true;
}

template <class Node>
void NodeTree<Node>::UnlinkFromParent(Node* node)
{
    Node* parent = node->pParent;
    if (!parent)
        return;
    if (node->pPrevSibling)
        node->pPrevSibling->pNextSibling = node->pNextSibling;
    else
        parent->pFirstChild = node->pNextSibling;
    if (node->pNextSibling)
        node->pNextSibling->pPrevSibling = node->pPrevSibling;
    else
        parent->pLastChild = node->pPrevSibling;
    node->pParent = nullptr;
    node->pPrevSibling = nullptr;
    node->pNextSibling = nullptr;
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
Node* NodeTree<Node>::NextPreOrder(Node* n)
{
    if (n->pFirstChild)
        return n->pFirstChild;
    while (n) {
        if (n->pNextSibling)
            return n->pNextSibling;
        n = n->pParent;
    }
    return nullptr;
}

template <class Node>
Node* NodeTree<Node>::FindFirst(uint64_t nid) const
{
    Node* only = nullptr;
    int linked = 0;
    const auto consider = [&](Node* n) {
        if (IsLinked(n)) {
            only = n;
            ++linked;
        }
    };
    const uint32_t first = m_byNid.Find(nid, [this](uint32_t i) { return NidOf(i); });
    if (first != FlatIdIndex::kNone)
        consider(m_nodes.At(first));
    if (!m_moreByNid.empty()) {
        if (const auto more = m_moreByNid.find(nid); more != m_moreByNid.end())
            for (Node* n : more->second)
                consider(n);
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
    std::unordered_map<uint64_t, std::vector<Node*>>().swap(m_moreByNid);
    m_nodes.clear();
    m_pFirst = m_pLast = nullptr;
}
