/*
 * Drives the mail, scan, task and journal grids: sets up their columns, fills them, and turns
 * selections, clicks and menu commands into calls on the frame. OnInitialUpdate gives a grid its
 * model and defaults, then restores the kept column state, and then starts watching for changes,
 * which a timer writes to the settings. Mail, task and journal rows come from the current folder's
 * records, so those grids are emptied when the records are reset, while scan rows are added one
 * header at a time. A mail row selected while a worker runs waits for a polling timer before it is
 * shown.
 */
#include "GridViews.h"

#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTreeView>
#include <cmath>

#include "KitDpi.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "StringTable.h"
#include "WorkerMessages.h"
#include "GridViewSlots.h"

namespace {
constexpr int kPendingCheckMs = 50;
// Quiet time after the last column change before the state is written, so a burst of changes costs
// one write.
constexpr int kStateWriteMs = 500;

// Stands in for the application's copy when there is no application object; it lasts only as long
// as the process.
int32_t g_nShowInGroupFallback = 0;

struct ArrangeEntry {
    UINT command;
    int column;
    const char16_t* label;
};
// The Arrange By entries in menu order, with the column each arranges by.
constexpr ArrangeEntry kArrange[] = {
    {ID_ARRANGE_DATE, 6, u"Date"},         {ID_ARRANGE_FROM, 3, u"From"},
    {ID_ARRANGE_TO, 4, u"To"},             {ID_ARRANGE_SUBJECT, 5, u"Subject"},
    {ID_ARRANGE_TYPE, 1, u"Type"},         {ID_ARRANGE_ATTACHMENT, 2, u"Attachment"},
    {ID_ARRANGE_IMPORTANCE, 0, u"Importance"},
};

// OnCommand uses the -1 as its test for "not an arrange command": ID_ARRANGE_FROM gives 3,
// ID_SAVE_AS_MSG gives -1.
int ArrangeColumn(UINT command)
{
    for (const ArrangeEntry& entry : kArrange)
        if (entry.command == command)
            return entry.column;
    return -1;
}

// The way back from a restored group column to its menu entry. A column without an entry counts as
// Date, so the result is a command the menu knows.
UINT ArrangeCommandOf(int column)
{
    for (const ArrangeEntry& entry : kArrange)
        if (entry.column == column)
            return entry.command;
    return ID_ARRANGE_DATE;
}

// The format number goes to the save call as it stands. No entry uses 0, because OnSaveAs takes 0
// to mean that the command was not found.
constexpr struct {
    UINT command;
    int32_t format;
    const char16_t* label;
} kSaveAs[] = {
    {ID_SAVE_AS_MSG, 1, u"Save as MSG"}, {ID_SAVE_AS_EML, 2, u"Save as EML"}, {ID_SAVE_AS_RTF, 3, u"Save as RTF"},
    {ID_SAVE_AS_HTML, 4, u"Save as HTML"}, {ID_SAVE_AS_PDF, 5, u"Save as PDF"},
};

QString WorkspaceGroup()
{
    // Settings keys nest on forward slashes, so the backslashes of the registry path are replaced
    // to reach the same nested group.
    return QStringLiteral("HKEY_CURRENT_USER/") + QString::fromUtf16(kWorkspaceKey).replace(u'\\', u'/');
}

// The menus' commands reach the view that made them.
QAction* AddCommand(QMenu& menu, const QString& label, UINT id, CMailView& view)
{
    QAction* action = menu.addAction(label);
    action->setData(id);
    // The menu is the context object, so the connection ends with the menu. The view is captured
    // by reference and has to outlive it.
    QObject::connect(action, &QAction::triggered, &menu, [&view, id] { view.OnCommand(id); });
    return action;
}

} // namespace

