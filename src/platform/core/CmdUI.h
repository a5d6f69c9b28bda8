#pragma once
// Commands: WM_COMMAND, and the framework's request for a command's enable state and marks, which
// a window answers whether or not it has widgets.
#include "WinTypes.h"

constexpr UINT WM_COMMAND = 0x0111;
// The framework's request for the enable state of one command (lParam: the CCmdUI).
constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;

// The enable state, check and radio mark of one command, asked of its handler before it is shown.
class CCmdUI {
public:
    explicit CCmdUI(UINT id) : m_nID(id) {}
    void Enable(BOOL on = TRUE) { m_bEnabled = on != 0; m_bEnableChanged = true; }
    void SetCheck(int check = 1) { m_nCheck = check; m_bCheckChanged = true; m_bRadio = false; }
    void SetRadio(BOOL on = TRUE) { m_nCheck = on ? 1 : 0; m_bCheckChanged = true; m_bRadio = true; }

    UINT m_nID;
    bool m_bEnabled = true;
    bool m_bEnableChanged = false;
    int m_nCheck = 0;
    bool m_bCheckChanged = false;
    bool m_bRadio = false;
};
