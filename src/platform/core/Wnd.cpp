#include "Wnd.h"
#include "QueueMessage.h"
#include "WindowWaits.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace {

// What the registry knows of a live window.
struct WindowEntry {
    uint64_t id = 0;
    std::shared_ptr<WindowThreadQueue> queue;
    std::thread::id thread;
};

std::mutex g_windowsMutex;
std::unordered_map<const CWnd*, WindowEntry>& LiveWindows()
{
    static std::unordered_map<const CWnd*, WindowEntry> windows;
    return windows;
}
// Counts the changes of the registry (a window made or gone); changed under g_windowsMutex. A thread
// that finds it as it was at its last look-up may answer from that look-up without the mutex: a
// worker that queues a message for every item does not meet the window's thread there each time.
std::atomic<uint64_t> g_windowsVersion{0};
std::atomic<uint64_t> g_nextWindowId{1};
std::atomic<CWnd*> g_mainWnd{nullptr};

void WindowsChanged()
{
    g_windowsVersion.fetch_add(1, std::memory_order_release);
}

// The registry's entry for `hWnd` as this thread last looked it up, or null for no window; valid
// until this thread's next look-up (FindWindow and IsSameWindow look up too). No reference to the
// entry's queue is taken: that count is written by every thread that holds the queue.
const WindowEntry* LookUpWindow(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    struct LastLookUp {
        const CWnd* hWnd = nullptr;
        uint64_t version = 0;
        std::optional<WindowEntry> entry;
    };
    thread_local LastLookUp last;
    if (last.hWnd != hWnd || last.version != g_windowsVersion.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_windowsMutex);
        const auto it = LiveWindows().find(hWnd);
        last.hWnd = hWnd;
        last.version = g_windowsVersion.load(std::memory_order_relaxed);
        last.entry = it == LiveWindows().end() ? std::nullopt : std::optional<WindowEntry>(it->second);
    }
    return last.entry ? &*last.entry : nullptr;
}

std::optional<WindowEntry> FindWindow(HWND hWnd)
{
    const WindowEntry* entry = LookUpWindow(hWnd);
    return entry ? std::optional<WindowEntry>(*entry) : std::nullopt;
}

// True while `hWnd` is still the window with the id `id` (not a later one at the same address).
bool IsSameWindow(HWND hWnd, uint64_t id)
{
    const WindowEntry* entry = LookUpWindow(hWnd);
    return entry && entry->id == id;
}

// Takes the window out of the registry; false when it was not (or no longer) there.
bool Unregister(HWND hWnd, uint64_t id)
{
    std::lock_guard lock(g_windowsMutex);
    const auto it = LiveWindows().find(hWnd);
    if (it == LiveWindows().end() || it->second.id != id)
        return false;
    LiveWindows().erase(it);
    WindowsChanged();
    return true;
}

// A thread can serve windows when it has an event dispatcher: the application's thread once the
// application object exists, and every thread started as a QThread.
bool ThreadRunsEventLoop()
{
    return QCoreApplication::instance() && QThread::currentThread()->eventDispatcher();
}

} // namespace

// What makes two queued messages equal: a repeat of the last one queued is counted, not stored.
struct MessageKey {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const MessageKey&) const = default;
};

// The calls queued for the windows of one thread, and the windows' timers. Other threads append
// under a mutex and wake the thread through an eventfd that its event loop watches; nothing but the
// wake-up crosses through Qt, so every hand-over of data is ordered by the mutex. When the thread
// ends, its windows count as destroyed and every call still waiting is answered 0.
class WindowThreadQueue {
public:
    WindowThreadQueue() { m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~WindowThreadQueue()
    {
        Close();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }
    WindowThreadQueue(const WindowThreadQueue&) = delete;
    WindowThreadQueue& operator=(const WindowThreadQueue&) = delete;

    // The queue of the calling thread, made on first use and closed when the thread ends.
    static std::shared_ptr<WindowThreadQueue> ForCurrentThread()
    {
        struct Holder {
            std::shared_ptr<WindowThreadQueue> queue = std::make_shared<WindowThreadQueue>();
            ~Holder() { queue->Close(); }
        };
        thread_local Holder holder;
        return holder.queue;
    }

    // Called on the queue's thread for every new window: the thread's event loop watches the wake-up.
    void EnsureNotifier()
    {
        if (m_notifier || m_wakeFd < 0)
            return;
        QObject* parent = QThread::currentThread() == QCoreApplication::instance()->thread()
                              ? QCoreApplication::instance()
                              : nullptr;
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, parent);
        QObject::connect(m_notifier.data(), &QSocketNotifier::activated, [this] { Drain(); });
        // Calls queued before the loop watched are run on its first turn.
        Wake();
    }

