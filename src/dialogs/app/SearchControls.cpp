/*
 * Builds the controls of the message search window: a length-limited edit box, a day picker and a
 * result table over a model of bare hit pointers. A hit goes from AddHit into the model's queue,
 * and Flush hands the queued rows to the view in one insert, after which the list scrolls to the
 * last of them. The model reports flushed rows only, so rowCount, HitAt and the view agree while
 * more hits wait. Header-click sorting and saving need SetActions first, since without a run state
 * both do nothing. The hits must outlive their rows, so DeleteAllItems has to come before they are
 * freed.
 */
#include "SearchControls.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <array>

#include "Artwork.h"
#include "ColumnFit.h"
#include "FileTime.h"
#include "ItemActionsHost.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "WorkerMessages.h"

namespace {

constexpr UINT kCriterionLimit = 255;

// The result list's columns: heading string (0 for the picture column) and width at 100 %.
constexpr struct {
    UINT heading;
    int width;
} kColumns[CSearchResultModel::kColumnCount] = {{0, 25}, {275, 100}, {239, 100}, {282, 100}, {287, 100}, {164, 100}};

// Menu 388's "Save As" popup: command, text and format.
constexpr struct {
    UINT command;
    const char16_t* text;
    int32_t format;
} kSaveAsItems[] = {
    {32817, u"Save as MSG", 1}, {32818, u"Save as EML", 2}, {32840, u"Save as RTF", 3},
    {32842, u"Save as HTML", 4}, {32844, u"Save as PDF", 5},
};

// Adding 50 before the division rounds to the nearest pixel: 25 at 150 % gives 3800 / 100 = 38,
// where plain division would give 37.
int Scaled(int width, int dpiScale)
{
    return (width * dpiScale + 50) / 100;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Edit box and date picker

bool CMyEditCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    if (!CEdit::Create(style, rect, parent, id))
        return false;
    SetLimitText(kCriterionLimit);
    // textEdited fires for the user's typing but not for text set by code, so filling the box from
    // the program posts nothing. The message is posted rather than sent, so the parent handles it
    // after the edit is done.
    if (auto* line = qobject_cast<QLineEdit*>(Widget()))
        QObject::connect(line, &QLineEdit::textEdited, line, [this] {
            if (IsWindow(GetParent()))
                GetParent()->PostMessage(WM_SEARCH_TEXT_EDITED, 0, 0);
        });
    return true;
}

bool CDateTimeCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* picker = new QDateEdit;
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("M/d/yyyy"));
    // Starting at January 2 keeps GetTime above 0 in every time zone: noon of that day at UTC+14
    // is still 79200 seconds after the epoch. The 0 that GetTime returns without a picker can
    // therefore not be mistaken for a day.
    picker->setMinimumDate(QDate(1970, 1, 2));
    AttachWidget(picker, parent, id);
    picker->setGeometry(rect);
    picker->setVisible(style & WS_VISIBLE);
    return true;
}

void CDateTimeCtrl::SetTime(std::time_t t)
{
    if (auto* picker = qobject_cast<QDateEdit*>(Widget()))
        picker->setDate(QDateTime::fromSecsSinceEpoch(t).date());
}

// Noon stays clear of the clock changes around midnight, so the value converts back to the same
// local day when it is passed to SetTime.
std::time_t CDateTimeCtrl::GetTime() const
{
    const auto* picker = qobject_cast<const QDateEdit*>(Widget());
    if (!picker)
        return 0;
    return static_cast<std::time_t>(QDateTime(picker->date(), QTime(12, 0)).toSecsSinceEpoch());
}

// ---------------------------------------------------------------------------------------------
// Texts and order of the hits

QString FoundItemDateText(uint64_t fileTime)
{
    // The top-bit test runs first, so ToUnixSeconds is not called with a value that would not fit
    // a signed 64-bit number. A FILETIME of 0 lies in 1601, before the Unix epoch, and so gives an
    // empty text.
    if (fileTime >= (uint64_t{1} << 63) || filetime::ToUnixSeconds(fileTime) <= 0)
        return {};
    const QDateTime local = FileTimeToLocal(fileTime);
    if (!local.isValid())
        return {};
    const QDate date = local.date();
    const QTime time = local.time();
    // "%c" of the C locale is "%m/%d/%y %H:%M:%S"; "%p" adds AM or PM.
    return QString::asprintf("%02d/%02d/%02d %02d:%02d:%02d %s", date.month(), date.day(), date.year() % 100,
                             time.hour(), time.minute(), time.second(), time.hour() < 12 ? "AM" : "PM");
}

