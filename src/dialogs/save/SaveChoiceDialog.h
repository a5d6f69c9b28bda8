#pragma once
// The base of the save dialogs that have no Cancel button (Save Options, Compact Options, the
// destination of Save As): Enter and Esc do nothing, and the close box cancels by leaving 2 in the
// host's dialog result. Each fills the save request it is given.
#include "KitDialog.h"
#include "SaveDialogHost.h"
#include "SaveRequest.h"

class CSaveChoiceDialog : public CBCGPDialog {
public:
    CSaveChoiceDialog(UINT nIDTemplate, SaveRequest& request, SaveDialogHost& host, CWnd* parent);
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override {}

    SaveRequest& m_request;
    SaveDialogHost& m_host;
};
