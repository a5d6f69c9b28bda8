#pragma once
// Chunks of a file scanned ahead by worker threads and handed over in file order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sched.h>

// The processors this thread may run on (at least one): what sizes the pools of workers.
inline size_t UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? static_cast<size_t>(std::max(CPU_COUNT(&set), 1)) : 1;
}

// The number of worker threads the environment variable `name` asks for (0 to 16), where it is set:
// tests and benchmarks choose a pool's size so.
inline std::optional<size_t> ForcedWorkerCount(const char* name)
{
    const char* forced = std::getenv(name);
    if (!forced || !*forced)
        return std::nullopt;
    return static_cast<size_t>(std::clamp(std::atoi(forced), 0, 16));
}

// Chunks scanned ahead by worker threads and handed in file order to `takers` threads, each of
// which takes every chunk. A few chunks are in flight at a time (`perWorker` for each worker and two
// for each taker), so memory stays the same whatever the size of the file. Without workers the
// sweep's own thread, the only taker, scans each chunk when it takes it.
template <class Chunk>
class ChunkPipeline {
public:
    // How long a taker waits for a chunk before it looks at its stop condition again.
    static constexpr auto kStopPoll = std::chrono::milliseconds(10);
    // Fills a chunk on worker number `worker` (below the number of workers; 0 without workers), which
    // scans one chunk at a time; gives up early once `quit` is set.
    using ScanFn = std::function<void(Chunk&, uint64_t number, size_t worker, const std::atomic<bool>& quit)>;

    ChunkPipeline(uint64_t chunks, size_t workers, ScanFn scan, size_t takers = 1, size_t perWorker = 1)
        : m_scan(std::move(scan)), m_nChunks(chunks), m_nTakers(workers ? takers : 1),
          m_slots(workers ? perWorker * workers + 2 * takers : 1), m_ready(m_slots.size(), 0),
          m_released(m_slots.size(), 0), m_chunkIn(m_slots.size(), 0)
    {
        for (size_t i = 0; i < workers; ++i)
            m_workers.emplace_back([this, i] { Work(i); });
    }
    ~ChunkPipeline()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_workers.clear(); // joins
    }
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // Chunks in flight at most.
    size_t Slots() const { return m_slots.size(); }

    // Chunk `number` (the one after the chunk released last) once it is scanned; null when
    // `stopRequested()` turned true while waiting for it. Takers may move out of the chunk what no
    // other taker reads.
    template <class StopRequested>
    Chunk* Take(uint64_t number, const StopRequested& stopRequested)
    {
        Chunk& slot = m_slots[number % m_slots.size()];
        if (m_workers.empty()) {
            m_scan(slot, number, 0, m_quit);
            return &slot;
        }
        std::unique_lock lock(m_mutex);
        const size_t at = number % m_slots.size();
        while (!m_ready[at] || m_chunkIn[at] != number) {
            if (stopRequested())
                return nullptr;
            m_changed.wait_for(lock, kStopPoll);
        }
        return &slot;
    }
    // One taker is done with chunk `number`; once every taker is, its slot may take a later chunk.
    void Release(uint64_t number)
    {
        {
            const std::lock_guard lock(m_mutex);
            const size_t slot = number % m_slots.size();
            if (++m_released[slot] < m_nTakers)
                return;
            m_released[slot] = 0;
            m_ready[slot] = 0;
            m_nextToTake = number + 1;
        }
        m_changed.notify_all();
    }

private:
    void Work(size_t worker)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] {
                return m_quit || m_nextToScan >= m_nChunks || m_nextToScan < m_nextToTake + m_slots.size();
            });
            if (m_quit || m_nextToScan >= m_nChunks)
                return;
            const uint64_t number = m_nextToScan++;
            lock.unlock();
            m_scan(m_slots[number % m_slots.size()], number, worker, m_quit);
            lock.lock();
            m_ready[number % m_slots.size()] = 1;
            m_chunkIn[number % m_slots.size()] = number;
            m_changed.notify_all();
        }
    }

    ScanFn m_scan;
    const uint64_t m_nChunks;
    const size_t m_nTakers;
    std::vector<Chunk> m_slots;
    std::vector<uint8_t> m_ready;     // per slot: scanned and not yet released by every taker
    std::vector<size_t> m_released;   // per slot: takers done with it
    std::vector<uint64_t> m_chunkIn;  // per slot: the chunk scanned into it last
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nextToScan = 0;
    uint64_t m_nextToTake = 0;
    std::atomic<bool> m_quit = false;
    std::vector<std::jthread> m_workers; // last: joined before the rest goes
};

