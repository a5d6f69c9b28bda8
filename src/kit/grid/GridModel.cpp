#include "GridModel.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <unordered_map>

#include "Artwork.h"
#include "FileTime.h"
#include "TimeFormat.h"

namespace grid {

namespace {

constexpr const char* kCellArt[kGridIconCount] = {
    "grid-importance", "grid-low",     "grid-mail-unread", "grid-mail-read", "grid-appointment",
    "grid-task",       "grid-contact", "grid-note",        "grid-journal",   "grid-attachment",
};
constexpr const char* kHeaderArt[kGridHeaderIconCount] = {"grid-header-page", "grid-header-importance",
                                                          "grid-header-attachment", "grid-header-flag"};

bool LargeSet(int dpiScale)
{
    return dpiScale == 150 || dpiScale == 200;
}

const QDate kDayZero(1970, 1, 1);

} // namespace

int GridIconSize(int dpiScale)
{
    return LargeSet(dpiScale) ? 32 : 16;
}

int GridHeaderIconSize(int dpiScale)
{
    return LargeSet(dpiScale) ? 24 : 12;
}

QPixmap GridIconPixmap(int index, int dpiScale, qreal devicePixelRatio)
{
    if (index < 0 || index >= kGridIconCount)
        return {};
    const int size = GridIconSize(dpiScale);
    return ArtworkPixmap(QString::fromLatin1(kCellArt[index]), QSize(size, size), devicePixelRatio);
}

QPixmap GridHeaderIconPixmap(int index, int dpiScale, qreal devicePixelRatio)
{
    if (index < 0 || index >= kGridHeaderIconCount)
        return {};
    const int size = GridHeaderIconSize(dpiScale);
    return ArtworkPixmap(QString::fromLatin1(kHeaderArt[index]), QSize(size, size), devicePixelRatio);
}

QString FormatDateCell(uint64_t fileTime)
{
    const QDateTime local = FileTimeToLocal(fileTime);
    if (!local.isValid())
        return {};
    return QLocale::c().toString(local, QStringLiteral("M/d/yyyy h:mm AP"));
}

int32_t LocalDayOf(uint64_t fileTime)
{
    // The zone's offset changes only on quarter hours: it is worked out once per quarter hour met
    // (grouping a large folder by day would otherwise convert every row's time in full). A quarter
    // whose start is no valid date marks its rows as without a day.
    constexpr uint64_t kQuarter = uint64_t{15} * 60 * 10000000; // in 100 ns
    constexpr int32_t kInvalid = INT32_MIN;
    static thread_local std::unordered_map<uint64_t, int32_t> offsetByQuarter;
    if (fileTime == 0)
        return kNoDay;
    const uint64_t quarter = fileTime / kQuarter;
    auto [it, fresh] = offsetByQuarter.try_emplace(quarter, kInvalid);
    if (fresh) {
        const QDateTime start = FileTimeToLocal(std::max<uint64_t>(1, quarter * kQuarter));
        if (start.isValid())
            it->second = start.offsetFromUtc();
    }
    if (it->second == kInvalid)
        return kNoDay;
    // Whole seconds since 1970 in local time, then whole days (rounded down before 1970).
    const int64_t seconds = filetime::ToUnixSeconds(fileTime) + it->second;
    constexpr int64_t kDay = 86400;
    return static_cast<int32_t>(seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay));
}

QString FormatDayHeading(int32_t localDay)
{
    if (localDay == kNoDay)
        return QStringLiteral("None");
    return QLocale::c().toString(kDayZero.addDays(localDay), QStringLiteral("dddd, MMMM d, yyyy"));
}

ReportGridModel::ReportGridModel(std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
}

int ReportGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowTotal();
}

int ReportGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

qulonglong ReportGridModel::CellNumber(int row, int column) const
{
    // No icon sorts before every icon.
    return static_cast<qulonglong>(CellIcon(row, column) + 1);
}

QString ReportGridModel::GroupValueText(int row, int column) const
{
    const GridColumn& col = m_columns[static_cast<size_t>(column)];
    switch (col.kind) {
    case CellKind::DateTime:
        return FormatDayHeading(CellLocalDay(row, column));
    case CellKind::Icon:
        return QString::number(CellNumber(row, column));
    case CellKind::Text:
        break;
    }
    const QString text = CellText(row, column);
    return text.isEmpty() ? QStringLiteral("None") : text;
}

QVariant ReportGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    const int column = index.column();
    const GridColumn& col = m_columns[static_cast<size_t>(column)];
    switch (role) {
    case Qt::DisplayRole:
        if (col.kind == CellKind::Text)
            return CellText(row, column);
        if (col.kind == CellKind::DateTime)
            return FormatDateCell(CellFileTime(row, column));
        return {};
    case Qt::TextAlignmentRole:
        return col.centred ? QVariant(int(Qt::AlignCenter)) : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    case IconIndexRole:
        return col.kind == CellKind::Icon ? CellIcon(row, column) : -1;
    case SortKeyRole:
        if (col.kind == CellKind::Text)
            return CellText(row, column);
        if (col.kind == CellKind::DateTime)
            return qulonglong(CellFileTime(row, column));
        return CellNumber(row, column);
    case GroupKeyRole:
        if (col.kind == CellKind::Text)
            return CellText(row, column).toCaseFolded(); // "Ann" and "ann" share a group
        if (col.kind == CellKind::DateTime) {
            const int32_t day = CellLocalDay(row, column);
            return day == kNoDay ? QVariant() : QVariant(qlonglong(day));
        }
        return qlonglong(CellNumber(row, column));
    case GroupTitleRole:
        return col.title + QStringLiteral(": ") + GroupValueText(row, column);
    case RowDataRole:
        return QVariant::fromValue(reinterpret_cast<quintptr>(RowData(row)));
    default:
        return {};
    }
}

QVariant ReportGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const GridColumn& col = m_columns[static_cast<size_t>(section)];
    switch (role) {
    case Qt::DisplayRole:
        return col.headerIcon >= 0 ? QString() : col.title; // an icon column hides its title
    case Qt::ToolTipRole:
        return col.title;
    case Qt::TextAlignmentRole:
        return col.centred ? QVariant(int(Qt::AlignCenter)) : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    case HeaderIconRole:
        return col.headerIcon;
    default:
        return {};
    }
}

Qt::ItemFlags ReportGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace grid
