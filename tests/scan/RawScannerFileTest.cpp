// The whole-file sweep over the real mailboxes of the test data, checked against the Advance Scan's
// index (the file's own B-trees) and against its own scan file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "FileContents.h"
#include "IndexReader.h"
#include "RawScanSupport.h"
#include "TestData.h"
#include "ndb/Crypt.h"

using namespace rawscan;

namespace {

using testsupport::FileBytes;

// The layout a mailbox's header names (wVer), or nothing for a file that is not a mailbox.
std::optional<Layout> LayoutOf(const std::vector<uint8_t>& bytes)
{
    // The size test comes first, so neither the magic at bytes 0 to 3 nor the version at bytes 10
    // and 11 is read past the end of a short file.
    if (bytes.size() < 512 || le::U32(bytes.data()) != kPstMagic)
        return std::nullopt;
    switch (le::U16(bytes.data() + 10)) {
    case 14:
    case 15:
        return Layout::Ansi;
    case 23:
        return Layout::Unicode;
    case 36:
        return Layout::Unicode4k;
    default:
        return std::nullopt;
    }
}

class RawScannerFileTest : public RawScanTest {
protected:
    // The Advance Scan's index of the same bytes.
    PstIndex AdvanceIndex(const std::vector<uint8_t>& bytes, Layout layout)
    {
        PstIndex index;
        // The page size is not passed to the reader, so the frame must carry it before the reader
        // runs. The value stays set after the return, and a later sweep on the same frame finds
        // it.
        frame.m_bUnicode4kPages = layout == Layout::Unicode4k ? 1 : 0;
        const MemoryByteSource source(bytes);
        if (layout == Layout::Ansi)
            CAnsiPstIndexReader(&frame).RunOnSource(source, &index);
        else
            CUnicodePstIndexReader(&frame).RunOnSource(source, &index);
        // Whatever the walk left on the frame is dropped, so a stop flag or a message from it
        // cannot affect the sweep that follows.
        frame.m_bStopScan = 0;
        messages.clear();
        return index;
    }

