#pragma once
// Buffers and arrays of several megabytes, mapped apart from the heap, and the bringing in of their
// pages ahead of their first writes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

// What LargeArrayAllocator and LargeBuffer hand out and take back (throws std::bad_alloc); `bytes` as
// allocated. An array of 2 MiB or more is mapped on its own (so that it goes back to the system when
// freed); a smaller one comes from the heap.
void* AllocateLargeArray(size_t bytes);
void FreeLargeArray(void* p, size_t bytes) noexcept;
// Bytes held by large arrays now (mapped apart from the heap, so the heap's own counts miss them).
size_t LargeArrayBytes();

// Bytes (not cleared) in a large array (AllocateLargeArray): a buffer that is filled again and
// again (a read-ahead chunk, a cache of file chunks).
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(size_t size); // throws std::bad_alloc

    uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    std::span<uint8_t> span() const { return {m_data.get(), m_size}; }

private:
    struct Free {
        size_t size; // of the array
        void operator()(uint8_t* p) const { FreeLargeArray(p, size); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
};

// Brings in at once the whole pages inside [data, data + bytes), memory about to be written for the
// first time: one call in place of a page fault for every 4 KiB, which in a virtual machine, with
// several threads taking their first faults together, costs several times the copy that fills the
// page. Contents stay as they are; where the system cannot bring pages in ahead, nothing happens.
void BringInPages(const void* data, size_t bytes);

// An allocator for large arrays (hash tables of an index) that are filled as soon as they are made:
// see AllocateLargeArray. Their pages are brought in at once (BringInPages).
template <class T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        void* p = AllocateLargeArray(n * sizeof(T));
        BringInPages(p, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { FreeLargeArray(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Brings in the pages of memory that is about to be written for the first time, on a thread of its
// own, ahead of the thread that writes it: where a first touch is dear (in a virtual machine about
// 10 us a 4 KiB page taken by a fault, a tenth of that brought in with many), a thread that fills a
// large list then finds its pages in place. Only whole pages inside a range are brought in, in the
// order asked for; their contents stay as they are. A range must stay allocated until Forget()
// returns or the warmer is gone. Where the system cannot bring pages in ahead, asking does nothing.
class PageWarmer {
public:
    PageWarmer();
    ~PageWarmer(); // after the step in progress
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // Asks for the pages of [data, data + bytes) after those asked for before.
    void Warm(const void* data, size_t bytes);
    // Drops what is not yet brought in and waits for the step in progress: before memory asked for
    // is released or moved.
    void Forget();
    // Bytes brought in so far.
    size_t WarmedBytes() const;

private:
    void Run(std::stop_token stop);

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::pair<uintptr_t, uintptr_t>> m_ranges; // [first, last) page-aligned, in order
    std::mutex m_step;                                    // held while a step is brought in
    std::atomic<size_t> m_nWarmed = 0;
    std::jthread m_thread; // last: it runs over the members above
};
