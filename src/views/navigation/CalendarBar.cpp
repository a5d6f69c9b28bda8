/*
 * Shows one month as six weeks of days that can be picked by click, Ctrl click, Shift click or
 * drag, above a folder list. A change of selection runs from the mouse handlers or SelectDays
 * through Notify and the bar's callback to OnCalendarSelChanged, which hands the first and last
 * day to the host as automation dates. In the other direction, MarkDates turns such dates into
 * days drawn in bold. Selected and marked days are kept apart from the month shown, so paging
 * changes neither.
 */
#include "CalendarBar.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "QuorvanApp.h"

namespace {

// Six weeks hold every month: at most 6 leading days and 31 days of the month make 37, within the
// 42 cells.
constexpr int kRows = 6;
constexpr int kColumns = 7;
const QDate kDateZero(1899, 12, 30); // day 0 of an automation date

} // namespace

// The month grid itself: a header with the month and two arrows, the weekday initials, six weeks.
class MonthGrid : public QWidget {
public:
    MonthGrid()
    {
        setObjectName(QStringLiteral("CalendarBar"));
        setMouseTracking(false);
        setMinimumSize(210, 180);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const QDate today = QDate::currentDate();
        // The day must be 1: FirstCell, LastShownDay and IsShown all count from the first of the
        // month.
        m_month = QDate(today.year(), today.month(), 1);
    }

    QSize sizeHint() const override
    {
        const int line = fontMetrics().height();
        // Six rows are counted even for a month that needs fewer, so the height stays the same
        // while paging.
        return QSize(7 * (line * 2), HeaderHeight() + WeekdayHeight() + kRows * CellHeight());
    }

    // Sunday 0 to Saturday 6.
    int m_firstDay = 0;
    QDate m_month; // the first day of the month shown
    // The set keeps the days in date order, which OnCalendarSelChanged relies on to find the first
    // and last day.
    std::set<QDate> m_selected;
    std::set<QDate> m_marked;
    std::function<void()> m_onChanged;

    QDate FirstCell() const
    {
        const int monthStart = m_month.dayOfWeek() % 7; // Sunday 0
        // Counts the days of the previous month that open the grid. A month starting on Wednesday
        // (3) with weeks starting on Monday (1) gives 2. Adding 7 keeps the value from going
        // negative: a Sunday start (0) gives (0 - 1 + 7) % 7 = 6.
        const int lead = (monthStart - m_firstDay + 7) % 7;
        return m_month.addDays(-lead);
    }
    QDate LastShownDay() const { return m_month.addMonths(1).addDays(-1); }
    bool IsShown(const QDate& day) const { return day >= m_month && day <= LastShownDay(); }

    QRect CellRect(const QDate& day) const
    {
        const qint64 offset = FirstCell().daysTo(day);
        // Days outside the six weeks get an empty rectangle.
        if (offset < 0 || offset >= kRows * kColumns)
            return {};
        const int column = static_cast<int>(offset % kColumns);
        const int row = static_cast<int>(offset / kColumns);
        const double cellWidth = static_cast<double>(width()) / kColumns;
        // Both edges are rounded from the exact position, so neighbouring cells meet without gaps.
        // At a width of 215, column 0 runs from 0 to 31 and column 1 from 31 to 61.
        const int left = static_cast<int>(std::lround(column * cellWidth));
        const int right = static_cast<int>(std::lround((column + 1) * cellWidth));
        return QRect(left, GridTop() + row * CellHeight(), right - left, CellHeight());
    }

    // The reverse of CellRect. Points on the header or the weekday names, beside the grid or below
    // the sixth week give an invalid date, which callers must test for.
    QDate DayAt(const QPoint& point) const
    {
        if (point.y() < GridTop() || point.x() < 0 || point.x() >= width())
            return {};
        const int row = (point.y() - GridTop()) / CellHeight();
        if (row >= kRows)
            return {};
        // At a width of 210, x = 100 gives 700 / 210, which is column 3.
        const int column = std::min(kColumns - 1, point.x() * kColumns / std::max(1, width()));
        return FirstCell().addDays(row * kColumns + column);
    }

