// The DBX store: the layout's tree and chains, our reader against undbx on real files, and the
// namespace's folders and messages.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include <fstream>
#include <numeric>

#include "FileContents.h"
#include "DbxLayout.h"
#include "DbxReader.h"
#include "DbxTestSupport.h"
#include "StoreNamespace.h"
#include "TestData.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// Tests a DBX mail store from its bytes up to its folders. The layout tests fill a MemoryImage
// with the Append functions and read it back with the matching Read functions, both whole and
// damaged. The reader test runs ReadFile over real files and compares its results with undbx. The
// namespace tests write folders and messages through IStoreNamespace and then check the files on
// disk with ReadFile, which makes the reader the judge of the writer. They find their store
// through this identity, which must be set up before Initialize is called.
constexpr char kIdentity[] = "{0A1B2C3D-0000-4000-8000-00000000000A}";

std::vector<uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(DbxLayoutTest, TreeKeepsEveryValueInOrderAcrossLevels)
{
    // 51 values fill a node; 5000 need three levels.
    for (const uint32_t count : {1u, 51u, 52u, 2602u, 5000u}) {
        dbx::MemoryImage image = dbx::NewFile(dbx::FileKind::Messages, "Inbox");
        for (uint32_t v = 1; v <= count; ++v)
            ASSERT_TRUE(dbx::AppendToTree(image, 0, v)) << count;
        std::vector<uint32_t> expected(count);
        std::iota(expected.begin(), expected.end(), 1u);
        EXPECT_EQ(dbx::ReadTree(image, 0), expected) << count;
        // The header keeps its own count of the values, which has to grow with each append and not
        // only match at the first level.
        EXPECT_EQ(image.ReadU32(dbx::kHdrTreeCounts), count);
    }
}

TEST(DbxLayoutTest, DataChainsAndInfoObjectsReadBack)
{
    dbx::MemoryImage image = dbx::NewFile(dbx::FileKind::Messages, "Inbox");
    // The sizes step over the 0x200 boundary by one byte, and 70000 needs a long chain. Even no
    // bytes at all must get an address, since 0 means failure below.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{0x200}, size_t{0x201}, size_t{70000}}) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + size);
        const uint32_t at = dbx::AppendDataChain(image, bytes);
        ASSERT_NE(at, 0u);
        EXPECT_EQ(dbx::ReadDataChain(image, at), bytes) << size;
    }
    dbx::InfoBuilder info;
    info.Number(dbx::message::kId, 7).Number(dbx::message::kSize, 0x12345678).Text(dbx::message::kSubject, "Hello");
    info.FileTime(dbx::message::kSentTime, 0x01D7EF132872FAC0ull);
    const uint32_t at = dbx::AppendObject(image, info.Build(0));
    const auto values = dbx::ReadInfo(image, at);
    ASSERT_TRUE(values);
    EXPECT_EQ(dbx::InfoNumber(*values, dbx::message::kId), 7u);
    EXPECT_EQ(dbx::InfoNumber(*values, dbx::message::kSize), 0x12345678u); // too wide to be direct
    EXPECT_EQ(dbx::InfoText(*values, dbx::message::kSubject), "Hello");
    EXPECT_EQ(dbx::InfoFileTime(*values, dbx::message::kSentTime), 0x01D7EF132872FAC0ull);
}