    static std::set<std::pair<uint64_t, uint64_t>> FreeBlocks(const PstNodeIndex& index)
    {
        // Tree and chain position are left out, so a block held more than once at the same offset
        // gives a single pair. The set's order is also what std::includes needs in the
        // allocation-map test.
        std::set<std::pair<uint64_t, uint64_t>> out;
        for (const auto& [tree, bid, ib, cb, free, pos] : Blocks(index))
            if (free)
                out.emplace(bid, ib);
        return out;
    }
};

TEST_F(RawScannerFileTest, EveryMailboxSweepsReplaysAndHoldsTheFoldersOfItsBTrees)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    // Only these mailboxes must yield at least one block in free space; for the others the count
    // is not checked.
    const std::set<std::string> withDeletedItems = {"aspose-net__SampleOstFile.ost", "groupdocs-2mb__sample.pst",
                                                    "aspose-java__Outlook.pst", "pstsdk__sample1.pst"};
    size_t swept = 0;
    for (const auto& path : testdata::Mailboxes()) {
        const std::string name = path.filename().string();
        const std::vector<uint8_t> bytes = FileBytes(path);
        const std::optional<Layout> layout = LayoutOf(bytes);
        if (!layout)
            continue;
        // Besides giving the index to compare with, this sets the frame's 4k-page flag for the
        // layout, which the run below does not do itself.
        const PstIndex advance = AdvanceIndex(bytes, *layout);

        frame.m_strSourcePath = CString(path.u16string());
        frame.m_nSourceFormatSaved = *layout == Layout::Ansi ? PST_FORMAT_ANSI : PST_FORMAT_UNICODE;
        frame.m_nSourceFileSize = static_cast<int64_t>(bytes.size());
        PstNodeIndex index;
        // Serves both the fresh sweep and the replay: frame.m_bFreshScan decides which, not an
        // argument.
        const auto run = [&](PstNodeIndex& into) {
            if (*layout == Layout::Ansi) {
                CAnsiPstRawScanner s(&frame);
                s.Run(&taskBar, CString(path.u16string()), &into, &taskText, &overallBar, &overallLabel);
                return s.Summary();
            }
            CUnicodePstRawScanner s(&frame);
            s.Run(&taskBar, CString(path.u16string()), &into, &taskText, &overallBar, &overallLabel);
            return s.Summary();
        };
        const RawScanSummary sum = run(index);
        ++swept;
        ASSERT_FALSE(sum.bStopped) << name;

        // Every folder of the file's own node tree is in the sweep's tree.
        std::set<uint64_t> sweptNids;
        // The check goes one way only: the sweep may hold NIDs that the file's own tree lacks.
        index.nodes.ForEachPreOrder([&](const NodeEntry* n) { sweptNids.insert(n->nid); });
        advance.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
            // The low five bits of a NID are its type and 0x02 is a normal folder; the root folder
            // 0x122, for example, gives 0x02.
            if ((n->nid & 0x1F) == 0x02) {
                EXPECT_TRUE(sweptNids.contains(n->nid)) << name << " folder " << std::hex << n->nid;
            }
        });
        // When the walk found no nodes there is no trustworthy encoding to compare with, so the
        // check is left out.
        if (!advance.nodes.empty()) {
            EXPECT_EQ(index.crypt, advance.bCryptMethod) << name;
        }
        if (withDeletedItems.contains(name)) {
            EXPECT_GT(sum.nFreeBlocks, 0u) << name;
        }

        // The scan file replays into the same index.
        ASSERT_TRUE(sum.bScanInfoWritten) << name;
        // The replay needs the path of the file just written, so it is copied to the saved path
        // before the second run. The flag goes back to 1 afterwards, or the next mailbox would be
        // replayed instead of swept.
        frame.m_bFreshScan = 0;
        frame.m_strSavedScanPath = frame.m_strScanFilePath;
        PstNodeIndex replayed;
        run(replayed);
        frame.m_bFreshScan = 1;
        // The two indexes hold different pointers, so they are compared as flat rows in a fixed
        // order: ids, offsets, sizes, free flags and places in the duplicate chains.
        EXPECT_EQ(Blocks(replayed), Blocks(index)) << name;
        EXPECT_EQ(Nodes(replayed), Nodes(index)) << name;
        EXPECT_EQ(replayed.crypt, index.crypt) << name;
        std::filesystem::remove(frame.m_strScanFilePath.ToUtf8());
    }
    // Files without a known layout are skipped silently, so this keeps the test from passing with
    // hardly any mailbox swept.
    EXPECT_GT(swept, 30u);
    EXPECT_TRUE(messages.empty());
}

// Clearing the allocation-map bits of one message's blocks flags exactly those blocks.
TEST_F(RawScannerFileTest, ClearedAllocationBitsFlagExactlyThoseBlocks)
{
    for (const char* file : {"pstsdk__sample1.pst", "pstsdk__sample2.pst"}) {
        const auto path = testdata::File(file);
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "no test data";
        std::vector<uint8_t> bytes = FileBytes(path);
        const Layout layout = *LayoutOf(bytes);
        const PstIndex advance = AdvanceIndex(bytes, layout);
        std::set<uint64_t> messageBlocks;
        advance.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
            // The empty() test limits this to the first message in pre-order that has a data
            // block, giving one offset, or two when it also has a subnode block.
            if ((n->nid & 0x1F) == 0x04 && messageBlocks.empty() && n->pDataBlock) {
                messageBlocks.insert(n->pDataBlock->ib);
                if (n->pSubnodeBlock)
                    messageBlocks.insert(n->pSubnodeBlock->ib);
            }
        });
        ASSERT_FALSE(messageBlocks.empty()) << file;

        // The sample may already have free blocks, so a sweep of the untouched bytes gives the
        // baseline to subtract.
        PstNodeIndex before;
        Scan(bytes, layout, before);
        const auto freeBefore = FreeBlocks(before);
        // The map of a slot: one page per 253,952 bytes from 0x4400, one bit per 64-byte slot (ANSI
        // bitmaps start at byte 4 with the page itself).
        for (const uint64_t ib : messageBlocks) {
            // Integer division rounds down to the map page covering the block. For ib 272384,
            // (272384 - 17408) / 253952 is 1, so the page is at 271360 and the slot is 1024 / 64 =
            // 16, which is byte 2 of a Unicode bitmap and byte 6 of an ANSI one.
            const uint64_t page = 0x4400 + (ib - 0x4400) / 253952 * 253952;
            const uint64_t slot = (ib - page) / 64 + (layout == Layout::Ansi ? 32 : 0);
            // Bits run from the highest down, so slot 16 has mask 0x80 and slot 17 has 0x40. Only
            // the bit of the block's first slot is cleared, even if the block spans several.
            bytes.at(page + slot / 8) &= static_cast<uint8_t>(~(0x80u >> (slot % 8)));
        }
        PstNodeIndex after;
        Scan(bytes, layout, after);
        const auto freeAfter = FreeBlocks(after);
        std::set<uint64_t> newlyFree;
        for (const auto& [bid, ib] : freeAfter)
            if (!freeBefore.contains({bid, ib}))
                newlyFree.insert(ib);
        // Equality checks both directions: each changed block is flagged and no neighbour is. The
        // next check adds that no block lost its earlier flag.
        EXPECT_EQ(newlyFree, messageBlocks) << file;
        EXPECT_TRUE(std::includes(freeAfter.begin(), freeAfter.end(), freeBefore.begin(), freeBefore.end())) << file;
        EXPECT_EQ(Nodes(after).size(), Nodes(before).size()) << file;
    }
}

