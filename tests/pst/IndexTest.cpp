// Block and node index rules: which tree an id falls in, first record wins, duplicate chains,
// node lookup in pre-order, and releases that can run twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "PstReadHelper.h"

namespace {

BlockRef Block(uint64_t bid, uint64_t ib, uint32_t cb)
{
    return BlockRef{bid, ib, cb};
}

TEST(BlockTrees, IdRangesPickTheTree)
{
    struct Case {
        uint64_t bid;
        int tree;
    } cases[] = {
        {0, -1},         {1, 0},         {0xFFFF, 0},     {0x10000, 1},     {0x5FFFFF, 1},
        {0x600000, 2},   {0xAFFFFF, 2},  {0xB00000, 3},   {0xFFFFFF, 3},    {0x1000000, 4},
        {0x14FFFFF, 4},  {0x1500000, 5}, {~uint64_t{0}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockTreeFor(c.bid), c.tree) << std::hex << c.bid;
}

TEST(BlockTrees, DuplicatesChainBehindTheFirstAndExactCopiesAreDropped)
{
    PstNodeIndex index;
    BlockRef* first = index.InsertBlock(Block(0x100, 0x4000, 64));
    ASSERT_NE(first, nullptr);
    BlockRef* second = index.InsertBlock(Block(0x100, 0x8000, 64));
    BlockRef* third = index.InsertBlock(Block(0x100, 0x9000, 32));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    // Same id, offset and size as the first record: not kept.
    EXPECT_EQ(index.InsertBlock(Block(0x100, 0x4000, 64)), nullptr);
    // Equal to a chained record but not to the first: kept (only the tree node is compared).
    EXPECT_NE(index.InsertBlock(Block(0x100, 0x8000, 64)), nullptr);
    // Id 0 is never stored.
    EXPECT_EQ(index.InsertBlock(Block(0, 0x4000, 64)), nullptr);

    PstReadHelper helper;
    EXPECT_EQ(helper.FindBlockUnicode(&index, 0x100), first);
    // The newest duplicate stands directly behind the tree node.
    EXPECT_EQ(index.NextDuplicate(first)->ib, 0x8000u);
    EXPECT_EQ(index.NextDuplicate(index.NextDuplicate(first)), third);
    EXPECT_EQ(index.NextDuplicate(third), second);
    EXPECT_EQ(index.BlockCount(), 4u);
}

TEST(BlockTrees, LookupIgnoresTheReservedBit)
{
    PstNodeIndex index;
    const BlockRef* even = index.InsertBlock(Block(0x1500000, 0x4000, 64));
    index.InsertBlock(Block(0x205, 0x5000, 64)); // stored odd: never found, as a tree keyed on ids
    PstReadHelper helper;
    EXPECT_EQ(helper.FindBlockUnicode(&index, 0x1500001), even);
    EXPECT_EQ(helper.FindBlockAnsi(&index, 0x1500000), even);
    EXPECT_EQ(helper.FindBlockUnicode(&index, 0x205), nullptr);
    EXPECT_EQ(helper.FindBlockUnicode(&index, 0), nullptr);
    EXPECT_EQ(helper.FindBlockUnicode(nullptr, 0x1500000), nullptr);
}

// Keys whose hashes agree in all 32 stored bits: the inverse of the table's mix applied to two
// values that differ only above bit 31.
uint64_t InverseOdd(uint64_t a)
{
    uint64_t x = a; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - a * x;
    return x;
}
uint64_t Unmix(uint64_t h)
{
    h ^= (h >> 31) ^ (h >> 62);
    h *= InverseOdd(0x94D049BB133111EBull);
    h ^= (h >> 27) ^ (h >> 54);
    h *= InverseOdd(0xBF58476D1CE4E5B9ull);
    h ^= (h >> 30) ^ (h >> 60);
    return h;
}

// Both hash indexes: the one that keeps hash bits in its slots and the one that keeps only records.
template <class IdIndex>
void FindsEveryKeyThroughGrowthAndCollisions()
{
    std::vector<uint64_t> keys = {0, 1, ~uint64_t{0}};
    for (uint64_t k = 4; k <= 4 * 50'000; k += 4)
        keys.push_back(k << 20); // ids that differ only in high bits
    for (uint64_t i = 1; i <= 8; ++i)
        keys.push_back(Unmix(0x5A5A5A5Aull | (i << 40))); // one shared set of hash bits
    ASSERT_EQ(FlatIdIndex::Hash(keys.back()), FlatIdIndex::Hash(keys[keys.size() - 2]));

    IdIndex index;
    const auto keyOf = [&](uint32_t r) { return keys[r]; };
    EXPECT_EQ(index.Find(7, keyOf), IdIndex::kNone);
    for (uint32_t r = 0; r < keys.size(); ++r) {
        const auto [record, inserted] = index.Insert(keys[r], r, keyOf);
        ASSERT_TRUE(inserted) << r;
        EXPECT_EQ(record, r);
    }
    EXPECT_EQ(index.size(), keys.size());
    for (uint32_t r = 0; r < keys.size(); ++r)
        ASSERT_EQ(index.Find(keys[r], keyOf), r) << std::hex << keys[r];
    // A key stored already keeps its record.
    const auto [again, inserted] = index.Insert(keys[5], 999'999, keyOf);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(again, 5u);
    for (const uint64_t absent : {uint64_t{2}, uint64_t{3} << 20, Unmix(0x5A5A5A5Aull | (uint64_t{99} << 40))})
        EXPECT_EQ(index.Find(absent, keyOf), IdIndex::kNone) << std::hex << absent;

    index.Clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.Find(keys[5], keyOf), IdIndex::kNone);
    EXPECT_TRUE(index.Insert(keys[5], 5, keyOf).second);
    EXPECT_EQ(index.Find(keys[5], keyOf), 5u);
}

TEST(FlatIdIndex, FindsEveryKeyThroughGrowthAndCollisions)
{
    FindsEveryKeyThroughGrowthAndCollisions<FlatIdIndex>();
}

TEST(CompactIdIndex, FindsEveryKeyThroughGrowthAndCollisions)
{
    FindsEveryKeyThroughGrowthAndCollisions<CompactIdIndex>();
}

// Record numbers far above the count of keys (a store with many chained duplicates) leave fewer bits
// of the hash in a slot: every key is still found, with its record, up to the last record number.
TEST(CompactIdIndex, RecordNumbersOfEveryWidthAreKept)
{
    const uint32_t records[] = {0, 1, 0xFFFE, 0xFFFF, 0x10000, 0x123456, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFD,
                                CompactIdIndex::kNone - 1};
    std::vector<uint64_t> keyOfRecord(std::size(records));
    CompactIdIndex index;
    // Records stand for positions in `records`; the index stores the numbers themselves.
    const auto keyOf = [&](uint32_t r) {
        const auto at = std::find(std::begin(records), std::end(records), r) - std::begin(records);
        return keyOfRecord.at(static_cast<size_t>(at));
    };
    for (size_t n = 0; n < std::size(records); ++n) {
        keyOfRecord[n] = 0x1000 * n + 7;
        ASSERT_TRUE(index.Insert(keyOfRecord[n], records[n], keyOf).second) << n;
        for (size_t m = 0; m <= n; ++m)
            ASSERT_EQ(index.Find(keyOfRecord[m], keyOf), records[m]) << "after " << n << ", record " << records[m];
    }
    EXPECT_EQ(index.Find(0x1000 * 99 + 7, keyOf), CompactIdIndex::kNone);
    EXPECT_FALSE(index.Insert(keyOfRecord[3], 5, keyOf).second);
    index.Clear();
    EXPECT_EQ(index.Find(keyOfRecord[0], keyOf), CompactIdIndex::kNone);
    EXPECT_TRUE(index.Insert(keyOfRecord[1], 1, keyOf).second);
    EXPECT_EQ(index.Find(keyOfRecord[1], keyOf), 1u);
}

// A table sized beforehand, with records stored already and without, keeps every record and is not
// written again while it fills: a rewrite reads the key of every record stored.
TEST(CompactIdIndex, ReservedRoomIsFilledWithoutRewrites)
{
    constexpr uint32_t kRecords = 100'000;
    const auto key = [](uint32_t r) { return uint64_t{r} * 0x9E3779B1u + 11; };
    for (const uint32_t before : {0u, 1u, 5'000u}) {
        CompactIdIndex index;
        size_t keyReads = 0;
        const auto keyOf = [&](uint32_t r) {
            ++keyReads;
            return key(r);
        };
        for (uint32_t r = 0; r < before; ++r)
            ASSERT_TRUE(index.Insert(key(r), r, keyOf).second);
        index.Reserve(kRecords, keyOf);
        for (uint32_t r = 0; r < before; ++r)
            ASSERT_EQ(index.Find(key(r), keyOf), r) << before;
        keyReads = 0;
        for (uint32_t r = before; r < kRecords; ++r)
            ASSERT_TRUE(index.Insert(key(r), r, keyOf).second) << before << " " << r;
        // Only the rare probes that meet equal hash bits read a key.
        EXPECT_LT(keyReads, kRecords / 100) << before;
        for (uint32_t r = 0; r < kRecords; r += 97)
            ASSERT_EQ(index.Find(key(r), keyOf), r) << before;
        EXPECT_EQ(index.size(), kRecords);
    }
}

TEST(BlockTrees, RecordsStayPutAndInOrderWhileTheTreeGrows)
{
    BlockTree tree;
    constexpr uint64_t kIds = 40'000;
    std::vector<const BlockRef*> firsts;
    for (uint64_t i = 1; i <= kIds; ++i)
        firsts.push_back(tree.Insert(Block(4 * i, 64 * i, 100)));
    // Many duplicates of one id: each stands directly behind the first, the newest in front.
    constexpr uint64_t kCopies = 1'000;
    for (uint64_t c = 1; c <= kCopies; ++c)
        ASSERT_NE(tree.Insert(Block(4 * 7, 0x100000 + 64 * c, 100)), nullptr);
    EXPECT_EQ(tree.Insert(Block(4 * 7, 64 * 7, 100)), nullptr); // the first, again
    EXPECT_EQ(tree.size(), kIds + kCopies);

    for (uint64_t i = 1; i <= kIds; ++i) {
        ASSERT_EQ(tree.Find(4 * i), firsts[i - 1]) << i;
        ASSERT_EQ(firsts[i - 1]->ib, 64 * i);
    }
    EXPECT_EQ(tree.Find(2), nullptr);
    EXPECT_EQ(tree.Find(4 * (kIds + 1)), nullptr);
    uint64_t expected = kCopies, chained = 0;
    for (const BlockRef* b = tree.NextDuplicate(*tree.Find(4 * 7)); b; b = tree.NextDuplicate(*b), --expected, ++chained)
        ASSERT_EQ(b->ib, 0x100000 + 64 * expected);
    EXPECT_EQ(chained, kCopies);

    uint64_t n = 0;
    tree.ForEach([&](const BlockRef& b) {
        const uint64_t want = n < kIds ? 64 * (n + 1) : 0x100000 + 64 * (n - kIds + 1);
        EXPECT_EQ(b.ib, want) << n;
        ++n;
    });
    EXPECT_EQ(n, kIds + kCopies);

    // Cleared, the tree starts again from nothing.
    tree.Clear();
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.Find(4 * 7), nullptr);
    const BlockRef* reborn = tree.Insert(Block(4 * 7, 0x2000, 50));
    ASSERT_NE(reborn, nullptr);
    EXPECT_EQ(tree.NextDuplicate(*reborn), nullptr);
    EXPECT_EQ(tree.NextDuplicate(*tree.Insert(Block(4 * 7, 64 * 7, 100))), nullptr);
    EXPECT_EQ(tree.Find(4 * 7), reborn);
    EXPECT_EQ(tree.size(), 2u);
}

// Room made ahead is handed out once, in order, and taken by the records appended next, which keep
// their values; room never used goes with the store.
TEST(ChunkedStoreTest, RecordsTakeTheRoomMadeAheadForThem)
{
    ChunkedStore<BlockRef, 4> store;
    std::vector<std::pair<const std::byte*, size_t>> room;
    const auto note = [&](void* data, size_t bytes) { room.emplace_back(static_cast<const std::byte*>(data), bytes); };
    store.push_back(Block(4, 64, 10));
    store.PrepareRoom(6, note); // records 1 to 6: three in the first chunk, three in a second
    ASSERT_EQ(room.size(), 2u);
    EXPECT_EQ(room[0].second, 3 * sizeof(BlockRef));
    EXPECT_EQ(room[1].second, 3 * sizeof(BlockRef));
    store.PrepareRoom(4, note); // records 1 to 4: handed out already
    EXPECT_EQ(room.size(), 2u);
    store.PrepareRoom(7, note); // record 7, the last of the second chunk
    ASSERT_EQ(room.size(), 3u);
    EXPECT_EQ(room[2].first, room[1].first + 3 * sizeof(BlockRef));
    EXPECT_EQ(room[2].second, sizeof(BlockRef));

    for (uint64_t i = 1; i <= 9; ++i) {
        const BlockRef& r = store.push_back(Block(4 * (i + 1), 64 * (i + 1), 10));
        const auto* at = reinterpret_cast<const std::byte*>(&r);
        if (i <= 3) {
            EXPECT_EQ(at, room[0].first + (i - 1) * sizeof(BlockRef)) << i;
        } else if (i <= 7) {
            EXPECT_EQ(at, room[1].first + (i - 4) * sizeof(BlockRef)) << i;
        }
    }
    ASSERT_EQ(store.size(), 10u);
    for (size_t i = 0; i < store.size(); ++i) {
        EXPECT_EQ(store[i].bid, 4 * (i + 1)) << i;
        EXPECT_EQ(store[i].nextDuplicate, BlockRef::kNoDuplicate) << i;
    }
    store.clear();
    EXPECT_TRUE(store.empty());
    room.clear();
    store.PrepareRoom(2, note); // from the start again
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room[0].second, 2 * sizeof(BlockRef));
}

// Copies of earlier ids arrive among the new ones while the table grows and its record numbers
// widen (past 65,535 records): every id still finds its first record, with its copies behind it.
TEST(BlockTrees, FirstRecordsSurviveEveryRewrite)
{
    BlockTree tree;
    constexpr uint64_t kIds = 90'000;
    std::vector<const BlockRef*> firsts;
    for (uint64_t i = 1; i <= kIds; ++i) {
        firsts.push_back(tree.Insert(Block(4 * i, 64 * i, 100)));
        if (i % 3 == 0) { // a copy of an id stored a while ago, elsewhere
            ASSERT_NE(tree.Insert(Block(4 * (i / 3), 0x10000000 + 64 * i, 100)), nullptr) << i;
        }
    }
    EXPECT_EQ(tree.size(), kIds + kIds / 3);
    for (uint64_t i = 1; i <= kIds; ++i) {
        ASSERT_EQ(tree.Find(4 * i), firsts[i - 1]) << i;
        const BlockRef* copy = tree.NextDuplicate(*firsts[i - 1]);
        if (i <= kIds / 3) {
            ASSERT_NE(copy, nullptr) << i;
            EXPECT_EQ(copy->ib, 0x10000000 + 64 * 3 * i) << i;
            EXPECT_EQ(tree.NextDuplicate(*copy), nullptr) << i;
        } else {
            EXPECT_EQ(copy, nullptr) << i;
        }
    }
}

TEST(BlockList, FirstEntryInListOrderWins)
{
    PstIndex index;
    index.blocks.Append({0x40, 0x1000, 10});
    index.blocks.Append({0x44, 0x2000, 20});
    index.blocks.Append({0x40, 0x3000, 30});
    PstReadHelper helper;
    ASSERT_NE(helper.AdvanceFindBlockUnicode(&index, 0x41), nullptr);
    EXPECT_EQ(helper.AdvanceFindBlockUnicode(&index, 0x41)->ib, 0x1000u);
    EXPECT_EQ(helper.AdvanceFindBlockAnsi(&index, 0x44)->cb, 20u);
    EXPECT_EQ(helper.AdvanceFindBlockAnsi(&index, 0), nullptr);
    EXPECT_EQ(index.blocks.Last()->ib, 0x3000u);
}

// root A(1) { B(2) { C(3) }, D(4) }, E(5) { F(3) }
struct SampleTree {
    PstIndex index;
    AdvanceNodeEntry *a, *b, *c, *d, *e, *f;
    SampleTree()
    {
        auto& t = index.nodes;
        a = t.NewNode(1, 0);
        t.AppendAtRoot(a);
        b = t.NewNode(2, 1);
        t.AppendChild(a, b);
        c = t.NewNode(3, 2);
        t.AppendChild(b, c);
        d = t.NewNode(4, 1);
        t.AppendChild(a, d);
        e = t.NewNode(5, 0);
        t.AppendAtRoot(e);
        f = t.NewNode(3, 5);
        t.AppendChild(e, f);
    }
};

TEST(NodeTree, LookupFindsTheFirstInPreOrder)
{
    SampleTree s;
    PstReadHelper helper;
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 4), s.d);
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 3), s.c); // c comes before f in pre-order
    EXPECT_EQ(helper.AdvanceFindNodeAnsi(&s.index, 99), nullptr);
    EXPECT_EQ(s.a->nChildren, 2);

    // Moving c under e, behind f, puts f first.
    s.index.nodes.UnlinkFromParent(s.c);
    s.index.nodes.AppendChild(s.e, s.c);
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 3), s.f);
}

