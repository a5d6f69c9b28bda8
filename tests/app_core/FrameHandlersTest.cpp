// The main frame's handlers of the workers' messages: the folder records built during a load, the
// items filed under them, the progress and status, previews, and the mailbox reset afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ItemOutputs.h"
#include "FolderEntry.h"
#include "FrameDoubles.h"
#include "MainFrm.h"
#include "PumpUntil.h"

using namespace framedoubles;

namespace {

using SendFn = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

// A small mailbox as a load entry reports it: the top of the hierarchy with an Inbox, a contacts
// folder, the Lost&Found folder and one "Lost&Found_%x" subfolder for the missing folder 0x8082.
struct FakeLoad {
    // The entries start with a null tree handle, which the frame fills in while Run adds them. The
    // nodes differ in how their folder can be found: mailInInbox and contactNode point to a parent
    // node, while the two orphans only carry a parent id.
    FakeLoad()
    {
        top = FolderEntry{0x8022, 0x8002, "Top of Personal Folders", nullptr, 0};
        inbox = FolderEntry{0x8062, 0x8022, "Inbox", nullptr, ITEM_KIND_MAIL};
        contacts = FolderEntry{0x8122, 0x8022, "Contacts", nullptr, ITEM_KIND_CONTACT};
        lostFound = FolderEntry{5, 0, "Lost&Found", nullptr, 0};
        // Reported as a contacts folder on purpose: the mail filed here later has to turn it into
        // a mail folder.
        lostSub = FolderEntry{0x8082, 5, "Lost&Found_8082", nullptr, ITEM_KIND_CONTACT};

        inboxNode.nid = 0x8062;
        contactsNode.nid = 0x8122;
        mailInInbox.nid = 0x200024;
        mailInInbox.nidParent = 0x8062;
        mailInInbox.pParent = &inboxNode;
        orphanOfSub.nid = 0x200044;
        // This id belongs to a folder of the load, lostSub, so the mail can be filed there.
        orphanOfSub.nidParent = 0x8082;
        orphan.nid = 0x200064;
        // No folder of the load has this id, so the mail falls through to Lost&Found itself.
        orphan.nidParent = 0x9999;
        contactNode.nid = 0x200084;
        contactNode.nidParent = 0x8122;
        contactNode.pParent = &contactsNode;

        inboxMail.strSubject = u"Hello";
        inboxMail.strFrom = u"Ann";
        inboxMail.ftTime = 0x01D0000000000000;
        // The other two mails set no count, so the log has both a number and the "--" of a mail
        // without attachments to show.
        inboxMail.nAttachments = 2;
        inboxMail.chImportance = u'2';
        inboxMail.chRead = u'1';
        inboxMail.node.pNode = &mailInInbox;
        lostMail.strSubject = u"Lost one";
        lostMail.node.pNode = &orphanOfSub;
        orphanMail.strSubject = u"Orphan";
        orphanMail.node.pNode = &orphan;
    }

    // Sends the three messages of one folder. The order matters: handling the first one writes the
    // new tree handle into the entry, and the second passes that handle on.
    void AddFolder(const SendFn& send, FolderEntry& entry, uint64_t parentId, HTREEITEM parentItem, CMainFrame& frame)
    {
        // The reference lives on this stack frame, so send has to return only after the message
        // has been handled; the same goes for the name below.
        const FolderParentRef parent{parentId, parentItem};
        // Points into the entry's own string, so the entry must not be moved or renamed until the
        // frame has taken the name for its log row.
        frame.m_pszPendingLogFolder = entry.name.c_str();
        send(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&entry), reinterpret_cast<LPARAM>(&parent));
        send(WM_SELECT_FOLDER_ITEM, 0, reinterpret_cast<LPARAM>(entry.hTreeItem));
        const CString name = CString::FromUtf8(entry.name);
        send(WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&name));
    }

    // An unknownFolder of 1 says that the mail's folder was not found, which makes the frame go by
    // the parent id stored in the node. With 0 the folder comes from the node's parent.
    void PostMail(const SendFn& send, PostedMailHeader& mail, WPARAM unknownFolder, CMainFrame& frame)
    {
        frame.m_nCurrentItemKind = ITEM_KIND_MAIL;
        // Raised before the messages, because WM_KIND_COUNT_CHANGED carries no number and the
        // frame reads its own counters.
        ++frame.m_nMailCount;
        send(WM_POST_MAIL_ITEM, unknownFolder, reinterpret_cast<LPARAM>(&mail));
        send(WM_ITEM_RECOVERED, mail.nAttachments, reinterpret_cast<LPARAM>(&mail.strSubject));
        send(WM_KIND_COUNT_CHANGED, 0, 0);
    }

    // Plays a whole load in the order a worker would send it: reset, folders, items, closing
    // messages. A parent has to be added before its children, since each child is sent with the
    // handle its parent's entry has just received.
    void Run(const SendFn& send, CMainFrame& frame)
    {
        send(WM_RESET_FOLDER_TREE, 0, 0);
        // Read after the reset, which creates the root; a handle taken earlier would not belong to
        // this tree.
        const HTREEITEM root = frame.m_hTreeRoot;
        AddFolder(send, top, 0, root, frame);
        AddFolder(send, inbox, 0x8022, top.hTreeItem, frame);
        AddFolder(send, contacts, 0x8022, top.hTreeItem, frame);
        AddFolder(send, lostFound, 0, root, frame);
        AddFolder(send, lostSub, 5, lostFound.hTreeItem, frame);

        PostMail(send, inboxMail, 0, frame);
        PostMail(send, lostMail, 1, frame);
        PostMail(send, orphanMail, 1, frame);

        // A contact: staged, then posted into its own folder.
        frame.m_nCurrentItemKind = ITEM_KIND_CONTACT;
        // Starts from an empty stage, so nothing of an earlier item can show up in this contact.
        frame.m_stageContact = ContactsDetailsData{};
        frame.m_stageContact.strDisplayName = u"Bob Example";
        frame.m_strStageNoteBody = u"Bob Example\r\nbob@example.com";
        const CString title = frame.m_stageContact.strDisplayName;
        // The message carries the title but no kind; the log's "Contact item" comes from the
        // current kind set above.
        send(WM_ITEM_RECOVERED, 0, reinterpret_cast<LPARAM>(&title));
        send(WM_POST_OTHER_ITEM, 0, reinterpret_cast<LPARAM>(&contactNode));
        ++frame.m_nContactCount;
        send(WM_KIND_COUNT_CHANGED, 0, 0);

        // The tick shows the progress bar, so it has to come before the messages that end the
        // load; sent after them it would leave the bar showing.
        send(WM_PROGRESS_TICK, 0, 0);
        send(WM_CLEAR_SCAN_LIST, 0, 0);
        send(WM_ENGINE_DONE, 0, 0);
        send(WM_UPDATE_MODULE_COUNTS, 1, 0);
        send(WM_LOAD_COMPLETED, 0, 0);
        send(WM_ENABLE_FOLDER_TREE, 1, 0);
    }

    // The frame's rows keep the addresses of these nodes, so a FakeLoad has to outlive the checks
    // on the frame it filled.
    FolderEntry top, inbox, contacts, lostFound, lostSub;
    NodeEntry inboxNode, contactsNode, mailInInbox, orphanOfSub, orphan, contactNode;
    PostedMailHeader inboxMail, lostMail, orphanMail;
};

