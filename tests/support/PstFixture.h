#pragma once
// A small in-memory builder of mailbox files for tests: a header and BBT/NBT pages (intermediate
// and leaf) with given entries, for ANSI files, Unicode files and Unicode files with 4 KB pages.
// Pages are laid out as [MS-PST] BTPAGEs (entries, cEnt, cEntMax, cbEnt, cLevel, page trailer with
// signature and CRC); what goes into them is the test's choice, damaged or not.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

#include "PstReadHelper.h"
#include "PstTypes.h"
#include "ndb/Crc.h"

namespace pstfixture {

enum class Flavour { Ansi, Unicode, Unicode4k };

// Intermediate entry (BTENTRY): the first key of the child page, its BID and offset.
struct BtEntry {
    uint64_t key = 0;
    uint64_t bid = 0;
    uint64_t ib = 0;
};

// BBT leaf entry (BBTENTRY).
struct BbtEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 2;
};

// NBT leaf entry (NBTENTRY).
struct NbtEntry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

// Where things lie in one flavour's pages and header.
struct Geometry {
    size_t cbPage;        // 512 or 4096
    size_t cbEntries;     // rgentries
    size_t cbCount;       // bytes of cEnt and of cEntMax (1, or 2 with 4 KB pages)
    size_t ibTrailer;     // PAGETRAILER
    size_t idSize;        // 4 (ANSI) or 8
    uint16_t wVer;
    size_t ibNbtRef;      // BREFNBT
    size_t ibBbtRef;      // BREFBBT
    size_t ibCrypt;
    uint64_t ibFirstPage; // where pages begin

    static Geometry Of(Flavour f)
    {
        switch (f) {
        case Flavour::Ansi:
            return {512, 496, 1, 500, 4, 14, 184, 192, 461, 0x4400};
        case Flavour::Unicode:
            return {512, 488, 1, 496, 8, 23, 216, 232, 513, 0x4400};
        case Flavour::Unicode4k:
            break;
        }
        return {4096, 4056, 2, 4072, 8, 36, 216, 232, 513, 0x5000}; // the 4 KB trailer fills the last 24 bytes
    }
};

class MailboxBuilder {
public:
    explicit MailboxBuilder(Flavour flavour, CryptMethod crypt = NDB_CRYPT_PERMUTE)
        : m_flavour(flavour), m_geo(Geometry::Of(flavour)), m_bytes(m_geo.ibFirstPage, 0)
    {
        PutU32(0, kPstMagic);
        PutU16(8, 0x4D53); // wMagicClient "SM"
        PutU16(10, m_geo.wVer);
        PutU16(12, 19);    // wVerClient
        m_bytes[14] = m_bytes[15] = 1;
        m_bytes[m_geo.ibCrypt] = crypt;
    }

    Flavour flavour() const { return m_flavour; }
    const Geometry& geometry() const { return m_geo; }
    // Entries that fit one page of each kind.
    size_t IntermediateCapacity() const { return m_geo.cbEntries / (3 * m_geo.idSize); }
    size_t BbtLeafCapacity() const { return m_geo.cbEntries / (3 * m_geo.idSize); }
    size_t NbtLeafCapacity() const { return m_geo.cbEntries / (4 * m_geo.idSize); }

    // A zeroed page at the end of the file; returns its offset.
    uint64_t NewPage()
    {
        const uint64_t ib = AlignedEnd(m_geo.cbPage);
        m_bytes.resize(ib + m_geo.cbPage, 0);
        return ib;
    }
    // Raw bytes at the end of the file, aligned; returns their offset.
    uint64_t AppendRaw(std::span<const uint8_t> data, size_t alignment = 64)
    {
        const uint64_t ib = AlignedEnd(alignment);
        m_bytes.resize(ib, 0);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return ib;
    }

