// Opening a mailbox in the window: the selection dialog with its detection box, the real scan and
// load jobs behind the frame's commands, stops at each stage, and the inputs that are not mailboxes.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "DetectFileDlg.h"
#include "DialogTestSupport.h"
#include "FileDialogs.h"
#include "PstFixture.h"
#include "TestData.h"
#include "TraversePstFileDlg.h"

namespace {

using namespace dialogtest;

// Runs the frame's open command from the selection dialog to the loaded folders. A driver stored
// in the frame under the dialog's name acts as the user: it names a file for the chooser, clicks
// Browse, then Recover, after which detection, scan and load follow. The scan and the load are
// jobs that go on by themselves, so tests wait until they have ended before they read folders or
// flags. The frame's answers feed its questions and its boxes record the texts shown. The stop
// tests use inputs big enough for a job to be still running when it is stopped.
const std::string kNotMailbox = "Not a valid Outlook mailbox.";
const std::string kOpenError = "Error in opening file.";

// The cast is to a reference, so a dialog of another type throws at once instead of giving a null
// pointer.
CTraversePstFileDlg& Selection(CDialog& d)
{
    return dynamic_cast<CTraversePstFileDlg&>(d);
}

class SelectionDlgTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so jobs still working on the frame get up
    // to 120 seconds to end first, even when the test failed half way.
    void TearDown() override { EXPECT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(120))); }

    // The selection dialog's way through Browse and Recover, then `after` while the dialog still runs.
    void DriveBrowseRecover(const fs::path& mailbox, std::function<void(CTraversePstFileDlg&)> after = nullptr)
    {
        // The path and the function are captured by value, because the driver runs later, when
        // this method has long returned.
        frame.drivers[CMainFrame::kSelectMailboxDialog] = [this, mailbox, after](CDialog& d) {
            // Has to come before the click on Browse, which opens the chooser that takes this
            // file.
            ChooseFile(mailbox);
            Click(d, IDC_BROWSE);
            Click(d, IDC_RECOVER);
            if (after)
                after(Selection(d));
        };
    }
    // On a timeout the ASSERT ends just this helper; the test is marked failed but runs on.
    void WaitForLoad() { ASSERT_TRUE(WaitFor([&] { return AllJobsEnded(frame); }, std::chrono::seconds(300))); }

    testsupport::ScratchDir scratch{"selection"};
    DialogFrame frame{scratch.Path() / "work"};
};

TEST_F(SelectionDlgTest, OpenedMailboxesLoadAsPstscanLoadsThem)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    // Adds the 4k page format, with 10 of the 40 messages asked for as deleted.
    const fs::path generated =
        Mkpst(scratch.Path(), "pages4k.pst", {"--format", "unicode4k", "--messages", "40", "--delete", "10"});
    const fs::path cases[] = {testdata::File("pstsdk__sample2.pst"), testdata::File("aspose-net__SampleOstFile.ost"),
                              generated};
    for (const fs::path& mailbox : cases) {
        SCOPED_TRACE(mailbox.filename().string());
        frame.boxes.clear();
        DriveBrowseRecover(mailbox);
        frame.OnOpenMailbox();
        WaitForLoad();
        // The expected folders are not written down here but obtained for the same file from
        // PstscanFolders; its flag is false for the plain scan and true for the advanced one
        // further down.
        EXPECT_EQ(FrameFolders(frame), PstscanFolders(mailbox, false));
        EXPECT_EQ(Resolved(frame.m_strSourcePath), Resolved(mailbox));
        EXPECT_EQ(frame.m_bCanOpen, 1);
        EXPECT_EQ(frame.m_bFreshScan, 1);
        // Makes sure that row 1, which names the mailbox, exists before it is read.
        ASSERT_GE(frame.m_arrLog.size(), 4u);
        EXPECT_EQ(Resolved(frame.m_arrLog[1].m_strDescription), Resolved(mailbox));
        EXPECT_EQ(frame.dialogs.back(), CRecoverySummaryDlg::kName);

        // Advance Scan starts on the same file by itself.
        frame.drivers.erase(CMainFrame::kSelectMailboxDialog);
        // Answers yes to the question that Advance Scan asks first.
        frame.answers = {1};
        frame.OnAdvanceScan();
        WaitForLoad();
        // The boxes were last cleared before the opening, so this being the first one also shows
        // that the opening raised none. The 15 characters are the quoted name and the blank after
        // it.
        EXPECT_EQ(frame.boxes.front().substr(0, 15), "'Advance Scan' ");
        EXPECT_EQ(FrameFolders(frame), PstscanFolders(mailbox, true));
        EXPECT_EQ(frame.m_bAdvanceScanReady, 0);
    }
}

