/*
 * Keeps the folders of a mailbox as a list of records, files mails and other items into them as
 * rows, and answers lookups, check states and counts. AddFolder makes the records; FindItemFolder
 * then picks the folder for an item, and FileMail or FileStagedItem stores it and tells the
 * listeners through Appended. The records are owned by m_folders, while the maps, the linked list
 * and the folder pointers refer to them by raw address, so these are usable until Clear. Check
 * states are atomics read and written with relaxed order: each value is whole, but no order with
 * other data is promised.
 */
#include "FolderRecords.h"

#include <QChar>
#include <algorithm>
#include <string>

#include "AppTexts.h"
#include "StringTable.h"
#include "ndb/Index.h"

namespace {

constexpr int kMaxHeaderTextUnits = 250; // From, To and Subject are kept whole up to this
constexpr int kCutHeaderTextUnits = 249; // and cut to this when longer
constexpr uint64_t kNidLostAndFound = 5;
constexpr std::u16string_view kLostAndFound = u"Lost&Found";

// The first `units` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
CString CutOnCharacter(const CString& text, int units)
{
    // This return also keeps the index below in range: past it the text has more than `units`
    // units.
    if (text.GetLength() <= units)
        return text;
    // With `units` 3 and a text of two letters and a surrogate pair, the unit at index 2 is the
    // pair's first half, so only the two letters are kept.
    if (units > 0 && QChar::isHighSurrogate(text.q().at(units - 1).unicode()))
        --units;
    return CString(text.q().left(units));
}

// A text of 250 units stays whole, while one of 251 drops to 249, or to 248 when the cut would
// fall inside a surrogate pair.
CString CutHeaderText(const CString& text)
{
    return text.GetLength() > kMaxHeaderTextUnits ? CutOnCharacter(text, kCutHeaderTextUnits) : text;
}

} // namespace

size_t FolderRecords::RowCount(const itemsintreeview& folder, FolderRowKind kind)
{
    // pItems is made with the first stored row, so a null pointer simply means no rows.
    if (!folder.pItems)
        return 0;
    const FolderItems& items = *folder.pItems;
    switch (kind) {
    case FolderRowKind::Mail: return items.mails.size();
    case FolderRowKind::Note: return items.notes.size();
    case FolderRowKind::Appointment: return items.appointments.size();
    case FolderRowKind::Contact: return items.contacts.size();
    case FolderRowKind::TaskJournal: return items.tasksJournal.size();
    }
    return 0;
}

// Null for an unknown nid. When several records share a nid, the first one added is found.
itemsintreeview* FolderRecords::FindFolder(uint64_t nid) const
{
    const auto it = m_folderById.find(nid);
    return it == m_folderById.end() ? nullptr : it->second;
}

itemsintreeview* FolderRecords::FindFolderByItem(HTREEITEM item) const
{
    const auto it = m_folderByItem.find(item);
    return it == m_folderByItem.end() ? nullptr : it->second;
}

// The root has no folder record, so its check state lives in its own member and starts as checked
// whenever a root is set.
void FolderRecords::SetRootItem(HTREEITEM root)
{
    m_hRootItem = root;
    m_nRootCheckState = kChecked;
}