// Follows the records' own chain from the head, so the names come in the order the folders were
// added. An empty chain gives an empty vector.
std::vector<CString> FolderNames(const CMainFrame& frame)
{
    std::vector<CString> names;
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f; f = f->pNext)
        names.push_back(f->strName);
    return names;
}

// Expects that load.Run has just been played on this frame, whichever way the messages were sent.
// A failed ASSERT leaves only this function, so the calling test goes on after it.
void ExpectLoadedState(FrameWithViews& v, const FakeLoad& load)
{
    CMainFrame& frame = v.frame;
    EXPECT_EQ(FolderNames(frame), (std::vector<CString>{u"Top of Personal Folders", u"Inbox", u"Contacts",
                                                        u"Lost&Found", u"Lost&Found_8082"}));
    // The tail has to be the folder added last, otherwise the next one would be linked in at the
    // wrong place.
    ASSERT_EQ(frame.m_folderRecords.m_pFolderListTail, frame.m_folderRecords.FindFolder(0x8082));

    // The Inbox holds its mail row, copied whole from the header.
    itemsintreeview* inbox = frame.m_folderRecords.FindFolder(0x8062);
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(frame.m_folderRecords.m_pInboxFolder, inbox);
    // The handle written back into the entry and the one kept in the record must agree, as both
    // are used to address the same tree item.
    EXPECT_EQ(inbox->hTreeItem, load.inbox.hTreeItem);
    EXPECT_EQ(inbox->nItemCount, 1);
    ASSERT_TRUE(inbox->pItems);
    ASSERT_EQ(inbox->pItems->mails.size(), 1u);
    const FrameMailNode& row = inbox->pItems->mails.front();
    EXPECT_EQ(row.nKind, ITEM_KIND_MAIL);
    EXPECT_EQ(row.strSubject, CString(u"Hello"));
    EXPECT_EQ(row.strFrom, CString(u"Ann"));
    EXPECT_EQ(row.ftDate, 0x01D0000000000000u);
    EXPECT_EQ(row.nAttachments, 2);
    EXPECT_EQ(row.chImportance, u'2');
    EXPECT_EQ(row.chRead, u'1');
    // The row refers to the load's own node rather than to a copy of it.
    EXPECT_EQ(row.node.pNode, &load.mailInInbox);
    // The caption is the folder's name with its item count. operator[] gives an empty text if no
    // caption was ever set, which fails the comparison without a crash.
    EXPECT_EQ(v.tree.captions[inbox->hTreeItem], CString(u"Inbox (1)"));

    // Unknown folders: the Lost&Found subfolder of the stored parent id (now a mail folder), else Lost&Found.
    EXPECT_EQ(frame.m_folderRecords.m_pLostFoundFolder, frame.m_folderRecords.FindFolder(5));
    // Lists the subfolder alone: folder 5 is kept in its own pointer and doesn't appear here.
    EXPECT_EQ(frame.m_folderRecords.m_arrTreeFolders, (std::vector<itemsintreeview*>{frame.m_folderRecords.FindFolder(0x8082)}));
    itemsintreeview* sub = frame.m_folderRecords.FindFolder(0x8082);
    // Filing a mail changed the kind from contacts to mail. The list of contacts folders is not
    // adjusted for that and still counts this folder, as the check on its size further down shows.
    EXPECT_EQ(sub->nFolderKind, FOLDER_KIND_MAIL);
    ASSERT_EQ(sub->nItemCount, 1);
    EXPECT_EQ(sub->pItems->mails.front().strSubject, CString(u"Lost one"));
    // Parent id 0x9999 matched no folder, so this one mail is the only item of Lost&Found.
    ASSERT_EQ(frame.m_folderRecords.m_pLostFoundFolder->nItemCount, 1);
    EXPECT_EQ(frame.m_folderRecords.m_pLostFoundFolder->pItems->mails.front().strSubject, CString(u"Orphan"));

    // The contact is a record of the contacts folder.
    itemsintreeview* contacts = frame.m_folderRecords.FindFolder(0x8122);
    EXPECT_EQ(contacts->nFolderKind, FOLDER_KIND_CONTACTS);
    ASSERT_EQ(contacts->nItemCount, 1);
    EXPECT_EQ(contacts->pItems->contacts.front().strDisplayName, CString(u"Bob Example"));
    EXPECT_EQ(frame.m_folderRecords.m_arrContactsFolders.size(), 2u); // the subfolder was added as a contacts folder

    // The folder tree: the Inbox is selected after the load, and the tree enabled again.
    EXPECT_EQ(v.tree.At(load.inbox.hTreeItem).parent, load.top.hTreeItem);
    // Image 0 is the one for the standard Inbox; an ordinary mail folder would have 10.
    EXPECT_EQ(v.tree.At(load.inbox.hTreeItem).image, 0);
    EXPECT_EQ(v.tree.At(load.lostSub.hTreeItem).parent, load.lostFound.hTreeItem);
    ASSERT_FALSE(v.tree.selected.empty());
    EXPECT_EQ(v.tree.selected.back(), load.inbox.hTreeItem);
    EXPECT_EQ(frame.m_hSelectedTreeItem, load.inbox.hTreeItem);
    ASSERT_FALSE(v.tree.enables.empty());
    EXPECT_EQ(v.tree.enables.back(), std::make_pair(true, 0xFFFFFFu));

    // Log: five folder rows, then one row per item.
    ASSERT_EQ(frame.m_arrLog.size(), 9u);
    EXPECT_EQ(frame.m_nFoundCount, 9);
    EXPECT_EQ(frame.m_arrLog[1].m_strItemType, CString(u"Folder"));
    EXPECT_EQ(frame.m_arrLog[1].m_strDescription, CString(u"Inbox"));
    EXPECT_EQ(frame.m_arrLog[1].m_strStatus, CString(u"Recovered"));
    EXPECT_EQ(frame.m_arrLog[5].m_strItemType, CString(u"Message (Mail item)"));
    EXPECT_EQ(frame.m_arrLog[5].m_strAttachments, CString(u"2"));
    EXPECT_EQ(frame.m_arrLog[6].m_strAttachments, CString(u"--"));
    EXPECT_EQ(frame.m_arrLog[8].m_strItemType, CString(u"Message (Contact item)"));
    EXPECT_EQ(frame.m_arrLog[8].m_strDescription, CString(u"Bob Example"));
    // Each folder's name is used up when its log row is written, so none is left pending after the
    // last one.
    EXPECT_EQ(frame.m_pszPendingLogFolder.load(), nullptr);

    // The scan list got a row for the contact (mails have theirs from the post), then was emptied.
    EXPECT_TRUE(v.scanList.rows.empty());
    EXPECT_GE(v.scanList.removeAllCalls, 2);
    // Status: the folder texts, then empty at the end; the Save pane shown after the load.
    ASSERT_GE(v.status.texts.size(), 2u);
    // The first text names the top folder, so the Inbox is at index 1.
    EXPECT_EQ(v.status.texts[1], CString(u"Recovering Mails of Folder: Inbox"));
    EXPECT_TRUE(v.status.texts.back().IsEmpty());
    EXPECT_FALSE(v.status.progressShown);
    EXPECT_TRUE(v.status.savePaneShown);
    ASSERT_FALSE(v.navigation.updates.empty());
    // One mail each in the Inbox, the Lost&Found subfolder and Lost&Found: the two whose own
    // folder was not found count as well.
    EXPECT_EQ(v.navigation.updates.back().mails, 3);
    EXPECT_EQ(v.navigation.updates.back().contacts, 1);
    EXPECT_EQ(frame.m_nSaveFormat, -1);
}

