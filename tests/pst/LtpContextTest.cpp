// Property and table contexts over heaps built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "PstFixture.h"
#include "ltp/PropertyContext.h"
#include "ltp/Subnodes.h"

namespace ltpcontexttest {

using namespace pstfixture;

namespace {

constexpr uint8_t kPc = 0xBC;
constexpr uint8_t kTc = 0x7C;

// A node store over a Unicode PstNodeIndex (the logic is the same template for every variant; the
// layout differences are covered by the subnode tests).
class LtpContextTest : public ::testing::Test {
protected:
    using Ctx = ltp::LtpContext<UnicodeFormat, PstNodeIndex>;

    // A PC of `records` on one heap block; `extra` items are added before the records.
    const BlockRef* AddPc(uint64_t bid, HeapPageBuilder& heap, const std::vector<Buffer>& records, uint8_t cbEnt = 6)
    {
        Buffer all;
        for (const Buffer& r : records)
            all = Cat({all, r});
        const uint32_t hidRecords = heap.Add(all);
        const uint32_t hidBth = heap.Add(BthHeader(2, cbEnt, 0, hidRecords));
        return store.Add(bid, heap.Build(kPc, hidBth));
    }

    PropertyRowList Read(const BlockRef* node, const SubnodeList* subnodes = nullptr, bool fileOrder = false,
                         bool attachment = false)
    {
        const MemoryByteSource source = store.Source();
        Ctx ctx(source, store.index);
        ctx.bSkipAttachmentData = skipAttachmentData;
        ctx.onEmbeddedMessage = hook;
        ctx.pbEmbeddedMessageRead = &embeddedRead;
        return fileOrder ? ltp::ReadPropertyContext(ctx, node, subnodes, attachment)
                         : ltp::ReadHeapOnNode(ctx, node, subnodes);
    }

    static const PropertyValue* Find(const PropertyRow& row, uint32_t id)
    {
        for (const PropertyValue& v : row.values)
            if (v.id == id)
                return &v;
        return nullptr;
    }
    static uint32_t U32(const PropertyValue& v) { return v.data && v.data->size() >= 4 ? le::U32(v.data->data()) : 0xDEAD; }

