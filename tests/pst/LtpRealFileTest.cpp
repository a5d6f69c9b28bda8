// Property and table contexts of real mailboxes, read through the Advance Scan's index of the file's
// own B-trees. Expected figures are those pffexport (pff-tools) gives for the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "IndexReader.h"
#include "ReaderSession.h"
#include "ScanTestSupport.h"
#include "TestData.h"
#include "ltp/PropertyContext.h"
#include "ltp/Subnodes.h"

namespace {

using scantest::SilentFrame;

// Reads mailboxes from disk and compares folders, tables, a message with its attachment and
// multi-block heaps with known values, then walks the nodes of the test mailboxes to show that
// reading comes to an end. Mailbox runs the index reader for its Format in the constructor, so the
// node index is filled before a test asks for anything. From there a NID leads to a node, the
// node's subnode block to a flat subnode list, and its data block together with that list to
// property rows. Find and ValueText then take a value out of a row as plain text.
constexpr uint32_t PidTagDisplayName = 0x3001;
constexpr uint32_t PidTagSubject = 0x0037;
constexpr uint32_t PidTagAttachDataBinary = 0x3701;
constexpr uint32_t PidTagAttachLongFilename = 0x3707;
constexpr uint32_t PidTagAttachSize = 0x0E20;

// One mailbox opened and indexed.
template <class Format>
class Mailbox {
public:
    using Ctx = ltp::LtpContext<Format, PstIndex>;

    explicit Mailbox(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY)), m_source(m_fd)
    {
        uint8_t head[12] = {};
        m_source.ReadAt(0, head);
        // The flag has to be set before the reader runs, since the reader is constructed on this
        // frame. Bytes 24 00 at offset 10 give 36 and set it; a head still zero because nothing
        // was read gives 0.
        m_frame.m_bUnicode4kPages = le::U16(head + 10) == 36 ? 1 : 0;
        if constexpr (std::is_same_v<Format, UnicodeFormat>)
            CUnicodePstIndexReader(&m_frame).RunOnSource(m_source, &index);
        else
            CAnsiPstIndexReader(&m_frame).RunOnSource(m_source, &index);
    }
    ~Mailbox()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Returned by value, so a caller can set bSkipAttachmentData, pTrail or a callback on its own
    // context without touching later reads.
    Ctx Context() const { return Ctx(m_source, index); }
    const AdvanceNodeEntry* Node(uint64_t nid) const { return index.nodes.FindFirst(nid); }

    // Dereferences node, so callers check it for null first, as Read does after its lookup.
    AdvanceSubnodeList Subnodes(const AdvanceNodeEntry* node) const
    {
        return ltp::ReadSubnodeTree(Context(), node->pSubnodeBlock);
    }
    // An unknown NID gives an empty list, so callers check the row count before they index into
    // the result.
    PropertyRowList Read(uint64_t nid) const
    {
        const AdvanceNodeEntry* node = Node(nid);
        if (!node)
            return {};
        const AdvanceSubnodeList subnodes = Subnodes(node);
        return ltp::ReadHeapOnNode(Context(), node->pDataBlock, &subnodes);
    }

    PstIndex index;

private:
    SilentFrame m_frame;
    // Must stay declared before m_source, which is constructed from it: members are initialised in
    // declaration order, not in the order of the constructor's list.
    int m_fd;
    FileByteSource m_source;
};

// Gives the first value with this id, or null. The pointer leads into row.values, so the row must
// outlive it.
const PropertyValue* Find(const PropertyRow& row, uint32_t id)
{
    for (const PropertyValue& v : row.values)
        if (v.id == id)
            return &v;
    return nullptr;
}

// The ASCII text of a PT_UNICODE or PT_STRING8 value.
std::string ValueText(const PropertyValue* v)
{
    std::string out;
    // A property that is absent and one without data both give an empty string, so a test for
    // non-empty text also proves that the value was read.
    if (!v || !v->data)
        return out;
    // Of each UTF-16LE unit the low byte alone is kept: 41 00 becomes "A". Characters beyond one
    // byte do not survive, so this suits ASCII expectations only.
    const size_t step = v->type == PT_UNICODE ? 2 : 1;
    for (size_t i = 0; i < v->data->size(); i += step)
        out.push_back(static_cast<char>((*v->data)[i]));
    return out;
}

