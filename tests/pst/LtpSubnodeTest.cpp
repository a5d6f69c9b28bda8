// Subnode trees, subnode data and HNID resolution, over blocks built in memory, for the four
// combinations of file flavour and index kind.
#include <gtest/gtest.h>

#include "PstFixture.h"
#include "ltp/Heap.h"
#include "ltp/Subnodes.h"

namespace ltpsubnodetest {

using namespace pstfixture;

namespace {

using pstfixture::Variant;

// Builds small subnode trees, block lists and heap pages by hand and checks what the ltp functions
// make of them, above all at their limits: cycles, depth, false counts and ids that lead nowhere.
// The typed fixture puts blocks into a store under chosen block ids, then opens a Reader over that
// store to walk a tree or join data. HeapItemTest works on heap pages alone, without a store, and
// the last test ties both sides together by resolving ids that name either a heap item or a
// subnode. A Reader has to be made after the blocks it is to read have been added.
template <class V>
class LtpSubnodeTest : public ::testing::Test {
protected:
    using Format = typename V::Format;
    using Index = typename V::Index;
    using Block = ltp::BlockOf<Index>;
    using List = BasicSubnodeList<Block>;
    // Width of a block or node id in the built blocks, 8 bytes for Unicode and 4 for ANSI; the
    // block builders take it so that one test body serves both layouts.
    static constexpr size_t kId = Format::kIdSize;

    // The context over the store as it stands now.
    struct Reader {
        // ctx is constructed from source, so source must stay declared before it.
        explicit Reader(const BlockStore<Index>& s) : source(s.Source()), ctx(source, s.index) {}
        MemoryByteSource source;
        ltp::LtpContext<Format, Index> ctx;
    };

    // Opens a new Reader per call, so blocks added since the last call are seen. The list stays
    // usable after the Reader is gone, as its entries point to blocks of the store's index.
    List Tree(uint64_t bid)
    {
        Reader r(store);
        return ltp::ReadSubnodeTree(r.ctx, store.Find(bid));
    }
    // Keeps the order of the list, so comparisons with it check the order of the walk and not just
    // which entries were found.
    std::vector<uint32_t> Nids(const List& list)
    {
        std::vector<uint32_t> out;
        for (const auto& e : list)
            out.push_back(e.nid);
        return out;
    }
    // A data block of `size` bytes of `fill`.
    void Data(uint64_t bid, size_t size = 32, uint8_t fill = 0x41) { store.Add(bid, Buffer(size, fill)); }