// The encoding is sampled from the blocks: the files' own permutation, and copies whose blocks
// were re-encoded plain or cyclic (with their CRCs fixed).
TEST_F(RawScannerFileTest, DetectsPlainPermutedAndCyclicBlocks)
{
    for (const char* file : {"pstsdk__sample1.pst", "pstsdk__sample2.pst"}) {
        const auto path = testdata::File(file);
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "no test data";
        const std::vector<uint8_t> original = FileBytes(path);
        const Layout layout = *LayoutOf(original);
        const bool ansi = layout == Layout::Ansi;
        PstNodeIndex index;
        Scan(original, layout, index);
        // The re-encoding below starts by undoing the permutation, so it makes sense only if the
        // samples really are permuted.
        EXPECT_EQ(index.crypt, NDB_CRYPT_PERMUTE) << file;

        for (const CryptMethod target : {NDB_CRYPT_NONE, NDB_CRYPT_CYCLIC}) {
            std::vector<uint8_t> bytes = original;
            std::set<uint64_t> done;
            for (const auto& [tree, bid, ib, cb, free, pos] : Blocks(index)) {
                // One offset can occur in several rows. Decoding it a second time would scramble
                // data that is already plain, so each offset is handled once.
                if ((bid & 2) != 0 || !done.insert(ib).second)
                    continue; // internal blocks are not encoded
                // The trailer ends at the block's size rounded up to 64 bytes. With cb 100 in
                // Unicode, (100 + 16 + 63) / 64 * 64 is 128, so the trailer is at 112 and its CRC
                // at 116; in ANSI they are at 116 and 124.
                const uint64_t t = ib + (cb + (ansi ? 12 : 16) + 63) / 64 * 64 - (ansi ? 12 : 16);
                const size_t ibCrc = t + (ansi ? 8 : 4);
                if (ComputeCrc32(bytes.data() + ib, cb) != le::U32(bytes.data() + ibCrc))
                    continue; // accepted by its signature: not a block we can re-encode safely
                std::span<uint8_t> data(bytes.data() + ib, cb);
                // Passing false decodes, which leaves the data plain and is all the first target
                // needs. The cyclic method is keyed with the low 32 bits of the block's own BID.
                ndb::CryptPermute(data, false);
                if (target == NDB_CRYPT_CYCLIC)
                    ndb::CryptCyclic(data, static_cast<uint32_t>(bid));
                // The CRC covers the bytes as stored, so it is computed after the encoding and
                // written back little-endian.
                const uint32_t crc = ComputeCrc32(data);
                for (int i = 0; i < 4; ++i)
                    bytes[ibCrc + i] = static_cast<uint8_t>(crc >> (8 * i));
            }
            PstNodeIndex recoded;
            Scan(bytes, layout, recoded);
            EXPECT_EQ(recoded.crypt, target) << file;
            // Node rows hold ids and offsets, not contents, so they must not change with the
            // encoding.
            EXPECT_EQ(Nodes(recoded), Nodes(index)) << file;
        }
    }
}

