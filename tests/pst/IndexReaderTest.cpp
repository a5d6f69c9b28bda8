/*
 * Builds small mailboxes in memory, runs the ANSI or Unicode index reader over them and compares
 * the resulting block list and node tree. A reader takes the two root pages from the header, walks
 * the block tree (BBT) first and then the node tree (NBT), whose entries are resolved to blocks
 * already in the list. Session state passes through the frame: the 4 KB page flag must be set
 * before a run, while the stop flag carries stop requests in and failures out. Tests that read
 * repeatedly therefore clear that flag and the recorded messages. Real mailboxes are compared with
 * fixed counts at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "IndexReader.h"
#include "PstFixture.h"
#include "ReaderSession.h"
#include "ScanTestSupport.h"
#include "StringTable.h"
#include "TestData.h"

using pstfixture::BbtEntry;
using pstfixture::BtEntry;
using pstfixture::Flavour;
using pstfixture::MailboxBuilder;
using pstfixture::NbtEntry;
using scantest::StoppingBar;

namespace {

// The main window as the readers see it: records the messages instead of showing them.
class RecordingFrame : public CWnd, public ReaderSession {
public:
    struct Message {
        std::string text;
        int32_t kind, okOnly, link, yesNo;
    };
    void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) override
    {
        messages.push_back({text.ToUtf8(), kind, okOnly, link, yesNo});
        // The same result after each message, so no run depends on a user's answer.
        m_nMsgBoxResult = -1;
    }
    std::vector<Message> messages;
};

// Expected texts are loaded by id, so a reworded string does not break the tests.
std::string StringText(uint32_t id)
{
    return CString::Load(id).ToUtf8();
}

// NIDs of the node tree in pre-order, each with its parent's NID (0 at the root level).
std::vector<std::pair<uint64_t, uint64_t>> Shape(const PstIndex& index)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    // Reports the parent a node is linked under, not the one its entry names. A node naming a
    // parent that never appears is therefore listed with 0.
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        out.emplace_back(n->nid, n->pParent ? n->pParent->nid : 0);
    });
    return out;
}

std::vector<uint64_t> BlockIds(const PstIndex& index)
{
    std::vector<uint64_t> out;
    for (const BlockListEntry& b : index.blocks)
        out.push_back(b.bid);
    return out;
}

// A BBT leaf page of `count` blocks with ids first, first + 4, ...
std::vector<BbtEntry> Blocks(uint64_t first, size_t count)
{
    // Blocks(4, 3) gives ids 4, 8 and 12 at offsets 0x8000, 0x8040 and 0x8080 with sizes 16, 17
    // and 18. The step of 4 keeps bit 0 of the ids clear, as the lookup ignores that bit.
    std::vector<BbtEntry> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back({first + 4 * i, 0x8000 + 64 * i, static_cast<uint16_t>(16 + i)});
    return out;
}

// Owns what a reader needs. The index is reused when a test reads more than once, so each run has
// to replace what the run before left there.
class IndexReaderTest : public ::testing::Test {
protected:
    // Runs the reader that fits the flavour over the builder's bytes.
    void Read(const MailboxBuilder& b)
    {
        // Both Unicode flavours use the same reader class; this flag alone tells it which page
        // layout to expect, so it must be set before the run.
        frame.m_bUnicode4kPages = b.flavour() == Flavour::Unicode4k ? 1 : 0;
        const MemoryByteSource source(b.Bytes());
        if (b.flavour() == Flavour::Ansi)
            CAnsiPstIndexReader(&frame).RunOnSource(source, &index, &taskBar, &taskText, &overallBar, &overallLabel);
        else
            CUnicodePstIndexReader(&frame).RunOnSource(source, &index, &taskBar, &taskText, &overallBar, &overallLabel);
    }

    // A one-leaf BBT holding blocks 4, 8, ... and the given NBT root.
    static void SimpleBbt(MailboxBuilder& b, uint64_t nbtRoot)
    {
        // An intermediate page is put above the leaf, so the walk reaches it at depth 1 and the
        // special handling of a root that is itself a leaf does not come into play.
        const auto blocks = Blocks(4, 3);
        b.SetRoots(nbtRoot, b.AddBbtIntermediate(std::vector<BtEntry>{{4, 0, b.AddBbtLeaf(blocks)}}));
    }

    RecordingFrame frame;
    PstIndex index;
    // These live as long as the test, so step counts are compared only in tests that read once.
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
};

// Each TEST_P below runs once per flavour, with a new fixture each time.
class IndexReaderFlavourTest : public IndexReaderTest, public ::testing::WithParamInterface<Flavour> {};

// --- Main paths, per flavour -----------------------------------------------------------------------

TEST_P(IndexReaderFlavourTest, WalksTwoLevelTreesIntoBlockListAndNodeTree)
{
    // Pages are added from the leaves up, because a parent entry needs the offset of a page that
    // already exists.
    MailboxBuilder b(GetParam());
    const uint64_t bbtLeaf1 = b.AddBbtLeaf(Blocks(4, 3));          // 4, 8, 12
    const uint64_t bbtLeaf2 = b.AddBbtLeaf(Blocks(0x100, 2));      // 0x100, 0x104
    const uint64_t bbtRoot = b.AddBbtIntermediate(std::vector<BtEntry>{{4, 1, bbtLeaf1}, {0x100, 2, bbtLeaf2}});
    // 0x122 names itself as parent, which must place it at the root level. 0x8022 then hangs below
    // it, and 0x200004 on the next page hangs below 0x8022.
    const uint64_t nbtLeaf1 = b.AddNbtLeaf(std::vector<NbtEntry>{
        {0x21, 4, 0, 0}, {0x122, 9 /* bit 0 set */, 0x100, 0x122}, {0x8022, 8, 0, 0x122}});
    // Its subnode id 0x7777 is in no BBT leaf, so the node must be kept with a null subnode
    // pointer.
    const uint64_t nbtLeaf2 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x200004, 0x104, 0x7777, 0x8022}});
    const uint64_t nbtRoot =
        b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 3, nbtLeaf1}, {0x200004, 4, nbtLeaf2}});
    b.SetRoots(nbtRoot, bbtRoot);
    Read(b);

    EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8, 12, 0x100, 0x104}));
    EXPECT_EQ(index.blocks.First()->ib, 0x8000u);
    EXPECT_EQ(index.bCompressedBlocks, GetParam() == Flavour::Unicode4k); // the only layout that has them
    EXPECT_EQ(index.blocks.First()->cb, 16u);
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{
                                {0x21, 0}, {0x122, 0}, {0x8022, 0x122}, {0x200004, 0x8022}}));
    const AdvanceNodeEntry* folder = index.nodes.FindFirst(0x122);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->pDataBlock, index.blocks.FindFirst(8)); // id 9 finds the block stored as 8
    EXPECT_EQ(folder->pSubnodeBlock, index.blocks.FindFirst(0x100));
    // Only 0x8022 counts. The node's reference to itself adds no child, and neither does the
    // grandchild 0x200004.
    EXPECT_EQ(folder->nChildren, 1);
    const AdvanceNodeEntry* message = index.nodes.FindFirst(0x200004);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->pSubnodeBlock, nullptr); // not in the block list
    EXPECT_EQ(index.nodes.FindFirst(0x21)->pSubnodeBlock, nullptr);

    // The depth is the number of pages above the leaves: 1 here, 0 when the root is a leaf, 2 for
    // three levels.
    EXPECT_EQ(index.bbtLeafDepth, 1);
    EXPECT_EQ(index.nbtLeafDepth, 1);
    EXPECT_EQ(index.ibBbtRoot, bbtRoot);
    EXPECT_EQ(index.ibNbtRoot, nbtRoot);
    EXPECT_EQ(index.bCryptMethod, NDB_CRYPT_PERMUTE);
    EXPECT_TRUE(index.bBbtLeafSeen && index.bNbtLeafSeen);
    EXPECT_TRUE(frame.messages.empty());
    EXPECT_EQ(frame.m_bStopScan.load(), 0);
    // Progress: header, BBT, end on the overall bar; one step per leaf page read plus one on the task bar.
    EXPECT_EQ(overallBar.GetUpper(), 3);
    EXPECT_EQ(overallBar.GetStepCount(), 3);
    EXPECT_EQ(taskBar.GetUpper(), 500);
    EXPECT_EQ(taskBar.GetStepCount(), 2 + 1 + 2); // BBT leaves, end of the BBT, NBT leaves
    EXPECT_EQ(taskText.GetWindowText().ToUtf8(), StringText(IDS_RECOVERING_DELETED_ITEMS));
}

