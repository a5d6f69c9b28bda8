// The planner control offscreen: the four layouts, what lies under computed points, the shown
// interval, overlapping and spanning appointments, damaged times and the options that change the
// layout.
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "PlannerTimes.h"
#include "PlannerWidget.h"

using plannertest::At;

namespace {

// Drives a shown planner widget through its public calls and compares the layout it reports with
// dates and rectangles worked out here. Each test builds a Planner, adds appointments to its
// model, picks a view type and a day with Show, and then reads Layout, HitTest or the recorded
// callbacks. Expected positions are derived from the reported layout, so few pixel values are
// fixed. Since setting up may itself cause reports, tests that look at the recorded lists clear
// them before the step they check.
struct Planner {
    Planner(int width = 1000, int height = 700)
    {
        widget.SetModel(&model);
        widget.resize(width, height);
        widget.show();
        // The viewport takes its size once the window is shown.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // Hooked up last, so nothing that the setup above triggers is recorded. Both handlers hold
        // this, so a Planner must stay where it was built and not be copied or moved.
        widget.onTypeChanged = [this](PlannerViewType from, PlannerViewType to) { typeChanges.emplace_back(from, to); };
        widget.onDateChanged = [this](const QDate& day) { dates.push_back(day); };
    }
    // Returns the new appointment's row, which is Count() - 1 because the model appends.
    int Add(const QDateTime& start, const QDateTime& end, const QString& text = u"Item"_qs, bool allDay = false)
    {
        auto a = std::make_unique<PlannerAppointment>(start, end, text);
        a->m_bAllDay = allDay;
        model.Add(std::move(a));
        return model.Count() - 1;
    }
    void Show(PlannerViewType type, const QDate& day)
    {
        widget.SetViewType(type, false);
        widget.SetDate(day, false);
    }
    // The pointers lead into the widget's current layout, so they are fetched again after each
    // Show. An appointment may have several pieces, or none when it isn't shown.
    std::vector<const PlannerPlacedItem*> Pieces(int row)
    {
        std::vector<const PlannerPlacedItem*> pieces;
        for (const PlannerPlacedItem& item : widget.Layout().items)
            if (item.row == row)
                pieces.push_back(&item);
        return pieces;
    }
    // Gives null for a day outside the shown range; callers that dereference the result directly
    // rely on the day being shown.
    const PlannerDayBox* Box(const QDate& day)
    {
        for (const PlannerDayBox& box : widget.Layout().days)
            if (box.day == day)
                return &box;
        return nullptr;
    }

    // Declared before the widget, so it is destroyed after it and the widget never outlives the
    // model it shows.
    PlannerModel model;
    PlannerWidget widget;
    std::vector<std::pair<PlannerViewType, PlannerViewType>> typeChanges;
    std::vector<QDate> dates;
};

// The Monday of this week is 30 September, so week layouts around this day cross a month's end.
const QDate kTuesday(2024, 10, 1);

} // namespace