// Damage that must give a partial result, never a hang or a crash.
TEST(DbxLayoutTest, DamagedFilesReadPartially)
{
    struct Case {
        const char* name;
        // Gets the finished image, the address of the tree's root node and that of the first
        // message's info object.
        std::function<void(dbx::MemoryImage&, uint32_t root, uint32_t message)> damage;
        // How many of the three messages must survive. Damage to one info object costs only that
        // message, while a root that can't be used costs them all.
        size_t messages;
    };
    const Case cases[] = {
        {"intact", [](auto&, uint32_t, uint32_t) {}, 3},
        {"node is its own child", [](auto& image, uint32_t root, uint32_t) { image.WriteU32(root + 8, root); }, 3},
        {"entry count above the maximum", [](auto& image, uint32_t root, uint32_t) {
             // Sets the entry count to 255, where a node holds at most 51. The whole node is then
             // refused instead of being read up to the limit.
             image.Write(root + 17, std::vector<uint8_t>{0xFF});
         }, 0},
        {"root outside the file", [](auto& image, uint32_t, uint32_t) { image.WriteU32(dbx::kHdrTreeRoots, 0x7FFFFFF0); }, 0},
        {"info marker wrong", [](auto& image, uint32_t, uint32_t message) { image.WriteU32(message, 1); }, 2},
        {"info body past the end", [](auto& image, uint32_t, uint32_t message) { image.WriteU32(message + 4, 0xFFFFFF); }, 2},
    };
    for (const Case& c : cases) {
        dbx::MemoryImage image = dbx::NewFile(dbx::FileKind::Messages, "Inbox");
        uint32_t first = 0;
        for (int i = 0; i < 3; ++i) {
            // Built from the inside out: the info object needs the address of the data, and the
            // tree needs the address of the info object.
            const uint32_t data = dbx::AppendDataChain(image, Bytes("Subject: x\r\n\r\nbody"));
            dbx::InfoBuilder info;
            info.Number(dbx::message::kId, static_cast<uint32_t>(i + 1)).Number(dbx::message::kDataAddress, data);
            const uint32_t at = dbx::AppendObject(image, info.Build(0));
            // Keeps the address of the first message only; 0 can mark it as unset because no
            // object lies at address 0.
            first = first ? first : at;
            ASSERT_TRUE(dbx::AppendToTree(image, 0, at));
        }
        // The root is read from the header only now, after the last append, so the damage hits the
        // node in use.
        c.damage(image, image.ReadU32(dbx::kHdrTreeRoots), first);
        EXPECT_EQ(dbx::ReadContents(image).messages.size(), c.messages) << c.name;
    }
    // A data chain that loops back on itself ends.
    dbx::MemoryImage image = dbx::NewFile(dbx::FileKind::Messages, "Inbox");
    const uint32_t at = dbx::AppendDataChain(image, std::vector<uint8_t>(0x400, 'a'));
    // Makes the second block name the first as its successor. Reading must stop after both blocks,
    // with the 0x400 bytes it has, and not go round again.
    image.WriteU32(at + dbx::kDataBlockSize + 12, at);
    EXPECT_EQ(dbx::ReadDataChain(image, at).size(), 0x400u);
}

// The test data's four files: our reader finds as many messages as undbx extracts, with the same bytes.
TEST(DbxReaderTest, RealFilesReadToUndbxCounts)
{
    struct Case {
        const char* file;
        dbx::FileKind kind;
        size_t messages;
        size_t folders;
    };
    // A file of another kind still reads successfully; it just has no messages or folders.
    const Case cases[] = {
        {"DbxOutlookExpress__Inbox.dbx", dbx::FileKind::Messages, 1, 0},
        {"DbxOutlookExpress__Outbox.dbx", dbx::FileKind::Messages, 0, 0},
        {"DbxOutlookExpress__Folders.dbx", dbx::FileKind::Folders, 0, 8},
        {"DbxOutlookExpress__Offline.dbx", dbx::FileKind::Other, 0, 0},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        const fs::path source = fs::path(QUORVAN_TESTDATA_DIR) / c.file;
        ASSERT_TRUE(fs::exists(source)) << source;
        const auto contents = dbx::ReadFile(source.string());
        ASSERT_TRUE(contents) << c.file;
        EXPECT_EQ(contents->kind, c.kind) << c.file;
        EXPECT_EQ(contents->messages.size(), c.messages) << c.file;
        EXPECT_EQ(contents->folders.size(), c.folders) << c.file;
        // A negative count means there is nothing to compare with, so the expected numbers of the
        // table then stand alone.
        const int undbx = dbxtest::UndbxCount(source, scratch.Path());
        if (undbx >= 0) {
            EXPECT_EQ(static_cast<size_t>(undbx), c.messages) << c.file;
        }
        if (undbx == 1) {
            // The extracted messages lie in a folder named after the file without its extension.
            // The order of a directory listing isn't fixed, so bytes are compared only when there
            // is a single message.
            const fs::path extractedFile = fs::directory_iterator(scratch / fs::path(c.file).stem().string())->path();
            const std::vector<uint8_t> extracted = testsupport::FileBytes(extractedFile);
            EXPECT_EQ(contents->messages.front().bytes, extracted);
        }
    }
    const auto folders = dbx::ReadFile((fs::path(QUORVAN_TESTDATA_DIR) / "DbxOutlookExpress__Folders.dbx").string());
    std::map<std::string, std::string> files;
    // Looking up a missing name in this map gives an empty file name, so the comparisons below
    // fail cleanly without stopping the test.
    for (const auto& folder : folders->folders)
        files[folder.name] = folder.fileName;
    EXPECT_EQ(files["Inbox"], "Inbox.dbx");
    EXPECT_EQ(files["Outbox"], "Outbox.dbx");
    EXPECT_TRUE(files.count("Deleted Items"));
}

