// The calendar view in the main window: slot 3, the ribbon's commands routed to it, a calendar
// folder selected in the tree filling it, and the month calendar following its date.
#include <QTest>
#include <gtest/gtest.h>

#include "ItemOutputs.h"
#include "CalendarView.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "OutlookBar.h"
#include "QuorvanApp.h"

namespace {

struct Window {
    Window()
    {
        app.m_calendarOptions.viewType = 3;
        EXPECT_TRUE(CreateMainWindow(frame));
        parts = GetMainFrameWnd(frame);
        GetWidget(&frame)->resize(1200, 800);
        GetWidget(&frame)->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(GetWidget(&frame)));
        view = dynamic_cast<CCalendarView*>(parts->GetView(3));
    }
    CQuorvanTaldrinFennrawApp app;
    CMainFrame frame{&ItemOutputs::Instance()};
    CMainFrameWnd* parts = nullptr;
    CCalendarView* view = nullptr;
};

} // namespace

TEST(CalendarWindow, TheRibbonsCommandsReachTheCalendarView)
{
    Window w;
    ASSERT_NE(w.view, nullptr);
    w.frame.ShowViewForPage(kPageCalendar);
    EXPECT_TRUE(w.frame.OnCommand(2002));
    EXPECT_EQ(w.view->GetPlanner().ViewType(), PlannerViewType::WorkWeek);
    CCmdUI ui(2002);
    w.frame.OnUpdateCommandUI(&ui);
    EXPECT_EQ(ui.m_nCheck, 1);
    EXPECT_TRUE(w.frame.OnCommand(32821));
    EXPECT_EQ(w.view->GetPlanner().Date(), QDate::currentDate());
}

TEST(CalendarWindow, ReleasingTheMailboxEmptiesThePlanner)
{
    Window w;
    ASSERT_NE(w.view, nullptr);
    RecoveredCalendarItem item;
    item.strSubject = CString(u"Review");
    item.start.dt = PlannerAutomationDateOf(QDateTime(QDate(2024, 10, 1), QTime(9, 0)));
    w.view->AddAppointment(item);
    ASSERT_EQ(w.view->GetModel().Count(), 1);
    w.frame.ResetMailbox();
    EXPECT_EQ(w.view->GetModel().Count(), 0);
}

TEST(CalendarWindow, TheMonthCalendarFollowsThePlannerAndSetsItsDays)
{
    Window w;
    ASSERT_NE(w.view, nullptr);
    CCalendarBar& month = w.parts->GetOutlookBar()->GetCalendarPage().GetCalendar();
    w.view->GetPlanner().SetDate(QDate(2019, 4, 17));
    EXPECT_EQ(month.GetShownMonth(), QDate(2019, 4, 1));
    // Ten days selected in the month calendar: the planner shows them in the month layout.
    std::vector<QDate> days;
    for (int i = 0; i < 10; ++i)
        days.push_back(QDate(2019, 4, 3).addDays(i));
    month.SelectDays(days);
    EXPECT_EQ(w.view->GetPlanner().ViewType(), PlannerViewType::Month);
    EXPECT_LE(w.view->GetPlanner().FirstShownDay(), QDate(2019, 4, 3));
    EXPECT_GE(w.view->GetPlanner().LastShownDay(), QDate(2019, 4, 12));
}
