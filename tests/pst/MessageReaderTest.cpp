// The message node reader: messages built in memory (recipient flags, embedded messages several levels
// deep, SIBLOCK subnode trees, attachment data), and real messages of the test data read through the
// Advance Scan's index. Expected figures of real files are those pffexport and readpst give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>

#include "IndexReader.h"
#include "MessageReader.h"
#include "NameMap.h"
#include "PstFixture.h"
#include "ReaderSession.h"
#include "ScanTestSupport.h"
#include "TestData.h"
#include "TextSupport.h"

using namespace pstfixture;
using Raw = std::vector<uint8_t>;

namespace {

constexpr uint32_t kAttachNid = 0x8025;     // an attachment's property context
constexpr uint32_t kEmbeddedNid = 0x8A5;    // the embedded message of an attachment
constexpr uint32_t kAttachDataNid = 0x81DF; // an attachment's data

Raw Utf16(const std::string& ascii)
{
    Raw b;
    for (const char c : ascii)
        b = Cat({b, Le(static_cast<uint8_t>(c), 2)});
    return b;
}

// One property of a context: a 4-byte value inline, any other as a heap item, or a subnode's NID.
struct Prop {
    uint16_t id = 0;
    uint16_t type = 0;
    Raw value;
    uint32_t subnode = 0; // the value is this subnode's data
};
Prop Str(uint16_t id, const std::string& text)
{
    return {id, PT_UNICODE, Utf16(text)};
}
Prop Long(uint16_t id, uint32_t v)
{
    return {id, PT_LONG, Le(v, 4)};
}

Raw PcBytes(const std::vector<Prop>& props)
{
    HeapPageBuilder heap;
    Raw records;
    for (const Prop& p : props) {
        const bool inline4 = p.type == PT_LONG || p.type == PT_BOOLEAN || p.type == PT_I2;
        const uint32_t v = p.subnode ? p.subnode : inline4 ? le::U32(p.value.data()) : heap.Add(p.value);
        records = Cat({records, PcRecord(p.id, p.type, v)});
    }
    const uint32_t hidRecords = heap.Add(records);
    const uint32_t hidBth = heap.Add(BthHeader(2, 6, 0, hidRecords));
    return heap.Build(0xBC, hidBth);
}

// A table context of 4-byte cells, one column per property of the first row; a cell of a property
// that a row does not give is 0 (no value).
Raw TcBytes(const std::vector<std::pair<uint16_t, uint16_t>>& columns, const std::vector<std::vector<Prop>>& rows)
{
    HeapPageBuilder heap;
    std::vector<TcColumn> cols;
    for (size_t c = 0; c < columns.size(); ++c)
        cols.push_back({columns[c].first, columns[c].second, static_cast<uint16_t>(4 * c), 4});
    const uint16_t rowSize = static_cast<uint16_t>(4 * columns.size());
    Raw matrix, rowIndex;
    for (size_t r = 0; r < rows.size(); ++r) {
        Raw row(rowSize, 0);
        for (const Prop& p : rows[r])
            for (size_t c = 0; c < columns.size(); ++c)
                if (columns[c].first == p.id)
                    PutLe(row, 4 * c, p.type == PT_LONG ? le::U32(p.value.data()) : heap.Add(p.value), 4);
        matrix = Cat({matrix, row});
        rowIndex = Cat({rowIndex, Le(0x1000 + r, 4), Le(r, 4)});
    }
    const uint32_t hidMatrix = heap.Add(matrix);
    const uint32_t hidIndex = heap.Add(rowIndex);
    const uint32_t hidBth = heap.Add(BthHeader(4, 4, 0, hidIndex));
    return heap.Build(0x7C, heap.Add(TcInfo(cols, rowSize, hidBth, hidMatrix)));
}

std::string SubjectOf(const FoundItem& item)
{
    return testsupport::SubjectUtf8(item, "-");
}

const std::vector<std::pair<uint16_t, uint16_t>> kRecipientColumns{
    {0x0C15, PT_LONG}, {0x3001, PT_UNICODE}, {0x3002, PT_UNICODE}, {0x3003, PT_UNICODE}, {0x39FE, PT_UNICODE}};
const std::vector<std::pair<uint16_t, uint16_t>> kAttachmentColumns{{0x67F2, PT_LONG}, {0x0E20, PT_LONG}};

std::vector<Prop> Recipient(std::optional<uint32_t> type, const std::string& name, const std::string& addrType,
                            const std::string& email)
{
    std::vector<Prop> row;
    if (type)
        row.push_back(Long(0x0C15, *type));
    for (const auto& [id, text] : {std::pair<uint16_t, std::string>{0x3001, name}, {0x3002, addrType}, {0x3003, email}})
        if (!text.empty())
            row.push_back(Str(id, text));
    return row;
}

// Messages built in a block store behind a Unicode PstIndex.
class MessageReaderTest : public ::testing::Test {
protected:
    using Reader = MessageReader<UnicodeFormat, PstIndex>;

