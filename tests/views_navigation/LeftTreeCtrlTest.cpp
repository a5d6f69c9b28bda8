// The folder tree in the main window, filled by scripted loads: where folders go and which image
// they get, the tri-state check boxes in the widget and in the frame's records alike, and which
// clicks and selections reach the frame.
#include "NavigationSupport.h"

#include <QTreeView>
#include <functional>

#include "FrameDialogs.h"
#include "PumpUntil.h"

using namespace navtest;

namespace {

std::vector<std::string> ChildTexts(CLeftTreeCtrl& tree, HTREEITEM parent)
{
    std::vector<std::string> texts;
    for (int i = 0; i < tree.GetChildCount(parent); ++i)
        texts.push_back(tree.GetItemText(tree.GetChildItem(parent, i)).ToUtf8());
    return texts;
}

} // namespace

TEST(LeftTreeCtrl, FoldersTakeTheirPlaceAndImage)
{
    Window w;
    w.Reset();
    CLeftTreeCtrl& tree = w.Tree();
    ASSERT_EQ(tree.GetRootItem(), w.frame.m_hTreeRoot);
    EXPECT_EQ(tree.GetItemText(tree.GetRootItem()), CString(u"/data/mailbox.pst"));
    EXPECT_TRUE(tree.IsItemBold(tree.GetRootItem()));
    EXPECT_EQ(tree.GetItemImage(tree.GetRootItem()), 11);

    const FolderEntry& top = w.Folder("Top of Personal Folders", 0x8022, 0x8002, nullptr);
    struct Case {
        const char* name;
        uint64_t nid, parentId;
        int32_t kind;
        int32_t image;
    };
    // In file order; a kind-8 "Inbox" takes the calendar image and leaves the Inbox image for the next.
    const Case cases[] = {
        {"Inbox", 0x8042, 0x8022, ITEM_KIND_APPOINTMENT, 5},
        {"inbox", 0x8062, 0x8022, 0, 10},
        {"Inbox", 0x8082, 0x8022, 0, 0},
        {"Inbox", 0x80A2, 0x8022, 0, 10},
        {"Sent Items", 0x80C2, 0x8022, 0, 2},
        {"Zeta", 0x80E2, 0x8022, 0, 10},
        {"alpha", 0x8102, 0x8022, 0, 10},
        {"Beta", 0x8122, 0x8022, ITEM_KIND_CONTACT, 6},
        {"受信トレイ", 0x8142, 0x8022, 0, 10},
    };
    std::vector<HTREEITEM> items;
    for (const Case& c : cases)
        items.push_back(w.Folder(c.name, c.nid, c.parentId, top.hTreeItem, c.kind).hTreeItem);
    const FolderEntry& nested = w.Folder("Inbox", 0x8162, 0x80E2, items[5]); // under another parent
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tree.GetItemImage(items[i]), cases[i].image) << cases[i].name << " " << i;
    EXPECT_EQ(tree.GetItemImage(nested.hTreeItem), 10);

    // Siblings by name as users read them, whatever the file order; equal names keep their order.
    EXPECT_EQ(ChildTexts(tree, top.hTreeItem),
              (std::vector<std::string>{"alpha", "Beta", "Inbox", "inbox", "Inbox", "Inbox", "Sent Items", "Zeta",
                                        "受信トレイ"}));
    EXPECT_EQ(tree.GetChildItem(top.hTreeItem, 2), items[0]);
    EXPECT_EQ(tree.GetChildItem(top.hTreeItem, 4), items[2]);
    // The tree follows the load: the last folder is selected with its branch expanded.
    EXPECT_EQ(tree.GetSelectedItem(), nested.hTreeItem);
    EXPECT_TRUE(tree.IsItemExpanded(items[5]));
    // Every item starts checked, in the widget and in the records.
    EXPECT_EQ(tree.GetCheckState(nested.hTreeItem), 2);
    EXPECT_EQ(w.frame.m_folderRecords.GetCheckState(nested.hTreeItem), 2);
}

