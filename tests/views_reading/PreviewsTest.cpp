// The item previews: their value texts, the bodies they show, the close rule while and after their
// worker runs (a close asked for meanwhile waits for its end), the keys that do not close them, and
// previews of items read again from real mailboxes.
#include <QTest>
#include <fstream>

#include "ItemOutputs.h"
#include "FileContents.h"
#include "BodyFiles.h"
#include "MainFrm.h"
#include "PreviewDialogs.h"
#include "PumpUntil.h"
#include "TestData.h"
#include "TestTemp.h"
#include "TimeFormat.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;

using testsupport::FileText;

TEST(PreviewTextsTest, JournalDurations)
{
    struct Case {
        int64_t minutes;
        const char* text;
    };
    // The text uses the largest unit that fits, with the rest cut off: 150 minutes are 2 hours,
    // 10079 / 1440 is just under 7 and gives 6 days, and 100000 / 10080 is about 9.9 and gives 9
    // weeks. The values on both sides of 60, 1440 and 10080 pin the points where the unit changes.
    // Zero and negative durations give no text.
    const Case cases[] = {{0, ""},          {-5, ""},           {1, "1 minutes"},     {59, "59 minutes"},
                          {60, "1 hour"},   {90, "1 hour"},     {150, "2 hours"},     {1439, "23 hours"},
                          {1440, "1 day"},  {5760, "4 days"},   {7200, "5 days"},     {10079, "6 days"},
                          {10080, "1 week"}, {20160, "2 weeks"}, {100000, "9 weeks"}};
    for (const Case& c : cases)
        EXPECT_EQ(reading::JournalDurationText(c.minutes).ToUtf8(), c.text) << c.minutes;
}

TEST(PreviewTextsTest, TaskStatusPercentAndDates)
{
    // A status outside 0 to 4 falls back to the text of 0, which the rows for 7 and -1 pin.
    const std::pair<int32_t, const char*> statuses[] = {{0, "Not Started"}, {1, "In Progress"}, {2, "Completed"},
                                                        {3, "Waiting on someone else"}, {4, "Deferred"},
                                                        {7, "Not Started"}, {-1, "Not Started"}};
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(reading::TaskStatusText(status).ToUtf8(), text);
    // The percentage is cut, not rounded: 0.999 gives 99. What comes out as zero or less shows
    // nothing, so 0.001 gives an empty text and not "0 %".
    const std::pair<double, const char*> percents[] = {{0.4, "40 %"}, {0.0, ""}, {0.999, "99 %"}, {1.0, "100 %"},
                                                       {-0.5, ""}, {0.001, ""}};
    for (const auto& [value, text] : percents)
        EXPECT_EQ(reading::TaskPercentText(value).ToUtf8(), text) << value;

    // The date is built from local time and must come back as the same clock time, 14:05 shown as
    // 02:05 PM. The second member of the pair is a status, and with any value but 0 the text must
    // be empty, as the next row but one shows for 1.
    const double march7 = LocalToOleDate(QDateTime(QDate(2014, 3, 7), QTime(14, 5)));
    EXPECT_EQ(reading::PreviewDateTimeText({march7, 0}).ToUtf8(), "03/07/2014 02:05 PM");
    EXPECT_EQ(reading::PreviewDateTimeText({march7, 1}).ToUtf8(), ""); // not valid
    EXPECT_EQ(reading::PreviewDateTimeText({0, 0}).ToUtf8(), "");
    // A task time with all bits set stands for no date, and the task records further down use it
    // for their due and start times.
    EXPECT_EQ(reading::TaskDateText(static_cast<uint64_t>(int64_t{-1})).ToUtf8(), "");
    // Noon lies twelve hours from both ends of the day, so a smaller shift between local time and
    // UTC could not move the expected date.
    const QDateTime noon(QDate(2020, 2, 29), QTime(12, 0));
    EXPECT_EQ(reading::TaskDateText(static_cast<uint64_t>(noon.toSecsSinceEpoch())).ToUtf8(), "02/29/2020");
    EXPECT_EQ(reading::JournalStartText(0).ToUtf8(), "");
}

