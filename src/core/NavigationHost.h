#pragma once
// What the navigation side of the window (the folder tree, the module panes, the navigation bar and
// its month calendar) asks of the frame: a folder selected, the mail grid filled from the tree's
// selection, the calendar's days, a change of module page. The main frame answers it; a test answers
// it with a double of its own.
#include <cstdint>

#include "FolderRecords.h"
#include "SessionRoles.h"
#include "ViewState.h"
#include "WinTypes.h"

class NavigationHost {
public:
    virtual ~NavigationHost() = default;

    // A folder selected in the folder tree fills the view of its kind.
    virtual void OnFolderSelected(HTREEITEM item) = 0;
    // The mail grid shows the rows of the folder tree's selection.
    virtual void ShowSelectedMailFolder() = 0;
    // The month calendar's selection (days since 30 December 1899, 0 for none).
    virtual void OnCalendarRangeChanged(double first, double last) = 0;
    // The navigation bar's page changes: non-zero refuses the change.
    virtual LRESULT OnChangingActiveTab(int32_t tabIndex, HWND tabWnd) = 0;
    virtual LRESULT OnChangeActiveTab(int32_t tabIndex, HWND tabWnd) = 0;
};

// What the navigation side reads and asks, as the frame hands it out (CMainFrame::Navigation): the
// folder records and their check states, the view state (the module views, the tree's selection, the
// reading pane), the source file the tree's root names, whether the load's workers still run, and
// the frame's answers above.
struct NavigationRecords {
    FolderRecords& folders;
    ViewState& views;
    const SourceFiles& files;
    const RunState& run;
    NavigationHost& host;
};
