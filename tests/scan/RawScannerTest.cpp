// The whole-file sweep over images built at test time: the three window layouts, the block checks,
// the free-space flag, the node records and the tree build, the scan file and its replay.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "RawScanSupport.h"
#include "ScanTestSupport.h"
#include "StringTable.h"
#include "ndb/BlockReader.h"

using namespace rawscan;
using scantest::StallingSource;
using scantest::StoppingBar;

namespace {

constexpr uint64_t kAMapAt = 0x8000;
constexpr uint64_t kLeaf1At = 0x20000;
constexpr uint64_t kLeaf2At = 0x21000;

// One image per layout with every kind of thing the sweep must tell apart, and what it must find.
struct Scenario {
    SweepImage image;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t, int32_t>> accepted; // bid, ib, cb, free
    uint64_t ibRootCopy = 0;

    explicit Scenario(Layout layout) : image(layout)
    {
        SweepImage& m = image;
        const uint64_t page = m.PageSize();
        auto put = [&](uint64_t& at, uint64_t bid, uint32_t cb, SweepImage::Check check, bool keep, bool freed) {
            if (freed)
                m.FreeSlot(kAMapAt, at);
            const uint64_t ib = at;
            at = m.PutBlock(at, bid, cb, check);
            if (keep)
                accepted.emplace_back(bid, ib, cb, freed ? 1 : 0);
            return ib;
        };
        uint64_t at = 0x4400;
        put(at, 0x104, 100, SweepImage::kGood, true, false); // before the first allocation map
        m.PutAMap(kAMapAt);
        at = kAMapAt + page;
        put(at, 0x108, 200, SweepImage::kGood, true, true);
        put(at, 0x10C, 300, SweepImage::kGood, true, false);
        put(at, 0x110, 50, SweepImage::kBadCrc, true, false);  // signature right
        put(at, 0x114, 60, SweepImage::kBadBoth, false, false);
        put(at, 0x118, 8, SweepImage::kGood, true, false);     // short, CRC right
        put(at, 0x11C, 9, SweepImage::kBadCrc, false, false);  // short, CRC wrong
        put(at, 0x1500000, 40, SweepImage::kGood, true, false);
        put(at, 0x14FFFFF, 40, SweepImage::kGood, true, false);
        put(at, 0x204, 64, SweepImage::kGood, true, false);   // root folder
        put(at, 0x208, 64, SweepImage::kGood, true, false);   // folder, also the message store's
        put(at, 0x20C, 64, SweepImage::kGood, true, false);   // message
        put(at, 0x210, 64, SweepImage::kGood, true, true);    // an older copy of the message
        ibRootCopy = put(at, 0x204, 70, SweepImage::kGood, true, false); // the root folder's block again
        put(at, 0x120, 80, SweepImage::kZeroSig, true, false);       // signature 0, CRC right
        put(at, 0x124, 80, SweepImage::kZeroSigBadCrc, false, false); // signature 0 never suffices
        m.PutNbtLeaf(kLeaf1At,
                     {{0x122, 0x204, 0, 0x122},
                      {0x8022, 0x208, 0, 0x122},
                      {0x8024, 0x20C, 0x10C, 0x8022},
                      {0x21, 0x208, 0, 0},
                      {0x61, 0x999, 0, 0},
                      {5, 5, 5, 5}},
                     3);
        // (NIDs below 0x10000: a slot of a NID above it, after zeros, reads as a block trailer whose
        // zero CRC matches the zeros before it.)
        m.PutNbtLeaf(kLeaf2At, {{0x8024, 0x20C, 0x10C, 0x8022}, {0x8024, 0x210, 0, 0x8022}});
    }
};

class RawScannerLayoutTest : public RawScanTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(RawScannerLayoutTest, FindsLeafPagesAllocationMapAndBlocks)
{
    const Layout layout = GetParam();
    Scenario s(layout);
    PstNodeIndex index;
    const RawScanSummary sum = Scan(s.image.bytes(), layout, index);

    // Blocks: CRC or (non-zero) signature right, short only with the CRC right; free only after the map.
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t, int32_t>> found;
    for (const auto& [tree, bid, ib, cb, free, pos] : Blocks(index))
        found.emplace_back(bid, ib, cb, free);
    auto expected = s.accepted;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    EXPECT_EQ(found, expected);
    EXPECT_EQ(BlockTreeFor(0x1500000), 5);
    EXPECT_NE(index.blockTrees[5].Find(0x1500000), nullptr);
    EXPECT_NE(index.blockTrees[4].Find(0x14FFFFF), nullptr);
    EXPECT_EQ(sum.nBlockRecords, s.accepted.size());
    EXPECT_EQ(sum.nFreeBlocks, 2u);
    EXPECT_EQ(sum.nStructures, s.accepted.size() + 3);