// A stop while the encoding is sampled ends the sampling at the next node. The replayed mailbox
// reads as zeros, so no block tells its encoding and, unstopped, every node would be read.
TEST_F(RawScannerFileTest, StopWhileSamplingTheEncodingEndsItAtTheNextNode)
{
    const auto path = testdata::File("pstsdk__sample1.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no test data";
    const std::vector<uint8_t> bytes = FileBytes(path);
    const Layout layout = *LayoutOf(bytes);
    PstNodeIndex swept;
    ASSERT_TRUE(Scan(bytes, layout, swept).bScanInfoWritten);
    // With more than 20 nodes, a single read at the end clearly means the sampling was cut short.
    ASSERT_GT(swept.nodes.size(), 20u);

    // Raises the stop flag from inside a read, so the stop lands at a known point without a second
    // thread. It reports a full read of zeros, so the scanner sees no read error.
    class StopAtFirstRead final : public ByteSource {
    public:
        StopAtFirstRead(CMainFrame& frame, uint64_t size) : m_frame(frame), m_size(size) {}
        uint64_t Size() const override { return m_size; }
        uint64_t ReadAt(uint64_t, std::span<uint8_t> out) const override
        {
            ++reads;
            m_frame.m_bStopScan = 1;
            std::fill(out.begin(), out.end(), uint8_t{0});
            return out.size();
        }
        mutable size_t reads = 0;

    private:
        CMainFrame& m_frame;
        uint64_t m_size;
    };
    const StopAtFirstRead source(frame, bytes.size());
    // Scan left the path and the source's format and size on the frame. The Replay helper is not
    // used because it builds its own source from the bytes.
    frame.m_bFreshScan = 0;
    frame.m_strSavedScanPath = frame.m_strScanFilePath;
    PstNodeIndex replayed;
    RawScanSummary sum;
    if (layout == Layout::Ansi) {
        CAnsiPstRawScanner s(&frame);
        s.RunOnSource(source, &replayed);
        sum = s.Summary();
    } else {
        CUnicodePstRawScanner s(&frame);
        s.RunOnSource(source, &replayed);
        sum = s.Summary();
    }
    std::filesystem::remove(frame.m_strScanFilePath.ToUtf8());
    EXPECT_TRUE(sum.bStopped);
    EXPECT_EQ(source.reads, 1u);
    // The nodes come from the scan file, yet a stop during sampling must still hand back none of
    // them.
    EXPECT_TRUE(replayed.nodes.empty());
}

// A stop in the middle of the sweep leaves nothing: no index and no scan file.
TEST_F(RawScannerFileTest, StopInTheMiddleOfTheSweepLeavesNothing)
{
    const auto path = testdata::File("aspose-net__SampleOstFile.ost");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no test data";
    // The bar sets the stop flag while handling the scanner's own step message, so the stop falls
    // inside the sweep. The message is still passed on to the base class.
    struct StopAtFirstStep : CProgressCtrl {
        explicit StopAtFirstStep(ReaderSession& s) : session(s) {}
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == PBM_STEPIT)
                session.m_bStopScan = 1;
            return CProgressCtrl::WindowProc(message, wParam, lParam);
        }
        ReaderSession& session;
    } stopper(frame);
    PstNodeIndex index;
    frame.m_nSourceFormatSaved = PST_FORMAT_UNICODE;
    CUnicodePstRawScanner scanner(&frame);
    scanner.Run(&stopper, CString(path.u16string()), &index, &taskText, &overallBar, &overallLabel);
    EXPECT_TRUE(scanner.Summary().bStopped);
    // Shows that structures had been found before the stop, so the empty index below means they
    // were discarded, not that nothing was there.
    EXPECT_GT(scanner.Summary().nStructures, 0u);
    EXPECT_FALSE(index.HasBlocks());
    EXPECT_TRUE(index.nodes.empty());
    EXPECT_EQ(ScanFilesWritten(), 0u);
}

} // namespace