TEST_P(IndexReaderFlavourTest, RootThatIsALeafIsReadAgainExpectingBlockFour)
{
    MailboxBuilder b(GetParam());
    // The NBT root is a leaf as well. It is accepted with 0x21 as its first NID;
    // BothNbtWalksFailingReportTheFileAsCorrupt shows the same kind of page refused when it begins
    // with 0x22.
    const uint64_t nbtRoot = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}, {0x42, 8, 0, 0x21}});
    b.SetRoots(nbtRoot, b.AddBbtLeaf(Blocks(4, 3)));
    Read(b);
    EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8, 12}));
    EXPECT_EQ(index.bbtLeafDepth, 0);
    EXPECT_EQ(index.nbtLeafDepth, 0);
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{{0x21, 0}, {0x42, 0x21}}));
    EXPECT_EQ(index.nodes.FindFirst(0x42)->pDataBlock, index.blocks.FindFirst(8));
}

TEST_P(IndexReaderFlavourTest, RootLeafNotBeginningWithBlockFourFailsWithoutMessage)
{
    MailboxBuilder b(GetParam());
    // The node page is sound, yet no nodes are expected: without a block list the reader gives up
    // before the node tree counts.
    const uint64_t nbtRoot = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 8, 0, 0}});
    b.SetRoots(nbtRoot, b.AddBbtLeaf(Blocks(8, 3)));
    Read(b);
    EXPECT_TRUE(index.blocks.empty());
    EXPECT_TRUE(index.nodes.empty());
    // The stop flag is how a failed run tells its caller; the reader itself shows no message in
    // this case.
    EXPECT_EQ(frame.m_bStopScan.load(), 1);
    EXPECT_TRUE(frame.messages.empty());
}

TEST_P(IndexReaderFlavourTest, ThreeLevelTreesLearnTheLeafDepthOnce)
{
    MailboxBuilder b(GetParam());
    // Two middle pages are needed to test the depth: once the first has led to a leaf at depth 2,
    // the leaves below the second must be recognised at that same depth.
    std::vector<BtEntry> bbtMid1, bbtMid2;
    // The leaves begin at 4, 0x44 and 0x84 with two blocks each, so the gaps between them keep the
    // key ranges apart.
    for (uint64_t i = 0; i < 3; ++i)
        bbtMid1.push_back({4 + 0x40 * i, 0, b.AddBbtLeaf(Blocks(4 + 0x40 * i, 2))});
    bbtMid2.push_back({0x1000, 0, b.AddBbtLeaf(Blocks(0x1000, 2))});
    const uint64_t bbtRoot = b.AddBbtIntermediate(
        std::vector<BtEntry>{{4, 0, b.AddBbtIntermediate(bbtMid1)}, {0x1000, 0, b.AddBbtIntermediate(bbtMid2)}}, 2);

    const uint64_t n1 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}, {0x122, 8, 0, 0x122}});
    // Node 0x8022 and then 0x200004 each name a parent from an earlier leaf, so links have to work
    // across pages and across middle pages.
    const uint64_t n2 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x8022, 0x44, 0, 0x122}});
    const uint64_t n3 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x200004, 0x1000, 0, 0x8022}});
    const uint64_t nbtMid1 = b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, n1}, {0x8022, 0, n2}});
    const uint64_t nbtMid2 = b.AddNbtIntermediate(std::vector<BtEntry>{{0x200004, 0, n3}});
    b.SetRoots(b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, nbtMid1}, {0x200004, 0, nbtMid2}}, 2), bbtRoot);
    Read(b);

    EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8, 0x44, 0x48, 0x84, 0x88, 0x1000, 0x1004}));
    EXPECT_EQ(index.bbtLeafDepth, 2);
    EXPECT_EQ(index.nbtLeafDepth, 2);
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{
                                {0x21, 0}, {0x122, 0}, {0x8022, 0x122}, {0x200004, 0x8022}}));
    // 0x44 is the first block of the second leaf, so a walk that had stopped after one leaf would
    // leave this pointer null.
    EXPECT_EQ(index.nodes.FindFirst(0x8022)->pDataBlock->bid, 0x44u);
}