// Points the identity at a scratch directory before each test. A new fixture object is made for
// every test, so none sees the folders of another. Identities are cleared first as well as
// afterwards, in case an earlier run left one behind.
class StoreNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbxtest::ClearIdentities();
        dbxtest::UseIdentity(kIdentity, QString::fromStdString(m_root.Path().string()));
    }
    void TearDown() override { dbxtest::ClearIdentities(); }

    std::unique_ptr<IStoreNamespace> Open()
    {
        std::unique_ptr<IStoreNamespace> store;
        // EXPECT is used because the ASSERT macros return without a value and can't stand in a
        // function that returns one.
        EXPECT_EQ(IStoreNamespace::Create(&store), S_OK);
        EXPECT_EQ(store->Initialize(nullptr, 1), S_OK);
        return store;
    }

    ScratchDir m_root{"store"};
};

TEST_F(StoreNamespaceTest, FoldersHaveOwnFilesAndAnExistingNameGivesItsId)
{
    auto store = Open();
    std::array<char, 260> directory{};
    ASSERT_EQ(store->GetDirectory(directory), S_OK);
    EXPECT_EQ(std::string(directory.data()), m_root.Path().string());
    // Three characters can't hold the path: the call must fail, with a negative HRESULT, instead
    // of handing back a cut path.
    EXPECT_LT(store->GetDirectory(std::span(directory).first(3)), 0);

    FOLDERID inbox = 0, again = 0, work = 0, inner = 0, other = 0;
    ASSERT_EQ(store->CreateFolder(FOLDERID_ROOT, "Inbox", 0, &inbox), S_OK);
    ASSERT_EQ(store->CreateFolder(FOLDERID_ROOT, "Inbox", 0, &again), S_OK);
    EXPECT_EQ(again, inbox);
    ASSERT_EQ(store->CreateFolder(inbox, "Work", 0, &work), S_OK);
    // Names are compared within one parent, so an Inbox below Work is a new folder, unlike the
    // repeated one at the root.
    ASSERT_EQ(store->CreateFolder(work, "Inbox", 0, &inner), S_OK);
    EXPECT_NE(inner, inbox);
    // A name the file system cannot hold still gets a file of its own.
    ASSERT_EQ(store->CreateFolder(FOLDERID_ROOT, "a/b:..", 0, &other), S_OK);
    // The refused calls get the same variable, which is used as a key further down, so they must
    // leave the id in it unchanged.
    EXPECT_LT(store->CreateFolder(999, "Orphan", 0, &other), 0);
    EXPECT_LT(store->CreateFolder(FOLDERID_ROOT, "", 0, &other), 0);

    // A second namespace reads the same hierarchy.
    auto second = Open();
    FOLDERID seen = 0;
    ASSERT_EQ(second->CreateFolder(inbox, "Work", 0, &seen), S_OK);
    EXPECT_EQ(seen, work);

    const auto folders = dbx::ReadFile((m_root / "Folders.dbx").string());
    ASSERT_TRUE(folders);
    std::map<uint32_t, dbx::FolderRecord> byId;
    for (const auto& folder : folders->folders)
        byId[folder.id] = folder;
    // Inbox, Work, the inner Inbox and the oddly named one; the repeated and the refused calls
    // added nothing.
    ASSERT_EQ(byId.size(), 4u);
    EXPECT_EQ(byId[inbox].fileName, "Inbox.dbx");
    EXPECT_EQ(byId[inbox].parentId, FOLDERID_ROOT);
    EXPECT_EQ(byId[work].parentId, inbox);
    // All folder files lie side by side in the store's root whatever their parents, so the second
    // Inbox needs a number to keep its file apart.
    EXPECT_EQ(byId[inner].fileName, "Inbox1.dbx");
    EXPECT_EQ(byId[inner].parentId, work);
    // No slash, colon or dot of the folder's name reaches the file name, so it can't lead to
    // another directory.
    EXPECT_EQ(byId[other].fileName, "a_b__.dbx");
    // Every folder has a readable message file from the moment it is created, before anything is
    // stored in it.
    for (const auto& [id, folder] : byId)
        EXPECT_EQ(dbx::ReadFile((m_root / folder.fileName).string())->kind, dbx::FileKind::Messages) << folder.name;

    std::shared_ptr<IStoreFolder> folder;
    EXPECT_LT(store->OpenFolder(FOLDERID_ROOT, 0, &folder), 0); // the root keeps no messages
    EXPECT_EQ(store->OpenFolder(inner, 0, &folder), S_OK);
}

