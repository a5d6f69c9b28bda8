// The layers under the store: allocation map, the in-memory B-trees, data and subnode trees,
// heaps with their BTH, and table contexts, each written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "AllocationMap.h"
#include "BTreeWriter.h"
#include "HeapWriter.h"
#include "NodeData.h"
#include "PstTypes.h"
#include "TableContextWriter.h"
#include "PstWriterTestSupport.h"

namespace writerndbtest {

using namespace pstwriter;
using writertest::ScratchDir;

namespace {

std::unique_ptr<Ndb> NewNdb(const ScratchDir& dir, Format format, Crypt crypt = Crypt::Permute)
{
    std::string error;
    auto ndb = CreateNdb((dir / "ndb.pst").string(), format, crypt, format == Format::Unicode4k, false, error);
    EXPECT_TRUE(ndb) << error;
    return ndb;
}

pstwriter::Bytes Pattern(size_t size, uint8_t seed)
{
    pstwriter::Bytes v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + i / 251 + seed);
    return v;
}

template <class Rec>
void ExpectBranchKeysAreFirstKeys(const typename BTreeWriter<Rec>::Node& n)
{
    if (n.level == 0)
        return;
    for (const auto& [key, kid] : n.kids) {
        const uint64_t first = kid->level == 0 ? kid->entries.front().first : kid->kids.front().first;
        EXPECT_EQ(key, first);
        ExpectBranchKeysAreFirstKeys<Rec>(*kid);
    }
}

// The allocation map as plainly as it can be said: a flag per slot for taken, held and settling,
// and first fit by trying every start in every section in turn.
class PlainMap {
public:
    explicit PlainMap(AMapGeometry geo) : m_geo(geo) {}

    void Grow()
    {
        const size_t index = m_taken.size();
        const size_t mapPages = 1 + (m_geo.mapPages && index % 8 == 0) + (m_geo.mapPages && index >= 128 && (index - 128) % 496 == 0);
        std::vector<char> taken(Slots(), 0);
        std::fill(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(8 * mapPages), 1);
        m_taken.push_back(taken);
        m_held.emplace_back(Slots(), 0);
        m_settling.emplace_back(Slots(), 0);
    }
    std::optional<uint64_t> Allocate(uint64_t size, bool page)
    {
        const size_t n = page ? 8 : static_cast<size_t>((size + m_geo.slot - 1) / m_geo.slot);
        for (size_t si = 0; si < m_taken.size(); ++si) {
            for (size_t start = 0; start + n <= Slots(); start += page ? 8 : 1) {
                bool fits = true;
                for (size_t i = start; i < start + n && fits; ++i)
                    fits = !m_taken[si][i] && !m_held[si][i] && !m_settling[si][i];
                if (!fits)
                    continue;
                std::fill_n(m_taken[si].begin() + static_cast<std::ptrdiff_t>(start), n, 1);
                return m_geo.firstAMap + si * m_geo.SectionSize() + start * m_geo.slot;
            }
        }
        return std::nullopt;
    }
    void Free(uint64_t ib, uint64_t size, Reuse reuse)
    {
        const size_t si = static_cast<size_t>((ib - m_geo.firstAMap) / m_geo.SectionSize());
        const size_t first = static_cast<size_t>((ib - m_geo.firstAMap) % m_geo.SectionSize() / m_geo.slot);
        for (size_t i = first; i < first + (size + m_geo.slot - 1) / m_geo.slot; ++i) {
            m_taken[si][i] = 0;
            (reuse == Reuse::Never ? m_held : m_settling)[si][i] |= reuse != Reuse::Now;
        }
    }
    void Settle()
    {
        for (auto& s : m_settling)
            std::fill(s.begin(), s.end(), 0);
    }

private:
    size_t Slots() const { return m_geo.bitmapBytes * 8; }
    AMapGeometry m_geo;
    std::vector<std::vector<char>> m_taken, m_held, m_settling;
};

// One step of an allocation-map case: allocate, free an earlier allocation, settle or grow.
struct MapStep {
    enum Kind { Alloc, Page, FreeNth, Settle, Grow } kind;
    uint64_t value = 0; // bytes to allocate, or which earlier allocation to free
    Reuse reuse = Reuse::Now;
};

// The bytes of a heap item.
pstwriter::Bytes ItemBytes(std::span<const uint8_t> item)
{
    return pstwriter::Bytes(item.begin(), item.end());
}

// The tags and bytes of a row's cells, by tag.
std::vector<std::pair<uint32_t, pstwriter::Bytes>> Cells(const std::vector<Property>& cells)
{
    std::vector<std::pair<uint32_t, pstwriter::Bytes>> out;
    for (const Property& p : cells)
        out.emplace_back(Tag(p.id, p.type), p.data);
    std::sort(out.begin(), out.end());
    return out;
}

// Writes `heap` through `ndb` and reads back the blocks it was written as.
std::vector<pstwriter::Bytes> WrittenHeapBlocks(Ndb& ndb, HeapWriter& heap)
{
    BlockStream stream;
    heap.Store(stream);
    const uint64_t root = stream.Write(ndb);
    std::vector<pstwriter::Bytes> blocks;
    for (uint64_t leaf : DataTreeLeaves(ndb, root, nullptr))
        blocks.push_back(ndb.ReadBlock(leaf));
    return blocks;
}

} // namespace

