// Browsing a loaded mailbox: a folder selected in the folder tree fills the view of its kind, a row
// selected in the mail grid shows in the reading pane, and the navigation bar follows. Also the
// check states of the folders as the save asks for them.
#include "MailListEntry.h"
#include "MainFrm.h"
#include "QuorvanApp.h"
#include "StringTable.h"
#include "WorkerThreads.h"

namespace {
constexpr int32_t kNavigationCalendarPage = 1;

// The view of a module as the frame drives it when none is attached.
IModuleViews& NoModuleViews()
{
    static IModuleViews none;
    return none;
}

} // namespace

void CMainFrame::OnFolderSelected(HTREEITEM item)
{
    m_hSelectedTreeItem = item;
    if (m_bSecondThreadRunning || m_bSaveBeingMade)
        return;
    m_bFillAfterLoad = 0;
    m_nSearchPreviewIndex = -1;
    m_nSaveFormat = -1;
    IModuleViews& views = m_pModuleViews ? *m_pModuleViews : NoModuleViews();

    itemsintreeview* folder = item == m_hTreeRoot ? nullptr : m_folderRecords.FindFolderByItem(item);
    if (!folder || !folder->pItems) {
        // The root, an unknown folder and an empty mail folder show an empty mail grid; an empty
        // folder of another module leaves the view shown before as it is.
        if (folder && folder->nFolderKind != FOLDER_KIND_MAIL)
            return;
        if (m_pMailView)
            m_pMailView->RemoveAllRows();
        m_hMailGridFolder = item;
        ShowViewForPage(kPageMail);
        return;
    }

    m_bNavPageChanged = 0;
    m_bAdvanceScanReady = 0;
    SetCommandsEnabled(FALSE);
    switch (folder->nFolderKind) {
    case FOLDER_KIND_MAIL:
        if (m_pMailView)
            m_pMailView->RemoveAllRows();
        m_hMailGridFolder = item;
        if (folder->nItemCount > 0) {
            DisableFolderTree();
            if (m_pMailView)
                m_pMailView->SetFillCursor(folder);
            ShowViewForPage(kPageMail);
            // The loading dialog starts the list job, which fills the grid and raises the flags and
            // the tree again at its end; without the dialog the job starts at once.
            m_nLoadingItemCount = folder->nItemCount;
            if (m_pfnModalDialog)
                RunModalDialog(kLoadingDialog);
            else
                StartMailListJob();
        }
        return;
    case FOLDER_KIND_CALENDAR: {
        m_folderRecords.m_pCurrentFolder = folder;
        m_bTreeSelection = 0;
        if (m_pNavigationPages)
            m_pNavigationPages->ClearCalendar();
        views.RemoveAllAppointments();
        const std::vector<RecoveredCalendarItem>& appointments = folder->pItems->appointments;
        if (!appointments.empty()) {
            ActivateNavigationPage(kNavigationCalendarPage);
            ShowViewForPage(kPageCalendar);
            if (m_pFrameWindow)
                m_pFrameWindow->ActivateCategory(IDS_CATEGORY_CALENDAR);
            std::vector<double> starts;
            starts.reserve(appointments.size());
            for (const RecoveredCalendarItem& appointment : appointments)
                starts.push_back(appointment.start.dt);
            if (m_pNavigationPages)
                m_pNavigationPages->MarkCalendarDates(starts);
            views.FillAppointments(*folder);
        }
        break;
    }
    case FOLDER_KIND_CONTACTS:
        FillModuleView(*folder, &IModuleViews::RefreshContacts, !folder->pItems->contacts.empty(), kPageContacts,
                       &IModuleViews::FillContacts);
        break;
    case FOLDER_KIND_JOURNAL:
        FillModuleView(*folder, &IModuleViews::ResetJournalGrid, !folder->pItems->tasksJournal.empty(), kPageJournal,
                       &IModuleViews::FillEntries);
        break;
    case FOLDER_KIND_NOTES:
        FillModuleView(*folder, &IModuleViews::DeleteAllNotes, true, kPageNotes, &IModuleViews::FillNotes);
        break;
    case FOLDER_KIND_TASKS:
        FillModuleView(*folder, &IModuleViews::ResetTaskGrid, !folder->pItems->tasksJournal.empty(), kPageTasks,
                       &IModuleViews::FillTasks);
        break;
    default:
        break;
    }
    m_bAdvanceScanReady = m_bAdvanceScan ? 0 : 1;
    SetCommandsEnabled(TRUE);
}

