/*
 * Shows the planner's days, weeks or month in a scroll area and handles its mouse, wheel, keys,
 * tool tips and copying. A change of date, size or model marks the layout as dirty; Layout
 * rebuilds it on the next use, from MakeInput and the model, and then brings the scroll bar in
 * line. Painting and hit testing read the same layout, so both work with the same rectangles. In
 * the day layouts the scroll bar holds the first slot, while in the week and month layouts it
 * springs back to its centre and moves the date by weeks.
 */
#include "PlannerWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "PlannerImages.h"

namespace {

constexpr int kBoxScrollCentre = 50; // the scroll bar of the week and month layouts rests here

// The model of a planner without one.
PlannerModel& EmptyModel()
{
    // Lets Layout build the columns and boxes of a planner that has no model. It is shared by such
    // planners and must stay empty.
    static PlannerModel model;
    return model;
}

bool IsWorkingDay(const QDate& day)
{
    // Qt counts Monday as 1 and Sunday as 7, so this means Monday to Friday, whatever first day of
    // the week is set.
    return day.dayOfWeek() <= 5;
}

// The locale's short time, without seconds.
QString TimeText(const QDateTime& time)
{
    // A short format that carries seconds loses them: HH:mm:ss becomes HH:mm.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(QStringLiteral(":ss"));
    return QLocale().toString(time.time(), format);
}

} // namespace

PlannerWidget::PlannerWidget(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // paintEvent fills the whole viewport, so Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // UpdateScrollBar moves the bar too, and m_bSettingScroll keeps those moves from being taken
    // for the user's. In the week and month layouts the distance from the centre counts weeks: a
    // value of 52 moves 14 days ahead, and the next rebuild puts the bar back at 50.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_bSettingScroll)
            return;
        if (Layout().IsDayLayout()) {
            m_nFirstSlot = value;
            Invalidate();
            Refresh();
        } else if (value != kBoxScrollCentre) {
            MoveDays((value - kBoxScrollCentre) * 7);
        }
    });
    // SetDate also works out the month's first day and number of weeks, which MakeInput needs for
    // the month layout.
    SetDate(QDate::currentDate(), false);
}

// QObject would drop these connections only in its own destructor, when the members that the
// lambda uses are already gone.
PlannerWidget::~PlannerWidget()
{
    for (const auto& connection : m_connections)
        disconnect(connection);
}

void PlannerWidget::SetModel(PlannerModel* model)
{
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_pModel = model;
    m_nSelectedRow = -1;
    if (model) {
        // The selection is a row number. Rows are appended at the end, so it survives an
        // insertion, while after RemoveAll it lies past the end and is cleared here.
        const auto changed = [this] {
            if (m_pModel && m_nSelectedRow >= m_pModel->Count())
                m_nSelectedRow = -1;
            Invalidate();
            Refresh();
        };
        m_connections[0] = connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        m_connections[1] = connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        m_connections[2] = connect(model, &QAbstractItemModel::modelReset, this, changed);
        m_connections[3] = connect(model, &QAbstractItemModel::dataChanged, this, changed);
        m_connections[4] = connect(model, &QObject::destroyed, this, changed);
    }
    Invalidate();
    Refresh();
}

// --- Options

void PlannerWidget::SetOptions(const PlannerOptions& options)
{
    // These two options decide on which weekday the month's weeks begin, so a change calls for a
    // new m_monthFirst.
    const bool monthChanged = options.month.compressWeekend != m_options.month.compressWeekend ||
                              options.firstDayOfWeek != m_options.firstDayOfWeek;
    m_options = options;
    m_options.firstDayOfWeek = std::clamp(options.firstDayOfWeek, 0, 6);
    m_options.timeScale = std::clamp(options.timeScale, 0, static_cast<int>(kPlannerScaleMinutes.size()) - 1);
    // This has to follow the storing of m_options, because SetDate reads the week start from
    // there. SetDate would also clear a day interval, so it is skipped while one is set.
    if (monthChanged && m_nIntervalDays == 0)
        SetDate(m_date, false);
    Invalidate();
    Refresh();
}

void PlannerWidget::SetBackgroundColor(const QColor& color)
{
    PlannerOptions o = m_options;
    // An invalid colour brings back white.
    o.background = color.isValid() ? color : QColor(255, 255, 255);
    SetOptions(o);
}

void PlannerWidget::SetFirstDayOfWeek(int day)
{
    PlannerOptions o = m_options;
    o.firstDayOfWeek = day;
    SetOptions(o);
}

