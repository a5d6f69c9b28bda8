/*
 * Supplies rows, icons and texts to three report grids. The mail and task/journal models keep only
 * pointers into the caller's containers, so those records must outlive the rows or be replaced
 * through SetRows or RemoveAll first. The scan list copies what it needs from each header and
 * holds new rows back until a timer runs Flush. Cell methods are asked by row and column, and the
 * column numbers follow the order in which the constructors list the columns.
 */
#include "GridModels.h"

#include <algorithm>

#include "ItemKinds.h"
#include "PostSupport.h"
#include "StringTable.h"

using grid::CellKind;
using grid::GridColumn;

namespace {

QString Title(UINT id)
{
    return CString::Load(id).q();
}

// Importance, type and attachment: the three icon columns that open the mail grid and the scan list.
std::vector<GridColumn> MailColumns(int fromWidth, int subjectWidth, CellKind dateKind)
{
    // The order here must match the MailColumn values below, since the cell methods pick their
    // data by those numbers. The mail grid and the scan list share both.
    return {
        {Title(IDS_COL_IMPORTANCE), 40, grid::kHeaderImportance, CellKind::Icon, true},
        {Title(IDS_COL_MESSAGE_TYPE), 40, grid::kHeaderPage, CellKind::Icon, true},
        {Title(IDS_ATTACHMENT), 40, grid::kHeaderAttachment, CellKind::Icon, true},
        {Title(IDS_FROM), fromWidth, -1, CellKind::Text, false},
        {Title(IDS_TO), fromWidth, -1, CellKind::Text, false},
        {Title(IDS_SUBJECT), subjectWidth, -1, CellKind::Text, false},
        {Title(IDS_COL_DATE), 120, -1, dateKind, false},
    };
}

enum MailColumn { kColImportance, kColType, kColAttachment, kColFrom, kColTo, kColSubject, kColDate };

// Names the group from the icon rather than from the item kind, so contacts and distribution
// lists, which share an icon, fall into one group. An icon without a case of its own counts as
// "Read".
QString KindName(int icon)
{
    switch (icon) {
    case grid::kIconUnread: return QStringLiteral("Unread");
    case grid::kIconAppointment: return QStringLiteral("Appointment");
    case grid::kIconTask: return QStringLiteral("Task");
    case grid::kIconContact: return QStringLiteral("Contact");
    case grid::kIconNote: return QStringLiteral("Note");
    case grid::kIconJournal: return QStringLiteral("Journal Entry");
    default: return QStringLiteral("Read");
    }
}

} // namespace

int KindIcon(int32_t kind, char16_t readMark)
{
    switch (kind) {
    // Only the character '0' means unread; any other mark, a null character included, gives the
    // read envelope.
    case ITEM_KIND_MAIL: return readMark == u'0' ? grid::kIconUnread : grid::kIconRead;
    case ITEM_KIND_APPOINTMENT: return grid::kIconAppointment;
    case ITEM_KIND_CONTACT:
    case ITEM_KIND_DISTLIST: return grid::kIconContact;
    case ITEM_KIND_JOURNAL: return grid::kIconJournal;
    case ITEM_KIND_NOTE: return grid::kIconNote;
    case ITEM_KIND_TASK: return grid::kIconTask;
    default: return grid::kIconRead;
    }
}

int ImportanceIcon(int32_t kind, char16_t importanceMark)
{
    switch (kind) {
    case ITEM_KIND_APPOINTMENT:
    case ITEM_KIND_CONTACT:
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_NOTE:
    case ITEM_KIND_TASK:
    case ITEM_KIND_DISTLIST: return -1;
    // Mail and any kind not listed above go by the mark: '2' gives the icon, every other mark
    // gives -1, which stands for no icon.
    default: return importanceMark == u'2' ? grid::kIconImportance : -1;
    }
}

int AttachmentIcon(int32_t attachments)
{
    return attachments != 0 ? grid::kIconAttachment : -1;
}

// ---------------------------------------------------------------------------------------------
// Mail grid

CMailGridModel::CMailGridModel(QObject* parent) : ReportGridModel(MailColumns(160, 210, CellKind::DateTime), parent) {}

