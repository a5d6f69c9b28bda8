/*
 * Shows the log's rows in a table model and writes the same rows out as a UTF-8 text file. The
 * model reads the caller's row list by reference and keeps its own count of rows announced to the
 * views; that count grows in batches through fetchMore, or through Refresh once the owner has
 * changed the list. Both paths to text, the in-memory one and the saved file, send each row
 * through one LogReportFormatter, so their bytes agree. The saved file is collected in chunks and
 * takes its final name only at the commit.
 */
#include "LogReportDlg.h"
#include "StringIds.h"

#include <QSaveFile>
#include <QStringEncoder>
#include <charconv>

#include "AppTexts.h"

namespace {

// Save Log writes in pieces of about this size.
constexpr qsizetype kWriteChunk = 1 << 20;

// The text up to its first zero character: what a C format's "%s" takes of it.
QStringView UpToZero(const QString& text)
{
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    return zero < 0 ? QStringView(text) : QStringView(text).left(zero);
}

void AppendUtf8(QStringView text, QByteArray& out)
{
    const qsizetype start = out.size();
    // A UTF-16 unit needs at most three UTF-8 bytes, so the encoder cannot run past this space;
    // the last resize cuts the excess. "aé€" gets 9 bytes and keeps 1 + 2 + 3 = 6.
    out.resize(start + text.size() * 3);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = encoder.appendToBuffer(out.data() + start, text);
    out.resize(end - out.data());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The list model

CLogListModel::CLogListModel(const LogRows& rows, QObject* parent)
    : QAbstractTableModel(parent), m_rows(rows), m_nShownRows(static_cast<int>(std::min<size_t>(rows.size(), kLogFetchBatch)))
{
    const UINT ids[kLogColumnCount] = {IDS_COLUMN_ITEM_TYPE, IDS_COLUMN_ATTACHMENTS, IDS_COLUMN_DESCRIPTION,
                                       IDS_COLUMN_STATUS};
    for (int i = 0; i < kLogColumnCount; ++i)
        m_headers[i] = LoadAppText(ids[i]).q();
}

int CLogListModel::rowCount(const QModelIndex& parent) const
{
    // The announced count, not the size of the log: views must not learn of rows before
    // beginInsertRows names them.
    return parent.isValid() ? 0 : m_nShownRows;
}

int CLogListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kLogColumnCount;
}

QVariant CLogListModel::data(const QModelIndex& index, int role) const
{
    // A text cut by its column shows whole in the tooltip.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= m_nShownRows ||
        static_cast<size_t>(index.row()) >= m_rows.size() || index.column() >= kLogColumnCount)
        return {};
    return LogColumnText(m_rows[static_cast<size_t>(index.row())], index.column()).q();
}

QVariant CLogListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kLogColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return m_headers[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

bool CLogListModel::canFetchMore(const QModelIndex& parent) const
{
    // Views may ask for more while an insertion is being signalled; m_bInserting refuses that, so
    // insertions never nest. INT_MAX is the limit because Qt counts rows in an int.
    return !parent.isValid() && !m_bInserting &&
           static_cast<size_t>(m_nShownRows) < std::min<size_t>(m_rows.size(), INT_MAX);
}

void CLogListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // With 12000 rows the count goes from 5000 to 10000 and then to 12000.
    ShowRowsUpTo(static_cast<int>(std::min<size_t>({m_rows.size(), static_cast<size_t>(INT_MAX),
                                                    static_cast<size_t>(m_nShownRows) + kLogFetchBatch})));
}

// `now` must be greater than m_nShownRows, which both callers ensure through canFetchMore;
// otherwise the announced range would be empty or reversed.
void CLogListModel::ShowRowsUpTo(int now)
{
    m_bInserting = true;
    // The last row is inclusive: going from 5000 to 10000 announces rows 5000 to 9999.
    beginInsertRows(QModelIndex(), m_nShownRows, now - 1);
    m_nShownRows = now;
    endInsertRows();
    m_bInserting = false;
}