// Runs `dialog` modally; `during` runs once its loop has started and must end it.
template <class Dialog, class During>
INT_PTR RunModal(Dialog& dialog, During during)
{
    // The hook holds `during` by reference, so it is meant for the DoModal that follows; each call
    // installs its own before it opens the dialog.
    CDialog::SetModalHook([&](CDialog&) { during(); });
    return dialog.DoModal();
}

// Runs the preview dialogs against a real frame whose folders lie in a scratch directory. Tests
// that need real items first call ScanAndLoad, which scans a mailbox, loads it and leaves the
// posted nodes in the frame's mails and others; a dialog given one of these nodes then has the
// frame read the item again on a worker. The other tests send a hand-made record with WM_SHOW_ITEM
// and need no mailbox.
class PreviewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        frame.m_szTempFolder = CString::FromUtf8(folder.string()).ToUtf16();
        frame.m_szWorkFolder = CString::FromUtf8((scratch / "scan").string() + "/").ToUtf16();
        fs::create_directories(scratch / "scan");
        // Message boxes and the frame's modal dialogs are answered at once with 1, so no test
        // stops to wait for a user.
        frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        frame.m_pfnModalDialog = [](const char*) -> intptr_t { return 1; };
    }
    void TearDown() override
    {
        // The workers have to be gone before the fixture's members are destroyed, since the frame
        // they report to is one of them. The count of wait cursors must be back at 0, so every
        // begin has had its end.
        EXPECT_TRUE(WaitFor([] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)));
        EXPECT_EQ(AfxGetWaitCursorDepth(), 0);
    }

    // Scans and loads a mailbox as the selection dialog and the load would; the frame records what
    // the load posted.
    bool ScanAndLoad(const fs::path& path)
    {
        frame.m_nPstFormat = PST_FORMAT_UNICODE;
        frame.m_bAdvanceScan = 1;
        frame.m_bFreshScan = 1;
        frame.m_bLoadedScan = 0;
        frame.m_bSelectDialogScanned = 1;
        // The path goes to the frame as well as to the scan dialog below, and both must name the
        // same mailbox.
        frame.m_strSourcePath = CString::FromUtf8(path.string());
        CTraversePstFile dialog;
        dialog.m_strSourcePath = frame.m_strSourcePath;
        BeginScanJob(dialog, frame);
        // The load builds on what the scan has found, so it may start only when no worker runs any
        // more.
        if (!WaitFor([] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)))
            return false;
        if (!frame.StartLoadJob())
            return false;
        // Both conditions are needed: the thread must have ended and the frame must have emptied
        // its slot for it. Callers read mails and others right after this returns.
        return WaitFor([&] { return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread; }, std::chrono::seconds(60));
    }

    // The frame of the tests: it keeps the nodes of the items that a load posts.
    class NodeFrame : public CMainFrame {
    public:
        NodeFrame() : CMainFrame(&ItemOutputs::Instance()) {}
        std::vector<ItemNodeRef> mails;
        // Each node is stored with the item kind that the frame had as current when the message
        // arrived, because the message itself does not carry the kind.
        std::vector<std::pair<ItemNodeRef, int>> others;

    protected:
        // Takes what it needs from lParam before it hands the message on, so nothing here depends
        // on what the base class does with the record. A message without a record is passed on but
        // not kept.
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_POST_MAIL_ITEM && lParam)
                mails.push_back(reinterpret_cast<const PostedMailHeader*>(lParam)->node);
            if (message == WM_POST_OTHER_ITEM && lParam) {
                ItemNodeRef ref;
                // For other items lParam is the node entry itself, while a mail comes as a header
                // that contains its node. Only the pointer is kept, so the reference is good as
                // long as the entry lives.
                ref.pAdvanceNode = reinterpret_cast<const AdvanceNodeEntry*>(lParam);
                others.emplace_back(ref, m_nCurrentItemKind.load());
            }
            return CMainFrame::WindowProc(message, wParam, lParam);
        }
    };

    // The order of these members matters: folder is built from scratch, and since destruction runs
    // backwards the frame goes before its directory is removed.
    testsupport::ScratchDir scratch{"previews"};
    fs::path folder = scratch / "QuorvTemp_5_0";
    NodeFrame frame;
};

