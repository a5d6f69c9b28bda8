#pragma once
// The files of a save into files, made beside its walk. The walk fills each mail and hands on a job:
// worker threads make the file's bytes (the MIME or MSG writer, most of a mail's cost), several at
// once, and one writing thread writes them in the order the jobs came (claiming each file's name, or
// appending to an mbox), so that names and mbox order are those of a walk that writes each mail
// itself. What became of each job comes back to the walk, in the same order, to be counted.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CString.h"

namespace output {

class ExportQueue {
public:
    // One mail's file. `make` runs on a worker thread and `write` on the writing thread, after the
    // writes of every earlier job; each returns false on a failure after setting `step` (the reason
    // noted on its thread, recovery::NoteFailureReason, goes with it). `write` is not run after a
    // failed `make`.
    struct Job {
        std::function<bool(std::vector<uint8_t>& bytes, std::string& step)> make;
        std::function<bool(const std::vector<uint8_t>& bytes, std::string& step)> write;
        size_t weight = 0; // the bytes the job is expected to hold while it waits (the mail's size)
        size_t slot = 0;   // the kind slot of the save's report
        CString subject;   // of a failure row (moved into the outcome when the job is handed on)
        CString folder;
    };

    // What became of a job. After a write that failed because the target cannot be written any more
    // (recovery::IsTargetFailure: the disk is full...), the later jobs are not written: they come
    // back neither written nor failed, as the items a save no longer reaches.
    struct Outcome {
        bool written = false;
        bool reached = true;
        size_t slot = 0;
        CString subject;
        CString folder;
        std::string step;
        CString reason;
    };

    // `makers`: worker threads that make bytes (at least one).
    explicit ExportQueue(size_t makers);
    ~ExportQueue(); // after every job handed on is done
    ExportQueue(const ExportQueue&) = delete;
    ExportQueue& operator=(const ExportQueue&) = delete;

    // Hands a job on; waits while the jobs on their way hold more than kMaxWeight bytes or number
    // kMaxJobs (a job is always taken when none is).
    void Submit(Job job);
    // The outcomes of the jobs done since the last call, in the order of their jobs; `wait`: every
    // job handed on is waited for.
    std::vector<Outcome> Take(bool wait);
    // The jobs handed on whose outcomes were not taken yet.
    size_t Pending();

    static constexpr size_t kMaxJobs = 256;
    static constexpr size_t kWakeBatch = 16;
    static constexpr size_t kMaxWeight = 64 * 1024 * 1024;

    // The worker threads a save into files makes its bytes with on `processors` processors; 0 where
    // the walk writes each mail itself (one processor). The environment variable
    // QUORVAN_EXPORT_MAKERS, where set, gives the number instead (tests and benchmarks).
    static size_t MakersFor(size_t processors);

private:
    struct Entry {
        Job job;
        std::vector<uint8_t> bytes;
        Outcome outcome;
        size_t weight = 0;
        bool made = false; // its maker is done (outcome.written then says whether it made the bytes)
    };

    void Make(std::stop_token stop);
    void Write(std::stop_token stop);
    // Waits on m_room until `ready`, counted among those a finished job wakes.
    template <class Ready>
    void WaitForRoom(std::unique_lock<std::mutex>& lock, const Ready& ready);

    std::mutex m_mutex;
    std::condition_variable_any m_toMake;  // a job waits for a worker
    std::condition_variable_any m_toWrite; // the next job to write is made
    std::condition_variable_any m_room;    // a job is done (room for more, an outcome to take)
    std::deque<std::shared_ptr<Entry>> m_entries; // handed on and not yet taken, in order
    size_t m_nNextToMake = 0;  // index in m_entries of the first job no worker took
    size_t m_nNextToWrite = 0; // index in m_entries of the first job not done (those before it are)
    size_t m_nWeight = 0;      // of the jobs not done
    size_t m_nOpen = 0;        // jobs not done
    bool m_bTargetFailed = false; // a write failed for want of room (the writing thread's)
    // Who waits (a wake-up is sent only where someone waits for it).
    size_t m_nIdleMakers = 0;
    bool m_bWriterWaiting = false;
    size_t m_nRoomWaiters = 0;
    std::vector<std::jthread> m_threads; // last: they run over the members above
};

} // namespace output