void CMainFrame::FillModuleView(itemsintreeview& folder, void (IModuleViews::*empty)(), bool hasItems, int32_t page,
                                void (IModuleViews::*fill)(const itemsintreeview&))
{
    IModuleViews& views = m_pModuleViews ? *m_pModuleViews : NoModuleViews();
    m_folderRecords.m_pCurrentFolder = &folder;
    (views.*empty)();
    if (!hasItems)
        return;
    ShowViewForPage(page);
    (views.*fill)(folder);
}

void CMainFrame::ClearReadingPaneFiles()
{
    if (m_hReadingPane)
        ::SendMessage(m_hReadingPane, WM_CLEAR_READING_PANE);
    DeletePathSilently(CString(m_szTempFolder));
    if (m_hReadingPane)
        ::SendMessage(m_hReadingPane, WM_CLEAR_READING_PANE);
    CreateTempFolder();
}

void CMainFrame::OnItemSelected(const FrameMailNode* row)
{
    if (m_bBusy || m_bSecondThreadRunning || !row)
        return;
    if (row->nKind == ITEM_KIND_MAIL) {
        OnItemSelected(row->node);
        return;
    }
    if (row->strBody.IsEmpty())
        return;
    // A text-only row shows its summary at once, without a worker.
    ClearReadingPaneFiles();
    MailListEntry entry;
    entry.strBody = row->strBody;
    ::SendMessage(m_hReadingPane, WM_SHOW_ITEM, 0, reinterpret_cast<LPARAM>(&entry));
}

void CMainFrame::OnItemSelected(const ItemNodeRef& node)
{
    // While Save Deleted Items asks and saves, the reading pane reads nothing: an item job reads by
    // the save format, which is the save's.
    if ((!node.pNode && !node.pAdvanceNode) || m_bSaveBeingMade)
        return;
    ClearReadingPaneFiles();
    DisableFolderTree();
    m_bPreviewMode = 1;
    m_bBusy = 1;
    m_bCanSwitchPane = 0;
    auto* thread = BeginJob<CSecondThread>();
    m_pSecondThread = thread;
    thread->m_pSession = this;
    thread->m_hRequester = this;
    thread->m_nListMode = 0;
    thread->m_bItemJob = 1;
    thread->m_pItemNode = node;
    m_nSaveFormat = -1;
    m_nSearchPreviewIndex = -1;
    m_bSecondThreadRunning = 1;
    thread->ResumeThread();
}

void CMainFrame::StartItemPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage)
{
    auto* thread = BeginJob<CPreviewTasksJournalThread>();
    m_pTaskJournalPreviewThread = thread;
    thread->m_pSession = this;
    thread->m_pItemNode = node;
    thread->m_hDoneWnd = doneWnd;
    thread->m_nDoneMessage = doneMessage;
    thread->ResumeThread();
}

void CMainFrame::StartFoundMailPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage)
{
    auto* thread = BeginJob<CPreviewSearchedItemThread>();
    m_bPreviewMode = 1;
    m_pSearchPreviewThread = thread;
    m_hSearchPreview = doneWnd;
    thread->m_pSession = this;
    thread->m_pItemNode = node;
    thread->m_hDoneWnd = doneWnd;
    thread->m_nDoneMessage = doneMessage;
    thread->ResumeThread();
}

