#include "WinThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_runningThreads{0};

// The system threads of the jobs, kept joinable. A job counts as ended when its last step has run, but
// its thread still has its thread-local data to free then (Qt's among it), which must not meet the
// process's end: the threads of ended jobs are joined before the next job starts and when the process
// ends. The list is never destroyed, so a thread still running at the end stays as it was.
struct StartedThread {
    std::shared_ptr<const std::atomic<bool>> ended;
    std::thread thread;
};
std::mutex g_startedMutex;
std::vector<StartedThread>& StartedThreads()
{
    static auto* threads = new std::vector<StartedThread>;
    return *threads;
}

// Joins the threads of the jobs that have ended; g_startedMutex held.
void JoinEndedLocked()
{
    std::erase_if(StartedThreads(), [](StartedThread& started) {
        if (!started.ended->load())
            return false;
        if (started.thread.get_id() != std::this_thread::get_id())
            started.thread.join();
        else
            started.thread.detach();
        return true;
    });
}

std::mutex g_cursorMutex;
int g_waitCursorDepth = 0;
std::function<void(bool)>& WaitCursorHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

} // namespace

struct CWinThread::State {
    std::atomic<bool> ended{false};
};

CWinThread::CWinThread() : m_pState(std::make_shared<State>()) {}

CWinThread::~CWinThread() = default;

bool CWinThread::HasEnded() const
{
    return m_pState->ended.load();
}

DWORD CWinThread::ResumeThread()
{
    if (m_bStarted)
        return 0;
    m_bStarted = true;
    ++g_runningThreads;
    static const bool joinAtExit = [] { return std::atexit(AfxJoinEndedThreads) == 0; }();
    (void)joinAtExit;
    std::lock_guard lock(g_startedMutex);
    JoinEndedLocked();
    // `ended` is taken before the thread starts: an auto-deleted object may be gone at once.
    std::shared_ptr<const std::atomic<bool>> ended(m_pState, &m_pState->ended);
    StartedThreads().push_back({std::move(ended), std::thread([this] { Main(); })});
    return 1;
}

void AfxJoinEndedThreads()
{
    std::lock_guard lock(g_startedMutex);
    JoinEndedLocked();
}

void CWinThread::Main()
{
    const std::shared_ptr<State> state = m_pState;
    const bool autoDelete = m_bAutoDelete;
    int code = Run();
    m_nExitCode = code;
    code = ExitInstance();
    m_nExitCode = code;
    // The object goes before the job counts as ended: its members may still refer to the owner.
    if (autoDelete)
        delete this;
    --g_runningThreads;
    state->ended = true;
}

CJobList::~CJobList()
{
    WaitAll();
}

void CJobList::Add(CWinThread& thread)
{
    std::lock_guard lock(m_mutex);
    ForgetEnded();
    m_jobs.push_back(thread.m_pState);
}

void CJobList::ForgetEnded()
{
    std::erase_if(m_jobs, [](const auto& state) { return state->ended.load(); });
}

bool CJobList::AnyRunning() const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& state) { return !state->ended.load(); });
}

void CJobList::WaitAll()
{
    AfxPumpUntil([this] { return !AnyRunning(); });
    std::lock_guard lock(m_mutex);
    ForgetEnded();
}

int AfxGetRunningThreadCount()
{
    return g_runningThreads.load();
}

bool AfxPumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline = timeout == std::chrono::milliseconds::max()
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(timeout);
    if (done())
        return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The loop wakes for every queued call and at least every few milliseconds to look again.
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    timer.start();
    loop.exec();
    return done();
}

void AfxBeginWaitCursor()
{
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(g_cursorMutex);
        if (++g_waitCursorDepth == 1)
            hook = WaitCursorHook();
    }
    if (hook)
        hook(true);
}

void AfxEndWaitCursor()
{
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(g_cursorMutex);
        if (g_waitCursorDepth == 0)
            return;
        if (--g_waitCursorDepth == 0)
            hook = WaitCursorHook();
    }
    if (hook)
        hook(false);
}

int AfxGetWaitCursorDepth()
{
    std::lock_guard lock(g_cursorMutex);
    return g_waitCursorDepth;
}

void AfxSetWaitCursorHook(std::function<void(bool show)> hook)
{
    std::lock_guard lock(g_cursorMutex);
    WaitCursorHook() = std::move(hook);
}