    // Block ids go up in steps of 4 because the low two bits are flags. Bit 0x2 marks an internal
    // block: 0x202 and 0x206 are trees or block lists, 0x100 and 0x104 plain data.
    BlockStore<Index> store;
};

using Variants = ::testing::Types<Variant<UnicodeFormat, PstNodeIndex>, Variant<AnsiFormat, PstNodeIndex>,
                                  Variant<UnicodeFormat, PstIndex>, Variant<AnsiFormat, PstIndex>>;
// The tests below run once per variant, so their expected values must hold for both id widths and
// both kinds of index.
TYPED_TEST_SUITE(LtpSubnodeTest, Variants);

TYPED_TEST(LtpSubnodeTest, NestedTreeFollowsItsEntryThenTheNextEntry)
{
    const size_t id = TestFixture::kId;
    for (uint64_t b : {0x100, 0x104, 0x108, 0x10C})
        this->Data(b);
    this->store.Add(0x202, SlBlock(id, {{0x101F, 0x104, 0}, {0x103F, 0x108, 0}}));
    // An entry is NID, data block, subnode block. 0x692 owns the tree 0x202, so that tree's two
    // entries come right after it and before 0x671; the NIDs are out of numeric order to show that
    // stored order decides.
    this->store.Add(0x206, SlBlock(id, {{0x692, 0x100, 0x202}, {0x671, 0x10C, 0}}));
    const auto list = this->Tree(0x206);
    EXPECT_EQ(this->Nids(list), (std::vector<uint32_t>{0x692, 0x101F, 0x103F, 0x671}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].pDataBlock, this->store.Find(0x100));
    EXPECT_EQ(list[0].pSubnodeBlock, this->store.Find(0x202));
    EXPECT_EQ(list[3].pSubnodeBlock, nullptr);
}

TYPED_TEST(LtpSubnodeTest, UnknownOrZeroDataBlockAddsNothingAndTheWalkGoesOn)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    // 0x999C is not in the store and 0 names no block, so the first two entries are dropped and
    // 0x3 is still reached.
    this->store.Add(0x206, SlBlock(id, {{0x1, 0x999C, 0}, {0x2, 0, 0}, {0x3, 0x100, 0}}));
    EXPECT_EQ(this->Nids(this->Tree(0x206)), (std::vector<uint32_t>{0x3}));
}

TYPED_TEST(LtpSubnodeTest, CyclesEndTheWalk)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    // A block naming itself, and two blocks naming each other.
    this->store.Add(0x202, SlBlock(id, {{0x1, 0x100, 0x202}, {0x2, 0x100, 0}}));
    // Entry 0x1 is listed, the way back into 0x202 is refused, and the walk goes on with 0x2 in
    // the same block.
    EXPECT_EQ(this->Nids(this->Tree(0x202)), (std::vector<uint32_t>{0x1, 0x2}));
    this->store.Add(0x206, SlBlock(id, {{0xA, 0x100, 0x20A}}));
    this->store.Add(0x20A, SlBlock(id, {{0xB, 0x100, 0x206}}));
    // 0x206 lists 0xA and leads to 0x20A, which lists 0xB; its way back to 0x206 is not taken a
    // second time.
    EXPECT_EQ(this->Nids(this->Tree(0x206)), (std::vector<uint32_t>{0xA, 0xB}));
}

TYPED_TEST(LtpSubnodeTest, DeepNestingStopsAtTheDepthLimit)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    const uint64_t kChain = ltp::kMaxSubnodeDepth + 10;
    for (uint64_t i = 0; i < kChain; ++i) {
        // Each block holds one entry that names the next block as its subtree: 0x1002, 0x1006,
        // 0x100A and so on, until the last, which names none.
        const uint64_t next = i + 1 < kChain ? 0x1002 + 4 * (i + 1) : 0;
        this->store.Add(0x1002 + 4 * i, SlBlock(id, {{i + 1, 0x100, next}}));
    }
    // With one entry per block the size counts the blocks visited: the top one at depth 0 and
    // kMaxSubnodeDepth below it. The chain is longer than that, so the limit ends the walk and not
    // the data.
    EXPECT_EQ(this->Tree(0x1002).size(), static_cast<size_t>(ltp::kMaxSubnodeDepth + 1));
}

TYPED_TEST(LtpSubnodeTest, SiblockLeadsToItsSlblocks)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    this->Data(0x104);
    this->store.Add(0x202, SlBlock(id, {{0x21, 0x100, 0}, {0x22, 0x100, 0}}));
    this->store.Add(0x206, SlBlock(id, {{0x41, 0x104, 0}}));
    // A SIBLOCK entry pairs the first NID of an SLBLOCK with that block's id. These entries lead
    // on to the blocks and are not listed themselves.
    this->store.Add(0x20A, SiBlock(id, {{0x21, 0x202}, {0x41, 0x206}}));
    EXPECT_EQ(this->Nids(this->Tree(0x20A)), (std::vector<uint32_t>{0x21, 0x22, 0x41}));
}

