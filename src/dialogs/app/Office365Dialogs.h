#pragma once
// Two small boxes of the save request. COffice365DetailsDlg asks for the Office 365 mail id and
// password and leaves them in the save request (the password only in memory; Escape or the close box
// leave both empty). COversizePSTMsgDlg warns that a mailbox over 1.9 GB needs a newer Outlook and
// lets the user continue or abort into the answer it is given (the frame's m_bOversizeContinue).
//
// The save-options dialog opens the first when the user picks the Office 365 target:
//     int result = -1;
//     COffice365DetailsDlg login(request, host, &result, this);
//     login.DoModal();            // result 1: both fields filled; -1: cancelled
// The Save Deleted Items command opens the second when NeedsOversizeWarning(...) holds and then
// reads frame.m_bOversizeContinue.
#include <cstdint>

#include "KitDialog.h"
#include "OversizeRule.h"
#include "SaveDialogHost.h"
#include "SaveRequest.h"

class COffice365DetailsDlg : public CBCGPDialog {
public:
    enum { IDD = 291 };
    enum : UINT { IDC_MAIL_ID = 1134, IDC_PASSWORD = 1133 };

    COffice365DetailsDlg(SaveRequest& request, SaveDialogHost& host, int* result, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    CWnd* m_pMainFrame = nullptr; // the application's main window
    int* m_pResult;

protected:
    void CreateControls() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void ClearPasswordEdit();

    SaveRequest& m_request;
    SaveDialogHost& m_host;
    CStatic m_stMailId, m_stPassword;
    CEdit m_edMailId, m_edPassword;
    CButton m_btnOk;
};

class COversizePSTMsgDlg : public CBCGPDialog {
public:
    enum { IDD = 430 };
    enum : UINT { IDC_OVERSIZE_PICTURE = 1265, IDC_OVERSIZE_TEXT = 1266, IDC_ABORT = IDCANCEL };
    static constexpr UINT kPictureBitmap = 255;

    // Continue leaves 1 in `continueSave`, Abort 0.
    explicit COversizePSTMsgDlg(int32_t& continueSave, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override { OnContinue(); }
    void OnCancel() override { OnAbort(); } // Escape and the close key answer "Abort"

private:
    void OnContinue();
    void OnAbort();

    int32_t& m_continueSave;
    CStatic m_picture, m_stText;
    CButton m_btnContinue, m_btnAbort;
};
