// The navigation bar in the main window: page captions with counts, the frame's veto of a page
// change, the module folder panes and what a reset leaves.
#include "NavigationSupport.h"

#include <QHeaderView>
#include <QToolButton>

#include "GridViews.h"
#include "PumpUntil.h"

using namespace navtest;

namespace {

std::vector<std::string> Captions(COutlookWnd& pages)
{
    std::vector<std::string> captions;
    for (int i = 0; i < pages.GetPageCount(); ++i)
        captions.push_back(pages.GetPageCaption(i).ToUtf8());
    return captions;
}

std::vector<std::string> Tasks(const CFolderTasksPane& pane)
{
    std::vector<std::string> tasks;
    for (int i = 0; i < pane.GetTaskCount(); ++i)
        tasks.push_back(pane.GetTaskText(i).ToUtf8());
    return tasks;
}

} // namespace

TEST(OutlookBar, CaptionsCountEveryFiveHundredItemsAndExactlyAfterTheLoad)
{
    Window w;
    ASSERT_NE(w.bar, nullptr);
    COutlookWnd& pages = w.bar->GetPageWnd();
    const std::vector<std::string> plain{"Mail", "Calendar", "Contacts", "Tasks", "Notes", "Journal"};
    EXPECT_EQ(Captions(pages), plain);

    w.Reset();
    w.Folder("Top", 0x8022, 0x8002, nullptr);
    w.Folder("Inbox", 0x8042, 0x8022, w.entries.front().hTreeItem);
    w.Folder("Contacts", 0x8062, 0x8022, w.entries.front().hTreeItem, ITEM_KIND_CONTACT);
    w.Item(0x8062, ITEM_KIND_CONTACT);
    ++w.frame.m_nContactCount;
    w.Mails(0x8042, 498); // 499 counted items
    EXPECT_EQ(Captions(pages), plain);
    w.Mails(0x8042, 1); // the 500th
    EXPECT_EQ(Captions(pages), (std::vector<std::string>{"Mail (499)", "Calendar", "Contacts (1)", "Tasks", "Notes", "Journal"}));
    w.Mails(0x8042, 2);
    EXPECT_EQ(pages.GetPageCaption(0).ToUtf8(), "Mail (499)");
    w.Loaded();
    // Exact after the load; without journal entries the Journal caption stays plain.
    EXPECT_EQ(Captions(pages), (std::vector<std::string>{"Mail (501)", "Calendar", "Contacts (1)", "Tasks", "Notes", "Journal"}));
}

