// The store writer end to end: new stores of both flavours and every encoding, messages with
// recipients, attachments and embedded messages, large values, many items, reopen and append,
// hard delete, refusals; read back through our own reader and the independent ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>

#include <zlib.h>

#include "MkpstReadBack.h"
#include "Ndb.h"
#include "PropertyContextWriter.h"
#include "PstStore.h"
#include "PstTypes.h"
#include "TestData.h"
#include "PstWriterTestSupport.h"
#include "ndb/Layout.h"

namespace writerstoretest {

using namespace writertest;
using pstwriter::Crypt;
using pstwriter::Format;
using pstwriter::Message;
using pstwriter::Nid;
using pstwriter::Property;
using pstwriter::PstStore;
using pstwriter::StoreOptions;

namespace {

// 0x4400 bytes before the first allocation map plus one section of 496 * 8 * 64 bytes: 17,408 +
// 253,952 = 271,360. An empty store therefore holds exactly one section, and any growth adds whole
// sections to this number.
constexpr uint64_t kEmptyStoreSize = 271360;
// The set that the tests pair with a string name (Keywords), while kPsetidCommon is paired with a
// number. Together they cover both kinds of named property.
constexpr pstwriter::Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr pstwriter::Guid kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bytes that depend only on the position and the seed, so a test can rebuild the expected value
// instead of keeping it. i * 31 alone would repeat every 256 bytes; the i / 977 term shifts the
// run, so blocks swapped or read from the wrong offset show up as a difference. With seed 0, byte
// 977 is (30287 + 1) mod 256 = 80.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + i / 977 + seed);
    return v;
}

// The properties of a node, read back by the writer's own reader of its structures.
std::vector<Property> NodeProps(const fs::path& path, Nid nid)
{
    // Opens the file by its path, apart from any PstStore, so it sees only what has reached the
    // disk. The tests here call it after Close for that reason.
    std::string error;
    Format format{};
    auto ndb = pstwriter::OpenNdb(path.string(), format, error);
    EXPECT_TRUE(ndb) << error;
    // The EXPECT has already recorded the failure. An empty list lets the caller go on without a
    // crash: Find then gives nullptr and Int gives -1.
    if (!ndb)
        return {};
    const auto node = ndb->FindNode(nid);
    EXPECT_TRUE(node) << "node " << nid;
    return node ? pstwriter::ReadPropertyContext(*ndb, node->bidData, node->bidSub) : std::vector<Property>{};
}

// The first property with this id, or nullptr. The pointer leads into `props`, so the caller must
// keep that vector in a variable; a pointer into the temporary result of NodeProps would dangle.
const Property* Find(const std::vector<Property>& props, uint16_t id)
{
    auto it = std::find_if(props.begin(), props.end(), [&](const Property& p) { return p.id == id; });
    return it == props.end() ? nullptr : &*it;
}

// Returns -1 when the property is missing or shorter than four bytes, so a test that expects a
// count of 0 still fails when the count was never written.
int32_t Int(const std::vector<Property>& props, uint16_t id)
{
    const Property* p = Find(props, id);
    return p && p->data.size() >= 4 ? static_cast<int32_t>(le::U32(p->data.data())) : -1;
}

// pffexport's items of one folder of the export ("Top of Personal Folders/Inbox").
std::vector<fs::path> ExportedMessages(const fs::path& exportDir, const std::string& folder)
{
    // Looks at one folder level only. A subfolder is reached by its path, as in "Inbox/Projects",
    // and is not counted among its parent's messages because its name does not start with
    // "Message". A missing folder gives an empty list, so the caller's size check fails instead of
    // the iterator throwing.
    std::vector<fs::path> out;
    const fs::path dir = exportDir / "Top of Personal Folders" / folder;
    if (!fs::is_directory(dir))
        return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("Message", 0) == 0)
            out.push_back(e.path());
    // Directory iteration has no defined order. Sorting by name makes messages[0] the lowest
    // numbered export, which tests compare with the first message they added.
    std::sort(out.begin(), out.end());
    return out;
}

// Exports the items into "<dir>/export.export", since pffexport adds the ".export" suffix to its
// target. The target name is fixed, so each scratch directory serves a single export.
fs::path PffExport(const ScratchDir& dir, const fs::path& pst)
{
    const fs::path target = dir / "export";
    std::string out;
    EXPECT_EQ(RunCommand("pffexport -q -m items -t " + Quote(target) + " " + Quote(pst), &out), 0) << out;
    return fs::path(target.string() + ".export");
}

} // namespace

// --- New stores ----------------------------------------------------------------------------------

TEST(WriterStoreTest, EmptyStoresHaveOutlooksSizeAndFolders)
{
    for (Format format : {Format::Unicode, Format::Ansi}) {
        SCOPED_TRACE(format == Format::Ansi ? "ANSI" : "Unicode");
        ScratchDir dir;
        const auto path = dir / "empty.pst";
        auto store = NewStore(path, format);
        ASSERT_TRUE(store);
        // Checked both on the open store and on the closed file below: creating the standard
        // folders must fit in the first section, and Close must not add or cut anything.
        EXPECT_EQ(store->FileSize(), kEmptyStoreSize);
        EXPECT_EQ(store->RootFolder(), 0x122u);
        EXPECT_EQ(store->FindFolder(store->TopOfPersonalFolders(), u"Deleted Items"), store->DeletedItemsFolder());
        std::string error;
        ASSERT_TRUE(store->Close(error)) << error;
        EXPECT_EQ(fs::file_size(path), kEmptyStoreSize);

        const auto bytes = FileBytes(path);
        // The version is a 16-bit little-endian field that follows the 4-byte magic, the 4-byte
        // checksum and the 2-byte client magic, hence offset 4 + 4 + 2 = 10.
        EXPECT_EQ(le::U16(&bytes[10]), format == Format::Ansi ? 14 : 23); // wVer
        mkpsttest::ReadBack back;
        ASSERT_TRUE(back.Read(path, format));
        // Nodes with fixed ids that a new store must already contain. The low five bits of an id
        // are its type: 0x122, 0x8022 and 0x8062 all have type 2, a normal folder. 0x61 is the map
        // of named properties that a later test reads.
        for (Nid nid : {0x21u, 0x61u, 0x122u, 0x8022u, 0x8062u, 0x60Du, 0x60Eu, 0x671u, 0x692u})
            EXPECT_NE(std::find(back.nodes.begin(), back.nodes.end(), nid), back.nodes.end()) << nid;
        // A `continue` and not GTEST_SKIP, which would return from the test in the first pass and
        // leave the ANSI store unchecked.
        if (!Oracles())
            continue;
        std::string info;
        EXPECT_EQ(RunCommand("pffinfo " + Quote(path), &info), 0) << info;
        EXPECT_NE(info.find("Subtree, Wastbox, Common views, Finder"), std::string::npos) << info;
        const auto exported = PffExport(dir, path);
        EXPECT_TRUE(fs::is_directory(exported / "Top of Personal Folders" / "Deleted Items"));
    }
}

