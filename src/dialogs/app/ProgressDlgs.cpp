/*
 * Words the closing note of a load or an Office 365 save, and runs the box that waits while a
 * loading worker fills a list. The text functions work only from the outcome structures they are
 * given; CRecoverySummaryDialog picks one of them by the save format and resizes itself to the
 * result. CShowProgressDlg starts one job when it opens, counts the worker's step messages on its
 * bar, and ends on WM_CLOSE or when its timer finds the worker gone. Its counts must therefore be
 * set before it opens, since OnInitDialog chooses the job from them.
 */
#include "ProgressDlgs.h"

#include "DialogTexts.h"
#include "FrameViews.h"
#include "MailListLoading.h"
#include "SaveRequest.h"
#include "ScanSession.h"
#include "SaveReport.h"
#include "StringTable.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace {
} // namespace

// ---------------------------------------------------------------------------------------------
// Recovery summary

CString Office365SummaryText(const SaveReport& report)
{
    const SaveKindCounts totals = report.Totals();
    const int notSaved = totals.nFailed + totals.nSkipped;
    // Full success needs all three: no stop, no error text and nothing left over. A stopped save
    // with no failed items still gets the longer note with the counts.
    if (!report.bStopped && report.strError.IsEmpty() && notSaved == 0)
        return CString::Load(IDS_O365_DONE);
    QString text = CString::Load(IDS_O365_ABORTED).q();
    if (!report.strError.IsEmpty())
        text += u'\n' + report.strError.q();
    QString counts = CString::Load(IDS_SAVED_AND_NOT_SAVED).q();
    // Each replace takes the first "%d" still in the text, so the order of these two lines decides
    // which number goes where. With 7 written, 2 failed and 1 skipped, the first placeholder
    // becomes 7 and the second 3.
    counts.replace(counts.indexOf(QStringLiteral("%d")), 2, QString::number(totals.nWritten));
    counts.replace(counts.indexOf(QStringLiteral("%d")), 2, QString::number(notSaved));
    return CString(text + u'\n' + counts);
}

namespace {
// The first matching test wins, so the order is a ranking: an error hides a stop, and a stop hides
// an empty result. A load stopped at 0 items thus reports the stop and not that nothing was found.
CString HowTheLoadEnded(const ScanResults::LoadOutcome& outcome, const CString& completed)
{
    if (!outcome.strError.IsEmpty())
        return outcome.strError;
    if (outcome.bStopped)
        return outcome.StoppedText();
    if (outcome.nItemsLoaded == 0)
        return CString::Load(IDS_LOAD_FOUND_NOTHING);
    return completed;
}
} // namespace

CString LoadSummaryText(const ScanResults::LoadOutcome& outcome, const CString& completed)
{
    // How the load ended, then each thing its result cannot vouch for in a paragraph of its own.
    QString text = HowTheLoadEnded(outcome, completed).q();
    const auto paragraph = [&text](const CString& more) { text += QStringLiteral("\n\n") + more.q(); };
    // Repeats the conditions under which HowTheLoadEnded answers "found nothing", so the hint can
    // only follow that text, and only when the advance scan was offered.
    if (outcome.strError.IsEmpty() && !outcome.bStopped && outcome.nItemsLoaded == 0 && outcome.bAdvanceScanOffered)
        paragraph(CString::Load(IDS_ADVANCE_SCAN_HINT));
    if (outcome.SourceCut())
        paragraph(outcome.SourceCutText());
    if (outcome.bFreeSpaceUnsure)
        paragraph(CString::Load(IDS_FREE_SPACE_UNSURE));
    return CString(text);
}

