#pragma once
// Small modal dialogs that the workers ask for. A dialog asked for by a worker runs on the
// user-interface thread while the worker waits; until the window layer shows it, the session's
// dialog seam answers it (tests record the calls).
#include <cstdint>

#include "CString.h"

class ScanSession;

// The notice that ends a load: "Scanning of selected mailbox completed.", or, from the session's
// m_loadOutcome, that the user stopped the load (with the number of items loaded) or that it found
// no deleted item.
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