TEST(WriterStoreTest, CreateRefusesAnExistingFileAndCompressionWithSmallPages)
{
    ScratchDir dir;
    std::string error;
    { std::ofstream(dir / "taken.pst") << "x"; }
    // The refusal has to come before anything is written: the one byte put into the file above
    // must still be its whole content afterwards.
    EXPECT_FALSE(PstStore::Create((dir / "taken.pst").string(), StoreOptions{}, error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(FileText(dir / "taken.pst"), "x");

    // The format is left at its default, so this also relies on that default being one with
    // 512-byte pages. The refused call must leave no file behind, which the last check of the test
    // looks for.
    StoreOptions compressed;
    compressed.compressBlocks = true; // only with 4 KB pages
    EXPECT_FALSE(PstStore::Create((dir / "c.pst").string(), compressed, error));
    EXPECT_NE(error.find("4 KB pages"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "c.pst"));
}

// --- Messages in every flavour and encoding --------------------------------------------------------

struct Layout {
    // Becomes the suffix of the test's name through the lambda at the instantiation, so it must be
    // unique and may hold only letters, digits and underscores.
    const char* name;
    Format format;
    Crypt crypt;
    bool compress = false;
};

class WriterLayoutTest : public ::testing::TestWithParam<Layout> {};

// Writes one message with each kind of content and one plain message, closes the store, then reads
// it with our reader, pffexport and readpst in turn. Each reader handles fewer layouts than the
// one before, so the test returns early once the remaining tools cannot read the layout.
TEST_P(WriterLayoutTest, MessagesRoundTripThroughEveryReader)
{
    const Layout layout = GetParam();
    ScratchDir dir;
    const auto path = dir / "mail.pst";
    StoreOptions options;
    options.format = layout.format;
    options.crypt = layout.crypt;
    options.compressBlocks = layout.compress;
    std::string createError;
    auto store = PstStore::Create(path.string(), options, createError);
    ASSERT_TRUE(store) << createError;
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    ASSERT_NE(inbox, 0u) << error;

    Message first = Mail(u"Quarterly report", u"Numbers are up.");
    first.recipients.push_back(To(u"Ann Example", u"ann@example.com"));
    first.recipients.push_back(To(u"Bo Example", u"bo@example.com"));
    first.attachments.push_back(ByValue(u"figures.bin", Pattern(30000, 1))); // an XBLOCK of data
    auto inner = std::make_shared<Message>(Mail(u"Forwarded note", u"Inner text"));
    // An attachment inside the embedded message, so the writer has to nest a second level of
    // subnodes below the first message's own attachments.
    inner->attachments.push_back(ByValue(u"inner.txt", {'i', 'n'}));
    pstwriter::Attachment embedded;
    embedded.props.push_back(Property::Unicode(0x3001, u"Forwarded note"));
    embedded.embedded = inner;
    first.attachments.push_back(embedded);
    const Nid firstNid = store->AddMessage(inbox, first, error);
    ASSERT_NE(firstNid, 0u) << error;
    const Nid secondNid = store->AddMessage(inbox, Mail(u"Second mail", u"Short."), error);
    ASSERT_NE(secondNid, 0u) << error;
    ASSERT_TRUE(store->Close(error)) << error;

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, layout.format));
    // Two and not three: the forwarded note belongs to the first message and must not appear as an
    // item of its own. Its subject is checked through embeddedSubjects instead.
    ASSERT_EQ(back.items.size(), 2u);
    const auto& item = back.items.at(firstNid);
    EXPECT_EQ(item.parent, inbox);
    EXPECT_EQ(mkpsttest::SubjectOf(item.item), "Quarterly report");
    ASSERT_TRUE(item.item.messageCore);
    EXPECT_EQ(item.item.messageCore->body, u"Numbers are up.");
    ASSERT_EQ(item.item.recipients.size(), 2u);
    EXPECT_EQ(item.item.recipients[1].emailAddress, u"bo@example.com");
    EXPECT_EQ(item.item.messageCore->displayTo, u"Ann Example; Bo Example"); // computed from the recipients
    // At least one, because only the by-value attachment is compared here. It was added first, so
    // it has index 0 whether or not the reader lists the embedded message as well.
    ASSERT_GE(item.item.attachments.size(), 1u);
    EXPECT_EQ(item.item.attachments[0].data, Pattern(30000, 1));
    EXPECT_EQ(item.embeddedSubjects, std::vector<std::string>{"Forwarded note"});

    // The checks with our own reader are done by now, and a failure among them still counts:
    // skipping leaves out only the comparison with the outside tools.
    if (!Oracles())
        GTEST_SKIP() << "pff-tools or pst-utils are not installed";
    if (layout.compress && layout.crypt != Crypt::None)
        return; // pff-tools decodes a zlib block before inflating it; our reader keeps such blocks unencoded
    const auto exported = PffExport(dir, path);
    const auto messages = ExportedMessages(exported, "Inbox");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(FileText(messages[0] / "OutlookHeaders.txt").find("Quarterly report"), std::string::npos);
    EXPECT_EQ(FileText(messages[0] / "Message.txt"), "Numbers are up.");
    EXPECT_EQ(FileBytes(messages[0] / "Attachments" / "1_figures.bin"), Pattern(30000, 1));
    EXPECT_NE(FileText(messages[0] / "Recipients.txt").find("bo@example.com"), std::string::npos);

    if (layout.compress)
        return; // readpst does not inflate compressed blocks
    std::string out;
    fs::create_directories(dir / "readpst");
    ASSERT_EQ(RunCommand("readpst -q -o " + Quote(dir / "readpst") + " " + Quote(path), &out), 0) << out;
    const std::string mbox = FileText(dir / "readpst" / "Inbox.mbox");
    EXPECT_NE(mbox.find("Subject: Quarterly report"), std::string::npos);
    EXPECT_NE(mbox.find("Subject: Second mail"), std::string::npos);
}