CRecoverySummaryDialog::CRecoverySummaryDialog(const SaveRequest& request, const SaveOutcome& save,
                                               const ScanResults& results, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_request(request), m_save(save), m_results(results)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

void CRecoverySummaryDialog::CreateControls()
{
    SetTemplateSize(239, 75);
    if (QWidget* widget = Widget()) {
        // A caption without a close box: only the button ends the notice.
        widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
    m_stText.Create(u"Scanning of selected mailbox completed.", WS_VISIBLE | SS_CENTER, Dlu(10, 18, 219, 20), this,
                    IDC_SUMMARY_TEXT);
    // The button reads OK but carries IDCANCEL, so pressing it takes the dialog's cancel path.
    m_btnOk.Create(u"OK", WS_VISIBLE, Dlu(95, 50, 50, 14), this, IDCANCEL);
}

BOOL CRecoverySummaryDialog::OnInitDialog()
{
    // The base call comes first because the code below reads and moves m_stText. The text that
    // CreateControls put there serves as the `completed` argument of a load.
    CBCGPDialog::OnInitDialog();
    // The save's own outcome (the stop request is cleared when the save's job ends), or for a load
    // what it did, not only that it ended, and what its result cannot vouch for.
    const CString text = SaveFormatOf(m_request.m_nSaveFormat) == SaveFormat::Office365
                             ? Office365SummaryText(m_save.m_saveReport)
                             : LoadSummaryText(m_results.m_loadOutcome, m_stText.GetWindowText());
    m_stText.SetWindowText(text);
    if (text.q().contains(u'\n')) { // room for the lines under the first
        // The taller box starts higher (6 instead of 18 units down) and is set before
        // GrowToShowWhole, which works from the control as placed here.
        m_stText.MoveWindow(Dlu(10, 6, 219, 40));
        GrowToShowWhole(m_stText);
    }
    return TRUE;
}

BOOL CRecoverySummaryDialog::PreTranslateMessage(MSG* pMsg)
{
    // Keys that IsDialogEndKey recognises are swallowed here, before the base class can act on
    // them.
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

// ---------------------------------------------------------------------------------------------
// Loading progress

bool LoadingWorkerEnded(const RunState& run)
{
    // Both signs are needed: while either the flag or the thread pointer is still set, the worker
    // counts as running and the box stays open.
    return !run.m_bSecondThreadRunning && run.m_pSecondThread.load() == nullptr;
}

CShowProgressDlg::CShowProgressDlg(ScanSession& session, MailListLoading& loading, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_session(session), m_loading(loading)
{
    EnableVisualManagerStyle(TRUE, TRUE);
}

// Without a loading mail view this does nothing. Passing nullptr takes the box back out of the
// view, which is done before each EndDialog of the list mode.
void CShowProgressDlg::SetViewLoadingDialog(CWnd* dialog)
{
    if (IMailView* view = m_loading.LoadingMailView())
        view->SetLoadingDialog(dialog);
}

void CShowProgressDlg::CreateControls()
{
    SetTemplateSize(252, 54);
    if (QWidget* widget = Widget())
        widget->setWindowFlag(Qt::FramelessWindowHint, true);
    m_stText.Create(CString::Load(IDS_LOADING_ITEMS), WS_VISIBLE, Dlu(14, 10, 224, 10), this, IDC_LOADING_TEXT);
    m_progress.Create(WS_VISIBLE, Dlu(14, 26, 224, 12), this, IDC_LOADING_PROGRESS);
}

BOOL CShowProgressDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // The list mode has precedence when both counts are set. The view gets the box and the bar
    // gets its range before the job starts, so the first step message already finds both ready.
    // With a range of 0 to 40 and a step of 1, 40 messages fill the bar.
    if (m_nItemCount > 0) {
        SetViewLoadingDialog(this);
        m_progress.SetRange32(0, m_nItemCount);
        m_progress.SetPos(0);
        m_progress.SetStep(1);
        m_loading.StartMailListJob();
    } else if (m_nAddressCount > 0) {
        m_progress.SetRange32(0, m_nAddressCount);
        m_progress.SetPos(0);
        m_progress.SetStep(1);
        StartAddressJob();
    }
    // The box also ends when its worker has ended without closing it (a failed start, no rows).
    SetTimer(kWorkerCheckTimer, 50);
    return TRUE;
}

void CShowProgressDlg::StartAddressJob()
{
    // The worker hands the addresses to the split dialog one by one and then closes this box.
    auto* thread = m_session.BeginJob<CProgressThread>();
    // The pointer is published and the thread's fields are filled before ResumeThread. OnTimer
    // reads a null m_pProgressThread as the end of the job, and the timer is set only after this
    // method returns.
    m_session.m_pProgressThread = thread;
    thread->m_pSession = &m_session;
    thread->m_hProgressDlg = this;
    thread->m_hSplitDlg = m_pAddressTarget;
    thread->m_bSplitJob = 1;
    thread->ResumeThread();
}

void CShowProgressDlg::OnTimer(UINT_PTR id)
{
    // The mode tests mirror those of OnInitDialog, so each job is judged by its own worker's
    // signs: the address job by m_pProgressThread, the list job by LoadingWorkerEnded.
    if (id == kWorkerCheckTimer && m_nItemCount <= 0 && m_nAddressCount > 0 && !m_session.m_pProgressThread.load()) {
        EndDialog(IDOK); // the address worker has ended
        return;
    }
    if (id == kWorkerCheckTimer && m_nItemCount > 0 && LoadingWorkerEnded(m_session)) {
        SetViewLoadingDialog(nullptr);
        EndDialog(IDOK);
    }
}

BOOL CShowProgressDlg::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

LRESULT CShowProgressDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Both jobs share this step: one message moves the bar by one row or one address.
    case WM_LOAD_PROGRESS_STEP:
    case WM_SPLIT_PROGRESS_STEP:
        m_stText.SetWindowText(CString::Load(IDS_LOADING_ITEMS));
        m_progress.StepIt();
        return 0;
    case WM_CLOSE:
        // Closing also detaches the box from the view first, so that the view does not keep a
        // pointer to a dialog that has ended.
        SetViewLoadingDialog(nullptr);
        EndDialog(IDOK);
        return 0;
    default:
        return CBCGPDialog::WindowProc(message, wParam, lParam);
    }
}
