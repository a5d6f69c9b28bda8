#pragma once
// What the main frame needs from its views. The window layer implements these; without a view the
// frame keeps its records and shows nothing.
#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

struct PostedMailHeader;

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
};