TEST(WriterNdbTest, AllocationMapPlacesPagesAndBlocksWithoutOverlap)
{
    for (const AMapGeometry geo : {AMapGeometry::Pages512(), AMapGeometry::Pages4k()}) {
        SCOPED_TRACE(geo.slot);
        AllocationMap map(geo, 1);
        const uint64_t mapPages = geo.mapPages ? 2 : 1; // the AMap, and a PMap after the first
        EXPECT_EQ(map.FreeBytes(), geo.SectionSize() - mapPages * geo.Page());
        std::vector<std::pair<uint64_t, uint64_t>> taken;
        for (int i = 0; i < 200; ++i) {
            const bool page = i % 3 == 0;
            const uint64_t size = page ? geo.Page() : geo.slot * (1 + i % 9);
            const auto ib = map.Allocate(size, page);
            ASSERT_TRUE(ib);
            if (page) {
                EXPECT_EQ((*ib - geo.firstAMap) % geo.Page(), 0u);
            }
            for (const auto& [at, n] : taken)
                ASSERT_TRUE(*ib + size <= at || at + n <= *ib) << "overlap at " << *ib;
            taken.emplace_back(*ib, size);
        }
        // A freed run is found again; a full section makes room only after Grow.
        map.Free(taken[5].first, taken[5].second);
        EXPECT_FALSE(map.IsAllocated(taken[5].first));
        EXPECT_EQ(map.Allocate(taken[5].second, false), taken[5].first);
        while (map.Allocate(64 * geo.slot, false)) {
        }
        EXPECT_EQ(map.Sections(), 1u);
        EXPECT_EQ(map.Grow(), geo.firstAMap + geo.SectionSize());
        const auto next = map.Allocate(64 * geo.slot, false);
        ASSERT_TRUE(next);
        EXPECT_GT(*next, geo.firstAMap + geo.SectionSize());
        // The map pages themselves are never given out, nor freed.
        map.Free(geo.firstAMap, geo.Page());
        EXPECT_TRUE(map.IsAllocated(geo.firstAMap));
    }
}