TEST(PlannerWidget, IntervalChoosesTheLayout)
{
    struct Case {
        const char* name;
        PlannerViewType before;
        int days;
        PlannerViewType after;
        // Reports expected from SetInterval alone. Going to Day from Month or Week counts 0
        // although the type changes; only a switch to Month from another type is reported.
        size_t typeChanges;
        // Month shows whole weeks. Seven days from Tuesday 1 October end on Monday the 7th and
        // touch the Sunday weeks of 29 September and 6 October, hence 14; a year stops at 42.
        int shownDays;
    } cases[] = {
        {"one day from month", PlannerViewType::Month, 1, PlannerViewType::Day, 0, 1},
        {"three days side by side", PlannerViewType::Week, 3, PlannerViewType::Day, 0, 3},
        {"six days still side by side", PlannerViewType::Day, 6, PlannerViewType::Day, 0, 6},
        {"seven days", PlannerViewType::Day, 7, PlannerViewType::Month, 1, 14},
        {"eight days over two weeks", PlannerViewType::WorkWeek, 8, PlannerViewType::Month, 1, 14},
        {"ten days while in month", PlannerViewType::Month, 10, PlannerViewType::Month, 0, 14},
        {"a year: six weeks at a time", PlannerViewType::Day, 366, PlannerViewType::Month, 1, 42},
    };
    for (const Case& c : cases) {
        Planner p;
        // Starts far from October 2024, so SetInterval has to move the date as well as choose the
        // type.
        p.Show(c.before, QDate(2026, 1, 1));
        // Weekends are left uncompressed because compressed ones make weeks start on Monday
        // whatever firstDayOfWeek says; 0 is Sunday.
        p.widget.SetOptions([] { PlannerOptions o; o.month.compressWeekend = false; o.firstDayOfWeek = 0; return o; }());
        p.typeChanges.clear();
        // Both ends belong to the interval, so one day means that start and end are equal.
        p.widget.SetInterval(kTuesday, kTuesday.addDays(c.days - 1));
        EXPECT_EQ(p.widget.ViewType(), c.after) << c.name;
        EXPECT_EQ(p.typeChanges.size(), c.typeChanges) << c.name;
        EXPECT_EQ(p.widget.FirstShownDay().daysTo(p.widget.LastShownDay()) + 1, c.shownDays) << c.name;
        // Month begins on the Sunday before the interval, so the first shown day may be earlier
        // than the Tuesday.
        EXPECT_LE(p.widget.FirstShownDay(), kTuesday) << c.name;
    }
    Planner p;
    p.Show(PlannerViewType::Week, kTuesday);
    p.widget.SetInterval(kTuesday, kTuesday.addDays(-3)); // reversed: nothing
    EXPECT_EQ(p.widget.ViewType(), PlannerViewType::Week);
}

TEST(PlannerWidget, HitTestNamesWhatLiesUnderComputedPoints)
{
    for (PlannerViewType type : {PlannerViewType::Day, PlannerViewType::WorkWeek, PlannerViewType::Week, PlannerViewType::Month}) {
        Planner p;
        const int timed = p.Add(At(2024, 10, 1, 10), At(2024, 10, 1, 11), u"Review"_qs);
        const int allDay = p.Add(At(2024, 10, 1), At(2024, 10, 2), u"Holiday"_qs, true);
        p.Show(type, kTuesday);
        const PlannerLayout& layout = p.widget.Layout();
        const auto name = static_cast<int>(type);
        // The centre of each placed rectangle must lead back to its own row and day, which ties
        // the hit test to the geometry used for placing.
        for (int row : {timed, allDay}) {
            const PlannerPlacedItem* item = layout.FindItem(row);
            ASSERT_NE(item, nullptr) << name;
            const PlannerHit hit = p.widget.HitTest(item->rect.center());
            EXPECT_EQ(hit.area, PlannerArea::Appointment) << name;
            EXPECT_EQ(hit.row, row) << name;
            EXPECT_EQ(hit.day, kTuesday) << name;
        }
        const PlannerDayBox* box = p.Box(kTuesday);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(p.widget.HitTest(box->header.center()).area, PlannerArea::DayHeader) << name;
        if (layout.IsDayLayout()) {
            // The 15:00 slot, below the appointment.
            const int y = layout.grid.top() + (15 - layout.firstSlot) * layout.slotHeight + 2;
            const PlannerHit slot = p.widget.HitTest(QPoint(box->body.center().x(), y));
            EXPECT_EQ(slot.area, PlannerArea::TimeSlot) << name;
            EXPECT_EQ(slot.time, At(2024, 10, 1, 15)) << name;
            EXPECT_EQ(p.widget.HitTest(QPoint(2, y)).area, PlannerArea::TimeScale) << name;
        } else {
            // Close to the bottom edge, clear of the two appointments stacked from the top of the
            // cell.
            EXPECT_EQ(p.widget.HitTest(QPoint(box->body.center().x(), box->body.bottom() - 2)).area, PlannerArea::DayCell) << name;
        }
        if (type == PlannerViewType::Month) {
            EXPECT_EQ(p.widget.HitTest(layout.weekdayRow.center()).area, PlannerArea::WeekdayRow);
            // at(1) takes the second week, whose first day differs from the first shown day, so a
            // caption that always gave the layout's start would fail.
            const PlannerHit caption = p.widget.HitTest(layout.weekCaptions.at(1).rect.center());
            EXPECT_EQ(caption.area, PlannerArea::WeekCaption);
            EXPECT_EQ(caption.day, layout.weekCaptions.at(1).firstDay);
        } else {
            EXPECT_TRUE(layout.weekdayRow.isEmpty());
            EXPECT_TRUE(layout.weekCaptions.empty());
        }
    }
}

