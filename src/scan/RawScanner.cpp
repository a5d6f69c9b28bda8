#include "RawScanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "LowFile.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "SweepPipeline.h"
#include "LargeBuffer.h"
#include "TimeFormat.h"
#include "ndb/Crc.h"
#include "ndb/CrcRange.h"
#include "ndb/Layout.h"

namespace {
constexpr int kTaskRange = 500;
constexpr int kOverallRange = 12;
constexpr size_t kStructuresPerStep = 200;
constexpr size_t kRoundsPerStep = 200;
constexpr uint64_t kWindowStep = 16;

// Returns the index to its fresh state, everything it owned released.
void ClearIndex(PstNodeIndex& index)
{
    index = PstNodeIndex();
}

} // namespace

// --- Where the three sweeps find things -----------------------------------------------------------

// Offsets are relative to the window's offset X; negative ones lie before it.
struct SweepLayout {
    uint64_t cbWindow;      // bytes read at each X
    // NBT leaf page: cEnt at most nMaxEnt, cEntMax, cbEnt, cLevel, ptype twice.
    int ibCEnt, ibCEntMax, ibCbEnt, ibLevel, ibNbtPtype;
    uint8_t nMaxEnt, cbEntValue;
    uint64_t cbNbtBack;     // page start = X - cbNbtBack
    size_t nSlots, cbSlot;
    // Allocation-map page: ptype twice, zero wSig, BID equal to the page start.
    int ibAMapPtype, ibAMapBid;
    uint64_t cbAMapBack, cbAMapPage;
    size_t amapFirstByte, amapEndByte, amapBaseByte;
    uint64_t cbAMapSlot;
    bool amapPaddingCheck;  // a non-zero first byte records no slot
    // Block trailer: cb, wSig, dwCRC, BID.
    int ibCb, ibSig, ibCrc, ibBid;
    uint32_t cbMax;         // 0: no upper bound
    uint64_t bidLimit;      // 0: none; else BID must lie below it
    uint64_t cbBlockSlot;   // start rounded down to this; 0: FindBlockStart decides
    uint64_t cbTrailer;     // bytes of a block trailer: it ends the block's last slot
};

namespace {

// A row from the page and trailer layouts. Each structure is tested with the window X at a fixed
// place in it: `nbtAt` and `amapAt` are the page offsets at which X stands for an NBT leaf page and
// an allocation-map page; a block trailer is found from the 16-byte step at or before its start.
constexpr SweepLayout RowFrom(const ndb::PageGeometry& P, uint64_t cbWindow, uint64_t nbtAt, uint64_t amapAt)
{
    using T = ndb::TrailerLayout;
    const auto rel = [](size_t pageOffset, uint64_t at) { return static_cast<int>(pageOffset) - static_cast<int>(at); };
    SweepLayout L{};
    L.cbWindow = cbWindow;
    L.ibCEnt = rel(P.ibCEnt(), nbtAt);
    L.ibCEntMax = rel(P.ibCEntMax(), nbtAt);
    L.ibCbEnt = rel(P.ibCbEnt(), nbtAt);
    L.ibLevel = rel(P.ibCLevel(), nbtAt);
    L.ibNbtPtype = rel(P.ibTrailer() + T::ibPtype, nbtAt);
    L.nMaxEnt = static_cast<uint8_t>(P.MaxEntries(P.cbNbtEntry()));
    L.cbEntValue = static_cast<uint8_t>(P.cbNbtEntry());
    L.cbNbtBack = nbtAt;
    L.nSlots = P.MaxEntries(P.cbNbtEntry());
    L.cbSlot = P.cbNbtEntry();
    L.ibAMapPtype = rel(P.ibTrailer() + T::ibPtype, amapAt);
    L.ibAMapBid = rel(P.ibTrailer() + T::IbBid(P.idSize), amapAt);
    L.cbAMapBack = amapAt;
    L.cbAMapPage = P.cbPage;
    L.amapFirstByte = P.ibAMapBits;
    L.amapEndByte = P.ibTrailer();
    L.amapBaseByte = P.ibAMapBits;
    L.cbAMapSlot = P.cbAMapSlot;
    L.amapPaddingCheck = P.ibAMapBits != 0; // ANSI's dwPadding before the bitmap
    const int lead = static_cast<int>((kWindowStep - P.cbBlockTrailer % kWindowStep) % kWindowStep);
    L.ibCb = lead + static_cast<int>(T::ibCb);
    L.ibSig = lead + static_cast<int>(T::ibSig);
    L.ibCrc = lead + static_cast<int>(T::IbCrc(P.idSize));
    L.ibBid = lead + static_cast<int>(T::IbBid(P.idSize));
    L.cbMax = static_cast<uint32_t>(ndb::kAnsiPages.cbMaxBlockData); // 8180 in both 512-byte flavours
    L.bidLimit = 0;
    L.cbBlockSlot = P.cbBlockSlot;
    L.cbTrailer = P.cbBlockTrailer;
    return L;
}

// Unicode, 512-byte pages: X at the page trailer; the first bitmap byte is passed over; the start of
// a block is found by FindBlockStart.
constexpr SweepLayout kUnicode512 = [] {
    const ndb::PageGeometry& P = ndb::kUnicodePages;
    SweepLayout L = RowFrom(P, 16, P.ibTrailer(), P.ibTrailer());
    L.amapFirstByte = P.ibAMapBits + 1;
    L.cbBlockSlot = 0;
    return L;
}();

// Unicode, 4 KB pages: a 32-byte window from the entry counts (NBT) or 8 bytes before the trailer
// (allocation map). The leaf test reads the byte after cLevel, which a leaf keeps zero; the bitmap is
// read from its second byte up to the window; blocks have no size bound and ids stay below 2^56.
constexpr SweepLayout kUnicode4K = [] {
    const ndb::PageGeometry& P = ndb::kUnicode4kPages;
    const uint64_t nbtAt = P.ibCEnt() / kWindowStep * kWindowStep, amapAt = P.ibTrailer() / kWindowStep * kWindowStep;
    SweepLayout L = RowFrom(P, 32, nbtAt, amapAt);
    L.ibLevel += 1;
    L.amapFirstByte = P.ibAMapBits + 1;
    L.amapEndByte = amapAt;
    L.cbMax = 0;
    L.bidLimit = 0x00FFFFFFFFFFFFFFull;
    return L;
}();

// ANSI: X 4 bytes before the page trailer.
constexpr SweepLayout kAnsi = RowFrom(ndb::kAnsiPages, 16, ndb::kAnsiPages.ibCEnt(), ndb::kAnsiPages.ibCEnt());

constexpr uint64_t kBatch = 64; // windows whose first checks make one bit mask

// Bit i set when window i (at w + 16 i) passes the checks of the three tests that read only the
// window itself: a ptype pair of an NBT or allocation-map page, or a plausible block trailer (cb and
// BID, and a wSig or dwCRC that is not 0: a zero wSig may still belong to a block whose CRC matches). A window that fails them all holds nothing, and testing it has no effect.
// The windows of a batch that may hold a page, and those that may hold a block trailer (bit i for
// the window at w + 16 i).
struct WindowMasks {
    uint64_t page = 0;
    uint64_t block = 0;
    uint64_t any() const { return page | block; }
};

template <class Id>
WindowMasks CandidateWindows(const SweepLayout& L, const uint8_t* w, size_t count)
{
    constexpr uint16_t kNbtPair = ptypeNBT * 0x101, kAMapPair = ptypeAMap * 0x101;
    const uint32_t cbLast = L.cbMax != 0 ? L.cbMax : 0xFFFF;              // cb in [1, cbLast]
    const uint64_t bidLast = L.bidLimit != 0 ? L.bidLimit - 1 : UINT64_MAX; // BID in [1, bidLast]
    WindowMasks masks;
    for (size_t i = 0; i < count; ++i, w += kWindowStep) {
        const bool nbt = le::U16(w + L.ibNbtPtype) == kNbtPair;
        const bool amap = le::U16(w + L.ibAMapPtype) == kAMapPair;
        const uint32_t cb = le::U16(w + L.ibCb);
        const uint64_t bid = le::ReadId<Id>(w + L.ibBid);
        const bool signed_ = (le::U16(w + L.ibSig) != 0) | (le::U32(w + L.ibCrc) != 0);
        const bool block = (cb - 1u < cbLast) & signed_ & (bid - 1u < bidLast);
        masks.page |= static_cast<uint64_t>(nbt | amap) << i;
        masks.block |= static_cast<uint64_t>(block) << i;
    }
    return masks;
}

#if defined(__SSE2__)
// The same checks for the 512-byte Unicode layout, whose window is the trailer itself (cb or the
// ptype pair, wSig, dwCRC, a 64-bit BID), four windows at a time: their four 32-bit words are
// transposed so that each check is one compare of four.
WindowMasks CandidateWindowsUnicode512(const uint8_t* w, size_t count)
{
    static_assert(kUnicode512.cbWindow == 16 && kUnicode512.ibNbtPtype == 0 && kUnicode512.ibAMapPtype == 0 &&
                  kUnicode512.ibCb == 0 && kUnicode512.ibSig == 2 && kUnicode512.ibCrc == 4 &&
                  kUnicode512.ibBid == 8 && kUnicode512.cbMax == 8180 && kUnicode512.bidLimit == 0);
    const __m128i low16 = _mm_set1_epi32(0xFFFF), zero = _mm_setzero_si128();
    const __m128i nbtPair = _mm_set1_epi32(ptypeNBT * 0x101), amapPair = _mm_set1_epi32(ptypeAMap * 0x101);
    const __m128i cbAbove = _mm_set1_epi32(static_cast<int>(kUnicode512.cbMax) + 1);
    const auto load = [&](size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i * kWindowStep)); };
    WindowMasks masks;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i a = load(i), b = load(i + 1), c = load(i + 2), d = load(i + 3);
        const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
        const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
        const __m128i head = _mm_unpacklo_epi64(ab0, cd0), crc = _mm_unpackhi_epi64(ab0, cd0);
        const __m128i bid = _mm_or_si128(_mm_unpacklo_epi64(ab1, cd1), _mm_unpackhi_epi64(ab1, cd1));
        const __m128i cb = _mm_and_si128(head, low16);
        const __m128i page = _mm_or_si128(_mm_cmpeq_epi32(cb, nbtPair), _mm_cmpeq_epi32(cb, amapPair));
        const __m128i cbFits = _mm_and_si128(_mm_cmpgt_epi32(cb, zero), _mm_cmpgt_epi32(cbAbove, cb));
        const __m128i unsigned_ = _mm_cmpeq_epi32(_mm_or_si128(_mm_srli_epi32(head, 16), crc), zero);
        const __m128i noBid = _mm_cmpeq_epi32(bid, zero);
        const __m128i block = _mm_andnot_si128(_mm_or_si128(unsigned_, noBid), cbFits);
        masks.page |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(page))) << i;
        masks.block |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(block))) << i;
    }
    if (i < count) {
        const WindowMasks rest = CandidateWindows<uint64_t>(kUnicode512, w + i * kWindowStep, count - i);
        masks.page |= rest.page << i;
        masks.block |= rest.block << i;
    }
    return masks;
}

