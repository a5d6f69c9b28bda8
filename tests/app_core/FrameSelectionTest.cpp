// Browsing a loaded mailbox: a folder selection fills the view of its kind through the frame's
// records, a row of the mail grid shows in the reading pane, and the guards that keep both out
// while a worker runs.
#include <gtest/gtest.h>

#include "FrameDoubles.h"
#include "MailListEntry.h"
#include "MainFrm.h"
#include "ModuleViewDoubles.h"
#include "WorkerThreads.h"

using namespace framedoubles;

namespace {

// Page switches and calendar calls go into one list, so a test can check their order as well as
// their number. The dates themselves are kept apart in marked, which holds those of the latest
// call.
class RecordingPages : public INavigationPages {
public:
    void ActivatePage(int32_t index) override
    {
        calls.push_back("page " + std::to_string(index));
        active = index;
    }
    int32_t GetActivePage() const override { return active; }
    void ClearCalendar() override { calls.push_back("clear calendar"); }
    void MarkCalendarDates(const std::vector<double>& dates) override
    {
        calls.push_back("mark " + std::to_string(dates.size()));
        marked = dates;
    }
    std::vector<std::string> calls;
    std::vector<double> marked;
    int32_t active = 0;
};

// A frame connected to recording doubles, with a reset tree, items loaded and commands enabled, so
// a folder can be selected at once. Tests add folders with Folder, file items into them, call a
// selection handler and read what the doubles recorded.
struct Browsing : FrameWithViews {
    Browsing()
    {
        frame.m_pModuleViews = &views;
        frame.m_pNavigationPages = &pages;
        frame.m_pFrameWindow = &window;
        // Sent before any folder is added, because Folder inserts its items under m_hTreeRoot.
        frame.SendMessage(WM_RESET_FOLDER_TREE);
        frame.m_bItemsLoaded = 1;
        frame.SetCommandsEnabled(TRUE);
    }
    // Adds the tree item and its record under the same handle, which is how OnFolderSelected finds
    // the folder again. The reference is to the stored record, so its address can be compared with
    // m_pCurrentFolder.
    itemsintreeview& Folder(const char16_t* name, int32_t itemKind, uint64_t nid)
    {
        FolderRecords& records = frame.m_folderRecords;
        return records.AddFolder(tree.InsertItem(frame.m_hTreeRoot, CString(name), 10), frame.m_hTreeRoot, CString(name),
                                 itemKind, nid, 0x8022);
    }
    void Appointment(itemsintreeview& folder, double start)
    {
        ItemStaging stage;
        stage.m_stageAppointment.start.dt = start;
        frame.m_folderRecords.FileStagedItem(folder, ITEM_KIND_APPOINTMENT, stage);
    }
    // A single command left off makes this false. The constructor switches the commands on, so a
    // test that wants to see them come back must switch them off first or go through a worker.
    bool AllEnabled() const
    {
        return frame.m_bCanOpen && frame.m_bCanSave && frame.m_bCanViewLog && frame.m_bCanFind && frame.m_bCanSwitchPane &&
               frame.m_bAdvanceScanReady;
    }
    RecordingModuleViews views;
    RecordingPages pages;
    RecordingWindow window;
};

} // namespace

// The call returns before the grid is filled, so the checks fall in two groups: what is done at
// once, and what holds after the worker has ended.
TEST(FrameSelection, AMailFolderOfAThousandRowsFillsTheGridOnAWorker)
{
    Browsing b;
    itemsintreeview& inbox = b.Folder(u"Inbox", ITEM_KIND_MAIL, 0x8062);
    for (int i = 0; i < 1000; ++i)
        b.frame.m_folderRecords.FileMail(inbox, PostedMailHeader{});
    b.frame.OnFolderSelected(inbox.hTreeItem);

    // The tree is disabled at once and the grid emptied; the worker fills it and selects the first row.
    ASSERT_FALSE(b.tree.enables.empty());
    EXPECT_FALSE(b.tree.enables.front().first);
    EXPECT_EQ(b.mailView.removeAllCalls, 1);
    EXPECT_EQ(b.frame.m_nCurrentModule, kPageMail);
    EXPECT_EQ(b.frame.m_nLoadingItemCount, 1000);
    // Both conditions are needed: the first row may be selected while the worker is still marked
    // as running, and the checks below are about the state it leaves at its end.
    ASSERT_TRUE(PumpUntil([&] { return b.mailView.firstRowSelections == 1 && !b.frame.m_bSecondThreadRunning; }));
    EXPECT_EQ(b.mailView.fills, 1);
    EXPECT_TRUE(b.tree.enables.back().first);
    EXPECT_TRUE(b.AllEnabled());
}