// Slots after a page's entry count are stale: an NBT leaf whose stale slots hold one NID above and
// one below the live ones, and a root whose stale slot carries a key within the live leaf's range.
TEST_P(IndexReaderFlavourTest, SlotsAfterThePageEntryCountAreNotRead)
{
    MailboxBuilder b(GetParam());
    const pstfixture::Geometry geo = pstfixture::Geometry::Of(GetParam());
    // Lowers the count after the page was written in full. The entries past the new count stay in
    // the bytes, which is what makes them stale slots.
    const auto setCount = [&](uint64_t page, size_t count) {
        b.raw()[page + geo.cbEntries] = static_cast<uint8_t>(count); // low byte also of a 2-byte count
    };
    const uint64_t bbtLeaf = b.AddBbtLeaf(std::vector<BbtEntry>{{4, 0x8000, 16}, {8, 0x8040, 16}, {12, 0x8080, 16}});
    setCount(bbtLeaf, 2); // block 12 is stale
    const uint64_t nbtLeaf = b.AddNbtLeaf(std::vector<NbtEntry>{
        {0x21, 4, 0, 0}, {0x122, 8, 0, 0x122}, {0x8022, 8, 0, 0x122}, {0x8042, 4, 0, 0x122}, {0x61, 4, 0, 0}});
    setCount(nbtLeaf, 3); // 0x8042 (above the live NIDs) and 0x61 (below) are stale
    // Reachable only through the root's stale slot, so NID 0x8030 in the result would show that
    // the slot had been followed.
    const uint64_t stalePage = b.AddNbtLeaf(std::vector<NbtEntry>{{0x8030, 4, 0, 0x122}});
    const uint64_t nbtRoot = b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, nbtLeaf}, {0x8000, 0, stalePage}});
    setCount(nbtRoot, 1); // its stale key 0x8000 would end the leaf before 0x8022
    b.SetRoots(nbtRoot, bbtLeaf);
    Read(b);

    // With the slots ignored, two of the three blocks and three of the five nodes remain.
    EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8}));
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{{0x21, 0}, {0x122, 0}, {0x8022, 0x122}}));
    EXPECT_TRUE(frame.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Flavours, IndexReaderFlavourTest,
                         ::testing::Values(Flavour::Ansi, Flavour::Unicode, Flavour::Unicode4k),
                         [](const auto& info) {
                             // Gives each instance a readable suffix in place of a plain index.
                             return std::string(info.param == Flavour::Ansi      ? "Ansi"
                                                : info.param == Flavour::Unicode ? "Unicode"
                                                                                 : "Unicode4k");
                         });

// --- Header ----------------------------------------------------------------------------------------

TEST_F(IndexReaderTest, HeaderFaultsAreReportedAndLeaveAnEmptyIndex)
{
    // The damage is a plain function pointer; the lambdas in the table capture nothing and so
    // convert to it. A text of 0 stands for a failure that shows no message.
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>& bytes, const pstfixture::Geometry& g);
        uint32_t text;
        int32_t kind;
        const char* reason; // kept in the session for the window and pstscan
    };
    // Each root reference is an id followed by an offset, both idSize bytes wide, so adding idSize
    // skips to the offset. Filling it with 0x11 bytes gives a non-zero offset far beyond the end
    // of these small files, which is a different case from offset 0.
    const Case cases[] = {
        {"bad magic", [](auto& v, const auto&) { v[0] = 'X'; }, IDS_NOT_VALID_MAILBOX, MB_KIND_WARNING,
         "its header is not a mailbox's header"},
        {"NBT root offset 0", [](auto& v, const auto& g) { std::memset(&v[g.ibNbtRef + g.idSize], 0, g.idSize); },
         IDS_FILE_CORRUPT, MB_KIND_ERROR, "its header names no index"},
        {"BBT root offset 0", [](auto& v, const auto& g) { std::memset(&v[g.ibBbtRef + g.idSize], 0, g.idSize); },
         IDS_FILE_CORRUPT, MB_KIND_ERROR, "its header names no index"},
        {"BBT root past the end", [](auto& v, const auto& g) { std::memset(&v[g.ibBbtRef + g.idSize], 0x11, g.idSize); },
         0, 0, "its block index cannot be read"},
    };
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            frame.messages.clear();
            // The previous row left the flag at 1, which the next run would take for a request to
            // stop.
            frame.m_bStopScan = 0;
            MailboxBuilder b(flavour);
            const uint64_t nbtRoot = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}});
            SimpleBbt(b, nbtRoot);
            // Has to follow SetRoots, which writes the very fields that some of these rows
            // overwrite.
            c.damage(b.raw(), b.geometry());
            Read(b);
            EXPECT_TRUE(index.blocks.empty());
            EXPECT_TRUE(index.nodes.empty());
            EXPECT_EQ(frame.m_bStopScan.load(), 1);
            EXPECT_EQ(frame.m_strIndexFailure.ToUtf8(), c.reason);
            if (c.text == 0) { // no message of its own: the frame says it with the reason
                EXPECT_TRUE(frame.messages.empty());
                continue;
            }
            ASSERT_EQ(frame.messages.size(), 1u);
            EXPECT_EQ(frame.messages[0].text, StringText(c.text));
            EXPECT_EQ(frame.messages[0].kind, c.kind);
            EXPECT_EQ(frame.messages[0].okOnly, 1);
            EXPECT_EQ(frame.messages[0].yesNo, 0);
        }
    }
}

