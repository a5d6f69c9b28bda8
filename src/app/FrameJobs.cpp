// The main frame's commands that hand work to the worker threads. Every input of a thread is set
// before it is resumed, and the flags that the thread lowers when it ends are raised before it
// starts, so a job that ends at once cannot leave them raised.
#include "MainFrm.h"
#include "StringTable.h"
#include "WorkerThreads.h"

BOOL CMainFrame::StartLoadJob()
{
    const ScanIndexRef index = CurrentScanIndex(*this);
    if (!ScanIndexHoldsNode(index)) {
        if (m_bSelectDialogScanned)
            ShowMessage(CString::Load(IDS_NO_RECORD_FOUND), MB_KIND_INFORMATION, 1, 0, 0);
        return FALSE;
    }
    auto* thread = AfxBeginThread<CProgressThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    m_pProgressThread = thread;
    thread->m_pSession = this;
    thread->m_hNotifyWnd = this;
    thread->m_pIndex = index;
    m_bProgressThreadRunning = 1;
    m_bBusy = 1;
    m_bStopRequested = 0; // a stop meant for earlier work never stops this load
    SetCommandsEnabled(FALSE);
    thread->ResumeThread();
    return TRUE;
}

void CMainFrame::OnItemSelected(const ItemNodeRef& node)
{
    if (!node.pNode && !node.pAdvanceNode)
        return;
    if (m_hReadingPane)
        ::SendMessage(m_hReadingPane, WM_CLEAR_READING_PANE);
    CreateTempFolder();
    DisableFolderTree();
    m_bPreviewMode = 1;
    m_bBusy = 1;
    m_nSaveFormat = -1;
    m_nSearchPreviewIndex = -1;
    auto* thread = AfxBeginThread<CSecondThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    m_pSecondThread = thread;
    thread->m_pSession = this;
    thread->m_hRequester = this;
    thread->m_nListMode = 0;
    thread->m_bItemJob = 1;
    thread->m_pItemNode = node;
    m_bSecondThreadRunning = 1;
    thread->ResumeThread();
}