void CLogListModel::Refresh()
{
    // Fewer rows than announced means the log was emptied, so the views start again from the first
    // batch.
    if (m_rows.size() < static_cast<size_t>(m_nShownRows)) {
        beginResetModel();
        m_nShownRows = static_cast<int>(std::min<size_t>(m_rows.size(), kLogFetchBatch));
        endResetModel();
    } else if (m_nShownRows < kLogFetchBatch && canFetchMore(QModelIndex())) {
        // Only the first batch is topped up here: with 3 rows shown and 10 in the log, rows 3 to 9
        // appear. Beyond that batch, appended rows wait for fetchMore.
        ShowRowsUpTo(static_cast<int>(std::min<size_t>(m_rows.size(), kLogFetchBatch)));
    }
}

// The reference points into `row` and is valid only as long as that row is.
const CString& LogColumnText(const Loginfo& row, int column)
{
    switch (column) {
    case 0: return row.m_strItemType;
    case 1: return row.m_strAttachments;
    case 2: return row.m_strDescription;
    default: return row.m_strStatus;
    }
}

// ---------------------------------------------------------------------------------------------
// The file

LogReportFormatter::LogReportFormatter()
{
    // Cuts a format at its marker and converts both sides to UTF-8 once, so no row has to load or
    // parse it again.
    auto split = [](UINT id, QStringView marker) {
        const QString format = LoadAppText(id).q();
        const qsizetype at = format.indexOf(marker);
        Line line;
        line.before = format.left(at).toUtf8();
        line.after = format.mid(at + marker.size()).toUtf8();
        return line;
    };
    m_number = split(IDS_LINE_NUMBER, u"%d");
    m_type = split(IDS_LINE_ITEM_TYPE, u"%s");
    m_attachments = split(IDS_LINE_ATTACHMENTS, u"%s");
    m_description = split(IDS_LINE_DESCRIPTION, u"%s");
    m_status = split(IDS_LINE_STATUS, u"%s");
}

void LogReportFormatter::AppendRow(const Loginfo& row, size_t index, QByteArray& out) const
{
    static constexpr char kLineEnd[] = "\r\n";
    // Row 0 gives only its Item Type, without number or labels, so the first numbered block is
    // "1".
    if (index == 0) {
        AppendUtf8(UpToZero(row.m_strItemType.q()), out);
        out.append(kLineEnd, 2);
        return;
    }
    // Room for the 20 digits of the largest 64-bit index; to_chars writes no closing zero, hence
    // the length taken from number.ptr.
    char digits[24];
    const auto number = std::to_chars(std::begin(digits), std::end(digits), index);
    out += m_number.before;
    out.append(digits, number.ptr - digits);
    out += m_number.after;
    out.append(kLineEnd, 2);
    const std::pair<const Line*, const CString*> lines[] = {{&m_type, &row.m_strItemType},
                                                            {&m_attachments, &row.m_strAttachments},
                                                            {&m_description, &row.m_strDescription},
                                                            {&m_status, &row.m_strStatus}};
    for (const auto& [line, text] : lines) {
        out += line->before;
        AppendUtf8(UpToZero(text->q()), out);
        out += line->after;
        out.append(kLineEnd, 2);
    }
    out.append(kLineEnd, 2);
}

QByteArray LogReportText(const LogRows& rows)
{
    const LogReportFormatter formatter;
    QByteArray text;
    for (size_t i = 0; i < rows.size(); ++i)
        formatter.AppendRow(rows[i], i, text);
    return text;
}

bool WriteLogReport(const LogRows& rows, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const LogReportFormatter formatter;
    QByteArray chunk;
    // The spare 4096 bytes let the row that crosses the limit usually fit without a new
    // allocation.
    chunk.reserve(kWriteChunk + 4096);
    for (size_t i = 0; i < rows.size(); ++i) {
        formatter.AppendRow(rows[i], i, chunk);
        if (chunk.size() >= kWriteChunk) {
            if (file.write(chunk) != chunk.size())
                return false; // the temporary file goes with `file`
            // resize(0) keeps the reserved memory for the next chunk.
            chunk.resize(0);
        }
    }
    if (!chunk.isEmpty() && file.write(chunk) != chunk.size())
        return false;
    // Until this call `path` keeps its old content; an empty log still commits an empty file.
    return file.commit();
}

QString CompleteLogPath(const QString& chosen)
{
    // A name shorter than four characters is compared whole: "a" becomes "a.txt", while "a.TXT"
    // stays.
    if (chosen.right(4).compare(QLatin1String(".txt"), Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QLatin1String(".txt");
}
