#pragma once
// CTraversePstFileDlg: the dialog "Select Outlook Mailbox" through which every scan starts. The user
// takes a mailbox with Browse or Find and presses Recover; the dialog detects the file's format and
// starts the scan job, whose state (CTraversePstFile) it carries, and the same button then stops the
// scan. It runs in three ways chosen by the frame's flags: open a mailbox, Advance Scan (starts by
// itself on the previous file) and load scan (replays a saved scan-information file).
#include <atomic>
#include <memory>

#include "ClosingDialog.h"
#include "MailboxSelection.h"
#include "TraversePstFile.h"

class CTraversePstFileDlg : public CClosingDialog {
public:
    enum { IDD = 240 };
    enum : UINT { IDC_SOURCE_PATH = 1003, IDC_INSTRUCTION = 1274, IDC_SELECTED_MAILBOX = 1164, IDC_HEADING = 1165 };
    static constexpr UINT_PTR kAdvanceScanTimer = 2010;
    static constexpr UINT_PTR kLoadScanTimer = 2011;

    explicit CTraversePstFileDlg(MailboxSelectionRecords records, CWnd* parent = nullptr);
    ~CTraversePstFileDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void OnBrowse();
    void OnFind();
    void OnRecover();
    // Takes a mailbox path found by the disk search.
    void SetSourcePath(const CString& path);
    // The log's header rows of a run: location, size and start time.
    void AddScanLogHeader();
    void ShowSelectionLayout();
    void ShowProgressLayout();

    // The state that the scan job reads and writes; its controls are this dialog's.
    CTraversePstFile& State() { return *m_pState; }
    std::atomic<int32_t> m_nDetectedFormat{0};
    std::atomic<int32_t> m_bDetectStopped{0};
    int32_t m_bAdvanceAutoStart = 0;

    // Test seam: runs on the find dialog once its modal loop has started (instead of the user).
    static void SetFindDialogHook(std::function<void(CDialog&)> hook);

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnClose() override;

private:
    // Takes `path` as the chosen mailbox: the frame's source path, and for a ".pst" or ".ost" name the
    // derived names, the path field and an enabled Recover.
    void TakeSourcePath(const CString& path);
    // Load-scan mode: reads the saved scan's head; false (after its message) when it cannot be used.
    bool ReadSavedScanHead();
    void SetRecoverLook(bool recover);
    void ShowStatusLabels();
    void StopScan();
    // The steps of Recover: the run starts over (the log's header, the progress layout); after the
    // format detection, a changed mailbox of a saved scan or a mailbox without a format ends the run
    // (true), else the scan job starts on the format detected.
    void BeginRun(CTraversePstFile& state);
    bool RefusedChangedSource();
    bool RefusedWithoutFormat();
    void StartScanOnDetectedFormat(CTraversePstFile& state);

    MailboxSelectionRecords m_records;
    ScanSession& m_session; // m_records.session
    std::unique_ptr<CTraversePstFile> m_pState;
    CEdit m_editPath;
    CButton m_btnBrowse, m_btnFind, m_btnRecover;
    CStatic m_stInstruction, m_stTaskStatus, m_stOverallStatus, m_stSelected, m_stHeading;
    CProgressBarCtrl m_barTask, m_barOverall;
    std::unique_ptr<CToolTipCtrl> m_pToolTip;
};