TEST_F(IndexReaderTest, FileShorterThanTheHeaderIsNotAMailbox)
{
    // The three bytes are a correct start of the magic, so the file is refused for its length and
    // not for a wrong letter.
    const MemoryByteSource source(std::vector<uint8_t>{'!', 'B', 'D'});
    CUnicodePstIndexReader(&frame).RunOnSource(source, &index);
    ASSERT_EQ(frame.messages.size(), 1u);
    EXPECT_EQ(frame.messages[0].text, StringText(IDS_NOT_VALID_MAILBOX));
}

TEST_F(IndexReaderTest, RunWithoutASessionDoesNothing)
{
    // A marker value: a reader that cleared the index before looking at its session would wipe it.
    index.ibBbtRoot = 77;
    CUnicodePstIndexReader().Run(&taskBar, CString(u"/nonexistent"), &index, nullptr, nullptr, nullptr);
    EXPECT_EQ(index.ibBbtRoot, 77u); // not even cleared
}

// --- The file path -------------------------------------------------------------------------------

TEST_F(IndexReaderTest, RunReadsTheFileAtThePathAndAnUnopenableFileGivesNothing)
{
    MailboxBuilder b(Flavour::Unicode);
    const uint64_t nbtRoot = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}, {0x122, 8, 0, 0x21}});
    SimpleBbt(b, nbtRoot);
    // Run opens a path by itself, unlike RunOnSource, so this test needs a real file on disk.
    const auto path = std::filesystem::current_path() / "IndexReaderTest-run.pst";
    b.WriteTo(path);
    const CString qpath(QString::fromStdString(path.string()));
    CUnicodePstIndexReader reader(&frame);
    reader.Run(&taskBar, qpath, &index, &taskText, &overallBar, &overallLabel);
    EXPECT_EQ(index.blocks.size(), 3u);
    EXPECT_EQ(index.nodes.size(), 2u);
    // Deleted before the second run, which uses the same reader and the same filled index. The
    // empty result then shows both that the open failed and that the old contents were dropped.
    std::filesystem::remove(path);

    reader.Run(&taskBar, qpath, &index, &taskText, &overallBar, &overallLabel); // the file is gone now
    EXPECT_TRUE(index.blocks.empty());
    EXPECT_TRUE(index.nodes.empty());
    EXPECT_TRUE(frame.messages.empty());
    // A file that cannot be opened leaves the stop flag alone, unlike one whose contents are
    // damaged.
    EXPECT_EQ(frame.m_bStopScan.load(), 0);
}

// --- Node linking --------------------------------------------------------------------------------

TEST_F(IndexReaderTest, NodesWaitingForTheirParentAreLinkedWhenItArrives)
{
    // The shape column is in the form Shape returns: pre-order, each node with the parent it is
    // linked under.
    struct Case {
        const char* name;
        std::vector<std::vector<NbtEntry>> leaves; // one NBT leaf page each
        std::vector<std::pair<uint64_t, uint64_t>> shape;
    };
    const Case cases[] = {
        {"parent later on the same page",
         {{{0x21, 0, 0, 0}, {0x42, 0, 0, 0x62}, {0x4A, 0, 0, 0x62}, {0x62, 0, 0, 0x21}}},
         {{0x21, 0}, {0x62, 0x21}, {0x42, 0x62}, {0x4A, 0x62}}},
        {"parent on a later page",
         {{{0x21, 0, 0, 0}, {0x42, 0, 0, 0x122}, {0x44, 0, 0, 0x122}}, {{0x122, 0, 0, 0x21}}},
         {{0x21, 0}, {0x122, 0x21}, {0x42, 0x122}, {0x44, 0x122}}},
        {"parent never appears",
         {{{0x21, 0, 0, 0}, {0x42, 0, 0, 0x999}}, {{0x122, 0, 0, 0x21}}},
         {{0x21, 0}, {0x122, 0x21}, {0x42, 0}}},
        {"chain of waiting nodes",
         {{{0x21, 0, 0, 0}, {0x42, 0, 0, 0x82}}, {{0x82, 0, 0, 0xA2}, {0x84, 0, 0, 0x42}}, {{0xA2, 0, 0, 0x21}}},
         {{0x21, 0}, {0xA2, 0x21}, {0x82, 0xA2}, {0x42, 0x82}, {0x84, 0x42}}},
        {"two nodes waiting for each other",
         {{{0x21, 0, 0, 0}, {0x42, 0, 0, 0x62}, {0x62, 0, 0, 0x42}}},
         {{0x21, 0}, {0x42, 0}, {0x62, 0x42}}},
        {"own NID or 0 as parent",
         {{{0x21, 0, 0, 0x21}, {0x42, 0, 0, 0}}},
         {{0x21, 0}, {0x42, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailboxBuilder b(Flavour::Unicode);
        std::vector<BtEntry> root;
        // The root key of each leaf is its first NID, which also sets the upper bound for the leaf
        // before it.
        for (const auto& leaf : c.leaves)
            root.push_back({leaf.front().nid, 0, b.AddNbtLeaf(leaf)});
        SimpleBbt(b, b.AddNbtIntermediate(root));
        Read(b);
        EXPECT_EQ(Shape(index), c.shape);
        // Waiting nodes must be neither lost nor added twice, so the node count has to equal the
        // number of entries written.
        size_t expected = 0;
        for (const auto& leaf : c.leaves)
            expected += leaf.size();
        EXPECT_EQ(index.nodes.size(), expected);
    }
}

TEST_F(IndexReaderTest, NidMetAgainUpdatesTheNodeInsteadOfAddingOne)
{
    // The last entry of the first middle page has no upper bound, so its leaf runs into NIDs that
    // the second middle page's leaf holds again, with other blocks and another parent.
    MailboxBuilder b(Flavour::Unicode);
    const uint64_t leafA = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}, {0x42, 0, 0, 0x21}});
    // 0x400 is a child of 0x300, so it shows whether a subtree moves along when its top node gets
    // another parent.
    const uint64_t leafB = b.AddNbtLeaf(std::vector<NbtEntry>{{0x300, 4, 0, 0x21}, {0x400, 0, 0, 0x300}});
    // Repeats 0x300 with data block 8, subnode block 12 and parent 0x42. The later entry is the
    // one that must win in all three.
    const uint64_t leafC = b.AddNbtLeaf(std::vector<NbtEntry>{{0x200, 0, 0, 0x42}, {0x300, 8, 12, 0x42}});
    const uint64_t mid1 = b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, leafA}, {0x300, 0, leafB}});
    const uint64_t mid2 = b.AddNbtIntermediate(std::vector<BtEntry>{{0x200, 0, leafC}});
    SimpleBbt(b, b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, mid1}, {0x200, 0, mid2}}, 2));
    Read(b);

    EXPECT_EQ(index.nodes.size(), 5u); // 0x300 once
    // 0x300 has moved from 0x21 to 0x42 and has taken 0x400 with it.
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{
                                {0x21, 0}, {0x42, 0x21}, {0x200, 0x42}, {0x300, 0x42}, {0x400, 0x300}}));
    const AdvanceNodeEntry* moved = index.nodes.FindFirst(0x300);
    EXPECT_EQ(moved->pDataBlock, index.blocks.FindFirst(8));
    EXPECT_EQ(moved->pSubnodeBlock, index.blocks.FindFirst(12));
    EXPECT_EQ(moved->nidParent, 0x42u);
    EXPECT_EQ(index.nodes.FindFirst(0x21)->nChildren, 2); // the count stays when a child moves away
}