    void WriteBbtIntermediate(uint64_t ib, std::span<const BtEntry> entries, uint8_t level = 1)
    {
        WriteIntermediate(ib, ptypeBBT, entries, level);
    }
    void WriteNbtIntermediate(uint64_t ib, std::span<const BtEntry> entries, uint8_t level = 1)
    {
        WriteIntermediate(ib, ptypeNBT, entries, level);
    }
    void WriteBbtLeaf(uint64_t ib, std::span<const BbtEntry> entries)
    {
        const size_t cbEntry = 3 * m_geo.idSize;
        Check(entries.size() * cbEntry);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = ib + i * cbEntry;
            PutId(at, entries[i].bid);
            PutId(at + m_geo.idSize, entries[i].ib);
            PutU16(at + 2 * m_geo.idSize, entries[i].cb);
            PutU16(at + 2 * m_geo.idSize + 2, entries[i].cRef);
        }
        Finish(ib, ptypeBBT, entries.size(), cbEntry, 0);
    }
    void WriteNbtLeaf(uint64_t ib, std::span<const NbtEntry> entries)
    {
        const size_t cbEntry = 4 * m_geo.idSize;
        Check(entries.size() * cbEntry);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = ib + i * cbEntry;
            PutId(at, entries[i].nid);
            PutId(at + m_geo.idSize, entries[i].bidData);
            PutId(at + 2 * m_geo.idSize, entries[i].bidSub);
            PutU32(at + 3 * m_geo.idSize, entries[i].nidParent);
        }
        Finish(ib, ptypeNBT, entries.size(), cbEntry, 0);
    }

    uint64_t AddBbtIntermediate(std::span<const BtEntry> e, uint8_t level = 1)
    {
        const uint64_t ib = NewPage();
        WriteBbtIntermediate(ib, e, level);
        return ib;
    }
    uint64_t AddNbtIntermediate(std::span<const BtEntry> e, uint8_t level = 1)
    {
        const uint64_t ib = NewPage();
        WriteNbtIntermediate(ib, e, level);
        return ib;
    }
    uint64_t AddBbtLeaf(std::span<const BbtEntry> e)
    {
        const uint64_t ib = NewPage();
        WriteBbtLeaf(ib, e);
        return ib;
    }
    uint64_t AddNbtLeaf(std::span<const NbtEntry> e)
    {
        const uint64_t ib = NewPage();
        WriteNbtLeaf(ib, e);
        return ib;
    }

    // The header's root references (BID of the root page is the one its trailer holds, or 0).
    void SetRoots(uint64_t ibNbtRoot, uint64_t ibBbtRoot)
    {
        PutId(m_geo.ibNbtRef, PageBid(ibNbtRoot));
        PutId(m_geo.ibNbtRef + m_geo.idSize, ibNbtRoot);
        PutId(m_geo.ibBbtRef, PageBid(ibBbtRoot));
        PutId(m_geo.ibBbtRef + m_geo.idSize, ibBbtRoot);
    }

    // The finished file: ibFileEof and the header CRCs filled in.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out = m_bytes;
        // ROOT: ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree, then BREFNBT.
        const size_t ibEof = m_geo.ibNbtRef - 4 * m_geo.idSize;
        PutIdInto(out, ibEof, out.size());
        PutU32Into(out, 4, ComputeCrc32(out.data() + 8, 471)); // dwCRCPartial
        if (m_flavour != Flavour::Ansi)
            PutU32Into(out, 524, ComputeCrc32(out.data() + 8, 516)); // dwCRCFull
        return out;
    }
    void WriteTo(const std::filesystem::path& path) const
    {
        const std::vector<uint8_t> out = Bytes();
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    // Direct access for damaging a file on purpose.
    std::vector<uint8_t>& raw() { return m_bytes; }

private:
    void WriteIntermediate(uint64_t ib, uint8_t ptype, std::span<const BtEntry> entries, uint8_t level)
    {
        const size_t cbEntry = 3 * m_geo.idSize;
        Check(entries.size() * cbEntry);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = ib + i * cbEntry;
            PutId(at, entries[i].key);
            PutId(at + m_geo.idSize, entries[i].bid);
            PutId(at + 2 * m_geo.idSize, entries[i].ib);
        }
        Finish(ib, ptype, entries.size(), cbEntry, level);
    }

    // cEnt, cEntMax, cbEnt, cLevel and the page trailer.
    void Finish(uint64_t ib, uint8_t ptype, size_t count, size_t cbEntry, uint8_t level)
    {
        size_t at = ib + m_geo.cbEntries;
        const size_t max = m_geo.cbEntries / cbEntry;
        if (m_geo.cbCount == 2) {
            PutU16(at, static_cast<uint16_t>(count));
            PutU16(at + 2, static_cast<uint16_t>(max));
            at += 4;
        } else {
            m_bytes[at] = static_cast<uint8_t>(count);
            m_bytes[at + 1] = static_cast<uint8_t>(max);
            at += 2;
        }
        m_bytes[at] = static_cast<uint8_t>(cbEntry);
        m_bytes[at + 1] = level;
        const size_t t = ib + m_geo.ibTrailer;
        const uint64_t bid = PageBid(ib);
        m_bytes[t] = m_bytes[t + 1] = ptype;
        PutU16(t + 2, static_cast<uint16_t>(((ib ^ bid) >> 16) ^ (ib ^ bid))); // wSig
        const uint32_t crc = ComputeCrc32(m_bytes.data() + ib, static_cast<uint32_t>(m_geo.ibTrailer));
        if (m_flavour == Flavour::Ansi) {
            PutU32(t + 4, static_cast<uint32_t>(bid));
            PutU32(t + 8, crc);
        } else {
            PutU32(t + 4, crc);
            PutU64(t + 8, bid);
        }
    }

    // Pages get BIDs from their offsets, so a reference and the page agree.
    static uint64_t PageBid(uint64_t ib) { return ib == 0 ? 0 : (ib >> 4) | 0x10000; }

    void Check(size_t cb) const
    {
        if (cb > m_geo.cbEntries)
            throw std::length_error("more entries than one page holds");
    }
    uint64_t AlignedEnd(size_t alignment) const
    {
        return (m_bytes.size() + alignment - 1) / alignment * alignment;
    }
    void PutU16(size_t at, uint16_t v) { PutU16Into(m_bytes, at, v); }
    void PutU32(size_t at, uint32_t v) { PutU32Into(m_bytes, at, v); }
    void PutU64(size_t at, uint64_t v)
    {
        PutU32(at, static_cast<uint32_t>(v));
        PutU32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    void PutId(size_t at, uint64_t v) { PutIdInto(m_bytes, at, v); }
    void PutIdInto(std::vector<uint8_t>& out, size_t at, uint64_t v) const
    {
        PutU32Into(out, at, static_cast<uint32_t>(v));
        if (m_geo.idSize == 8)
            PutU32Into(out, at + 4, static_cast<uint32_t>(v >> 32));
    }
    static void PutU16Into(std::vector<uint8_t>& out, size_t at, uint16_t v)
    {
        out.at(at) = static_cast<uint8_t>(v);
        out.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    static void PutU32Into(std::vector<uint8_t>& out, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }

    Flavour m_flavour;
    Geometry m_geo;
    std::vector<uint8_t> m_bytes;
};

} // namespace pstfixture

