/*
 * Builds a navigation page's list of folder buttons and fills the matching module view when one of
 * them is clicked. The base pane does the widget work; each derived pane supplies its table of
 * ids, its folder list and the calls that empty and fill its view. Create has to run before
 * FillFolders, and SetRecords too if folders are to appear. A click, or FillFolders itself after a
 * page change, reaches OnClickFolderTask, which empties the view, notes the current folder in the
 * records and fills the view again. The calendar pane also passes appointment starts to its
 * calendar page.
 */
#include "FolderPanes.h"

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Artwork.h"
#include "CalendarBar.h"
#include "QuorvanApp.h"
#include "WinThread.h"

namespace {

// Used when there are no records or no module views, so the pane code can call a view without
// testing for null. The static object lives until the program ends, which keeps the returned
// reference valid.
IModuleViews& NoViews()
{
    static IModuleViews none;
    return none;
}

// The wait cursor while a pane clears and fills its view.
class WaitCursor {
public:
    WaitCursor() { AfxBeginWaitCursor(); }
    ~WaitCursor() { AfxEndWaitCursor(); }
    // A copy would end the wait cursor a second time for a single begin.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

bool CFolderTasksPane::Create(CWnd* parent, UINT id)
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("FolderTasksPane"));
    pane->setAttribute(Qt::WA_StyledBackground);
    pane->setStyleSheet(QStringLiteral(
        "#FolderTasksPane { background: white; }"
        "#FolderGroupTitle { font-weight: 600; color: #1F4E79; padding: 6px 8px 4px 8px;"
        " border-bottom: 1px solid #DCE3EA; }"
        "QToolButton#FolderTask { border: none; padding: 3px 10px; text-align: left; }"
        "QToolButton#FolderTask:hover { background: #E5F1FB; color: #0B5CAD; }"));
    m_pLayout = new QVBoxLayout(pane);
    m_pLayout->setContentsMargins(0, 0, 0, 4);
    m_pLayout->setSpacing(0);
    // The stretch stays the last item: the title and tasks are inserted above it, so it takes up
    // the spare height and keeps them at the top.
    m_pLayout->addStretch(1);
    pane->setWindowTitle(CString::Load(m_module.captionId).q());
    AttachWidget(pane, parent, id);
    return true;
}

void CFolderTasksPane::SetRecords(std::optional<NavigationRecords> records)
{
    // Reset and emplace need only copy construction of the records, not assignment, which a type
    // with reference members lacks. Buttons already built stay until the next FillFolders.
    m_records.reset();
    if (records)
        m_records.emplace(*records);
}

IModuleViews& CFolderTasksPane::Views() const
{
    return m_records && m_records->views.m_pModuleViews ? *m_records->views.m_pModuleViews : NoViews();
}

void CFolderTasksPane::AddGroup()
{
    m_pGroupTitle = new QLabel(CString::Load(m_module.groupTitleId).q());
    m_pGroupTitle->setObjectName(QStringLiteral("FolderGroupTitle"));
    m_pLayout->insertWidget(0, m_pGroupTitle);
    m_pGroupTitle->show();
}

void CFolderTasksPane::RemoveAllTasks()
{
    // Deleting a button also takes it out of the layout and ends its click connection.
    for (Task& task : m_tasks)
        delete task.button;
    m_tasks.clear();
}

CString CFolderTasksPane::GetGroupTitle() const
{
    return m_pGroupTitle ? CString(m_pGroupTitle->text()) : CString();
}

CString CFolderTasksPane::GetTaskText(int index) const
{
    return index >= 0 && index < GetTaskCount() ? CString(m_tasks[static_cast<size_t>(index)].button->text()) : CString();
}

HTREEITEM CFolderTasksPane::GetTaskData(int index) const
{
    return index >= 0 && index < GetTaskCount() ? m_tasks[static_cast<size_t>(index)].folderItem : nullptr;
}

void CFolderTasksPane::ClickTask(int index)
{
    // Goes through the button's own click, so the connected handler runs as it does for the mouse;
    // an index out of range does nothing.
    if (index >= 0 && index < GetTaskCount())
        m_tasks[static_cast<size_t>(index)].button->click();
}

void CFolderTasksPane::FillFolders()
{
    if (!m_pLayout)
        return;
    // Once the old buttons and title are deleted the layout holds only the stretch, which is what
    // the fixed positions below rely on: the title at 0 and the tasks from 1.
    RemoveAllTasks();
    delete m_pGroupTitle;
    m_pGroupTitle = nullptr;
    BeforeFill(Views());
    AddGroup();

    const std::vector<OutlookShortcutBarFoldersDetails>* folders = FolderList();
    // Without records the pane shows its title and no tasks. Each FolderList returns null exactly
    // when m_records is empty, so past this check m_records can be dereferenced.
    if (!folders)
        return;
    // One icon serves all the buttons. It is drawn for the widget's pixel ratio, so it stays sharp
    // on scaled screens.
    const QIcon icon(ArtworkPixmap(QString::fromLatin1(m_module.taskArt), QSize(m_nImageSize, m_nImageSize),
                                   Widget() ? Widget()->devicePixelRatioF() : 1.0));
    int row = 1;
    for (const OutlookShortcutBarFoldersDetails& entry : *folders) {
        const itemsintreeview* folder = m_records->folders.FindFolderByItem(entry.hTreeItem);
        QString text = entry.strName.q();
        // The count is added only when it is above zero: a folder "Team" with 12 items reads "Team
        // (12)", with none just "Team". An entry whose folder is not found keeps its plain name as
        // well.
        if (folder && folder->nItemCount > 0)
            text = QStringLiteral("%1 (%2)").arg(text).arg(folder->nItemCount);
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("FolderTask"));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(icon);
        button->setIconSize(QSize(m_nImageSize, m_nImageSize));
        button->setText(text);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setProperty("commandId", m_module.commandId);
        const HTREEITEM item = entry.hTreeItem;
        // The tree item is captured by value because `entry` refers into a list that may change
        // before the click. The button is the context object, so the connection goes when the
        // button does.
        QObject::connect(button, &QToolButton::clicked, button, [this, item] { OnClickFolderTask(item); });
        m_pLayout->insertWidget(row++, button);
        button->show();
        m_tasks.push_back({button, item});
    }
    // A page the user picked shows a folder at once: the one with the most items of the page's kind.
    if (m_records->views.m_bNavPageChanged && !folders->empty())
        OnClickFolderTask(m_records->folders.FolderToShowFirst(m_module.itemKind));
}