    struct Message {
        uint64_t pc = 0;      // its property context
        uint64_t subnodes = 0; // its subnode tree, or 0
    };

    uint64_t Data(const Raw& b)
    {
        const uint64_t bid = m_nextData += 4;
        store.Add(bid, b);
        return bid;
    }
    uint64_t Tree(const std::vector<SlEntry>& entries)
    {
        const uint64_t bid = m_nextTree += 4;
        store.Add(bid, SlBlock(8, entries));
        return bid;
    }
    uint64_t Si(const std::vector<std::pair<uint64_t, uint64_t>>& entries)
    {
        const uint64_t bid = m_nextTree += 4;
        store.Add(bid, SiBlock(8, entries));
        return bid;
    }

    // A mail with `subject`; with `inner`, one attachment holding it as an embedded message.
    Message Mail(const std::string& subject, std::optional<Message> inner = std::nullopt)
    {
        Message m;
        m.pc = Data(PcBytes({Str(0x001A, "IPM.Note"), Str(0x0037, subject)}));
        if (inner) {
            const uint64_t attachPc = Data(PcBytes({Str(0x3707, "inner.msg"), Long(0x3705, 5),
                                                    {0x3701, PT_OBJECT, Cat({Le(kEmbeddedNid, 4), Le(0x40, 4)})}}));
            const uint64_t attachTree = Tree({{kEmbeddedNid, inner->pc, inner->subnodes}});
            const uint64_t table = Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, kAttachNid)}}));
            m.subnodes = Tree({{0x671, table, 0}, {kAttachNid, attachPc, attachTree}});
        }
        return m;
    }

    // Reads the node whose context is `m`; embedded items are collected with their depths.
    std::unique_ptr<FoundItem> Read(const Message& m, RecipientFlags* flags = nullptr)
    {
        const MemoryByteSource source = store.Source();
        ltp::LtpContext<UnicodeFormat, PstIndex> ctx(source, store.index);
        ctx.bSkipAttachmentData = skipAttachmentData;
        ctx.pbEmbeddedMessageRead = &embeddedRead;
        Reader reader(ctx, 1252, [this](std::unique_ptr<FoundItem> item, int depth) {
            embedded.emplace_back(std::move(item), depth);
        });
        AdvanceNodeEntry node;
        node.nid = 0x200024;
        node.pDataBlock = store.Find(m.pc);
        node.pSubnodeBlock = m.subnodes ? store.Find(m.subnodes) : nullptr;
        RecipientFlags local;
        return reader.ReadMessageNode(&node, flags ? *flags : local);
    }

    static std::string Subject(const FoundItem& item) { return SubjectOf(item); }

    // The subnode tree of a message whose one attachment holds the message `embeddedPc` with this
    // same tree as its own: an embedded message that leads back to itself.
    uint64_t LoopTree(uint64_t attachPc, uint64_t table, uint64_t embeddedPc)
    {
        const uint64_t attachTree = m_nextTree + 4;
        const uint64_t messageTree = m_nextTree + 8;
        EXPECT_EQ(Tree({{kEmbeddedNid, embeddedPc, messageTree}}), attachTree);
        EXPECT_EQ(Tree({{0x671, table, 0}, {kAttachNid, attachPc, attachTree}}), messageTree);
        return messageTree;
    }

    BlockStore<PstIndex> store;
    bool skipAttachmentData = false;
    int32_t embeddedRead = 0;
    std::vector<std::pair<std::unique_ptr<FoundItem>, int>> embedded;

