#pragma once
// The program's four report grids: the mail grid (CMailView), the scan list (CScanListFormView), the
// task list (CTasksView) and the journal list (CJournalView). The views own no records: the mail,
// task and journal rows point at the main frame's, the scan list keeps compact copies of the headers
// it is sent.
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "FolderRecords.h"
#include "FrameViews.h"
#include "GridModels.h"
#include "ItemActionsHost.h"
#include "ItemRef.h"
#include "ReportCtrl.h"

class QMenu;

// Command ids of the grids' context menus.
enum : UINT {
    ID_ARRANGE_SUBJECT = 33011,
    ID_ARRANGE_DATE = 33012,
    ID_ARRANGE_TO = 33013,
    ID_ARRANGE_FROM = 33014,
    ID_ARRANGE_TYPE = 33015,
    ID_ARRANGE_ATTACHMENT = 33018,
    ID_ARRANGE_IMPORTANCE = 33019,
    ID_SHOW_IN_GROUPS = 33022,
    ID_SAVE_AS_MSG = 32817,
    ID_SAVE_AS_EML = 32818,
    ID_SAVE_AS_RTF = 32840,
    ID_SAVE_AS_HTML = 32842,
    ID_SAVE_AS_PDF = 32844,
    IDR_MENU_ARRANGE_BY = 411,
    IDR_MENU_SAVE_AS = 388,
};

// The "ShowInGroup" setting of the product key (the application's copy; a process without the
// application keeps its own).
int32_t GetShowInGroupSetting();
void SetShowInGroupSetting(int32_t value);

// The filter-bar edits of the mail, journal and task grids: no context menu.
class CMyGridFilterEdit : public CBCGPGridFilterEdit {
protected:
    void OnContextMenu(const QPoint&) override {}
};
class CMyGridFilterEdit1 : public CMyGridFilterEdit {};
class CMyGridFilterEdit2 : public CMyGridFilterEdit {};

// What every grid view shares: the records it serves and its column state in the workspace. A grid
// whose rows point at the folder records empties itself when they are freed.
class CGridViewBase : public CBCGPReportView, public FolderRecordsListener {
public:
    ~CGridViewBase() override;
    // The records the grid reads and the actions it asks for (none: it shows what it is sent).
    void SetRecords(std::optional<GridRecords> records);
    // The workspace value that keeps the grid's column state.
    const char16_t* StateName() const { return m_pszStateName; }
    // Writes the column state now (it is otherwise written shortly after each change).
    void SaveState();
    // Writes a changed column state that is still waiting; each view calls it before its model goes.
    void FlushState();

    // FolderRecordsListener
    void OnFolderAdded(const itemsintreeview&, size_t) override {}
    void OnRowsAppended(const itemsintreeview&, FolderRowKind, size_t, size_t) override {}
    void OnReset() override;

protected:
    explicit CGridViewBase(const char16_t* stateName) : m_pszStateName(stateName) {}
    // Whether the rows point at the frame's records (the scan list keeps copies).
    virtual bool RowsPointAtRecords() const { return true; }
    // Restores the kept column state, when it fits the grid; false leaves the grid's defaults.
    bool RestoreState();
    void WatchState();

    std::optional<GridRecords> m_records;

private:
    const char16_t* m_pszStateName;
    QTimer m_stateTimer;
    bool m_bStateDirty = false;
};

// The mail grid: the selected mail folder's rows.
class CMailReportCtrl : public CBCGPReportCtrl {
public:
    explicit CMailReportCtrl(class CMailView& view) : m_view(view) {}
    void OnSelChanged(BOOL select) override;
    CBCGPGridFilterEdit* CreateFilterEdit(int column, const CString& prompt) override
    {
        return MakeFilterEdit<CMyGridFilterEdit>(column, prompt);
    }

private:
    CMailView& m_view;
};

class CMailView : public CGridViewBase, public IMailView {
public:
    CMailView();
    ~CMailView() override;

    // IMailView
    void FillFromList() override;
    void SelectFirstRow() override;
    void RemoveAllRows() override;
    void SetFillCursor(const itemsintreeview* folder) override;
    void SetLoadingDialog(HWND dialog) override { m_hLoadingDlg = dialog; }
    // Beside the reading pane the grid is narrow: its columns fit its width, Subject and Date included.
    void SetSideBySide(bool sideBySide) override;

    void OnInitialUpdate() override;
    void OnContextMenu(CWnd* wnd, const QPoint& point) override;
    // The menu a right click at `point` shows (null: none), with its commands bound to this view.
    std::unique_ptr<QMenu> BuildContextMenu(const QPoint& point);
    // The commands of the menus.
    BOOL OnCommand(UINT id);
    void OnArrangeBy(UINT id);
    void OnShowInGroups();
    void OnSaveAs(UINT id);

    CMailReportCtrl& Grid() const { return static_cast<CMailReportCtrl&>(*GetReportCtrl()); }
    CMailGridModel& Model() { return m_model; }

