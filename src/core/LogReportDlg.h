#pragma once
// The log report's data side: the list model that shows the frame's rows in place (no row is
// copied), the text file that Save Log writes, and the completion of the chosen name. The dialog
// window (CLogReportDialog) builds on these; everything here runs without a window.
#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <vector>

#include "FrameLog.h"

// Columns of the log list: Item Type, Attachments, Description, Status.
inline constexpr int kLogColumnCount = 4;
// Their widths at 96 dots per inch.
inline constexpr int kLogColumnWidths[kLogColumnCount] = {150, 90, 160, 80};

// The rows a list takes at a time: a list of a million rows opens as fast as one of a thousand and
// takes more rows as the user scrolls towards its end.
inline constexpr int kLogFetchBatch = 5000;

// A read-only table over the rows as they stand. Rows are only appended or all removed: Refresh
// tells the views of either.
class CLogListModel : public QAbstractTableModel {
public:
    explicit CLogListModel(const LogRows& rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The rows changed (appended or cleared) since the views last looked.
    void Refresh();

private:
    // Shows rows up to `now`; a view that asks for more meanwhile gets nothing.
    void ShowRowsUpTo(int now);

    const LogRows& m_rows;
    int m_nShownRows = 0;
    bool m_bInserting = false;
    QString m_headers[kLogColumnCount];
};

// The text of a column of a row as the list shows it.
const CString& LogColumnText(const Loginfo& row, int column);

// The log file: UTF-8 without a byte-order mark, CR LF line ends, no zero bytes. The first row's
// Item Type alone, then for every further row n (its position, counted from 0) the five lines
// "Item Number: n", "Item Type: ...", "Attachments: ...", "Description: ...", "Status: ..." and an
// empty line. An empty log has no text.
class LogReportFormatter {
public:
    LogReportFormatter();
    // Appends the text of row `index` to `out`.
    void AppendRow(const Loginfo& row, size_t index, QByteArray& out) const;

private:
    struct Line {
        QByteArray before, after; // the UTF-8 around the format's one argument
    };
    Line m_number, m_type, m_attachments, m_description, m_status;
};

// The whole text of the rows (tests and small logs; Save Log streams it).
QByteArray LogReportText(const LogRows& rows);

// Writes the rows to `path` through a temporary file in the same folder that replaces `path` only
// once it is completely written and closed; false (nothing at `path` changed) when any step fails.
bool WriteLogReport(const LogRows& rows, const QString& path);

// The chosen path with ".txt" appended unless its last four characters are ".txt" in any case.
QString CompleteLogPath(const QString& chosen);
