#pragma once
// Where the planner draws what: the day columns with their time slots and all-day band (day and
// work week), the day boxes (week and month), the month's weekday row and week bar, and each
// appointment's rectangles. Pure geometry over the model: the work is bounded by the days shown.
#include <QDate>
#include <QFontMetrics>
#include <QRect>
#include <vector>

#include "PlannerModel.h"
#include "PlannerTypes.h"

// What lies under a point of the planner.
enum class PlannerArea {
    Nowhere,
    Appointment,
    TimeSlot,   // a slot of a day column (day layouts)
    TimeScale,  // the hour captions at the left (day layouts)
    DayHeader,  // the caption of a day
    AllDayBand, // the band of all-day appointments (day layouts), outside any appointment
    DayCell,    // the free part of a day box (week and month)
    WeekdayRow, // the month's row of weekday names
    WeekCaption // a week's caption in the month's week bar
};

struct PlannerHit {
    PlannerArea area = PlannerArea::Nowhere;
    int row = -1;    // the model row of the appointment
    QDate day;       // the day under the point, or the first day of the week caption
    QDateTime time;  // the slot's start (time slots)
};

// Pixel sizes that the font gives.
struct PlannerMetrics {
    int lineHeight = 18;   // one appointment line
    int headerHeight = 22; // day captions and the weekday row
    int timeColumnWidth = 48;
    int weekBarWidth = 22;
    int slotHeight = 20;
    int imageSize = 14;

    static PlannerMetrics For(const QFontMetrics& fm);
};

struct PlannerLayoutInput {
    PlannerViewType type = PlannerViewType::Month;
    QDate firstDay;   // the first day shown
    int dayCount = 1; // day layouts: the days side by side; week and month: whole weeks
    QSize size;
    PlannerMetrics metrics;
    PlannerOptions options;
    int firstSlot = 0; // the first time slot shown (day layouts)
};

struct PlannerPlacedItem {
    int row = -1;
    QRect rect;
    QDate day;                 // the day of the piece (its first day for a band piece)
    bool band = false;         // drawn as a bar (all-day, multi-day)
    bool continuesLeft = false;  // began before this piece
    bool continuesRight = false; // goes on after it
};

struct PlannerDayBox {
    QDate day;
    QRect header;
    QRect body; // day layouts: the day's column of slots
    int hidden = 0; // week and month: appointments that did not fit
};

struct PlannerWeekCaption {
    QDate firstDay;
    QDate lastDay;
    QRect rect;
};

class PlannerLayout {
public:
    void Build(const PlannerLayoutInput& input, const PlannerModel& model);
    PlannerHit HitTest(const QPoint& point) const;

    // The item of `row` (its first piece), or null.
    const PlannerPlacedItem* FindItem(int row) const;
    // The days the layout covers, [first, last].
    QDate FirstDay() const { return m_input.firstDay; }
    QDate LastDay() const { return m_input.firstDay.addDays(m_input.dayCount - 1); }

    const PlannerLayoutInput& Input() const { return m_input; }
    bool IsDayLayout() const { return m_input.type == PlannerViewType::Day || m_input.type == PlannerViewType::WorkWeek; }

    std::vector<PlannerDayBox> days;
    std::vector<PlannerPlacedItem> items;
    // Day layouts
    QRect timeScale;
    QRect allDayBand;
    QRect grid;
    int slotCount = 0;
    int slotMinutes = 60;
    int slotHeight = 20; // at least the metrics' slot height
    int firstSlot = 0;
    int visibleSlots = 0;
    // Month
    QRect weekdayRow;
    std::vector<std::pair<QRect, int>> weekdayCells; // rectangle, weekday 0 Sunday .. 6, -1 for Sat/Sun
    QRect weekBar;
    std::vector<PlannerWeekCaption> weekCaptions;

private:
    void BuildDays(const PlannerModel& model);
    void BuildBoxes(const PlannerModel& model);
    // The slot time of a y coordinate in the grid.
    QDateTime TimeAt(const QDate& day, int y) const;

    PlannerLayoutInput m_input;
};
