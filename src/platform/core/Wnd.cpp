#include "Wnd.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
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

// The calls queued for the windows of one thread. Other threads append under a mutex and wake the
// thread through an eventfd that its event loop watches; nothing but the wake-up crosses through Qt,
// so every hand-over of data is ordered by the mutex.
class WindowThreadQueue {
public:
    WindowThreadQueue() { m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

    // Called on the queue's thread for every new window: the thread's event loop watches the
    // wake-up once the application object exists.
    void EnsureNotifier()
    {
        if (m_notifier || m_wakeFd < 0 || !QCoreApplication::instance())
            return;
        QObject* parent = QThread::currentThread() == QCoreApplication::instance()->thread()
                              ? QCoreApplication::instance()
                              : nullptr;
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, parent);
        QObject::connect(m_notifier.data(), &QSocketNotifier::activated, [this] { Drain(); });
        // Calls queued before the loop watched are run on its first turn.
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }
    ~WindowThreadQueue()
    {
        delete m_notifier.data();
        // Whoever still waits gets its answer: 0, as from a window that is gone.
        {
            std::lock_guard lock(m_mutex);
            for (auto& call : m_calls)
                call->done = true;
            m_calls.clear();
        }
        m_done.notify_all();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // The queue of the calling thread, made on first use.
    static std::shared_ptr<WindowThreadQueue> ForCurrentThread()
    {
        thread_local std::shared_ptr<WindowThreadQueue> queue = std::make_shared<WindowThreadQueue>();
        return queue;
    }

    void Post(std::function<LRESULT()> call)
    {
        auto item = std::make_shared<Call>();
        item->call = std::move(call);
        Enqueue(item);
    }

    LRESULT Send(std::function<LRESULT()> call)
    {
        auto item = std::make_shared<Call>();
        item->call = std::move(call);
        item->waited = true;
        Enqueue(item);
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return item->done; });
        return item->result;
    }

private:
    struct Call {
        std::function<LRESULT()> call;
        LRESULT result = 0;
        bool waited = false;
        bool done = false; // guarded by m_mutex
    };

    void Enqueue(const std::shared_ptr<Call>& item)
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(item);
        }
        const uint64_t one = 1;
        if (m_wakeFd >= 0)
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }

    // Runs on the queue's thread: every call queued so far, in order.
    void Drain()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
        for (;;) {
            std::shared_ptr<Call> item;
            {
                std::lock_guard lock(m_mutex);
                if (m_calls.empty())
                    return;
                item = std::move(m_calls.front());
                m_calls.pop_front();
            }
            const LRESULT result = item->call();
            if (item->waited) {
                {
                    std::lock_guard lock(m_mutex);
                    item->result = result;
                    item->done = true;
                }
                m_done.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Call>> m_calls;
    int m_wakeFd = -1;
    QPointer<QSocketNotifier> m_notifier;
};

CWnd::CWnd() : m_queue(WindowThreadQueue::ForCurrentThread()), m_threadId(std::this_thread::get_id())
{
    m_queue->EnsureNotifier();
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
    if (std::this_thread::get_id() == m_threadId)
        return WindowProc(message, wParam, lParam);
    HWND self = this;
    return m_queue->Send([self, message, wParam, lParam]() -> LRESULT {
        // The window may have gone while the call waited; it then answers nothing.
        return IsWindow(self) ? self->WindowProc(message, wParam, lParam) : 0;
    });
}

LRESULT CWnd::RunOnWindowThread(const std::function<LRESULT()>& call)
{
    if (std::this_thread::get_id() == m_threadId)
        return call();
    HWND self = this;
    return m_queue->Send([self, &call]() -> LRESULT { return IsWindow(self) ? call() : 0; });
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND self = this;
    m_queue->Post([self, message, wParam, lParam]() -> LRESULT {
        if (IsWindow(self))
            self->WindowProc(message, wParam, lParam);
        return 0;
    });
    return true;
}

void CWnd::SetWindowText(const CString& text)
{
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(&text));
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    const BOOL wasDisabled = m_bEnabled.load() ? FALSE : TRUE;
    SendMessage(WM_ENABLE, enable ? 1 : 0);
    return wasDisabled;
}

CWnd* CWnd::GetDlgItem(int)
{
    return nullptr;
}

CString CWnd::GetWindowText() const
{
    return m_strText;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT) {
        m_strText = lParam ? *reinterpret_cast<const CString*>(lParam) : CString();
        return 1;
    }
    if (message == WM_ENABLE) {
        m_bEnabled = wParam ? 1 : 0;
        return 0;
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
