#pragma once
// CChangeDestPathDlg: the destination folder and the file naming of Save As for one mail. OK settles
// the output path (not its base copy) and the naming; the close box cancels (m_nMsgBoxResult 2).
#include "SaveChoiceDialog.h"

class CChangeDestPathDlg : public CSaveChoiceDialog {
public:
    enum { IDD = 311 };
    enum : UINT { IDC_BROWSE = 1055, IDC_DEST_LABEL = 1053, IDC_DEST_PATH = 1003, IDC_NAMING_GROUP = 1152, IDC_NAMING = 1153 };

    CChangeDestPathDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnBrowse();

    CComboBox m_comboNaming;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;

private:
    CStatic m_stDest;
    CEdit m_editDest;
    CButton m_grpNaming;
    CBCGPButton m_btnBrowse, m_btnOk;
};
