/*
 * Turns a range of days, a size and the model's appointments into rectangles, which HitTest,
 * TimeAt and FindItem then read. Build clears the old result and takes one of two paths: BuildDays
 * for time columns under an all-day band, BuildBoxes for the week and month boxes. Both make the
 * day boxes first, then place the bars in lanes, then the timed appointments, and the later steps
 * index the boxes by day. Placed items keep model row numbers, so a layout has to be built again
 * when the rows change. Bars without room, and lines without room in a box, are counted in a day's
 * hidden.
 */
#include "PlannerLayout.h"

#include <algorithm>
#include <map>

namespace {

// At most this many lanes of all-day appointments above the day columns; the rest are counted.
constexpr int kMaxBandLanes = 4;

int64_t DayIndex(const QDate& first, PlannerTime t)
{
    // The index is negative for a day before the first one shown; callers clip it or compare it
    // with the range.
    return PlannerDayOf(t).toJulianDay() - first.toJulianDay();
}

// The last day an appointment touches: an end at midnight belongs to the day before.
int64_t LastDayIndex(const QDate& first, const PlannerAppointment& a)
{
    // The end is exclusive, so one second is taken off: 22:00 to midnight stays on its own day. A
    // point at midnight has no length and keeps the day it starts.
    return DayIndex(first, a.End() > a.Start() ? a.End() - 1 : a.Start());
}

// Lanes for spans of day indices, in the order given: each span takes the lowest lane free over its
// days. Returns the lane of each span.
std::vector<int> AssignLanes(const std::vector<std::pair<int64_t, int64_t>>& spans)
{
    // Keeping the last day of a lane is enough. Spans out of start order still cannot overlap in a
    // lane; they may just open one more than needed.
    std::vector<int64_t> laneEnds; // the last day taken in each lane
    std::vector<int> lanes;
    lanes.reserve(spans.size());
    for (const auto& [first, last] : spans) {
        size_t lane = 0;
        // Last days are inclusive, so a lane that ends on the day a span begins is still taken.
        // Spans 0-2, 1-1 and 3-4 get lanes 0, 1 and 0.
        while (lane < laneEnds.size() && laneEnds[lane] >= first)
            ++lane;
        if (lane == laneEnds.size())
            laneEnds.push_back(last);
        else
            laneEnds[lane] = last;
        lanes.push_back(static_cast<int>(lane));
    }
    return lanes;
}

} // namespace

PlannerMetrics PlannerMetrics::For(const QFontMetrics& fm)
{
    PlannerMetrics m;
    // A font 16 pixels high gives lines of 20, headers of 24 and images of 14.
    m.lineHeight = fm.height() + 4;
    m.headerHeight = fm.height() + 8;
    m.timeColumnWidth = fm.horizontalAdvance(QStringLiteral("00:00")) + 16;
    m.weekBarWidth = fm.height() + 8;
    m.slotHeight = fm.height() + 6;
    m.imageSize = std::max(10, fm.height() - 2);
    return m;
}

void PlannerLayout::Build(const PlannerLayoutInput& input, const PlannerModel& model)
{
    *this = PlannerLayout{};
    // The reset above has already cleared m_input, so `input` must not refer to this layout's own
    // copy.
    m_input = input;
    m_input.dayCount = std::max(1, input.dayCount);
    // Without a valid day or an area the layout stays empty: its rectangles contain no point and
    // HitTest finds nothing.
    if (!m_input.firstDay.isValid() || m_input.size.isEmpty())
        return;
    if (IsDayLayout())
        BuildDays(model);
    else
        BuildBoxes(model);
}