    BlockStore<PstNodeIndex> store;
    bool skipAttachmentData = false;
    ltp::EmbeddedMessageHook<BlockRef> hook;
    int32_t embeddedRead = 0;
};

TEST_F(LtpContextTest, PcGivesOneRowOfItsRecords)
{
    HeapPageBuilder heap;
    const uint32_t hidName = heap.Add(Buffer{'a', 0, 'b', 0});
    const uint32_t hidTime = heap.Add(Le(0x01D0000012345678, 8));
    std::vector<Buffer> records{PcRecord(0x0E07, PT_LONG, 0x11), PcRecord(0x0E1B, PT_BOOLEAN, 1),
                               PcRecord(0x3001, PT_UNICODE, hidName), PcRecord(0x0E06, PT_SYSTIME, hidTime),
                               PcRecord(0x0E08, PT_FLOAT, 0x3F800000), PcRecord(0x1000, PT_UNICODE, 0),
                               PcRecord(0x1001, PT_BINARY, 0x1E0)};
    for (uint16_t i = 0; i < 5; ++i)
        records.push_back(PcRecord(0x6000 + i, PT_I2, i));
    const PropertyRowList rows = Read(AddPc(0x100, heap, records));
    ASSERT_EQ(rows.size(), 1u);
    const PropertyRow& row = rows[0];
    EXPECT_EQ(row.rowCount, 1);
    EXPECT_EQ(row.values.size(), 10u); // the HNID 0 and the unresolvable HID are dropped
    EXPECT_EQ(U32(*Find(row, 0x0E07)), 0x11u);
    EXPECT_EQ(Find(row, 0x0E07)->size, 4);
    EXPECT_EQ(Find(row, 0x3001)->data.ToVector(), (Buffer{'a', 0, 'b', 0}));
    EXPECT_EQ(Find(row, 0x0E06)->size, 8);
    const PropertyValue* f = Find(row, 0x0E08);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, 0u);
    EXPECT_FALSE(f->data);
    EXPECT_EQ(f->size, 0);
    EXPECT_EQ(U32(*Find(row, 0x6004)), 4u);
}

TEST_F(LtpContextTest, PcWithAnotherBthShapeGivesNothing)
{
    HeapPageBuilder heap;
    EXPECT_TRUE(Read(AddPc(0x100, heap, {PcRecord(0x0E07, PT_LONG, 1)}, 4)).empty());
    HeapPageBuilder other;
    EXPECT_TRUE(Read(store.Add(0x104, other.Build(0x6C, 0))).empty()); // another client signature
}

TEST_F(LtpContextTest, NamedPropertiesAreTranslated)
{
    store.index.namedProps.push_back({0, 1, 0x8000, 0x8501, std::nullopt, {}});
    store.index.namedProps.push_back({0, 2, 0x8005, 0, std::string("Keywords"), {}});
    HeapPageBuilder heap;
    const BlockRef* node = AddPc(0x100, heap,
                                 {PcRecord(0x0037, PT_LONG, 1), PcRecord(0x8000, PT_LONG, 2),
                                  PcRecord(0x8005, PT_LONG, 3), PcRecord(0x8001, PT_LONG, 4)});
    // By the walk of a list filled by hand, and by the table the map loader builds.
    for (const bool built : {false, true}) {
    if (built)
        store.index.namedPropTable.Build(store.index.namedProps);
    const PropertyRowList rows = Read(node);
    ASSERT_EQ(rows.size(), 1u);
    const auto& v = rows[0].values;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].id, 0x0037u);
    EXPECT_EQ(v[0].pNamed, nullptr);
    EXPECT_EQ(v[1].id, 0x8501u);
    EXPECT_EQ(v[1].pNamed, &store.index.namedProps.front());
    EXPECT_EQ(v[2].id, 0xFFFFFFFFu);
    ASSERT_TRUE(v[2].name());
    EXPECT_EQ(*v[2].name(), "Keywords");
    EXPECT_EQ(v[3].id, 0x8001u); // no entry
    }
}

// --- Subnode values

TEST_F(LtpContextTest, SubnodeValuesAndAttachmentData)
{
    const BlockRef* big = store.Add(0x200, Buffer(100, 0x77));
    const SubnodeList subnodes{{0x1E1F, big, nullptr}, {0x1F1F, big, nullptr}};
    HeapPageBuilder heap;
    const BlockRef* node = AddPc(0x100, heap,
                                 {PcRecord(0x3701, PT_BINARY, 0x1E1F), PcRecord(0x1013, PT_BINARY, 0x1F1F),
                                  PcRecord(0x1009, PT_BINARY, 0x2F1F)});
    PropertyRowList rows = Read(node, &subnodes);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].values.size(), 3u);
    EXPECT_EQ(rows[0].values[0].size, 100);
    EXPECT_EQ(rows[0].values[1].size, 100);
    const PropertyValue& missing = rows[0].values[2]; // kept without data, its type unchanged
    EXPECT_FALSE(missing.data);
    EXPECT_EQ(missing.type, PT_BINARY);

    skipAttachmentData = true;
    rows = Read(node, &subnodes);
    EXPECT_FALSE(rows[0].values[0].data); // the attachment's data waits for whoever needs it
    EXPECT_EQ(rows[0].values[0].size, 0);
    EXPECT_EQ(rows[0].values[1].size, 100);
}