#define QUORVAN_WIDE_CHECKS __attribute__((target("avx512f")))

// The same sixteen windows at a time, where the processor has 512-bit registers: four loads of four
// windows each, and two rounds of two-register permutes that gather the windows' first, second, third
// and fourth 32-bit words into one register each, in window order.
QUORVAN_WIDE_CHECKS WindowMasks CandidateWindowsUnicode512Wide(const uint8_t* w, size_t count)
{
    // Round one: of two registers (windows 0-7), word j of the eight windows, then word j + 1.
    alignas(64) static constexpr std::array<int32_t, 16> kWords01 = {0, 4, 8, 12, 16, 20, 24, 28,
                                                                      1, 5, 9, 13, 17, 21, 25, 29};
    alignas(64) static constexpr std::array<int32_t, 16> kWords23 = {2, 6, 10, 14, 18, 22, 26, 30,
                                                                      3, 7, 11, 15, 19, 23, 27, 31};
    // Round two: the lower halves of two round-one registers (windows 0-7, then 8-15), or the upper.
    alignas(64) static constexpr std::array<int32_t, 16> kLowHalves = {0, 1, 2, 3, 4, 5, 6, 7,
                                                                        16, 17, 18, 19, 20, 21, 22, 23};
    alignas(64) static constexpr std::array<int32_t, 16> kHighHalves = {8, 9, 10, 11, 12, 13, 14, 15,
                                                                         24, 25, 26, 27, 28, 29, 30, 31};
    const __m512i words01 = _mm512_load_si512(kWords01.data()), words23 = _mm512_load_si512(kWords23.data());
    const __m512i lowHalves = _mm512_load_si512(kLowHalves.data()), highHalves = _mm512_load_si512(kHighHalves.data());
    const __m512i low16 = _mm512_set1_epi32(0xFFFF), high16 = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i nbtPair = _mm512_set1_epi32(ptypeNBT * 0x101), amapPair = _mm512_set1_epi32(ptypeAMap * 0x101);
    const __m512i cbLast = _mm512_set1_epi32(static_cast<int>(kUnicode512.cbMax));
    WindowMasks masks;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* p = w + i * kWindowStep;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64);
        const __m512i c = _mm512_loadu_si512(p + 128), d = _mm512_loadu_si512(p + 192);
        const __m512i ab01 = _mm512_permutex2var_epi32(a, words01, b), cd01 = _mm512_permutex2var_epi32(c, words01, d);
        const __m512i ab23 = _mm512_permutex2var_epi32(a, words23, b), cd23 = _mm512_permutex2var_epi32(c, words23, d);
        const __m512i head = _mm512_permutex2var_epi32(ab01, lowHalves, cd01);
        const __m512i crc = _mm512_permutex2var_epi32(ab01, highHalves, cd01);
        const __m512i bid = _mm512_or_si512(_mm512_permutex2var_epi32(ab23, lowHalves, cd23),
                                            _mm512_permutex2var_epi32(ab23, highHalves, cd23));
        const __m512i cb = _mm512_and_si512(head, low16);
        const __mmask16 page = _mm512_cmpeq_epi32_mask(cb, nbtPair) | _mm512_cmpeq_epi32_mask(cb, amapPair);
        const __mmask16 cbFits = _mm512_cmpneq_epi32_mask(cb, zero) & _mm512_cmple_epi32_mask(cb, cbLast);
        const __m512i sigOrCrc = _mm512_or_si512(_mm512_and_si512(head, high16), crc); // wSig, dwCRC
        const __mmask16 signed_ = _mm512_test_epi32_mask(sigOrCrc, sigOrCrc);
        const __mmask16 hasBid = _mm512_test_epi32_mask(bid, bid);
        masks.page |= static_cast<uint64_t>(static_cast<uint16_t>(page)) << i;
        masks.block |= static_cast<uint64_t>(static_cast<uint16_t>(cbFits & signed_ & hasBid)) << i;
    }
    _mm256_zeroupper();
    if (i < count) {
        const WindowMasks rest = CandidateWindowsUnicode512(w + i * kWindowStep, count - i);
        masks.page |= rest.page << i;
        masks.block |= rest.block << i;
    }
    return masks;
}
#undef QUORVAN_WIDE_CHECKS
#endif

