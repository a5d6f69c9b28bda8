#pragma once
// The base of the save dialogs that have no Cancel button (Save Options, Compact Options, the
// destination of Save As): Enter and Esc do nothing, and the close box cancels by leaving 2 in the
// frame's message-box result.
#include "KitDialog.h"

class CMainFrame;

class CSaveChoiceDialog : public CBCGPDialog {
public:
    CSaveChoiceDialog(UINT nIDTemplate, CMainFrame& frame, CWnd* parent);
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override {}

    CMainFrame& m_frame;
};