// The starts reach the calendar in filing order and unmerged: the first two fall on the same day,
// at 09:00 and 15:00 (a quarter of a day later), and still count as two of the three marks.
TEST(FrameSelection, ACalendarFolderMarksEachStartAndFillsThePlanner)
{
    Browsing b;
    itemsintreeview& calendar = b.Folder(u"Calendar", ITEM_KIND_APPOINTMENT, 0x8142);
    const double second = 46054.375; // 2 February 2026, 09:00
    b.Appointment(calendar, second);
    b.Appointment(calendar, second + 0.25);
    b.Appointment(calendar, second + 7);
    // Switched off so that AllEnabled at the end shows the selection itself turning the commands
    // on.
    b.frame.SetCommandsEnabled(FALSE);
    b.frame.OnFolderSelected(calendar.hTreeItem);

    // The old marks go before the page is shown, and the new ones are set after it.
    EXPECT_EQ(b.pages.calls, (std::vector<std::string>{"clear calendar", "page 1", "mark 3"}));
    EXPECT_EQ(b.pages.marked, (std::vector<double>{second, second + 0.25, second + 7}));
    EXPECT_EQ(b.views.calls, (std::vector<std::string>{"clear planner", "appointments Calendar"}));
    EXPECT_EQ(b.frame.m_nCurrentModule, kPageCalendar);
    EXPECT_EQ(b.window.activeCategory, 414u);
    EXPECT_EQ(b.frame.m_folderRecords.m_pCurrentFolder, &calendar);
    EXPECT_TRUE(b.AllEnabled());
}