// Dates compare as raw FILETIME values, not as the text shown, so 12/31/23 comes before 01/01/24.
// Names compare by character code, which puts "Zoe" before "adam". An unknown column makes all
// hits equal, and a stable sort then leaves the rows as they are.
int CompareFoundItems(const ItemRef& a, const ItemRef& b, int column)
{
    const auto text = [](const CString& x, const CString& y) {
        const int order = QString::compare(x.q(), y.q(), Qt::CaseSensitive);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    };
    switch (column) {
    case 0: return a.nAttachments < b.nAttachments ? -1 : (a.nAttachments > b.nAttachments ? 1 : 0);
    case 1: return text(a.strFrom, b.strFrom);
    case 2: return text(a.strTo, b.strTo);
    case 3: return text(a.strSubject, b.strSubject);
    case 4: return a.ftDate < b.ftDate ? -1 : (a.ftDate > b.ftDate ? 1 : 0);
    case 5: return text(a.strFolderName, b.strFolderName);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Model

CSearchResultModel::CSearchResultModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(kBatchMs);
    QObject::connect(&m_batchTimer, &QTimer::timeout, this, [this] { Flush(); });
}

// The batch limit grows with the list, which keeps the number of inserts low in a long search: up
// to 2048 shown rows it is 512, and at 10000 shown rows it is 2500. The timer is started only when
// idle, so a steady stream of hits cannot keep pushing the flush back; the first queued row waits
// about kBatchMs at the longest while the event loop runs.
void CSearchResultModel::Append(const ItemRef* hit)
{
    m_rows.push_back(hit);
    const int pending = Total() - m_nShown;
    if (pending >= std::max(kBatchRows, m_nShown / 4))
        Flush();
    else if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

bool CSearchResultModel::Flush()
{
    m_batchTimer.stop();
    const int total = Total();
    if (total == m_nShown)
        return false;
    // Qt takes the first and last new row, both inclusive: with 512 shown and 1100 in total, rows
    // 512 to 1099 are inserted. m_nShown has to change between the begin and end calls, because
    // rowCount reads it and the view asks for it once the insert ends.
    beginInsertRows(QModelIndex(), m_nShown, total - 1);
    m_nShown = total;
    endInsertRows();
    if (m_pfnRowsShown)
        m_pfnRowsShown(total - 1);
    return true;
}

void CSearchResultModel::Clear()
{
    // Stopping the timer first keeps a pending batch from firing for rows that are gone. The model
    // reset makes the view drop its indexes and its selection along with the rows.
    m_batchTimer.stop();
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_nShown = 0;
    endResetModel();
}

const ItemRef* CSearchResultModel::HitAt(int row) const
{
    // The bound is m_nShown and not the vector's size, so a queued hit that the view does not know
    // yet gives null, as does row -1 for no selection.
    return row >= 0 && row < m_nShown ? m_rows[static_cast<size_t>(row)] : nullptr;
}

void CSearchResultModel::Sort(int column, bool ascending)
{
    // Queued rows must be in the view before sorting; otherwise the sort could move hits across
    // the m_nShown border and change which ones count as shown.
    Flush();
    emit layoutAboutToBeChanged();
    std::stable_sort(m_rows.begin(), m_rows.end(), [column, ascending](const ItemRef* a, const ItemRef* b) {
        // Descending order swaps the operands instead of negating the result, which keeps the
        // comparison strict as std::stable_sort requires. Equal hits keep their earlier order in
        // both directions, so sorting by Subject after From leaves equal subjects grouped by
        // sender.
        return ascending ? CompareFoundItems(*a, *b, column) < 0 : CompareFoundItems(*b, *a, column) < 0;
    });
    emit layoutChanged();
}

void CSearchResultModel::SetIcons(QIcon attachment, QIcon headerAttachment)
{
    m_iconAttachment = std::move(attachment);
    m_iconHeaderAttachment = std::move(headerAttachment);
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

int CSearchResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_nShown;
}

int CSearchResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CSearchResultModel::data(const QModelIndex& index, int role) const
{
    const ItemRef* hit = HitAt(index.row());
    if (!hit || !index.isValid())
        return {};
    const int column = index.column();
    // The picture column answers the decoration role only, so its text is empty, also through
    // GetItemText.
    if (column == 0)
        return role == Qt::DecorationRole && hit->nAttachments > 0 ? QVariant(m_iconAttachment) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (column) {
    case 1: return hit->strFrom.q();
    case 2: return hit->strTo.q();
    case 3: return hit->strSubject.q();
    case 4: return FoundItemDateText(hit->ftDate);
    case 5: return hit->strFolderName.q();
    default: return {};
    }
}

QVariant CSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return kColumns[section].heading ? CString::Load(kColumns[section].heading).q() : QString();
    if (role == Qt::DecorationRole && section == 0 && !m_iconHeaderAttachment.isNull())
        return m_iconHeaderAttachment;
    return {};
}

// ---------------------------------------------------------------------------------------------
// List

CSearchColorListCtrl::CSearchColorListCtrl() = default;
CSearchColorListCtrl::~CSearchColorListCtrl() = default;

QTableView* CSearchColorListCtrl::View() const
{
    return qobject_cast<QTableView*>(Widget());
}

bool CSearchColorListCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* view = new QTableView;
    view->setModel(&m_model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->verticalHeader()->hide();
    // Rows of one fixed height: appending rows never measures them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    QHeaderView* header = view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QObject::connect(header, &QHeaderView::sectionClicked, view, [this](int column) { OnColumnClick(column); });
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [this](const QPoint& point) { OnRClick(point); });
    QObject::connect(view, &QAbstractItemView::doubleClicked, view, [this] { NotifyParent(NM_DBLCLK); });
    // Each flush scrolls to its last row, so the list follows the hits as they arrive.
    m_model.m_pfnRowsShown = [this](int lastRow) { EnsureVisible(lastRow); };
    AttachWidget(view, parent, id);
    view->setGeometry(rect);
    view->setVisible(style & WS_VISIBLE);
    return true;
}

