#pragma once
// A kit dialog that decides about its own close: the close box, a close sent by a worker and the
// dialog's cancel all come to OnClose, which may ask first or keep the dialog while work runs.
#include "KitDialog.h"

class CClosingDialog : public CBCGPDialog {
public:
    using CBCGPDialog::CBCGPDialog;

protected:
    virtual void OnClose() = 0;
    void OnCancel() override { OnClose(); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CLOSE) {
            OnClose();
            return 0;
        }
        return CBCGPDialog::WindowProc(message, wParam, lParam);
    }
};
