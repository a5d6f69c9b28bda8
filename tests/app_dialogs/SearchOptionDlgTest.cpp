// The Find Message dialog offscreen: which controls the criteria enable, searches over the frame's
// mail rows, the result list's sorting, context menu and double click, the keys that must not end
// it, and closing while its worker runs.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include "DialogTestSupport.h"
#include "SearchOptionDlg.h"

namespace {

using namespace dialogtest;

// Drives the dialog over folder records built in memory, mostly through simulated keys and clicks,
// and checks its controls, its hits and what it leaves in the frame. Run opens it modally, hands
// it to the test's function inside the modal loop and closes it if that function left it open. A
// search runs in a worker thread, so tests either wait through Search until it is over or act
// while it runs. The frame's answers feed its questions and its boxes collect the texts shown. The
// rows expected throughout rest on the mails the constructor adds.
class SearchOptionDlgTest : public ::testing::Test {
protected:
    SearchOptionDlgTest()
    {
        // The mails go in as second, first, third. No sort by sender, attachment count or date
        // gives that order in either direction, so a click that sorted nothing would show.
        itemsintreeview& inbox = Folder(u"Inbox");
        Add(inbox, u"bob", u"me", u"second", 2);
        Add(inbox, u"Ann", u"me", u"first", 0);
        Add(inbox, u"carl", u"me", u"third", 1);
        // Shares sender and recipient with a mail, so a search that took in appointments would
        // show one row too many in the tests below.
        Add(inbox, u"Ann", u"me", u"an appointment", 0, ITEM_KIND_APPOINTMENT);
    }

    itemsintreeview& Folder(const char16_t* name)
    {
        // Spaces the ids 32 apart so that folders differ: 0x8000 with no folder yet, 0x8020 with
        // one.
        const uint64_t nid = 0x8000 + 32 * frame.m_folderRecords.FolderCount();
        itemsintreeview& folder = frame.m_folderRecords.AddFolderRecord(nullptr, nullptr, CString(name), ITEM_KIND_MAIL, nid, 0x8022);
        // The items start empty but must exist, because Add pushes its rows through this pointer.
        folder.pItems = std::make_unique<FolderItems>();
        return folder;
    }
    void Add(itemsintreeview& folder, const char16_t* from, const char16_t* to, const char16_t* subject, int attachments,
             int32_t kind = ITEM_KIND_MAIL)
    {
        FrameMailNode row;
        row.nKind = kind;
        row.strFrom = CString(from);
        row.strTo = CString(to);
        row.strSubject = CString(subject);
        row.nAttachments = attachments;
        // Each attachment moves the date on by the same step, so the three mails have distinct
        // dates in the order of their attachment counts.
        row.ftDate = 133500000000000000ULL + static_cast<uint64_t>(attachments) * 36000000000ULL;
        row.node.pNode = reinterpret_cast<const NodeEntry*>(&folder); // any node: the seams never read it
        folder.pItems->mails.push_back(row);
    }

    // Runs the dialog; `drive` acts in it while its loop runs; the dialog is closed afterwards.
    void Run(const std::function<void(CSearchOptionDlg&)>& drive)
    {
        // Lives outside the modal loop, so its thread pointer can still be read once DoModal has
        // returned.
        CSearchOptionDlg dialog(frame.FindMessage());
        CDialog::SetModalHook([&](CDialog& d) {
            drive(static_cast<CSearchOptionDlg&>(d));
            // A test may have closed the dialog itself, and then no second close is sent.
            if (IsOpen(d)) {
                // Answers a test left unused must not reach a question asked during this close.
                frame.answers.clear();
                // With the stop already requested, the close waits for a worker that still runs,
                // as the closing test further down shows.
                static_cast<CSearchOptionDlg&>(d).m_bStopSearch = 1;
                ::SendMessage(&d, WM_CLOSE);
            }
        });
        dialog.DoModal();
        EXPECT_EQ(dialog.m_pSearchThread.load(), nullptr);
    }