    // False when the queue's thread has ended: nothing will ever run the call.
    bool Post(uint64_t windowId, std::function<LRESULT()> call)
    {
        auto item = std::make_shared<Call>();
        item->windowId = windowId;
        item->call = std::move(call);
        return Enqueue(item);
    }

    // QueueMessage: the window's handler runs at once on its own thread, else quietly queued (while
    // the window stays the one found now).
    static bool Queue(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        const WindowEntry* window = LookUpWindow(hWnd);
        if (!window)
            return false;
        if (std::this_thread::get_id() == window->thread) {
            hWnd->WindowProc(message, wParam, lParam);
            return true;
        }
        return QueueQuiet(*window, MessageKey{message, wParam, lParam}, {}, hWnd);
    }

    // QueueWindowCall: the call runs at once on the window's own thread, else quietly queued.
    static bool QueueCall(HWND hWnd, std::function<void()> call)
    {
        const WindowEntry* window = LookUpWindow(hWnd);
        if (!window)
            return false;
        if (std::this_thread::get_id() == window->thread) {
            call();
            return true;
        }
        const uint64_t id = window->id;
        return QueueQuiet(*window, std::nullopt, [hWnd, id, call = std::move(call)]() -> LRESULT {
            if (IsSameWindow(hWnd, id))
                call();
            return 0;
        });
    }

    // A quiet call from this thread for the window's thread (see QueueMessage). It waits first among
    // this thread's pending calls, which go over to their queue together, under one lock: once
    // kPendingCalls wait, once the first has waited kQuietLatency, when one is queued for another
    // thread, and before this thread sends or posts anything. A call with a key equal to that of the
    // call before it (same window and message) adds a repeat to it instead of a new entry; a call
    // without a key always has its own.
    static bool QueueQuiet(const WindowEntry& window, const std::optional<MessageKey>& key,
                           std::function<LRESULT()> call, HWND target = nullptr)
    {
        PendingQuiet& pending = PendingQuiet::OfThisThread();
        const uint64_t windowId = window.id;
        if (pending.queue != window.queue) {
            auto queue = window.queue; // `window` may not outlive what the calls released by the flush do
            pending.Flush();
            pending.queue = std::move(queue);
        }
        const auto now = std::chrono::steady_clock::now();
        auto& calls = pending.calls;
        if (calls.empty())
            pending.since = now;
        if (!calls.empty() && calls.back()->TakesRepeats(windowId, key, 1)) {
            ++calls.back()->repeat;
        } else {
            auto item = std::make_shared<Call>();
            item->windowId = windowId;
            item->call = std::move(call);
            item->target = target;
            item->quiet = true;
            item->key = key;
            calls.push_back(std::move(item));
        }
        if (calls.size() >= kPendingCalls || now - pending.since >= kQuietLatency)
            return pending.Flush();
        return true;
    }

    // The call's result, or 0 when it was dropped: its window went or the queue's thread ended.
    LRESULT Send(uint64_t windowId, std::function<LRESULT()> call)
    {
        auto item = std::make_shared<Call>();
        item->windowId = windowId;
        item->call = std::move(call);
        item->waited = true;
        if (!Enqueue(item))
            return 0;
        std::unique_lock lock(m_mutex);
        ++m_nWaitingSends;
        m_done.wait(lock, [&] { return item->done; });
        --m_nWaitingSends;
        return item->result;
    }

    // The senders waiting for their answers and the quiet senders waiting for room.
    int WaitingThreads()
    {
        std::lock_guard lock(m_mutex);
        return m_nWaitingSends + m_nWaitingSenders;
    }

