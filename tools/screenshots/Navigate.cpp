// screenshots: the states of the window reached as a user reaches them, through the navigation bar's
// page buttons and the ribbon's buttons.
#include <QAction>
#include <QCoreApplication>
#include <QToolButton>

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "OutlookBar.h"
#include "Shots.h"
#include "WinThread.h"

namespace {

bool WorkersEnded(CMainFrame& frame)
{
    return AfxGetRunningThreadCount() == 0 && !frame.m_bSecondThreadRunning && !frame.m_bBusy;
}

} // namespace

bool ClickNavigationPage(CMainFrame& frame, int page)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    COutlookBar* bar = window ? window->GetOutlookBar() : nullptr;
    QToolButton* button = bar ? bar->GetPageWnd().PageButton(page) : nullptr;
    if (!button)
        return false;
    button->click();
    AfxPumpUntil([&] { return WorkersEnded(frame); }, std::chrono::seconds(30));
    QCoreApplication::sendPostedEvents();
    // The ribbon shows the new page's commands as its idle update would before the user looks.
    window->GetRibbon().UpdateCommands();
    return bar->GetPageWnd().GetActivePage() == page;
}

bool RunRibbonCommand(CMainFrame& frame, unsigned id)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    if (!window)
        return false;
    CBCGPRibbonBar1& ribbon = window->GetRibbon();
    ribbon.UpdateCommands();
    QAction* action = ribbon.GetCommandAction(id);
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    AfxPumpUntil([&] { return WorkersEnded(frame); }, std::chrono::seconds(30));
    ribbon.UpdateCommands();
    return true;
}