// How many bytes before its first window a chunk holds: the largest page and the largest block.
constexpr uint64_t kKeepBehind = 72 * 1024;
// The windows of one chunk span 4 MiB of the file (a whole number of batches).
constexpr uint64_t kChunkSpan = PstRawScanner<UnicodeFormat>::kSweepChunkSpan;
static_assert(kChunkSpan == PstRawScanner<AnsiFormat>::kSweepChunkSpan);
static_assert(kChunkSpan % (kBatch * kWindowStep) == 0);
// A worker reads and tests a chunk a part of this many bytes of windows at a time, into bytes of its
// own that it keeps from one part to the next: the first time the system writes a page of memory
// costs many times what its later writes do (about 10 us a page in a virtual machine, 10 to 20 ms for
// the 4 MiB of a whole chunk, while every worker's first chunk holds up the takers), and a smaller
// room is cheaper for the caches too.
constexpr uint64_t kScanPart = 1024 * 1024;
static_assert(kChunkSpan % kScanPart == 0 && kScanPart % (kBatch * kWindowStep) == 0);
// A chunk is read in pieces of this size: a stop is seen between them, and the windows of each piece
// are tested for what they can hold while its bytes are in the processor's cache.
constexpr uint64_t kReadPiece = 256 * 1024;
// The block CRCs of a chunk are computed from the blocks' bytes when its windows that look like a
// trailer promise at most this many times the chunk's size in all; else (noise, compressed data,
// UTF-16 text, where many windows look like one) they come from prefix CRC states, whose cost per
// candidate does not grow with the block size. The prefix states of a chunk, 16 bytes a step by
// carry-less multiplication, cost about as much as the direct CRCs of a few times its bytes.
constexpr uint64_t kDirectCrcBudget = 4;

// Worker threads for the sweep: three quarters of the processors this thread may run on (all of
// them on fewer than four), at most eight. The two threads that take the chunks over in file order
// need about a processor between them; a worker that must share one with them holds up the chunk
// they wait for while the others stand idle with every slot filled.
size_t SweepWorkers()
{
    const size_t cpus = UsableProcessors();
    return std::min<size_t>(cpus - cpus / 4, 8);
}

// Brings in the pages of memory about to be written for the first time: by `warmer` on its thread,
// or without one at once on this thread.
void BringInAhead(PageWarmer* warmer, const void* data, size_t bytes)
{
    if (warmer)
        warmer->Warm(data, bytes);
    else
        BringInPages(data, bytes);
}

// Keeps the pages of a list's unwritten room brought in ahead of its end, so that the thread that
// appends to it does not stop at each fresh page: by a PageWarmer, or without one by the appending
// thread itself, a megabyte at a time (in a virtual machine a first touch costs about ten times
// what its share of one request for many pages does). The list must not move while its room is
// being brought in: Next() is told how many items may come before it is called again.
template <class T>
class RoomAhead {
public:
    // Bytes brought in beyond the end of the list.
    static constexpr size_t kAhead = size_t{1} << 20;

    RoomAhead(PageWarmer* warmer, const std::vector<T>& list) : m_pWarmer(warmer), m_list(list) {}

    // Called between appends: at most `coming` items are appended before the next call.
    void Next(size_t coming)
    {
        if (m_list.capacity() - m_list.size() < coming) {
            if (m_pWarmer)
                m_pWarmer->Forget(); // the list may move to a larger room
            m_pBase = nullptr;
            return;
        }
        const auto* begin = reinterpret_cast<const uint8_t*>(m_list.data());
        const uint8_t* end = begin + m_list.capacity() * sizeof(T);
        const uint8_t* used = begin + m_list.size() * sizeof(T);
        if (begin != m_pBase || m_pWarmedTo < used) { // a new room, or filled beyond what was brought in
            m_pBase = begin;
            m_pWarmedTo = used;
        }
        const uint8_t* target = used + std::min<size_t>(kAhead, static_cast<size_t>(end - used));
        if (target <= m_pWarmedTo)
            return;
        // Without a warmer, only once less than half the room ahead is left: a megabyte at a time.
        if (m_pWarmer || static_cast<size_t>(m_pWarmedTo - used) < kAhead / 2 || target == end) {
            BringInAhead(m_pWarmer, m_pWarmedTo, static_cast<size_t>(target - m_pWarmedTo));
            m_pWarmedTo = target;
        }
    }

private:
    PageWarmer* m_pWarmer;
    const std::vector<T>& m_list;
    const uint8_t* m_pBase = nullptr; // of the room brought in
    const uint8_t* m_pWarmedTo = nullptr;
};

// The hash of a whole NBT entry, by which the duplicate test finds an equal one.
uint32_t NodeEntryHash(const ScanNodeRecord& e)
{
    return FlatIdIndex::Hash(e.nid * 0x9E3779B97F4A7C15ull ^ e.bidData * 0xC2B2AE3D27D4EB4Full ^
                             e.bidSub * 0x165667B19E3779F9ull ^ e.nidParent);
}

// True when `ib` is a slot of the allocation-map page at `ibPage` (its bytes `bits`) whose bit is 0.
bool SlotFree(std::span<const uint8_t> bits, uint64_t ibPage, uint64_t cbSlot, size_t firstByte, size_t baseByte,
              uint64_t ib)
{
    if (bits.empty() || ib < ibPage || (ib - ibPage) % cbSlot != 0)
        return false;
    const uint64_t slot = (ib - ibPage) / cbSlot + 8 * baseByte;
    const uint64_t byte = slot / 8;
    if (byte < firstByte || byte >= bits.size())
        return false;
    return (bits[byte] & (0x80 >> (slot % 8))) == 0;
}

} // namespace

// What a chunk's windows hold, in file order: what the sweep takes over, one after the other.
struct SweepHit {
    enum class Kind : uint8_t { NbtLeaf, AMap, Block };
    Kind kind = Kind::Block;
    bool crcChecked = false; // Block: its CRC matched (else its signature did)
    uint32_t cb = 0;         // Block: bytes of data
    uint64_t at = 0;         // the page's offset (NbtLeaf, AMap) or the block's start (Block)
    uint64_t bid = 0;        // Block
    // Block: 1 or 0 when an allocation map earlier in the chunk says whether it starts in free
    // space; -1 when that rests on the maps of earlier chunks.
    int8_t inFree = -1;
    BlockHeadKind headKind = BlockHeadKind::Unseen; // Block: of its first bytes
    uint32_t hash = 0;       // Block: FlatIdIndex::Hash(bid)
};

// An NBT entry read from a leaf page by a worker, with the hashes the duplicate test looks it up by.
struct SweptNode {
    ScanNodeRecord record;
    uint32_t entryHash = 0; // of the whole entry
    uint32_t nidHash = 0;   // FlatIdIndex::Hash(nid)
};

// What one stretch of windows holds: a worker fills it; the sweep takes its hits over in order.
struct SweepChunk {
    std::vector<SweepHit> hits;
    std::vector<SweptNode> nodes;  // the entries of the chunk's leaf pages, in file order
    // The bytes of its allocation-map pages that TakeAMap reads, each page's in turn in the order of
    // their hits.
    std::vector<uint8_t> amapPages;
    bool shortRead = false;        // the file gave less than its size promised
};

// A worker's bytes of the chunk it scans and its scratch, kept from one chunk to the next: only the
// chunks in flight need a slot of their own, not the megabytes their tests read.
struct SweepScratch {
    uint64_t start = 0;            // file offset of bytes[0]
    LargeBuffer storage;           // never cleared: each read overwrites it
    std::span<uint8_t> bytes;      // the chunk's part of `storage`, zeros beyond the end of the file
    bool amapSeen = false;            // an allocation-map page of this chunk came before
    const uint8_t* amapBits = nullptr; // that page, when it records slots
    uint64_t amapStart = 0;
    crc::CrcPrefix prefix;
    std::vector<uint8_t> scratch;
    std::vector<uint64_t> masks;      // per batch of windows: those that can hold anything
    bool directCrc = false;           // the block CRCs from the blocks' bytes, not prefix states

    const uint8_t* At(uint64_t offset) const { return bytes.data() + (offset - start); }
};

namespace {

// The tests of one sweep that read only bytes: they run on worker threads, in any order of chunks.
template <class Id>
class ChunkScanner {
public:
    ChunkScanner(const SweepLayout& layout, const ByteSource& source, uint64_t fileSize, uint64_t findSlot,
                 bool plainCrc)
        : L(layout), m_source(source), m_fileSize(fileSize), m_findSlot(findSlot), m_plainCrc(plainCrc),
          m_slot(L.cbBlockSlot ? L.cbBlockSlot : findSlot), m_slotWindows(SlotWindows(m_slot))
    {
    }