void PlannerWidget::SetWorkingHours(double start, double end)
{
    PlannerOptions o = m_options;
    // The hours may come in either order: 18 and 9 give a working day from 9 to 18.
    o.workStart = std::clamp(std::min(start, end), 0.0, 24.0);
    o.workEnd = std::clamp(std::max(start, end), 0.0, 24.0);
    SetOptions(o);
}

void PlannerWidget::SetVisibleHours(int first, int last)
{
    PlannerOptions o = m_options;
    // As with the working hours, the order does not matter, and the range is cut to the day: 30
    // and 20 give 20 to 23.
    o.firstHour = std::clamp(std::min(first, last), 0, 23);
    o.lastHour = std::clamp(std::max(first, last), 0, 23);
    SetOptions(o);
}

void PlannerWidget::SetTimeScale(int scale)
{
    PlannerOptions o = m_options;
    // SetOptions clamps the scale to the entries of kPlannerScaleMinutes, so 15 ends up as 10.
    o.timeScale = scale;
    SetOptions(o);
}

void PlannerWidget::SetWeekFlags(const PlannerWeekFlags& flags)
{
    PlannerOptions o = m_options;
    o.week = flags;
    SetOptions(o);
}

void PlannerWidget::SetMonthFlags(const PlannerMonthFlags& flags)
{
    PlannerOptions o = m_options;
    o.month = flags;
    SetOptions(o);
}

void PlannerWidget::SetToolTips(int mode)
{
    // No repaint is needed, since ToolTipFor reads the mode when a tip is asked for.
    m_options.toolTips = mode;
}

void PlannerWidget::SetDrawFlags(uint32_t flags)
{
    m_options.drawFlags = flags;
    Refresh();
}

// --- Layout and dates

void PlannerWidget::SetViewType(PlannerViewType type, bool redraw)
{
    if (type == m_type)
        return;
    m_type = type;
    m_nIntervalDays = 0;
    // Setting the same date again works out the month's weeks from it, which replaces a range of
    // weeks left by SetInterval.
    SetDate(m_date, false);
    if (redraw)
        Refresh();
}

void PlannerWidget::SetDate(const QDate& day, bool redraw)
{
    if (!day.isValid())
        return;
    m_date = day;
    m_nIntervalDays = 0;
    // The month layout shows the weeks of the date's month.
    const int weekStart = m_options.month.compressWeekend ? 1 : m_options.firstDayOfWeek;
    const QDate monthFirst(day.year(), day.month(), 1);
    // The weeks run from the one that holds the 1st to the one that holds the last day, and adding
    // 6 rounds up. If the 1st of a 31-day month is a Wednesday and weeks begin on Monday, the span
    // is 2 + 31 = 33 days, and (33 + 6) / 7 gives 5 weeks.
    m_monthFirst = PlannerWeekStart(monthFirst, weekStart);
    m_nMonthWeeks = static_cast<int>((m_monthFirst.daysTo(monthFirst.addMonths(1)) + 6) / 7);
    // The layout is marked before the callback runs, so a handler that asks for the shown days
    // gets a rebuilt one.
    Invalidate();
    if (onDateChanged)
        onDateChanged(m_date);
    if (redraw)
        Refresh();
}

void PlannerWidget::SetInterval(const QDate& first, const QDate& last)
{
    // An invalid or reversed range changes nothing. Otherwise up to six days become columns side
    // by side, and seven or more become whole weeks of the month layout.
    if (!first.isValid() || !last.isValid() || last < first)
        return;
    const int64_t days = first.daysTo(last) + 1;
    const PlannerViewType old = m_type;
    if (days > 6) {
        // SetDate must come first: it sets the month's start and week count for the whole month of
        // the date, and the lines below replace them with those of the range.
        SetDate(first, false);
        const int weekStart = m_options.month.compressWeekend ? 1 : m_options.firstDayOfWeek;
        // The weeks at both ends are shown whole. Wednesday to the next Tuesday is only seven
        // days, but with weeks from Monday the last day lies 8 days after m_monthFirst, and (8 +
        // 7) / 7 gives 2 weeks.
        m_monthFirst = PlannerWeekStart(first, weekStart);
        // At most six weeks at a time; the rest is a scroll away.
        m_nMonthWeeks = static_cast<int>(std::clamp<int64_t>((m_monthFirst.daysTo(last) + 7) / 7, 1, 6));
        m_type = PlannerViewType::Month;
        Invalidate();
        if (old != m_type && onTypeChanged)
            onTypeChanged(old, m_type);
    } else {
        SetDate(first, false);
        m_type = PlannerViewType::Day;
        // Set after SetDate, which resets it to 0.
        m_nIntervalDays = static_cast<int>(days);
        Invalidate();
    }
    Refresh();
}

