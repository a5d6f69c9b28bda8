#pragma once
// The folder and item records of a loaded mailbox: one record per folder of the folder tree, in the
// order of adding, with the items filed under it. The frame's handlers fill them; a view reads them
// through the narrow interface below and is told of every change.
//
// Identities stay valid while a load appends: a folder keeps its address and its row (its place in
// the order of adding), and a row of a folder keeps its index in the list of its kind, until Clear.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CString.h"
#include "FolderCheckStates.h"
#include "FrameRecords.h"
#include "FrameViews.h"
#include "WinTypes.h"

// The lists of a folder's items.
enum class FolderRowKind { Mail, Note, Appointment, Contact, TaskJournal };

// What a view of the records is told; each call comes after the change it reports.
class FolderRecordsListener {
public:
    virtual ~FolderRecordsListener() = default;
    // A folder was appended at `row`.
    virtual void OnFolderAdded(const itemsintreeview& folder, size_t row) = 0;
    // `count` rows were appended to the folder's list of `kind`, the first at index `first`.
    virtual void OnRowsAppended(const itemsintreeview& folder, FolderRowKind kind, size_t first, size_t count) = 0;
    // Every folder and its rows are gone.
    virtual void OnReset() = 0;
};

class FolderRecords {
public:
    // --- Reading
    size_t FolderCount() const { return m_folders.size(); }
    // The folder at `row` (0 to FolderCount() - 1).
    const itemsintreeview& FolderAt(size_t row) const { return *m_folders[row]; }
    // The rows of one of the folder's lists.
    static size_t RowCount(const itemsintreeview& folder, FolderRowKind kind);
    // The first folder record with `nid`, or null.
    itemsintreeview* FindFolder(uint64_t nid) const;

    // The folder record of a tree item, or null.
    itemsintreeview* FindFolderByItem(HTREEITEM item) const;

    // --- Check states: what the folder tree shows, kept here for the save, which takes a snapshot of
    // them as it starts (each state is one atomic value, so a snapshot may be read from any thread).
    static constexpr int32_t kUnchecked = 1;
    static constexpr int32_t kChecked = 2;
    static constexpr int32_t kPartlyChecked = 3;
    // The tree's root item (the source file), which has no folder record.
    void SetRootItem(HTREEITEM root);
    HTREEITEM GetRootItem() const { return m_hRootItem; }
    // Keeps the state of the root or of a folder's item; false for any other item.
    bool SetCheckState(HTREEITEM item, int32_t state);
    // The kept state of the root or a folder's item, -1 for any other item.
    int32_t GetCheckState(HTREEITEM item) const;
    // The states of every folder and "Lost&Found"'s rows as they stand now, for a save to read while
    // the tree goes on changing (ids of rows compared on their low 32 bits when `ansi`).
    FolderCheckStates SnapshotCheckStates(bool ansi) const;
    // One answer of a snapshot taken for it (see FolderCheckStates::StateOf and StateById): for a
    // single question; a save asks its own snapshot.
    int32_t FolderCheckState(uint64_t nid, uint64_t nidParent, bool ansi, bool stopping) const;
    int32_t FolderCheckStateById(uint64_t nid, uint64_t nidParent, bool stopping) const;
    // The items a save of the checked folders writes: a checked folder's rows of its own kind
    // (mail, contacts, journal, tasks; calendars and notes add none), one per partly checked folder.
    int64_t CountItemsToSave() const;

    // What each page of the navigation bar reaches, the counts its caption shows: the Mail page's
    // folder tree the mails of every folder; a module page the rows of its own kind in the folders it
    // lists (an appointment filed in a mail folder is a row of that mail folder, reached from Mail).
    const ModuleCounts& ReachableCounts() const { return m_reachable; }
    // The folder of a module page to show first: the one with the most rows of the page's kind
    // among those it lists (the first of equals), else the first it lists; null when it lists none.
    HTREEITEM FolderToShowFirst(int32_t itemKind) const;
    // The mail folder with the most mails (the first of equals); null when no folder holds a mail.
    itemsintreeview* FolderWithMostMails() const;

    // Whether a mail folder keeps its rows for a view to show (the default). A session with no window
    // turns it off before its load: an item filed in a mail folder is then only counted (the folder's
    // nItemCount, the reachable counts, the folder with the most mails) and Lost&Found keeps the nodes
    // of its mails for the save's check states, but no row, with its texts, is built.
    void KeepMailRows(bool keep) { m_bKeepMailRows = keep; }
    bool KeepsMailRows() const { return m_bKeepMailRows; }

