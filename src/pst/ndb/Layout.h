#pragma once
// The on-disk structures of the node database, each defined once for the reader, the whole-file
// sweep and the writer: the file header, the page and block trailers, the B-tree pages and their
// entries, the XBLOCK / SLBLOCK / SIBLOCK records, the allocation-map page and the heap-on-node
// signature. The ANSI and Unicode forms differ in the width of ids and offsets (Format::kIdSize of
// PstTypes.h) and in a few header offsets; each Read... / Write... moves one record between its bytes
// and its fields. The caller has checked that the bytes are there.
#include <cstddef>
#include <cstdint>
#include <span>

#include "PstTypes.h"

namespace ndb {

// --- File header ----------------------------------------------------------------------------------

// dwMagic 0, dwCRCPartial 4 (CRC of the 471 bytes from wMagicClient), wMagicClient 8 ("SM"), wVer 10,
// wVerClient 12, bPlatformCreate 14, bPlatformAccess 15; then the flavour's own fields. ROOT holds,
// after dwReserved, ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree, BREFNBT, BREFBBT (an id and an
// offset each) and fAMapValid, all ids and offsets of the flavour's width.
template <class Format>
struct HeaderLayout;

struct HeaderCommon {
    static constexpr size_t ibMagic = 0, ibCrcPartial = 4, ibMagicClient = 8, ibVer = 10, ibVerClient = 12;
    static constexpr size_t ibPlatformCreate = 14, ibPlatformAccess = 15;
    static constexpr size_t ibCrcPartialStart = 8, cbCrcPartial = 471;
    static constexpr uint16_t kMagicClient = 0x4D53; // "SM"
    static constexpr uint16_t kVerClient = 19;
};

template <class Format, size_t ibRootOffset>
struct RootLayout {
    static constexpr size_t W = Format::kIdSize;
    static constexpr size_t ibRoot = ibRootOffset;
    static constexpr size_t ibFileEof = ibRoot + 4;
    static constexpr size_t ibAMapLast = ibFileEof + W;
    static constexpr size_t ibAMapFree = ibFileEof + 2 * W;
    static constexpr size_t ibPMapFree = ibFileEof + 3 * W;
    static constexpr size_t ibNbtRootBid = ibFileEof + 4 * W, ibNbtRoot = ibFileEof + 5 * W;
    static constexpr size_t ibBbtRootBid = ibFileEof + 6 * W, ibBbtRoot = ibFileEof + 7 * W;
    static constexpr size_t ibAMapValid = ibFileEof + 8 * W;
};

template <>
struct HeaderLayout<AnsiFormat> : HeaderCommon, RootLayout<AnsiFormat, 164> {
    static constexpr size_t cbHeader = 512;
    static constexpr uint16_t kVer = 14;
    static constexpr size_t ibBidNextB = 24, ibBidNextP = 28, ibUnique = 32, ibRgnid = 36;
    static constexpr size_t ibRgbFM = 204, ibRgbFP = 332, ibSentinel = 460, ibCryptMethod = 461;
};

template <>
struct HeaderLayout<UnicodeFormat> : HeaderCommon, RootLayout<UnicodeFormat, 180> {
    static constexpr size_t cbHeader = 564;
    static constexpr uint16_t kVer = 23, kVer4k = 36;
    static constexpr size_t ibBidUnused = 24, ibBidNextP = 32, ibUnique = 40, ibRgnid = 44;
    static constexpr size_t ibRgbFM = 256, ibRgbFP = 384, ibSentinel = 512, ibCryptMethod = 513;
    static constexpr size_t ibBidNextB = 516, ibCrcFull = 524, cbCrcFull = 516;
};

static_assert(HeaderLayout<AnsiFormat>::ibNbtRoot == 188 && HeaderLayout<AnsiFormat>::ibBbtRoot == 196 &&
              HeaderLayout<AnsiFormat>::ibAMapValid == 200);
static_assert(HeaderLayout<UnicodeFormat>::ibNbtRoot == 224 && HeaderLayout<UnicodeFormat>::ibBbtRoot == 240 &&
              HeaderLayout<UnicodeFormat>::ibAMapValid == 248);

// --- Page geometry --------------------------------------------------------------------------------

// Where things lie in a page and a block of one flavour: 512-byte pages (ANSI, Unicode) or 4 KB
// pages (Unicode, wVer 36).
struct PageGeometry {
    size_t idSize;          // width of ids and offsets
    size_t cbPage;          // bytes of a page
    size_t cbTrailer;       // the page trailer at the end of the page
    size_t cbEntries;       // rgentries of a B-tree page
    size_t cbCount;         // width of cEnt and cEntMax (2 with 4 KB pages)
    size_t cbBlockTrailer;  // the block trailer at the end of a block's slots
    uint64_t cbBlockSlot;   // blocks start on and fill whole slots of this size
    size_t cbMaxBlockData;  // the most data one block holds
    size_t ibAMapBits;      // first bitmap byte of an allocation-map page (after ANSI's dwPadding)
    uint64_t cbAMapSlot;    // bytes that one bit of an allocation map stands for
    uint64_t ibFirstAMap;   // offset of the first allocation-map page

