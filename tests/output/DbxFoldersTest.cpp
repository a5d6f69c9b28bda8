// The engines' DBX output: the temporary identity, the folder chains with their reservation files,
// and mails stored into the open folder, read back by our reader and by undbx.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <fstream>

#include "ItemOutputs.h"
#include "DbxFolders.h"
#include "DbxReader.h"
#include "DbxTestSupport.h"
#include "MainFrm.h"
#include "ScanEngine.h"
#include "StoreNamespace.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

// Drives one engine and one frame against a scratch output folder and records message boxes
// instead of showing them. Identities and the store code page live outside the fixture, so they
// are reset around each test.
class DbxFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbxtest::ClearIdentities();
        // Stands in for the message box: the text is kept for the test to compare, and the caption
        // is checked on every call.
        m_frame.m_dbxOutput.pfnSystemMessageBox = [this](const CString& text, const CString& caption) {
            m_boxes.push_back(text.q().toStdString());
            EXPECT_EQ(caption.q(), QStringLiteral("Quorvan Taldrin Brevanto"));
        };
        m_engine.m_pSession = &m_frame;
        m_engine.m_strOutputRoot = CString(QString::fromStdString(m_output.Path().string()) + u'/');
        m_frame.m_nPstFormat = 2;
    }
    void TearDown() override
    {
        // Also runs after a failed ASSERT; when the test has already put the identity back, this
        // second call changes nothing.
        RestoreDbxIdentity(m_frame);
        // Undoes the code page switch of the CJK test, which would otherwise reach the tests after
        // it.
        SetStoreAnsiCodePage(1252);
        dbxtest::ClearIdentities();
    }

    // Sets the folder path, topmost first, and makes its folders.
    void MakeFolders(std::vector<std::string> path)
    {
        m_engine.m_pFolderPaths.clear();
        // Pushed from the deepest name up, so for Inbox, Work, 2012 the topmost "Inbox" goes in
        // last.
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            ScanEngine::PushFolderName(m_engine.m_pFolderPaths, *it);
        m_engine.CreateDbxFolders();
    }

    // Hands over a view of the mail's bytes for the folder that MakeFolders opened last; false
    // means the mail was not stored.
    bool Store(const std::string& mail)
    {
        return StoreMessageInDbxFolder(m_frame, std::span(reinterpret_cast<const uint8_t*>(mail.data()), mail.size()));
    }

    // Reads Folders.dbx from disk on each call, so checks see what was written and not what the
    // frame holds in memory. An unreadable file gives an empty map.
    std::map<uint32_t, dbx::FolderRecord> Folders() const
    {
        std::map<uint32_t, dbx::FolderRecord> byId;
        if (const auto contents = dbx::ReadFile((m_output / "Folders.dbx").string()))
            for (const auto& folder : contents->folders)
                byId[folder.id] = folder;
        return byId;
    }

    // The store path of a folder ("Inbox/Work/2012") by climbing its parents.
    static std::string PathOf(const std::map<uint32_t, dbx::FolderRecord>& folders, uint32_t id)
    {
        std::string path;
        // Parent id 0 ends the climb: "2012" becomes "Work/2012", then "Inbox/Work/2012". The
        // limit of 16 stops a loop of parents, and at() throws on a parent that is not listed.
        for (int depth = 0; id != 0 && depth < 16; ++depth) {
            const auto& folder = folders.at(id);
            path = path.empty() ? folder.name : folder.name + "/" + path;
            id = folder.parentId;
        }
        return path;
    }

    // An empty result means that no folder is open.
    std::string OpenFolderFile() const
    {
        return m_frame.m_pDbxFolder ? fs::path(m_frame.m_pDbxFolder->FilePath()).filename().string() : std::string();
    }

    // Comes before the engine so that it outlives it; the engine keeps a pointer to it.
    CMainFrame m_frame{&ItemOutputs::Instance()};
    ScanEngineUnicode m_engine{&ItemOutputs::Instance()};
    ScratchDir m_output{"output"};
    std::vector<std::string> m_boxes;
};

