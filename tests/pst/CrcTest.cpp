#include <gtest/gtest.h>

#include <vector>

#include "CrcReference.h"
#include "PstReadHelper.h"

namespace {

using crcref::RandomBytes;
using crcref::ZlibOracle;

TEST(Crc, EmptyRangeIsZero)
{
    const uint8_t byte = 0xAB;
    EXPECT_EQ(ComputeCrc32(&byte, 0), 0u);
    EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);
}

TEST(Crc, MatchesZlibAtEveryAlignmentAndShortLength)
{
    const std::vector<uint8_t> data = RandomBytes(128, 7);
    for (size_t align = 0; align < 8; ++align) {
        for (uint32_t len = 0; len <= 100; ++len) {
            const uint8_t* p = data.data() + align;
            ASSERT_EQ(ComputeCrc32(p, len), ZlibOracle(p, len)) << "alignment " << align << " length " << len;
        }
    }
}

TEST(Crc, SameBytesGiveSameCrcAtAnyAlignment)
{
    const std::vector<uint8_t> data = RandomBytes(77, 11);
    const uint32_t expected = ComputeCrc32(data);
    std::vector<uint8_t> shifted(data.size() + 8);
    for (size_t align = 0; align < 8; ++align) {
        std::copy(data.begin(), data.end(), shifted.begin() + static_cast<ptrdiff_t>(align));
        EXPECT_EQ(ComputeCrc32(shifted.data() + align, static_cast<uint32_t>(data.size())), expected) << align;
    }
}

TEST(Crc, LargeBufferMatchesZlib)
{
    const std::vector<uint8_t> data = RandomBytes(1 << 20, 3);
    EXPECT_EQ(ComputeCrc32(data), ZlibOracle(data.data(), data.size()));
}

} // namespace