// Fragmented maps, runs that would cross into the next section, a last section that is full and
// space freed behind where the search last started: the map hands out what a plain first-fit search
// over every slot hands out, call for call.
TEST(WriterNdbTest, AllocationMapFindsWhatAPlainFirstFitSearchFinds)
{
    using S = MapStep;
    auto fill = [](std::vector<MapStep>& steps, uint64_t size, int count) {
        for (int i = 0; i < count; ++i)
            steps.push_back({S::Alloc, size});
    };
    struct Case {
        const char* name;
        std::function<std::vector<MapStep>(const AMapGeometry&)> steps;
    };
    const std::vector<Case> cases = {
        {"fragmented: every other block freed, then asks of every size",
         [&](const AMapGeometry& g) {
             std::vector<MapStep> v;
             for (int i = 0; i < 120; ++i)
                 v.push_back({i % 4 == 0 ? S::Page : S::Alloc, g.slot * (1 + i % 7)});
             for (uint64_t i = 1; i < 120; i += 2)
                 v.push_back({S::FreeNth, i});
             for (uint64_t size : {1, 2, 3, 5, 8, 13, 21})
                 v.push_back({S::Alloc, g.slot * size});
             for (int i = 0; i < 6; ++i)
                 v.push_back({S::Page});
             return v;
         }},
        {"a run too long for the end of one section starts in the next",
         [&](const AMapGeometry& g) {
             std::vector<MapStep> v{{S::Grow}};
             const uint64_t perSection = g.bitmapBytes * 8;
             fill(v, g.slot * 100, static_cast<int>(perSection / 100) - 1); // the first section, all but its end
             v.push_back({S::Alloc, g.slot * 150}); // does not fit behind: goes to the second
             v.push_back({S::Alloc, g.slot * 10});  // fits behind: back to the first
             v.push_back({S::Page});
             return v;
         }},
        {"the last section full: nothing until the map grows",
         [&](const AMapGeometry& g) {
             std::vector<MapStep> v;
             fill(v, g.slot * 64, static_cast<int>(g.bitmapBytes * 8 / 64) + 2);
             fill(v, g.slot, 40);
             v.push_back({S::Page});
             v.push_back({S::Grow});
             v.push_back({S::Page});
             v.push_back({S::Alloc, g.slot * 3});
             return v;
         }},
        {"space freed behind the search start is found again, as its reuse allows",
         [&](const AMapGeometry& g) {
             std::vector<MapStep> v;
             fill(v, g.slot * 3, 50);
             v.push_back({S::FreeNth, 2, Reuse::Now});
             v.push_back({S::FreeNth, 5, Reuse::AfterSync});
             v.push_back({S::FreeNth, 9, Reuse::Never});
             fill(v, g.slot * 3, 3);
             v.push_back({S::Settle});
             fill(v, g.slot * 3, 3);
             v.push_back({S::FreeNth, 20});
             v.push_back({S::FreeNth, 21});
             v.push_back({S::Alloc, g.slot * 6}); // the two joined
             return v;
         }},
    };
    for (const AMapGeometry geo : {AMapGeometry::Pages512(), AMapGeometry::Pages4k()}) {
        // A long random mix over a few sections, the same seed every run.
        std::mt19937 random(7);
        std::vector<MapStep> mixed;
        for (int i = 0; i < 3000; ++i) {
            const unsigned r = random() % 100;
            if (r < 55)
                mixed.push_back({S::Alloc, geo.slot * (1 + random() % (r < 5 ? 400 : 40))});
            else if (r < 70)
                mixed.push_back({S::Page});
            else if (r < 97)
                mixed.push_back({S::FreeNth, random(), static_cast<Reuse>(random() % 3)});
            else if (r < 99)
                mixed.push_back({S::Settle});
            else
                mixed.push_back({S::Grow});
        }
        std::vector<Case> all = cases;
        all.push_back({"a random mix", [&](const AMapGeometry&) { return mixed; }});
        for (const Case& c : all) {
            SCOPED_TRACE(std::string(c.name) + ", slot " + std::to_string(geo.slot));
            AllocationMap map(geo, 1);
            PlainMap plain(geo);
            plain.Grow();
            std::vector<std::pair<uint64_t, uint64_t>> live; // allocations not freed yet
            size_t step = 0;
            for (const MapStep& s : c.steps(geo)) {
                SCOPED_TRACE("step " + std::to_string(step++));
                switch (s.kind) {
                case S::Alloc:
                case S::Page: {
                    const bool page = s.kind == S::Page;
                    const uint64_t size = page ? geo.Page() : s.value;
                    const auto got = map.Allocate(size, page);
                    ASSERT_EQ(got, plain.Allocate(size, page));
                    if (got)
                        live.emplace_back(*got, size);
                    break;
                }
                case S::FreeNth:
                    if (live.empty())
                        break;
                    {
                        const auto [ib, size] = live[s.value % live.size()];
                        live.erase(live.begin() + static_cast<std::ptrdiff_t>(s.value % live.size()));
                        map.Free(ib, size, s.reuse);
                        plain.Free(ib, size, s.reuse);
                    }
                    break;
                case S::Settle:
                    map.Settle();
                    plain.Settle();
                    break;
                case S::Grow:
                    map.Grow();
                    plain.Grow();
                    break;
                }
            }
        }
    }
}