private:
    uint64_t m_nextData = 0x1000;
    uint64_t m_nextTree = 0x8002;
};

TEST_F(MessageReaderTest, NoNodeOrNoContextGivesNothing)
{
    const MemoryByteSource source = store.Source();
    ltp::LtpContext<UnicodeFormat, PstIndex> ctx(source, store.index);
    Reader reader(ctx, 1252, nullptr);
    RecipientFlags flags;
    EXPECT_FALSE(reader.ReadMessageNode(nullptr, flags));
    AdvanceNodeEntry node; // no data block
    EXPECT_FALSE(reader.ReadMessageNode(&node, flags));
    EXPECT_FALSE(Read({Data(Raw(64, 0x5A)), 0})); // not a context
}

// Each flag says whether ANY recipient of its type is complete, whatever the order of the rows.
TEST_F(MessageReaderTest, RecipientFlagsFollowAnyCompleteRecipient)
{
    const auto complete = [](std::optional<uint32_t> type) { return Recipient(type, "A", "SMTP", "a@x.test"); };
    const auto noAddrType = [](std::optional<uint32_t> type) { return Recipient(type, "B", "", "b@x.test"); };
    struct Case {
        const char* name;
        std::vector<std::vector<Prop>> rows;
        RecipientFlags expected;
    };
    const std::vector<Case> cases{
        {"complete then incomplete To", {complete(1), noAddrType(1)}, {1, 0, 0, 0}},
        {"incomplete then complete To", {noAddrType(1), complete(1)}, {1, 0, 0, 0}},
        {"only incomplete To", {noAddrType(1), Recipient(1, "", "SMTP", "c@x.test")}, {0, 0, 0, 0}},
        {"Cc, Bcc and originator", {complete(2), complete(3), complete(0)}, {0, 1, 1, 1}},
        {"SMTP address without e-mail address", {{Long(0x0C15, 2), Str(0x3001, "D"), Str(0x3002, "SMTP"),
                                                  Str(0x39FE, "d@x.test")}}, {0, 1, 0, 0}},
        {"type with a flag bit", {complete(0x80000001)}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        m.pc = Data(PcBytes({Str(0x001A, "IPM.Note"), Str(0x0037, "flags")}));
        m.subnodes = Tree({{0x692, Data(TcBytes(kRecipientColumns, c.rows)), 0}});
        RecipientFlags flags;
        const auto item = Read(m, &flags);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->recipients.size(), c.rows.size()); // every row stands in the list, in table order
        EXPECT_EQ(flags.to, c.expected.to);
        EXPECT_EQ(flags.cc, c.expected.cc);
        EXPECT_EQ(flags.bcc, c.expected.bcc);
        EXPECT_EQ(flags.originator, c.expected.originator);
    }
    // The type is kept as stored.
    Message m;
    m.pc = Data(PcBytes({Str(0x0037, "type")}));
    m.subnodes = Tree({{0x692, Data(TcBytes(kRecipientColumns, {complete(0x80000001), complete(std::nullopt)})), 0}});
    const auto item = Read(m);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->recipients[0].recipientType, 0x80000001u);
    EXPECT_EQ(item->recipients[1].recipientType, 0u);
    EXPECT_EQ(*item->recipients[0].emailAddress, u"a@x.test");

    // A table without the type column: type 0, and no flag, complete or not.
    Message untyped;
    untyped.pc = Data(PcBytes({Str(0x0037, "untyped")}));
    untyped.subnodes = Tree({{0x692, Data(TcBytes({kRecipientColumns.begin() + 1, kRecipientColumns.end()},
                                                  {complete(std::nullopt), noAddrType(std::nullopt)})), 0}});
    RecipientFlags flags;
    const auto u = Read(untyped, &flags);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->recipients.size(), 2u);
    EXPECT_EQ(u->recipients[0].recipientType, 0u);
    EXPECT_EQ(flags.originator, 0);
}

