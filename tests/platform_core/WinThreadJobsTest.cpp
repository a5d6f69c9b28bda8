// The jobs of an owner: it waits for each one it started, those started while it waits included, and
// a job's sends to a window of the waiting thread are answered meanwhile.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "WinThread.h"
#include "Wnd.h"

namespace {

constexpr UINT WM_JOB_PING = WM_USER + 101;

class AnsweringWnd : public CWnd {
public:
    std::atomic<int> answered{0};

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_JOB_PING) {
            ++answered;
            return 7;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Sleeps, then sends to its window and records the answer; `done` is raised as its last step.
class SendingJob : public CWinThread {
public:
    int Run() override
    {
        while (gate && !*gate)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(delay);
        *answer = ::SendMessage(window, WM_JOB_PING);
        *done = true;
        return 0;
    }
    std::chrono::milliseconds delay{0};
    std::shared_ptr<std::atomic<bool>> gate; // when set, the job waits for it to be raised first
    HWND window = nullptr;
    std::shared_ptr<std::atomic<LRESULT>> answer = std::make_shared<std::atomic<LRESULT>>(0);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

SendingJob* StartJob(CJobList& jobs, HWND window, std::chrono::milliseconds delay)
{
    auto* job = AfxBeginThread<SendingJob>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    job->window = window;
    job->delay = delay;
    jobs.Add(*job);
    return job;
}

TEST(WinThreadJobs, AnOwnerWaitsForEveryJobAndAnswersItsSendsMeanwhile)
{
    AnsweringWnd window;
    CJobList jobs;
    EXPECT_FALSE(jobs.AnyRunning());
    SendingJob* slow = StartJob(jobs, &window, std::chrono::milliseconds(150));
    SendingJob* quick = StartJob(jobs, &window, std::chrono::milliseconds(0));
    const auto slowDone = slow->done, quickDone = quick->done;
    const auto slowAnswer = slow->answer;
    slow->ResumeThread();
    quick->ResumeThread();
    EXPECT_TRUE(jobs.AnyRunning());
    // The wait runs this thread's events: without them the sends would never be answered.
    jobs.WaitAll();
    EXPECT_TRUE(*slowDone);
    EXPECT_TRUE(*quickDone);
    EXPECT_EQ(*slowAnswer, 7);
    EXPECT_EQ(window.answered, 2);
    EXPECT_FALSE(jobs.AnyRunning());
}

TEST(WinThreadJobs, AJobInTwoListsIsWaitedForByEachAndAListThatGoesWaits)
{
    AnsweringWnd window;
    std::shared_ptr<std::atomic<bool>> done;
    CJobList session;
    {
        CJobList dialog;
        SendingJob* job = StartJob(session, &window, std::chrono::milliseconds(100));
        dialog.Add(*job);
        done = job->done;
        job->ResumeThread();
        // The dialog's list goes first and waits for the job as it goes.
    }
    EXPECT_TRUE(*done);
    EXPECT_FALSE(session.AnyRunning());
    session.WaitAll(); // nothing left: returns at once
}

TEST(WinThreadJobs, AJobStartedWhileTheOwnerWaitsIsWaitedForToo)
{
    AnsweringWnd window;
    CJobList jobs;
    std::shared_ptr<std::atomic<bool>> secondDone;
    SendingJob* first = StartJob(jobs, &window, std::chrono::milliseconds(0));
    first->gate = std::make_shared<std::atomic<bool>>(false);
    const auto gate = first->gate;
    first->ResumeThread();
    // A handler run by the wait (here a timer of this thread) starts one more job, and only then lets
    // the first one end.
    QTimer::singleShot(10, [&] {
        SendingJob* second = StartJob(jobs, &window, std::chrono::milliseconds(150));
        secondDone = second->done;
        second->ResumeThread();
        *gate = true;
    });
    jobs.WaitAll();
    ASSERT_TRUE(secondDone);
    EXPECT_TRUE(*secondDone);
}

// A job counts as ended before its thread has freed its thread-local data (Qt's among it); the process
// must not end meanwhile, so the threads of ended jobs are joined: at the process's end, before the
// next job starts, or when asked.
std::atomic<bool> g_threadDataFreed{false};

struct SlowThreadData {
    ~SlowThreadData()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_threadDataFreed = true;
    }
};

class ThreadDataJob : public CWinThread {
public:
    int Run() override
    {
        thread_local SlowThreadData data;
        (void)&data;
        return 0;
    }
};

TEST(WinThreadJobs, TheThreadOfAnEndedJobIsJoinedWithItsThreadDataFreed)
{
    CJobList jobs;
    auto* job = AfxBeginThread<ThreadDataJob>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    jobs.Add(*job);
    job->ResumeThread();
    jobs.WaitAll();
    EXPECT_FALSE(g_threadDataFreed); // ended, its thread still freeing its data
    AfxJoinEndedThreads();
    EXPECT_TRUE(g_threadDataFreed);
}

} // namespace
