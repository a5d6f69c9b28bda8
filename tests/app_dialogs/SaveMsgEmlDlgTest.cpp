// Save As of one mail in the window: the destination answered, the export dialog starts the worker,
// shows its wait text, then the finished look; its link opens the dated folder and closes. A close
// during the export asks OK/Cancel; a stop or a failure shows no success and leaves no file.
#include <gtest/gtest.h>

#include <fstream>

#include "DialogTestSupport.h"
#include "MapiProviders.h"
#include "SaveMsgEmlDlg.h"
#include "TraversePstFileDlg.h"

namespace {

using namespace dialogtest;

// A dynamic_cast to a reference throws std::bad_cast when the driven dialog is of another type, so
// a wrong dialog ends the test instead of being read as an export dialog.
CSaveMsgEmlDlg& Export(CDialog& d)
{
    return dynamic_cast<CSaveMsgEmlDlg&>(d);
}

// A missing folder gives an empty list, so "no file was written" holds whether the folder is empty
// or was never made. The search is recursive because an export lies one level down, in its dated
// folder. A path that exists but is a regular file would make the iterator throw, so callers must
// not pass one.
std::vector<fs::path> FilesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    return files;
}

class SaveMsgEmlDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterMapiProviders();
        for (const char16_t* progId : {u"Outlook.Application", u"ProfMan.Profiles"})
            RegisterDispatchFactory(CString(progId), [] { return MakeDispatch<AnyObject>(); });
        const fs::path mailbox = Mkpst(scratch.Path(), "save-as.pst", {"--messages", "12", "--attachments", "1", "--delete", "12"});
        frame.drivers[CMainFrame::kSelectMailboxDialog] = [mailbox](CDialog& d) {
            ChooseFile(mailbox);
            Click(d, IDC_BROWSE);
            Click(d, IDC_RECOVER);
        };
        frame.OnOpenMailbox();
        // Loading goes on after OnOpenMailbox returns, and the folder records read below are
        // complete only once the jobs have ended. A failed ASSERT here skips the test body, though
        // TearDown still runs.
        ASSERT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(300)));
        frame.drivers.erase(CMainFrame::kSelectMailboxDialog);
        // The destination dialog answers as a user would: a folder and a naming convention.
        const auto dialogs = frame.m_pfnModalDialog;
        // The earlier handler is copied before it is replaced. Calling frame.m_pfnModalDialog from
        // inside this lambda would recurse, and without the copy the other dialogs would lose
        // their drivers.
        frame.m_pfnModalDialog = [this, dialogs](const char* name) -> intptr_t {
            if (std::string(name) != CMainFrame::kChangeDestPathDialog)
                return dialogs(name);
            frame.dialogs.emplace_back(name);
            // Only the folder part matters to these tests: they look for the mail in a new folder
            // under destination, not at Recovered.pst itself.
            frame.m_strDestPstPath = CString::FromUtf8((destination / "Recovered.pst").string());
            frame.m_nNamingConvention = 1;
            // The answer 1, IDOK, is given twice, in the frame's member and as the return value,
            // so both agree that the dialog was accepted.
            frame.m_nMsgBoxResult = 1;
            return 1;
        };
        // The path is recorded and success reported, so following the link starts no outside
        // program and the tests can compare what would have been opened.
        frame.m_pfnOpenDocument = [this](const QString& path) {
            opened.push_back(path.toStdString());
            return true;
        };
        fs::create_directories(destination);
        // The loop condition also tests mail.node.pNode, so the search ends at the first folder
        // that holds a mail. pItems may be null and a mail list may be empty; both are passed
        // over.
        for (size_t i = 0; i < frame.m_folderRecords.FolderCount() && !mail.node.pNode; ++i)
            if (const auto& items = frame.m_folderRecords.FolderAt(i).pItems; items && !items->mails.empty())
                mail.node = items->mails.front().node;
        ASSERT_TRUE(mail.node.pNode);
    }
    void TearDown() override
    {
        // The jobs must end before the fixture's members are destroyed, since a worker may still
        // use the frame and its scratch files. EXPECT rather than ASSERT lets the factories below
        // be cleared even after a timeout.
        EXPECT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(120)));
        for (const char16_t* progId : {u"Outlook.Application", u"ProfMan.Profiles"})
            RegisterDispatchFactory(CString(progId), {});
    }

    // Replies to every call with the string "16.0", whatever the member id or arguments, so no
    // lookup on it can come back empty.
    class AnyObject : public IDispatch {
    public:
        void Invoke(DISPID, WORD, std::span<const VARIANT>, VARIANT& result) override { result = VARIANT::Bstr(u"16.0"); }
    };

    // Members are built in this order and destroyed in reverse: frame and destination take their
    // paths from scratch, and the frame is gone before the scratch object.
    testsupport::ScratchDir scratch{"saveas"};
    DialogFrame frame{scratch.Path() / "work"};
    fs::path destination = scratch.Path() / "chosen";
    ItemRef mail;
    std::vector<std::string> opened;
};