// The inputs fail at different stages: by their ending at Browse, by their content at detection,
// or by having nothing to load. In all of them the path is kept and no folder is added.
TEST_F(SelectionDlgTest, InputsThatAreNotMailboxes)
{
    const fs::path junk = scratch.Path() / "junk.pst";
    std::ofstream(junk, std::ios::binary) << std::string(100000, 'j');
    const fs::path bak = scratch.Path() / "mail.bak";
    std::ofstream(bak) << "x";
    // The capital ending is deliberate: Browse accepts it, otherwise Recover could not get as far
    // as the open error.
    const fs::path removed = scratch.Path() / "Gone.PST";
    const fs::path empty = scratch.Path() / "empty.pst";
    {
        pstfixture::MailboxBuilder builder(pstfixture::Flavour::Unicode);
        // The loop has no body because just the effect of NewPage counts; it is called until its
        // value reaches 20000.
        while (builder.NewPage() < 20000) {
        }
        // A leaf without entries makes a file that passes detection but holds no record, so it
        // ends in "No record found." and not in the message for junk.
        builder.AddNbtLeaf(std::span<const pstfixture::NbtEntry>{});
        builder.WriteTo(empty);
    }
    const struct Case {
        const char* name;
        fs::path file;
        bool removeAfterBrowse;
        // The complete list of messages in their order; an empty list means that nothing may be
        // shown.
        std::vector<std::string> boxes;
        bool recoverEnabled; // after the dialog is back
        bool loads;
    } cases[] = {
        {"not a mailbox", junk, false, {kNotMailbox}, true, false},
        {"other ending", bak, false, {}, false, false},
        {"removed after Browse", removed, true, {kOpenError, kNotMailbox}, true, false},
        {"empty scan result", empty, false, {"No record found."}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Browse needs an existing file, so the junk is copied there first and deleted between
        // Browse and Recover.
        if (c.removeAfterBrowse)
            fs::copy_file(junk, c.file, fs::copy_options::overwrite_existing);
        frame.boxes.clear();
        // Otherwise the path of the case before could satisfy the check on the source path.
        frame.m_strSourcePath.Empty();
        bool recoverEnabled = false;
        frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& d) {
            ChooseFile(c.file);
            Click(d, IDC_BROWSE);
            if (c.removeAfterBrowse)
                fs::remove(c.file);
            Click(d, IDC_RECOVER);
            // With an empty scan result the dialog is left to end by itself. In the other cases it
            // is still open, and it has to be closed here for OnOpenMailbox to return.
            if (c.boxes.empty() || c.boxes.back() != "No record found.") {
                // Read before the close and compared after it. For the .bak file Recover was never
                // enabled, so the click on it did nothing and no message came.
                recoverEnabled = Enabled(d, IDC_RECOVER);
                EXPECT_TRUE(Visible(d, IDC_BROWSE));
                ::SendMessage(&d, WM_CLOSE);
            }
        };
        frame.OnOpenMailbox();
        WaitForLoad();
        EXPECT_EQ(frame.boxes, c.boxes);
        EXPECT_EQ(Resolved(frame.m_strSourcePath), Resolved(c.file));
        if (c.boxes.empty() || c.boxes.back() != "No record found.") {
            EXPECT_EQ(recoverEnabled, c.recoverEnabled);
        }
        EXPECT_EQ(frame.m_folderRecords.FolderCount(), 0u);
    }
}