TEST(LeftTreeCtrl, LostAndFoundFolders)
{
    struct Case {
        const char* name;
        uint64_t nid, parentId;
        bool isLostFound, isSubfolder;
    };
    const Case cases[] = {
        {"Lost&Found", 5, 0, true, false},
        {"Lost&Found_8082", 0x8082, 5, false, true},
        {"Lost&Found", 7, 0, false, false},
        {"Lost&Found_80a2", 0x80A2, 9, false, false},
    };
    Window w;
    w.Reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderEntry& entry = w.Folder(c.name, c.nid, c.parentId, nullptr);
        const itemsintreeview* record = w.frame.m_folderRecords.FindFolderByItem(entry.hTreeItem);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(w.frame.m_folderRecords.m_pLostFoundFolder == record, c.isLostFound);
        const auto& subs = w.frame.m_folderRecords.m_arrTreeFolders;
        EXPECT_EQ(std::find(subs.begin(), subs.end(), record) != subs.end(), c.isSubfolder);
    }
}

// Root > Top > {A, B > {B1, B2}, C}: the clicks of each row on fresh checks, then every state.
TEST(LeftTreeCtrl, TriStateChecksInTheWidgetAndTheRecords)
{
    struct Case {
        const char* name;
        std::vector<const char*> clicks;
        std::map<std::string, int32_t> states; // items not named stay checked
    };
    const Case cases[] = {
        {"unchecking the last checked child unchecks the parent; ancestors follow their children",
         {"B1", "B2"},
         {{"B1", 1}, {"B2", 1}, {"B", 1}, {"Top", 3}, {"Root", 3}}},
        {"checking one of two unchecked children makes the parent and its ancestors partly checked",
         {"B", "B1"},
         {{"B2", 1}, {"B", 3}, {"Top", 3}, {"Root", 3}}},
        {"a click on a partly checked item unchecks it and its descendants",
         {"B1", "B"},
         {{"B1", 1}, {"B2", 1}, {"B", 1}, {"Top", 3}, {"Root", 3}}},
        {"all children unchecked unchecks every ancestor", {"A", "B", "C"},
         {{"A", 1}, {"B", 1}, {"B1", 1}, {"B2", 1}, {"C", 1}, {"Top", 1}, {"Root", 1}}},
        {"checking them again checks every ancestor", {"A", "A"}, {}},
        {"the root checks and unchecks everything", {"Root"},
         {{"A", 1}, {"B", 1}, {"B1", 1}, {"B2", 1}, {"C", 1}, {"Top", 1}, {"Root", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.Reset();
        std::map<std::string, HTREEITEM> items{{"Root", w.frame.m_hTreeRoot}};
        items["Top"] = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
        items["A"] = w.Folder("A", 0x8042, 0x8022, items["Top"]).hTreeItem;
        items["B"] = w.Folder("B", 0x8062, 0x8022, items["Top"]).hTreeItem;
        items["C"] = w.Folder("C", 0x8082, 0x8022, items["Top"]).hTreeItem;
        items["B1"] = w.Folder("B1", 0x80A2, 0x8062, items["B"]).hTreeItem;
        items["B2"] = w.Folder("B2", 0x80C2, 0x8062, items["B"]).hTreeItem;
        w.Loaded();
        for (const char* click : c.clicks)
            ClickCheckBox(w.Tree(), items[click]);
        for (const auto& [name, item] : items) {
            const int32_t expected = c.states.contains(name) ? c.states.at(name) : 2;
            EXPECT_EQ(w.Tree().GetCheckState(item), expected) << name;
            EXPECT_EQ(w.frame.m_folderRecords.GetCheckState(item), expected) << name << " (records)";
        }
    }
}

TEST(LeftTreeCtrl, ClicksBeforeALoadOrOnAnEmptyRootChangeNothing)
{
    Window w;
    w.Reset();
    w.frame.m_bItemsLoaded = 1;
    ClickCheckBox(w.Tree(), w.frame.m_hTreeRoot); // the root has no children yet
    EXPECT_EQ(w.Tree().GetCheckState(w.frame.m_hTreeRoot), 2);

    w.frame.m_bItemsLoaded = 0;
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    ClickCheckBox(w.Tree(), top);
    EXPECT_EQ(w.Tree().GetCheckState(top), 2);
    EXPECT_EQ(w.frame.m_folderRecords.GetCheckState(top), 2);

    w.frame.m_bItemsLoaded = 1;
    w.frame.m_bBusy = 1; // a worker runs
    ClickCheckBox(w.Tree(), top);
    EXPECT_EQ(w.Tree().GetCheckState(top), 2);
    w.frame.m_bBusy = 0;
    ClickCheckBox(w.Tree(), top);
    EXPECT_EQ(w.Tree().GetCheckState(top), 1);
    EXPECT_EQ(w.frame.m_folderRecords.GetCheckState(top), 1);
}

TEST(LeftTreeCtrl, ACheckClickNeitherSelectsNorBlocksTheNextSelection)
{
    Window w;
    w.Reset();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM inbox = w.Folder("Inbox", 0x8042, 0x8022, top).hTreeItem;
    const HTREEITEM outbox = w.Folder("Outbox", 0x8062, 0x8022, top).hTreeItem;
    w.Mails(0x8042, 3);
    w.Loaded(); // selects the Inbox, whose rows fill the mail grid on a worker
    ASSERT_EQ(w.Tree().GetSelectedItem(), inbox);
    ASSERT_TRUE(WaitFor([&] { return !w.frame.m_bSecondThreadRunning && w.frame.m_bFolderTreeEnabled; }));

    ClickCheckBox(w.Tree(), outbox);
    EXPECT_EQ(w.Tree().GetSelectedItem(), inbox);
    EXPECT_FALSE(w.Tree().StateIconClickPending());

    // The keyboard moves the selection to the Outbox: its (empty) view is filled.
    w.frame.m_bTreeSelection = 0;
    w.frame.m_nCurrentModule = kPageContacts;
    w.Tree().TreeView()->setFocus();
    QTest::keyClick(w.Tree().TreeView(), Qt::Key_Down);
    EXPECT_EQ(w.Tree().GetSelectedItem(), outbox);
    EXPECT_EQ(w.frame.m_bTreeSelection, 1);
    EXPECT_EQ(w.frame.m_nCurrentModule, kPageMail);
}

TEST(LeftTreeCtrl, SelectingAMailFolderOfAThousandRowsRunsTheLoadingDialog)
{
    Window w;
    w.Reset();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM inbox = w.Folder("Inbox", 0x8042, 0x8022, top).hTreeItem;
    w.Folder("Sent Items", 0x8062, 0x8022, top); // the tree follows the load away from the Inbox
    w.Mails(0x8042, 1000);
    bool treeDisabledMeanwhile = false;
    w.frame.m_pfnModalDialog = [&](const char* name) {
        treeDisabledMeanwhile = !w.Tree().TreeView()->isEnabled() && w.frame.m_bFolderTreeEnabled == 0;
        return RunFrameDialog(w.frame.Dialogs(), name);
    };
    w.Loaded(); // selects the Inbox: the loading dialog runs until the grid is filled
    EXPECT_TRUE(treeDisabledMeanwhile);
    EXPECT_EQ(w.Tree().GetSelectedItem(), inbox);
    EXPECT_EQ(w.mailView.cursor, w.frame.m_folderRecords.FindFolderByItem(inbox));
    ASSERT_TRUE(WaitFor([&] { return w.mailView.firstRowSelections == 1 && !w.frame.m_bSecondThreadRunning; }));
    EXPECT_EQ(w.mailView.fills, 1);
    EXPECT_TRUE(w.Tree().TreeView()->isEnabled());
    EXPECT_TRUE(w.frame.m_bCanOpen && w.frame.m_bCanSave && w.frame.m_bCanViewLog && w.frame.m_bCanFind &&
                w.frame.m_bCanSwitchPane && w.frame.m_bAdvanceScanReady);
}

TEST(LeftTreeCtrl, TheInboxSelectedDuringTheLoadShowsItsMailsWhenTheLoadEnds)
{
    Window w;
    w.frame.m_bBusy = 1; // as during a load: selections fill nothing
    w.frame.m_bProgressThreadRunning = 1;
    w.Reset();
    const HTREEITEM top = w.Folder("Top of Personal Folders", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM inbox = w.Folder("Inbox", 0x8042, 0x8022, top).hTreeItem;
    w.Mails(0x8042, 20);
    w.frame.SendMessage(WM_SELECT_FOLDER_ITEM, 0, reinterpret_cast<LPARAM>(inbox));
    int dialogs = 0;
    w.frame.m_pfnModalDialog = [&](const char* name) {
        ++dialogs;
        return RunFrameDialog(w.frame.Dialogs(), name);
    };
    // The load's end as the worker sends it: the load entry is done, the completion comes while the
    // progress worker still runs, the tree is enabled after it let go.
    w.frame.SendMessage(WM_UPDATE_MODULE_COUNTS, 1);
    w.frame.m_bItemsLoaded = 1;
    w.frame.m_bBusy = 0;
    w.frame.SendMessage(WM_LOAD_COMPLETED);
    EXPECT_EQ(w.mailView.cursor, nullptr);
    w.frame.m_bProgressThreadRunning = 0;
    w.frame.SetCommandsEnabled(TRUE);
    w.frame.SendMessage(WM_ENABLE_FOLDER_TREE, 1);

    EXPECT_EQ(w.Tree().GetSelectedItem(), inbox);
    EXPECT_EQ(w.mailView.cursor, w.frame.m_folderRecords.FindFolderByItem(inbox));
    ASSERT_TRUE(WaitFor([&] { return w.mailView.firstRowSelections == 1 && !w.frame.m_bSecondThreadRunning; }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(w.mailView.fills, 1);
    EXPECT_EQ(w.frame.m_nCurrentModule, kPageMail);

    // Later enables of the tree (the end of each list job) fill nothing again.
    w.frame.SendMessage(WM_ENABLE_FOLDER_TREE, 1);
    QApplication::processEvents();
    EXPECT_EQ(dialogs, 1);
}

TEST(LeftTreeCtrl, FolderCountsShowInTheCaptionsAsTheyStandAtEachRefresh)
{
    Window w;
    w.Reset();
    CLeftTreeCtrl& tree = w.Tree();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM inbox = w.Folder("Inbox", 0x8042, 0x8022, top).hTreeItem;
    const HTREEITEM outbox = w.Folder("Outbox", 0x8062, 0x8022, top).hTreeItem;
    // Counts into two folders in turn, a whole caption in between, and counts again after it.
    w.Mails(0x8042, 3);
    w.Mails(0x8062, 1);
    w.Mails(0x8042, 2);
    EXPECT_EQ(tree.GetItemText(inbox), CString(u"Inbox (5)"));
    EXPECT_EQ(tree.GetItemText(outbox), CString(u"Outbox (1)"));
    tree.SetItemCaption(outbox, CString(u"Outbox, renamed"));
    EXPECT_EQ(tree.GetItemText(outbox), CString(u"Outbox, renamed"));
    ASSERT_TRUE(WaitFor([&] { return tree.GetItemText(outbox) == CString(u"Outbox, renamed") &&
                                     tree.IndexOf(outbox).data().toString() == u"Outbox, renamed"; }));
    w.Mails(0x8062, 1);
    ASSERT_TRUE(WaitFor([&] { return tree.IndexOf(outbox).data().toString() == u"Outbox (2)"; }));
    EXPECT_EQ(tree.IndexOf(inbox).data().toString(), u"Inbox (5)");
    EXPECT_TRUE(tree.IsItemBold(inbox));
    EXPECT_TRUE(tree.IsItemBold(outbox));
}

TEST(LeftTreeCtrl, TheLoadsSelectionComesBackAfterTheUserMovedOrClosedIt)
{
    Window w;
    w.Reset();
    CLeftTreeCtrl& tree = w.Tree();
    QTreeView* view = tree.TreeView();
    const HTREEITEM top = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM inbox = w.Folder("Inbox", 0x8042, 0x8022, top).hTreeItem;
    const HTREEITEM outbox = w.Folder("Outbox", 0x8062, 0x8022, top).hTreeItem;
    const auto select = [&w](HTREEITEM item) {
        w.frame.SendMessage(WM_SELECT_FOLDER_ITEM, 0, reinterpret_cast<LPARAM>(item));
    };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"the branch closed", [&] { view->collapse(tree.IndexOf(top)); }},
        {"another folder selected", [&] { view->setCurrentIndex(tree.IndexOf(outbox)); }},
        {"the selection cleared", [&] { view->clearSelection(); }},
    };
    for (const Case& c : cases) {
        select(inbox);
        c.meanwhile();
        select(inbox);
        EXPECT_EQ(tree.GetSelectedItem(), inbox) << c.what;
        EXPECT_TRUE(view->selectionModel()->isSelected(tree.IndexOf(inbox))) << c.what;
        EXPECT_TRUE(tree.IsItemExpanded(top)) << c.what;
    }

    // A new load's tree: its folders are selected as they come, whatever the last load selected.
    w.Reset();
    const HTREEITEM newTop = w.Folder("Top", 0x8022, 0x8002, nullptr).hTreeItem;
    const HTREEITEM newInbox = w.Folder("Inbox", 0x8042, 0x8022, newTop).hTreeItem;
    view->setCurrentIndex(tree.IndexOf(newTop));
    select(newInbox);
    EXPECT_EQ(tree.GetSelectedItem(), newInbox);
}
