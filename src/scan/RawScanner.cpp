#include "RawScanner.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <optional>

#include "LowFile.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "ndb/Crc.h"
#include "ndb/CrcRange.h"
#include "ndb/Layout.h"

namespace {

constexpr uint32_t kStrCollectingMailboxObjects = 158;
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
template <class Id>
uint64_t CandidateWindows(const SweepLayout& L, const uint8_t* w, size_t count)
{
    constexpr uint16_t kNbtPair = ptypeNBT * 0x101, kAMapPair = ptypeAMap * 0x101;
    const uint32_t cbLast = L.cbMax != 0 ? L.cbMax : 0xFFFF;              // cb in [1, cbLast]
    const uint64_t bidLast = L.bidLimit != 0 ? L.bidLimit - 1 : UINT64_MAX; // BID in [1, bidLast]
    uint64_t mask = 0;
    for (size_t i = 0; i < count; ++i, w += kWindowStep) {
        const bool nbt = le::U16(w + L.ibNbtPtype) == kNbtPair;
        const bool amap = le::U16(w + L.ibAMapPtype) == kAMapPair;
        const uint32_t cb = le::U16(w + L.ibCb);
        const uint64_t bid = le::ReadId<Id>(w + L.ibBid);
        const bool signed_ = (le::U16(w + L.ibSig) != 0) | (le::U32(w + L.ibCrc) != 0);
        const bool block = (cb - 1u < cbLast) & signed_ & (bid - 1u < bidLast);
        mask |= static_cast<uint64_t>(nbt | amap | block) << i;
    }
    return mask;
}

// How many bytes before X the sweep keeps in memory: the largest page and the largest block.
constexpr uint64_t kKeepBehind = 72 * 1024;
constexpr uint64_t kChunk = 4 * 1024 * 1024;

} // namespace

// The file in large chunks: a window, the page before it and most blocks are read from memory.
// The CRC of a block that lies in the chunk comes from the chunk's prefix CRC states.
class SweepBuffer {
public:
    SweepBuffer(const ByteSource& source, uint64_t fileSize, bool plainCrc)
        : m_source(source), m_fileSize(fileSize), m_plainCrc(plainCrc)
    {
    }

    // The bytes [x - behind, x + ahead) with zeros beyond the end of the file; the pointer is at x.
    const uint8_t* At(uint64_t x, uint64_t behind, uint64_t ahead)
    {
        if (x < m_start + behind || x + ahead > m_start + m_bytes.size())
            Fill(x);
        return m_bytes.data() + (x - m_start);
    }
    // The block CRC of the `cb` bytes at `ib`, which lie wholly inside the file; nothing when they
    // cannot be read.
    std::optional<uint32_t> BlockCrc(uint64_t ib, uint32_t cb)
    {
        if (!m_plainCrc && InChunk(ib, cb))
            return m_prefix.RangeCrc(ib - m_start, ib - m_start + cb);
        const std::span<const uint8_t> data = Read(ib, cb);
        if (data.empty())
            return std::nullopt;
        return ComputeCrc32(data);
    }

private:
    bool InChunk(uint64_t ib, uint32_t cb) const
    {
        return ib >= m_start && ib + cb <= m_start + m_bytes.size() && ib + cb <= m_fileSize;
    }
    // `cb` bytes at `ib`: from memory when they are there, else read.
    std::span<const uint8_t> Read(uint64_t ib, uint32_t cb)
    {
        if (InChunk(ib, cb))
            return {m_bytes.data() + (ib - m_start), cb};
        m_scratch.assign(cb, 0);
        if (m_source.ReadAt(ib, m_scratch) != cb)
            return {};
        return m_scratch;
    }
    void Fill(uint64_t x)
    {
        m_start = x > kKeepBehind ? x - kKeepBehind : 0;
        m_bytes.resize(kChunk);
        const uint64_t inFile = m_start < m_fileSize ? std::min(kChunk, m_fileSize - m_start) : 0;
        const uint64_t got = inFile ? std::min(inFile, m_source.ReadAt(m_start, std::span(m_bytes).first(inFile))) : 0;
        std::fill(m_bytes.begin() + static_cast<ptrdiff_t>(got), m_bytes.end(), 0); // what the file did not give
        if (got < inFile)
            m_bShortRead = true;
        m_prefix.Reset(m_bytes);
    }

public:
    // True once a read gave less than the file size promised: the file shrank or cannot be read.
    bool ShortRead() const { return m_bShortRead; }

private:
    const ByteSource& m_source;
    uint64_t m_fileSize;
    bool m_plainCrc;
    bool m_bShortRead = false;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_scratch;
    crc::CrcPrefix m_prefix;
};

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
    ClearLists();
    m_arrNodeRecords.clear();
    m_arrBlockRecords.clear();
    m_summary = {};
    m_nFound = 0;
    m_pSession->m_bAMapNotValid = 0;
    return true;
}