    // Reads the chunk whose windows are [x0, x1) and finds what they hold; gives up early (the
    // hits incomplete) once `stopped()` says so. The chunk is read and tested a part at a time, in
    // file order, into the same bytes of the worker.
    template <class Stopped>
    void Scan(SweepChunk& out, SweepScratch& c, uint64_t x0, uint64_t x1, const Stopped& stopped) const
    {
        out.hits.clear();
        out.nodes.clear();
        out.amapPages.clear();
        c.amapSeen = false;
        c.amapBits = nullptr;
        // Room for the largest part at once: the first part of the file has less before it.
        MakeRoom(c, std::min(kScanPart, x1 - x0) + kKeepBehind + L.cbWindow);
        for (uint64_t p0 = x0; p0 < x1 && !out.shortRead && !stopped(); p0 += kScanPart)
            ScanPart(out, c, p0, std::min(x1, p0 + kScanPart), stopped);
    }

private:
    // The windows [x0, x1) of a chunk whose earlier windows were tested: what they hold is added to
    // `out` behind what those held.
    template <class Stopped>
    void ScanPart(SweepChunk& out, SweepScratch& c, uint64_t x0, uint64_t x1, const Stopped& stopped) const
    {
        c.start = x0 > kKeepBehind ? x0 - kKeepBehind : 0;
        const uint64_t end = x1 - kWindowStep + L.cbWindow; // the last window's bytes
        // Which windows can hold anything, and the bytes their block CRCs would read: each batch as
        // soon as its bytes are read, while they are in the processor's cache.
        c.masks.clear();
        uint64_t crcBytes = 0;
        uint64_t b0 = x0;
        const auto candidates = [&](uint64_t readTo) {
            for (; b0 < x1 && b0 + kBatch * kWindowStep - kWindowStep + L.cbWindow <= readTo;
                 b0 += kBatch * kWindowStep) {
                const size_t count = static_cast<size_t>(std::min<uint64_t>(kBatch, (x1 - b0) / kWindowStep));
                const uint8_t* w0 = c.At(b0);
                const WindowMasks found = Candidates(w0, count);
                // The plain sweep tests every window that looks like anything; the fast one leaves
                // out at once the trailers that end no slot, which TestBlock refuses first thing.
                const uint64_t mask = m_plainCrc ? found.any() : found.page | (found.block & SlotEnds(b0));
                c.masks.push_back(mask);
                for (uint64_t m = mask; m != 0; m &= m - 1)
                    crcBytes += le::U16(w0 + std::countr_zero(m) * kWindowStep + L.ibCb);
            }
        };
        if (!Read(c, end - c.start, stopped, out.shortRead, candidates) || out.shortRead)
            return;
        candidates(UINT64_MAX);
        c.prefix.Reset(c.bytes);
        c.directCrc = m_plainCrc || crcBytes <= kDirectCrcBudget * c.bytes.size();
        for (size_t batch = 0; batch < c.masks.size(); ++batch) {
            if (stopped())
                return;
            const uint64_t b0 = x0 + batch * kBatch * kWindowStep;
            const uint8_t* w0 = c.At(b0);
            for (uint64_t mask = c.masks[batch]; mask != 0; mask &= mask - 1) {
                const size_t i = static_cast<size_t>(std::countr_zero(mask));
                TestWindow(out, c, w0 + i * kWindowStep, b0 + i * kWindowStep);
            }
        }
    }

    // The worker's bytes hold at least `size`.
    static void MakeRoom(SweepScratch& c, uint64_t size)
    {
        if (c.storage.size() < size) {
            c.storage = LargeBuffer(size);
            BringInPages(c.storage.data(), c.storage.size()); // the reads would fault it in page by page
        }
    }

    // False when a stop came first; `shortRead` is set when the file gave less than its size promised.
    // `onPiece(to)` is called after each piece with the file offset up to which the bytes are in.
    template <class Stopped, class OnPiece>
    bool Read(SweepScratch& c, uint64_t size, const Stopped& stopped, bool& shortRead, const OnPiece& onPiece) const
    {
        MakeRoom(c, size);
        c.bytes = c.storage.span().first(size);
        const uint64_t inFile = c.start < m_fileSize ? std::min(size, m_fileSize - c.start) : 0;
        uint64_t got = 0;
        while (got < inFile) {
            if (stopped())
                return false;
            const uint64_t piece = std::min(kReadPiece, inFile - got);
            const uint64_t n = m_source.ReadAt(c.start + got, std::span(c.bytes).subspan(got, piece));
            got += std::min(n, piece);
            if (n < piece)
                break;
            onPiece(c.start + got);
        }
        std::fill(c.bytes.begin() + static_cast<ptrdiff_t>(got), c.bytes.end(), uint8_t{0}); // what the file did not give
        shortRead = got < inFile;
        return true;
    }

    // The windows of the batch at `b0` whose block trailer would end a slot, as TestBlock asks.
    uint64_t SlotEnds(uint64_t b0) const
    {
        if (m_slotWindows == ~uint64_t{0})
            return m_slotWindows;
        const uint64_t first = b0 + static_cast<uint64_t>(L.ibCb) + L.cbTrailer; // where window 0's trailer ends
        const uint64_t ahead = (m_slot - first % m_slot) % m_slot;               // bytes to the first slot end
        if (ahead % kWindowStep != 0 || ahead / kWindowStep >= kBatch)
            return 0;
        return m_slotWindows << (ahead / kWindowStep);
    }

    // Window 0 and every window a slot after it within a batch; every window where slots are not
    // whole windows.
    static uint64_t SlotWindows(uint64_t slot)
    {
        if (slot % kWindowStep != 0)
            return ~uint64_t{0};
        uint64_t mask = 0;
        for (uint64_t i = 0; i < kBatch; i += slot / kWindowStep)
            mask |= uint64_t{1} << i;
        return mask;
    }

    // The windows of a batch that can hold anything (the plain sweep, the reference of the fast one,
    // checks each window on its own).
    WindowMasks Candidates(const uint8_t* w, size_t count) const
    {
#if defined(__SSE2__)
        if constexpr (std::is_same_v<Id, uint64_t>)
            if (&L == &kUnicode512 && !m_plainCrc) {
                static const bool wide = __builtin_cpu_supports("avx512f");
                return wide ? CandidateWindowsUnicode512Wide(w, count) : CandidateWindowsUnicode512(w, count);
            }
#endif
        return CandidateWindows<Id>(L, w, count);
    }

    // The window at X is tested as the trailer of an NBT leaf page, of an allocation-map page and
    // of a block, as the sweep has always tested it.
    void TestWindow(SweepChunk& out, SweepScratch& c, const uint8_t* w, uint64_t x) const
    {
        if (IsNbtLeaf(w)) {
            out.hits.push_back({SweepHit::Kind::NbtLeaf, false, 0, x - L.cbNbtBack, 0});
            ReadLeaf(out, c.At(x - L.cbNbtBack));
        }
        const uint8_t* t = w + L.ibAMapPtype;
        if (t[0] == ptypeAMap && t[1] == ptypeAMap && t[2] == 0 && t[3] == 0) {
            // An allocation-map window is never a block trailer, whether its page is taken or not.
            const uint64_t start = x - L.cbAMapBack;
            if (start != 0 && le::ReadId<Id>(w + L.ibAMapBid) == static_cast<Id>(start)) {
                out.hits.push_back({SweepHit::Kind::AMap, false, 0, start, 0});
                const uint8_t* page = c.At(start);
                out.amapPages.insert(out.amapPages.end(), page, page + L.amapEndByte);
                c.amapSeen = true;
                // The chunk's copy of the page: it stays for the later parts of the chunk, which
                // are read over the bytes of this one.
                const uint8_t* kept = out.amapPages.data() + (out.amapPages.size() - L.amapEndByte);
                c.amapBits = !L.amapPaddingCheck || kept[0] == 0 ? kept : nullptr;
                c.amapStart = start;
            }
            return;
        }
        TestBlock(out, c, w, x);
    }