QDate PlannerWidget::FirstShownDay()
{
    // Asking for the day may rebuild the layout, so the answer fits the current date and options
    // even before a repaint.
    return Layout().FirstDay();
}

QDate PlannerWidget::LastShownDay()
{
    return Layout().LastDay();
}

void PlannerWidget::SetRedraw(bool redraw)
{
    // While this is off, changes still mark the layout as dirty; only the repaint waits, and
    // switching it on makes up for it.
    m_bRedraw = redraw;
    if (redraw)
        Refresh();
}

void PlannerWidget::Relayout()
{
    Invalidate();
    // Builds now instead of at the next paint, which also updates the scroll bar at once.
    Layout();
    Refresh();
}

PlannerLayoutInput PlannerWidget::MakeInput() const
{
    PlannerLayoutInput input;
    input.type = m_type;
    input.size = viewport()->size();
    input.metrics = PlannerMetrics::For(fontMetrics());
    input.options = m_options;
    // A negative m_nFirstSlot means that no position has been chosen yet; the layout gets 0 until
    // Layout has scrolled to the working hours.
    input.firstSlot = std::max(0, m_nFirstSlot);
    switch (m_type) {
    case PlannerViewType::Day:
        input.firstDay = m_date;
        input.dayCount = std::max(1, m_nIntervalDays);
        break;
    case PlannerViewType::WorkWeek:
        // The work week begins on Monday whatever firstDayOfWeek says, and a Sunday belongs to the
        // Monday six days before it.
        input.firstDay = PlannerWeekStart(m_date, 1);
        input.dayCount = 5;
        break;
    case PlannerViewType::Week:
        input.firstDay = PlannerWeekStart(m_date, m_options.firstDayOfWeek);
        input.dayCount = 7;
        break;
    case PlannerViewType::Month:
        input.firstDay = m_monthFirst;
        input.dayCount = m_nMonthWeeks * 7;
        break;
    }
    return input;
}

const PlannerLayout& PlannerWidget::Layout()
{
    if (m_bDirty) {
        m_bDirty = false;
        m_layout.Build(MakeInput(), m_pModel ? *m_pModel : EmptyModel());
        // The first build tells whether there are slots at all. If no position has been chosen,
        // the view then goes to the start of the working hours, and the second build places
        // everything from that slot.
        if (m_layout.IsDayLayout() && m_nFirstSlot < 0 && m_layout.slotCount > 0) {
            ScrollToWorkingHours();
            m_layout.Build(MakeInput(), m_pModel ? *m_pModel : EmptyModel());
        }
        // The bar's range comes from the slot counts, so this has to follow the last build.
        UpdateScrollBar();
    }
    return m_layout;
}

PlannerHit PlannerWidget::HitTest(const QPoint& viewportPoint)
{
    return Layout().HitTest(viewportPoint);
}

void PlannerWidget::SetSelectedRow(int row)
{
    // A row that the model does not have clears the selection instead of being kept.
    m_nSelectedRow = m_pModel && m_pModel->At(row) ? row : -1;
    Refresh();
}

QMimeData* PlannerWidget::MimeDataFor(int row) const
{
    const PlannerAppointment* a = m_pModel ? m_pModel->At(row) : nullptr;
    if (!a)
        return nullptr;
    // The caller owns the returned object. Its text has tabs between the fields: text, start, end
    // and location, where an appointment that is not valid has no times and an empty location is
    // left out.
    auto* data = new QMimeData;
    QString text = a->m_strText;
    if (a->IsValid())
        text += u'\t' + QLocale().toString(a->GetStart(), QLocale::ShortFormat) + u'\t' +
                QLocale().toString(a->GetEnd(), QLocale::ShortFormat);
    if (!a->m_strLocation.isEmpty())
        text += u'\t' + a->m_strLocation;
    data->setText(text);
    // Serialize gets a copy, so the model's own appointment is not handed to it.
    std::unique_ptr<PlannerAppointment> copy = a->Clone();
    PlannerArchive archive;
    copy->Serialize(archive);
    // The size stands in front of the data but is known only once the data is written, hence a
    // second archive for it.
    PlannerArchive framed;
    framed.WriteUInt32(static_cast<uint32_t>(archive.Bytes().size()));
    QByteArray bytes = framed.Bytes() + archive.Bytes();
    data->setData(QString::fromLatin1(kMimeType), bytes);
    return data;
}

