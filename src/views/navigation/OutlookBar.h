#pragma once
// The navigation bar: the "Shortcuts" pane at the left of the main window, a stack of six pages
// (Mail with the folder tree, Calendar with the month calendar and the calendar folders, Contacts,
// Tasks, Notes and Journal with their folder panes) above six page buttons that show each module's
// name and, once items are counted, their number. The frame may refuse a change of page before it
// happens and is told after it.
#include <array>
#include <optional>

#include "CalendarBar.h"
#include "FolderPanes.h"
#include "FrameViews.h"
#include "LeftTreeCtrl.h"
#include "WidgetWnd.h"

class QStackedWidget;
class QToolButton;

// The page window: the page area and the page buttons.
class COutlookWnd : public CWidgetWnd {
public:
    static constexpr int kPageCount = 6;

    // `host` may refuse a change of page and is told of each (none: every change is taken).
    bool Create(CWnd* parent, UINT id, NavigationHost* host);
    // Adds a page with its button.
    void AddPage(CWidgetWnd& page, const CString& caption, const QIcon& image);
    // The page the user picked: the frame may refuse it; false when it did (or the index is bad).
    bool OnPageButton(int index);
    // Shows the page without asking the frame; an index outside the pages or the page shown does nothing.
    void SetActivePage(int index);
    int GetActivePage() const;
    int GetPageCount() const { return m_nPages; }
    void SetPageCaption(int index, const CString& caption);
    CString GetPageCaption(int index) const;
    QToolButton* PageButton(int index) const;

private:
    NavigationHost* m_pHost = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QWidget* m_pButtons = nullptr;
    std::array<QToolButton*, kPageCount> m_buttons{};
    int m_nPages = 0;
};

class COutlookBar : public CWidgetWnd, public INavigationCounts, public INavigationPages {
public:
    // Makes the bar with its six pages over `records`, with images for the DPI scale; false when a
    // page cannot be made.
    bool Create(const CString& caption, CWnd* parent, UINT id, std::optional<NavigationRecords> records, int dpiScale);

    // INavigationCounts: the page captions with their counts; plain captions and empty panes.
    void UpdateCounts(const ModuleCounts& counts) override;
    void Reset() override;
    // INavigationPages
    void ActivatePage(int32_t index) override;
    int32_t GetActivePage() const override { return m_wndPages.GetActivePage(); }
    void ClearCalendar() override;
    void MarkCalendarDates(const std::vector<double>& dates) override;

    // The module pane of a module page (2 calendar to 6 journal) rebuilt from the records' lists.
    void FillModuleFolders(int modulePage);

    COutlookWnd& GetPageWnd() { return m_wndPages; }
    CLeftTreeCtrl& GetTree() { return m_wndTree; }
    CCalendarBarDlg& GetCalendarPage() { return m_wndCalendar; }
    CContactBar& GetContactBar() { return m_wndContacts; }
    CTasksBar& GetTasksBar() { return m_wndTasks; }
    CNotesBar& GetNotesBar() { return m_wndNotes; }
    CJournalBar& GetJournalBar() { return m_wndJournal; }
    // The pane of a navigation page (1 calendar folders to 5 journal), or null.
    CFolderTasksPane* GetFolderPane(int page);

private:
    COutlookWnd m_wndPages;
    CLeftTreeCtrl m_wndTree;
    CCalendarBarDlg m_wndCalendar;
    CContactBar m_wndContacts;
    CTasksBar m_wndTasks;
    CNotesBar m_wndNotes;
    CJournalBar m_wndJournal;
};