void PlannerLayout::BuildDays(const PlannerModel& model)
{
    const PlannerMetrics& m = m_input.metrics;
    const PlannerOptions& o = m_input.options;
    const int n = m_input.dayCount;
    const int width = m_input.size.width(), height = m_input.size.height();
    // The division may leave a few pixels unused at the right: 940 pixels over 7 days give columns
    // of 134 and 2 left over.
    const int columnWidth = std::max(1, (width - m.timeColumnWidth) / n);
    const QDate first = m_input.firstDay;
    const std::vector<int> rows = model.RowsIn(PlannerTimeOf(first), PlannerTimeOf(first.addDays(n)));

    // All-day and multi-day appointments: lanes over the days shown.
    std::vector<int> bandRows;
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int row : rows) {
        const PlannerAppointment& a = *model.At(row);
        if (!a.IsAllDayBand())
            continue;
        bandRows.push_back(row);
        // The span is clipped to the days shown because its ends index `days` below; the
        // continuation flags go back to the unclipped dates.
        spans.emplace_back(std::max<int64_t>(0, DayIndex(first, a.Start())), std::min<int64_t>(n - 1, LastDayIndex(first, a)));
    }
    const std::vector<int> lanes = AssignLanes(spans);
    // One lane is kept even with no bars, so the band is there to be hit; lanes from kMaxBandLanes
    // on get no height.
    const int laneCount = std::clamp(lanes.empty() ? 1 : *std::max_element(lanes.begin(), lanes.end()) + 1, 1, kMaxBandLanes);
    const int bandHeight = laneCount * m.lineHeight + 4;

    allDayBand = QRect(m.timeColumnWidth, m.headerHeight, width - m.timeColumnWidth, bandHeight);
    grid = QRect(m.timeColumnWidth, m.headerHeight + bandHeight, width - m.timeColumnWidth,
                 std::max(0, height - m.headerHeight - bandHeight));
    timeScale = QRect(0, grid.top(), m.timeColumnWidth, grid.height());
    const int firstHour = std::clamp(o.firstHour, 0, 23);
    const int lastHour = std::clamp(o.lastHour, firstHour, 23);
    slotMinutes = MinutesPerSlot(o.timeScale);
    // The last hour counts in full: 8 to 17 in half-hour slots is 10 hours, or 20 slots.
    slotCount = (lastHour - firstHour + 1) * 60 / slotMinutes;
    // Slots grow to fill the height when all of them fit.
    slotHeight = std::max(m.slotHeight, slotCount > 0 ? grid.height() / slotCount : m.slotHeight);
    // With 48 slots of at least 22 pixels in a grid of 600, the slots cannot all fit, so they stay
    // at 22 and 27 are visible.
    visibleSlots = std::max(1, grid.height() / std::max(1, slotHeight));
    // Scrolling stops where the last slot reaches the bottom, at slot 21 for 48 slots with 27
    // visible.
    firstSlot = std::clamp(m_input.firstSlot, 0, std::max(0, slotCount - visibleSlots));

    for (int i = 0; i < n; ++i) {
        const int x = m.timeColumnWidth + i * columnWidth;
        days.push_back({first.addDays(i), QRect(x, 0, columnWidth, m.headerHeight), QRect(x, grid.top(), columnWidth, grid.height()), 0});
    }

    for (size_t i = 0; i < bandRows.size(); ++i) {
        if (lanes[i] >= kMaxBandLanes) {
            // A bar without a lane is counted once, on its first shown day, not on each day it
            // covers.
            ++days[static_cast<size_t>(spans[i].first)].hidden;
            continue;
        }
        const PlannerAppointment& a = *model.At(bandRows[i]);
        const auto [from, to] = spans[i];
        const QRect left = days[static_cast<size_t>(from)].body, right = days[static_cast<size_t>(to)].body;
        PlannerPlacedItem item;
        item.row = bandRows[i];
        item.band = true;
        item.day = first.addDays(from);
        // The corners are inclusive, hence the 2 above and the 1 below: a bar is exactly one line
        // high and the next lane begins on the following pixel.
        item.rect = QRect(QPoint(left.left() + 2, allDayBand.top() + 2 + lanes[i] * m.lineHeight),
                          QPoint(right.right() - 2, allDayBand.top() + 1 + (lanes[i] + 1) * m.lineHeight));
        item.continuesLeft = DayIndex(first, a.Start()) < 0;
        item.continuesRight = LastDayIndex(first, a) >= n;
        items.push_back(item);
    }

    // Timed appointments: the piece of each day, in minutes from the first visible hour, and side by
    // side where they overlap.
    struct Piece {
        int row;
        int64_t top, bottom; // minutes from the first hour of the range
    };
    const int64_t rangeMinutes = static_cast<int64_t>(slotCount) * slotMinutes;
    std::vector<std::vector<Piece>> pieces(static_cast<size_t>(n));
    for (int row : rows) {
        const PlannerAppointment& a = *model.At(row);
        if (a.IsAllDayBand())
            continue;
        const int64_t firstIndex = std::max<int64_t>(0, DayIndex(first, a.Start()));
        const int64_t lastIndex = std::min<int64_t>(n - 1, LastDayIndex(first, a));
        for (int64_t d = firstIndex; d <= lastIndex; ++d) {
            // Minutes are counted from the first visible hour of this day, so a piece from an
            // earlier day comes out negative and is clamped to the top.
            const PlannerTime rangeStart = PlannerTimeOf(first.addDays(d)) + firstHour * 3600;
            // The upper limit leaves room for one slot. An appointment outside the visible hours
            // is therefore not lost: it sits in the first or the last slot.
            const int64_t top = std::clamp<int64_t>((a.Start() - rangeStart) / 60, 0, rangeMinutes - slotMinutes);
            // Adding 59 seconds rounds a part of a minute up, so the end is not cut short.
            const int64_t end = std::clamp<int64_t>((a.End() - rangeStart + 59) / 60, 0, rangeMinutes);
            // A piece is at least one slot high. With half-hour slots from 08:00, 09:10 to 09:20
            // is 70 to 80 and becomes 70 to 100, and the overlap test below uses that height.
            pieces[static_cast<size_t>(d)].push_back({row, top, std::max(end, top + slotMinutes)});
        }
    }
    const double pixelsPerMinute = static_cast<double>(slotHeight) / slotMinutes;
    const int64_t scrolledMinutes = static_cast<int64_t>(firstSlot) * slotMinutes;
    for (int d = 0; d < n; ++d) {
        std::vector<Piece>& dayPieces = pieces[static_cast<size_t>(d)];
        // The clusters below need ascending tops; the stable sort leaves pieces with the same top
        // in the model's order.
        std::stable_sort(dayPieces.begin(), dayPieces.end(), [](const Piece& x, const Piece& y) { return x.top < y.top; });
        const QRect body = days[static_cast<size_t>(d)].body;
        size_t clusterStart = 0;
        while (clusterStart < dayPieces.size()) {
            // A cluster: pieces that overlap one another, directly or through others.
            std::vector<int64_t> columnEnds;
            std::vector<int> columns;
            int64_t clusterEnd = dayPieces[clusterStart].bottom;
            size_t i = clusterStart;
            // A piece that starts exactly where the cluster ends opens a new one, so it can have
            // the full width again.
            for (; i < dayPieces.size() && (i == clusterStart || dayPieces[i].top < clusterEnd); ++i) {
                size_t column = 0;
                // The first column already free at this top is used again. Pieces 0-60, 30-90 and
                // 60-120 form one cluster through the middle one, yet need two columns, as the
                // third goes back under the first.
                while (column < columnEnds.size() && columnEnds[column] > dayPieces[i].top)
                    ++column;
                if (column == columnEnds.size())
                    columnEnds.push_back(dayPieces[i].bottom);
                else
                    columnEnds[column] = dayPieces[i].bottom;
                columns.push_back(static_cast<int>(column));
                clusterEnd = std::max(clusterEnd, dayPieces[i].bottom);
            }
            // The whole cluster shares one column count, which keeps its pieces equally wide and
            // clear of one another.
            const int columnCount = static_cast<int>(columnEnds.size());
            const int usable = std::max(1, body.width() - 8); // room on the right to click the slots
            for (size_t k = clusterStart; k < i; ++k) {
                const Piece& p = dayPieces[k];
                const int column = columns[k - clusterStart];
                // Multiplying before dividing spreads the rounding and lets neighbours meet: 100
                // pixels in 3 columns split at 33 and 66.
                const int x0 = body.left() + 2 + usable * column / columnCount;
                const int x1 = body.left() + 2 + usable * (column + 1) / columnCount;
                const int y0 = grid.top() + static_cast<int>((p.top - scrolledMinutes) * pixelsPerMinute);
                const int y1 = grid.top() + static_cast<int>((p.bottom - scrolledMinutes) * pixelsPerMinute);
                const QRect rect(QPoint(x0, y0 + 1), QPoint(x1 - 2, y1 - 1));
                // Pieces scrolled out of sight are dropped without being counted as hidden. One
                // that is partly visible keeps its full rectangle, which can reach beyond the
                // grid.
                if (!rect.intersects(grid))
                    continue;
                const PlannerAppointment& a = *model.At(p.row);
                PlannerPlacedItem item;
                item.row = p.row;
                item.rect = rect;
                item.day = days[static_cast<size_t>(d)].day;
                item.continuesLeft = a.Start() < PlannerTimeOf(item.day);
                // An end at midnight exactly does not continue into the next day.
                item.continuesRight = a.End() > PlannerTimeOf(item.day.addDays(1));
                items.push_back(item);
            }
            clusterStart = i;
        }
    }
}

