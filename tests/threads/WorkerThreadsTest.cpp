// The worker threads with a headless event loop: the messages each job sends and the frame's flags
// around them, stops, previews of real mailboxes, and jobs whose input is gone.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ItemOutputs.h"
#include "AppDialogs.h"
#include "FileContents.h"
#include "RecordingDispatch.h"
#include "MailListEntry.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "SingleItem.h"
#include "StringTable.h"
#include "TestData.h"
#include "TestTemp.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;

// The frame of the tests: records every message it handles with the flags of that moment, every
// message box and every modal dialog asked for, and the nodes of the items the load posts.
class JobFrame : public CMainFrame {
public:
    JobFrame() : CMainFrame(&ItemOutputs::Instance()) {}
    struct Seen {
        UINT message = 0;
        WPARAM wParam = 0;
        int enables = 0; // how many of the five command-enable flags are set
        int busy = 0;
    };
    std::vector<Seen> seen;
    std::vector<std::string> boxes;
    std::vector<std::pair<std::string, size_t>> dialogs; // name, number of messages seen before it
    std::vector<ItemNodeRef> mailNodes;
    std::vector<std::pair<ItemNodeRef, int>> otherNodes; // with the kind
    std::map<const void*, std::string> subjects;         // by node: the subject posted

    bool Saw(UINT message) const
    {
        for (const Seen& s : seen)
            if (s.message == message)
                return true;
        return false;
    }
    size_t IndexOf(UINT message, size_t from = 0) const
    {
        for (size_t i = from; i < seen.size(); ++i)
            if (seen[i].message == message)
                return i;
        return seen.size();
    }

    // Called with each message before the frame handles it (the user acting meanwhile).
    std::function<void(UINT)> beforeHandling;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const int enables = m_bCanOpen + m_bCanSave + m_bCanViewLog + m_bCanFind + m_bCanSwitchPane;
        seen.push_back({message, wParam, enables, m_bBusy.load()});
        if (beforeHandling)
            beforeHandling(message);
        if (message == WM_POST_MAIL_ITEM && lParam) {
            const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
            mailNodes.push_back(header->node);
            subjects[Key(header->node)] = header->strSubject.ToUtf8();
        }
        if (message == WM_POST_OTHER_ITEM && lParam) {
            ItemNodeRef ref;
            if (m_bAdvanceScan)
                ref.pAdvanceNode = reinterpret_cast<const AdvanceNodeEntry*>(lParam);
            else
                ref.pNode = reinterpret_cast<const NodeEntry*>(lParam);
            otherNodes.emplace_back(ref, m_nCurrentItemKind.load());
            if (m_nCurrentItemKind == ITEM_KIND_APPOINTMENT)
                subjects[Key(ref)] = m_stageAppointment.strSubject.ToUtf8();
        }
        return CMainFrame::WindowProc(message, wParam, lParam);
    }

public:
    static const void* Key(const ItemNodeRef& ref)
    {
        return ref.pNode ? static_cast<const void*>(ref.pNode) : static_cast<const void*>(ref.pAdvanceNode);
    }
};

// A window that records what it is sent, with a copy of the records that come with it.
class RecordingWnd : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> messages;
    std::vector<MailListEntry> mails;
    std::vector<std::vector<uintmax_t>> attachmentSizes; // of each mail's files while it was shown
    std::vector<std::string> appointments;

    size_t Count(UINT message) const
    {
        size_t n = 0;
        for (const auto& m : messages)
            n += m.first == message;
        return n;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.emplace_back(message, wParam);
        if (message == WM_SHOW_ITEM && lParam && m_bMailPane) {
            const auto& entry = *reinterpret_cast<const MailListEntry*>(lParam);
            mails.push_back(entry);
            std::vector<uintmax_t> sizes;
            for (const CString& path : entry.arrAttachmentPaths) {
                std::error_code ec;
                sizes.push_back(fs::file_size(path.ToUtf8(), ec));
            }
            attachmentSizes.push_back(sizes);
        } else if (message == WM_SHOW_ITEM && lParam) {
            appointments.push_back(reinterpret_cast<const AppointmentPreviewRecord*>(lParam)->strSubject.ToUtf8());
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

public:
    bool m_bMailPane = true;
};

// A task bar that asks for a stop, as the dialog's Stop does, the first time the sweep moves it.
class StoppingBar : public CProgressCtrl {
public:
    CMainFrame* frame = nullptr;
    CTraversePstFile* dialog = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if ((message == PBM_STEPIT || message == PBM_SETPOS) && !dialog->m_bRecoverMode) {
            dialog->m_bRecoverMode = 1;
            frame->m_bStopScan = 1;
        }
        return CProgressCtrl::WindowProc(message, wParam, lParam);
    }
};

class StoppableDialog : public CTraversePstFile {
public:
    StoppingBar stoppingBar;
    CWnd* GetDlgItem(int id) override
    {
        return id == IDC_TASK_PROGRESS ? &stoppingBar : CTraversePstFile::GetDlgItem(id);
    }
};

bool AllJobsEnded(const CMainFrame& frame)
{
    return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread && !frame.m_bSecondThreadRunning;
}

class WorkerThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = scratch.Path();
        frame.m_szWorkFolder = CString::FromUtf8((work / "scan").string() + "/").ToUtf16();
        fs::create_directories(work / "scan");
        frame.m_szTempFolder = CString::FromUtf8((work / "temp").string()).ToUtf16();
        frame.m_pfnMessageBox = [this](const CString& text, int32_t, int32_t, int32_t) {
            frame.boxes.push_back(text.ToUtf8());
            return 1;
        };
        frame.m_pfnModalDialog = [this](const char* name) -> intptr_t {
            frame.dialogs.emplace_back(name, frame.seen.size());
            return 1;
        };
    }
    void TearDown() override
    {
        EXPECT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));
    }

    // Scans `path` on the scan job of a selection dialog, as its Recover does; true when the dialog
    // was closed by a scan that ran to its end.
    bool Scan(const fs::path& path, int32_t format, bool advance, CTraversePstFile& dialog)
    {
        frame.m_nPstFormat = format;
        frame.m_bAdvanceScan = advance ? 1 : 0;
        frame.m_bFreshScan = 1;
        frame.m_bLoadedScan = 0;
        frame.m_bSelectDialogScanned = 1;
        frame.m_strSourcePath = CString::FromUtf8(path.string());
        dialog.m_strSourcePath = frame.m_strSourcePath;
        for (int id : {IDC_RECOVER, IDC_BROWSE, IDC_FIND})
            dialog.GetDlgItem(id)->EnableWindow(FALSE);
        BeginScanJob(dialog, frame);
        EXPECT_TRUE(AfxPumpUntil([&] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)));
        return dialog.m_nCloseRequests == 1;
    }

    // Scans and loads `path`; false when there was nothing to load.
    bool ScanAndLoad(const fs::path& path, int32_t format, bool advance)
    {
        CTraversePstFile dialog;
        EXPECT_TRUE(Scan(path, format, advance, dialog));
        if (!frame.StartLoadJob())
            return false;
        EXPECT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(60)));
        return true;
    }

    // Runs a job for the frame on a new thread of class T, set up by `inputs` before the resume, and
    // waits for it.
    template <class T, class Inputs>
    void RunJob(Inputs&& inputs)
    {
        auto* thread = AfxBeginThread<T>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        thread->m_pSession = &frame;
        inputs(*thread);
        thread->ResumeThread();
        ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(60)));
    }

    // Asks for a save into files of `format` (7 MSG, 8 EML...) beside `dest`, of the checked folders
    // when `partial`, as the Save dialog leaves the frame.
    void RequestSave(const fs::path& dest, int32_t format, bool partial)
    {
        frame.StartNewRequest();
        frame.m_nSaveFormat = format;
        frame.m_bPartialSave = partial ? 1 : 0;
        frame.m_nNamingConvention = 1;
        frame.m_strDestFolder = CString::FromUtf8(dest.string() + "/");
        frame.m_strDestPstPath = CString::FromUtf8((dest / "Recovered.pst").string());
        fs::create_directories(dest);
    }

    // Runs the save job over `index` with `dialog` as its dialog, as the frame starts it, and waits.
    template <class Index>
    void RunSaveJob(Index* index, CWnd& dialog)
    {
        frame.m_bBusy = frame.m_bProgressThreadRunning = 1;
        frame.SetCommandsEnabled(FALSE);
        RunJob<CProgressThread>([&](CProgressThread& t) {
            frame.m_pProgressThread = &t;
            t.m_hNotifyWnd = &dialog;
            t.m_pIndex = index;
            t.m_bSaveJob = 1;
        });
    }

    void ExpectIdleFrame()
    {
        EXPECT_EQ(frame.m_bCanOpen + frame.m_bCanSave + frame.m_bCanViewLog + frame.m_bCanFind + frame.m_bCanSwitchPane,
                  5);
        EXPECT_EQ(frame.m_bBusy, 0);
        EXPECT_EQ(frame.m_bLoadRunning, 0);
        EXPECT_EQ(frame.m_bSaveRunning, 0);
        EXPECT_EQ(frame.m_bStopRequested, 0);
        EXPECT_EQ(frame.m_pProgressThread.load(), nullptr);
        EXPECT_EQ(frame.m_pSecondThread.load(), nullptr);
        EXPECT_EQ(AfxGetWaitCursorDepth(), 0);
    }

    testsupport::ScratchDir scratch{"worker-threads"};
    fs::path work;
    JobFrame frame;
};