// Sends from a second thread, the way a load does, while this thread handles the messages.
TEST(FrameLoad, MessagesSentFromAWorkerBuildTheRecords)
{
    FrameWithViews v;
    v.frame.m_nPstFormat = 2;
    v.frame.m_strSourcePath = u"/data/box.pst";
    FakeLoad load;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Each send has to finish before the next one starts, because the load reads the handles
        // the frame wrote and passes pointers to locals.
        load.Run([&](UINT m, WPARAM w, LPARAM l) { return ::SendMessage(&v.frame, m, w, l); }, v.frame);
        done = true;
    });
    // The pump has to come before the join: the worker's sends are handled by this thread, so
    // joining first would leave both waiting for each other.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    ExpectLoadedState(v, load);
    EXPECT_EQ(v.tree.At(v.frame.m_hTreeRoot).text, CString(u"/data/box.pst"));
}

// Without a second thread no pumping is needed: each message is handled inside the call. The same
// checks as for the worker show that the records don't depend on the way the messages arrive.
TEST(FrameLoad, DirectCallsOnTheWindowThreadGiveTheSameRecords)
{
    FrameWithViews v;
    v.frame.m_nPstFormat = 2;
    FakeLoad load;
    load.Run([&](UINT m, WPARAM w, LPARAM l) { return v.frame.SendMessage(m, w, l); }, v.frame);
    ExpectLoadedState(v, load);
}

TEST(FrameLoad, WithoutViewsTheRecordsAreStillBuiltAndTheInboxSelected)
{
    // No double is attached, so each view pointer the handlers look at is unset and they have to
    // get by without it.
    CMainFrame frame{&ItemOutputs::Instance()};
    frame.m_nPstFormat = 2;
    FakeLoad load;
    load.Run([&](UINT m, WPARAM w, LPARAM l) { return frame.SendMessage(m, w, l); }, frame);
    EXPECT_EQ(FolderNames(frame).size(), 5u);
    ASSERT_NE(frame.m_folderRecords.m_pInboxFolder, nullptr);
    // With no tree to hand out handles the records still need some that are not null and differ
    // from each other, or the selection at the end could not tell the Inbox from another folder.
    EXPECT_NE(frame.m_folderRecords.m_pInboxFolder->hTreeItem, nullptr);
    EXPECT_NE(frame.m_folderRecords.m_pInboxFolder->hTreeItem, frame.m_folderRecords.m_pLostFoundFolder->hTreeItem);
    EXPECT_EQ(frame.m_hSelectedTreeItem, frame.m_folderRecords.m_pInboxFolder->hTreeItem);
    EXPECT_EQ(frame.m_nProgressTicks, 0); // no progress bar, no progress count
}

// Drafts gets its standard image, 4, but doesn't stand in for the Inbox: completing the load falls
// back to the root.
TEST(FrameLoad, WithoutAnInboxTheRootIsSelected)
{
    FrameWithViews v;
    v.frame.SendMessage(WM_RESET_FOLDER_TREE);
    FolderEntry drafts{0x8042, 0x8022, "Drafts", nullptr, ITEM_KIND_MAIL};
    const FolderParentRef parent{0x8022, v.frame.m_hTreeRoot};
    v.frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&drafts), reinterpret_cast<LPARAM>(&parent));
    EXPECT_EQ(v.tree.At(drafts.hTreeItem).image, 4);
    v.frame.SendMessage(WM_LOAD_COMPLETED);
    EXPECT_EQ(v.tree.selected.back(), v.frame.m_hTreeRoot);
}

