/*
 * Shows a folder's recovered appointments in a planner widget and keeps the widget, the
 * application's calendar options and the calendar commands in agreement. Create builds the widget
 * and hooks its callbacks, and OnInitialUpdate applies the options to it. SetRecords has to supply
 * the folders before FillAppointments can copy the current folder's items into the model and pick
 * the date to show. A view type chosen in the planner or by a command is written back to the
 * options, which OnUpdate later holds the planner to.
 */
#include "CalendarView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>

#include "CalendarBar.h"
#include "GotoDayDialog.h"
#include "FolderRecords.h"
#include "PlannerImages.h"
#include "PreviewDialogs.h"
#include "QuorvanApp.h"

namespace {

PlannerViewType ViewTypeOf(int32_t value)
{
    // Values out of range land on the nearest type: -1 becomes 0 and 7 becomes 3.
    return static_cast<PlannerViewType>(std::clamp(value, 0, 3));
}

} // namespace

int FirstDayOfWeekFrom(int32_t option)
{
    if (option >= 0 && option <= 6)
        return option;
    // Any option outside 0 to 6, such as -1, means the locale's day. Qt counts Monday as 1 and
    // Sunday as 7, so one is taken off to give 0 to 6.
    return CCalendarBar::FirstDayFromLocale(static_cast<int>(QLocale().firstDayOfWeek()) - 1);
}

PlannerOptions PlannerOptionsFrom(const CalendarOptions& options)
{
    PlannerOptions o;
    o.background = CCalendarView::kBackground;
    o.toolTips = options.scale;
    o.drawFlags = options.style < 0 ? 0u : static_cast<uint32_t>(options.style); // -1: the look's own
    o.firstDayOfWeek = FirstDayOfWeekFrom(options.firstDayOfWeek);
    o.workStart = options.workingHoursStart;
    o.workEnd = options.workingHoursEnd;
    o.firstHour = options.viewHoursStart;
    o.lastHour = options.viewHoursEnd;
    // The display pairs in order: the day layouts' time scale; the week's end times and clock
    // icons; the month's end times, clock icons and compressed weekend.
    const auto& d = options.displayOptions;
    o.timeScale = d[0].first;
    o.week = PlannerWeekFlags{d[0].second != 0, d[1].first != 0};
    o.month = PlannerMonthFlags{d[1].second != 0, d[2].first != 0, d[2].second != 0};
    return o;
}

QDateTime RecoveredTimeOf(const DateTimeValue& value)
{
    // A zero date counts as not set, and a non-zero status as not usable. Both give an invalid
    // QDateTime, which FillAppointments tests for.
    if (value.dt == 0 || value.status != 0)
        return {};
    return PlannerDateTimeFromAutomationDate(value.dt);
}

CCalendarView::CCalendarView() = default;
CCalendarView::~CCalendarView() = default;

bool CCalendarView::Create(CWnd* parent, UINT id)
{
    m_pPlanner = new PlannerWidget;
    m_pPlanner->setObjectName(QStringLiteral("CalendarView"));
    m_pPlanner->SetModel(&m_model);
    // The callbacks hold a bare pointer to this view, so the planner must not call them once the
    // view is gone.
    m_pPlanner->onDoubleClick = [this](Qt::KeyboardModifiers flags, const QPoint& point) { OnAppointmentDblClk(flags, point); };
    m_pPlanner->onTypeChanged = [this](PlannerViewType oldType, PlannerViewType newType) { OnTypeChanged(oldType, newType); };
    m_pPlanner->onDateChanged = [this](const QDate& date) {
        if (m_pfnShowMonth)
            m_pfnShowMonth(date);
    };
    AttachWidget(m_pPlanner, parent, id);
    return OnCreate() == 0;
}

int CCalendarView::OnCreate()
{
    const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    const CalendarOptions options = app ? app->m_calendarOptions : CalendarOptions{};
    // -1 leaves the planner's own first day for now; ApplyOptions later sets the locale's.
    if (options.firstDayOfWeek != -1)
        m_pPlanner->SetFirstDayOfWeek(FirstDayOfWeekFrom(options.firstDayOfWeek));
    // The planner is read-only by nature: appointments are selected and copied only.
    SetBackground();
    m_pPlanner->SetViewType(ViewTypeOf(options.viewType), true);
    return 0;
}