    // Replaces the box's text by key events, so the dialog reacts as it does to a user: select
    // all, delete, then type. An empty text just leaves the box empty.
    static void Type(CSearchOptionDlg& d, UINT id, const QString& text)
    {
        QWidget* edit = GetWidget(d.GetDlgItem(id));
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(edit, text);
    }
    // The thread pointer and the searching flag are separate members, and a search counts as over
    // when both are clear.
    static bool Idle(CSearchOptionDlg& d) { return !d.m_pSearchThread && !d.m_bSearching; }
    static void Search(CSearchOptionDlg& d)
    {
        Click(d, CSearchOptionDlg::IDC_FIND_NOW);
        // Find Now is off during a search, so its return shows that the controls are set back too.
        // This needs criteria that enable the button. On a timeout the ASSERT leaves just this
        // helper, and the calling test goes on.
        ASSERT_TRUE(WaitFor([&] { return Idle(d) && d.m_btnFindNow.IsWindowEnabled(); }));
    }
    // Reads the rows from top to bottom as the list holds them, so the result also shows the sort
    // order.
    static std::vector<std::string> Column(CSearchOptionDlg& d, int column)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < d.m_listResults.GetItemCount(); ++row)
            texts.push_back(d.m_listResults.GetItemText(row, column).ToUtf8());
        return texts;
    }
    // The centre of the row's cell in column 2, in coordinates of the view's viewport, which is
    // where the tests send their mouse events.
    static QPoint RowPoint(CSearchOptionDlg& d, int row)
    {
        QTableView* view = d.m_listResults.View();
        return view->visualRect(d.m_listResults.Model().index(row, 2)).center();
    }

    // Declared before the frame, which takes its path from it; being destroyed in reverse order,
    // the frame goes before its directory does.
    testsupport::ScratchDir scratch{"searchdlg"};
    DialogFrame frame{scratch.Path() / "work"};
};

// The steps build on one another and are not reset. Find Now is on when a box holds more than
// blanks or the date box is checked, while the picker and its label follow the date box alone. The
// three blanks typed into From stay there, so the later steps that expect Find Now off also show
// that blanks do not count.
TEST_F(SearchOptionDlgTest, CriteriaAndTheDateBoxEnableFindNowAndThePicker)
{
    Run([](CSearchOptionDlg& d) {
        const struct {
            const char* step;
            std::function<void()> act;
            bool findNow, picker;
        } steps[] = {
            {"at the start", [] {}, false, false},
            {"typing into To", [&] { Type(d, CSearchOptionDlg::IDC_TO, "x"); }, true, false},
            {"To emptied again", [&] { Type(d, CSearchOptionDlg::IDC_TO, ""); }, false, false},
            {"only blanks", [&] { Type(d, CSearchOptionDlg::IDC_FROM, "   "); }, false, false},
            {"the date box checked", [&] { Click(d, CSearchOptionDlg::IDC_USE_DATE); }, true, true},
            {"Subject typed, date unchecked", [&] {
                 // Typed before the date box is unchecked, so the subject alone has to keep Find
                 // Now on afterwards.
                 Type(d, CSearchOptionDlg::IDC_SUBJECT, "y");
                 Click(d, CSearchOptionDlg::IDC_USE_DATE);
             }, true, false},
            {"Subject emptied with the date off", [&] { Type(d, CSearchOptionDlg::IDC_SUBJECT, ""); }, false, false},
            {"the date box checked with empty criteria", [&] { Click(d, CSearchOptionDlg::IDC_USE_DATE); }, true, true},
            {"and unchecked", [&] { Click(d, CSearchOptionDlg::IDC_USE_DATE); }, false, false},
        };
        for (const auto& s : steps) {
            s.act();
            EXPECT_EQ(Enabled(d, CSearchOptionDlg::IDC_FIND_NOW), s.findNow) << s.step;
            EXPECT_EQ(Enabled(d, CSearchOptionDlg::IDC_DATE), s.picker) << s.step;
            EXPECT_EQ(Enabled(d, CSearchOptionDlg::IDC_DATE_LABEL), s.picker) << s.step;
            EXPECT_FALSE(Enabled(d, CSearchOptionDlg::IDC_STOP)) << s.step;
        }
        // Each box takes at most 255 characters.
        Type(d, CSearchOptionDlg::IDC_TO, QString(300, u'z'));
        EXPECT_EQ(TextOf(d, CSearchOptionDlg::IDC_TO).size(), 255);
        // A blank search starts nothing and leaves the criteria enabled.
        Type(d, CSearchOptionDlg::IDC_TO, "");
        // Called directly, because the button is disabled by now: To is empty, From holds blanks
        // and the date is off.
        d.OnFindNow();
        EXPECT_EQ(d.m_pSearchThread.load(), nullptr);
        EXPECT_EQ(AfxGetRunningThreadCount(), 0);
        EXPECT_TRUE(Enabled(d, CSearchOptionDlg::IDC_TO));
        EXPECT_TRUE(Enabled(d, CSearchOptionDlg::IDC_USE_DATE));
    });
    // The blank search has not shown a message either.
    EXPECT_TRUE(frame.boxes.empty());
}