// Compression appears only with the 4 KB page format, since Create refuses it for the others. Both
// 512-byte page formats run with each of the three encodings.
INSTANTIATE_TEST_SUITE_P(Layouts, WriterLayoutTest,
                         ::testing::Values(Layout{"unicode_none", Format::Unicode, Crypt::None},
                                           Layout{"unicode_permute", Format::Unicode, Crypt::Permute},
                                           Layout{"unicode_cyclic", Format::Unicode, Crypt::Cyclic},
                                           Layout{"ansi_none", Format::Ansi, Crypt::None},
                                           Layout{"ansi_permute", Format::Ansi, Crypt::Permute},
                                           Layout{"ansi_cyclic", Format::Ansi, Crypt::Cyclic},
                                           Layout{"unicode4k_none", Format::Unicode4k, Crypt::None},
                                           Layout{"unicode4k_zlib", Format::Unicode4k, Crypt::None, true},
                                           Layout{"unicode4k_zlib_permute", Format::Unicode4k, Crypt::Permute, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An attachment whose bytes are a zlib stream, in a store whose blocks are not encoded: in a store of
// 512-byte pages (ANSI or Unicode) no block is compressed, so its bytes come back as they went in,
// from the kept mail the file's own index leads to and from the deleted one the normal scan finds.
TEST(WriterStoreTest, ZlibStreamsInStoresOfSmallPagesAreData)
{
    // Bytes that do not compress: the stream is larger than a heap keeps, so it starts a block.
    std::mt19937 random(9);
    std::vector<uint8_t> plain(6000);
    for (uint8_t& b : plain)
        b = static_cast<uint8_t>(random());
    // compress2 uses `size` both ways: it goes in as the room in the buffer and comes back as the
    // length of the stream. The resize below drops the unused end, which would otherwise be stored
    // as part of the attachment.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> stream(size);
    ASSERT_EQ(compress2(stream.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6), Z_OK);
    stream.resize(size);
    // Checks what the test depends on: the stream starts with the zlib header of level 6, so a
    // reader that judged blocks by their first bytes would take it for a compressed block, and it
    // is larger than its 6,000 bytes of input.
    ASSERT_TRUE(stream[0] == 0x78 && stream[1] == 0x9C && stream.size() > plain.size());

    for (const Format format : {Format::Unicode, Format::Ansi}) {
        SCOPED_TRACE(format == Format::Ansi ? "ANSI" : "Unicode");
        ScratchDir dir;
        const auto path = dir / "zlib.pst";
        auto store = NewStore(path, format, Crypt::None);
        ASSERT_TRUE(store);
        std::string error;
        const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        Message kept = Mail(u"Kept", u"Body");
        kept.attachments.push_back(ByValue(u"kept.z", stream));
        const Nid keptNid = store->AddMessage(inbox, kept, error);
        ASSERT_NE(keptNid, 0u) << error;
        Message doomed = Mail(u"Deleted", u"Body");
        doomed.attachments.push_back(ByValue(u"deleted.z", stream));
        const Nid doomedNid = store->AddMessage(inbox, doomed, error);
        ASSERT_NE(doomedNid, 0u) << error;
        // Must come before the delete. Otherwise the space of the deleted message could be taken
        // again by later writes, and the sweep below would have no whole message to find.
        store->KeepDeletedBytes(true);
        ASSERT_TRUE(store->DeleteMessage(doomedNid, error)) << error;
        ASSERT_TRUE(store->Close(error)) << error;

        mkpsttest::ReadBack back;
        ASSERT_TRUE(back.Read(path, format));
        const FoundItem& keptItem = back.items.at(keptNid).item;
        ASSERT_EQ(keptItem.attachments.size(), 1u);
        EXPECT_TRUE(keptItem.attachments[0].data == stream);

        // A second reader is needed because the file's index no longer leads to the deleted
        // message. The sweep lists what it recovers in `deleted`, under the node id the message
        // had.
        mkpsttest::NormalScanReadBack sweep;
        ASSERT_TRUE(sweep.Read(path, format));
        ASSERT_TRUE(sweep.deleted.count(doomedNid));
        const FoundItem& doomedItem = sweep.deleted.at(doomedNid);
        ASSERT_EQ(doomedItem.attachments.size(), 1u);
        EXPECT_TRUE(doomedItem.attachments[0].data == stream);
    }
}

// --- Large values and many items -------------------------------------------------------------------

TEST(WriterStoreTest, LargeValuesAreStoredWhole)
{
    ScratchDir dir;
    const auto path = dir / "large.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    // Each line has 5 + 1 + 18 = 24 characters, so the loop stops after 1,667 lines with 40,008
    // characters, or 80,016 bytes of UTF-16. That is far more than one block of at most 8 KB
    // holds, so the body needs several blocks.
    std::u16string body;
    for (int i = 0; body.size() < 40000; ++i)
        body += u"Line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" of a long body.\r\n";
    Message m = Mail(u"Large values", body);
    // A block holds at most 8,176 bytes of data, and an XBLOCK lists at most (8176 - 8) / 8 =
    // 1,021 of them, about 8.3 MB. These 9,437,184 bytes need 1,155 blocks, so a second XBLOCK and
    // an XXBLOCK above the two are required.
    const auto huge = Pattern(9 * 1024 * 1024, 7); // more than one XBLOCK can list: an XXBLOCK
    m.attachments.push_back(ByValue(u"huge.bin", huge));
    const Nid nid = store->AddMessage(inbox, m, error);
    ASSERT_NE(nid, 0u) << error;
    ASSERT_TRUE(store->Close(error)) << error;

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    const auto& item = back.items.at(nid).item;
    ASSERT_TRUE(item.messageCore && item.messageCore->body);
    EXPECT_EQ(item.messageCore->body->size(), body.size());
    ASSERT_EQ(item.attachments.size(), 1u);
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would try to print both vectors when they
    // differ, and these hold nine million bytes each.
    EXPECT_TRUE(item.attachments[0].data == huge);
    if (!Oracles())
        GTEST_SKIP() << "pff-tools is not installed";
    const auto messages = ExportedMessages(PffExport(dir, path), "Inbox");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(FileBytes(messages[0] / "Attachments" / "1_huge.bin") == huge);
}

// Adds enough messages to one folder to force extra levels in both B-trees and several new
// sections in the file, then checks the tree levels, the folder's counters and the number of
// messages read back.
TEST(WriterStoreTest, ManyItemsGrowTheTreesAndTheFile)
{
    ScratchDir dir;
    const auto path = dir / "many.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    constexpr int kCount = 2500;
    uint64_t size = store->FileSize();
    for (int i = 0; i < kCount; ++i) {
        Message m = Mail(u"Mail " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)), u"Body");
        // Bit 0 of the message flags means read. Even numbers get 0 and count as unread, so 2,500
        // messages give the 1,250 unread that the folder must report below.
        m.props.push_back(Property::Int32(0x0E07, i % 2)); // every other one unread
        ASSERT_NE(store->AddMessage(inbox, m, error), 0u) << error;
        // The file may stay the same size from one message to the next, because space left in the
        // last section is used first, but it must not shrink.
        ASSERT_GE(store->FileSize(), size);
        size = store->FileSize();
    }
    EXPECT_GT(size, kEmptyStoreSize);
    EXPECT_EQ((size - 0x4400) % (496 * 8 * 64), 0u); // grown by whole allocation-map sections
    ASSERT_TRUE(store->Close(error)) << error;

    const auto bytes = FileBytes(path);
    const uint64_t nbtRoot = le::U64(&bytes[ndb::HeaderLayout<UnicodeFormat>::ibNbtRoot]);
    const uint64_t bbtRoot = le::U64(&bytes[ndb::HeaderLayout<UnicodeFormat>::ibBbtRoot]);
    // Byte 491 of a 512-byte B-tree page is its level, and 0 marks a leaf. A root of level 1
    // stands directly above the leaves, so level 2 means one more layer of intermediate pages
    // between the root and the leaves.
    EXPECT_GE(bytes[nbtRoot + 491], 1) << "the NBT has intermediate pages";
    EXPECT_GE(bytes[bbtRoot + 491], 2) << "the BBT has two levels of intermediate pages";
    const auto folder = NodeProps(path, inbox);
    EXPECT_EQ(Int(folder, 0x3602), kCount);     // PR_CONTENT_COUNT
    EXPECT_EQ(Int(folder, 0x3603), kCount / 2); // PR_CONTENT_UNREAD

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    EXPECT_EQ(back.items.size(), static_cast<size_t>(kCount));
    if (!Oracles())
        GTEST_SKIP() << "pff-tools is not installed";
    EXPECT_EQ(ExportedMessages(PffExport(dir, path), "Inbox").size(), static_cast<size_t>(kCount));
}

// Checks that a store which is not batched is complete on disk as soon as AddMessage returns:
// nothing may wait for Close. The file is copied and read after each message while the writer
// still has it open.
TEST(WriterStoreTest, FileIsAStoreAfterEveryItem)
{
    ScratchDir dir;
    const auto path = dir / "steps.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    for (size_t i = 1; i <= 4; ++i) {
        Message m = Mail(u"Step mail", u"Body");
        // The attachment grows from 20,000 to 80,000 bytes, so each step needs more new blocks
        // than the one before and cannot simply repeat the same layout.
        m.attachments.push_back(ByValue(u"a.bin", Pattern(20000 * i, static_cast<uint8_t>(i))));
        ASSERT_NE(store->AddMessage(inbox, m, error), 0u) << error;
        // A copy taken now, while the store is still open, is what an interrupted save leaves.
        const auto copy = dir / ("copy" + std::to_string(i) + ".pst");
        fs::copy_file(path, copy);
        mkpsttest::ReadBack back;
        ASSERT_TRUE(back.Read(copy, Format::Unicode));
        EXPECT_EQ(back.items.size(), i);
        if (Oracles()) {
            std::string info;
            EXPECT_EQ(RunCommand("pffinfo " + Quote(copy), &info), 0) << info;
        }
    }
}