TEST(WriterNdbTest, FreedSpaceIsFreeAtOnceAndHandedOutAgainAsItsReuseSays)
{
    struct Case {
        Reuse reuse;
        bool beforeSettle; // handed out again before Settle
        bool afterSettle;
    };
    for (const Case c : {Case{Reuse::Now, true, true}, Case{Reuse::AfterSync, false, true},
                         Case{Reuse::Never, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.reuse));
        AllocationMap map(AMapGeometry::Pages512(), 1);
        const auto a = map.Allocate(512, false);
        const auto b = map.Allocate(512, true);
        ASSERT_TRUE(a && b);
        const uint64_t freeBefore = map.FreeBytes();
        map.Free(*a, 512, c.reuse);
        map.Free(*b, 512, c.reuse);
        EXPECT_FALSE(map.IsAllocated(*a));
        EXPECT_EQ(map.FreeBytes(), freeBefore + 1024); // the header counts it free either way
        EXPECT_EQ(map.SettlingBytes(), c.reuse == Reuse::AfterSync ? 1024u : 0u);
        auto reused = [&](bool page) {
            const auto got = map.Allocate(512, page);
            EXPECT_TRUE(got);
            return got == (page ? b : a);
        };
        EXPECT_EQ(reused(false), c.beforeSettle);
        EXPECT_EQ(reused(true), c.beforeSettle);
        map.Settle();
        EXPECT_EQ(map.SettlingBytes(), 0u);
        if (!c.beforeSettle) {
            EXPECT_EQ(reused(false), c.afterSettle);
            EXPECT_EQ(reused(true), c.afterSettle);
        }
    }
}

TEST(WriterNdbTest, ReservedSpaceIsTakenWhateverTheBitmapSaid)
{
    AllocationMap map(AMapGeometry::Pages512(), 1);
    const auto a = map.Allocate(4096, false);
    ASSERT_TRUE(a);
    map.Free(*a, 4096);
    const uint64_t freeBefore = map.FreeBytes();
    map.Reserve(*a + 1000, 100); // the slots from 960 to 1151
    EXPECT_EQ(map.FreeBytes(), freeBefore - 3 * 64);
    EXPECT_TRUE(map.IsAllocated(*a + 1000));
    EXPECT_FALSE(map.IsAllocated(*a + 900));
    EXPECT_EQ(map.Allocate(960, false), a);
    EXPECT_NE(map.Allocate(64, false), *a + 960);
}

TEST(WriterNdbTest, BTreeMatchesAModelThroughInsertsAndErases)
{
    BTreeWriter<uint32_t> tree(20, 20);
    std::map<uint64_t, uint32_t> model;
    std::mt19937 rng(42);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t key = 1 + rng() % 5000;
        if (rng() % 3 == 0) {
            EXPECT_EQ(tree.Erase(key), model.erase(key) == 1);
        } else {
            tree.Upsert(key, static_cast<uint32_t>(i));
            model[key] = static_cast<uint32_t>(i);
        }
    }
    // Ascending appends (as new block ids come) keep the left pages full.
    for (uint64_t key = 10000; key < 12000; ++key) {
        tree.Upsert(key, 1);
        model[key] = 1;
    }
    std::vector<std::pair<uint64_t, uint32_t>> walked;
    tree.ForEach([&](uint64_t k, uint32_t v) { walked.emplace_back(k, v); });
    const std::vector<std::pair<uint64_t, uint32_t>> expected(model.begin(), model.end());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(tree.Size(), model.size());
    EXPECT_GE(tree.Depth(), 3);
    for (const auto& [k, v] : model)
        ASSERT_TRUE(tree.Find(k) && *tree.Find(k) == v);
    EXPECT_FALSE(tree.Find(7777));
    ExpectBranchKeysAreFirstKeys<uint32_t>(tree.Root());

    // Flush writes every page once; a second flush without changes writes none.
    int written = 0;
    tree.Flush([&](auto& n) { n.ib = 0x10000 + 512 * static_cast<uint64_t>(++written); });
    EXPECT_GT(written, 100);
    int again = 0;
    tree.Flush([&](auto&) { ++again; });
    EXPECT_EQ(again, 0);
    tree.Upsert(12000, 1); // one change rewrites one path and retires the pages it replaced
    tree.Flush([&](auto& n) { n.ib = 0x900000 + 512 * static_cast<uint64_t>(++again); });
    EXPECT_EQ(again, tree.Depth());
    EXPECT_EQ(tree.TakeRetired().size(), static_cast<size_t>(tree.Depth()));
}

