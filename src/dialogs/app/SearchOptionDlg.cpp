/*
 * Runs the message search window: it reads the criteria, starts a worker thread that searches with
 * them, and shows the hits that come back as window messages. Found items arrive one by one in
 * OnItemFound, TakeResults takes over their ownership, and OnSearchDone shows the total and
 * restores the inputs. A non-null m_pSearchThread means that a worker still lives; a new search,
 * closing and destruction all wait for it to clear. Stopping is a request through m_bStopSearch,
 * which ClearResults resets before the next search.
 */
#include "SearchOptionDlg.h"

#include <QDateTime>

#include "DialogTexts.h"
#include "KitDpi.h"
#include "ItemActionsHost.h"
#include "MessageBoxHost.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "WorkerMessages.h"

namespace {
constexpr int kSearchExitCode = 18;
constexpr const char16_t* kHint =
    u"Enter criteria to find mails. Enter multiple values of parameters by using comma or semi colon as separator. "
    u"Right click on a mail listed in the results pane to save it as 'MSG', 'EML', 'RTF', 'HTML' or 'PDF'.";

} // namespace

int CSearchItemThread::Run()
{
    // The local copy is needed because the member is cleared before the dialog's own fields are
    // written for the last time.
    CSearchOptionDlg* dialog = m_pDialog;
    if (!dialog)
        return kSearchExitCode;
    CItemSearcher searcher(dialog);
    searcher.Run();
    // The dialog waits for the thread pointer to clear; nothing of it is touched afterwards.
    m_pDialog = nullptr;
    // The flag must change before the pointer. Once the pointer is null, a waiting OnFindNow may
    // set m_bSearching to 1 for the next search, or the dialog may be destroyed.
    dialog->m_bSearching = 0;
    dialog->m_pSearchThread = nullptr;
    return kSearchExitCode;
}

CSearchOptionDlg::CSearchOptionDlg(FindMessageRecords records, CWnd* parent)
    : CClosingDialog(IDD, parent), m_records(std::move(records))
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Find Message";
}

CSearchOptionDlg::~CSearchOptionDlg()
{
    // Nothing ends the dialog while its worker lives; this is the last guard of that rule.
    if (m_pSearchThread) {
        m_bStopSearch = 1;
        WaitForWorkerEnd();
    }
    // The rows are bare pointers to the hits, so they are dropped while m_hits still exists.
    m_listResults.DeleteAllItems();
}

void CSearchOptionDlg::CreateControls()
{
    SetTemplateSize(421, 280);
    m_stHint.Create(kHint, WS_VISIBLE, Dlu(7, 6, 407, 18), this, IDC_HINT);
    m_grpLookFor.Create(u"Look For Messages", WS_VISIBLE | BS_GROUPBOX, Dlu(7, 27, 318, 92), this, IDC_GROUP);
    m_stTo.Create(u"To :", WS_VISIBLE, Dlu(16, 43, 40, 8), this, IDC_TO_LABEL);
    m_editTo.Create(WS_VISIBLE, Dlu(60, 40, 256, 13), this, IDC_TO);
    m_stFrom.Create(u"From :", WS_VISIBLE, Dlu(16, 61, 40, 8), this, IDC_FROM_LABEL);
    m_editFrom.Create(WS_VISIBLE, Dlu(60, 58, 256, 13), this, IDC_FROM);
    m_stSubject.Create(u"Subject :", WS_VISIBLE, Dlu(16, 79, 40, 8), this, IDC_SUBJECT_LABEL);
    m_editSubject.Create(WS_VISIBLE, Dlu(60, 76, 256, 13), this, IDC_SUBJECT);
    m_chkUseDate.Create(u"Select Date Field", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(16, 98, 80, 12), this, IDC_USE_DATE);
    m_stDate.Create(u"Date :", WS_VISIBLE, Dlu(110, 100, 24, 8), this, IDC_DATE_LABEL);
    m_dateDay.Create(WS_VISIBLE, Dlu(138, 96, 90, 14), this, IDC_DATE);
    m_btnFindNow.Create(u"Find Now", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(336, 34, 74, 18), this, IDC_FIND_NOW);
    m_btnStop.Create(u"Stop", WS_VISIBLE, Dlu(336, 57, 74, 18), this, IDC_STOP);
    m_stTotal.Create(CString(), WS_VISIBLE, Dlu(7, 124, 300, 9), this, IDC_TOTAL);
    m_listResults.Create(WS_VISIBLE, Dlu(7, 136, 407, 137), this, IDC_RESULTS);
}

