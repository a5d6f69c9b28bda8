// The export queue of a save into files: bytes made by several threads at once are written in the
// order the jobs came and come back in that order; a failed make is never written; a failure is
// counted with its step and the reason noted on the thread that failed; after a write that the target
// refused for want of room, the later jobs come back not reached, unwritten; a job larger than the
// queue's bound still goes through.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ExportQueue.h"
#include "PostSupport.h"

namespace {

using output::ExportQueue;

// What a job does, by its number.
enum class Fate { Written, MakeFails, MakeThrows, WriteFails, TargetFull };

struct Written {
    std::vector<int> order; // the numbers of the jobs written, as the writing thread wrote them
};

ExportQueue::Job JobOf(int number, Fate fate, Written& written)
{
    ExportQueue::Job job;
    job.make = [number, fate](std::vector<uint8_t>& bytes, std::string& step) {
        // Later jobs are quicker to make, so that they are made before earlier ones.
        std::this_thread::sleep_for(std::chrono::microseconds((20 - number % 20) * 50));
        step = "making";
        if (fate == Fate::MakeFails) {
            recovery::NoteFailureReason("no bytes for " + std::to_string(number));
            return false;
        }
        if (fate == Fate::MakeThrows)
            throw std::runtime_error("thrown by " + std::to_string(number));
        bytes.assign(static_cast<size_t>(number) + 1, static_cast<uint8_t>(number));
        return true;
    };
    job.write = [number, fate, &written](const std::vector<uint8_t>& bytes, std::string& step) {
        EXPECT_EQ(bytes.size(), static_cast<size_t>(number) + 1) << "job " << number;
        written.order.push_back(number);
        step = "writing";
        if (fate == Fate::WriteFails || fate == Fate::TargetFull) {
            recovery::NoteSystemFailure(fate == Fate::TargetFull ? ENOSPC : EACCES);
            return false;
        }
        return true;
    };
    job.slot = 2;
    job.subject = CString::FromUtf8("mail " + std::to_string(number));
    job.folder = CString(u"Inbox");
    return job;
}

TEST(ExportQueueTest, WritesInOrderAndSaysWhatBecameOfEachJob)
{
    struct Case {
        const char* name;
        std::vector<Fate> fates;
        size_t makers;
    };
    const std::vector<Fate> plain(60, Fate::Written);
    std::vector<Fate> mixed = plain, full = plain;
    mixed[3] = Fate::MakeFails;
    mixed[7] = Fate::MakeThrows;
    mixed[11] = Fate::WriteFails;
    full[30] = Fate::TargetFull;
    const Case cases[] = {
        {"one maker", plain, 1},
        {"four makers", plain, 4},
        {"failures", mixed, 3},
        {"the target full", full, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Written written;
        std::vector<ExportQueue::Outcome> outcomes;
        {
            ExportQueue queue(c.makers);
            for (size_t i = 0; i < c.fates.size(); ++i) {
                queue.Submit(JobOf(static_cast<int>(i), c.fates[i], written));
                for (ExportQueue::Outcome& o : queue.Take(false))
                    outcomes.push_back(std::move(o));
            }
            for (ExportQueue::Outcome& o : queue.Take(true))
                outcomes.push_back(std::move(o));
        }
        ASSERT_EQ(outcomes.size(), c.fates.size());
        std::vector<int> expectedOrder;
        bool full = false;
        for (size_t i = 0; i < c.fates.size(); ++i) {
            SCOPED_TRACE("job " + std::to_string(i));
            const ExportQueue::Outcome& o = outcomes[i];
            EXPECT_EQ(o.subject.ToUtf8(), "mail " + std::to_string(i));
            EXPECT_EQ(o.folder.ToUtf8(), "Inbox");
            EXPECT_EQ(o.slot, 2u);
            if (full) {
                EXPECT_FALSE(o.written);
                EXPECT_FALSE(o.reached);
                continue;
            }
            EXPECT_TRUE(o.reached);
            const Fate fate = c.fates[i];
            if (fate != Fate::MakeFails && fate != Fate::MakeThrows)
                expectedOrder.push_back(static_cast<int>(i));
            switch (fate) {
            case Fate::Written: EXPECT_TRUE(o.written); break;
            case Fate::MakeFails:
                EXPECT_FALSE(o.written);
                EXPECT_EQ(o.step, "making");
                EXPECT_EQ(o.reason.ToUtf8(), "no bytes for " + std::to_string(i));
                break;
            case Fate::MakeThrows:
                EXPECT_FALSE(o.written);
                EXPECT_EQ(o.reason.ToUtf8(), "thrown by " + std::to_string(i));
                break;
            case Fate::WriteFails:
            case Fate::TargetFull:
                EXPECT_FALSE(o.written);
                EXPECT_EQ(o.step, "writing");
                EXPECT_EQ(o.reason.ToUtf8(), std::strerror(fate == Fate::TargetFull ? ENOSPC : EACCES));
                full = fate == Fate::TargetFull;
                break;
            }
        }
        EXPECT_EQ(written.order, expectedOrder);
    }
}

TEST(ExportQueueTest, AJobLargerThanTheBoundGoesThrough)
{
    Written written;
    ExportQueue queue(2);
    for (int i = 0; i < 3; ++i) {
        ExportQueue::Job job = JobOf(i, Fate::Written, written);
        job.weight = ExportQueue::kMaxWeight + 1;
        queue.Submit(std::move(job));
    }
    const std::vector<ExportQueue::Outcome> outcomes = queue.Take(true);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const ExportQueue::Outcome& o : outcomes)
        EXPECT_TRUE(o.written);
    EXPECT_EQ(written.order, (std::vector<int>{0, 1, 2}));
}

} // namespace
