// screenshots: the navigation bar of the loaded session: the folder tree with its counts and a
// partly checked branch, each page with its counts and its folder pane, and the month calendar with
// a selection over several weeks and the opened calendar's days in bold.
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "OutlookBar.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

COutlookBar* Bar(CMainFrame& frame)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    return window ? window->GetOutlookBar() : nullptr;
}

// The "Shortcuts" pane of the main window with the bar, widened to 320 pixels at 96 dots per inch.
QImage BarShot(COutlookBar& bar)
{
    QWidget* pane = bar.Widget();
    while (pane->parentWidget() && pane->objectName() != QLatin1String("NavigationPane"))
        pane = pane->parentWidget();
    if (auto* dock = qobject_cast<QSplitter*>(pane->parentWidget())) {
        const int width = ScaledWidth(320);
        dock->setSizes({width, std::max(1, dock->width() - width - dock->handleWidth())});
    }
    return GrabWidget(pane);
}

QImage TreeShot(RecoverySession& session)
{
    CMainFrame& frame = session.Frame();
    COutlookBar* bar = Bar(frame);
    if (!bar)
        return QImage();
    ClickNavigationPage(frame, 0);
    CLeftTreeCtrl& tree = bar->GetTree();
    tree.TreeView()->expandAll();
    // One folder with a subfolder unchecked: its parent and the root show the partly checked box.
    for (const itemsintreeview* folder = frame.m_folderRecords.m_pFolderList; folder; folder = folder->pNext)
        if (tree.GetChildCount(folder->hTreeItem) == 0 && tree.GetParentItem(folder->hTreeItem) != tree.GetRootItem() &&
            tree.GetCheckState(folder->hTreeItem) == CLeftTreeCtrl::kChecked && folder->nItemCount > 0) {
            tree.ToggleCheck(folder->hTreeItem);
            break;
        }
    QImage image = BarShot(*bar);
    tree.ToggleCheck(tree.GetRootItem()); // back to all checked
    tree.ToggleCheck(tree.GetRootItem());
    return image;
}

QImage PageShot(RecoverySession& session, int page)
{
    COutlookBar* bar = Bar(session.Frame());
    if (!bar || !ClickNavigationPage(session.Frame(), page))
        return QImage();
    return BarShot(*bar);
}

QImage CalendarShot(RecoverySession& session)
{
    CMainFrame& frame = session.Frame();
    COutlookBar* bar = Bar(frame);
    if (!bar || !ClickNavigationPage(frame, 1))
        return QImage();
    CCalendarBarDlg& page = bar->GetCalendarPage();
    const std::vector<double>& marked = page.GetMarkedDates();
    const QDate shown = marked.empty() ? QDate::currentDate() : CCalendarBarDlg::DayOf(marked.front());
    page.GetCalendar().ShowMonth(shown);
    // Two and a half weeks from the second Monday of the month.
    QDate from(shown.year(), shown.month(), 8);
    while (from.dayOfWeek() != Qt::Monday)
        from = from.addDays(1);
    std::vector<QDate> days;
    for (int i = 0; i < 17; ++i)
        days.push_back(from.addDays(i));
    page.GetCalendar().SelectDays(days);
    QImage image = BarShot(*bar);
    page.GetCalendar().ClearSelection();
    return image;
}

} // namespace

void AddNavigationShots(ShotTable& table)
{
    table.push_back({"navigation-folder-tree", [](RecoverySession& s) { return TreeShot(s); }});
    const struct {
        const char* name;
        int page;
    } pages[] = {
        {"navigation-contacts", 2}, {"navigation-tasks", 3}, {"navigation-notes", 4}, {"navigation-journal", 5},
    };
    for (const auto& shot : pages)
        table.push_back({shot.name, [shot](RecoverySession& s) { return PageShot(s, shot.page); }});
    table.push_back({"navigation-calendar", [](RecoverySession& s) { return CalendarShot(s); }});
    table.push_back({"navigation-mail", [](RecoverySession& s) { return PageShot(s, 0); }});
}
