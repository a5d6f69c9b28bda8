#include <gtest/gtest.h>

#include <span>
#include <vector>
#include <zlib.h>

#include "CrcReference.h"
#include "ndb/Crc.h"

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

// The routine carries a state: a CRC continued over consecutive stretches is the CRC of the whole,
// in the file format's form and in the ISO form of zlib's crc32.
TEST(Crc, UpdateChainsInBothForms)
{
    const std::vector<uint8_t> data = RandomBytes(300, 1);
    for (size_t len = 0; len <= data.size(); ++len) {
        const std::span<const uint8_t> all(data.data(), len);
        const size_t third = len / 3;
        ASSERT_EQ(Crc32Update(Crc32Update(0, all.first(third)), all.subspan(third)), ComputeCrc32(all)) << len;
        const uLong iso = crc32(0L, data.data(), static_cast<uInt>(len));
        ASSERT_EQ(ComputeIsoCrc32(all), static_cast<uint32_t>(iso)) << len;
        ASSERT_EQ(ComputeIsoCrc32(all.subspan(third), ComputeIsoCrc32(all.first(third))), static_cast<uint32_t>(iso))
            << len;
    }
}

TEST(Crc, LargeBufferMatchesZlib)
{
    const std::vector<uint8_t> data = RandomBytes(1 << 20, 3);
    EXPECT_EQ(ComputeCrc32(data), ZlibOracle(data.data(), data.size()));
}

} // namespace