void PlannerLayout::BuildBoxes(const PlannerModel& model)
{
    const PlannerMetrics& m = m_input.metrics;
    const bool month = m_input.type == PlannerViewType::Month;
    const QDate first = m_input.firstDay;
    const int weeks = std::max(1, m_input.dayCount / 7);
    const int n = weeks * 7;
    // The count is cut to whole weeks, at least one, and written back: 10 days become 7, and 3
    // also become 7.
    m_input.dayCount = n;
    const int width = m_input.size.width(), height = m_input.size.height();
    const int top = month ? m.headerHeight : 0;
    const int left = month ? m.weekBarWidth : 0;
    // Saturday and Sunday share the last column when they end the week.
    const bool compress = month && m_input.options.month.compressWeekend && first.dayOfWeek() == 1;
    const int columns = compress ? 6 : 7;
    const int columnWidth = std::max(1, (width - left) / columns);
    const int rowHeight = std::max(1, (height - top) / weeks);

    if (month) {
        weekdayRow = QRect(left, 0, width - left, m.headerHeight);
        for (int c = 0; c < columns; ++c) {
            // Qt numbers Monday 1 to Sunday 7, so the remainder makes Sunday 0; -1 marks the
            // column that Saturday and Sunday share.
            const int weekday = compress && c == 5 ? -1 : first.addDays(c).dayOfWeek() % 7;
            weekdayCells.emplace_back(QRect(left + c * columnWidth, 0, columnWidth, m.headerHeight), weekday);
        }
        weekBar = QRect(0, top, left, height - top);
        for (int w = 0; w < weeks; ++w)
            weekCaptions.push_back({first.addDays(w * 7), first.addDays(w * 7 + 6), QRect(0, top + w * rowHeight, left, rowHeight)});
    }
    for (int i = 0; i < n; ++i) {
        const int w = i / 7, k = i % 7;
        QRect box;
        if (!month) {
            // The week: three days down the left, two and the last two halves down the right.
            const int half = width / 2, third = height / 3;
            const int column = k < 3 ? 0 : 1, row = k < 3 ? k : std::min(k - 3, 2);
            // The right column and the bottom row take what the division leaves: a height of 500
            // gives rows of 166, 166 and 168.
            box = QRect(column * half, row * third, column == 0 ? half : width - half, row == 2 ? height - 2 * third : third);
            if (k >= 5)
                box = k == 5 ? QRect(box.left(), box.top(), box.width(), box.height() / 2)
                             : QRect(box.left(), box.top() + box.height() / 2, box.width(), box.height() - box.height() / 2);
        } else if (compress && k >= 5) {
            const int half = rowHeight / 2;
            // Sunday takes the odd pixel, so the two halves fill the row exactly.
            box = QRect(left + 5 * columnWidth, top + w * rowHeight + (k - 5) * half, columnWidth, k == 5 ? half : rowHeight - half);
        } else {
            box = QRect(left + k * columnWidth, top + w * rowHeight, columnWidth, rowHeight);
        }
        // In a very low box the header takes the whole height; the body is then empty and its
        // capacity is 0.
        const QRect header(box.left(), box.top(), box.width(), std::min(m.lineHeight, box.height()));
        days.push_back({first.addDays(i), header, QRect(QPoint(box.left(), header.bottom() + 1), box.bottomRight()), 0});
    }

    const std::vector<int> rows = model.RowsIn(PlannerTimeOf(first), PlannerTimeOf(first.addDays(n)));
    const auto capacity = [&m](const QRect& body) { return std::max(0, body.height() / m.lineHeight); };
    // The first free line of each day, raised by the bars and then taken up by the timed
    // appointments.
    std::vector<int> usedLines(static_cast<size_t>(n), 0);

    // Bars: appointments of a whole day or more, and those that cross midnight; one piece per week
    // row, split where the boxes are not side by side (the compressed weekend).
    for (int w = 0; w < weeks; ++w) {
        std::vector<int> barRows;
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (int row : rows) {
            const PlannerAppointment& a = *model.At(row);
            const int64_t from = DayIndex(first, a.Start()), to = LastDayIndex(first, a);
            if (!(a.IsAllDayBand() || from != to) || to < w * 7 || from > w * 7 + 6)
                continue;
            barRows.push_back(row);
            // Clipping to the week makes lanes a matter of one week row, so a long bar may change
            // lane from one row to the next.
            spans.emplace_back(std::max<int64_t>(from, w * 7), std::min<int64_t>(to, w * 7 + 6));
        }
        const std::vector<int> lanes = AssignLanes(spans);
        for (size_t b = 0; b < barRows.size(); ++b) {
            PlannerPlacedItem piece;
            bool open = false;
            for (int64_t d = spans[b].first; d <= spans[b].second; ++d) {
                PlannerDayBox& box = days[static_cast<size_t>(d)];
                // The line is taken even when the bar finds no room, so timed appointments stay
                // below the lane. A free lane above the lowest bar of a day is not filled either.
                usedLines[static_cast<size_t>(d)] = std::max(usedLines[static_cast<size_t>(d)], lanes[b] + 1);
                if (lanes[b] >= capacity(box.body)) {
                    // Capacity can differ from day to day, so a bar may be hidden on some days and
                    // shown on others; it is counted on each day it lacks room, and the open piece
                    // ends there.
                    ++box.hidden;
                    if (open)
                        items.push_back(piece);
                    open = false;
                    continue;
                }
                const QRect rect(box.body.left() + 2, box.body.top() + lanes[b] * m.lineHeight + 1, box.body.width() - 4,
                                 m.lineHeight - 2);
                // Bars in neighbouring boxes lie 5 pixels apart, which the 6 allows for. Equal
                // tops are needed too, so a bar breaks between the halves of a shared weekend and
                // between stacked boxes of the week.
                if (open && rect.top() == piece.rect.top() && rect.left() <= piece.rect.right() + 6) {
                    piece.rect.setRight(rect.right());
                    continue;
                }
                if (open)
                    items.push_back(piece);
                // The piece keeps the day it starts on, which the pass over the items below uses
                // to find its week.
                piece = PlannerPlacedItem{barRows[b], rect, box.day, true, false, false};
                open = true;
            }
            if (open)
                items.push_back(piece);
        }
        // The pieces of this bar: the first continues from the left when it began earlier, the last
        // to the right when it goes on.
        for (PlannerPlacedItem& item : items) {
            if (!item.band || item.day < first.addDays(w * 7) || item.day > first.addDays(w * 7 + 6))
                continue;
            const PlannerAppointment& a = *model.At(item.row);
            item.continuesLeft = PlannerDayOf(a.Start()) < item.day;
            // An item knows its first day but not its last, so the last is found from the box
            // under its right edge.
            const auto* box = std::find_if(days.data(), days.data() + n, [&](const PlannerDayBox& d) {
                return d.body.contains(QPoint(item.rect.right() - 1, item.rect.center().y()));
            });
            const QDate lastDay = box != days.data() + n ? box->day : item.day;
            item.continuesRight = LastDayIndex(first, a) > first.daysTo(lastDay);
        }
    }

    // Timed appointments of one day: one line each, in start order, below the bars.
    for (int row : rows) {
        const PlannerAppointment& a = *model.At(row);
        const int64_t d = DayIndex(first, a.Start());
        // These are exactly the appointments that the bars above left out, so none is placed
        // twice.
        if (a.IsAllDayBand() || d != LastDayIndex(first, a) || d < 0 || d >= n)
            continue;
        PlannerDayBox& box = days[static_cast<size_t>(d)];
        // A reference, so the increment at the end moves the next appointment of this day one line
        // down.
        int& line = usedLines[static_cast<size_t>(d)];
        if (line >= capacity(box.body)) {
            ++box.hidden;
            continue;
        }
        const QRect rect(box.body.left() + 2, box.body.top() + line * m.lineHeight + 1, box.body.width() - 4, m.lineHeight - 2);
        items.push_back({row, rect, box.day, false, false, false});
        ++line;
    }
}