TEST_F(SearchOptionDlgTest, ASecondSearchReplacesTheHitsOfTheFirst)
{
    Run([this](CSearchOptionDlg& d) {
        // The semicolon separates alternatives and case is ignored: "ann" finds Ann and "CARL"
        // finds carl, but bob stays out.
        Type(d, CSearchOptionDlg::IDC_FROM, "ann;CARL");
        Search(d);
        // Unsorted hits keep the folder's order: of second, first, third, the first and the third
        // remain.
        EXPECT_EQ(Column(d, 3), (std::vector<std::string>{"first", "third"}));
        EXPECT_EQ(Column(d, 5), (std::vector<std::string>{"Inbox", "Inbox"}));
        EXPECT_EQ(TextOf(d, CSearchOptionDlg::IDC_TOTAL).toStdString(), "Total 2 messages found.");
        EXPECT_EQ(frame.boxes.back(), "Total 2 records found.");
        // The hits also form a linked list starting here, in the order of the rows; the ASSERT
        // guards the access that follows.
        ASSERT_NE(d.m_pResults, nullptr);
        EXPECT_EQ(d.m_pResults->strSubject.ToUtf8(), "first");
        EXPECT_FALSE(Enabled(d, CSearchOptionDlg::IDC_STOP));
        EXPECT_TRUE(Enabled(d, CSearchOptionDlg::IDC_FROM));

        Type(d, CSearchOptionDlg::IDC_FROM, "bob");
        Search(d);
        EXPECT_EQ(Column(d, 3), std::vector<std::string>{"second"});
        EXPECT_EQ(d.m_nResultRows, 1);
        // A single node shows that the list was built anew and not appended to the two earlier
        // hits.
        EXPECT_EQ(d.m_pResults->pNext, nullptr);

        Type(d, CSearchOptionDlg::IDC_FROM, "nobody");
        Search(d);
        // A search without hits still clears the rows of the one before.
        EXPECT_EQ(d.m_listResults.GetItemCount(), 0);
        EXPECT_EQ(frame.boxes.back(), "No record found.");
        EXPECT_EQ(TextOf(d, CSearchOptionDlg::IDC_TOTAL).toStdString(), "Total 0 messages found.");
    });
}

// The direction alternates over the five clicks: up, down, up, down, up. A change of column does
// not break that sequence.
TEST_F(SearchOptionDlgTest, EachHeaderClickSortsTheOtherWayUnlessTheFrameIsBusy)
{
    Run([this](CSearchOptionDlg& d) {
        Type(d, CSearchOptionDlg::IDC_TO, "me");
        Search(d);
        QHeaderView* header = d.m_listResults.View()->horizontalHeader();
        const auto clickHeader = [&](int column) {
            // The section's position is relative to the header's viewport, which also receives the
            // click.
            const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        const struct {
            int column;
            std::vector<std::string> subjects;
        } clicks[] = {
            {1, {"first", "second", "third"}}, // "Ann" < "bob" < "carl", case-sensitive
            {1, {"third", "second", "first"}},
            {0, {"first", "third", "second"}}, // the attachment counts 0, 1, 2
            {0, {"second", "third", "first"}},
            {4, {"first", "third", "second"}}, // the dates follow the counts
        };
        for (const auto& c : clicks) {
            clickHeader(c.column);
            EXPECT_EQ(Column(d, 3), c.subjects) << c.column;
        }
        // A sixth click that worked would turn the dates round to second, third, first; with the
        // frame busy the order of the fifth click stays.
        frame.m_bBusy = 1;
        clickHeader(4);
        EXPECT_EQ(Column(d, 3), clicks[4].subjects);
        // Cleared before Run closes the dialog, so that the close does not meet a busy frame.
        frame.m_bBusy = 0;
    });
}

TEST_F(SearchOptionDlgTest, ARightClickOnARowOffersTheFiveFormatsAndBesideTheRowsNothing)
{
    Run([this](CSearchOptionDlg& d) {
        Type(d, CSearchOptionDlg::IDC_TO, "me");
        Search(d);
        QWidget* viewport = d.m_listResults.View()->viewport();
        const auto rightClick = [&](const QPoint& at) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &event);
        };
        // Four pixels above the bottom edge lies below the three rows. The popup may not have been
        // created yet, so a missing menu passes as well as a hidden one.
        rightClick(QPoint(20, viewport->height() - 4));
        EXPECT_TRUE(d.m_listResults.m_pPopupMenu == nullptr || !d.m_listResults.m_pPopupMenu->isVisible());

        rightClick(RowPoint(d, 1));
        QMenu* menu = d.m_listResults.m_pPopupMenu;
        ASSERT_NE(menu, nullptr);
        // The menu is up although sending the event has returned, so opening it does not block and
        // the test can go on with it.
        ASSERT_TRUE(menu->isVisible());
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            EXPECT_TRUE(action->isEnabled());
        }
        EXPECT_EQ(texts, QStringList({"Save as MSG", "Save as EML", "Save as RTF", "Save as HTML", "Save as PDF"}));
        // The right click also selects its row, counted from zero.
        EXPECT_EQ(d.m_listResults.GetSelectionMark(), 1);
        // The search itself has already shown a box, so just those added from here on count.
        const size_t boxesBefore = frame.boxes.size();
        // The last entry is PDF, the fifth, which gives save format 5 below.
        menu->actions().back()->trigger();
        menu->hide();
        // The save of that hit started: its format and row are the frame's, and its first guard answered.
        EXPECT_EQ(frame.m_nSaveFormat, 5);
        // The index counts from one: row 1 of the list becomes 2.
        EXPECT_EQ(frame.m_nSearchPreviewIndex, 2);
        EXPECT_GT(frame.boxes.size(), boxesBefore);
        EXPECT_EQ(d.m_listResults.GetItemCount(), 3);
    });
}

