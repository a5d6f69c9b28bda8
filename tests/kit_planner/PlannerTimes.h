#pragma once
// Local times of the planner tests, written as the calendar shows them.
#include <QDateTime>

namespace plannertest {

inline QDateTime At(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

} // namespace plannertest
