#pragma once
// The records that the main frame keeps for a loaded mailbox: one folder record per folder of the
// folder tree, the items filed under each folder, and the staging records through which the post
// routines hand a non-mail item to the frame.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "CString.h"
#include "EngineRecords.h"
#include "StagingRecords.h" // the appointment, contact and task/journal records
#include "ItemKinds.h"
#include "WinTypes.h"

// One row of a mail folder's list: a recovered mail (kind 1), or a non-mail item filed in a mail
// folder as a text-only row (its own item kind).
struct FrameMailNode {
    int32_t nKind = ITEM_KIND_MAIL;
    char16_t chImportance = 0; // '1' normal or low, '2' high
    char16_t chRead = 0;       // '0' unread, '1' read, 0 when unknown
    CString strFrom;
    CString strTo;
    CString strSubject;
    CString strBody; // text-only rows: the item's summary, shown in the reading pane
    int32_t nAttachments = 0;
    uint64_t ftDate = 0; // FILETIME
    ItemNodeRef node;    // the mail's node in the loaded scan index
};

// One note of a notes folder.
struct FrameNoteNode {
    CString strTitle;
    CString strBody;
    int32_t nColor = 0; // 0 to 5
};

// The items filed under one folder. A folder shows the list of its kind; an item is filed in the
// list of its own kind (a non-mail item that lands in a mail folder becomes a text-only mail row).
// Rows are appended at the end and keep their addresses.
struct FolderItems {
    std::deque<FrameMailNode> mails;
    std::deque<FrameNoteNode> notes;
    std::vector<RecoveredCalendarItem> appointments;
    std::vector<ContactsDetailsData> contacts;
    std::vector<TasksJournalItems> tasksJournal;
};

// One folder of the folder tree.
struct itemsintreeview {
    static constexpr int kMaxNameUnits = 123; // longer names are cut on a whole character

    HTREEITEM hTreeItem = nullptr;
    HTREEITEM hParentItem = nullptr;
    CString strName;
    uint64_t nFolderId = 0;
    uint64_t nParentId = 0;
    int32_t nFolderKind = FOLDER_KIND_MAIL;
    int32_t nItemCount = 0;
    // The folder tree's check box: 1 unchecked, 2 checked, 3 partly checked. The tree writes it on
    // the UI thread; a save reads it from its worker at any time.
    std::atomic<int32_t> nCheckState{2};
    std::unique_ptr<FolderItems> pItems; // null until the first item arrives
    itemsintreeview* pNext = nullptr;    // next folder in the order of adding
};

// A folder of one module for the navigation bar's folder panes.
struct OutlookShortcutBarFoldersDetails {
    HTREEITEM hTreeItem = nullptr;
    CString strName;
};
