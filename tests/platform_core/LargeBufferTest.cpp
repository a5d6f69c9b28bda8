// Large arrays: a vector through LargeArrayAllocator holds what it is given at every size, an array
// of 2 MiB or more is counted while it lives, and nothing stays counted once it is gone. The page warmer brings whole pages in and leaves what they hold alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "LargeBuffer.h"

namespace {

constexpr size_t kOwnMapping = 2 * 1024 * 1024; // an array of this size or more is mapped apart

using LargeVector = std::vector<uint64_t, LargeArrayAllocator<uint64_t>>;

TEST(LargeArrayAllocatorTest, HoldsItsElementsAndCountsOnlyLargeArraysWhileTheyLive)
{
    struct Case {
        const char* name;
        size_t elements;
        bool large;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"a few", 100, false},
        {"just below its own mapping", kOwnMapping / 8 - 1, false},
        {"its own mapping", kOwnMapping / 8, true},
        {"its own mapping and a part", kOwnMapping / 8 * 3 / 2 + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LargeArrayBytes();
        {
            LargeVector v(c.elements, 0);
            std::iota(v.begin(), v.end(), uint64_t{1});
            if (c.large) {
                EXPECT_GE(LargeArrayBytes(), before + c.elements * sizeof(uint64_t));
            } else {
                EXPECT_EQ(LargeArrayBytes(), before);
            }
            // Grown into a larger array, every element is still there.
            v.resize(c.elements + kOwnMapping / 8, 7);
            for (size_t i = 0; i < c.elements; ++i)
                ASSERT_EQ(v[i], i + 1) << "element " << i;
            EXPECT_EQ(v.back(), 7u);
        }
        EXPECT_EQ(LargeArrayBytes(), before);
    }
}

// Pages of a fresh mapping that are in memory.
size_t ResidentPages(const uint8_t* data, size_t bytes)
{
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(bytes / page);
    if (::mincore(const_cast<uint8_t*>(data), bytes, in.data()) != 0)
        return 0;
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST(PageWarmerTest, BringsInTheWholePagesAskedForAndLeavesTheirBytesAlone)
{
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 64;
    void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<uint8_t*>(mapped);
    ::madvise(mapped, pages * page, MADV_NOHUGEPAGE); // page by page, whatever the system's default
    if (::madvise(bytes + page, page, MADV_POPULATE_WRITE) != 0) {
        ::munmap(mapped, pages * page);
        GTEST_SKIP() << "the system cannot bring pages in ahead";
    }
    std::fill(bytes, bytes + page / 2, uint8_t{0x5A}); // the first page holds something already
    {
        PageWarmer warmer;
        // Whole pages inside the ranges only: the part pages at either end of the second are left.
        warmer.Warm(bytes, 8 * page);
        warmer.Warm(bytes + 20 * page + 1, 10 * page);
        warmer.Warm(bytes + 40 * page, page - 1); // no whole page
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (warmer.WarmedBytes() < 17 * page && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(warmer.WarmedBytes(), 17 * page);
    }
    EXPECT_EQ(ResidentPages(bytes, 8 * page), 8u);
    EXPECT_EQ(ResidentPages(bytes + 21 * page, 9 * page), 9u);
    EXPECT_EQ(ResidentPages(bytes + 30 * page, 34 * page), 0u);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[page / 2 - 1], 0x5A);
    EXPECT_TRUE(std::all_of(bytes + page / 2, bytes + 8 * page, [](uint8_t b) { return b == 0; }));
    ::munmap(mapped, pages * page);
}

// Forget() leaves nothing in progress: memory asked for may be released as soon as it returns, and
// what was dropped is never brought in.
TEST(PageWarmerTest, ForgetLeavesNothingInProgress)
{
    const size_t bytes = size_t{64} << 20;
    PageWarmer warmer;
    for (int round = 0; round < 4; ++round) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        ::madvise(mapped, bytes, MADV_NOHUGEPAGE);
        warmer.Warm(mapped, bytes);
        warmer.Forget();
        const size_t warmed = warmer.WarmedBytes();
        EXPECT_LT(warmed, (round + 1) * bytes);
        ::munmap(mapped, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(warmer.WarmedBytes(), warmed) << "round " << round;
    }
}

} // namespace