    // For changes of the selection only. Paging and marking call update alone, so the host hears
    // nothing when no day was picked.
    void Notify()
    {
        update();
        if (m_onChanged)
            m_onChanged();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        const QLocale locale;
        QFont plain = font();
        QFont bold = font();
        bold.setBold(true);

        // Header: the month between the two arrows.
        const QRect header(0, 0, width(), HeaderHeight());
        painter.fillRect(header, QColor(0xF3, 0xF6, 0xF9));
        painter.setPen(QColor(0x1F, 0x4E, 0x79));
        painter.setFont(bold);
        painter.drawText(header, Qt::AlignCenter, locale.standaloneMonthName(m_month.month()) + u' ' + QString::number(m_month.year()));
        painter.drawText(PrevArrow(), Qt::AlignCenter, QStringLiteral("\u2039"));
        painter.drawText(NextArrow(), Qt::AlignCenter, QStringLiteral("\u203A"));

        // Weekday initials.
        painter.setFont(plain);
        painter.setPen(QColor(0x5F, 0x6B, 0x7A));
        for (int column = 0; column < kColumns; ++column) {
            const int weekday = (m_firstDay + column) % 7; // Sunday 0
            // QLocale counts Monday 1 to Sunday 7, so the grid's 0 for Sunday has to become 7.
            const QString name = locale.dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat).left(2);
            // The names take their edges from the first week's cells and so line up with the
            // columns below.
            const QRect cell = CellRect(FirstCell().addDays(column));
            painter.drawText(QRect(cell.left(), HeaderHeight(), cell.width(), WeekdayHeight()), Qt::AlignCenter, name);
        }
        painter.setPen(QColor(0xDC, 0xE3, 0xEA));
        painter.drawLine(4, GridTop() - 1, width() - 5, GridTop() - 1);

        const QDate today = QDate::currentDate();
        // Each cell is painted in layers: selection fill, then the frame of today, then the
        // number, which stays readable on top.
        for (int i = 0; i < kRows * kColumns; ++i) {
            const QDate day = FirstCell().addDays(i);
            const QRect cell = CellRect(day).adjusted(1, 1, -1, -1);
            const bool shown = IsShown(day);
            if (m_selected.contains(day))
                painter.fillRect(cell, QColor(0xCD, 0xE6, 0xF7));
            if (day == today) {
                painter.setPen(QPen(QColor(0x00, 0x72, 0xC6), 1.5));
                // drawRect reaches one pixel past the rectangle's width and height, so the frame
                // is trimmed to stay inside the cell.
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
            // A marked day of a neighbouring month stays plain, in agreement with GetBoldDays.
            painter.setFont(shown && m_marked.contains(day) ? bold : plain);
            painter.setPen(shown ? QColor(0x1B, 0x1B, 0x1B) : QColor(0xA0, 0xA8, 0xB0));
            painter.drawText(cell, Qt::AlignCenter, QString::number(day.day()));
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint point = event->position().toPoint();
        // An arrow changes the month only. It returns before a drag begins, so pulling the mouse
        // from an arrow over the days selects nothing.
        if (PrevArrow().contains(point) || NextArrow().contains(point)) {
            m_month = m_month.addMonths(PrevArrow().contains(point) ? -1 : 1);
            update();
            return;
        }
        const QDate day = DayAt(point);
        if (!day.isValid())
            return;
        const Qt::KeyboardModifiers keys = event->modifiers();
        // Shift is tested first and so wins over Ctrl. The anchor stays where it was, so a further
        // Shift click measures from the same day. Without an anchor the click is handled as if
        // Shift were not held.
        if ((keys & Qt::ShiftModifier) && m_anchor.isValid()) {
            m_base.clear();
            m_selected = Range(m_anchor, day);
        } else if (keys & Qt::ControlModifier) {
            // erase returns 0 for a day that was not selected, which makes this a toggle.
            if (!m_selected.erase(day))
                m_selected.insert(day);
            m_anchor = day;
            // Taken after the toggle, so a drag that follows adds its range to the other days
            // picked with Ctrl.
            m_base = m_selected;
        } else {
            m_anchor = day;
            m_base.clear();
            m_selected = {day};
        }
        m_dragging = true;
        m_last = day;
        Notify();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_dragging)
            return;
        const QDate day = DayAt(event->position().toPoint());
        // Moves within one cell are ignored, so the selection is worked out again only when the
        // mouse reaches another day.
        if (!day.isValid() || day == m_last || !m_anchor.isValid())
            return;
        m_last = day;
        // Built anew from the base each time rather than extended, so dragging back shrinks the
        // range: from the 5th out to the 9th and back to the 7th leaves the 5th to the 7th.
        std::set<QDate> selection = m_base;
        selection.merge(Range(m_anchor, day));
        if (selection != m_selected) {
            m_selected = std::move(selection);
            Notify();
        }
    }