void CCalendarView::OnInitialUpdate()
{
    if (const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        ApplyOptions(app->m_calendarOptions, false);
    // sendEvent delivers the key before it returns, so the event can live on the stack.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(m_pPlanner, &home);
    SetBackground();
}

void CCalendarView::SetBackground()
{
    m_pPlanner->SetBackgroundColor(kBackground);
}

void CCalendarView::ApplyOptions(const CalendarOptions& options, bool redraw)
{
    PlannerWidget& planner = *m_pPlanner;
    planner.SetRedraw(false);
    // The type goes first, because the switch below reads it back to decide which display values
    // to take.
    if (planner.ViewType() != ViewTypeOf(options.viewType))
        planner.SetViewType(ViewTypeOf(options.viewType), false);
    const PlannerOptions wanted = PlannerOptionsFrom(options);
    // Starts from the planner's present options, so the other layouts keep theirs: in the week
    // layout only o.week changes, while o.timeScale and o.month stay as they were.
    PlannerOptions o = planner.Options();
    o.drawFlags = wanted.drawFlags;
    o.firstDayOfWeek = wanted.firstDayOfWeek;
    o.firstHour = wanted.firstHour;
    o.lastHour = wanted.lastHour;
    o.workStart = wanted.workStart;
    o.workEnd = wanted.workEnd;
    // Each layout takes its own display values.
    switch (planner.ViewType()) {
    case PlannerViewType::Day:
    case PlannerViewType::WorkWeek: o.timeScale = wanted.timeScale; break;
    case PlannerViewType::Week: o.week = wanted.week; break;
    case PlannerViewType::Month: o.month = wanted.month; break;
    }
    o.toolTips = wanted.toolTips;
    o.background = kBackground;
    planner.SetOptions(o);
    planner.SetRedraw(true);
    if (redraw)
        planner.Relayout();
}

CAppointment* CCalendarView::GetAppointment(int row) const
{
    // Gives null for an entry that is not a CAppointment, so callers have to test the result.
    return dynamic_cast<CAppointment*>(m_model.At(row));
}

void CCalendarView::RemoveAllAppointments()
{
    m_model.RemoveAll();
}

void CCalendarView::AddAppointment(RecoveredCalendarItem item)
{
    auto appointment = std::make_unique<CAppointment>();
    appointment->SetInterval(RecoveredTimeOf(item.start), RecoveredTimeOf(item.end));
    appointment->m_strText = item.strSubject.q();
    appointment->m_clrDuration = kDurationColor;
    appointment->SetMark(1);
    // The record's nMark does not set the appointment's mark, which is 1 for each recovered item;
    // it only decides whether the recurring image is added.
    if (item.nMark != 0)
        appointment->AddImage(PlannerImageRecurring, false);
    if (item.strLocation.q() != appointment->m_strLocation)
        appointment->m_strLocation = item.strLocation.q();
    // A double click opens a preview only through this node; without one HasItemNode is false and
    // nothing happens.
    appointment->m_pItemNode = item.node;
    m_model.Add(std::move(appointment));
}

void CCalendarView::SetRecords(const FolderRecords* folders, std::optional<PreviewRecords> previews)
{
    // Only the pointer is kept, so the folder records must live as long as this view may fill from
    // them. Null makes FillAppointments stop early.
    m_pFolders = folders;
    // Emptied and built anew instead of assigned, which asks only for a copy constructor of
    // PreviewRecords.
    m_previews.reset();
    if (previews)
        m_previews.emplace(*previews);
}

void CCalendarView::FillAppointments()
{
    // The current time serves until a valid start is found. Items are added to what the model
    // already holds, so RemoveAllAppointments has to come first when the folder changes.
    m_dtWorking = QDateTime::currentDateTime();
    const itemsintreeview* folder = m_pFolders ? m_pFolders->m_pCurrentFolder : nullptr;
    if (!folder || !folder->pItems)
        return;
    // The earliest start that is set and valid; damaged starts are drawn nowhere and ignored here.
    QDateTime earliest;
    for (const RecoveredCalendarItem& item : folder->pItems->appointments) {
        AddAppointment(item);
        const QDateTime start = RecoveredTimeOf(item.start);
        // With starts of invalid, 3 May and 1 May, the first is passed over, 3 May is taken and 1
        // May then replaces it.
        if (start.isValid() && (!earliest.isValid() || start < earliest))
            earliest = start;
    }
    if (earliest.isValid())
        m_dtWorking = earliest;
    const CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    m_pPlanner->SetViewType(ViewTypeOf(app ? app->m_calendarOptions.viewType : 3), false);
    m_pPlanner->SetDate(m_dtWorking.date(), false);
    m_pPlanner->Relayout();
    if (CQuorvanTaldrinFennrawApp* owner = AfxGetQuorvanApp())
        owner->m_document.SetModifiedFlag(FALSE);
}

void CCalendarView::OnAppointmentDblClk(Qt::KeyboardModifiers, const QPoint& point)
{
    const PlannerHit hit = m_pPlanner->HitTest(point);
    if (hit.area == PlannerArea::Nowhere)
        return;
    // The month's weekday names and week captions open nothing.
    if (m_pPlanner->ViewType() == PlannerViewType::Month &&
        (hit.area == PlannerArea::WeekdayRow || hit.area == PlannerArea::WeekCaption))
        return;
    const CAppointment* appointment = hit.area == PlannerArea::Appointment ? GetAppointment(hit.row) : nullptr;
    if (!appointment || !appointment->HasItemNode())
        return;
    // When a callback is set it takes the place of the modal dialog.
    if (m_pfnOpenPreview) {
        m_pfnOpenPreview(appointment->m_pItemNode);
        return;
    }
    CCalendarPreviewDlg dialog(m_previews);
    dialog.m_pItemNode = appointment->m_pItemNode;
    dialog.DoModal();
}

void CCalendarView::OnUpdate()
{
    CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    if (!app)
        return;
    const DocumentDate& first = app->m_document.m_dtFirstSelected;
    const DocumentDate& last = app->m_document.m_dtLastSelected;
    // The zero date is an empty selection (a cleared calendar): the planner stays where it is.
    if (first.valid && last.valid && first.value != 0 && last.value != 0)
        m_pPlanner->SetInterval(CCalendarBarDlg::DayOf(first.value), CCalendarBarDlg::DayOf(last.value));
    // Compared after the interval was set, so the options' type wins whatever type the planner has
    // by then.
    const PlannerViewType wanted = ViewTypeOf(app->m_calendarOptions.viewType);
    if (m_pPlanner->ViewType() != wanted)
        m_pPlanner->SetViewType(wanted, true);
}

void CCalendarView::OnTypeChanged(PlannerViewType, PlannerViewType newType)
{
    CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    if (!app)
        return;
    // Both copies of the type are stored before the call, so the options applied there already
    // agree with the planner.
    app->m_calendarOptions.viewType = static_cast<int32_t>(newType);
    app->m_nCalendarView = static_cast<int32_t>(newType);
    ApplyCalendarOptions(*app, 1);
}

bool CCalendarView::InCalendarModule() const
{
    // Also false while no preview records are set; OnGoToDate depends on this when it reads
    // m_previews at its end.
    return m_previews && m_previews->views.m_nCurrentModule == kPageCalendar;
}

void CCalendarView::OnViewType(UINT id)
{
    // The ids from ID_VIEW_DAY on must run in the order of the view types, as the distance is the
    // type: ID_VIEW_DAY itself gives 0. The radio test in OnUpdateViewType counts the same way.
    const auto type = static_cast<int32_t>(id - ID_VIEW_DAY);
    m_pPlanner->SetViewType(ViewTypeOf(type), true);
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp()) {
        app->m_nCalendarView = type;
        app->m_calendarOptions.viewType = type;
    }
}