    void AddListener(FolderRecordsListener* listener);
    void RemoveListener(FolderRecordsListener* listener);

    // --- Filling
    // Appends a folder record (the name cut at 123 characters on a whole character) and files it
    // in the folder lists it belongs to: "Lost&Found" (id 5), its "Lost&Found_%x" subfolders, and the
    // folders of the calendar, contacts, journal, notes and tasks modules.
    itemsintreeview& AddFolder(HTREEITEM hItem, HTREEITEM hParentItem, const CString& name, int32_t itemKind,
                               uint64_t nid, uint64_t nidParent);
    // Appends a folder record only.
    itemsintreeview& AddFolderRecord(HTREEITEM hItem, HTREEITEM hParentItem, const CString& name,
                                     int32_t itemKind, uint64_t nid, uint64_t nidParent);

    // The folder an item is filed under, which becomes m_pCurrentFolder (null when there is none).
    // wParam 1: the engine found no folder, so the Lost&Found subfolder of the stored parent, else
    // Lost&Found itself (shown as a mail folder from then on); otherwise the folder of the linked
    // parent, else Lost&Found.
    itemsintreeview* FindItemFolder(WPARAM wParam, uint64_t nidParentOwn, uint64_t nidParentLinked);

    // Files a mail row under `folder` (its header texts cut at 249 characters when longer than 250)
    // and counts it; the first folder named "Inbox" that gets a mail becomes m_pInboxFolder.
    void FileMail(itemsintreeview& folder, const PostedMailHeader& header);
    // Files the staged non-mail item of `kind` under `folder` by its own kind: a text-only mail row
    // in a mail folder, a row of its kind in a calendar, contacts, journal, notes or tasks folder.
    // False when the item is not kept (another kind of folder, or a task or journal entry without
    // summary text).
    bool FileStagedItem(itemsintreeview& folder, int32_t kind, const ItemStaging& stage);

    // Frees every record with its items and empties every list.
    void Clear();

    // --- The records (owned by m_folders; linked in the order of adding)
    itemsintreeview* m_pFolderList = nullptr;
    itemsintreeview* m_pFolderListTail = nullptr;
    itemsintreeview* m_pCurrentFolder = nullptr;
    itemsintreeview* m_pInboxFolder = nullptr;
    itemsintreeview* m_pCalendarFolder = nullptr;
    itemsintreeview* m_pContactsFolder = nullptr;
    itemsintreeview* m_pJournalFolder = nullptr;
    itemsintreeview* m_pNotesFolder = nullptr;
    itemsintreeview* m_pTasksFolder = nullptr;
    itemsintreeview* m_pLostFoundFolder = nullptr;
    std::vector<itemsintreeview*> m_arrTreeFolders; // the "Lost&Found_%x" folders, in the order of adding
    std::vector<OutlookShortcutBarFoldersDetails> m_arrCalendarFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrContactsFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrTasksFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrNotesFolders;
    std::vector<OutlookShortcutBarFoldersDetails> m_arrJournalFolders;

private:
    FolderItems& ItemsOf(itemsintreeview& folder);
    // The list of a module page that holds folders of `itemKind`; null for another kind.
    const std::vector<OutlookShortcutBarFoldersDetails>* ModuleList(int32_t itemKind) const;
    // The count of ReachableCounts that a row of `rowKind` filed under `folder` adds to, if any.
    int32_t* ReachableCount(const itemsintreeview& folder, int32_t rowKind);
    void Appended(itemsintreeview& folder, FolderRowKind kind);

    std::vector<std::unique_ptr<itemsintreeview>> m_folders;
    std::unordered_map<uint64_t, itemsintreeview*> m_folderById;     // first record of each id
    std::unordered_map<uint64_t, itemsintreeview*> m_treeFolderById; // first "Lost&Found_%x" record of each id
    std::unordered_map<HTREEITEM, itemsintreeview*> m_folderByItem;
    std::unordered_set<uint64_t> m_lostFoundNids; // the nodes of the mail rows of "Lost&Found"
    std::unordered_map<const itemsintreeview*, int32_t> m_listedKind; // the item kind of a module list's folder
    ModuleCounts m_reachable;
    std::unordered_map<const itemsintreeview*, size_t> m_mailCounts; // the mails filed in each folder
    bool m_bKeepMailRows = true;
    HTREEITEM m_hRootItem = nullptr;
    std::atomic<int32_t> m_nRootCheckState{kChecked};
    std::vector<FolderRecordsListener*> m_listeners;
};