TEST_F(PreviewsTest, TheMessagePreviewShowsAPlainBodyAsTextAndKeepsItsHtmlFile)
{
    struct Case {
        const char* name;
        MailListEntry entry;
        bool rich;
        const char* file;
        std::string bytes;
    };
    auto entry = [](auto fill) {
        MailListEntry e;
        e.strSubject = CString(u"The subject");
        fill(e);
        return e;
    };
    // In the html row strHtml and htmlBytes differ on purpose, so the file shows that the bytes
    // are written and not the text. The rtf row counts 3 bytes of mark, 14 of text and 1 zero,
    // which makes 18. An entry without any body still has to produce an empty html file.
    const std::vector<Case> cases = {
        {"rtf signature in a plain body", entry([](MailListEntry& e) { e.strBody = CString(u"{\\rtf1\\ansi x}"); }), true,
         "temprtf.rtf", std::string("\xEF\xBB\xBF{\\rtf1\\ansi x}\0", 18)},
        {"html", entry([](MailListEntry& e) {
             e.strHtml = CString(u"<p>");
             e.htmlBytes = "<p>Hi</p>";
         }),
         false, "temphtml1.htm", "<p>Hi</p>"},
        {"nothing", entry([](MailListEntry&) {}), false, "temphtml1.htm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPreviewMessageDlg dialog(frame.Previews());
        bool closedByEscape = false;
        RunModal(dialog, [&] {
            dialog.SendMessage(WM_SHOW_ITEM, 0, reinterpret_cast<LPARAM>(&c.entry));
            EXPECT_EQ(dialog.GetWindowText().ToUtf8(), "The subject");
            // A Qt widget is visible only while its window is shown too, so this has to be asked
            // inside the modal loop.
            EXPECT_EQ(dialog.m_richBody.Widget()->isVisible(), c.rich);
            EXPECT_EQ(FileText(folder / c.file), c.bytes);
            EXPECT_FALSE(dialog.m_labelCc.Widget()->isVisible());
            EXPECT_FALSE(dialog.m_listAttachments.Widget()->isVisible());
            for (const int key : {Qt::Key_Escape, Qt::Key_Return})
                QTest::keyClick(dialog.Widget(), static_cast<Qt::Key>(key));
            // Taken before the test sends its own close, or it could not tell which of the two
            // ended the loop. It covers Return as well as Escape.
            closedByEscape = !dialog.IsModalRunning();
            dialog.SendMessage(WM_CLOSE);
        });
        EXPECT_FALSE(closedByEscape);
    }
}

TEST_F(PreviewsTest, ACloseWhileTheWorkerRunsWaitsForItsEnd)
{
    AppointmentPreviewRecord appointment;
    appointment.strSubject = CString(u"Review");
    // A worker can end in two ways, with a bare end message or with the item itself. The first is
    // posted and handled later from the queue, the second is handled within the call; the wait
    // below serves both.
    const struct {
        const char* end;
        std::function<void(CCalendarPreviewDlg&)> act;
    } ends[] = {
        {"the worker ends without an item", [](CCalendarPreviewDlg& d) { d.PostMessage(WM_PREVIEW_THREAD_ENDED); }},
        {"the item comes", [&](CCalendarPreviewDlg& d) {
             d.SendMessage(WM_SHOW_ITEM, 0, reinterpret_cast<LPARAM>(&appointment));
         }},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.end);
        CCalendarPreviewDlg dialog(frame.Previews());
        CWinThread* const running = reinterpret_cast<CWinThread*>(&dialog); // stands for a running worker
        bool openWhileRunning = false, closedAtTheEnd = false;
        RunModal(dialog, [&] {
            // The slot is filled only once the loop runs, so the close that follows meets a
            // preview whose worker seems busy. Calendar previews share this slot with the task and
            // journal previews.
            frame.m_pTaskJournalPreviewThread = running;
            dialog.SendMessage(WM_CLOSE);
            openWhileRunning = dialog.Widget()->isVisible();
            // The close asked for meanwhile is carried out once the worker is done.
            e.act(dialog);
            closedAtTheEnd = WaitFor([&] { return !dialog.Widget()->isVisible(); });
            // If the postponed close did not come, this one ends the loop, so that the test fails
            // at the checks below and does not hang.
            if (!closedAtTheEnd)
                dialog.SendMessage(WM_CLOSE);
        });
        EXPECT_TRUE(openWhileRunning);
        EXPECT_TRUE(closedAtTheEnd);
        // The preview itself must have emptied the slot, as no real thread was there to do it. The
        // handle checked next stays recorded after the dialog has closed, so it does not tell
        // whether a preview is open.
        EXPECT_EQ(frame.m_pTaskJournalPreviewThread.load(), nullptr);
        EXPECT_EQ(frame.m_hCalendarPreview, static_cast<HWND>(&dialog));
    }
}