template <class Format>
void PstRawScanner<Format>::Execute()
{
    m_controls.ResetBars(kTaskRange, kOverallRange);
    m_nFileSize = m_pSource->Size();
    if constexpr (!kUnicode)
        m_nFileSize = std::min<uint64_t>(m_nFileSize, UINT32_MAX); // offsets of an ANSI file are 32-bit
    m_controls.SetTaskText(IDS_RECOVERING_DELETED_ITEMS);
    m_controls.StepOverall();
    if (m_pSession->m_bFreshScan.load() != 0) {
        ReadAMapValid();
        if constexpr (kUnicode) {
            if (m_pSession->m_bUnicode4kPages.load() != 0)
                ScanPages4K();
            else
                ScanPages512();
        } else {
            ScanPages();
        }
        m_setFreeSlots = {};
        m_summary.nNodeRecords = m_arrNodeRecords.size();
        m_summary.nBlockRecords = m_arrBlockRecords.size();
        m_summary.nFreeBlocks = static_cast<size_t>(std::count_if(
            m_arrBlockRecords.begin(), m_arrBlockRecords.end(), [](const auto& r) { return r.bInFreeSpace != 0; }));
        m_summary.nStructures = m_nFound;
        // A stopped sweep is incomplete: no file may pass it off as a whole scan.
        if (!m_controls.StopRequested())
            SaveScanInfo();
    } else {
        LoadScanInfo();
    }
    Finish();
}

template <class Format>
void PstRawScanner<Format>::Finish()
{
    ReleaseSeenEntries();
    m_controls.StepOverall();
    m_controls.StepOverall();
    m_controls.SetTaskText(kStrCollectingMailboxObjects);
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
    m_sigOnlyHeads.clear();
    ReleaseTreeBuild();
}

template <class Format>
void PstRawScanner<Format>::ReleaseSeenEntries()
{
    std::vector<SeenEntry>().swap(m_seenEntries);
    m_seenByNid[0].Clear();
    m_seenByNid[1].Clear();
}

template <class Format>
void PstRawScanner<Format>::ReadAMapValid()
{
    uint8_t valid = 1;
    const uint64_t at = ndb::HeaderLayout<Format>::ibAMapValid; // 0 says the allocation maps are not valid
    if (m_pSource->ReadAt(at, std::span<uint8_t>(&valid, 1)) == 1 && valid == 0) {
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
// The windows are taken 64 at a time: the checks that need only the window's own bytes pick the
// few that can hold anything, and only those are tested in full, in file order.
template <class Format>
void PstRawScanner<Format>::Sweep(const SweepLayout& layout)
{
    if (!m_pSource || !m_pIndex)
        return;
    SweepBuffer buffer(*m_pSource, m_nFileSize, m_bPlainBlockCrc);
    const uint64_t behind = std::max(layout.cbNbtBack, layout.cbAMapBack);
    for (uint64_t x0 = kSweepStart; x0 <= m_nFileSize && !m_controls.StopRequested(); x0 += kBatch * kWindowStep) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kBatch, (m_nFileSize - x0) / kWindowStep + 1));
        const uint8_t* w0 = buffer.At(x0, behind, (count - 1) * kWindowStep + layout.cbWindow);
        if (buffer.ShortRead()) {
            // The rest of the file is gone: what was found cannot be told from what was lost.
            m_summary.bReadFailed = true;
            m_pSession->m_bStopScan = 1;
            m_pSession->ShowMessage(CString::Load(IDS_ERROR_OPENING_FILE), MB_KIND_ERROR, 1, 0, 0);
            return;
        }
        for (uint64_t mask = CandidateWindows<Id>(layout, w0, count); mask != 0; mask &= mask - 1) {
            const size_t i = static_cast<size_t>(std::countr_zero(mask));
            if (m_controls.StopRequested())
                return;
            TestWindow(layout, buffer, w0 + i * kWindowStep, x0 + i * kWindowStep);
        }
    }
}