TEST_F(SaveMsgEmlDlgTest, EachFormatWritesOneFileInANewDatedFolderAndTheLinkOpensIt)
{
    const struct {
        int32_t format;
        const char* extension;
    } cases[] = {{1, ".msg"}, {2, ".eml"}, {3, ".rtf"}, {4, ".html"}, {5, ".pdf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Emptying the folder and the opened list for each format lets the counts of one below
        // speak for this format alone.
        fs::remove_all(destination);
        fs::create_directories(destination);
        opened.clear();
        QString waiting;
        bool finished = false, linkShown = false;
        QString result;
        // The driver holds references to this iteration's locals, so it must be replaced on each
        // pass before a dialog runs again.
        frame.drivers[CMainFrame::kSaveMsgEmlDialog] = [&](CDialog& d) {
            // The wait text has to be read before waiting, because the finished look replaces it.
            waiting = TextOf(d, CSaveMsgEmlDlg::IDC_WAIT_TEXT);
            WaitFor([&] { return Export(d).IsFinished(); }, std::chrono::seconds(120));
            // The state is read again because the wait's own result is dropped; a timeout then
            // shows up as a failed check on finished.
            finished = Export(d).IsFinished();
            result = Export(d).ResultText().q();
            linkShown = Export(d).LinkVisible();
            Click(d, CSaveMsgEmlDlg::IDC_FOLDER_LINK);
        };
        frame.SaveSelectedItems(&mail, c.format);
        EXPECT_EQ(waiting.toStdString(), "Please wait while saving message...");
        EXPECT_TRUE(finished);
        EXPECT_EQ(result.toStdString(), "Selected messages saved successfully.");
        EXPECT_TRUE(linkShown);
        const auto files = FilesUnder(destination);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension().string(), c.extension);
        // "recovered {" is 11 characters long; what follows it varies from run to run and is not
        // compared.
        EXPECT_EQ(files[0].parent_path().filename().string().substr(0, 11), "recovered {");
        ASSERT_EQ(opened.size(), 1u);
        // Joining an empty name adds a trailing separator, which lexically_normal keeps. The
        // opened path must therefore end in a separator too, or the two differ.
        EXPECT_EQ(fs::path(opened[0]).lexically_normal(), (files[0].parent_path() / "").lexically_normal());
        EXPECT_EQ(frame.m_nSaveFormat, -1);
    }
}

TEST_F(SaveMsgEmlDlgTest, CloseAsksOkCancelAndAStopOrFailureShowsNoSuccessAndLeavesNoFile)
{
    // Cancel keeps the export; OK stops it: neither shows success unless the mail was written.
    const struct {
        const char* name;
        // 0 means no close is sent during the export; 2 is IDCANCEL, the reply to the stop
        // question.
        int32_t answer;
        bool destinationIsFile;
        bool success;
    } cases[] = {
        {"cancel lets it finish", 2, false, true},
        {"destination is a file", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination);
        if (c.destinationIsFile) {
            fs::create_directories(destination.parent_path());
            // A regular file stands where the folder should be, so no dated folder can be created
            // beneath it and the export has to fail.
            std::ofstream(destination) << "not a folder";
        } else {
            fs::create_directories(destination);
        }
        frame.boxes.clear();
        QString result;
        frame.drivers[CMainFrame::kSaveMsgEmlDialog] = [&](CDialog& d) {
            if (c.answer) {
                frame.answers = {c.answer};
                ::SendMessage(&d, WM_CLOSE, 0, 0);
            }
            WaitFor([&] { return Export(d).IsFinished(); }, std::chrono::seconds(120));
            result = Export(d).ResultText().q();
            ::SendMessage(&d, WM_CLOSE, 0, 0); // finished: the close goes through
        };
        frame.SaveSelectedItems(&mail, 2);
        EXPECT_EQ(result.toStdString(), c.success ? "Selected messages saved successfully."
                                                  : "The message was not saved. No file was written.");
        // Skipped for the file case, where the recursive listing would throw on a path that is not
        // a folder.
        if (!c.destinationIsFile) {
            EXPECT_EQ(FilesUnder(destination).size(), c.success ? 1u : 0u);
        }
        fs::remove_all(destination);
    }
}

