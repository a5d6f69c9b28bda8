// The frame's side of its window: creation, the switch between the module pages, the ribbon's
// commands with their enable rules, the theme, the help links, and the close and Exit questions.
// The widgets are reached only through IFrameWindow and IStatusBar.
#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QUrl>

#include "AppTexts.h"
#include "AutoUpdater.h"
#include "KitThemes.h"
#include "MainFrm.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "StringTable.h"

namespace {

// Splitter style bits that name the layout (side by side or stacked, resize mode, 3D bar).
constexpr DWORD kLayoutMask = 63;
constexpr int kBarThickness = 5;
constexpr int kGridRowsKept = 10; // the list's header, its search row and eight mails

// Where the bar between the mail list and the reading pane below it goes: a third of the height,
// but on a short window (a large scale on a small screen) the list keeps some rows, up to half.
int StackedSplitterPos(int clientHeight)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return clientHeight / 3;
    const int rowHeight = QFontMetrics(QGuiApplication::font()).height() + 4;
    return std::max(clientHeight / 3, std::min(clientHeight / 2, kGridRowsKept * rowHeight));
}

constexpr UINT ID_SAVE_SCAN = 270;
constexpr UINT ID_OPEN_MAILBOX = 32784;
constexpr UINT ID_STYLE_BUTTON = 32830;
constexpr UINT ID_LOOK_COLORFUL = 32875;
constexpr UINT ID_LOOK_WHITE = 32876;

// The help page of the program (topic 117 of the original help), beside the program.
constexpr const char* kHelpPage = "VAKTO.htm";
constexpr const char* kHelpTopic = "topic117";

// The label of a command: its string, or the tooltip part after the line break of a command string.
CString CommandLabel(UINT labelId)
{
    const QString text = LoadAppText(labelId).q();
    const qsizetype lineBreak = text.indexOf(u'\n');
    return lineBreak < 0 ? CString(text) : CString(text.mid(lineBreak + 1).trimmed());
}

} // namespace

// Commands of the ribbon, the application menu and the status bar. A null handler marks a command of
// the calendar view, which takes it first (OnCommand asks the module views); a frame without that
// view says the command is not available.
const CMainFrame::CommandEntry CMainFrame::s_commandMap[] = {
    {32784, &CMainFrame::OnOpenMailbox, 125},
    {32794, &CMainFrame::OnAdvanceScan, 32794},
    {32773, &CMainFrame::OnStop, 269},
    {32793, &CMainFrame::OnSaveDeletedItems, 150}, // Save Deleted Items
    {273, &CMainFrame::OnLoadScan, 267},
    {270, &CMainFrame::OnSaveScan, 265},
    {110, &CMainFrame::OnFindMessage, 407},
    {32786, &CMainFrame::OnViewLogReport, 398},
    {32775, &CMainFrame::OnUpdateWizard, 410},
    {2001, nullptr, 418},    // the calendar view's Day, Work Week, Week, Month
    {2002, nullptr, 421},
    {2003, nullptr, 423},
    {2004, nullptr, 426},
    {32821, nullptr, 0},     // the calendar view's Today and Go To Date
    {33021, nullptr, 0},
    {32785, &CMainFrame::OnExit, 196},
    {32778, &CMainFrame::OnSwitchReadingPane, 396},
    {32789, &CMainFrame::OnHelpTopics, 441},
    {32791, &CMainFrame::OnSupport, 447},
    {32792, &CMainFrame::OnKnowledgebase, 450},
    {32781, &CMainFrame::OnEnquiry, 453},
    {57664, &CMainFrame::OnAppAbout, 456},
};

const CMainFrame::CommandUpdateEntry CMainFrame::s_commandUpdateMap[] = {
    {32784, &CMainFrame::OnUpdateOpenCommands},
    {273, &CMainFrame::OnUpdateOpenCommands},
    {32775, &CMainFrame::OnUpdateOpenCommands},
    {32793, &CMainFrame::OnUpdateSaveCommands},
    {270, &CMainFrame::OnUpdateSaveCommands},
    {32794, &CMainFrame::OnUpdateAdvanceScan},
    {32778, &CMainFrame::OnUpdateSwitchReadingPane},
    {32786, &CMainFrame::OnUpdateLogReport},
    {110, &CMainFrame::OnUpdateFindMessage},
    {ID_STYLE_BUTTON, &CMainFrame::OnUpdateStyleButton},
    {ID_LOOK_COLORFUL, &CMainFrame::OnUpdateApplicationLook},
    {ID_LOOK_WHITE, &CMainFrame::OnUpdateApplicationLook},
};