// Being a set, the result ignores row order and merges equal names; the number of rows is
// therefore checked separately through rowCount.
std::set<std::string> Names(const PropertyRowList& rows)
{
    std::set<std::string> out;
    for (const PropertyRow& row : rows)
        out.insert(ValueText(Find(row, PidTagDisplayName)));
    return out;
}

// The folders and the one message of pstsdk's sample files: the same content, Unicode and ANSI.
template <class Format>
void CheckSample(const std::string& file, const std::string& folder)
{
    SCOPED_TRACE(file);
    // GTEST_SKIP returns from this helper alone, so the calling test still goes on to its other
    // file.
    if (!std::filesystem::exists(testdata::File(file)))
        GTEST_SKIP() << "test data missing";
    Mailbox<Format> m(testdata::File(file));
    ASSERT_TRUE(m.Node(0x21));
    const PropertyRowList store = m.Read(0x21);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_FALSE(ValueText(Find(store[0], PidTagDisplayName)).empty());

    // Root folder 0x122: its hierarchy table (0x12D) lists the four top folders.
    const PropertyRowList top = m.Read(0x12D);
    EXPECT_EQ(Names(top), (std::set<std::string>{"Top of Outlook data file", "Search Root", "SPAM Search Folder 2",
                                                  "ItemProcSearch"}));
    ASSERT_FALSE(top.empty());
    // A row carries the row count of its whole table, so the first row is enough to check it.
    EXPECT_EQ(top[0].rowCount, 4);

    // Under "Top of Outlook data file": two folders; the sample folder holds one message.
    uint64_t topNid = 0, sampleNid = 0;
    m.index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        // The low five bits of a NID are its type, and 0x02 is a folder: 0x122 & 0x1F is 0x02,
        // while 0x12D & 0x1F is 0x0D.
        if ((n->nid & 0x1F) != 0x02)
            return;
        // The rows are a temporary that lives to the end of this statement; ValueText copies the
        // text out before then. With no rows, at(0) throws and the test fails instead of reading
        // out of range.
        const std::string name = ValueText(Find(m.Read(n->nid).at(0), PidTagDisplayName));
        topNid = name == "Top of Outlook data file" ? n->nid : topNid;
        sampleNid = name == folder ? n->nid : sampleNid;
    });
    ASSERT_TRUE(topNid && sampleNid);
    // A folder's tables share its NID except for the type bits. For the root folder, 0x122 without
    // its low five bits is 0x120, which gives 0x12D for the hierarchy table and 0x12E for the
    // contents table.
    EXPECT_EQ(Names(m.Read((topNid & ~0x1Full) | 0x0D)), (std::set<std::string>{"Deleted Items", folder}));
    const PropertyRowList contents = m.Read((sampleNid & ~0x1Full) | 0x0E);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].rowCount, 1);
}

TEST(LtpRealFileTest, SampleFoldersAndTables)
{
    CheckSample<UnicodeFormat>("pstsdk__sample1.pst", "Sample1");
    CheckSample<AnsiFormat>("pstsdk__sample2.pst", "Sample2");
}