    // Nodes: every non-empty slot of a leaf, whatever cEnt says; a repeated entry once; another
    // copy of a NID; a self-parented root at the root level; no node without a data block.
    EXPECT_EQ(sum.nNodeRecords, 6u);
    const int32_t first = layout == Layout::Ansi ? 0 : 1;
    const uint64_t ibRoot = std::get<1>(s.accepted[7]);
    const uint64_t ibFolder = std::get<1>(s.accepted[8]);
    const uint64_t ibMessage = std::get<1>(s.accepted[9]);
    const uint64_t ibOldMessage = std::get<1>(s.accepted[10]);
    const uint64_t ibSub = std::get<1>(s.accepted[2]);
    const std::vector<NodeRow> tree = {
        {0x122, 0, 0, 0x204, ibRoot, 0, first, 1},
        {0x8022, 0x122, 0x122, 0x208, ibFolder, 0, first, 1},
        {0x8024, 0x8022, 0x8022, 0x20C, ibMessage, ibSub, first, 1},
        {0x8024, 0x8022, 0x8022, 0x210, ibOldMessage, 0, 0, 1},
        {0x122, 0, 0, 0x204, s.ibRootCopy, 0, 0, 1}, // the second block of id 0x204
        {0x21, 0, 0, 0x208, ibFolder, 0, first, 1},
    };
    EXPECT_EQ(Nodes(index), tree);
    EXPECT_EQ(index.nodes.First()->nChildren, 1);
    EXPECT_EQ(frame.m_bAMapNotValid.load(), 0);
    EXPECT_TRUE(messages.empty());

    // Progress as the run drives it.
    EXPECT_EQ(taskBar.GetUpper(), 500);
    EXPECT_EQ(taskBar.GetPos(), 500);
    EXPECT_EQ(overallBar.GetUpper(), 12);
    EXPECT_EQ(overallBar.GetStepCount(), 5);
    EXPECT_EQ(taskText.GetWindowText().ToUtf8(), "Collecting Mailbox Objects...");

    // The scan file replays into the same index.
    ASSERT_TRUE(sum.bScanInfoWritten);
    PstNodeIndex replayed;
    const RawScanSummary again = Replay(s.image.bytes(), layout, replayed);
    EXPECT_EQ(again.nNodeRecords, 6u);
    EXPECT_EQ(Blocks(replayed), Blocks(index));
    EXPECT_EQ(Nodes(replayed), Nodes(index));
    // Only a store of 4 KB pages may hold compressed blocks.
    EXPECT_EQ(index.bCompressedBlocks, layout == Layout::Unicode4k);
    EXPECT_EQ(replayed.bCompressedBlocks, layout == Layout::Unicode4k);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawScannerLayoutTest,
                         ::testing::Values(Layout::Unicode, Layout::Unicode4k, Layout::Ansi),
                         [](const auto& info) { return std::string(Name(info.param)); });

// Edge values of the windows, each on an image holding only that structure.
TEST_F(RawScanTest, WindowEdgeValues)
{
    struct Case {
        const char* name;
        Layout layout;
        size_t nodes;  // node records expected
        size_t blocks; // block records expected
        void (*build)(SweepImage&);
    };
    const Case cases[] = {
        {"leaf cEnt at its maximum", Layout::Unicode, 1, 0,
         [](SweepImage& m) { m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}}, 15); }},
        {"leaf cEnt above its maximum", Layout::Unicode, 0, 0,
         [](SweepImage& m) { m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}}, 16); }},
        {"4K leaf cEnt at its maximum", Layout::Unicode4k, 1, 0,
         [](SweepImage& m) { m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}}, 126); }},
        {"4K leaf cEnt above its maximum", Layout::Unicode4k, 0, 0,
         [](SweepImage& m) { m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}}, 127); }},
        {"ANSI leaf cEnt at its maximum", Layout::Ansi, 1, 0,
         [](SweepImage& m) { m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}}, 31); }},
        {"ANSI leaf with a non-leaf level", Layout::Ansi, 0, 0,
         [](SweepImage& m) {
             m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}});
             m.bytes()[kLeaf1At + 499] = 1;
         }},
        {"leaf with a wrong cbEnt", Layout::Unicode, 0, 0,
         [](SweepImage& m) {
             m.PutNbtLeaf(kLeaf1At, {{0x21, 4, 0, 0}});
             m.bytes()[kLeaf1At + 490] = 0x18;
         }},
        {"block of 8180 bytes", Layout::Unicode, 0, 1, [](SweepImage& m) { m.PutBlock(0x10000, 0x40, 8180); }},
        {"block of 8181 bytes", Layout::Unicode, 0, 0, [](SweepImage& m) { m.PutBlock(0x10000, 0x40, 8181); }},
        {"ANSI block of 8181 bytes", Layout::Ansi, 0, 0, [](SweepImage& m) { m.PutBlock(0x10000, 0x40, 8181); }},
        {"4K block of 20000 bytes", Layout::Unicode4k, 0, 1, [](SweepImage& m) { m.PutBlock(0x10000, 0x40, 20000); }},
        {"4K block id at the limit", Layout::Unicode4k, 0, 0,
         [](SweepImage& m) { m.PutBlock(0x10200, 0x00FFFFFFFFFFFFFFull, 100); }},
        {"4K block id below the limit", Layout::Unicode4k, 0, 1,
         [](SweepImage& m) { m.PutBlock(0x10200, 0x00FFFFFFFFFFFFFEull, 100); }},
        {"block of one byte", Layout::Ansi, 0, 1, [](SweepImage& m) { m.PutBlock(0x10000, 0x40, 1); }},
        {"block in the last slot of the file", Layout::Unicode, 0, 1,
         [](SweepImage& m) { m.bytes().resize(m.PutBlock(m.bytes().size() - 128, 0x40, 100)); }},
    };
    for (const Case& c : cases) {
        SweepImage m(c.layout);
        c.build(m);
        PstNodeIndex index;
        const RawScanSummary sum = Scan(m.bytes(), c.layout, index);
        EXPECT_EQ(sum.nNodeRecords, c.nodes) << c.name;
        EXPECT_EQ(sum.nBlockRecords, c.blocks) << c.name;
    }
}

