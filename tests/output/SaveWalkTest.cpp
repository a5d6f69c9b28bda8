// The save walk's claims on the file system (output names, attachment folders) and the saves that
// cannot start: each says why, clears the ran flag, and still tells the progress window it ended.
// The walk over real stores is checked by save_oracle_test.py against the independent readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ItemOutputs.h"
#include "FileContents.h"
#include "MainFrm.h"
#include "SaveWalk.h"
#include "ScanEngine.h"
#include "TestTemp.h"
#include "UniqueFiles.h"
#include "WorkerMessages.h"

namespace {

namespace fs = std::filesystem;

// Opening the stream truncates, so an entry already at this path is overwritten. The default text
// "mine" is what later checks look for to show that a claim left the file alone.
void Touch(const fs::path& p, const std::string& bytes = "mine")
{
    std::ofstream(p, std::ios::binary) << bytes;
}

using testsupport::FileText;

// Each case fills a fresh folder with taken entries, claims one name, then checks the name that
// came back and that the entries are as they were.
TEST(SaveWalkClaims, StoreNamesPassEveryTakenEntryAndTouchNone)
{
    struct Case {
        const char* what;
        std::vector<std::string> taken; // "f:NAME" file, "d:NAME" folder, "l:NAME" dangling link
        const char* claimed;
    };
    // The number goes between stem and extension and starts at 1: with "T Recovered.pst" and "T
    // Recovered1.pst" taken, the claim is "T Recovered2.pst". A leftover partial file blocks its
    // number too, although the final name beside it is free.
    const Case cases[] = {
        {"a free name", {}, "T Recovered.pst"},
        {"a file of the name", {"f:T Recovered.pst"}, "T Recovered1.pst"},
        {"the first numbers taken", {"f:T Recovered.pst", "f:T Recovered1.pst"}, "T Recovered2.pst"},
        {"a dangling link", {"l:T Recovered.pst"}, "T Recovered1.pst"},
        {"a folder of the name", {"d:T Recovered.pst"}, "T Recovered1.pst"},
        {"a partial store a killed save left", {"f:T Recovered.pst.partial"}, "T Recovered1.pst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir("claim");
        for (const std::string& t : c.taken) {
            // Drops the kind letter and the colon: "d:T Recovered.pst" becomes "T Recovered.pst".
            const fs::path p = dir.Path() / t.substr(2);
            if (t[0] == 'f')
                Touch(p);
            else if (t[0] == 'd')
                fs::create_directory(p);
            else
                fs::create_symlink(dir.Path() / "nowhere", p);
        }
        std::string error;
        const auto claimed = savewalk::ClaimStoreName((dir.Path() / "T Recovered.pst").string(), error);
        ASSERT_TRUE(claimed) << error;
        EXPECT_EQ(*claimed, (dir.Path() / c.claimed).string());
        // The partial name is claimed; the final one stays free until the store is whole.
        EXPECT_TRUE(fs::is_regular_file(savewalk::PartialStoreName(*claimed)));
        // symlink_status looks at the entry itself. A plain exists() follows links and would call
        // a dangling link at the final name absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(*claimed)));
        for (const std::string& t : c.taken) {
            const fs::path p = dir.Path() / t.substr(2);
            if (t[0] == 'f') {
                EXPECT_EQ(FileText(p), "mine");
            }
            // The link must survive and its target must still be missing: creating a file through
            // the link would have made "nowhere".
            if (t[0] == 'l') {
                EXPECT_TRUE(fs::is_symlink(p) && !fs::exists(dir.Path() / "nowhere"));
            }
        }
    }
}

// A claim holds only the partial name, so another program can take the final one while the store
// is being written. This test puts files there between the claim and the publishing.
TEST(SaveWalkClaims, AClosedStoreTakesItsNameOrTheNextFreeOneAndReplacesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> taken; // files made after the claim
        const char* published;
    };
    // The folder is empty at claim time, so the claimed name is "T Recovered.pst" in each case;
    // only the published one moves on to the next free number.
    const Case cases[] = {
        {"the name still free", {}, "T Recovered.pst"},
        {"the name taken meanwhile", {"T Recovered.pst"}, "T Recovered1.pst"},
        {"two taken meanwhile", {"T Recovered.pst", "T Recovered1.pst"}, "T Recovered2.pst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir("publish");
        std::string error;
        const auto claimed = savewalk::ClaimStoreName((dir.Path() / "T Recovered.pst").string(), error);
        ASSERT_TRUE(claimed) << error;
        const std::string partial = savewalk::PartialStoreName(*claimed);
        {
            // The temporary stream closes at the end of this statement, so the bytes are in the
            // file before it is published.
            std::ofstream(partial) << "store";
        }
        for (const std::string& t : c.taken)
            std::ofstream(dir.Path() / t) << "mine";
        // The returned name is the one that counts from here on, as it may differ from the claimed
        // one.
        const auto published = savewalk::PublishStore(partial, *claimed, error);
        ASSERT_TRUE(published) << error;
        EXPECT_EQ(*published, (dir.Path() / c.published).string());
        EXPECT_EQ(FileText(*published), "store");
        // The partial file has to go: as the claim test shows, one left behind makes the next
        // claim of that name skip to another number.
        EXPECT_FALSE(fs::exists(partial));
        for (const std::string& t : c.taken)
            EXPECT_EQ(FileText(dir.Path() / t), "mine");
    }
}

// A destination whose names cannot be looked up is refused at once with the system's reason, not
// searched through every numbered name.
TEST(SaveWalkClaims, ADestinationThatCannotBeSearchedIsRefusedWithItsReason)
{
    // ENOTDIR comes from looking up a name below something that is not a folder, EACCES from a
    // folder without search permission. Root passes the second check, so that case would prove
    // nothing there.
    const struct {
        const char* what;
        const char* folder;
        int reason;
        bool skipAsRoot; // root searches every folder
    } cases[] = {
        {"a folder under a regular file", "plain/under", ENOTDIR, false},
        {"a regular file as the folder", "plain", ENOTDIR, false},
        {"a folder the user may not search", "locked", EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.skipAsRoot && ::geteuid() == 0)
            continue;
        testsupport::ScratchDir dir("claim");
        Touch(dir.Path() / "plain");
        fs::create_directory(dir.Path() / "locked");
        // Read and write without the execute bit: the folder can be listed, but no name in it can
        // be looked up.
        fs::permissions(dir.Path() / "locked", fs::perms::owner_read | fs::perms::owner_write);
        std::string error;
        EXPECT_FALSE(savewalk::ClaimStoreName((dir.Path() / c.folder / "T Recovered.pst").string(), error));
        // The text must be the system's own message and nothing else, so a caller can show it as
        // it stands.
        EXPECT_EQ(error, std::strerror(c.reason));
        // Search permission comes back before the look inside, which shows that the refused claim
        // left no partial file. The claim is checked with EXPECT, so this line is reached even
        // when that check fails.
        fs::permissions(dir.Path() / "locked", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(dir.Path() / "locked"));
    }
}

// Unlike store names, whose first number is 1, attachment folders are numbered from 0, and the
// path comes back with a slash at its end.
TEST(SaveWalkClaims, AttachmentFoldersAreNumberedPastTakenNamesOnly)
{
    testsupport::ScratchDir dir("attach");
    const std::string dest = dir.Path().string();
    std::string error;
    auto first = savewalk::ClaimAttachmentFolder(dest + "/T", dest, "T", error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(*first, dest + "/T/");
    Touch(dir.Path() / "T0"); // a file takes a name as well as a folder does
    // "T" is now the folder of the first claim and "T0" a file, so the next free name is "T1".
    auto next = savewalk::ClaimAttachmentFolder(dest + "/T", dest, "T", error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(*next, dest + "/T1/");
    EXPECT_EQ(FileText(dir.Path() / "T0"), "mine");

    // No folder can be made below a regular file. The claim has to fail with some reason; its
    // wording is left open here.
    Touch(dir.Path() / "plain");
    EXPECT_FALSE(savewalk::ClaimAttachmentFolder(dest + "/plain/T", dest + "/plain", "T", error));
    EXPECT_FALSE(error.empty());
}

// The size a save into files reports: the files it named through its folders are counted by what it
// wrote into them, anything else in the folder by a look at it, and a file of the save that is gone
// not at all, so the figure is what lies on disk.
TEST(SaveWalkClaims, AnOutputFolderMeasuresWhatLiesInIt)
{
    // Each change runs after the four writes, which leave 14 + 5000 + 9 + 17 = 5040 bytes.
    // `written` lists the paths in the order of writing, so written[1] is the file of 5000 bytes.
    const struct {
        const char* what;
        std::function<void(const fs::path& root, const std::vector<std::string>& written)> change;
    } cases[] = {
        {"only the save's files", [](const fs::path&, const std::vector<std::string>&) {}},
        {"a file the save did not write beside them",
         [](const fs::path& root, const std::vector<std::string>&) { Touch(root / "Inbox" / "other.eml", "seven b"); }},
        {"a file of the save removed",
         [](const fs::path&, const std::vector<std::string>& written) { fs::remove(written[1]); }},
        {"a file of the save removed and another put in its place",
         [](const fs::path& root, const std::vector<std::string>& written) {
             // Inbox still holds three files afterwards, but 22 bytes stand where 5000 were, so
             // the total is 62. A measure that trusted the number of files would miss the change.
             fs::remove(written[1]);
             Touch(root / "Inbox" / "other.eml", "a file of another size");
         }},
        {"an empty claim its caller filled",
         [](const fs::path& root, const std::vector<std::string>&) {
             // The claim is made with no bytes and without the save's record, so the six bytes
             // written into it afterwards can only be found by looking at the file.
             const exportfiles::Claim claim =
                 exportfiles::WriteUniqueFile((root / "Inbox").string() + "/", "claimed.eml", ".eml", {});
             ASSERT_TRUE(claim.created);
             Touch(claim.path, "filled");
         }},
        {"a folder and a link the save did not make",
         [](const fs::path& root, const std::vector<std::string>& written) {
             // The three bytes in the subfolder count, while the link adds nothing, or the 14
             // bytes of the first mail would be counted twice.
             fs::create_directory(root / "Inbox" / "Sub");
             Touch(root / "Inbox" / "Sub" / "x.eml", "abc");
             fs::create_symlink(written[0], root / "Inbox" / "link.eml");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir("measure");
        const fs::path root = dir.Path() / "recovered";
        fs::create_directories(root / "Inbox");
        // One record is shared by the folder objects that the four writes open one after the
        // other, so it covers Inbox and the top folder together.
        const auto written = std::make_shared<exportfiles::WrittenFiles>();
        std::vector<std::string> paths;
        // The mails ask for the same name, so the ones in Inbox get different unique paths; these
        // are kept for the changes to pick from. A failed ASSERT here leaves only the lambda, not
        // the test.
        const auto write = [&](const fs::path& folder, const std::string& text) {
            const exportfiles::OutputFolder open(folder.string() + "/", written);
            const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            const exportfiles::Claim claim = exportfiles::WriteUniqueFile(open, "mail.eml", ".eml", bytes);
            ASSERT_TRUE(claim.created) << claim.error;
            paths.push_back(claim.path);
        };
        write(root / "Inbox", "the first mail");
        write(root / "Inbox", std::string(5000, 'x'));
        write(root / "Inbox", "the third");
        write(root, "a mail at the top");
        c.change(root, paths);

        // The expected figure comes from a separate walk over the tree. is_regular_file() follows
        // links, which is why links are ruled out explicitly.
        int64_t onDisk = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !entry.is_symlink())
                onDisk += static_cast<int64_t>(entry.file_size());
        EXPECT_EQ(savewalk::FolderBytesOnDisk(root.string() + "/", written.get()), onDisk);
        // Without the record and without the closing slash the result must be the same: the record
        // may change how the size is found, not the size.
        EXPECT_EQ(savewalk::FolderBytesOnDisk(root.string()), onDisk);
    }
    // A folder that cannot be read gives -1, which cannot be mistaken for a size.
    EXPECT_EQ(savewalk::FolderBytesOnDisk("/nonexistent-folder/", nullptr), -1);
}

TEST(SaveWalkFormats, StoresFilesAndTheCloudMailboxRun)
{
    using savewalk::TargetKind;
    const struct {
        int32_t format;
        TargetKind target;
        bool available;
    } cases[] = {{6, TargetKind::NewStore, true},      {14, TargetKind::NewStore, true},
                 {15, TargetKind::NewStore, true},     {7, TargetKind::Exporter, true},
                 {11, TargetKind::Exporter, true},     {12, TargetKind::Exporter, true},
                 {13, TargetKind::Exporter, true},
                 {16, TargetKind::CloudMailbox, true}, {-1, TargetKind::None, false},
                 {1, TargetKind::None, false}};
    // In these rows a format is unavailable exactly where it has no target; the refusal test below
    // shows what a save does with such a format.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(savewalk::TraitsOf(SaveFormatOf(c.format)).target, c.target);
        EXPECT_EQ(savewalk::TraitsOf(SaveFormatOf(c.format)).available, c.available);
    }
}

// The progress window of a save: the messages it was sent.
class RecordingWindow : public CWnd {
public:
    std::vector<UINT> messages;

protected:
    // Keeps the messages in order of arrival, so a test can compare the whole sequence and notice
    // an extra one.
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override
    {
        messages.push_back(message);
        return 0;
    }
};

std::vector<CString> g_shown;

class SaveRefusalTest : public ::testing::Test {
public:
    void SetUp() override
    {
        g_shown.clear();
        // Answers at once with 1, so no test waits for a user.
        frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
            g_shown.push_back(text);
            return 1;
        };
        engine.m_pSession = &frame;
        source = dir.Path() / "box.pst";
        // Written anew by each SetUp, which brings the source back after a case that removed it.
        Touch(source, std::string(4096, '\0'));
        frame.m_strSourcePath = CString::FromUtf8(source.string());
        frame.m_strSourceName = CString(u"box");
        frame.m_strDestFolder = CString::FromUtf8(dir.Path().string());
        frame.m_strDestPstPath = CString::FromUtf8((dir.Path() / "box Recovered.pst").string());
        frame.m_nSaveFormat = 6;
        // Set beforehand, so a 0 after the save shows that the refusal itself cleared it.
        frame.m_bSaveRan = 1;
    }

    // Runs the save; the files it left in the destination besides the source.
    std::vector<std::string> Save()
    {
        engine.SaveRecoveredItems(&window, &index);
        std::vector<std::string> left;
        // The order of a directory listing is not fixed. The callers expect no name or a single
        // one, so it does not matter to them.
        for (const auto& e : fs::directory_iterator(dir.Path()))
            if (e.path() != source)
                left.push_back(e.path().filename().string());
        return left;
    }

    testsupport::ScratchDir dir{"refusal"};
    fs::path source;
    CMainFrame frame{&ItemOutputs::Instance()};
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    PstNodeIndex index;
    RecordingWindow window;
};

TEST_F(SaveRefusalTest, EachRefusalSaysWhyAndEndsTheSave)
{
    const struct {
        const char* what;
        std::function<void(SaveRefusalTest&)> arrange;
        const char16_t* shown;
    } cases[] = {
        {"the source is gone after the load", [](SaveRefusalTest& t) { fs::remove(t.source); },
         u"Error in opening file."},
        {"a format without a target", [](SaveRefusalTest& t) { t.frame.m_nSaveFormat = 5; },
         u"Saving in this format is not available yet."},
        {"a split by size without a size",
         [](SaveRefusalTest& t) {
             // Format 15 does have a target, so what stops this save is the missing size.
             t.frame.m_nSaveFormat = 15;
             t.frame.m_bSplitBySize = 1;
             t.frame.m_nSplitSize = 0;
         },
         u"Choose a size to split the PST file by."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame and engine live on from case to case, so the fields are set again here. SetUp
        // does not reset the two split fields; the case that changes them is last, and one added
        // after it would inherit them.
        SetUp();
        // SetUp leaves the window's list alone, so it is emptied separately.
        window.messages.clear();
        c.arrange(*this);
        EXPECT_TRUE(Save().empty());
        EXPECT_EQ(frame.m_bSaveRan, 0);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].q(), QString::fromUtf16(c.shown));
        EXPECT_EQ(frame.m_saveReport.strError.q(), QString::fromUtf16(c.shown));
        EXPECT_TRUE(frame.m_saveReport.outputs.empty());
        // The end message must be the only one: a refused save reports no progress before it.
        EXPECT_EQ(window.messages, std::vector<UINT>{WM_ENGINE_DONE});
    }
}

TEST_F(SaveRefusalTest, ACompactSaveWhoseAttachmentFolderCannotBeMadeStopsBeforeItStarts)
{
    // With a regular file as destination, the attachment folder has nowhere to be made.
    Touch(dir.Path() / "plain");
    frame.m_strDestFolder = CString::FromUtf8((dir.Path() / "plain").string());
    frame.m_strDestPstPath = CString::FromUtf8((dir.Path() / "plain" / "box Recovered.pst").string());
    frame.m_nSaveFormat = 14;
    frame.m_nCompactMode = 1073;
    const auto left = Save();
    // Only the file the test itself made is left, so neither a store nor a partial one was begun.
    EXPECT_EQ(left, std::vector<std::string>{"plain"});
    EXPECT_EQ(frame.m_bSaveRan, 0);
    ASSERT_EQ(g_shown.size(), 1u);
    // Only the start of the text and the destination's path are pinned, which leaves the rest of
    // the message free.
    EXPECT_TRUE(g_shown[0].q().startsWith(QStringLiteral("The folder for the attachments could not be made")));
    EXPECT_TRUE(g_shown[0].q().contains(QString::fromStdString((dir.Path() / "plain").string())));
    EXPECT_EQ(window.messages, std::vector<UINT>{WM_ENGINE_DONE});
}

} // namespace