TEST(NodeTree, UnlinkedNodesAreNotFoundAndCyclesAreRefused)
{
    SampleTree s;
    auto& t = s.index.nodes;
    AdvanceNodeEntry* waiting = t.NewNode(7, 42); // waits for parent 42
    PstReadHelper helper;
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 7), nullptr);

    EXPECT_FALSE(t.AppendChild(s.c, s.a)); // a above c
    EXPECT_FALSE(t.AppendChild(s.a, s.a));
    EXPECT_TRUE(t.AppendChild(s.c, waiting));
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 7), waiting);

    size_t visited = 0;
    t.ForEachPreOrder([&](AdvanceNodeEntry*) { ++visited; });
    EXPECT_EQ(visited, 7u);
}

TEST(NodeTree, ManyNodesAndManyCopiesOfOneNid)
{
    PstIndex index;
    auto& t = index.nodes;
    constexpr uint64_t kFolders = 20'000;
    std::vector<AdvanceNodeEntry*> folders;
    for (uint64_t i = 1; i <= kFolders; ++i) {
        folders.push_back(t.NewNode(32 * i + 2, 0));
        t.AppendAtRoot(folders.back());
    }
    // Copies of NID 0x40 under folders from the last one back: the copy under the first folder
    // comes first in pre-order though it was made last.
    std::vector<AdvanceNodeEntry*> copies;
    for (uint64_t i = kFolders; i >= 1; i -= 1'000) {
        copies.push_back(t.NewNode(0x40, static_cast<uint32_t>(32 * i + 2)));
        t.AppendChild(folders[i - 1], copies.back());
    }
    AdvanceNodeEntry* loose = t.NewNode(0x60, 1); // never linked
    PstReadHelper helper;
    for (uint64_t i = 1; i <= kFolders; i += 97)
        ASSERT_EQ(helper.AdvanceFindNodeUnicode(&index, 32 * i + 2), folders[i - 1]) << i;
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&index, 0x40), copies.back());
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&index, 0x60), nullptr);
    // Only one copy linked: that one, wherever it stands.
    t.AppendChild(folders[5], loose);
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&index, 0x60), loose);

    t.Clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&index, 0x40), nullptr);
    AdvanceNodeEntry* again = t.NewNode(0x40, 0);
    t.AppendAtRoot(again);
    EXPECT_EQ(helper.AdvanceFindNodeUnicode(&index, 0x40), again);
    EXPECT_EQ(t.size(), 1u);
}

