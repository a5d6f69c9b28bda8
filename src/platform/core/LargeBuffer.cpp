#include "LargeBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Arrays of this size or more are mapped on their own: freed, they go back to the system at once.
constexpr size_t kOwnMapping = 2 * 1024 * 1024;

// Bytes mapped for large arrays, page-rounded (LargeArrayBytes).
std::atomic<size_t> g_largeArrayBytes{0};

size_t PageRounded(size_t bytes)
{
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
} // namespace

LargeBuffer::LargeBuffer(size_t size)
    : m_data(size ? static_cast<uint8_t*>(AllocateLargeArray(size)) : nullptr, Free{size}), m_size(size)
{
}

// Large arrays take the system's ordinary pages. Large pages were asked for once (fewer faults and
// translation misses), but a request for them is met by clearing 2 MiB at a time of memory that
// was not in use, and on a machine whose memory the page cache holds, or in a virtual machine
// whose host gives that memory back only when it is touched, that cost up to a second and a half
// for a 128 MiB chunk cache: more than a whole load of a 100,000-mail store on one processor. The
// faults of small pages are saved instead by bringing them in many at a time (BringInPages).
void* AllocateLargeArray(size_t bytes)
{
    if (bytes < kOwnMapping) {
        void* p = std::malloc(std::max<size_t>(bytes, 1));
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    const size_t size = PageRounded(bytes);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    g_largeArrayBytes += size;
    return p;
}

void FreeLargeArray(void* p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kOwnMapping) {
        std::free(p);
        return;
    }
    const size_t size = PageRounded(bytes);
    ::munmap(p, size);
    g_largeArrayBytes -= size;
}

size_t LargeArrayBytes()
{
    return g_largeArrayBytes.load();
}

namespace {
// A range is brought in 2 MiB at a time, so that Forget() waits for at most that much.
constexpr size_t kWarmStep = 2 * 1024 * 1024;

// Faults the pages of [at, at + bytes) in as a write would, without writing: 0 or the error.
int Populate(uintptr_t at, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    return ::madvise(reinterpret_cast<void*>(at), bytes, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
#else
    (void)at;
    (void)bytes;
    return EINVAL;
#endif
}

// The whole pages inside [data, data + bytes): their first byte and the end of the last (equal when
// there is none).
std::pair<uintptr_t, uintptr_t> WholePages(const void* data, size_t bytes)
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + page - 1) / page * page, last = (begin + bytes) / page * page;
    return {first, std::max(first, last)};
}
} // namespace

void BringInPages(const void* data, size_t bytes)
{
    if (const auto [first, last] = WholePages(data, bytes); first < last)
        Populate(first, last - first);
}

PageWarmer::PageWarmer() : m_thread([this](std::stop_token stop) { Run(stop); }) {}

PageWarmer::~PageWarmer()
{
    m_thread.request_stop();
    m_wake.notify_all();
}

void PageWarmer::Warm(const void* data, size_t bytes)
{
    const auto [first, last] = WholePages(data, bytes);
    if (first == last)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_ranges.emplace_back(first, last);
    }
    m_wake.notify_one();
}

void PageWarmer::Forget()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ranges.clear();
    }
    const std::lock_guard step(m_step);
}

size_t PageWarmer::WarmedBytes() const
{
    return m_nWarmed.load();
}

void PageWarmer::Run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (m_wake.wait(lock, stop, [this] { return !m_ranges.empty(); })) {
        auto& [first, last] = m_ranges.front();
        const uintptr_t at = first;
        const uintptr_t end = std::min<uintptr_t>(last, (at / kWarmStep + 1) * kWarmStep);
        first = end;
        if (first == last)
            m_ranges.pop_front();
        // The step is taken before the list is let go, so that Forget() waits for it.
        std::unique_lock step(m_step);
        lock.unlock();
        const int error = Populate(at, end - at);
        if (error == 0)
            m_nWarmed += end - at;
        step.unlock();
        lock.lock();
        if (error == EINVAL)
            m_ranges.clear(); // a system without it
    }
}