TEST_F(PreviewsTest, AJournalRelabelsAndShowsItsRtfBytes)
{
    JournalPreviewRecord journal;
    journal.strSubject = CString(u"Call");
    journal.strLine2 = CString(u"Phone call");
    journal.strLine3 = CString(u"Acme");
    // 7200 minutes are 5 times 1440, which is the "5 days" expected below.
    journal.nDuration = 7200;
    journal.strExtra1 = CString(u"{\\rtf1 \u00e9}"); // the RTF text
    journal.rtfBytes = "{\\rtf1 \\'e9 \xE9}"; // 8-bit RTF, kept as its own bytes
    CTasksJournalPreviewDlg dialog(frame.Previews());
    RunModal(dialog, [&] {
        EXPECT_EQ(dialog.m_labelDueOrEntryType.GetWindowText().ToUtf8(), "Due Date:");
        // The first argument tells which record the pointer leads to: 10 goes with the journal
        // record here, 12 with the task record below. The two must match, since the pointer is
        // cast without a check.
        dialog.SendMessage(WM_SHOW_ITEM, 10, reinterpret_cast<LPARAM>(&journal));
        EXPECT_EQ(dialog.m_labelDueOrEntryType.GetWindowText().ToUtf8(), "Entry Type:");
        EXPECT_EQ(dialog.m_labelOwner.GetWindowText().ToUtf8(), "");
        EXPECT_EQ(dialog.m_dueOrEntryType.GetWindowText().ToUtf8(), "Phone call");
        EXPECT_EQ(dialog.m_statusOrCompany.GetWindowText().ToUtf8(), "Acme");
        EXPECT_EQ(dialog.m_completeOrDuration.GetWindowText().ToUtf8(), "5 days");
        // The 14 bytes of rtfBytes and one zero make 15. There is no mark in front and the raw
        // \xE9 is unchanged, so the file was made from the bytes and not from strExtra1.
        EXPECT_EQ(FileText(folder / "temprtf.rtf"), std::string("{\\rtf1 \\'e9 \xE9}\0", 15));
        dialog.SendMessage(WM_CLOSE);
    });
    EXPECT_EQ(frame.m_bTaskJournalPreview, 0);

    TaskPreviewRecord task{};
    task.strSubject = CString(u"Task");
    // Both dates are set to the value for no date, which is why the due field must be empty below.
    task.ftDue = task.ftStart = static_cast<uint64_t>(int64_t{-1});
    task.nStatus = 7;
    task.dPercentComplete = 0.4;
    task.strBodyHtml = CString(u"plain body");
    CTasksJournalPreviewDlg second(frame.Previews());
    RunModal(second, [&] {
        EXPECT_EQ(second.m_labelDueOrEntryType.GetWindowText().ToUtf8(), "Due Date:"); // a new dialog starts from the task labels
        second.SendMessage(WM_SHOW_ITEM, 12, reinterpret_cast<LPARAM>(&task));
        EXPECT_EQ(second.m_statusOrCompany.GetWindowText().ToUtf8(), "Not Started");
        EXPECT_EQ(second.m_completeOrDuration.GetWindowText().ToUtf8(), "40 %");
        EXPECT_EQ(second.m_dueOrEntryType.GetWindowText().ToUtf8(), "");
        EXPECT_EQ(second.m_richBody.Text().toStdString(), "plain body");
        second.SendMessage(WM_CLOSE);
    });
}

