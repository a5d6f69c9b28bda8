#pragma once
// Small modal dialogs that the workers ask for. A dialog asked for by a worker runs on the
// user-interface thread while the worker waits; until the window layer shows it, the frame's
// dialog seam answers it (tests record the calls).
#include <cstdint>

#include "CString.h"

class CMainFrame;

// The notice that ends a load: "Scanning of selected mailbox completed.", with the Advance Scan
// hint unless the load followed an Advance Scan.
class CRecoverySummaryDlg {
public:
    explicit CRecoverySummaryDlg(CMainFrame* frame, bool advanceScanDone = false)
        : m_pFrame(frame), m_bAdvanceScanDone(advanceScanDone)
    {
    }
    // Shows the dialog and returns when the user has closed it.
    intptr_t DoModal();

    static constexpr const char* kName = "CRecoverySummaryDlg";

private:
    CMainFrame* m_pFrame;
    bool m_bAdvanceScanDone;
};
