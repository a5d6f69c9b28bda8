// screenshots: the whole main window of the loaded session, once per module page and for the mail
// page with the reading pane below the list and beside it. In a tree without the main window
// (MainFrameWnd.h) these shots are named as left out.
#include "Shots.h"

#if __has_include("MainFrameWnd.h")

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "RecoverySession.h"

namespace {

// The main window of the loaded frame, made the first time a shot asks for it, at the size of a
// desktop window.
QWidget* MainWindow(CMainFrame& frame)
{
    if (!GetMainFrameWnd(frame)) {
        if (!CreateMainWindow(frame))
            return nullptr;
        GetWidget(&frame)->resize(ScaledWidth(1280), ScaledWidth(800));
        GetWidget(&frame)->show();
    }
    return GetWidget(&frame);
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

QString AddMainWindowShots(ShotTable& table)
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
    return QString();
}

#else

QString AddMainWindowShots(ShotTable&)
{
    return QStringLiteral("the main window (module pages 0 to 6, mail page stacked and side by side): "
                          "the program has no main window yet");
}

#endif