// The 8-bit texts of a message's recipients and attachments are read in the message's code page, else
// the file's; an internet code page of the message does not override its own.
TEST_F(MessageReaderTest, RecipientAndAttachmentTextsFollowTheMessagesCodePage)
{
    for (const auto& [codePage, expected] : {std::pair<uint32_t, std::u16string>{0, u"\u00C0"}, {1251, u"\u0410"}}) {
        SCOPED_TRACE(codePage);
        std::vector<Prop> props{Str(0x0037, "code page")};
        if (codePage) {
            props.push_back(Long(0x3FDE, 1253)); // PidTagInternetCodepage
            props.push_back(Long(0x3FFD, codePage)); // PidTagMessageCodepage
        }
        Message m;
        m.pc = Data(PcBytes(props));
        const uint64_t attachment = Data(PcBytes({{0x3707, PT_STRING8, Raw{0xC0, '.', 't', 'x', 't'}}}));
        m.subnodes = Tree({{0x692, Data(TcBytes({{0x3001, PT_STRING8}}, {{{0x3001, PT_STRING8, Raw{0xC0, 0}}}})), 0},
                           {0x671, Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, 0x8025), Long(0x0E20, 1)}})), 0},
                           {0x8025, attachment, 0}});
        const auto item = Read(m);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->recipients.size(), 1u);
        EXPECT_EQ(*item->recipients[0].displayName, expected);
        ASSERT_EQ(item->attachments.size(), 1u);
        EXPECT_EQ(item->attachments[0].longFileName, expected + u".txt");
    }
}

// Attachments of embedded messages nested three deep reach the sink deepest first, each as an item
// of its own; the parent keeps its attachment entry.
TEST_F(MessageReaderTest, EmbeddedMessagesThreeLevelsDeep)
{
    const Message level3 = Mail("level 3");
    const Message level2 = Mail("level 2", level3);
    const Message level1 = Mail("level 1", level2);
    const auto top = Read(Mail("top", level1));
    ASSERT_TRUE(top);
    EXPECT_EQ(Subject(*top), "top");
    ASSERT_EQ(top->attachments.size(), 1u);
    EXPECT_EQ(*top->attachments[0].longFileName, u"inner.msg");
    EXPECT_EQ(top->pAttachmentCursor, &top->attachments[0]);
    ASSERT_EQ(embedded.size(), 3u);
    const std::vector<std::pair<std::string, int>> expected{{"level 3", 3}, {"level 2", 2}, {"level 1", 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Subject(*embedded[i].first), expected[i].first);
        EXPECT_EQ(embedded[i].second, expected[i].second);
        EXPECT_EQ(embedded[i].first->attachments.size(), i == 0 ? 0u : 1u);
        EXPECT_TRUE(embedded[i].first->recipients.empty());
    }
    EXPECT_EQ(embeddedRead, 1);
}

TEST_F(MessageReaderTest, EmbeddingEndsAtTheDepthLimitAndOnACycle)
{
    std::optional<Message> chain;
    for (int i = 0; i < ltp::kMaxEmbeddingDepth + 5; ++i)
        chain = Mail("level " + std::to_string(i), chain);
    ASSERT_TRUE(Read(Mail("top", chain)));
    EXPECT_EQ(embedded.size(), static_cast<size_t>(ltp::kMaxEmbeddingDepth));

    // An attachment whose embedded message is the node's own context, and one whose embedded message
    // holds an attachment naming that same message again.
    embedded.clear();
    Message self = Mail("self");
    const uint64_t attachPc = Data(PcBytes({{0x3701, PT_OBJECT, Cat({Le(kEmbeddedNid, 4), Le(0x40, 4)})}}));
    const uint64_t table = Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, kAttachNid)}}));
    const uint64_t loopTree = LoopTree(attachPc, table, self.pc);
    self.subnodes = loopTree;
    EXPECT_TRUE(Read(self));
    EXPECT_TRUE(embedded.empty());

    embedded.clear();
    Message other = Mail("other");
    const uint64_t otherAttach = Data(PcBytes({{0x3701, PT_OBJECT, Cat({Le(kEmbeddedNid, 4), Le(0x40, 4)})}}));
    const uint64_t otherTable = Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, kAttachNid)}}));
    other.subnodes = LoopTree(otherAttach, otherTable, other.pc);
    const auto top = Read(Mail("top", other));
    ASSERT_TRUE(top);
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(Subject(*embedded[0].first), "other");
}