// --- Order and damage within pages -----------------------------------------------------------------

TEST_F(IndexReaderTest, KeysOutOfOrderEndThePage)
{
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode}) {
        MailboxBuilder b(flavour);
        // Keys must rise strictly. The second 8 ends this page, so its other values are not taken
        // and block 12 is never reached, although 12 would again be larger.
        const uint64_t bbtLeaf = b.AddBbtLeaf(std::vector<BbtEntry>{{4, 1, 1}, {8, 1, 1}, {8, 2, 2}, {12, 1, 1}});
        // 0xFC after 0x100 ends the page, and 0x104 is lost with it.
        const uint64_t bbtLeaf2 = b.AddBbtLeaf(std::vector<BbtEntry>{{0x100, 1, 1}, {0xFC, 1, 1}, {0x104, 1, 1}});
        // The rule holds for intermediate pages too: key 0x80 after 0x100 ends the root, so
        // neither it nor the entry 0x200 leads to another visit of the first leaf.
        const uint64_t bbtRoot = b.AddBbtIntermediate(
            std::vector<BtEntry>{{4, 0, bbtLeaf}, {0x100, 0, bbtLeaf2}, {0x80, 0, bbtLeaf}, {0x200, 0, bbtLeaf}});
        // 0x22 after 0x42 ends the page, which leaves two nodes of four.
        const uint64_t nbtLeaf = b.AddNbtLeaf(
            std::vector<NbtEntry>{{0x21, 0, 0, 0}, {0x42, 0, 0, 0}, {0x22, 0, 0, 0}, {0x62, 0, 0, 0}});
        b.SetRoots(b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, nbtLeaf}}), bbtRoot);
        Read(b);
        EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8, 0x100}));
        EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{{0x21, 0}, {0x42, 0}}));
    }
}

TEST_F(IndexReaderTest, EntriesStopAtTheUpperBoundTheParentGives)
{
    MailboxBuilder b(Flavour::Unicode);
    const uint64_t leaf1 = b.AddBbtLeaf(Blocks(4, 5)); // 4..20, but the next page begins at 12
    const uint64_t leaf2 = b.AddBbtLeaf(Blocks(12, 2));
    const uint64_t bbtRoot = b.AddBbtIntermediate(std::vector<BtEntry>{{4, 0, leaf1}, {12, 0, leaf2}});
    // The bound is exclusive: the next key is 0x62, so the 0x62 on this page is not taken. This
    // copy has no data block and the one on the second page has block 4, which lets the last check
    // tell them apart.
    const uint64_t nbtLeaf1 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 0, 0, 0}, {0x42, 0, 0, 0}, {0x62, 0, 0, 0}});
    const uint64_t nbtLeaf2 = b.AddNbtLeaf(std::vector<NbtEntry>{{0x62, 4, 0, 0}});
    b.SetRoots(b.AddNbtIntermediate(std::vector<BtEntry>{{0x21, 0, nbtLeaf1}, {0x62, 0, nbtLeaf2}}), bbtRoot);
    Read(b);
    // 12 and 16 come from the second leaf; the first gave only 4 and 8, and no id appears twice.
    EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8, 12, 16}));
    EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{{0x21, 0}, {0x42, 0}, {0x62, 0}}));
    EXPECT_NE(index.nodes.FindFirst(0x62)->pDataBlock, nullptr); // from the second page
}