// --- Batched stores -----------------------------------------------------------------------------

namespace {
std::unique_ptr<PstStore> NewBatchedStore(const fs::path& path, Format format = Format::Unicode)
{
    pstwriter::StoreOptions o;
    o.format = format;
    o.batched = true;
    std::string error;
    auto store = PstStore::Create(path.string(), o, error);
    EXPECT_TRUE(store) << error;
    return store;
}

// Counts the messages in a copy, so that neither our reader nor pffinfo touches the file the
// writer has open. The result is what another program would find on disk at that moment, not what
// the store holds in memory.
size_t ItemsInCopy(const fs::path& path, const fs::path& copy, Format format)
{
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    mkpsttest::ReadBack back;
    EXPECT_TRUE(back.Read(copy, format)) << copy;
    if (Oracles()) {
        std::string info;
        EXPECT_EQ(RunCommand("pffinfo " + Quote(copy), &info), 0) << info;
    }
    return back.items.size();
}
} // namespace

// A batched store is a whole store at every commit: a copy taken between commits holds what the last
// one saved, a copy after Commit (or Close) everything; the messages read back whole, also from the
// writer's buffer before they reach the file.
TEST(WriterStoreTest, BatchedStoresAreWholeAtEveryCommit)
{
    for (const Format format : {Format::Unicode, Format::Ansi}) {
        SCOPED_TRACE(format == Format::Ansi ? "ansi" : "unicode");
        ScratchDir dir;
        const auto path = dir / "batched.pst";
        auto store = NewBatchedStore(path, format);
        ASSERT_TRUE(store);
        std::string error;
        const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        ASSERT_NE(inbox, 0u) << error;
        std::vector<Nid> added;
        for (size_t i = 0; i < 30; ++i) {
            Message m = Mail(u"Batched mail", u"Body");
            m.attachments.push_back(ByValue(u"a.bin", Pattern(3000 * (i + 1), static_cast<uint8_t>(i))));
            added.push_back(store->AddMessage(inbox, m, error));
            ASSERT_NE(added.back(), 0u) << error;
        }
        // Nothing has been committed at this point, so the read has to be answered from the
        // buffer. The last message has i = 29, which gives an attachment of 3000 * 30 = 90,000
        // bytes with seed 29, the pattern expected below.
        const auto early = store->ReadMessage(added.back(), error);
        ASSERT_TRUE(early) << error;
        ASSERT_EQ(early->attachments.size(), 1u);
        EXPECT_EQ(early->attachments[0].data, Pattern(90000, 29));
        EXPECT_EQ(store->Messages(inbox).size(), 30u);
        // Zero messages, yet the copy must still open: Create has already put a whole empty store
        // on disk, and the 30 messages that the store itself lists are not in it before Commit.
        EXPECT_EQ(ItemsInCopy(path, dir / "before.pst", format), 0u) << "nothing committed yet";
        ASSERT_TRUE(store->Commit(error)) << error;
        EXPECT_EQ(ItemsInCopy(path, dir / "committed.pst", format), 30u);
        ASSERT_TRUE(store->DeleteMessage(added.front(), error)) << error;
        ASSERT_NE(store->AddMessage(inbox, Mail(u"Last", u"Body"), error), 0u) << error;
        EXPECT_EQ(ItemsInCopy(path, dir / "between.pst", format), 30u) << "the delete and add wait for the commit";
        ASSERT_TRUE(store->Close(error)) << error;
        // 30 messages, less the deleted one, plus the one added after it, gives 30 again. The
        // folder's own counter must come to the same number.
        EXPECT_EQ(ItemsInCopy(path, dir / "closed.pst", format), 30u);
        EXPECT_EQ(Int(NodeProps(path, inbox), 0x3602), 30);
        EXPECT_EQ((fs::file_size(path) - 0x4400) % (496 * 8 * 64), 0u) << "the file ends with its last section";
        if (Oracles()) {
            EXPECT_EQ(ExportedMessages(PffExport(dir, path), "Inbox").size(), 30u);
        }
    }
}