template <class Format>
void PstRawScanner<Format>::TestWindow(const SweepLayout& layout, SweepBuffer& buffer, const uint8_t* w, uint64_t x)
{
    size_t found = TestNbtLeaf(layout, w) ? 1 : 0;
    bool amapWindow = false;
    if (TestAMap(layout, w, x, amapWindow))
        ++found;
    else if (!amapWindow && TestBlock(layout, buffer, w, x))
        ++found;
    for (size_t i = 0; i < found; ++i)
        if (++m_nFound % kStructuresPerStep == 0)
            m_controls.StepTask();
}

template <class Format>
bool PstRawScanner<Format>::TestNbtLeaf(const SweepLayout& L, const uint8_t* w)
{
    if (w[L.ibNbtPtype] != ptypeNBT || w[L.ibNbtPtype + 1] != ptypeNBT)
        return false;
    if (w[L.ibCEnt] > L.nMaxEnt || w[L.ibCEntMax] != L.nMaxEnt || w[L.ibCbEnt] != L.cbEntValue || w[L.ibLevel] != 0)
        return false;
    // Every slot of the page is read, whatever cEnt says.
    const uint8_t* page = w - L.cbNbtBack;
    for (size_t i = 0; i < L.nSlots; ++i)
        TakeNbtSlot(page + i * L.cbSlot, L);
    return true;
}

template <class Format>
void PstRawScanner<Format>::TakeNbtSlot(const uint8_t* slot, const SweepLayout&)
{
    const ndb::NbtEntry entry = ndb::ReadNbtEntry({slot, ndb::PagesOf<Format>().cbNbtEntry()}, Format::kIdSize);
    ScanNodeRecord r;
    r.nid = entry.nid;
    r.bidData = entry.bidData;
    r.bidSub = entry.bidSub;
    r.nidParent = entry.nidParent;
    if (r.nid == 0 && r.bidData == 0)
        return;
    if (r.nid == r.bidData && r.bidData == r.bidSub && r.bidSub == r.nidParent)
        return;
    int32_t firstCopy = 1;
    if (FindNode(r, firstCopy))
        return;
    r.bFirstCopy = kUnicode ? firstCopy : 0;
    m_arrNodeRecords.push_back(r);
    AddNodeValue(r);
}

// A record with a parent goes to the child map (parent 0 when it names itself), else to the roots.
template <class Format>
void PstRawScanner<Format>::AddNodeValue(const ScanNodeRecord& r)
{
    RawNodeValue v{r.nid, r.bidData, r.bidSub, r.nidParent, r.bFirstCopy};
    if (r.nidParent == 0) {
        m_rootNodes.push_back(v);
        return;
    }
    if (r.nidParent == r.nid)
        v.nidParent = 0;
    m_childNodes.push_back(v);
}

