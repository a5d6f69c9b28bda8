#pragma once
// What the main frame needs from its views. The window layer implements these; without a view the
// frame keeps its records and shows nothing.
#include <cstdint>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

class CCmdUI;
struct CalendarOptions;
struct PostedMailHeader;
struct itemsintreeview;

// The folder tree of the mail page.
class IFolderTreeView {
public:
    virtual ~IFolderTreeView() = default;
    virtual void DeleteAll() = 0;
    // Inserts the root item (checked, bold) and returns it.
    virtual HTREEITEM InsertRoot(const CString& text) = 0;
    // Inserts a checked item under `parent`, sorted by text, and returns it.
    virtual HTREEITEM InsertItem(HTREEITEM parent, const CString& text, int32_t image) = 0;
    // Shows "name (count)" as the item's text and makes it bold.
    virtual void SetItemCaption(HTREEITEM item, const CString& caption) = 0;
    // The same for "name (count)": a tree that draws a moment later formats only what it draws.
    virtual void SetItemCount(HTREEITEM item, const CString& name, int32_t count)
    {
        SetItemCaption(item, CString(QStringLiteral("%1 (%2)").arg(name.q(), QString::number(count))));
    }
    // Expands the item and each of its ancestors up to the root, then selects the item.
    virtual void EnsureSelected(HTREEITEM item) = 0;
    virtual void Enable(bool enable, uint32_t backgroundColor) = 0;
};

// The scan list: one row per item found while a load runs.
class IScanListView {
public:
    virtual ~IScanListView() = default;
    virtual void AddItemRow(const PostedMailHeader& header) = 0;
    virtual void RemoveAllRows() = 0;
};

// The per-kind counts that the navigation bar shows in its page captions.
struct ModuleCounts {
    int32_t mails = 0;
    int32_t contacts = 0;
    int32_t appointments = 0;
    int32_t tasks = 0;
    int32_t journal = 0;
    int32_t notes = 0;
};

class INavigationCounts {
public:
    virtual ~INavigationCounts() = default;
    virtual void UpdateCounts(const ModuleCounts& counts) = 0;
    // Plain page captions and empty module panes.
    virtual void Reset() = 0;
};

// The status bar: the status text pane, the progress bar, the Stop pane and the Save pane.
class IStatusBar {
public:
    virtual ~IStatusBar() = default;
    virtual void SetStatusText(const CString& text) = 0;
    virtual void SetProgressPos(int32_t pos) = 0; // redraws the bar
    virtual void ShowProgress(bool show) = 0;     // the progress bar and the Stop pane together
    virtual bool HasSavePane() const = 0;
    virtual void ShowSavePane(bool show) = 0;
    virtual void RecalcLayout() = 0;
};

// The mail grid and the other item views, as the frame drives them.
class IMailView {
public:
    virtual ~IMailView() = default;
    virtual void FillFromList() = 0;
    virtual void SelectFirstRow() = 0;
    // Every item view removes its rows, clears its filters and lays itself out again.
    virtual void RemoveAllRows() = 0;
    // The folder whose rows the next list fill shows, from its first row.
    virtual void SetFillCursor(const itemsintreeview* folder) { (void)folder; }
    // The loading box of the running fill (null once it has gone): the fill steps its bar and closes it.
    virtual void SetLoadingDialog(HWND dialog) { (void)dialog; }
    // Whether the reading pane stands beside the list (then the list fits its columns to its width).
    virtual void SetSideBySide(bool sideBySide) { (void)sideBySide; }
};