TYPED_TEST(LtpSubnodeTest, EntryCountIsBoundedByTheBlockAndAFullBlockKeepsItsLastEntry)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    // As many entries as 8,176 bytes hold (340 Unicode, 681 ANSI), with cEnt claiming more.
    const size_t first = id == 8 ? 8 : 4;
    // An entry is three ids wide, after a header of 8 or 4 bytes: (8176 - 8) / 24 gives 340, and
    // (8176 - 4) / 12 gives 681.
    const size_t fit = (8176 - first) / (3 * id);
    std::vector<SlEntry> entries;
    for (size_t i = 0; i < fit; ++i)
        entries.push_back({0x20 + 32 * i, 0x100, 0});
    Buffer block = SlBlock(id, entries, 0x7FFF);
    // In the ANSI layout 4 + 681 * 12 is exactly 8176, so the last entry ends on the block's last
    // byte and a bound one byte too strict would lose it. The Unicode layout ends at 8168 and is
    // padded.
    block.resize(8176, 0);
    this->store.Add(0x206, block);
    const auto list = this->Tree(0x206);
    EXPECT_EQ(list.size(), fit);
    // Checks the last entry's content as well as the count: NID 0x2A80 for 340 entries, 0x5520 for
    // 681.
    EXPECT_EQ(list.back().nid, 0x20 + 32 * (fit - 1));
    // Not a subnode block, or no entries.
    this->store.Add(0x20A, XBlock(id, {0x100}));
    EXPECT_TRUE(this->Tree(0x20A).empty());
    // A count of 0x8001 gives an empty list although an entry is there, whereas 0x7FFF above is
    // cut down to what fits.
    this->store.Add(0x20E, SlBlock(id, {{0x1, 0x100, 0}}, 0x8001));
    EXPECT_TRUE(this->Tree(0x20E).empty());
}

TYPED_TEST(LtpSubnodeTest, FindSubnodeSubtreeSearchesNestedTrees)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100);
    this->store.Add(0x202, SlBlock(id, {{0x671, 0x100, 0}, {0x692, 0x100, 0}}));       // the found tree
    this->store.Add(0x206, SlBlock(id, {{0x8025, 0x100, 0}, {0x2F, 0x100, 0x202}}));   // 0x2F's subtree
    this->store.Add(0x20A, SlBlock(id, {{0x1, 0x100, 0x206}, {0x3F, 0x100, 0}}));
    typename TestFixture::Reader r(this->store);
    const auto* top = this->store.Find(0x20A);
    // 0x2F is not in the top block: the search goes through 0x1 into 0x206, finds it there and
    // returns the entries of its own tree, 0x202.
    EXPECT_EQ(this->Nids(ltp::FindSubnodeSubtree(r.ctx, 0x2F, top)), (std::vector<uint32_t>{0x671, 0x692}));
    EXPECT_TRUE(ltp::FindSubnodeSubtree(r.ctx, 0x3F, top).empty()); // matches, but has no tree
    EXPECT_TRUE(ltp::FindSubnodeSubtree(r.ctx, 0x77, top).empty());
}

TYPED_TEST(LtpSubnodeTest, SubnodeDataJoinsWholeRowsOfEachBlock)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100, 8176, 0x11);
    this->Data(0x104, 8176, 0x22);
    this->store.Add(0x206, XBlock(id, {0x100, 0x9990, 0x104})); // an unknown id in between is passed over
    typename TestFixture::Reader r(this->store);
    const auto* x = this->store.Find(0x206);
    const Buffer rows = ltp::ReadSubnodeData(r.ctx, x, 100);
    // With rows of 100 bytes, 8176 bytes hold 81 whole rows; the 76 bytes left over are dropped
    // from each block. Twice 8100 is 16200, and the second block's bytes begin at 8100.
    ASSERT_EQ(rows.size(), 16200u);
    EXPECT_EQ(rows[8099], 0x11);
    EXPECT_EQ(rows[8100], 0x22);
    // A row size of 0 means no rows, so nothing is cut off.
    EXPECT_EQ(ltp::ReadSubnodeData(r.ctx, x, 0).size(), 2u * 8176);
    // A plain block is read whole, even when it begins like an XBLOCK.
    Buffer looksInternal = XBlock(id, {0x104});
    looksInternal.resize(40, 0x33);
    this->store.Add(0x108, looksInternal);
    // The block was added after r was made, so reading it takes a new Reader. Its id 0x108 lacks
    // the internal bit, and that decides how it is read, not its first bytes.
    typename TestFixture::Reader r2(this->store);
    EXPECT_EQ(ltp::ReadSubnodeData(r2.ctx, this->store.Find(0x108), 0), looksInternal);
}