BOOL CSearchOptionDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    const int scale = GetDpiScale(Widget());
    // Until this call the list has no run state, and header clicks and Save As do nothing.
    // SetUpColumns uses the table view without a check, so the list control must have been created
    // by now.
    m_listResults.SetActions(&m_records.session, &m_records.actions);
    m_listResults.SetUpColumns(scale);
    m_nResultRows = 0;
    // The picker starts at the local date of now.
    m_tDate = static_cast<std::time_t>(QDateTime::currentSecsSinceEpoch());
    m_dateDay.SetTime(m_tDate);
    m_btnStop.EnableWindow(FALSE);
    // The animation stands in the space beside the buttons.
    m_animSearch.Create(0, Dlu(362, 84, 22, 22), this, IDC_ANIMATION);
    m_dateDay.EnableWindow(FALSE);
    m_stDate.EnableWindow(FALSE);
    // There are no criteria yet; OnCriteriaUpdate or OnSelectDateField turns the button on.
    m_btnFindNow.EnableWindow(FALSE);
    return TRUE;
}

BOOL CSearchOptionDlg::PreTranslateMessage(MSG* pMsg)
{
    // Esc and Enter never end the dialog nor press its default button.
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CSearchOptionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_FIND_NOW: OnFindNow(); return TRUE;
    case IDC_STOP: OnStop(); return TRUE;
    case IDC_USE_DATE: OnSelectDateField(); return TRUE;
    case IDC_TO:
    case IDC_FROM:
    case IDC_SUBJECT:
        if (HIWORD(wParam) == EN_CHANGE)
            OnCriteriaUpdate();
        return TRUE;
    case IDC_RESULTS:
        if (HIWORD(wParam) == NM_DBLCLK)
            OnResultDblClk();
        return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

LRESULT CSearchOptionDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The message is consumed here without effect; the EN_CHANGE notification in OnCommand is what
    // updates the criteria.
    case WM_SEARCH_TEXT_EDITED: return 0;
    case WM_SEARCH_DONE: return OnSearchDone(wParam, lParam);
    case WM_SEARCH_ITEM_FOUND: return OnItemFound(wParam, lParam);
    default: return CClosingDialog::WindowProc(message, wParam, lParam);
    }
}

// Trimming makes a box that holds only spaces count as empty in CriteriaBlank. The date is read
// even when its box is unticked; m_bUseDate tells whether it counts.
void CSearchOptionDlg::ReadCriteria()
{
    m_strTo = CString(m_editTo.GetWindowText().q().trimmed());
    m_strFrom = CString(m_editFrom.GetWindowText().q().trimmed());
    m_strSubject = CString(m_editSubject.GetWindowText().q().trimmed());
    m_bUseDate = m_chkUseDate.GetCheck() == BST_CHECKED ? 1 : 0;
    m_tDate = m_dateDay.GetTime();
}

bool CSearchOptionDlg::CriteriaBlank() const
{
    return m_strTo.IsEmpty() && m_strFrom.IsEmpty() && m_strSubject.IsEmpty() && !m_bUseDate;
}

void CSearchOptionDlg::OnFindNow()
{
    ReadCriteria();
    if (CriteriaBlank()) {
        // Nothing to look for: nothing changes.
        EnableCriteria(TRUE);
        return;
    }
    // A worker whose search has ended may still be returning.
    WaitForWorkerEnd();
    // ClearResults must run before the lines that follow, since it sets m_bSearching to 0, enables
    // the inputs and empties the term lists. It also resets the stop request, which would
    // otherwise carry over from a stopped search.
    ClearResults();
    m_bSearching = 1;
    EnableCriteria(FALSE);
    m_strTotal.Empty();
    m_stTotal.SetWindowText(m_strTotal);
    SplitTerms(m_strFrom, m_arrFromTerms);
    SplitTerms(m_strTo, m_arrToTerms);
    SplitTerms(m_strSubject, m_arrSubjectTerms);

    m_animSearch.Open(ChooseByDpiScale(GetDpiScale(Widget()), 313, 393, 416, 365));
    m_animSearch.ShowWindow(SW_SHOW);
    m_animSearch.Play();

    auto* thread = m_records.session.BeginJob<CSearchItemThread>(); // it reads the folder records
    // Both pointers are set before the thread is resumed. Run reads m_pDialog at once, and a short
    // search could clear m_pSearchThread before a later assignment here, which would leave
    // WaitForWorkerEnd waiting for a worker that has already ended.
    thread->m_pDialog = this;
    m_pSearchThread = thread;
    thread->ResumeThread();
    m_btnFindNow.EnableWindow(FALSE);
    m_btnStop.EnableWindow(TRUE);
}

LRESULT CSearchOptionDlg::OnItemFound(WPARAM, LPARAM lParam)
{
    if (const auto* hit = reinterpret_cast<const ItemRef*>(lParam)) {
        m_listResults.AddHit(hit);
        ++m_nResultRows;
    }
    return 0;
}

void CSearchOptionDlg::TakeResults(std::vector<std::unique_ptr<ItemRef>> hits)
{
    // Moving the vector moves the owning pointers, not the items, so rows already in the list keep
    // valid addresses. The earlier hits are freed here, so no row may still point at them;
    // ClearResults sees to that at the start of a search.
    m_hits = std::move(hits);
    m_pResults = m_hits.empty() ? nullptr : m_hits.front().get();
}