TEST_F(WorkerThreadsTest, ScanAndLoadJobsReportInOrderAndRaiseTheCommandsTogether)
{
    struct Case {
        const char* file;
        int32_t format;
        bool advance;
    };
    const Case cases[] = {{"ruby-msg__attachAndInline.pst", PST_FORMAT_UNICODE, false},
                          {"ruby-msg__attachAndInline.pst", PST_FORMAT_UNICODE, true},
                          {"pstsdk__sample2.pst", PST_FORMAT_ANSI, false},
                          {"pstsdk__sample2.pst", PST_FORMAT_ANSI, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.advance ? " advance" : " normal"));
        frame.ResetMailbox();
        frame.seen.clear();
        frame.dialogs.clear();
        ASSERT_TRUE(ScanAndLoad(testdata::File(c.file), c.format, c.advance));

        const auto& seen = frame.seen;
        ASSERT_FALSE(seen.empty());
        const size_t reset = frame.IndexOf(WM_RESET_FOLDER_TREE);
        const size_t engineDone = frame.IndexOf(WM_ENGINE_DONE, reset);
        const size_t counts = frame.IndexOf(WM_UPDATE_MODULE_COUNTS, engineDone);
        const size_t completed = frame.IndexOf(WM_LOAD_COMPLETED, counts);
        ASSERT_LT(completed, seen.size());
        EXPECT_EQ(seen[counts].wParam, 1u);
        // The summary comes after the load was completed, and the folder tree comes back last.
        ASSERT_EQ(frame.dialogs.size(), 1u);
        EXPECT_EQ(frame.dialogs[0].first, CRecoverySummaryDlg::kName);
        EXPECT_GT(frame.dialogs[0].second, completed);
        EXPECT_EQ(seen.back().message, WM_ENABLE_FOLDER_TREE);
        EXPECT_EQ(seen.back().wParam, 1u);
        EXPECT_FALSE(frame.Saw(WM_CLOSE));

        // While the load runs every command is off (and the frame busy until the load entry has
        // walked the index); all come back together.
        for (size_t i = 0; i <= completed; ++i) {
            EXPECT_EQ(seen[i].enables, 0) << "message " << seen[i].message;
            if (i < engineDone) {
                EXPECT_EQ(seen[i].busy, 1) << "message " << seen[i].message;
            }
        }
        EXPECT_EQ(seen.back().enables, 5);
        EXPECT_EQ(seen.back().busy, 0);
        ExpectIdleFrame();
        EXPECT_EQ(frame.m_bAdvanceScanReady, c.advance ? 0 : 1);
        EXPECT_EQ(frame.m_nSaveFormat, -1);
        EXPECT_FALSE(frame.m_strScanTime.IsEmpty());

        // The log ends with the footer, whatever the load found.
        ASSERT_GE(frame.m_arrLog.size(), 2u);
        EXPECT_EQ(frame.m_arrLog[frame.m_arrLog.size() - 2].m_strItemType, CString::Load(IDS_LOG_END));
        EXPECT_EQ(frame.m_arrLog[frame.m_arrLog.size() - 2].m_strDescription, frame.m_strScanTime);
        EXPECT_EQ(frame.m_arrLog.back().m_strItemType, CString::Load(IDS_LOG_COMPLETED));
    }
}

TEST_F(WorkerThreadsTest, ALoadEndingWhileTheUserExitsClosesTheFrameInsteadOfTheSummary)
{
    CTraversePstFile dialog;
    ASSERT_TRUE(Scan(testdata::File("ruby-msg__attachAndInline.pst"), PST_FORMAT_UNICODE, true, dialog));
    frame.m_bExitRequested = 1;
    ASSERT_TRUE(frame.StartLoadJob());
    ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame) && frame.Saw(WM_CLOSE); }, std::chrono::seconds(30)));
    // The close takes over (its own questions may follow); the summary never shows.
    for (const auto& dialog : frame.dialogs)
        EXPECT_NE(dialog.first, CRecoverySummaryDlg::kName);
    EXPECT_FALSE(frame.Saw(WM_LOAD_COMPLETED));
    EXPECT_EQ(frame.m_bProgressThreadRunning, 0);
    EXPECT_EQ(frame.m_bBusy, 0);
}

TEST_F(WorkerThreadsTest, AStaleStopRequestDoesNotStopTheNextLoad)
{
    CTraversePstFile dialog;
    ASSERT_TRUE(Scan(testdata::File("ruby-msg__attachAndInline.pst"), PST_FORMAT_UNICODE, true, dialog));
    frame.m_bStopRequested = 1; // left by earlier work
    ASSERT_TRUE(frame.StartLoadJob());
    ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));
    EXPECT_FALSE(frame.mailNodes.empty());
    EXPECT_EQ(frame.m_bStopRequested, 0);
}

TEST_F(WorkerThreadsTest, TheLoadTellsWhetherTheUsersStopEndedIt)
{
    // The user presses the frame's Stop while the load waits for the frame to handle a message
    // (so the load still runs), or after its walk has ended; when the load ends behind the question
    // it closes it, and the answer comes only then.
    const struct {
        const char* name;
        UINT pressAt;
        bool whileHandled; // pressed while the frame handles the message; else just after
        int32_t answer;
        bool stopped;
    } cases[] = {
        {"No while the load runs", WM_RESET_FOLDER_TREE, true, 2, false},
        {"Yes while the load runs", WM_RESET_FOLDER_TREE, true, 1, true},
        {"Yes once the load has ended behind the question", WM_ENGINE_DONE, false, 1, false},
    };
    const fs::path mailbox = testdata::File("ruby-msg__attachAndInline.pst");
    size_t allMails = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame.ResetMailbox();
        frame.mailNodes.clear();
        frame.dialogs.clear();
        CTraversePstFile dialog;
        ASSERT_TRUE(Scan(mailbox, PST_FORMAT_UNICODE, true, dialog));
        bool asked = false;
        frame.m_pfnMessageBox = [&](const CString&, int32_t, int32_t, int32_t) {
            asked = true;
            if (!c.whileHandled) { // the user is slower than the load
                EXPECT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));
            }
            return c.answer;
        };
        bool pressed = false, pressDone = false;
        frame.beforeHandling = [&](UINT message) {
            if (message != c.pressAt || std::exchange(pressed, true))
                return;
            if (c.whileHandled) {
                frame.OnStop();
                pressDone = true;
            } else {
                QMetaObject::invokeMethod(qApp, [&] { frame.OnStop(); pressDone = true; }, Qt::QueuedConnection);
            }
        };
        ASSERT_TRUE(frame.StartLoadJob());
        // A press just after the walk's end may come when the load has ended altogether (a busy
        // machine runs the load's last steps first): Stop then asks nothing, and the load ends as
        // it would without the press.
        ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame) && pressDone && (asked || !c.whileHandled); },
                                 std::chrono::seconds(60)));
        frame.beforeHandling = nullptr;

        EXPECT_EQ(frame.m_loadOutcome.bStopped, c.stopped);
        EXPECT_EQ(frame.m_loadOutcome.nItemsLoaded, frame.LoadedItemCount());
        // The log ends as the notice does: a stopped load says so before its end rows.
        const LogRows& rows = frame.m_dlgLog.GetRows();
        ASSERT_GE(rows.size(), 3u);
        const Loginfo& beforeEnd = rows[rows.size() - 3];
        EXPECT_EQ(beforeEnd.m_strDescription == frame.m_loadOutcome.StoppedText(), c.stopped);
        if (!c.stopped && allMails == 0)
            allMails = frame.mailNodes.size();
        EXPECT_EQ(frame.mailNodes.size(), c.stopped ? 0u : allMails);
        ASSERT_FALSE(frame.dialogs.empty());
        EXPECT_EQ(frame.dialogs.back().first, CRecoverySummaryDlg::kName);
        ExpectIdleFrame(); // an answer that came too late leaves no stop for the next job
    }
    EXPECT_GT(allMails, 0u);
}