// A disk that fills under a batched store (here a file-size limit, in a child process) fails the call
// that needed more room with the system's reason; the store keeps every message saved before it.
TEST(WriterStoreTest, BatchedStoreThatRunsOutOfRoomKeepsEveryMessageBefore)
{
    ScratchDir dir;
    const auto path = dir / "full.pst";
    // The child takes the file-size limit, so the test process keeps its own. The child leaves
    // through _exit on every path: no destructor runs and no test framework code follows, so the
    // scratch directory stays there for the parent to read.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 3 MB for both the soft and the hard limit. With SIGXFSZ ignored, a write past it fails
        // with EFBIG instead of killing the process, and so looks like a full disk to the writer.
        const rlimit limit{3 << 20, 3 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        pstwriter::StoreOptions o;
        o.batched = true;
        std::string error;
        auto store = PstStore::Create(path.string(), o, error);
        if (!store)
            ::_exit(201);
        const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        // Doubles as the exit status, which carries only 8 bits. The loop ends at 200 at the
        // latest, so 0 to 199 are message counts and 201 to 204 stay free to name the step that
        // went wrong.
        int saved = 0;
        for (; saved < 200; ++saved) {
            Message m = Mail(u"Filling mail", u"Body");
            // At most 78 attachments of 40,000 bytes fit in 3 MB, so the limit is reached long
            // before the loop's 200 rounds. Getting through all of them would mean that a failed
            // write went unreported, and the child then exits with 202.
            m.attachments.push_back(ByValue(u"a.bin", Pattern(40000, static_cast<uint8_t>(saved))));
            if (store->AddMessage(inbox, m, error) == 0)
                break;
        }
        if (saved == 200 || error.find(std::strerror(EFBIG)) == std::string::npos)
            ::_exit(202);
        if (store->AddMessage(inbox, Mail(u"After", u"Body"), error) != 0)
            ::_exit(203); // a store that failed takes nothing more
        // Close may succeed or may report the earlier failure again. Any other reason is a new
        // error, which the parent sees as status 204.
        if (!store->Close(error) && error.find("an earlier write failed") == std::string::npos) {
            std::fprintf(stderr, "close: %s\n", error.c_str());
            ::_exit(204);
        }
        ::_exit(saved);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int saved = WEXITSTATUS(status);
    // The lower bound shows that messages were saved before the limit struck. The upper bound also
    // rejects the child's codes 201 to 204, so below this point `saved` is a true count.
    ASSERT_GT(saved, 10);
    ASSERT_LT(saved, 200);
    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    // Exactly the calls that returned an id: a lower number means a reported success was lost, and
    // a higher one that the message whose call failed is in the store all the same.
    EXPECT_EQ(back.items.size(), static_cast<size_t>(saved));
    EXPECT_LE(fs::file_size(path), 3u << 20);
    if (Oracles()) {
        std::string info;
        EXPECT_EQ(RunCommand("pffinfo " + Quote(path), &info), 0) << info;
        EXPECT_EQ(ExportedMessages(PffExport(dir, path), "Inbox").size(), static_cast<size_t>(saved));
    }
}

// --- Reopen, append, delete --------------------------------------------------------------------------

class WriterReopenTest : public ::testing::TestWithParam<Format> {};

// Works on one store in two sessions. The second must find the folder of the first by name, append
// to its contents, and create a subfolder, so the writer has to rebuild its state from the file
// alone.
TEST_P(WriterReopenTest, ReopenedStoreTakesMoreFoldersAndMessages)
{
    const Format format = GetParam();
    ScratchDir dir;
    const auto path = dir / "reopen.pst";
    std::string error;
    Nid inbox = 0;
    {
        auto store = NewStore(path, format);
        ASSERT_TRUE(store);
        inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(store->AddMessage(inbox, Mail(u"Before", u"First session"), error), 0u) << error;
        ASSERT_TRUE(store->Close(error)) << error;
    }
    Nid sub = 0, later = 0;
    {
        auto store = PstStore::Open(path.string(), error);
        ASSERT_TRUE(store) << error;
        // The folder was created as "Inbox", so the lookup has to ignore case. CreateFolder
        // follows the same rule below, where "projects" is refused next to "Projects".
        EXPECT_EQ(store->FindFolder(store->TopOfPersonalFolders(), u"INBOX"), inbox);
        EXPECT_EQ(store->DeletedItemsFolder(), 0x8062u);
        later = store->AddMessage(inbox, Mail(u"After", u"Second session"), error);
        ASSERT_NE(later, 0u) << error;
        sub = store->CreateFolder(inbox, u"Projects", u"IPF.Note", error);
        ASSERT_NE(sub, 0u) << error;
        EXPECT_EQ(store->CreateFolder(inbox, u"projects", u"IPF.Note", error), 0u) << "a second folder of one name";
        ASSERT_NE(store->AddMessage(sub, Mail(u"Nested", u"In a subfolder"), error), 0u) << error;
        ASSERT_TRUE(store->Close(error)) << error;
    }
    const auto folder = NodeProps(path, inbox);
    // Three messages from the first session and one from the second. The message in Projects
    // counts for that folder only, so the Inbox has 4 while the whole file has 5.
    EXPECT_EQ(Int(folder, 0x3602), 4);
    const Property* subfolders = Find(folder, 0x360A);
    ASSERT_TRUE(subfolders);
    // The flag that says a folder has subfolders is a single byte. It has to change to 1 when the
    // first subfolder is created, or programs that rely on it would not show Projects.
    EXPECT_EQ(subfolders->data.at(0), 1);

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, format));
    EXPECT_EQ(back.items.size(), 5u);
    EXPECT_EQ(back.items.at(later).parent, inbox);
    if (!Oracles())
        GTEST_SKIP() << "pff-tools is not installed";
    const auto exported = PffExport(dir, path);
    EXPECT_EQ(ExportedMessages(exported, "Inbox").size(), 4u);
    EXPECT_EQ(ExportedMessages(exported, "Inbox/Projects").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterReopenTest, ::testing::Values(Format::Ansi, Format::Unicode, Format::Unicode4k),
                         [](const auto& info) {
                             return std::string(info.param == Format::Ansi      ? "ansi"
                                                : info.param == Format::Unicode ? "unicode"
                                                                                : "unicode4k");
                         });

