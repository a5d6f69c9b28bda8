/*
 * Packs small items into the blocks of a heap and keeps sorted key and record tables inside that
 * heap. HeapWriter names an item by block and slot in a 32-bit id and flags changed blocks dirty;
 * its Store hands those to a BlockStream. BthWriter holds keys and records in two parallel sorted
 * arrays cut into leaves, and its Store turns changed leaves, the index above them and the header
 * into heap items. It therefore has to run before HeapWriter::Store, or the stream misses its
 * changes. Stored blocks may be dropped from memory and are read back on use.
 */
#include "HeapWriter.h"

#include <algorithm>

#include "PstTypes.h"

namespace pstwriter {
namespace {
constexpr size_t kMaxItemsPerBlock = 2047; // hidIndex has 11 bits
constexpr uint8_t kHeapSig = ndb::kHeapSignature;
using Hnhdr = ndb::HeapHeaderLayout;

// The slot is stored one-based from bit 5, so slot 0 of block 1 becomes 0x10020 and an index of
// zero names no item. The last slot, 2046, gives 0xFFE0 and stays clear of the block number.
uint32_t MakeHid(size_t block, size_t item)
{
    return static_cast<uint32_t>((block << 16) | ((item + 1) << 5));
}
// Blocks 8, 136, 264 and so on carry the fill levels of the 128 blocks that start with themselves;
// block 0 carries those of blocks 0 to 7.
bool IsBitmapBlock(size_t i) { return i >= 8 && (i - 8) % 128 == 0; }
} // namespace

size_t HeapWriter::HeaderSize(size_t block) const
{
    if (block == 0)
        return Hnhdr::cbHeader;                 // HNHDR
    // 66 is the two-byte page map offset plus 64 bytes of half-byte fill levels, enough for 128
    // blocks.
    return IsBitmapBlock(block) ? 66 : 2; // HNBITMAPHDR or HNPAGEHDR
}

// Size of the block as Serialize writes it: header, items, a pad byte when their sum is odd, two
// 2-byte counts, and one offset more than there are items. An ordinary block with items of 3 and 4
// bytes takes 2 + 7 + 1 + 4 + 6 = 20.
size_t HeapWriter::Footprint(const Block& b, size_t block, size_t extraItems, size_t extraBytes) const
{
    const size_t body = HeaderSize(block) + b.Size() + extraBytes;
    return body + (body & 1) + 4 + 2 * (b.Count() + extraItems + 1);
}

// Ends are kept relative to the first item, without the block header, whose size Serialize adds.
void HeapWriter::Block::Push(std::span<const uint8_t> item)
{
    data.insert(data.end(), item.begin(), item.end());
    ends.push_back(static_cast<uint32_t>(data.size()));
}

// Resizes the item in place and moves the bytes behind it, so the other items keep their slots and
// ids. Only the ends from i on shift, by the difference in size.
void HeapWriter::Block::Put(size_t i, std::span<const uint8_t> item)
{
    const size_t from = Begin(i), old = SizeOf(i);
    const auto at = data.begin() + static_cast<std::ptrdiff_t>(from);
    if (item.size() > old)
        data.insert(at + static_cast<std::ptrdiff_t>(old), item.size() - old, 0);
    else
        data.erase(at + static_cast<std::ptrdiff_t>(item.size()), at + static_cast<std::ptrdiff_t>(old));
    // The start is computed afresh because the insert may have moved the vector's storage and left
    // the earlier iterator invalid.
    std::copy(item.begin(), item.end(), data.begin() + static_cast<std::ptrdiff_t>(from));
    const int64_t delta = static_cast<int64_t>(item.size()) - static_cast<int64_t>(old);
    for (size_t k = i; k < ends.size(); ++k)
        ends[k] = static_cast<uint32_t>(static_cast<int64_t>(ends[k]) + delta);
}

// Looks for room in the last block alone and opens a new block when the item does not fit there;
// space freed in earlier blocks is left to Replace.
uint32_t HeapWriter::Allocate(Bytes item)
{
    if (item.size() > kMaxHeapItem)
        throw WriteError("a heap item of " + std::to_string(item.size()) + " bytes is too large");
    if (m_blocks.empty())
        m_blocks.emplace_back();
    size_t bi = m_blocks.size() - 1;
    Block* b = &Resident(bi);
    size_t slot = b->Count();
    // freeSlots counts the zero-length items, so the scan is skipped when there are none.
    if (b->freeSlots != 0)
        for (size_t i = 0; i < b->Count(); ++i)
            if (b->SizeOf(i) == 0) {
                slot = i;
                break;
            }
    // A reused slot already has its offset in the page map, so it needs no further entry and is
    // not held to the item limit. An empty item gets a new slot.
    const bool reuse = slot != b->Count() && !item.empty();
    if (Footprint(*b, bi, reuse ? 0 : 1, item.size()) > m_maxBlock || (!reuse && b->Count() >= kMaxItemsPerBlock)) {
        // The block number has to fit the upper 16 bits of an id.
        if (m_blocks.size() >= 0xFFFF)
            throw WriteError("a heap cannot have more blocks");
        m_blocks.emplace_back();
        bi = m_blocks.size() - 1;
        b = &m_blocks[bi];
        slot = b->Count();
    }
    b->dirty = true;
    if (slot != b->Count() && !item.empty()) {
        --b->freeSlots;
        b->Put(slot, item);
        return MakeHid(bi, slot);
    }
    if (item.empty())
        ++b->freeSlots;
    b->Push(item);
    return MakeHid(bi, b->Count() - 1);
}

// Resolves an id for a change: index comes back zero-based and the block's items are in memory on
// return. An unknown id throws here, where Get returns an empty span.
HeapWriter::Block& HeapWriter::At(uint32_t hid, size_t& index)
{
    const size_t bi = hid >> 16;
    index = ((hid >> 5) & 0x7FF);
    if (bi >= m_blocks.size() || index == 0 || index > m_blocks[bi].Count())
        throw WriteError("a heap id does not exist");
    --index;
    return Resident(bi);
}

// Returns the block with its items in memory, reading them back if they were dropped. The block's
// fields are set only after the checks have passed, so a read that fails them leaves it marked
// dropped.
const HeapWriter::Block& HeapWriter::Resident(size_t block) const
{
    const Block& b = m_blocks[block];
    if (!b.dropped)
        return b;
    // The block as Serialize wrote it: the header, the items end to end, the page map.
    const Bytes d = m_readBlock(block);
    const size_t from = HeaderSize(block);
    const size_t ibHnpm = d.size() >= 2 ? le::U16(&d[0]) : 0;
    if (d.size() < from + b.Size() || ibHnpm + 4 + 2 * (b.Count() + 1) > d.size() || le::U16(&d[ibHnpm]) != b.Count())
        throw WriteError("a heap block read back is not what was written");
    std::vector<uint32_t> ends(b.Count());
    for (size_t i = 0; i < ends.size(); ++i) {
        // The map's entry at +4 is where item 0 begins, so the end of item i is one entry further,
        // at +6 + 2i. Offsets on disk count from the start of the block, those in memory from the
        // first item.
        const size_t end = le::U16(&d[ibHnpm + 6 + 2 * i]);
        if (end < from || end - from > b.Size() || (i > 0 && end - from < ends[i - 1]))
            throw WriteError("a heap block read back is not what was written");
        ends[i] = static_cast<uint32_t>(end - from);
    }
    if (!ends.empty() && ends.back() != b.Size())
        throw WriteError("a heap block read back is not what was written");
    b.data.assign(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(from + b.Size()));
    b.ends = std::move(ends);
    b.dropped = false;
    return b;
}

// Does nothing until more than `keep` blocks could go, then drops all of them, not just the
// excess. The last block stays because Allocate works on it.
void HeapWriter::DropStoredBlocks(size_t keep)
{
    if (!m_readBlock || m_blocks.size() <= keep + 1)
        return;
    // A dirty block holds changes that its stored copy lacks, so it must stay in memory.
    const auto droppable = [](const Block& b) { return !b.dirty && !b.dropped; };
    if (static_cast<size_t>(std::count_if(m_blocks.begin(), m_blocks.end() - 1, droppable)) <= keep)
        return;
    for (size_t i = 0; i + 1 < m_blocks.size(); ++i) {
        Block& b = m_blocks[i];
        if (!b.dirty && !b.dropped) {
            // Count and size are taken while the vectors are still full; Resident checks what it
            // reads back against them.
            b.droppedCount = static_cast<uint16_t>(b.Count());
            b.droppedSize = static_cast<uint32_t>(b.Size());
            Bytes().swap(b.data);
            std::vector<uint32_t>().swap(b.ends);
            b.dropped = true;
        }
    }
}

// Keeps the id when the block has room for the new size. Otherwise the item moves to the last
// block or a new one, so the caller must store the returned id wherever the old one was referred
// to.
uint32_t HeapWriter::Replace(uint32_t hid, Bytes item)
{
    if (item.size() > kMaxHeapItem)
        throw WriteError("a heap item of " + std::to_string(item.size()) + " bytes is too large");
    size_t index = 0;
    Block& b = At(hid, index);
    const size_t bi = hid >> 16;
    const size_t old = b.SizeOf(index);
    if (Footprint(b, bi, 0, item.size()) - old <= m_maxBlock) {
        // An empty item counts as a free slot, so the count changes when the item goes from empty
        // to filled or back.
        b.freeSlots = b.freeSlots - (old == 0) + item.empty();
        b.Put(index, item);
        b.dirty = true;
        return hid;
    }
    Free(hid);
    return Allocate(std::move(item));
}

// Shrinks the item to zero length but leaves its slot, since removing the slot would renumber the
// items after it. A slot that is already empty is not counted twice.
void HeapWriter::Free(uint32_t hid)
{
    size_t index = 0;
    Block& b = At(hid, index);
    if (b.SizeOf(index) != 0)
        ++b.freeSlots;
    b.Put(index, {});
    b.dirty = true;
}

// The span points into the block's own memory, so a change to that block or a call that drops it
// makes the span stale.
std::span<const uint8_t> HeapWriter::Get(uint32_t hid) const
{
    const size_t bi = hid >> 16, index = (hid >> 5) & 0x7FF;
    if (bi >= m_blocks.size() || index == 0 || index > m_blocks[bi].Count())
        return {};
    return Resident(bi).Item(index - 1);
}

void HeapWriter::SetRoot(uint32_t hid)
{
    if (m_blocks.empty())
        m_blocks.emplace_back();
    // The root id is part of block 0's header, so that block must be written again wherever the
    // root item itself lies.
    if (m_root != hid)
        m_blocks[0].dirty = true;
    m_root = hid;
}

// Maps free bytes to a level from 0 (3584 or more free) to 15 (fewer than 8): 3000 free bytes miss
// the first limit, reach 2560 and give 1.
uint8_t HeapWriter::FillLevel(size_t freeBytes)
{
    static constexpr size_t kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t i = 0; i < 15; ++i)
        if (freeBytes >= kLimits[i])
            return i;
    return 15;
}

