#pragma once
// The kit's report grid and report view: a tree view over a ReportGridModel through the sort and
// grouping proxies, with icon cells, a header with icons and a sort mark, movable, fitted and
// frozen columns, a filter bar of one edit per filtered column under its header section, and the
// column state (widths, order, sort, grouping) as a text the workspace keeps.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "GridModel.h"
#include "GridProxies.h"
#include "WidgetWnd.h"

#include <QLineEdit>
class QHeaderView;
class QTreeView;
class CBCGPReportCtrl;

namespace grid {
class ReportTreeView;
class FilterHeader;
} // namespace grid

// One edit of the filter bar: case-insensitive substring of the column's shown text.
class CBCGPGridFilterEdit {
public:
    virtual ~CBCGPGridFilterEdit();
    // Makes the edit, a visible child of the grid's filter bar under `column`'s section.
    BOOL Create(CBCGPReportCtrl* grid, int column);
    // Search mode: the prompt shows while the edit is empty.
    void EnableSearchMode(BOOL enable, const CString& prompt);
    void SetMargins(int left, int right);
    QLineEdit* Edit() const { return m_pEdit; }
    int Column() const { return m_nColumn; }

protected:
    // The edit's context menu (the standard edit menu unless a subclass says otherwise).
    virtual void OnContextMenu(const QPoint& globalPos);

private:
    QPointer<QLineEdit> m_pEdit;
    int m_nColumn = -1;
};

class CBCGPReportCtrl : public CWidgetWnd {
public:
    CBCGPReportCtrl();
    ~CBCGPReportCtrl() override;

    virtual BOOL Create(CWnd* parent, UINT id);
    // The rows; the model stays the caller's and must outlive the grid's use of it.
    void SetModel(grid::ReportGridModel* model);
    grid::ReportGridModel* GetModel() const { return m_pModel; }
    grid::GridSortProxy& GetSortProxy() { return *m_pSort; }
    grid::GridGroupProxy& GetGroupProxy() { return *m_pGroup; }
    QTreeView* GetTreeView() const;
    QHeaderView* GetHeader() const;

    // --- Look
    // Picks the icon tables for the DPI scale bucket (100, 125, 150, 200).
    void SetImageScale(int dpiScale);
    int GetImageScale() const { return m_nImageScale; }
    const QPixmap& CellIcon(int index) const;
    const QPixmap& HeaderIcon(int index) const;
    void SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    // Header: user may move columns, a click on a section sorts by it.
    void EnableHeader(BOOL moveColumns, BOOL sortByClick);
    void EnableMarkSortedColumn(BOOL mark);
    // Columns that keep their width (the user cannot resize them).
    void SetFixedWidthColumns(std::vector<int> columns);
    // The columns share the grid's width in proportion to their widths, the fixed ones apart.
    void EnableFitColumns(BOOL fit);
    // Compact: every column fits in the grid's width, with no horizontal scroll bar. The icon columns
    // take the width of their icon and its margins; the other columns take the widths they had when compact began at most, all
    // narrowed together in proportion where the grid is narrower, except the last, which keeps the
    // room its content needs (up to its own width) and takes what is left. Leaving compact gives the
    // columns the widths they had before.
    void EnableCompactColumns(BOOL compact);
    BOOL IsCompactColumns() const { return m_bCompact ? TRUE : FALSE; }
    // The first `count` columns never scroll sideways (every column: no horizontal scrolling).
    void SetFrozenColumns(int count);
    void EnableRowHeader(BOOL enable) { m_bRowHeader = enable != 0; }
    // The filter bar with one edit per listed column; the edits come from CreateFilterEdit.
    void EnableFilterBar(BOOL enable, const CString& prompt, const std::vector<int>& columns);
    const std::vector<std::unique_ptr<CBCGPGridFilterEdit>>& GetFilterEdits() const { return m_filterEdits; }

    // --- Sorting and grouping
    void SetSortColumn(int column, BOOL ascending);
    void RemoveSortColumn();
    int GetSortColumn() const;
    BOOL IsSortAscending() const;
    void InsertGroupColumn(int column);
    // Removes the grouping column at `position` (one column groups at a time: position 0).
    void RemoveGroupColumn(int position);
    int GetGroupColumn() const;

