#pragma once
// Worker threads in the framework's manner: a thread object is created suspended, given every
// input, resumed, runs one job in Run and ends by itself; the object is then deleted. Nothing
// suspends or kills a running thread: long work polls a stop flag and returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "WinTypes.h"

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr DWORD CREATE_SUSPENDED = 0x4;

class CWinThread {
public:
    CWinThread();
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts the thread; only the first call has an effect. Returns the previous suspend count.
    DWORD ResumeThread();

    // The job. Its result is the thread's exit code.
    virtual int Run() = 0;
    // Runs after Run on the worker; its result replaces the exit code.
    virtual int ExitInstance() { return m_nExitCode; }

    // Deleted by the framework when the thread ends (the default).
    BOOL m_bAutoDelete = TRUE;
    // The exit code of the ended thread; meaningful only for an object that is not auto-deleted.
    int m_nExitCode = 0;
    // True once Run and ExitInstance have returned (objects that are not auto-deleted).
    bool HasEnded() const;

private:
    friend class CJobList;
    void Main();
    bool m_bStarted = false;
    struct State;
    // Shared with the worker and with the job lists that hold the thread; outlives the object when it
    // deletes itself.
    std::shared_ptr<State> m_pState;
};

// The jobs that one owner (the main frame, a dialog) has started. The owner adds each thread before it
// resumes it; before the owner goes, it asks its jobs to stop by its own flags and waits for them here,
// so that no job outlives what it reads. A thread may be in several lists (the session it works for and
// the dialog it reports to).
class CJobList {
public:
    CJobList() = default;
    // Waits for the jobs still running: a backstop for an owner that did not wait in its own destructor.
    ~CJobList();
    CJobList(const CJobList&) = delete;
    CJobList& operator=(const CJobList&) = delete;

    // Counts `thread` among the owner's jobs; before it is resumed.
    void Add(CWinThread& thread);
    // Waits until every job added has ended, those added meanwhile included. On the user-interface
    // thread it runs the event loop meanwhile, so that a job waiting for an answer there gets it.
    void WaitAll();
    // True while a job added has not ended.
    bool AnyRunning() const;

private:
    void ForgetEnded();
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const CWinThread::State>> m_jobs;
};

// Creates a thread object of class T in the suspended state: the creator sets its inputs, then
// calls ResumeThread. (A thread that is not created suspended starts at once.)
template <class T>
T* AfxBeginThread(int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0, DWORD dwCreateFlags = 0)
{
    (void)nPriority;
    (void)nStackSize;
    T* thread = new T();
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        thread->ResumeThread();
    return thread;
}

// The number of worker threads that were resumed and have not yet ended.
int AfxGetRunningThreadCount();

// Waits until the system threads of the jobs that have ended are gone (their thread-local data freed).
// Runs by itself when the next job starts and at the process's end.
void AfxJoinEndedThreads();

// Runs the calling thread's event loop until `done` answers true or `timeout` passes; true when
// `done` answered true. For the UI thread of tools and tests: a UI thread never waits on a worker
// without pumping its events.
bool AfxPumpUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// The application's wait cursor, shown while the depth is above zero; workers show and hide it
// around their jobs. The window layer attaches the real cursor with AfxSetWaitCursorHook.
void AfxBeginWaitCursor();
void AfxEndWaitCursor();
int AfxGetWaitCursorDepth();
void AfxSetWaitCursorHook(std::function<void(bool show)> hook);
