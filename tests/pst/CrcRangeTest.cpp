#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "CrcReference.h"
#include "ndb/Crc.h"
#include "ndb/CrcRange.h"

namespace {

using crcref::RandomBytes;

uint32_t Plain(const std::vector<uint8_t>& bytes, size_t begin, size_t end)
{
    return ComputeCrc32(bytes.data() + begin, static_cast<uint32_t>(end - begin));
}

TEST(CrcRange, ShiftEqualsUpdatingOverZeros)
{
    std::mt19937 rng(2);
    const std::vector<uint8_t> zeros(70000, 0);
    for (const size_t n : {0, 1, 7, 8, 15, 16, 255, 256, 257, 4096, 8180, 8191, 8192, 8256, 65535, 65536, 65537, 69999}) {
        for (int trial = 0; trial < 4; ++trial) {
            const uint32_t c = trial == 0 ? 1u : static_cast<uint32_t>(rng());
            ASSERT_EQ(crc::CrcShift(c, n), Crc32Update(c, std::span(zeros.data(), n))) << n << " " << c;
        }
    }
    EXPECT_EQ(crc::CrcShift(0, 123456), 0u);
}

// Shifts beyond one pass of the digit tables compose: Z(c, a + b) == Z(Z(c, a), b).
TEST(CrcRange, HugeShiftsCompose)
{
    const uint64_t big = (uint64_t{1} << 32) + 12345;
    for (const uint32_t c : {1u, 0xDEADBEEFu, 0x80000000u})
        EXPECT_EQ(crc::CrcShift(c, big), crc::CrcShift(crc::CrcShift(c, big - 70000), 70000)) << c;
}

// The prefix states as carry-less remainders, four lanes' folds in one register or one lane's at a
// time (as far as the processor has them), and through tables.
class CrcPrefixWays : public ::testing::TestWithParam<crc::CrcPrefix::Way> {
protected:
    crc::CrcPrefix Prefix(const std::vector<uint8_t>& data) const
    {
        crc::CrcPrefix prefix(data);
        prefix.Use(GetParam());
        return prefix;
    }
};

TEST_P(CrcPrefixWays, EveryRangeOfASmallBuffer)
{
    const std::vector<uint8_t> data = RandomBytes(200, 3);
    crc::CrcPrefix prefix = Prefix(data);
    for (size_t begin = 0; begin <= data.size(); ++begin)
        for (size_t end = begin; end <= data.size(); ++end)
            ASSERT_EQ(prefix.RangeCrc(begin, end), Plain(data, begin, end)) << begin << ".." << end;
}

// Ranges asked for out of order, reaching past the stretch computed so far, across lanes, up to the
// very end.
TEST_P(CrcPrefixWays, RandomRangesOfALargeBuffer)
{
    const std::vector<uint8_t> data = RandomBytes((3 << 20) + 13, 4);
    crc::CrcPrefix prefix = Prefix(data);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const size_t end = rng() % (data.size() + 1);
        const size_t len = i % 2 ? rng() % 8200 : rng() % (end + 1);
        const size_t begin = end - std::min(end, len);
        ASSERT_EQ(prefix.RangeCrc(begin, end), Plain(data, begin, end)) << begin << ".." << end;
    }
    EXPECT_EQ(prefix.RangeCrc(0, data.size()), Plain(data, 0, data.size()));
    EXPECT_EQ(prefix.RangeCrc(data.size(), data.size()), 0u);
}

// The places where a range meets the lanes: on a lane's first or last byte, ending where the next
// lane starts, across one or several lanes, before the first range asked for, and long ranges
// within one lane.
TEST_P(CrcPrefixWays, RangesAtTheLanesBorders)
{
    const std::vector<uint8_t> data = RandomBytes(600 * 1024 + 7, 8);
    constexpr size_t lane = crc::CrcPrefix::kLaneBytes, first = 300 * 1024;
    struct Case {
        size_t begin, end;
    };
    const Case cases[] = {
        {first, first + 5000},                                     // the first range asked for
        {first - 70 * 1024, first - 60 * 1024},                    // before the states
        {first - 64 * 1024, first - 64 * 1024 + 4096},             // where they start
        {first - 64 * 1024 + lane, first},                         // several lanes
        {10 * lane, 11 * lane},                                    // one whole lane
        {10 * lane - 1, 10 * lane + 1},                            // across a border
        {9 * lane + 100, 10 * lane},                               // to the next lane's start
        {10 * lane, 10 * lane + 15},                               // from a lane's start
        {11 * lane - 33, 13 * lane + 33},                          // over a whole lane
        {12 * lane + 64, 12 * lane + 64 + 8183},                   // within a lane, moved by one product
        {12 * lane + 64, 12 * lane + 64 + 8184},                   // the first too long for that
        {12 * lane + 7, 12 * lane + 7 + 20000},
        {data.size() - 8180, data.size()},                         // to the end
        {data.size() - 3, data.size()},
    };
    crc::CrcPrefix prefix = Prefix(data);
    for (const Case& c : cases)
        EXPECT_EQ(prefix.RangeCrc(c.begin, c.end), Plain(data, c.begin, c.end)) << c.begin << ".." << c.end;
}

using Way = crc::CrcPrefix::Way;
const char* WayName(Way way)
{
    return way == Way::Fastest ? "Fastest" : way == Way::Folds ? "Folded" : "Tables";
}
INSTANTIATE_TEST_SUITE_P(Crc, CrcPrefixWays, ::testing::Values(Way::Fastest, Way::Folds, Way::Tables),
                         [](const auto& info) { return WayName(info.param); });

TEST(CrcRange, ResetStartsOverOnOtherBytes)
{
    const std::vector<uint8_t> a = RandomBytes(5000, 6), b = RandomBytes(3000, 7);
    crc::CrcPrefix prefix(a);
    EXPECT_EQ(prefix.RangeCrc(100, 4900), Plain(a, 100, 4900));
    prefix.Reset(b);
    EXPECT_EQ(prefix.size(), b.size());
    EXPECT_EQ(prefix.RangeCrc(17, 2999), Plain(b, 17, 2999));
    prefix.Reset({});
    EXPECT_EQ(prefix.RangeCrc(0, 0), 0u);
}

} // namespace