    // Every slot of the leaf page, whatever cEnt says, but for the empty ones and those whose four
    // ids are all equal.
    void ReadLeaf(SweepChunk& out, const uint8_t* page) const
    {
        for (size_t i = 0; i < L.nSlots; ++i) {
            const ndb::NbtEntry e = ndb::ReadNbtEntry({page + i * L.cbSlot, L.cbSlot}, sizeof(Id));
            if (e.nid == 0 && e.bidData == 0)
                continue;
            if (e.nid == e.bidData && e.bidData == e.bidSub && e.bidSub == e.nidParent)
                continue;
            SweptNode& n = out.nodes.emplace_back();
            n.record.nid = e.nid;
            n.record.bidData = e.bidData;
            n.record.bidSub = e.bidSub;
            n.record.nidParent = e.nidParent;
            n.entryHash = NodeEntryHash(n.record);
            n.nidHash = FlatIdIndex::Hash(e.nid);
        }
    }

    bool IsNbtLeaf(const uint8_t* w) const
    {
        return w[L.ibNbtPtype] == ptypeNBT && w[L.ibNbtPtype + 1] == ptypeNBT && w[L.ibCEnt] <= L.nMaxEnt &&
               w[L.ibCEntMax] == L.nMaxEnt && w[L.ibCbEnt] == L.cbEntValue && w[L.ibLevel] == 0;
    }

    void TestBlock(SweepChunk& out, SweepScratch& c, const uint8_t* w, uint64_t x) const
    {
        const ndb::BlockTrailer trailer =
            ndb::ReadBlockTrailer({w + L.ibCb, ndb::TrailerLayout::Size(sizeof(Id))}, sizeof(Id));
        const uint32_t cb = trailer.cb;
        const uint16_t sig = trailer.wSig;
        const uint64_t bid = trailer.bid;
        if (bid == 0 || cb == 0 || (L.bidLimit != 0 && bid >= L.bidLimit))
            return;
        // With both 0, the "trailer" is an id after zeros (an NBT slot, say), whose zero CRC would
        // match the zeros before it.
        if (sig == 0 && trailer.dwCrc == 0)
            return;
        if (L.cbMax != 0 && cb > L.cbMax)
            return;
        // A block fills whole slots and its trailer ends the last of them: a trailer is taken only
        // where it ends a slot, and the block starts as many slots before as its cb needs. (The
        // entries of a block-tree leaf read as trailers at other places too.)
        const uint64_t slot = m_slot;
        const uint64_t end = x + static_cast<uint64_t>(L.ibCb) + L.cbTrailer;
        if ((end & (slot - 1)) != 0)
            return;
        const uint64_t span = (cb + L.cbTrailer + slot - 1) & ~(slot - 1);
        if (end < span)
            return;
        const uint64_t start = end - span;
        if (start == 0 || start >= m_fileSize || start + cb > m_fileSize)
            return;
        const std::optional<uint32_t> dataCrc = BlockCrc(c, start, cb);
        // Zeros have the CRC 0: a trailer whose CRC is 0 after zeros (the padding of a block-tree
        // entry before the next entry's id, say) is not confirmed by it.
        const bool crcOk = dataCrc && *dataCrc == trailer.dwCrc && (trailer.dwCrc != 0 || !AllZero(c, start, cb));
        // A trailer shorter than 16 bytes of data counts only when its CRC matches; so does one with
        // the signature 0 (about one block in 65,536), and only when its CRC is not 0 (above).
        if (!crcOk && (cb < 16 || sig == 0 || ndb::BlockSignature(start, bid) != sig))
            return;
        SweepHit& hit = out.hits.emplace_back(SweepHit{SweepHit::Kind::Block, crcOk, cb, start, bid});
        hit.hash = FlatIdIndex::Hash(bid);
        if (c.amapSeen)
            hit.inFree = c.amapBits && SlotFree({c.amapBits, L.amapEndByte}, c.amapStart, L.cbAMapSlot,
                                                L.amapFirstByte, L.amapBaseByte, start)
                             ? 1
                             : 0;
        if (start >= c.start && start - c.start + kBlockHeadBytes <= c.bytes.size()) {
            const std::span<const uint8_t, kBlockHeadBytes> head(c.At(start), kBlockHeadBytes);
            hit.headKind = ClassifyBlockHead(head, cb, bid, true); // the block ends in the file (above)
        }
    }

    // The block CRC of the `cb` bytes at `ib`, which lie wholly inside the file; nothing when they
    // cannot be read.
    std::optional<uint32_t> BlockCrc(SweepScratch& c, uint64_t ib, uint32_t cb) const
    {
        if (ib >= c.start && ib + cb <= c.start + c.bytes.size()) {
            const size_t begin = static_cast<size_t>(ib - c.start);
            return c.directCrc ? ComputeCrc32(std::span(c.bytes).subspan(begin, cb))
                               : c.prefix.RangeCrc(begin, begin + cb);
        }
        c.scratch.assign(cb, 0);
        if (m_source.ReadAt(ib, c.scratch) != cb)
            return std::nullopt;
        return ComputeCrc32(c.scratch);
    }

    // True when the `cb` bytes at `ib` (wholly inside the file) are all 0, or cannot be read.
    bool AllZero(SweepScratch& c, uint64_t ib, uint32_t cb) const
    {
        const auto zero = [](std::span<const uint8_t> bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
        };
        if (ib >= c.start && ib + cb <= c.start + c.bytes.size())
            return zero(std::span<const uint8_t>(c.At(ib), cb));
        c.scratch.assign(cb, 0);
        return m_source.ReadAt(ib, c.scratch) != cb || zero(c.scratch);
    }

    const SweepLayout& L;
    const ByteSource& m_source;
    uint64_t m_fileSize;
    uint64_t m_findSlot; // the slot FindBlockStart rounds to
    bool m_plainCrc;
    uint64_t m_slot;        // that a block's trailer ends
    uint64_t m_slotWindows; // SlotWindows(m_slot)
};

} // namespace

// --- Run ------------------------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::Run(CProgressCtrl* taskBar, const CString& path, PstNodeIndex* index, CWnd* taskText,
                                CProgressCtrl* overallBar, CWnd* overallLabel)
{
    if (!Begin(index, taskBar, taskText, overallBar, overallLabel))
        return;
    m_strPath = path;
    lowio::FileDescriptor file(lowio::OpenReadOnly(path));
    if (!file.valid()) {
        m_pIndex = nullptr; // the load that follows finds nothing
        return;
    }
    const FileByteSource source(file.get());
    m_pSource = &source;
    Execute();
    m_pSource = nullptr;
}

template <class Format>
void PstRawScanner<Format>::RunOnSource(const ByteSource& source, PstNodeIndex* index, CProgressCtrl* taskBar,
                                        CWnd* taskText, CProgressCtrl* overallBar, CWnd* overallLabel)
{
    if (!Begin(index, taskBar, taskText, overallBar, overallLabel))
        return;
    m_strPath.Empty();
    m_pSource = &source;
    Execute();
    m_pSource = nullptr;
}

template <class Format>
bool PstRawScanner<Format>::Begin(PstNodeIndex* index, CProgressCtrl* taskBar, CWnd* taskText,
                                  CProgressCtrl* overallBar, CWnd* overallLabel)
{
    m_controls.SetSession(m_pSession);
    if (!m_pSession || !index)
        return false;
    m_pIndex = index;
    m_controls.SetControls(taskBar, taskText, overallBar, overallLabel);
    ClearIndex(*index);
    index->bCompressedBlocks = Format::kCompressedBlocks && m_pSession->m_bUnicode4kPages.load() != 0;
    ClearLists();
    m_arrNodeRecords.Reset();
    m_arrBlockRecords.Reset();
    m_nNodeRecords = m_nBlockRecords = m_nFreeBlockRecords = 0;
    m_summary = {};
    m_nFound = 0;
    m_pSession->m_bAMapNotValid = 0;
    m_controls.ClearFileEnd();
    return true;
}