// The message of the sample: one recipient, one attachment of 93,142 bytes in an XBLOCK subnode.
template <class Format>
void CheckMessage(const std::string& file)
{
    SCOPED_TRACE(file);
    if (!std::filesystem::exists(testdata::File(file)))
        GTEST_SKIP() << "test data missing";
    Mailbox<Format> m(testdata::File(file));
    const AdvanceNodeEntry* message = nullptr;
    m.index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        // Type 0x04 is a message; the second condition keeps the first one met in the walk.
        if ((n->nid & 0x1F) == 0x04 && !message)
            message = n;
    });
    ASSERT_TRUE(message);
    const AdvanceSubnodeList subnodes = m.Subnodes(message);
    const auto ctx = m.Context();
    const PropertyRowList pc = ltp::ReadHeapOnNode(ctx, message->pDataBlock, &subnodes);
    ASSERT_EQ(pc.size(), 1u);
    EXPECT_FALSE(ValueText(Find(pc[0], PidTagSubject)).empty());

    const auto* recipients = ltp::FindSubnode(&subnodes, 0x692);
    ASSERT_TRUE(recipients);
    // The message's whole list is passed on: it is flat and includes nested trees, so values the
    // table keeps in its own subnodes can be found too.
    const PropertyRowList rrows = ltp::ReadHeapOnNode(ctx, recipients->pDataBlock, &subnodes);
    ASSERT_EQ(rrows.size(), 1u);
    EXPECT_EQ(ValueText(Find(rrows[0], PidTagDisplayName)), "Terry Mahaffey");

    const auto* attachments = ltp::FindSubnode(&subnodes, 0x671);
    ASSERT_TRUE(attachments);
    // The last argument is false for the attachment table and true below for the attachment's own
    // context.
    const PropertyRowList arows = ltp::ReadPropertyContext(ctx, attachments->pDataBlock, &subnodes, false);
    ASSERT_EQ(arows.size(), 1u);
    const PropertyValue* size = Find(arows[0], PidTagAttachSize);
    ASSERT_TRUE(size && size->data);

    // The attachment's own context, by the subnode NID that the table row names (its row id).
    const PropertyValue* rowId = Find(arows[0], 0x67F2); // PidTagLtpRowId
    ASSERT_TRUE(rowId && rowId->data);
    const auto* attach = ltp::FindSubnode(&subnodes, le::U32(rowId->data->data()));
    ASSERT_TRUE(attach);
    for (const bool skip : {false, true}) {
        // A new context for each pass keeps the skip flag of one pass out of the other.
        auto actx = m.Context();
        actx.bSkipAttachmentData = skip;
        const PropertyRowList apc = ltp::ReadPropertyContext(actx, attach->pDataBlock, &subnodes, true);
        ASSERT_EQ(apc.size(), 1u);
        EXPECT_EQ(ValueText(Find(apc[0], PidTagAttachLongFilename)), "leah_thumper.jpg");
        const PropertyValue* data = Find(apc[0], PidTagAttachDataBinary);
        ASSERT_TRUE(data);
        // Skipping drops the bytes, not the property: the entry is still in the row, with size 0
        // and no data.
        EXPECT_EQ(data->size, skip ? 0 : 93142);
        EXPECT_EQ(data->data.has_value(), !skip);
    }
}

TEST(LtpRealFileTest, SampleMessageRecipientsAndAttachment)
{
    CheckMessage<UnicodeFormat>("pstsdk__sample1.pst");
    CheckMessage<AnsiFormat>("pstsdk__sample2.pst");
}

// Heaps spanning several blocks: a message of 103 values on two heap blocks, and a contents table
// of 12 rows on 101 heap blocks (the figures pffexport gives: 7 and 92 items in all).
TEST(LtpRealFileTest, HeapsInXblocks)
{
    struct Case {
        const char* file;
        uint64_t nid;
        size_t pages, rows;
    };
    // The type bits tell the two cases apart: 0x200044 & 0x1F is 0x04, a message, and 0x218E &
    // 0x1F is 0x0E, a contents table.
    for (const Case& c : {Case{"tika-current__testPST.pst", 0x200044, 2, 1},
                          Case{"aspose-net__SampleOstFile.ost", 0x218E, 101, 12}}) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(testdata::File(c.file)))
            GTEST_SKIP() << "test data missing";
        Mailbox<UnicodeFormat> m(testdata::File(c.file));
        const AdvanceNodeEntry* node = m.Node(c.nid);
        ASSERT_TRUE(node && node->pDataBlock);
        // Confirms the premise of the case: an internal block id means that the node's data is a
        // list of blocks, not a single heap block.
        EXPECT_NE(node->pDataBlock->bid & ltp::kBidInternal, 0u);
        EXPECT_EQ(ltp::LoadHeap(m.Context(), node->pDataBlock).size(), c.pages);
        const PropertyRowList rows = m.Read(c.nid);
        ASSERT_EQ(rows.size(), c.rows);
        // A property context counts as a table of one row, so the same check serves both cases.
        EXPECT_EQ(rows[0].rowCount, static_cast<int32_t>(c.rows));
        if (c.rows == 1)
            EXPECT_FALSE(ValueText(Find(rows[0], PidTagSubject)).empty());
        else
            for (const PropertyRow& row : rows)
                EXPECT_GE(row.values.size(), 10u);
    }
}