TEST_F(WorkerThreadsTest, AHeldLoadReadsNothingUntilTheHoldFalls)
{
    CTraversePstFile dialog;
    ASSERT_TRUE(Scan(testdata::File("ruby-msg__attachAndInline.pst"), PST_FORMAT_UNICODE, true, dialog));
    frame.HoldLoad(true);
    ASSERT_TRUE(frame.StartLoadJob());
    AfxPumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(frame.mailNodes.empty());
    EXPECT_EQ(frame.m_bBusy, 1);
    EXPECT_FALSE(frame.Saw(WM_ENGINE_DONE));
    frame.m_bStopRequested = 1; // the answer: Yes
    frame.HoldLoad(false);
    ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));
    EXPECT_TRUE(frame.mailNodes.empty());
    EXPECT_TRUE(frame.m_loadOutcome.bStopped);
    EXPECT_EQ(frame.m_loadOutcome.nItemsLoaded, 0);
}

TEST_F(WorkerThreadsTest, AStopDuringTheSweepLeavesAnEmptyIndexAndTheDialogReady)
{
    StoppableDialog dialog;
    dialog.stoppingBar.frame = &frame;
    dialog.stoppingBar.dialog = &dialog;
    EXPECT_FALSE(Scan(testdata::File("aspose-net__SampleOstFile.ost"), PST_FORMAT_UNICODE, false, dialog));

    EXPECT_EQ(frame.m_scanUnicode.nodes.First(), nullptr);
    EXPECT_EQ(dialog.m_nCloseRequests, 0); // the dialog stays open for another try
    EXPECT_EQ(dialog.m_pScanThread.load(), nullptr);
    EXPECT_EQ(dialog.stoppingBar.GetPos(), 0);
    EXPECT_EQ(dialog.m_barOverall.GetPos(), 0);
    for (int id : {IDC_RECOVER, IDC_BROWSE, IDC_FIND})
        EXPECT_TRUE(dialog.GetDlgItem(id)->IsWindowEnabled()) << id;
    EXPECT_EQ(dialog.m_textTask.GetWindowText(), CString::Load(223));
    EXPECT_EQ(frame.m_bStopScan, 0); // the next scan is not refused

    // Nothing to load: the command says so and starts no worker.
    EXPECT_FALSE(frame.StartLoadJob());
    ASSERT_EQ(frame.boxes.size(), 1u);
    EXPECT_EQ(frame.boxes[0], "No record found.");
    EXPECT_EQ(frame.m_pProgressThread.load(), nullptr);
}

