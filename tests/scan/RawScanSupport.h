#pragma once
// Helpers of the sweep's tests: a main frame that records its messages, a builder of the raw
// structures the sweep looks for (NBT leaf pages, allocation-map pages, blocks with trailers) in the
// three layouts, and flat views of an index for comparing two of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "PstReadHelper.h"
#include "RawScanner.h"
#include "ndb/Crc.h"
#include "TestTemp.h"

namespace rawscan {

enum class Layout { Unicode, Unicode4k, Ansi };

inline const char* Name(Layout l)
{
    return l == Layout::Unicode ? "Unicode" : l == Layout::Unicode4k ? "Unicode4k" : "Ansi";
}

struct Entry {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

// A file image, zero-filled, with structures written where the test says.
class SweepImage {
public:
    explicit SweepImage(Layout layout, size_t size = 0x40000) : m_layout(layout), m_bytes(size, 0)
    {
        Put32(0, kPstMagic);
        m_bytes[10] = IsAnsi() ? 14 : (layout == Layout::Unicode4k ? 36 : 23);
        SetAMapValid(1);
    }

    Layout layout() const { return m_layout; }
    bool IsAnsi() const { return m_layout == Layout::Ansi; }
    size_t IdSize() const { return IsAnsi() ? 4 : 8; }
    size_t PageSize() const { return m_layout == Layout::Unicode4k ? 4096 : 512; }
    uint64_t BlockSlot() const { return m_layout == Layout::Unicode4k ? 512 : 64; }
    size_t TrailerSize() const { return IsAnsi() ? 12 : (m_layout == Layout::Unicode4k ? 24 : 16); }
    size_t MaxEntries() const { return IsAnsi() ? 31 : (m_layout == Layout::Unicode4k ? 126 : 15); }
    std::vector<uint8_t>& bytes() { return m_bytes; }

    void SetAMapValid(uint8_t v) { m_bytes.at(IsAnsi() ? 200 : 248) = v; }

    // An NBT leaf page at `ib` holding `entries` from slot 0; `cEnt` is what the page claims.
    void PutNbtLeaf(uint64_t ib, const std::vector<Entry>& entries, int cEnt = -1)
    {
        const size_t id = IdSize(), cbEnt = 4 * id;
        for (size_t i = 0; i < entries.size(); ++i) {
            PutId(ib + i * cbEnt, entries[i].nid);
            PutId(ib + i * cbEnt + id, entries[i].bidData);
            PutId(ib + i * cbEnt + 2 * id, entries[i].bidSub);
            Put32(ib + i * cbEnt + 3 * id, entries[i].nidParent);
        }
        const uint8_t count = static_cast<uint8_t>(cEnt < 0 ? entries.size() : static_cast<size_t>(cEnt));
        const uint8_t max = static_cast<uint8_t>(MaxEntries());
        if (m_layout == Layout::Unicode4k) {
            m_bytes.at(ib + 4056) = count;
            m_bytes.at(ib + 4058) = max;
            m_bytes.at(ib + 4060) = static_cast<uint8_t>(cbEnt);
        } else {
            const size_t at = IsAnsi() ? 496 : 488;
            m_bytes.at(ib + at) = count;
            m_bytes.at(ib + at + 1) = max;
            m_bytes.at(ib + at + 2) = static_cast<uint8_t>(cbEnt);
        }
        PutPageTrailer(ib, ptypeNBT, ib * 2 + 0x100000);
    }

    // An allocation-map page at `ib` with every slot allocated; FreeSlot clears slots.
    void PutAMap(uint64_t ib)
    {
        const size_t first = IsAnsi() ? 4 : 0, end = IsAnsi() ? 500 : (m_layout == Layout::Unicode4k ? 4064 : 496);
        for (size_t i = first; i < end; ++i)
            m_bytes.at(ib + i) = 0xFF;
        PutPageTrailer(ib, ptypeAMap, ib);
        m_bytes.at(ib + TrailerAt() + 2) = m_bytes.at(ib + TrailerAt() + 3) = 0; // wSig 0
    }
    void FreeSlot(uint64_t ibAMap, uint64_t ib)
    {
        const uint64_t slot = (ib - ibAMap) / (m_layout == Layout::Unicode4k ? 512 : 64) + (IsAnsi() ? 32 : 0);
        m_bytes.at(ibAMap + slot / 8) &= static_cast<uint8_t>(~(0x80u >> (slot % 8)));
    }

    // kZeroSig: the CRC right and the trailer's signature 0; kZeroSigBadCrc: both wrong, signature 0.
    enum Check { kGood, kBadCrc, kBadBoth, kZeroSig, kZeroSigBadCrc };
    // A block of `cb` bytes at `ib` with its trailer; returns the offset of the next free slot.
    uint64_t PutBlock(uint64_t ib, uint64_t bid, uint32_t cb, Check check = kGood, uint8_t fill = 0x5A)
    {
        for (uint32_t i = 0; i < cb; ++i)
            m_bytes.at(ib + i) = static_cast<uint8_t>(fill + i);
        const uint64_t slot = BlockSlot();
        const uint64_t end = ib + (cb + TrailerSize() + slot - 1) / slot * slot;
        const uint64_t t = end - TrailerSize();
        uint32_t crc = ComputeCrc32(m_bytes.data() + ib, cb);
        uint16_t sig = Sig(ib, bid);
        if (check == kBadCrc || check == kBadBoth || check == kZeroSigBadCrc)
            crc ^= 1;
        if (check == kBadBoth)
            sig ^= 1;
        if (check == kZeroSig || check == kZeroSigBadCrc)
            sig = 0;
        Put16(t, static_cast<uint16_t>(cb));
        Put16(t + 2, sig);
        if (IsAnsi()) {
            Put32(t + 4, static_cast<uint32_t>(bid));
            Put32(t + 8, crc);
        } else {
            Put32(t + 4, crc);
            PutId(t + 8, bid);
        }
        return end;
    }

