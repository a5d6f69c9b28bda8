// What the user finds after a load, through the program's own window: whatever page the load ends
// on and however the user reaches a page afterwards, the page shows a folder whose items are in its
// view (the Inbox's mails on the Mail page, else the mail folder with the most mails); and the count
// on a page's button is what its folders hold.
#include <gtest/gtest.h>

#include <QAction>
#include <QStringList>
#include <QToolButton>

#include "CalendarView.h"
#include "ContactFormView.h"
#include "FolderPanes.h"
#include "GridViews.h"
#include "LeftTreeCtrl.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "NotesListView.h"
#include "OutlookBar.h"
#include "ProgramRun.h"
#include "PumpUntil.h"
#include "ShownItems.h"
#include "TraversePstFileDlg.h"

namespace loadendpages {
namespace {

namespace fs = std::filesystem;

constexpr int kInboxMails = 3;

// `count` deleted items of `item` (a JSON object with %1 for the item's number), apart by commas.
QString Deleted(const QString& item, int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << item.arg(i);
    return items.join(u',');
}

const QString kMail = QStringLiteral(R"({"kind": "mail", "subject": "Mail %1", "from": {"name": "Ada", "email": "ada@example.org"},
    "delivery_time": "2024-03-01T09:30:00Z", "body": "Body", "delete": true})");
const QString kAppointment = QStringLiteral(R"({"kind": "appointment", "subject": "Meeting %1",
    "start": "2024-03-04T10:00:00Z", "end": "2024-03-04T10:30:00Z", "busy_status": 2, "delete": true})");

// A mailbox with deleted items of every kind: `inbox` named as given, with three mails; "Sent
// Items" with `sentMails`; appointments in "Calendar" and, as a user's deleted appointments are,
// in "Deleted Items", a mail folder.
QByteArray EveryKindMailbox(const QString& inbox, int sentMails, int deletedAppointments)
{
    const QString contact = QStringLiteral(R"({"kind": "contact", "subject": "Contact %1", "given_name": "Given%1",
        "surname": "Surname", "email": "c%1@example.org", "delete": true})");
    const QString task = QStringLiteral(R"({"kind": "task", "subject": "Task %1", "start": "2024-03-01T09:00:00Z",
        "due": "2024-03-09T09:00:00Z", "status": 1, "delete": true})");
    const QString note = QStringLiteral(R"({"kind": "note", "subject": "Note %1", "body": "Note %1", "color": 3, "delete": true})");
    const QString journal = QStringLiteral(R"({"kind": "journal", "subject": "Call %1", "journal_type": "Phone call",
        "start": "2024-03-05T13:00:00Z", "end": "2024-03-05T13:25:00Z", "body": "Talked.", "delete": true})");
    QStringList folders;
    folders << QStringLiteral(R"({"path": "%1", "items": [%2]})").arg(inbox, Deleted(kMail, kInboxMails));
    if (sentMails > 0)
        folders << QStringLiteral(R"({"path": "Sent Items", "items": [%1]})").arg(Deleted(kMail, sentMails));
    folders << QStringLiteral(R"({"path": "Calendar", "items": [%1]})").arg(Deleted(kAppointment, 2));
    if (deletedAppointments > 0)
        folders << QStringLiteral(R"({"path": "Deleted Items", "items": [%1]})").arg(Deleted(kAppointment, deletedAppointments));
    folders << QStringLiteral(R"({"path": "Contacts", "items": [%1]})").arg(Deleted(contact, 2))
            << QStringLiteral(R"({"path": "Tasks", "items": [%1]})").arg(Deleted(task, 2))
            << QStringLiteral(R"({"path": "Notes", "items": [%1]})").arg(Deleted(note, 2))
            << QStringLiteral(R"({"path": "Journal", "items": [%1]})").arg(Deleted(journal, 2));
    return QStringLiteral(R"({"folders": [%1]})").arg(folders.join(u',')).toUtf8();
}

class LoadEndPagesTest : public ::testing::Test, protected apptest::ProgramRun {
protected:
    // Starts the program on the mailbox that `spec` describes and waits for its load to end.
    void StartOn(const QByteArray& spec)
    {
        mailbox = scratch.Path() / "pages.pst";
        ASSERT_TRUE(apptest::WriteSpecMailbox(mailbox, spec));
        ASSERT_TRUE(Start(mailbox));
        ASSERT_TRUE(LoadEnded());
        window = GetMainFrameWnd(*frame);
        ASSERT_NE(window, nullptr);
        bar = window->GetOutlookBar();
    }
    bool LoadEnded()
    {
        return WaitFor([&] { return Idle() && frame->m_bItemsLoaded && frame->m_bFolderTreeEnabled && !frame->m_bBusy; },
                       std::chrono::seconds(120));
    }
    // Picks a page by its button, as the user does.
    void Pick(int navigationPage)
    {
        bar->GetPageWnd().PageButton(navigationPage)->click();
        ASSERT_TRUE(LoadEnded());
    }
    // The mail page shows the selected folder's mails, and that folder is `expected`.
    void ExpectMailPageShows(const char* expected, int mails)
    {
        EXPECT_EQ(frame->m_nCurrentModule, kPageMail);
        CLeftTreeCtrl& tree = bar->GetTree();
        const itemsintreeview* selected = frame->m_folderRecords.FindFolderByItem(tree.GetSelectedItem());
        ASSERT_NE(selected, nullptr) << "no folder is selected";
        EXPECT_EQ(selected->strName.ToUtf8(), expected);
        EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(*window, kPageMail) == mails; }))
            << "the grid shows " << apptest::ShownItems(*window, kPageMail) << " rows under " << expected;
    }

    fs::path mailbox;
    CMainFrameWnd* window = nullptr;
    COutlookBar* bar = nullptr;
};