TEST_F(PreviewsTest, PreviewsOfARealMailbox)
{
    ASSERT_TRUE(ScanAndLoad(testdata::File("aspose-net__SampleOstFile.ost")));
    ASSERT_FALSE(frame.mails.empty());
    ItemNodeRef appointment;
    // Only the first appointment is kept, as the condition fails once a node has been found.
    for (const auto& [ref, kind] : frame.others)
        if (kind == ITEM_KIND_APPOINTMENT && !appointment.pAdvanceNode)
            appointment = ref;
    ASSERT_NE(appointment.pAdvanceNode, nullptr);

    // The message preview reads the mail again; Close works once it has come.
    CPreviewMessageDlg message(frame.Previews());
    // These fields make the dialog a preview of a mail hit, which it reads by itself; no
    // WM_SHOW_ITEM is sent by the test.
    message.m_bHasItem = true;
    message.m_nItemKind = 1;
    message.m_itemNode = frame.mails[0];
    frame.m_nSearchPreviewIndex = 0;
    bool shown = false;
    RunModal(message, [&] {
        // The title fills when the item has come, but a close sent while the worker is still
        // recorded would be put off. The second wait therefore lasts until the dialog has left its
        // loading state and the slot is empty.
        shown = WaitFor([&] { return !message.GetWindowText().IsEmpty(); }, std::chrono::seconds(60)) &&
                WaitFor([&] { return !message.IsLoading() && !frame.m_pSearchPreviewThread.load(); });
        message.SendMessage(WM_CLOSE);
    });
    EXPECT_TRUE(shown);
    frame.m_nSearchPreviewIndex = -1;

    CCalendarPreviewDlg calendar(frame.Previews());
    calendar.m_pItemNode = appointment;
    RunModal(calendar, [&] {
        // The same two waits as for the mail, but on the other slot: calendar previews record
        // their worker in m_pTaskJournalPreviewThread.
        shown = WaitFor([&] { return !calendar.GetWindowText().IsEmpty(); }, std::chrono::seconds(60)) &&
                WaitFor([&] { return !calendar.IsLoading() && !frame.m_pTaskJournalPreviewThread.load(); });
        calendar.SendMessage(WM_CLOSE);
    });
    EXPECT_TRUE(shown);

    // A hit that is not a mail starts nothing and waits for nothing.
    CPreviewMessageDlg other(frame.Previews());
    other.m_bHasItem = true;
    other.m_nItemKind = 8;
    other.m_itemNode = appointment;
    RunModal(other, [&] {
        // The short wait lets the event loop run, so that a start by timer would have shown itself
        // before the check.
        QTest::qWait(20);
        EXPECT_FALSE(other.IsLoading());
        other.SendMessage(WM_CLOSE);
    });
}

// A preview needs no frame: bare records and a host double, which records the worker it is asked
// for and puts it into the records' slot as the frame does.
class PreviewHostDouble : public PreviewJobHost, public MessageBoxHost {
public:
    struct Start {
        ItemNodeRef node;
        CWnd* doneWnd;
        UINT doneMessage;
    };
    explicit PreviewHostDouble(ViewState& views) : m_views(views) {}
    void CreateTempFolder() override { ++foldersMade; }
    uint32_t LegacyCodePage() const override { return 1252; }
    // Keeps the arguments for the test to check and fills the slot, so the dialog sees a worker
    // that goes on running until something empties the slot again.
    void StartItemPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage) override
    {
        starts.push_back({node, doneWnd, doneMessage});
        m_views.m_pTaskJournalPreviewThread = &worker;
    }
    // A task preview must ask through StartItemPreviewJob, so a call to this one fails the test.
    void StartFoundMailPreviewJob(const ItemNodeRef&, CWnd*, UINT) override { ADD_FAILURE() << "not a mail"; }
    void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override { ++boxes; }
    std::atomic<int32_t>& DialogResult() override { return result; }

    struct IdleWorker : CWinThread {
        int Run() override { return 0; }
    } worker; // never started: only the slot's value counts
    std::vector<Start> starts;
    int foldersMade = 0;
    int boxes = 0;
    std::atomic<int32_t> result{-1};

private:
    // Held by reference, so the records must be declared before the host and outlive it, as in the
    // test below.
    ViewState& m_views;
};