// A message whose subnode tree is a SIBLOCK over two SLBLOCKs keeps its recipients and attachments.
TEST_F(MessageReaderTest, SiblockSubnodeTree)
{
    Message m;
    m.pc = Data(PcBytes({Str(0x001A, "IPM.Note"), Str(0x0037, "large")}));
    const uint64_t data = Data(Raw(3000, 0x42));
    const uint64_t attachPc = Data(PcBytes({Str(0x3707, "big.bin"), {0x3701, PT_BINARY, {}, kAttachDataNid}}));
    const uint64_t attachTree = Tree({{kAttachDataNid, data, 0}});
    const uint64_t left = Tree({{0x671, Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, kAttachNid), Long(0x0E20, 3100)}})), 0},
                                {0x692, Data(TcBytes(kRecipientColumns, {Recipient(1, "A", "SMTP", "a@x.test")})), 0}});
    const uint64_t right = Tree({{kAttachNid, attachPc, attachTree}});
    m.subnodes = Si({{0x671, left}, {kAttachNid, right}});
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        skipAttachmentData = skip;
        RecipientFlags flags;
        const auto item = Read(m, &flags);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->recipients.size(), 1u);
        EXPECT_EQ(flags.to, 1);
        ASSERT_EQ(item->attachments.size(), 1u);
        const AttachmentEntry& a = item->attachments[0];
        EXPECT_EQ(*a.longFileName, u"big.bin");
        EXPECT_EQ(a.data.has_value(), !skip); // while a load runs, the data waits for whoever needs it
        EXPECT_EQ(a.dataSize, skip ? 3100u : 3000u);
    }
}

// A nested tree's NIDs are its owner's: the recipient table's row matrix may carry the NID of the
// message's body subnode, and an embedded message has its own recipient table.
TEST_F(MessageReaderTest, NestedSubnodeNidsDoNotShadowTheMessagesOwn)
{
    HeapPageBuilder heap; // a recipient table whose row matrix lies in its own subnode 0x81DF
    const Raw row = Cat({Le(1, 4), Raw(12, 0)}); // To; display name in column 2 left empty
    const uint32_t hidIndex = heap.Add(Cat({Le(0x1000, 4), Le(0, 4)}));
    const uint32_t hidBth = heap.Add(BthHeader(4, 4, 0, hidIndex));
    const uint32_t hidInfo = heap.Add(TcInfo({{0x0C15, PT_LONG, 0, 4}, {0x3001, PT_UNICODE, 4, 4}}, 16, hidBth, 0x81DF));
    const uint64_t table = Data(heap.Build(0x7C, hidInfo));
    const uint64_t matrix = Data(row);
    const uint64_t body = Data(Utf16(std::string(600, 'b')));
    Message m;
    m.pc = Data(PcBytes({Str(0x0037, "bodies"), {0x1000, PT_UNICODE, {}, 0x81DF}}));
    m.subnodes = Tree({{0x692, table, Tree({{0x81DF, matrix, 0}})}, {0x81DF, body, 0}});
    const auto item = Read(m);
    ASSERT_TRUE(item && item->messageCore && item->messageCore->body);
    EXPECT_EQ(item->messageCore->body->size(), 600u);
    ASSERT_EQ(item->recipients.size(), 1u);
    EXPECT_EQ(item->recipients[0].recipientType, 1u);

    // The embedded message's recipient table is not the parent's: its rows are its own, and they
    // set none of the flags of the node read.
    embedded.clear();
    Message inner = Mail("inner");
    inner.subnodes = Tree({{0x692, Data(TcBytes(kRecipientColumns, {Recipient(1, "I", "SMTP", "i@x.test")})), 0}});
    RecipientFlags flags;
    const auto outer = Read(Mail("outer", inner), &flags);
    ASSERT_TRUE(outer);
    EXPECT_TRUE(outer->recipients.empty());
    EXPECT_EQ(flags.to, 0);
    ASSERT_EQ(embedded.size(), 1u);
    const auto& rows = embedded[0].first->recipients;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].recipientType, 1u);
    EXPECT_EQ(*rows[0].displayName, u"I");
    EXPECT_EQ(*rows[0].emailAddress, u"i@x.test");
}

