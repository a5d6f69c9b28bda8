// The folders' check states as the save asks for them: by node and parent id, for rows of
// "Lost&Found", while a stop is requested, and the count of the items a save writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "FolderRecords.h"
#include "MainFrm.h"

namespace {

// No tree control exists in these tests, so small distinct numbers serve as handles and must not
// be dereferenced: 1 is the root and 2 to 8 are the folders.
HTREEITEM Item(uintptr_t n)
{
    return reinterpret_cast<HTREEITEM>(n);
}

// A loaded mailbox: the top folder, an Inbox of 12 mails, a second record with the Inbox's id, a
// contacts folder of 3, a calendar of 2, a tasks folder of 2, and "Lost&Found" with two mail rows
// (one of them with an id above 32 bits) and a text-only row.
struct Mailbox {
    static constexpr uint64_t kTop = 0x8022, kInbox = 0x8062, kContacts = 0x8122, kCalendar = 0x8142, kTasks = 0x8162;
    // The low 32 bits of the wide id are 0x00200084. That shorter value is what the lookups below
    // use to tell a 32-bit comparison from a 64-bit one.
    static constexpr uint64_t kLostRow = 0x200064, kWideLostRow = 0x100200084ULL;

    // The folder pointers are taken while more folders are still being added, so AddFolder must
    // return references that later additions leave valid. The top folder goes in first, which
    // makes it the first record that a stopped lookup answers with.
    explicit Mailbox(FolderRecords& r) : records(r)
    {
        records.SetRootItem(Item(1));
        top = &records.AddFolder(Item(2), Item(1), CString(u"Top of Personal Folders"), 0, kTop, 0x8002);
        inbox = &records.AddFolder(Item(3), Item(2), CString(u"Inbox"), ITEM_KIND_MAIL, kInbox, kTop);
        // It shares the Inbox's id but has its own tree item, and it gets no mails. Being added
        // later, it must lose to the Inbox in a lookup by id.
        twin = &records.AddFolder(Item(4), Item(2), CString(u"Inbox twin"), ITEM_KIND_MAIL, kInbox, kTop);
        contacts = &records.AddFolder(Item(5), Item(2), CString(u"Contacts"), ITEM_KIND_CONTACT, kContacts, kTop);
        calendar = &records.AddFolder(Item(6), Item(2), CString(u"Calendar"), ITEM_KIND_APPOINTMENT, kCalendar, kTop);
        tasks = &records.AddFolder(Item(7), Item(2), CString(u"Tasks"), ITEM_KIND_TASK, kTasks, kTop);
        lostFound = &records.AddFolder(Item(8), Item(1), CString(u"Lost&Found"), 0, 5, 0);

        for (int i = 0; i < 12; ++i)
            records.FileMail(*inbox, PostedMailHeader{});
        ItemStaging stage;
        stage.m_strStageNoteBody = CString(u"summary");
        for (int i = 0; i < 3; ++i)
            records.FileStagedItem(*contacts, ITEM_KIND_CONTACT, stage);
        for (int i = 0; i < 2; ++i) {
            records.FileStagedItem(*calendar, ITEM_KIND_APPOINTMENT, stage);
            records.FileStagedItem(*tasks, ITEM_KIND_TASK, stage);
        }
        // Only the nodes' ids are filled in, as these are what a lookup of a "Lost&Found" row
        // compares.
        lostNode.nid = kLostRow;
        wideLostNode.nid = kWideLostRow;
        PostedMailHeader row;
        row.node.pNode = &lostNode;
        records.FileMail(*lostFound, row);
        row.node.pNode = &wideLostNode;
        records.FileMail(*lostFound, row);
        records.FileStagedItem(*lostFound, ITEM_KIND_NOTE, stage); // no node: never a saved row
    }