TEST(PlannerWidget, DoubleClickReportsThePointAndKeys)
{
    Planner p;
    p.Show(PlannerViewType::Month, kTuesday);
    std::vector<std::pair<Qt::KeyboardModifiers, QPoint>> clicks;
    p.widget.onDoubleClick = [&](Qt::KeyboardModifiers keys, const QPoint& point) { clicks.emplace_back(keys, point); };
    // The weekday row belongs to no day or appointment, yet the double click there must still be
    // reported, in the viewport coordinates it was sent with.
    const QPoint point = p.widget.Layout().weekdayRow.center();
    QTest::mouseDClick(p.widget.viewport(), Qt::LeftButton, Qt::ControlModifier, point);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].first, Qt::ControlModifier);
    EXPECT_EQ(clicks[0].second, point);
}

TEST(PlannerWidget, OverlappingAppointmentsShareTheWidth)
{
    Planner p;
    // The first two share the hour from 10 to 11 and must stand side by side; the third begins at
    // 13, meets neither and gets the whole column.
    const int a = p.Add(At(2024, 10, 1, 9), At(2024, 10, 1, 11));
    const int b = p.Add(At(2024, 10, 1, 10), At(2024, 10, 1, 12));
    const int c = p.Add(At(2024, 10, 1, 13), At(2024, 10, 1, 14));
    p.Show(PlannerViewType::Day, kTuesday);
    const QRect ra = p.Pieces(a).at(0)->rect, rb = p.Pieces(b).at(0)->rect, rc = p.Pieces(c).at(0)->rect;
    EXPECT_FALSE(ra.intersects(rb));
    // The 2 pixels here and the 4 below leave room for rounding and the gap between neighbours.
    EXPECT_NEAR(ra.width(), rb.width(), 2);
    EXPECT_GT(rc.width(), ra.width() + rb.width() - 4);
    EXPECT_LT(ra.top(), rb.top());
}

TEST(PlannerWidget, MultiDayAppointmentsSpanTheirDays)
{
    Planner p;
    const int trip = p.Add(At(2024, 10, 1, 10), At(2024, 10, 3, 12), u"Trip"_qs);
    p.widget.SetOptions([] { PlannerOptions o; o.month.compressWeekend = false; return o; }());
    for (PlannerViewType type : {PlannerViewType::WorkWeek, PlannerViewType::Week, PlannerViewType::Month}) {
        p.Show(type, kTuesday);
        const auto pieces = p.Pieces(trip);
        // Each day of the trip holds a piece; side by side days share one.
        for (int d = 0; d < 3; ++d) {
            // The day's column (the band lies above the day layouts' columns).
            QRect body = p.Box(kTuesday.addDays(d))->body;
            if (type == PlannerViewType::WorkWeek)
                body.setTop(0);
            EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const PlannerPlacedItem* piece) {
                return piece->band && piece->rect.intersects(body);
            })) << static_cast<int>(type) << d;
        }
        // Tuesday to Thursday lie in one row of the work week and of the month, so a single piece
        // with both true ends covers them. For Week the number of pieces is left open.
        if (type != PlannerViewType::Week) {
            ASSERT_EQ(pieces.size(), 1u) << static_cast<int>(type);
            EXPECT_FALSE(pieces[0]->continuesLeft);
            EXPECT_FALSE(pieces[0]->continuesRight);
        }
    }
}

