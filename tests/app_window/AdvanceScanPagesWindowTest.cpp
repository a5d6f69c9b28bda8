// An Advance Scan started from each page of the navigation bar (Mail, Calendar, Contacts, Tasks,
// Notes, Journal), through the program's own window: when it ends the user is on the same page, its
// folder pane lists the folder of that kind with its count, and the page's view shows the folder's
// items (the Inbox's mails on the Mail page), not an empty list or the mail grid.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QStringList>
#include <QToolButton>

#include "CalendarView.h"
#include "ContactFormView.h"
#include "FolderPanes.h"
#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "NotesListView.h"
#include "OutlookBar.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "ShownItems.h"
#include "StringTable.h"
#include "WorkerThreads.h"
#include "ndb/Layout.h"

namespace advancescanpages {
namespace {

namespace fs = std::filesystem;

constexpr int kKept = 2; // items of each kind that the mailbox keeps: what the Advance Scan reads

// Each kind's folder with two kept items; the Inbox also has a deleted mail for the first load.
QByteArray EveryKindMailbox()
{
    const auto items = [](const QString& item) {
        QStringList both;
        for (int i = 0; i < kKept; ++i)
            both << item.arg(i);
        return both.join(u',');
    };
    const QString mail = QStringLiteral(R"({"kind": "mail", "subject": "Mail %1", "from": {"name": "Ada", "email": "ada@example.org"},
        "delivery_time": "2024-03-01T09:30:00Z", "body": "Body"})");
    const QString deleted = QStringLiteral(R"({"kind": "mail", "subject": "Deleted mail", "from": {"name": "Ada", "email": "ada@example.org"},
        "delivery_time": "2024-03-02T09:30:00Z", "body": "Body", "delete": true})");
    const QString appointment = QStringLiteral(R"({"kind": "appointment", "subject": "Meeting %1", "start": "2024-03-04T1%1:00:00Z",
        "end": "2024-03-04T1%1:30:00Z", "busy_status": 2})");
    const QString contact = QStringLiteral(R"({"kind": "contact", "subject": "Contact %1", "given_name": "Given%1",
        "surname": "Surname", "email": "c%1@example.org"})");
    const QString task = QStringLiteral(R"({"kind": "task", "subject": "Task %1", "start": "2024-03-01T09:00:00Z",
        "due": "2024-03-09T09:00:00Z", "status": 1})");
    const QString note = QStringLiteral(R"({"kind": "note", "subject": "Note %1", "body": "Note %1", "color": 3})");
    const QString journal = QStringLiteral(R"({"kind": "journal", "subject": "Call %1", "journal_type": "Phone call",
        "start": "2024-03-05T13:00:00Z", "end": "2024-03-05T13:25:00Z", "body": "Talked."})");
    return QStringLiteral(R"({"folders": [
        {"path": "Inbox", "items": [%1, %2]}, {"path": "Calendar", "items": [%3]}, {"path": "Contacts", "items": [%4]},
        {"path": "Tasks", "items": [%5]}, {"path": "Notes", "items": [%6]}, {"path": "Journal", "items": [%7]}]})")
        .arg(items(mail), deleted, items(appointment), items(contact), items(task), items(note), items(journal))
        .toUtf8();
}

struct StartPage {
    const char* page;
    int navigation; // the page's place on the navigation bar
    std::string folder;
};

// Whether the scan and load the window runs end within two minutes, the window usable again.
bool LoadEnded(apptest::ProgramRun& run)
{
    return WaitFor([&] { return run.Idle() && run.frame->m_bItemsLoaded && run.frame->m_bFolderTreeEnabled && !run.frame->m_bBusy; },
                   std::chrono::seconds(120));
}