    // Drops every call queued for the window; a send among them is answered 0.
    void DropWindow(uint64_t windowId)
    {
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_calls, [&](const std::shared_ptr<Call>& item) {
                if (item->windowId != windowId)
                    return false;
                item->done = true;
                return true;
            });
            // The calls Drain has taken are this thread's alone; from another thread they stay, and
            // answer 0 when run, as their window is gone.
            if (std::this_thread::get_id() == m_threadId)
                std::erase_if(m_taken, [&](const std::shared_ptr<Call>& item) {
                    if (item->windowId != windowId)
                        return false;
                    item->done = true;
                    return true;
                });
        }
        m_done.notify_all();
        m_room.notify_all();
        // Timers live on the queue's thread; only there may they be stopped.
        if (std::this_thread::get_id() == m_threadId)
            std::erase_if(m_timers, [&](auto& entry) {
                if (entry.first.first != windowId)
                    return false;
                delete entry.second.data();
                return true;
            });
    }

    // On the queue's thread: (re)starts the window's timer `id`, which calls `tick` while the window
    // lives. A tick that finds its window gone stops the timer.
    void SetTimer(uint64_t windowId, UINT_PTR id, UINT elapseMs, std::function<bool()> tick)
    {
        KillTimer(windowId, id);
        auto* timer = new QTimer(m_notifier.data()); // goes with the notifier when the thread or application ends
        timer->setInterval(static_cast<int>(std::min<UINT>(elapseMs, INT32_MAX)));
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, windowId, id, tick = std::move(tick)] {
            if (!tick()) {
                timer->stop();
                m_timers.erase({windowId, id});
                timer->deleteLater();
            }
        });
        m_timers[{windowId, id}] = timer;
        timer->start();
    }

    // On the queue's thread: stops the window's timer `id`; false when there was none.
    bool KillTimer(uint64_t windowId, UINT_PTR id)
    {
        const auto it = m_timers.find({windowId, id});
        if (it == m_timers.end())
            return false;
        delete it->second.data();
        m_timers.erase(it);
        return true;
    }