TEST_F(LtpContextTest, ObjectValuesAreSubnodesOnlyAndHandOnEmbeddedMessages)
{
    Buffer pcStart(32, 1); // begins as a property context's heap does
    pcStart[2] = 0xEC;
    pcStart[3] = 0xBC;
    const BlockRef* embeddedPc = store.Add(0x300, pcStart);
    const BlockRef* embeddedTree = store.Add(0x302, SlBlock(8, {{0x671, 0x300, 0}}));
    store.Add(0x8A4, Buffer(32, 2)); // a block whose id equals a NID below: never taken for the object
    const SubnodeList subnodes{{0x8A5, embeddedPc, embeddedTree}};
    HeapPageBuilder heap;
    const uint32_t hidObj = heap.Add(Cat({Le(0x8A5, 4), Le(0x40, 4)}));
    const uint32_t hidLost = heap.Add(Cat({Le(0x8A4, 4), Le(0x40, 4)}));
    const BlockRef* node = AddPc(0x100, heap, {PcRecord(0x3701, PT_OBJECT, hidObj), PcRecord(0x3702, PT_OBJECT, hidLost)});

    std::vector<std::pair<std::vector<uint32_t>, uint64_t>> handed;
    hook = [&](SubnodeList&& list, const BlockRef& block, ltp::EmbeddingTrail& trail) {
        std::vector<uint32_t> nids;
        for (const auto& e : list)
            nids.push_back(e.nid);
        handed.emplace_back(nids, block.bid);
        EXPECT_EQ(trail.depth, 1);
    };
    for (const bool attachment : {false, true}) {
        SCOPED_TRACE(attachment);
        handed.clear();
        embeddedRead = 0;
        const PropertyRowList rows = Read(node, &subnodes, true, attachment);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].values.size(), 2u);
        EXPECT_EQ(rows[0].values[0].size, 8); // the object's item is kept
        EXPECT_EQ(rows[0].values[0].type, PT_OBJECT);
        EXPECT_FALSE(rows[0].values[1].data); // not a subnode: empty, still PT_OBJECT
        EXPECT_EQ(rows[0].values[1].type, PT_OBJECT);
        EXPECT_EQ(handed.size(), attachment ? 1u : 0u);
        EXPECT_EQ(embeddedRead, attachment ? 1 : 0);
    }
    EXPECT_EQ(handed[0].first, (std::vector<uint32_t>{0x671}));
    EXPECT_EQ(handed[0].second, 0x300u);
}

// An attachment's object whose subnode holds no property context is an OLE object's storage: its
// bytes are the value (none while attachment data is left for later, or when its blocks do not give
// the size its reference declares), and nothing is handed on as a message.
TEST_F(LtpContextTest, AnObjectThatIsNoMessageGivesItsStorageBytes)
{
    Buffer document(64, 0x5A);
    const Buffer signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature.begin(), signature.end(), document.begin());
    const BlockRef* storage = store.Add(0x300, document);
    const SubnodeList subnodes{{0x80E9, storage, nullptr}};
    HeapPageBuilder heap;
    const uint32_t whole = heap.Add(Cat({Le(0x80E9, 4), Le(64, 4)}));
    const uint32_t cut = heap.Add(Cat({Le(0x80E9, 4), Le(128, 4)}));
    const BlockRef* node = AddPc(0x100, heap, {PcRecord(0x3701, PT_OBJECT, whole), PcRecord(0x3702, PT_OBJECT, cut)});
    hook = [&](SubnodeList&&, const BlockRef&, ltp::EmbeddingTrail&) { ADD_FAILURE() << "handed on as a message"; };

    struct Case {
        bool skip;
        bool wholeData; // the first value holds the 64 bytes
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.skip);
        skipAttachmentData = c.skip;
        const PropertyRowList rows = Read(node, &subnodes, true, true);
        ASSERT_EQ(rows.size(), 1u);
        const PropertyValue* first = Find(rows[0], 0x3701);
        const PropertyValue* second = Find(rows[0], 0x3702);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(first->objectBytes);
        EXPECT_EQ(first->size, 64);
        EXPECT_EQ(first->data ? first->data.ToVector() : Buffer(), c.wholeData ? document : Buffer());
        EXPECT_TRUE(second->objectBytes);
        EXPECT_EQ(second->size, 128);
        EXPECT_FALSE(second->data); // 64 bytes where 128 are declared: not the object whole
    }
    EXPECT_EQ(embeddedRead, 0);
    // Outside attachment mode the value stays the reference.
    skipAttachmentData = false;
    const PropertyRowList rows = Read(node, &subnodes, true, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(Find(rows[0], 0x3701)->objectBytes);
    EXPECT_EQ(Find(rows[0], 0x3701)->size, 8);
}