TYPED_TEST(LtpSubnodeTest, XxblockDataIsJoinedAcrossItsXblocks)
{
    const size_t id = TestFixture::kId;
    this->Data(0x100, 20, 0x11);
    this->Data(0x104, 20, 0x22);
    this->Data(0x108, 20, 0x33);
    this->store.Add(0x202, XBlock(id, {0x100, 0x104}));
    this->store.Add(0x206, XBlock(id, {0x108}));
    this->store.Add(0x20A, XBlock(id, {0x202, 0x206, 0x202}, 2)); // the repeated XBLOCK ends the walk
    typename TestFixture::Reader r(this->store);
    const Buffer all = ltp::ReadSubnodeData(r.ctx, this->store.Find(0x20A), 0);
    // The result is 60 bytes in list order; had the second 0x202 been followed, the first 40 would
    // appear again at the end.
    EXPECT_EQ(all, Cat({Buffer(20, 0x11), Buffer(20, 0x22), Buffer(20, 0x33)}));
}

TYPED_TEST(LtpSubnodeTest, ShortDataBlocksKeepTheirBytes)
{
    // A value of 8180 bytes in a Unicode file: a full block and a block of 4; a 10-byte value alone.
    const size_t id = TestFixture::kId;
    this->Data(0x100, 8176, 0x11);
    this->Data(0x104, 4, 0x22);
    this->Data(0x108, 10, 0x33);
    this->store.Add(0x206, XBlock(id, {0x100, 0x104}));
    this->store.Add(0x20A, XBlock(id, {0x104})); // one entry: 12 bytes in an ANSI file
    typename TestFixture::Reader r(this->store);
    EXPECT_EQ(ltp::ReadSubnodeData(r.ctx, this->store.Find(0x206), 0), Cat({Buffer(8176, 0x11), Buffer(4, 0x22)}));
    // A list block with a single entry is still followed to its data; what comes back is the 4
    // data bytes, not the bytes of the list.
    EXPECT_EQ(ltp::ReadSubnodeData(r.ctx, this->store.Find(0x20A), 0), Buffer(4, 0x22));
    EXPECT_EQ(ltp::ReadSubnodeData(r.ctx, this->store.Find(0x108), 0), Buffer(10, 0x33));
}

// --- HNIDs

class HeapItemTest : public ::testing::Test {
protected:
    // Page 0 holds a 3-byte item and an empty one, page 1 a 2-byte item, so the tests can address
    // an item on either page and one of length zero.
    void SetUp() override
    {
        HeapPageBuilder p0;
        first = p0.Add(Buffer{1, 2, 3});
        empty = p0.Add(Buffer{});
        pages.push_back(Page(p0.Build(0xBC, first)));
        HeapPageBuilder p1(1);
        p1.Add(Buffer{9, 9});
        pages.push_back(Page(p1.Build()));
    }
    static HeapPage Page(Buffer b)
    {
        HeapPage p;
        // Read before the move, which leaves b without its bytes. The page's first two bytes are
        // the offset of its page map.
        p.ibHnpm = le::U16(b.data());
        p.data = std::move(b);
        return p;
    }
    HeapPageTable pages;
    uint32_t first = 0, empty = 0;
};

TEST_F(HeapItemTest, ResolvesItemsWithinTheirPages)
{
    EXPECT_EQ(first, 0x20u);
    const auto a = ltp::HeapItem(pages, 0x20);
    ASSERT_TRUE(a);
    EXPECT_EQ(Buffer(a->begin(), a->end()), (Buffer{1, 2, 3}));
    // The upper 16 bits of a heap id are the page and bits 5 to 15 the item, counted from 1:
    // 0x00010020 is item 1 of page 1, and 0x20 is item 1 of page 0.
    const auto b = ltp::HeapItem(pages, 0x00010020);
    ASSERT_TRUE(b);
    EXPECT_EQ(Buffer(b->begin(), b->end()), (Buffer{9, 9}));
    const auto e = ltp::HeapItem(pages, empty);
    ASSERT_TRUE(e); // a zero-length item resolves, empty
    EXPECT_TRUE(e->empty());
}