template <class Format>
void PstRawScanner<Format>::Execute()
{
    std::future<bool> saving; // the scan-information file, written while the tree is built
    m_controls.ResetBars(kTaskRange, kOverallRange);
    m_nFileSize = m_pSource->Size();
    if constexpr (!kUnicode)
        m_nFileSize = std::min<uint64_t>(m_nFileSize, UINT32_MAX); // offsets of an ANSI file are 32-bit
    m_controls.SetTaskText(IDS_RECOVERING_DELETED_ITEMS);
    m_controls.StepOverall();
    // A replayed scan took its free space from the same maps, so it is as unsure as the sweep was,
    // and it misses what a cut file misses.
    ReadHeaderRoot();
    if (m_pSession->m_bFreshScan.load() != 0) {
        m_bKeepRecords = WritesScanInfo();
        if (m_bKeepRecords) {
            const std::string folder = CString(m_pSession->m_szWorkFolder).ToUtf8();
            m_arrNodeRecords.Reset(folder);
            m_arrBlockRecords.Reset(folder);
        }
        if constexpr (kUnicode) {
            if (m_pSession->m_bUnicode4kPages.load() != 0)
                ScanPages4K();
            else
                ScanPages512();
        } else {
            ScanPages();
        }
        m_setFreeSlots = {};
        m_summary.nNodeRecords = m_nNodeRecords;
        m_summary.nBlockRecords = m_nBlockRecords;
        m_summary.nFreeBlocks = m_nFreeBlockRecords;
        m_summary.nStructures = m_nFound;
        // A stopped sweep is incomplete: no file may pass it off as a whole scan.
        if (!m_controls.StopRequested())
            saving = StartSaveScanInfo();
    } else {
        LoadScanInfo();
    }
    Finish();
    EndSaveScanInfo(std::move(saving));
}

template <class Format>
void PstRawScanner<Format>::Finish()
{
    ReleaseSeenEntries();
    m_controls.StepOverall();
    m_controls.StepOverall();
    m_controls.SetTaskText(IDS_COLLECTING_MAILBOX_OBJECTS);
    if (!m_controls.StopRequested())
        BuildFolderTree(m_pIndex);
    m_controls.StepOverall();
    ReleaseTreeBuild();
    if (!m_controls.StopRequested())
        DetectEncoding();
    m_controls.StepTask();
    m_controls.StepTask();
    m_controls.SetTaskPos(kTaskRange);
    if (m_controls.StopRequested()) {
        FreeIndex();
        m_summary.bStopped = true;
    }
    m_controls.StepOverall();
    m_pIndex = nullptr;
    ClearLists();
}

template <class Format>
void PstRawScanner<Format>::ClearLists()
{
    ReleaseSeenEntries();
    std::vector<RawNodeValue>().swap(m_childNodes);
    std::vector<RawNodeValue>().swap(m_rootNodes);
    m_setAddedParents.clear();
    m_setFreeSlots = {};
    std::vector<SigOnlyHead>().swap(m_sigOnlyHeads);
    m_sigOnlyByBid.Clear();
    ReleaseTreeBuild();
}

template <class Format>
void PstRawScanner<Format>::ReleaseSeenEntries()
{
    m_seenByEntry.Clear();
    m_seenByNid[0].Clear();
    m_seenByNid[1].Clear();
}

template <class Format>
void PstRawScanner<Format>::ReadHeaderRoot()
{
    // The header's root from the file's end to the allocation maps' flag, in one read.
    using Header = ndb::HeaderLayout<Format>;
    std::array<uint8_t, Header::ibAMapValid + 1 - Header::ibFileEof> root{};
    if (m_pSource->ReadAt(Header::ibFileEof, root) != root.size())
        return;
    m_controls.NoteFileEnd(le::ReadId(root.data(), Format::kIdSize), m_pSource->Size());
    if (root.back() == 0) { // 0 says the allocation maps are not valid
        m_pSession->m_bAMapNotValid = 1;
        m_summary.bAMapNotValid = true;
    }
}

// --- The sweep ------------------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::ScanPages512()
    requires kUnicode
{
    Sweep(kUnicode512);
}

template <class Format>
void PstRawScanner<Format>::ScanPages4K()
    requires kUnicode
{
    Sweep(kUnicode4K);
}

template <class Format>
void PstRawScanner<Format>::ScanPages()
    requires(!kUnicode)
{
    Sweep(kAnsi);
}

template <class Format>
typename PstRawScanner<Format>::Id PstRawScanner<Format>::FindBlockStart(Id offset) const
{
    const bool b4k = m_pSession && m_pSession->m_bUnicode4kPages.load() != 0;
    return static_cast<Id>(offset & ~static_cast<Id>(b4k ? 511 : 63));
}

// At each X in steps of 16 the window is tested as the trailer of an NBT leaf page, of an
// allocation-map page and of a block; the results are those of reading each window on its own.
// Worker threads read the file in chunks, test their windows (64 at a time: the checks that need
// only the window's own bytes pick the few that can hold anything) and read the entries of the leaf
// pages they find. Two threads take what they found over chunk by chunk, in file order, while the
// next chunks are read and tested: this one the allocation maps and blocks, a second one the NBT
// entries (the two lists share nothing).
template <class Format>
void PstRawScanner<Format>::Sweep(const SweepLayout& layout)
{
    if (!m_pSource || !m_pIndex || m_nFileSize < kSweepStart)
        return;
    const uint64_t xEnd = kSweepStart + ((m_nFileSize - kSweepStart) / kWindowStep + 1) * kWindowStep;
    const uint64_t chunks = (xEnd - kSweepStart + kChunkSpan - 1) / kChunkSpan;
    const bool b4k = m_pSession && m_pSession->m_bUnicode4kPages.load() != 0;
    const ChunkScanner<Id> scanner(layout, *m_pSource, m_nFileSize, b4k ? 512 : 64, m_bPlainBlockCrc);
    const bool oneThread = m_bPlainBlockCrc;
    const size_t workers = oneThread ? 0 : SweepWorkers();
    std::vector<SweepScratch> scratch(std::max<size_t>(workers, 1));
    const auto scan = [&](SweepChunk& c, uint64_t number, size_t worker, const std::atomic<bool>& quit) {
        const uint64_t x0 = kSweepStart + number * kChunkSpan;
        scanner.Scan(c, scratch[worker], x0, std::min(xEnd, x0 + kChunkSpan),
                     [&] { return quit.load(std::memory_order_relaxed) || m_controls.StopRequested(); });
    };
    // Four chunks in flight for every worker (a slot holds only what its chunk's tests found; the
    // bytes they read stay with the worker): with one, a chunk that took longer than the others held
    // up every worker once the chunks behind it filled the slots.
    ChunkPipeline<SweepChunk> chunkQueue(chunks, workers, scan, oneThread ? 1 : 2, 4);
    std::atomic<bool> abandoned = false; // this thread gave up: the node taker follows
    const auto nodesStop = [&] { return abandoned.load(std::memory_order_relaxed) || m_controls.StopRequested(); };
    // With processors to spare, the pages of the lists that the two takers fill are brought in ahead
    // of them: the sweep waits for the takers, which would otherwise stop at every fresh page.
    std::optional<PageWarmer> warmer;
    if (!oneThread && UsableProcessors() >= 4)
        warmer.emplace();
    std::jthread nodeTaker; // joined before the pipeline goes
    if (!oneThread)
        nodeTaker = std::jthread([&] {
            PageWarmer* w = warmer ? &*warmer : nullptr;
            RoomAhead<ScanNodeRecord> recordRoom(w, m_arrNodeRecords.Held());
            RoomAhead<RawNodeValue> childRoom(w, m_childNodes);
            RoomAhead<RawNodeValue> rootRoom(w, m_rootNodes);
            for (uint64_t number = 0; number < chunks; ++number) {
                const SweepChunk* chunk = chunkQueue.Take(number, nodesStop);
                if (!chunk || chunk->shortRead)
                    return;
                // Each entry adds at most one item to each list.
                if (m_bKeepRecords)
                    recordRoom.Next(chunk->nodes.size());
                childRoom.Next(chunk->nodes.size());
                rootRoom.Next(chunk->nodes.size());
                if (!TakeNodes(*chunk) || nodesStop())
                    return;
                if (number == 0 && chunks > 1)
                    ReserveNodesAfterFirstChunk(chunks);
                chunkQueue.Release(number);
            }
            // Every entry is in: what the tree build does with the values alone is done while the
            // blocks of the last chunks are still being taken over.
            PrepareTreeBuild(m_pIndex);
        });
    const auto giveUp = [&] {
        abandoned = true;
        nodeTaker = {}; // joins
    };
    RoomAhead<ScanBlockRecord> recordRoom(warmer ? &*warmer : nullptr, m_arrBlockRecords.Held());
    std::array<size_t, kBlockTreeCount> treeSizes{}; // after the chunk before
    const auto treeRoom = [&] {
        // Room in each block tree for twice what the chunk before added to it.
        for (size_t t = 0; t < treeSizes.size(); ++t) {
            BlockTree& tree = m_pIndex->blockTrees[t];
            const size_t added = tree.size() - treeSizes[t];
            treeSizes[t] = tree.size();
            tree.PrepareRoom(2 * added,
                             [&](void* data, size_t bytes) { BringInAhead(warmer ? &*warmer : nullptr, data, bytes); });
        }
    };
    for (uint64_t number = 0; number < chunks; ++number) {
        SweepChunk* chunk = chunkQueue.Take(number, [this] { return m_controls.StopRequested(); });
        if (!chunk || m_controls.StopRequested())
            return giveUp();
        if (chunk->shortRead) {
            // The rest of the file is gone: what was found cannot be told from what was lost.
            giveUp();
            m_summary.bReadFailed = true;
            m_pSession->m_bStopScan = 1;
            m_pSession->ShowMessage(CString::Load(IDS_ERROR_OPENING_FILE), MB_KIND_ERROR, 1, 0, 0);
            return;
        }
        if (m_bKeepRecords)
            recordRoom.Next(chunk->hits.size()); // a block record at most for each hit
        treeRoom();
        if ((oneThread && !TakeNodes(*chunk)) || !TakeBlocks(layout, *chunk))
            return giveUp();
        if (number == 0 && chunks > 1) {
            ReserveAfterFirstChunk(chunks);
            if (oneThread)
                ReserveNodesAfterFirstChunk(chunks);
        }
        chunkQueue.Release(number);
    }
}