QDateTime PlannerLayout::TimeAt(const QDate& day, int y) const
{
    const int slot = firstSlot + std::max(0, y - grid.top()) / std::max(1, slotHeight);
    // The hour is clamped as in BuildDays because the options keep the caller's raw value. From
    // 08:00 with half-hour slots of 30 pixels and firstSlot 2, a point 65 pixels into the grid is
    // slot 4, or 10:00; points below the last slot give the start of that slot.
    const int minutes = std::clamp(m_input.options.firstHour, 0, 23) * 60 + std::min(slot, slotCount - 1) * slotMinutes;
    return QDateTime(day, QTime(minutes / 60, minutes % 60));
}

PlannerHit PlannerLayout::HitTest(const QPoint& point) const
{
    PlannerHit hit;
    if (weekdayRow.contains(point)) {
        hit.area = PlannerArea::WeekdayRow;
        return hit;
    }
    if (weekBar.contains(point)) {
        for (const PlannerWeekCaption& caption : weekCaptions)
            if (caption.rect.contains(point)) {
                hit.area = PlannerArea::WeekCaption;
                hit.day = caption.firstDay;
            }
        // The search ends here even when no caption was hit, as below the last week row; the area
        // then keeps its default.
        return hit;
    }
    // Where rectangles overlap, the item added last wins. Items come before the boxes, since a box
    // would otherwise claim the points of the appointments in it.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->rect.contains(point)) {
            hit.area = PlannerArea::Appointment;
            hit.row = it->row;
            hit.day = it->day;
            return hit;
        }
    for (const PlannerDayBox& box : days) {
        if (box.header.contains(point)) {
            hit.area = PlannerArea::DayHeader;
            hit.day = box.day;
            return hit;
        }
        // The band lies between header and body and has no rectangle per day, so the column is
        // found by x alone.
        if (IsDayLayout() && allDayBand.contains(point) && point.x() >= box.body.left() && point.x() <= box.body.right()) {
            hit.area = PlannerArea::AllDayBand;
            hit.day = box.day;
            return hit;
        }
        if (box.body.contains(point)) {
            hit.area = IsDayLayout() ? PlannerArea::TimeSlot : PlannerArea::DayCell;
            hit.day = box.day;
            if (IsDayLayout())
                hit.time = TimeAt(box.day, point.y());
            return hit;
        }
    }
    if (timeScale.contains(point))
        hit.area = PlannerArea::TimeScale;
    return hit;
}

const PlannerPlacedItem* PlannerLayout::FindItem(int row) const
{
    // An appointment in several pieces gives its first one; one that is hidden or scrolled away
    // gives null. The pointer goes into `items` and does not outlast the next Build.
    const auto it = std::find_if(items.begin(), items.end(), [row](const PlannerPlacedItem& item) { return item.row == row; });
    return it == items.end() ? nullptr : &*it;
}
