// The frame's handlers of the workers' messages: the folder tree and its records, the items filed
// under their folders, the scan list, the log rows, the status texts and the progress.
#include <QString>

#include "AppTexts.h"
#include "FolderEntry.h"
#include "MainFrm.h"
#include "StringTable.h"

namespace {

constexpr uint64_t kNidTopOfHierarchy = 0x8022;
constexpr int32_t kProgressTicksPerStep = 500;
constexpr int kModuleCountsDelayMs = 100;
constexpr int32_t kProgressSteps = 100;
constexpr uint32_t kTreeEnabledColor = 0xFFFFFF;
constexpr uint32_t kTreeDisabledColor = 0xC8D0D4; // RGB(212, 208, 200)

constexpr std::array<std::string_view, 5> kStandardFolders{"Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"};
CString FormatWithText(UINT id, const CString& text)
{
    QString format = LoadAppText(id).q();
    const qsizetype at = format.indexOf(u"%s");
    if (at >= 0)
        format.replace(at, 2, text.q());
    return CString(std::move(format));
}

// The parent ids of an item's node: its own stored parent id (32 bits) and the NID of the entry it
// is linked under (0 without one; 32 bits in ANSI files).
struct NodeParents {
    uint64_t own = 0;
    uint64_t linked = 0;
};

template <class Node>
NodeParents ParentsOf(const Node* node, bool ansi)
{
    NodeParents parents;
    if (!node)
        return parents;
    parents.own = node->nidParent;
    if (node->pParent)
        parents.linked = ansi ? (node->pParent->nid & 0xFFFFFFFFu) : node->pParent->nid;
    return parents;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Message map
// ---------------------------------------------------------------------------------------------

const CMainFrame::MessageMapEntry CMainFrame::s_messageMap[] = {
    {WM_POST_MAIL_ITEM, &CMainFrame::OnPostMailItem},
    {WM_CLEAR_SCAN_LIST, &CMainFrame::OnClearScanList},
    {WM_ADD_FOLDER_ANSI, &CMainFrame::OnAddFolderAnsi},
    {WM_SELECT_FOLDER_ITEM, &CMainFrame::OnSelectFolderItem},
    {WM_RESET_FOLDER_TREE, &CMainFrame::OnResetFolderTree},
    {WM_SET_FOLDER_STATUS, &CMainFrame::OnSetFolderStatus},
    {WM_ENGINE_DONE, &CMainFrame::OnEngineDone},
    {WM_ADD_FOLDER_UNICODE, &CMainFrame::OnAddFolderUnicode},
    {WM_ITEM_RECOVERED, &CMainFrame::OnItemRecovered},
    {WM_POST_OTHER_ITEM, &CMainFrame::StoreNonMailItem},
    {WM_PREVIEW_MAIL, &CMainFrame::OnPreviewMail},
    {WM_PREVIEW_APPOINTMENT, &CMainFrame::OnPreviewAppointment},
    {WM_PREVIEW_TASK_JOURNAL, &CMainFrame::OnPreviewTaskJournal},
    {WM_FILL_MAIL_LIST, &CMainFrame::OnFillMailList},
    {WM_SELECT_FIRST_MAIL, &CMainFrame::OnSelectFirstMail},
    {WM_KIND_COUNT_CHANGED, &CMainFrame::OnKindCountChanged},
    {WM_UPDATE_MODULE_COUNTS, &CMainFrame::OnUpdateModuleCounts},
    {WM_LOAD_COMPLETED, &CMainFrame::OnLoadCompleted},
    {WM_ENABLE_FOLDER_TREE, &CMainFrame::OnEnableFolderTree},
    {WM_PROGRESS_TICK, &CMainFrame::OnProgressTick},
};

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (OnCommand(static_cast<UINT>(wParam & 0xFFFF)))
            return 0;
        break;
    case WM_IDLEUPDATECMDUI:
        if (lParam)
            OnUpdateCommandUI(reinterpret_cast<CCmdUI*>(lParam));
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    default:
        break;
    }
    for (const MessageMapEntry& entry : s_messageMap)
        if (entry.message == message)
            return (this->*entry.handler)(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Folder tree and folder records
// ---------------------------------------------------------------------------------------------

HTREEITEM CMainFrame::NewHeadlessTreeItem()
{
    // Without a tree the frame still needs distinct handles to name its folders by.
    return reinterpret_cast<HTREEITEM>(++m_nHeadlessTreeItems);
}

void CMainFrame::SelectTreeItem(HTREEITEM item)
{
    m_hSelectedTreeItem = item;
    if (m_pFolderTree)
        m_pFolderTree->EnsureSelected(item);
}

LRESULT CMainFrame::OnResetFolderTree(WPARAM, LPARAM)
{
    m_nStdFoldersFound = 0;
    m_bStdFolderPending.fill(true);
    m_shownStatusFolder.reset();
    m_hSelectedTreeItem = nullptr;
    if (m_pFolderTree) {
        m_pFolderTree->DeleteAll();
        m_hTreeRoot = m_pFolderTree->InsertRoot(m_strSourcePath);
    } else {
        m_hTreeRoot = NewHeadlessTreeItem();
    }
    m_folderRecords.SetRootItem(m_hTreeRoot);
    return 0;
}

LRESULT CMainFrame::OnAddFolderAnsi(WPARAM wParam, LPARAM lParam)
{
    return AddFolder(reinterpret_cast<FolderEntry*>(wParam), reinterpret_cast<const FolderParentRef*>(lParam), false);
}

LRESULT CMainFrame::OnAddFolderUnicode(WPARAM wParam, LPARAM lParam)
{
    return AddFolder(reinterpret_cast<FolderEntry*>(wParam), reinterpret_cast<const FolderParentRef*>(lParam), true);
}

LRESULT CMainFrame::AddFolder(FolderEntry* entry, const FolderParentRef* parent, bool unicode)
{
    if (!entry)
        return 0;
    const uint64_t idMask = unicode ? ~uint64_t{0} : 0xFFFFFFFFu;
    const uint64_t nid = entry->nid & idMask;
    const uint64_t nidParent = entry->nidParent & idMask;
    const uint64_t refParentId = parent ? parent->nidParent & idMask : 0;
    const std::string_view stored = std::string_view(entry->name).substr(0, 250);
    const CString name = CString::FromUtf8(codepage::CutUtf8(stored, 250));

    // The image tells the folder's kind; the first of each standard name directly under the top of
    // the folder hierarchy gets its own image.
    int32_t image = 10;
    if (entry->kind >= ITEM_KIND_APPOINTMENT && entry->kind <= ITEM_KIND_TASK) {
        image = entry->kind - 3;
    } else if (refParentId == kNidTopOfHierarchy) {
        for (size_t i = 0; i < kStandardFolders.size(); ++i) {
            if (m_bStdFolderPending[i] && stored == kStandardFolders[i]) {
                image = static_cast<int32_t>(i);
                m_bStdFolderPending[i] = false;
                ++m_nStdFoldersFound;
                break;
            }
        }
    }

    const HTREEITEM hParentItem = parent ? parent->hParentItem : m_hTreeRoot;
    const HTREEITEM hItem = m_pFolderTree ? m_pFolderTree->InsertItem(hParentItem, name, image) : NewHeadlessTreeItem();
    entry->hTreeItem = hItem;
    const itemsintreeview& folder = m_folderRecords.AddFolder(hItem, hParentItem, name, entry->kind, nid, nidParent);
    if (&folder == m_folderRecords.m_pLostFoundFolder)
        m_hLostFoundItem = folder.hTreeItem;
    SelectTreeItem(hItem);

    // The load entry names the folder for the log before it sends; the name stays the sender's.
    if (const char* pending = m_pszPendingLogFolder.exchange(nullptr)) {
        ++m_nFoundCount;
        m_dlgLog.AddFolderEntry(CString::FromUtf8(pending));
    }
    return 0;
}

void CMainFrame::FreeFolderRecords()
{
    m_folderRecords.Clear();
    m_hLostFoundItem = nullptr;
    m_pProgressThread = nullptr;
    m_pSecondThread = nullptr;
    m_hSelectedTreeItem = nullptr;
    m_hMailGridFolder = nullptr;
    if (m_pFolderTree)
        m_pFolderTree->DeleteAll();
}

LRESULT CMainFrame::OnSelectFolderItem(WPARAM, LPARAM lParam)
{
    SelectTreeItem(reinterpret_cast<HTREEITEM>(lParam));
    return 0;
}

LRESULT CMainFrame::OnEnableFolderTree(WPARAM wParam, LPARAM)
{
    if (!wParam) {
        DisableFolderTree();
        return 0;
    }
    m_bFolderTreeEnabled = 1;
    if (m_pFolderTree)
        m_pFolderTree->Enable(true, kTreeEnabledColor);
    ShowFolderAfterLoad();
    return 0;
}

void CMainFrame::DisableFolderTree()
{
    m_bFolderTreeEnabled = 0;
    if (m_pFolderTree)
        m_pFolderTree->Enable(false, kTreeDisabledColor);
}

// ---------------------------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------------------------

void CMainFrame::ShowItemCount(const itemsintreeview& folder)
{
    if (m_pFolderTree)
        m_pFolderTree->SetItemCount(folder.hTreeItem, folder.strName, folder.nItemCount);
}

LRESULT CMainFrame::OnPostMailItem(WPARAM wParam, LPARAM lParam)
{
    const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
    if (header && m_pScanListView)
        m_pScanListView->AddItemRow(*header);
    AddMailNode(wParam, header);
    return 0;
}

void CMainFrame::AddMailNode(WPARAM wParam, const PostedMailHeader* header)
{
    if (!header)
        return;
    // The mail's node, in the index of the scan that was loaded.
    const bool ansi = m_nPstFormat == 1;
    if (m_bAdvanceScan ? !header->node.pAdvanceNode : !header->node.pNode)
        return;
    const NodeParents parents =
        m_bAdvanceScan ? ParentsOf(header->node.pAdvanceNode, ansi) : ParentsOf(header->node.pNode, ansi);
    itemsintreeview* folder = m_folderRecords.FindItemFolder(wParam, parents.own, parents.linked);
    if (!folder || folder->nFolderKind != FOLDER_KIND_MAIL)
        return;
    m_folderRecords.FileMail(*folder, *header);
    ShowItemCount(*folder);
}

LRESULT CMainFrame::StoreNonMailItem(WPARAM wParam, LPARAM lParam)
{
    if (m_bPreviewMode)
        return 0;
    const bool ansi = m_nPstFormat == 1;
    ItemNodeRef nodeRef;
    NodeParents parents;
    if (m_bAdvanceScan) {
        nodeRef.pAdvanceNode = reinterpret_cast<const AdvanceNodeEntry*>(lParam);
        parents = ParentsOf(nodeRef.pAdvanceNode, ansi);
    } else {
        nodeRef.pNode = reinterpret_cast<const NodeEntry*>(lParam);
        parents = ParentsOf(nodeRef.pNode, ansi);
    }
    if (!lParam && wParam == 0)
        return 0;
    itemsintreeview* folder = m_folderRecords.FindItemFolder(wParam, parents.own, parents.linked);
    if (!folder)
        return 0;
    // Every item is filed by its own kind, whatever the kind of the folder it lands in.
    if (m_folderRecords.FileStagedItem(*folder, m_nCurrentItemKind, *this))
        ShowItemCount(*folder);
    return 0;
}

LRESULT CMainFrame::OnItemRecovered(WPARAM wParam, LPARAM lParam)
{
    const auto* text = reinterpret_cast<const CString*>(lParam);
    const int32_t kind = m_nCurrentItemKind;
    if (kind > ITEM_KIND_MAIL && m_pScanListView) {
        // Mails have their scan-list row from WM_POST_MAIL_ITEM; other items get one here.
        PostedMailHeader header;
        header.nKind = kind;
        if (text)
            header.strSubject = *text;
        header.chImportance = 0;
        header.chRead = 0;
        m_pScanListView->AddItemRow(header);
    }
    ++m_nFoundCount;
    m_dlgLog.AddItemEntry(text, static_cast<int32_t>(wParam), kind);
    ProgressStep();
    return 0;
}

LRESULT CMainFrame::OnClearScanList(WPARAM, LPARAM)
{
    if (m_pScanListView)
        m_pScanListView->RemoveAllRows();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Progress, counts and status
// ---------------------------------------------------------------------------------------------

void CMainFrame::ShowProgressPanes(BOOL show)
{
    if (!m_pStatusBar)
        return;
    m_pStatusBar->SetProgressPos(-1);
    m_pStatusBar->ShowProgress(show != 0);
    m_pStatusBar->RecalcLayout();
}

void CMainFrame::ProgressStep()
{
    // One step of the bar per 500 items; after 50,000 items it starts again at 0.
    if (!m_pStatusBar || m_bPreviewMode)
        return;
    if (m_nProgressTicks < 5)
        ShowProgressPanes(1);
    int32_t ticks = ++m_nProgressTicks;
    if (ticks / kProgressTicksPerStep == kProgressSteps) {
        m_pStatusBar->SetProgressPos(0);
        m_nProgressTicks = ticks = 0;
    }
    if (ticks % kProgressTicksPerStep == 0) {
        ShowProgressPanes(1);
        m_pStatusBar->SetProgressPos(ticks / kProgressTicksPerStep);
    }
}

LRESULT CMainFrame::OnProgressTick(WPARAM, LPARAM)
{
    ProgressStep();
    return 0;
}

ModuleCounts CMainFrame::GetModuleCounts() const
{
    // What each page reaches, so that a page never names items its folders do not show.
    return m_folderRecords.ReachableCounts();
}

LRESULT CMainFrame::OnKindCountChanged(WPARAM, LPARAM)
{
    const int64_t sum = int64_t{m_nMailCount} + m_nContactCount + m_nAppointmentCount + m_nTaskCount +
                        m_nJournalCount + m_nNoteCount;
    if (!m_pNavigationBar)
        return 0;
    if (sum % kProgressTicksPerStep == 0) {
        m_pNavigationBar->UpdateCounts(GetModuleCounts());
        return 0;
    }
    // Between the steps the bar follows within a moment, so that it agrees with the folder tree,
    // which counts every item, whenever the load pauses (a stop question) or ends.
    if (!m_moduleCountsTimer.isActive())
        m_moduleCountsTimer.start(kModuleCountsDelayMs);
    return 0;
}

LRESULT CMainFrame::OnUpdateModuleCounts(WPARAM wParam, LPARAM)
{
    if (m_pNavigationBar)
        m_pNavigationBar->UpdateCounts(GetModuleCounts());
    if (wParam && m_pStatusBar && m_pStatusBar->HasSavePane()) {
        m_pStatusBar->ShowSavePane(true);
        m_pStatusBar->RecalcLayout();
    }
    return 0;
}

LRESULT CMainFrame::OnSetFolderStatus(WPARAM, LPARAM lParam)
{
    if (!m_pStatusBar)
        return 0;
    const auto* name = reinterpret_cast<const CString*>(lParam);
    // A load names the folder of every item it files, mostly the one the text names already.
    if (m_shownStatusFolder && m_shownStatusFolder->named == (name != nullptr) &&
        (!name || m_shownStatusFolder->name == *name))
        return 0;
    m_pStatusBar->SetStatusText(name ? FormatWithText(IDS_RECOVERING_FOLDER, *name)
                                     : LoadAppText(IDS_RECOVERING_LOST_FOUND));
    m_shownStatusFolder = StatusFolder{name != nullptr, name ? *name : CString()};
    return 0;
}

LRESULT CMainFrame::OnEngineDone(WPARAM, LPARAM)
{
    if (!m_pStatusBar)
        return 0;
    m_pStatusBar->SetStatusText(CString());
    m_shownStatusFolder.reset();
    m_pStatusBar->SetProgressPos(-1);
    m_pStatusBar->ShowProgress(false);
    m_pStatusBar->RecalcLayout();
    return 0;
}

LRESULT CMainFrame::OnLoadCompleted(WPARAM, LPARAM)
{
    m_bFillAfterLoad = 1;
    ClearScanListAndSelectInbox();
    return 0;
}

void CMainFrame::ClearScanListAndSelectInbox()
{
    m_nSearchPreviewIndex = -1;
    m_nSaveFormat = -1;
    OnClearScanList(0, 0);
    // The Inbox; in a mailbox whose Inbox has another name (or none), the folder with the most mails.
    const itemsintreeview* inbox = m_folderRecords.m_pInboxFolder;
    if (!inbox)
        inbox = m_folderRecords.FolderWithMostMails();
    if (inbox)
        SendMessage(WM_SELECT_FOLDER_ITEM, 0, reinterpret_cast<LPARAM>(inbox->hTreeItem));
    else
        SelectTreeItem(m_hTreeRoot);
    // Selected already (during the load, or before another page was shown): the grid still fills.
    ShowSelectedMailFolder();
}

// ---------------------------------------------------------------------------------------------
// Previews and the mail list
// ---------------------------------------------------------------------------------------------

LRESULT CMainFrame::OnPreviewMail(WPARAM, LPARAM lParam)
{
    ::SendMessage(m_nSearchPreviewIndex >= 0 ? m_hSearchPreview : m_hReadingPane, WM_SHOW_ITEM, 0, lParam);
    return 0;
}

LRESULT CMainFrame::OnPreviewAppointment(WPARAM wParam, LPARAM lParam)
{
    ::SendMessage(m_hCalendarPreview, WM_SHOW_ITEM, wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnPreviewTaskJournal(WPARAM wParam, LPARAM lParam)
{
    ::SendMessage(m_hTaskJournalPreview, WM_SHOW_ITEM, wParam, lParam);
    return 0;
}

LRESULT CMainFrame::OnFillMailList(WPARAM, LPARAM)
{
    if (m_pMailView)
        m_pMailView->FillFromList();
    return 0;
}

LRESULT CMainFrame::OnSelectFirstMail(WPARAM, LPARAM)
{
    if (m_pMailView)
        m_pMailView->SelectFirstRow();
    return 0;
}