TEST(PreviewRecordsTest, ATaskPreviewAsksItsHostForTheWorkerKeepsItsStateInTheRecordsAndClosesAtTheWorkersEnd)
{
    testsupport::ScratchDir scratch{"bare-preview"};
    SourceFiles files;
    files.m_szTempFolder = CString::FromUtf8(scratch.Path().string()).ToUtf16();
    RunState run;
    ViewState views;
    PreviewHostDouble host(views);
    AdvanceNodeEntry entry{};
    // The host is passed twice, once to start workers and once to show message boxes.
    CTasksJournalPreviewDlg dialog(PreviewRecords{files, run, views, host, host});
    dialog.m_pItemNode.pAdvanceNode = &entry;
    TaskPreviewRecord task{};
    task.strSubject = CString(u"Task");
    task.ftDue = task.ftStart = static_cast<uint64_t>(int64_t{-1});
    task.strBodyHtml = CString(u"plain body");
    bool closedEarly = false;
    std::string body;
    RunModal(dialog, [&] {
        // The dialog asks for its worker only after its loop has started, so the test has to wait
        // for the request. If none comes, the close ends the loop and the checks that would read
        // starts[0] are skipped.
        if (!WaitFor([&] { return !host.starts.empty(); })) {
            ADD_FAILURE() << "no worker asked for";
            dialog.SendMessage(WM_CLOSE);
            return;
        }
        EXPECT_EQ(host.starts[0].node.pAdvanceNode, &entry);
        EXPECT_EQ(host.starts[0].doneWnd, &dialog);
        EXPECT_EQ(host.starts[0].doneMessage, static_cast<UINT>(WM_PREVIEW_THREAD_ENDED));
        EXPECT_EQ(host.foldersMade, 1);
        EXPECT_EQ(run.m_bPreviewMode, 1);
        EXPECT_EQ(run.m_bTaskJournalPreviewWaiting, 1);
        EXPECT_EQ(views.m_bTaskJournalPreview, 1);
        EXPECT_EQ(views.m_hTaskJournalPreview, &dialog);
        EXPECT_TRUE(dialog.IsLoading());
        // A close while the worker is recorded waits for its end, which the item brings.
        dialog.SendMessage(WM_CLOSE);
        closedEarly = !dialog.IsLoading();
        // No further close is sent after this. The one put off above has to end the loop, so
        // DoModal returns only if the item brings it about.
        dialog.SendMessage(WM_SHOW_ITEM, 12, reinterpret_cast<LPARAM>(&task));
        // The dialog object lives on the stack beyond its loop, so its text can still be read
        // after the close.
        body = dialog.m_richBody.Text().toStdString();
    });
    EXPECT_FALSE(closedEarly);
    EXPECT_EQ(body, "plain body");
    EXPECT_EQ(views.m_bTaskJournalPreview, 0);
    EXPECT_EQ(run.m_bTaskJournalPreviewWaiting, 0);
    // The double does not empty the slot itself, so a null here is the work of the preview.
    EXPECT_EQ(views.m_pTaskJournalPreviewThread.load(), nullptr);
    EXPECT_EQ(host.boxes, 0);
}

TEST_F(PreviewsTest, AFailedReadStillLetsCloseWork)
{
    // Works on a copy, because the mailbox is deleted below and the shared test data must stay.
    const fs::path copy = scratch / "gone.ost";
    fs::copy_file(testdata::File("aspose-net__SampleOstFile.ost"), copy);
    ASSERT_TRUE(ScanAndLoad(copy));
    ASSERT_FALSE(frame.others.empty());
    // Removed only after the load: the node is there to be previewed, but reading its item again
    // finds no file.
    fs::remove(copy);
    CTasksJournalPreviewDlg dialog(frame.Previews());
    dialog.m_pItemNode = frame.others[0].first;
    bool ended = false;
    // Set back to 0 so that the change to 1 shows that this preview has started; a value left from
    // before would end the wait at once.
    frame.m_bPreviewMode = 0;
    RunModal(dialog, [&] {
        // The start timer has run when the preview has put the frame into preview mode to read its item.
        const bool started = WaitFor([&] { return frame.m_bPreviewMode == 1; }, std::chrono::seconds(60));
        // The dialog leaves its loading state when the worker reports its end; the worker is gone after.
        ended = started && WaitFor([&] {
            return !dialog.IsLoading() && frame.m_pTaskJournalPreviewThread.load() == nullptr &&
                   AfxGetRunningThreadCount() == 0;
        }, std::chrono::seconds(60));
        dialog.SendMessage(WM_CLOSE);
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(frame.m_pTaskJournalPreviewThread.load(), nullptr);
}

} // namespace