TEST_F(MessageReaderTest, AttachmentTableFailuresAndMissingSubnodes)
{
    // No message part and an attachment table that cannot be read: nothing; with a message part: the
    // item without attachments.
    const uint64_t junk = Data(Raw(64, 0x11));
    EXPECT_FALSE(Read({Data(PcBytes({Str(0x3613, "IPF.Note")})), Tree({{0x671, junk, 0}})}));
    const auto withCore = Read({Data(PcBytes({Str(0x0037, "subject")})), Tree({{0x671, junk, 0}})});
    ASSERT_TRUE(withCore);
    EXPECT_TRUE(withCore->attachments.empty());
    // No 0x692 or 0x671: the properties alone.
    const auto plain = Read({Data(PcBytes({Str(0x0037, "plain")})), Tree({{0x1234, junk, 0}})});
    ASSERT_TRUE(plain);
    EXPECT_EQ(Subject(*plain), "plain");
    // Three rows, one of them naming a subnode that is not there: that entry keeps the table's columns.
    Message m;
    m.pc = Data(PcBytes({Str(0x0037, "three")}));
    const uint64_t a = Data(PcBytes({Str(0x3707, "a.txt")}));
    const uint64_t c = Data(PcBytes({Str(0x3707, "c.txt")}));
    m.subnodes = Tree({{0x671, Data(TcBytes(kAttachmentColumns, {{Long(0x67F2, 0x8025), Long(0x0E20, 10)},
                                                                  {Long(0x67F2, 0x8045), Long(0x0E20, 20)},
                                                                  {Long(0x67F2, 0x8065), Long(0x0E20, 30)}})),
                        0},
                       {0x8025, a, 0},
                       {0x8065, c, 0}});
    const auto item = Read(m);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->attachments.size(), 3u);
    EXPECT_EQ(*item->attachments[0].longFileName, u"a.txt");
    EXPECT_FALSE(item->attachments[1].longFileName);
    EXPECT_EQ(item->attachments[1].dataSize, 20u);
    EXPECT_EQ(*item->attachments[2].longFileName, u"c.txt");
}

// The own properties alone read the message's subnode tree only when one of their values lies in a
// subnode: a message whose values all lie in its heap costs one read of the file, its context block.
TEST_F(MessageReaderTest, OwnPropertiesReadTheSubnodeTreeOnlyForAValueInASubnode)
{
    class CountingSource final : public ByteSource {
    public:
        explicit CountingSource(const ByteSource& inner) : m_inner(inner) {}
        uint64_t Size() const override { return m_inner.Size(); }
        uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override
        {
            ++reads;
            return m_inner.ReadAt(offset, out);
        }
        mutable int reads = 0;

    private:
        const ByteSource& m_inner;
    };
    const uint64_t tables = Tree({{0x692, Data(TcBytes(kRecipientColumns, {Recipient(1, "A", "SMTP", "a@x.test")})), 0},
                                  {0x671, Data(Raw(64, 0x11)), 0}});
    const uint64_t body = Data(Utf16(std::string(600, 'b')));
    const std::vector<Prop> inSubnode{Str(0x0037, "subnode"), {0x1000, PT_UNICODE, {}, 0x81DF}};
    const struct {
        const char* name;
        Message message;
        int reads;        // of the file
        size_t bodySize;  // 0: no body
    } cases[] = {
        {"values in the heap", {Data(PcBytes({Str(0x0037, "heap")})), tables}, 1, 0},
        {"body in a subnode", {Data(PcBytes(inSubnode)), Tree({{0x81DF, body, 0}})}, 3, 600},
        {"body in a subnode, tree unreadable", {Data(PcBytes(inSubnode)), Data(Raw(64, 0x11))}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryByteSource memory = store.Source();
        const CountingSource source(memory);
        const ltp::LtpContext<UnicodeFormat, PstIndex> ctx(source, store.index);
        Reader reader(ctx, 1252, nullptr);
        AdvanceNodeEntry node;
        node.nid = 0x200024;
        node.pDataBlock = store.Find(c.message.pc);
        node.pSubnodeBlock = store.Find(c.message.subnodes);
        const auto item = reader.ReadOwnProperties(&node);
        ASSERT_TRUE(item && item->messageCore);
        EXPECT_EQ(source.reads, c.reads);
        EXPECT_TRUE(item->recipients.empty());
        const auto& core = *item->messageCore;
        EXPECT_EQ(core.body ? core.body->size() : 0u, c.bodySize);
    }
}

// --- Real messages

using scantest::SilentFrame;

// A mailbox of the test data indexed, its named-property map loaded, every node readable.
template <class Format>
class RealMailbox {
public:
    explicit RealMailbox(const std::string& name) : m_fd(::open(testdata::File(name).c_str(), O_RDONLY)), m_source(m_fd)
    {
        if constexpr (std::is_same_v<Format, UnicodeFormat>)
            CUnicodePstIndexReader(&m_frame).RunOnSource(m_source, &index);
        else
            CAnsiPstIndexReader(&m_frame).RunOnSource(m_source, &index);
        if (!namemap::ReadAdvanceMap<Format>(&m_source, index, false) || index.namedProps.empty())
            namemap::ReadAdvanceMap<Format>(&m_source, index, true);
    }
    ~RealMailbox() { ::close(m_fd); }

    // Every message node read, by subject; embedded items collected.
    std::unique_ptr<FoundItem> Read(const AdvanceNodeEntry* node, RecipientFlags& flags, bool skip = false)
    {
        ltp::LtpContext<Format, PstIndex> ctx(m_source, index);
        ctx.bSkipAttachmentData = skip;
        MessageReader<Format, PstIndex> reader(ctx, 1252, [this](std::unique_ptr<FoundItem> item, int depth) {
            embedded.emplace_back(std::move(item), depth);
        });
        return reader.ReadMessageNode(node, flags);
    }
    std::vector<std::unique_ptr<FoundItem>> Messages()
    {
        std::vector<std::unique_ptr<FoundItem>> out;
        index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
            RecipientFlags flags;
            if ((n->nid & 0x1F) == 0x04)
                if (auto item = Read(n, flags))
                    out.push_back(std::move(item));
        });
        return out;
    }

    PstIndex index;
    std::vector<std::pair<std::unique_ptr<FoundItem>, int>> embedded;