// A tree that drops its written leaves reads them back from their pages when it needs them: through
// the same changes it must find what a tree that keeps them finds and write the very same pages.
TEST(WriterNdbTest, BTreeDroppingWrittenLeavesWritesWhatAKeepingTreeWrites)
{
    using Entries = std::vector<std::pair<uint64_t, uint32_t>>;
    std::map<uint64_t, Entries> disk; // the leaf pages written, by place
    size_t reads = 0;
    BTreeWriter<uint32_t> keeping(20, 20), dropping(20, 20);
    dropping.SetPageReader([&](uint64_t ib, Entries& entries) {
        ++reads;
        entries = disk.at(ib);
    });
    uint64_t nextIb = 0x10000;
    const auto flush = [&](BTreeWriter<uint32_t>& tree, std::vector<Entries>& pages) {
        tree.Flush([&](auto& n) {
            n.ib = nextIb += 512;
            if (n.level == 0)
                disk[n.ib] = n.entries;
            pages.push_back(n.level == 0 ? n.entries : Entries{{n.kids.size(), 0}});
        });
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 300; ++i) {
            // Mostly ascending new keys (as block ids come), some changes and erases of old ones.
            const uint64_t key = rng() % 4 == 0 ? 1 + rng() % (round * 300 + 300) : round * 300 + i + 1;
            if (rng() % 5 == 0) {
                ASSERT_EQ(dropping.Erase(key), keeping.Erase(key));
            } else {
                keeping.Upsert(key, static_cast<uint32_t>(i));
                dropping.Upsert(key, static_cast<uint32_t>(i));
            }
            const uint64_t probe = 1 + rng() % (round * 300 + 300);
            const uint32_t* a = keeping.Find(probe);
            const uint32_t* b = dropping.Find(probe);
            ASSERT_EQ(a != nullptr, b != nullptr) << probe;
            if (a) {
                ASSERT_EQ(*a, *b);
            }
        }
        std::vector<Entries> keptPages, droppedPages;
        flush(keeping, keptPages);
        flush(dropping, droppedPages);
        ASSERT_EQ(droppedPages, keptPages);
        ASSERT_EQ(dropping.TakeRetired().size(), keeping.TakeRetired().size());
        dropping.DropCleanLeaves(round % 2 == 0 ? 0 : 1000);
    }
    EXPECT_GT(reads, 100u) << "the leaves were dropped and read back";
    Entries walked, expected;
    dropping.ForEach([&](uint64_t k, uint32_t v) { walked.emplace_back(k, v); });
    keeping.ForEach([&](uint64_t k, uint32_t v) { expected.emplace_back(k, v); });
    EXPECT_EQ(walked, expected);
}

TEST(WriterNdbTest, DataTreesRoundTripAtTheBlockBoundaries)
{
    for (Format format : {Format::Unicode, Format::Ansi, Format::Unicode4k}) {
        ScratchDir dir;
        auto ndb = NewNdb(dir, format); // 4 KB pages: with compressed blocks
        ASSERT_TRUE(ndb);
        const size_t block = ndb->MaxBlockData();
        const size_t perX = ndb->XBlockCapacity();
        EXPECT_EQ(block, format == Format::Ansi ? 8180u : 8176u);
        struct Case {
            size_t size;
            size_t leaves;
            size_t internal;
        };
        std::vector<Case> cases{{1, 1, 0}, {block, 1, 0}, {block + 1, 2, 1}};
        if (format == Format::Unicode) { // the XBLOCK's edge (8 MB; twice that in ANSI files)
            cases.push_back({perX * block, perX, 1});
            cases.push_back({perX * block + 1, perX + 1, 3}); // an XXBLOCK over two XBLOCKs
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.size);
            const pstwriter::Bytes data = Pattern(c.size, static_cast<uint8_t>(c.size));
            const uint64_t root = WriteDataTree(*ndb, data);
            std::vector<uint64_t> internal;
            EXPECT_EQ(DataTreeLeaves(*ndb, root, &internal).size(), c.leaves);
            EXPECT_EQ(internal.size(), c.internal);
            EXPECT_TRUE(ReadDataTree(*ndb, root) == data);
        }
        EXPECT_EQ(WriteDataTree(*ndb, {}), 0u);
        EXPECT_THROW(ndb->WriteBlock(pstwriter::Bytes(block + 1), false), WriteError);
        ndb->Commit();
    }
}