    // --- Rows and the current row
    // Display positions count group headings and rows from the top (headings first in each group).
    int GetDisplayRowCount() const;
    BOOL SelectDisplayRow(int position);
    BOOL HasCurrentRow() const;
    // The record of the current row (null on a heading or without one).
    const void* GetCurrentRowData() const;
    // The current row's rectangle in the tree's viewport, empty without one.
    QRect GetCurrentRowRect() const;
    // A screen point on the header (not the filter bar).
    BOOL IsHeaderPoint(const QPoint& globalPos) const;
    // Clears every filter edit and the filter.
    void ResetFilters();
    // Lays the grid out after its rows changed.
    void AdjustLayout();

    // --- Column state (widths, order, sort, grouping) as one line of text. LoadColumnState refuses a
    // text that does not fit this grid (another column count, an order that is not a permutation, a
    // sort or group column outside the grid) and leaves the grid as it was.
    QString SaveColumnState() const;
    BOOL LoadColumnState(const QString& state);
    // Called after the user moved, resized, sorted or grouped.
    std::function<void()> m_pfnStateChanged;
    // A right click on the rows or the header, at a screen point.
    std::function<void(const QPoint& globalPos)> m_pfnContextMenu;

    // --- The kit's hooks
    // The selection changed; `select` is TRUE when a row became selected (also when a filter that
    // hid the current row shows it again), FALSE when none is (also when a filter hides it).
    virtual void OnSelChanged(BOOL select);
    virtual CBCGPGridFilterEdit* CreateFilterEdit(int column, const CString& prompt);
    // The left button went up at `point` (the tree viewport's coordinates) before the grid handles it.
    virtual void OnLButtonUp(UINT flags, const QPoint& point);

    // For the tree view and the header.
    void FitColumns();
    // The stretched last column gives back the room the rows lost (see GiveBackStretchedRoom).
    void GiveBackStretchedRoom();
    grid::FilterHeader* Header() const { return m_pHeader; }
    int RowIconSize() const;

protected:
    // A CreateFilterEdit body for one edit class.
    template <class Edit>
    CBCGPGridFilterEdit* MakeFilterEdit(int column, const CString& prompt)
    {
        auto* edit = new Edit;
        if (!edit->Create(this, column)) {
            delete edit;
            return nullptr;
        }
        edit->EnableSearchMode(TRUE, prompt);
        edit->SetMargins(3 - m_nDefaultEditMargin, 0);
        return edit;
    }
    int m_nDefaultEditMargin = 0;

private:
    void RestoreCurrent();
    void AfterReset();
    void FitCompact();
    void OnCurrentChanged(const QModelIndex& current);

    grid::ReportGridModel* m_pModel = nullptr;
    std::unique_ptr<grid::GridSortProxy> m_pSort;
    std::unique_ptr<grid::GridGroupProxy> m_pGroup;
    QPointer<grid::ReportTreeView> m_pTree; // the grid's widget, owned by its window
    grid::FilterHeader* m_pHeader = nullptr;
    std::vector<std::unique_ptr<CBCGPGridFilterEdit>> m_filterEdits;
    std::array<QPixmap, grid::kGridIconCount> m_cellIcons;
    std::array<QPixmap, grid::kGridHeaderIconCount> m_headerIcons;
    std::vector<int> m_fixedColumns;
    int m_nImageScale = 100;
    bool m_bFit = false;
    bool m_bCompact = false;
    std::vector<int> m_compactWidths; // the section widths from before compact, by logical index
    bool m_bRowHeader = true;
    bool m_bRestoring = false;
    QPersistentModelIndex m_current; // in the model: the current row across resets of the proxies
    bool m_bCurrentHidden = false;   // a filter hides m_current
};

// The kit's report view: a window whose one child is its grid, made by CreateGrid.
class CBCGPReportView : public CWidgetWnd {
public:
    CBCGPReportView();
    ~CBCGPReportView() override;

    // Makes the view and its grid, then runs OnInitialUpdate.
    virtual bool Create(CWnd* parent, UINT id);
    CBCGPReportCtrl* GetReportCtrl() const { return m_pGrid.get(); }
    virtual void OnInitialUpdate() {}
    // A right click in the view, at a screen point.
    virtual void OnContextMenu(CWnd* wnd, const QPoint& point)
    {
        (void)wnd, (void)point;
    }

protected:
    virtual std::unique_ptr<CBCGPReportCtrl> CreateGrid() = 0;

private:
    std::unique_ptr<CBCGPReportCtrl> m_pGrid;
};