// Room for the block records of the whole file, judged by the first chunk with a quarter
// more, so the lists are not copied over and over as they grow (room never written to takes no
// memory). A file whose later chunks hold more grows the lists as before.
template <class Format>
void PstRawScanner<Format>::ReserveAfterFirstChunk(uint64_t chunks)
{
    if (!m_bKeepRecords)
        return;
    const uint64_t most = m_nFileSize / 512; // blocks of 512 bytes: a dense first chunk reserves no more
    const uint64_t expected = std::min<uint64_t>(most, m_arrBlockRecords.size() * chunks / 4 * 5);
    m_arrBlockRecords.Reserve(static_cast<size_t>(expected));
}

// The same for the node records and the two lists of node values, on the thread that takes the
// nodes over (each list for as many as all of them: room never written to takes no memory); at most
// sixteen entries for every 512 bytes of the file are reserved.
template <class Format>
void PstRawScanner<Format>::ReserveNodesAfterFirstChunk(uint64_t chunks)
{
    const uint64_t most = m_nFileSize / 512 * 16;
    const auto expected = static_cast<size_t>(std::min<uint64_t>(most, m_nNodeRecords * chunks / 4 * 5));
    if (m_bKeepRecords)
        m_arrNodeRecords.Reserve(expected);
    m_childNodes.reserve(expected);
    m_rootNodes.reserve(expected);
}

// The allocation maps and blocks of the chunk, in file order (its leaf pages count for the
// progress only: TakeNodes takes their entries); false when a stop came first.
template <class Format>
bool PstRawScanner<Format>::TakeBlocks(const SweepLayout& layout, const SweepChunk& chunk)
{
    constexpr size_t kAhead = 8; // hits whose table slots are fetched ahead
    const std::vector<SweepHit>& hits = chunk.hits;
    const uint8_t* amapPage = chunk.amapPages.data(); // the next allocation-map page's bytes
    for (size_t i = 0; i < hits.size(); ++i) {
        const SweepHit& hit = hits[i];
        if (i % 64 == 0 && m_controls.StopRequested())
            return false;
        if (i + kAhead < hits.size() && hits[i + kAhead].kind == SweepHit::Kind::Block) {
            const SweepHit& next = hits[i + kAhead];
            m_pIndex->blockTrees[static_cast<size_t>(BlockTreeFor(next.bid))].Prefetch(next.hash);
        }
        switch (hit.kind) {
        case SweepHit::Kind::NbtLeaf:
            break;
        case SweepHit::Kind::AMap:
            TakeAMap(layout, amapPage, hit.at);
            amapPage += layout.amapEndByte;
            break;
        case SweepHit::Kind::Block:
            AcceptBlock(hit.bid, hit.at, hit.cb, hit.crcChecked,
                        hit.inFree >= 0 ? hit.inFree != 0 : InFreeSpace(hit.at), hit.hash, hit.headKind);
            break;
        }
        if (++m_nFound % kStructuresPerStep == 0)
            m_controls.StepTask();
    }
    return true;
}

// The chunk's NBT entries, in file order; false when a stop came first.
template <class Format>
bool PstRawScanner<Format>::TakeNodes(const SweepChunk& chunk)
{
    constexpr size_t kAhead = 8; // entries whose table slots are fetched ahead
    const std::vector<SweptNode>& nodes = chunk.nodes;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i % 256 == 0 && m_controls.StopRequested())
            return false;
        if (i + kAhead < nodes.size()) {
            const SweptNode& next = nodes[i + kAhead];
            m_seenByEntry.Prefetch(next.entryHash);
            m_seenByNid[next.record.nidParent != 0 ? 1 : 0].Prefetch(next.nidHash);
        }
        int32_t firstCopy = 1;
        FindNodeHashed(nodes[i].record, nodes[i].entryHash, nodes[i].nidHash, firstCopy);
    }
    return true;
}

// A record with a parent goes to the child map (parent 0 when it names itself), else to the roots.
template <class Format>
void PstRawScanner<Format>::AddNodeValue(const ScanNodeRecord& r)
{
    RawNodeValue v{r.nid, r.bidData, r.bidSub, r.nidParent, r.bFirstCopy};
    if (r.nidParent == 0) {
        v.order = static_cast<uint32_t>(m_rootNodes.size());
        m_rootNodes.push_back(v);
        return;
    }
    if (r.nidParent == r.nid)
        v.nidParent = 0;
    v.order = static_cast<uint32_t>(m_childNodes.size());
    m_childNodes.push_back(v);
}

template <class Format>
bool PstRawScanner<Format>::FindNode(const ScanNodeRecord& entry, int32_t& firstCopy)
{
    return FindNodeHashed(entry, NodeEntryHash(entry), FlatIdIndex::Hash(entry.nid), firstCopy);
}

// The duplicate tables know a collected entry by its place among the child values, or among the
// root values with this bit set. A value holds all its entry says (a child value's parent 0 stands
// for the entry's own NID), so the tables need no list of records of their own.
template <class Format>
ScanNodeRecord PstRawScanner<Format>::CollectedEntry(uint32_t number) const
{
    if (number & kRootNumber) {
        const RawNodeValue& v = m_rootNodes[number & ~kRootNumber];
        return {v.nid, v.bidData, v.bidSub, 0};
    }
    const RawNodeValue& v = m_childNodes[number];
    return {v.nid, v.bidData, v.bidSub, v.nidParent != 0 ? v.nidParent : v.nid};
}