TEST_F(IndexReaderTest, FourKilobytePagesTakeUpTo169BlocksAnd126Nodes)
{
    MailboxBuilder b(Flavour::Unicode4k);
    // The capacities are asserted first, because the test below fills both pages to the last slot
    // and relies on these numbers.
    ASSERT_EQ(b.BbtLeafCapacity(), 169u);
    ASSERT_EQ(b.NbtLeafCapacity(), 126u);
    std::vector<NbtEntry> nodes{{0x21, 0, 0, 0}};
    // Adds 125 children of 0x21. The data id is 4 * i, at most 500, so every node finds its block
    // among the ids 4 to 676. The last one has NID 0x21 + 0x20 * 125 = 0xFC1.
    for (uint64_t i = 1; i < 126; ++i)
        nodes.push_back({0x21 + 0x20 * i, 4 * i, 0, 0x21});
    const uint64_t nbtRoot = b.AddNbtLeaf(nodes);
    b.SetRoots(nbtRoot, b.AddBbtLeaf(Blocks(4, 169)));
    Read(b);
    EXPECT_EQ(index.blocks.size(), 169u);
    EXPECT_EQ(index.blocks.Last()->bid, 4u + 4 * 168);
    EXPECT_EQ(index.nodes.size(), 126u);
    EXPECT_EQ(index.nodes.FindFirst(0x21)->nChildren, 125);
    EXPECT_EQ(index.nodes.FindFirst(0x21 + 0x20 * 125)->pDataBlock->bid, 4u * 125);
}

TEST_F(IndexReaderTest, PagesThatPointBackOrOutsideTheFileEndTheirWalk)
{
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode}) {
        MailboxBuilder b(flavour);
        const uint64_t bbtLeaf = b.AddBbtLeaf(Blocks(4, 2));
        // Reserved before it is filled, because an entry that points back to its own page needs
        // the offset in advance.
        const uint64_t bbtRoot = b.NewPage();
        // After a good leaf: a child beyond the end of the file, then the root page itself.
        b.WriteBbtIntermediate(bbtRoot, std::vector<BtEntry>{{4, 0, bbtLeaf}, {0x40, 0, 0x7FFFF000}, {0x80, 0, bbtRoot}});
        const uint64_t nbtLeaf = b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}});
        const uint64_t nbtMid = b.NewPage();
        const uint64_t nbtRoot = b.NewPage();
        // After one good leaf, this page leads up to the root and then to itself. Following either
        // without a limit would never end.
        b.WriteNbtIntermediate(nbtMid, std::vector<BtEntry>{{0x21, 0, nbtLeaf}, {0x42, 0, nbtRoot}, {0x62, 0, nbtMid}});
        b.WriteNbtIntermediate(nbtRoot, std::vector<BtEntry>{{0x21, 0, nbtMid}, {0x42, 0, nbtRoot}}, 2);
        b.SetRoots(nbtRoot, bbtRoot);
        Read(b);
        // What the good leaf gave is kept; the bad entries add nothing and remove nothing.
        EXPECT_EQ(BlockIds(index), (std::vector<uint64_t>{4, 8}));
        EXPECT_EQ(Shape(index), (std::vector<std::pair<uint64_t, uint64_t>>{{0x21, 0}}));
        // Damage below the root is no failure as long as each tree has given a leaf.
        EXPECT_EQ(frame.m_bStopScan.load(), 0);
    }
}

// A stop while a page read is under way ends the walk as soon as the read returns: at most a root
// page more is read, the index is left empty and nothing is reported.
TEST_F(IndexReaderTest, StopWhileAPageReadIsUnderWayLeavesTheIndexEmpty)
{
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode, Flavour::Unicode4k}) {
        frame.messages.clear();
        frame.m_bStopScan = 0;
        // Set by hand here, since this test does not go through Read.
        frame.m_bUnicode4kPages = flavour == Flavour::Unicode4k ? 1 : 0;
        MailboxBuilder b(flavour);
        SimpleBbt(b, b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 4, 0, 0}, {0x42, 8, 0, 0x21}}));
        const scantest::StallingSource source(b.Bytes(), 0x1000, frame); // the header reads, no page does
        std::thread run([&] { // without controls: their messages would wait for this thread
            if (flavour == Flavour::Ansi)
                CAnsiPstIndexReader(&frame).RunOnSource(source, &index, nullptr, nullptr, nullptr, nullptr);
            else
                CUnicodePstIndexReader(&frame).RunOnSource(source, &index, nullptr, nullptr, nullptr, nullptr);
        });
        // Waits until the reader is blocked inside a read, so that the stop surely falls in the
        // middle of it and not before the run begins.
        source.WaitForStalledRead();
        source.Stop(frame);
        // The other thread writes to the index and the frame, so both may be looked at only after
        // the join.
        run.join();
        EXPECT_LE(source.BytesAfterStop(), 2u * 4096u); // the page under way and the next tree's root
        EXPECT_TRUE(index.blocks.empty());
        EXPECT_TRUE(index.nodes.empty());
        EXPECT_TRUE(frame.messages.empty());
    }
}

TEST_F(IndexReaderTest, PageThatHoldsOnlyItselfFailsInsteadOfLooping)
{
    MailboxBuilder b(Flavour::Unicode);
    // Needs the offset first, as its only entry points to the page itself.
    const uint64_t bbtRoot = b.NewPage();
    b.WriteBbtIntermediate(bbtRoot, std::vector<BtEntry>{{4, 0, bbtRoot}});
    b.SetRoots(b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 0, 0, 0}}), bbtRoot);
    Read(b);
    // Taken for a leaf of one block 4 (its entry reads as block 4 at offset 0): sound, bounded.
    EXPECT_LE(index.blocks.size(), 1u);
    // The node tree is still read after the odd block tree, so its one node must be there.
    EXPECT_EQ(index.nodes.size(), 1u);
}