    // The row's node goes to the frame (the reading pane shows it) unless a list, preview or export
    // worker runs; then the current row is shown as soon as that worker has ended.
    void OnRowSelected();
    // No row is selected any more (a filter hid it): the reading pane is cleared.
    void OnNoRowSelected();

    int32_t m_bGrouped = 0;
    std::vector<int32_t> m_lstFilterColumns{3, 4, 5, 6};
    // The rows the next fill shows; null: the mail rows of the frame's current folder.
    const std::deque<FrameMailNode>* m_pFillNode = nullptr;
    HWND m_hLoadingDlg = nullptr;
    int32_t m_nArrangeCommand = ID_ARRANGE_DATE;
    bool m_bSideBySide = false;

    // Save As of one mail; empty: the frame's SaveSelectedItems (tests record the calls here).
    std::function<void(const ItemRef& item, int32_t format)> m_pfnSaveSelectedItems;
    // Shows a mail row in the reading pane (the frame's OnItemSelected by default).
    std::function<void(const FrameMailNode& node)> m_pfnItemSelected;
    // Clears the reading pane (the frame's pane by default).
    std::function<void()> m_pfnNoRowSelected;

protected:
    std::unique_ptr<CBCGPReportCtrl> CreateGrid() override;

private:
    void ShowRow(const FrameMailNode* node);
    void CheckPendingRow();
    bool WorkerRunning() const;

    CMailGridModel m_model;
    const FrameMailNode* m_pShownRow = nullptr;
    QTimer m_pendingTimer; // while a worker runs, waits for its end to show the current row
};

// The scan list: each item as a scan or a load finds it; display only.
class CScanListCtrl : public CBCGPReportCtrl {};

class CScanListFormView : public CGridViewBase, public IScanListView {
public:
    CScanListFormView();
    ~CScanListFormView() override;
    void AddItemRow(const PostedMailHeader& header) override;
    // A null header adds nothing.
    void AddItemRow(const PostedMailHeader* header);
    void RemoveAllRows() override;
    void OnInitialUpdate() override;
    CScanListModel& Model() { return m_model; }

protected:
    std::unique_ptr<CBCGPReportCtrl> CreateGrid() override { return std::make_unique<CScanListCtrl>(); }
    bool RowsPointAtRecords() const override { return false; }

private:
    CScanListModel m_model;
};

// The journal grid; the task grid shares its click handling.
class CJournalReportCtrl : public CBCGPReportCtrl {
public:
    void OnLButtonUp(UINT flags, const QPoint& point) override;
    CBCGPGridFilterEdit* CreateFilterEdit(int column, const CString& prompt) override
    {
        return MakeFilterEdit<CMyGridFilterEdit1>(column, prompt);
    }
    // Opens the task and journal preview of a row's node.
    std::function<void(const ItemNodeRef& node)> m_pfnOpenPreview;
};

class CTasksReportCtrl : public CJournalReportCtrl {
public:
    CBCGPGridFilterEdit* CreateFilterEdit(int column, const CString& prompt) override
    {
        return MakeFilterEdit<CMyGridFilterEdit2>(column, prompt);
    }
};

// The task list and the journal list: the current folder's TasksJournalItems. As the frame drives
// them, FillFromList fills from the frame's current folder and RemoveAllRows is the grid reset.
class CTaskJournalViewBase : public CGridViewBase, public IMailView {
public:
    ~CTaskJournalViewBase() override { FlushState(); }
    void FillFromList() override { Fill(); }
    void SelectFirstRow() override {}
    void RemoveAllRows() override;
    void OnInitialUpdate() override;
    CTaskJournalGridModel& Model() { return *m_pModel; }
    CJournalReportCtrl& Grid() const { return static_cast<CJournalReportCtrl&>(*GetReportCtrl()); }
    // The preview of a clicked row: the window opens the task and journal preview dialog here.
    void SetPreviewSeam(std::function<void(const ItemNodeRef& node)> open);

protected:
    CTaskJournalViewBase(const char16_t* stateName, int kindIcon, int iconWidth, UINT dateTitleId);
    void Fill();
    std::unique_ptr<CTaskJournalGridModel> m_pModel;
};

class CTasksView : public CTaskJournalViewBase {
public:
    CTasksView();
    void FillTasks() { Fill(); }

protected:
    std::unique_ptr<CBCGPReportCtrl> CreateGrid() override { return std::make_unique<CTasksReportCtrl>(); }
};

class CJournalView : public CTaskJournalViewBase {
public:
    CJournalView();
    void FillEntries() { Fill(); }
    // Empties a report grid, clears its filter edits and its filter, and lays it out again.
    static void ResetGrid(CBCGPReportCtrl& grid);

protected:
    std::unique_ptr<CBCGPReportCtrl> CreateGrid() override { return std::make_unique<CJournalReportCtrl>(); }
};