private:
    SilentFrame m_frame;
    int m_fd;
    FileByteSource m_source;
};

#define SKIP_WITHOUT(file)                                                                                         \
    if (!std::filesystem::exists(testdata::File(file)))                                                            \
    GTEST_SKIP() << "test data missing"

template <class Format>
void CheckSample(const std::string& file)
{
    SCOPED_TRACE(file);
    RealMailbox<Format> m(file);
    const AdvanceNodeEntry* node = m.index.nodes.FindFirst(0x200024);
    ASSERT_TRUE(node);
    for (const bool skip : {false, true}) {
        RecipientFlags flags;
        const auto item = m.Read(node, flags, skip);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->kind, ITEM_KIND_MAIL);
        EXPECT_EQ(*item->messageClass, u"IPM.Note");
        EXPECT_EQ(SubjectOf(*item), "Here is a sample message");
        ASSERT_EQ(item->recipients.size(), 1u);
        EXPECT_EQ(*item->recipients[0].displayName, u"Terry Mahaffey");
        EXPECT_EQ(item->recipients[0].recipientType, 1u);
        EXPECT_EQ(flags.to, 1);
        ASSERT_EQ(item->attachments.size(), 1u);
        const AttachmentEntry& a = item->attachments[0];
        EXPECT_EQ(*a.longFileName, u"leah_thumper.jpg");
        EXPECT_EQ(a.data.has_value(), !skip);
        if (!skip) {
            EXPECT_EQ(a.data->size(), 93142u);
            EXPECT_EQ(a.dataSize, 93142u);
        }
    }
}

TEST(MessageReaderRealFileTest, SampleMessage)
{
    SKIP_WITHOUT("pstsdk__sample1.pst");
    CheckSample<UnicodeFormat>("pstsdk__sample1.pst");
    CheckSample<AnsiFormat>("pstsdk__sample2.pst");
}

