#include "ExportQueue.h"

#include <algorithm>

#include "PostSupport.h"
#include "SweepPipeline.h"

namespace output {

namespace {

// Runs one step of a job on its thread, with the failure reasons of that thread cleared before it
// and taken into the outcome after a failure. An exception is a failure too.
template <class Step>
bool RunStep(ExportQueue::Outcome& outcome, const Step& step)
{
    recovery::ClearFailureReasons();
    bool ok = false;
    try {
        ok = step(outcome.step);
    } catch (const std::exception& e) {
        recovery::NoteFailureReason(e.what());
    }
    if (!ok)
        outcome.reason = recovery::FailureReasonText();
    return ok;
}

} // namespace

ExportQueue::ExportQueue(size_t makers)
{
    makers = std::max<size_t>(makers, 1);
    m_threads.reserve(makers + 1);
    for (size_t i = 0; i < makers; ++i)
        m_threads.emplace_back([this](std::stop_token stop) { Make(stop); });
    m_threads.emplace_back([this](std::stop_token stop) { Write(stop); });
}

ExportQueue::~ExportQueue()
{
    {
        std::unique_lock lock(m_mutex);
        WaitForRoom(lock, [this] { return m_nOpen == 0; });
    }
    for (std::jthread& thread : m_threads)
        thread.request_stop();
    m_toMake.notify_all();
    m_toWrite.notify_all();
}

size_t ExportQueue::MakersFor(size_t processors)
{
    if (const auto forced = ForcedWorkerCount("QUORVAN_EXPORT_MAKERS"))
        return *forced;
    // The walk's thread and the writing thread take one processor each; the makers share the rest,
    // at least one, at most four. Measured with the saves into EML, MSG and MBOX files of the
    // 100,000-mail bench store: on one processor the queue is no faster; on two one maker took 3 to
    // 20 % off (an earlier machine had found it no faster there), on four a third, on six three and
    // four makers were best (the library's objects take locks of the whole process as they are made
    // and freed, so more make no more).
    if (processors < 2)
        return 0;
    return std::clamp<size_t>(processors - 2, 1, 4);
}

void ExportQueue::Submit(Job job)
{
    auto entry = std::make_shared<Entry>();
    entry->outcome.slot = job.slot;
    entry->outcome.subject = std::move(job.subject);
    entry->outcome.folder = std::move(job.folder);
    entry->weight = job.weight;
    entry->job = std::move(job);
    std::unique_lock lock(m_mutex);
    WaitForRoom(lock, [&] { return m_nOpen == 0 || (m_nOpen < kMaxJobs && m_nWeight + entry->weight <= kMaxWeight); });
    m_nWeight += entry->weight;
    ++m_nOpen;
    m_entries.push_back(std::move(entry));
    // Idle makers are woken for a batch of jobs at a time: a wake-up costs the walk about what a
    // small file costs to make (a system call, and in a virtual machine an interrupt between
    // processors). Jobs left waiting are taken when the walk next waits (WaitForRoom).
    const bool wake = m_nIdleMakers > 0 && m_entries.size() - m_nNextToMake >= kWakeBatch;
    lock.unlock();
    if (wake)
        m_toMake.notify_all();
}

template <class Ready>
void ExportQueue::WaitForRoom(std::unique_lock<std::mutex>& lock, const Ready& ready)
{
    if (ready())
        return;
    if (m_nIdleMakers > 0 && m_nNextToMake < m_entries.size())
        m_toMake.notify_all();
    ++m_nRoomWaiters;
    m_room.wait(lock, ready);
    --m_nRoomWaiters;
}

std::vector<ExportQueue::Outcome> ExportQueue::Take(bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait)
        WaitForRoom(lock, [this] { return m_nOpen == 0; });
    std::vector<Outcome> outcomes;
    outcomes.reserve(m_nNextToWrite);
    while (m_nNextToWrite > 0) {
        outcomes.push_back(std::move(m_entries.front()->outcome));
        m_entries.pop_front();
        --m_nNextToWrite;
        --m_nNextToMake;
    }
    return outcomes;
}

size_t ExportQueue::Pending()
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void ExportQueue::Make(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_nIdleMakers;
        const bool running = m_toMake.wait(lock, stop, [this] { return m_nNextToMake < m_entries.size(); });
        --m_nIdleMakers;
        if (!running)
            return;
        const size_t index = m_nNextToMake++;
        const std::shared_ptr<Entry> entry = m_entries[index];
        lock.unlock();
        const bool made = RunStep(entry->outcome, [&](std::string& step) { return entry->job.make(entry->bytes, step); });
        entry->job.make = nullptr; // what it holds of the mail goes now
        lock.lock();
        entry->made = true;
        entry->outcome.written = made; // for now: whether the bytes are there to write
        // The writer waits for the next job in order only.
        if (m_bWriterWaiting && m_nNextToWrite < m_entries.size() && m_entries[m_nNextToWrite] == entry)
            m_toWrite.notify_one();
    }
}

void ExportQueue::Write(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_bWriterWaiting = true;
        const bool running =
            m_toWrite.wait(lock, stop, [this] { return m_nNextToWrite < m_entries.size() && m_entries[m_nNextToWrite]->made; });
        m_bWriterWaiting = false;
        if (!running)
            return;
        const std::shared_ptr<Entry> entry = m_entries[m_nNextToWrite];
        lock.unlock();
        Outcome& outcome = entry->outcome;
        if (m_bTargetFailed) {
            outcome.written = false;
            outcome.reached = false;
            outcome.step.clear();
            outcome.reason = CString();
        } else if (outcome.written) {
            outcome.written = RunStep(outcome, [&](std::string& step) { return entry->job.write(entry->bytes, step); });
            m_bTargetFailed = !outcome.written && recovery::IsTargetFailure(outcome.reason.ToUtf8());
        }
        entry->bytes = {};
        entry->job = Job{};
        lock.lock();
        ++m_nNextToWrite;
        m_nWeight -= entry->weight;
        --m_nOpen;
        if (m_nRoomWaiters > 0)
            m_room.notify_all();
    }
}

} // namespace output
