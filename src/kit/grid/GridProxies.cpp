#include "GridProxies.h"

#include <QCollator>
#include <QHash>
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "GridModel.h"

namespace grid {

namespace {

// The order of `count` keys, stable: ties keep their index order.
template <class Less>
void StableOrder(std::vector<int>& order, size_t count, Less less)
{
    order.resize(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
}

// Appends the C locale's collation key of `text` with its case ignored: the case-folded text in
// UTF-8, up to its first NUL (the key ends there). Plain ASCII, the usual case, is folded here.
void AppendFoldedKey(std::string& keys, const QString& text)
{
    const size_t start = keys.size();
    keys.resize(start + static_cast<size_t>(text.size()));
    char* out = keys.data() + start;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x80) {
            keys.resize(start);
            const QByteArray folded = text.toCaseFolded().toUtf8();
            keys.append(folded.constData(), qstrnlen(folded.constData(), static_cast<size_t>(folded.size())));
            return;
        }
        if (unit == 0)
            break;
        *out++ = static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
    }
    keys.resize(static_cast<size_t>(out - keys.data()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// GridSortProxy

GridSortProxy::GridSortProxy(QObject* parent) : QAbstractProxyModel(parent) {}

void GridSortProxy::setSourceModel(QAbstractItemModel* model)
{
    beginResetModel();
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            m_bResetting = true;
            beginResetModel();
        });
        connect(model, &QAbstractItemModel::modelReset, this, &GridSortProxy::OnSourceReset);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
            m_bResetting = true;
            beginResetModel();
        });
        connect(model, &QAbstractItemModel::layoutChanged, this, &GridSortProxy::OnSourceReset);
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex& parent, int first, int last) { OnRowsAboutToChange(parent, first, last, true); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { OnRowsChanged(true); });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) { OnRowsAboutToChange(parent, first, last, false); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { OnRowsChanged(false); });
        connect(model, &QAbstractItemModel::dataChanged, this, &GridSortProxy::OnDataChanged);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        m_filters.assign(static_cast<size_t>(model->columnCount()), QString());
    }
    m_bFiltered = false;
    Rebuild();
    endResetModel();
}

void GridSortProxy::OnSourceReset()
{
    if (sourceModel())
        m_filters.resize(static_cast<size_t>(sourceModel()->columnCount()));
    m_bFiltered = std::any_of(m_filters.begin(), m_filters.end(), [](const QString& f) { return !f.isEmpty(); });
    m_bCustomOrder = false;
    Rebuild();
    m_bResetting = false;
    endResetModel();
}

void GridSortProxy::OnRowsAboutToChange(const QModelIndex&, int first, int last, bool insert)
{
    m_bPassingChange = Identity();
    if (!m_bPassingChange)
        beginResetModel();
    else if (insert)
        beginInsertRows(QModelIndex(), first, last);
    else
        beginRemoveRows(QModelIndex(), first, last);
}

void GridSortProxy::OnRowsChanged(bool insert)
{
    if (m_bPassingChange) {
        m_bPassingChange = false;
        if (insert)
            endInsertRows();
        else
            endRemoveRows();
        return;
    }
    Rebuild();
    endResetModel();
}

void GridSortProxy::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (Identity()) {
        emit dataChanged(mapFromSource(topLeft), mapFromSource(bottomRight), roles);
        return;
    }
    // A changed value may move its row: order and filter again.
    beginResetModel();
    Rebuild();
    endResetModel();
}

void GridSortProxy::Rebuild()
{
    const size_t count = sourceModel() ? static_cast<size_t>(sourceModel()->rowCount()) : 0;
    if (m_bCustomOrder && m_sorted.size() != count)
        m_bCustomOrder = false; // the rows changed: the order set for them is gone
    if (m_sortColumn >= 0)
        SortAll();
    else if (!m_bCustomOrder)
        std::vector<int>().swap(m_sorted);
    ApplyFilter();
}

