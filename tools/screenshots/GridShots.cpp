// screenshots: the report grids of the loaded session: the Inbox in the mail grid ungrouped and
// grouped by Date with a filter typed, the grid's two context menus, the scan list with the posted
// items and after the load, and the task and journal grids.
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTreeView>

#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "RecoverySession.h"
#include "Shots.h"

namespace {

// Null when the window does not exist, and also when the slot holds a view of another class, so
// callers test a single pointer for both cases.
template <class View>
View* ViewAt(CMainFrame& frame, UINT slot)
{
    CMainFrameWnd* window = GetMainFrameWnd(frame);
    return window ? dynamic_cast<View*>(window->GetView(slot)) : nullptr;
}

// The first folder of `kind` that holds items of `list`.
itemsintreeview* FolderWith(CMainFrame& frame, int32_t folderKind, bool mails)
{
    // Folders are tried in list order. With mails true a folder needs at least one mail, otherwise
    // at least one task or journal item. pItems is tested first because a folder may have none.
    for (itemsintreeview* folder = frame.m_folderRecords.m_pFolderList; folder; folder = folder->pNext)
        if (folder->nFolderKind == folderKind && folder->pItems &&
            (mails ? !folder->pItems->mails.empty() : !folder->pItems->tasksJournal.empty()))
            return folder;
    return nullptr;
}

// The Inbox in the mail page, grouped or not, with the first row selected.
CMailView* ShowInbox(RecoverySession& session, bool grouped)
{
    CMainFrame& frame = session.Frame();
    auto* view = ViewAt<CMailView>(frame, 1);
    // The recorded Inbox wins even when it holds no mails. The search for a mail folder with mails
    // is only the fallback when no Inbox was recorded.
    itemsintreeview* inbox = frame.m_folderRecords.m_pInboxFolder ? frame.m_folderRecords.m_pInboxFolder
                                                                   : FolderWith(frame, FOLDER_KIND_MAIL, true);
    if (!view || !inbox)
        return nullptr;
    // The click also waits for running workers, for up to 30 seconds, so it comes before the grid
    // is set up by hand below.
    if (!ClickNavigationPage(frame, 0))
        return nullptr;
    // The command switches between the two layouts, so it may run only when the current one is not
    // stacked; otherwise it would switch away from it.
    if (frame.m_nSplitterLayout != kLayoutStacked && !RunRibbonCommand(frame, 32778))
        return nullptr;
    view->m_pfnItemSelected = [](const FrameMailNode&) {}; // the reading pane is not part of these shots
    // OnShowInGroups flips the state instead of setting it. With grouped true and m_bGrouped 0 it
    // is called once; with both already equal it must not be called.
    if (view->m_bGrouped != (grouped ? 1 : 0))
        view->OnShowInGroups();
    if (grouped)
        view->OnArrangeBy(ID_ARRANGE_DATE);
    // A filter left in the grid would hide rows of the new fill.
    view->GetReportCtrl()->ResetFilters();
    // FillFromList takes no folder argument, so the current folder is set before it, and the first
    // row can be selected only after it.
    frame.m_folderRecords.m_pCurrentFolder = inbox;
    view->FillFromList();
    view->SelectFirstRow();
    return view;
}

QImage MailShot(RecoverySession& session, bool grouped, const QString& filter)
{
    CMailView* view = ShowInbox(session, grouped);
    if (!view)
        return QImage();
    // The text goes into the first filter field only, and an empty filter leaves the grid as
    // ShowInbox set it up.
    if (!filter.isEmpty() && !view->GetReportCtrl()->GetFilterEdits().empty())
        view->GetReportCtrl()->GetFilterEdits()[0]->Edit()->setText(filter);
    QImage picture = GrabWidget(GetWidget(&session.Frame()));
    // The view is shared between shots, so the typed filter is taken out once the picture exists.
    view->GetReportCtrl()->ResetFilters();
    return picture;
}

QImage MenuShot(RecoverySession& session, bool header)
{
    CMailView* view = ShowInbox(session, false);
    if (!view)
        return QImage();
    QTreeView* tree = view->GetReportCtrl()->GetTreeView();
    // BuildContextMenu gets a point in global coordinates, and whether it lies on the header or on
    // a row decides which menu is meant. The horizontal offset follows the screen scale: 260 stays
    // 260 at 96 dots per inch and becomes 520 at 192.
    const QPoint point = header ? view->GetReportCtrl()->GetHeader()->mapToGlobal(QPoint(ScaledWidth(260), 6))
                                : tree->viewport()->mapToGlobal(QPoint(ScaledWidth(260), 8));
    std::unique_ptr<QMenu> menu = view->BuildContextMenu(point);
    if (!menu)
        return QImage();
    QWidget* window = GetWidget(&session.Frame());
    // popup returns at once, unlike exec, so the menu is still open while the pictures below are
    // taken.
    menu->popup(point);
    QMenu* shown = menu.get();
    if (header && !menu->actions().isEmpty() && menu->actions()[0]->menu()) {
        // The header menu's one entry opens the arrange entries: show them as a hover would.
        QMenu* arrange = menu->actions()[0]->menu();
        // Placed at the right edge of the first menu, overlapping it by 4 pixels.
        arrange->popup(point + QPoint(menu->width() - 4, 0));
        // One grab can hold only one menu. This one has the window with the top menu; the next has
        // the window with the submenu, and only its size and pixel ratio are used for the joined
        // picture.
        QImage withTop = GrabWithMenu(window, shown);
        QImage picture = GrabWithMenu(window, arrange);
        // Width and height are maximised separately: 1200 x 800 and 1300 x 760 give 1300 x 800.
        QImage both(picture.size().expandedTo(withTop.size()), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter starts, so that the drawing below works in logical coordinates,
        // the same ones mapFromGlobal returns.
        both.setDevicePixelRatio(picture.devicePixelRatio());
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawImage(0, 0, withTop);
        const QRect menuRect(window->mapFromGlobal(arrange->geometry().topLeft()), arrange->size());
        painter.drawImage(menuRect.topLeft(), GrabWidget(arrange));
        painter.end();
        arrange->hide();
        menu->hide();
        return both;
    }
    QImage picture = GrabWithMenu(window, shown);
    menu->hide();
    return picture;
}

QImage ScanListShot(RecoverySession& session, bool duringLoad)
{
    CMainFrame& frame = session.Frame();
    auto* view = ViewAt<CScanListFormView>(frame, 0);
    if (!view)
        return QImage();
    // Both variants start from an empty list. Without duringLoad nothing is added afterwards, so
    // the list is shown with no rows.
    view->RemoveAllRows();
    if (duringLoad) {
        // The rows the load posted, in the order it posted them.
        for (itemsintreeview* folder = frame.m_folderRecords.m_pFolderList; folder; folder = folder->pNext) {
            if (!folder->pItems)
                continue;
            for (const FrameMailNode& node : folder->pItems->mails) {
                PostedMailHeader header;
                header.nKind = node.nKind;
                header.strFrom = node.strFrom;
                header.strTo = node.strTo;
                header.strSubject = node.strSubject;
                // The header carries the date as finished text, so the mail's time is formatted
                // here with the grid's own function.
                header.strDate = CString(grid::FormatDateCell(node.ftDate));
                header.chImportance = node.chImportance;
                header.chRead = node.chRead;
                header.nAttachments = node.nAttachments;
                view->AddItemRow(header);
            }
            for (const TasksJournalItems& item : folder->pItems->tasksJournal) {
                PostedMailHeader header;
                // A folder's kind is its item kind plus one, so a folder of kind ITEM_KIND_TASK +
                // 1 gives rows of kind ITEM_KIND_TASK.
                header.nKind = folder->nFolderKind - 1;
                header.strSubject = item.strSubject;
                header.chImportance = 0;
                view->AddItemRow(header);
            }
        }
        view->Model().Flush();
    }
    // The scan list has no navigation button, so its page is shown directly and not by
    // ClickNavigationPage.
    frame.ShowViewForPage(kPageScanList);
    return GrabWidget(GetWidget(&frame));
}

QImage TaskJournalShot(RecoverySession& session, int32_t page, UINT slot, int32_t folderKind)
{
    CMainFrame& frame = session.Frame();
    auto* view = ViewAt<CTaskJournalViewBase>(frame, slot);
    // The last argument asks for a folder with task or journal items; one that holds only mails
    // does not count.
    itemsintreeview* folder = FolderWith(frame, folderKind, false);
    // The page's navigation button shows its first folder with items.
    if (!view || !folder || !ClickNavigationPage(frame, page - 1))
        return QImage();
    view->GetReportCtrl()->SelectDisplayRow(0);
    return GrabWidget(GetWidget(&frame));
}

} // namespace

void AddGridShots(ShotTable& table)
{
    table.push_back({"grid-mail-ungrouped", [](RecoverySession& s) { return MailShot(s, false, QString()); }});
    table.push_back({"grid-mail-grouped-by-date-filtered", [](RecoverySession& s) { return MailShot(s, true, QStringLiteral("a")); }});
    table.push_back({"grid-mail-header-menu", [](RecoverySession& s) { return MenuShot(s, true); }});
    table.push_back({"grid-mail-row-menu", [](RecoverySession& s) { return MenuShot(s, false); }});
    table.push_back({"grid-scan-list-during-load", [](RecoverySession& s) { return ScanListShot(s, true); }});
    table.push_back({"grid-scan-list-after-load", [](RecoverySession& s) { return ScanListShot(s, false); }});
    // Three numberings meet here: the page constant, which is one higher than its navigation
    // button, the view's slot in the main window, and the folder kind, which is one higher than
    // the item kind. They have to be changed together.
    table.push_back({"grid-tasks", [](RecoverySession& s) { return TaskJournalShot(s, kPageTasks, 5, ITEM_KIND_TASK + 1); }});
    table.push_back({"grid-journal", [](RecoverySession& s) { return TaskJournalShot(s, kPageJournal, 7, ITEM_KIND_JOURNAL + 1); }});
}