int32_t GetShowInGroupSetting()
{
    if (const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        return app->m_nShowInGroup;
    return g_nShowInGroupFallback;
}

void SetShowInGroupSetting(int32_t value)
{
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        app->m_nShowInGroup = value;
    else
        g_nShowInGroupFallback = value;
}

// ---------------------------------------------------------------------------------------------
// Shared by the grid views

CGridViewBase::~CGridViewBase()
{
    // Takes this view off the records' listener list, which would otherwise keep a pointer to a
    // destroyed view.
    SetRecords(std::nullopt);
}

// The old registration is removed before the new one is made, so attaching twice, even to the same
// records, leaves a single listener entry.
void CGridViewBase::SetRecords(std::optional<GridRecords> records)
{
    if (m_records)
        m_records->folders.RemoveListener(this);
    m_records.reset();
    if (records) {
        m_records.emplace(*records);
        m_records->folders.AddListener(this);
    }
}

// Reached by each grid view, but the scan list answers false to RowsPointAtRecords and so keeps
// its copied rows.
void CGridViewBase::OnReset()
{
    // The records the rows point at are gone: the rows go with them.
    if (RowsPointAtRecords() && GetReportCtrl())
        CJournalView::ResetGrid(*GetReportCtrl());
}

// Called from the derived destructors: once the base destructor runs, the derived members, the
// model among them, are already destroyed and the column state can no longer be read through them.
void CGridViewBase::FlushState()
{
    if (m_bStateDirty)
        SaveState();
}

// Each view calls this after RestoreState, so applying the defaults and the kept state does not
// count as a change. The grid control must exist by then.
void CGridViewBase::WatchState()
{
    m_stateTimer.setSingleShot(true);
    m_stateTimer.setInterval(kStateWriteMs);
    QObject::connect(&m_stateTimer, &QTimer::timeout, [this] { SaveState(); });
    GetReportCtrl()->m_pfnStateChanged = [this] {
        m_bStateDirty = true;
        // Starting a running timer restarts it: changes at 0, 300 and 600 ms lead to one write at
        // about 1100 ms.
        m_stateTimer.start();
    };
}

void CGridViewBase::SaveState()
{
    // Done before the early returns, so an explicit save also cancels the waiting one, and a state
    // that cannot be written is not tried again until the next change.
    m_stateTimer.stop();
    m_bStateDirty = false;
    if (!GetReportCtrl())
        return;
    auto settings = OpenSettingsFile();
    if (!settings->isWritable())
        return;
    settings->setValue(WorkspaceGroup() + u'/' + QString::fromUtf16(StateName()), GetReportCtrl()->SaveColumnState());
    settings->sync();
}

bool CGridViewBase::RestoreState()
{
    auto settings = OpenSettingsFile();
    const QVariant stored = settings->value(WorkspaceGroup() + u'/' + QString::fromUtf16(StateName()));
    // A missing value or one of another type is turned down before the grid sees it.
    return stored.typeId() == QMetaType::QString && GetReportCtrl()->LoadColumnState(stored.toString());
}

// ---------------------------------------------------------------------------------------------
// Mail grid

CMailView::CMailView() : CGridViewBase(u"MailReportColumns")
{
    // The timer repeats, but OnRowSelected starts it only when a worker is in the way, so an idle
    // view does no polling.
    m_pendingTimer.setInterval(kPendingCheckMs);
    QObject::connect(&m_pendingTimer, &QTimer::timeout, [this] { CheckPendingRow(); });
}

CMailView::~CMailView()
{
    FlushState();
    m_pendingTimer.stop();
    // The frame's pointer is cleared only while it still names this view; a view attached later
    // keeps its place. The records are still set here, as the base destructor drops them
    // afterwards.
    if (m_records && m_records->views.m_pMailView == this)
        m_records->views.m_pMailView = nullptr;
}

std::unique_ptr<CBCGPReportCtrl> CMailView::CreateGrid()
{
    return std::make_unique<CMailReportCtrl>(*this);
}

// The order matters: the model comes before the column widths taken from it, the defaults before
// RestoreState, which may replace them, and the grouping is settled before changes are watched.
void CMailView::OnInitialUpdate()
{
    CMailReportCtrl& grid = Grid();
    QTreeView* tree = grid.GetTreeView();
    const int scale = AfxGetQuorvanApp() ? AfxGetQuorvanApp()->m_nDpiScale : GetDpiScale(tree);
    grid.SetImageScale(scale);
    grid.SetModel(&m_model);
    // Widths at 96 dots per inch, scaled by the screen's factor and rounded.
    const double factor = GetLogicalDpi(tree) / 96.0;
    // At 144 dots per inch the factor is 1.5, so a width of 75 becomes 112.5 and is rounded to
    // 113.
    for (size_t column = 0; column < m_model.Columns().size(); ++column)
        grid.SetColumnWidth(static_cast<int>(column), static_cast<int>(std::lround(m_model.Columns()[column].width * factor)));
    m_bGrouped = GetShowInGroupSetting() ? 1 : 0;
    // Column 6 is Date in kArrange, which matches the initial value of m_nArrangeCommand.
    if (m_bGrouped)
        grid.InsertGroupColumn(6);
    grid.EnableHeader(TRUE, TRUE);
    grid.EnableMarkSortedColumn(TRUE);
    grid.EnableFilterBar(TRUE, CString::Load(IDS_SEARCH_PROMPT), m_lstFilterColumns);
    grid.EnableRowHeader(FALSE);
    if (RestoreState()) {
        // The setting decides whether the rows are grouped; the kept state, by which column.
        const int kept = grid.GetGroupColumn();
        // A state kept while grouped by From (3) loses its group when the setting is off; a state
        // kept without a group is grouped by Date when the setting is on.
        if (!m_bGrouped && kept >= 0)
            grid.RemoveGroupColumn(0);
        else if (m_bGrouped && kept < 0)
            grid.InsertGroupColumn(6);
        // Read after the adjustment above, so that the menu's check mark names the column the rows
        // are really grouped by.
        if (grid.GetGroupColumn() >= 0)
            m_nArrangeCommand = static_cast<int32_t>(ArrangeCommandOf(grid.GetGroupColumn()));
    }
    WatchState();
    // SetSideBySide may have run before the grid existed and then only kept its flag; the flag
    // takes effect here.
    grid.EnableCompactColumns(m_bSideBySide ? TRUE : FALSE);
    grid.AdjustLayout();
}

void CMailView::SetSideBySide(bool sideBySide)
{
    m_bSideBySide = sideBySide;
    if (GetReportCtrl())
        Grid().EnableCompactColumns(sideBySide ? TRUE : FALSE);
}

// Shows the rows chosen by SetFillCursor or, without them, the current folder's mails; with
// neither, the model is given null. The cursor serves one fill only, so the next fill returns to
// the current folder unless it is set again.
void CMailView::FillFromList()
{
    const std::deque<FrameMailNode>* rows = m_pFillNode;
    if (!rows && m_records) {
        const itemsintreeview* folder = m_records->folders.m_pCurrentFolder;
        if (folder && folder->pItems)
            rows = &folder->pItems->mails;
    }
    m_pFillNode = nullptr;
    // Forgetting the shown row lets CheckPendingRow open the same mail again after a refill.
    m_pShownRow = nullptr;
    // The whole folder in one step; the loading box's bar still counts every row.
    m_model.SetRows(rows);
    // Each SendMessage waits until the box has handled the step, and the box may be closed in
    // between, so its window is tested before every step. Three rows make three steps.
    if (m_hLoadingDlg && rows)
        for (size_t i = 0; i < rows->size() && ::IsWindow(m_hLoadingDlg); ++i)
            ::SendMessage(m_hLoadingDlg, WM_LOAD_PROGRESS_STEP, 0, 0);
    Grid().AdjustLayout();
    // Posted rather than sent, so the fill does not wait for the box to close. This happens for an
    // empty fill too.
    if (m_hLoadingDlg)
        ::PostMessage(m_hLoadingDlg, WM_CLOSE);
}

// A null folder, or one without items, clears the cursor and so sends the next fill to the current
// folder.
void CMailView::SetFillCursor(const itemsintreeview* folder)
{
    m_pFillNode = folder && folder->pItems ? &folder->pItems->mails : nullptr;
}

void CMailView::SelectFirstRow()
{
    CMailReportCtrl& grid = Grid();
    if (grid.GetDisplayRowCount() == 0)
        return;
    // With a group column, display row 0 is the first group's own line, so the first mail is
    // display row 1.
    grid.SelectDisplayRow(grid.GetGroupColumn() >= 0 ? 1 : 0);
}

void CMailView::RemoveAllRows()
{
    // Drops a selection that still waits for a worker: it belongs to the rows being removed.
    m_pendingTimer.stop();
    m_pShownRow = nullptr;
    CJournalView::ResetGrid(Grid());
}

// The thread pointer doubles as the running flag. A view without records knows of no worker and
// answers false.
bool CMailView::WorkerRunning() const
{
    return m_records && m_records->run.m_pSecondThread.load() != nullptr;
}

void CMailReportCtrl::OnSelChanged(BOOL select)
{
    if (select)
        m_view.OnRowSelected();
    else
        m_view.OnNoRowSelected();
}

// While a worker runs, only the fact that something waits is kept, not the row. If the user goes
// from one row to a second in that time, CheckPendingRow reads the current row and opens just the
// second.
void CMailView::OnRowSelected()
{
    const auto* node = static_cast<const FrameMailNode*>(Grid().GetCurrentRowData());
    if (!node)
        return;
    if (WorkerRunning()) {
        // Nothing starts while a worker runs; the row is shown once it has ended.
        m_pendingTimer.start();
        return;
    }
    ShowRow(node);
}

void CMailView::OnNoRowSelected()
{
    // The row the reading pane shows is no longer in the list (a filter hides it): the pane
    // shows nothing rather than a mail the list does not.
    if (!m_pShownRow || Grid().GetCurrentRowData() || WorkerRunning())
        return;
    // Cleared before the pane is, so a further call finds nothing shown and returns at once.
    m_pShownRow = nullptr;
    if (m_pfnNoRowSelected)
        m_pfnNoRowSelected();
    else if (m_records && m_records->views.m_hReadingPane)
        ::SendMessage(m_records->views.m_hReadingPane, WM_CLEAR_READING_PANE);
}

void CMailView::CheckPendingRow()
{
    if (WorkerRunning())
        return;
    // Stopped before the row is opened, so no later tick comes back here while that is going on.
    m_pendingTimer.stop();
    const auto* node = static_cast<const FrameMailNode*>(Grid().GetCurrentRowData());
    // A row that is already shown is not opened twice: with A shown, selecting B and then A again
    // during a worker's run leaves the pane as it is.
    if (node && node != m_pShownRow)
        ShowRow(node);
}

void CMailView::ShowRow(const FrameMailNode* node)
{
    // Set before the calls below, so whatever they trigger already sees this row as the shown one.
    m_pShownRow = node;
    if (m_pfnItemSelected)
        m_pfnItemSelected(*node);
    else if (m_records)
        m_records->actions.OnItemSelected(node);
}

// An empty grid has no menu, not even on its header. Below the header the menu serves the current
// row; the point only tells header from rows. The caller owns the result.
std::unique_ptr<QMenu> CMailView::BuildContextMenu(const QPoint& point)
{
    CMailReportCtrl& grid = Grid();
    if (grid.GetDisplayRowCount() == 0)
        return nullptr;
    if (grid.IsHeaderPoint(point)) {
        auto menu = std::make_unique<QMenu>(QStringLiteral("Arrange By:"));
        menu->setObjectName(QStringLiteral("Menu%1").arg(IDR_MENU_ARRANGE_BY));
        QMenu* arrange = menu->addMenu(QStringLiteral("Arrange By"));
        for (const ArrangeEntry& entry : kArrange) {
            QAction* action = AddCommand(*arrange, QString::fromUtf16(entry.label), entry.command, *this);
            action->setCheckable(true);
            action->setChecked(static_cast<int32_t>(entry.command) == m_nArrangeCommand);
        }
        arrange->addSeparator();
        QAction* groups = AddCommand(*arrange, QStringLiteral("Show in Groups"), ID_SHOW_IN_GROUPS, *this);
        groups->setCheckable(true);
        groups->setChecked(m_bGrouped != 0);
        return menu;
    }
    const auto* node = static_cast<const FrameMailNode*>(grid.GetCurrentRowData());
    if (!node || node->nKind != ITEM_KIND_MAIL)
        return nullptr;
    auto menu = std::make_unique<QMenu>(QStringLiteral("Save As"));
    menu->setObjectName(QStringLiteral("Menu%1").arg(IDR_MENU_SAVE_AS));
    for (size_t i = 0; i < std::size(kSaveAs); ++i) {
        if (i > 0)
            menu->addSeparator();
        AddCommand(*menu, QString::fromUtf16(kSaveAs[i].label), kSaveAs[i].command, *this)->setEnabled(true);
    }
    return menu;
}

void CMailView::OnContextMenu(CWnd*, const QPoint& point)
{
    std::unique_ptr<QMenu> menu = BuildContextMenu(point);
    if (!menu)
        return;
    // Owned by the top-level window, as a popup at the point.
    QWidget* top = GetReportCtrl()->GetTreeView()->window();
    // popup returns at once, so the menu must outlive this method. The top-level window owns it
    // from here on, and WA_DeleteOnClose frees it as soon as it closes.
    QMenu* shown = menu.release();
    // Setting a parent without flags would reset them and make the menu an ordinary child widget;
    // passing its own flags keeps it a popup.
    shown->setParent(top, shown->windowFlags());
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(point);
}

// TRUE means the id was recognised, even if there was nothing to act on, as with Save As and no
// current row.
BOOL CMailView::OnCommand(UINT id)
{
    if (ArrangeColumn(id) >= 0) {
        OnArrangeBy(id);
        return TRUE;
    }
    if (id == ID_SHOW_IN_GROUPS) {
        OnShowInGroups();
        return TRUE;
    }
    for (const auto& entry : kSaveAs)
        if (entry.command == id) {
            OnSaveAs(id);
            return TRUE;
        }
    return FALSE;
}

void CMailView::OnArrangeBy(UINT id)
{
    const int column = ArrangeColumn(id);
    if (column < 0)
        return;
    CMailReportCtrl& grid = Grid();
    // Grouped, the new column takes the old group's place; ungrouped, it becomes the sort column.
    // OnShowInGroups writes this setting and m_bGrouped together.
    if (GetShowInGroupSetting()) {
        grid.RemoveGroupColumn(0);
        grid.InsertGroupColumn(column);
    } else {
        grid.SetSortColumn(column, TRUE);
    }
    m_nArrangeCommand = static_cast<int32_t>(id);
}

void CMailView::OnShowInGroups()
{
    m_bGrouped = m_bGrouped ? 0 : 1;
    SetShowInGroupSetting(m_bGrouped);
    CMailReportCtrl& grid = Grid();
    // The old group goes in both directions. When grouping is switched on, it follows the last
    // arrange command: after Subject the rows are grouped by column 5.
    grid.RemoveGroupColumn(0);
    if (m_bGrouped) {
        const int column = ArrangeColumn(static_cast<UINT>(m_nArrangeCommand));
        grid.InsertGroupColumn(column >= 0 ? column : 6);
    }
}

void CMailView::OnSaveAs(UINT id)
{
    int32_t format = 0;
    for (const auto& entry : kSaveAs)
        if (entry.command == id)
            format = entry.format;
    const auto* node = static_cast<const FrameMailNode*>(Grid().GetCurrentRowData());
    if (!node || format == 0)
        return;
    ItemRef item;
    if (!node->node.pNode && !node->node.pAdvanceNode)
        return; // a row without a node reference cannot be read again
    item.node = node->node;
    // The node reference was copied into item before this wait, because messages handled meanwhile
    // may refill the grid and free the row. Nothing after this point may use the row pointer.
    if (WorkerRunning())
        WaitWithMessagePump([this] { return !WorkerRunning(); });
    if (m_pfnSaveSelectedItems)
        m_pfnSaveSelectedItems(item, format);
    else if (m_records)
        m_records->actions.SaveSelectedItems(&item, format);
}

// ---------------------------------------------------------------------------------------------
// Scan list

CScanListFormView::CScanListFormView() : CGridViewBase(u"ScanListColumns") {}

CScanListFormView::~CScanListFormView()
{
    FlushState();
    if (m_records && m_records->views.m_pScanListView == this)
        m_records->views.m_pScanListView = nullptr;
}

void CScanListFormView::OnInitialUpdate()
{
    CBCGPReportCtrl& grid = *GetReportCtrl();
    grid.SetImageScale(AfxGetQuorvanApp() ? AfxGetQuorvanApp()->m_nDpiScale : GetDpiScale(grid.GetTreeView()));
    grid.SetModel(&m_model);
    grid.EnableHeader(TRUE, TRUE);
    grid.EnableMarkSortedColumn(TRUE);
    grid.SetFixedWidthColumns({0, 2});
    grid.EnableFitColumns(TRUE);
    // The result is not needed: on false the defaults set above stay.
    RestoreState();
    WatchState();
    grid.AdjustLayout();
}

void CScanListFormView::AddItemRow(const PostedMailHeader& header)
{
    m_model.AddRow(header);
}

void CScanListFormView::AddItemRow(const PostedMailHeader* header)
{
    if (header)
        m_model.AddRow(*header);
}

// Leaves the grid's filters alone, unlike ResetGrid.
void CScanListFormView::RemoveAllRows()
{
    // The grid is laid out again only when it showed rows.
    const bool shown = m_model.rowCount() > 0;
    m_model.RemoveAll();
    if (shown)
        GetReportCtrl()->AdjustLayout();
}

// ---------------------------------------------------------------------------------------------
// Task and journal grids

CTaskJournalViewBase::CTaskJournalViewBase(const char16_t* stateName, int kindIcon, int iconWidth, UINT dateTitleId)
    : CGridViewBase(stateName), m_pModel(std::make_unique<CTaskJournalGridModel>(kindIcon, iconWidth, CString::Load(dateTitleId).q()))
{
}

void CTaskJournalViewBase::OnInitialUpdate()
{
    CJournalReportCtrl& grid = Grid();
    grid.SetImageScale(AfxGetQuorvanApp() ? AfxGetQuorvanApp()->m_nDpiScale : GetDpiScale(grid.GetTreeView()));
    grid.SetModel(m_pModel.get());
    grid.EnableHeader(TRUE, TRUE);
    grid.EnableMarkSortedColumn(FALSE);
    grid.SetFrozenColumns(4);
    // The list fills the view as the scan list does: the icon columns keep their width, Subject
    // and the date share the rest.
    grid.SetFixedWidthColumns({0, 1});
    grid.EnableFitColumns(TRUE);
    grid.EnableFilterBar(TRUE, CString::Load(IDS_SEARCH_PROMPT), {0, 1, 2, 3});
    grid.EnableRowHeader(FALSE);
    RestoreState();
    WatchState();
    grid.AdjustLayout();
}

// The handler is kept in the grid control, not in the view, so the grid must exist before this is
// called.
void CTaskJournalViewBase::SetPreviewSeam(std::function<void(const ItemNodeRef& node)> open)
{
    Grid().m_pfnOpenPreview = std::move(open);
}

// Hands the model the folder's own list, or null when there are no records, no current folder or
// no items in it.
void CTaskJournalViewBase::Fill()
{
    const std::vector<TasksJournalItems>* items = nullptr;
    if (m_records) {
        const itemsintreeview* folder = m_records->folders.m_pCurrentFolder;
        if (folder && folder->pItems)
            items = &folder->pItems->tasksJournal;
    }
    m_pModel->SetRows(items);
    Grid().AdjustLayout();
}

void CTaskJournalViewBase::RemoveAllRows()
{
    CJournalView::ResetGrid(Grid());
}

void CJournalReportCtrl::OnLButtonUp(UINT, const QPoint& point)
{
    const auto* item = static_cast<const TasksJournalItems*>(GetCurrentRowData());
    // A row can be current while the button is released elsewhere, so the point has to lie inside
    // that row for the preview to open.
    if (item && GetCurrentRowRect().contains(point) && m_pfnOpenPreview)
        m_pfnOpenPreview(item->node);
}

// The task and journal lists keep their state under separate names, so that neither overwrites the
// other's columns.
CTasksView::CTasksView() : CTaskJournalViewBase(u"TasksReportColumns", grid::kIconTask, 40, IDS_COL_DUE_DATE) {}

CJournalView::CJournalView() : CTaskJournalViewBase(u"JournalReportColumns", grid::kIconJournal, 20, IDS_COL_START_TIME) {}

void CJournalView::ResetGrid(CBCGPReportCtrl& grid)
{
    // The rows go before the filters, so that clearing the filters has no old rows to bring back.
    // A grid without a model skips this step.
    if (grid.GetModel())
        grid.GetModel()->RemoveAll();
    grid.ResetFilters();
    grid.AdjustLayout();
}

// ---------------------------------------------------------------------------------------------
// The main window's slots

CWnd* AttachGridView(CScanListFormView* view, const GridRecords& records)
{
    // A null view is passed through to the caller with nothing registered.
    if (view) {
        view->SetRecords(records);
        records.views.m_pScanListView = view;
    }
    return view;
}

CWnd* AttachGridView(CMailView* view, const GridRecords& records)
{
    if (view) {
        view->SetRecords(records);
        records.views.m_pMailView = view;
    }
    return view;
}

CWnd* AttachGridView(CTaskJournalViewBase* view, const GridRecords& records)
{
    // Task and journal views are not entered in records.views here, so their destructor has no
    // pointer to take back.
    if (view)
        view->SetRecords(records);
    return view;
}