bool GridSortProxy::SetOrder(std::vector<int> order)
{
    const size_t count = sourceModel() ? static_cast<size_t>(sourceModel()->rowCount()) : 0;
    if (order.size() != count)
        return false;
    std::vector<char> seen(count, 0);
    for (int row : order) {
        if (row < 0 || static_cast<size_t>(row) >= count || seen[static_cast<size_t>(row)])
            return false;
        seen[static_cast<size_t>(row)] = 1;
    }
    beginResetModel();
    m_sortColumn = -1;
    m_bCustomOrder = true;
    m_sorted = std::move(order);
    ApplyFilter();
    endResetModel();
    return true;
}

std::vector<int> GridSortProxy::FullOrder() const
{
    const size_t count = sourceModel() ? static_cast<size_t>(sourceModel()->rowCount()) : 0;
    if (m_sorted.size() == count && (m_sortColumn >= 0 || m_bCustomOrder))
        return m_sorted;
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

void GridSortProxy::SortAll()
{
    const QAbstractItemModel* source = sourceModel();
    const int count = source ? source->rowCount() : 0;
    if (count == 0 || m_sortColumn >= source->columnCount()) {
        m_sorted.clear();
        return;
    }
    const bool descending = m_order == Qt::DescendingOrder;
    const QVariant first = source->index(0, m_sortColumn).data(SortKeyRole);
    if (first.typeId() == QMetaType::QString) {
        // Collation keys are made once per row; comparing them is a plain byte compare.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        if (collator.locale().language() == QLocale::C) {
            // The C locale's keys are the folded texts themselves: all of them go into one buffer,
            // without an allocation per row.
            std::string bytes;
            std::vector<size_t> ends(static_cast<size_t>(count));
            for (int row = 0; row < count; ++row) {
                AppendFoldedKey(bytes, source->index(row, m_sortColumn).data(SortKeyRole).toString());
                ends[static_cast<size_t>(row)] = bytes.size();
            }
            const auto key = [&](int row) {
                const size_t begin = row == 0 ? 0 : ends[static_cast<size_t>(row) - 1];
                return std::string_view(bytes).substr(begin, ends[static_cast<size_t>(row)] - begin);
            };
            StableOrder(m_sorted, ends.size(), [&](int a, int b) { return descending ? key(b) < key(a) : key(a) < key(b); });
            return;
        }
        std::vector<QCollatorSortKey> keys;
        keys.reserve(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row)
            keys.push_back(collator.sortKey(source->index(row, m_sortColumn).data(SortKeyRole).toString().toCaseFolded()));
        StableOrder(m_sorted, keys.size(), [&](int a, int b) {
            const int c = keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]);
            return descending ? c > 0 : c < 0;
        });
        return;
    }
    std::vector<qulonglong> keys(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row)
        keys[static_cast<size_t>(row)] = source->index(row, m_sortColumn).data(SortKeyRole).toULongLong();
    StableOrder(m_sorted, keys.size(), [&](int a, int b) {
        const qulonglong ka = keys[static_cast<size_t>(a)], kb = keys[static_cast<size_t>(b)];
        return descending ? ka > kb : ka < kb;
    });
}

void GridSortProxy::ApplyFilter()
{
    if (Identity()) {
        std::vector<int>().swap(m_rows);
        std::vector<int>().swap(m_sourceToProxy);
        return;
    }
    const QAbstractItemModel* source = sourceModel();
    const int count = source ? source->rowCount() : 0;
    std::vector<std::pair<int, QString>> filters;
    for (size_t column = 0; column < m_filters.size(); ++column)
        if (!m_filters[column].isEmpty())
            filters.emplace_back(static_cast<int>(column), m_filters[column]);
    m_sourceToProxy.assign(static_cast<size_t>(count), -1);
    m_rows.clear();
    const bool sorted = (m_sortColumn >= 0 || m_bCustomOrder) && m_sorted.size() == static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        const int row = sorted ? m_sorted[static_cast<size_t>(i)] : i;
        const bool accepted = std::all_of(filters.begin(), filters.end(), [&](const auto& filter) {
            return source->index(row, filter.first).data(Qt::DisplayRole).toString().contains(filter.second, Qt::CaseInsensitive);
        });
        if (!accepted)
            continue;
        m_sourceToProxy[static_cast<size_t>(row)] = static_cast<int>(m_rows.size());
        m_rows.push_back(row);
    }
    m_rows.shrink_to_fit();
}