TEST_F(IndexReaderTest, BothNbtWalksFailingReportTheFileAsCorrupt)
{
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode, Flavour::Unicode4k}) {
        frame.messages.clear();
        frame.m_bStopScan = 0;
        MailboxBuilder b(flavour);
        // Apart from its first NID, 0x22 in place of 0x21, this leaf is well formed. A root that
        // leads to no leaf is tried again as a leaf itself, and that second attempt is refused
        // because of the NID.
        SimpleBbt(b, b.AddNbtLeaf(std::vector<NbtEntry>{{0x22, 0, 0, 0}, {0x42, 0, 0, 0x22}}));
        Read(b);
        // The block tree was readable, but blocks without nodes are of no use, so they are
        // released as well.
        EXPECT_TRUE(index.blocks.empty());
        EXPECT_TRUE(index.nodes.empty());
        EXPECT_EQ(frame.m_bStopScan.load(), 1);
        ASSERT_EQ(frame.messages.size(), 1u);
        EXPECT_EQ(frame.messages[0].text, StringText(IDS_FILE_CORRUPT));
        EXPECT_EQ(frame.messages[0].kind, MB_KIND_ERROR);
        EXPECT_EQ(frame.messages[0].okOnly, 1);
    }
}

TEST_F(IndexReaderTest, TreesThatYieldNoLeafPageFail)
{
    // An intermediate root whose first key is 0 is "walked" without reaching any leaf: the file has
    // no readable block tree (or node tree) and must not pass for an empty mailbox.
    for (const bool damagedBbt : {true, false}) {
        frame.messages.clear();
        frame.m_bStopScan = 0;
        MailboxBuilder b(Flavour::Unicode);
        // Made in both rounds but used as a root only in the first; the second builds an empty NBT
        // root of its own.
        const uint64_t emptyRoot = b.AddBbtIntermediate(std::vector<BtEntry>{{0, 0, 0}});
        if (damagedBbt)
            b.SetRoots(b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 0, 0, 0}}), emptyRoot);
        else
            SimpleBbt(b, b.AddNbtIntermediate(std::vector<BtEntry>{{0, 0, 0}}));
        Read(b);
        EXPECT_TRUE(index.blocks.empty());
        EXPECT_TRUE(index.nodes.empty());
        EXPECT_EQ(frame.m_bStopScan.load(), 1);
        // Failing on the block tree shows no message, while failing on the node tree shows one, as
        // in the tests above.
        EXPECT_EQ(frame.messages.size(), damagedBbt ? 0u : 1u);
    }
}

TEST_F(IndexReaderTest, StopDuringTheWalkFreesTheIndex)
{
    MailboxBuilder b(Flavour::Unicode);
    std::vector<BtEntry> bbt;
    // Five leaves, so the stop comes while some of them are still unread.
    for (uint64_t i = 0; i < 5; ++i)
        bbt.push_back({4 + 0x100 * i, 0, b.AddBbtLeaf(Blocks(4 + 0x100 * i, 3))});
    const uint64_t bbtRoot = b.AddBbtIntermediate(bbt);
    b.SetRoots(b.AddNbtLeaf(std::vector<NbtEntry>{{0x21, 0, 0, 0}}), bbtRoot);
    // Raises the frame's stop flag from within a progress step, which puts the stop at a fixed
    // point of the walk without a second thread.
    StoppingBar stopping(frame, 3);
    frame.m_bUnicode4kPages = 0;
    const MemoryByteSource source(b.Bytes());
    CUnicodePstIndexReader(&frame).RunOnSource(source, &index, &stopping, &taskText, &overallBar, &overallLabel);
    EXPECT_TRUE(index.blocks.empty());
    EXPECT_TRUE(index.nodes.empty());
    EXPECT_EQ(stopping.GetStepCount(), 4); // the walk ended at the next entry; only the end steps follow
    EXPECT_TRUE(frame.messages.empty());
}

// Random damage to a small file: every run ends, and whatever is kept stays consistent.
TEST_F(IndexReaderTest, RandomDamageNeverCrashesOrHangs)
{
    for (const Flavour flavour : {Flavour::Ansi, Flavour::Unicode, Flavour::Unicode4k}) {
        MailboxBuilder b(flavour);
        std::vector<BtEntry> bbt, nbt;
        for (uint64_t i = 0; i < 3; ++i) {
            bbt.push_back({4 + 0x100 * i, 0, b.AddBbtLeaf(Blocks(4 + 0x100 * i, 4))});
            // The first node of each leaf names 0x21 as its parent and the second names the first,
            // so damage can hit links within a page as well as across pages.
            nbt.push_back({0x21 + 0x100 * i, 0,
                           b.AddNbtLeaf(std::vector<NbtEntry>{{0x21 + 0x100 * i, 4, 8, 0x21},
                                                              {0x42 + 0x100 * i, 0x104, 0, static_cast<uint32_t>(0x21 + 0x100 * i)}})});
        }
        b.SetRoots(b.AddNbtIntermediate(nbt), b.AddBbtIntermediate(bbt));
        const std::vector<uint8_t> good = b.Bytes();
        // A fixed seed makes a failing round repeatable, and each flavour gets the same sequence
        // from its start.
        std::mt19937 rng(1234);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = good;
            const int flips = 1 + static_cast<int>(rng() % 40);
            for (int i = 0; i < flips; ++i) {
                // Positions begin at the first page, so the header stays intact and the runs reach
                // the tree walks in place of ending at the magic.
                const size_t at = b.geometry().ibFirstPage + rng() % (bytes.size() - b.geometry().ibFirstPage);
                // About a quarter of the writes are forced to 0, which a random byte alone would
                // give only once in 256.
                bytes[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
            }
            // Every seventh round also cuts up to 1999 bytes off the end, so that pages can be
            // missing or incomplete.
            if (round % 7 == 0)
                bytes.resize(bytes.size() - rng() % 2000);
            // A round that failed leaves the flag at 1, and the next would end before reading
            // anything.
            frame.m_bStopScan = 0;
            frame.m_bUnicode4kPages = flavour == Flavour::Unicode4k;
            const MemoryByteSource source(std::move(bytes));
            if (flavour == Flavour::Ansi)
                CAnsiPstIndexReader(&frame).RunOnSource(source, &index);
            else
                CUnicodePstIndexReader(&frame).RunOnSource(source, &index);
            // The walk counts the nodes that can be reached, size() the nodes that exist. They
            // differ if a node was made but never linked, and a loop would keep the walk from
            // ending.
            size_t linked = 0;
            index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry*) { ++linked; });
            EXPECT_EQ(linked, index.nodes.size()) << "every node made is in the tree";
        }
    }
}

