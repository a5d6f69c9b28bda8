// Large arrays: a vector through LargePageAllocator holds what it is given at every size, an array
// of a large page or more starts on a large page and is counted while it lives, and nothing stays
// counted once it is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "LargeBuffer.h"

namespace {

constexpr size_t kLargePage = 2 * 1024 * 1024;

using LargeVector = std::vector<uint64_t, LargePageAllocator<uint64_t>>;

TEST(LargePageAllocatorTest, HoldsItsElementsAndCountsOnlyLargeArraysWhileTheyLive)
{
    struct Case {
        const char* name;
        size_t elements;
        bool large;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"a few", 100, false},
        {"just below a large page", kLargePage / 8 - 1, false},
        {"one large page", kLargePage / 8, true},
        {"a large page and a part", kLargePage / 8 * 3 / 2 + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LargeArrayBytes();
        {
            LargeVector v(c.elements, 0);
            std::iota(v.begin(), v.end(), uint64_t{1});
            if (c.large) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % kLargePage, 0u);
                EXPECT_GE(LargeArrayBytes(), before + c.elements * sizeof(uint64_t));
            } else {
                EXPECT_EQ(LargeArrayBytes(), before);
            }
            // Grown into a larger array, every element is still there.
            v.resize(c.elements + kLargePage / 8, 7);
            for (size_t i = 0; i < c.elements; ++i)
                ASSERT_EQ(v[i], i + 1) << "element " << i;
            EXPECT_EQ(v.back(), 7u);
        }
        EXPECT_EQ(LargeArrayBytes(), before);
    }
}

} // namespace
