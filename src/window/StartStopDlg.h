#pragma once
// CStartStopDlg: the program's message box. A text, the picture of its kind (1 information,
// 2 question, 3 warning, 4 error; any other kind shows none) and one OK button, OK and Cancel, or Yes
// and No. The answer: 1 for OK or Yes, 2 for Cancel or No (also Esc, the close box and a worker's
// WM_CLOSE), and -1 for every one-button box.
#include <atomic>
#include <cstdint>

#include "KitDialog.h"

class CStartStopDlg : public CBCGPDialog {
public:
    enum { IDD = 251 };
    enum : UINT {
        IDC_MESSAGE_TEXT = 1226,
        IDC_PICTURE_INFORMATION = 1229,
        IDC_PICTURE_ERROR = 1232,
        IDC_PICTURE_QUESTION = 1235,
        IDC_PICTURE_WARNING = 1237,
        IDC_SINGLE_OK = 1239,
    };

    CStartStopDlg(const CString& message, int32_t kind, int32_t oneButton, int32_t yesNo, CWnd* parent = nullptr);

    // Where the answer and the open box go: the frame's m_nMsgBoxResult and m_hMsgBoxWnd. Without
    // them the box keeps its answer itself (GetResult).
    void AttachFrame(std::atomic<int32_t>* result, std::atomic<HWND>* openBox);
    int32_t GetResult() const { return m_pResult->load(); }

    BOOL OnInitDialog() override;

protected:
    void CreateControls() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CString m_strMessage;
    int32_t m_nKind;
    int32_t m_bOneButton;
    int32_t m_bYesNo;
    uint32_t m_crTextBk = 0xFFFFFF;
    CString m_strShown;
    CBCGPButton m_btnOk, m_btnCancel, m_btnSingleOk;
    CBCGPStatic m_stText;
    CStatic m_picInformation, m_picError, m_picQuestion, m_picWarning;
    std::atomic<int32_t> m_nOwnResult{-1};
    std::atomic<int32_t>* m_pResult = &m_nOwnResult;
    std::atomic<HWND>* m_pOpenBox = nullptr;
};
