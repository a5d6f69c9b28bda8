#pragma once
// The GUI side of CWnd: a window with the widget that shows it, a control id, children by id, and
// the Win32-shaped calls that move, show and hide windows. Widgets live on the user-interface
// thread; workers reach them only through sent messages.
#include <QRect>
#include <QWidget>
#include <map>

#include "UiTypes.h"
#include "Wnd.h"

// The widget of `wnd`, or null for a window that is only a message target.
QWidget* GetWidget(const CWnd* wnd);

bool ShowWindow(HWND hWnd, int command);
bool IsWindowVisible(HWND hWnd);
// Places the window's widget at `rect` in its parent's coordinates.
bool MoveWindow(HWND hWnd, const QRect& rect, bool repaint = true);
// The dots per inch that the widget's screen reports (96 without a screen).
int GetLogicalDpi(const QWidget* widget = nullptr);

class CWidgetWnd : public CWnd {
public:
    CWidgetWnd() = default;
    ~CWidgetWnd() override;

    QWidget* Widget() const { return GetWidget(this); }
    UINT GetDlgCtrlID() const { return m_nID; }
    CWnd* GetParent() const { return m_pParent; }
    CWnd* GetDlgItem(int id) override;

    bool ShowWindow(int command) { return ::ShowWindow(this, command); }
    bool IsWindowVisible() { return ::IsWindowVisible(this); }
    bool MoveWindow(const QRect& rect, bool repaint = true) { return ::MoveWindow(this, rect, repaint); }
    void SetFont(const QFont& font);

    // Asks for WM_MOUSEHOVER once the pointer has rested `hoverTime` milliseconds and for
    // WM_MOUSELEAVE when it leaves; true when the request was taken.
    bool TrackMouseEvent(DWORD flags, UINT hoverTime);

    // Called by a child control when it is created in this window.
    void RegisterChild(UINT id, CWnd* child) { m_children[id] = child; }
    void UnregisterChild(const CWnd* child);

protected:
    // Gives the window its widget, parented to `parent`'s widget (or top-level without one).
    void AttachWidget(QWidget* widget, CWnd* parent, UINT id);
    // Windows that answer WM_MOUSEMOVE, WM_MOUSEHOVER and WM_MOUSELEAVE say so before they are made.
    virtual bool WantsMouseMessages() const { return false; }
    // The text changed (WM_SETTEXT); controls show it.
    virtual void ApplyText() {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Sends WM_COMMAND with the id and code to the parent window.
    void NotifyParent(UINT code);

    UINT m_nID = 0;
    CWnd* m_pParent = nullptr;

private:
    std::map<UINT, CWnd*> m_children;
    DWORD m_dwTrack = 0;
    friend class MouseTracker;
};
