#pragma once
// The main window of the frame: the ribbon with its application menu and the "Style" button, the
// left dock "Shortcuts", the caption bar, the splitter with the eight views, and the status bar. It
// is the frame's IFrameWindow and IStatusBar; the frame owns it once CreateMainWindow has made it.
#include <QPointer>
#include <array>
#include <memory>

#include "BiSplitterWnd.h"
#include "FrameViews.h"
#include "GridViews.h"
#include "RibbonBar.h"
#include "RibbonStatusBar.h"

class CCalendarView;
class CContactFormView;
class CMainFrame;
class CNotesListView;
class COutlookBar;
class CQuorvanTaldrinFennrawApp;
class QStackedWidget;
class QWidget;

// The program's own bars: the kit's with nothing added.
class CBCGPRibbonBar1 : public CBCGPRibbonBar {
public:
    ~CBCGPRibbonBar1() override = default;
};
class CBCGPRibbonStatusBar1 : public CBCGPRibbonStatusBar {
public:
    ~CBCGPRibbonStatusBar1() override = default;
};

// A view slot of the splitter whose view could not be made: an empty white page.
class CPlaceholderView : public CWidgetWnd {
public:
    bool Create(CWnd* parent, UINT id);
};

class CMainFrameWnd : public IFrameWindow, public IStatusBar {
public:
    explicit CMainFrameWnd(CMainFrame& frame);
    ~CMainFrameWnd() override;

    // The top-level widget (the frame owns it once attached).
    QWidget* GetTopWidget() const { return m_pTop; }
    CBCGPRibbonBar1& GetRibbon() { return m_wndRibbonBar; }
    CBCGPRibbonStatusBar1& GetStatusBar() { return m_wndStatusBar; }
    CBiSplitterWnd& GetSplitter() { return m_wndSplitter; }
    // The view in slot `id` (0..7), or null.
    CWnd* GetView(UINT id) const { return id < m_views.size() ? m_views[id] : nullptr; }
    QWidget* GetNavigationPane() const { return m_pNavigation; }
    QWidget* GetFolderTree() const { return m_pFolderTree; }

    // IFrameWindow
    bool CreateBars() override;
    bool CreateSplitterAndViews() override;
    int GetClientHeight() const override;
    int GetSplitterWidth() const override;
    bool HasRibbon() const override { return m_bRibbonCreated; }
    CString GetActiveCategoryName() const override;
    void ActivateCategory(UINT nameStringId) override;
    void ShowPaneWindow(UINT viewId, int pane) override;
    void ShowPaneOfWindow(UINT viewId) override;
    void HidePane(int pane) override;
    void ModifySplitterStyle(DWORD remove, DWORD add) override;
    void SetSplitterPos(int pos) override;
    void SetBarThickness(int thickness) override;
    // The splitter's layout and the status bar's (the one call of both interfaces).
    void RecalcLayout() override;
    bool HasFolderTree() const override { return m_pFolderTree != nullptr; }
    void ShowFolderTree(bool show) override;
    HWND GetNavigationTabWnd() const override;
    int GetNavigationPageId(int index) const override;
    void LayoutNavigationBar() override {}
    void FillModuleFolders(int page) override;
    COutlookBar* GetOutlookBar() const { return m_pOutlookBar.get(); }
    void ActivateCalendarView() override;
    void ApplyLook(UINT themeCommand) override;
    bool OpenUrl(const CString& url) override;

    // IStatusBar
    void SetStatusText(const CString& text) override;
    void SetProgressPos(int32_t pos) override;
    void ShowProgress(bool show) override;
    bool HasSavePane() const override;
    void ShowSavePane(bool show) override;

private:
    void CreateRibbon();
    void CreateStatusBar();
    bool CreateNavigationPane();

    CMainFrame& m_frame;
    QWidget* m_pTop = nullptr;
    QWidget* m_pClientArea = nullptr;
    QWidget* m_pNavigation = nullptr;
    QWidget* m_pFolderTree = nullptr;
    QStackedWidget* m_pPageHost = nullptr;
    std::unique_ptr<COutlookBar> m_pOutlookBar;
    QWidget* m_pCaptionBar = nullptr;
    CBCGPRibbonStatusBar1 m_wndStatusBar;
    CBCGPRibbonBar1 m_wndRibbonBar;
    CBiSplitterWnd m_wndSplitter;
    std::array<CWnd*, 8> m_views{};
    bool m_bRibbonCreated = false;

    // The module views that a folder selection fills: the task and journal lists of slots 5 and 7.
    class CModuleViews : public IModuleViews {
    public:
        CTasksView* m_pTasks = nullptr;
        CJournalView* m_pJournal = nullptr;
        void ResetTaskGrid() override;
        void FillTasks(const itemsintreeview& folder) override;
        void ResetJournalGrid() override;
        void FillEntries(const itemsintreeview& folder) override;
        // The contact cards of slot 4 and the notes list of slot 6.
        CContactFormView* m_pContacts = nullptr;
        CNotesListView* m_pNotes = nullptr;
        void RefreshContacts() override;
        void FillContacts(const itemsintreeview& folder) override;
        void DeleteAllNotes() override;
        void FillNotes(const itemsintreeview& folder) override;
        // The calendar view of slot 3 and the month calendar that follows it.
        CCalendarView* m_pCalendar = nullptr;
        COutlookBar* m_pOutlookBar = nullptr;
        void RemoveAllAppointments() override;
        void FillAppointments(const itemsintreeview& folder) override;
        void UpdateCalendarRange() override;
        void ApplyCalendarOptions(const CalendarOptions& options) override;
        bool OnViewCommand(UINT id) override;
        bool OnUpdateViewCommand(CCmdUI* cmdUI) override;
    };
    CModuleViews m_moduleViews;
    void AttachModuleViews();
};

// Makes the main window of `frame` (title, bars, splitter, views, theme) without showing it; false
// when a part cannot be made.
bool CreateMainWindow(CMainFrame& frame);
// The frame's window once made, or null.
CMainFrameWnd* GetMainFrameWnd(CMainFrame& frame);
// Fills the application's window seams: the main window (shown maximised), the plain box, the
// About box, the screen's DPI; and the frame's boxes and dialogs once it exists.
void InstallWindowSeams(CQuorvanTaldrinFennrawApp& app);
