#pragma once
// The planner's plain types: its layouts, its options and its wall-clock time. Times are wall-clock
// times (what the clock on the wall showed, with no zone): a QDateTime's date and time are taken as
// they stand, whatever its time spec.
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <array>
#include <cstdint>

enum class PlannerViewType { Day = 0, WorkWeek = 1, Week = 2, Month = 3 };

// Minutes per time slot of the day layouts, by time scale 0..10.
inline constexpr std::array<int, 11> kPlannerScaleMinutes = {60, 30, 20, 15, 10, 6, 5, 4, 3, 2, 1};
inline int MinutesPerSlot(int scale)
{
    return scale >= 0 && scale < static_cast<int>(kPlannerScaleMinutes.size()) ? kPlannerScaleMinutes[static_cast<size_t>(scale)]
                                                                               : 60;
}

struct PlannerWeekFlags {
    bool showEndTime = true;
    bool clockIcons = false; // the start and end drawn as small clocks instead of text
};

struct PlannerMonthFlags {
    bool showEndTime = true;
    bool clockIcons = false;
    bool compressWeekend = true; // Saturday and Sunday share one column
};

// Tool tips of appointments: 0 none, 1 the text, 2 the text, the location and the times.
enum PlannerToolTips { PlannerToolTipsOff = 0, PlannerToolTipsText = 1, PlannerToolTipsFull = 2 };

struct PlannerOptions {
    QColor background = QColor(255, 255, 255);
    int firstDayOfWeek = 0; // 0 Sunday .. 6 Saturday
    double workStart = 9.0; // hours
    double workEnd = 18.0;
    int firstHour = 0; // the day layouts' hour range, both ends shown
    int lastHour = 23;
    int timeScale = 0; // 0..10, see kPlannerScaleMinutes
    PlannerWeekFlags week;
    PlannerMonthFlags month;
    int toolTips = PlannerToolTipsFull;
    uint32_t drawFlags = 0; // the look's own drawing switches, kept for the caller
};

// Wall-clock seconds: the Julian day times 86,400 plus the seconds of the day.
using PlannerTime = int64_t;
inline constexpr PlannerTime kSecondsPerDay = 86400;

inline PlannerTime PlannerTimeOf(const QDate& day) { return day.toJulianDay() * kSecondsPerDay; }
inline PlannerTime PlannerTimeOf(const QDateTime& time)
{
    return PlannerTimeOf(time.date()) + time.time().msecsSinceStartOfDay() / 1000;
}
inline QDate PlannerDayOf(PlannerTime t)
{
    const int64_t day = t >= 0 ? t / kSecondsPerDay : -((-t + kSecondsPerDay - 1) / kSecondsPerDay);
    return QDate::fromJulianDay(day);
}
inline QDateTime PlannerDateTimeOf(PlannerTime t)
{
    const QDate day = PlannerDayOf(t);
    const int64_t seconds = t - PlannerTimeOf(day);
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(static_cast<int>(seconds * 1000)));
}
// The first day of the week that holds `day`, weeks beginning on `firstDayOfWeek` (0 Sunday).
inline QDate PlannerWeekStart(const QDate& day, int firstDayOfWeek)
{
    const int weekday = day.dayOfWeek() % 7; // 0 Sunday
    return day.addDays(-((weekday - firstDayOfWeek + 7) % 7));
}
