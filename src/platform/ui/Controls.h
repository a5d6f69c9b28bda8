#pragma once
// The common controls as the program's dialogs use them. Each is a window with a control id in its
// parent; clicks and changes reach the parent as WM_COMMAND with the id and a notification code.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "WidgetWnd.h"

class QProgressBar;

class QAbstractButton;
class QPainter;

// A label, a picture, or a text that reports clicks (SS_NOTIFY).
class CStatic : public CWidgetWnd {
public:
    bool Create(const CString& text, DWORD style, const QRect& rect, CWnd* parent, UINT id);
    void SetBitmap(const QPixmap& picture);
    QPixmap GetBitmap() const { return m_picture; }
    // The text's colour and underline (a link); an invalid colour keeps the look's own.
    void SetTextLook(const QColor& color, bool underline);
    void SetCursor(Qt::CursorShape shape);

protected:
    void ApplyText() override;

private:
    QPixmap m_picture;
    friend class StaticLabel;
};

// What DrawItem gets for an owner-drawn button.
struct DRAWITEMSTRUCT {
    QPainter* pDC = nullptr;
    QRect rcItem;
    UINT itemState = 0; // ODS_*
};

// A push button, a check box (BS_AUTOCHECKBOX), an owner-drawn picture button (BS_OWNERDRAW) or a
// radio button (BS_AUTORADIOBUTTON). A radio with WS_GROUP starts a group; the radios made after it
// in the same window belong to it, and a click checks the one clicked and clears the rest of them.
class CButton : public CWidgetWnd {
public:
    bool Create(const CString& text, DWORD style, const QRect& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    void SetIcon(const QIcon& icon, const QSize& size);
    void SetDefault(bool isDefault);
    DWORD GetButtonStyle() const { return m_dwStyle; }

    // Owner-drawn buttons paint themselves here.
    virtual void DrawItem(DRAWITEMSTRUCT* pDrawItem);

protected:
    void ApplyText() override;

private:
    QAbstractButton* CreateRadio(CWnd* parent, DWORD style);
    DWORD m_dwStyle = 0;
};

// A button that shows pictures instead of text (the owner-drawn kind of CButton).
class CBitmapButton : public CButton {
public:
    bool Create(const QRect& rect, CWnd* parent, UINT id) { return CButton::Create(CString(), BS_OWNERDRAW | WS_VISIBLE, rect, parent, id); }
    // Resizes the button to `size` without moving it.
    void SizeToContent(const QSize& size);
};

// A one-line edit (ES_MULTILINE for several lines).
class CEdit : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    // The most characters the user can enter; 0 lifts the limit.
    void SetLimitText(UINT nMax);
    UINT GetLimitText() const { return m_nLimit; }
    void SetReadOnly(bool readOnly = true);

protected:
    void ApplyText() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    UINT m_nLimit = 0;
    bool m_bUpdating = false;
};

constexpr int CB_ERR = -1;

// A drop-down list.
class CComboBox : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    int AddString(const CString& text);
    int InsertString(int index, const CString& text);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    CString GetLBText(int index) const;
    int FindStringExact(int start, const CString& text) const;
    void SetItemData(int index, uintptr_t data);
    uintptr_t GetItemData(int index) const;
};

// Shows `value` in `bar` with the range lower..upper (value clamped to it). QProgressBar paints a new
// value at once, and a worker's step would wait for that paint (on a display, its round trip too);
// here the value is drawn with the window's next paint, which takes every step made until then.
void ShowProgressValue(QProgressBar& bar, int lower, int upper, int value);

// A progress bar on screen behind the CProgressCtrl messages, so workers can drive it.
class CProgressBarCtrl : public CProgressCtrl {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    CWnd* GetParent() const { return m_pParent; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Sync();
    CWnd* m_pParent = nullptr;
};

// A small looping animation that shows that work goes on (the program's "searching" pictures).
class CAnimateCtrl : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    // Opens the animation `id`; every animation is drawn as the same turning wheel.
    bool Open(UINT id);
    bool Play(UINT from = 0, UINT to = UINT(-1), UINT repeat = UINT(-1));
    bool Stop();
    bool Close();
    bool IsPlaying() const { return m_bPlaying; }
    bool IsOpen() const { return m_nOpenId != 0; }

private:
    UINT m_nOpenId = 0;
    bool m_bPlaying = false;
};

// Tooltips for the tools of one window; each tool is a window with a tool id.
class CToolTipCtrl {
public:
    bool Create(CWnd* parent);
    bool IsCreated() const { return m_bCreated; }
    bool AddTool(CWnd* tool, const CString& text, UINT toolId = 0);
    void UpdateTipText(const CString& text, CWnd* tool, UINT toolId = 0);
    void DelTool(CWnd* tool, UINT toolId = 0);
    void Activate(bool active);
    bool IsActive() const { return m_bActive; }
    int GetToolCount() const { return static_cast<int>(m_tools.size()); }
    CString GetText(CWnd* tool, UINT toolId = 0) const;
    // The messages of the tool window; Qt shows the tips itself, so nothing needs relaying.
    void RelayEvent(MSG*) {}

private:
    struct Tool {
        CWnd* wnd;
        UINT id;
        CString text;
    };
    Tool* Find(CWnd* tool, UINT toolId);
    void Apply(const Tool& tool) const;
    std::vector<Tool> m_tools;
    bool m_bCreated = false;
    bool m_bActive = true;
};