// Every node of every mailbox: subnode tree, context, and in attachment mode every embedded message,
// followed as the message reader will. Nothing may crash or hang; the totals show that it read.
template <class Format>
size_t ReadEverything(const std::filesystem::path& path, size_t& embedded)
{
    Mailbox<Format> m(path);
    size_t rows = 0;
    m.index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        const AdvanceSubnodeList subnodes = m.Subnodes(n);
        auto ctx = m.Context();
        // Runs before the trail and the callback are set on ctx, so embedded messages are not
        // followed, or counted, by this read.
        rows += ltp::ReadHeapOnNode(ctx, n->pDataBlock, &subnodes).size();
        // One trail per node, so what was followed under one node does not limit the next. It has
        // to outlive the subnode loop below, which uses it through ctx.
        ltp::EmbeddingTrail trail;
        ctx.pTrail = &trail;
        ctx.onEmbeddedMessage = [&](AdvanceSubnodeList&& list, const BlockListEntry& block, ltp::EmbeddingTrail& t) {
            ++embedded;
            auto nested = m.Context();
            nested.pTrail = &t;
            // Handing the callback and the received trail on is what makes the walk recursive: a
            // message inside this one comes back here with the path that led to it.
            nested.onEmbeddedMessage = ctx.onEmbeddedMessage;
            ltp::ReadPropertyContext(nested, &block, &list, false);
            if (const auto* table = ltp::FindSubnode(&list, 0x671))
                for (const PropertyRow& r : ltp::ReadPropertyContext(nested, table->pDataBlock, &list, false))
                    if (const PropertyValue* id = Find(r, 0x67F2); id && id->data)
                        if (const auto* a = ltp::FindSubnode(&list, le::U32(id->data->data())))
                            ltp::ReadPropertyContext(nested, a->pDataBlock, &list, true);
        };
        // Subnodes are all read in attachment mode, whatever they hold, so blocks that are no
        // property context go through the reader as well.
        for (const auto& s : subnodes)
            rows += ltp::ReadPropertyContext(ctx, s.pDataBlock, &subnodes, true).size();
    });
    return rows;
}

TEST(LtpRealFileTest, EveryNodeOfEveryMailboxReads)
{
    size_t files = 0, embedded = 0;
    for (const auto& path : testdata::Mailboxes()) {
        SCOPED_TRACE(path.filename().string());
        uint8_t head[12] = {};
        const int fd = ::open(path.c_str(), O_RDONLY);
        // A header word of 14 at offset 10 selects ANSI, and 23 or more selects Unicode. A failed
        // open or a read of fewer than 12 bytes also takes the Unicode path.
        const bool ansi = fd >= 0 && ::pread(fd, head, sizeof head, 0) == 12 && le::U16(head + 10) < 23;
        if (fd >= 0)
            ::close(fd);
        const size_t rows = ansi ? ReadEverything<AnsiFormat>(path, embedded)
                                 : ReadEverything<UnicodeFormat>(path, embedded);
        // Adds 1 for a mailbox that gave at least one row; one that gave none is not a failure by
        // itself.
        files += rows > 0;
    }
    if (testdata::Available()) {
        EXPECT_GT(files, 30u);
        EXPECT_GT(embedded, 0u); // the files with attached messages hand them on
    }
}

} // namespace
