#pragma once
// Small modal dialogs that the workers ask for. A dialog asked for by a worker runs on the
// user-interface thread while the worker waits; until the window layer shows it, the session's
// dialog seam answers it (tests record the calls).
#include <cstdint>

#include "CString.h"

class ScanSession;

// The notice that ends a load: "Scanning of selected mailbox completed.", with the Advance Scan
// hint unless the load followed an Advance Scan.
class CRecoverySummaryDlg {
public:
    explicit CRecoverySummaryDlg(ScanSession* session, bool advanceScanDone = false)
        : m_pSession(session), m_bAdvanceScanDone(advanceScanDone)
    {
    }
    // Shows the dialog and returns when the user has closed it.
    intptr_t DoModal();

    static constexpr const char* kName = "CRecoverySummaryDlg";

private:
    ScanSession* m_pSession;
    bool m_bAdvanceScanDone;
};
