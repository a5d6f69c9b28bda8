// The changed occurrences of a stored recurrence: read, and dropped when their items do not come
// with the series.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecurrenceBlob.h"

namespace {

using recovery::RecurrenceException;

constexpr uint32_t kDay = 24 * 60;
constexpr uint64_t kTicksPerMinute = 600000000ULL;
// A whole multiple of kDay, so minutes of a day are simply added: kMonday + 7 * kDay + 540 is
// 09:00 a week later, and dividing by kDay and multiplying back gives that day's first minute.
constexpr uint32_t kMonday = 213000 * kDay; // a day's first minute since 1601

struct Change {
    uint32_t start, originalStart;
    const char* subject;  // nullptr: not changed
    const char* location; // nullptr: not changed
    bool busy;
};

class Blob {
public:
    void U16(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text8(const char* s)
    {
        const auto n = static_cast<uint32_t>(std::char_traits<char>::length(s));
        // Two counts come before the 8-bit text, the length plus one and then the length: "Moved"
        // gives 6, 5 and five bytes, with no closing zero.
        U16(n + 1);
        U16(n);
        bytes.insert(bytes.end(), s, s + n);
    }
    void Text16(const char* s)
    {
        const auto n = static_cast<uint32_t>(std::char_traits<char>::length(s));
        U16(n);
        // The wide text has a single count, in code units. Each char is widened through uint8_t,
        // so only one-byte characters can be given.
        for (uint32_t i = 0; i < n; ++i)
            U16(static_cast<uint8_t>(s[i]));
    }
    std::vector<uint8_t> bytes;
};

// A weekly series on Mondays (pattern type 1) with `deleted` occurrences and `changes`, written by
// `writerVersion` (0x3009 and later: each extended entry has its change highlight).
std::vector<uint8_t> WeeklySeries(const std::vector<uint32_t>& deleted, const std::vector<Change>& changes,
                                  uint32_t writerVersion = 0x3009)
{
    Blob b;
    b.U16(0x3004); b.U16(0x3004); b.U16(0x200B); b.U16(0x0001); b.U16(0);
    b.U32(0); b.U32(1); b.U32(0);
    b.U32(0x02);                            // Mondays
    b.U32(0x2023); b.U32(10); b.U32(1);     // no end
    std::vector<uint32_t> deletedDates = deleted;
    // A changed occurrence is also listed among the deleted dates, under the day it replaces.
    // Dropping a change therefore has to take its date out of both lists.
    for (const Change& c : changes)
        deletedDates.push_back(c.originalStart / kDay * kDay);
    b.U32(static_cast<uint32_t>(deletedDates.size()));
    for (const uint32_t d : deletedDates)
        b.U32(d);
    b.U32(static_cast<uint32_t>(changes.size()));
    // This list holds the new days, not the replaced ones: an occurrence moved from day 14 to day
    // 15 puts day 14 in the list above and day 15 here.
    for (const Change& c : changes)
        b.U32(c.start / kDay * kDay);
    b.U32(kMonday); b.U32(0x5AE980DF);
    b.U32(0x3006); b.U32(writerVersion); b.U32(540); b.U32(570);
    b.U16(static_cast<uint32_t>(changes.size()));
    for (const Change& c : changes) {
        b.U32(c.start); b.U32(c.start + 30); b.U32(c.originalStart);
        // The flags announce which optional fields follow, in the order of their bits: 0x01
        // subject, 0x04 reminder, 0x10 location, 0x20 busy. A change with both texts and busy has
        // 0x35; one with nothing changed still has 0x04 and its reminder.
        b.U16((c.subject ? 0x01 : 0) | (c.location ? 0x10 : 0) | (c.busy ? 0x20 : 0) | 0x04);
        if (c.subject)
            b.Text8(c.subject);
        b.U32(15); // reminder delta
        if (c.location)
            b.Text8(c.location);
        if (c.busy)
            b.U32(3);
    }
    b.U32(0);
    for (const Change& c : changes) {
        // Eight bytes more for each change from this version on. A reader that ignored the
        // writer's version would lose its place in the entries that follow.
        if (writerVersion >= 0x3009) {
            b.U32(4);
            b.U32(0);
        }
        b.U32(0);
        // The times and wide texts are repeated only when a text changed; a busy change alone adds
        // nothing here.
        if (c.subject || c.location) {
            b.U32(c.start); b.U32(c.start + 30); b.U32(c.originalStart);
            if (c.subject)
                b.Text16(c.subject);
            if (c.location)
                b.Text16(c.location);
            b.U32(0);
        }
    }
    b.U32(0);
    return b.bytes;
}

// Widened before multiplying, since the product is far beyond 32 bits.
uint64_t FileTimeOfMinutes(uint32_t minutes) { return uint64_t{minutes} * kTicksPerMinute; }

TEST(RecurrenceBlob, TheChangedOccurrencesAreRead)
{
    const Change moved{kMonday + 7 * kDay + 600, kMonday + 7 * kDay + 540, "Moved", "Room 2", true};
    // Moved to the next day at the same hour, so its new day and its replaced day differ.
    const Change quiet{kMonday + 15 * kDay + 540, kMonday + 14 * kDay + 540, nullptr, nullptr, false};
    for (const uint32_t version : {0x3008u, 0x3009u}) {
        // Day 21 is deleted without being changed, so it must not be counted among the two
        // results.
        const auto read = recovery::RecurrenceExceptions(WeeklySeries({kMonday + 21 * kDay}, {moved, quiet}, version));
        ASSERT_TRUE(read) << version;
        ASSERT_EQ(read->size(), 2u) << version;
        EXPECT_EQ((*read)[0].start, moved.start);
        EXPECT_EQ((*read)[0].originalStart, moved.originalStart);
        EXPECT_EQ((*read)[1].originalStart, quiet.originalStart);
    }
    // Cut anywhere, the blob is not read.
    const std::vector<uint8_t> whole = WeeklySeries({}, {moved, quiet});
    // The cuts fall after the five leading 16-bit fields, inside the list of changed days, inside
    // the wide "Room 2" and inside the closing zero field.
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

    // An empty result here means that nothing had to be dropped.
    EXPECT_FALSE(recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(first), utc(second), utc(third)}))
        << "every changed occurrence came: the recurrence stays as read";

    // The starts come in another order than in the series; the changes left must keep the order of
    // the series.
    const auto fixed = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(third), utc(first)});
    ASSERT_TRUE(fixed);
    const auto left = recovery::RecurrenceExceptions(*fixed);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 2u);
    EXPECT_EQ((*left)[0].originalStart, first.originalStart);
    EXPECT_EQ((*left)[1].originalStart, third.originalStart);
    // The dropped one is neither changed nor deleted any more: its series shows it again.
    EXPECT_EQ(*fixed, WeeklySeries({kMonday + 21 * kDay}, {first, third}));

    // With no items at all every change goes, but day 21, deleted in its own right, stays deleted.
    const auto none = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, WeeklySeries({kMonday + 21 * kDay}, {}));
    // A replaced start far from every listed one pairs with none.
    const auto far = recovery::WithoutMissingExceptions(series, std::vector<uint64_t>{utc(first) + FileTimeOfMinutes(3 * kDay)});
    // The start given is day 10 at 07:00, more than two days from the nearest replaced start,
    // whereas the two-hour clock difference above still pairs.
    ASSERT_TRUE(far);
    EXPECT_EQ(*far, WeeklySeries({kMonday + 21 * kDay}, {}));
}

} // namespace