// --- LTP structures: blocks in memory behind an index, subnode blocks, heaps, PC and TC pieces.
#include <string>
#include <type_traits>

#include "ByteSource.h"
#include "ndb/Index.h"

namespace pstfixture {

// A file variant of the typed reader tests: the format and the index kind.
template <class F, class I>
struct Variant {
    using Format = F;
    using Index = I;
};

using Buffer = std::vector<uint8_t>;

inline void PutLe(Buffer& b, size_t at, uint64_t v, size_t width)
{
    if (b.size() < at + width)
        b.resize(at + width, 0);
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Appends `v` little-endian.
inline void AppendU16(Buffer& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(Buffer& b, uint32_t v)
{
    AppendU16(b, static_cast<uint16_t>(v));
    AppendU16(b, static_cast<uint16_t>(v >> 16));
}

// A stored multi-valued string of `values` (UTF-16LE, or 8-bit bytes).
inline std::vector<uint8_t> MultiValue(const std::vector<std::string>& values, bool utf16)
{
    std::vector<std::vector<uint8_t>> encoded;
    for (const std::string& v : values) {
        std::vector<uint8_t> e;
        for (const char c : v) {
            e.push_back(static_cast<uint8_t>(c));
            if (utf16)
                e.push_back(0);
        }
        encoded.push_back(std::move(e));
    }
    std::vector<uint8_t> out(4 + 4 * values.size());
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < encoded.size(); ++i) {
        put(4 + 4 * i, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), encoded[i].begin(), encoded[i].end());
    }
    return out;
}

inline Buffer Le(uint64_t v, size_t width)
{
    Buffer b;
    PutLe(b, 0, v, width);
    return b;
}
inline Buffer Cat(std::initializer_list<Buffer> parts)
{
    Buffer out;
    for (const Buffer& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Blocks stored one after another (64-byte aligned) and known to an index of either kind; the
// source ends with some spare bytes so no block is the last of the file.
template <class Index>
class BlockStore {
public:
    using Block = std::conditional_t<std::is_same_v<Index, PstNodeIndex>, BlockRef, BlockListEntry>;

    BlockStore() : m_bytes(64, 0xCC) {}

    const Block* Add(uint64_t bid, const Buffer& stored)
    {
        const uint64_t ib = m_bytes.size();
        m_bytes.insert(m_bytes.end(), stored.begin(), stored.end());
        m_bytes.resize((m_bytes.size() + 63) / 64 * 64, 0xCC);
        if constexpr (std::is_same_v<Index, PstNodeIndex>)
            return index.InsertBlock(BlockRef{bid, ib, static_cast<uint32_t>(stored.size())});
        else
            return index.blocks.Append(BlockListEntry{bid, ib, static_cast<uint32_t>(stored.size())});
    }
    const Block* Find(uint64_t bid) const
    {
        if constexpr (std::is_same_v<Index, PstNodeIndex>)
            return index.blockTrees[static_cast<size_t>(BlockTreeFor(bid))].Find(bid);
        else
            return index.blocks.FindFirst(bid);
    }
    MemoryByteSource Source() const
    {
        Buffer b = m_bytes;
        b.resize(b.size() + 64, 0xCC);
        return MemoryByteSource(std::move(b));
    }

    Index index;

private:
    Buffer m_bytes;
};

// Subnode blocks of a file with `idSize`-byte ids (4 ANSI, 8 Unicode).
struct SlEntry {
    uint64_t nid = 0, bidData = 0, bidSub = 0;
};
inline Buffer SlBlock(size_t idSize, const std::vector<SlEntry>& entries, int cEnt = -1)
{
    const size_t first = idSize == 8 ? 8 : 4;
    Buffer b(first, 0);
    b[0] = 0x02;
    b[1] = 0x00;
    PutLe(b, 2, cEnt < 0 ? entries.size() : static_cast<size_t>(cEnt), 2);
    for (const SlEntry& e : entries)
        b = Cat({b, Le(e.nid, idSize), Le(e.bidData, idSize), Le(e.bidSub, idSize)});
    return b;
}
inline Buffer SiBlock(size_t idSize, const std::vector<std::pair<uint64_t, uint64_t>>& entries) // nid, bid
{
    Buffer b = SlBlock(idSize, {});
    b[1] = 0x01;
    PutLe(b, 2, entries.size(), 2);
    for (const auto& [nid, bid] : entries)
        b = Cat({b, Le(nid, idSize), Le(bid, idSize)});
    return b;
}
inline Buffer XBlock(size_t idSize, const std::vector<uint64_t>& ids, uint8_t level = 1)
{
    Buffer b{0x01, level};
    PutLe(b, 2, ids.size(), 2);
    PutLe(b, 4, 0, 4); // lcbTotal, not used
    for (const uint64_t id : ids)
        b = Cat({b, Le(id, idSize)});
    return b;
}

// One block of a heap-on-node: items, then the page map.
class HeapPageBuilder {
public:
    explicit HeapPageBuilder(uint16_t blockIndex = 0) : m_blockIndex(blockIndex) {}

    // Adds an item; returns its HID.
    uint32_t Add(const Buffer& item)
    {
        m_items.push_back(item);
        return (static_cast<uint32_t>(m_blockIndex) << 16) | (static_cast<uint32_t>(m_items.size()) << 5);
    }
    // The first block (HNHDR) with its client signature and hidUserRoot; a later block when clientSig is 0.
    Buffer Build(uint8_t clientSig = 0, uint32_t hidUserRoot = 0) const
    {
        Buffer b(clientSig ? 12 : 2, 0);
        if (clientSig) {
            b[2] = 0xEC;
            b[3] = clientSig;
            PutLe(b, 4, hidUserRoot, 4);
        }
        std::vector<uint16_t> offsets{static_cast<uint16_t>(b.size())};
        for (const Buffer& item : m_items) {
            b.insert(b.end(), item.begin(), item.end());
            offsets.push_back(static_cast<uint16_t>(b.size()));
        }
        if (b.size() % 2)
            b.push_back(0);
        const size_t ibHnpm = b.size();
        PutLe(b, 0, ibHnpm, 2);
        b = Cat({b, Le(m_items.size(), 2), Le(0, 2)});
        for (const uint16_t o : offsets)
            b = Cat({b, Le(o, 2)});
        return b;
    }

private:
    uint16_t m_blockIndex;
    std::vector<Buffer> m_items;
};

inline Buffer BthHeader(uint8_t cbKey, uint8_t cbEnt, uint8_t levels, uint32_t hidRoot)
{
    return Cat({Buffer{0xB5, cbKey, cbEnt, levels}, Le(hidRoot, 4)});
}
inline Buffer PcRecord(uint16_t id, uint16_t type, uint32_t valueOrHnid)
{
    return Cat({Le(id, 2), Le(type, 2), Le(valueOrHnid, 4)});
}
struct TcColumn {
    uint16_t id = 0, type = 0, ibData = 0;
    uint8_t cbData = 4;
};
inline Buffer TcInfo(const std::vector<TcColumn>& cols, uint16_t rowSize, uint32_t hidRowIndex, uint32_t hnidRows)
{
    Buffer b{0x7C, static_cast<uint8_t>(cols.size())};
    b = Cat({b, Le(rowSize, 2), Le(rowSize, 2), Le(rowSize, 2), Le(rowSize, 2), Le(hidRowIndex, 4), Le(hnidRows, 4),
             Le(0, 4)});
    for (const TcColumn& c : cols)
        b = Cat({b, Le((static_cast<uint32_t>(c.id) << 16) | c.type, 4), Le(c.ibData, 2), Buffer{c.cbData, 0}});
    return b;
}

} // namespace pstfixture