// Offsets in the page map count from the start of the block. For block 1 with items of 3 and 4
// bytes the items end at 9, a pad byte puts the map at 10, and it reads 2 items, 0 freed, then 2,
// 5, 9.
Bytes HeapWriter::Serialize(size_t block) const
{
    const Block& b = Resident(block);
    Bytes out;
    out.reserve(Footprint(b, block, 0, 0));
    out.resize(HeaderSize(block), 0);
    const size_t header = out.size();
    AppendBytes(out, b.data);
    if (out.size() & 1)
        out.push_back(0);
    const uint16_t ibHnpm = static_cast<uint16_t>(out.size());
    Append16(out, static_cast<uint16_t>(b.Count()));
    uint16_t freed = 0;
    for (size_t i = 0; i < b.Count(); ++i)
        freed += b.SizeOf(i) == 0;
    Append16(out, freed);
    Append16(out, static_cast<uint16_t>(header));
    for (uint32_t end : b.ends)
        Append16(out, static_cast<uint16_t>(header + end));
    Put16(&out[0], ibHnpm);
    // Two levels share a byte, the even one in the low half. The OR relies on the header having
    // been zeroed, and the levels are those Store computed beforehand.
    auto putFill = [&](size_t at, size_t first, size_t count) {
        for (size_t i = 0; i < count && first + i < m_blocks.size(); ++i) {
            const uint8_t level = m_blocks[first + i].fill;
            out[at + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? level : level << 4);
        }
    };
    if (block == 0) {
        out[Hnhdr::ibSig] = kHeapSig;
        out[Hnhdr::ibClientSig] = m_clientSig;
        Put32(&out[Hnhdr::ibUserRoot], m_root);
        putFill(Hnhdr::ibFillLevel, 0, 8);
    } else if (IsBitmapBlock(block)) {
        putFill(2, block, 128);
    }
    return out;
}