void GridSortProxy::Narrow(int column, const QString& text)
{
    const QAbstractItemModel* source = sourceModel();
    std::vector<int> kept;
    kept.reserve(m_rows.size());
    for (int row : m_rows) {
        if (source->index(row, column).data(Qt::DisplayRole).toString().contains(text, Qt::CaseInsensitive)) {
            m_sourceToProxy[static_cast<size_t>(row)] = static_cast<int>(kept.size());
            kept.push_back(row);
        } else {
            m_sourceToProxy[static_cast<size_t>(row)] = -1;
        }
    }
    kept.shrink_to_fit();
    m_rows = std::move(kept);
}

void GridSortProxy::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    m_bCustomOrder = false;
    m_sortColumn = column;
    m_order = order;
    Rebuild();
    endResetModel();
}

void GridSortProxy::SetFilterText(int column, const QString& text)
{
    if (column < 0 || static_cast<size_t>(column) >= m_filters.size() || m_filters[static_cast<size_t>(column)] == text)
        return;
    // A text that only grows narrows the rows shown now; anything else filters every row again.
    const QString& before = m_filters[static_cast<size_t>(column)];
    const bool narrowing = !Identity() && !before.isEmpty() && text.contains(before, Qt::CaseInsensitive);
    beginResetModel();
    m_filters[static_cast<size_t>(column)] = text;
    m_bFiltered = std::any_of(m_filters.begin(), m_filters.end(), [](const QString& f) { return !f.isEmpty(); });
    if (narrowing)
        Narrow(column, text);
    else
        ApplyFilter();
    endResetModel();
}

QString GridSortProxy::FilterText(int column) const
{
    return column >= 0 && static_cast<size_t>(column) < m_filters.size() ? m_filters[static_cast<size_t>(column)] : QString();
}

void GridSortProxy::ClearFilters()
{
    if (!HasFilter())
        return;
    beginResetModel();
    for (QString& filter : m_filters)
        filter.clear();
    m_bFiltered = false;
    ApplyFilter();
    endResetModel();
}


QModelIndex GridSortProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return {};
    int row = proxyIndex.row();
    if (!Identity()) {
        if (row >= static_cast<int>(m_rows.size()))
            return {};
        row = m_rows[static_cast<size_t>(row)];
    }
    return sourceModel()->index(row, proxyIndex.column());
}

QModelIndex GridSortProxy::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    int row = sourceIndex.row();
    if (!Identity()) {
        if (row >= static_cast<int>(m_sourceToProxy.size()))
            return {};
        row = m_sourceToProxy[static_cast<size_t>(row)];
        if (row < 0)
            return {};
    }
    return createIndex(row, sourceIndex.column());
}

QModelIndex GridSortProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex GridSortProxy::parent(const QModelIndex&) const
{
    return {};
}

QModelIndex GridSortProxy::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

int GridSortProxy::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return Identity() && !m_bResetting ? sourceModel()->rowCount() : static_cast<int>(m_rows.size());
}

int GridSortProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

// The columns are the source's, whatever rows there are.
QVariant GridSortProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && sourceModel())
        return sourceModel()->headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}

bool GridSortProxy::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

// ---------------------------------------------------------------------------------------------
// GridGroupProxy

GridGroupProxy::GridGroupProxy(QObject* parent) : QAbstractProxyModel(parent) {}