TEST_F(StoreNamespaceTest, MessagesAreStoredInTheirFolderFile)
{
    auto store = Open();
    FOLDERID inbox = 0, work = 0;
    ASSERT_EQ(store->CreateFolder(FOLDERID_ROOT, "Inbox", 0, &inbox), S_OK);
    ASSERT_EQ(store->CreateFolder(inbox, "Work", 0, &work), S_OK);
    std::shared_ptr<IStoreFolder> folder;
    ASSERT_EQ(store->OpenFolder(work, 0, &folder), S_OK);
    std::vector<std::string> mails;
    // 60 messages are more than the 51 values one tree node holds, so the folder's tree has to
    // split on the way.
    for (int i = 0; i < 60; ++i) {
        mails.push_back(dbxtest::BuildMail("m" + std::to_string(i), "Mail " + std::to_string(i), i, i % 3));
        std::unique_ptr<CStoreStream> stream;
        MESSAGEID id = 0;
        ASSERT_EQ(folder->CreateStream(nullptr, 0, &stream, &id), S_OK);
        // Ids start at 1 and rise by one in each folder file.
        EXPECT_EQ(id, static_cast<MESSAGEID>(i + 1));
        ULONG written = 0;
        ASSERT_EQ(stream->Write(mails.back().data(), static_cast<ULONG>(mails.back().size()), &written), S_OK);
        // Commit gets the id that CreateStream gave out. The test still owns the stream, which
        // lives until the end of this pass.
        ASSERT_EQ(folder->CommitStream(nullptr, 0, 0, stream.get(), id, nullptr), S_OK);
    }
    // Read while the store and folder are still open, so a commit must have reached the file by
    // the time it returns.
    const auto contents = dbx::ReadFile((m_root / "Work.dbx").string());
    ASSERT_EQ(contents->messages.size(), mails.size());
    for (size_t i = 0; i < mails.size(); ++i) {
        // Messages come back in the order of their commits and byte for byte as written.
        EXPECT_EQ(contents->messages[i].bytes, Bytes(mails[i]));
        EXPECT_EQ(contents->messages[i].subject, "Mail " + std::to_string(i));
        EXPECT_EQ(contents->messages[i].senderAddress, "sender" + std::to_string(i) + "@example.org");
    }
    EXPECT_TRUE(dbx::ReadFile((m_root / "Inbox.dbx").string())->messages.empty());
    ScratchDir out("undbx");
    const int undbx = dbxtest::UndbxCount(m_root / "Work.dbx", out.Path());
    if (undbx >= 0) {
        EXPECT_EQ(undbx, 60);
    }
}

// Initialize opens only the store of a well-formed identity with an absolute store root.
TEST_F(StoreNamespaceTest, InitializeRefusesWhatNamesNoStore)
{
    struct Case {
        const char* name;
        // An empty id sets up no identity at all, and an empty store root leaves the store in the
        // identity's own folder.
        QString lastUserId;
        QString storeRoot;
        bool accepted;
    };
    const QString id = kIdentity;
    // The id becomes a directory name below the identities folder, which is why its form matters.
    const Case cases[] = {
        {"store root", id, QString::fromStdString(m_root.Path().string()), true},
        {"identity's own folder", id, QString(), true},
        {"no identity", QString(), QString(), false},
        {"id that climbs", QStringLiteral("../../etc"), QString(), false},
        {"relative store root", id, QStringLiteral("relative/store"), false},
    };
    for (const Case& c : cases) {
        // Each case starts from nothing, so an identity accepted before can't make a later case
        // pass.
        dbxtest::ClearIdentities();
        if (!c.lastUserId.isEmpty())
            dbxtest::UseIdentity(c.lastUserId, c.storeRoot);
        std::unique_ptr<IStoreNamespace> store;
        ASSERT_EQ(IStoreNamespace::Create(&store), S_OK);
        EXPECT_EQ(store->Initialize(nullptr, 1) >= 0, c.accepted) << c.name;
        FOLDERID folder = 0;
        if (!c.accepted) {
            // A namespace that was refused must stay unusable and not create folders in some other
            // place.
            EXPECT_LT(store->CreateFolder(FOLDERID_ROOT, "Inbox", 0, &folder), 0) << c.name;
        }
    }
    // Only the second case, accepted without a store root, leads here. The folder it made stays on
    // disk although the identities were cleared since.
    const fs::path own = fs::path(StoreIdentitiesFolder().q().toStdString()) / kIdentity;
    EXPECT_TRUE(fs::is_directory(own / "Mail"));
}

} // namespace