    FolderRecords& records;
    itemsintreeview *top, *inbox, *twin, *contacts, *calendar, *tasks, *lostFound;
    // The filed rows point at these two members, so a Mailbox has to stay alive and in place for
    // as long as its records are asked about rows.
    NodeEntry lostNode, wideLostNode;
};

} // namespace

// The node's own id is tried first, then the parent's, then the rows of "Lost&Found". A row
// answers 2 whether that folder is checked or partly checked, and -1 when it is unchecked.
TEST(FolderCheckState, AnswersByNodeThenParentThenLostAndFoundRow)
{
    using M = Mailbox;
    struct Case {
        const char* name;
        uint64_t nid, nidParent;
        bool ansi, stopping;
        // State 1 is unchecked, 2 checked and 3 partly checked; an answer of -1 means that no
        // folder or row was found to decide.
        int32_t inboxState, twinState, lostFoundState;
        int32_t expected;
    };
    const Case cases[] = {
        {"folder by its own id", M::kInbox, M::kTop, false, false, 3, 1, 2, 3},
        {"the first record of a repeated id", M::kInbox, M::kTop, false, false, 1, 2, 2, 1},
        {"an item by its parent folder", 0x200024, M::kInbox, false, false, 1, 2, 2, 1},
        {"unknown node and parent", 0x200024, 0x9999, false, false, 2, 2, 2, -1},
        {"a row of a checked Lost&Found", M::kLostRow, 0, false, false, 2, 2, 2, 2},
        {"a row of a partly checked Lost&Found", M::kLostRow, 0, false, false, 2, 2, 3, 2},
        {"a row of an unchecked Lost&Found", M::kLostRow, 0, false, false, 2, 2, 1, -1},
        {"a row found after both ids failed", M::kLostRow, 0x9999, false, false, 2, 2, 2, 2},
        {"a node that is no row", 0x200104, 0, false, false, 2, 2, 2, -1},
        {"a wide id in a Unicode file needs all 64 bits", 0x00200084, 0, false, false, 2, 2, 2, -1},
        {"ANSI files compare the low 32 bits", 0x00200084, 0, true, false, 2, 2, 2, 2},
        {"stopping: the first record answers", 0x200024, M::kInbox, false, true, 1, 1, 2, 2},
        {"stopping: no row is looked for", M::kLostRow, 0, false, true, 2, 2, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records and mailbox are built anew for each row, so a state set for one case does not
        // carry over into the next.
        FolderRecords records;
        Mailbox box(records);
        // States are set by tree item and not by id, which is how the Inbox and its twin can
        // differ despite their common id.
        records.SetCheckState(box.inbox->hTreeItem, c.inboxState);
        records.SetCheckState(box.twin->hTreeItem, c.twinState);
        records.SetCheckState(box.lostFound->hTreeItem, c.lostFoundState);
        // The top folder is never set here and keeps its initial 2. That is why the stopped lookup
        // with a parent expects 2 while both inboxes are at 1; with a parent id of 0 it finds
        // nothing.
        EXPECT_EQ(records.FolderCheckState(c.nid, c.nidParent, c.ansi, c.stopping), c.expected);
    }
}

TEST(FolderCheckState, ByIdNeedsAParentAndTheFolderItself)
{
    using M = Mailbox;
    FolderRecords records;
    EXPECT_EQ(records.FolderCheckStateById(M::kInbox, M::kTop, false), -1); // no records yet
    Mailbox box(records);
    records.SetCheckState(box.inbox->hTreeItem, 3);
    // The top folder gets a state different from the Inbox's 3, so the 1 expected when stopping
    // can only come from the first record.
    records.SetCheckState(box.top->hTreeItem, 1);
    struct Case {
        uint64_t nid, nidParent;
        bool stopping;
        int32_t expected;
    };
    const Case cases[] = {
        {M::kInbox, M::kTop, false, 3},
        {M::kInbox, 0, false, -1},        // a parent id of 0 never answers
        {0x200024, M::kInbox, false, -1}, // the parent is not asked
        {0x200024, M::kInbox, true, 1},   // stopping: the first record answers
    };
    for (const Case& c : cases)
        EXPECT_EQ(records.FolderCheckStateById(c.nid, c.nidParent, c.stopping), c.expected) << std::hex << c.nid;
}

TEST(FolderCheckState, TheRootAndOnlyKnownItemsKeepAState)
{
    FolderRecords records;
    Mailbox box(records);
    // The root has no folder record, yet its state is kept. A handle that was never added is
    // refused, and asking for it gives -1.
    EXPECT_TRUE(records.SetCheckState(Item(1), 1));
    EXPECT_EQ(records.GetCheckState(Item(1)), 1);
    EXPECT_FALSE(records.SetCheckState(Item(99), 1));
    EXPECT_EQ(records.GetCheckState(Item(99)), -1);
    // After this the folder pointers in the mailbox are no longer used; the checks below go by
    // handle and id only.
    records.Clear();
    EXPECT_EQ(records.GetCheckState(Item(3)), -1);
    EXPECT_EQ(records.FolderCheckState(Mailbox::kInbox, Mailbox::kTop, false, false), -1);
}

TEST(FolderCheckState, ItemsToSaveByKindAndState)
{
    struct Case {
        const char* name;
        // Only the folders listed in a row are changed; the others keep the checked state they
        // were added with.
        std::vector<std::pair<uintptr_t, int32_t>> states; // tree item, state
        int64_t expected;
    };
    // All checked: the Inbox's 12, its twin's 0 (no container), 3 contacts, 2 tasks, the three rows
    // of Lost&Found; calendars add nothing.
    const Case cases[] = {
        {"everything checked", {}, 12 + 3 + 2 + 3},
        {"a partly checked folder and a checked mail folder of 12",
         {{2, 3}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}},
         13},
        {"unchecked folders add nothing", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}, 0},
        {"a partly checked calendar counts one", {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 3}, {7, 1}, {8, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderRecords records;
        Mailbox box(records);
        for (const auto& [item, state] : c.states)
            records.SetCheckState(Item(item), state);
        // A checked folder counts its items and a partly checked one counts as one. In the second
        // row the top folder gives 1 and the Inbox, not listed and so still checked, gives 12,
        // which makes 13.
        EXPECT_EQ(records.CountItemsToSave(), c.expected);
    }
}

TEST(FolderCheckState, TheFrameAsksItsRecordsWithItsFormatAndStopFlag)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    Mailbox box(frame.m_folderRecords);
    // Format 1 compares the low 32 bits, so 0x00200084 finds the row with the wide id. Format 2
    // compares all 64 and finds nothing.
    frame.m_nPstFormat = 1;
    EXPECT_EQ(frame.GetFolderCheckState(0x00200084, 0), 2);
    frame.m_nPstFormat = 2;
    EXPECT_EQ(frame.GetFolderCheckState(0x00200084, 0), -1);
    frame.m_folderRecords.SetCheckState(box.top->hTreeItem, 1);
    // While stopping, the top folder's 1 is returned; once the flag is down, the same call gives
    // the Inbox's own 2.
    frame.m_bStopRequested = 1;
    EXPECT_EQ(frame.GetFolderCheckStateById(Mailbox::kInbox, Mailbox::kTop), 1);
    frame.m_bStopRequested = 0;
    EXPECT_EQ(frame.GetFolderCheckStateById(Mailbox::kInbox, Mailbox::kTop), 2);

    frame.m_nItemsToSave = 0;
    frame.m_folderRecords.SetCheckState(box.top->hTreeItem, 3);
    frame.CountItemsToSave();
    // The partly checked top folder adds 1 to the 20 items of the other folders, which are all
    // still checked: 21.
    EXPECT_EQ(frame.m_nItemsToSave, 1 + 12 + 3 + 2 + 3);
}
