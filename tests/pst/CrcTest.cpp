#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <span>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "CrcReference.h"
#include "TestData.h"
#include "ndb/Crc.h"
#include "ndb/CrcTables.h"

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

// The table routine, sixteen bytes a step, that the sweep's prefix states still use.
uint32_t TableCrc(uint32_t crc, std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= 16; left -= 16, p += 16)
        crc = crc::detail::Step16(crc, p);
    return left ? crc::detail::StepBytes(crc, p, left) : crc;
}

// The routine equals the table routine over random lengths up to past the largest block, from any
// state and at any alignment.
TEST(Crc, MatchesTheTableRoutineOverRandomLengths)
{
    const std::vector<uint8_t> data = RandomBytes(70'016, 5);
    std::mt19937 rng(9);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t length = trial < 3 ? std::array<size_t, 3>{0, 70'000, 65'535}[trial] : rng() % 70'001;
        const size_t align = rng() % 16;
        const uint32_t state = trial % 2 ? static_cast<uint32_t>(rng()) : 0;
        const std::span<const uint8_t> bytes(data.data() + align, length);
        ASSERT_EQ(Crc32Update(state, bytes), TableCrc(state, bytes)) << "length " << length << " state " << state;
    }
}

// Known values: the byte-wise table of the file format's CRC (the CRC of one byte from state 0), the
// check value of the ISO form, and the dwCRC of a page as a writer of the format leaves it.
TEST(Crc, KnownVectors)
{
    const std::pair<uint8_t, uint32_t> table[] = {
        {0x00, 0x00000000u}, {0x01, 0x77073096u}, {0x02, 0xEE0E612Cu}, {0x03, 0x990951BAu}, {0xFF, 0x2D02EF8Du}};
    for (const auto& [byte, crc] : table)
        EXPECT_EQ(ComputeCrc32(&byte, 1), crc) << int(byte);
    const std::string_view check = "123456789";
    const std::span<const uint8_t> digits(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(ComputeIsoCrc32(digits), 0xCBF43926u);
    EXPECT_EQ(ComputeCrc32(digits), ZlibOracle(digits.data(), digits.size()));
}

// The header CRCs of real Unicode files: dwCRCPartial (offset 4) over the 471 bytes from offset 8,
// dwCRCFull (offset 0x20C) over the 516 bytes from offset 8.
TEST(Crc, HeaderCrcsOfRealFiles)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    for (const char* name : {"aspose-net__SampleOstFile.ost", "groupdocs-2mb__sample.pst"}) {
        std::ifstream f(testdata::File(name), std::ios::binary);
        std::vector<uint8_t> header(0x210);
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size())))
            << name;
        const std::span<const uint8_t> bytes(header);
        EXPECT_EQ(ComputeCrc32(bytes.subspan(8, 471)), le::U32(header.data() + 4)) << name;
        EXPECT_EQ(ComputeCrc32(bytes.subspan(8, 516)), le::U32(header.data() + 0x20C)) << name;
    }
}

TEST(Crc, LargeBufferMatchesZlib)
{
    const std::vector<uint8_t> data = RandomBytes(1 << 20, 3);
    EXPECT_EQ(ComputeCrc32(data), ZlibOracle(data.data(), data.size()));
}

} // namespace