    void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }

private:
    // Painting and hit testing share these heights, which follow the font; a height changed in
    // just one place would put clicks on the wrong day.
    int HeaderHeight() const { return fontMetrics().height() + 10; }
    int WeekdayHeight() const { return fontMetrics().height() + 4; }
    int CellHeight() const { return fontMetrics().height() + 6; }
    int GridTop() const { return HeaderHeight() + WeekdayHeight(); }
    QRect PrevArrow() const { return QRect(0, 0, HeaderHeight() + 6, HeaderHeight()); }
    QRect NextArrow() const { return QRect(width() - HeaderHeight() - 6, 0, HeaderHeight() + 6, HeaderHeight()); }

    // The days from `from` to `to` in either order, at most the most days a selection holds.
    static std::set<QDate> Range(const QDate& from, const QDate& to)
    {
        std::set<QDate> days;
        const int step = from <= to ? 1 : -1;
        // From the 10th to the 8th the step is -1 and the count 3, which gives 10, 9 and 8. If the
        // limit cuts the range short, the days nearest to `from` are kept.
        const qint64 count = std::min<qint64>(std::llabs(from.daysTo(to)) + 1, CCalendarBar::kMaxSelectedDays);
        for (qint64 i = 0; i < count; ++i)
            days.insert(from.addDays(i * step));
        return days;
    }

    // The fixed end of a Shift range or a drag. Only clicks on a day set it, and it is invalid
    // until the first one.
    QDate m_anchor;
    QDate m_last;
    std::set<QDate> m_base; // kept while a drag adds to it (Ctrl)
    bool m_dragging = false;
};

// ---------------------------------------------------------------------------------------------
// CCalendarBar
// ---------------------------------------------------------------------------------------------

bool CCalendarBar::Create(CWnd* parent, UINT id)
{
    m_pGrid = new MonthGrid;
    // m_onSelChanged is looked up at each change, so the owner may set it after Create.
    m_pGrid->m_onChanged = [this] {
        if (m_onSelChanged)
            m_onSelChanged();
    };
    AttachWidget(m_pGrid, parent, id);
    // Without the application, -1 stays and ApplyFirstDayOfWeek turns to the locale.
    int32_t option = -1;
    if (const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        option = app->m_calendarOptions.firstDayOfWeek;
    ApplyFirstDayOfWeek(option);
    return true;
}

void CCalendarBar::ApplyFirstDayOfWeek(int32_t option)
{
    if (!m_pGrid)
        return;
    int first = option;
    if (option < 0 || option > 6)
        first = FirstDayFromLocale(static_cast<int>(QLocale().firstDayOfWeek()) - 1);
    if (first != m_pGrid->m_firstDay) {
        m_pGrid->m_firstDay = first;
        m_pGrid->update();
    }
}

int CCalendarBar::GetFirstDayOfWeek() const
{
    return m_pGrid ? m_pGrid->m_firstDay : 0;
}

std::vector<QDate> CCalendarBar::GetSelectedDays() const
{
    return m_pGrid ? std::vector<QDate>(m_pGrid->m_selected.begin(), m_pGrid->m_selected.end()) : std::vector<QDate>{};
}

// Invalid days are dropped, duplicates count once, and when the limit is reached the later entries
// of the list are left out. An unchanged selection sends no notice, so a callback that sets the
// same days again does not loop.
void CCalendarBar::SelectDays(const std::vector<QDate>& days)
{
    if (!m_pGrid)
        return;
    std::set<QDate> selection;
    for (const QDate& day : days)
        if (day.isValid() && selection.size() < static_cast<size_t>(kMaxSelectedDays))
            selection.insert(day);
    if (selection == m_pGrid->m_selected)
        return;
    m_pGrid->m_selected = std::move(selection);
    m_pGrid->Notify();
}

void CCalendarBar::ClearSelection()
{
    if (!m_pGrid || m_pGrid->m_selected.empty())
        return;
    m_pGrid->m_selected.clear();
    m_pGrid->Notify();
}

// Changes the view only; the selection and the marks stay.
void CCalendarBar::ShowMonth(const QDate& anyDay)
{
    if (!m_pGrid || !anyDay.isValid())
        return;
    m_pGrid->m_month = QDate(anyDay.year(), anyDay.month(), 1);
    m_pGrid->update();
}

QDate CCalendarBar::GetShownMonth() const
{
    return m_pGrid ? m_pGrid->m_month : QDate();
}

// Replaces the earlier marks. Days in other months are kept too and appear in bold once their
// month is shown.
void CCalendarBar::SetMarkedDates(const std::vector<QDate>& days)
{
    if (!m_pGrid)
        return;
    m_pGrid->m_marked = std::set<QDate>(days.begin(), days.end());
    m_pGrid->update();
}

std::vector<QDate> CCalendarBar::GetBoldDays() const
{
    std::vector<QDate> bold;
    if (m_pGrid)
        for (const QDate& day : m_pGrid->m_marked)
            if (m_pGrid->IsShown(day))
                bold.push_back(day);
    return bold;
}

QRect CCalendarBar::DayRect(const QDate& day) const
{
    return m_pGrid ? m_pGrid->CellRect(day) : QRect();
}

// ---------------------------------------------------------------------------------------------
// CCalendarBarDlg
// ---------------------------------------------------------------------------------------------

QDate CCalendarBarDlg::DayOf(double date)
{
    // The fraction is the time of day and is dropped: 2.75 gives the day two days after day 0.
    return kDateZero.addDays(static_cast<qint64>(std::floor(date)));
}

double CCalendarBarDlg::DateOf(const QDate& day)
{
    return static_cast<double>(kDateZero.daysTo(day));
}

bool CCalendarBarDlg::Create(CWnd* parent, UINT id, std::optional<NavigationRecords> records)
{
    m_records.reset();
    // Kept before OnInitDialog runs, which passes the records on to the folder list.
    if (records)
        m_records.emplace(*records);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("CalendarBarDlg"));
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("#CalendarBarDlg { background: white; }"));
    AttachWidget(page, parent, id);
    return OnInitDialog() != 0;
}