template <class Format>
bool PstRawScanner<Format>::FindNode(const ScanNodeRecord& entry, int32_t& firstCopy)
{
    const size_t number = m_seenEntries.size();
    if (number >= FlatIdIndex::kNone)
        return false; // beyond what the table can number: taken as new, not remembered
    FlatIdIndex& byNid = m_seenByNid[entry.nidParent != 0 ? 1 : 0];
    const auto [first, inserted] = byNid.Insert(entry.nid, static_cast<uint32_t>(number),
                                                [this](uint32_t i) { return m_seenEntries[i].nid; });
    SeenEntry seen{entry.nid, entry.bidData, entry.bidSub, entry.nidParent, FlatIdIndex::kNone};
    if (!inserted) {
        for (uint32_t i = first; i != FlatIdIndex::kNone; i = m_seenEntries[i].next) {
            const SeenEntry& e = m_seenEntries[i];
            if (e.bidData == entry.bidData && e.bidSub == entry.bidSub && e.nidParent == entry.nidParent)
                return true;
        }
        // Another entry with this NID came first. Entries chain behind the first; the test above
        // does not depend on their order.
        firstCopy = 0;
        seen.next = m_seenEntries[first].next;
        m_seenEntries[first].next = static_cast<uint32_t>(number);
    }
    m_seenEntries.push_back(seen);
    return false;
}

template <class Format>
bool PstRawScanner<Format>::TestAMap(const SweepLayout& L, const uint8_t* w, uint64_t x, bool& amapWindow)
{
    const uint8_t* t = w + L.ibAMapPtype;
    amapWindow = t[0] == ptypeAMap && t[1] == ptypeAMap && t[2] == 0 && t[3] == 0;
    if (!amapWindow)
        return false;
    const uint64_t start = x - L.cbAMapBack;
    if (start == 0 || le::ReadId<Id>(w + L.ibAMapBid) != static_cast<Id>(start))
        return false;
    const uint8_t* page = w - L.cbAMapBack;
    m_setFreeSlots = {};
    if (!L.amapPaddingCheck || page[0] == 0) {
        m_setFreeSlots.ibPage = start;
        m_setFreeSlots.cbSlot = L.cbAMapSlot;
        m_setFreeSlots.firstByte = L.amapFirstByte;
        m_setFreeSlots.baseByte = L.amapBaseByte;
        m_setFreeSlots.bits.assign(page, page + L.amapEndByte);
    }
    return true;
}

// The slot at `ib` is free when it is a slot of the last allocation-map page whose bit is 0.
template <class Format>
bool PstRawScanner<Format>::InFreeSpace(uint64_t ib) const
{
    const FreeSlots& s = m_setFreeSlots;
    if (s.bits.empty() || ib < s.ibPage || (ib - s.ibPage) % s.cbSlot != 0)
        return false;
    const uint64_t slot = (ib - s.ibPage) / s.cbSlot + 8 * s.baseByte;
    const uint64_t byte = slot / 8;
    if (byte < s.firstByte || byte >= s.bits.size())
        return false;
    return (s.bits[byte] & (0x80 >> (slot % 8))) == 0;
}

template <class Format>
bool PstRawScanner<Format>::TestBlock(const SweepLayout& L, SweepBuffer& buffer, const uint8_t* w, uint64_t x)
{
    const ndb::BlockTrailer trailer =
        ndb::ReadBlockTrailer({w + L.ibCb, ndb::TrailerLayout::Size(Format::kIdSize)}, Format::kIdSize);
    const uint32_t cb = trailer.cb;
    const uint16_t sig = trailer.wSig;
    const uint32_t crc = trailer.dwCrc;
    const uint64_t bid = trailer.bid;
    if (bid == 0 || cb == 0 || (L.bidLimit != 0 && bid >= L.bidLimit))
        return false;
    // With both 0, the "trailer" is an id after zeros (an NBT slot, say), whose zero CRC would match
    // the zeros before it.
    if (sig == 0 && crc == 0)
        return false;
    // A trailer shorter than 16 bytes of data counts only when its CRC matches.
    const bool shortBlock = cb < 16;
    if (L.cbMax != 0 && cb > L.cbMax)
        return false;
    const uint64_t anchor = x + static_cast<uint64_t>(L.ibCb);
    if (anchor < cb)
        return false;
    const uint64_t raw = anchor - cb;
    const uint64_t start = L.cbBlockSlot ? raw & ~(L.cbBlockSlot - 1) : FindBlockStart(static_cast<Id>(raw));
    if (start == 0 || start >= m_nFileSize || start + cb > m_nFileSize)
        return false;
    const std::optional<uint32_t> dataCrc = buffer.BlockCrc(start, cb);
    const bool crcOk = dataCrc && *dataCrc == crc;
    if (!crcOk) {
        // About one block in 65,536 has the signature 0: such a block counts only by its CRC (and
        // only when the CRC itself is not 0, above).
        if (shortBlock || sig == 0)
            return false;
        if (ndb::BlockSignature(start, bid) != sig)
            return false;
    }
    AcceptBlock(bid, start, cb, crcOk);
    return true;
}