void CSearchColorListCtrl::SetUpColumns(int dpiScale)
{
    // The picture column fits its icon plus 9 pixels: icons of 16, 20 and 24 give columns of 25,
    // 29 and 33. Scales other than 150 and 200 use the 16 pixel icon.
    const int iconSide = dpiScale == 150 ? 20 : (dpiScale == 200 ? 24 : 16);
    QTableView* view = View();
    view->setIconSize(QSize(iconSide, iconSide));
    std::array<int, CSearchResultModel::kColumnCount> widths{};
    for (int column = 0; column < CSearchResultModel::kColumnCount; ++column)
        widths[column] = column == 0 ? std::max(kColumns[0].width, iconSide + 9) : Scaled(kColumns[column].width, dpiScale);
    // A date is shown whole, and the subject takes the width the other columns leave.
    widths[4] = std::max(widths[4], view->fontMetrics().horizontalAdvance(QStringLiteral("09/27/24 08:42:00 AM")) + 12);
    // Room for the vertical scroll bar is set aside even while it is hidden, so its later
    // appearance does not push the last column out of view. With 781 pixels available and 25 + 100
    // + 100 + 130 + 100 = 455 taken by the others, the subject gets 326; in a narrow view it keeps
    // at least its scaled table width.
    const int available = view->width() - 2 * view->frameWidth() - view->verticalScrollBar()->sizeHint().width();
    int others = 0;
    for (int column = 0; column < CSearchResultModel::kColumnCount; ++column)
        others += column == 3 ? 0 : widths[column];
    widths[3] = std::max(widths[3], available - others);
    for (int column = 0; column < CSearchResultModel::kColumnCount; ++column)
        view->setColumnWidth(column, widths[column]);
    // With the hits in, a cut From, To or folder widens into the subject's extra room.
    if (!m_bColumnsKept) {
        m_bColumnsKept = true;
        KeepColumnsUncut(*view, *view->horizontalHeader(), {0}, 3, Scaled(kColumns[3].width, dpiScale));
    }
    view->verticalHeader()->setDefaultSectionSize(std::max(view->fontMetrics().height() + 6, iconSide + 4));
    SetHeaderImages(dpiScale);
}

