/*
 * Owns the appointments as list rows and answers which of them overlap a stretch of time. Rows are
 * appended at the end or removed all together, so a row number keeps its meaning until RemoveAll.
 * Each change clears m_bIndexed, and the next RowsIn lets BuildIndex rebuild two sorted row lists
 * before it searches them. An appointment edited through At needs a call to Changed, or the index
 * keeps its old order.
 */
#include "PlannerModel.h"

#include <algorithm>

namespace {

// Appointments longer than this are kept apart from the start index, so that the range query only
// looks this far back before the range.
constexpr PlannerTime kLongSpan = 7 * kSecondsPerDay;

} // namespace

PlannerModel::~PlannerModel() = default;

// The list is flat, so a valid parent has no children.
int PlannerModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant PlannerModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PlannerAppointment& a = *m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return a.m_strText;
    case Qt::ToolTipRole:
        return a.m_strLocation.isEmpty() ? a.m_strText : a.m_strText + u'\n' + a.m_strLocation;
    case Qt::BackgroundRole:
        // An invalid colour becomes an empty variant, which leaves the choice of colour to the
        // view.
        return a.m_clrBackground.isValid() ? QVariant(a.m_clrBackground) : QVariant();
    case Qt::ForegroundRole:
        return a.m_clrForeground.isValid() ? QVariant(a.m_clrForeground) : QVariant();
    case StartRole:
        return a.GetStart();
    case EndRole:
        return a.GetEnd();
    case LocationRole:
        return a.m_strLocation;
    case AllDayRole:
        return a.m_bAllDay;
    case ImagesRole:
        return QVariant::fromValue(QList<int>(a.Images().begin(), a.Images().end()));
    case UserDataRole:
        return a.m_userData;
    default:
        return {};
    }
}

QHash<int, QByteArray> PlannerModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{StartRole, "start"},
                  {EndRole, "end"},
                  {LocationRole, "location"},
                  {AllDayRole, "allDay"},
                  {ImagesRole, "images"},
                  {UserDataRole, "userData"}});
    return names;
}

void PlannerModel::Add(std::unique_ptr<PlannerAppointment> appointment)
{
    if (!appointment)
        return;
    const int row = Count();
    beginInsertRows({}, row, row);
    m_rows.push_back(std::move(appointment));
    // The index goes stale before endInsertRows, because a slot on rowsInserted may call RowsIn at
    // once.
    m_bIndexed = false;
    endInsertRows();
}

void PlannerModel::Add(std::vector<std::unique_ptr<PlannerAppointment>> appointments)
{
    // Nulls go first, so that the announced range matches the rows added: two appointments on top
    // of three rows announce 3 to 4.
    std::erase(appointments, nullptr);
    if (appointments.empty())
        return;
    const int first = Count();
    beginInsertRows({}, first, first + static_cast<int>(appointments.size()) - 1);
    for (auto& appointment : appointments)
        m_rows.push_back(std::move(appointment));
    m_bIndexed = false;
    endInsertRows();
}

void PlannerModel::RemoveAll()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    m_byStart.clear();
    m_long.clear();
    m_bIndexed = false;
    endResetModel();
}

PlannerAppointment* PlannerModel::At(int row) const
{
    return row >= 0 && row < Count() ? m_rows[static_cast<size_t>(row)].get() : nullptr;
}

void PlannerModel::Changed(int row)
{
    if (!At(row))
        return;
    m_bIndexed = false;
    emit dataChanged(index(row), index(row));
}

void PlannerModel::BuildIndex() const
{
    m_byStart.clear();
    m_long.clear();
    for (int row = 0; row < Count(); ++row) {
        const PlannerAppointment& a = *m_rows[static_cast<size_t>(row)];
        if (!a.IsValid())
            continue;
        (a.End() - a.Start() > kLongSpan ? m_long : m_byStart).push_back(row);
    }
    // Equal starts fall back to the row number, which makes the order total and repeatable.
    const auto byStart = [this](int x, int y) {
        const PlannerTime sx = m_rows[static_cast<size_t>(x)]->Start(), sy = m_rows[static_cast<size_t>(y)]->Start();
        return sx != sy ? sx < sy : x < y;
    };
    std::sort(m_byStart.begin(), m_byStart.end(), byStart);
    std::sort(m_long.begin(), m_long.end(), byStart);
    m_bIndexed = true;
}

std::vector<int> PlannerModel::RowsIn(PlannerTime from, PlannerTime to) const
{
    if (!m_bIndexed)
        BuildIndex();
    // The range is half open: for 10:00 to 12:00, an appointment from 9:00 to 10:00 stays out, and
    // so does one that starts at 12:00, while a point at 10:00 gets in through the second test.
    const auto overlaps = [from, to](const PlannerAppointment& a) {
        return a.Start() < to && (a.End() > from || (a.End() == a.Start() && a.Start() >= from));
    };
    const auto startOf = [this](int row) { return m_rows[static_cast<size_t>(row)]->Start(); };
    // A short appointment lasts seven days at most, so one that starts before from - kLongSpan has
    // ended before the range, and the scan can begin here.
    auto first = std::lower_bound(m_byStart.begin(), m_byStart.end(), from - kLongSpan,
                                  [&](int row, PlannerTime t) { return startOf(row) < t; });
    std::vector<int> rows;
    for (auto it = first; it != m_byStart.end() && startOf(*it) < to; ++it)
        if (overlaps(*m_rows[static_cast<size_t>(*it)]))
            rows.push_back(*it);
    const size_t shortCount = rows.size();
    for (int row : m_long)
        if (overlaps(*m_rows[static_cast<size_t>(row)]))
            rows.push_back(row);
    // Both parts are sorted by themselves; the merge gives one order by start and row over the
    // whole result.
    if (rows.size() != shortCount) {
        std::inplace_merge(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shortCount), rows.end(),
                           [&](int x, int y) { return startOf(x) != startOf(y) ? startOf(x) < startOf(y) : x < y; });
    }
    return rows;
}