TEST_F(HeapItemTest, RefusesWhatLiesOutsideThePage)
{
    struct Case {
        const char* what;
        uint32_t hid;
    };
    // Page 0 has two items, so 0x60, which asks for item 3, fails. 0x30 has a non-zero type in its
    // low five bits, and bit 31 makes the page number 0x8000.
    for (const Case& c : {Case{"zero", 0}, Case{"block index past the pages", 0x00020020},
                          Case{"allocation index past cAlloc", 0x60}, Case{"allocation index 0", 0x00010000},
                          Case{"hidType bits", 0x30}, Case{"bit 31", 0x80000020}})
        EXPECT_FALSE(ltp::HeapItem(pages, c.hid)) << c.what;
    // Offsets reversed, or ending beyond the page map.
    HeapPageTable bad = pages;
    // The offsets of the items start 4 bytes into the page map, after its two 16-bit counts. Item
    // 1 runs from the first offset to the second, so writing 7 and 5 makes it end before it
    // starts.
    const size_t map = bad[0].ibHnpm + 4;
    PutLe(bad[0].data, map, 7, 2);
    PutLe(bad[0].data, map + 2, 5, 2);
    EXPECT_FALSE(ltp::HeapItem(bad, 0x20)) << "reversed";
    // Starts again from the intact pages, so each refusal has a single cause.
    bad = pages;
    PutLe(bad[0].data, map + 2, 0xFFF0, 2);
    EXPECT_FALSE(ltp::HeapItem(bad, 0x20)) << "past the block";
    bad = pages;
    bad[0].ibHnpm = 0xFFF0;
    EXPECT_FALSE(ltp::HeapItem(bad, 0x20)) << "page map past the block";
}

TEST(ResolveHnidTest, SubnodeNidsAreReadFromTheSubnodeList)
{
    BlockStore<PstNodeIndex> store;
    const BlockRef* data = store.Add(0x100, Buffer(24, 0x5A));
    const MemoryByteSource source = store.Source();
    const ltp::LtpContext<UnicodeFormat, PstNodeIndex> ctx(source, store.index);
    const SubnodeList subnodes{{0x8025, nullptr, nullptr}, {0x101F, data, nullptr}};
    // Left empty, so a value that resolves can only have come from the subnode list.
    const HeapPageTable pages;
    ValueSpan span;
    // Non-zero low five bits mark the id as a subnode NID and not a heap item: 0x101F & 0x1F is
    // 0x1F. A result of 0 is success and 1 is failure.
    EXPECT_EQ(ltp::ResolveHnid(ctx, &subnodes, pages, 0x101F, span, 0), 0);
    EXPECT_TRUE(span.IsOwned());
    EXPECT_EQ(Buffer(span.bytes.begin(), span.bytes.end()), Buffer(24, 0x5A));
    EXPECT_EQ(ltp::ResolveHnid(ctx, &subnodes, pages, 0x103F, span, 0), 1); // not in the list
    // The span still held 24 bytes from the call before; a failed lookup must not leave them for
    // the caller to take as the value.
    EXPECT_TRUE(span.bytes.empty());
    EXPECT_EQ(ltp::ResolveHnid(ctx, &subnodes, pages, 0x8025, span, 0), 1); // no data block
    EXPECT_EQ(ltp::ResolveHnid(ctx, nullptr, pages, 0x101F, span, 0), 1);
    // The low five bits of 0x20 are zero, so it is looked up as a heap item and the subnode list
    // does not help.
    EXPECT_EQ(ltp::ResolveHnid(ctx, &subnodes, pages, 0x20, span, 0), 1);  // no pages
}

} // namespace

} // namespace ltpsubnodetest