TEST(WriterNdbTest, ReleasingAnXBlockReleasesItsBlocksAndSharedBlocksStay)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Unicode);
    ASSERT_TRUE(ndb);
    const uint64_t root = WriteDataTree(*ndb, Pattern(20000, 1));
    const auto leaves = DataTreeLeaves(*ndb, root, nullptr);
    ASSERT_EQ(leaves.size(), 3u);
    ndb->AddRef(leaves[1]); // a second owner of the middle block
    ndb->Release(root);
    EXPECT_FALSE(ndb->HasBlock(root));
    EXPECT_FALSE(ndb->HasBlock(leaves[0]));
    EXPECT_TRUE(ndb->HasBlock(leaves[1]));
    EXPECT_FALSE(ndb->HasBlock(leaves[2]));

    const uint64_t sub = WriteSubnodeTree(*ndb, {{0x3F, WriteDataTree(*ndb, Pattern(10, 2)), 0}});
    const auto entries = ReadSubnodeTree(*ndb, sub);
    ASSERT_EQ(entries.size(), 1u);
    ndb->Release(sub); // a subnode tree takes the nodes it lists with it
    EXPECT_FALSE(ndb->HasBlock(entries[0].bidData));
    ndb->Commit();
}

TEST(WriterNdbTest, SubnodeTreesSpillIntoAnSiBlock)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Unicode);
    ASSERT_TRUE(ndb);
    std::vector<SubnodeRecord> records;
    for (uint32_t i = 0; i < 800; ++i) // more than one SLBLOCK holds (340 in Unicode files)
        records.push_back({MakeNid(NID_TYPE_LTP, 0x400 + i), WriteDataTree(*ndb, Pattern(8, 1)), 0});
    std::shuffle(records.begin(), records.end(), std::mt19937(3));
    const uint64_t root = WriteSubnodeTree(*ndb, records);
    EXPECT_EQ(ndb->ReadBlock(root)[1], 1) << "an SIBLOCK at the top";
    const auto back = ReadSubnodeTree(*ndb, root);
    ASSERT_EQ(back.size(), records.size());
    EXPECT_TRUE(std::is_sorted(back.begin(), back.end(), [](auto& a, auto& b) { return a.nid < b.nid; }));
    ndb->Commit();
}

TEST(WriterNdbTest, HeapAndBthKeepTheirItemsAcrossBlocksAndReload)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Unicode);
    ASSERT_TRUE(ndb);
    HeapWriter heap(bTypePC, ndb->MaxBlockData());
    BthWriter bth(heap, 2, 6);
    heap.SetRoot(bth.HeaderHid());
    std::map<uint64_t, pstwriter::Bytes> values;
    for (uint16_t id = 1; id <= 900; ++id) { // 900 records: two BTH leaves and an index level
        pstwriter::Bytes rec = Pattern(6, static_cast<uint8_t>(id));
        bth.Set(id, rec);
        values[id] = rec;
    }
    std::vector<uint32_t> hids;
    for (size_t size : {0u, 1u, 3579u, 3580u, 2000u, 2000u, 2000u})
        hids.push_back(heap.Allocate(Pattern(size, static_cast<uint8_t>(size))));
    EXPECT_THROW(heap.Allocate(pstwriter::Bytes(3581)), WriteError);
    EXPECT_GT(hids.back() >> 16, 0u) << "items spill into later blocks";
    bth.Erase(5);
    values.erase(5);
    bth.Store();
    heap.SetRoot(bth.HeaderHid());
    const std::vector<pstwriter::Bytes> blocks = WrittenHeapBlocks(*ndb, heap);
    EXPECT_GT(blocks.size(), 1u);
    HeapWriter loaded(bTypePC, ndb->MaxBlockData());
    ASSERT_TRUE(loaded.Load(blocks));
    for (size_t i = 0; i < hids.size(); ++i)
        EXPECT_EQ(ItemBytes(loaded.Get(hids[i])), ItemBytes(heap.Get(hids[i])));
    const BthWriter back = BthWriter::Load(loaded, loaded.Root());
    EXPECT_EQ(back.Records(), (std::vector<std::pair<uint64_t, pstwriter::Bytes>>(values.begin(), values.end())));
    EXPECT_EQ(ItemBytes(back.Find(900)), values[900]);
    EXPECT_TRUE(back.Find(5).empty());
    ndb->Commit();
}