void HeapWriter::Store(BlockStream& stream)
{
    if (m_blocks.empty())
        m_blocks.emplace_back();
    // The levels of all blocks are settled before any block is written. A level is kept in a block
    // at or before the one it describes, so in a single pass block 0 could already be out when the
    // level of block 5 changes.
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        Block& b = m_blocks[i];
        const size_t used = Footprint(b, i, 0, 0);
        const uint8_t level = FillLevel(m_maxBlock > used ? m_maxBlock - used : 0);
        if (level != b.fill) {
            b.fill = level;
            // Picks the block that carries the level: for block 200 that is 8 + 192 / 128 * 128 =
            // 136.
            m_blocks[i < 8 ? 0 : 8 + (i - 8) / 128 * 128].dirty = true;
        }
    }
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i].dirty) {
            stream.Set(i, Serialize(i));
            m_blocks[i].dirty = false;
        }
    }
    // Cuts off blocks that the stream may still have from a longer heap.
    stream.Truncate(m_blocks.size());
}

// Takes over a heap read from disk, with its blocks clean. Returns false for an empty list, a
// wrong signature, or a page map or item that does not fit its block; the blocks read up to then
// remain in m_blocks.
bool HeapWriter::Load(const std::vector<Bytes>& blocks)
{
    m_blocks.clear();
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const Bytes& d = blocks[bi];
        if (d.size() < HeaderSize(bi))
            return false;
        const size_t ibHnpm = le::U16(&d[0]);
        if (ibHnpm + 4 > d.size())
            return false;
        const size_t cAlloc = le::U16(&d[ibHnpm]);
        if (ibHnpm + 4 + 2 * (cAlloc + 1) > d.size() || cAlloc > kMaxItemsPerBlock)
            return false;
        if (bi == 0) {
            if (d[Hnhdr::ibSig] != kHeapSig)
                return false;
            m_clientSig = d[Hnhdr::ibClientSig];
            m_root = le::U32(&d[Hnhdr::ibUserRoot]);
        }
        Block b;
        b.dirty = false;
        for (size_t i = 0; i < cAlloc; ++i) {
            const size_t from = le::U16(&d[ibHnpm + 4 + 2 * i]);
            const size_t to = le::U16(&d[ibHnpm + 4 + 2 * (i + 1)]);
            if (from > to || to > ibHnpm)
                return false;
            b.Push(std::span(d).subspan(from, to - from));
            b.freeSlots += from == to;
        }
        m_blocks.push_back(std::move(b));
    }
    for (size_t i = 0; i < m_blocks.size(); ++i) { // the fill levels as they are on disk
        Block& b = m_blocks[i];
        const size_t used = Footprint(b, i, 0, 0);
        // The level is computed the way Store does it, not read from the header, so a Store
        // without changes finds no difference and writes nothing.
        b.fill = FillLevel(m_maxBlock > used ? m_maxBlock - used : 0);
    }
    return !m_blocks.empty();
}