TEST_F(LtpContextTest, EmbeddedMessagesThatLeadBackToThemselvesEnd)
{
    // The embedded message's context is an attachment context naming the same subnode again.
    HeapPageBuilder heap;
    const uint32_t hidObj = heap.Add(Cat({Le(0x8A5, 4), Le(0x40, 4)}));
    const BlockRef* pc = AddPc(0x100, heap, {PcRecord(0x3701, PT_OBJECT, hidObj)});
    const BlockRef* tree = store.Add(0x302, SlBlock(8, {{0x8A5, 0x100, 0x302}}));
    const SubnodeList subnodes{{0x8A5, pc, tree}};
    const MemoryByteSource source = store.Source();
    int calls = 0;
    ltp::EmbeddingTrail trail;
    Ctx ctx(source, store.index);
    ctx.pTrail = &trail;
    ctx.onEmbeddedMessage = [&](SubnodeList&& list, const BlockRef& block, ltp::EmbeddingTrail& t) {
        ++calls;
        Ctx nested(source, store.index);
        nested.onEmbeddedMessage = ctx.onEmbeddedMessage;
        nested.pTrail = &t;
        ltp::ReadPropertyContext(nested, &block, &list, true);
    };
    EXPECT_EQ(ltp::ReadPropertyContext(ctx, pc, &subnodes, true).size(), 1u);
    EXPECT_EQ(calls, 1);
}

// --- Tables

struct TcParts {
    std::vector<TcColumn> cols;
    uint16_t rowSize = 0;
    std::vector<Buffer> rows;
};

class LtpTableTest : public LtpContextTest {
protected:
    // A TC on one heap block with its row matrix in the heap, or in subnode `matrixNid` when given.
    static Buffer TcBytes(const TcParts& t, HeapPageBuilder& heap, uint32_t matrixNid = 0, uint8_t cbEnt = 4)
    {
        Buffer matrix;
        Buffer rowIndex;
        for (size_t i = 0; i < t.rows.size(); ++i) {
            matrix = Cat({matrix, t.rows[i]});
            rowIndex = Cat({rowIndex, Le(0x1000 + i, 4), Le(i, cbEnt)});
        }
        const uint32_t hidRows = matrixNid ? matrixNid : heap.Add(matrix);
        const uint32_t hidRowRoot = rowIndex.empty() ? 0 : heap.Add(rowIndex);
        const uint32_t hidIndex = heap.Add(BthHeader(4, cbEnt, 0, hidRowRoot));
        const uint32_t hidInfo = heap.Add(TcInfo(t.cols, t.rowSize, hidIndex, hidRows));
        return heap.Build(kTc, hidInfo);
    }
    const BlockRef* AddTc(uint64_t bid, const TcParts& t, HeapPageBuilder& heap, uint32_t matrixNid = 0,
                          uint8_t cbEnt = 4)
    {
        return store.Add(bid, TcBytes(t, heap, matrixNid, cbEnt));
    }
    // Three rows: a PT_LONG, an 8-byte PT_SYSTIME, a PT_UNICODE in the heap, a PT_BOOLEAN of one byte.
    TcParts ThreeRows(HeapPageBuilder& heap)
    {
        TcParts t;
        t.cols = {{0x0E07, PT_LONG, 0, 4}, {0x0E06, PT_SYSTIME, 4, 8}, {0x3001, PT_UNICODE, 12, 4},
                  {0x0E1B, PT_BOOLEAN, 16, 1}};
        t.rowSize = 18;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t hidName = heap.Add(Buffer{static_cast<uint8_t>('A' + i), 0});
            t.rows.push_back(Cat({Le(100 + i, 4), Le(0x0102030405060708ull + i, 8), Le(hidName, 4), Buffer{1, 0xEE}}));
        }
        return t;
    }
};