private:
    struct Call {
        uint64_t windowId = 0;
        std::function<LRESULT()> call;
        HWND target = nullptr; // a queued message without a call: the window it goes to (with `key`)
        LRESULT result = 0;
        bool waited = false;
        bool done = false;                // guarded by m_mutex
        bool quiet = false;               // queued quietly (QueueQuiet)
        std::optional<MessageKey> key;    // set when repeats of the call may share its entry
        uint32_t repeat = 1; // guarded by m_mutex until the call is taken from the queue

        // True when `repeats` quiet calls for the window `id` with `next` as key may join this entry:
        // a quiet one with that key, whose repeat count stays within its bound.
        bool TakesRepeats(uint64_t id, const std::optional<MessageKey>& next, uint32_t repeats) const
        {
            return next && quiet && windowId == id && key == next && repeat <= kMaxRepeat - repeats;
        }

        LRESULT Run() const
        {
            if (call)
                return call();
            if (target && key && IsSameWindow(target, windowId))
                target->WindowProc(key->message, key->wParam, key->lParam);
            return 0;
        }
    };

    // The quiet calls this thread queued that have not gone over to their queue yet; they go at the
    // latest as the thread ends.
    struct PendingQuiet {
        std::shared_ptr<WindowThreadQueue> queue;
        std::vector<std::shared_ptr<Call>> calls;
        std::chrono::steady_clock::time_point since; // when the first of them was queued
        ~PendingQuiet() { Flush(); }
        bool Flush()
        {
            if (calls.empty())
                return true;
            const bool taken = queue->TakeQuiet(calls, since);
            calls.clear(); // what was merged or dropped is released here, outside the queue's lock
            return taken;
        }
        static PendingQuiet& OfThisThread()
        {
            thread_local PendingQuiet pending;
            return pending;
        }
    };

    // Appends a sender's pending quiet calls (the first of them pending since `since`) without waking
    // the thread at once: it is woken once the first quiet call not yet covered by a wake-up has
    // waited kQuietLatency, or once kWakeAfterEntries wait. A sender that has run far ahead of the
    // thread waits here until the thread has taken half of what waits. False when the queue's thread
    // has ended: the calls stay with the caller, to be released there.
    bool TakeQuiet(std::vector<std::shared_ptr<Call>>& calls, std::chrono::steady_clock::time_point since)
    {
        const auto now = std::chrono::steady_clock::now();
        bool wake = false;
        std::unique_lock lock(m_mutex);
        if (m_bClosed)
            return false;
        for (auto& item : calls) {
            Call* last = m_calls.empty() ? nullptr : m_calls.back().get();
            if (last && last->TakesRepeats(item->windowId, item->key, item->repeat)) {
                last->repeat += item->repeat; // the merged entry goes with the caller's list
            } else {
                m_calls.push_back(std::move(item));
                ++m_nQuietEntries;
            }
        }
        if (!m_quietSince || since < *m_quietSince)
            m_quietSince = since;
        wake = now - *m_quietSince >= kQuietLatency || m_nQuietEntries >= kWakeAfterEntries;
        if (wake) {
            m_quietSince.reset(); // the next one waits its own while again
            m_nQuietEntries = 0;
        }
        if (m_calls.size() >= kMaxWaiting) {
            lock.unlock();
            Wake();
            lock.lock();
            ++m_nWaitingSenders;
            m_room.wait(lock, [&] { return m_bClosed || m_calls.size() <= kMaxWaiting / 2; });
            --m_nWaitingSenders;
            return true; // the calls were queued; a thread that ended meanwhile dropped them
        }
        lock.unlock();
        if (wake)
            Wake();
        return true;
    }

    // A run of equal quiet calls is bounded, so a repeat count never wraps.
    static constexpr uint32_t kMaxRepeat = 1u << 20;
    // The longest a quiet call waits for its thread to be woken while more calls follow it.
    static constexpr auto kQuietLatency = std::chrono::milliseconds(20);
    // The thread is woken, too, once this many quiet entries were queued since it last was, so that it
    // works through them beside the sender.
    static constexpr size_t kWakeAfterEntries = 64;
    // A sender hands its quiet calls over to the queue this many at a time.
    static constexpr size_t kPendingCalls = 32;
    // A quiet sender waits when this many calls wait for the thread, until half of them are taken: a
    // fast worker cannot run unboundedly ahead of a slow window (memory, and the time a later send or
    // a stop waits behind them).
    static constexpr size_t kMaxWaiting = 512;

    bool Enqueue(const std::shared_ptr<Call>& item)
    {
        PendingQuiet::OfThisThread().Flush(); // this thread's quiet calls keep their place before it
        {
            std::lock_guard lock(m_mutex);
            if (m_bClosed)
                return false;
            m_calls.push_back(item);
        }
        Wake();
        return true;
    }

    void Wake()
    {
        const uint64_t one = 1;
        if (m_wakeFd >= 0)
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }

    // Runs on the queue's thread: every call queued so far, in order, the quiet ones among them. The
    // queue is taken whole under one lock, so that a sender that queues a call for every item does not
    // meet this thread at the mutex for each. The calls taken wait in m_taken, which only this thread
    // touches: a handler that runs a nested event loop drains them, in order, before any later call.
    void Drain()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
        for (;;) {
            if (m_taken.empty() && !TakeQueued())
                return;
            const std::shared_ptr<Call> item = std::move(m_taken.front());
            m_taken.pop_front();
            LRESULT result = 0;
            for (uint32_t i = 0; i < item->repeat; ++i)
                result = item->Run();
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

    // On the queue's thread: moves every queued call into m_taken (where no sender adds a repeat to it
    // any more); false when none was queued.
    bool TakeQueued()
    {
        bool room = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return false;
            m_taken.swap(m_calls);
            m_quietSince.reset();
            m_nQuietEntries = 0;
            room = m_nWaitingSenders > 0;
        }
        if (room)
            m_room.notify_all();
        return true;
    }

    // The thread has ended (or the queue goes): its windows are gone, its timers and wake-up stop, and
    // whoever still waits gets its answer: 0, as from a window that is gone.
    void Close()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_bClosed)
                return;
            m_bClosed = true;
            for (auto& call : m_calls)
                call->done = true;
            m_calls.clear();
            // Close runs on the queue's thread as it ends, or after it has: nothing drains m_taken now.
            for (auto& call : m_taken)
                call->done = true;
            m_taken.clear();
        }
        m_done.notify_all();
        m_room.notify_all();
        {
            std::lock_guard lock(g_windowsMutex);
            std::erase_if(LiveWindows(), [&](const auto& entry) { return entry.second.queue.get() == this; });
            WindowsChanged();
        }
        m_timers.clear();
        delete m_notifier.data(); // its timers go with it
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::condition_variable m_room; // a quiet sender that ran far ahead waits on it
    std::deque<std::shared_ptr<Call>> m_calls;
    std::deque<std::shared_ptr<Call>> m_taken; // taken from m_calls by Drain, not yet run; the queue's thread only
    bool m_bClosed = false;   // guarded by m_mutex
    size_t m_nQuietEntries = 0;   // quiet entries queued since the thread was last woken; guarded by m_mutex
    int m_nWaitingSenders = 0;    // quiet senders waiting for room; guarded by m_mutex
    int m_nWaitingSends = 0;      // sends waiting for their answers; guarded by m_mutex
    // When the first quiet call that no wake-up has covered yet was queued; guarded by m_mutex.
    std::optional<std::chrono::steady_clock::time_point> m_quietSince;
    int m_wakeFd = -1;
    const std::thread::id m_threadId = std::this_thread::get_id();
    QPointer<QSocketNotifier> m_notifier;
    std::map<std::pair<uint64_t, UINT_PTR>, QPointer<QTimer>> m_timers; // used on the queue's thread only
};

