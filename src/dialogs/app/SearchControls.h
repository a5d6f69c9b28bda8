#pragma once
// The controls of the Find Message dialog: the criterion edit box, the day picker, and the result
// list, a view over a model of the search's hits (the rows point at the hits, which the dialog
// owns). Hits reach the view in batches, so a long search does not lay the list out once per hit.
#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "Controls.h"
#include "ItemRef.h"
#include "ListCtrl.h" // the list notifications

class ItemActionsHost;
struct RunState;
class QMenu;
class QTableView;

// The criterion box: at most 255 characters; every edit also posts WM_SEARCH_TEXT_EDITED to the
// parent.
class CMyEditCtrl : public CEdit {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
};

// A date picker with a drop-down month calendar; the value is a time (seconds since 1970) whose
// local day is shown.
class CDateTimeCtrl : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    void SetTime(std::time_t t);
    // Noon of the local day shown.
    std::time_t GetTime() const;
};

// The date column's text: the local date and time of a FILETIME in the C run-time's "%c %p" form of
// the Windows C locale ("03/01/24 14:05:09 PM"); empty when the date is not after 1970 or cannot
// be converted.
QString FoundItemDateText(uint64_t fileTime);

// The order of two hits by a column of the result list: 0 the attachment count, 1 From, 2 To,
// 3 Subject and 5 the folder name (ordinal, case-sensitive), 4 the date; below 0 when `a` comes
// first, 0 when equal (and for any other column).
int CompareFoundItems(const ItemRef& a, const ItemRef& b, int column);

// The result list's rows: one per hit, in the order of arrival until a column is sorted.
class CSearchResultModel : public QAbstractTableModel {
public:
    static constexpr int kColumnCount = 6;
    static constexpr int kBatchRows = 512;
    static constexpr int kBatchMs = 100;

    explicit CSearchResultModel(QObject* parent = nullptr);

    // Queues a hit; the view gets the queued rows with one insert when the batch is full, after
    // kBatchMs, or at Flush.
    void Append(const ItemRef* hit);
    // Hands the queued rows to the view now; true when there were any.
    bool Flush();
    void Clear();
    int Total() const { return static_cast<int>(m_rows.size()); }
    const ItemRef* HitAt(int row) const;
    void Sort(int column, bool ascending);
    void SetIcons(QIcon attachment, QIcon headerAttachment);
    // Memory the model keeps per row, for the benchmarks.
    static constexpr size_t BytesPerRow() { return sizeof(const ItemRef*); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Called after each flush with the last row shown.
    std::function<void(int lastRow)> m_pfnRowsShown;

private:
    std::vector<const ItemRef*> m_rows; // the first m_nShown are in the view
    int m_nShown = 0;
    QTimer m_batchTimer;
    QIcon m_iconAttachment, m_iconHeaderAttachment;
};

// The result list: six columns (the paper clip, From, To, Subject, Date, In Folder), grid lines,
// whole-row selection; a header click sorts by that column, ascending and descending in turn; a
// right click on a row offers the five Save As formats; a double click goes to the parent as
// NM_DBLCLK.
class CSearchColorListCtrl : public CWidgetWnd {
public:
    CSearchColorListCtrl();
    ~CSearchColorListCtrl() override;
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    // A header click sorts unless `run` is busy; Save As asks `actions`, noting the row in `run`.
    void SetActions(RunState* run, ItemActionsHost* actions)
    {
        m_pRun = run;
        m_pActions = actions;
    }

    // The columns with their widths for the DPI scale (100 to 200) and the images of that scale.
    void SetUpColumns(int dpiScale);
    void SetHeaderImages(int dpiScale);

    void AddHit(const ItemRef* hit) { m_model.Append(hit); }
    void Flush() { m_model.Flush(); }
    void DeleteAllItems() { m_model.Clear(); }
    int GetItemCount() const { return m_model.rowCount(); }
    const ItemRef* GetItemData(int row) const { return m_model.HitAt(row); }
    CString GetItemText(int row, int column) const;
    // The selected row, -1 for none.
    int GetSelectionMark() const;
    void SetSelectionMark(int row);
    void EnsureVisible(int row);

    // The notifications and commands of the list (also driven by tests).
    void OnRClick(const QPoint& point);
    void OnColumnClick(int column);
    void OnSaveAs(int32_t format);

    QTableView* View() const;
    CSearchResultModel& Model() { return m_model; }
    // The "Save As" popup once a right click has loaded it (menu 388).
    QMenu* m_pPopupMenu = nullptr;
    int32_t m_bMenuLoaded = 0;
    int32_t m_bSortedAscending = 0;
    int m_nSortColumn = -1;

private:
    RunState* m_pRun = nullptr;
    ItemActionsHost* m_pActions = nullptr;
    CSearchResultModel m_model;
    std::unique_ptr<QMenu> m_menuContext;
    bool m_bColumnsKept = false;
};
