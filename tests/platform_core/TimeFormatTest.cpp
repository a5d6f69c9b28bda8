// The long date and time form: names, commas, and which numbers keep their leading zeros.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "TimeFormat.h"

namespace {

struct LongDateCase {
    const char* name;
    int year, mon, mday, wday, hour, min, sec;
    const char* expected;
};

struct tm MakeTm(const LongDateCase& c)
{
    struct tm t {};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_wday = c.wday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    return t;
}

TEST(TimeFormatTest, LongDateTimeForms)
{
    const LongDateCase cases[] = {
        {"documented example", 1995, 2, 14, 2, 12, 41, 29, "Tuesday, March 14, 1995, 12:41:29"},
        {"single-digit day, time keeps zeros", 2026, 0, 4, 0, 9, 5, 7, "Sunday, January 4, 2026, 09:05:07"},
        {"midnight", 2000, 1, 29, 2, 0, 0, 0, "Tuesday, February 29, 2000, 00:00:00"},
        {"last names of the tables", 2026, 11, 26, 6, 23, 59, 59, "Saturday, December 26, 2026, 23:59:59"},
        {"year below 1000 without zeros", 999, 6, 1, 1, 1, 2, 3, "Monday, July 1, 999, 01:02:03"},
        {"weekday out of range", 2026, 4, 1, 7, 10, 0, 0, ", May 1, 2026, 10:00:00"},
        {"month out of range", 2026, -1, 1, 5, 10, 0, 0, "Friday,  1, 2026, 10:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLongDateTime(MakeTm(c)).ToUtf8(), c.expected) << c.name;
}

// The names are English whatever the process's locale says.
TEST(TimeFormatTest, MatchesLocaltimeOfAKnownInstant)
{
    const time_t instant = 1781361005; // 2026-06-13 14:30:05 UTC, a Saturday
    struct tm t {};
    gmtime_r(&instant, &t);
    EXPECT_EQ(FormatLongDateTime(t).ToUtf8(), "Saturday, June 13, 2026, 14:30:05");
}

// The local-time form, which the scan file's name, the log and the saved copies share, is the same
// text in the zone in force: a summer instant in summer time, a winter one in winter time.
TEST(TimeFormatTest, LocalFormFollowsTheZone)
{
    std::optional<std::string> saved;
    if (const char* tz = std::getenv("TZ"))
        saved = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const std::string summer = FormatLocalLongDateTime(1781361005).ToUtf8(); // 2026-06-13 14:30:05 UTC
    const std::string winter = FormatLocalLongDateTime(1796567405).ToUtf8(); // 2026-12-06 14:30:05 UTC
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(summer, "Saturday, June 13, 2026, 16:30:05");
    EXPECT_EQ(winter, "Sunday, December 6, 2026, 15:30:05");
}

} // namespace