void CFolderTasksPane::OnClickFolderTask(HTREEITEM folderItem)
{
    // FillFolders passes on the result of FolderToShowFirst unchecked, so a null item is turned
    // away here, before the view is emptied.
    if (!folderItem || !m_records)
        return;
    const WaitCursor wait;
    itemsintreeview* folder = m_records->folders.FindFolderByItem(folderItem);
    IModuleViews& views = Views();
    // Emptying comes before the folder is tested, so an unknown folder leaves an empty view rather
    // than the previous folder's items. m_pCurrentFolder moves only when there are items to show,
    // and before FillView runs.
    EmptyView(views);
    if (folder && folder->pItems) {
        m_records->folders.m_pCurrentFolder = folder;
        FillView(views, *folder);
    }
}

// ---------------------------------------------------------------------------------------------
// The five panes
// ---------------------------------------------------------------------------------------------

CCalendarListBar::CCalendarListBar() : CFolderTasksPane({522, 237, "folder-calendar", 2011, ITEM_KIND_APPOINTMENT}) {}

const std::vector<OutlookShortcutBarFoldersDetails>* CCalendarListBar::FolderList() const
{
    return m_records ? &m_records->folders.m_arrCalendarFolders : nullptr;
}

void CCalendarListBar::EmptyView(IModuleViews& views)
{
    // MarkDates appends to the marked dates, so the previous folder's days have to go here or they
    // would stay bold beside the new ones.
    if (m_pCalendarPage)
        m_pCalendarPage->ClearMarkedDates();
    views.RemoveAllAppointments();
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        app->m_calendarOptions.viewType = app->m_nCalendarView;
}

void CCalendarListBar::FillView(IModuleViews& views, const itemsintreeview& folder)
{
    // Only the start of each appointment is collected, so one that spans several days marks just
    // its first.
    std::vector<double> starts;
    for (const RecoveredCalendarItem& appointment : folder.pItems->appointments)
        starts.push_back(appointment.start.dt);
    if (m_pCalendarPage && !starts.empty())
        m_pCalendarPage->MarkDates(starts);
    views.FillAppointments(folder);
}

// The values follow the field order of Module: caption 523, group title 242, artwork, command
// 2010, item kind. The two text ids have the same type, so swapping them would still compile.
CContactBar::CContactBar() : CFolderTasksPane({523, 242, "folder-contacts", 2010, ITEM_KIND_CONTACT}) {}

const std::vector<OutlookShortcutBarFoldersDetails>* CContactBar::FolderList() const
{
    return m_records ? &m_records->folders.m_arrContactsFolders : nullptr;
}

void CContactBar::EmptyView(IModuleViews& views)
{
    views.RefreshContacts();
}

void CContactBar::FillView(IModuleViews& views, const itemsintreeview& folder)
{
    views.FillContacts(folder);
}

CTasksBar::CTasksBar() : CFolderTasksPane({524, 246, "folder-tasks", 2012, ITEM_KIND_TASK}) {}

const std::vector<OutlookShortcutBarFoldersDetails>* CTasksBar::FolderList() const
{
    return m_records ? &m_records->folders.m_arrTasksFolders : nullptr;
}

void CTasksBar::EmptyView(IModuleViews& views)
{
    views.ResetTaskGrid();
}

void CTasksBar::FillView(IModuleViews& views, const itemsintreeview& folder)
{
    views.FillTasks(folder);
}

CNotesBar::CNotesBar() : CFolderTasksPane({525, 250, "folder-notes", 2013, ITEM_KIND_NOTE}) {}

const std::vector<OutlookShortcutBarFoldersDetails>* CNotesBar::FolderList() const
{
    return m_records ? &m_records->folders.m_arrNotesFolders : nullptr;
}

void CNotesBar::BeforeFill(IModuleViews& views)
{
    // Notes go as soon as the folder list is rebuilt; the other panes leave their view alone until
    // a folder is opened. When a page change opens a folder at once, EmptyView repeats the call.
    views.DeleteAllNotes();
}

void CNotesBar::EmptyView(IModuleViews& views)
{
    views.DeleteAllNotes();
}

void CNotesBar::FillView(IModuleViews& views, const itemsintreeview& folder)
{
    views.FillNotes(folder);
}

CJournalBar::CJournalBar() : CFolderTasksPane({526, 253, "folder-journal", 2014, ITEM_KIND_JOURNAL}) {}

const std::vector<OutlookShortcutBarFoldersDetails>* CJournalBar::FolderList() const
{
    return m_records ? &m_records->folders.m_arrJournalFolders : nullptr;
}

void CJournalBar::EmptyView(IModuleViews& views)
{
    views.ResetJournalGrid();
}

void CJournalBar::FillView(IModuleViews& views, const itemsintreeview& folder)
{
    views.FillEntries(folder);
}