void CMainFrame::AttachWindow(std::unique_ptr<IFrameWindow> window, IStatusBar* statusBar, QObject* widget)
{
    m_pOwnedWindow = std::move(window);
    m_pFrameWindow = m_pOwnedWindow.get();
    m_pStatusBar = statusBar;
    if (widget)
        SetWidgetObject(widget);
}

CString CMainFrame::PreCreateWindow() const
{
    return LoadAppText(IDS_DISPLAY_NAME);
}

int CMainFrame::OnCreate()
{
    if (m_pFrameWindow && !m_pFrameWindow->CreateBars())
        return -1;
    ShowProgressPanes(FALSE);
    if (const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        m_nThemeCommand = static_cast<int32_t>(ThemeForAppTheme(app->m_nAppTheme).command);
    OnApplicationLook(static_cast<UINT>(m_nThemeCommand));
    return 0;
}

BOOL CMainFrame::OnCreateClient()
{
    IFrameWindow* window = m_pFrameWindow;
    const int clientHeight = window ? window->GetClientHeight() : 0;
    if (window && !window->CreateSplitterAndViews())
        return FALSE;
    ShowViewForPage(kPageScanList);
    if (window) {
        window->SetSplitterPos(StackedSplitterPos(clientHeight));
        window->SetBarThickness(kBarThickness);
        window->RecalcLayout();
    }
    CreateTempFolder();
    LoadSupportUrls();
    if (QCoreApplication::instance())
        m_strProgramFolder = QDir::cleanPath(QCoreApplication::applicationDirPath()) + u'/';
    return TRUE;
}

void CMainFrame::ShowViewForPage(int32_t page)
{
    IFrameWindow* window = m_pFrameWindow;
    if (!window) {
        m_nCurrentModule = page;
        return;
    }
    if (!m_bTreeSelection && window->HasFolderTree())
        window->ShowFolderTree(page == kPageScanList || page == kPageMail);
    if (page != kPageCalendar && window->HasRibbon() &&
        !(page == kPageMail && window->GetActiveCategoryName() == LoadAppText(IDS_CATEGORY_VIEW)))
        window->ActivateCategory(IDS_CATEGORY_HOME);

    switch (page) {
    case kPageScanList:
        window->ShowPaneWindow(0, 0);
        window->ShowPaneOfWindow(0);
        window->HidePane(1);
        break;
    case kPageMail:
        window->ShowPaneOfWindow(1);
        window->ShowPaneOfWindow(2);
        window->ShowPaneWindow(1, 0);
        window->ShowPaneWindow(2, 1);
        window->ModifySplitterStyle(kLayoutMask, static_cast<DWORD>(m_nSplitterLayout));
        // A new layout places the bar afresh: beside the list the reading pane takes a little less
        // than half of the width, so the list keeps room for its Subject and Date.
        if (m_nSplitterLayout != m_nShownMailLayout) {
            if (m_nSplitterLayout == kLayoutSideBySide && window->GetSplitterWidth() > 0)
                window->SetSplitterPos(window->GetSplitterWidth() * 11 / 20);
            else if (m_nSplitterLayout != kLayoutSideBySide && window->GetClientHeight() > 0)
                window->SetSplitterPos(StackedSplitterPos(window->GetClientHeight()));
            m_nShownMailLayout = m_nSplitterLayout;
        }
        if (m_pMailView)
            m_pMailView->SetSideBySide(m_nSplitterLayout == kLayoutSideBySide);
        break;
    case kPageCalendar:
    case kPageContacts:
    case kPageTasks:
    case kPageNotes:
    case kPageJournal:
        window->ShowPaneWindow(static_cast<UINT>(page + 1), 0);
        window->HidePane(1);
        if (page == kPageCalendar) {
            if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
                app->m_calendarOptions.viewType = app->m_nCalendarView;
            window->ActivateCalendarView();
        }
        window->FillModuleFolders(page);
        break;
    default:
        break;
    }
    m_nCurrentModule = page;
    window->RecalcLayout();
}

LRESULT CMainFrame::OnChangingActiveTab(int32_t, HWND)
{
    // No page change before a mailbox is loaded, nor while the scan, load or save runs.
    return m_bProgressThreadRunning || !m_bItemsLoaded ? 1 : 0;
}

LRESULT CMainFrame::OnChangeActiveTab(int32_t tabIndex, HWND tabWnd)
{
    if (m_bStopRequested)
        return 1;
    m_bTreeSelection = 0;
    IFrameWindow* window = m_pFrameWindow;
    const HWND ownTabs = window ? window->GetNavigationTabWnd() : nullptr;
    if (tabWnd && tabWnd != ownTabs)
        return 1;
    const int pageId = window ? window->GetNavigationPageId(tabIndex) : -1;
    m_bNavPageChanged = 1;
    if (window)
        window->LayoutNavigationBar();
    if (pageId >= 1) {
        ShowViewForPage(pageId);
        if (pageId == kPageCalendar && window)
            window->ActivateCategory(IDS_CATEGORY_CALENDAR);
        if (pageId == kPageMail)
            ClearScanListAndSelectInbox();
    }
    if (window)
        window->LayoutNavigationBar();
    return 1;
}

void CMainFrame::OnApplicationLook(UINT id)
{
    m_nThemeCommand = static_cast<int32_t>(id);
    if (const KitTheme* theme = ThemeForCommand(id))
        if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
            app->m_nAppTheme = theme->appTheme;
    if (m_pFrameWindow)
        m_pFrameWindow->ApplyLook(id);
    WriteWorkspaceInt(kApplicationLookValue, static_cast<int32_t>(id));
}

void CMainFrame::LoadSupportUrls()
{
    CRegistry key;
    if (!key.Open(kProductKey, CRegistry::Access::Read))
        return;
    key.ReadString(u"SupSec", m_strSupportUrl);
    key.ReadString(u"SupTick", m_strTicketUrl);
    key.ReadString(u"KB", m_strKnowledgebaseUrl);
}

// ---------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------

const CMainFrame::CommandEntry* CMainFrame::FindCommand(UINT id) const
{
    for (const CommandEntry& entry : s_commandMap)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

BOOL CMainFrame::OnCommand(UINT id)
{
    if (id == ID_LOOK_COLORFUL || id == ID_LOOK_WHITE) {
        OnApplicationLook(id);
        return TRUE;
    }
    if (m_pModuleViews && m_pModuleViews->OnViewCommand(id))
        return TRUE;
    const CommandEntry* entry = FindCommand(id);
    if (!entry)
        return FALSE;
    if (entry->handler)
        (this->*entry->handler)();
    else
        OnCommandNotAvailable(id);
    return TRUE;
}

void CMainFrame::OnCommandNotAvailable(UINT id)
{
    const CommandEntry* entry = FindCommand(id);
    CString label;
    if (entry && entry->labelId != 0)
        label = CommandLabel(entry->labelId);
    else if (id == 32821)
        label = u"Today";
    else if (id == 33021)
        label = u"Go To Date";
    ShowMessage(label + u" is not available yet.", MB_KIND_INFORMATION, 1, 0, 0);
}

void CMainFrame::OnUpdateCommandUI(CCmdUI* cmdUI)
{
    if (m_pModuleViews && m_pModuleViews->OnUpdateViewCommand(cmdUI))
        return;
    for (const CommandUpdateEntry& entry : s_commandUpdateMap)
        if (entry.id == cmdUI->m_nID) {
            (this->*entry.handler)(cmdUI);
            return;
        }
}

void CMainFrame::RunStartupCommand()
{
    OnCommand(ID_OPEN_MAILBOX);
}

void CMainFrame::OnUpdateOpenCommands(CCmdUI* cmdUI) { cmdUI->Enable(m_bCanOpen != 0); }
void CMainFrame::OnUpdateSaveCommands(CCmdUI* cmdUI) { cmdUI->Enable(m_bCanSave != 0); }
void CMainFrame::OnUpdateAdvanceScan(CCmdUI* cmdUI) { cmdUI->Enable(m_bAdvanceScanReady != 0); }
void CMainFrame::OnUpdateSwitchReadingPane(CCmdUI* cmdUI) { cmdUI->Enable(m_bCanSwitchPane != 0); }
void CMainFrame::OnUpdateLogReport(CCmdUI* cmdUI) { cmdUI->Enable(m_bCanViewLog != 0); }
void CMainFrame::OnUpdateFindMessage(CCmdUI* cmdUI) { cmdUI->Enable(m_bCanFind != 0); }
void CMainFrame::OnUpdateStyleButton(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }
void CMainFrame::OnUpdateApplicationLook(CCmdUI* cmdUI)
{
    cmdUI->SetRadio(static_cast<int32_t>(cmdUI->m_nID) == m_nThemeCommand);
}

void CMainFrame::OnSwitchReadingPane()
{
    if (m_nCurrentModule != kPageMail)
        return;
    if (m_nReadingPanePos == 0) {
        m_nReadingPanePos = 1;
        m_nSplitterLayout = kLayoutSideBySide;
    } else if (m_nReadingPanePos == 1) {
        m_nReadingPanePos = 0;
        m_nSplitterLayout = kLayoutStacked;
    }
    ShowViewForPage(kPageMail);
}

void CMainFrame::OnHelpTopics()
{
    if (!m_pFrameWindow)
        return;
    const QString page = m_strProgramFolder.q() + QString::fromLatin1(kHelpPage);
    if (!QFileInfo(page).isFile()) {
        ShowMessage(FormatLoaded(IDS_HELP_MISSING, QDir::toNativeSeparators(page)), MB_KIND_INFORMATION, 1, 0, 0);
        return;
    }
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(QString::fromLatin1(kHelpTopic));
    if (!m_pFrameWindow->OpenUrl(url.toString()))
        ShowMessage(FormatLoaded(IDS_NO_BROWSER, url.toString()), MB_KIND_INFORMATION, 1, 0, 0);
}

void CMainFrame::OpenLink(const CString& link)
{
    // Only web links are opened: a link from the settings never names a program or a local file.
    const QString target = link.q().trimmed();
    const QUrl url(target, QUrl::StrictMode);
    if (m_pFrameWindow && url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !m_pFrameWindow->OpenUrl(target))
        ShowMessage(FormatLoaded(IDS_NO_BROWSER, target), MB_KIND_INFORMATION, 1, 0, 0);
}

void CMainFrame::OnSupport()
{
    OpenLink(m_strSupportUrl);
}

void CMainFrame::OnKnowledgebase()
{
    OpenLink(m_strKnowledgebaseUrl);
}

void CMainFrame::OnEnquiry()
{
    OpenLink(m_strTicketUrl);
}

void CMainFrame::OnAppAbout()
{
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        app->OnAppAbout();
}

// ---------------------------------------------------------------------------------------------
// Close and Exit
// ---------------------------------------------------------------------------------------------

bool CMainFrame::WorkerRunning() const
{
    return (m_bProgressThreadRunning && m_pProgressThread) || (m_bSecondThreadRunning && m_pSecondThread);
}

void CMainFrame::ReleaseSession()
{
    DeletePathSilently(CString(m_szTempFolder));
    DeletePathSilently(CString(m_szWorkFolder));
    if (m_bItemsLoaded)
        ResetMailbox();
    WipeO365Password();
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp()) {
        app->m_pAutoUpdater = nullptr;
        app->m_nMailView = m_nReadingPanePos;
        app->SaveSettings();
    }
}

void CMainFrame::OnClose()
{
    if (m_bAskingToExit)
        return;
    const QScopedValueRollback asking(m_bAskingToExit, true);
    if (WorkerRunning()) {
        // The worker stops first; when it has ended it brings the close back here.
        ShowMessage(LoadAppText(IDS_STOP_BEFORE_EXIT), MB_KIND_QUESTION, 0, 0, 1);
        if (m_nMsgBoxResult == 1) {
            m_bExitRequested = 1;
            if (m_pNavigationBar)
                m_pNavigationBar->Reset();
            if (m_bProgressThreadRunning && m_pProgressThread)
                m_bStopRequested = 1;
        }
        return;
    }
    m_bExitRequested = 1;
    if (m_bBusy)
        return;
    ShowMessage(LoadAppText(IDS_EXIT_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    if (m_nMsgBoxResult != 1) {
        m_bExitRequested = 0;
        return;
    }
    if (m_bCanSave && m_bFreshScan) {
        ShowMessage(LoadAppText(IDS_SAVE_SCAN_BEFORE_EXIT), MB_KIND_QUESTION, 0, 0, 1);
        if (m_nMsgBoxResult == 1)
            OnCommand(ID_SAVE_SCAN);
    }
    ReleaseSession();
    {
        CRegistry key;
        if (key.Open(kProductKey))
            key.WriteDword(u"showsplash", 0);
    }
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp()) {
        app->ReleaseInstanceLock();
        app->EndProcess(18, false);
    }
}

void CMainFrame::OnExit()
{
    if (m_bAskingToExit)
        return;
    const QScopedValueRollback asking(m_bAskingToExit, true);
    if (WorkerRunning()) {
        // Exit only stops the worker; the program stays open.
        ShowMessage(LoadAppText(IDS_STOP_BEFORE_EXIT), MB_KIND_QUESTION, 0, 0, 1);
        if (m_nMsgBoxResult == 1) {
            if (m_pNavigationBar)
                m_pNavigationBar->Reset();
            if (m_bProgressThreadRunning && m_pProgressThread)
                m_bStopRequested = 1;
        }
        return;
    }
    if (m_bBusy)
        return;
    ShowMessage(LoadAppText(IDS_EXIT_QUESTION), MB_KIND_QUESTION, 0, 0, 1);
    if (m_nMsgBoxResult != 1)
        return;
    ReleaseSession();
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp()) {
        app->ReleaseInstanceLock();
        app->EndProcess(259, true);
    }
}