TEST(Indexes, FreeingTwiceIsHarmless)
{
    SampleTree s;
    s.index.blocks.Append({0x40, 0x1000, 10});
    s.index.namedProps.push_back(NamedPropEntry{0, 2, 0x8000, 0, std::string("Keywords")});
    PstReadHelper helper;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(helper.AdvanceFreeBlockListAnsi(&s.index), 1);
        EXPECT_EQ(helper.AdvanceFreeNodeTreeUnicode(&s.index.nodes), 1);
        EXPECT_EQ(s.index.blocks.First(), nullptr);
        EXPECT_EQ(s.index.nodes.First(), nullptr);
        EXPECT_EQ(helper.AdvanceFindNodeUnicode(&s.index, 1), nullptr);
    }

    PstNodeIndex normal;
    normal.InsertBlock(Block(0x10, 1, 2));
    NodeEntry* n = normal.nodes.NewNode(0x21, 0);
    normal.nodes.AppendAtRoot(n);
    for (int round = 0; round < 2; ++round) {
        for (BlockTree& tree : normal.blockTrees)
            EXPECT_EQ(helper.FreeBlockTreeUnicode(&tree), 1);
        EXPECT_EQ(helper.FreeNodeTreeUnicode(&normal.nodes), 1);
        EXPECT_FALSE(normal.HasBlocks());
        EXPECT_EQ(normal.nodes.First(), nullptr);
    }
}