// An allocation map that names another offset is not one; the blocks after it stay allocated.
TEST_F(RawScanTest, AllocationMapWithAnotherOffsetIsPassedOver)
{
    for (Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
        SweepImage m(layout);
        m.PutAMap(kAMapAt);
        const uint64_t ib = kAMapAt + m.PageSize();
        m.FreeSlot(kAMapAt, ib);
        m.PutBlock(ib, 0x40, 100);
        SweepImage moved = m;
        moved.PutId(kAMapAt + (layout == Layout::Unicode4k ? 4080 : 504), kAMapAt + 0x200);
        PstNodeIndex index;
        EXPECT_EQ(Scan(m.bytes(), layout, index).nFreeBlocks, 1u) << Name(layout);
        const RawScanSummary sum = Scan(moved.bytes(), layout, index);
        EXPECT_EQ(sum.nFreeBlocks, 0u) << Name(layout);
        EXPECT_EQ(sum.nBlockRecords, 1u) << Name(layout);
    }
}

// A worker reads a chunk a megabyte at a time over the same bytes: an allocation map read in one
// part still judges the blocks of the next one, by its own bits and not by what was read over them.
TEST_F(RawScanTest, AllocationMapJudgesTheBlocksOfTheNextMegabyte)
{
    constexpr uint64_t kMapAt = 0x200000; // in the megabyte of windows from 0x1043F0 to 0x2043F0
    for (Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
        SweepImage m(layout, 0x310000); // the next megabyte whole: it is read over the same bytes
        m.PutAMap(kMapAt);
        const uint64_t freed = kMapAt + 0x8000, allocated = kMapAt + 0x9000;
        m.FreeSlot(kMapAt, freed);
        m.PutBlock(freed, 0x40, 100);
        m.PutBlock(allocated, 0x44, 100);
        PstNodeIndex index;
        const RawScanSummary sum = Scan(m.bytes(), layout, index);
        EXPECT_EQ(sum.nBlockRecords, 2u) << Name(layout);
        EXPECT_EQ(sum.nFreeBlocks, 1u) << Name(layout);
        PstReadHelper helper;
        const BlockRef* a = helper.FindBlockUnicode(&index, 0x40);
        const BlockRef* b = helper.FindBlockUnicode(&index, 0x44);
        ASSERT_TRUE(a && b) << Name(layout);
        EXPECT_EQ(a->bInFreeSpace, 1) << Name(layout);
        EXPECT_EQ(b->bInFreeSpace, 0) << Name(layout);
    }
}

// An ANSI allocation map whose padding byte is set records no free slot.
TEST_F(RawScanTest, AnsiAllocationMapWithPaddingRecordsNoSlot)
{
    SweepImage m(Layout::Ansi);
    m.PutAMap(kAMapAt);
    m.FreeSlot(kAMapAt, kAMapAt + 512);
    m.PutBlock(kAMapAt + 512, 0x40, 100);
    m.bytes()[kAMapAt] = 1;
    PstNodeIndex index;
    const RawScanSummary sum = Scan(m.bytes(), Layout::Ansi, index);
    EXPECT_EQ(sum.nBlockRecords, 1u);
    EXPECT_EQ(sum.nFreeBlocks, 0u);
}