TEST_F(WorkerThreadsTest, ListJobsFillTheListAndPostTheFirstSelection)
{
    struct Case {
        int32_t listMode;
        std::vector<std::pair<UINT, WPARAM>> expected;
    };
    const Case cases[] = {
        {2,
         {{WM_ENABLE_FOLDER_TREE, 0}, {WM_FILL_MAIL_LIST, 0}, {WM_ENABLE_FOLDER_TREE, 1}, {WM_SELECT_FIRST_MAIL, 0}}},
        {3, {{WM_ENABLE_FOLDER_TREE, 0}, {WM_ENABLE_FOLDER_TREE, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listMode);
        frame.seen.clear();
        frame.SetCommandsEnabled(TRUE);
        frame.m_bSecondThreadRunning = 1;
        RunJob<CSecondThread>([&](CSecondThread& t) {
            frame.m_pSecondThread = &t;
            t.m_hRequester = &frame;
            t.m_nListMode = c.listMode;
        });
        // The selection of the first mail is posted: it arrives after the job's last sent message.
        if (c.listMode == 2) {
            ASSERT_TRUE(AfxPumpUntil([&] { return frame.Saw(WM_SELECT_FIRST_MAIL); }, std::chrono::seconds(10)));
        }
        std::vector<std::pair<UINT, WPARAM>> got;
        for (const auto& s : frame.seen)
            got.emplace_back(s.message, s.wParam);
        EXPECT_EQ(got, c.expected);
        if (c.listMode == 2) {
            const size_t fill = frame.IndexOf(WM_FILL_MAIL_LIST);
            EXPECT_EQ(frame.seen[fill].enables, 0);
            EXPECT_EQ(frame.seen[fill].busy, 1);
            EXPECT_EQ(frame.seen.back().enables, 5);
        }
        ExpectIdleFrame();
    }
}

TEST_F(WorkerThreadsTest, APreviewReadsTheMailAgainWithItsBodiesAndAttachmentFiles)
{
    ASSERT_TRUE(ScanAndLoad(testdata::File("ruby-msg__attachAndInline.pst"), PST_FORMAT_UNICODE, true));
    ASSERT_EQ(frame.mailNodes.size(), 1u);
    frame.m_bSkipAttachmentData = 1; // as a normal-scan load leaves it: the preview reads the data all the same
    RecordingWnd pane;
    frame.m_hReadingPane = &pane;
    frame.seen.clear();

    frame.OnItemSelected(frame.mailNodes[0]);
    EXPECT_EQ(frame.m_bPreviewMode, 1);
    ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));

    ASSERT_EQ(pane.mails.size(), 1u);
    EXPECT_EQ(pane.messages.front().first, WM_CLEAR_READING_PANE);
    const MailListEntry& mail = pane.mails[0];
    EXPECT_EQ(mail.strSubject.ToUtf8(), frame.subjects[JobFrame::Key(frame.mailNodes[0])]);
    EXPECT_FALSE(mail.strBody.IsEmpty() && mail.strHtml.IsEmpty() && mail.strRtf.IsEmpty());
    // Every attachment is on disk, whole, in the session's temporary folder, while the pane shows it.
    ASSERT_FALSE(mail.arrAttachmentPaths.empty());
    for (size_t i = 0; i < mail.arrAttachmentPaths.size(); ++i) {
        SCOPED_TRACE(mail.arrAttachmentNames[i].ToUtf8());
        const fs::path file(mail.arrAttachmentPaths[i].ToUtf8());
        EXPECT_EQ(file.parent_path(), fs::path(CString(frame.m_szTempFolder).ToUtf8()));
        EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        EXPECT_GT(pane.attachmentSizes[0][i], 0u);
        EXPECT_NE(pane.attachmentSizes[0][i], static_cast<uintmax_t>(-1));
    }
    EXPECT_EQ(frame.m_bSkipAttachmentData, 0);
    EXPECT_TRUE(frame.boxes.empty());
    EXPECT_EQ(frame.seen.back().message, WM_ENABLE_FOLDER_TREE);
    EXPECT_EQ(frame.seen.back().wParam, 1u);
    ExpectIdleFrame();
}

TEST_F(WorkerThreadsTest, APreviewWhoseMailboxVanishedEndsCleanly)
{
    const fs::path copy = work / "gone.pst";
    fs::copy_file(testdata::File("ruby-msg__attachAndInline.pst"), copy);
    ASSERT_TRUE(ScanAndLoad(copy, PST_FORMAT_UNICODE, true));
    ASSERT_FALSE(frame.mailNodes.empty());
    fs::remove(copy);
    RecordingWnd pane;
    frame.m_hReadingPane = &pane;
    frame.seen.clear();

    frame.OnItemSelected(frame.mailNodes[0]);
    ASSERT_TRUE(AfxPumpUntil([&] { return AllJobsEnded(frame); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pane.mails.empty());
    EXPECT_TRUE(frame.boxes.empty());
    ASSERT_FALSE(frame.seen.empty());
    EXPECT_EQ(frame.seen.back().message, WM_ENABLE_FOLDER_TREE);
    ExpectIdleFrame();
}

TEST_F(WorkerThreadsTest, AnItemPreviewShowsAppointmentsOnly)
{
    ASSERT_TRUE(ScanAndLoad(testdata::File("aspose-net__SampleOstFile.ost"), PST_FORMAT_UNICODE, true));
    ItemNodeRef appointment;
    for (const auto& [ref, kind] : frame.otherNodes)
        if (kind == ITEM_KIND_APPOINTMENT && !appointment.pAdvanceNode)
            appointment = ref;
    ASSERT_NE(appointment.pAdvanceNode, nullptr);
    ASSERT_FALSE(frame.mailNodes.empty());
    RecordingWnd calendar;
    calendar.m_bMailPane = false;
    frame.m_hCalendarPreview = &calendar;
    frame.m_bPreviewMode = 1;

    for (const ItemNodeRef& node : {appointment, frame.mailNodes[0]})
        RunJob<CPreviewTasksJournalThread>([&](CPreviewTasksJournalThread& t) {
            frame.m_pItemPreviewThread = &t;
            t.m_pItemNode = node;
        });
    ASSERT_EQ(calendar.appointments.size(), 1u); // the mail posts nothing
    EXPECT_EQ(calendar.appointments[0], frame.subjects[JobFrame::Key(appointment)]);
    EXPECT_EQ(AfxGetWaitCursorDepth(), 0);
}

TEST_F(WorkerThreadsTest, SaveAsReportsItsFailureToTheExportDialog)
{
    ASSERT_TRUE(ScanAndLoad(testdata::File("ruby-msg__attachAndInline.pst"), PST_FORMAT_UNICODE, true));
    ASSERT_FALSE(frame.mailNodes.empty());
    frame.m_strDestPstPath = CString::FromUtf8((work / "out" / "mail Recovered.pst").string());
    fs::create_directories(work / "out");

    struct Case {
        const char* name;
        bool registered;
        const char* box;
    };
    const Case cases[] = {{"library missing", false, "Please check TaldrinDll.dll is registered."},
                          // The recording session makes no item: the export fails without a box of its own.
                          {"item not made", true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session's log-off fails: the clean-up goes on all the same.
        auto provider = std::make_unique<testsupport::RecordingProvider>();
        if (c.registered)
            provider->Provide("TaldrinDll.RDOSession", "session",
                              [](testsupport::RecordingObject& o) { o.Fail(0x12, DISPATCH_METHOD); });
        frame.boxes.clear();
        frame.m_strExportFolder.Empty();
        RecordingWnd exportDialog;
        frame.m_nSaveFormat = 1;
        frame.m_bSecondThreadRunning = 1;
        RunJob<CSecondThread>([&](CSecondThread& t) {
            frame.m_pSecondThread = &t;
            t.m_hRequester = &exportDialog;
            t.m_pItemNode = frame.mailNodes[0];
            t.m_hDoneWnd = &exportDialog;
        });
        const std::vector<std::string> calls = provider->log->Lines();
        provider.reset();

        if (c.box) {
            ASSERT_EQ(frame.boxes.size(), 1u);
            EXPECT_EQ(frame.boxes[0], c.box);
        }
        ASSERT_EQ(exportDialog.Count(WM_EXPORT_DONE), 1u);
        EXPECT_EQ(exportDialog.messages.back(), std::make_pair(WM_EXPORT_DONE, WPARAM{0})); // not a success
        EXPECT_EQ(frame.m_nSaveFormat, -1);
        // With the library, the session is logged off at the end whatever happened before.
        if (c.registered) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), "session 0x12 method ()");
        } else {
            EXPECT_TRUE(calls.empty());
        }
        if (c.registered) {
            // The dated folder was made beside the chosen output file and recorded.
            const fs::path folder = frame.m_strExportFolder.ToUtf8();
            EXPECT_EQ(folder.parent_path().parent_path(), work / "out");
            EXPECT_TRUE(fs::is_directory(folder));
        } else {
            EXPECT_TRUE(frame.m_strExportFolder.IsEmpty());
        }
        ExpectIdleFrame();
    }
}