// --- BTH ---------------------------------------------------------------------------------------

BthWriter::BthWriter(HeapWriter& heap, uint8_t cbKey, uint8_t cbEnt) : m_heap(&heap), m_cbKey(cbKey), m_cbEnt(cbEnt)
{
    // Eight zero bytes hold the header's place until Store fills them in.
    m_header = m_heap->Allocate(Bytes(8, 0));
}

// Reads the whole table into the sorted arrays and remembers which heap items held its leaves and
// index, so that Store can replace them. Keys are limited to 8 bytes because they are held as
// 64-bit numbers.
BthWriter BthWriter::Load(HeapWriter& heap, uint32_t headerHid)
{
    const std::span<const uint8_t> h = heap.Get(headerHid);
    if (h.size() < 8 || h[0] != bTypeBTH || h[1] == 0 || h[1] > 8 || h[2] == 0)
        throw WriteError("a BTH header is damaged");
    BthWriter bth(heap, h[1], h[2], headerHid);
    const size_t levels = h[3];
    const uint32_t root = le::U32(&h[4]);
    bth.m_levels = static_cast<uint8_t>(levels);
    bth.m_rootHid = root;
    auto readKey = [&](const uint8_t* p) {
        uint64_t k = 0;
        for (size_t i = 0; i < bth.m_cbKey; ++i)
            k |= static_cast<uint64_t>(p[i]) << (8 * i);
        return k;
    };
    // Descends until `level` reaches 0, where the items hold records instead of child ids. The
    // depth check bounds the recursion, as the level count comes from the file. Bytes at the end
    // too short for an entry are ignored.
    auto walk = [&](auto& self, uint32_t hid, size_t level, int depth) -> void {
        if (depth > 8)
            throw WriteError("a BTH is nested too deep");
        const std::span<const uint8_t> d = heap.Get(hid);
        if (level == 0) {
            const size_t rec = bth.m_cbKey + bth.m_cbEnt;
            Leaf leaf;
            leaf.hid = hid;
            leaf.dirty = false;
            for (size_t at = 0; at + rec <= d.size(); at += rec) {
                const uint64_t key = readKey(&d[at]);
                if (leaf.count == 0)
                    leaf.firstKey = key;
                size_t pos = 0;
                bth.Put(key, d.subspan(at + bth.m_cbKey, bth.m_cbEnt), pos);
                ++leaf.count;
            }
            if (leaf.count)
                bth.m_leaves.push_back(leaf);
            return;
        }
        bth.m_index.push_back(hid);
        const size_t rec = bth.m_cbKey + 4;
        for (size_t at = 0; at + rec <= d.size(); at += rec)
            self(self, le::U32(&d[at + bth.m_cbKey]), level - 1, depth + 1);
    };
    // A root of zero means a table without records.
    if (root)
        walk(walk, root, levels, 0);
    bth.m_dirty = false;
    return bth;
}