template <class Format>
bool PstRawScanner<Format>::FindNodeHashed(const ScanNodeRecord& entry, uint32_t entryHash, uint32_t nidHash,
                                           int32_t& firstCopy)
{
    const bool root = entry.nidParent == 0;
    const size_t place = root ? m_rootNodes.size() : m_childNodes.size();
    // Beyond what the tables can number, an entry is taken as new and not remembered.
    if (place < kRootNumber - 1) {
        const auto record = static_cast<uint32_t>(place) | (root ? kRootNumber : 0);
        const auto same = [&](uint32_t i) {
            const ScanNodeRecord r = CollectedEntry(i);
            return r.nid == entry.nid && r.bidData == entry.bidData && r.bidSub == entry.bidSub &&
                   r.nidParent == entry.nidParent;
        };
        if (!m_seenByEntry.InsertHashed(entryHash, record, same).second)
            return true;
        // A new entry: it is a further copy when its NID came before with other contents (a parent
        // NID is part of the contents, so an entry is compared with those of its own kind only).
        FlatIdIndex& byNid = m_seenByNid[root ? 0 : 1];
        if (!byNid.InsertHashed(nidHash, record, [&](uint32_t i) { return CollectedEntry(i).nid == entry.nid; })
                 .second)
            firstCopy = 0;
    }
    ScanNodeRecord collected = entry;
    collected.bFirstCopy = kUnicode ? firstCopy : 0;
    ++m_nNodeRecords;
    if (m_bKeepRecords)
        m_arrNodeRecords.push_back(collected);
    AddNodeValue(collected);
    return false;
}

// The allocation-map page at `start` (its window tested already): its 0 bits are the free slots
// from here on.
template <class Format>
void PstRawScanner<Format>::TakeAMap(const SweepLayout& L, const uint8_t* page, uint64_t start)
{
    m_setFreeSlots = {};
    if (!L.amapPaddingCheck || page[0] == 0) {
        m_setFreeSlots.ibPage = start;
        m_setFreeSlots.cbSlot = L.cbAMapSlot;
        m_setFreeSlots.firstByte = L.amapFirstByte;
        m_setFreeSlots.baseByte = L.amapBaseByte;
        m_setFreeSlots.bits.assign(page, page + L.amapEndByte);
    }
}

// The slot at `ib` is free when it is a slot of the last allocation-map page whose bit is 0.
template <class Format>
bool PstRawScanner<Format>::InFreeSpace(uint64_t ib) const
{
    const FreeSlots& s = m_setFreeSlots;
    return SlotFree(s.bits, s.ibPage, s.cbSlot, s.firstByte, s.baseByte, ib);
}

// Records and stores an accepted block. A block accepted by its signature alone never shadows a
// CRC-checked one with the same id: when the CRC-checked one arrives behind it, the two exchange
// places, in the tree and in the record list, so that replaying the records in order gives the same
// trees and chains.
template <class Format>
void PstRawScanner<Format>::AcceptBlock(uint64_t bid, uint64_t ib, uint32_t cb, bool crcChecked, bool inFreeSpace,
                                        uint32_t hash, BlockHeadKind headKind)
{
    const int32_t inFree = inFreeSpace ? 1 : 0;
    const size_t record = m_nBlockRecords++;
    m_nFreeBlockRecords += static_cast<size_t>(inFree);
    if (m_bKeepRecords)
        m_arrBlockRecords.push_back({bid, ib, cb, inFree});
    BlockTree& tree = m_pIndex->blockTrees[static_cast<size_t>(BlockTreeFor(bid))];
    BlockRef* head = nullptr; // the record first under this id before this one, if any
    BlockRef block{bid, ib, cb, inFree, crcChecked ? 0 : 1};
    block.nHeadKind = static_cast<uint8_t>(headKind);
    BlockRef* stored = tree.InsertHashed(hash, block, &head);
    if (!head) {
        // The first block of its id: its id is not among the heads yet.
        if (!crcChecked && m_sigOnlyHeads.size() < FlatIdIndex::kNone) {
            m_sigOnlyByBid.InsertHashed(hash, static_cast<uint32_t>(m_sigOnlyHeads.size()),
                                        [](uint32_t) { return false; });
            m_sigOnlyHeads.push_back({bid, record});
        }
        return;
    }
    if (!crcChecked)
        return;
    const uint32_t sigOnly = m_sigOnlyByBid.Find(bid, [this](uint32_t i) { return m_sigOnlyHeads[i].bid; });
    if (sigOnly == FlatIdIndex::kNone || !m_sigOnlyHeads[sigOnly].waiting)
        return;
    const size_t headRecord = m_sigOnlyHeads[sigOnly].record;
    m_sigOnlyHeads[sigOnly].waiting = false;
    if (!stored)
        return; // a copy of the head itself (same offset and size) confirms it as it stands
    // The two records exchange all they say of their blocks (their id is the same); the duplicate
    // chain stays as it is.
    std::swap(*head, *stored);
    std::swap(head->nextDuplicate, stored->nextDuplicate);
    if (m_bKeepRecords)
        m_arrBlockRecords.Swap(headRecord, record);
}

// --- Scan-information file ------------------------------------------------------------------------

// Names the scan-information file in the session at once, and writes it (the records emptied after)
// on a thread of its own: the sweep builds the folder tree meanwhile. Nothing to wait for without a
// session.
template <class Format>
std::future<bool> PstRawScanner<Format>::StartSaveScanInfo()
{
    if (!m_pSession)
        return {};
    ScanSession& frame = *m_pSession;
    std::u16string name = u"/" + frame.m_strSourceName.ToUtf16() + u"_" +
                          FormatLocalLongDateTime(std::time(nullptr)).ToUtf16() +
                          u".DAT";
    std::replace(name.begin(), name.end(), u':', u'_');
    frame.m_strScanFileName = CString(name);
    frame.m_strScanFilePath = CString(frame.m_szWorkFolder + name);
    const bool write = WritesScanInfo();
    const ScanDescriptor descriptor{frame.m_nSourceFileSize, frame.m_nSourceFormatSaved, frame.m_bSource4kSaved};
    return std::async(std::launch::async, [this, write, descriptor, path = frame.m_strScanFilePath,
                                           source = frame.m_strSourcePath] {
        const bool written =
            write && scaninfo::WriteSpooled(path, Format::kFormat, source, descriptor, m_arrNodeRecords,
                                              m_arrBlockRecords);
        m_arrNodeRecords.Reset();
        m_arrBlockRecords.Reset();
        return written;
    });
}

// A fresh scan writes the scan-information file only into a working folder.
template <class Format>
bool PstRawScanner<Format>::WritesScanInfo() const
{
    return m_pSession && !m_pSession->m_szWorkFolder.empty();
}

template <class Format>
void PstRawScanner<Format>::EndSaveScanInfo(std::future<bool> saving)
{
    if (saving.valid())
        m_summary.bScanInfoWritten = saving.get();
}

template <class Format>
void PstRawScanner<Format>::LoadScanInfo()
{
    if (!m_pSession || m_controls.StopRequested())
        return;
    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    if (!scaninfo::ReadRecords(m_pSession->m_strSavedScanPath, Format::kFormat, nodes, blocks)) {
        m_pSession->ShowMessage(CString::Load(IDS_INVALID_SCAN_FILE), MB_KIND_ERROR, 1, 0, 0);
        return;
    }
    ReplayRecords(nodes, blocks);
}

// One node record and one block record per round, in file order.
template <class Format>
void PstRawScanner<Format>::ReplayRecords(const std::vector<ScanNodeRecord>& nodes,
                                          const std::vector<ScanBlockRecord>& blocks)
{
    const size_t rounds = std::max(nodes.size(), blocks.size());
    size_t round = 0;
    for (; round < rounds && !m_controls.StopRequested(); ++round) {
        if (round < nodes.size())
            AddNodeValue(nodes[round]);
        if (round < blocks.size()) {
            const ScanBlockRecord& b = blocks[round];
            m_pIndex->InsertBlock(BlockRef{b.bid, b.ib, b.cb & 0xFFFFu, b.bInFreeSpace});
            if (b.bInFreeSpace)
                ++m_summary.nFreeBlocks;
        }
        if ((round + 1) % kRoundsPerStep == 0)
            m_controls.StepTask();
    }
    m_summary.nNodeRecords = std::min(round, nodes.size());
    m_summary.nBlockRecords = std::min(round, blocks.size());
}

template class PstRawScanner<UnicodeFormat>;
template class PstRawScanner<AnsiFormat>;
