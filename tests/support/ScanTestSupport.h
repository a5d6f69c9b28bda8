#pragma once
// Helpers shared by the tests of the scan's readers.
#include "ReaderSession.h"
#include "Wnd.h"

namespace scantest {

// A progress bar that asks the scan to stop at its n-th step, as the user's Stop would.
class StoppingBar : public CProgressCtrl {
public:
    StoppingBar(ReaderSession& session, int stopAt) : m_session(session), m_stopAt(stopAt) {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT r = CProgressCtrl::WindowProc(message, wParam, lParam);
        if (message == PBM_STEPIT && GetStepCount() == m_stopAt)
            m_session.m_bStopScan = 1;
        return r;
    }

private:
    ReaderSession& m_session;
    int m_stopAt;
};

} // namespace scantest