// Items share their block's bytes: an item that grows, shrinks or goes moves the ones after it, and
// none of them may change, before or after the heap is written and read back.
TEST(WriterNdbTest, HeapItemsKeepTheirBytesWhileTheirNeighboursChange)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Unicode);
    ASSERT_TRUE(ndb);
    HeapWriter heap(bTypeTC, ndb->MaxBlockData());
    std::map<uint32_t, pstwriter::Bytes> model;
    const auto put = [&](size_t size, uint8_t seed) {
        const uint32_t hid = heap.Allocate(Pattern(size, seed));
        model[hid] = Pattern(size, seed);
        return hid;
    };
    const uint32_t a = put(10, 1), b = put(20, 2), c = put(30, 3), d = put(5, 4);
    struct Step {
        const char* what;
        uint32_t hid;
        size_t size; // the new size; SIZE_MAX frees the item
    };
    const Step steps[] = {
        {"grows in place", b, 50},  {"shrinks in place", c, 3}, {"goes", a, SIZE_MAX},
        {"becomes empty", d, 0},    {"grows again", c, 400},    {"the first grows", b, 60},
    };
    uint8_t seed = 10;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.size == SIZE_MAX) {
            heap.Free(s.hid);
            model[s.hid] = {};
        } else {
            EXPECT_EQ(heap.Replace(s.hid, Pattern(s.size, seed)), s.hid) << "it fits in its block";
            model[s.hid] = Pattern(s.size, seed);
        }
        ++seed;
        for (const auto& [hid, want] : model)
            EXPECT_EQ(ItemBytes(heap.Get(hid)), want) << std::hex << hid;
    }
    EXPECT_EQ(put(7, 20), a) << "a freed slot is taken again";
    // A block fills up: an item that no longer fits in it moves to a later block.
    std::vector<uint32_t> fill;
    while (fill.empty() || (fill.back() >> 16) == 0)
        fill.push_back(put(3000, static_cast<uint8_t>(fill.size())));
    const uint32_t moved = heap.Replace(c, Pattern(3500, 30));
    EXPECT_NE(moved >> 16, 0u);
    model.erase(c);
    model[moved] = Pattern(3500, 30);
    heap.SetRoot(a);
    HeapWriter loaded(bTypeTC, ndb->MaxBlockData());
    ASSERT_TRUE(loaded.Load(WrittenHeapBlocks(*ndb, heap)));
    for (const auto& [hid, want] : model) {
        EXPECT_EQ(ItemBytes(heap.Get(hid)), want) << std::hex << hid;
        EXPECT_EQ(ItemBytes(loaded.Get(hid)), want) << std::hex << hid;
    }
    ndb->Commit();
}

