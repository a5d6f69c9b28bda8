#pragma once
// The report grid's data side: the roles through which the grid reads a row, the columns a model
// offers, and the base model that rows of the program's records derive from. A model never copies
// a record it can point at; the grid reads every cell through data() and the roles below.
#include <QAbstractTableModel>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <vector>

namespace grid {

enum Role : int {
    // The value the grid sorts by: qulonglong for date cells (the raw FILETIME) and numbers, QString
    // for text (compared by the locale's collation).
    SortKeyRole = Qt::UserRole + 1,
    // The value rows are grouped by: qlonglong (a local day for date cells, an icon or a count) or
    // QString; an invalid value groups the row under "None".
    GroupKeyRole,
    // The heading text of the row's group in this column ("Date: Friday, March 1, 2024").
    GroupTitleRole,
    // The cell's icon index in the grid's cell icon table; -1 for none.
    IconIndexRole,
    // The record the row points at (quintptr); the same for every column of the row.
    RowDataRole,
    // True on a group heading row of the grouping proxy.
    GroupHeadingRole,
    // The header icon index of a column (headerData, horizontal); -1 for none.
    HeaderIconRole,
};

enum class CellKind { Text, Icon, DateTime };

struct GridColumn {
    QString title;
    int width = 100;     // pixels at 96 dots per inch
    int headerIcon = -1; // GridHeaderIcon index; the title is then hidden
    CellKind kind = CellKind::Text;
    bool centred = false;
};

// The cell icon table (`GridIcon`) and the header icon table (`GridHeaderIcon`) of the report grids.
enum GridIcon : int {
    kIconImportance = 0,
    kIconLow = 1,
    kIconUnread = 2,
    kIconRead = 3,
    kIconAppointment = 4,
    kIconTask = 5,
    kIconContact = 6,
    kIconNote = 7,
    kIconJournal = 8,
    kIconAttachment = 9,
    kGridIconCount = 10,
};
enum GridHeaderIcon : int { kHeaderPage = 0, kHeaderImportance = 1, kHeaderAttachment = 2, kHeaderFlag = 3, kGridHeaderIconCount = 4 };

// The picture of a table by the DPI scale bucket: cells 16 pixels (32 at 150 and 200), headers 12
// (24 at 150 and 200); any other scale takes the small set. Null for an index outside the table.
QPixmap GridIconPixmap(int index, int dpiScale, qreal devicePixelRatio = 1.0);
QPixmap GridHeaderIconPixmap(int index, int dpiScale, qreal devicePixelRatio = 1.0);
int GridIconSize(int dpiScale);
int GridHeaderIconSize(int dpiScale);

// The text of a date cell: the local date and time of a FILETIME, empty when it is not a valid
// date ("3/1/2024 10:41 AM").
QString FormatDateCell(uint64_t fileTime);
// The local day of a FILETIME (days since 1970-01-01), or INT32_MIN when it is not a valid date.
int32_t LocalDayOf(uint64_t fileTime);
// The heading text of a local day ("Friday, March 1, 2024").
QString FormatDayHeading(int32_t localDay);
inline constexpr int32_t kNoDay = INT32_MIN;

// A flat table of rows over the program's records. Subclasses say how many rows there are and what
// each cell holds; this base answers the roles from that.
class ReportGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReportGridModel(std::vector<GridColumn> columns, QObject* parent = nullptr);

    const std::vector<GridColumn>& Columns() const { return m_columns; }
    // Empties the grid.
    virtual void RemoveAll() = 0;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    virtual int RowTotal() const = 0;
    // Text cells: the shown text.
    virtual QString CellText(int row, int column) const = 0;
    // Icon cells: the GridIcon index, -1 for none.
    virtual int CellIcon(int row, int column) const
    {
        (void)row, (void)column;
        return -1;
    }
    // Icon cells: what they sort and group by (the icon index by default).
    virtual qulonglong CellNumber(int row, int column) const;
    // Date cells: the FILETIME (UTC).
    virtual uint64_t CellFileTime(int row, int column) const
    {
        (void)row, (void)column;
        return 0;
    }
    // Date cells: the local day, computed once per row by subclasses that keep a cache.
    virtual int32_t CellLocalDay(int row, int column) const { return LocalDayOf(CellFileTime(row, column)); }
    virtual const void* RowData(int row) const = 0;
    // The value part of a group heading; "None" for an empty text or an invalid date.
    virtual QString GroupValueText(int row, int column) const;

    std::vector<GridColumn> m_columns;
};

} // namespace grid