void GridGroupProxy::setSourceModel(QAbstractItemModel* model)
{
    beginResetModel();
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        auto beginReset = [this] { beginResetModel(); };
        auto endReset = [this] {
            Regroup();
            endResetModel();
        };
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, beginReset);
        connect(model, &QAbstractItemModel::modelReset, this, endReset);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, beginReset);
        connect(model, &QAbstractItemModel::layoutChanged, this, endReset);
        // Ungrouped, row inserts and removals pass straight through; grouped they regroup.
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int last) {
            Grouped() ? beginResetModel() : beginInsertRows(QModelIndex(), first, last);
        });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
            if (!Grouped())
                return endInsertRows();
            Regroup();
            endResetModel();
        });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
            Grouped() ? beginResetModel() : beginRemoveRows(QModelIndex(), first, last);
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
            if (!Grouped())
                return endRemoveRows();
            Regroup();
            endResetModel();
        });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                    if (!Grouped())
                        return emit dataChanged(mapFromSource(topLeft), mapFromSource(bottomRight), roles);
                    beginResetModel();
                    Regroup();
                    endResetModel();
                });
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    Regroup();
    endResetModel();
}

void GridGroupProxy::SetGroupColumn(int column)
{
    if (sourceModel() && column >= sourceModel()->columnCount())
        column = -1;
    if (column < 0)
        column = -1;
    if (column == m_groupColumn)
        return;
    auto* sorter = qobject_cast<GridSortProxy*>(sourceModel());
    if (column < 0 && sorter) {
        // The rows keep the order they are shown in: each group's rows in turn, then the rows the
        // filter hides, in their place before.
        std::vector<int> order;
        std::vector<char> placed(static_cast<size_t>(sorter->sourceModel() ? sorter->sourceModel()->rowCount() : 0), 0);
        for (const Group& group : m_groups)
            for (int row : group.rows) {
                const QModelIndex base = sorter->mapToSource(sorter->index(row, 0));
                if (base.isValid() && !placed[static_cast<size_t>(base.row())]) {
                    placed[static_cast<size_t>(base.row())] = 1;
                    order.push_back(base.row());
                }
            }
        for (int row : sorter->FullOrder())
            if (!placed[static_cast<size_t>(row)])
                order.push_back(row);
        sorter->SetOrder(std::move(order));
    }
    beginResetModel();
    m_groupColumn = column;
    Regroup();
    endResetModel();
}

void GridGroupProxy::sort(int column, Qt::SortOrder order)
{
    if (sourceModel())
        sourceModel()->sort(column, order);
}

void GridGroupProxy::Regroup()
{
    m_groups.clear();
    const QAbstractItemModel* source = sourceModel();
    if (!Grouped() || !source) {
        std::vector<int>().swap(m_groupOf);
        std::vector<int>().swap(m_posInGroup);
        return;
    }
    const int count = source->rowCount();
    m_groupOf.assign(static_cast<size_t>(count), 0);
    m_posInGroup.assign(static_cast<size_t>(count), 0);
    std::unordered_map<qlonglong, int> byNumber;
    QHash<QString, int> byText;
    int noneGroup = -1;
    for (int row = 0; row < count; ++row) {
        const QVariant key = source->index(row, m_groupColumn).data(GroupKeyRole);
        int* slot = nullptr;
        int fresh = static_cast<int>(m_groups.size());
        if (!key.isValid())
            slot = &noneGroup;
        else if (key.typeId() == QMetaType::QString)
            slot = &byText.insert(key.toString(), byText.value(key.toString(), -1)).value();
        else
            slot = &byNumber.try_emplace(key.toLongLong(), -1).first->second;
        if (*slot < 0) {
            *slot = fresh;
            m_groups.push_back({key, source->index(row, m_groupColumn).data(GroupTitleRole).toString(), {}});
        }
        m_groups[static_cast<size_t>(*slot)].rows.push_back(row);
    }

    // Groups in the order of their value ("None" last); descending when the rows are sorted by the
    // group column descending.
    bool descending = false;
    if (const auto* sorter = qobject_cast<const GridSortProxy*>(source))
        descending = sorter->SortColumn() == m_groupColumn && sorter->SortOrder() == Qt::DescendingOrder;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(m_groups.begin(), m_groups.end(), [&](const Group& a, const Group& b) {
        if (!a.key.isValid() || !b.key.isValid())
            return a.key.isValid() && !b.key.isValid();
        int c = 0;
        if (a.key.typeId() == QMetaType::QString || b.key.typeId() == QMetaType::QString)
            c = collator.compare(a.key.toString(), b.key.toString());
        else
            c = a.key.toLongLong() < b.key.toLongLong() ? -1 : (a.key.toLongLong() > b.key.toLongLong() ? 1 : 0);
        return descending ? c > 0 : c < 0;
    });
    for (size_t g = 0; g < m_groups.size(); ++g) {
        Group& group = m_groups[g];
        group.rows.shrink_to_fit();
        group.title += QStringLiteral(" (%1)").arg(group.rows.size() == 1 ? QStringLiteral("1 item")
                                                                           : QStringLiteral("%1 items").arg(group.rows.size()));
        for (size_t i = 0; i < group.rows.size(); ++i) {
            m_groupOf[static_cast<size_t>(group.rows[i])] = static_cast<int>(g);
            m_posInGroup[static_cast<size_t>(group.rows[i])] = static_cast<int>(i);
        }
    }
}

