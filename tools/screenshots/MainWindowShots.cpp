// screenshots: the whole main window of the loaded session, once per module page as its navigation
// button opens it, and for the mail page with the reading pane below the list and beside it, its
// folder's mails listed and the first one shown.
#include <cstdio>

#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "ReadingPaneFormView.h"
#include "RecoverySession.h"
#include "Shots.h"
#include "WinThread.h"

namespace {

// The main window of the loaded frame, made before the load.
QWidget* MainWindow(CMainFrame& frame)
{
    return GetMainFrameWnd(frame) ? GetWidget(&frame) : nullptr;
}

// A module page as its navigation button opens it. The scan list has no button: it is the page the
// load shows while it runs.
QImage ModulePageShot(RecoverySession& session, int32_t page)
{
    CMainFrame& frame = session.Frame();
    QWidget* window = MainWindow(frame);
    if (!window)
        return QImage();
    if (page == kPageScanList)
        frame.ShowViewForPage(page);
    else if (!ClickNavigationPage(frame, page - 1))
        return QImage();
    return GrabWidget(window);
}

constexpr unsigned kSwitchReadingPane = 32778;

bool WorkersEnded(CMainFrame& frame)
{
    return AfxGetRunningThreadCount() == 0 && !frame.m_bSecondThreadRunning;
}

// The mail page, opened by its navigation button and laid out by Switch Reading Pane, after a click
// on the Inbox in the folder tree: the list job fills the grid (started here as the loading dialog
// starts it) and its end selects the first mail, whose read is awaited.
QImage MailPageShot(RecoverySession& session, int32_t layout)
{
    CMainFrame& frame = session.Frame();
    QWidget* window = MainWindow(frame);
    CMainFrameWnd* frameWnd = GetMainFrameWnd(frame);
    auto* view = frameWnd ? dynamic_cast<CMailView*>(frameWnd->GetView(1)) : nullptr;
    itemsintreeview* inbox = frame.m_folderRecords.m_pInboxFolder;
    if (!window || !view || !inbox || !ClickNavigationPage(frame, 0))
        return QImage();
    if (frame.m_nSplitterLayout != layout && !RunRibbonCommand(frame, kSwitchReadingPane))
        return QImage();
    const auto answer = frame.m_pfnModalDialog;
    frame.m_pfnModalDialog = [&frame, answer](const char* dialog) -> intptr_t {
        if (std::string_view(dialog) == CMainFrame::kLoadingDialog) {
            frame.StartMailListJob();
            return 1;
        }
        return answer(dialog);
    };
    bool shown = false;
    view->m_pfnItemSelected = [&frame, &shown](const FrameMailNode& node) {
        shown = true;
        frame.OnItemSelected(&node);
    };
    frame.m_bTreeSelection = 1;
    frame.OnFolderSelected(inbox->hTreeItem);
    frame.m_bTreeSelection = 0;
    AfxPumpUntil([&] { return shown && WorkersEnded(frame); }, std::chrono::seconds(30));
    frame.m_pfnModalDialog = answer;
    view->m_pfnItemSelected = nullptr;
    // The shot is of the selected mail as the user sees it: a pane left empty is no picture of it.
    auto* pane = dynamic_cast<CReadingPaneFormView*>(frame.m_hReadingPane);
    if (!pane || pane->m_editSubject.GetWindowText().IsEmpty()) {
        std::fprintf(stderr, "screenshots: the reading pane shows no mail after the first one was selected\n");
        return QImage();
    }
    WaitForPages(window);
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
        table.push_back({shot.name, [shot](RecoverySession& session) {
                             return shot.page == kPageMail ? MailPageShot(session, shot.layout)
                                                           : ModulePageShot(session, shot.page);
                         }});
}