TEST_F(LtpTableTest, RowsComeLastFirstFromTheHeapReaderAndInOrderFromTheContextReader)
{
    HeapPageBuilder heap;
    const BlockRef* node = AddTc(0x100, ThreeRows(heap), heap);
    for (const bool fileOrder : {false, true}) {
        const PropertyRowList rows = Read(node, nullptr, fileOrder);
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const PropertyRow& row = rows[fileOrder ? i : 2 - i];
            EXPECT_EQ(row.rowCount, 3);
            ASSERT_EQ(row.values.size(), 4u);
            EXPECT_EQ(U32(row.values[0]), 100 + i);
            ASSERT_TRUE(row.values[1].data);
            EXPECT_EQ(row.values[1].data.ToVector(), Le(0x0102030405060708ull + i, 8)); // the whole 8-byte cell
            EXPECT_EQ(row.values[2].data.ToVector(), (Buffer{static_cast<uint8_t>('A' + i), 0}));
            EXPECT_EQ(U32(row.values[3]), 1u); // one byte, zero-extended
        }
    }
}

// The values of a row are views into the heap and the row matrix of their read: a row kept alone,
// after the list it came in and the reader's own copies are gone, still holds them (the matrix in the
// heap, and in a subnode).
TEST_F(LtpTableTest, ARowKeptAloneKeepsItsBytes)
{
    for (const uint32_t matrixNid : {0u, 0x10AFu}) {
        SCOPED_TRACE(matrixNid);
        HeapPageBuilder heap;
        const TcParts t = ThreeRows(heap);
        Buffer matrix;
        for (const Buffer& r : t.rows)
            matrix = Cat({matrix, r});
        const SubnodeList subnodes{{0x10AF, store.Add(0x400, matrix), nullptr}};
        const BlockRef* node = AddTc(matrixNid ? 0x104 : 0x100, t, heap, matrixNid);
        PropertyRow kept;
        {
            PropertyRowList rows = Read(node, matrixNid ? &subnodes : nullptr, true);
            ASSERT_EQ(rows.size(), 3u);
            kept = rows[1];
        }
        ASSERT_EQ(kept.values.size(), 4u);
        EXPECT_EQ(kept.values[1].data, Le(0x0102030405060709ull, 8)); // a cell of the matrix
        EXPECT_EQ(kept.values[2].data, (Buffer{'B', 0}));              // an item of the heap
        EXPECT_EQ(U32(kept.values[3]), 1u);                           // a fixed value, held inline
    }
}

TEST_F(LtpTableTest, CellsBeyondTheRowAreEmpty)
{
    HeapPageBuilder heap;
    TcParts t = ThreeRows(heap);
    t.cols.push_back({0x1000, PT_LONG, 17, 4});    // passes the end of the row: 0
    t.cols.push_back({0x1001, PT_UNICODE, 30, 4}); // variable: dropped
    const PropertyRowList rows = Read(AddTc(0x100, t, heap));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].values.size(), 5u);
    EXPECT_EQ(rows[0].values[4].id, 0x1000u);
    EXPECT_EQ(U32(rows[0].values[4]), 0u);
}

TEST_F(LtpTableTest, TablesWithoutRowsOrWithAnotherRowIdSize)
{
    HeapPageBuilder empty;
    TcParts t = ThreeRows(empty);
    t.rows.clear();
    EXPECT_TRUE(Read(AddTc(0x100, t, empty)).empty()); // hidRoot 0
    HeapPageBuilder ansi;
    EXPECT_EQ(Read(AddTc(0x104, ThreeRows(ansi), ansi, 0, 2)).size(), 3u); // 6-byte TCROWIDs
}