TEST_F(SearchOptionDlgTest, ADoubleClickPreviewsTheHitOnlyWhenNothingElseRuns)
{
    std::vector<std::string> previews;
    // The earlier handler is kept and called after the recording, so the dialog call still gets
    // its usual answer.
    const auto seam = frame.m_pfnModalDialog;
    frame.m_pfnModalDialog = [&](const char* name) -> intptr_t {
        // The item has to be read while the preview is being opened, because the pointer is null
        // again afterwards.
        if (std::string(name) == CMainFrame::kPreviewMessageDialog && frame.m_pPreviewItem)
            previews.push_back(frame.m_pPreviewItem->strSubject.ToUtf8());
        return seam(name);
    };
    Run([&](CSearchOptionDlg& d) {
        Type(d, CSearchOptionDlg::IDC_TO, "me");
        Search(d);
        QWidget* viewport = d.m_listResults.View()->viewport();
        // The press and release of the first click, then the double click.
        const auto doubleClick = [&](int row) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, RowPoint(d, row));
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowPoint(d, row));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowPoint(d, row));
        };
        // The list is unsorted, so row 2 is the third mail, with index 3 counted from one.
        doubleClick(2);
        EXPECT_EQ(previews, std::vector<std::string>{"third"});
        EXPECT_EQ(frame.m_nSearchPreviewIndex, 3);
        EXPECT_EQ(frame.m_bPreviewMode, 1);
        EXPECT_EQ(frame.m_pPreviewItem, nullptr);

        // Each flag is set on its own, so either one has to be enough to hold back the preview.
        for (auto* busy : {&frame.m_bBusy, &frame.m_bSecondThreadRunning}) {
            *busy = 1;
            doubleClick(0);
            *busy = 0;
        }
        EXPECT_EQ(previews.size(), 1u);
        // The clicks on row 0 still moved the index to 1, although no preview opened.
        EXPECT_EQ(frame.m_nSearchPreviewIndex, 1);
    });
}