// Finds the last leaf whose first key is not above the key. A key below all leaves belongs to leaf
// 0, whose first key Set then lowers.
size_t BthWriter::LeafIndex(uint64_t key) const
{
    auto it = std::upper_bound(m_leaves.begin(), m_leaves.end(), key,
                               [](uint64_t k, const Leaf& l) { return k < l.firstKey; });
    return it == m_leaves.begin() ? 0 : static_cast<size_t>(it - m_leaves.begin() - 1);
}

size_t BthWriter::Position(uint64_t key) const
{
    if (!m_keys.empty() && m_keys.back() < key) // keys mostly come in order
        return m_keys.size();
    return static_cast<size_t>(std::lower_bound(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
}

// Overwrites the record of a known key or inserts a new one, and returns true only for an insert;
// `at` gets the position either way. The record must be m_cbEnt bytes long, or the records no
// longer line up with the keys.
bool BthWriter::Put(uint64_t key, std::span<const uint8_t> record, size_t& at)
{
    at = Position(key);
    const auto rec = m_records.begin() + static_cast<std::ptrdiff_t>(at * m_cbEnt);
    if (at < m_keys.size() && m_keys[at] == key) {
        std::copy(record.begin(), record.end(), rec);
        return false;
    }
    m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(at), key);
    m_records.insert(rec, record.begin(), record.end());
    return true;
}

// The span points into m_records, so the next Set or Erase may make it stale.
std::span<const uint8_t> BthWriter::Find(uint64_t key) const
{
    const size_t at = Position(key);
    if (at == m_keys.size() || m_keys[at] != key)
        return {};
    return std::span(m_records).subspan(at * m_cbEnt, m_cbEnt);
}

std::vector<std::pair<uint64_t, Bytes>> BthWriter::Records() const
{
    std::vector<std::pair<uint64_t, Bytes>> out;
    out.reserve(m_keys.size());
    for (size_t i = 0; i < m_keys.size(); ++i) {
        const auto rec = m_records.begin() + static_cast<std::ptrdiff_t>(i * m_cbEnt);
        out.emplace_back(m_keys[i], Bytes(rec, rec + m_cbEnt));
    }
    return out;
}

// Cuts the record or pads it with zeros to the fixed length. The arrays are updated first, then
// the leaf that covers the key, which is split once its bytes would exceed one heap item.
void BthWriter::Set(uint64_t key, Bytes record)
{
    record.resize(m_cbEnt, 0);
    size_t at = 0;
    const bool inserted = Put(key, record, at);
    m_dirty = true;
    if (m_leaves.empty()) {
        m_leaves.push_back(Leaf{key, 0, 0, true});
    }
    const size_t li = LeafIndex(key);
    Leaf& leaf = m_leaves[li];
    leaf.dirty = true;
    if (key < leaf.firstKey)
        leaf.firstKey = key;
    if (!inserted)
        return;
    ++leaf.count;
    const size_t cap = kMaxHeapItem / (m_cbKey + m_cbEnt);
    if (leaf.count <= cap)
        return;
    // Split: appending keeps the left leaf full, otherwise the leaf is halved.
    const size_t first = Position(leaf.firstKey);
    // The new key is last in its leaf when no key follows it or the next one already belongs to
    // the next leaf. With room for 4 records, a fifth splits 4 and 1 at the end, otherwise 2 and
    // 3.
    const bool atEnd = at + 1 == m_keys.size() || (li + 1 < m_leaves.size() && m_keys[at + 1] >= m_leaves[li + 1].firstKey);
    const size_t keep = atEnd ? leaf.count - 1 : leaf.count / 2;
    Leaf right{m_keys[first + keep], 0, leaf.count - keep, true};
    // The count is set before the insert, which may move the leaves and leave the reference `leaf`
    // dangling.
    leaf.count = keep;
    m_leaves.insert(m_leaves.begin() + static_cast<std::ptrdiff_t>(li + 1), right);
}

void BthWriter::Erase(uint64_t key)
{
    const size_t at = Position(key);
    if (at == m_keys.size() || m_keys[at] != key)
        return;
    const size_t li = LeafIndex(key);
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(at));
    const auto rec = m_records.begin() + static_cast<std::ptrdiff_t>(at * m_cbEnt);
    m_records.erase(rec, rec + m_cbEnt);
    m_dirty = true;
    Leaf& leaf = m_leaves[li];
    leaf.dirty = true;
    // An emptied leaf gives its heap item back at once; the index still names that item until
    // Store rewrites it.
    if (--leaf.count == 0) {
        if (leaf.hid)
            m_heap->Free(leaf.hid);
        m_leaves.erase(m_leaves.begin() + static_cast<std::ptrdiff_t>(li));
    } else if (key == leaf.firstKey) {
        // The erase moved the next key to `at`, and it belongs to this leaf because the leaf still
        // has records.
        leaf.firstKey = m_keys[at];
    }
}