TEST_F(LoadEndPagesTest, ALoadEndingOnAnotherPageLeavesEveryPageShowingItsItems)
{
    StartOn(EveryKindMailbox(QStringLiteral("Inbox"), 1, 0));
    ExpectMailPageShows("Inbox", kInboxMails);

    // The Calendar page, then Select Outlook Mailbox on the same file: the load ends on the page.
    Pick(1);
    ASSERT_EQ(frame->m_nCurrentModule, kPageCalendar);
    CBCGPRibbonBar1& ribbon = window->GetRibbon();
    ribbon.UpdateCommands();
    ASSERT_TRUE(ribbon.GetCommandAction(32784)->isEnabled());
    drivers[CMainFrame::kSelectMailboxDialog] = [this](CDialog& d) {
        static_cast<CTraversePstFileDlg&>(d).SetSourcePath(CString::FromUtf8(mailbox.string()));
        Press(d, IDC_RECOVER);
    };
    ribbon.GetCommandAction(32784)->trigger();
    ASSERT_TRUE(LoadEnded());
    EXPECT_EQ(bar->GetPageWnd().GetActivePage(), 1);
    EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(*window, kPageCalendar) == 2; }));

    // Back to Mail: the Inbox, selected while the load ran, shows its mails.
    Pick(0);
    ExpectMailPageShows("Inbox", kInboxMails);
    // Every other page shows the items of its folder, and Mail again the Inbox's.
    for (int page = 1; page <= 5; ++page) {
        SCOPED_TRACE(page);
        Pick(page);
        EXPECT_EQ(frame->m_nCurrentModule, page + 1);
        EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(*window, page + 1) == 2; }))
            << "the view shows " << apptest::ShownItems(*window, page + 1);
    }
    Pick(0);
    ExpectMailPageShows("Inbox", kInboxMails);
}

TEST_F(LoadEndPagesTest, WithoutAnInboxTheMailFolderWithTheMostMailsIsShown)
{
    // The Inbox under its name in another language; "Sent Items" holds fewer mails.
    StartOn(EveryKindMailbox(QStringLiteral("Posteingang"), 1, 0));
    ExpectMailPageShows("Posteingang", kInboxMails);
    Pick(3);
    Pick(0);
    ExpectMailPageShows("Posteingang", kInboxMails);
}

TEST_F(LoadEndPagesTest, ALoadWithoutMailsEndsOnThePageOfWhatItFound)
{
    // Deleted appointments only: the Mail page would show an empty grid; the load ends on Calendar.
    StartOn(QStringLiteral(R"({"folders": [{"path": "Inbox", "items": []}, {"path": "Calendar", "items": [%1]}]})")
                .arg(Deleted(kAppointment, 2))
                .toUtf8());
    EXPECT_EQ(bar->GetPageWnd().GetActivePage(), 1);
    EXPECT_EQ(frame->m_nCurrentModule, kPageCalendar);
    EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(*window, kPageCalendar) == 2; }))
        << "the calendar shows " << apptest::ShownItems(*window, kPageCalendar);
}

TEST_F(LoadEndPagesTest, APageCountsTheItemsItsFoldersShow)
{
    // Two appointments in "Calendar" and four deleted ones in "Deleted Items", which the Mail page
    // shows as rows of that folder.
    StartOn(EveryKindMailbox(QStringLiteral("Inbox"), 0, 4));
    COutlookWnd& pages = bar->GetPageWnd();
    EXPECT_EQ(pages.GetPageCaption(1).ToUtf8(), "Calendar (2)");
    Pick(1);
    CFolderTasksPane* pane = bar->GetFolderPane(1);
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->GetTaskCount(), 1);
    EXPECT_EQ(pane->GetTaskText(0).ToUtf8(), "Calendar (2)");
    EXPECT_TRUE(WaitFor([&] { return apptest::ShownItems(*window, kPageCalendar) == 2; }));
    // Each other page counts what its pane lists, the Mail page the mails of its folder tree.
    EXPECT_EQ(pages.GetPageCaption(0).ToUtf8(), "Mail (3)");
    for (int page = 2; page <= 5; ++page) {
        SCOPED_TRACE(page);
        const std::string caption = pages.GetPageCaption(page).ToUtf8();
        EXPECT_NE(caption.find("(2)"), std::string::npos) << caption;
    }
    // The four appointments are the rows of "Deleted Items" on the Mail page.
    const itemsintreeview* deleted = nullptr;
    for (const itemsintreeview* f = frame->m_folderRecords.m_pFolderList; f; f = f->pNext)
        if (f->strName == u"Deleted Items")
            deleted = f;
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->nItemCount, 4);
}

} // namespace
} // namespace loadendpages
