// Windows as message targets: a send from a worker runs on the window's thread and waits for the
// answer; posts are queued; a window that is gone answers 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "CString.h"
#include "Wnd.h"

namespace {

constexpr UINT WM_TEST_PING = WM_USER + 100;

class RecordingWnd : public CWnd {
public:
    std::atomic<int> calls{0};
    std::atomic<QThread*> handlerThread{nullptr};

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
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