// Finds the deleted body by its raw bytes before and after the delete, and looks up its place in
// the allocation map both times. The message must be gone from the tree and the counters, its
// space marked as free, and its bytes unchanged at the same offset.
TEST(WriterStoreTest, HardDeleteFreesTheBlocksAndLeavesTheBytes)
{
    ScratchDir dir;
    const auto path = dir / "delete.pst";
    std::string error;
    const std::string marker = "MARKER-BODY-OF-THE-DELETED-MAIL";
    const std::u16string marker16(marker.begin(), marker.end());
    Nid inbox = 0, doomed = 0, kept = 0;
    {
        auto store = NewStore(path, Format::Unicode, Crypt::None); // plain bytes to look for
        ASSERT_TRUE(store);
        inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        Message m = Mail(u"Doomed", marker16);
        // Makes the deleted message the unread one, so the delete has to lower both counters: the
        // unread count must end at 0 and the message count at 1.
        m.props.push_back(Property::Int32(0x0E07, 0)); // unread
        doomed = store->AddMessage(inbox, m, error);
        kept = store->AddMessage(inbox, Mail(u"Kept", u"Stays"), error);
        ASSERT_TRUE(store->Close(error)) << error;
    }
    // Returns the offset of the first match, or 0 when there is none; 0 cannot be a real match
    // because the file begins with its header. The marker is searched as UTF-16LE, each letter
    // followed by a zero byte, so its 31 letters make a needle of 62 bytes.
    auto find = [&](const std::vector<uint8_t>& bytes) {
        const std::vector<uint8_t> needle = [&] {
            std::vector<uint8_t> n;
            for (char c : marker) {
                n.push_back(static_cast<uint8_t>(c));
                n.push_back(0);
            }
            return n;
        }();
        auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        return it == bytes.end() ? uint64_t{0} : static_cast<uint64_t>(it - bytes.begin());
    };
    // Reads the bit for offset `ib`, which must be at least 0x4400. Each section starts with its
    // own map page, where one bit stands for 64 bytes, highest bit first. For 0x4A00 the section
    // is 0 and the slot 0x600 / 64 = 24, so the bit is the top one of map byte 3.
    auto allocated = [](const std::vector<uint8_t>& bytes, uint64_t ib) {
        const uint64_t section = (ib - 0x4400) / (496 * 8 * 64);
        const uint64_t amap = 0x4400 + section * (496 * 8 * 64);
        const uint64_t slot = (ib - amap) / 64;
        return (bytes[amap + slot / 8] >> (7 - slot % 8)) & 1;
    };
    const auto before = FileBytes(path);
    const uint64_t at = find(before);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(allocated(before, at), 1);
    {
        // KeepDeletedBytes is not called here, so the test also fixes how a store behaves by
        // default: a delete as the last change of a session leaves the body's bytes in place.
        auto store = PstStore::Open(path.string(), error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->DeleteMessage(doomed, error)) << error;
        // Neither refused call may change the store: the counters and the kept message are checked
        // after both of them.
        EXPECT_FALSE(store->DeleteMessage(doomed, error)) << "deleted twice";
        EXPECT_FALSE(store->DeleteMessage(inbox, error)) << "a folder is not a message";
        ASSERT_TRUE(store->Close(error)) << error;
    }
    const auto after = FileBytes(path);
    EXPECT_EQ(find(after), at) << "the bytes stay where they were";
    EXPECT_EQ(allocated(after, at), 0) << "their space is free in the allocation map";
    const auto folder = NodeProps(path, inbox);
    EXPECT_EQ(Int(folder, 0x3602), 1);
    EXPECT_EQ(Int(folder, 0x3603), 0);

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    EXPECT_EQ(std::find(back.nodes.begin(), back.nodes.end(), doomed), back.nodes.end());
    EXPECT_EQ(back.items.count(kept), 1u);
    if (!Oracles())
        GTEST_SKIP() << "pff-tools is not installed";
    const auto messages = ExportedMessages(PffExport(dir, path), "Inbox");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(FileText(messages[0] / "Message.txt"), "Stays");
}

// --- Values, text and names -------------------------------------------------------------------------

TEST(WriterStoreTest, RefusesWhatTheFormatCannotHoldAndStaysUsable)
{
    ScratchDir dir;
    const auto path = dir / "refuse.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);

    // 20 rounds around the innermost message give a chain of 21. Each round makes the chain so far
    // the attachment of a new message, so `deep` ends as the outermost one.
    auto deep = std::make_shared<Message>(Mail(u"Level", u"x"));
    for (int i = 0; i < 20; ++i) {
        auto outer = std::make_shared<Message>(Mail(u"Level", u"x"));
        pstwriter::Attachment a;
        a.embedded = deep;
        outer->attachments.push_back(a);
        deep = outer;
    }
    // The type still says a 4-byte integer, but only 3 bytes are left. Writing it as it stands
    // would give a value that does not match its type, so AddMessage has to refuse it.
    Property shortLong = Property::Int32(0x0E07, 1);
    shortLong.data.pop_back();
    struct Case {
        const char* name;
        Message message;
        Nid folder;
        // A part of the expected message text. It ties each refusal to its own reason, so a case
        // that is refused for some other cause fails the test.
        const char* error;
    } cases[] = {
        {"a fixed value of the wrong size", [&] { Message m = Mail(u"x", u"x"); m.props.push_back(shortLong); return m; }(),
         inbox, "needs 4"},
        {"an unnamed id of the named range", [&] { Message m = Mail(u"x", u"x"); m.props.push_back(Property::Int32(0x8001, 1)); return m; }(),
         inbox, "named"},
        {"embedded messages nested too deep", *deep, inbox, "nested"},
        {"a folder that does not exist", Mail(u"x", u"x"), 0x12345u, "does not exist"},
    };
    // Taken before the refused calls and compared after them: a message has to be checked before
    // any space is given to it, so the file must not have grown.
    const uint64_t size = store->FileSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_EQ(store->AddMessage(c.folder, c.message, error), 0u);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(store->FileSize(), size);
    EXPECT_NE(store->AddMessage(inbox, Mail(u"Fine", u"Still works"), error), 0u) << error;
    ASSERT_TRUE(store->Close(error)) << error;
    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    EXPECT_EQ(back.items.size(), 1u);
}

// Writes a new ANSI store in `codePage` holding `m` in its Inbox; the message's NID, 0 on failure.
Nid WriteOneAnsiMessage(const fs::path& path, uint32_t codePage, const Message& m)
{
    // This function returns a value, so it cannot use gtest's ASSERT macros, which need a void
    // function. It reports through EXPECT and the caller stops on a result of 0.
    auto store = NewStore(path, Format::Ansi, Crypt::Permute, codePage);
    if (!store)
        return 0;
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    const Nid nid = store->AddMessage(inbox, m, error);
    EXPECT_NE(nid, 0u) << error;
    EXPECT_TRUE(store->Close(error)) << error;
    return nid;
}