TEST(WriterNdbTest, TableRowsMoveFromTheHeapToASubnodeAndBack)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Ansi); // 2-byte row numbers in ANSI tables
    ASSERT_TRUE(ndb);
    const uint32_t subject = Tag(0x0037, pstwriter::PT_STRING8), flags = Tag(0x0E07, pstwriter::PT_LONG), time = Tag(0x0E06, pstwriter::PT_SYSTIME);
    TableContextWriter table(*ndb, {subject, flags, time});
    auto cells = [&](uint32_t i) {
        return std::vector<Property>{Property::String8(0x0037, "Row " + std::to_string(i)),
                                     Property::Int32(0x0E07, static_cast<int32_t>(i)),
                                     Property::Time(0x0E06, 1000 + i),
                                     Property::Int32(0x0E08, 5)}; // not a column: left out
    };
    WrittenNode written;
    for (uint32_t i = 0; i < 2000; ++i) {
        table.SetRow(0x200004 + 32 * i, cells(i));
        if (i % 250 == 0)
            written = table.Write(*ndb);
    }
    written = table.Write(*ndb);
    EXPECT_NE(written.bidSub, 0u) << "the rows no longer fit in a heap item";
    for (uint32_t i = 0; i < 2000; i += 2)
        ASSERT_TRUE(table.RemoveRow(0x200004 + 32 * i));
    EXPECT_FALSE(table.RemoveRow(0x200004));
    written = table.Write(*ndb);
    ndb->Commit();

    auto loaded = TableContextWriter::Load(*ndb, written.bidData, written.bidSub);
    EXPECT_EQ(loaded->RowCount(), 1000u);
    EXPECT_TRUE(loaded->HasRow(0x200004 + 32));
    EXPECT_FALSE(loaded->HasRow(0x200004));
    EXPECT_TRUE(loaded->HasColumn(subject));
    EXPECT_FALSE(loaded->HasColumn(Tag(0x0E08, pstwriter::PT_LONG)));

    // Shrunk to a few rows, the matrix goes back into the heap and the subnode goes away.
    for (uint32_t i = 1; i < 1990; i += 2)
        ASSERT_TRUE(loaded->RemoveRow(0x200004 + 32 * i));
    const WrittenNode small = loaded->Write(*ndb);
    EXPECT_EQ(small.bidSub, 0u);
    ndb->Commit();
    auto again = TableContextWriter::Load(*ndb, small.bidData, small.bidSub);
    EXPECT_EQ(again->RowCount(), 5u);
    EXPECT_TRUE(again->HasRow(0x200004 + 32 * 1999));
}

// A large table lets go of the heap blocks it has written and reads them back when a row in them
// changes, goes or is read: the rows stay what they were set to, in memory and in the store.
TEST(WriterNdbTest, TableCellsInWrittenHeapBlocksChangeAndReadBack)
{
    ScratchDir dir;
    auto ndb = NewNdb(dir, Format::Unicode);
    ASSERT_TRUE(ndb);
    // Rows of 66 bytes (123 to a row-matrix block) with subjects of 160 to 400 bytes (about 30 to a
    // heap block).
    const std::vector<uint32_t> times{0x00390040, 0x0E060040, 0x30070040, 0x30080040, 0x30090040, 0x300A0040};
    std::vector<uint32_t> columns{Tag(0x0037, pstwriter::PT_UNICODE), Tag(0x0E07, pstwriter::PT_LONG)};
    columns.insert(columns.end(), times.begin(), times.end());
    TableContextWriter table(*ndb, columns);
    std::map<uint32_t, std::vector<Property>> model;
    const auto set = [&](uint32_t i, uint32_t version) {
        std::u16string text(80 + (i * 7 + version) % 120, static_cast<char16_t>(u'a' + (i + version) % 26));
        std::vector<Property> cells{Property::Unicode(0x0037, text), Property::Int32(0x0E07, static_cast<int32_t>(version))};
        for (uint32_t t : times)
            cells.push_back(Property::Time(static_cast<uint16_t>(t >> 16), 1000 * t + i + version));
        table.SetRow(0x200004 + 32 * i, cells);
        model[0x200004 + 32 * i] = cells;
    };
    const auto expectRows = [&](const TableContextWriter& t) {
        ASSERT_EQ(t.RowCount(), model.size());
        for (const auto& [rowId, cells] : model)
            ASSERT_EQ(Cells(t.Row(*ndb, rowId)), Cells(cells)) << std::hex << rowId;
    };
    for (uint32_t i = 0; i < 3000; ++i) {
        set(i, 0);
        if (i % 500 == 499)
            table.Write(*ndb);
    }
    table.Write(*ndb);
    ndb->Commit();
    expectRows(table);
    // Rows in blocks let go of: replaced (longer and shorter), removed (the last row moves into the
    // gap), and new rows after them.
    for (uint32_t i = 0; i < 3000; i += 37)
        set(i, 1 + i % 3);
    for (uint32_t i = 5; i < 3000; i += 101) {
        ASSERT_TRUE(table.RemoveRow(0x200004 + 32 * i));
        model.erase(0x200004 + 32 * i);
    }
    for (uint32_t i = 3000; i < 3100; ++i)
        set(i, 0);
    expectRows(table);
    const WrittenNode written = table.Write(*ndb);
    ndb->Commit();
    expectRows(table);
    expectRows(*TableContextWriter::Load(*ndb, written.bidData, written.bidSub));
}

} // namespace writerndbtest