// A standard name gets its own image once, and only directly under the top folder 0x8022; other
// mail folders get 10.
TEST(FrameFolders, StandardImagesOnlyForTheFirstOfEachNameUnderTheTop)
{
    FrameWithViews v;
    v.frame.SendMessage(WM_RESET_FOLDER_TREE);
    struct Case {
        const char* name;
        uint64_t parentId;
        int32_t kind;
        int32_t image;
    };
    // All rows run through one frame, which remembers the names already used, so their order is
    // part of the test. Moving the second row to the top would change nothing for it, but a
    // further Inbox of mails ahead of it would take image 0.
    const Case cases[] = {
        {"Inbox", 0x8022, ITEM_KIND_APPOINTMENT, 5}, // the kind wins; Inbox stays pending
        {"Inbox", 0x8022, ITEM_KIND_MAIL, 0},
        {"Inbox", 0x8022, ITEM_KIND_MAIL, 10}, // a second Inbox
        {"inbox", 0x8022, ITEM_KIND_MAIL, 10},
        {"Outbox", 0x8062, ITEM_KIND_MAIL, 10}, // not under the top
        {"Sent Items", 0x8022, ITEM_KIND_MAIL, 2},
        {"Notes", 0x8022, ITEM_KIND_NOTE, 8},
    };
    uint64_t nid = 0x9000;
    for (const Case& c : cases) {
        // The id grows by 0x20 before it is used, so the folders get 0x9020, 0x9040 and so on up
        // to 0x90E0.
        FolderEntry entry{nid += 0x20, c.parentId, c.name, nullptr, c.kind};
        const FolderParentRef parent{c.parentId, v.frame.m_hTreeRoot};
        v.frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&entry), reinterpret_cast<LPARAM>(&parent));
        EXPECT_EQ(v.tree.At(entry.hTreeItem).image, c.image) << c.name << " under " << std::hex << c.parentId;
    }
    // Only the first row holds appointments and only the last holds notes, so each list has a
    // single folder.
    EXPECT_EQ(v.frame.m_folderRecords.m_arrCalendarFolders.size(), 1u);
    EXPECT_EQ(v.frame.m_folderRecords.m_arrNotesFolders.size(), 1u);
    // This is the first row: named Inbox, but filed by its kind as a calendar.
    EXPECT_EQ(v.frame.m_folderRecords.FindFolder(0x9020)->nFolderKind, FOLDER_KIND_CALENDAR);
    // A folder named Lost&Found with another id is neither the Lost&Found folder nor a subfolder.
    FolderEntry other{0x9900, 5, "Lost&Found", nullptr, 0};
    v.frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&other), 0);
    // The name is not enough; the folder would need id 5 to be taken as Lost&Found.
    EXPECT_EQ(v.frame.m_folderRecords.m_pLostFoundFolder, nullptr);
    EXPECT_EQ(v.tree.At(other.hTreeItem).parent, v.frame.m_hTreeRoot); // no parent reference: the root
    // Contains "Lost&Found" with parent 5: a subfolder.
    FolderEntry sub{0x9920, 5, "Old Lost&Found_9920", nullptr, 0};
    v.frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&sub), 0);
    EXPECT_EQ(v.frame.m_folderRecords.m_arrTreeFolders.size(), 2u);
}

// Folder names arrive decoded (UTF-8) from every file; the legacy code page plays no part.
TEST(FrameFolders, AnsiNamesAreTakenAsTheyAreAndIdsKept32Bit)
{
    FrameWithViews v;
    v.frame.m_nPstFormat = 1;
    // A code page in which the two bytes of the "ü" below would read as two separate characters,
    // so a wrong decoding would show in the name.
    v.frame.m_nLegacyCodePage = 1251;
    v.frame.SendMessage(WM_RESET_FOLDER_TREE);
    // The id has a bit above the lower 32, which is dropped when it is stored: 0x100008062 becomes
    // 0x8062.
    FolderEntry entry{0x1'0000'8062, 0x8022, "Entw\xC3\xBC" "rfe", nullptr, ITEM_KIND_MAIL};
    v.frame.m_pszPendingLogFolder = entry.name.c_str();
    v.frame.SendMessage(WM_ADD_FOLDER_ANSI, reinterpret_cast<WPARAM>(&entry), 0);
    ASSERT_NE(v.frame.m_folderRecords.m_pFolderList, nullptr);
    EXPECT_EQ(v.frame.m_folderRecords.m_pFolderList->strName, CString(u"Entw\u00FCrfe"));
    EXPECT_EQ(v.frame.m_folderRecords.m_pFolderList->nFolderId, 0x8062u);
    ASSERT_EQ(v.frame.m_arrLog.size(), 1u);
    // The log takes the name through the pending pointer and not from the record, so its decoding
    // is checked separately.
    EXPECT_EQ(v.frame.m_arrLog[0].m_strDescription, CString(u"Entw\u00FCrfe"));
}

// ---------------------------------------------------------------------------------------------