// Records and stores an accepted block. A block accepted by its signature alone never shadows a
// CRC-checked one with the same id: when the CRC-checked one arrives behind it, the two exchange
// places, in the tree and in the record list, so that replaying the records in order gives the same
// trees and chains.
template <class Format>
void PstRawScanner<Format>::AcceptBlock(uint64_t bid, uint64_t ib, uint32_t cb, bool crcChecked)
{
    const int32_t inFree = InFreeSpace(ib) ? 1 : 0;
    m_arrBlockRecords.push_back({bid, ib, cb, inFree});
    const size_t record = m_arrBlockRecords.size() - 1;
    BlockTree& tree = m_pIndex->blockTrees[static_cast<size_t>(BlockTreeFor(bid))];
    BlockRef* head = nullptr; // the record first under this id before this one, if any
    BlockRef* stored = tree.Insert(BlockRef{bid, ib, cb, inFree, nullptr, crcChecked ? 0 : 1}, &head);
    if (!head) {
        if (!crcChecked)
            m_sigOnlyHeads.emplace(bid, record);
        return;
    }
    if (!crcChecked)
        return;
    const auto sigOnly = m_sigOnlyHeads.find(bid);
    if (sigOnly == m_sigOnlyHeads.end())
        return;
    const size_t headRecord = sigOnly->second;
    m_sigOnlyHeads.erase(sigOnly);
    if (!stored)
        return; // a copy of the head itself (same offset and size) confirms it as it stands
    std::swap(head->ib, stored->ib);
    std::swap(head->cb, stored->cb);
    std::swap(head->bInFreeSpace, stored->bInFreeSpace);
    std::swap(head->bSignatureOnly, stored->bSignatureOnly);
    std::swap(m_arrBlockRecords[headRecord], m_arrBlockRecords[record]);
}

// --- Scan-information file ------------------------------------------------------------------------

template <class Format>
void PstRawScanner<Format>::SaveScanInfo()
{
    if (!m_pSession)
        return;
    ScanSession& frame = *m_pSession;
    std::u16string name = u"/" + frame.m_strSourceName.ToUtf16() + u"_" +
                          FormatLocalLongDateTime(std::time(nullptr)).ToUtf16() +
                          u".DAT";
    std::replace(name.begin(), name.end(), u':', u'_');
    frame.m_strScanFileName = CString(name);
    frame.m_strScanFilePath = CString(frame.m_szWorkFolder + name);
    if (!frame.m_szWorkFolder.empty()) {
        const ScanDescriptor descriptor{frame.m_nSourceFileSize, frame.m_nSourceFormatSaved, frame.m_bSource4kSaved};
        m_summary.bScanInfoWritten = scaninfo::Write(frame.m_strScanFilePath, Format::kFormat, frame.m_strSourcePath,
                                                     descriptor, m_arrNodeRecords, m_arrBlockRecords);
    }
    m_arrNodeRecords.clear();
    m_arrNodeRecords.shrink_to_fit();
    m_arrBlockRecords.clear();
    m_arrBlockRecords.shrink_to_fit();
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
            m_pIndex->InsertBlock(BlockRef{b.bid, b.ib, b.cb & 0xFFFFu, b.bInFreeSpace, nullptr});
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