void CSearchColorListCtrl::SetHeaderImages(int dpiScale)
{
    // The header's pictures are 9, 12, 14 and 18 pixels wide at 100, 125, 150 and 200 %.
    const int side = dpiScale == 125 ? 12 : (dpiScale == 150 ? 14 : (dpiScale == 200 ? 18 : 9));
    m_model.SetIcons(ArtworkIcon(QStringLiteral("grid-attachment")), ArtworkIcon(QStringLiteral("grid-header-attachment")));
    View()->horizontalHeader()->setIconSize(QSize(side, side));
}

CString CSearchColorListCtrl::GetItemText(int row, int column) const
{
    return CString(m_model.data(m_model.index(row, column)).toString());
}

int CSearchColorListCtrl::GetSelectionMark() const
{
    const QTableView* view = View();
    if (!view || !view->selectionModel())
        return -1;
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CSearchColorListCtrl::SetSelectionMark(int row)
{
    if (QTableView* view = View(); view && row >= 0 && row < GetItemCount())
        view->selectRow(row);
}

void CSearchColorListCtrl::EnsureVisible(int row)
{
    if (QTableView* view = View(); view && row >= 0 && row < GetItemCount())
        view->scrollTo(m_model.index(row, 1));
}

void CSearchColorListCtrl::OnRClick(const QPoint& point)
{
    QTableView* view = View();
    if (!view)
        return;
    // The menu is built at the first right click and reused after that. Each action carries its
    // own copy of the format number, so a choice leads straight to OnSaveAs, which takes the row
    // from the selection.
    if (!m_bMenuLoaded) {
        // The menu has no Qt parent: the list owns it, and outlives the dialog's widgets.
        m_menuContext = std::make_unique<QMenu>();
        for (const auto& item : kSaveAsItems) {
            QAction* action = m_menuContext->addAction(QString::fromUtf16(item.text));
            action->setData(item.command);
            const int32_t format = item.format;
            QObject::connect(action, &QAction::triggered, m_menuContext.get(), [this, format] { OnSaveAs(format); });
        }
        m_pPopupMenu = m_menuContext.get();
        m_bMenuLoaded = 1;
    }
    // Only a click on a row offers the menu; the row becomes the selection first.
    const QModelIndex index = view->indexAt(point);
    if (!index.isValid())
        return;
    view->selectRow(index.row());
    m_pPopupMenu->popup(view->viewport()->mapToGlobal(point));
}

void CSearchColorListCtrl::OnColumnClick(int column)
{
    // Sorting reorders the rows that a running job may still be adding to, so clicks are ignored
    // while the run is busy.
    if (!m_pRun || m_pRun->m_bBusy)
        return;
    // One flag serves all columns: after an ascending sort by From, a first click on Subject sorts
    // descending. Clearing the list does not reset it.
    const bool ascending = m_bSortedAscending == 0;
    m_model.Sort(column, ascending);
    m_bSortedAscending = ascending ? 1 : 0;
    m_nSortColumn = column;
    if (QTableView* view = View()) {
        view->horizontalHeader()->setSortIndicatorShown(true);
        view->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

void CSearchColorListCtrl::OnSaveAs(int32_t format)
{
    // Without a selection the mark is -1 and GetItemData gives null, which ends the call before
    // anything is noted in the run state.
    const int row = GetSelectionMark();
    const ItemRef* hit = GetItemData(row);
    if (GetItemCount() == 0 || !m_pRun || !m_pActions || !hit)
        return;
    // The noted index counts from 1, so the first row is stored as 1.
    m_pRun->m_nSearchPreviewIndex = row + 1;
    m_pActions->SaveSelectedItems(hit, format);
}
