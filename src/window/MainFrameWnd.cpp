/*
 * Builds the widgets of the main window and connects them with the frame object that holds the
 * program's logic. InstallWindowSeams fills the application's callbacks; the one that creates the
 * main window sets the frame's dialog callbacks, has the window built and shows it maximised.
 * CreateBars must run before CreateSplitterAndViews, which puts the splitter into the client area
 * made there and links the views to the navigation bar. The frame holds plain pointers to the
 * navigation bar, the folder tree and the module views, and the destructor takes them back. Many
 * of the other methods pass a call on to the ribbon, the splitter or the status bar.
 */
#include "MainFrameWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <string_view>

#include "AppTexts.h"
#include "Artwork.h"
#include "CalendarView.h"
#include "ContactFormView.h"
#include "FrameDialogs.h"
#include "GridViewSlots.h"
#include "KitDpi.h"
#include "MainFrm.h"
#include "NewAboutDlg.h"
#include "NotesListView.h"
#include "OutlookBar.h"
#include "PreviewDialogs.h"
#include "QuorvanApp.h"
#include "ReadingPaneFormView.h"
#include "StartStopDlg.h"
#include "StringTable.h"
#include "VisualManager.h"

namespace {

// Image strips of the ribbon: the program's 16 and 32 pixel strips, the Calendar category's, the panels'.
constexpr UINT kSmallImages = 192;
constexpr UINT kLargeImages = 188;
constexpr UINT kCalendarSmallImages = 204;
constexpr UINT kCalendarLargeImages = 198;

// CreateStatusBar gives its elements these ids, and the later setters find the elements by them.
constexpr UINT ID_STATUS_TEXT = 2525;
constexpr UINT ID_PROGRESS = 2526;
constexpr UINT ID_STOP = 32773;
// The ribbon buttons with number 32793 share this command id.
constexpr UINT ID_SAVE_ITEMS = 32793;
constexpr UINT ID_STYLE = 32830;

// The top-level widget: its close box asks the frame (WM_CLOSE), which decides whether to close.
class FrameWidget : public QWidget {
public:
    explicit FrameWidget(CMainFrame& frame) : m_frame(frame) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps the widget open. The message is posted, not sent, so the frame
        // handles it after this event handler has returned.
        event->ignore();
        m_frame.PostMessage(WM_CLOSE);
    }

private:
    CMainFrame& m_frame;
};

// One ribbon button as data: its command, the text id of its label and its image numbers in the
// small and large strips of its category.
struct ButtonRow {
    UINT id;
    UINT labelId;
    int smallImage, largeImage;
};

// The buttons stand in the panel in the order of the rows. The panel receives them as plain
// pointers, and nothing here deletes them.
void AddButtons(CBCGPRibbonPanel* panel, std::initializer_list<ButtonRow> rows)
{
    for (const ButtonRow& row : rows)
        panel->Add(new CBCGPRibbonButton(row.id, LoadAppText(row.labelId), row.smallImage, row.largeImage));
}

} // namespace

bool CPlaceholderView::Create(CWnd* parent, UINT id)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("PlaceholderView"));
    // This attribute makes Qt paint the background from the style sheet. The sheet selects by
    // object name, so the name set above must stay the same as the one in the sheet.
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("#PlaceholderView { background: white; }"));
    AttachWidget(page, parent, id);
    return true;
}

CMainFrameWnd::CMainFrameWnd(CMainFrame& frame) : m_frame(frame)
{
    m_pTop = new FrameWidget(frame);
    m_pTop->setObjectName(QStringLiteral("MainFrame"));
    m_pTop->setWindowTitle(frame.PreCreateWindow().q());
    m_pTop->resize(1280, 800);
    // No smaller than its parts need, unless the screen is (a large scale on a small screen).
    QSize minimum(640, 420);
    // On a screen with 600 x 400 available the minimum becomes 600 x 400; on a larger one it stays
    // 640 x 420.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        minimum = minimum.boundedTo(screen->availableGeometry().size());
    m_pTop->setMinimumSize(minimum);
}