TEST_F(WorkerThreadsTest, DatedExportFolders)
{
    std::tm t{};
    t.tm_mday = 7;
    t.tm_mon = 2;
    t.tm_year = 115;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/Out/mail Recovered.pst", "/home/u/Out/recovered {7_3_2015_14_5_9}/"},
        {"/mail Recovered.pst", "/recovered {7_3_2015_14_5_9}/"}, // a file at the root
        {"mail Recovered.pst", "/recovered {7_3_2015_14_5_9}/"},  // no folder at all
        {"/a/b%s%d/x.pst", "/a/b%s%d/recovered {7_3_2015_14_5_9}/"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(singleitem::DatedExportFolder(CString::FromUtf8(path), t).ToUtf8(), folder) << path;
}

// The files a save into files wrote below `dest`, each as "folder/file" inside its dated output folder.
// The files a save made under `dest`, each by its path below the save's dated folder.
std::map<std::string, fs::path> SavedPaths(const fs::path& dest)
{
    std::map<std::string, fs::path> paths;
    if (!fs::is_directory(dest))
        return paths;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file())
            continue;
        const fs::path relative = fs::relative(e.path(), dest);
        paths.emplace(relative.lexically_relative(*relative.begin()).generic_string(), e.path());
    }
    return paths;
}

std::vector<std::string> SavedFiles(const fs::path& dest)
{
    std::vector<std::string> files;
    for (const auto& [name, path] : SavedPaths(dest))
        files.push_back(name);
    return files;
}

// The mail library, which writes the files of a save: there for the tests that save only.
struct MailLibrary {
    MailLibrary() { RegisterMapiProviders(); }
    ~MailLibrary()
    {
        for (const char16_t* progId : {kMailSessionProgId, kProfilesProgId, u"ProfMan.PropertyBag", u"Outlook.Application"})
            RegisterDispatchFactory(CString(progId), nullptr);
    }
    MailLibrary(const MailLibrary&) = delete;
    MailLibrary& operator=(const MailLibrary&) = delete;
};

// The bytes of each file that SavedFiles names, by that name.
std::map<std::string, std::string> SavedContents(const fs::path& dest)
{
    std::map<std::string, std::string> contents;
    for (const auto& [name, path] : SavedPaths(dest))
        contents.emplace(name, testsupport::FileText(path));
    return contents;
}

