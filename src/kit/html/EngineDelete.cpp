// The web engine deletes some of its objects with a size that is not theirs: destroying a page
// (WebContentsAdapter's destructor) hands an 88-byte block to the sized operator delete as a 24-byte
// one, which the address sanitizer reports on a program that only makes and destroys a page. The
// system allocator ignores the size; tcmalloc, which the program runs on, trusts it and files the
// block under the smaller size class, so its books of that span go wrong and the heap is corrupted
// later, at random, often at the process's end. In a process that runs the engine every sized delete
// is therefore an unsized one: the allocator looks the block's size up itself.
//
// These replace the global sized forms for the whole process (the engine's library calls them
// through the program's dynamic symbols). HtmlView.cpp refers to KeepEngineDelete, so that this file
// is linked into every program that shows HTML.
#include <cstddef>
#include <new>

#include "HtmlView.h"

// The unsized forms stay the allocator's own, which is the point: the compiler's wish to see them
// replaced together with the sized ones does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"

void operator delete(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    ::operator delete[](block);
}

void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
{
    ::operator delete(block, alignment);
}

void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept
{
    ::operator delete[](block, alignment);
}

#pragma GCC diagnostic pop

namespace kit {

void KeepEngineDelete() {}

} // namespace kit