TEST_F(SelectionDlgTest, DerivedNamesOfATakenPath)
{
    const fs::path mailbox = scratch.Path() / "Mail" / "Old.PST";
    fs::create_directories(mailbox.parent_path());
    // One byte is enough, because the file is just chosen here and Recover is not clicked.
    std::ofstream(mailbox) << "x";
    frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& d) {
        ChooseFile(mailbox);
        Click(d, IDC_BROWSE);
        EXPECT_EQ(Resolved(fs::path(TextOf(d, CTraversePstFileDlg::IDC_SOURCE_PATH).toStdString())), Resolved(mailbox));
        EXPECT_TRUE(Enabled(d, IDC_RECOVER));
        // Enter and Esc never end the dialog.
        QTest::keyClick(d.Widget(), Qt::Key_Escape);
        QTest::keyClick(d.Widget(), Qt::Key_Return);
        EXPECT_TRUE(IsOpen(d));
        ::SendMessage(&d, WM_CLOSE);
    };
    frame.OnOpenMailbox();
    // The dialog was closed without a scan, so these names come from Browse alone: Old.PST gives
    // the name Old, its folder with a slash at the end, and Old Recovered.pst with a small ending.
    EXPECT_EQ(frame.m_strSourceName.ToUtf8(), "Old");
    EXPECT_TRUE(frame.m_strDestFolder.ToUtf8().ends_with('/'));
    EXPECT_EQ(Resolved(frame.m_strDestFolder), Resolved(mailbox.parent_path()));
    EXPECT_EQ(Resolved(frame.m_strDestPstPath), Resolved(mailbox.parent_path() / "Old Recovered.pst"));
    EXPECT_EQ(frame.m_bScanStarted, 0);
    EXPECT_TRUE(frame.boxes.empty());
}

TEST_F(SelectionDlgTest, TheEmptyPathFieldSaysWhatToDoAndAClickOnItBrowses)
{
    const fs::path mailbox = scratch.Path() / "Mail" / "Archive.pst";
    fs::create_directories(mailbox.parent_path());
    std::ofstream(mailbox) << "x";
    frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& d) {
        // Cast to the Qt class, because the placeholder and the tool tip are read from the widget
        // itself.
        auto* field = qobject_cast<QLineEdit*>(GetWidget(d.GetDlgItem(CTraversePstFileDlg::IDC_SOURCE_PATH)));
        ASSERT_NE(field, nullptr);
        // The path cannot be typed, so an empty field can be filled just by choosing a file.
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_NE(field->placeholderText().indexOf(QStringLiteral("Browse")), -1) << field->placeholderText().toStdString();
        // The click is Browse's: the chooser opens and its file is taken, the whole path a tool tip.
        ChooseFile(mailbox);
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_EQ(Resolved(fs::path(field->text().toStdString())), Resolved(mailbox));
        EXPECT_EQ(field->toolTip(), field->text());
        EXPECT_TRUE(Enabled(d, IDC_RECOVER));
        ::SendMessage(&d, WM_CLOSE);
    };
    frame.OnOpenMailbox();
    EXPECT_EQ(frame.m_strSourceName.ToUtf8(), "Archive");
    EXPECT_TRUE(frame.boxes.empty());
}

TEST_F(SelectionDlgTest, AMailboxNamedAtStartIsTakenAsBrowseTakesIt)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    const fs::path mailbox = testdata::File("pstsdk__sample2.pst");
    frame.m_strStartupMailbox = CString::FromUtf8(mailbox.string());
    frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& d) {
        // The driver neither names a file nor clicks Browse: the field is already filled when it
        // starts, with the path exactly as given.
        EXPECT_EQ(TextOf(d, CTraversePstFileDlg::IDC_SOURCE_PATH).toStdString(), mailbox.string());
        Click(d, IDC_RECOVER);
    };
    frame.OnOpenMailbox();
    WaitForLoad();
    EXPECT_GT(frame.m_folderRecords.FolderCount(), 0u);
    // The name is used up by the first opening, so a later one does not take the same file again.
    EXPECT_TRUE(frame.m_strStartupMailbox.IsEmpty());
}

// A sparse file big enough that its detection is still counting when the stop comes.
fs::path BigNonMailbox(const fs::path& folder)
{
    const fs::path path = folder / "big.pst";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // Sets the length to 4 * 2^30 = 4294967296 bytes without writing data. It also fails when the
    // open above did, since the descriptor is then -1.
    EXPECT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
    ::close(fd);
    return path;
}