TEST(OutlookBar, ThePageStaysBeforeALoadAndWhileTheProgressWorkerRuns)
{
    Window w;
    COutlookWnd& pages = w.bar->GetPageWnd();
    struct Case {
        const char* name;
        int32_t loaded, progressRunning;
        bool changes;
    };
    const Case cases[] = {
        {"before a load", 0, 0, false},
        {"while the progress worker runs", 1, 1, false},
        {"loaded and idle", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pages.SetActivePage(0);
        w.frame.m_bItemsLoaded = c.loaded;
        w.frame.m_bProgressThreadRunning = c.progressRunning;
        pages.PageButton(3)->click();
        EXPECT_EQ(pages.GetActivePage(), c.changes ? 3 : 0);
        EXPECT_EQ(pages.PageButton(0)->isChecked(), !c.changes);
        EXPECT_EQ(w.frame.m_nCurrentModule, c.changes ? kPageTasks : kPageScanList);
    }
    w.frame.m_bProgressThreadRunning = 0;
}

TEST(OutlookBar, PickingContactsListsItsFoldersInArrivalOrderAndShowsTheFirst)
{
    Window w;
    w.Reset();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    w.Folder("Zed", 0x8042, 0x8022, top, ITEM_KIND_CONTACT);
    w.Folder("Alpha", 0x8062, 0x8022, top, ITEM_KIND_CONTACT);
    w.Folder("Mid", 0x8082, 0x8022, top, ITEM_KIND_CONTACT);
    for (int i = 0; i < 2; ++i)
        w.Item(0x8042, ITEM_KIND_CONTACT);
    w.Item(0x8062, ITEM_KIND_CONTACT);
    w.Loaded();
    w.views.calls.clear();

    w.bar->GetPageWnd().PageButton(2)->click();
    const CContactBar& pane = w.bar->GetContactBar();
    EXPECT_EQ(pane.GetGroupTitle().ToUtf8(), "Contacts Folder:");
    EXPECT_EQ(Tasks(pane), (std::vector<std::string>{"Zed (2)", "Alpha (1)", "Mid"}));
    for (const QToolButton* task : pane.Widget()->findChildren<QToolButton*>())
        EXPECT_TRUE(task->isVisible()) << task->text().toStdString();
    EXPECT_EQ(w.views.calls, (std::vector<std::string>{"clear cards", "contacts Zed"}));
    EXPECT_EQ(w.frame.m_nCurrentModule, kPageContacts);

    // A click on another folder shows it; one without items leaves the cards empty.
    w.views.calls.clear();
    w.bar->GetContactBar().ClickTask(1);
    w.bar->GetContactBar().ClickTask(2);
    EXPECT_EQ(w.views.calls, (std::vector<std::string>{"clear cards", "contacts Alpha", "clear cards"}));

    // Selecting a contact folder in the tree shows that folder without opening the first one.
    w.views.calls.clear();
    w.bar->GetPageWnd().PageButton(0)->click();
    w.views.calls.clear();
    w.Tree().EnsureSelected(w.entries[2].hTreeItem);
    EXPECT_EQ(w.views.calls, (std::vector<std::string>{"clear cards", "contacts Alpha"}));
}

TEST(OutlookBar, GroupTitlesAsTheyStand)
{
    Window w;
    w.Reset();
    w.Loaded();
    const std::pair<int, const char*> titles[] = {
        {1, "Calendar Folder:"}, {2, "Contacts Folder:"}, {3, "Tasks  Folder:"}, {4, "Notes Folder:"}, {5, "Journal  Folder:"},
    };
    for (const auto& [page, title] : titles) {
        w.bar->FillModuleFolders(page + 1);
        EXPECT_EQ(w.bar->GetFolderPane(page)->GetGroupTitle().ToUtf8(), title);
    }
}

TEST(OutlookBar, AfterAResetOnlyGroupTitlesAndPlainCaptionsRemain)
{
    Window w;
    w.Reset();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const uint64_t ids[] = {0x8042, 0x8062, 0x8082, 0x80A2, 0x80C2};
    const int32_t kinds[] = {ITEM_KIND_APPOINTMENT, ITEM_KIND_CONTACT, ITEM_KIND_TASK, ITEM_KIND_NOTE, ITEM_KIND_JOURNAL};
    for (size_t i = 0; i < std::size(ids); ++i) {
        w.Folder("Module", ids[i], 0x8022, top, kinds[i]);
        w.Item(ids[i], kinds[i], 46054);
    }
    w.frame.m_nAppointmentCount = w.frame.m_nContactCount = w.frame.m_nTaskCount = 1;
    w.frame.m_nNoteCount = w.frame.m_nJournalCount = 1;
    w.Loaded();
    for (int page = 1; page <= 5; ++page)
        w.bar->FillModuleFolders(page + 1);
    w.bar->GetCalendarPage().GetFolderPane().ClickTask(0);
    EXPECT_EQ(w.bar->GetCalendarPage().GetMarkedDates().size(), 1u);
    EXPECT_EQ(w.bar->GetPageWnd().GetPageCaption(5).ToUtf8(), "Journal (1)");

    w.frame.ResetMailbox();
    EXPECT_EQ(Captions(w.bar->GetPageWnd()),
              (std::vector<std::string>{"Mail", "Calendar", "Contacts", "Tasks", "Notes", "Journal"}));
    for (int page = 1; page <= 5; ++page) {
        SCOPED_TRACE(page);
        const CFolderTasksPane* pane = w.bar->GetFolderPane(page);
        EXPECT_TRUE(pane->HasGroup());
        EXPECT_EQ(pane->GetTaskCount(), 0);
    }
    EXPECT_TRUE(w.bar->GetCalendarPage().GetMarkedDates().empty());
}

TEST(OutlookBar, TheTaskAndJournalListsFillTheViewAreaAfterAPageChange)
{
    for (const bool withFolders : {true, false}) {
        SCOPED_TRACE(withFolders ? "with folders" : "without folders");
        Window w;
        w.Reset();
        const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
        w.Folder("Inbox", 0x8082, 0x8022, top);
        w.Mails(0x8082, 3);
        if (withFolders) {
            w.Folder("Tasks", 0x8042, 0x8022, top, ITEM_KIND_TASK);
            w.Folder("Journal", 0x8062, 0x8022, top, ITEM_KIND_JOURNAL);
            w.Item(0x8042, ITEM_KIND_TASK);
            w.Item(0x8062, ITEM_KIND_JOURNAL);
        }
        w.Loaded();
        ASSERT_TRUE(WaitFor([&] { return !w.frame.m_bSecondThreadRunning; }));
        // From the mail page, whose list shares the view area with the reading pane.
        struct Case {
            int button;
            UINT view;
        };
        for (const Case c : {Case{0, 1}, Case{3, 5}, Case{5, 7}, Case{0, 1}, Case{5, 7}, Case{3, 5}}) {
            w.bar->GetPageWnd().PageButton(c.button)->click();
            ASSERT_TRUE(WaitFor([&] { return !w.frame.m_bSecondThreadRunning; }));
            QApplication::processEvents();
            if (c.view == 1)
                continue;
            QWidget* area = w.parts->GetSplitter().Widget();
            QWidget* list = GetWidget(w.parts->GetView(c.view));
            ASSERT_TRUE(area && list);
            EXPECT_TRUE(list->isVisible()) << c.view;
            EXPECT_EQ(list->size(), area->size()) << c.view;
            // Its columns span the grid's width.
            const QTreeView* rows = static_cast<CTaskJournalViewBase*>(w.parts->GetView(c.view))->Grid().GetTreeView();
            EXPECT_NEAR(rows->header()->length(), rows->viewport()->width(), 2) << c.view;
        }
    }
}