Bytes BthWriter::LeafBytes(size_t from, size_t count) const
{
    Bytes out;
    out.reserve(count * (m_cbKey + m_cbEnt));
    for (size_t i = from; i < std::min(from + count, m_keys.size()); ++i) {
        for (size_t b = 0; b < m_cbKey; ++b)
            out.push_back(static_cast<uint8_t>(m_keys[i] >> (8 * b)));
        const auto rec = m_records.begin() + static_cast<std::ptrdiff_t>(i * m_cbEnt);
        out.insert(out.end(), rec, rec + m_cbEnt);
    }
    return out;
}

// Works from the bottom up, because each level stores the heap ids of the one below and Replace
// may hand out a new id.
void BthWriter::Store()
{
    if (!m_dirty)
        return;
    for (Leaf& leaf : m_leaves) {
        if (!leaf.dirty)
            continue;
        Bytes bytes = LeafBytes(Position(leaf.firstKey), leaf.count);
        const uint32_t hid = leaf.hid ? m_heap->Replace(leaf.hid, std::move(bytes)) : m_heap->Allocate(std::move(bytes));
        leaf.hid = hid;
        leaf.dirty = false;
    }
    // The index levels over the leaves: small, so written again whenever the leaves changed.
    std::vector<std::pair<uint64_t, uint32_t>> level;
    for (const Leaf& leaf : m_leaves)
        level.emplace_back(leaf.firstKey, leaf.hid);
    std::vector<uint32_t> oldIndex = std::move(m_index);
    m_index.clear();
    size_t reuse = 0;
    uint8_t levels = 0;
    const size_t cap = kMaxHeapItem / (m_cbKey + 4u);
    // Each pass packs one level into index items until a single entry is left. If an item held 4
    // entries, 10 leaves would give 3 items and then 1, so two levels; a single leaf needs none
    // and is the root itself.
    while (level.size() > 1) {
        std::vector<std::pair<uint64_t, uint32_t>> up;
        for (size_t first = 0; first < level.size(); first += cap) {
            Bytes bytes;
            for (size_t i = first; i < std::min(level.size(), first + cap); ++i) {
                for (size_t b = 0; b < m_cbKey; ++b)
                    bytes.push_back(static_cast<uint8_t>(level[i].first >> (8 * b)));
                Append32(bytes, level[i].second);
            }
            // Items of the old index are used up first, so rewriting the index does not leave them
            // behind in the heap.
            const uint32_t hid = reuse < oldIndex.size() ? m_heap->Replace(oldIndex[reuse++], std::move(bytes))
                                                         : m_heap->Allocate(std::move(bytes));
            m_index.push_back(hid);
            up.emplace_back(level[first].first, hid);
        }
        level = std::move(up);
        ++levels;
    }
    // The index has become smaller, so the old items it no longer needs are freed.
    for (; reuse < oldIndex.size(); ++reuse)
        m_heap->Free(oldIndex[reuse]);
    m_levels = levels;
    // Without leaves the root is zero, which Load takes as an empty table.
    m_rootHid = level.empty() ? 0 : level.front().second;
    Bytes header{bTypeBTH, m_cbKey, m_cbEnt, m_levels};
    Append32(header, m_rootHid);
    m_header = m_heap->Replace(m_header, std::move(header));
    m_dirty = false;
}

} // namespace pstwriter
