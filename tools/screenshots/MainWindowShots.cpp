// screenshots: the whole main window of the loaded session, once per module page and for the mail
// page with the reading pane below the list and beside it.
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

// The main window of the loaded frame, made before the load.
QWidget* MainWindow(CMainFrame& frame)
{
    return GetMainFrameWnd(frame) ? GetWidget(&frame) : nullptr;
}

QImage PageShot(RecoverySession& session, int32_t page, int32_t layout)
{
    CMainFrame& frame = session.Frame();
    QWidget* window = MainWindow(frame);
    if (!window)
        return QImage();
    frame.m_nSplitterLayout = layout;
    frame.ShowViewForPage(page);
    return GrabWidget(window);
}

} // namespace

void AddMainWindowShots(ShotTable& table)
{
    const struct {
        const char* name;
        int32_t page, layout;
    } pages[] = {
        {"main-window-scan-list", kPageScanList, kLayoutStacked},
        {"main-window-mail-stacked", kPageMail, kLayoutStacked},
        {"main-window-mail-side-by-side", kPageMail, kLayoutSideBySide},
        {"main-window-calendar", kPageCalendar, kLayoutStacked},
        {"main-window-contacts", kPageContacts, kLayoutStacked},
        {"main-window-tasks", kPageTasks, kLayoutStacked},
        {"main-window-notes", kPageNotes, kLayoutStacked},
        {"main-window-journal", kPageJournal, kLayoutStacked},
    };
    for (const auto& shot : pages)
        table.push_back({shot.name, [shot](RecoverySession& session) { return PageShot(session, shot.page, shot.layout); }});
}
