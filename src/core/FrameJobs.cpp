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
    auto* thread = BeginJob<CProgressThread>();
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