struct SingleFolderFrame : FrameWithViews {
    // Sets up a frame with one folder of the given kind and an item node inside it. The item's
    // parent pointer and its stored parent id name the same folder, so a test can post it without
    // more preparation.
    explicit SingleFolderFrame(int32_t itemKind, const char* name = "Folder")
    {
        frame.m_nPstFormat = 2;
        frame.SendMessage(WM_RESET_FOLDER_TREE);
        folder = FolderEntry{0x8062, 0x8022, name, nullptr, itemKind};
        const FolderParentRef parent{0x8022, frame.m_hTreeRoot};
        frame.SendMessage(WM_ADD_FOLDER_UNICODE, reinterpret_cast<WPARAM>(&folder), reinterpret_cast<LPARAM>(&parent));
        folderNode.nid = 0x8062;
        item.nid = 0x200024;
        item.nidParent = 0x8062;
        // Points to a member of this same object, so the fixture has to stay where it was built.
        item.pParent = &folderNode;
    }
    // Looks the folder up anew on each call and dereferences the result, so it may be used only
    // while the folder exists, not after a reset.
    itemsintreeview& Record() { return *frame.m_folderRecords.FindFolder(0x8062); }
    // What the item contains is taken from the frame's stage fields, so a test has to fill them
    // before this call. The kind is also read from the frame, as the message carries only the
    // node.
    void PostOther(int32_t kind)
    {
        frame.m_nCurrentItemKind = kind;
        frame.SendMessage(WM_POST_OTHER_ITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    FolderEntry folder;
    NodeEntry folderNode, item;
};

// In a folder that is not for mail the item's own kind picks the list, whatever the folder holds.
// In a mail folder everything becomes a row of the mail list.
TEST(FrameItems, NonMailItemsAreFiledByTheirOwnKind)
{
    struct Case {
        int32_t folderItemKind;
        int32_t itemKind;
        size_t appointments, contacts, tasksJournal, notes, mails;
    };
    const Case cases[] = {
        {ITEM_KIND_CONTACT, ITEM_KIND_CONTACT, 0, 1, 0, 0, 0},
        {ITEM_KIND_APPOINTMENT, ITEM_KIND_CONTACT, 0, 1, 0, 0, 0}, // a contact in a calendar stays a contact
        {ITEM_KIND_CONTACT, ITEM_KIND_APPOINTMENT, 1, 0, 0, 0, 0},
        {ITEM_KIND_TASK, ITEM_KIND_NOTE, 0, 0, 0, 1, 0},
        {ITEM_KIND_JOURNAL, ITEM_KIND_TASK, 0, 0, 1, 0, 0},
        {ITEM_KIND_NOTE, ITEM_KIND_DISTLIST, 0, 1, 0, 0, 0},
        {ITEM_KIND_MAIL, ITEM_KIND_CONTACT, 0, 0, 0, 0, 1}, // a mail folder shows a text-only row
    };
    for (const Case& c : cases) {
        // A new frame for each case, so every count starts at zero and one row can't affect the
        // next.
        SingleFolderFrame s(c.folderItemKind);
        // All stages are filled in every case, so only the posted kind decides which one is used.
        // The body text is needed too, as a task without it would not be kept.
        s.frame.m_strStageNoteBody = u"summary";
        s.frame.m_stageContact.strDisplayName = u"Bob";
        s.frame.m_stageAppointment.strSubject = u"Meeting";
        s.PostOther(c.itemKind);
        SCOPED_TRACE(testing::Message() << "folder kind " << c.folderItemKind << ", item kind " << c.itemKind);
        ASSERT_TRUE(s.Record().pItems);
        const FolderItems& items = *s.Record().pItems;
        EXPECT_EQ(items.appointments.size(), c.appointments);
        EXPECT_EQ(items.contacts.size(), c.contacts);
        EXPECT_EQ(items.tasksJournal.size(), c.tasksJournal);
        EXPECT_EQ(items.notes.size(), c.notes);
        EXPECT_EQ(items.mails.size(), c.mails);
        EXPECT_EQ(s.Record().nItemCount, 1);
        // Filing also leaves the folder behind as the current one.
        EXPECT_EQ(s.frame.m_folderRecords.m_pCurrentFolder, &s.Record());
        if (!items.contacts.empty()) {
            EXPECT_EQ(items.contacts.front().strDisplayName, CString(u"Bob"));
        }
    }
}

// An item that is not a mail shows in a mail folder as a row with a title and its summary text.
// With an empty title the module's name takes its place, and distribution lists share "Contacts"
// with contacts.
TEST(FrameItems, TextOnlyRowsTakeTheTitleOrTheModuleName)
{
    struct Case {
        int32_t kind;
        const char16_t* title;
        const char16_t* subject;
    };
    const Case cases[] = {
        {ITEM_KIND_CONTACT, u"Bob", u"Bob"},       {ITEM_KIND_CONTACT, u"", u"Contacts"},
        {ITEM_KIND_DISTLIST, u"", u"Contacts"},    {ITEM_KIND_APPOINTMENT, u"", u"Calendar"},
        {ITEM_KIND_JOURNAL, u"", u"Journal"},      {ITEM_KIND_TASK, u"", u"Tasks"},
        {ITEM_KIND_NOTE, u"", u"Notes"},           {ITEM_KIND_NOTE, u"Shopping", u"Shopping"},
        {ITEM_KIND_TASK, u"Call Ann", u"Call Ann"},
    };
    for (const Case& c : cases) {
        SingleFolderFrame s(ITEM_KIND_MAIL);
        s.frame.m_strStageNoteBody = u"the summary";
        // The kinds take their title from different stage fields, so the same text goes into all
        // of them.
        s.frame.m_stageContact.strDisplayName = c.title;
        s.frame.m_stageAppointment.strSubject = c.title;
        s.frame.m_stageTaskJournal.strSubject = c.title;
        s.frame.m_strStageTitle = c.title;
        // Set for every kind, so that the check on the row's date can show that only appointments
        // use it.
        s.frame.m_ftStageAppointmentDate = 0x01D1;
        s.PostOther(c.kind);
        ASSERT_TRUE(s.Record().pItems);
        const FrameMailNode& row = s.Record().pItems->mails.front();
        EXPECT_EQ(row.nKind, c.kind);
        EXPECT_EQ(row.strSubject, CString(c.subject)) << c.kind;
        EXPECT_TRUE(row.strFrom.IsEmpty());
        EXPECT_TRUE(row.strTo.IsEmpty());
        EXPECT_EQ(row.strBody, CString(u"the summary"));
        // Other kinds keep 0, although the stage held a date.
        EXPECT_EQ(row.ftDate, c.kind == ITEM_KIND_APPOINTMENT ? 0x01D1u : 0u);
        // The message did carry the item's node, but a row that is only text doesn't keep it.
        EXPECT_EQ(row.node.pNode, nullptr);
        // These rows count in the folder's caption like mails do.
        EXPECT_EQ(s.tree.captions[s.Record().hTreeItem], CString(u"Folder (1)"));
    }
}

TEST(FrameItems, WhatIsNotFiled)
{
    // A task without summary text in a task folder: nothing kept, nothing counted.
    SingleFolderFrame tasks(ITEM_KIND_TASK);
    // The task has a title but no summary text, and the title alone is not enough to keep it.
    tasks.frame.m_stageTaskJournal.strSubject = u"Call Ann";
    tasks.PostOther(ITEM_KIND_TASK);
    EXPECT_EQ(tasks.Record().nItemCount, 0);
    // The caption is rewritten only when the count changes, so no caption at all means that
    // nothing was counted.
    EXPECT_TRUE(tasks.tree.captions.empty());

    // While a preview runs the item is not filed.
    SingleFolderFrame preview(ITEM_KIND_CONTACT);
    // Set after the folder was added, so only the posting of the item meets the preview mode.
    preview.frame.m_bPreviewMode = 1;
    preview.PostOther(ITEM_KIND_CONTACT);
    EXPECT_EQ(preview.Record().nItemCount, 0);

    // A null node with a known folder, and an item whose folder is gone with no Lost&Found: dropped.
    SingleFolderFrame nulls(ITEM_KIND_CONTACT);
    nulls.frame.m_nCurrentItemKind = ITEM_KIND_CONTACT;
    nulls.frame.SendMessage(WM_POST_OTHER_ITEM, 0, 0);
    // A wParam of 1 asks for the way through Lost&Found, which this frame doesn't have, and there
    // is no node to read a parent id from.
    nulls.frame.SendMessage(WM_POST_OTHER_ITEM, 1, 0);
    nulls.frame.SendMessage(WM_POST_MAIL_ITEM, 0, 0);
    // The header exists here but its node pointer is null, which is a different case from the null
    // header sent just before.
    PostedMailHeader noNode;
    nulls.frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&noNode));
    EXPECT_EQ(nulls.Record().nItemCount, 0);
    // None of the four messages found a folder, so the current folder was never set.
    EXPECT_EQ(nulls.frame.m_folderRecords.m_pCurrentFolder, nullptr);