// The views of the other modules as a folder selection and the module panes drive them: the
// planner, the contact cards, the notes list, the task and journal grids. A view that does not
// exist leaves its calls without effect.
class IModuleViews {
public:
    virtual ~IModuleViews() = default;
    virtual void RemoveAllAppointments() {}
    virtual void FillAppointments(const itemsintreeview& folder) { (void)folder; }
    // The contact cards, all removed and redrawn.
    virtual void RefreshContacts() {}
    virtual void FillContacts(const itemsintreeview& folder) { (void)folder; }
    virtual void ResetTaskGrid() {}
    virtual void FillTasks(const itemsintreeview& folder) { (void)folder; }
    virtual void ResetJournalGrid() {}
    virtual void FillEntries(const itemsintreeview& folder) { (void)folder; }
    virtual void DeleteAllNotes() {}
    virtual void FillNotes(const itemsintreeview& folder) { (void)folder; }
    // The document's range of selected days changed: the calendar view shows it.
    virtual void UpdateCalendarRange() {}
    // The application's calendar options go to the calendar view and the month calendar.
    virtual void ApplyCalendarOptions(const CalendarOptions& options) { (void)options; }
    // The views' part of the command route (the calendar's Day to Month, Today, Go To Date), asked
    // before the frame's own: true when the command is theirs.
    virtual bool OnViewCommand(UINT id) { (void)id; return false; }
    virtual bool OnUpdateViewCommand(CCmdUI* cmdUI) { (void)cmdUI; return false; }
};

// The navigation bar's pages as a folder selection drives them.
class INavigationPages {
public:
    virtual ~INavigationPages() = default;
    // Shows the page (0 Mail to 5 Journal); an index outside the pages or the page shown does nothing.
    virtual void ActivatePage(int32_t index) = 0;
    // The page shown (0 Mail to 5 Journal).
    virtual int32_t GetActivePage() const = 0;
    // The month calendar's selection and marks, and the calendar folder pane's folders, cleared.
    virtual void ClearCalendar() = 0;
    // Appends the dates (days since 30 December 1899) to the marked dates and marks them.
    virtual void MarkCalendarDates(const std::vector<double>& dates) = 0;
};

// The main window's parts as the frame's own logic drives them: the bars, the ribbon's active
// category, the splitter with the eight views (numbered 0..7, panes 0 and 1), the navigation bar,
// the look and the links. The window layer implements it; tests record the calls.
class IFrameWindow {
public:
    virtual ~IFrameWindow() = default;

    // The ribbon, the status bar, the navigation bar and the caption bar; false when one fails.
    virtual bool CreateBars() = 0;
    // The splitter with the eight views, view 1 in pane 0 and view 2 in pane 1; false on failure.
    virtual bool CreateSplitterAndViews() = 0;
    virtual int GetClientHeight() const = 0;

    // Ribbon categories by the string number of their name.
    virtual bool HasRibbon() const = 0;
    virtual CString GetActiveCategoryName() const = 0;
    virtual void ActivateCategory(UINT nameStringId) = 0;

    // The splitter's operations.
    virtual void ShowPaneWindow(UINT viewId, int pane) = 0;
    virtual void ShowPaneOfWindow(UINT viewId) = 0;
    virtual void HidePane(int pane) = 0;
    virtual void ModifySplitterStyle(DWORD remove, DWORD add) = 0;
    virtual void SetSplitterPos(int pos) = 0;
    // The splitter's width (0: not known).
    virtual int GetSplitterWidth() const { return 0; }
    virtual void SetBarThickness(int thickness) = 0;
    virtual void RecalcLayout() = 0;

    // The navigation bar: its folder tree, its own tab window, the page id at a tab index (-1 for
    // a bad index), its layout and the module folder panes.
    virtual bool HasFolderTree() const = 0;
    virtual void ShowFolderTree(bool show) = 0;
    virtual HWND GetNavigationTabWnd() const = 0;
    virtual int GetNavigationPageId(int index) const = 0;
    virtual void LayoutNavigationBar() = 0;
    virtual void FillModuleFolders(int page) = 0;
    virtual void ActivateCalendarView() = 0;

    // The visual theme of the command: visual manager, scenic look, the application button's label,
    // and the whole window laid out and drawn again.
    virtual void ApplyLook(UINT themeCommand) = 0;
    // Opens a link or a local page in the user's browser; false when no program took it.
    virtual bool OpenUrl(const CString& url) = 0;
};