// The program started on `mailbox`, the page opened by its navigation button, and an Advance Scan
// run from the ribbon; then what the user sees.
void AdvanceScanFrom(const fs::path& mailbox, const StartPage& page)
{
    apptest::ProgramRun run;
    ASSERT_TRUE(run.Start(mailbox));
    ASSERT_TRUE(LoadEnded(run));
    CMainFrameWnd& window = *GetMainFrameWnd(*run.frame);
    COutlookBar& bar = *window.GetOutlookBar();
    bar.GetPageWnd().PageButton(page.navigation)->click();
    ASSERT_EQ(bar.GetPageWnd().GetActivePage(), page.navigation);

    // The selection dialog starts the Advance Scan by itself on the same file.
    run.drivers[CMainFrame::kSelectMailboxDialog] = [](CDialog&) {};
    CBCGPRibbonBar1& ribbon = window.GetRibbon();
    ribbon.UpdateCommands();
    ASSERT_TRUE(ribbon.GetCommandAction(32794)->isEnabled());
    ribbon.GetCommandAction(32794)->trigger();
    ASSERT_TRUE(run.frame->m_bAdvanceScan);
    ASSERT_TRUE(LoadEnded(run));

    const int modulePage = page.navigation + 1;
    EXPECT_EQ(bar.GetPageWnd().GetActivePage(), page.navigation) << "the user was moved off the page";
    EXPECT_EQ(run.frame->m_nCurrentModule, modulePage);
    const UINT view = modulePage == kPageMail ? 1 : static_cast<UINT>(modulePage + 1);
    EXPECT_TRUE(GetWidget(window.GetView(view))->isVisible()) << "the page's view is not shown";
    if (modulePage != kPageMail) {
        EXPECT_FALSE(GetWidget(window.GetView(1))->isVisible()) << "the mail grid is shown";
        CFolderTasksPane* pane = bar.GetFolderPane(page.navigation);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->GetTaskCount(), 1) << "the page lists no folder";
        if (pane->GetTaskCount() > 0) {
            EXPECT_EQ(pane->GetTaskText(0).ToUtf8(), page.folder);
        }
    } else {
        EXPECT_EQ(run.frame->m_hSelectedTreeItem, run.frame->m_folderRecords.m_pInboxFolder->hTreeItem);
    }
    EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(window, modulePage) == kKept; }))
        << "the view shows " << apptest::ShownItems(window, modulePage) << " items";
    // The one box was the Advance Scan's question.
    ASSERT_EQ(run.boxes.size(), 1u) << run.boxes.back();
    EXPECT_EQ(run.boxes[0], CString::Load(IDS_ADVANCE_SCAN_QUESTION).ToUtf8());
}

TEST(AdvanceScanPages, AnAdvanceScanStartedOnAPageEndsOnThatPageWithItsItemsShown)
{
    testsupport::ScratchDir folder{"advancepages"};
    const fs::path mailbox = folder.Path() / "kinds.pst";
    ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, EveryKindMailbox()));
    const StartPage pages[] = {
        {"Mail", 0, ""},           {"Calendar", 1, "Calendar (2)"}, {"Contacts", 2, "Contacts (2)"},
        {"Tasks", 3, "Tasks (2)"}, {"Notes", 4, "Notes (2)"},       {"Journal", 5, "Journal (2)"},
    };
    for (const StartPage& page : pages) {
        SCOPED_TRACE(page.page);
        AdvanceScanFrom(mailbox, page);
    }
}

// An Advance Scan whose index cannot be read (the header's block-tree root points where no page
// is) is refused: the window says why, as pstscan does, and the results of the scan before it stay on
// screen, loaded and usable, the normal scan's again.
TEST(AdvanceScanPages, AnAdvanceScanThatCannotReadTheIndexSaysWhyAndKeepsTheResults)
{
    testsupport::ScratchDir folder{"advancerefused"};
    const fs::path mailbox = folder.Path() / "kinds.pst";
    ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, EveryKindMailbox()));
    apptest::ProgramRun run;
    ASSERT_TRUE(run.Start(mailbox));
    ASSERT_TRUE(LoadEnded(run));
    CMainFrameWnd& window = *GetMainFrameWnd(*run.frame);
    const int rows = dynamic_cast<CMailView&>(*window.GetView(1)).Model().rowCount();
    const int mails = run.frame->m_nMailCount;
    ASSERT_GT(mails, 0);

    {
        QFile file(QString::fromStdString(mailbox.string()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(ndb::HeaderLayout<UnicodeFormat>::ibBbtRoot));
        const QByteArray nowhere(8, '\x11'); // an offset far past the end of the file
        ASSERT_EQ(file.write(nowhere), 8);
    }
    run.boxes.clear();
    run.drivers[CMainFrame::kSelectMailboxDialog] = [](CDialog&) {};
    CBCGPRibbonBar1& ribbon = window.GetRibbon();
    ribbon.UpdateCommands();
    ASSERT_TRUE(ribbon.GetCommandAction(32794)->isEnabled());
    ribbon.GetCommandAction(32794)->trigger();
    ASSERT_TRUE(WaitFor([&] { return run.Idle() && !run.frame->m_bBusy; }, std::chrono::seconds(60)));

    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0], CString::Load(IDS_ADVANCE_SCAN_QUESTION).ToUtf8());
    EXPECT_EQ(run.boxes[1], "The Advance Scan cannot read the index of this mailbox: its block index cannot be read. "
                            "The results of the last scan stay.");
    EXPECT_FALSE(run.frame->m_bAdvanceScan);
    EXPECT_TRUE(run.frame->m_bItemsLoaded);
    EXPECT_EQ(run.frame->m_nMailCount, mails);
    EXPECT_EQ(dynamic_cast<CMailView&>(*window.GetView(1)).Model().rowCount(), rows);
    EXPECT_TRUE(ScanIndexHoldsNode(CurrentScanIndex(*run.frame))) << "the normal scan's results went";
}

} // namespace
} // namespace advancescanpages
