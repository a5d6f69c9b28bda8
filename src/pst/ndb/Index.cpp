#include "Index.h"

#include <climits>

int BlockTreeFor(uint64_t bid)
{
    if (bid == 0)
        return -1;
    if (bid <= 0xFFFF)
        return 0;
    if (bid <= 0x5FFFFF)
        return 1;
    if (bid <= 0xAFFFFF)
        return 2;
    if (bid <= 0xFFFFFF)
        return 3;
    if (bid <= 0x14FFFFF)
        return 4;
    return 5;
}

void FlatIdIndex::Grow()
{
    const size_t capacity = m_slots.empty() ? 16 : m_slots.size() * 2;
    Slots grown(capacity, 0);
    const size_t mask = capacity - 1;
    for (const uint64_t slot : m_slots) {
        if (slot == 0)
            continue;
        size_t i = static_cast<uint32_t>(slot >> 32) & mask;
        while (grown[i] != 0)
            i = (i + 1) & mask;
        grown[i] = slot;
    }
    m_slots = std::move(grown);
    m_mask = mask;
}

BlockRef* BlockTree::InsertHashed(uint32_t hash, const BlockRef& block, BlockRef** first)
{
    if (first)
        *first = nullptr;
    const size_t number = m_blocks.size();
    if (block.bid == 0)
        return nullptr;
    if (number >= FlatIdIndex::kNone) { // as many records as the table can number: only look up
        if (first)
            *first = Find(block.bid);
        return nullptr;
    }
    const auto [record, inserted] = m_first.InsertNextHashed(hash, block.bid, static_cast<uint32_t>(number),
                                                         [this](uint32_t i) { return m_blocks[i].bid; });
    if (inserted) {
        BlockRef& stored = m_blocks.push_back(block);
        stored.nextDuplicate = BlockRef::kNoDuplicate;
        return &stored;
    }
    BlockRef& head = m_blocks[record];
    if (first)
        *first = &head;
    if (head.ib == block.ib && head.cb == static_cast<uint16_t>(block.cb))
        return nullptr;
    BlockRef& stored = m_blocks.push_back(block);
    stored.nextDuplicate = head.nextDuplicate;
    head.nextDuplicate = static_cast<uint32_t>(number);
    return &stored;
}

uint32_t BlockTree::FindRecord(uint64_t bid) const
{
    return m_first.Find(bid, [this](uint32_t i) { return m_blocks[i].bid; });
}

const BlockRef* BlockTree::Find(uint64_t bid) const
{
    const uint32_t record = FindRecord(bid);
    return record == FlatIdIndex::kNone ? nullptr : &m_blocks[record];
}

BlockRef* BlockTree::Find(uint64_t bid)
{
    const uint32_t record = FindRecord(bid);
    return record == FlatIdIndex::kNone ? nullptr : &m_blocks[record];
}

void BlockTree::Clear()
{
    m_first.Clear();
    m_blocks.clear();
}

BlockRef* PstNodeIndex::InsertBlock(const BlockRef& block)
{
    const int tree = BlockTreeFor(block.bid);
    return tree < 0 ? nullptr : blockTrees[static_cast<size_t>(tree)].Insert(block);
}

const BlockRef* PstNodeIndex::NextDuplicate(const BlockRef* block) const
{
    const int tree = block ? BlockTreeFor(block->bid) : -1;
    return tree < 0 ? nullptr : blockTrees[static_cast<size_t>(tree)].NextDuplicate(*block);
}

bool PstNodeIndex::HasBlocks() const
{
    for (const BlockTree& t : blockTrees)
        if (!t.empty())
            return true;
    return false;
}

size_t PstNodeIndex::BlockCount() const
{
    size_t n = 0;
    for (const BlockTree& t : blockTrees)
        n += t.size();
    return n;
}

BlockListEntry* BlockList::Append(const BlockListEntry& entry)
{
    if (m_entries.size() >= kMaxEntries)
        throw std::length_error("too many blocks for the block list");
    const auto number = static_cast<uint32_t>(m_entries.size());
    BlockListEntry& stored = m_entries.push_back(entry);
    m_first.Insert(entry.bid, number, [this](uint32_t r) { return m_entries[r].bid; });
    return &stored;
}

const BlockListEntry* BlockList::FindFirst(uint64_t bid) const
{
    const uint32_t number = m_first.Find(bid, [this](uint32_t r) { return m_entries[r].bid; });
    return number == FlatIdIndex::kNone ? nullptr : m_entries.At(number);
}

void BlockList::Clear()
{
    m_first.Clear();
    m_entries.clear();
}

void PstIndex::Clear()
{
    blocks.Clear();
    nodes.Clear();
    namedProps.clear();
    namedPropTable.Clear();
    bbtLeafDepth = nbtLeafDepth = 0xFF;
    ibBbtRoot = ibNbtRoot = 0;
    bCryptMethod = NDB_CRYPT_NONE;
    bCompressedBlocks = false;
    bBbtLeafSeen = bNbtLeafSeen = 0;
}

void NamedPropTable::Build(const std::list<NamedPropEntry>& list)
{
    Clear();
    int32_t previous = INT32_MIN;
    for (const NamedPropEntry& e : list) {
        if (e.mappedId < previous) {
            Clear();
            m_bAscending = false;
            return;
        }
        previous = e.mappedId;
        if (e.mappedId < 0x8000)
            continue; // only the walk can find such an entry; Find walks for ids below the table
        const size_t slot = static_cast<size_t>(e.mappedId) - 0x8000;
        if (slot >= m_byPropIdx.size())
            m_byPropIdx.resize(slot + 1, nullptr);
        if (!m_byPropIdx[slot])
            m_byPropIdx[slot] = &e; // the walk stops at the first entry of an id
    }
    m_nBuiltSize = list.size();
    m_pBuiltFront = list.empty() ? nullptr : &list.front();
}

bool NamedPropTable::Matches(const std::list<NamedPropEntry>& list) const
{
    return m_bAscending && list.size() == m_nBuiltSize && (list.empty() ? nullptr : &list.front()) == m_pBuiltFront;
}

const NamedPropEntry* NamedPropTable::Find(const std::list<NamedPropEntry>& list, int32_t mappedId) const
{
    if (!Matches(list) || mappedId < 0x8000)
        return Walk(list, mappedId);
    const size_t slot = static_cast<size_t>(mappedId) - 0x8000;
    return slot < m_byPropIdx.size() ? m_byPropIdx[slot] : nullptr;
}

void NamedPropTable::Clear()
{
    m_byPropIdx.clear();
    m_nBuiltSize = 0;
    m_pBuiltFront = nullptr;
    m_bAscending = true;
}

const NamedPropEntry* NamedPropTable::Walk(const std::list<NamedPropEntry>& list, int32_t mappedId)
{
    for (const NamedPropEntry& e : list) {
        if (e.mappedId >= mappedId)
            return e.mappedId == mappedId ? &e : nullptr;
    }
    return nullptr;
}