void PlannerWidget::Copy()
{
    // The clipboard takes ownership of the data. Without a selection the row is -1, MimeDataFor
    // returns null and the clipboard keeps what it has.
    if (QMimeData* data = MimeDataFor(m_nSelectedRow))
        QApplication::clipboard()->setMimeData(data);
}

QString PlannerWidget::ToolTipFor(int row) const
{
    const PlannerAppointment* a = m_pModel ? m_pModel->At(row) : nullptr;
    if (!a || m_options.toolTips == PlannerToolTipsOff)
        return {};
    if (m_options.toolTips == PlannerToolTipsText)
        return a->m_strText;
    // A mode other than off or text ends up here and gets the full tip: the times if they are
    // valid, the text, then the location, each on its own line.
    QString text;
    if (a->IsValid())
        text = QLocale().toString(a->GetStart(), QLocale::ShortFormat) + QStringLiteral(" - ") +
               QLocale().toString(a->GetEnd(), QLocale::ShortFormat) + u'\n';
    text += a->m_strText;
    if (!a->m_strLocation.isEmpty())
        text += u'\n' + a->m_strLocation;
    return text;
}

void PlannerWidget::Invalidate()
{
    m_bDirty = true;
}

void PlannerWidget::Refresh()
{
    if (m_bRedraw)
        viewport()->update();
}

void PlannerWidget::UpdateScrollBar()
{
    // setRange and setValue can emit valueChanged, so the flag stays up until the whole bar is
    // set.
    m_bSettingScroll = true;
    QScrollBar* bar = verticalScrollBar();
    if (m_layout.IsDayLayout()) {
        // With 24 slots of which 10 are visible the range is 0 to 14, so the furthest position
        // ends on the last slot.
        bar->setRange(0, std::max(0, m_layout.slotCount - m_layout.visibleSlots));
        bar->setPageStep(std::max(1, m_layout.visibleSlots));
        bar->setSingleStep(1);
        bar->setValue(m_layout.firstSlot);
    } else {
        // Resting in the middle leaves room to move both ways. One step stands for a week and a
        // page step for four.
        bar->setRange(0, 2 * kBoxScrollCentre);
        bar->setPageStep(4);
        bar->setSingleStep(1);
        bar->setValue(kBoxScrollCentre);
    }
    m_bSettingScroll = false;
}

void PlannerWidget::MoveDays(int days)
{
    if (days == 0)
        return;
    const QDate date = m_date.addDays(days);
    if (m_type == PlannerViewType::Month) {
        // The month layout moves by whole weeks and keeps its number of weeks.
        const QDate first = m_monthFirst.addDays(days);
        const int weeks = m_nMonthWeeks;
        // SetDate is not used here, because it would snap m_monthFirst back to the start of the
        // date's month. The date moves by the same number of days, and PaintBoxes shades the days
        // outside its month.
        m_date = date;
        m_monthFirst = first;
        m_nMonthWeeks = weeks;
        if (onDateChanged)
            onDateChanged(m_date);
    } else {
        // SetDate clears the interval, so it is put back afterwards; without this, three days side
        // by side would shrink to one at the first move.
        const int interval = m_nIntervalDays;
        SetDate(date, false);
        m_nIntervalDays = interval;
    }
    Invalidate();
    Refresh();
}

void PlannerWidget::ScrollToWorkingHours()
{
    const int firstHour = std::clamp(m_options.firstHour, 0, 23);
    // Slots are counted from the first hour shown: with work from 9, a first hour of 8 and
    // 30-minute slots, 60 minutes give slot 2. If work begins before the first hour, the result is
    // negative and becomes 0.
    const int minutes = static_cast<int>(m_options.workStart * 60) - firstHour * 60;
    m_nFirstSlot = std::max(0, minutes / MinutesPerSlot(m_options.timeScale));
    Invalidate();
}

// --- Events

void PlannerWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The rectangles and the number of visible slots depend on the viewport's size. Qt repaints
    // after a resize by itself, so no Refresh is needed.
    Invalidate();
}

void PlannerWidget::scrollContentsBy(int, int)
{
    // The scroll bar's value is read by its own connection; the picture is drawn anew.
}

void PlannerWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    const PlannerHit hit = HitTest(event->position().toPoint());
    // A press beside the appointments clears the selection, whichever button it is.
    SetSelectedRow(hit.area == PlannerArea::Appointment ? hit.row : -1);
    QAbstractScrollArea::mousePressEvent(event);
}

void PlannerWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The handler gets the position in viewport coordinates, the same that HitTest takes.
    if (onDoubleClick)
        onDoubleClick(event->modifiers(), event->position().toPoint());
}

void PlannerWidget::wheelEvent(QWheelEvent* event)
{
    // One notch of a common wheel reports 120, positive when turned away from the user. That goes
    // back by two slots in the day layouts and by one week in the others.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    if (Layout().IsDayLayout())
        verticalScrollBar()->setValue(verticalScrollBar()->value() - steps * 2);
    else
        MoveDays(-steps * 7);
    event->accept();
}

void PlannerWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    const bool dayLayout = Layout().IsDayLayout();
    // The arrows move several days side by side by one day too, so the columns shift by one; the
    // other layouts move by a week.
    const int step = m_type == PlannerViewType::Day ? 1 : 7;
    switch (event->key()) {
    case Qt::Key_Home:
        if (dayLayout) {
            ScrollToWorkingHours();
            // ScrollToWorkingHours sets the first slot without touching the bar; this rebuild
            // moves the bar to it.
            Layout();
            Refresh();
        }
        return;
    case Qt::Key_Left: MoveDays(-step); return;
    case Qt::Key_Right: MoveDays(step); return;
    case Qt::Key_Up:
        if (dayLayout)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
        else
            MoveDays(-7);
        return;
    case Qt::Key_Down:
        if (dayLayout)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
        else
            MoveDays(7);
        return;
    // The month layout pages by one week less than it shows, so that a week stays in view: five
    // weeks move by 28 days. The lower bound of 1 keeps a single week from standing still.
    case Qt::Key_PageUp:
        if (dayLayout)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - verticalScrollBar()->pageStep());
        else
            MoveDays(-7 * std::max(1, m_nMonthWeeks - 1));
        return;
    case Qt::Key_PageDown:
        if (dayLayout)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + verticalScrollBar()->pageStep());
        else
            MoveDays(7 * std::max(1, m_nMonthWeeks - 1));
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

bool PlannerWidget::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const PlannerHit hit = HitTest(help->pos());
        const QString text = hit.area == PlannerArea::Appointment ? ToolTipFor(hit.row) : QString();
        // Moving from an appointment to a free spot has to take away the old tip. The event counts
        // as handled either way.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- Painting

QColor PlannerWidget::HeaderColor(const QDate& day) const
{
    return day == QDate::currentDate() ? QColor(247, 176, 77) : QColor(240, 240, 240);
}

void PlannerWidget::paintEvent(QPaintEvent*)
{
    // After a change this is often the first use of the layout, so the rebuild happens here,
    // before the painter is opened.
    const PlannerLayout& layout = Layout();
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), m_options.background.isValid() ? m_options.background : QColor(Qt::white));
    if (layout.IsDayLayout())
        PaintDays(p, layout);
    else
        PaintBoxes(p, layout);
}

