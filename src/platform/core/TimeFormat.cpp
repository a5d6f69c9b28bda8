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
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

CString FormatLongDateTime(const struct tm& time)
{
    return CString(QStringLiteral("%1, %2 %3, %4, %5:%6:%7")
                       .arg(Name(kWeekdays, time.tm_wday), Name(kMonths, time.tm_mon))
                       .arg(time.tm_mday)
                       .arg(1900LL + time.tm_year)
                       .arg(TwoDigits(time.tm_hour), TwoDigits(time.tm_min), TwoDigits(time.tm_sec)));
}