    // A mail whose folder holds contacts is not filed there.
    SingleFolderFrame contacts(ITEM_KIND_CONTACT);
    PostedMailHeader mail;
    mail.node.pNode = &contacts.item;
    // The folder was found through the node, so its contacts kind stands and the mail is refused.
    // This differs from a Lost&Found subfolder, which is turned into a mail folder.
    contacts.frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&mail));
    EXPECT_EQ(contacts.Record().nItemCount, 0);
    EXPECT_EQ(contacts.scanList.rows.size(), 1u); // the scan list still shows it
}

// A header can refer to either of two node types, and m_bAdvanceScan tells the frame which pointer
// to read. The flag therefore has to be set before the mail is posted.
TEST(FrameItems, AdvanceScanNodesAreReadThroughTheirOwnIndex)
{
    SingleFolderFrame s(ITEM_KIND_MAIL, "Inbox");
    s.frame.m_bAdvanceScan = 1;
    AdvanceNodeEntry folderNode, mailNode;
    folderNode.nid = 0x8062;
    mailNode.nid = 0x200024;
    // Only the parent pointer is set, with no parent id, so the folder 0x8062 has to be found
    // through the parent's own id.
    mailNode.pParent = &folderNode;
    PostedMailHeader mail;
    mail.node.pAdvanceNode = &mailNode;
    s.frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&mail));
    ASSERT_EQ(s.Record().nItemCount, 1);
    EXPECT_EQ(s.Record().pItems->mails.front().node.pAdvanceNode, &mailNode);
    // The folder was named Inbox when it was added, which is what made it the frame's Inbox.
    EXPECT_EQ(s.frame.m_folderRecords.m_pInboxFolder, &s.Record());
}

// A text of up to 250 units is stored whole; a longer one is cut to 249, or to 248 if the cut
// would split a surrogate pair.
TEST(FrameItems, HeaderTextsAreCutAt249WhenLongerThan250OnAWholeCharacter)
{
    const std::u16string emoji = u"\U0001F600"; // one character, two UTF-16 units
    struct Case {
        std::u16string text;
        std::u16string stored;
    };
    // In the fourth row 248 letters, the pair and "b" make 251 units, so the text is cut; unit 249
    // of the result would be half of the pair, and 248 letters remain. In the fifth, 247 letters
    // and the pair are exactly 249 units, so the pair stays and only "bc" goes.
    const Case cases[] = {
        {std::u16string(250, u'a'), std::u16string(250, u'a')},
        {std::u16string(251, u'a'), std::u16string(249, u'a')},
        {std::u16string(400, u'a'), std::u16string(249, u'a')},
        {std::u16string(248, u'a') + emoji + u"b", std::u16string(248, u'a')}, // the pair at units 248-249
        {std::u16string(247, u'a') + emoji + u"bc", std::u16string(247, u'a') + emoji},
        {std::u16string(248, u'a') + emoji, std::u16string(248, u'a') + emoji}, // 250 units: whole
    };
    for (const Case& c : cases) {
        SingleFolderFrame s(ITEM_KIND_MAIL);
        PostedMailHeader mail;
        // Sender, recipient and subject get the same text, since one rule holds for all three.
        mail.strFrom = CString(c.text);
        mail.strTo = CString(c.text);
        mail.strSubject = CString(c.text);
        mail.node.pNode = &s.item;
        s.frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&mail));
        ASSERT_TRUE(s.Record().pItems);
        const FrameMailNode& row = s.Record().pItems->mails.front();
        EXPECT_EQ(row.strFrom.ToUtf16(), c.stored) << c.text.size();
        EXPECT_EQ(row.strTo.ToUtf16(), c.stored);
        EXPECT_EQ(row.strSubject.ToUtf16(), c.stored);
    }
}

// Pointers to rows are kept elsewhere, so appending must not move the rows already there.
TEST(FrameItems, RowsKeepTheOrderOfPostingAndTheirAddresses)
{
    SingleFolderFrame s(ITEM_KIND_MAIL);
    PostedMailHeader mail;
    mail.node.pNode = &s.item;
    const FrameMailNode* first = nullptr;
    // Enough rows that a container which moves its elements when it grows would have moved the
    // first one.
    for (int i = 0; i < 3000; ++i) {
        mail.strSubject = CString(QString::number(i));
        s.frame.SendMessage(WM_POST_MAIL_ITEM, 0, reinterpret_cast<LPARAM>(&mail));
        if (i == 0)
            first = &s.Record().pItems->mails.front();
    }
    const auto& rows = s.Record().pItems->mails;
    ASSERT_EQ(rows.size(), 3000u);
    EXPECT_EQ(&rows.front(), first);
    EXPECT_EQ(rows[2999].strSubject, CString(u"2999"));
    // Read without running the event loop, so the caption has to be up to date once the last post
    // has returned.
    EXPECT_EQ(s.tree.captions[s.Record().hTreeItem], CString(u"Folder (3000)"));
}

// ---------------------------------------------------------------------------------------------

