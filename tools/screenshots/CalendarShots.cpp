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

// The calendar view with the first calendar folder that holds appointments opened, or null.
CCalendarView* OpenCalendar(CMainFrame& frame)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    auto* view = window ? dynamic_cast<CCalendarView*>(window->GetView(3)) : nullptr;
    if (!view)
        return nullptr;
    const FolderRecords& records = frame.m_folderRecords;
    for (size_t row = 0; row < records.FolderCount(); ++row) {
        const itemsintreeview& folder = records.FolderAt(row);
        if (folder.nFolderKind == FOLDER_KIND_CALENDAR && folder.pItems && !folder.pItems->appointments.empty()) {
            frame.OnFolderSelected(folder.hTreeItem);
            return view;
        }
    }
    return nullptr;
}

QImage LayoutShot(RecoverySession& session, UINT command)
{
    CMainFrame& frame = session.Frame();
    CCalendarView* view = OpenCalendar(frame);
    if (!view)
        return QImage();
    frame.OnCommand(command);
    // The sample mailbox's busiest week: three overlapping meetings on its Monday.
    view->GetPlanner().SetDate(QDate(2024, 10, 7));
    // The splitter lays its one pane out and the ribbon shows the commands' states, as the event
    // loop would before the window is seen.
    GetMainFrameWnd(frame)->GetRibbon().UpdateCommands();
    QCoreApplication::sendPostedEvents();
    QImage image = GrabWidget(GetWidget(&frame));
    frame.OnCommand(CCalendarView::ID_VIEW_MONTH);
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
    table.push_back({"calendar-go-to-date", [](RecoverySession& s) {
                         CGotoDayDialog dialog(&s.Frame());
                         return GrabModal(dialog);
                     }});
}
