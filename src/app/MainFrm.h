#pragma once
// CMainFrame: the main window and the session controller. This is its session state; the window
// parts come with the user interface.
#include <functional>

#include "ReaderSession.h"
#include "Wnd.h"
#include "ndb/Index.h"

class CMainFrame : public CWnd, public ReaderSession {
public:
    CMainFrame();
    ~CMainFrame() override;

    void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) override;

    // Scan results (the pair that matches m_nPstFormat is filled).
    PstNodeIndex m_scanUnicode;
    PstNodeIndex m_scanAnsi;
    PstIndex m_advScanUnicode;
    PstIndex m_advScanAnsi;
};