TEST_F(SelectionDlgTest, StopDuringDetectionLeavesNoOutcomeAndRecoverStartsAgain)
{
    const fs::path big = BigNonMailbox(scratch.Path());
    frame.drivers[CMainFrame::kSelectMailboxDialog] = [&](CDialog& base) {
        CTraversePstFileDlg& d = Selection(base);
        ChooseFile(big);
        Click(d, IDC_BROWSE);

        // Cancel: the detection, held while the question was open, counts on to its end.
        bool heldWhileAsked = false;
        // Set inside the driver, because the detection box is opened by the click on Recover
        // below, while the selection dialog is running.
        CDialog::SetModalHook([&](CDialog& detect) {
            auto& box = static_cast<CDetectFile&>(detect);
            // Called while the question is on screen; a thread that still exists then shows that
            // the detection had not finished behind it.
            frame.onBox = [&](const std::string&) { heldWhileAsked = box.m_pThread != nullptr; };
            frame.answers = {2};
            ::SendMessage(&detect, WM_CLOSE);
            // The function refers to the box and to locals of this hook, so it must not outlast
            // them.
            frame.onBox = nullptr;
        });
        Click(d, IDC_RECOVER);
        EXPECT_TRUE(heldWhileAsked);
        // The question comes first and the verdict second: a refused stop lets the detection reach
        // its normal result.
        EXPECT_EQ(frame.boxes, (std::vector<std::string>{kStopQuestion, kNotMailbox}));

        // OK: outcome 0 with the stopped flag; no box; the progress layout with Recover usable.
        frame.boxes.clear();
        // Replaces the first hook, so the same click on Recover now meets a user who agrees to
        // stop.
        CDialog::SetModalHook([&](CDialog& detect) {
            frame.answers = {1};
            ::SendMessage(&detect, WM_CLOSE);
        });
        Click(d, IDC_RECOVER);
        EXPECT_EQ(frame.boxes, std::vector<std::string>{kStopQuestion});
        EXPECT_EQ(d.m_nDetectedFormat, 0);
        EXPECT_EQ(frame.m_bSelectDialogScanned, 0);
        EXPECT_TRUE(Enabled(d, IDC_RECOVER));
        EXPECT_TRUE(Visible(d, CTraversePstFileDlg::IDC_HEADING));
        // A stopped detection must not go on to a scan, so no scan worker may exist.
        EXPECT_EQ(d.State().m_pScanThread.load(), nullptr);
        ::SendMessage(&d, WM_CLOSE);
        // With no worker left the close takes effect at once.
        EXPECT_FALSE(IsOpen(d));
    };
    frame.OnOpenMailbox();
    EXPECT_EQ(frame.m_folderRecords.FolderCount(), 0u);
}

// Adds the large inputs and the waiting that stops in the middle of a job need; the wait in the
// base class's TearDown still applies.
class SweepStopTest : public SelectionDlgTest {
protected:
    // Large enough that a sweep and a load are still running when the test stops them (the 200,000-mail
    // mailbox of the benchmarks takes minutes to write); the build writes it once.
    static fs::path LargeMailbox() { return QUORVAN_LARGE_MAILBOX; }
    // Waits until the sweep has moved its bar.
    static void WaitForSweep(CTraversePstFileDlg& d)
    {
        auto* bar = dynamic_cast<CProgressCtrl*>(d.GetDlgItem(IDC_TASK_PROGRESS));
        // The bar may be moved by position or by steps, so either one counts as the sweep being
        // under way.
        ASSERT_TRUE(WaitFor([&] { return bar->GetPos() > 0 || bar->GetStepCount() > 0; }, std::chrono::seconds(60)));
    }
    // The large mailbox followed by gigabytes of a hole, which cost no disk: the sweep, at the speed of
    // reading from the page cache, is still on its way when the test stops it.
    fs::path LongSweepMailbox() const
    {
        const fs::path path = scratch.Path() / "long-sweep.pst";
        // Copied first and lengthened afterwards: the real mailbox stays at the front and the
        // added length reads as zeros. The copy throws if the file is already there, so this can
        // be called once per scratch directory.
        fs::copy_file(LargeMailbox(), path);
        fs::resize_file(path, uintmax_t{4} << 30);
        return path;
    }
    // Looks in the scan folder below the frame's work directory. The ending is compared with its
    // case, and a missing folder throws instead of counting as empty.
    bool HasScanFile() const
    {
        for (const auto& entry : fs::directory_iterator(scratch.Path() / "work" / "scan"))
            if (entry.path().extension() == ".DAT")
                return true;
        return false;
    }
};

