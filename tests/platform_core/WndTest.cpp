// Windows as message targets: a send from a worker runs on the window's thread and waits for the
// answer; posts are queued; a window that is gone answers 0, and nothing meant for it reaches a later
// window at the same address; windows live only on threads with an event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "CString.h"
#include "QueueMessage.h"
#include "WindowWaits.h"
#include "Wnd.h"
#include <mutex>
#include <vector>

namespace {

constexpr UINT WM_TEST_PING = WM_USER + 100;

class RecordingWnd : public CWnd {
public:
    std::atomic<int> calls{0};
    std::atomic<int> timers{0};
    std::atomic<int> destroyed{0};
    std::atomic<QThread*> handlerThread{nullptr};

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TIMER && wParam == 7)
            ++timers;
        if (message == WM_DESTROY)
            ++destroyed;
        if (message == WM_TEST_PING) {
            ++calls;
            handlerThread = QThread::currentThread();
            return static_cast<LRESULT>(wParam) + lParam;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Runs the event loop until `done` or a generous deadline.
template <class Pred>
bool PumpUntil(Pred done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Waits, without serving this thread's events, until `count` other threads wait for the window's
// thread: a worker blocked in a send, or in a queue that ran far ahead of the window.
::testing::AssertionResult ThreadsComeToWait(HWND hWnd, int count)
{
    QDeadlineTimer deadline(30000);
    int waiting = 0;
    while ((waiting = ThreadsWaitingForWindow(hWnd)) < count) {
        if (deadline.hasExpired())
            return ::testing::AssertionFailure()
                   << waiting << " thread(s), not " << count << ", waited for the window's thread after 30 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

TEST(Wnd, SendFromAWorkerRunsOnTheWindowThreadAndReturnsTheAnswer)
{
    RecordingWnd wnd;
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = ::SendMessage(&wnd, WM_TEST_PING, 40, 2); });
    ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(wnd.handlerThread.load(), QThread::currentThread());
}

TEST(Wnd, SendOnTheWindowThreadIsADirectCall)
{
    RecordingWnd wnd;
    EXPECT_EQ(wnd.SendMessage(WM_TEST_PING, 1, 1), 2);
    EXPECT_EQ(wnd.calls, 1);
}

TEST(Wnd, PostIsQueuedAndGoneWindowsAnswerNothing)
{
    auto wnd = std::make_unique<RecordingWnd>();
    EXPECT_TRUE(::PostMessage(wnd.get(), WM_TEST_PING));
    EXPECT_EQ(wnd->calls, 0);
    ASSERT_TRUE(PumpUntil([&] { return wnd->calls.load() == 1; }));

    // Only the handle's value is kept; the window behind it is destroyed with a message on its way.
    volatile uintptr_t goneValue = reinterpret_cast<uintptr_t>(wnd.get());
    ::PostMessage(wnd.get(), WM_TEST_PING);
    wnd.reset();
    QCoreApplication::processEvents();
    const HWND gone = reinterpret_cast<HWND>(goneValue);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(::SendMessage(gone, WM_TEST_PING, 1, 1), 0);
    EXPECT_FALSE(::PostMessage(gone, WM_TEST_PING));
}

// Notes every message it handles, in order, on its own thread.
class OrderWnd : public CWnd {
public:
    std::vector<std::pair<UINT, LPARAM>> Seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override
    {
        std::lock_guard lock(m_mutex);
        m_seen.emplace_back(message, lParam);
        return 0;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<UINT, LPARAM>> m_seen;
};

TEST(Wnd, QueuedNotificationsKeepTheirPlaceAmongSendsAndPosts)
{
    constexpr UINT A = WM_USER + 101, B = WM_USER + 102, C = WM_USER + 103;
    OrderWnd wnd;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ::QueueMessage(&wnd, A, 0, 1);
        ::QueueMessage(&wnd, A, 0, 1); // a repeat is handled again
        ::QueueMessage(&wnd, A, 0, 2);
        ::SendMessage(&wnd, B, 0, 3);
        ::PostMessage(&wnd, C, 0, 4);
        for (int i = 0; i < 1000; ++i)
            ::QueueMessage(&wnd, A, 0, 5);
        ::SendMessage(&wnd, B, 0, 6);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    std::vector<std::pair<UINT, LPARAM>> expected = {{A, 1}, {A, 1}, {A, 2}, {B, 3}, {C, 4}};
    expected.insert(expected.end(), 1000, {A, 5});
    expected.emplace_back(B, 6);
    EXPECT_EQ(wnd.Seen(), expected);

    // On the window's own thread the handler runs at once; a window that is gone takes nothing.
    EXPECT_TRUE(::QueueMessage(&wnd, C, 0, 7));
    EXPECT_EQ(wnd.Seen().back(), std::make_pair(C, LPARAM{7}));
    auto gone = std::make_unique<OrderWnd>();
    const HWND handle = gone.get();
    gone.reset();
    EXPECT_FALSE(::QueueMessage(handle, C));
}

TEST(Wnd, QueuedNotificationsReachTheWindowWhileTheWorkerGoesOnQueueing)
{
    constexpr UINT A = WM_USER + 101;
    OrderWnd wnd;
    std::atomic<bool> stop{false}, finished{false};
    std::thread worker([&] {
        // Nothing but notifications until told: the queue's own bound wakes the window's thread.
        while (!stop) {
            ::QueueMessage(&wnd, A);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::SendMessage(&wnd, A);
        finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return !wnd.Seen().empty(); }));
    stop = true;
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    worker.join();
}

TEST(Wnd, QueuedCallsRunInTheirTurnOnTheWindowThreadWithWhatTheyOwn)
{
    constexpr UINT A = WM_USER + 101, B = WM_USER + 102;
    OrderWnd wnd;
    std::atomic<bool> done{false};
    std::atomic<int> calledOnWindowThread{0};
    const auto mainThread = std::this_thread::get_id();
    std::weak_ptr<std::string> firstRecord;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            // The record lives with the call, whatever the sender does with its own things meanwhile.
            auto record = std::make_shared<std::string>("record " + std::to_string(i));
            if (i == 0)
                firstRecord = record;
            ::QueueWindowCall(&wnd, [&, record, i] {
                calledOnWindowThread += std::this_thread::get_id() == mainThread;
                ::SendMessage(&wnd, A, 0, static_cast<LPARAM>(record->size() + 10 * i));
            });
        }
        ::QueueMessage(&wnd, B, 0, 1);
        ::PostMessage(&wnd, B, 0, 2);
        ::QueueWindowCall(&wnd, [&] { ::SendMessage(&wnd, A, 0, 3); });
        ::WaitForWindowThread(&wnd); // everything above has run when it returns
        EXPECT_EQ(wnd.Seen().size(), 6u);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    const std::vector<std::pair<UINT, LPARAM>> expected = {{A, 8}, {A, 18}, {A, 28}, {B, 1}, {B, 2}, {A, 3}};
    EXPECT_EQ(wnd.Seen(), expected);
    EXPECT_EQ(calledOnWindowThread, 3);
    EXPECT_TRUE(firstRecord.expired()); // released once the call ran

    // On the window's own thread the call runs at once; a window that is gone runs nothing and
    // releases what the call held, also when it goes with the call still queued.
    EXPECT_TRUE(::QueueWindowCall(&wnd, [&] { ::SendMessage(&wnd, B, 0, 9); }));
    EXPECT_EQ(wnd.Seen().back(), std::make_pair(B, LPARAM{9}));
    ::WaitForWindowThread(&wnd); // at once on the window's thread
    auto gone = std::make_unique<OrderWnd>();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> weak = held;
    std::thread queuer([&] {
        ::QueueWindowCall(gone.get(), [held = std::move(held)] { FAIL() << "ran for a window that went"; });
    });
    queuer.join();
    EXPECT_FALSE(weak.expired()); // it waits with its call
    gone.reset();
    EXPECT_TRUE(weak.expired());
    const HWND handle = reinterpret_cast<HWND>(0x10);
    EXPECT_FALSE(::QueueWindowCall(handle, [] { FAIL() << "ran for no window"; }));
    ::WaitForWindowThread(handle);
}

// Notes every message, and on NEST runs an event loop of its own (as a modal box does) until the
// message WM_USER + 101 with `until` has been seen.
class NestingWnd : public OrderWnd {
public:
    static constexpr UINT NEST = WM_USER + 104;
    LPARAM until = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        OrderWnd::WindowProc(message, wParam, lParam);
        if (message == NEST) {
            PumpUntil([&] {
                const auto seen = Seen();
                return std::find(seen.begin(), seen.end(), std::make_pair(UINT{WM_USER + 101}, until)) != seen.end();
            });
            OrderWnd::WindowProc(NEST, 0, -1); // the handler's end
        }
        return 0;
    }
};

TEST(Wnd, AHandlerThatRunsAnEventLoopSeesTheCallsAfterItInOrderAndEachOnce)
{
    constexpr UINT A = WM_USER + 101;
    constexpr int kAfter = 300;
    NestingWnd wnd;
    wnd.until = kAfter;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ::QueueMessage(&wnd, A, 0, 0);
        ::QueueMessage(&wnd, NestingWnd::NEST, 0, 0);
        // Some of these are taken with the handler's own message, the rest reach the queue while it runs.
        for (int i = 1; i <= kAfter; ++i) {
            ::QueueMessage(&wnd, A, 0, i);
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::WaitForWindowThread(&wnd); // wakes the window's thread for the last ones
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    std::vector<std::pair<UINT, LPARAM>> expected = {{A, 0}, {NestingWnd::NEST, 0}};
    for (int i = 1; i <= kAfter; ++i)
        expected.emplace_back(A, i);
    expected.emplace_back(NestingWnd::NEST, -1);
    EXPECT_EQ(wnd.Seen(), expected);
}

TEST(Wnd, AWorkerThatFoundAWindowBeforeFindsItGoneOnceItIsDestroyed)
{
    constexpr UINT A = WM_USER + 101;
    auto wnd = std::make_unique<OrderWnd>();
    const HWND handle = wnd.get();
    std::atomic<int> step{0};
    std::atomic<bool> queuedAfter{true}, postedAfter{true};
    std::thread worker([&] {
        EXPECT_TRUE(::QueueMessage(handle, A)); // found, and remembered by this thread
        EXPECT_TRUE(IsWindow(handle));
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        queuedAfter = ::QueueMessage(handle, A);
        postedAfter = ::PostMessage(handle, A);
        EXPECT_FALSE(IsWindow(handle));
    });
    while (step.load() != 1)
        std::this_thread::yield();
    wnd.reset();
    step = 2;
    worker.join();
    EXPECT_FALSE(queuedAfter);
    EXPECT_FALSE(postedAfter);
}

TEST(Wnd, AQueueingWorkerWaitsForASlowWindowInsteadOfRunningUnboundedlyAhead)
{
    constexpr UINT A = WM_USER + 101;
    constexpr int kCalls = 5000;
    OrderWnd wnd;
    std::atomic<int> queued{0};
    std::atomic<bool> waited{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            ::QueueWindowCall(&wnd, [&wnd, i] { ::SendMessage(&wnd, A, 0, i); });
            ++queued;
        }
        // A quiet call wakes nobody by itself: the sender's last word wakes the window's thread.
        ::WaitForWindowThread(&wnd);
        waited = true;
    });
    // The window's thread handles nothing: the worker stops once some hundreds wait.
    EXPECT_TRUE(ThreadsComeToWait(&wnd, 1));
    EXPECT_LE(queued.load(), 1024);
    EXPECT_FALSE(waited);
    // Pumped until the worker's last word is answered too: it may be queued after the last call ran.
    ASSERT_TRUE(PumpUntil([&] { return wnd.Seen().size() == static_cast<size_t>(kCalls) && waited; }));
    worker.join();
    const auto seen = wnd.Seen();
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(seen[static_cast<size_t>(i)].second, i);
}

TEST(Wnd, NothingMeantForADestroyedWindowReachesTheNextOneAtItsAddress)
{
    alignas(RecordingWnd) std::byte storage[sizeof(RecordingWnd)];
    auto* old = new (storage) RecordingWnd;
    ASSERT_EQ(old->SetTimer(7, 1), 7u);
    ASSERT_TRUE(PumpUntil([&] { return old->timers.load() > 0; }));

    // A worker's send and a post wait in the queue (this thread does not pump) when the window goes.
    std::atomic<LRESULT> sent{-1};
    std::thread worker([&] { sent = ::SendMessage(old, WM_TEST_PING, 1, 1); });
    EXPECT_TRUE(ThreadsComeToWait(old, 1));
    ASSERT_TRUE(::PostMessage(old, WM_TEST_PING));
    EXPECT_TRUE(old->DestroyWindow());
    worker.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(old->destroyed, 1);
    EXPECT_EQ(old->calls, 0);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ(old->GetSafeHwnd(), nullptr);
    EXPECT_FALSE(old->DestroyWindow());
    EXPECT_FALSE(::PostMessage(old, WM_TEST_PING));
    const HWND handle = old;
    old->~RecordingWnd();

    auto* fresh = new (storage) RecordingWnd;
    ASSERT_EQ(static_cast<HWND>(fresh), handle);
    QDeadlineTimer settle(100);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(fresh->calls, 0);  // neither the post nor the send of the old window
    EXPECT_EQ(fresh->timers, 0); // nor its timer
    EXPECT_EQ(::SendMessage(handle, WM_TEST_PING, 1, 1), 2); // the handle now names the new window
    fresh->~RecordingWnd();
}

TEST(Wnd, CannotBeMadeOnAThreadWithoutAnEventLoop)
{
    std::string error;
    std::thread plain([&] {
        try {
            CWnd wnd;
        } catch (const WindowThreadError& e) {
            error = e.what();
        }
    });
    plain.join();
    EXPECT_THAT(error, ::testing::HasSubstr("event loop"));
}

TEST(Wnd, ASendToAWindowWhoseThreadEndedAnswersZeroAtOnce)
{
    std::unique_ptr<RecordingWnd> wnd;
    std::atomic<bool> made{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        wnd = std::make_unique<RecordingWnd>();
        made = true;
        QEventLoop().exec();
    }));
    thread->start();
    while (!made)
        std::this_thread::yield();
    EXPECT_EQ(::SendMessage(wnd.get(), WM_TEST_PING, 40, 2), 42); // served by the thread's own loop
    EXPECT_EQ(wnd->handlerThread.load(), thread.get());
    thread->quit();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(10000)));

    // The send runs on a helper thread, so a wait that never ends fails the test instead of hanging it.
    auto answer = std::make_shared<std::atomic<LRESULT>>(-1);
    std::thread sender([answer, hWnd = wnd.get()] { *answer = ::SendMessage(hWnd, WM_TEST_PING, 1, 1); });
    QDeadlineTimer deadline(10000);
    while (answer->load() == -1 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (answer->load() == -1) {
        sender.detach();
        (void)wnd.release(); // the stuck send still refers to it
        FAIL() << "a send to a window of an ended thread waits";
    }
    sender.join();
    EXPECT_EQ(answer->load(), 0);
    EXPECT_FALSE(IsWindow(wnd.get()));
    EXPECT_FALSE(::PostMessage(wnd.get(), WM_TEST_PING));
    EXPECT_EQ(wnd->calls, 1);
}

TEST(Wnd, TextAndProgressAreDrivenByMessages)
{
    CWnd label;
    std::thread worker([&] { label.SetWindowText(CString(u"Recovering Deleted Items")); });
    const bool arrived = PumpUntil([&] { return !label.GetWindowText().IsEmpty(); });
    worker.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(label.GetWindowText(), CString(u"Recovering Deleted Items"));

    CProgressCtrl bar;
    bar.SetRange32(0, 3);
    bar.SetStep(1);
    bar.SetPos(0);
    for (int i = 0; i < 4; ++i)
        bar.StepIt();
    EXPECT_EQ(bar.GetStepCount(), 4);
    EXPECT_EQ(bar.GetPos(), 1); // past the upper bound the bar starts again
}

TEST(Wnd, MainWindowIsForgottenWhenDestroyed)
{
    {
        CWnd frame;
        AfxSetMainWnd(&frame);
        EXPECT_EQ(AfxGetMainWnd(), &frame);
    }
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

} // namespace
