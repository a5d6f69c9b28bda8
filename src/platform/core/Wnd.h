#pragma once
// CWnd as a message target: identity (HWND is a pointer to it), affinity to the thread that made it,
// SendMessage / PostMessage, timers, and a window text. Widgets are attached by the GUI layer.
//
// A window lives from its construction until DestroyWindow, its destructor or the end of its
// thread, whichever comes first. Every window gets an id of its own that no later window shares, and
// whatever was queued for it (posts, sends, timers) carries that id: once the window is gone nothing
// of it reaches another window, even one made later at the same address.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <functional>

#include "CString.h"
#include "WinTypes.h"

// Thrown by the CWnd constructor on a thread that cannot run an event loop.
class WindowThreadError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class CWnd {
public:
    // Makes the window on the calling thread, which then serves the messages sent and posted to it
    // from its event loop. That thread must be able to run one: the application's thread once the
    // QCoreApplication exists, or a thread started as a QThread. On any other thread (a plain
    // std::thread, or before the application object exists) the constructor throws
    // WindowThreadError, since a message sent there could never be answered.
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The window's handle, or null once it is destroyed.
    HWND GetSafeHwnd();

    // Destroys the window on its own thread: it receives WM_DESTROY, then IsWindow answers false for
    // it, its timers stop, the messages still queued for it are dropped and a send still waiting for
    // it answers 0, and its widget goes. FALSE for a window already destroyed or when called from
    // another thread.
    BOOL DestroyWindow();

    // Runs the handler on the window's thread and returns its result. From another thread the call
    // waits until the window's thread has run it; a window that is gone (or goes meanwhile, or whose
    // thread has ended) answers 0 at once.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message for the window's thread and returns at once; false for a window that is gone.
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Runs `call` on the window's thread and returns its result, as SendMessage does: a modal dialog
    // that a worker asks for runs this way on the user-interface thread while the worker waits.
    LRESULT RunOnWindowThread(const std::function<LRESULT()>& call);

    // Every `elapseMs` milliseconds the window's thread gives the window WM_TIMER with `id` as its
    // wParam, until KillTimer or the window's end. Setting an id again restarts it. Returns `id`, or
    // 0 for a window that is gone.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);

    void SetWindowText(const CString& text);
    CString GetWindowText() const;

    // Enabling goes through a sent WM_ENABLE, so a worker may enable a control of a dialog.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const { return m_bEnabled.load() ? TRUE : FALSE; }

    // The child control with the dialog id `id`, or null.
    virtual CWnd* GetDlgItem(int id);

    // The widget that shows this window on screen (a QWidget made by the window layer), or null
    // while the window is only a message target. The window owns it.
    QObject* GetWidgetObject() const { return m_widget.data(); }

protected:
    // Hands the window the widget that shows it; a previous widget is deleted.
    void SetWidgetObject(QObject* widget);

    // The message map: each window class answers the messages it knows and passes the rest on.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    CString m_strText;
    std::atomic<int32_t> m_bEnabled{1};

private:
    friend class WindowThreadQueue;
    friend LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    friend bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    // The message queue of the thread that created the window; calls from other threads wait there.
    std::shared_ptr<class WindowThreadQueue> m_queue;
    std::thread::id m_threadId;
    uint64_t m_nWindowId; // unique for the life of the process
    QPointer<QObject> m_widget; // null once Qt has deleted it with its parent
};

// True while `hWnd` names a live window.
bool IsWindow(HWND hWnd);
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// The application's main window (the frame), or null before it exists.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* wnd);

// Progress bar messages.
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;

// A progress bar's state; every change goes through a sent message, so workers can drive it.
class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }

    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    int GetStep() const { return m_nStep; }
    int GetStepCount() const { return m_nStepsTaken; } // StepIt calls since creation

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::atomic<int> m_nLower{0}, m_nUpper{100}, m_nPos{0}, m_nStep{10}, m_nStepsTaken{0};
};
