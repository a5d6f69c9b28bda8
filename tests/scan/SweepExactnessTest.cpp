// The sweep on its worker threads, with block CRCs from prefix CRC states where candidates crowd,
// gives exactly what the sweep on one thread computing each candidate's CRC from its bytes gives:
// the same node and block records in the same order, the same block trees and the same node tree,
// over real mailboxes (in every layout, and repeated past the sweep's chunk size) and over noise
// with planted structures. A sweep that writes no scan-information file (and keeps no records for
// it) builds the same trees and counts the same records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "FileContents.h"
#include "RawScanSupport.h"
#include "ScanInfoFile.h"
#include "TestData.h"

using namespace rawscan;

namespace {

struct SweepResult {
    std::vector<ScanNodeRecord> nodeRecords;
    std::vector<ScanBlockRecord> blockRecords;
    std::vector<BlockRow> blocks;
    std::vector<NodeRow> nodes;
    CryptMethod crypt = NDB_CRYPT_NONE;
    size_t nStructures = 0;
    size_t nFreeBlocks = 0;
    size_t nNodeRecords = 0, nBlockRecords = 0; // as the summary counts them
};

constexpr Layout kLayouts[] = {Layout::Unicode, Layout::Unicode4k, Layout::Ansi};

using testsupport::FileBytes;

// Random bytes and UTF-16 text in alternating stretches (text makes a candidate trailer of nearly
// every window), with blocks (good, CRC-wrong, both wrong, short, repeated ids), allocation maps
// with random free slots and NBT leaf pages planted between them.
std::vector<uint8_t> NoiseImage(Layout layout, size_t size, uint32_t seed)
{
    SweepImage m(layout, size);
    std::vector<uint8_t>& b = m.bytes();
    std::mt19937 rng(seed);
    constexpr std::string_view kText = "Dear team, the quarterly figures are attached. Regards, accounts. ";
    for (size_t at = 0x4400, i = 0; at < size; ++at, ++i) {
        const bool text = (at >> 16) % 3 == 1;
        b[at] = text ? (i % 2 ? 0 : static_cast<uint8_t>(kText[(i / 2) % kText.size()])) : static_cast<uint8_t>(rng());
    }
    const uint64_t page = m.PageSize(), slot = m.BlockSlot();
    const uint32_t cbLimit = layout == Layout::Unicode4k ? 30000 : 8180;
    uint64_t at = 0x8000;
    while (at + 2 * page + cbLimit + 4096 < size) {
        const uint32_t kind = rng() % 16;
        if (kind == 0) {
            at = (at + page - 1) / page * page;
            std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), page, 0);
            m.PutAMap(at);
            const size_t first = m.IsAnsi() ? 4 : 0, end = m.IsAnsi() ? 500 : (page == 512 ? 496 : 4064);
            for (size_t i = first; i < end; ++i)
                b[at + i] = static_cast<uint8_t>(rng() | rng()); // mostly allocated
            at += page;
        } else if (kind == 1) {
            at = (at + page - 1) / page * page;
            std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), page, 0);
            std::vector<Entry> entries(1 + rng() % m.MaxEntries());
            for (Entry& e : entries)
                e = {0x20 + rng() % 40 * 0x20, 4 + 4 * (rng() % 64), rng() % 3 ? 0 : 4 + 4 * (rng() % 64),
                     static_cast<uint32_t>(rng() % 4 ? 0x22 + rng() % 40 * 0x20 : 0)};
            m.PutNbtLeaf(at, entries);
            at += page;
        } else {
            const uint32_t cb = kind == 2 ? 1 + rng() % 15 : 1 + rng() % cbLimit;
            const auto check = static_cast<SweepImage::Check>(rng() % 10 < 7 ? 0 : 1 + rng() % 2);
            at = m.PutBlock(at, 4 * (1 + rng() % 96) + (rng() % 2 ? 2 : 0), cb, check, static_cast<uint8_t>(rng()));
        }
        at += slot * (rng() % 24);
    }
    return b;
}

