#pragma once
// The mailbox selection dialog as the scan job sees it: its source path, its stop and close flags,
// its progress bars and status texts, and the buttons that a stopped scan enables again. The
// window layer gives the dialog its widgets; the state here is what the workers read and write.
#include <atomic>
#include <cstdint>

#include "CString.h"
#include "WinThread.h"
#include "Wnd.h"

// Control ids of the selection dialog.
constexpr int IDC_TASK_PROGRESS = 1032;
constexpr int IDC_TASK_STATUS = 1054;
constexpr int IDC_OVERALL_PROGRESS = 1063;
constexpr int IDC_OVERALL_STATUS = 1070;
constexpr int IDC_RECOVER = 1024;
constexpr int IDC_BROWSE = 1008;
constexpr int IDC_FIND = 1091;

class CTraversePstFile : public CWnd {
public:
    // The scan job writes into the dialog to its last step: the dialog waits for it before it goes.
    ~CTraversePstFile() override { m_jobs.WaitAll(); }

    CJobList m_jobs; // the scan jobs started for the dialog
    CString m_strSourcePath;
    std::atomic<int32_t> m_bRecoverMode{0};    // the user stopped the scan
    std::atomic<int32_t> m_bAskBeforeClose{0}; // a close asks first while a scan runs
    std::atomic<CWinThread*> m_pScanThread{nullptr};
    std::atomic<int32_t> m_nCloseRequests{0};  // WM_CLOSE received (ends the modal loop)

    CProgressCtrl m_barTask;
    CWnd m_textTask;
    CProgressCtrl m_barOverall;
    CWnd m_textOverall;
    CWnd m_btnRecover, m_btnBrowse, m_btnFind;

    CWnd* GetDlgItem(int id) override
    {
        switch (id) {
        case IDC_TASK_PROGRESS: return &m_barTask;
        case IDC_TASK_STATUS: return &m_textTask;
        case IDC_OVERALL_PROGRESS: return &m_barOverall;
        case IDC_OVERALL_STATUS: return &m_textOverall;
        case IDC_RECOVER: return &m_btnRecover;
        case IDC_BROWSE: return &m_btnBrowse;
        case IDC_FIND: return &m_btnFind;
        default: return nullptr;
        }
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CLOSE) {
            ++m_nCloseRequests;
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};