CMainFrameWnd::~CMainFrameWnd()
{
    // The frame's pointers are cleared only if they still lead to this window's bar.
    // CreateNavigationPane sets the four together, so testing one is enough. The tree callback
    // must go too, because it captures this object.
    if (m_pOutlookBar && m_frame.m_pNavigationBar == m_pOutlookBar.get()) {
        m_frame.m_pFolderTree = nullptr;
        m_frame.m_pfnToggleTreeCheck = nullptr;
        m_frame.m_pNavigationBar = nullptr;
        m_frame.m_pNavigationPages = nullptr;
    }
    if (m_frame.m_pModuleViews == &m_moduleViews)
        m_frame.m_pModuleViews = nullptr;
}

// The frame sets its current folder before it fills: the lists fill from it.
void CMainFrameWnd::CModuleViews::ResetTaskGrid()
{
    // The view pointers are null until AttachModuleViews runs, and stay null where a slot holds a
    // view of another type, so these methods test before they call.
    if (m_pTasks)
        m_pTasks->RemoveAllRows();
}
// The folder argument is not used, as the list reads the frame's current folder itself; the fill
// methods below do the same.
void CMainFrameWnd::CModuleViews::FillTasks(const itemsintreeview&)
{
    if (m_pTasks)
        m_pTasks->FillTasks();
}
void CMainFrameWnd::CModuleViews::ResetJournalGrid()
{
    if (m_pJournal)
        m_pJournal->RemoveAllRows();
}
void CMainFrameWnd::CModuleViews::FillEntries(const itemsintreeview&)
{
    if (m_pJournal)
        m_pJournal->FillEntries();
}

void CMainFrameWnd::CModuleViews::RefreshContacts()
{
    if (m_pContacts)
        m_pContacts->Refresh();
}
void CMainFrameWnd::CModuleViews::FillContacts(const itemsintreeview&)
{
    if (m_pContacts)
        m_pContacts->FillContacts();
}
void CMainFrameWnd::CModuleViews::DeleteAllNotes()
{
    if (m_pNotes)
        m_pNotes->DeleteAllItems();
}
void CMainFrameWnd::CModuleViews::FillNotes(const itemsintreeview&)
{
    if (m_pNotes)
        m_pNotes->FillNotes();
}

// The calendar view: filled from the frame's current folder, kept in step with the month calendar.
void CMainFrameWnd::CModuleViews::RemoveAllAppointments()
{
    if (m_pCalendar)
        m_pCalendar->RemoveAllAppointments();
}
void CMainFrameWnd::CModuleViews::FillAppointments(const itemsintreeview&)
{
    if (m_pCalendar)
        m_pCalendar->FillAppointments();
}
void CMainFrameWnd::CModuleViews::UpdateCalendarRange()
{
    if (m_pCalendar)
        m_pCalendar->OnUpdate();
}
// The first day of the week goes to the month calendar of the navigation bar as well, so that both
// calendars begin their weeks alike. Either part may be absent without stopping the other.
void CMainFrameWnd::CModuleViews::ApplyCalendarOptions(const CalendarOptions& options)
{
    if (m_pCalendar)
        m_pCalendar->ApplyOptions(options, true);
    if (m_pOutlookBar)
        m_pOutlookBar->GetCalendarPage().GetCalendar().ApplyFirstDayOfWeek(options.firstDayOfWeek);
}
// Gives false both without a calendar and when the calendar does not take the command.
bool CMainFrameWnd::CModuleViews::OnViewCommand(UINT id)
{
    return m_pCalendar && m_pCalendar->OnCmdMsg(id);
}
bool CMainFrameWnd::CModuleViews::OnUpdateViewCommand(CCmdUI* cmdUI)
{
    return m_pCalendar && m_pCalendar->OnUpdateCmdUI(cmdUI);
}

// Moves the keyboard focus only; putting the calendar into a pane is the work of ShowPaneWindow
// with view 3.
void CMainFrameWnd::ActivateCalendarView()
{
    if (QWidget* planner = GetWidget(m_moduleViews.m_pCalendar))
        planner->setFocus();
}