TEST(PlannerWidget, DamagedTimesAreBoundedAndNeverDrawnWrong)
{
    Planner p;
    const int centuries = p.Add(At(1900, 1, 1), At(2200, 1, 1), u"Centuries"_qs);
    const int reversed = p.Add(At(2024, 10, 1, 14), At(2024, 9, 1, 9), u"Reversed"_qs);
    const int noStart = p.Add(QDateTime(), At(2024, 10, 1, 12), u"No start"_qs);
    p.widget.SetOptions([] { PlannerOptions o; o.month.compressWeekend = false; return o; }());
    p.Show(PlannerViewType::Month, kTuesday);
    const int weeks = static_cast<int>(p.widget.Layout().weekCaptions.size());
    const auto pieces = p.Pieces(centuries);
    EXPECT_EQ(static_cast<int>(pieces.size()), weeks); // one clipped piece per week row
    // The appointment began before and ends after every week shown, so each piece is cut on both
    // sides.
    for (const PlannerPlacedItem* piece : pieces)
        EXPECT_TRUE(piece->continuesLeft && piece->continuesRight);
    EXPECT_TRUE(p.Pieces(noStart).empty());

    // The month's pieces are not used past this point, as the switch to Day places everything
    // anew.
    p.Show(PlannerViewType::Day, kTuesday);
    const PlannerLayout& layout = p.widget.Layout();
    const auto point = p.Pieces(reversed);
    ASSERT_EQ(point.size(), 1u);
    EXPECT_NEAR(point[0]->rect.height(), layout.slotHeight, 3); // a point at its start
    // Hour 14 counted from the first visible slot, which again needs slots of one hour.
    const int y14 = layout.grid.top() + (14 - layout.firstSlot) * layout.slotHeight;
    EXPECT_NEAR(point[0]->rect.top(), y14, 2);
    EXPECT_TRUE(p.Pieces(noStart).empty());
    EXPECT_EQ(p.Pieces(centuries).size(), 1u); // in the all-day band
}

TEST(PlannerWidget, CompressedWeekendSharesOneColumn)
{
    Planner p;
    PlannerOptions o;
    o.firstDayOfWeek = 0;
    o.month.compressWeekend = true;
    p.widget.SetOptions(o);
    p.Show(PlannerViewType::Month, kTuesday);
    const PlannerLayout& compressed = p.widget.Layout();
    // Monday to Friday take five cells, and Saturday and Sunday share the sixth.
    ASSERT_EQ(compressed.weekdayCells.size(), 6u);
    EXPECT_EQ(compressed.weekdayCells.back().second, -1);
    // The Sunday start asked for above gives way, since the two weekend days must follow each
    // other to share the last column.
    EXPECT_EQ(compressed.FirstDay().dayOfWeek(), 1); // weeks start on Monday
    const PlannerDayBox* saturday = p.Box(QDate(2024, 10, 5));
    const PlannerDayBox* sunday = p.Box(QDate(2024, 10, 6));
    EXPECT_EQ(saturday->header.left(), sunday->header.left());
    EXPECT_LT(saturday->body.bottom(), sunday->header.top());

    o.month.compressWeekend = false;
    p.widget.SetOptions(o);
    const PlannerLayout& plain = p.widget.Layout();
    EXPECT_EQ(plain.weekdayCells.size(), 7u);
    // Qt numbers Sunday as 7, and the remainder turns that into the 0 used by firstDayOfWeek.
    EXPECT_EQ(plain.FirstDay().dayOfWeek() % 7, 0); // Sunday, the first day of the week
}

TEST(PlannerWidget, TimeScalesAndVisibleHoursSetTheSlots)
{
    // The index is the scale. Every length divides 60, so a day always holds a whole number of
    // slots: scale 3 gives 1440 / 15 = 96.
    const int minutes[] = {60, 30, 20, 15, 10, 6, 5, 4, 3, 2, 1};
    for (int scale = 0; scale <= 10; ++scale) {
        Planner p;
        p.Show(PlannerViewType::Day, kTuesday);
        p.widget.SetTimeScale(scale);
        EXPECT_EQ(p.widget.Layout().slotMinutes, minutes[scale]);
        EXPECT_EQ(p.widget.Layout().slotCount, 24 * 60 / minutes[scale]);
    }
    Planner p;
    p.Show(PlannerViewType::WorkWeek, kTuesday);
    p.widget.SetTimeScale(1);
    p.widget.SetVisibleHours(8, 17);
    // The closing hour counts in full: 8 to 17 covers ten hours, and two half-hour slots in each
    // make 20.
    EXPECT_EQ(p.widget.Layout().slotCount, 20);
    EXPECT_EQ(p.widget.Layout().days.size(), 5u);
    EXPECT_EQ(p.widget.Layout().FirstDay(), QDate(2024, 9, 30)); // Monday of the week
}