class SweepExactnessTest : public RawScanTest {
protected:
    // With `withFile` false, the sweep has no working folder and writes no scan-information file.
    SweepResult Sweep(const std::vector<uint8_t>& bytes, Layout layout, bool plainCrc, bool withFile = true)
    {
        const std::u16string workFolder = frame.m_szWorkFolder;
        if (!withFile)
            frame.m_szWorkFolder.clear();
        frame.m_bUnicode4kPages = layout == Layout::Unicode4k ? 1 : 0;
        frame.m_nSourceFormatSaved = layout == Layout::Ansi ? PST_FORMAT_ANSI : PST_FORMAT_UNICODE;
        frame.m_bSource4kSaved = layout == Layout::Unicode4k ? 1 : 0;
        frame.m_nSourceFileSize = static_cast<int64_t>(bytes.size());
        const MemoryByteSource source(bytes);
        PstNodeIndex index;
        RawScanSummary sum;
        if (layout == Layout::Ansi) {
            CAnsiPstRawScanner s(&frame);
            s.SetPlainBlockCrc(plainCrc);
            s.RunOnSource(source, &index, &taskBar, &taskText, &overallBar, &overallLabel);
            sum = s.Summary();
        } else {
            CUnicodePstRawScanner s(&frame);
            s.SetPlainBlockCrc(plainCrc);
            s.RunOnSource(source, &index, &taskBar, &taskText, &overallBar, &overallLabel);
            sum = s.Summary();
        }
        SweepResult r;
        frame.m_szWorkFolder = workFolder;
        EXPECT_EQ(sum.bScanInfoWritten, withFile);
        if (withFile) {
            EXPECT_TRUE(scaninfo::ReadRecords(frame.m_strScanFilePath, frame.m_nSourceFormatSaved, r.nodeRecords,
                                              r.blockRecords));
            std::filesystem::remove(frame.m_strScanFilePath.ToUtf8());
        }
        r.blocks = Blocks(index);
        r.nodes = Nodes(index);
        r.crypt = index.crypt;
        r.nStructures = sum.nStructures;
        r.nFreeBlocks = sum.nFreeBlocks;
        r.nNodeRecords = sum.nNodeRecords;
        r.nBlockRecords = sum.nBlockRecords;
        return r;
    }

    // Sweeps both ways and compares everything; returns what the fast way found.
    SweepResult ExpectSame(const std::vector<uint8_t>& bytes, Layout layout, const std::string& what)
    {
        const SweepResult fast = Sweep(bytes, layout, false);
        const SweepResult plain = Sweep(bytes, layout, true);
        EXPECT_TRUE(fast.nodeRecords == plain.nodeRecords) << what;
        EXPECT_TRUE(fast.blockRecords == plain.blockRecords) << what;
        EXPECT_TRUE(fast.blocks == plain.blocks) << what;
        EXPECT_TRUE(fast.nodes == plain.nodes) << what;
        EXPECT_EQ(fast.crypt, plain.crypt) << what;
        EXPECT_EQ(fast.nStructures, plain.nStructures) << what;
        EXPECT_EQ(fast.nFreeBlocks, plain.nFreeBlocks) << what;
        EXPECT_EQ(fast.nNodeRecords, fast.nodeRecords.size()) << what;
        EXPECT_EQ(fast.nBlockRecords, fast.blockRecords.size()) << what;
        const SweepResult noFile = Sweep(bytes, layout, false, false);
        EXPECT_TRUE(noFile.blocks == fast.blocks) << what << " without a scan file";
        EXPECT_TRUE(noFile.nodes == fast.nodes) << what << " without a scan file";
        EXPECT_EQ(noFile.crypt, fast.crypt) << what << " without a scan file";
        EXPECT_EQ(noFile.nStructures, fast.nStructures) << what << " without a scan file";
        EXPECT_EQ(noFile.nFreeBlocks, fast.nFreeBlocks) << what << " without a scan file";
        EXPECT_EQ(noFile.nNodeRecords, fast.nNodeRecords) << what << " without a scan file";
        EXPECT_EQ(noFile.nBlockRecords, fast.nBlockRecords) << what << " without a scan file";
        return fast;
    }
};

TEST_F(SweepExactnessTest, RealMailboxesInEveryLayout)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    const std::pair<const char*, Layout> files[] = {{"aspose-net__SampleOstFile.ost", Layout::Unicode},
                                                    {"groupdocs-2mb__sample.pst", Layout::Unicode},
                                                    {"pstsdk__sample2.pst", Layout::Ansi},
                                                    {"go-pst__32-bit.pst", Layout::Ansi}};
    for (const auto& [name, own] : files) {
        const std::vector<uint8_t> bytes = FileBytes(testdata::File(name));
        ASSERT_FALSE(bytes.empty()) << name;
        for (const Layout layout : kLayouts) {
            const SweepResult found = ExpectSame(bytes, layout, std::string(name) + " as " + Name(layout));
            if (layout == own) {
                EXPECT_GT(found.blockRecords.size(), 20u) << name;
                EXPECT_GT(found.nodes.size(), 5u) << name;
            }
        }
    }
}