    static uint16_t Sig(uint64_t ib, uint64_t bid)
    {
        const uint32_t v = static_cast<uint32_t>(ib) ^ static_cast<uint32_t>(bid);
        return static_cast<uint16_t>((v >> 16) ^ v);
    }

    void Put16(size_t at, uint16_t v)
    {
        m_bytes.at(at) = static_cast<uint8_t>(v);
        m_bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    void PutId(size_t at, uint64_t v)
    {
        Put32(at, static_cast<uint32_t>(v));
        if (!IsAnsi())
            Put32(at + 4, static_cast<uint32_t>(v >> 32));
    }

private:
    size_t TrailerAt() const { return IsAnsi() ? 500 : (m_layout == Layout::Unicode4k ? 4072 : 496); }
    void PutPageTrailer(uint64_t ib, uint8_t ptype, uint64_t bid)
    {
        const size_t t = ib + TrailerAt();
        m_bytes.at(t) = m_bytes.at(t + 1) = ptype;
        Put16(t + 2, Sig(ib, bid));
        if (IsAnsi()) {
            Put32(t + 4, static_cast<uint32_t>(bid));
            Put32(t + 8, 0);
        } else {
            Put32(t + 4, 0);
            PutId(t + 8, bid);
        }
    }

    Layout m_layout;
    std::vector<uint8_t> m_bytes;
};

// Every block of an index: per tree, each head with its chain, in id order.
using BlockRow = std::tuple<int, uint64_t, uint64_t, uint32_t, int32_t, int>; // tree, bid, ib, cb, free, chain pos
inline std::vector<BlockRow> Blocks(const PstNodeIndex& index)
{
    std::vector<BlockRow> out;
    for (int t = 0; t < kBlockTreeCount; ++t) {
        std::map<uint64_t, const BlockRef*> heads;
        index.blockTrees[static_cast<size_t>(t)].ForEach([&](const BlockRef& b) {
            if (index.blockTrees[static_cast<size_t>(t)].Find(b.bid) == &b)
                heads[b.bid] = &b;
        });
        for (const auto& [bid, head] : heads) {
            int pos = 0;
            for (const BlockRef* b = head; b; b = index.NextDuplicate(b))
                out.emplace_back(t, b->bid, b->ib, b->cb, b->bInFreeSpace, pos++);
        }
    }
    return out;
}

// The node tree in pre-order: NID, parent's NID (0 at the root level), data block, flags.
using NodeRow = std::tuple<uint64_t, uint64_t, uint32_t, uint64_t, uint64_t, uint64_t, int32_t, int32_t>;
inline std::vector<NodeRow> Nodes(const PstNodeIndex& index)
{
    std::vector<NodeRow> out;
    index.nodes.ForEachPreOrder([&](const NodeEntry* n) {
        out.emplace_back(n->nid, n->pParent ? n->pParent->nid : 0, n->nidParent,
                         n->pDataBlock ? n->pDataBlock->bid : 0, n->pDataBlock ? n->pDataBlock->ib : 0,
                         n->pSubnodeBlock ? n->pSubnodeBlock->ib : 0, static_cast<int32_t>(n->bSwept), static_cast<int32_t>(n->bUntried));
    });
    return out;
}

// The application's main frame for the scanner, with a working folder of its own.
class RawScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t, int32_t) {
            messages.emplace_back(text.ToUtf8(), kind);
            return 1;
        };
        frame.m_bFreshScan = 1;
        scratch.emplace("rawscan");
        workDir = scratch->Path();
        frame.m_szWorkFolder = workDir.u16string();
        frame.m_strSourceName = CString(u"mailbox.pst");
    }
    void TearDown() override
    {
        scratch.reset();
    }

    // Sweeps (or replays) bytes with the scanner of the layout.
    RawScanSummary Scan(const std::vector<uint8_t>& bytes, Layout layout, PstNodeIndex& out)
    {
        frame.m_bUnicode4kPages = layout == Layout::Unicode4k ? 1 : 0;
        frame.m_nSourceFormatSaved = layout == Layout::Ansi ? PST_FORMAT_ANSI : PST_FORMAT_UNICODE;
        frame.m_bSource4kSaved = layout == Layout::Unicode4k ? 1 : 0;
        frame.m_nSourceFileSize = static_cast<int64_t>(bytes.size());
        const MemoryByteSource source(bytes);
        if (layout == Layout::Ansi) {
            CAnsiPstRawScanner s(&frame);
            s.RunOnSource(source, &out, &taskBar, &taskText, &overallBar, &overallLabel);
            return s.Summary();
        }
        CUnicodePstRawScanner s(&frame);
        s.RunOnSource(source, &out, &taskBar, &taskText, &overallBar, &overallLabel);
        return s.Summary();
    }

    // Replays the scan file the last fresh scan wrote (the mailbox is still read for the encoding).
    RawScanSummary Replay(const std::vector<uint8_t>& bytes, Layout layout, PstNodeIndex& out)
    {
        frame.m_bFreshScan = 0;
        frame.m_strSavedScanPath = frame.m_strScanFilePath;
        RawScanSummary s = Scan(bytes, layout, out);
        frame.m_bFreshScan = 1;
        return s;
    }

    size_t ScanFilesWritten() const
    {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(workDir))
            n += e.path().extension() == ".DAT" ? 1 : 0;
        return n;
    }

    CMainFrame frame{&ItemOutputs::Instance()};
    std::vector<std::pair<std::string, int32_t>> messages;
    std::optional<testsupport::ScratchDir> scratch;
    std::filesystem::path workDir;
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
};

} // namespace rawscan