TEST_F(DbxFoldersTest, IdentityIsMadeAndPutBackAsItWas)
{
    struct Case {
        const char* name;
        std::map<QString, QString> before;
    };
    // The user's last and default ids differ, so a restore that mixed up the two would show.
    const Case cases[] = {
        {"no identities", {}},
        {"a user identity",
         {{"Last User ID", "{11111111-2222-3333-4444-555555555555}"},
          {"Default User ID", "{99999999-2222-3333-4444-555555555555}"},
          {"{11111111-2222-3333-4444-555555555555}/Username", "Main Identity"}}},
    };
    for (const Case& c : cases) {
        dbxtest::ClearIdentities();
        for (const auto& [key, value] : c.before)
            dbxtest::SetIdentityValue(key, value);
        // The snapshot is compared as a whole map after the restore, which catches values left
        // over from the temporary identity as well as lost ones.
        const auto before = dbxtest::Identities();
        ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot)) << c.name;
        const QString id = m_frame.m_strTempIdentityId.q();
        EXPECT_TRUE(IsIdentityId(m_frame.m_strTempIdentityId));
        EXPECT_EQ(id, id.toUpper());
        // Not const, because operator[] adds an empty value for a missing key; a missing entry
        // then fails its check instead of throwing.
        auto during = dbxtest::Identities();
        EXPECT_EQ(during["Last User ID"], id) << c.name;
        EXPECT_EQ(during[id + "/Username"], "TempIdentity");
        EXPECT_EQ(during[id + "/Software/Microsoft/Outlook Express/5.0/Store Root"], m_engine.m_strOutputRoot.q());
        // The folder the store made for the new identity is gone.
        EXPECT_FALSE(fs::exists(fs::path(StoreIdentitiesFolder().q().toStdString()) / id.toStdString())) << c.name;
        RestoreDbxIdentity(m_frame);
        EXPECT_EQ(dbxtest::Identities(), before) << c.name;
        RestoreDbxIdentity(m_frame); // nothing is left to put back
        EXPECT_EQ(dbxtest::Identities(), before) << c.name;
    }
    // The mailbox reset puts it back too, whatever the save format says by then.
    dbxtest::ClearIdentities();
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    m_frame.m_nSaveFormat = -1;
    m_frame.ResetMailbox();
    EXPECT_TRUE(dbxtest::Identities().empty());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DbxFoldersTest, RefusedInitializeShowsItsBoxAndRestoresTheIdentity)
{
    dbxtest::SetIdentityValue("Last User ID", "{11111111-2222-3333-4444-555555555555}");
    const auto before = dbxtest::Identities();
    // The store's folder of identities cannot be made: a file stands in its place.
    const fs::path folder = StoreIdentitiesFolder().q().toStdString();
    // Whatever stands there has to go first, as a folder cannot be opened as a file; the parent is
    // made in case it is not there yet.
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    EXPECT_FALSE(SetUpDbxIdentity(m_frame, CString()));
    // Removed before the checks, so the blocking file does not outlast this test if one of them
    // fails.
    fs::remove(folder);
    EXPECT_EQ(m_boxes, std::vector<std::string>{" \"Error initializing IStoreNamespace.\""});
    EXPECT_EQ(dbxtest::Identities(), before);
    EXPECT_EQ(m_frame.m_dbxOutput.bIdentityMade, 0);
}

