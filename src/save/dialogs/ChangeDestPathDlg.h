#pragma once
// CChangeDestPathDlg: the destination folder and the file naming of Save As for one mail. OK settles
// the output path (not its base copy) and the naming; the close box cancels (m_nMsgBoxResult 2).
#include "KitDialog.h"

class CMainFrame;

class CChangeDestPathDlg : public CBCGPDialog {
public:
    enum { IDD = 311 };
    enum : UINT { IDC_BROWSE = 1055, IDC_DEST_LABEL = 1053, IDC_DEST_PATH = 1003, IDC_NAMING_GROUP = 1152, IDC_NAMING = 1153 };

    explicit CChangeDestPathDlg(CMainFrame& frame, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void OnBrowse();

    CComboBox m_comboNaming;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override {}

private:
    CMainFrame& m_frame;
    CStatic m_stDest;
    CEdit m_editDest;
    CButton m_grpNaming;
    CBCGPButton m_btnBrowse, m_btnOk;
};