void PlannerWidget::PaintDays(QPainter& p, const PlannerLayout& layout)
{
    const QColor background = m_options.background.isValid() ? m_options.background : QColor(Qt::white);
    const QColor offHours = background.darker(112);
    const QColor hourLine = background.darker(140);
    const QColor slotLine = background.darker(118);
    const int firstMinute = std::clamp(m_options.firstHour, 0, 23) * 60;
    const int workFrom = static_cast<int>(m_options.workStart * 60), workTo = static_cast<int>(m_options.workEnd * 60);
    // Each visible slot with its minute of the day and its top.
    const auto forEachSlot = [&layout, firstMinute](const std::function<void(int minutes, int y)>& visit) {
        // One slot more than visibleSlots is visited, as long as the day has one; the grid's clip
        // does not apply yet. With a first hour of 8, 30-minute slots and a first slot of 3, i = 0
        // gives 480 + 90 = 570, which is 9:30.
        for (int i = 0; i <= layout.visibleSlots && layout.firstSlot + i < layout.slotCount; ++i)
            visit(firstMinute + (layout.firstSlot + i) * layout.slotMinutes, layout.grid.top() + i * layout.slotHeight);
    };

    // The hour captions.
    p.fillRect(QRect(0, 0, layout.timeScale.width(), viewport()->height()), QColor(240, 240, 240));
    QFont hourFont = font();
    hourFont.setBold(true);
    forEachSlot([&](int minutes, int y) {
        const QRect cell(0, y, layout.timeScale.width() - 4, layout.slotHeight);
        p.setPen(QColor(60, 60, 60));
        // Full hours read 09:00 in bold, other slots show their minutes alone. With slots under
        // five minutes only multiples of five get a caption, so 3-minute slots show 15, 30 and 45.
        if (minutes % 60 == 0) {
            p.setFont(hourFont);
            p.drawText(cell, Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1:00").arg(minutes / 60, 2, 10, QChar(u'0')));
            p.setPen(hourLine);
            p.drawLine(4, y, layout.timeScale.right(), y);
        } else if (layout.slotMinutes >= 5 || minutes % 5 == 0) {
            p.setFont(font());
            p.drawText(cell, Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1").arg(minutes % 60, 2, 10, QChar(u'0')));
        }
    });
    p.setFont(font());

    for (const PlannerDayBox& day : layout.days) {
        // Slots: the working hours of a working day in the background colour, the rest darker.
        forEachSlot([&](int minutes, int y) {
            const QRect cell(day.body.left(), y, day.body.width(), layout.slotHeight);
            // A slot is judged by its start, and the end of work is exclusive: with work from 9 to
            // 18, the slot at 17:30 stays light and the one at 18:00 is dark.
            if (!IsWorkingDay(day.day) || minutes < workFrom || minutes >= workTo)
                p.fillRect(cell, offHours);
            p.setPen(minutes % 60 == 0 ? hourLine : slotLine);
            p.drawLine(cell.left(), y, cell.right(), y);
        });
        p.setPen(hourLine);
        p.drawLine(day.body.left(), layout.allDayBand.top(), day.body.left(), day.body.bottom());
        // The day's caption, long when it fits.
        p.fillRect(day.header, HeaderColor(day.day));
        p.setPen(QColor(160, 160, 160));
        p.drawRect(day.header.adjusted(0, 0, -1, -1));
        const QLocale locale;
        QString caption = locale.toString(day.day, QStringLiteral("dddd, d MMMM"));
        if (fontMetrics().horizontalAdvance(caption) > day.header.width() - 6)
            caption = locale.toString(day.day, QStringLiteral("ddd d"));
        p.setPen(QColor(30, 30, 30));
        p.drawText(day.header.adjusted(3, 0, -3, 0), Qt::AlignCenter, fontMetrics().elidedText(caption, Qt::ElideRight, day.header.width() - 6));
        // The count of appointments left out goes into the lower right corner of the all-day band.
        if (day.hidden > 0) {
            const QRect band(day.body.left(), layout.allDayBand.top(), day.body.width() - 3, layout.allDayBand.height());
            p.drawText(band, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("+%1").arg(day.hidden));
        }
    }
    p.fillRect(QRect(layout.allDayBand.left(), layout.allDayBand.top(), layout.allDayBand.width(), 1), hourLine);
    p.fillRect(QRect(layout.allDayBand.left(), layout.allDayBand.bottom(), layout.allDayBand.width(), 2), hourLine);

    // Bars and slot appointments are painted in two passes, each with its own clip, so that an
    // appointment reaching out of the scrolled grid does not cover the band or the captions.
    p.setClipRect(layout.allDayBand);
    for (const PlannerPlacedItem& item : layout.items)
        if (item.band)
            PaintItem(p, layout, item);
    p.setClipRect(layout.grid);
    for (const PlannerPlacedItem& item : layout.items)
        if (!item.band)
            PaintItem(p, layout, item);
    p.setClipping(false);
}

void PlannerWidget::PaintBoxes(QPainter& p, const PlannerLayout& layout)
{
    const QColor background = m_options.background.isValid() ? m_options.background : QColor(Qt::white);
    const QColor otherMonth = background.darker(110);
    const QColor grey(240, 240, 240);
    const QColor line(150, 150, 150);
    const QLocale locale;
    const bool month = layout.Input().type == PlannerViewType::Month;

    if (month) {
        p.fillRect(layout.weekdayRow, grey);
        p.setPen(QColor(30, 30, 30));
        for (const auto& [rect, weekday] : layout.weekdayCells) {
            // QLocale numbers the days 1 Monday to 7 Sunday, so weekday 0 becomes 7, and -1 stands
            // for the shared column of days 6 and 7.
            QString name = weekday < 0 ? locale.dayName(6, QLocale::ShortFormat) + u'/' + locale.dayName(7, QLocale::ShortFormat)
                                       : locale.dayName(weekday == 0 ? 7 : weekday, QLocale::LongFormat);
            if (weekday >= 0 && fontMetrics().horizontalAdvance(name) > rect.width() - 6)
                name = locale.dayName(weekday == 0 ? 7 : weekday, QLocale::ShortFormat);
            p.drawText(rect, Qt::AlignCenter, fontMetrics().elidedText(name, Qt::ElideRight, rect.width() - 4));
        }
        p.fillRect(layout.weekBar, grey);
        // Fills the corner where the weekday row and the week bar meet.
        p.fillRect(QRect(0, 0, layout.weekBar.width(), layout.weekdayRow.height()), grey);
        for (const PlannerWeekCaption& caption : layout.weekCaptions) {
            p.setPen(line);
            p.drawLine(caption.rect.left(), caption.rect.top(), caption.rect.right(), caption.rect.top());
            // The week's days, or its first day alone where they do not fit.
            QString text = locale.toString(caption.firstDay, QStringLiteral("d MMM")) + QStringLiteral(" - ") +
                           locale.toString(caption.lastDay, QStringLiteral("d MMM"));
            // The caption is turned by 90 degrees, so its room is the height of the rectangle, not
            // the width.
            if (fontMetrics().horizontalAdvance(text) > caption.rect.height() - 4)
                text = locale.toString(caption.firstDay, QStringLiteral("d MMM"));
            if (fontMetrics().horizontalAdvance(text) > caption.rect.height() - 4)
                text = QString::number(caption.firstDay.day());
            p.save();
            // The origin moves to the centre of the caption before the turn, so that the text
            // spins in place and reads upwards.
            p.translate(caption.rect.center());
            p.rotate(-90);
            // The same rectangle in turned coordinates, centred on the origin with its sides
            // swapped: 22 by 100 becomes (-50, -11, 100, 22).
            const QRect rotated(-caption.rect.height() / 2, -caption.rect.width() / 2, caption.rect.height(), caption.rect.width());
            p.setPen(QColor(30, 30, 30));
            p.drawText(rotated, Qt::AlignCenter, fontMetrics().elidedText(text, Qt::ElideRight, rotated.width() - 4));
            p.restore();
        }
    }

    bool first = true;
    for (const PlannerDayBox& day : layout.days) {
        const QRect box = day.header.united(day.body);
        // Only the month layout shades days, by comparing them with the month of m_date; a week
        // across two months keeps one colour.
        p.fillRect(box, !month || day.day.month() == m_date.month() ? background : otherMonth);
        p.fillRect(day.header, day.day == QDate::currentDate() ? HeaderColor(day.day) : background.lighter(106));
        p.setPen(line);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        // In the month layout the first box and each 1st name their month, and the other boxes
        // show just the number.
        QString caption;
        if (!month)
            caption = locale.toString(day.day, QStringLiteral("dddd, d MMMM"));
        else if (first || day.day.day() == 1)
            caption = locale.toString(day.day, QStringLiteral("d MMMM"));
        else
            caption = QString::number(day.day.day());
        first = false;
        QFont captionFont = font();
        captionFont.setBold(day.day == QDate::currentDate());
        p.setFont(captionFont);
        p.setPen(QColor(30, 30, 30));
        QRect text = day.header.adjusted(4, 0, -4, 0);
        if (day.hidden > 0) {
            const QString more = QStringLiteral("+%1").arg(day.hidden);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, more);
            // The caption is right-aligned in what the count leaves, so the two do not overlap.
            text.setLeft(text.left() + fontMetrics().horizontalAdvance(more) + 4);
        }
        p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
        p.setFont(font());
    }
    // Appointments come after all the boxes, because a bar may run across several of them and
    // would be covered by the next box.
    for (const PlannerPlacedItem& item : layout.items)
        PaintItem(p, layout, item);
}

void PlannerWidget::PaintItem(QPainter& p, const PlannerLayout& layout, const PlannerPlacedItem& item)
{
    // Items carry only a row number, so the appointment is looked up again, and a row that no
    // longer exists is skipped.
    const PlannerAppointment* a = m_pModel ? m_pModel->At(item.row) : nullptr;
    if (!a)
        return;
    const PlannerMetrics& m = layout.Input().metrics;
    const QRect r = item.rect;
    const bool selected = item.row == m_nSelectedRow;
    // A plain line in a week or month box: it has no frame or fill unless selected, and it shows
    // its times as text or clocks.
    const bool boxLine = !layout.IsDayLayout() && !item.band;
    const QColor fill = a->m_clrBackground.isValid() ? a->m_clrBackground : QColor(Qt::white);
    const QColor ink = a->m_clrForeground.isValid() ? a->m_clrForeground : QColor(Qt::black);

    p.save();
    // Intersecting keeps the clip that PaintDays has set for the band or the grid. The extra pixel
    // on each side leaves room for the thicker frame of a selection.
    p.setClipRect(r.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
    if (!boxLine) {
        p.setPen(QPen(selected ? QColor(20, 20, 20) : QColor(120, 120, 120), selected ? 2 : 1));
        p.setBrush(fill);
        // A one-pixel outline from drawRect reaches one pixel past the rectangle's right and
        // bottom, hence the smaller size.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    } else if (selected) {
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.setBrush(fill);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // From here on x is the left edge of the free space; each part drawn moves it to the right,
    // and the text gets what remains.
    int x = r.left() + 2;
    // The duration bar.
    const int barWidth = std::max(4, m.imageSize / 3);
    if (!item.band) {
        const QColor bar = a->m_clrDuration.isValid() ? a->m_clrDuration : QColor(40, 90, 200);
        p.fillRect(QRect(r.left() + 1, r.top() + 1, barWidth, r.height() - 1), bar);
        x = r.left() + barWidth + 3;
    }
    p.setPen(ink);
    if (item.band && item.continuesLeft) {
        p.drawText(QRect(x, r.top(), m.imageSize, r.height()), Qt::AlignCenter, QStringLiteral("\u25C0"));
        x += m.imageSize;
    }
    // Centres images and clocks on the first line, not on the whole rectangle: a line of 18 and an
    // image of 14 leave 2 pixels above, however tall the appointment is.
    const int lineTop = r.top() + (std::min(r.height(), m.lineHeight) - m.imageSize) / 2;
    // Times of the week and month layouts: text, or clocks.
    if (boxLine) {
        // The month's two matching switches are put into a PlannerWeekFlags, so that the code
        // below serves both layouts.
        const PlannerWeekFlags flags = layout.Input().type == PlannerViewType::Week
                                           ? m_options.week
                                           : PlannerWeekFlags{m_options.month.showEndTime, m_options.month.clockIcons};
        const QDateTime start = a->GetStart(), end = a->GetEnd();
        if (flags.clockIcons) {
            // The clock takes the minute of the day: 9:30 is passed as 570.
            DrawPlannerClock(p, start.time().hour() * 60 + start.time().minute(), QRectF(x, lineTop, m.imageSize, m.imageSize));
            x += m.imageSize + 2;
            if (flags.showEndTime) {
                DrawPlannerClock(p, end.time().hour() * 60 + end.time().minute(), QRectF(x, lineTop, m.imageSize, m.imageSize));
                x += m.imageSize + 2;
            }
        } else {
            const QString times = flags.showEndTime ? TimeText(start) + u' ' + TimeText(end) : TimeText(start);
            const QRect timeRect(x, r.top(), fontMetrics().horizontalAdvance(times) + 4, r.height());
            p.drawText(timeRect, Qt::AlignLeft | Qt::AlignVCenter, times);
            x = timeRect.right() + 2;
        }
    }
    for (int image : a->Images()) {
        // The first image that does not fit ends the row, so the remaining ones are left out
        // rather than cut.
        if (x + m.imageSize > r.right() - 2)
            break;
        DrawPlannerImage(p, image, QRectF(x, lineTop, m.imageSize, m.imageSize));
        x += m.imageSize + 1;
    }
    int right = r.right() - 2;
    if (item.band && item.continuesRight) {
        p.setPen(ink);
        p.drawText(QRect(right - m.imageSize, r.top(), m.imageSize, r.height()), Qt::AlignCenter, QStringLiteral("\u25B6"));
        // The arrow takes its place from the right end, so the text stops before it.
        right -= m.imageSize;
    }
    p.setPen(ink);
    QString text = a->m_strText;
    if (!a->m_strLocation.isEmpty())
        text += QStringLiteral(" (") + a->m_strLocation + u')';
    const QRect textRect(QPoint(x + 2, r.top()), QPoint(right, r.bottom()));
    // Only a day column's appointment taller than two lines wraps its text, over 36 pixels for a
    // line height of 18. Everything else gets one shortened line.
    if (layout.IsDayLayout() && !item.band && r.height() > 2 * m.lineHeight) {
        p.drawText(textRect.adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    } else {
        p.drawText(QRect(textRect.left(), r.top(), textRect.width(), std::min(r.height(), m.lineHeight)), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
    p.restore();
}