// Several copies of a mailbox one after the other: the sweep reads several chunks, and blocks reach
// across their edges.
TEST_F(SweepExactnessTest, RealMailboxRepeatedPastTheBuffer)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    const std::vector<uint8_t> one = FileBytes(testdata::File("groupdocs-2mb__sample.pst"));
    ASSERT_FALSE(one.empty());
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 5; ++i)
        bytes.insert(bytes.end(), one.begin(), one.end());
    EXPECT_GT(ExpectSame(bytes, Layout::Unicode, "five copies").blockRecords.size(), 1000u);
}

// More chunks than the sweep keeps in flight: a chunk's place is taken by a later one only once both
// threads that take it over (the blocks and the NBT entries) are done with it.
TEST_F(SweepExactnessTest, RealMailboxOverMoreChunksThanInFlight)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    const std::vector<uint8_t> one = FileBytes(testdata::File("groupdocs-2mb__sample.pst"));
    ASSERT_FALSE(one.empty());
    std::vector<uint8_t> bytes;
    while (bytes.size() < (56u << 20))
        bytes.insert(bytes.end(), one.begin(), one.end());
    const SweepResult found = ExpectSame(bytes, Layout::Unicode, "copies over 56 MiB");
    EXPECT_GT(found.nodeRecords.size(), 100u);
    EXPECT_GT(found.nFreeBlocks, 0u);
}

TEST_F(SweepExactnessTest, NoiseWithPlantedStructures)
{
    for (const Layout layout : kLayouts) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const std::vector<uint8_t> bytes = NoiseImage(layout, (9 << 20) + 4096 * seed + 48, seed);
            const SweepResult found =
                ExpectSame(bytes, layout, std::string(Name(layout)) + " seed " + std::to_string(seed));
            EXPECT_GT(found.blockRecords.size(), 200u) << Name(layout);
            EXPECT_GT(found.nFreeBlocks, 0u) << Name(layout);
            EXPECT_GT(found.nodeRecords.size(), 20u) << Name(layout);
        }
    }
}

// Blocks at the edges of what a window's first checks let through, their trailers at every place in
// a group of windows: the smallest sizes and the largest, a size just past the largest, a signature of
// 0 (found by the CRC alone), a wrong CRC (found by the signature alone, from 16 bytes on), an id
// whose lower half is 0 and, with 4 KB pages, the last id below 2^56 and the first at it.
TEST_F(SweepExactnessTest, BlocksAtTheEdgesOfTheWindowChecks)
{
    for (const Layout layout : kLayouts) {
        SweepImage m(layout, 6 << 20);
        const bool ansi = layout == Layout::Ansi, pages4k = layout == Layout::Unicode4k;
        const uint32_t cbLargest = pages4k ? 30000 : 8180;
        std::vector<uint64_t> bids = {4, 0x7FFFFFFC};
        if (!ansi)
            bids.push_back(uint64_t{1} << 32);
        if (pages4k)
            bids.insert(bids.end(), {(uint64_t{1} << 56) - 4, uint64_t{1} << 56});
        const SweepImage::Check checks[] = {SweepImage::kGood, SweepImage::kZeroSig, SweepImage::kBadCrc};
        struct Planted {
            uint64_t bid, ib;
            bool found;
        };
        std::vector<Planted> planted;
        uint64_t at = 0x8000;
        for (size_t round = 0; at + 6 * (cbLargest + 18 * m.BlockSlot()) < m.bytes().size(); ++round) {
            for (const uint32_t cb : {1u, 15u, 16u, 17u, cbLargest, cbLargest + 1}) {
                const uint64_t bid = bids[(round + planted.size()) % bids.size()];
                const SweepImage::Check check = checks[(round + cb) % std::size(checks)];
                const bool withinChecks = (pages4k || cb <= 8180) && (!pages4k || bid < (uint64_t{1} << 56));
                const bool crcGood = check != SweepImage::kBadCrc;
                planted.push_back({bid, at, withinChecks && (crcGood || cb >= 16)});
                at = m.PutBlock(at, bid, cb, check, static_cast<uint8_t>(round * 7 + cb));
                at += m.BlockSlot() * (round % 17); // the next trailer at another place in the group
            }
        }
        const SweepResult found = ExpectSame(m.bytes(), layout, std::string(Name(layout)) + " edges");
        for (const Planted& p : planted) {
            const bool in = std::any_of(found.blockRecords.begin(), found.blockRecords.end(),
                                        [&](const ScanBlockRecord& r) { return r.bid == p.bid && r.ib == p.ib; });
            EXPECT_EQ(in, p.found) << Name(layout) << " bid " << p.bid << " at " << p.ib;
        }
    }
}

} // namespace