void CMailGridModel::SetRows(const std::deque<FrameMailNode>* mails)
{
    beginResetModel();
    m_rows.clear();
    // The cached days belong to the old rows. CellLocalDay compares only sizes, so a new folder
    // with as many rows would otherwise show the old folder's days. The swap also gives the memory
    // back, which clear() need not do.
    std::vector<int32_t>().swap(m_days);
    if (mails) {
        m_rows.reserve(mails->size());
        for (const FrameMailNode& node : *mails)
            m_rows.push_back(&node);
    }
    m_rows.shrink_to_fit();
    endResetModel();
}

QString CMailGridModel::CellText(int row, int column) const
{
    const FrameMailNode& node = *RowAt(row);
    switch (column) {
    case kColFrom: return node.strFrom.q();
    case kColTo: return node.strTo.q();
    case kColSubject: return node.strSubject.q();
    default: return {};
    }
}

int CMailGridModel::CellIcon(int row, int column) const
{
    const FrameMailNode& node = *RowAt(row);
    switch (column) {
    case kColImportance: return ImportanceIcon(node.nKind, node.chImportance);
    case kColType: return KindIcon(node.nKind, node.chRead);
    case kColAttachment: return AttachmentIcon(node.nAttachments);
    default: return -1;
    }
}

qulonglong CMailGridModel::CellNumber(int row, int column) const
{
    // A negative count becomes 0 before the cast, because -1 as an unsigned 64-bit number would be
    // enormous.
    if (column == kColAttachment) // the cell's item data: the attachment count
        return static_cast<qulonglong>(std::max<int32_t>(0, RowAt(row)->nAttachments));
    return ReportGridModel::CellNumber(row, column);
}

uint64_t CMailGridModel::CellFileTime(int row, int) const
{
    return RowAt(row)->ftDate;
}

int32_t CMailGridModel::CellLocalDay(int row, int column) const
{
    // The cache is sized on the first request after SetRows and each day is worked out when its
    // row is first asked for, so loading a large folder costs no date conversions. The member is
    // mutable because this method is const.
    if (m_days.size() != m_rows.size())
        m_days.assign(m_rows.size(), grid::kNoDay + 1); // kNoDay + 1: not worked out yet
    int32_t& day = m_days[static_cast<size_t>(row)];
    if (day == grid::kNoDay + 1)
        day = grid::LocalDayOf(CellFileTime(row, column));
    return day;
}

QString CMailGridModel::GroupValueText(int row, int column) const
{
    switch (column) {
    // Grouping goes through CellIcon, so a row's group agrees with the icon it shows; kinds
    // without importance land in "Normal".
    case kColImportance: return CellIcon(row, column) == grid::kIconImportance ? QStringLiteral("High") : QStringLiteral("Normal");
    case kColType: return KindName(CellIcon(row, column));
    case kColAttachment: return RowAt(row)->nAttachments != 0 ? QStringLiteral("With Attachments") : QStringLiteral("None");
    default: return ReportGridModel::GroupValueText(row, column);
    }
}

// ---------------------------------------------------------------------------------------------
// Task and journal grids

CTaskJournalGridModel::CTaskJournalGridModel(int kindIcon, int iconWidth, const QString& dateTitle, QObject* parent)
    : ReportGridModel({{Title(IDS_COL_MESSAGE_TYPE), iconWidth, grid::kHeaderPage, CellKind::Icon, false},
                       {Title(IDS_ATTACHMENT), iconWidth, grid::kHeaderAttachment, CellKind::Icon, false},
                       {Title(IDS_SUBJECT), 150, -1, CellKind::Text, false},
                       {dateTitle, 150, -1, CellKind::DateTime, false}},
                      parent),
      m_nKindIcon(kindIcon)
{
}

void CTaskJournalGridModel::SetRows(const std::vector<TasksJournalItems>* items)
{
    beginResetModel();
    m_rows.clear();
    // Null leaves the grid empty. The pointers stay valid only while the vector is neither resized
    // nor destroyed.
    if (items) {
        m_rows.reserve(items->size());
        for (const TasksJournalItems& item : *items)
            m_rows.push_back(&item);
    }
    endResetModel();
}

QString CTaskJournalGridModel::CellText(int row, int column) const
{
    return column == 2 ? RowAt(row)->strSubject.q() : QString();
}

int CTaskJournalGridModel::CellIcon(int row, int column) const
{
    if (column == 0)
        return m_nKindIcon;
    // Only a value above 0 shows the clip; 0 and negative values show none.
    if (column == 1)
        return RowAt(row)->bHasAttachments > 0 ? grid::kIconAttachment : -1;
    return -1;
}