TEST(PlannerWidget, HomeScrollsToTheWorkingHours)
{
    // Only 300 pixels high, so the day's 24 hours don't fit and there is something to scroll.
    Planner p(600, 300);
    p.Show(PlannerViewType::Day, kTuesday);
    EXPECT_EQ(p.widget.Layout().firstSlot, 9); // a day layout opens on the working hours
    p.widget.verticalScrollBar()->setValue(0);
    EXPECT_EQ(p.widget.Layout().firstSlot, 0);
    QTest::keyClick(&p.widget, Qt::Key_Home);
    EXPECT_EQ(p.widget.Layout().firstSlot, 9);
}

TEST(PlannerWidget, FullDaysCountWhatDoesNotFit)
{
    Planner p(700, 400);
    // Thirty one-hour appointments starting a minute apart, all on one day and far more than a
    // month cell of this window can hold.
    for (int i = 0; i < 30; ++i)
        p.Add(At(2024, 10, 1, 8, i), At(2024, 10, 1, 9, i));
    p.Show(PlannerViewType::Month, kTuesday);
    const PlannerDayBox* box = p.Box(kTuesday);
    int shown = 0;
    for (const PlannerPlacedItem& item : p.widget.Layout().items)
        shown += item.day == kTuesday ? 1 : 0;
    EXPECT_GT(box->hidden, 0);
    // Each appointment is either placed or counted as hidden, never both and never neither.
    EXPECT_EQ(shown + box->hidden, 30);
    for (const PlannerPlacedItem& item : p.widget.Layout().items)
        EXPECT_TRUE(box->body.contains(item.rect)) << item.row;
}

TEST(PlannerWidget, ToolTipsFollowTheirSetting)
{
    Planner p;
    const int row = p.Add(At(2024, 10, 1, 9), At(2024, 10, 1, 10), u"Review"_qs);
    p.model.At(row)->m_strLocation = u"Room 4"_qs;
    p.widget.SetToolTips(PlannerToolTipsOff);
    EXPECT_TRUE(p.widget.ToolTipFor(row).isEmpty());
    p.widget.SetToolTips(PlannerToolTipsText);
    EXPECT_EQ(p.widget.ToolTipFor(row), u"Review"_qs);
    p.widget.SetToolTips(PlannerToolTipsFull);
    // Only contains is asked for, as the full tip may hold more than the text and the place.
    EXPECT_TRUE(p.widget.ToolTipFor(row).contains(u"Review\nRoom 4"_qs));
}

TEST(PlannerWidget, CopyCarriesTheArchiveForm)
{
    Planner p;
    const int row = p.Add(At(2024, 10, 1, 9), At(2024, 10, 1, 10), u"Review"_qs);
    std::unique_ptr<QMimeData> data(p.widget.MimeDataFor(row));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->text().startsWith(u"Review\t"_qs));
    PlannerArchive in(data->data(QString::fromLatin1(PlannerWidget::kMimeType)));
    // A number stands before the appointment in the copied data. It must be read first, or
    // Serialize would start at the wrong offset.
    EXPECT_GT(in.ReadUInt32(), 0u);
    PlannerAppointment copy;
    copy.Serialize(in);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(copy.m_strText, u"Review"_qs);
    EXPECT_EQ(copy.GetStart(), At(2024, 10, 1, 9));
}

TEST(PlannerWidget, TheDateIsReportedAsItMoves)
{
    Planner p;
    p.Show(PlannerViewType::Month, kTuesday);
    p.dates.clear();
    p.widget.setFocus();
    QTest::keyClick(&p.widget, Qt::Key_Right);
    ASSERT_FALSE(p.dates.empty());
    // In the month layout the right arrow moves a whole week, from 1 to 8 October. Looking at the
    // last entry allows more than one report for a key.
    EXPECT_EQ(p.dates.back(), kTuesday.addDays(7));
    p.widget.GoToday();
    EXPECT_EQ(p.dates.back(), QDate::currentDate());
}
