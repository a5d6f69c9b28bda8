// A process that runs the web engine takes every sized delete as an unsized one: the engine gives
// some blocks a size that is not theirs (see EngineDelete.cpp), which tcmalloc would trust.
#include <gtest/gtest.h>

#include <cstddef>
#include <dlfcn.h>
#include <new>

namespace {

TEST(EngineDelete, TheProcessSizedDeleteIsOursAndIgnoresTheSizeItIsGiven)
{
    // The engine's library finds the sized delete among the program's dynamic symbols.
    using SizedDelete = void (*)(void*, std::size_t) noexcept;
    const SizedDelete ours = &::operator delete;
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "_ZdlPvm"), reinterpret_cast<void*>(ours));

    // An 88-byte block given back as 24 bytes, as the engine does when it destroys a page: an
    // allocator that trusted the size would hand it out again for the next 24-byte request.
    void* block = ::operator new(88);
    ::operator delete(block, 24);
    void* next = ::operator new(24);
    EXPECT_NE(next, block);
    ::operator delete(next);
}

} // namespace