TEST_F(WorkerThreadsTest, ARunningSaveKeepsTheRequestAndTheCheckStatesItStartedWith)
{
    const MailLibrary library;
    ASSERT_TRUE(ScanAndLoad(testdata::File("go-pst__support.pst"), PST_FORMAT_UNICODE, true));
    HTREEITEM drafts = nullptr, sent = nullptr;
    for (size_t row = 0; row < frame.m_folderRecords.FolderCount(); ++row) {
        const itemsintreeview& folder = frame.m_folderRecords.FolderAt(row);
        if (folder.strName.ToUtf8() == "Drafts")
            drafts = folder.hTreeItem;
        if (folder.strName.ToUtf8() == "Sent Messages")
            sent = folder.hTreeItem;
    }
    ASSERT_TRUE(drafts && sent);

    // A partial save of the mails of "Drafts" (only it checked) as EML files beside `dest`; while it
    // runs, `meanwhile` may act on the window's thread after its first item.
    auto save = [&](const fs::path& dest, const std::function<void()>& meanwhile) {
        for (size_t row = 0; row < frame.m_folderRecords.FolderCount(); ++row)
            frame.m_folderRecords.SetCheckState(frame.m_folderRecords.FolderAt(row).hTreeItem, 1);
        frame.m_folderRecords.SetCheckState(drafts, 2);
        RequestSave(dest, 8, true);
        bool acted = false;
        frame.m_onSaveItemDone = [&](const SaveReport&) {
            if (!acted && meanwhile)
                frame.RunOnSessionThread([&]() -> LRESULT {
                    meanwhile();
                    return 0;
                });
            acted = true;
        };
        RecordingWnd saveDialog;
        RunSaveJob(&frame.m_advScanUnicode, saveDialog);
        frame.m_onSaveItemDone = nullptr;
        EXPECT_TRUE(acted) << frame.m_saveReport.strError.ToUtf8() << (frame.boxes.empty() ? "" : frame.boxes.back());
        EXPECT_EQ(saveDialog.Count(WM_CLOSE), 1u);
        return std::make_pair(SavedFiles(dest), frame.m_saveReport.Totals().nWritten);
    };

    // The first save writes each file on its walk's thread, the second through the export queue.
    struct Makers {
        explicit Makers(const char* n) { ::setenv("QUORVAN_EXPORT_MAKERS", n, 1); }
        ~Makers() { ::unsetenv("QUORVAN_EXPORT_MAKERS"); }
    };
    std::optional<Makers> makers(std::in_place, "0");
    const auto [expected, written] = save(work / "calm", nullptr);
    makers.emplace("2");
    ASSERT_EQ(written, 6);
    ASSERT_EQ(expected.size(), 6u);
    for (const std::string& file : expected)
        EXPECT_TRUE(file.starts_with("Drafts/") && file.ends_with(".eml")) << file;

    // The user changes every choice and check box while the save runs: another format, another
    // destination, the whole tree and "Sent Messages" instead of "Drafts". The save goes on as it began.
    const fs::path elsewhere = work / "elsewhere";
    const auto [files, count] = save(work / "changed", [&] {
        frame.m_nSaveFormat = 7;
        frame.m_bPartialSave = 0;
        frame.m_nNamingConvention = 3;
        frame.m_strDestFolder = CString::FromUtf8(elsewhere.string() + "/");
        frame.m_strDestPstPath = CString::FromUtf8((elsewhere / "other.pst").string());
        frame.m_folderRecords.SetCheckState(drafts, 1);
        frame.m_folderRecords.SetCheckState(sent, 2);
    });
    EXPECT_EQ(files, expected);
    EXPECT_EQ(count, written);
    EXPECT_FALSE(fs::exists(elsewhere));
    // What the user set stays for the next save.
    EXPECT_EQ(frame.m_nSaveFormat, 7);
    EXPECT_EQ(frame.m_folderRecords.GetCheckState(sent), 2);
    ExpectIdleFrame();
}

// The load notes the nodes of allocated space that read as items (no folder); the normal save that
// follows steps over them unread and writes what a save that reads every node writes.
TEST_F(WorkerThreadsTest, ASaveAfterTheLoadStepsOverTheItemsTheLoadSettled)
{
    const MailLibrary library;
    ASSERT_TRUE(ScanAndLoad(testdata::File("groupdocs-2mb__sample.pst"), PST_FORMAT_UNICODE, false));
    PstNodeIndex& index = frame.m_scanUnicode;
    ASSERT_EQ(index.settledByLoad.size(), index.nodes.size());
    size_t settled = 0, deleted = 0;
    index.nodes.ForEachPreOrder([&](const NodeEntry* node) {
        const bool inFreeSpace = node->pDataBlock && node->pDataBlock->bInFreeSpace;
        deleted += inFreeSpace;
        if (!index.settledByLoad[node->number])
            return;
        ++settled;
        EXPECT_TRUE(node->pDataBlock && !inFreeSpace) << std::hex << node->nid;
        EXPECT_NE(node->nid & 0x1F, 0x02u) << "a folder: " << std::hex << node->nid; // NID_TYPE_NORMAL_FOLDER
        EXPECT_TRUE(index.SettledByLoad(*node));
    });
    EXPECT_GT(settled, 0u);
    EXPECT_GT(deleted, 0u);

    // Every deleted mail as an MSG file (MSG files of one item are alike byte for byte).
    const auto save = [&](const fs::path& dest) {
        RequestSave(dest, 7, false);
        RecordingWnd saveDialog;
        RunSaveJob(&index, saveDialog);
        EXPECT_EQ(saveDialog.Count(WM_CLOSE), 1u);
        return std::make_pair(SavedContents(dest), frame.m_saveReport.Totals().nWritten);
    };
    const auto [stepping, writtenStepping] = save(work / "stepping");
    index.settledByLoad.clear(); // as before any load: every node is read
    const auto [reading, writtenReading] = save(work / "reading");
    EXPECT_EQ(writtenStepping, 8);
    EXPECT_EQ(writtenReading, writtenStepping);
    ASSERT_EQ(stepping.size(), 8u);
    for (const auto& [file, bytes] : reading) {
        ASSERT_TRUE(stepping.contains(file)) << file;
        EXPECT_TRUE(stepping.at(file) == bytes) << file;
    }
    ExpectIdleFrame();
}

