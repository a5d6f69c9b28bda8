#pragma once
// The notice that ends a load or an Office 365 export (CRecoverySummaryDialog, the window behind the
// workers' CRecoverySummaryDlg), and the captionless "Please wait while loading items..." box that
// starts the mail list fill of a folder and stays until it has ended (CShowProgressDlg).
#include "KitDialog.h"
#include "SessionRoles.h"

class MailListLoading;
class ScanSession;
struct SaveReport;
struct SaveRequest;

// The closing note of an Office 365 save, from what the save did: string 188 only when every item
// went up; else string 151, with why the save ended early (when it did) and how many items were
// saved and not saved.
CString Office365SummaryText(const SaveReport& report);

// The closing note of a load: a stop with the number of items it loaded, a load that found nothing,
// or `completed` (the dialog's own text) for a load that ran to its end and found items; after it, in
// a paragraph of its own, that deleted items may be missed or old data shown when the mailbox's free
// space was not known for sure.
CString LoadSummaryText(const ScanResults::LoadOutcome& outcome, const CString& completed);

class CRecoverySummaryDialog : public CBCGPDialog {
public:
    enum { IDD = 440 };
    enum : UINT { IDC_SUMMARY_TEXT = 1059 };

    // The save's format picks the notice: the save's report for an Office 365 save, else the load's
    // outcome.
    CRecoverySummaryDialog(const SaveRequest& request, const SaveOutcome& save, const ScanResults& results,
                           CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void CreateControls() override;

private:
    const SaveRequest& m_request;
    const SaveOutcome& m_save;
    const ScanResults& m_results;
    CStatic m_stText;
    CButton m_btnOk;
};

class CShowProgressDlg : public CBCGPDialog {
public:
    enum { IDD = 297 };
    enum : UINT { IDC_LOADING_TEXT = 1125, IDC_LOADING_PROGRESS = 1032 };
    static constexpr UINT_PTR kWorkerCheckTimer = 1;

    // The list mode asks `loading` to fill the mail view; the split mode starts its address worker
    // as a job of `session`.
    CShowProgressDlg(ScanSession& session, MailListLoading& loading, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    int m_nItemCount = 0;    // rows of the mail folder to load: the list mode
    int m_nAddressCount = 0; // collected addresses: the split mode (started by the split dialog)
    CWnd* m_pAddressTarget = nullptr; // the split mode's dialog, which the worker gives each address
    CProgressBarCtrl m_progress;

protected:
    void CreateControls() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnCancel() override {}

private:
    void StartAddressJob();
    // Tells the mail view, if any, that `dialog` (or none) counts its rows.
    void SetViewLoadingDialog(CWnd* dialog);
    ScanSession& m_session;
    MailListLoading& m_loading;
    CStatic m_stText;
};

// The mail list's share of the loading box: true once the worker the box started has ended.
bool LoadingWorkerEnded(const RunState& run);