// Runs once the slots of m_views are filled. The casts give null for a slot that holds a
// placeholder, and the methods of CModuleViews then do nothing for that module.
void CMainFrameWnd::AttachModuleViews()
{
    m_moduleViews.m_pCalendar = dynamic_cast<CCalendarView*>(m_views[3]);
    m_moduleViews.m_pOutlookBar = m_pOutlookBar.get();
    if (CCalendarView* calendar = m_moduleViews.m_pCalendar) {
        calendar->SetRecords(&m_frame.m_folderRecords, m_frame.Previews());
        // The callback keeps a plain pointer to the bar, so it must not be called after
        // m_pOutlookBar has let the bar go.
        if (COutlookBar* bar = m_pOutlookBar.get())
            calendar->m_pfnShowMonth = [bar](const QDate& date) { bar->GetCalendarPage().GetCalendar().ShowMonth(date); };
        // Follows the records and the callback, so that the first update can already use both.
        calendar->OnInitialUpdate();
    }
    m_moduleViews.m_pTasks = dynamic_cast<CTasksView*>(m_views[5]);
    m_moduleViews.m_pJournal = dynamic_cast<CJournalView*>(m_views[7]);
    m_moduleViews.m_pContacts = dynamic_cast<CContactFormView*>(m_views[4]);
    m_moduleViews.m_pNotes = dynamic_cast<CNotesListView*>(m_views[6]);
    if (m_moduleViews.m_pContacts)
        m_moduleViews.m_pContacts->SetFolderRecords(&m_frame.m_folderRecords);
    if (m_moduleViews.m_pNotes)
        m_moduleViews.m_pNotes->SetRecords(&m_frame.m_folderRecords, m_frame.Previews());
    // A click in the current row of either list opens the task and journal preview.
    const auto openPreview = [this](const ItemNodeRef& node) {
        CTasksJournalPreviewDlg dialog(m_frame.Previews());
        dialog.m_pItemNode = node;
        dialog.DoModal();
    };
    // The casts give the two views one common type for the loop; a null view stays null and is
    // skipped.
    for (CTaskJournalViewBase* view : {static_cast<CTaskJournalViewBase*>(m_moduleViews.m_pTasks),
                                       static_cast<CTaskJournalViewBase*>(m_moduleViews.m_pJournal)})
        if (view)
            view->SetPreviewSeam(openPreview);
    // From here on the frame reaches the views through this pointer, which the destructor resets.
    m_frame.m_pModuleViews = &m_moduleViews;
}