TEST_F(SearchOptionDlgTest, EscapeAndReturnDoNotEndIt)
{
    Run([](CSearchOptionDlg& d) {
        Type(d, CSearchOptionDlg::IDC_FROM, "ann");
        // The box holds a criterion, so Find Now is enabled and a Return that reached it as the
        // default button would start a search.
        QTest::keyClick(GetWidget(d.GetDlgItem(CSearchOptionDlg::IDC_FROM)), Qt::Key_Return);
        QTest::keyClick(d.Widget(), Qt::Key_Escape);
        QTest::keyClick(GetWidget(d.GetDlgItem(CSearchOptionDlg::IDC_FROM)), Qt::Key_Escape);
        // The condition is never true, so this just lets 50 ms of events pass for a delayed close
        // or search to show up; the result is ignored on purpose.
        WaitFor([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_TRUE(IsOpen(d));
        EXPECT_EQ(d.m_pSearchThread.load(), nullptr);
        EXPECT_EQ(d.m_listResults.GetItemCount(), 0);
    });
}

TEST_F(SearchOptionDlgTest, ClosingDuringASearchAsksAndAfterTheStopWaitsForTheWorker)
{
    itemsintreeview& big = Folder(u"Archive");
    // Each of these mails matches "ann", and their number keeps the worker busy while the
    // questions are asked and answered.
    for (int i = 0; i < 50000; ++i)
        Add(big, u"Ann", u"me", u"many", 0);
    bool closed = false;
    // Not opened through Run, because the closing is what is tested here.
    CSearchOptionDlg dialog(frame.FindMessage());
    CDialog::SetModalHook([&](CDialog& base) {
        auto& d = static_cast<CSearchOptionDlg&>(base);
        Type(d, CSearchOptionDlg::IDC_FROM, "ann");
        Click(d, CSearchOptionDlg::IDC_FIND_NOW);
        // If no worker had started, the checks on stopping it would prove nothing.
        ASSERT_NE(d.m_pSearchThread.load(), nullptr);
        EXPECT_FALSE(Enabled(d, CSearchOptionDlg::IDC_FIND_NOW));
        EXPECT_TRUE(Enabled(d, CSearchOptionDlg::IDC_STOP));
        EXPECT_FALSE(Enabled(d, CSearchOptionDlg::IDC_FROM));
        // No: the search goes on and the dialog stays.
        frame.answers = {2};
        ::SendMessage(&d, WM_CLOSE);
        EXPECT_EQ(frame.boxes.back(), "Do you want to stop the current process?");
        EXPECT_TRUE(IsOpen(d));
        EXPECT_EQ(d.m_bStopSearch, 0);
        // Yes: the stop is asked for, and still the dialog stays.
        frame.answers = {1};
        ::SendMessage(&d, WM_CLOSE);
        EXPECT_EQ(d.m_bStopSearch, 1);
        EXPECT_TRUE(IsOpen(d));
        // Closed after the stop, twice: the first waits for the worker's end, the second finds it ended.
        ::SendMessage(&d, WM_CLOSE);
        EXPECT_EQ(d.m_pSearchThread.load(), nullptr);
        ::SendMessage(&d, WM_CLOSE);
        // Recorded inside the hook and checked after DoModal, so the test knows that its own
        // closes ended the dialog.
        closed = !IsOpen(d);
    });
    dialog.DoModal();
    EXPECT_TRUE(closed);
    EXPECT_EQ(dialog.m_pSearchThread.load(), nullptr);
    // 50003 is the number of mails in both folders, three in the Inbox and 50000 in the Archive.
    EXPECT_LT(dialog.m_listResults.GetItemCount(), 50003);
    // The stopped search still said what it had found (nothing, when the stop came before the first hit).
    ASSERT_FALSE(frame.boxes.empty());
    const std::string& last = frame.boxes.back();
    EXPECT_TRUE(last == "No record found." || (last.starts_with("Total ") && last.ends_with(" records found."))) << last;
    EXPECT_EQ(AfxGetRunningThreadCount(), 0);
}

TEST_F(SearchOptionDlgTest, DestroyedWhileItsWorkerRunsItStopsAndWaitsFirst)
{
    itemsintreeview& big = Folder(u"Archive");
    for (int i = 0; i < 50000; ++i)
        Add(big, u"Ann", u"me", u"many", 0);
    {
        // Destroyed at the end of the inner block, which is the moment this test is about.
        auto dialog = std::make_unique<CSearchOptionDlg>(frame.FindMessage());
        CDialog::SetModalHook([&](CDialog& base) {
            auto& d = static_cast<CSearchOptionDlg&>(base);
            Type(d, CSearchOptionDlg::IDC_FROM, "ann");
            Click(d, CSearchOptionDlg::IDC_FIND_NOW);
            // Ended from outside, as an application's end would: the worker still runs.
            d.EndDialog(IDCANCEL);
        });
        dialog->DoModal();
        // Confirms the starting point: the modal loop is over while the dialog still has its
        // worker.
        EXPECT_NE(dialog->m_pSearchThread.load(), nullptr);
    }
    // Read straight after the block without waiting, so the destruction itself must have waited
    // for the thread.
    EXPECT_EQ(AfxGetRunningThreadCount(), 0);
}

} // namespace