LRESULT CSearchOptionDlg::OnSearchDone(WPARAM, LPARAM lParam)
{
    // Hits from the last moments may still be queued in the model, so they are flushed before the
    // total appears.
    m_listResults.Flush();
    m_strTotal = FormatLoaded(IDS_TOTAL_MESSAGES, QString::number(static_cast<int32_t>(lParam)));
    m_stTotal.SetWindowText(m_strTotal);
    EnableCriteria(TRUE);
    m_animSearch.Stop();
    m_animSearch.ShowWindow(SW_HIDE);
    m_animSearch.Close();
    // Each batch scrolled the list to its end; this brings the first hit back into view.
    if (lParam > 0)
        m_listResults.EnsureVisible(0);
    return 0;
}

void CSearchOptionDlg::OnSearchFinished()
{
    m_btnFindNow.EnableWindow(TRUE);
    m_btnStop.EnableWindow(FALSE);
}

void CSearchOptionDlg::ClearResults()
{
    // The rows point at the hits: they go first.
    m_listResults.DeleteAllItems();
    m_hits.clear();
    m_pResults = nullptr;
    m_bStopSearch = 0;
    m_arrFromTerms.clear();
    m_arrToTerms.clear();
    m_arrSubjectTerms.clear();
    EnableCriteria(TRUE);
    m_bSearching = 0;
    m_nResultRows = 0;
}

void CSearchOptionDlg::EnableCriteria(BOOL enable)
{
    for (CWnd* control : std::initializer_list<CWnd*>{&m_editTo, &m_editFrom, &m_editSubject, &m_chkUseDate, &m_dateDay})
        control->EnableWindow(enable);
    // Enabling does not mean that the date is usable: the picker and its label follow the check
    // box, so the loop's setting is corrected here.
    if (enable) {
        const BOOL useDate = m_chkUseDate.GetCheck() == BST_CHECKED ? TRUE : FALSE;
        m_dateDay.EnableWindow(useDate);
        m_stDate.EnableWindow(useDate);
    }
}

void CSearchOptionDlg::OnCriteriaUpdate()
{
    ReadCriteria();
    // The button needs at least one criterion and no living worker, so typing cannot start a
    // second search beside the first.
    m_btnFindNow.EnableWindow(!CriteriaBlank() && !m_pSearchThread ? TRUE : FALSE);
}

void CSearchOptionDlg::OnSelectDateField()
{
    // A ticked date box is a criterion by itself, so the blank case means that it was just
    // unticked with all three texts empty. With "invoice" in Subject, unticking it leaves Find Now
    // enabled and turns off only the date controls.
    ReadCriteria();
    if (CriteriaBlank()) {
        m_btnFindNow.EnableWindow(FALSE);
        m_dateDay.EnableWindow(FALSE);
        m_stDate.EnableWindow(FALSE);
        return;
    }
    m_btnFindNow.EnableWindow(!m_pSearchThread ? TRUE : FALSE);
    m_dateDay.EnableWindow(m_bUseDate ? TRUE : FALSE);
    m_stDate.EnableWindow(m_bUseDate ? TRUE : FALSE);
}

void CSearchOptionDlg::OnStop()
{
    // A second click after the stop was confirmed does nothing, so the question is not asked again
    // while the worker winds down.
    if (!m_pSearchThread || m_bStopSearch)
        return;
    m_records.box.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    if (m_records.box.DialogResult() == 1)
        m_bStopSearch = 1;
}

void CSearchOptionDlg::OnClose()
{
    // Closing during a search takes two steps: the first close asks and returns, and after result
    // 1 the next one gets past this test, waits for the worker and ends the dialog.
    if (m_pSearchThread && !m_bStopSearch) {
        // The search goes on unless the user stops it; the dialog stays open either way.
        m_records.box.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
        if (m_records.box.DialogResult() == 1)
            m_bStopSearch = 1;
        return;
    }
    // Stopped or idle: the worker, if it still lives, ends within moments.
    WaitForWorkerEnd();
    EndDialog(IDCANCEL);
}

void CSearchOptionDlg::OnResultDblClk()
{
    const int row = m_listResults.GetSelectionMark();
    const ItemRef* hit = m_listResults.GetItemData(row);
    if (m_listResults.GetItemCount() == 0 || !hit)
        return;
    m_records.session.m_nSaveFormat = -1;
    m_records.session.m_bPreviewMode = 1;
    m_records.session.m_nSearchPreviewIndex = row + 1;
    if (m_records.session.m_bBusy || m_records.session.m_bSecondThreadRunning)
        return;
    // A hit can be previewed only if it has one of the two nodes or a body text of its own.
    if (!hit->node.pNode && !hit->node.pAdvanceNode && hit->strBody.IsEmpty())
        return;
    if (m_records.preview)
        m_records.preview(hit);
}

void CSearchOptionDlg::WaitForWorkerEnd()
{
    // The condition holds at once when no worker lives. The pointer is read with load() because
    // the worker clears it from its own thread.
    AfxPumpUntil([this] { return m_pSearchThread.load() == nullptr; });
}
