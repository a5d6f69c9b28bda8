#pragma once
// The kit's dialog look: white client area, the theme's buttons and group frames.
#include "Controls.h"
#include "Dialog.h"

class CBCGPDialog : public CDialog {
public:
    using CDialog::CDialog;
    // Turns the kit's look on for the client area (and the frame, which the desktop draws here).
    void EnableVisualManagerStyle(BOOL enable = TRUE, BOOL nonClientArea = FALSE);
    bool IsVisualManagerStyle() const { return m_bVisualManagerStyle; }

    // The kit dialog's own initialisation: applies the look.
    BOOL OnInitDialog() override;

    // Lets the static `label` of this dialog show its whole text: a text that takes more lines than
    // the label has makes it taller, and what lies below it moves down with the dialog's bottom.
    void GrowToShowWhole(CWnd& label);

private:
    bool m_bVisualManagerStyle = false;
};

// The kit's push button and static: the common controls in the dialog's look.
class CBCGPButton : public CButton {};
class CBCGPStatic : public CStatic {};
