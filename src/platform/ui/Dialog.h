#pragma once
// CDialog: a modal dialog on a QDialog. DoModal builds the controls (the dialog's template), runs
// OnInitDialog and then a modal loop on the user-interface thread; the loop keeps serving the
// messages that workers send meanwhile. IDOK and IDCANCEL end it through OnOK and OnCancel; Esc, the
// close box and a WM_CLOSE sent by anyone count as IDCANCEL. A dialog made without a parent belongs to
// the innermost dialog that runs when it opens (else to the main window) and stays above it.
#include <QDialog>
#include <functional>
#include <set>
#include <memory>

#include "WidgetWnd.h"

class QEventLoop;
class QScreen;

// Dialog-unit rectangles of a template turned into pixels for the dialog's font.
QRect DialogUnitsToPixels(const QRect& dlu, const QFont& font);

// The screen a dialog opens on (its owner's), and the size its client area may take there: the
// screen's available area less the frame of a window, so that the title bar stays on the screen.
QScreen* ScreenOfDialog(const QWidget& dialog);
QSize RoomForDialog(const QWidget& dialog);
// Shrinks a dialog larger than RoomForDialog to it (a large scale on a small screen): a fixed-size
// dialog keeps its size for its controls on a page that scrolls inside it, a resizable one lays
// itself out in the smaller size. False when it fitted as it was. DoModal does this before it shows.
bool FitDialogToScreen(QWidget& dialog);

class CDialog : public CWidgetWnd {
public:
    explicit CDialog(UINT nIDTemplate = 0, CWnd* pParent = nullptr);
    ~CDialog() override;

    // Shows the dialog and returns the code passed to EndDialog (IDOK, IDCANCEL, ...); -1 when it
    // cannot run (called away from the user-interface thread).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    bool IsModalRunning() const { return m_pLoop != nullptr; }

    virtual BOOL OnInitDialog() { return TRUE; }
    // Every key that reaches the dialog or one of its controls comes here first; TRUE keeps it.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // The window's timers; they stop when the dialog ends.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // Test seam: runs once on the next dialog whose modal loop has started.
    static void SetModalHook(std::function<void(CDialog&)> hook);

    UINT GetTemplateId() const { return m_nIDTemplate; }

protected:
    // Builds the dialog's controls (its template) on the widget; runs at the start of DoModal.
    virtual void CreateControls() {}
    // Size of the client area in dialog units, and the caption.
    void SetTemplateSize(int cxDlu, int cyDlu) { m_sizeDlu = QSize(cxDlu, cyDlu); }
    QRect Dlu(int x, int y, int cx, int cy) const;

    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // WM_COMMAND from a control or a key; TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnTimer(UINT_PTR) {}
    void ApplyText() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QDialog* GetDialogWidget() const { return static_cast<QDialog*>(Widget()); }

private:
    void CreateDialogWidget();
    void KillAllTimers();
    void DestroyDialogWidget();

    UINT m_nIDTemplate;
    QSize m_sizeDlu{200, 100};
    QEventLoop* m_pLoop = nullptr;
    bool m_bEnded = false;
    INT_PTR m_nModalResult = -1;
    std::set<UINT_PTR> m_timers;
    friend class DialogWidget;
    friend class KeyFilter;
};