// With no item filed, a folder of a module kind changes nothing: the page and the views stay as
// they were. A mail folder still empties the grid and brings up the mail page.
TEST(FrameSelection, FoldersThatNeverReceivedAnItem)
{
    struct Case {
        const char* name;
        int32_t itemKind;
        bool mailGridReset;
    };
    const Case cases[] = {
        {"calendar", ITEM_KIND_APPOINTMENT, false}, {"contacts", ITEM_KIND_CONTACT, false},
        {"tasks", ITEM_KIND_TASK, false},           {"notes", ITEM_KIND_NOTE, false},
        {"journal", ITEM_KIND_JOURNAL, false},      {"mail", ITEM_KIND_MAIL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Browsing b;
        // Starting on another page than mail makes the switch visible in the mail case and its
        // absence visible in the others.
        b.frame.m_nCurrentModule = kPageContacts;
        itemsintreeview& folder = b.Folder(u"Empty", c.itemKind, 0x8200);
        b.frame.OnFolderSelected(folder.hTreeItem);
        EXPECT_TRUE(b.views.calls.empty());
        EXPECT_TRUE(b.pages.calls.empty());
        EXPECT_EQ(b.mailView.removeAllCalls, c.mailGridReset ? 1 : 0);
        EXPECT_EQ(b.frame.m_nCurrentModule, c.mailGridReset ? kPageMail : kPageContacts);
    }
}

TEST(FrameSelection, TheRootAndUnknownItemsShowAnEmptyMailGrid)
{
    Browsing b;
    // The second handle belongs to no folder record, and is treated like the root.
    for (HTREEITEM item : {b.frame.m_hTreeRoot, reinterpret_cast<HTREEITEM>(0x7777)}) {
        // Set again for each item, so that the mail page found afterwards comes from this
        // selection and not from the one before.
        b.frame.m_nCurrentModule = kPageNotes;
        b.frame.OnFolderSelected(item);
        EXPECT_EQ(b.frame.m_nCurrentModule, kPageMail);
    }
    EXPECT_EQ(b.mailView.removeAllCalls, 2);
}

// Each view is cleared before it is filled, or it would keep the rows of the folder shown earlier.
// The fill is finished when OnFolderSelected returns, so unlike the mail grid no waiting is
// needed.
TEST(FrameSelection, ModuleFoldersFillTheirViews)
{
    struct Case {
        int32_t itemKind;
        int32_t page;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {ITEM_KIND_CONTACT, kPageContacts, {"clear cards", "contacts F"}},
        {ITEM_KIND_TASK, kPageTasks, {"clear tasks", "tasks F"}},
        {ITEM_KIND_JOURNAL, kPageJournal, {"clear journal", "journal F"}},
        {ITEM_KIND_NOTE, kPageNotes, {"clear notes", "notes F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Browsing b;
        itemsintreeview& folder = b.Folder(u"F", c.itemKind, 0x8300);
        ItemStaging stage;
        // One staged item is enough for any of the kinds; its text does not matter here. Without
        // an item the selection would leave the view alone.
        stage.m_strStageNoteBody = CString(u"summary");
        ASSERT_TRUE(b.frame.m_folderRecords.FileStagedItem(folder, c.itemKind, stage));
        b.frame.OnFolderSelected(folder.hTreeItem);
        EXPECT_EQ(b.views.calls, c.calls);
        EXPECT_EQ(b.frame.m_nCurrentModule, c.page);
        EXPECT_EQ(b.frame.m_folderRecords.m_pCurrentFolder, &folder);
        EXPECT_TRUE(b.AllEnabled());
    }
}

// A row with a body sends three messages to the pane, two clears and then the item; an empty body
// sends none, so the pane is not even cleared.
TEST(FrameSelection, TextOnlyRowsShowTheirSummaryAtOnce)
{
    struct Case {
        const char16_t* body;
        size_t messages;
    };
    for (const Case& c : {Case{u"Bob Example\r\nbob@example.com", 3}, Case{u"", 0}}) {
        Browsing b;
        RecordingWnd pane;
        b.frame.m_hReadingPane = &pane;
        FrameMailNode row;
        row.nKind = ITEM_KIND_CONTACT;
        row.strBody = CString(c.body);
        b.frame.OnItemSelected(&row);
        // Stops the test on a wrong count, since the lines below index the list.
        ASSERT_EQ(pane.messages.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(pane.messages[0].message, WM_CLEAR_READING_PANE);
            EXPECT_EQ(pane.messages[1].message, WM_CLEAR_READING_PANE);
            EXPECT_EQ(pane.messages[2].message, WM_SHOW_ITEM);
        }
        // The text is already in the row, so no worker is started to read it.
        EXPECT_EQ(b.frame.m_bSecondThreadRunning, 0);
    }
}

// The row has a body and the folder holds an item, so both selections would have an effect if they
// were let through. An empty pane and view list can then only come from the guards.
TEST(FrameSelection, NothingHappensWhileAWorkerRuns)
{
    Browsing b;
    RecordingWnd pane;
    b.frame.m_hReadingPane = &pane;
    FrameMailNode row;
    row.nKind = ITEM_KIND_NOTE;
    row.strBody = CString(u"a note");
    itemsintreeview& notes = b.Folder(u"Notes", ITEM_KIND_NOTE, 0x8400);
    ItemStaging stage;
    stage.m_strStageNoteBody = CString(u"a note");
    b.frame.m_folderRecords.FileStagedItem(notes, ITEM_KIND_NOTE, stage);

    b.frame.m_bSecondThreadRunning = 1; // a preview still runs
    b.frame.OnItemSelected(&row);
    b.frame.OnFolderSelected(notes.hTreeItem);
    // Cleared so that m_bBusy is the one thing left to hold the row back; either flag has to be
    // enough by itself.
    b.frame.m_bSecondThreadRunning = 0;
    b.frame.m_bBusy = 1;
    b.frame.OnItemSelected(&row);
    // The cast gives the null its row type. A selection without a row must also leave the pane
    // alone while the frame is busy.
    b.frame.OnItemSelected(static_cast<const FrameMailNode*>(nullptr));
    EXPECT_TRUE(pane.messages.empty());
    EXPECT_TRUE(b.views.calls.empty());
}