TEST(FrameProgress, OneStepPer500ItemsStartingAgainAfter50000)
{
    // The position is the tick count divided by 500 and rounded down. The steps below add up to 1,
    // 499, 500, 999, 1,000, 49,999, 50,000 and then 500 more.
    FrameWithViews v;
    v.frame.m_nProgressTicks = 0;
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i)
            v.frame.SendMessage(WM_PROGRESS_TICK);
    };
    tick(1);
    EXPECT_TRUE(v.status.progressShown);
    tick(498);
    // The bar is already showing, but its position has not been touched yet.
    EXPECT_EQ(v.status.pos, -1); // 499 items
    tick(1);
    EXPECT_EQ(v.status.pos, 1); // the 500th
    tick(499);
    EXPECT_EQ(v.status.pos, 1);
    tick(1);
    EXPECT_EQ(v.status.pos, 2);
    // 1,000 ticks so far and 48,999 more make 49,999, the last count before the restart; divided
    // by 500 that gives 99.
    tick(49'000 - 1);
    EXPECT_EQ(v.status.pos, 99); // 49,999 items
    EXPECT_EQ(v.frame.m_nProgressTicks, 49'999);
    tick(1);
    // The counter goes back to 0 together with the bar, so position 100 is never shown.
    EXPECT_EQ(v.status.pos, 0); // the 50,000th
    EXPECT_EQ(v.frame.m_nProgressTicks, 0);
    tick(500);
    EXPECT_EQ(v.status.pos, 1);

    // Recovered items step the same counter; the log row is written even in preview mode, the step not.
    v.frame.m_nProgressTicks = 499;
    v.frame.m_bPreviewMode = 1;
    v.frame.SendMessage(WM_ITEM_RECOVERED);
    // At 499 a single step would have been enough to reach the next position, so an unchanged
    // counter shows that the preview held it back.
    EXPECT_EQ(v.frame.m_nProgressTicks, 499);
    EXPECT_EQ(v.frame.m_arrLog.size(), 1u);
    v.frame.m_bPreviewMode = 0;
    v.frame.SendMessage(WM_ITEM_RECOVERED);
    EXPECT_EQ(v.frame.m_nProgressTicks, 500);
    EXPECT_EQ(v.status.pos, 1);
}

TEST(FrameProgress, CountsAndStatusTexts)
{
    // The kind counters time the bar's refresh (every 500 items); the bar shows what each page
    // reaches, the rows filed under the folders it lists.
    FrameWithViews v;
    FolderRecords& records = v.frame.m_folderRecords;
    // The handles 1 and 2 are made up; they only have to differ and not be null.
    itemsintreeview& inbox =
        records.AddFolder(reinterpret_cast<HTREEITEM>(1), nullptr, CString(u"Inbox"), ITEM_KIND_MAIL, 0x8062, 0x8022);
    itemsintreeview& notes =
        records.AddFolder(reinterpret_cast<HTREEITEM>(2), nullptr, CString(u"Notes"), ITEM_KIND_NOTE, 0x8082, 0x8022);
    // Files the rows straight into the records, past the message handlers, so the frame's counter
    // has to be raised by hand. The counter sets the time of a refresh and the rows give the
    // numbers shown.
    const auto fileMails = [&](int count) {
        for (int i = 0; i < count; ++i)
            records.FileMail(inbox, PostedMailHeader{});
        v.frame.m_nMailCount += count;
    };
    // One short of a step, so the message that follows must not refresh the bar at once.
    fileMails(499);
    v.frame.SendMessage(WM_KIND_COUNT_CHANGED);
    EXPECT_TRUE(v.navigation.updates.empty()); // between the steps the bar follows a moment later
    v.frame.m_strStageTitle = u"Note";
    v.frame.m_strStageNoteBody = u"Text";
    // The frame itself is passed as the stage, as the staged texts are its own members.
    ASSERT_TRUE(records.FileStagedItem(notes, ITEM_KIND_NOTE, v.frame));
    // 499 mails and one note make 500 items, which brings the refresh in the same call.
    v.frame.m_nNoteCount = 1;
    v.frame.SendMessage(WM_KIND_COUNT_CHANGED);
    ASSERT_EQ(v.navigation.updates.size(), 1u);
    EXPECT_EQ(v.navigation.updates[0].notes, 1);
    EXPECT_EQ(v.navigation.updates[0].mails, 499);
    // The count that came between the steps reaches the bar once the load pauses, as the tree's do.
    fileMails(113);
    v.frame.SendMessage(WM_KIND_COUNT_CHANGED);
    EXPECT_EQ(v.navigation.updates.size(), 1u);
    // The refresh that was put off needs the event loop, so the test has to wait for it here.
    ASSERT_TRUE(WaitFor([&] { return v.navigation.updates.size() == 2; }));
    // 499 and 113 mails; the note has a count of its own.
    EXPECT_EQ(v.navigation.updates[1].mails, 612);
    // Takes the late refresh off again, so the next check for two entries sees just the one caused
    // by the message below.
    v.navigation.updates.pop_back();

    v.status.hasSavePane = false;
    v.frame.SendMessage(WM_UPDATE_MODULE_COUNTS, 1);
    // The counts are refreshed even without a Save pane; only showing the pane is left out.
    EXPECT_EQ(v.navigation.updates.size(), 2u);
    EXPECT_FALSE(v.status.savePaneShown);

    const CString name(u"Sent Items");
    v.frame.SendMessage(WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&name));
    // A null name stands for mails whose folder is not known, and gives the Lost&Found text.
    v.frame.SendMessage(WM_SET_FOLDER_STATUS, 0, 0);
    EXPECT_EQ(v.status.texts, (std::vector<CString>{u"Recovering Mails of Folder: Sent Items",
                                                    u"Recovering mails of folder: Lost&&Found"}));
    v.frame.SendMessage(WM_ENABLE_FOLDER_TREE, 0);
    // The tree is greyed along with being disabled: this colour goes with false, white with true.
    EXPECT_EQ(v.tree.enables.back(), std::make_pair(false, 0xC8D0D4u));
    EXPECT_EQ(v.frame.m_bFolderTreeEnabled, 0);
}

TEST(FrameProgress, TheFolderStatusIsWrittenOnlyWhenItNamesAnotherFolder)
{
    // A load names the folder for each item it files; the text changes only with the folder, and
    // after the engine has cleared it the same folder is named again.
    FrameWithViews v;
    const CString sent(u"Sent Items"), sentCopy(u"Sent Items"), inbox(u"Inbox");
    const auto status = [&v](const CString* name) {
        v.frame.SendMessage(WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(name));
    };
    // sentCopy has the same text at another address, so the comparison has to go by text. The
    // seven calls give four texts: Sent Items, Lost&Found, Inbox and Sent Items again.
    const CString* const names[] = {&sent, &sentCopy, &sent, nullptr, nullptr, &inbox, &sent};
    for (const CString* name : names)
        status(name);
    // Writes an empty text and forgets the last folder, so naming Sent Items again gives a sixth
    // entry although it was also the last one named.
    v.frame.SendMessage(WM_ENGINE_DONE);
    status(&sent);
    EXPECT_EQ(v.status.texts,
              (std::vector<CString>{u"Recovering Mails of Folder: Sent Items", u"Recovering mails of folder: Lost&&Found",
                                    u"Recovering Mails of Folder: Inbox", u"Recovering Mails of Folder: Sent Items",
                                    CString(), u"Recovering Mails of Folder: Sent Items"}));
}

