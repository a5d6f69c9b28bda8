#pragma once
// The heap's count of bytes in use, from whichever allocator the benchmark runs on: tcmalloc when it
// is linked in (the normal build), else glibc's.
#include <cstddef>
#include <cstdint>

#include <malloc.h>

extern "C" {
// tcmalloc's own accounting; null when the process runs on glibc's allocator.
int MallocExtension_GetNumericProperty(const char* property, size_t* value) __attribute__((weak));
void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
}

// Bytes handed out by the heap and not yet freed, whatever its fragmentation.
inline int64_t HeapBytesInUse()
{
    size_t bytes = 0;
    if (MallocExtension_GetNumericProperty &&
        MallocExtension_GetNumericProperty("generic.current_allocated_bytes", &bytes))
        return static_cast<int64_t>(bytes);
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Hands the heap's free memory back to the system, so that the resident size counts what is in use.
inline void ReleaseFreeHeap()
{
    if (MallocExtension_ReleaseFreeMemory)
        MallocExtension_ReleaseFreeMemory();
    malloc_trim(0);
}