TEST_F(LtpTableTest, RowMatrixInAnXblockSubnodeKeepsWholeRows)
{
    // 1,000 rows of 18 bytes: 454 fit a block of 8,176 bytes (the last 4 bytes are padding).
    HeapPageBuilder heap;
    TcParts t;
    t.cols = {{0x0E07, PT_LONG, 0, 4}};
    t.rowSize = 18;
    Buffer first, second;
    for (uint32_t i = 0; i < 1000; ++i) {
        t.rows.push_back(Cat({Le(i, 4), Buffer(14, 0)}));
        (i < 454 ? first : second) = Cat({i < 454 ? first : second, t.rows.back()});
    }
    first.resize(8176, 0xFF);
    store.Add(0x400, first);
    store.Add(0x404, second);
    const BlockRef* x = store.Add(0x402, XBlock(8, {0x400, 0x404}));
    const SubnodeList subnodes{{0x10AF, x, nullptr}};
    const BlockRef* node = AddTc(0x100, t, heap, 0x10AF);
    const PropertyRowList rows = Read(node, &subnodes, true);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows[0].rowCount, 1000);
    EXPECT_EQ(U32(rows[453].values[0]), 453u);
    EXPECT_EQ(U32(rows[454].values[0]), 454u);
    EXPECT_EQ(U32(rows[999].values[0]), 999u);
}

TEST_F(LtpTableTest, RowIndexWithAnIntermediateLevelCountsEveryLeaf)
{
    HeapPageBuilder heap;
    TcParts t = ThreeRows(heap);
    Buffer matrix;
    for (const Buffer& r : t.rows)
        matrix = Cat({matrix, r});
    const uint32_t leafA = heap.Add(Cat({Le(1, 4), Le(0, 4), Le(2, 4), Le(1, 4)}));
    const uint32_t leafB = heap.Add(Cat({Le(3, 4), Le(2, 4)}));
    const uint32_t inner = heap.Add(Cat({Le(1, 4), Le(leafA, 4), Le(3, 4), Le(leafB, 4), Le(9, 4), Le(leafA, 4)}));
    const uint32_t hidIndex = heap.Add(BthHeader(4, 4, 1, inner));
    const uint32_t hidInfo = heap.Add(TcInfo(t.cols, t.rowSize, hidIndex, heap.Add(matrix)));
    const PropertyRowList rows = Read(store.Add(0x100, heap.Build(kTc, hidInfo)));
    EXPECT_EQ(rows.size(), 3u); // the leaf named twice counts once
}

// --- A heap in an XBLOCK, and a message whose subnode tree is an SIBLOCK

TEST_F(LtpContextTest, HeapInAnXblockIsFoundByItsBlockId)
{
    HeapPageBuilder page1(1);
    const Buffer subject{'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};
    const uint32_t hidSubject = page1.Add(subject);
    HeapPageBuilder page0;
    const Buffer records = Cat({PcRecord(0x0037, PT_UNICODE, hidSubject), PcRecord(0x0E07, PT_LONG, 5)});
    const uint32_t hidBth = page0.Add(BthHeader(2, 6, 0, page0.Add(records)));
    store.Add(0x500, page0.Build(kPc, hidBth));
    store.Add(0x504, page1.Build());
    const BlockRef* heap = store.Add(0x502, XBlock(8, {0x500, 0x504}));
    const PropertyRowList rows = Read(heap);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].values.size(), 2u);
    EXPECT_EQ(rows[0].values[0].data.ToVector(), subject);
    EXPECT_EQ(Read(heap, nullptr, true).size(), 1u); // the context reader reads it whole too
    // The same XBLOCK bytes under a data block's id are no heap.
    EXPECT_TRUE(Read(store.Add(0x508, XBlock(8, {0x500, 0x504}))).empty());
}

TEST_F(LtpContextTest, MessageWithAnSiblockKeepsItsLaterSubnodes)
{
    store.Add(0x600, Buffer(40, 0x61));
    store.Add(0x604, Buffer(50, 0x62));
    store.Add(0x702, SlBlock(8, {{0x101F, 0x600, 0}}));
    store.Add(0x706, SlBlock(8, {{0x201F, 0x604, 0}}));
    const BlockRef* si = store.Add(0x70A, SiBlock(8, {{0x101F, 0x702}, {0x201F, 0x706}}));
    HeapPageBuilder heap;
    const BlockRef* node = AddPc(0x100, heap, {PcRecord(0x1000, PT_UNICODE, 0x101F), PcRecord(0x1009, PT_BINARY, 0x201F)});
    const MemoryByteSource source = store.Source();
    const Ctx ctx(source, store.index);
    const SubnodeList subnodes = ltp::ReadSubnodeTree(ctx, si);
    ASSERT_EQ(subnodes.size(), 2u);
    const PropertyRowList rows = ltp::ReadHeapOnNode(ctx, node, &subnodes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0].size, 40);
    EXPECT_EQ(rows[0].values[1].size, 50);
}