TEST(Indexes, DeepAndWideTreesReleaseWithoutRecursion)
{
    // A chain 300,000 nodes deep: a recursive release would overflow the stack.
    PstIndex index;
    auto& t = index.nodes;
    AdvanceNodeEntry* parent = t.NewNode(1, 0);
    t.AppendAtRoot(parent);
    for (uint64_t nid = 2; nid <= 300'000; ++nid) {
        AdvanceNodeEntry* child = t.NewNode(nid, static_cast<uint32_t>(nid - 1));
        t.AppendChild(parent, child);
        parent = child;
    }
    EXPECT_EQ(t.size(), 300'000u);
    PstReadHelper helper;
    EXPECT_EQ(helper.AdvanceFreeNodeTreeAnsi(&t), 1);
    EXPECT_TRUE(t.empty());
}

TEST(FileTime, ToUnixTime)
{
    struct Case {
        uint64_t ft;
        int64_t seconds;
    } cases[] = {
        {116444736000000000ULL, 0},
        {116444736009999999ULL, 0},
        {116444736010000000ULL, 1},
        {116444735999999999ULL, -1},
        {0, -11644473600LL},
        {~uint64_t{0}, -11644473601LL},
        {133000000000000000ULL, 1655526400LL},
    };
    PstReadHelper helper;
    for (const Case& c : cases) {
        const FILETIME ft{static_cast<uint32_t>(c.ft), static_cast<uint32_t>(c.ft >> 32)};
        EXPECT_EQ(helper.FileTimeToUnixTime(ft), c.seconds) << c.ft;
    }
}

} // namespace
