// The frame's jobs do not outlive it: as it goes it stops each job it started and waits for it, while
// the job's sends are still answered and a question it asks is answered No without a box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "WinThread.h"
#include "WorkerMessages.h"

namespace {

// Works until it is asked to stop, then reads and writes the frame, sends it a message and asks a
// question, as a load's last steps do.
class FrameReadingJob : public CWinThread {
public:
    int Run() override
    {
        // (A frame that did not ask would be gone by the time it reads it: the test then fails.)
        for (int waited = 0; !m_pSession->m_bStopRequested && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pSession->m_nFoundCount += 1;
        ::SendMessage(m_pSession->m_hNotifyWnd, WM_ENABLE_FOLDER_TREE, 1);
        m_pSession->ShowMessage(CString(u"Go on?"), MB_KIND_QUESTION, 0, 0, 1);
        outcome->answer = m_pSession->m_nMsgBoxResult.load();
        outcome->ended = true;
        return 0;
    }
    struct Outcome {
        std::atomic<int32_t> answer{0};
        std::atomic<bool> ended{false};
    };
    ScanSession* m_pSession = nullptr;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

TEST(FrameJobs, TheFrameStopsItsJobsAndWaitsForThemBeforeItGoes)
{
    auto frame = std::make_unique<CMainFrame>(&ItemOutputs::Instance());
    frame->m_hNotifyWnd = frame.get();
    auto boxes = std::make_shared<int>(0);
    frame->m_pfnMessageBox = [boxes](const CString&, int32_t, int32_t, int32_t) {
        ++*boxes;
        return 1;
    };
    std::shared_ptr<FrameReadingJob::Outcome> outcomes[2];
    for (auto& outcome : outcomes) {
        auto* job = frame->BeginJob<FrameReadingJob>();
        job->m_pSession = frame.get();
        outcome = job->outcome;
        job->ResumeThread();
    }
    frame.reset();
    // Each question is answered No without a box. The answer lies in the frame's one result field,
    // which reads -1 while a box is open: a job that reads it while the other job's question is
    // being answered sees -1, which is no Yes either.
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome->ended);
        EXPECT_TRUE(outcome->answer == 2 || outcome->answer == -1) << outcome->answer;
    }
    EXPECT_EQ(*boxes, 0);
}

} // namespace