uint64_t CTaskJournalGridModel::CellFileTime(int row, int) const
{
    return RowAt(row)->ftDate;
}

// ---------------------------------------------------------------------------------------------
// Scan list

CScanListModel::CScanListModel(QObject* parent) : ReportGridModel(MailColumns(150, 200, CellKind::Text), parent)
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(kBatchMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &CScanListModel::Flush);
}

void CScanListModel::AddRow(const PostedMailHeader& header)
{
    Row row;
    row.strFrom = header.strFrom;
    row.strTo = header.strTo;
    row.strSubject = header.strSubject;
    // The time replaces the text only when it gives back exactly the same text, so the cell always
    // shows what was sent. Otherwise the text is kept under the row's arrival number, which is
    // m_rows.size() only until the row is pushed below.
    if (header.ftTime != 0 && recovery::CtimeText(header.ftTime) == header.strDate)
        row.ftDate = header.ftTime;
    else if (!header.strDate.IsEmpty())
        m_dateTexts.emplace(m_rows.size(), header.strDate);
    row.nImportanceIcon = static_cast<int8_t>(header.chImportance == u'2' ? grid::kIconImportance : -1);
    row.nKindIcon = static_cast<int8_t>(KindIcon(static_cast<int32_t>(header.nKind), header.chRead));
    row.nAttachmentIcon = static_cast<int8_t>(header.nAttachments > 0 ? grid::kIconAttachment : -1);
    m_rows.push_back(std::move(row));
    // However fast rows come, the grid takes them (and draws itself again) once a batch time.
    if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

void CScanListModel::Flush()
{
    m_batchTimer.stop();
    // Nothing may be waiting, for example when RemoveAll dropped the rows while the timer ran. The
    // timer is already stopped then, so the next AddRow starts a new batch.
    const int pending = PendingRows();
    if (pending <= 0)
        return;
    if (m_nShown == 0) {
        // The first arrival on top, the rest below it newest first.
        beginInsertRows(QModelIndex(), 0, pending - 1);
        m_nShown = pending;
        endInsertRows();
        return;
    }
    // The new arrivals go right below the first row, the newest on top of them.
    beginInsertRows(QModelIndex(), 1, pending);
    // The count must change between the begin and end calls, because RowTotal and ArrivalOf both
    // depend on it. With 3 rows shown and 2 waiting, it becomes 5: row 1 is arrival 5 - 1 = 4, row
    // 2 is arrival 3, and the old row 1, arrival 2, is now row 3.
    m_nShown += pending;
    endInsertRows();
}

void CScanListModel::RemoveAll()
{
    if (m_nShown == 0) {
        // Rows still waiting for their batch were never shown: they go without a reset (a load
        // clears the list before each item it posts). The batch time runs on, so that the rows
        // waiting when it ends are shown, however often the list is emptied before.
        ClearRows();
        return;
    }
    // Waiting rows are dropped along with the shown ones, so the timer has nothing left to
    // deliver.
    m_batchTimer.stop();
    beginResetModel();
    ClearRows();
    m_nShown = 0;
    endResetModel();
}

void CScanListModel::ClearRows()
{
    // Both containers must be emptied together: arrival numbers start again at 0, and a leftover
    // date text would attach itself to a new row.
    m_rows.clear();
    m_dateTexts.clear();
}

QString CScanListModel::CellText(int row, int column) const
{
    const Row& r = At(row);
    switch (column) {
    case kColFrom: return r.strFrom.q();
    case kColTo: return r.strTo.q();
    case kColSubject: return r.strSubject.q();
    case kColDate: {
        // A time of 0 means that AddRow stored no time. The text is then looked up by arrival
        // number, since display rows shift with every batch, and a row with no entry shows an
        // empty date.
        if (r.ftDate != 0)
            return recovery::CtimeText(r.ftDate).value_or(CString()).q();
        const auto text = m_dateTexts.find(ArrivalOf(row));
        return text == m_dateTexts.end() ? QString() : text->second.q();
    }
    default: return {};
    }
}

int CScanListModel::CellIcon(int row, int column) const
{
    // The icons were settled in AddRow, so drawing only reads them back; -1 leaves the cell
    // without one.
    const Row& r = At(row);
    switch (column) {
    case kColImportance: return r.nImportanceIcon;
    case kColType: return r.nKindIcon;
    case kColAttachment: return r.nAttachmentIcon;
    default: return -1;
    }
}