// A block accepted by its signature alone gives way to a CRC-checked block with the same id, and
// the scan file still replays into the same trees and chains.
TEST_F(RawScanTest, SignatureOnlyBlockNeverShadowsACrcCheckedOne)
{
    for (Layout layout : {Layout::Unicode, Layout::Ansi}) {
        SweepImage m(layout);
        uint64_t at = 0x10000;
        const uint64_t a1 = at;
        at = m.PutBlock(at, 0x300, 100, SweepImage::kBadCrc);
        const uint64_t a2 = at;
        at = m.PutBlock(at, 0x300, 120, SweepImage::kBadCrc);
        const uint64_t c = at;
        at = m.PutBlock(at, 0x300, 140, SweepImage::kGood);
        const uint64_t d1 = at;
        at = m.PutBlock(at, 0x304, 100, SweepImage::kGood);
        const uint64_t d2 = at;
        at = m.PutBlock(at, 0x304, 110, SweepImage::kBadCrc);
        const uint64_t e = at;
        at = m.PutBlock(at, 0x308, 90, SweepImage::kBadCrc, 0x11); // no checked copy of its id
        m.PutNbtLeaf(kLeaf1At, {{0x122, 0x300, 0, 0x122}});
        PstNodeIndex index;
        const RawScanSummary sum = Scan(m.bytes(), layout, index);
        ASSERT_EQ(sum.nBlockRecords, 6u);
        PstReadHelper helper;
        const BlockRef* head = helper.FindBlockUnicode(&index, 0x300);
        ASSERT_NE(head, nullptr);
        std::vector<uint64_t> chain;
        for (const BlockRef* b = head; b; b = index.NextDuplicate(b))
            chain.push_back(b->ib);
        EXPECT_EQ(chain, (std::vector<uint64_t>{c, a1, a2})) << Name(layout);
        EXPECT_EQ(head->cb, 140u);
        EXPECT_EQ(helper.FindBlockUnicode(&index, 0x304)->ib, d1);
        EXPECT_EQ(index.NextDuplicate(helper.FindBlockUnicode(&index, 0x304))->ib, d2);
        // The node takes the checked block; its copies follow the chain.
        std::vector<uint64_t> copies;
        for (const NodeRow& n : Nodes(index))
            copies.push_back(std::get<4>(n));
        EXPECT_EQ(copies, chain);

        // Every read of a signature-only copy takes the checked block of its id (a node copy
        // included); a block without one is read as it stands, and the read is noted.
        const MemoryByteSource source(m.bytes());
        const auto read = [&](uint64_t ib, uint32_t cb, uint64_t bid, size_t& noted) {
            std::vector<uint8_t> out;
            const ndb::BlockReadTrace trace;
            if (layout == Layout::Ansi)
                ndb::ReadBlock<AnsiFormat>(source, index, ib, cb, out, ndb::kDecodeOff, 0, bid);
            else
                ndb::ReadBlock<UnicodeFormat>(source, index, ib, cb, out, ndb::kDecodeOff, 0, bid);
            noted = trace.SignatureOnly();
            return out;
        };
        const auto bytesAt = [&](uint64_t ib, uint32_t cb) {
            return std::vector<uint8_t>(m.bytes().begin() + static_cast<ptrdiff_t>(ib),
                                        m.bytes().begin() + static_cast<ptrdiff_t>(ib + cb));
        };
        size_t noted = 0;
        EXPECT_EQ(read(a1, 100, 0x300, noted), bytesAt(c, 140)) << Name(layout);
        EXPECT_EQ(noted, 0u);
        EXPECT_EQ(read(d2, 110, 0x304, noted), bytesAt(d1, 100)) << Name(layout);
        EXPECT_EQ(read(e, 90, 0x308, noted), bytesAt(e, 90)) << Name(layout);
        EXPECT_EQ(noted, 1u);

        // A read ahead is told the copy that those reads take, and notes nothing.
        const auto locate = [&](uint64_t bid) {
            return layout == Layout::Ansi ? ndb::LocateBlock<AnsiFormat>(index, bid)
                                          : ndb::LocateBlock<UnicodeFormat>(index, bid);
        };
        const ndb::BlockReadTrace quiet;
        const std::tuple<uint64_t, uint64_t, uint32_t> located[] = {{0x300, c, 140}, {0x304, d1, 100}, {0x308, e, 90}};
        for (const auto& [bid, ib, cb] : located) {
            const std::optional<ndb::BlockSpan> at = locate(bid);
            ASSERT_TRUE(at.has_value()) << Name(layout) << " " << bid;
            EXPECT_EQ(at->ib, ib) << Name(layout) << " " << bid;
            EXPECT_EQ(at->cb, cb) << Name(layout) << " " << bid;
        }
        EXPECT_FALSE(locate(0x30C).has_value()) << Name(layout);
        EXPECT_TRUE(quiet.Clean()) << Name(layout);

        PstNodeIndex replayed;
        Replay(m.bytes(), layout, replayed);
        EXPECT_EQ(Blocks(replayed), Blocks(index)) << Name(layout);
        EXPECT_EQ(Nodes(replayed), Nodes(index)) << Name(layout);
    }
}