TEST_F(LtpContextTest, FreePropertyRowsEmptiesTheList)
{
    PropertyRowList rows(2);
    EXPECT_EQ(PstReadHelper().FreePropertyRows(rows), 1);
    EXPECT_TRUE(rows.empty());
}

} // namespace

namespace {

// Damaged heaps and subnode blocks: every read ends, without reading outside what it holds.
TEST_F(LtpTableTest, DamagedHeapsGiveWhatTheyCanAndNeverMore)
{
    HeapPageBuilder heap;
    const Buffer table = TcBytes(ThreeRows(heap), heap);
    const Buffer tree = SlBlock(8, {{0x101F, 0x200, 0x302}, {0x103F, 0x200, 0x306}});
    std::mt19937 random(4);
    for (int round = 0; round < 3000; ++round) {
        BlockStore<PstNodeIndex> damaged;
        Buffer t = table, s = tree;
        for (int k = 0; k < 1 + round % 6; ++k) {
            Buffer& target = k % 3 == 2 ? s : t;
            target[random() % target.size()] = static_cast<uint8_t>(random());
        }
        damaged.Add(0x200, Buffer(20, 1));
        damaged.Add(0x302, s);
        damaged.Add(0x306, SlBlock(8, {{0x105F, 0x200, 0x302}}));
        const BlockRef* node = damaged.Add(0x100, t);
        const BlockRef* x = damaged.Add(0x402, XBlock(8, {0x100, 0x100, 0x100}));
        const MemoryByteSource source = damaged.Source();
        const Ctx ctx(source, damaged.index);
        const SubnodeList subnodes = ltp::ReadSubnodeTree(ctx, damaged.Find(0x302));
        ASSERT_LE(subnodes.size(), 6u);
        for (const PropertyRow& row : ltp::ReadHeapOnNode(ctx, node, &subnodes)) {
            ASSERT_LE(row.values.size(), 255u);
            for (const PropertyValue& v : row.values)
                ASSERT_EQ(v.size, v.data ? static_cast<int32_t>(v.data->size()) : 0);
        }
        ltp::ReadPropertyContext(ctx, x, &subnodes, true);
    }
}

} // namespace

namespace {

// A value's bytes survive copies and moves whether they are a view, held inline or owned; a moved-from
// value has none.
TEST(ValueBytes, CopiesAndMovesKeepTheBytesOfEveryKind)
{
    const Buffer backing{1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        ValueBytes value;
        Buffer expected;
    };
    Case cases[] = {
        {"view", ValueBytes::View(backing), backing},
        {"inline", ValueBytes::Small(std::span(backing).first(4)), Buffer{1, 2, 3, 4}},
        {"owned", ValueBytes(Buffer(backing)), backing},
        {"owned and empty", ValueBytes(Buffer{}), Buffer{}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.value);
        const ValueBytes copy = c.value;
        ValueBytes moved = std::move(c.value);
        EXPECT_FALSE(c.value);
        ValueBytes assigned;
        assigned = copy;
        const ValueBytes* const all[] = {&copy, &moved, &assigned};
        for (const ValueBytes* v : all) {
            EXPECT_TRUE(*v == c.expected);
            EXPECT_EQ(v->ToVector(), c.expected);
            EXPECT_EQ((*v)->size(), c.expected.size());
        }
    }
    ValueBytes none;
    EXPECT_FALSE(none);
    EXPECT_TRUE((*none).empty());
    EXPECT_FALSE(none == Buffer{}); // no bytes is not an empty value
}

} // namespace

} // namespace ltpcontexttest
