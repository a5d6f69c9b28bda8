#include "Wnd.h"

#include <QMetaObject>
#include <QThread>
#include <mutex>
#include <unordered_set>

namespace {

std::mutex g_windowsMutex;
std::unordered_set<const CWnd*>& LiveWindows()
{
    static std::unordered_set<const CWnd*> windows;
    return windows;
}
std::atomic<CWnd*> g_mainWnd{nullptr};

} // namespace

CWnd::CWnd()
{
    std::lock_guard lock(g_windowsMutex);
    LiveWindows().insert(this);
}

CWnd::~CWnd()
{
    {
        std::lock_guard lock(g_windowsMutex);
        LiveWindows().erase(this);
    }
    CWnd* self = this;
    g_mainWnd.compare_exchange_strong(self, nullptr);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (QThread::currentThread() == m_target.thread())
        return WindowProc(message, wParam, lParam);
    LRESULT result = 0;
    QPointer<QObject> target(&m_target);
    QMetaObject::invokeMethod(
        &m_target,
        [this, target, message, wParam, lParam, &result] {
            if (target)
                result = WindowProc(message, wParam, lParam);
        },
        Qt::BlockingQueuedConnection);
    return result;
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND self = this;
    return QMetaObject::invokeMethod(
        &m_target,
        [self, message, wParam, lParam] {
            if (IsWindow(self))
                self->WindowProc(message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

void CWnd::SetWindowText(const CString& text)
{
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text));
}

CString CWnd::GetWindowText() const
{
    return m_strText;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_SETTEXT) {
        m_strText = lParam ? *reinterpret_cast<const CString*>(lParam) : CString();
        return 1;
    }
    return 0;
}

bool IsWindow(HWND hWnd)
{
    if (!hWnd)
        return false;
    std::lock_guard lock(g_windowsMutex);
    return LiveWindows().count(hWnd) != 0;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return IsWindow(hWnd) ? hWnd->SendMessage(message, wParam, lParam) : 0;
}

bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return IsWindow(hWnd) && hWnd->PostMessage(message, wParam, lParam);
}

CWnd* AfxGetMainWnd()
{
    return g_mainWnd.load();
}

void AfxSetMainWnd(CWnd* wnd)
{
    g_mainWnd.store(wnd);
}

LRESULT CProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PBM_SETRANGE32:
        m_nLower = static_cast<int>(wParam);
        m_nUpper = static_cast<int>(lParam);
        return 1;
    case PBM_SETPOS: {
        const int old = m_nPos;
        m_nPos = static_cast<int>(wParam);
        return old;
    }
    case PBM_SETSTEP: {
        const int old = m_nStep;
        m_nStep = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        const int old = m_nPos;
        int next = old + m_nStep;
        // A bar that passes its upper bound starts again from the lower one, as the common control does.
        if (next > m_nUpper)
            next = m_nLower + (next - m_nUpper);
        m_nPos = next;
        ++m_nStepsTaken;
        return old;
    }
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}