// A trailer that does not end its block's last slot, or whose zero CRC only matches zeros, is no
// block, even when it names the id of a real block that comes later in the file: the real block is the
// only one of its id. Such trailers are what the entries of a block-tree leaf look like (an entry's cb
// and cRef, its zero padding, the next entry's id) after zeros.
TEST_F(RawScanTest, TrailersThatEndNoBlockAreNoBlocks)
{
    constexpr uint64_t kRealBid = 0x5AF8, kSlotBase = 0x10000, kRealAt = 0x30000;
    constexpr uint32_t kCb = 100;
    enum class Place { SlotEnd, InsideSlot };
    struct Case {
        const char* name;
        Place place;
        bool zeroCrc;  // else a wrong CRC with the signature the block would have
        uint16_t sig;  // for a zero CRC: the entry's cRef
    };
    const Case cases[] = {
        {"zero CRC after zeros, trailer inside a slot", Place::InsideSlot, true, 2},
        {"zero CRC after zeros, trailer at a slot end", Place::SlotEnd, true, 2},
        {"signature right, trailer inside a slot", Place::InsideSlot, false, 0},
    };
    for (const Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
        for (const Case& c : cases) {
            SweepImage m(layout);
            const uint64_t slot = m.BlockSlot(), trailer = m.TrailerSize();
            // The end of the would-be block: a slot end, or 32 bytes past one (still a window's place).
            const uint64_t end = kSlotBase + 4 * slot + (c.place == Place::SlotEnd ? 0 : 32);
            const uint64_t t = end - trailer;
            // Where the sweep used to start such a block: its data rounded down to the slot.
            const uint64_t start = (t - kCb) / slot * slot;
            uint16_t sig = c.sig;
            uint32_t crc = 0;
            if (!c.zeroCrc) {
                for (uint64_t i = start; i < start + kCb; ++i)
                    m.bytes()[i] = static_cast<uint8_t>(i * 7 + 1);
                crc = ComputeCrc32(m.bytes().data() + start, kCb) ^ 1;
                sig = SweepImage::Sig(start, kRealBid);
            }
            m.Put16(t, static_cast<uint16_t>(kCb));
            m.Put16(t + 2, sig);
            if (layout == Layout::Ansi) {
                m.Put32(t + 4, static_cast<uint32_t>(kRealBid));
                m.Put32(t + 8, crc);
            } else {
                m.Put32(t + 4, crc);
                m.PutId(t + 8, kRealBid);
            }
            m.PutBlock(kRealAt, kRealBid, 300);
            PstNodeIndex index;
            const RawScanSummary sum = Scan(m.bytes(), layout, index);
            const std::string label = std::string(Name(layout)) + ": " + c.name;
            EXPECT_EQ(sum.nBlockRecords, 1u) << label;
            const BlockRef* head = PstReadHelper().FindBlockUnicode(&index, kRealBid);
            ASSERT_NE(head, nullptr) << label;
            EXPECT_EQ(head->ib, kRealAt) << label;
            EXPECT_EQ(index.NextDuplicate(head), nullptr) << label;
        }
        // A block of zeros with its own signature (a zero-filled attachment) is still a block, by that
        // signature.
        SweepImage m(layout);
        m.PutBlock(kRealAt, kRealBid, 300, SweepImage::kGood, 0);
        for (uint64_t i = kRealAt; i < kRealAt + 300; ++i)
            m.bytes()[i] = 0;
        const uint64_t t = kRealAt + (300 + m.TrailerSize() + m.BlockSlot() - 1) / m.BlockSlot() * m.BlockSlot() -
                           m.TrailerSize();
        m.Put32(t + (layout == Layout::Ansi ? 8 : 4), 0); // the CRC of zeros
        PstNodeIndex index;
        EXPECT_EQ(Scan(m.bytes(), layout, index).nBlockRecords, 1u) << Name(layout);
    }
}

// A child met before its parent folder pulls the parent into the tree early; the parent stands again
// at its own turn.
TEST_F(RawScanTest, ChildBeforeItsParentPullsTheParentIn)
{
    SweepImage m(Layout::Unicode);
    uint64_t at = 0x10000;
    at = m.PutBlock(at, 0x204, 64);
    at = m.PutBlock(at, 0x208, 64);
    at = m.PutBlock(at, 0x20C, 64);
    m.PutNbtLeaf(kLeaf1At, {{0x122, 0x204, 0, 0x122}, {0x8042, 0x208, 0, 0x8062}, {0x8062, 0x20C, 0, 0x122}});
    PstNodeIndex index;
    Scan(m.bytes(), Layout::Unicode, index);
    std::vector<std::pair<uint64_t, uint64_t>> shape;
    for (const NodeRow& n : Nodes(index))
        shape.emplace_back(std::get<0>(n), std::get<1>(n));
    EXPECT_EQ(shape, (std::vector<std::pair<uint64_t, uint64_t>>{
                         {0x122, 0}, {0x8062, 0x122}, {0x8042, 0x8062}, {0x8062, 0x122}}));
}