void CCalendarView::OnUpdateViewType(CCmdUI* cmdUI)
{
    cmdUI->Enable(InCalendarModule());
    cmdUI->SetRadio(static_cast<int>(m_pPlanner->ViewType()) == static_cast<int>(cmdUI->m_nID - ID_VIEW_DAY));
}

void CCalendarView::OnToday()
{
    if (InCalendarModule())
        m_pPlanner->GoToday(true);
}

void CCalendarView::OnUpdateToday(CCmdUI* cmdUI)
{
    cmdUI->Enable(InCalendarModule() && m_pPlanner->Date() != QDate::currentDate());
}

void CCalendarView::OnGoToDate()
{
    if (!InCalendarModule())
        return;
    bool ok = false;
    // Whichever way is used must leave the chosen day in m_dtGoToDate, because the date is read
    // from there below.
    if (m_pfnGoToDateDialog) {
        ok = m_pfnGoToDateDialog();
    } else {
        CGotoDayDialog dialog(m_previews ? &m_previews->views.m_dtGoToDate : nullptr);
        ok = dialog.DoModal() == IDOK;
    }
    if (!ok)
        return;
    m_pPlanner->SetDate(CCalendarBarDlg::DayOf(m_previews->views.m_dtGoToDate), true);
}

void CCalendarView::OnUpdateGoToDate(CCmdUI* cmdUI)
{
    cmdUI->Enable(InCalendarModule());
}

bool CCalendarView::OnCmdMsg(UINT id)
{
    // True means the id belongs to this view, not that something changed: ID_TODAY outside the
    // calendar module does nothing and still returns true.
    switch (id) {
    case ID_VIEW_DAY:
    case ID_VIEW_WORK_WEEK:
    case ID_VIEW_WEEK:
    case ID_VIEW_MONTH: OnViewType(id); return true;
    case ID_TODAY: OnToday(); return true;
    case ID_GO_TO_DATE: OnGoToDate(); return true;
    default: return false;
    }
}

bool CCalendarView::OnUpdateCmdUI(CCmdUI* cmdUI)
{
    // Covers the same ids as OnCmdMsg; an id added to one switch needs its case in the other.
    switch (cmdUI->m_nID) {
    case ID_VIEW_DAY:
    case ID_VIEW_WORK_WEEK:
    case ID_VIEW_WEEK:
    case ID_VIEW_MONTH: OnUpdateViewType(cmdUI); return true;
    case ID_TODAY: OnUpdateToday(cmdUI); return true;
    case ID_GO_TO_DATE: OnUpdateGoToDate(cmdUI); return true;
    default: return false;
    }
}