CWnd::CWnd() : m_threadId(std::this_thread::get_id()), m_nWindowId(g_nextWindowId++)
{
    if (!ThreadRunsEventLoop())
        throw WindowThreadError("a window can only be made on a thread that runs an event loop "
                                "(the application's thread or a QThread)");
    m_queue = WindowThreadQueue::ForCurrentThread();
    m_queue->EnsureNotifier();
    std::lock_guard lock(g_windowsMutex);
    LiveWindows()[this] = WindowEntry{m_nWindowId, m_queue, m_threadId};
    WindowsChanged();
}

CWnd::~CWnd()
{
    if (Unregister(this, m_nWindowId))
        m_queue->DropWindow(m_nWindowId);
    delete m_widget.data();
    CWnd* self = this;
    g_mainWnd.compare_exchange_strong(self, nullptr);
}

HWND CWnd::GetSafeHwnd()
{
    return IsSameWindow(this, m_nWindowId) ? this : nullptr;
}

BOOL CWnd::DestroyWindow()
{
    if (std::this_thread::get_id() != m_threadId || !IsSameWindow(this, m_nWindowId))
        return FALSE;
    WindowProc(WM_DESTROY, 0, 0);
    if (!Unregister(this, m_nWindowId))
        return FALSE; // the handler destroyed it already
    m_queue->DropWindow(m_nWindowId);
    delete m_widget.data();
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(this, message, wParam, lParam);
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessage(this, message, wParam, lParam);
}

LRESULT CWnd::RunOnWindowThread(const std::function<LRESULT()>& call)
{
    const auto window = FindWindow(this);
    if (!window)
        return 0;
    if (std::this_thread::get_id() == window->thread)
        return call();
    HWND self = this;
    const uint64_t id = window->id;
    return window->queue->Send(id, [self, id, &call]() -> LRESULT { return IsSameWindow(self, id) ? call() : 0; });
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs)
{
    HWND self = this;
    const uint64_t windowId = m_nWindowId;
    return static_cast<UINT_PTR>(RunOnWindowThread([&]() -> LRESULT {
        m_queue->SetTimer(windowId, id, elapseMs, [self, windowId, id] {
            if (!IsSameWindow(self, windowId))
                return false;
            self->WindowProc(WM_TIMER, id, 0);
            return true;
        });
        return static_cast<LRESULT>(id);
    }));
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    return static_cast<BOOL>(
        RunOnWindowThread([&]() -> LRESULT { return m_queue->KillTimer(m_nWindowId, id) ? TRUE : FALSE; }));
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

void CWnd::SetWidgetObject(QObject* widget)
{
    if (m_widget == widget)
        return;
    delete m_widget.data();
    m_widget = widget;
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
    return FindWindow(hWnd).has_value();
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto window = FindWindow(hWnd);
    if (!window)
        return 0;
    // On the window's own thread it cannot go between the look-up and the call.
    if (std::this_thread::get_id() == window->thread)
        return hWnd->WindowProc(message, wParam, lParam);
    const uint64_t id = window->id;
    return window->queue->Send(id, [hWnd, id, message, wParam, lParam]() -> LRESULT {
        // The window may have gone while the call waited; it then answers nothing.
        return IsSameWindow(hWnd, id) ? hWnd->WindowProc(message, wParam, lParam) : 0;
    });
}

bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto window = FindWindow(hWnd);
    if (!window)
        return false;
    const uint64_t id = window->id;
    return window->queue->Post(id, [hWnd, id, message, wParam, lParam]() -> LRESULT {
        if (IsSameWindow(hWnd, id))
            hWnd->WindowProc(message, wParam, lParam);
        return 0;
    });
}

bool QueueMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowThreadQueue::Queue(hWnd, message, wParam, lParam);
}

bool QueueWindowCall(HWND hWnd, std::function<void()> call)
{
    return WindowThreadQueue::QueueCall(hWnd, std::move(call));
}

void WaitForWindowThread(HWND hWnd)
{
    const auto window = FindWindow(hWnd);
    if (!window || std::this_thread::get_id() == window->thread)
        return;
    window->queue->Send(window->id, []() -> LRESULT { return 0; });
}

int ThreadsWaitingForWindow(HWND hWnd)
{
    const auto window = FindWindow(hWnd);
    return window ? window->queue->WaitingThreads() : 0;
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