// --- Real mailboxes ------------------------------------------------------------------------------

struct RealCounts {
    size_t blocks, nodes, messages, folders;
};

// The defaults describe a file that is no mailbox, which is what ReadReal returns when the magic
// does not match.
struct RealRun {
    bool mailbox = false; // "!BDN" magic
    bool ansi = false;
    RealCounts counts{};
    int stop = 0;
    size_t messagesShown = 0;
};

RealRun ReadReal(RecordingFrame& frame, const std::filesystem::path& path, PstIndex& index)
{
    RealRun run;
    std::ifstream f(path, std::ios::binary);
    // Zeroed so that a file too short to fill it fails the magic comparison.
    uint8_t header[12] = {};
    f.read(reinterpret_cast<char*>(header), sizeof header);
    run.mailbox = std::memcmp(header, "!BDN", 4) == 0;
    if (!run.mailbox)
        return run;
    const uint16_t wVer = static_cast<uint16_t>(header[10] | (header[11] << 8));
    run.ansi = wVer == 14 || wVer == 15;
    // The flag is derived from the header here, without the format detector, so these tests do not
    // depend on its result.
    frame.m_bUnicode4kPages = wVer >= 36 ? 1 : 0;
    frame.m_bStopScan = 0;
    frame.messages.clear();
    CProgressCtrl bar;
    const CString qpath(QString::fromStdString(path.string()));
    if (run.ansi)
        CAnsiPstIndexReader(&frame).Run(&bar, qpath, &index, nullptr, nullptr, nullptr);
    else
        CUnicodePstIndexReader(&frame).Run(&bar, qpath, &index, nullptr, nullptr, nullptr);
    run.counts.blocks = index.blocks.size();
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        ++run.counts.nodes;
        // The low five bits of a NID give its type: 0x200004 ends in 0x04 and counts as a message,
        // 0x8022 ends in 0x02 and counts as a folder, and 0x21 gives 0x01 and counts as neither.
        // The comparison adds 0 or 1.
        run.counts.messages += (n->nid & 0x1F) == 0x04;
        run.counts.folders += (n->nid & 0x1F) == 0x02;
    });
    run.stop = frame.m_bStopScan.load();
    run.messagesShown = frame.messages.size();
    return run;
}

TEST_F(IndexReaderTest, EveryTestMailboxIsReadWithoutFault)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    size_t read = 0;
    for (const auto& path : testdata::Mailboxes()) {
        SCOPED_TRACE(path.filename().string());
        const RealRun run = ReadReal(frame, path, index);
        if (!run.mailbox)
            continue;
        // Counts mailboxes even if their block tree turns out to be missing, so the last check
        // only proves that the loop had something to read.
        ++read;
        if (index.blocks.empty())
            continue; // a file whose BBT is missing fails, and says so through the stop flag
        EXPECT_EQ(run.stop, 0);
        EXPECT_EQ(run.messagesShown, 0u);
        EXPECT_GT(run.counts.nodes, 0u);
        EXPECT_EQ(run.counts.nodes, index.nodes.size());
        EXPECT_NE(index.nodes.FindFirst(0x21), nullptr); // the message store
    }
    EXPECT_GT(read, 0u);
}

// Counts from an independent walk of the same files that takes the tree's shape from each page's
// own cLevel and cEnt and counts the entries each page declares; slots left behind past cEnt (blocks
// and nodes that the file no longer lists) are not taken: the normal scan finds what they hold.
TEST_F(IndexReaderTest, RealMailboxesMatchAnIndependentWalk)
{
    // The columns follow RealCounts: blocks, nodes, messages, folders. The first row expects 26
    // blocks and 34 nodes, of which 1 is a message and 5 are folders.
    const std::map<std::string, RealCounts> expected = {
        {"go-pst__32-bit.pst", {26, 34, 1, 5}},              // ANSI, the BBT root is a leaf
        {"pstsdk__sample2.pst", {60, 52, 1, 5}},             // ANSI
        {"pstsdk__test_ansi.pst", {38, 47, 1, 5}},           // ANSI, the BBT root is a leaf
        {"pstsdk__sample1.pst", {61, 52, 1, 5}},
        {"aspose-net__SampleOstFile.ost", {1140, 393, 92, 37}}, // three levels in both trees
        {"aspose-net__Test_part1.pst", {752, 147, 61, 18}},
        {"groupdocs-2mb__sample.pst", {325, 214, 10, 34}},
        {"tika-current__testPST.pst", {118, 61, 7, 5}},
        {"aspose-java__sample.pst", {50, 63, 1, 8}},
        {"tghanem-PST__PST.pst", {44, 56, 0, 6}},            // its one message node lies in a stale slot
    };
    for (const auto& [name, want] : expected) {
        SCOPED_TRACE(name);
        const auto path = testdata::File(name);
        // GTEST_SKIP returns from the test, so the first absent file ends the whole comparison and
        // not just its own row.
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "no test data";
        const RealRun run = ReadReal(frame, path, index);
        // Ends the test here if the magic is wrong, because the counts would all be 0 and the
        // checks below would only repeat the failure.
        ASSERT_TRUE(run.mailbox);
        EXPECT_EQ(run.counts.blocks, want.blocks);
        EXPECT_EQ(run.counts.nodes, want.nodes);
        EXPECT_EQ(run.counts.messages, want.messages);
        EXPECT_EQ(run.counts.folders, want.folders);
    }
}

} // namespace
