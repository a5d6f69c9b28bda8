/*
 * Turns C times, FILETIMEs and OLE dates into local dates or English text. Both converters to
 * QDateTime go through UTC milliseconds since 1970 and check the range before Qt converts to local
 * time. The two OLE functions are not inverses outside UTC: OleDateToLocal reads its number as
 * UTC, while LocalToOleDate stores the wall clock time.
 */
#include "TimeFormat.h"

#include <QString>
#include <array>

namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

template <size_t N>
QString Name(const std::array<const char*, N>& names, int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? QString::fromLatin1(names[static_cast<size_t>(index)])
                                                        : QString();
}

QString TwoDigits(int value)
{
    // Pads but never cuts: 7 gives 07, and 123 stays 123.
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

CString FormatLongDateTime(const struct tm& time)
{
    // Each arg call fills the lowest-numbered markers still left, so the calls must keep the order
    // of the text.
    return CString(QStringLiteral("%1, %2 %3, %4, %5:%6:%7")
                       .arg(Name(kWeekdays, time.tm_wday), Name(kMonths, time.tm_mon))
                       .arg(time.tm_mday)
                       .arg(1900LL + time.tm_year)
                       .arg(TwoDigits(time.tm_hour), TwoDigits(time.tm_min), TwoDigits(time.tm_sec)));
}

CString FormatLocalLongDateTime(std::time_t t)
{
    struct tm local {};
    if (!localtime_r(&t, &local))
        return CString();
    return FormatLongDateTime(local);
}

namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01, and milliseconds from 1899-12-30 to 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr double kOleUnixEpochDays = 25569.0;
constexpr double kMsPerDay = 86400000.0;
// Year 1601 to 9999 in milliseconds around 1970 covers every date a mailbox holds.
constexpr int64_t kMaxAbsMs = 253402300800000LL;

} // namespace

QDateTime FileTimeToLocal(uint64_t ft)
{
    if (ft == 0)
        return {};
    // Milliseconds since 1970, negative before it; the division rounds toward minus infinity.
    const int64_t ticks = ft >= kFileTimeUnixEpoch ? static_cast<int64_t>((ft - kFileTimeUnixEpoch) / 10000)
                                                   : -static_cast<int64_t>((kFileTimeUnixEpoch - ft + 9999) / 10000);
    // One 100-ns step before 1970 gives -1 ms, not 0. The largest FILETIME still fits int64_t
    // after the division and is refused here.
    if (ticks > kMaxAbsMs || ticks < -kMaxAbsMs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ticks, Qt::UTC).toLocalTime();
}

QDateTime OleDateToLocal(double date)
{
    // Only NaN differs from itself; it would pass both range comparisons below and reach the
    // integer cast, which is undefined for it.
    if (!(date == date))
        return {};
    // For example, 25569.5 gives 0.5 * 86400000 = 43200000 ms, noon UTC on 1970-01-01.
    const double ms = (date - kOleUnixEpochDays) * kMsPerDay;
    if (ms > static_cast<double>(kMaxAbsMs) || ms < -static_cast<double>(kMaxAbsMs))
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<int64_t>(ms), Qt::UTC).toLocalTime();
}

double LocalToOleDate(const QDateTime& local)
{
    // Midnight on 1899-12-30 gives 0 too, so the result alone does not tell an invalid date.
    if (!local.isValid())
        return 0.0;
    // The wall clock time of the local date, counted as if it were UTC.
    const QDateTime wall(local.date(), local.time(), Qt::UTC);
    // For example, 06:00 on 1970-01-02 is 108000000 ms, or 1.25 days, which gives 25570.25 in any
    // zone.
    return static_cast<double>(wall.toMSecsSinceEpoch()) / kMsPerDay + kOleUnixEpochDays;
}