// A load that nothing shows the live items of (a session without a window) passes the nodes of
// allocated space that read as no folder unread: it posts the same items into the same folders as a
// load that shows them, notes the nodes it passed for the save, and the save after it writes the
// same files.
TEST_F(WorkerThreadsTest, ALoadThatShowsNoLiveItemPassesThemUnreadAndPostsTheSame)
{
    const MailLibrary library;
    struct Load {
        std::vector<std::pair<uint64_t, std::string>> posted; // nid and subject, in order
        std::vector<std::string> folders;                    // name under its parent's name
        std::set<std::pair<uint64_t, uint64_t>> settled;     // nid and data block id
        size_t ticks = 0;
        std::map<std::string, std::string> saved;
    };
    const auto load = [&](bool shows, const fs::path& dest) {
        frame.seen.clear();
        frame.mailNodes.clear();
        frame.subjects.clear();
        frame.m_bLoadShowsLiveItems = shows;
        Load out;
        const size_t foldersBefore = frame.m_folderRecords.FolderCount(); // a headless frame keeps adding
        EXPECT_TRUE(ScanAndLoad(testdata::File("groupdocs-2mb__sample.pst"), PST_FORMAT_UNICODE, false));
        for (const ItemNodeRef& ref : frame.mailNodes)
            out.posted.emplace_back(ref.pNode->nid, frame.subjects[JobFrame::Key(ref)]);
        for (size_t row = foldersBefore; row < frame.m_folderRecords.FolderCount(); ++row) {
            const itemsintreeview& f = frame.m_folderRecords.FolderAt(row);
            out.folders.push_back(std::to_string(f.nParentId) + "/" + f.strName.ToUtf8());
        }
        const PstNodeIndex& index = frame.m_scanUnicode;
        index.nodes.ForEachPreOrder([&](const NodeEntry* node) {
            if (index.SettledByLoad(*node))
                out.settled.emplace(node->nid, node->pDataBlock->bid);
        });
        for (const auto& s : frame.seen)
            out.ticks += s.message == WM_PROGRESS_TICK;
        RequestSave(dest, 7, false);
        RecordingWnd saveDialog;
        RunSaveJob(&frame.m_scanUnicode, saveDialog);
        out.saved = SavedContents(dest);
        return out;
    };
    const Load shown = load(true, work / "shown");
    const Load unshown = load(false, work / "unshown");
    frame.m_bLoadShowsLiveItems = true;
    ASSERT_EQ(shown.posted.size(), 8u);
    EXPECT_EQ(unshown.posted, shown.posted);
    EXPECT_EQ(unshown.folders, shown.folders);
    // Every live item was ticked by the load that shows them, none by the other.
    EXPECT_GT(shown.ticks, 0u);
    EXPECT_EQ(unshown.ticks, 0u);
    EXPECT_TRUE(std::includes(unshown.settled.begin(), unshown.settled.end(), shown.settled.begin(), shown.settled.end()));
    ASSERT_EQ(shown.saved.size(), 8u);
    EXPECT_TRUE(unshown.saved == shown.saved);
    ExpectIdleFrame();
}

TEST_F(WorkerThreadsTest, SaveAndSplitJobsEndTheirDialogs)
{
    // The save job without a format chosen: the save says so and does not run; the dialog is closed.
    RecordingWnd saveDialog;
    frame.m_nPstFormat = PST_FORMAT_UNICODE;
    frame.m_bBusy = frame.m_bProgressThreadRunning = 1;
    frame.SetCommandsEnabled(FALSE);
    RunJob<CProgressThread>([&](CProgressThread& t) {
        t.m_hNotifyWnd = &saveDialog;
        t.m_pIndex = &frame.m_scanUnicode;
        t.m_bSaveJob = 1;
    });
    EXPECT_EQ(frame.boxes, std::vector<std::string>{"Saving in this format is not available yet."});
    EXPECT_EQ(saveDialog.Count(WM_CLOSE), 1u);
    ExpectIdleFrame();
    EXPECT_EQ(frame.m_bAdvanceScanReady, 1);

    // The split job: one step and one address id per collected address, then the loading dialog closes.
    for (int addresses : {0, 3}) {
        SCOPED_TRACE(addresses);
        frame.m_setAllAddresses.clear();
        for (int i = 0; i < addresses; ++i)
            frame.m_setAllAddresses.insert(CString::FromUtf8("a" + std::to_string(i) + "@example.org"));
        RecordingWnd loading, split;
        RunJob<CProgressThread>([&](CProgressThread& t) {
            frame.m_pProgressThread = &t;
            t.m_bSplitJob = 1;
            t.m_hProgressDlg = &loading;
            t.m_hSplitDlg = &split;
        });
        EXPECT_EQ(loading.Count(WM_SPLIT_PROGRESS_STEP), static_cast<size_t>(addresses));
        EXPECT_EQ(loading.messages.back().first, WM_CLOSE);
        ASSERT_EQ(split.messages.size(), static_cast<size_t>(addresses));
        for (int i = 0; i < addresses; ++i)
            EXPECT_EQ(split.messages[i], std::make_pair(WM_ADD_SPLIT_MAIL_ID, static_cast<WPARAM>(i)));
        EXPECT_EQ(frame.m_pProgressThread.load(), nullptr);
    }
}

} // namespace