TEST(MessageReaderRealFileTest, EmbeddedMessages)
{
    struct Case {
        const char* file;
        const char* subject;
        size_t attachments;
        const char* embeddedSubject;
    };
    for (const Case& c : {Case{"ruby-msg__msgInMsg.pst", "I have attachments!", 2,
                               "Microsoft Outlook \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 \xe3\x83\xa1\xe3\x83\x83"
                               "\xe3\x82\xbb\xe3\x83\xbc\xe3\x82\xb8"},
                          Case{"pstsdk__submessage.pst", "This is a message which has an embedded message attached", 1,
                               "This is an embedded message"}}) {
        SCOPED_TRACE(c.file);
        SKIP_WITHOUT(c.file);
        RealMailbox<UnicodeFormat> m(c.file);
        const auto items = m.Messages();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(SubjectOf(*items[0]), c.subject);
        EXPECT_EQ(items[0]->attachments.size(), c.attachments);
        ASSERT_EQ(m.embedded.size(), 1u);
        EXPECT_EQ(m.embedded[0].second, 1);
        EXPECT_EQ(SubjectOf(*m.embedded[0].first), c.embeddedSubject);
        EXPECT_EQ(m.embedded[0].first->kind, ITEM_KIND_MAIL);
    }
    // msgInMsg's one recipient belongs to the embedded message (pffexport and readpst agree): the
    // parent has none, the embedded message has it.
    RealMailbox<UnicodeFormat> m("ruby-msg__msgInMsg.pst");
    EXPECT_TRUE(m.Messages()[0]->recipients.empty());
    ASSERT_EQ(m.embedded.size(), 1u);
    EXPECT_EQ(m.embedded[0].first->recipients.size(), 1u);
}

TEST(MessageReaderRealFileTest, KindsOfItems)
{
    SKIP_WITHOUT("java-libpst__dist-list.pst");
    RealMailbox<UnicodeFormat> m("java-libpst__dist-list.pst");
    std::map<std::string, const FoundItem*> bySubject;
    const auto items = m.Messages();
    for (const auto& item : items)
        bySubject[SubjectOf(*item)] = item.get();
    ASSERT_TRUE(bySubject.count("contact name 1") && bySubject.count("test dist list") &&
                bySubject.count("Test appointment"));
    EXPECT_EQ(bySubject["contact name 1"]->kind, ITEM_KIND_CONTACT);
    const FoundItem* list = bySubject["test dist list"];
    EXPECT_EQ(list->kind, ITEM_KIND_DISTLIST);
    ASSERT_TRUE(list->memberList);
    EXPECT_FALSE(list->memberList->members8Bit.empty() && list->memberList->membersUtf16.empty());
    const FoundItem* appointment = bySubject["Test appointment"];
    EXPECT_EQ(appointment->kind, ITEM_KIND_APPOINTMENT);
    ASSERT_TRUE(appointment->appointmentPart);
    // Its two exceptions are attached messages of class IPM.OLE.CLASS.{00061055-...}, which the
    // class table makes kind 13 (pffexport exports them as appointments).
    EXPECT_EQ(appointment->attachments.size(), 2u);
    ASSERT_EQ(m.embedded.size(), 2u);
    for (const auto& [e, depth] : m.embedded) {
        EXPECT_EQ(e->kind, ITEM_KIND_OTHER);
        EXPECT_EQ(e->messageClass->rfind(u"IPM.OLE.CLASS.{00061055", 0), 0u);
        EXPECT_EQ(depth, 1);
    }
}

// Messages converted from msgreader's .msg files, and a split file whose body subnode shares its NID
// with the recipient table's row matrix (readpst reads the same).
TEST(MessageReaderRealFileTest, RecipientsAttachmentsAndBodies)
{
    struct Case {
        const char* file;
        size_t recipients, attachments, minBody;
    };
    for (const Case& c : {Case{"ruby-msg__200 recipients.pst", 200, 0, 1}, Case{"ruby-msg__attachAndInline.pst", 1, 2, 1},
                          Case{"aspose-java__Personal folders_part0.pst", 1, 2, 1900}}) {
        SCOPED_TRACE(c.file);
        SKIP_WITHOUT(c.file);
        RealMailbox<UnicodeFormat> m(c.file);
        const auto items = m.Messages();
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0]->recipients.size(), c.recipients);
        EXPECT_EQ(items[0]->attachments.size(), c.attachments);
        ASSERT_TRUE(items[0]->messageCore && items[0]->messageCore->body);
        EXPECT_GE(items[0]->messageCore->body->size(), c.minBody);
    }
}

} // namespace