// Many copies of a few NIDs, at the root level and under one folder, collected out of NID order:
// each level lists them by NID, the copies of a NID in the order they were collected (their data
// blocks' ids rise with it). Enough values that the sort is not left to a few insertions.
TEST_F(RawScanTest, CopiesOfANidStayInTheOrderTheyWereCollected)
{
    constexpr uint64_t kFolder = 0x9922;
    constexpr size_t kEach = 150;
    SweepImage m(Layout::Unicode);
    std::vector<Entry> entries{{kFolder, 0x1000, 0, kFolder}};
    for (size_t k = 0; k < kEach; ++k) {
        // NIDs that fall and rise as they come, five copies or more of each.
        entries.push_back({0x8042 + 0x20 * ((k * 7) % 23), 0x2000 + 4 * k, 0, kFolder});
        entries.push_back({0x22 + 0x20 * ((k * 11) % 29), 0x4000 + 4 * k, 0, 0});
    }
    uint64_t at = 0x10000;
    for (const Entry& e : entries)
        at = m.PutBlock(at, e.bidData, 32);
    for (size_t first = 0, page = 0; first < entries.size(); first += m.MaxEntries(), ++page) {
        const auto from = entries.begin() + static_cast<ptrdiff_t>(first);
        m.PutNbtLeaf(0x20000 + 512 * page,
                     std::vector<Entry>(from, from + static_cast<ptrdiff_t>(
                                                         std::min(m.MaxEntries(), entries.size() - first))));
    }
    PstNodeIndex index;
    Scan(m.bytes(), Layout::Unicode, index);

    // What each level must list: by NID, then in the order collected (the file's).
    std::vector<Entry> children, roots;
    for (const Entry& e : entries)
        if (e.nidParent == kFolder && e.nid != kFolder)
            children.push_back(e);
        else if (e.nidParent == 0)
            roots.push_back(e);
    const auto byNid = [](const Entry& a, const Entry& b) { return a.nid < b.nid; };
    std::stable_sort(children.begin(), children.end(), byNid);
    std::stable_sort(roots.begin(), roots.end(), byNid);
    // The folder is pulled in before its first child and linked again, at the root level, at its own
    // turn, which comes after every child's NID.
    std::vector<std::pair<uint64_t, uint64_t>> expected{{kFolder, 0x1000}};
    for (const Entry& e : children)
        expected.emplace_back(e.nid, e.bidData);
    expected.emplace_back(kFolder, 0x1000);
    for (const Entry& e : roots)
        expected.emplace_back(e.nid, e.bidData);

    std::vector<std::pair<uint64_t, uint64_t>> shape; // NID and data block id, in pre-order
    for (const NodeRow& n : Nodes(index))
        shape.emplace_back(std::get<0>(n), std::get<3>(n));
    EXPECT_EQ(shape, expected);
}

// The duplicate test: an entry met again whole is collected once; one that differs in any field is
// collected again, as a further copy of its NID (first copy 0) within its kind (with a parent, or at
// the root level), also where it names itself as its parent. A sweep that writes no scan file counts
// the same records and builds the same tree.
TEST_F(RawScanTest, EntriesMetAgainAreCollectedOnce)
{
    struct Case {
        Entry entry;
        bool collected;
        int32_t firstCopy;
    };
    const Case cases[] = {
        {{0x8042, 0x204, 0, 0x122}, true, 1},     // a message in its folder
        {{0x8042, 0x204, 0, 0x122}, false, 0},    // the same entry again
        {{0x8042, 0x204, 0x208, 0x122}, true, 0}, // another subnode block: a further copy
        {{0x8042, 0x204, 0, 0x162}, true, 0},     // another parent: a further copy
        {{0x122, 0x20C, 0, 0x122}, true, 1},      // a folder that names itself as its parent
        {{0x122, 0x20C, 0, 0x122}, false, 0},
        {{0x122, 0x20C, 0, 0}, true, 1},          // the same NID at the root level: a kind of its own
        {{0x122, 0x20C, 0, 0}, false, 0},
        {{0x122, 0x210, 0, 0}, true, 0},
    };
    SweepImage m(Layout::Unicode);
    uint64_t at = 0x10000;
    for (const uint64_t bid : {0x204, 0x208, 0x20C, 0x210})
        at = m.PutBlock(at, bid, 64);
    std::vector<Entry> first, second; // the cases over two leaf pages
    for (size_t i = 0; i < std::size(cases); ++i)
        (i < std::size(cases) / 2 ? first : second).push_back(cases[i].entry);
    m.PutNbtLeaf(kLeaf1At, first);
    m.PutNbtLeaf(kLeaf2At, second);
    std::vector<ScanNodeRecord> expected;
    for (const Case& c : cases)
        if (c.collected)
            expected.push_back({c.entry.nid, c.entry.bidData, c.entry.bidSub, c.entry.nidParent, c.firstCopy});

    PstNodeIndex withFile;
    const RawScanSummary sum = Scan(m.bytes(), Layout::Unicode, withFile);
    ASSERT_TRUE(sum.bScanInfoWritten);
    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    ASSERT_TRUE(scaninfo::ReadRecords(frame.m_strScanFilePath, PST_FORMAT_UNICODE, nodes, blocks));
    EXPECT_TRUE(nodes == expected);
    EXPECT_EQ(sum.nNodeRecords, expected.size());

    frame.m_szWorkFolder.clear();
    PstNodeIndex withoutFile;
    const RawScanSummary bare = Scan(m.bytes(), Layout::Unicode, withoutFile);
    EXPECT_FALSE(bare.bScanInfoWritten);
    EXPECT_EQ(bare.nNodeRecords, expected.size());
    EXPECT_EQ(bare.nBlockRecords, blocks.size());
    EXPECT_EQ(Nodes(withoutFile), Nodes(withFile));
}