TEST_F(DbxFoldersTest, ChainsReserveFilesAndOpenTheDeepestFolder)
{
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    MakeFolders({"Inbox", "Work", "2012"});
    // All levels share one flat output folder, so each file is named after its own folder and not
    // after the whole path.
    for (const char* file : {"Inbox.dbx", "Work.dbx", "2012.dbx"})
        EXPECT_TRUE(fs::exists(m_output / file)) << file;
    EXPECT_EQ(OpenFolderFile(), "2012.dbx");
    EXPECT_GE(m_frame.m_nMboxFile, 0);
    EXPECT_EQ(m_engine.m_strOutputFolder.q(), QString::fromStdString(m_output.Path().string()) + u'/');

    // The pointer has to stay the same, which shows that repeating a path does not open the folder
    // anew.
    const auto first = m_frame.m_pDbxFolder;
    MakeFolders({"Inbox", "Work", "2012"}); // the same path again: nothing changes
    EXPECT_EQ(m_frame.m_pDbxFolder, first);

    struct Case {
        std::vector<std::string> path;
        std::string storePath; // as the store keeps it
        std::string file;      // the deepest folder's message file
    };
    // The cases build on the folders above. A second "Inbox" below Work finds Inbox.dbx taken and
    // gets Inbox1.dbx. The store name replaces characters such as comma, slash, tab and the whole
    // name ".." by underscores but keeps the colon and backslash of "a:b\c", which only the file
    // name replaces.
    const Case cases[] = {
        {{"Inbox"}, "Inbox", "Inbox.dbx"},
        {{"Inbox", "Work", "Inbox"}, "Inbox/Work/Inbox", "Inbox1.dbx"},
        {{"Inbox", "Work", "2013"}, "Inbox/Work/2013", "2013.dbx"},
        {{"Q,1/2?3*4\"5<6>7|8"}, "Q_1_2_3_4_5_6_7_8", "Q_1_2_3_4_5_6_7_8.dbx"},
        {{"Tab\there", "..", "a:b\\c"}, "Tab_here/_/a:b\\c", "a_b_c.dbx"},
    };
    for (const Case& c : cases) {
        MakeFolders(c.path);
        ASSERT_TRUE(m_frame.m_pDbxFolder) << c.storePath;
        EXPECT_EQ(OpenFolderFile(), c.file) << c.storePath;
        // Looks up the open folder's id in the file on disk, so the parent links are tested along
        // with the names.
        EXPECT_EQ(PathOf(Folders(), m_frame.m_pDbxFolder->Id()), c.storePath);
    }
    // Every store folder is listed once, each with a message file of its own.
    const auto folders = Folders();
    std::set<std::string> files;
    for (const auto& [id, folder] : folders)
        EXPECT_TRUE(files.insert(folder.fileName).second) << folder.fileName;
    // Inbox, Work, 2012, the Inbox below Work, 2013, the "Q" folder and the three levels of the
    // last case make nine; shared parents count once.
    EXPECT_EQ(folders.size(), 9u);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DbxFoldersTest, CjkNamesFollowTheStoreCodePage)
{
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    const std::string inbox = "\xE6\x94\xB6\xE4\xBB\xB6\xE7\xAE\xB1"; // UTF-8
    // Set before the folder is made, because its name is stored in the code page of that moment.
    SetStoreAnsiCodePage(936);
    MakeFolders({inbox});
    ASSERT_TRUE(m_frame.m_pDbxFolder);
    EXPECT_EQ(OpenFolderFile(), inbox + ".dbx");
    // It is the only folder so far, so begin() finds it. The store keeps six code page bytes,
    // while the file on disk has the nine-byte UTF-8 name.
    EXPECT_EQ(Folders().begin()->second.name, "\xCA\xD5\xBC\xFE\xCF\xE4"); // GBK
    EXPECT_TRUE(Store(dbxtest::BuildMail("cjk", "CJK", 1, 1)));

    // A code page without these characters: the store keeps replacement characters, and the mail still
    // goes to a folder of its own.
    SetStoreAnsiCodePage(1252);
    MakeFolders({"Other", inbox});
    ASSERT_TRUE(m_frame.m_pDbxFolder);
    // Each of the three characters becomes one question mark.
    EXPECT_EQ(PathOf(Folders(), m_frame.m_pDbxFolder->Id()), "Other/???");
    EXPECT_TRUE(Store(dbxtest::BuildMail("cjk2", "CJK 2", 2, 0)));
    // One message means the first mail, stored under the other code page, is not in this folder.
    EXPECT_EQ(dbx::ReadFile(m_frame.m_pDbxFolder->FilePath())->messages.size(), 1u);
}

