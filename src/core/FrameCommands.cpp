// The main frame's mailbox commands: open a mailbox, Advance Scan, Load Scan, Save Scan and Stop.
// Each runs its dialogs modally through the frame's dialog seam; the selection dialog scans, and the
// command then loads what the scan found.
#include "MainFrm.h"
#include "StringTable.h"
#include "WorkerThreads.h"

namespace {
constexpr intptr_t kDialogOk = 1; // the result of a dialog ended with OK

} // namespace

BOOL CMainFrame::CheckScanIndex()
{
    if (ScanIndexHoldsNode(CurrentScanIndex(*this)))
        return TRUE;
    if (m_bSelectDialogScanned) {
        ShowMessage(CString::Load(IDS_NO_RECORD_FOUND), MB_KIND_ERROR, 1, 0, 0);
        if (m_bAdvanceScan)
            m_bAdvanceScan = 0;
    }
    return FALSE;
}

void CMainFrame::KeepResultsAfterAdvanceScan()
{
    const bool scanned = m_bScanStarted && m_bSelectDialogScanned;
    m_bAdvanceScan = 0;
    m_advScanUnicode.Clear();
    m_advScanAnsi.Clear();
    if (!scanned)
        return;
    const CString reason = m_strIndexFailure;
    if (reason.IsEmpty()) {
        ShowMessage(CString::Load(IDS_NO_RECORD_FOUND), MB_KIND_ERROR, 1, 0, 0);
        return;
    }
    QString text = CString::Load(IDS_ADVANCE_INDEX_UNREADABLE).q();
    text.replace(QStringLiteral("%s"), reason.q());
    ShowMessage(CString(text), MB_KIND_ERROR, 1, 0, 0);
}

void CMainFrame::StartLoad()
{
    ShowProgressPanes(TRUE);
    m_bItemsLoaded = 0;
    m_bProgressThreadRunning = 0;
    if (m_nPstFormat > 0)
        m_nProgressTicks = 0;
    StartLoadJob();
}

void CMainFrame::OnOpenMailbox()
{
    m_bScanFileUsable = 0;
    m_bScanStarted = 0;
    // A fresh selection: neither a saved scan nor an earlier Advance Scan request carries over.
    m_bLoadedScan = 0;
    RunModalDialog(kSelectMailboxDialog);
    if (!m_bScanStarted || !CheckScanIndex())
        return;
    StartLoad();
}

void CMainFrame::OnAdvanceScan()
{
    ShowMessage(CString::Load(IDS_ADVANCE_SCAN_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    if (m_nMsgBoxResult != 1)
        return;
    m_bAdvanceScan = 1;
    m_bLoadedScan = 0;
    RunModalDialog(kSelectMailboxDialog);
    // The selection dialog scanned the mailbox on screen without resetting it: only an index that
    // holds a node replaces what is shown.
    if (!m_bScanStarted || !ScanIndexHoldsNode(CurrentScanIndex(*this))) {
        KeepResultsAfterAdvanceScan();
        return;
    }
    ResetMailbox(MailboxReset::KeepAdvanceIndex);
    m_bCanOpen = 0;
    StartLoad();
    m_bAdvanceScanReady = 0;
}

void CMainFrame::OnLoadScan()
{
    if (RunModalDialog(kLoadScanDialog) != kDialogOk)
        return;
    m_bFreshScan = 0;
    m_bLoadedScan = 1;
    m_bScanFileUsable = 1;
    m_bScanStarted = 0;
    RunModalDialog(kSelectMailboxDialog);
    if (m_bScanStarted && CheckScanIndex())
        StartLoad();
    m_bScanFileUsable = 0;
    m_bLoadedScan = 0;
}

void CMainFrame::OnSaveScan()
{
    if (!m_bFreshScan) {
        ShowMessage(CString::Load(IDS_SCAN_ALREADY_SAVED), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
    if (RunModalDialog(kSaveScanDialog) == kDialogOk)
        SaveScanInformation();
}

void CMainFrame::OnStop()
{
    CWinThread* const progress = m_bProgressThreadRunning ? m_pProgressThread.load() : nullptr;
    CWinThread* const second = m_bSecondThreadRunning ? m_pSecondThread.load() : nullptr;
    if (!progress && !second)
        return;
    // A load waits for the answer: Yes stops what is still to be read, and the load cannot end
    // behind the question. Work that ends while the question is open closes it; a Yes that comes
    // after its end has nothing to stop and must not stop the next job.
    HoldLoad(true);
    ShowMessage(CString::Load(IDS_STOP_QUESTION_LONG), MB_KIND_QUESTION, 0, 0, 1);
    const bool stillWorking = (progress && m_bProgressThreadRunning && m_pProgressThread.load() == progress) ||
                              (second && m_bSecondThreadRunning && m_pSecondThread.load() == second);
    if (m_nMsgBoxResult == 1 && stillWorking)
        m_bStopRequested = 1;
    HoldLoad(false);
}