QModelIndex GridGroupProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return {};
    if (!Grouped())
        return sourceModel()->index(proxyIndex.row(), proxyIndex.column());
    if (proxyIndex.internalId() == 0)
        return {};
    const size_t group = proxyIndex.internalId() - 1;
    if (group >= m_groups.size() || static_cast<size_t>(proxyIndex.row()) >= m_groups[group].rows.size())
        return {};
    return sourceModel()->index(m_groups[group].rows[static_cast<size_t>(proxyIndex.row())], proxyIndex.column());
}

QModelIndex GridGroupProxy::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    if (!Grouped())
        return createIndex(sourceIndex.row(), sourceIndex.column(), quintptr(0));
    const size_t row = static_cast<size_t>(sourceIndex.row());
    if (row >= m_groupOf.size())
        return {};
    return createIndex(m_posInGroup[row], sourceIndex.column(), quintptr(m_groupOf[row] + 1));
}

QModelIndex GridGroupProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount() || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex GridGroupProxy::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !Grouped() || child.internalId() == 0)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

QModelIndex GridGroupProxy::sibling(int row, int column, const QModelIndex& idx) const
{
    return idx.isValid() ? index(row, column, parent(idx)) : QModelIndex();
}

int GridGroupProxy::rowCount(const QModelIndex& parent) const
{
    if (!sourceModel())
        return 0;
    if (!Grouped())
        return parent.isValid() ? 0 : sourceModel()->rowCount();
    if (!parent.isValid())
        return static_cast<int>(m_groups.size());
    if (parent.internalId() != 0 || parent.column() != 0 || static_cast<size_t>(parent.row()) >= m_groups.size())
        return 0;
    return static_cast<int>(m_groups[static_cast<size_t>(parent.row())].rows.size());
}

int GridGroupProxy::columnCount(const QModelIndex&) const
{
    return sourceModel() ? sourceModel()->columnCount() : 0;
}

bool GridGroupProxy::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant GridGroupProxy::data(const QModelIndex& index, int role) const
{
    if (!IsHeading(index))
        return QAbstractProxyModel::data(index, role);
    if (role == GroupHeadingRole)
        return true;
    const size_t group = static_cast<size_t>(index.row());
    if (index.column() == 0 && group < m_groups.size() && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return m_groups[group].title;
    return {};
}

QVariant GridGroupProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && sourceModel())
        return sourceModel()->headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridGroupProxy::flags(const QModelIndex& index) const
{
    if (IsHeading(index))
        return Qt::ItemIsEnabled;
    return QAbstractProxyModel::flags(index);
}

} // namespace grid