    constexpr size_t ibTrailer() const { return cbPage - cbTrailer; }
    // B-tree page: rgentries, then cEnt, cEntMax, cbEnt and cLevel.
    constexpr size_t ibCEnt() const { return cbEntries; }
    constexpr size_t ibCEntMax() const { return cbEntries + cbCount; }
    constexpr size_t ibCbEnt() const { return cbEntries + 2 * cbCount; }
    constexpr size_t ibCLevel() const { return ibCbEnt() + 1; }
    // Entries: BTENTRY (key, BREF), BBTENTRY (BREF, cb, cRef, padding), NBTENTRY (nid, bidData,
    // bidSub, nidParent, padding).
    constexpr size_t cbBtEntry() const { return 3 * idSize; }
    constexpr size_t cbBbtEntry() const { return 3 * idSize; }
    constexpr size_t cbNbtEntry() const { return 4 * idSize; }
    constexpr size_t MaxEntries(size_t cbEntry) const { return cbEntries / cbEntry; }
    // Allocation-map page: the bitmap runs up to the trailer.
    constexpr size_t cbAMapBits() const { return ibTrailer() - ibAMapBits; }
    constexpr uint64_t cbAMapSection() const { return cbAMapBits() * 8 * cbAMapSlot; }
};

inline constexpr PageGeometry kAnsiPages{4, 512, 12, 496, 1, 12, 64, 8180, 4, 64, 0x4400};
inline constexpr PageGeometry kUnicodePages{8, 512, 16, 488, 1, 16, 64, 8176, 0, 64, 0x4400};
inline constexpr PageGeometry kUnicode4kPages{8, 4096, 24, 4056, 2, 24, 512, 8176, 0, 512, 0x22000};

template <class Format>
constexpr const PageGeometry& PagesOf(bool b4kPages = false)
{
    if constexpr (Format::kFormat == PST_FORMAT_ANSI)
        return kAnsiPages;
    else
        return b4kPages ? kUnicode4kPages : kUnicodePages;
}

static_assert(kAnsiPages.ibTrailer() == 500 && kUnicodePages.ibTrailer() == 496 && kUnicode4kPages.ibTrailer() == 4072);
static_assert(kUnicodePages.MaxEntries(kUnicodePages.cbNbtEntry()) == 15 &&
              kUnicode4kPages.MaxEntries(kUnicode4kPages.cbNbtEntry()) == 126 &&
              kAnsiPages.MaxEntries(kAnsiPages.cbNbtEntry()) == 31);

// --- Trailers -------------------------------------------------------------------------------------

// Page trailer: ptype, ptypeRepeat, wSig, then dwCRC and BID (Unicode) or BID and dwCRC (ANSI).
// Block trailer: cb, wSig, then the same two fields; a 4 KB-page block's trailer also holds the
// inflated size of a compressed block at 18.
struct TrailerLayout {
    static constexpr size_t ibPtype = 0, ibPtypeRepeat = 1, ibCb = 0, ibSig = 2;
    static constexpr size_t ibCbInflated = 18;
    static constexpr size_t IbCrc(size_t idSize) { return idSize == 8 ? 4 : 8; }
    static constexpr size_t IbBid(size_t idSize) { return idSize == 8 ? 8 : 4; }
    // The bytes up to the end of the BID (a 4 KB-page block's trailer has 8 more).
    static constexpr size_t Size(size_t idSize) { return idSize == 8 ? 16 : 12; }
};

struct PageTrailer {
    uint8_t ptype = 0;
    uint8_t ptypeRepeat = 0;
    uint16_t wSig = 0;
    uint32_t dwCrc = 0;
    uint64_t bid = 0;
};

struct BlockTrailer {
    uint16_t cb = 0;
    uint16_t wSig = 0;
    uint32_t dwCrc = 0;
    uint64_t bid = 0;
};

inline PageTrailer ReadPageTrailer(std::span<const uint8_t> t, size_t idSize)
{
    return {t[TrailerLayout::ibPtype], t[TrailerLayout::ibPtypeRepeat], le::U16(&t[TrailerLayout::ibSig]),
            le::U32(&t[TrailerLayout::IbCrc(idSize)]), le::ReadId(&t[TrailerLayout::IbBid(idSize)], idSize)};
}

inline void WritePageTrailer(std::span<uint8_t> t, size_t idSize, const PageTrailer& trailer)
{
    t[TrailerLayout::ibPtype] = trailer.ptype;
    t[TrailerLayout::ibPtypeRepeat] = trailer.ptypeRepeat;
    le::Put16(&t[TrailerLayout::ibSig], trailer.wSig);
    le::Put32(&t[TrailerLayout::IbCrc(idSize)], trailer.dwCrc);
    le::PutId(&t[TrailerLayout::IbBid(idSize)], trailer.bid, idSize);
}

inline BlockTrailer ReadBlockTrailer(std::span<const uint8_t> t, size_t idSize)
{
    return {le::U16(&t[TrailerLayout::ibCb]), le::U16(&t[TrailerLayout::ibSig]),
            le::U32(&t[TrailerLayout::IbCrc(idSize)]), le::ReadId(&t[TrailerLayout::IbBid(idSize)], idSize)};
}

inline void WriteBlockTrailer(std::span<uint8_t> t, size_t idSize, const BlockTrailer& trailer)
{
    le::Put16(&t[TrailerLayout::ibCb], trailer.cb);
    le::Put16(&t[TrailerLayout::ibSig], trailer.wSig);
    le::Put32(&t[TrailerLayout::IbCrc(idSize)], trailer.dwCrc);
    le::PutId(&t[TrailerLayout::IbBid(idSize)], trailer.bid, idSize);
}

// wSig of a block or page trailer: the offset and the id mixed, folded to 16 bits.
constexpr uint16_t BlockSignature(uint64_t ib, uint64_t bid)
{
    const uint64_t v = ib ^ bid;
    return static_cast<uint16_t>((v >> 16) ^ v);
}

// --- B-tree pages ---------------------------------------------------------------------------------

struct BtPageInfo {
    uint16_t cEnt = 0;
    uint16_t cEntMax = 0;
    uint8_t cbEnt = 0;
    uint8_t cLevel = 0; // 0: a leaf
};

inline uint16_t ReadCount(const uint8_t* p, size_t width)
{
    return width == 2 ? le::U16(p) : p[0];
}

inline void WriteCount(uint8_t* p, size_t width, uint16_t value)
{
    if (width == 2)
        le::Put16(p, value);
    else
        p[0] = static_cast<uint8_t>(value);
}

inline BtPageInfo ReadBtPageInfo(std::span<const uint8_t> page, const PageGeometry& g)
{
    return {ReadCount(&page[g.ibCEnt()], g.cbCount), ReadCount(&page[g.ibCEntMax()], g.cbCount), page[g.ibCbEnt()],
            page[g.ibCLevel()]};
}

inline void WriteBtPageInfo(std::span<uint8_t> page, const PageGeometry& g, const BtPageInfo& info)
{
    WriteCount(&page[g.ibCEnt()], g.cbCount, info.cEnt);
    WriteCount(&page[g.ibCEntMax()], g.cbCount, info.cEntMax);
    page[g.ibCbEnt()] = info.cbEnt;
    page[g.ibCLevel()] = info.cLevel;
}

// An entry of an intermediate page: the first key below the child and the child's BREF.
struct BtEntry {
    uint64_t key = 0;
    uint64_t bid = 0;
    uint64_t ib = 0;
};

// A BBT leaf entry: the block's BREF, its data size and reference count.
struct BbtEntry {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

// An NBT leaf entry. The NID is stored in an id's width (Unicode: zero-extended to 64 bits) and
// read as stored; the parent NID is always 32 bits.
struct NbtEntry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

inline BtEntry ReadBtEntry(std::span<const uint8_t> e, size_t idSize)
{
    return {le::ReadId(&e[0], idSize), le::ReadId(&e[idSize], idSize), le::ReadId(&e[2 * idSize], idSize)};
}

inline void WriteBtEntry(std::span<uint8_t> e, size_t idSize, const BtEntry& entry)
{
    le::PutId(&e[0], entry.key, idSize);
    le::PutId(&e[idSize], entry.bid, idSize);
    le::PutId(&e[2 * idSize], entry.ib, idSize);
}

inline BbtEntry ReadBbtEntry(std::span<const uint8_t> e, size_t idSize)
{
    return {le::ReadId(&e[0], idSize), le::ReadId(&e[idSize], idSize), le::U16(&e[2 * idSize]),
            le::U16(&e[2 * idSize + 2])};
}

inline void WriteBbtEntry(std::span<uint8_t> e, size_t idSize, const BbtEntry& entry)
{
    le::PutId(&e[0], entry.bid, idSize);
    le::PutId(&e[idSize], entry.ib, idSize);
    le::Put16(&e[2 * idSize], entry.cb);
    le::Put16(&e[2 * idSize + 2], entry.cRef);
}

inline NbtEntry ReadNbtEntry(std::span<const uint8_t> e, size_t idSize)
{
    return {le::ReadId(&e[0], idSize), le::ReadId(&e[idSize], idSize), le::ReadId(&e[2 * idSize], idSize),
            le::U32(&e[3 * idSize])};
}

inline void WriteNbtEntry(std::span<uint8_t> e, size_t idSize, const NbtEntry& entry)
{
    le::PutId(&e[0], entry.nid, idSize);
    le::PutId(&e[idSize], entry.bidData, idSize);
    le::PutId(&e[2 * idSize], entry.bidSub, idSize);
    le::Put32(&e[3 * idSize], entry.nidParent);
}

// --- XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK ------------------------------------------------------------

constexpr uint8_t kBtypeXBlock = 0x01;  // XBLOCK (cLevel 1) and XXBLOCK (cLevel 2): rgbid
constexpr uint8_t kBtypeSubnode = 0x02; // SLBLOCK (cLevel 0) and SIBLOCK (cLevel 1)

// btype, cLevel, cEnt (u16), then lcbTotal (u32) of an XBLOCK or XXBLOCK; a subnode block has 4
// bytes of padding there in Unicode files and nothing in ANSI files.
constexpr size_t kXBlockHeaderSize = 8;
constexpr size_t SubnodeHeaderSize(size_t idSize)
{
    return idSize == 8 ? 8 : 4;
}
// SLENTRY: nid, bidData, bidSub; SIENTRY: nid, bid (each in an id's width, the NID's low 32 bits used).
constexpr size_t SlEntrySize(size_t idSize)
{
    return 3 * idSize;
}
constexpr size_t SiEntrySize(size_t idSize)
{
    return 2 * idSize;
}
// How many ids one XBLOCK holds when a block carries at most `cbMaxBlockData` bytes.
constexpr size_t XBlockCapacity(size_t cbMaxBlockData, size_t idSize)
{
    return (cbMaxBlockData - kXBlockHeaderSize) / idSize;
}

struct XBlockHeader {
    uint8_t btype = 0;
    uint8_t cLevel = 0;
    uint16_t cEnt = 0;
    uint32_t lcbTotal = 0; // XBLOCK and XXBLOCK only
};

inline XBlockHeader ReadXBlockHeader(std::span<const uint8_t> b)
{
    return {b[0], b[1], le::U16(&b[2]), le::U32(&b[4])};
}

inline void WriteXBlockHeader(std::span<uint8_t> b, const XBlockHeader& h)
{
    b[0] = h.btype;
    b[1] = h.cLevel;
    le::Put16(&b[2], h.cEnt);
    le::Put32(&b[4], h.lcbTotal);
}

struct SlEntry {
    uint32_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
};

struct SiEntry {
    uint32_t nid = 0;
    uint64_t bid = 0;
};

inline SlEntry ReadSlEntry(std::span<const uint8_t> e, size_t idSize)
{
    return {le::U32(&e[0]), le::ReadId(&e[idSize], idSize), le::ReadId(&e[2 * idSize], idSize)};
}

inline void WriteSlEntry(std::span<uint8_t> e, size_t idSize, const SlEntry& entry)
{
    le::PutId(&e[0], entry.nid, idSize);
    le::PutId(&e[idSize], entry.bidData, idSize);
    le::PutId(&e[2 * idSize], entry.bidSub, idSize);
}

inline SiEntry ReadSiEntry(std::span<const uint8_t> e, size_t idSize)
{
    return {le::U32(&e[0]), le::ReadId(&e[idSize], idSize)};
}

inline void WriteSiEntry(std::span<uint8_t> e, size_t idSize, const SiEntry& entry)
{
    le::PutId(&e[0], entry.nid, idSize);
    le::PutId(&e[idSize], entry.bid, idSize);
}

// --- Heap on node ---------------------------------------------------------------------------------

// HNHDR: ibHnpm (u16), bSig, bClientSig, hidUserRoot (u32), rgbFillLevel (4 bytes).
struct HeapHeaderLayout {
    static constexpr size_t ibHnpm = 0, ibSig = 2, ibClientSig = 3, ibUserRoot = 4, ibFillLevel = 8;
    static constexpr size_t cbHeader = 12;
};
constexpr uint8_t kHeapSignature = 0xEC;
constexpr uint8_t kClientSigTableContext = 0x7C;
constexpr uint8_t kClientSigBTree = 0xB5;
constexpr uint8_t kClientSigPropertyContext = 0xBC;

struct HeapHeader {
    uint16_t ibHnpm = 0;
    uint8_t bSig = 0;
    uint8_t bClientSig = 0;
    uint32_t hidUserRoot = 0;
};

inline HeapHeader ReadHeapHeader(std::span<const uint8_t> b)
{
    using H = HeapHeaderLayout;
    return {le::U16(&b[H::ibHnpm]), b[H::ibSig], b[H::ibClientSig], le::U32(&b[H::ibUserRoot])};
}

} // namespace ndb
