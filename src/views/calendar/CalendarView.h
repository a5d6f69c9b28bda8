#pragma once
// The calendar module (view 3 of the splitter): a read-only planner of the selected calendar
// folder's recovered appointments in a day, work-week, week or month layout. The ribbon's Day, Work
// Week, Week and Month, Today and Go To Date reach it through OnCmdMsg; the navigation bar's month
// calendar follows its date, and its selection sets the days shown (OnUpdate).
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "Appointment.h"
#include "CmdUI.h"
#include "PlannerWidget.h"
#include "PreviewJobHost.h"
#include "StagingRecords.h"
#include "WidgetWnd.h"

class FolderRecords;
struct CalendarOptions;

// The planner options of the application's calendar option block.
PlannerOptions PlannerOptionsFrom(const CalendarOptions& options);
// 0 Sunday .. 6 Saturday: the option, or the user's locale when it is outside 0..6.
int FirstDayOfWeekFrom(int32_t option);
// A recovered time as a wall-clock time: invalid when it is not set (0) or not valid.
QDateTime RecoveredTimeOf(const DateTimeValue& value);

class CCalendarView : public CWidgetWnd {
public:
    enum : UINT { ID_VIEW_DAY = 2001, ID_VIEW_WORK_WEEK = 2002, ID_VIEW_WEEK = 2003, ID_VIEW_MONTH = 2004,
                  ID_TODAY = 32821, ID_GO_TO_DATE = 33021 };
    // The planner's background for the view's whole life: RGB 255, 223, 134.
    static inline const QColor kBackground = QColor(255, 223, 134);
    // The duration bar of every recovered appointment: RGB 128, 0, 128.
    static inline const QColor kDurationColor = QColor(128, 0, 128);

    CCalendarView();
    ~CCalendarView() override;

    // Makes the planner in `parent` and runs OnCreate.
    bool Create(CWnd* parent, UINT id);
    // The folder records whose current folder the fill shows, and what the appointment preview reads
    // (its view state also says which module page is shown).
    void SetRecords(const FolderRecords* folders, std::optional<PreviewRecords> previews);

    int OnCreate();
    void OnInitialUpdate();
    // The document's selected days become the days shown; then the options' layout is restored.
    void OnUpdate();
    void ApplyOptions(const CalendarOptions& options, bool redraw);
    // Fills the planner from the current folder and moves it to the earliest start.
    void FillAppointments();
    void AddAppointment(RecoveredCalendarItem item);
    void RemoveAllAppointments();

    // The planner's hooks.
    void OnAppointmentDblClk(Qt::KeyboardModifiers flags, const QPoint& point);
    void OnTypeChanged(PlannerViewType oldType, PlannerViewType newType);

    // Commands and their enable rules.
    void OnViewType(UINT id);
    void OnUpdateViewType(CCmdUI* cmdUI);
    void OnToday();
    void OnUpdateToday(CCmdUI* cmdUI);
    void OnGoToDate();
    void OnUpdateGoToDate(CCmdUI* cmdUI);
    // The view's part of the command route: true when the command is the view's.
    bool OnCmdMsg(UINT id);
    bool OnUpdateCmdUI(CCmdUI* cmdUI);

    PlannerWidget& GetPlanner() const { return *m_pPlanner; }
    PlannerModel& GetModel() { return m_model; }
    CAppointment* GetAppointment(int row) const;
    const QDateTime& GetWorkingDate() const { return m_dtWorking; }

    // --- Seams (tests record them; by default the dialogs run)
    // Opens the preview of a recovered appointment.
    std::function<void(const ItemNodeRef& node)> m_pfnOpenPreview;
    // Runs Go To Date; true when it ended with OK (the frame's go-to date is then set).
    std::function<bool()> m_pfnGoToDateDialog;
    // The month calendar follows the planner's date.
    std::function<void(const QDate& date)> m_pfnShowMonth;

private:
    bool InCalendarModule() const;
    void SetBackground();

    const FolderRecords* m_pFolders = nullptr;
    std::optional<PreviewRecords> m_previews;
    PlannerWidget* m_pPlanner = nullptr;
    PlannerModel m_model;
    QDateTime m_dtWorking; // the working date of a fill
};