// The column's order on screen is the order of the addWidget calls: ribbon, caption bar, middle
// part, status bar. The status bar is created early but added last.
bool CMainFrameWnd::CreateBars()
{
    auto* column = new QVBoxLayout(m_pTop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    CreateRibbon();
    column->addWidget(m_wndRibbonBar.Widget());
    CreateStatusBar();

    // The caption bar stands under the ribbon; nothing is put on it, so it takes no room.
    m_pCaptionBar = new QWidget;
    m_pCaptionBar->setObjectName(QStringLiteral("KitCaptionBar"));
    m_pCaptionBar->setFixedHeight(0);
    column->addWidget(m_pCaptionBar);

    auto* middle = new QSplitter(Qt::Horizontal);
    middle->setObjectName(QStringLiteral("FrameDockSplitter"));
    middle->setChildrenCollapsible(false);
    middle->setHandleWidth(4);
    // CreateNavigationPane sets m_pNavigation before the step that can fail, so the widget can be
    // added in either case; the result is reported at the end.
    const bool navigationMade = CreateNavigationPane();
    middle->addWidget(m_pNavigation);
    m_pClientArea = new QWidget;
    m_pClientArea->setObjectName(QStringLiteral("FrameClientArea"));
    auto* clientLayout = new QVBoxLayout(m_pClientArea);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(m_pClientArea);
    // Only the client area has a stretch factor, so it takes the extra width when the window grows
    // and the navigation pane keeps its own.
    middle->setStretchFactor(1, 1);
    middle->setSizes({250, 1000});
    column->addWidget(middle, 1);
    column->addWidget(m_wndStatusBar.Widget());
    return m_bRibbonCreated && navigationMade;
}

// An early return leaves m_bRibbonCreated false, which makes CreateBars report failure.
void CMainFrameWnd::CreateRibbon()
{
    if (!m_wndRibbonBar.Create(&m_frame, 59398))
        return;
    CBCGPRibbonBar1& ribbon = m_wndRibbonBar;
    ribbon.SetApplicationButton(LoadBitmapResource(208, m_pTop->devicePixelRatioF()), LoadAppText(IDS_APP_BUTTON), LoadAppText(IDS_DISPLAY_NAME));
    CBCGPRibbonMainPanel* mainPanel = ribbon.AddMainCategory(LoadAppText(IDS_MAIN_MENU), kSmallImages, kLargeImages);
    AddButtons(mainPanel, {{32784, 125, 0, 0}, {32793, 150, 1, 1}, {32785, 196, 3, 3}});

    CBCGPRibbonCategory* home = ribbon.AddCategory(LoadAppText(IDS_CATEGORY_HOME), kSmallImages, kLargeImages);
    CBCGPRibbonPanel* homePanel = home->AddPanel(LoadAppText(IDS_CATEGORY_HOME));
    AddButtons(homePanel, {{32784, 125, 0, 0}});
    // Advance Scan stands right after the command that opens a mailbox.
    homePanel->Add(new CBCGPRibbonButton(32794, u"Advance Scan", 2, 2));
    // The rest comes in a second call because buttons stand in the order they are added; this
    // keeps 32794 second among the panel's four.
    AddButtons(homePanel, {{32793, 150, 1, 1}, {110, 407, 6, 6}});
    AddButtons(home->AddPanel(LoadAppText(IDS_SCAN_INFO)), {{270, 265, 19, 19}, {273, 267, 20, 20}});

    CBCGPRibbonCategory* view = ribbon.AddCategory(LoadAppText(IDS_CATEGORY_VIEW), kSmallImages, kLargeImages);
    AddButtons(view->AddPanel(LoadAppText(IDS_CATEGORY_VIEW)), {{32778, 396, 4, 4}, {32786, 398, 5, 5}});

    CBCGPRibbonCategory* tools = ribbon.AddCategory(LoadAppText(IDS_TOOLS), kSmallImages, kLargeImages);
    AddButtons(tools->AddPanel(LoadAppText(IDS_TOOLS)), {{32775, 410, 7, 7}});

    // This category has strips of its own, so the image numbers below count in those and not in
    // the program's common strips.
    CBCGPRibbonCategory* calendar = ribbon.AddCategory(LoadAppText(IDS_CATEGORY_CALENDAR), kCalendarSmallImages, kCalendarLargeImages);
    CBCGPRibbonPanel* mode = calendar->AddPanel(LoadAppText(IDS_MODE), 7);
    AddButtons(mode, {{2001, 418, 7, 5}, {2002, 421, 8, 6}, {2003, 423, 9, 7}, {2004, 426, 10, 8}});
    // The button itself has id 0; the commands are in its two menu entries.
    auto* goTo = new CBCGPRibbonButton(0, LoadAppText(IDS_GO_TO), 6, 4);
    goTo->SetMenu({{32821, u"Today"}, {33021, u"Go To Date"}});
    mode->Add(goTo);

    CBCGPRibbonCategory* help = ribbon.AddCategory(LoadAppText(IDS_HELP), kSmallImages, kLargeImages);
    AddButtons(help->AddPanel(LoadAppText(IDS_HELP)),
               {{32789, 441, 10, 10}, {32791, 447, 12, 12}, {32792, 450, 13, 13}, {32781, 453, 14, 14}, {57664, 456, 15, 15}});

    // Added to the tab row and not to a category, so it does not depend on which category is
    // active.
    auto* style = new CBCGPRibbonButton(ID_STYLE, LoadAppText(IDS_STYLE));
    style->SetMenu({{32875, u"Office 2016 Colorful Theme"}, {32876, u"Office 2016 White Theme"}}, true);
    style->SetToolTipText(LoadAppText(IDS_MODIFY_VISUAL_STYLE));
    style->SetDescription(LoadAppText(IDS_CHOOSE_THEME));
    ribbon.AddToTabs(style);
    ribbon.RecalcLayout();
    // Set last, so that it stands for a ribbon with its categories and buttons in place.
    m_bRibbonCreated = true;
}

void CMainFrameWnd::CreateStatusBar()
{
    m_wndStatusBar.Create(&m_frame, 59393);
    m_wndStatusBar.Widget()->setObjectName(QStringLiteral("KitStatusBar"));
    // The pane starts with an empty text; SetStatusText finds it by its id and fills it.
    m_wndStatusBar.AddElement(new CBCGPRibbonStatusBarPane(ID_STATUS_TEXT, CString(), true, QIcon(),
                                                           u"Repairing Mails of Folder: Top of Information Folder"),
                              CString());
    auto* progress = new CBCGPRibbonProgressBar(ID_PROGRESS, 450, 30);
    // SetProgressPos therefore takes positions from 0 to 100.
    progress->SetRange(0, 100);
    m_wndStatusBar.AddElement(progress, CString());
    m_wndStatusBar.AddElement(new CBCGPRibbonStatusBarPane(ID_STOP, LoadAppText(IDS_STOP), false, QIcon(LoadBitmapResource(356, 2.0))),
                              LoadAppText(IDS_STOP));
    m_wndStatusBar.AddExtendedElement(
        new CBCGPRibbonStatusBarPane(ID_SAVE_ITEMS, LoadAppText(IDS_SAVE_DELETED_ITEMS), false, QIcon(LoadBitmapResource(305, 2.0))),
        LoadAppText(IDS_SAVE_DELETED_ITEMS), false);
}

bool CMainFrameWnd::CreateNavigationPane()
{
    m_pNavigation = new QWidget;
    m_pNavigation->setObjectName(QStringLiteral("NavigationPane"));
    m_pNavigation->setAttribute(Qt::WA_StyledBackground);
    // The sheet finds its targets by object name: NavigationPane and NavigationCaption must match
    // the names set on the widget and the label, or the styles are lost.
    m_pNavigation->setStyleSheet(QStringLiteral(
        "#NavigationPane { background: white; border-right: 1px solid #D5D5D5; }"
        "#NavigationCaption { font-weight: 600; padding: 6px 8px; border-bottom: 1px solid #E1E1E1; }"));
    m_pNavigation->setMinimumWidth(160);
    auto* layout = new QVBoxLayout(m_pNavigation);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* caption = new QLabel(QStringLiteral("Shortcuts"));
    caption->setObjectName(QStringLiteral("NavigationCaption"));
    layout->addWidget(caption);
    // The page host holds the navigation bar: the folder tree, the calendar and the module panes.
    m_pPageHost = new QStackedWidget;
    layout->addWidget(m_pPageHost, 1);
    // A scale already set in the application has precedence; without one, or with a value of 0 or
    // less, it is measured from the top-level widget.
    const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    const int dpiScale = app && app->m_nDpiScale > 0 ? app->m_nDpiScale : GetDpiScale(m_pTop);
    m_pOutlookBar = std::make_unique<COutlookBar>();
    // On failure the function leaves before the frame receives a pointer, so the frame does not
    // see a bar that was not made.
    if (!m_pOutlookBar->Create(u"Shortcuts", nullptr, 32796, m_frame.Navigation(), dpiScale))
        return false;
    m_pPageHost->addWidget(m_pOutlookBar->Widget());
    m_pFolderTree = m_pOutlookBar->GetTree().Widget();
    // These four belong together: the destructor clears them as a group. The callback captures
    // this object and must not outlive it.
    m_frame.m_pFolderTree = &m_pOutlookBar->GetTree();
    m_frame.m_pfnToggleTreeCheck = [this](HTREEITEM item) { m_pOutlookBar->GetTree().ToggleCheck(item); };
    m_frame.m_pNavigationBar = m_pOutlookBar.get();
    m_frame.m_pNavigationPages = m_pOutlookBar.get();
    return true;
}

HWND CMainFrameWnd::GetNavigationTabWnd() const
{
    return m_pOutlookBar ? &m_pOutlookBar->GetPageWnd() : nullptr;
}

// Index 0 gives 1 and the last index gives kPageCount; -1 or kPageCount as the index gives -1.
int CMainFrameWnd::GetNavigationPageId(int index) const
{
    // The pages are numbered one lower than the module pages.
    return index >= 0 && index < COutlookWnd::kPageCount ? index + 1 : -1;
}

void CMainFrameWnd::FillModuleFolders(int page)
{
    if (m_pOutlookBar)
        m_pOutlookBar->FillModuleFolders(page);
}

// Needs the client area from CreateBars, since the splitter goes into its layout.
bool CMainFrameWnd::CreateSplitterAndViews()
{
    if (!m_wndSplitter.Create(&m_frame, kLayoutStacked, 59648))
        return false;
    m_pClientArea->layout()->addWidget(m_wndSplitter.Widget());
    // The id of a view is also its slot in m_views, so one number finds the view here and in the
    // splitter's ShowPaneWindow.
    for (UINT id = 0; id < m_views.size(); ++id) {
        // View 2 is the reading pane, view 3 the calendar; the grids take slots 0, 1, 5 and 7.
        m_views[id] = id == 2   ? static_cast<CWnd*>(m_wndSplitter.CreateView<CReadingPaneFormView>(id, m_frame.Previews()))
                      : id == 3 ? static_cast<CWnd*>(m_wndSplitter.CreateView<CCalendarView>(id))
                                : CreateGridView(m_wndSplitter, m_frame.Grids(), id);
        // View 4 holds the contact cards, view 6 the notes list.
        if (id == 4)
            m_views[id] = m_wndSplitter.CreateView<CContactFormView>(id);
        if (id == 6)
            m_views[id] = m_wndSplitter.CreateView<CNotesListView>(id);
        // A slot still empty gets a blank page, whether it has no view of its own or its view
        // could not be made. Only when that page fails too does the whole function fail.
        if (!m_views[id])
            m_views[id] = m_wndSplitter.CreateView<CPlaceholderView>(id);
        if (!m_views[id])
            return false;
    }
    // The window starts with view 1 in pane 0 and the reading pane in pane 1. The low two bits of
    // both styles are 0, so the panes have no frame width in the splitter's limits.
    if (!m_wndSplitter.SetPane(0, 0x108, CString(), m_views[1]) || !m_wndSplitter.SetPane(1, 0x100, CString(), m_views[2])) {
        m_wndSplitter.DestroyWindow();
        return false;
    }
    // Comes last because it reads slots 3 to 7, which the loop must have filled.
    AttachModuleViews();
    return true;
}

int CMainFrameWnd::GetClientHeight() const
{
    // Before CreateBars there is no client area, and the height of the whole window stands in for
    // it.
    return m_pClientArea ? m_pClientArea->height() : m_pTop->height();
}

CString CMainFrameWnd::GetActiveCategoryName() const
{
    const CBCGPRibbonCategory* category = m_wndRibbonBar.GetActiveCategory();
    return category ? category->GetName() : CString();
}

// Compares the displayed names, which CreateRibbon loaded by the same kind of text id. The first
// match becomes active; without a match the active category stays.
void CMainFrameWnd::ActivateCategory(UINT nameStringId)
{
    const CString name = LoadAppText(nameStringId);
    for (int i = 0; i < m_wndRibbonBar.GetCategoryCount(); ++i)
        if (m_wndRibbonBar.GetCategory(i)->GetName() == name) {
            m_wndRibbonBar.SetActiveCategory(m_wndRibbonBar.GetCategory(i));
            return;
        }
}

void CMainFrameWnd::ShowPaneWindow(UINT viewId, int pane)
{
    m_wndSplitter.ShowPaneWindow(viewId, pane);
}

// Shows the pane that holds the view now. A view that waits outside the panes is not brought in;
// ShowPaneWindow does that.
void CMainFrameWnd::ShowPaneOfWindow(UINT viewId)
{
    if (CWnd* view = GetView(viewId))
        m_wndSplitter.ShowPaneOfWindow(view);
}

void CMainFrameWnd::HidePane(int pane)
{
    m_wndSplitter.HidePane(pane);
}

void CMainFrameWnd::ModifySplitterStyle(DWORD remove, DWORD add)
{
    m_wndSplitter.ModifySplitterStyle(remove, add);
}

int CMainFrameWnd::GetSplitterWidth() const
{
    return m_wndSplitter.Widget() ? m_wndSplitter.Widget()->width() : 0;
}

// The position also becomes the base from which later resizes are worked out.
void CMainFrameWnd::SetSplitterPos(int pos)
{
    m_wndSplitter.SetSplitterPos(pos);
}

void CMainFrameWnd::SetBarThickness(int thickness)
{
    m_wndSplitter.SetBarThickness(thickness);
}

// The tests allow a call while one of the two parts does not exist yet.
void CMainFrameWnd::RecalcLayout()
{
    if (IsWindow(&m_wndSplitter))
        m_wndSplitter.RecalcLayout();
    if (IsWindow(&m_wndStatusBar))
        m_wndStatusBar.RecalcLayout();
}

// Needs a navigation pane that was made without failure, because m_pFolderTree is set at the end
// of that work.
void CMainFrameWnd::ShowFolderTree(bool show)
{
    m_pFolderTree->setVisible(show);
}

void CMainFrameWnd::ApplyLook(UINT themeCommand)
{
    // This first choice turns the scenic look off for commands outside 32813 to 32816. For 32875
    // and 32876 the block below turns it on again, provided the command has a theme.
    m_wndRibbonBar.SetScenicLook(themeCommand >= 32813 && themeCommand <= 32816);
    // Command 32816 leaves the application button without a label; another command restores the
    // text.
    if (m_wndRibbonBar.HasApplicationButton())
        m_wndRibbonBar.SetApplicationButtonLabel(themeCommand == 32816 ? CString() : LoadAppText(IDS_APP_BUTTON));
    // A command without a theme keeps the present visual look, but the ribbon settings above have
    // already changed.
    if (const KitTheme* theme = ThemeForCommand(themeCommand)) {
        CBCGPVisualManager::SetLook(theme->look);
        if ((themeCommand >= 32813 && themeCommand <= 32815) || themeCommand == 32875 || themeCommand == 32876)
            m_wndRibbonBar.SetScenicLook(true);
    }
    RecalcLayout();
    m_pTop->update();
}

bool CMainFrameWnd::OpenUrl(const CString& url)
{
    // True means that the desktop accepted the request, not that the page was opened.
    return QDesktopServices::openUrl(QUrl(url.q()));
}

void CMainFrameWnd::SetStatusText(const CString& text)
{
    // The cast relies on CreateStatusBar having made a status bar pane under this id. Without such
    // an element the text is dropped.
    if (auto* pane = static_cast<CBCGPRibbonStatusBarPane*>(m_wndStatusBar.FindByID(ID_STATUS_TEXT)))
        pane->SetText(text);
}

void CMainFrameWnd::SetProgressPos(int32_t pos)
{
    if (auto* bar = static_cast<CBCGPRibbonProgressBar*>(m_wndStatusBar.FindByID(ID_PROGRESS)))
        bar->SetPos(pos);
}

// The stop pane comes and goes with the progress bar, so it is offered only along with it.
void CMainFrameWnd::ShowProgress(bool show)
{
    for (UINT id : {ID_PROGRESS, ID_STOP})
        if (CBCGPBaseRibbonElement* element = m_wndStatusBar.FindByID(id))
            element->SetVisible(show);
}

bool CMainFrameWnd::HasSavePane() const
{
    return m_wndStatusBar.FindByID(ID_SAVE_ITEMS) != nullptr;
}

void CMainFrameWnd::ShowSavePane(bool show)
{
    if (CBCGPBaseRibbonElement* element = m_wndStatusBar.FindByID(ID_SAVE_ITEMS))
        element->SetVisible(show);
}

bool CreateMainWindow(CMainFrame& frame)
{
    auto window = std::make_unique<CMainFrameWnd>(frame);
    // Taken before the move, which leaves `window` empty.
    CMainFrameWnd* parts = window.get();
    // The frame must have its window before OnCreate and OnCreateClient run. OnCreate reports
    // success with 0, and after another result OnCreateClient is not called.
    frame.AttachWindow(std::move(window), parts, parts->GetTopWidget());
    return frame.OnCreate() == 0 && frame.OnCreateClient();
}

// Gives null when the frame has no window yet or has one of another class.
CMainFrameWnd* GetMainFrameWnd(CMainFrame& frame)
{
    return dynamic_cast<CMainFrameWnd*>(frame.m_pFrameWindow);
}

// The callbacks hold references to the application and the frame, so neither may be destroyed
// while they can still be called.
void InstallWindowSeams(CQuorvanTaldrinFennrawApp& app)
{
    app.m_pfnPlainMessageBox = [](const CString& text, const CString& caption) {
        // Tests answer the box: its caption and text go to standard error instead.
        if (qEnvironmentVariableIsSet("QUORVAN_ANSWER_BOXES")) {
            // Printing and returning at once keeps an unattended run from waiting in a modal box.
            // The variable counts as set even with an empty value.
            std::fprintf(stderr, "%s: %s\n", caption.ToUtf8().c_str(), text.ToUtf8().c_str());
            return;
        }
        // QMessageBox takes the caption before the text, the reverse of this callback's own order.
        QMessageBox::information(nullptr, caption.q(), text.q());
    };
    app.m_pfnScreenDpi = [] {
        const int dpi = GetLogicalDpi();
        return std::pair<int32_t, int32_t>(dpi, DpiScaleForLogicalDpi(dpi));
    };
    app.m_pfnShowAbout = [&app] {
        CNewAboutDlg about(app.m_pMainFrame.get());
        // Read at the time of the call, so the dialog gets the scale then in force.
        about.m_nDpiScale = app.m_nDpiScale;
        about.DoModal();
    };
    app.m_pfnCreateMainWindow = [&app](CMainFrame& frame) {
        // The program's own boxes and dialogs.
        frame.m_pfnMessageBox = [&frame](const CString& text, int32_t kind, int32_t oneButton, int32_t yesNo) {
            CStartStopDlg box(text, kind, oneButton, yesNo);
            // The dialog receives the addresses of the frame's result and window fields, so the
            // frame must live until the modal call ends.
            box.AttachFrame(&frame.m_nMsgBoxResult, &frame.m_hMsgBoxWnd);
            box.DoModal();
            return box.GetResult();
        };
        // The Outlook Express errors of a DBX save use the system box, as the other plain boxes do.
        frame.m_dbxOutput.pfnSystemMessageBox = app.m_pfnPlainMessageBox;
        // Must stay before the next assignment, which replaces the m_pfnModalDialog passed here;
        // in the reverse order the message preview would risk being overwritten.
        InstallFrameDialogs(frame.m_pfnModalDialog, frame.m_pfnOpenDocument, frame.Dialogs());
        // The message preview of a Find Message hit lives with the reading pane.
        frame.m_pfnModalDialog = [&frame](const char* name) -> intptr_t {
            // A null name is compared as an empty one, because a string_view must not be built
            // from null. Other dialogs go on to RunFrameDialog with the name as it came.
            if (std::string_view(name ? name : "") != CMainFrame::kPreviewMessageDialog)
                return RunFrameDialog(frame.Dialogs(), name);
            CPreviewMessageDlg preview(frame.Previews());
            // The hit is copied into the dialog before it opens; without a hit the dialog runs
            // with its own defaults.
            if (const ItemRef* hit = frame.m_pPreviewItem) {
                preview.m_nItemKind = hit->nKind;
                preview.m_itemNode = hit->node;
                preview.m_bHasItem = true;
            }
            return preview.DoModal();
        };
        // The frame's callbacks are in place before this call, so they are available while the
        // window is built. On failure nothing is shown.
        if (!CreateMainWindow(frame))
            return false;
        GetWidget(&frame)->showMaximized();
        return true;
    };
}
