#include "LargeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {
constexpr size_t kLargePage = 2 * 1024 * 1024;
}

LargeBuffer::LargeBuffer(size_t size) : m_size(size)
{
    if (size == 0)
        return;
    void* p = nullptr;
    if (::posix_memalign(&p, kLargePage, size) != 0)
        throw std::bad_alloc();
    m_data.reset(static_cast<uint8_t*>(p));
    // Only whole large pages are offered: a part page at the end stays in small pages, so that the
    // buffer holds no more memory than its size. A request: without large pages nothing changes.
    if (const size_t whole = size / kLargePage * kLargePage; whole > 0)
        ::madvise(p, whole, MADV_HUGEPAGE);
}

void LargeBuffer::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

void OfferLargePages(const void* data, size_t bytes)
{
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kLargePage - 1) / kLargePage * kLargePage;
    const uintptr_t last = (begin + bytes) / kLargePage * kLargePage;
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* AllocateLargeArray(size_t bytes, size_t alignment)
{
    const bool large = bytes >= kLargePage;
    void* p = nullptr;
    if (::posix_memalign(&p, large ? kLargePage : std::max(alignment, sizeof(void*)), std::max<size_t>(bytes, 1)) != 0)
        throw std::bad_alloc();
    if (large)
        OfferLargePages(p, bytes);
    return p;
}

void FreeLargeArray(void* p) noexcept
{
    std::free(p);
}
