#pragma once
// The window of the log report (dialog 427): the frame's log rows in a list read in place, and Save
// Log, Clear Log and Close. The rows and their producers are the frame's (CLogReportDlg); Clear Log
// also zeroes the found-items counter of the run state.
#include <memory>

#include "KitDialog.h"

class CLogListModel;
class CLogReportDlg;
class MessageBoxHost;
class QTableView;
struct RunState;

class CLogReportDialog : public CBCGPDialog {
public:
    enum { IDD = 427 };
    enum : UINT { IDC_LOG_LIST = 1000, IDC_SAVE_LOG = 1015, IDC_CLEAR_LOG = 1019, IDC_CLOSE = 1010 };

    CLogReportDialog(CLogReportDlg& log, RunState& run, MessageBoxHost& host, CWnd* parent = nullptr);
    ~CLogReportDialog() override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void OnSaveLog();
    void OnClearLog();

    QTableView* m_listLog = nullptr;
    CBCGPButton m_btnSaveLog;
    CBCGPButton m_btnClearLog;
    CBCGPButton m_btnClose;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CLogReportDlg& m_log;
    RunState& m_run;
    MessageBoxHost& m_host;
    std::unique_ptr<CLogListModel> m_model;
};
