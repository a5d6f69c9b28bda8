#pragma once
// The report grid's two proxies between its model and its view.
//
// GridSortProxy: a flat table in sorted order, narrowed by the filter bar's texts. Date cells sort
// by their raw FILETIME, text by the locale's collation, ties keep the model's order. The sorted
// order is kept until the sort or the rows change, so a filter keystroke costs one pass over the
// rows. Without a sort and a filter it maps one to one and passes row inserts straight through.
//
// GridGroupProxy: the rows under one heading row per value of the group column (a date cell groups
// by its local day); the first data row is then the first child of the first heading. Groups follow
// the value's order; rows keep the order of the proxy below. Ungrouped, it is the flat table as is;
// ungrouping a GridSortProxy's rows keeps them in the order they were shown.
//
// Both announce a change of their order or grouping as a reset; the grid keeps its current row
// across it.
#include <QAbstractProxyModel>
#include <QString>
#include <cstdint>
#include <vector>

namespace grid {

class GridSortProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit GridSortProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_order; }
    // The filter text of `column` (case-insensitive substring of the shown text); empty: no filter.
    void SetFilterText(int column, const QString& text);
    QString FilterText(int column) const;
    void ClearFilters();
    bool HasFilter() const { return m_bFiltered; }
    // Puts the rows in `order` (every source row once) without a sort column: the order stays until
    // the next sort or the next change of the rows. Refused (false) when it is not a permutation.
    bool SetOrder(std::vector<int> order);
    // The source rows in the order the proxy keeps them, the filtered ones included.
    std::vector<int> FullOrder() const;

private:
    bool Identity() const { return m_sortColumn < 0 && !m_bCustomOrder && !HasFilter(); }
    void Rebuild();
    void SortAll();
    void ApplyFilter();
    // Keeps the shown rows whose `column` still matches `text`.
    void Narrow(int column, const QString& text);
    void OnSourceReset();
    void OnRowsAboutToChange(const QModelIndex& parent, int first, int last, bool insert);
    void OnRowsChanged(bool insert);
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    int m_sortColumn = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    std::vector<QString> m_filters;
    std::vector<int> m_sorted;         // every source row in sorted order (empty without a sort)
    std::vector<int> m_rows;           // proxy row -> source row (not used when Identity())
    std::vector<int> m_sourceToProxy;  // source row -> proxy row or -1 (not used when Identity())
    bool m_bFiltered = false;          // some filter text is set
    bool m_bCustomOrder = false;       // m_sorted holds an order set by SetOrder
    bool m_bPassingChange = false;     // a row insert or removal is being passed through
    bool m_bResetting = false;
};

class GridGroupProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit GridGroupProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Sorting is the sort proxy's: the call is passed down.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // -1 ungroups.
    void SetGroupColumn(int column);
    int GroupColumn() const { return m_groupColumn; }
    int GroupCount() const { return static_cast<int>(m_groups.size()); }

private:
    struct Group {
        QVariant key;
        QString title;
        std::vector<int> rows; // source rows in the source's order
    };
    bool Grouped() const { return m_groupColumn >= 0; }
    void Regroup();
    bool IsHeading(const QModelIndex& index) const { return index.isValid() && index.internalId() == 0 && Grouped(); }

    int m_groupColumn = -1;
    std::vector<Group> m_groups;
    std::vector<int> m_groupOf;    // source row -> group
    std::vector<int> m_posInGroup; // source row -> row under its heading
};

} // namespace grid