BOOL CCalendarBarDlg::OnInitDialog()
{
    QWidget* page = Widget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_wndCalendar.Create(this, 55000))
        return FALSE;
    m_wndCalendar.m_onSelChanged = [this] { OnCalendarSelChanged(); };
    layout->addWidget(m_wndCalendar.Widget());
    if (!m_wndFolders.Create(this, 5525))
        return FALSE;
    m_wndFolders.SetRecords(m_records);
    m_wndFolders.SetCalendarPage(this);
    // The stretch gives the folder list the height that the calendar, fixed in height, leaves
    // over.
    layout->addWidget(m_wndFolders.Widget(), 1);
    // Last, because it works on both controls. Nothing is selected yet, so the host gets no range
    // change from it.
    Clear();
    return TRUE;
}

// If days were selected, clearing them runs through the callback, and the host is told of the
// range 0 to 0.
void CCalendarBarDlg::Clear()
{
    m_wndCalendar.ClearSelection();
    ClearMarkedDates();
    if (m_wndFolders.HasGroup())
        m_wndFolders.RemoveAllTasks();
}

void CCalendarBarDlg::ClearMarkedDates()
{
    m_arrMarkedDates.clear();
    // clear alone keeps the vector's capacity; this asks for the memory to be released.
    m_arrMarkedDates.shrink_to_fit();
    m_wndCalendar.SetMarkedDates({});
}

LRESULT CCalendarBarDlg::OnCalendarSelChanged()
{
    const std::vector<QDate> days = m_wndCalendar.GetSelectedDays();
    double first = 0.0;
    double last = 0.0;
    // Only the two ends are sent: the 3rd, 4th and 10th picked with Ctrl are passed on as the 3rd
    // to the 10th. An empty selection sends 0 and 0.
    if (!days.empty()) {
        first = DateOf(days.front()); // the selection is kept in order
        last = DateOf(days.back());
    }
    if (m_records)
        m_records->host.OnCalendarRangeChanged(first, last);
    return 0;
}

// Adds to the dates already kept, until ClearMarkedDates empties them. SetMarkedDates replaces its
// set, so the whole list is passed each time: 2.25 and then 5.5 in a second call leave days 2 and
// 5 marked.
void CCalendarBarDlg::MarkDates(const std::vector<double>& dates)
{
    m_arrMarkedDates.insert(m_arrMarkedDates.end(), dates.begin(), dates.end());
    std::vector<QDate> days;
    days.reserve(m_arrMarkedDates.size());
    for (double date : m_arrMarkedDates)
        days.push_back(DayOf(date));
    m_wndCalendar.SetMarkedDates(days);
}
