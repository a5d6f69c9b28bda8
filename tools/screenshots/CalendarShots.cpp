// screenshots: the calendar module with the sample mailbox's calendar folder opened, in its day,
// work-week, week and month layouts (the whole main window), and the Go To Date dialog.
#include <QCoreApplication>

#include "CalendarView.h"
#include "GotoDayDialog.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

// The calendar view, its page opened by its navigation button (which shows the first calendar folder
// with appointments), or null.
CCalendarView* OpenCalendar(CMainFrame& frame)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    auto* view = window ? dynamic_cast<CCalendarView*>(window->GetView(3)) : nullptr;
    return view && ClickNavigationPage(frame, 1) ? view : nullptr;
}

QImage LayoutShot(RecoverySession& session, UINT command)
{
    CMainFrame& frame = session.Frame();
    CCalendarView* view = OpenCalendar(frame);
    if (!view || !RunRibbonCommand(frame, command))
        return QImage();
    // The sample mailbox's busiest week: three overlapping meetings on its Monday.
    view->GetPlanner().SetDate(QDate(2024, 10, 7));
    // The splitter lays its one pane out and the ribbon shows the commands' states, as the event
    // loop would before the window is seen.
    GetMainFrameWnd(frame)->GetRibbon().UpdateCommands();
    QCoreApplication::sendPostedEvents();
    QImage image = GrabWidget(GetWidget(&frame));
    RunRibbonCommand(frame, CCalendarView::ID_VIEW_MONTH);
    return image;
}

} // namespace

void AddCalendarShots(ShotTable& table)
{
    const struct {
        const char* name;
        UINT command;
    } layouts[] = {
        {"calendar-day", CCalendarView::ID_VIEW_DAY},
        {"calendar-work-week", CCalendarView::ID_VIEW_WORK_WEEK},
        {"calendar-week", CCalendarView::ID_VIEW_WEEK},
        {"calendar-month", CCalendarView::ID_VIEW_MONTH},
    };
    for (const auto& shot : layouts)
        table.push_back({shot.name, [shot](RecoverySession& s) { return LayoutShot(s, shot.command); }});
    // Go To Date as the ribbon's GoTo menu opens it on the calendar page.
    table.push_back({"calendar-go-to-date", [](RecoverySession& s) {
                         if (!OpenCalendar(s.Frame()))
                             return QImage();
                         QImage picture;
                         CDialog::SetModalHook([&picture](CDialog& shown) {
                             picture = GrabWidget(shown.Widget());
                             shown.EndDialog(IDCANCEL);
                         });
                         RunRibbonCommand(s.Frame(), CCalendarView::ID_GO_TO_DATE);
                         CDialog::SetModalHook(nullptr);
                         return picture;
                     }});
}