// Each preview window gets the item it is meant for, with the parameters passed on unchanged. The
// values are made up, as the recording windows don't read through them.
TEST(FramePreviews, ForwardedToTheirWindows)
{
    FrameWithViews v;
    RecordingWnd readingPane, searchPreview, calendar, taskJournal;
    v.frame.m_hReadingPane = &readingPane;
    v.frame.m_hSearchPreview = &searchPreview;
    v.frame.m_hCalendarPreview = &calendar;
    v.frame.m_hTaskJournalPreview = &taskJournal;

    // An index of -1 means that no search preview is open, so the mail goes to the reading pane;
    // from 0 on it goes to the search preview.
    v.frame.m_nSearchPreviewIndex = -1;
    v.frame.SendMessage(WM_PREVIEW_MAIL, 0, 0x1234);
    v.frame.m_nSearchPreviewIndex = 0;
    v.frame.SendMessage(WM_PREVIEW_MAIL, 0, 0x5678);
    v.frame.SendMessage(WM_PREVIEW_APPOINTMENT, 0, 0x9A);
    v.frame.SendMessage(WM_PREVIEW_TASK_JOURNAL, 12, 0xBC);
    // Exactly one message in each window also shows that the two mails were not sent to both.
    ASSERT_EQ(readingPane.messages.size(), 1u);
    EXPECT_EQ(readingPane.messages[0].message, WM_SHOW_ITEM);
    EXPECT_EQ(readingPane.messages[0].lParam, 0x1234);
    ASSERT_EQ(searchPreview.messages.size(), 1u);
    EXPECT_EQ(searchPreview.messages[0].lParam, 0x5678);
    ASSERT_EQ(calendar.messages.size(), 1u);
    EXPECT_EQ(calendar.messages[0].lParam, 0x9A);
    ASSERT_EQ(taskJournal.messages.size(), 1u);
    // The wParam tells the window which kind of item it gets, so it has to arrive along with the
    // pointer.
    EXPECT_EQ(taskJournal.messages[0].wParam, 12u);

    v.frame.SendMessage(WM_FILL_MAIL_LIST);
    v.frame.SendMessage(WM_SELECT_FIRST_MAIL);
    EXPECT_EQ(v.mailView.fills, 1);
    EXPECT_EQ(v.mailView.firstRowSelections, 1);
}

// ---------------------------------------------------------------------------------------------

TEST(FrameReset, ReleasesTheRecordsAndEmptiesTheViews)
{
    // Runs a full load first, so that there is something to release in every place the reset has
    // to reach.
    FrameWithViews v;
    RecordingWnd readingPane;
    v.frame.m_hReadingPane = &readingPane;
    v.frame.m_nPstFormat = 2;
    FakeLoad load;
    load.Run([&](UINT m, WPARAM w, LPARAM l) { return v.frame.SendMessage(m, w, l); }, v.frame);
    v.frame.CollectAddresses(u"ann@example.com");
    // Set to values that differ from the state after a reset, as are the two flags below;
    // otherwise the checks would pass without the reset doing anything.
    v.frame.m_nProgressTicks = 7;
    v.status.savePaneShown = true;
    v.status.progressShown = true;

    v.frame.ResetMailbox();
    EXPECT_EQ(v.frame.m_folderRecords.m_pFolderList, nullptr);
    // Head and tail have to be cleared together, or the next folder would be appended to a record
    // that is gone.
    EXPECT_EQ(v.frame.m_folderRecords.m_pFolderListTail, nullptr);
    EXPECT_EQ(v.frame.m_folderRecords.m_pCurrentFolder, nullptr);
    EXPECT_EQ(v.frame.m_folderRecords.m_pInboxFolder, nullptr);
    EXPECT_EQ(v.frame.m_folderRecords.m_pLostFoundFolder, nullptr);
    EXPECT_EQ(v.frame.m_folderRecords.FindFolder(0x8062), nullptr);
    EXPECT_TRUE(v.frame.m_folderRecords.m_arrTreeFolders.empty());
    // The list gives its memory back too; clearing it alone would leave the capacity as it was.
    EXPECT_EQ(v.frame.m_folderRecords.m_arrTreeFolders.capacity(), 0u);
    EXPECT_TRUE(v.frame.m_folderRecords.m_arrContactsFolders.empty());
    EXPECT_TRUE(v.frame.m_arrLog.empty());
    EXPECT_EQ(v.frame.m_nFoundCount, 0);
    EXPECT_EQ(v.frame.m_nMailCount, 0);
    EXPECT_EQ(v.frame.m_nContactCount, 0);
    EXPECT_EQ(v.frame.m_nProgressTicks, 0);
    EXPECT_TRUE(v.frame.m_setAllAddresses.empty());
    // The root is gone as well, so a new load has to begin with the message that creates it.
    EXPECT_TRUE(v.tree.items.empty());
    EXPECT_EQ(v.navigation.resets, 1);
    EXPECT_EQ(v.mailView.removeAllCalls, 1);
    EXPECT_FALSE(v.status.progressShown);
    EXPECT_FALSE(v.status.savePaneShown);
    // The bar is hidden without being moved: the load's few ticks didn't reach a step, and the
    // reset sets no position.
    EXPECT_EQ(v.status.pos, -1);
    // The load sent nothing to the reading pane, so its only message is the one that clears it.
    ASSERT_EQ(readingPane.messages.size(), 1u);
    EXPECT_EQ(readingPane.messages[0].message, WM_CLEAR_READING_PANE);

    // A second load after the reset builds the same records again.
    FakeLoad again;
    v.frame.m_nPstFormat = 2;
    again.Run([&](UINT m, WPARAM w, LPARAM l) { return v.frame.SendMessage(m, w, l); }, v.frame);
    // The same checks pass on the used frame, so nothing from the first load remains in the list,
    // the log or the counts.
    ExpectLoadedState(v, again);
}

} // namespace