// Of two copies of a parent NID, a child goes under the one first in the tree's pre-order, which
// need not be the one linked first.
TEST_F(RawScanTest, ChildGoesUnderTheParentCopyFirstInPreOrder)
{
    SweepImage m(Layout::Unicode);
    uint64_t at = 0x10000;
    for (uint64_t bid : {0x204, 0x208, 0x20C, 0x210, 0x214})
        at = m.PutBlock(at, bid, 64);
    // 0x22 and 0x122 stand at the root level in that order; the copy of 0x8062 under 0x122 is linked
    // first, the one under 0x22 after it, yet the latter comes first in pre-order.
    m.PutNbtLeaf(kLeaf1At, {{0x22, 0x204, 0, 0x22},
                            {0x122, 0x208, 0, 0x122},
                            {0x8062, 0x20C, 0, 0x122},
                            {0x8062, 0x210, 0, 0x22},
                            {0x80A4, 0x214, 0, 0x8062}});
    PstNodeIndex index;
    Scan(m.bytes(), Layout::Unicode, index);
    std::vector<std::pair<uint64_t, uint64_t>> shape; // NID and data block id, in pre-order
    for (const NodeRow& n : Nodes(index))
        shape.emplace_back(std::get<0>(n), std::get<3>(n));
    EXPECT_EQ(shape, (std::vector<std::pair<uint64_t, uint64_t>>{
                         {0x22, 0x204}, {0x8062, 0x210}, {0x80A4, 0x214}, {0x122, 0x208}, {0x8062, 0x20C}}));
}

TEST_F(RawScanTest, HeaderSayingTheMapsAreNotValidMarksTheRun)
{
    Scenario s(Layout::Unicode);
    s.image.SetAMapValid(0);
    PstNodeIndex index;
    const RawScanSummary sum = Scan(s.image.bytes(), Layout::Unicode, index);
    EXPECT_EQ(frame.m_bAMapNotValid.load(), 1);
    EXPECT_TRUE(sum.bAMapNotValid);
    EXPECT_EQ(sum.nBlockRecords, s.accepted.size()); // swept all the same
    // Its replay took the free space from the same maps.
    frame.m_bAMapNotValid = 0;
    PstNodeIndex replayed;
    EXPECT_TRUE(Replay(s.image.bytes(), Layout::Unicode, replayed).bAMapNotValid);
    EXPECT_EQ(frame.m_bAMapNotValid.load(), 1);
    Scenario ansi(Layout::Ansi);
    ansi.image.SetAMapValid(0);
    Scan(ansi.image.bytes(), Layout::Ansi, index);
    EXPECT_EQ(frame.m_bAMapNotValid.load(), 1);
    ansi.image.SetAMapValid(1);
    Scan(ansi.image.bytes(), Layout::Ansi, index);
    EXPECT_EQ(frame.m_bAMapNotValid.load(), 0);
}

TEST_F(RawScanTest, StopDuringTheSweepLeavesTheIndexEmptyAndWritesNoScanFile)
{
    Scenario s(Layout::Unicode);
    StoppingBar stopper(frame, 1); // the overall bar's first step comes just before the sweep
    PstNodeIndex index;
    frame.m_bUnicode4kPages = 0;
    frame.m_nSourceFormatSaved = PST_FORMAT_UNICODE;
    const MemoryByteSource source(s.image.bytes());
    CUnicodePstRawScanner scanner(&frame);
    scanner.RunOnSource(source, &index, &taskBar, &taskText, &stopper, &overallLabel);
    EXPECT_TRUE(scanner.Summary().bStopped);
    EXPECT_FALSE(index.HasBlocks());
    EXPECT_TRUE(index.nodes.empty());
    EXPECT_EQ(ScanFilesWritten(), 0u);
    EXPECT_EQ(taskBar.GetPos(), 500);
}

