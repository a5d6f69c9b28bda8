// The changed occurrences of a stored recurrence: read, and dropped when their items do not come
// with the series.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecurrenceBlob.h"
#include "RecurrenceBlobFixture.h"

namespace {

using recovery::RecurrenceException;
using testsupport::Change;
using testsupport::WeeklySeries;

constexpr uint32_t kDay = testsupport::kMinutesPerDay;
constexpr uint64_t kTicksPerMinute = 600000000ULL;
constexpr uint32_t kMonday = testsupport::kSeriesMonday;

uint64_t FileTimeOfMinutes(uint32_t minutes) { return uint64_t{minutes} * kTicksPerMinute; }

TEST(RecurrenceBlob, TheChangedOccurrencesAreRead)
{
    const Change moved{kMonday + 7 * kDay + 600, kMonday + 7 * kDay + 540, "Moved", "Room 2", true};
    const Change quiet{kMonday + 15 * kDay + 540, kMonday + 14 * kDay + 540, nullptr, nullptr, false};
    for (const uint32_t version : {0x3008u, 0x3009u}) {
        const auto read = recovery::RecurrenceExceptions(WeeklySeries({kMonday + 21 * kDay}, {moved, quiet}, version));
        ASSERT_TRUE(read) << version;
        ASSERT_EQ(read->size(), 2u) << version;
        EXPECT_EQ((*read)[0].start, moved.start);
        EXPECT_EQ((*read)[0].originalStart, moved.originalStart);
        EXPECT_EQ((*read)[1].originalStart, quiet.originalStart);
    }
    // Cut anywhere, the blob is not read.
    const std::vector<uint8_t> whole = WeeklySeries({}, {moved, quiet});
    for (size_t cut : {size_t{10}, size_t{60}, whole.size() - 30, whole.size() - 1})
        EXPECT_FALSE(recovery::RecurrenceExceptions(std::span(whole).first(cut))) << cut;
}

TEST(RecurrenceBlob, OccurrencesWithoutTheirItemsAreDropped)
{
    const Change first{kMonday + 7 * kDay + 600, kMonday + 7 * kDay + 540, "Moved", nullptr, false};
    const Change second{kMonday + 15 * kDay + 540, kMonday + 14 * kDay + 540, nullptr, "Room 9", true};
    const Change third{kMonday + 28 * kDay + 560, kMonday + 28 * kDay + 540, nullptr, nullptr, true};
    const std::vector<uint8_t> series = WeeklySeries({kMonday + 21 * kDay}, {first, second, third});
    // The items' replaced starts are UTC; the series' clock here runs two hours ahead.
    auto utc = [](const Change& c) { return FileTimeOfMinutes(c.originalStart - 120); };

    EXPECT_FALSE(recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(first), utc(second), utc(third)}))
        << "every changed occurrence came: the recurrence stays as read";

    const auto fixed = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(third), utc(first)});
    ASSERT_TRUE(fixed);
    const auto left = recovery::RecurrenceExceptions(*fixed);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 2u);
    EXPECT_EQ((*left)[0].originalStart, first.originalStart);
    EXPECT_EQ((*left)[1].originalStart, third.originalStart);
    // The dropped one is neither changed nor deleted any more: its series shows it again.
    EXPECT_EQ(*fixed, WeeklySeries({kMonday + 21 * kDay}, {first, third}));

    const auto none = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, WeeklySeries({kMonday + 21 * kDay}, {}));
    // A replaced start far from every listed one pairs with none.
    const auto far = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(first) + FileTimeOfMinutes(3 * kDay)});
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, WeeklySeries({kMonday + 21 * kDay}, {}));
}

} // namespace