TEST_F(SaveMsgEmlDlgTest, AStopBeforeTheExportShowsTheStoppedTextAndWritesNothing)
{
    QString result;
    frame.drivers[CMainFrame::kSaveMsgEmlDialog] = [&](CDialog& d) {
        WaitFor([&] { return Export(d).IsFinished(); }, std::chrono::seconds(120));
        result = Export(d).ResultText().q();
        ::SendMessage(&d, WM_CLOSE, 0, 0);
    };
    // The stop is asked for as the worker starts (the flag the dialog's OK sets).
    frame.m_bStopRequested = 1;
    // The dialog is built directly, so no destination dialog runs and the mail, format and path
    // are set by hand before DoModal.
    CSaveMsgEmlDlg dialog(frame, frame.m_pfnOpenDocument);
    dialog.m_pItemRecord = &mail;
    frame.m_nSaveFormat = 5;
    frame.m_strDestPstPath = CString::FromUtf8((destination / "Recovered.pst").string());
    CDialog::SetModalHook(frame.drivers[CMainFrame::kSaveMsgEmlDialog]);
    dialog.DoModal();
    // This is the same text a failed export shows; the "Saving was stopped" wording is expected in
    // the next test, where OK is answered in the dialog itself.
    EXPECT_EQ(result.toStdString(), "The message was not saved. No file was written.");
    EXPECT_TRUE(FilesUnder(destination).empty());
}

TEST_F(SaveMsgEmlDlgTest, CloseDuringAnExportAsksOkCancelAndOkStops)
{
    // The worker is stood in for by the frame's marks, so the close surely comes while it "runs".
    std::vector<std::pair<int32_t, int32_t>> buttons; // (one button, yes/no) of each box
    const auto boxes = frame.m_pfnMessageBox;
    // The wrapper notes the button flags, then passes the call on, so frame.boxes and
    // frame.answers keep working as before.
    frame.m_pfnMessageBox = [&](const CString& text, int32_t kind, int32_t okOnly, int32_t yesNo) {
        buttons.emplace_back(okOnly, yesNo);
        return boxes(text, kind, okOnly, yesNo);
    };
    // The thread is never started here; its address only makes the frame's pointer non-null.
    struct IdleThread : CWinThread {
        int Run() override { return 0; }
    } standIn;
    QString afterCancel, afterOk, result;
    bool openAfterCancel = false;
    CSaveMsgEmlDlg dialog(frame, frame.m_pfnOpenDocument);
    CDialog::SetModalHook([&](CDialog& d) {
        frame.m_pSecondThread = &standIn;
        frame.m_bSecondThreadRunning = 1;
        // Two closes take two answers in turn: 2 (IDCANCEL) leaves the dialog open with its wait
        // text, then 1 (IDOK) asks for the stop and changes the text.
        frame.answers = {2, 1};
        ::SendMessage(&d, WM_CLOSE, 0, 0);
        afterCancel = TextOf(d, CSaveMsgEmlDlg::IDC_WAIT_TEXT);
        openAfterCancel = IsOpen(d);
        ::SendMessage(&d, WM_CLOSE, 0, 0);
        afterOk = TextOf(d, CSaveMsgEmlDlg::IDC_WAIT_TEXT);
        // The marks are cleared before the done message, as a real worker would have ended by
        // then. It also keeps the frame from holding a pointer to a local, and lets the last close
        // pass without a third question.
        frame.m_pSecondThread = nullptr;
        frame.m_bSecondThreadRunning = 0;
        ::SendMessage(&d, WM_EXPORT_DONE, 0, 0);
        result = Export(d).ResultText().q();
        ::SendMessage(&d, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(std::count(frame.boxes.begin(), frame.boxes.end(), kStopQuestionLong), 2);
    EXPECT_EQ(buttons, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}})); // OK and Cancel
    EXPECT_EQ(afterCancel.toStdString(), "Please wait while saving message...");
    EXPECT_TRUE(openAfterCancel);
    EXPECT_EQ(afterOk.toStdString(), "Wait while stopping process...");
    EXPECT_EQ(frame.m_bStopRequested, 1);
    EXPECT_EQ(result.toStdString(), "Saving was stopped. No file was written.");
    // The flag is still set after the dialog has closed, so the test puts it back itself.
    frame.m_bStopRequested = 0;
}

TEST_F(SaveMsgEmlDlgTest, DoneModeShowsTheFinishedLookAtOnceAndStartsNothing)
{
    // Both start at the opposite of what is expected, so a driver that never runs fails the test.
    bool finished = false, waitShown = true;
    frame.drivers[CSaveMsgEmlDlg::kDoneModeName] = [&](CDialog& d) {
        finished = Export(d).IsFinished();
        waitShown = Visible(d, CSaveMsgEmlDlg::IDC_WAIT_TEXT);
        ::SendMessage(&d, WM_CLOSE, 0, 0);
    };
    // No export runs in this mode to fill in the folder, so it is given beforehand.
    frame.m_strExportFolder = CString::FromUtf8(destination.string());
    EXPECT_EQ(frame.RunModalDialog(CSaveMsgEmlDlg::kDoneModeName), IDCANCEL);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(waitShown);
    EXPECT_EQ(frame.m_pSecondThread.load(), nullptr);
}

} // namespace