TEST(WriterStoreTest, AnsiStoresWriteTextInTheirCodePage)
{
    // The store's code page, or the one the message declares (PR_MESSAGE_CODEPAGE) where texts can be
    // kept in it.
    struct Case {
        uint32_t codePage;
        std::u16string subject;
        std::string stored;
        // 0 means that the message declares no code page and the store's is used. A declared 1251
        // or 932 overrides the store's; a declared 65001 does not, so that case expects the bytes
        // of the store's 1251.
        uint32_t declared = 0;
    } cases[] = {
        {1252, u"Caf\u00e9 \u20ac", "Caf\xE9 \x80"},
        {1251, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {1252, u"\u65e5\u672c", "??"}, // characters the code page lacks
        {1252, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2", 1251},
        {1251, u"\u65e5\u672c", "\x93\xFA\x96\x7B", 932},
        {1251, u"\u041f\u0440\u0438", "\xCF\xF0\xE8", 65001}, // UTF-8 is no code page of 8-bit texts here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        ScratchDir dir;
        const auto path = dir / "ansi.pst";
        Message m = Mail(c.subject, u"Body");
        if (c.declared)
            m.props.push_back(Property::Int32(0x3FFD, static_cast<int32_t>(c.declared)));
        const Nid nid = WriteOneAnsiMessage(path, c.codePage, m);
        ASSERT_NE(nid, 0u);
        const auto props = NodeProps(path, nid);
        const Property* subject = Find(props, 0x0037);
        ASSERT_TRUE(subject);
        // An ANSI store keeps text as 8-bit strings although the property was given as UTF-16. The
        // comparison below covers the whole value, so a terminator or padding stored with it would
        // fail too.
        EXPECT_EQ(subject->type, pstwriter::PT_STRING8);
        EXPECT_EQ(std::string(subject->data.begin(), subject->data.end()), c.stored);
    }
}

// ANSI stores in three code pages, read back through our reader: every text of a message (subject,
// body, recipient, attachment name) is the UTF-16 text that went in, decoded in the message's code
// page (the reader's legacy code page stays 1252).
TEST(WriterStoreTest, AnsiTextsReadBackAsTheTextThatWentIn)
{
    struct Case {
        uint32_t codePage;
        // The texts for code page 932 mix half-width katakana, which take one byte, with
        // characters that take two. A reader that assumed one fixed width per character would lose
        // its place in them.
        std::u16string subject, body, name, file;
    } cases[] = {
        {1252, u"Caf\u00E9 d\u00E9j\u00E0 vu \u20AC", u"Cr\u00E8me br\u00FBl\u00E9e\r\nZo\u00EB", u"Ren\u00E9e",
         u"r\u00E9sum\u00E9.txt"},
        {1251, u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440", u"\u0421\u044A\u0435\u0448\u044C \u0435\u0449\u0451",
         u"\u0418\u0432\u0430\u043D", u"\u043E\u0442\u0447\u0451\u0442.doc"},
        {932, u"\u65E5\u672C\u8A9E\u306E\u4EF6\u540D", u"\u672C\u6587\uFF76\uFF80\uFF76\uFF85\r\n\u2460",
         u"\u5C71\u7530\u592A\u90CE", u"\u8CC7\u6599.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        ScratchDir dir;
        const auto path = dir / "ansi.pst";
        Message m = Mail(c.subject, c.body);
        m.props.push_back(Property::Int32(0x3FFD, static_cast<int32_t>(c.codePage))); // PR_MESSAGE_CODEPAGE
        m.recipients.push_back(To(c.name, u"x@example.org"));
        m.attachments.push_back(ByValue(c.file, {1, 2, 3}));
        const Nid nid = WriteOneAnsiMessage(path, c.codePage, m);
        ASSERT_NE(nid, 0u);

        mkpsttest::ReadBack back;
        ASSERT_TRUE(back.Read(path, Format::Ansi));
        const FoundItem& f = back.items.at(nid).item;
        ASSERT_TRUE(f.messageCore && f.messageCore->subject);
        EXPECT_EQ(f.messageCore->subject->text, c.subject);
        EXPECT_EQ(f.messageCore->body, c.body);
        EXPECT_EQ(f.messageCore->sentRepresentingName, u"Sender Name");
        ASSERT_EQ(f.recipients.size(), 1u);
        EXPECT_EQ(f.recipients[0].displayName, c.name);
        ASSERT_EQ(f.attachments.size(), 1u);
        EXPECT_EQ(f.attachments[0].longFileName, c.file);
    }
}

TEST(WriterStoreTest, NamedPropertiesShareTheirIdAcrossMessagesAndSessions)
{
    ScratchDir dir;
    const auto path = dir / "named.pst";
    std::string error;
    // The id is given as 0 because a named property has no fixed one: the store looks up the set
    // and the name in its map and assigns an id from 0x8000 upwards.
    auto withNames = [](const std::u16string& subject) {
        Message m = Mail(subject, u"x");
        m.props.push_back(Property::Int32(0, 1).Named(kPsetidCommon, 0x8514u));  // by number
        m.props.push_back(Property::Unicode(0, u"blue").Named(kPsPublicStrings, u"Keywords")); // by name
        return m;
    };
    Nid first = 0, second = 0, third = 0;
    {
        auto store = NewStore(path);
        ASSERT_TRUE(store);
        const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        first = store->AddMessage(inbox, withNames(u"One"), error);
        second = store->AddMessage(inbox, withNames(u"Two"), error);
        ASSERT_TRUE(store->Close(error)) << error;
    }
    {
        auto store = PstStore::Open(path.string(), error);
        ASSERT_TRUE(store) << error;
        // The third message comes from a new session, so its names have to be found in the map
        // stored in the file. If the map were not read on opening, the same names could get new
        // ids or a second entry.
        third = store->AddMessage(*store->FindFolder(store->TopOfPersonalFolders(), u"Inbox"), withNames(u"Three"), error);
        ASSERT_NE(third, 0u) << error;
        ASSERT_TRUE(store->Close(error)) << error;
    }
    // Collects the ids from 0x8000 up in the order the node lists them. Comparing the whole lists
    // shows that each name kept its own id, not only that the same number of ids was used.
    auto namedIds = [&](Nid nid) {
        std::vector<uint16_t> ids;
        for (const Property& p : NodeProps(path, nid))
            if (p.id >= 0x8000)
                ids.push_back(p.id);
        return ids;
    };
    const auto ids = namedIds(first);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(namedIds(second), ids);
    EXPECT_EQ(namedIds(third), ids);
    // The map lists each name once, in its entry stream of 8 bytes per name.
    const auto map = NodeProps(path, 0x61);
    const Property* entries = Find(map, 0x0003);
    ASSERT_TRUE(entries);
    // In each 8-byte entry, bit 0 of the 16-bit field at offset 4 is set when the name is a string
    // and clear when it is a number. Three messages used one string name, so exactly one such
    // entry may exist.
    size_t keywords = 0;
    for (size_t at = 0; at + 8 <= entries->data.size(); at += 8)
        keywords += (le::U16(&entries->data[at + 4]) & 1) != 0;
    EXPECT_EQ(keywords, 1u);
}

// Gives the subject, a named property and the attachment's data twice. The later value must win
// for the first two, while for the data the attachment's own bytes win over the property.
TEST(WriterStoreTest, AValueGivenTwiceIsStoredOnceAsTheLaterOne)
{
    ScratchDir dir;
    const auto path = dir / "twice.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    Message m = Mail(u"Earlier subject", u"body");
    m.props.push_back(Property::Unicode(0, u"red").Named(kPsPublicStrings, u"Keywords"));
    m.props.push_back(Property::Unicode(0x0037, u"Later subject"));
    m.props.push_back(Property::Unicode(0, u"blue").Named(kPsPublicStrings, u"Keywords")); // the same id once named
    const auto bytes = Pattern(5000, 3);
    pstwriter::Attachment a = ByValue(u"a.bin", bytes);
    a.props.push_back(Property::Binary(0x3701, Pattern(10, 9))); // the attachment's own bytes stand instead
    m.attachments.push_back(a);
    const Nid nid = store->AddMessage(inbox, m, error);
    ASSERT_NE(nid, 0u) << error;
    ASSERT_TRUE(store->Close(error)) << error;

    const auto props = NodeProps(path, nid);
    std::vector<uint16_t> ids;
    for (const Property& p : props)
        ids.push_back(p.id);
    // adjacent_find compares neighbours only. That is enough here because a property context is a
    // tree ordered by id, so two entries with one id would lie side by side.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id stored twice";
    const Property* subject = Find(props, 0x0037);
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->data, Property::Unicode(0x0037, u"Later subject").data);
    const Property* keywords = nullptr;
    // The id that the store gave to the name is not known here, so the property is recognised by
    // the named range and the Unicode string type. It is the only named property in this message.
    for (const Property& p : props)
        if (p.id >= 0x8000 && p.type == 0x001F)
            keywords = &p;
    ASSERT_TRUE(keywords);
    EXPECT_EQ(keywords->data, Property::Unicode(0, u"blue").data);
    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, Format::Unicode));
    const auto& item = back.items.at(nid).item;
    ASSERT_EQ(item.attachments.size(), 1u);
    EXPECT_TRUE(item.attachments[0].data == bytes);
}

