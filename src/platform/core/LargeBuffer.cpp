#include "LargeBuffer.h"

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