TEST_F(SweepStopTest, StopDuringTheSweep)
{
    DriveBrowseRecover(LongSweepMailbox(), [&](CTraversePstFileDlg& d) {
        WaitForSweep(d);
        // While the scan runs the commands behind the dialog are off, as while any job runs.
        EXPECT_EQ(frame.m_bCanOpen, 0);
        EXPECT_EQ(frame.m_bAdvanceScanReady, 0);
        frame.answers = {1};
        // During the sweep the same button means stop, so this click raises the question answered
        // just above.
        Click(d, IDC_RECOVER);
        EXPECT_TRUE(Visible(d, IDC_BROWSE)); // the selection layout at once
        // The layout is back before the worker has ended; until then Recover stays off, so that no
        // second scan can start beside the first.
        EXPECT_FALSE(Enabled(d, IDC_RECOVER));
        ASSERT_TRUE(WaitFor([&] { return d.State().m_pScanThread.load() == nullptr; }, std::chrono::seconds(30)));
        for (UINT id : {UINT(IDC_RECOVER), UINT(IDC_BROWSE), UINT(IDC_FIND)})
            EXPECT_TRUE(Enabled(d, id)) << id;
        EXPECT_EQ(dynamic_cast<CProgressCtrl*>(d.GetDlgItem(IDC_TASK_PROGRESS))->GetPos(), 0);
        EXPECT_EQ(frame.m_bCanOpen, 1) << "the stopped scan did not give the commands back";
        EXPECT_TRUE(IsOpen(d));
        ::SendMessage(&d, WM_CLOSE);
    });
    frame.OnOpenMailbox();
    // The question is the only message: a stopped scan reports no result of its own.
    EXPECT_EQ(frame.boxes, std::vector<std::string>{kStopQuestionLong});
    EXPECT_EQ(frame.m_arrLog.back().m_strItemType.ToUtf8(), "Scan aborted by user");
    EXPECT_FALSE(HasScanFile());
    EXPECT_EQ(frame.m_folderRecords.FolderCount(), 0u);
    // If the flag stayed set, the next scan would begin with a stop already requested.
    EXPECT_EQ(frame.m_bStopScan, 0);
}

TEST_F(SweepStopTest, ClosingDuringTheSweepWaitsForTheWorkerAndLogsNoAbort)
{
    bool openAfterClose = false;
    DriveBrowseRecover(LongSweepMailbox(), [&](CTraversePstFileDlg& d) {
        WaitForSweep(d);
        frame.answers = {1};
        ::SendMessage(&d, WM_CLOSE);
        // Taken straight after the agreed close: the dialog has to stay open while its worker is
        // still there.
        openAfterClose = IsOpen(d) && d.State().m_pScanThread.load() != nullptr;
    });
    // Returns once the dialog has ended, which is after the worker did, so the checks below see
    // the final state.
    frame.OnOpenMailbox();
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(frame.boxes.front(), kStopQuestionLong);
    // Unlike the stop through Recover, closing the dialog must not leave this row in the log.
    for (const Loginfo& row : frame.m_arrLog)
        EXPECT_NE(row.m_strItemType.ToUtf8(), "Scan aborted by user");
    // Nothing of the stopped scan is loaded, and nothing is reported.
    EXPECT_EQ(frame.boxes.size(), 1u);
    EXPECT_EQ(frame.m_bProgressThreadRunning, 0);
}

TEST_F(SweepStopTest, StopDuringTheLoadLeavesTheWindowUsable)
{
    DriveBrowseRecover(LargeMailbox());
    frame.OnOpenMailbox();
    // The dialog has ended and the load goes on behind the window; if it were already over, there
    // would be nothing to stop, and the printed messages help to tell why.
    ASSERT_TRUE(frame.m_bProgressThreadRunning) << ::testing::PrintToString(frame.boxes);
    // More than 100 mails show that the load is well under way, so the stop falls into its middle
    // and not before its start.
    ASSERT_TRUE(WaitFor([&] { return frame.m_nMailCount > 100; }, std::chrono::seconds(120)))
        << frame.m_nMailCount << " " << frame.m_bProgressThreadRunning;
    frame.answers = {1};
    frame.OnStop();
    WaitForLoad();
    EXPECT_EQ(frame.boxes.back(), kStopQuestionLong);
    EXPECT_LT(frame.m_nMailCount, 200000);
    EXPECT_EQ(frame.m_bCanOpen, 1);
    EXPECT_EQ(frame.m_bBusy, 0);
    // The request has to be taken back, or it would still stand when the next job starts.
    EXPECT_EQ(frame.m_bStopRequested, 0);
    // Stop without a worker asks nothing.
    frame.boxes.clear();
    // No answer is queued here, since without a running job there must be no question to answer.
    frame.OnStop();
    EXPECT_TRUE(frame.boxes.empty());
}

} // namespace