TEST(WriterStoreTest, StoresPastTheHeadersFreeMapGetFreeMapPages)
{
    ScratchDir dir;
    const auto path = dir / "fmap.pst";
    auto store = NewStore(path);
    ASSERT_TRUE(store);
    std::string error;
    const Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
    Message m = Mail(u"Beyond 32 MB", u"x");
    // 35,651,584 bytes make more than 140 sections of 253,952 bytes each, so the file has to go
    // well past section 128, where the first free map page outside the header belongs.
    const auto data = Pattern(34 * 1024 * 1024, 3); // past the 128 sections the header's FMap covers
    m.attachments.push_back(ByValue(u"big.bin", data));
    ASSERT_NE(store->AddMessage(inbox, m, error), 0u) << error;
    ASSERT_TRUE(store->Close(error)) << error;

    const auto bytes = FileBytes(path);
    constexpr uint64_t kSection = 496 * 8 * 64;
    const uint64_t section128 = 0x4400 + 128 * kSection;
    // Stops the test before the indexing below could run past the end of a file that did not grow
    // far enough. The three map pages take 0x600 bytes from the start of the section.
    ASSERT_GT(bytes.size(), section128 + 0x600);
    // Byte 496 of a page is the first of its trailer and holds the page type. The three pages
    // follow each other at 0x200 bytes: allocation map, page map, free map.
    EXPECT_EQ(bytes[section128 + 496], ptypeAMap);
    EXPECT_EQ(bytes[section128 + 0x200 + 496], ptypePMap);
    EXPECT_EQ(bytes[section128 + 0x400 + 496], ptypeFMap);
    EXPECT_EQ(bytes[section128], 0xFF) << "the AMap marks its three map pages as taken";
    // Map byte 2 starts at slot 16, and 16 * 64 = 0x400, so its top bit covers the first 64 bytes
    // of the free map page. Byte 0, checked above, covers the first 512 bytes, the allocation map
    // itself.
    EXPECT_EQ(bytes[section128 + 2] & 0x80, 0x80);
    if (!Oracles())
        GTEST_SKIP() << "pff-tools is not installed";
    const auto messages = ExportedMessages(PffExport(dir, path), "Inbox");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(FileBytes(messages[0] / "Attachments" / "1_big.bin") == data);
}

// Shows that the writer can extend stores it did not create. Everything found before must still be
// there: the number of items may rise by exactly one, and the new message must be in the Deleted
// Items folder under the id that AddMessage returned.
TEST(WriterStoreTest, AppendsToStoresOutlookWrote)
{
    if (!testdata::Available())
        GTEST_SKIP() << "the test data is not there";
    struct Case {
        const char* file;
        Format format;
    } cases[] = {{"aspose-java__Outlook.pst", Format::Unicode}, {"pstsdk__test_ansi.pst", Format::Ansi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const auto path = dir / "copy.pst";
        fs::copy_file(testdata::File(c.file), path);
        // The copy can take over a read-only mode from the test data, and Open needs to write to
        // it. Only the copy is changed; the test data stays as it is for other tests.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        mkpsttest::ReadBack before;
        ASSERT_TRUE(before.Read(path, c.format));

        std::string error;
        auto store = PstStore::Open(path.string(), error);
        ASSERT_TRUE(store) << error;
        const Nid folder = store->DeletedItemsFolder();
        const Nid nid = store->AddMessage(folder, Mail(u"Appended later", u"Added to a store Outlook wrote"), error);
        ASSERT_NE(nid, 0u) << error;
        ASSERT_TRUE(store->Close(error)) << error;

        mkpsttest::ReadBack after;
        ASSERT_TRUE(after.Read(path, c.format));
        EXPECT_EQ(after.items.size(), before.items.size() + 1);
        ASSERT_EQ(after.items.count(nid), 1u);
        EXPECT_EQ(after.items.at(nid).parent, folder);
        EXPECT_EQ(mkpsttest::SubjectOf(after.items.at(nid).item), "Appended later");
        if (Oracles()) {
            std::string info;
            EXPECT_EQ(RunCommand("pffinfo " + Quote(path), &info), 0) << info;
        }
    }
}

} // namespace writerstoretest