TEST_F(DbxFoldersTest, AnOutputFolderThatCannotTakeFilesEndsTheChain)
{
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    // A folder is open before the root changes, so the checks below show that it gets closed;
    // otherwise the next mail would land in Inbox.
    MakeFolders({"Inbox"});
    ASSERT_TRUE(m_frame.m_pDbxFolder);
    // Nothing creates this folder beforehand, so no message file can be placed in it.
    m_engine.m_strOutputRoot = CString(QString::fromStdString((m_output / "missing").string()) + u'/');
    MakeFolders({"Inbox", "Sub"});
    EXPECT_FALSE(m_frame.m_pDbxFolder); // no mail into another folder
    EXPECT_EQ(m_frame.m_nMboxFile, -1);
    EXPECT_FALSE(Store(dbxtest::BuildMail("lost", "Lost", 1, 0)));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DbxFoldersTest, StoreFailuresShowEachBoxOncePerSave)
{
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    MakeFolders({"Inbox"});
    // A store that works first ties the later failures to the removed file.
    ASSERT_TRUE(Store(dbxtest::BuildMail("ok", "OK", 1, 0)));
    fs::remove(m_output / "Inbox.dbx"); // the folder's file goes away under the save
    EXPECT_FALSE(Store(dbxtest::BuildMail("a", "A", 2, 0)));
    EXPECT_FALSE(Store(dbxtest::BuildMail("b", "B", 3, 0)));
    // Two mails fail but one box appears; the counter in slot 205 still goes up for both.
    EXPECT_EQ(m_boxes, std::vector<std::string>{" \"Cannot Create Stream.\""});
    EXPECT_EQ(m_frame.m_dbxOutput.messageCounts[205], 2);
}

// 300 mails with attachments in five folders (six store folders), read back by our reader and extracted by undbx; Python's
// email parser compares each extracted mail with its source.
TEST_F(DbxFoldersTest, MailsReachTheirFoldersWholeByUndbx)
{
    ASSERT_TRUE(SetUpDbxIdentity(m_frame, m_engine.m_strOutputRoot));
    const std::vector<std::vector<std::string>> paths = {
        {"Inbox"}, {"Inbox", "Work"}, {"Inbox", "Work", "2012"}, {"Archive", "Inbox"}, {"Sent Items"}};
    ScratchDir sources("sources");
    std::ofstream manifest(sources / "manifest.txt");
    std::map<std::string, size_t> perFile;
    for (int i = 0; i < 300; ++i) {
        // The folder changes with every mail, so each one is reopened 60 times after others were
        // written, and its earlier mails must survive that.
        MakeFolders(paths[static_cast<size_t>(i % 5)]);
        ASSERT_TRUE(m_frame.m_pDbxFolder);
        // The last argument runs through 1, 2, 3. As 3 and 5 share no factor, every folder gets
        // all three values.
        const std::string mail = dbxtest::BuildMail("mail" + std::to_string(i), "Mail " + std::to_string(i), i, 1 + i % 3);
        ASSERT_TRUE(Store(mail)) << i;
        const fs::path eml = sources / ("mail" + std::to_string(i) + ".eml");
        std::ofstream(eml, std::ios::binary) << mail;
        // Each row ties a message file to the path of one source mail, in the order they were
        // stored.
        manifest << OpenFolderFile() << '\t' << eml.string() << '\n';
        ++perFile[OpenFolderFile()];
    }
    // Closing flushes the rows, which the other process reads by path.
    manifest.close();
    RestoreDbxIdentity(m_frame);
    for (const auto& [file, count] : perFile)
        EXPECT_EQ(dbx::ReadFile((m_output / file).string())->messages.size(), count) << file;
    // 300 mails over five paths give 60 each. The top Inbox was made first and holds Inbox.dbx, so
    // the one below Archive got the number.
    EXPECT_EQ(perFile.at("Inbox1.dbx"), 60u); // Archive/Inbox
    // Archive is the sixth: it exists only as a parent and takes no mail.
    EXPECT_EQ(Folders().size(), 6u);

    QProcess oracle;
    // Error text joins the normal output, so a failure message shows both.
    oracle.setProcessChannelMode(QProcess::MergedChannels);
    oracle.start(QStringLiteral(QUORVAN_PYTHON),
                 {QStringLiteral(QUORVAN_DBX_ORACLE), QString::fromStdString(m_output.Path().string()),
                  QString::fromStdString((sources / "manifest.txt").string())});
    // Waits up to five minutes; a process that cannot start or does not finish in that time fails
    // here.
    ASSERT_TRUE(oracle.waitForFinished(300000));
    const QString output = QString::fromUtf8(oracle.readAll());
    // Exit code 77 skips the test with the script's output as the reason; the checks by our own
    // reader have run by then.
    if (oracle.exitCode() == 77)
        GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(oracle.exitCode(), 0) << output.toStdString();
}

} // namespace