// A stop while reads of the file are under way ends the sweep as soon as the held reads return: it
// reads no more of the file (at most what a worker had begun), keeps nothing and writes no scan file.
TEST_F(RawScanTest, StopWhileAReadIsUnderWayEndsTheSweep)
{
    for (const Layout layout : {Layout::Unicode, Layout::Unicode4k, Layout::Ansi}) {
        frame.m_bStopScan = 0;
        Scenario s(layout);
        std::vector<uint8_t> bytes = s.image.bytes();
        bytes.resize(64 << 20); // many chunks; the reads past the first 5 MiB are held
        const StallingSource source(std::move(bytes), 5 << 20, frame);
        frame.m_bUnicode4kPages = layout == Layout::Unicode4k ? 1 : 0;
        frame.m_nSourceFormatSaved = layout == Layout::Ansi ? PST_FORMAT_ANSI : PST_FORMAT_UNICODE;
        PstNodeIndex index;
        RawScanSummary summary;
        std::thread run([&] { // without controls: their messages would wait for this thread
            if (layout == Layout::Ansi) {
                CAnsiPstRawScanner scanner(&frame);
                scanner.RunOnSource(source, &index);
                summary = scanner.Summary();
            } else {
                CUnicodePstRawScanner scanner(&frame);
                scanner.RunOnSource(source, &index);
                summary = scanner.Summary();
            }
        });
        source.WaitForStalledRead();
        source.Stop(frame);
        run.join();
        EXPECT_TRUE(summary.bStopped) << Name(layout);
        EXPECT_FALSE(summary.bReadFailed) << Name(layout);
        EXPECT_LE(source.BytesAfterStop(), uint64_t{16} << 20) << Name(layout);
        EXPECT_FALSE(index.HasBlocks()) << Name(layout);
        EXPECT_TRUE(index.nodes.empty()) << Name(layout);
        EXPECT_EQ(ScanFilesWritten(), 0u) << Name(layout);
    }
}

// The time text is the one "%#c" form that the log and the saved copies use too.
TEST_F(RawScanTest, ScanFileIsNamedAfterTheMailboxAndTheTime)
{
    Scenario s(Layout::Ansi);
    PstNodeIndex index;
    ASSERT_TRUE(Scan(s.image.bytes(), Layout::Ansi, index).bScanInfoWritten);
    const std::string name = frame.m_strScanFileName.ToUtf8();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(/mailbox\.pst_[A-Z][a-z]+, [A-Z][a-z]+ [1-9]\d?, \d{4}, )"
                                                  R"(\d\d_\d\d_\d\d\.DAT)")))
        << name;
    EXPECT_EQ(frame.m_strScanFilePath.ToUtf8(), workDir.string() + name);
    EXPECT_EQ(ScanFilesWritten(), 1u);
}

TEST_F(RawScanTest, RefusedScanFileGivesAMessageAndAnEmptyIndex)
{
    const auto path = workDir / "broken.DAT";
    for (const std::string& content : {std::string("*QUORVN*\xff\xff\xff\x7f", 12), std::string("not a scan")}) {
        std::ofstream(path, std::ios::binary) << content;
        messages.clear();
        frame.m_bFreshScan = 0;
        frame.m_strSavedScanPath = CString(path.u16string());
        Scenario s(Layout::Unicode);
        PstNodeIndex index;
        Scan(s.image.bytes(), Layout::Unicode, index);
        EXPECT_TRUE(index.nodes.empty());
        EXPECT_FALSE(index.HasBlocks());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, CString::Load(IDS_INVALID_SCAN_FILE).ToUtf8());
        EXPECT_EQ(messages[0].second, MB_KIND_ERROR);
    }
}

TEST_F(RawScanTest, MailboxThatCannotBeOpenedLeavesTheIndexEmpty)
{
    PstNodeIndex index;
    index.nodes.AppendAtRoot(index.nodes.NewNode(0x21, 0));
    CUnicodePstRawScanner(&frame).Run(&taskBar, CString(u"/nonexistent/mailbox.pst"), &index, &taskText, &overallBar,
                                &overallLabel);
    EXPECT_TRUE(index.nodes.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ScanFilesWritten(), 0u);
}

TEST_F(RawScanTest, FindBlockStartRoundsToTheSlot)
{
    CUnicodePstRawScanner scanner(&frame);
    frame.m_bUnicode4kPages = 0;
    EXPECT_EQ(scanner.FindBlockStart(0), 0u);
    EXPECT_EQ(scanner.FindBlockStart(0x447F), 0x4440u);
    frame.m_bUnicode4kPages = 1;
    EXPECT_EQ(scanner.FindBlockStart(0x45FF), 0x4400u);
}

} // namespace