bool FolderRecords::SetCheckState(HTREEITEM item, int32_t state)
{
    if (itemsintreeview* folder = FindFolderByItem(item)) {
        folder->nCheckState.store(state, std::memory_order_relaxed);
        return true;
    }
    // Without the null test, a null item would match while no root is set, since m_hRootItem is
    // null then.
    if (item && item == m_hRootItem) {
        m_nRootCheckState.store(state, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// -1 stands for an item that is neither a folder nor the root; SetCheckState returns false for the
// same items.
int32_t FolderRecords::GetCheckState(HTREEITEM item) const
{
    if (const itemsintreeview* folder = FindFolderByItem(item))
        return folder->nCheckState.load(std::memory_order_relaxed);
    if (item && item == m_hRootItem)
        return m_nRootCheckState.load(std::memory_order_relaxed);
    return -1;
}

// Copies the states folder by folder, so a box changed during the loop may or may not be included.
// Later changes don't reach the result.
FolderCheckStates FolderRecords::SnapshotCheckStates(bool ansi) const
{
    FolderCheckStates states = FolderCheckStates::OfRecords(ansi);
    if (!m_pFolderList)
        return states;
    for (const auto& folder : m_folders)
        states.AddFolder(folder->nFolderId, folder->nCheckState.load(std::memory_order_relaxed));
    if (m_pLostFoundFolder) {
        states.SetLostFound(m_pLostFoundFolder->nCheckState.load(std::memory_order_relaxed));
        // The nids gathered by FileMail are copied only when the snapshot wants them, which spares
        // walking the whole set otherwise.
        if (states.KeepsLostFoundRows())
            for (const uint64_t nid : m_lostFoundNids)
                states.AddLostFoundRow(nid);
    }
    return states;
}

// Each call builds a full snapshot, so its cost grows with the number of folders; for many
// questions in a row, take one snapshot and ask that.
int32_t FolderRecords::FolderCheckState(uint64_t nid, uint64_t nidParent, bool ansi, bool stopping) const
{
    return SnapshotCheckStates(ansi).StateOf(nid, nidParent, stopping);
}

int32_t FolderRecords::FolderCheckStateById(uint64_t nid, uint64_t nidParent, bool stopping) const
{
    return SnapshotCheckStates(false).StateById(nid, nidParent, stopping);
}

// For example, a checked mail folder with an item count of 40, a partly checked folder of any size
// and a checked contacts folder with 12 rows give 40 + 1 + 12 = 53.
int64_t FolderRecords::CountItemsToSave() const
{
    int64_t count = 0;
    for (const auto& folder : m_folders) {
        const int32_t state = folder->nCheckState.load(std::memory_order_relaxed);
        // A partly checked folder adds one, whatever it holds, because its record does not tell
        // how many of its rows are chosen.
        if (state == kPartlyChecked) {
            ++count;
            continue;
        }
        if (state != kChecked)
            continue;
        if (folder->nFolderKind == FOLDER_KIND_MAIL) {
            count += folder->nItemCount; // counted with or without its rows
            continue;
        }
        if (!folder->pItems)
            continue;
        switch (folder->nFolderKind) {
        case FOLDER_KIND_CONTACTS: count += static_cast<int64_t>(folder->pItems->contacts.size()); break;
        case FOLDER_KIND_JOURNAL:
        case FOLDER_KIND_TASKS: count += static_cast<int64_t>(folder->pItems->tasksJournal.size()); break;
        default: break;
        }
    }
    return count;
}

// Null and repeated listeners are ignored, so each one hears a change once. Listeners are not
// owned and must be removed before they are destroyed. The list must not change from inside a
// notification, because the callers are iterating over it.
void FolderRecords::AddListener(FolderRecordsListener* listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void FolderRecords::RemoveListener(FolderRecordsListener* listener)
{
    std::erase(m_listeners, listener);
}

// Appends a record to both m_folders and the pNext chain, which therefore keep the same order, and
// enters it in the lookup maps.
itemsintreeview& FolderRecords::AddFolderRecord(HTREEITEM hItem, HTREEITEM hParentItem, const CString& name,
                                                int32_t itemKind, uint64_t nid, uint64_t nidParent)
{
    auto record = std::make_unique<itemsintreeview>();
    record->hTreeItem = hItem;
    record->hParentItem = hParentItem;
    record->strName = CutOnCharacter(name, itemsintreeview::kMaxNameUnits);
    record->nFolderId = nid;
    record->nParentId = nidParent;
    record->nFolderKind = FolderKindForItemKind(itemKind);
    // The record lives on the heap, so this reference stays good after the move and when m_folders
    // grows; the maps and the chain depend on that.
    itemsintreeview& added = *record;
    m_folders.push_back(std::move(record));
    if (m_pFolderListTail)
        m_pFolderListTail->pNext = &added;
    else
        m_pFolderList = &added;
    m_pFolderListTail = &added;
    // try_emplace keeps the earlier entry for a repeated nid. The later record is still listed and
    // counted but can't be found by its nid.
    m_folderById.try_emplace(nid, &added);
    if (hItem)
        m_folderByItem.try_emplace(hItem, &added);
    // Listeners run once the maps are filled, so they can look the folder up. The Lost&Found
    // pointers and module lists are set by AddFolder only after this.
    for (FolderRecordsListener* listener : m_listeners)
        listener->OnFolderAdded(added, m_folders.size() - 1);
    return added;
}

itemsintreeview& FolderRecords::AddFolder(HTREEITEM hItem, HTREEITEM hParentItem, const CString& name,
                                          int32_t itemKind, uint64_t nid, uint64_t nidParent)
{
    itemsintreeview& folder = AddFolderRecord(hItem, hParentItem, name, itemKind, nid, nidParent);
    const std::u16string recordName = folder.strName.ToUtf16();
    // Both the exact name and the nid must match. A folder directly below that nid whose name
    // merely contains the text is indexed separately, for FindItemFolder to search by the item's
    // own parent.
    if (recordName == kLostAndFound && nid == kNidLostAndFound) {
        m_pLostFoundFolder = &folder;
    } else if (recordName.find(kLostAndFound) != std::u16string::npos && nid != kNidLostAndFound &&
               nidParent == kNidLostAndFound) {
        m_arrTreeFolders.push_back(&folder);
        m_treeFolderById.try_emplace(folder.nFolderId, &folder);
    }

    // The entry takes the name as passed, while the record holds the name cut to kMaxNameUnits.
    const OutlookShortcutBarFoldersDetails details{hItem, name};
    switch (itemKind) {
    case ITEM_KIND_APPOINTMENT:
        m_arrCalendarFolders.push_back(details);
        break;
    case ITEM_KIND_CONTACT:
        m_arrContactsFolders.push_back(details);
        break;
    case ITEM_KIND_JOURNAL:
        m_arrJournalFolders.push_back(details);
        break;
    case ITEM_KIND_NOTE:
        m_arrNotesFolders.push_back(details);
        break;
    case ITEM_KIND_TASK:
        m_arrTasksFolders.push_back(details);
        break;
    default:
        break;
    }
    // The kind given here is remembered apart from nFolderKind, which FindItemFolder may later
    // change to mail.
    if (ModuleList(itemKind))
        m_listedKind.try_emplace(&folder, itemKind);
    return folder;
}

// The one place that maps an item kind to its list; null marks a kind without a module, which
// AddFolder and FolderToShowFirst both test for.
const std::vector<OutlookShortcutBarFoldersDetails>* FolderRecords::ModuleList(int32_t itemKind) const
{
    switch (itemKind) {
    case ITEM_KIND_APPOINTMENT: return &m_arrCalendarFolders;
    case ITEM_KIND_CONTACT: return &m_arrContactsFolders;
    case ITEM_KIND_JOURNAL: return &m_arrJournalFolders;
    case ITEM_KIND_NOTE: return &m_arrNotesFolders;
    case ITEM_KIND_TASK: return &m_arrTasksFolders;
    default: return nullptr;
    }
}

// Gives the counter to raise for a row, or null when the module listing the folder doesn't show
// such rows. A task filed in a folder listed under journal raises the journal counter; a contact
// in a folder listed under calendar raises none.
int32_t* FolderRecords::ReachableCount(const itemsintreeview& folder, int32_t rowKind)
{
    const auto listed = m_listedKind.find(&folder);
    if (listed == m_listedKind.end())
        return nullptr;
    switch (rowKind) {
    case ITEM_KIND_APPOINTMENT:
        return listed->second == ITEM_KIND_APPOINTMENT ? &m_reachable.appointments : nullptr;
    case ITEM_KIND_CONTACT:
    case ITEM_KIND_DISTLIST:
        return listed->second == ITEM_KIND_CONTACT ? &m_reachable.contacts : nullptr;
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_TASK:
        // The task and journal grids both show the task and journal rows of their folder.
        return listed->second == ITEM_KIND_TASK      ? &m_reachable.tasks
               : listed->second == ITEM_KIND_JOURNAL ? &m_reachable.journal
                                                     : nullptr;
    case ITEM_KIND_NOTE:
        return listed->second == ITEM_KIND_NOTE ? &m_reachable.notes : nullptr;
    default:
        return nullptr;
    }
}

// Picks the listed folder with the most rows of the module's type. Row counts of 0, 7 and 7 give
// the second folder, as a tie keeps the earlier one; if all are empty, the first is returned. Null
// means that the kind has no list or an empty one.
HTREEITEM FolderRecords::FolderToShowFirst(int32_t itemKind) const
{
    const std::vector<OutlookShortcutBarFoldersDetails>* list = ModuleList(itemKind);
    if (!list || list->empty())
        return nullptr;
    FolderRowKind rowKind = FolderRowKind::TaskJournal;
    switch (itemKind) {
    case ITEM_KIND_APPOINTMENT: rowKind = FolderRowKind::Appointment; break;
    case ITEM_KIND_CONTACT: rowKind = FolderRowKind::Contact; break;
    case ITEM_KIND_NOTE: rowKind = FolderRowKind::Note; break;
    // Journal and task keep the TaskJournal value set above, since they share one row type.
    default: break;
    }
    HTREEITEM shown = list->front().hTreeItem;
    size_t most = 0;
    for (const OutlookShortcutBarFoldersDetails& entry : *list) {
        const itemsintreeview* folder = FindFolderByItem(entry.hTreeItem);
        const size_t rows = folder ? RowCount(*folder, rowKind) : 0;
        if (rows > most) {
            most = rows;
            shown = entry.hTreeItem;
        }
    }
    return shown;
}

// Uses the counts kept by FileMail instead of the stored rows, so it works when mail rows are not
// kept. Text-only rows from FileStagedItem don't count here. Null when no mail folder has received
// a mail.
itemsintreeview* FolderRecords::FolderWithMostMails() const
{
    itemsintreeview* shown = nullptr;
    size_t most = 0;
    for (const auto& folder : m_folders) {
        if (folder->nFolderKind != FOLDER_KIND_MAIL)
            continue;
        const auto counted = m_mailCounts.find(folder.get());
        const size_t mails = counted == m_mailCounts.end() ? 0 : counted->second;
        if (mails > most) {
            most = mails;
            shown = folder.get();
        }
    }
    return shown;
}

// With wParam 1 the item's own parent is sought among the folders below Lost&Found; otherwise the
// linked parent is sought among all folders. Both fall back to the Lost&Found folder, so the
// result is null when that is absent too, and callers must test for it before filing.
itemsintreeview* FolderRecords::FindItemFolder(WPARAM wParam, uint64_t nidParentOwn, uint64_t nidParentLinked)
{
    m_pCurrentFolder = nullptr;
    itemsintreeview* folder = nullptr;
    if (wParam == 1) {
        if (nidParentOwn != 0) {
            const auto it = m_treeFolderById.find(nidParentOwn);
            if (it != m_treeFolderById.end())
                folder = it->second;
        }
        if (!folder)
            folder = m_pLostFoundFolder;
        // Turning the folder into a mail folder makes FileStagedItem store later items there as
        // text-only rows, and makes CountItemsToSave use its item count.
        if (folder)
            folder->nFolderKind = FOLDER_KIND_MAIL;
    } else {
        folder = FindFolder(nidParentLinked);
        if (!folder)
            folder = m_pLostFoundFolder;
    }
    m_pCurrentFolder = folder;
    return folder;
}

FolderItems& FolderRecords::ItemsOf(itemsintreeview& folder)
{
    if (!folder.pItems)
        folder.pItems = std::make_unique<FolderItems>();
    return *folder.pItems;
}

// Must follow the storing of the row: the new row's index is taken as the row count less one,
// which would wrap around on an empty list.
void FolderRecords::Appended(itemsintreeview& folder, FolderRowKind kind)
{
    ++folder.nItemCount;
    // The item count has already gone up, so CountItemsToSave still includes mails that have no
    // row.
    if (kind == FolderRowKind::Mail && !m_bKeepMailRows)
        return; // no row to show
    const size_t rows = RowCount(folder, kind);
    for (FolderRecordsListener* listener : m_listeners)
        listener->OnRowsAppended(folder, kind, rows - 1, 1);
}

void FolderRecords::FileMail(itemsintreeview& folder, const PostedMailHeader& header)
{
    // The first folder with the inbox name to receive a mail becomes the inbox; later ones of the
    // same name don't replace it.
    if (!m_pInboxFolder && folder.strName == LoadAppText(IDS_FOLDER_INBOX))
        m_pInboxFolder = &folder;
    if (m_bKeepMailRows) {
        FrameMailNode& row = ItemsOf(folder).mails.emplace_back();
        row.nKind = ITEM_KIND_MAIL;
        row.chImportance = header.chImportance;
        row.chRead = header.chRead;
        row.strFrom = CutHeaderText(header.strFrom);
        row.strTo = CutHeaderText(header.strTo);
        row.strSubject = CutHeaderText(header.strSubject);
        row.ftDate = header.ftTime;
        row.node = header.node;
        row.nAttachments = header.nAttachments;
    }
    // Counted outside the row block so that FolderWithMostMails has figures even without rows.
    ++m_mailCounts[&folder];
    if (&folder == m_pLostFoundFolder) {
        const uint64_t nid = header.node.pNode           ? header.node.pNode->nid
                             : header.node.pAdvanceNode ? header.node.pAdvanceNode->nid
                                                        : 0;
        // A mail with neither node has no nid to record; this test keeps the placeholder 0 out of
        // the set that SnapshotCheckStates copies.
        if (header.node.pNode || header.node.pAdvanceNode) {
            m_lostFoundNids.insert(nid);
        }
    }
    ++m_reachable.mails;
    Appended(folder, FolderRowKind::Mail);
}

// Copies the staged item into the folder and returns true, or returns false with nothing stored or
// counted. The stage must be filled for `kind` beforehand, as only the fields of that kind are
// read.
bool FolderRecords::FileStagedItem(itemsintreeview& folder, int32_t kind, const ItemStaging& stage)
{
    if (folder.nFolderKind == FOLDER_KIND_MAIL) {
        // A mail folder shows the item as a text-only row: its title, or the module's name.
        CString subject;
        switch (kind) {
        case ITEM_KIND_APPOINTMENT:
            subject = stage.m_stageAppointment.strSubject.IsEmpty() ? LoadAppText(IDS_MODULE_CALENDAR)
                                                                    : stage.m_stageAppointment.strSubject;
            break;
        case ITEM_KIND_CONTACT:
        case ITEM_KIND_DISTLIST:
            subject = stage.m_stageContact.strDisplayName.IsEmpty() ? LoadAppText(IDS_MODULE_CONTACTS)
                                                                    : stage.m_stageContact.strDisplayName;
            break;
        case ITEM_KIND_JOURNAL:
            subject = stage.m_stageTaskJournal.strSubject.IsEmpty() ? LoadAppText(IDS_MODULE_JOURNAL)
                                                                    : stage.m_stageTaskJournal.strSubject;
            break;
        case ITEM_KIND_NOTE:
            subject = stage.m_strStageTitle.IsEmpty() ? LoadAppText(IDS_MODULE_NOTES) : stage.m_strStageTitle;
            break;
        case ITEM_KIND_TASK:
            subject = stage.m_stageTaskJournal.strSubject.IsEmpty() ? LoadAppText(IDS_MODULE_TASKS)
                                                                    : stage.m_stageTaskJournal.strSubject;
            break;
        default:
            break;
        }
        if (m_bKeepMailRows) {
            FrameMailNode& row = ItemsOf(folder).mails.emplace_back();
            row.nKind = kind;
            row.strSubject = subject;
            row.strBody = stage.m_strStageNoteBody;
            row.nAttachments = 0;
            if (kind == ITEM_KIND_APPOINTMENT)
                row.ftDate = stage.m_ftStageAppointmentDate;
            // No node reference: a text-only row is never read again as a mail.
        }
        // The item count rises here, but m_mailCounts and m_reachable stay as they are, since this
        // is no real mail.
        Appended(folder, FolderRowKind::Mail);
        return true;
    }

    // This relies on the module folder kinds forming one unbroken run of values from calendar to
    // tasks.
    if (folder.nFolderKind < FOLDER_KIND_CALENDAR || folder.nFolderKind > FOLDER_KIND_TASKS)
        return false;
    // The item's kind picks the row list, not the folder's kind, so a contact filed in a calendar
    // folder goes into that folder's contacts.
    FolderRowKind rowKind;
    switch (kind) {
    case ITEM_KIND_APPOINTMENT:
        ItemsOf(folder).appointments.push_back(stage.m_stageAppointment);
        rowKind = FolderRowKind::Appointment;
        break;
    case ITEM_KIND_CONTACT:
    case ITEM_KIND_DISTLIST:
        ItemsOf(folder).contacts.push_back(stage.m_stageContact);
        rowKind = FolderRowKind::Contact;
        break;
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_TASK:
        // A task or journal entry without summary text is not kept.
        if (stage.m_strStageNoteBody.IsEmpty())
            return false;
        ItemsOf(folder).tasksJournal.push_back(stage.m_stageTaskJournal);
        rowKind = FolderRowKind::TaskJournal;
        break;
    case ITEM_KIND_NOTE:
        ItemsOf(folder).notes.push_back(
            FrameNoteNode{stage.m_strStageTitle, stage.m_strStageNoteBody, stage.m_nStageNoteColor});
        rowKind = FolderRowKind::Note;
        break;
    default:
        return false;
    }
    // A row of a kind that the folder's module doesn't show is still stored and announced, but not
    // counted as reachable.
    if (int32_t* reached = ReachableCount(folder, kind))
        ++*reached;
    Appended(folder, rowKind);
    return true;
}

// Returns to the state before any folder was added, with the listeners still registered. Every
// record pointer or reference handed out earlier becomes invalid.
void FolderRecords::Clear()
{
    m_folderById.clear();
    m_treeFolderById.clear();
    m_folderByItem.clear();
    m_lostFoundNids.clear();
    m_mailCounts.clear();
    m_listedKind.clear();
    m_reachable = {};
    m_hRootItem = nullptr;
    m_nRootCheckState = kChecked;
    m_arrTreeFolders.clear();
    m_arrTreeFolders.shrink_to_fit();
    m_folders.clear(); // each record with its items
    m_pFolderList = m_pFolderListTail = m_pCurrentFolder = nullptr;
    m_pInboxFolder = m_pCalendarFolder = m_pContactsFolder = m_pJournalFolder = nullptr;
    m_pNotesFolder = m_pTasksFolder = m_pLostFoundFolder = nullptr;
    m_arrCalendarFolders.clear();
    m_arrContactsFolders.clear();
    m_arrTasksFolders.clear();
    m_arrNotesFolders.clear();
    m_arrJournalFolders.clear();
    // Told last, so listeners see an empty object. The records are already destroyed, so OnReset
    // must drop any folder pointers it holds without following them.
    for (FolderRecordsListener* listener : m_listeners)
        listener->OnReset();
}
