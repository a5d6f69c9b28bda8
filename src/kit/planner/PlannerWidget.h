#pragma once
// The planner control: the appointments of a model in a day, work-week, week or month layout,
// drawn with QPainter. It is read-only: appointments are selected and copied, never created, moved
// or edited. The caller hears of a double click, a change of layout made by the planner itself and
// each change of the days shown.
#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>

#include "PlannerLayout.h"
#include "PlannerModel.h"

class QMimeData;

class PlannerWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The clipboard format of copied appointments: their archive forms, each after its byte count.
    static constexpr const char* kMimeType = "application/x-planner-appointments";

    explicit PlannerWidget(QWidget* parent = nullptr);
    ~PlannerWidget() override;

    void SetModel(PlannerModel* model);
    PlannerModel* Model() const { return m_pModel; }

    // --- Options
    const PlannerOptions& Options() const { return m_options; }
    void SetOptions(const PlannerOptions& options);
    QColor BackgroundColor() const { return m_options.background; }
    void SetBackgroundColor(const QColor& color);
    int FirstDayOfWeek() const { return m_options.firstDayOfWeek; }
    void SetFirstDayOfWeek(int day); // 0 Sunday .. 6 Saturday
    void SetWorkingHours(double start, double end);
    void SetVisibleHours(int first, int last);
    void SetTimeScale(int scale); // 0..10
    void SetWeekFlags(const PlannerWeekFlags& flags);
    void SetMonthFlags(const PlannerMonthFlags& flags);
    void SetToolTips(int mode);
    void SetDrawFlags(uint32_t flags);

    // --- Layout and dates
    PlannerViewType ViewType() const { return m_type; }
    // Sets the layout; `redraw` false leaves the picture as it is until the next redraw. Does not
    // call onTypeChanged: the caller knows.
    void SetViewType(PlannerViewType type, bool redraw = true);
    // The current date: the day the layout shows or starts from.
    QDate Date() const { return m_date; }
    void SetDate(const QDate& day, bool redraw = true);
    void GoToday(bool redraw = true) { SetDate(QDate::currentDate(), redraw); }
    // Shows the days [first, last]: more than six days in the month layout (onTypeChanged is called
    // when the layout changes so), fewer side by side in the day layout. An invalid or reversed
    // interval does nothing.
    void SetInterval(const QDate& first, const QDate& last);
    QDate FirstShownDay();
    QDate LastShownDay();

    // Stops and resumes painting (true repaints at once).
    void SetRedraw(bool redraw);
    bool IsRedrawOn() const { return m_bRedraw; }
    // Lays the appointments out again now.
    void Relayout();
    // The layout for the widget's present size, brought up to date first.
    const PlannerLayout& Layout();
    // What lies under a point of the viewport.
    PlannerHit HitTest(const QPoint& viewportPoint);

    int SelectedRow() const { return m_nSelectedRow; }
    void SetSelectedRow(int row);
    // Copies the selected appointment to the clipboard: its text and its archive form.
    void Copy();
    // The copy's data for `row`: the text lines and the archive form.
    QMimeData* MimeDataFor(int row) const;
    // The text of an appointment's tool tip for the current tool-tip setting (empty: none).
    QString ToolTipFor(int row) const;

    // --- Callbacks
    std::function<void(PlannerViewType oldType, PlannerViewType newType)> onTypeChanged;
    std::function<void(Qt::KeyboardModifiers modifiers, const QPoint& viewportPoint)> onDoubleClick;
    std::function<void(const QDate& date)> onDateChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void Invalidate();
    void Refresh();
    void UpdateScrollBar();
    void MoveDays(int days);
    void ScrollToWorkingHours();
    PlannerLayoutInput MakeInput() const;

    void PaintDays(QPainter& p, const PlannerLayout& layout);
    void PaintBoxes(QPainter& p, const PlannerLayout& layout);
    void PaintItem(QPainter& p, const PlannerLayout& layout, const PlannerPlacedItem& item);
    QColor HeaderColor(const QDate& day) const;

    QPointer<PlannerModel> m_pModel;
    PlannerOptions m_options;
    PlannerViewType m_type = PlannerViewType::Month;
    QDate m_date = QDate::currentDate();
    int m_nIntervalDays = 0; // day layout: the days of a short interval shown side by side
    QDate m_monthFirst;      // month layout: the first day shown
    int m_nMonthWeeks = 5;
    int m_nFirstSlot = -1;   // day layouts: -1 until first scrolled to the working hours
    int m_nSelectedRow = -1;
    bool m_bRedraw = true;
    bool m_bDirty = true;
    bool m_bSettingScroll = false;
    PlannerLayout m_layout;
    QMetaObject::Connection m_connections[5];
};