void CMainFrame::ShowFolderAfterLoad()
{
    // The load selected its folders while it was busy, when a selection fills nothing. At its end
    // the navigation bar's page shows what the load found: a module page that has items shows them
    // as a pick of the page would; otherwise the Mail page shows the folder still selected (the
    // Inbox) as a click on it would.
    if (!m_bFillAfterLoad)
        return;
    m_bFillAfterLoad = 0;
    if (!m_pFolderTree || !m_bItemsLoaded || m_bBusy || m_bProgressThreadRunning || m_bSecondThreadRunning)
        return;
    int32_t modulePage = m_pNavigationPages ? m_pNavigationPages->GetActivePage() + 1 : kPageMail;
    // A page that reaches nothing gives way to the first that reaches something (a mailbox whose
    // deleted items are all appointments ends on the Calendar page).
    if (ModuleItemCount(modulePage) == 0)
        for (int32_t page = kPageMail; page <= kPageJournal; ++page)
            if (ModuleItemCount(page) > 0) {
                modulePage = page;
                break;
            }
    if (modulePage > kPageMail && ModuleItemCount(modulePage) > 0) {
        ActivateNavigationPage(modulePage - 1);
        m_bTreeSelection = 0;
        m_bNavPageChanged = 1; // the page's pane shows its folder with the most items
        ShowViewForPage(modulePage);
        if (modulePage == kPageCalendar && m_pFrameWindow)
            m_pFrameWindow->ActivateCategory(IDS_CATEGORY_CALENDAR);
        return;
    }
    // The Mail page shows the folder selected while the load ran (the page change may fill it
    // already); the tree comes back with the page when another page hid it.
    m_hMailGridFolder = nullptr;
    m_bTreeSelection = 0;
    ActivateNavigationPage(0);
    ShowSelectedMailFolder();
}

void CMainFrame::ShowSelectedMailFolder()
{
    if (!m_bItemsLoaded || m_bBusy || m_bProgressThreadRunning || m_bSecondThreadRunning || m_bSaveBeingMade)
        return;
    if (!m_hSelectedTreeItem || m_hSelectedTreeItem == m_hMailGridFolder)
        return;
    if (m_hReadingPane)
        ::SendMessage(m_hReadingPane, WM_CLEAR_READING_PANE);
    OnFolderSelected(m_hSelectedTreeItem);
}

int32_t CMainFrame::ModuleItemCount(int32_t page) const
{
    const ModuleCounts counts = GetModuleCounts();
    switch (page) {
    case kPageMail: return counts.mails;
    case kPageCalendar: return counts.appointments;
    case kPageContacts: return counts.contacts;
    case kPageTasks: return counts.tasks;
    case kPageNotes: return counts.notes;
    case kPageJournal: return counts.journal;
    default: return 0;
    }
}

void CMainFrame::StartMailListJob()
{
    auto* thread = BeginJob<CSecondThread>();
    m_pSecondThread = thread;
    thread->m_pSession = this;
    thread->m_hRequester = this;
    thread->m_nListMode = 2;
    m_bSecondThreadRunning = 1;
    thread->ResumeThread();
}

void CMainFrame::ActivateNavigationPage(int32_t page)
{
    if (m_pNavigationPages)
        m_pNavigationPages->ActivatePage(page);
}

void CMainFrame::OnCalendarRangeChanged(double first, double last)
{
    CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    if (!app)
        return;
    app->m_document.m_dtFirstSelected = DocumentDate{first, true};
    app->m_document.m_dtLastSelected = DocumentDate{last, true};
    if (m_pModuleViews)
        m_pModuleViews->UpdateCalendarRange();
}

// ---------------------------------------------------------------------------------------------
// Check states
// ---------------------------------------------------------------------------------------------

int32_t CMainFrame::GetFolderCheckState(uint64_t nid, uint64_t nidParent) const
{
    return m_folderRecords.FolderCheckState(nid, nidParent, m_nPstFormat == 1, m_bStopRequested != 0);
}

int32_t CMainFrame::GetFolderCheckStateById(uint64_t nid, uint64_t nidParent) const
{
    return m_folderRecords.FolderCheckStateById(nid, nidParent, m_bStopRequested != 0);
}

FolderCheckStates CMainFrame::SnapshotFolderCheckStates() const
{
    return m_folderRecords.SnapshotCheckStates(m_nPstFormat == 1);
}

void CMainFrame::CountItemsToSave()
{
    m_nItemsToSave += static_cast<int32_t>(m_folderRecords.CountItemsToSave());
}
