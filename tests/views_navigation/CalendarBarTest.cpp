// The calendar page: days selected with the mouse set the document's range, Clear, bold days only
// inside the month shown, and the first day of the week.
#include "NavigationSupport.h"

#include <QLocale>

using namespace navtest;

namespace {

struct CalendarPage : Window {
    CalendarPage()
    {
        bar->GetPageWnd().SetActivePage(1);
        calendar().ShowMonth(QDate(2026, 2, 1));
    }
    CCalendarBar& calendar() { return bar->GetCalendarPage().GetCalendar(); }
    QWidget* grid() { return calendar().Widget(); }
    QPoint at(const QDate& day) { return calendar().DayRect(day).center(); }
    QDate first() const { return CCalendarBarDlg::DayOf(app.m_document.m_dtFirstSelected.value); }
    QDate last() const { return CCalendarBarDlg::DayOf(app.m_document.m_dtLastSelected.value); }
};

} // namespace

TEST(CalendarBar, OneDaySetsBothEndsOfTheRange)
{
    CalendarPage p;
    QTest::mouseClick(p.grid(), Qt::LeftButton, {}, p.at(QDate(2026, 2, 11)));
    EXPECT_EQ(p.first(), QDate(2026, 2, 11));
    EXPECT_EQ(p.last(), QDate(2026, 2, 11));
    EXPECT_EQ(p.views.rangeUpdates, 1);
}

TEST(CalendarBar, ADragOverWeeksSetsTheFirstAndLastDay)
{
    CalendarPage p;
    QTest::mousePress(p.grid(), Qt::LeftButton, {}, p.at(QDate(2026, 2, 20)));
    for (const QDate& day : {QDate(2026, 2, 13), QDate(2026, 2, 6), QDate(2026, 2, 4)}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p.at(day)), QPointF(p.grid()->mapToGlobal(p.at(day))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(p.grid(), &move);
    }
    QTest::mouseRelease(p.grid(), Qt::LeftButton, {}, p.at(QDate(2026, 2, 4)));
    EXPECT_EQ(p.first(), QDate(2026, 2, 4));
    EXPECT_EQ(p.last(), QDate(2026, 2, 20));
    EXPECT_EQ(p.calendar().GetSelectedDays().size(), 17u);
}

TEST(CalendarBar, ShiftExtendsAndControlTogglesSingleDays)
{
    CalendarPage p;
    QTest::mouseClick(p.grid(), Qt::LeftButton, {}, p.at(QDate(2026, 2, 3)));
    QTest::mouseClick(p.grid(), Qt::LeftButton, Qt::ShiftModifier, p.at(QDate(2026, 2, 5)));
    QTest::mouseClick(p.grid(), Qt::LeftButton, Qt::ControlModifier, p.at(QDate(2026, 2, 4)));
    QTest::mouseClick(p.grid(), Qt::LeftButton, Qt::ControlModifier, p.at(QDate(2026, 2, 26)));
    EXPECT_EQ(p.calendar().GetSelectedDays(),
              (std::vector<QDate>{QDate(2026, 2, 3), QDate(2026, 2, 5), QDate(2026, 2, 26)}));
    EXPECT_EQ(p.last(), QDate(2026, 2, 26));
}

TEST(CalendarBar, ClearSendsOneNotificationAndLeavesZeroDates)
{
    CalendarPage p;
    QTest::mouseClick(p.grid(), Qt::LeftButton, {}, p.at(QDate(2026, 2, 11)));
    p.views.rangeUpdates = 0;
    p.bar->GetCalendarPage().Clear();
    EXPECT_EQ(p.views.rangeUpdates, 1);
    EXPECT_EQ(p.app.m_document.m_dtFirstSelected.value, 0.0);
    EXPECT_EQ(p.app.m_document.m_dtLastSelected.value, 0.0);
    p.bar->GetCalendarPage().Clear(); // nothing selected: no notification
    EXPECT_EQ(p.views.rangeUpdates, 1);
}

TEST(CalendarBar, MarksOnlyInsideTheMonthShown)
{
    CalendarPage p;
    CCalendarBarDlg& page = p.bar->GetCalendarPage();
    page.MarkDates({CCalendarBarDlg::DateOf(QDate(2026, 1, 31)), CCalendarBarDlg::DateOf(QDate(2026, 2, 9)) + 0.5,
                    CCalendarBarDlg::DateOf(QDate(2026, 3, 2))});
    EXPECT_EQ(p.calendar().GetBoldDays(), (std::vector<QDate>{QDate(2026, 2, 9)}));
    p.calendar().ShowMonth(QDate(2026, 7, 1)); // all outside: none bold
    EXPECT_TRUE(p.calendar().GetBoldDays().empty());
    page.ClearMarkedDates();
    p.calendar().ShowMonth(QDate(2026, 2, 1));
    EXPECT_TRUE(p.calendar().GetBoldDays().empty());
}

TEST(CalendarBar, FirstDayOfTheWeekFromTheOptionsOrTheLocale)
{
    CalendarPage p;
    struct Case {
        const char* locale;
        int32_t option;
        int expected; // 0 Sunday
    };
    const Case cases[] = {{"de_DE", -1, 1}, {"en_US", -1, 0}, {"ar_EG", -1, 6}, {"de_DE", 3, 3}, {"en_US", 0, 0}};
    const QLocale saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        p.calendar().ApplyFirstDayOfWeek(c.option);
        EXPECT_EQ(p.calendar().GetFirstDayOfWeek(), c.expected);
    }
    QLocale::setDefault(saved);
    // The first cell of February 2026 (a Sunday the 1st) under a Monday start is 26 January.
    p.calendar().ApplyFirstDayOfWeek(1);
    EXPECT_TRUE(p.calendar().DayRect(QDate(2026, 1, 26)).left() <= 1);
}
