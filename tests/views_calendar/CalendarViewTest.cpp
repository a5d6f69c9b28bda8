// The calendar view over a calendar folder of the frame: where a fill opens, the days selected in
// the month calendar, the layout kept in the options, Today and Go To Date, double clicks through
// the preview seam, and the appointment's images, properties and archive form.
#include <QLocale>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>

#include "ItemOutputs.h"
#include "CalendarBar.h"
#include "CalendarView.h"
#include "GotoDayDialog.h"
#include "MainFrm.h"
#include "PlannerImages.h"
#include "QuorvanApp.h"

namespace {

// Hour and minute default to zero, so Ole(2012, 2, 2) is midnight at the start of that day. The
// result counts in days, which lets tests add fractions to it.
double Ole(int y, int m, int d, int h = 0, int min = 0)
{
    return PlannerAutomationDateOf(QDateTime(QDate(y, m, d), QTime(h, min)));
}

// Fixture with a live view over one calendar folder. The app, frame and view are declared ahead of
// the folder and nodes, and the constructor body joins them once all members exist, so a test
// needs to add records and then call FillAppointments.
struct Calendar {
    explicit Calendar(int viewType = 3)
    {
        // The layout is held twice, in the calendar options and in the app's setting. Both are set
        // before Create so that the view starts from one consistent value.
        app.m_calendarOptions.viewType = viewType;
        app.m_nCalendarView = viewType;
        view.Create(nullptr, 3);
        view.SetRecords(&frame.m_folderRecords, frame.Previews());
        GetWidget(&view)->resize(1000, 700);
        GetWidget(&view)->show();
        // The double-click tests aim at viewport points taken from the planner's layout, so the
        // window needs its size and must be on screen first. EXPECT is used because googletest's
        // fatal assertions can't be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(GetWidget(&view)));
        folder.nFolderKind = FOLDER_KIND_CALENDAR;
        folder.pItems = std::make_unique<FolderItems>();
        frame.m_folderRecords.m_pCurrentFolder = &folder;
        frame.m_nCurrentModule = kPageCalendar;
        // Records the node pointer in place of opening a preview, so a test can count the openings
        // and compare identities.
        view.m_pfnOpenPreview = [this](const ItemNodeRef& node) { previews.push_back(node.pNode); };
    }
    // An appointment of the folder; `withNode` false leaves it without a node reference.
    void Add(double start, double end, const char16_t* subject, int32_t recurring = 0, bool withNode = true)
    {
        RecoveredCalendarItem item;
        item.strSubject = CString(subject);
        item.start.dt = start;
        item.end.dt = end;
        // The record's nMark carries the recurrence here. It is not CAppointment::m_nMark: a
        // record added with 0 still gives an appointment whose m_nMark is 1.
        item.nMark = recurring;
        if (withNode)
            item.node.pNode = &nodes.emplace_back();
        folder.pItems->appointments.push_back(item);
    }
    PlannerWidget& planner() { return view.GetPlanner(); }
    // Double-clicks the viewport point.
    void DoubleClick(const QPoint& point) { QTest::mouseDClick(planner().viewport(), Qt::LeftButton, {}, point); }
    void SelectDays(const QDate& first, const QDate& last)
    {
        // Both ends go into the document before OnUpdate is called, because the view takes the
        // selection from there and needs the finished pair to judge its length.
        app.m_document.m_dtFirstSelected = DocumentDate{CCalendarBarDlg::DateOf(first), true};
        app.m_document.m_dtLastSelected = DocumentDate{CCalendarBarDlg::DateOf(last), true};
        view.OnUpdate();
    }

    CQuorvanTaldrinFennrawApp app;
    CMainFrame frame{&ItemOutputs::Instance()};
    CCalendarView view;
    itemsintreeview folder;
    // A deque, because emplace_back leaves references to existing elements valid. The records keep
    // raw pointers to these entries, and a growing vector would leave them dangling.
    std::deque<NodeEntry> nodes;
    std::vector<const NodeEntry*> previews;
};

} // namespace

TEST(CalendarView, FillOpensOnTheEarliestSetStart)
{
    // The earliest date is never simply the first entry where several are usable: 2004 stands
    // between 2009 and 2010, and in the second case 2009 comes last, after an unset 0.
    struct Case {
        const char* name;
        std::vector<double> starts;
        QDate expected; // invalid: today
    } cases[] = {
        {"three years", {Ole(2009, 3, 3, 10), Ole(2004, 1, 1, 9), Ole(2010, 5, 5, 8)}, QDate(2004, 1, 1)},
        {"first start not set", {0, Ole(2010, 5, 5, 8), Ole(2009, 3, 3, 10)}, QDate(2009, 3, 3)},
        {"invalid and out-of-range starts", {Ole(2012, 2, 2), std::nan(""), 1e12}, QDate(2012, 2, 2)},
        {"no start at all", {0, 0}, QDate()},
    };
    for (int type = 0; type <= 3; ++type) {
        for (const Case& c : cases) {
            // A fresh calendar for each pair of layout and case, so no date or layout left by an
            // earlier fill can satisfy the checks.
            Calendar k(type);
            // 0.05 of a day is 72 minutes. Adding it to NaN gives NaN again, so that record has
            // neither a usable start nor a usable end.
            for (double start : c.starts)
                k.Add(start, start + 0.05, u"Meeting");
            // Set beforehand so that the check below proves the fill clears the flag, not just
            // that it leaves it alone.
            k.app.m_document.SetModifiedFlag(TRUE);
            k.view.FillAppointments();
            EXPECT_EQ(k.planner().Date(), c.expected.isValid() ? c.expected : QDate::currentDate()) << c.name << type;
            EXPECT_EQ(static_cast<int>(k.planner().ViewType()), type) << c.name;
            // Records without a usable start are still loaded; they just don't take part in
            // choosing the date. The NaN and 1e12 case therefore counts three appointments.
            EXPECT_EQ(k.view.GetModel().Count(), static_cast<int>(c.starts.size())) << c.name;
            EXPECT_FALSE(k.app.m_document.IsModified()) << c.name;
        }
    }
}

TEST(CalendarView, AFolderWithoutAppointmentsLeavesThePlannerAsItWas)
{
    Calendar k(0);
    k.planner().SetDate(QDate(2020, 6, 1));
    // The folder stays current but has no item container. This differs from a folder whose records
    // have no start, where the fill moves the planner to today.
    k.folder.pItems.reset();
    k.view.FillAppointments();
    EXPECT_EQ(k.planner().Date(), QDate(2020, 6, 1));
    EXPECT_EQ(k.view.GetModel().Count(), 0);
}

TEST(CalendarView, SelectedDaysFollowTheOptionsLayoutOrShowAMonth)
{
    for (int type = 0; type <= 3; ++type) {
        Calendar k(type);
        // Three days keep the layout from the options. The checks ask just for the first selected
        // day to be in the shown range, since a narrow layout need not hold all three.
        k.SelectDays(QDate(2024, 10, 1), QDate(2024, 10, 3));
        EXPECT_EQ(static_cast<int>(k.planner().ViewType()), type) << "three days, options " << type;
        EXPECT_LE(k.planner().FirstShownDay(), QDate(2024, 10, 1));
        EXPECT_GE(k.planner().LastShownDay(), QDate(2024, 10, 1));

        // 1 to 8 October is eight days counting both ends, which turns every starting layout into
        // a month. Here both ends must be in the shown range.
        k.SelectDays(QDate(2024, 10, 1), QDate(2024, 10, 8));
        EXPECT_EQ(k.planner().ViewType(), PlannerViewType::Month) << "eight days, options " << type;
        EXPECT_LE(k.planner().FirstShownDay(), QDate(2024, 10, 1));
        EXPECT_GE(k.planner().LastShownDay(), QDate(2024, 10, 8));
        // The planner's own change of layout is kept in the options and the setting.
        EXPECT_EQ(k.app.m_calendarOptions.viewType, 3);
        EXPECT_EQ(k.app.m_nCalendarView, 3);
    }
}

TEST(CalendarView, AClearedSelectionLeavesThePlannerWhereItIs)
{
    Calendar k(3);
    k.planner().SetDate(QDate(2024, 10, 1));
    // The second member is still true, so the view has to recognise the cleared selection by the
    // zero value. Taken as a real date, zero would be 30 December 1899.
    k.app.m_document.m_dtFirstSelected = DocumentDate{0.0, true};
    k.app.m_document.m_dtLastSelected = DocumentDate{0.0, true};
    k.view.OnUpdate();
    EXPECT_EQ(k.planner().Date(), QDate(2024, 10, 1));
    EXPECT_EQ(k.planner().ViewType(), PlannerViewType::Month);
}

TEST(CalendarView, ViewCommandsSetTheLayoutAndTheSetting)
{
    Calendar k(3);
    // The command ids run in layout order, so id minus 2001 is the layout number: 2003 gives 2.
    // Reordering the enum or the ids breaks this mapping.
    for (UINT id : {2001u, 2002u, 2003u, 2004u}) {
        EXPECT_TRUE(k.view.OnCmdMsg(id));
        EXPECT_EQ(static_cast<UINT>(k.planner().ViewType()), id - 2001);
        EXPECT_EQ(k.app.m_nCalendarView, static_cast<int32_t>(id - 2001));
        EXPECT_EQ(k.app.m_calendarOptions.viewType, static_cast<int32_t>(id - 2001));
        // The four commands act as a radio group: after each switch the chosen id alone is
        // checked, while all four stay enabled.
        for (UINT other : {2001u, 2002u, 2003u, 2004u}) {
            CCmdUI ui(other);
            EXPECT_TRUE(k.view.OnUpdateCmdUI(&ui));
            EXPECT_EQ(ui.m_nCheck, other == id ? 1 : 0);
            EXPECT_TRUE(ui.m_bEnabled);
        }
    }
    // The enabled state depends on the frame's current module, so the same command is greyed once
    // the calendar is no longer the current page.
    k.frame.m_nCurrentModule = kPageMail;
    CCmdUI ui(2001);
    k.view.OnUpdateCmdUI(&ui);
    EXPECT_FALSE(ui.m_bEnabled);
    // A false result means the view did not handle the command, in contrast to the four layout ids
    // above.
    EXPECT_FALSE(k.view.OnCmdMsg(32784));
}

TEST(CalendarView, TypeChangeStoresTheLayoutAndAppliesTheOptions)
{
    Calendar k(0);
    // Display options are not indexed by layout number: the week layout is entry 1 here, while its
    // viewType is 2.
    k.app.m_calendarOptions.displayOptions[1].first = 1; // the week layout's clock icons
    // The handler is called directly with the old layout first and the new one second. The second
    // is what gets stored.
    k.view.OnTypeChanged(PlannerViewType::Day, PlannerViewType::Week);
    EXPECT_EQ(k.app.m_calendarOptions.viewType, 2);
    EXPECT_EQ(k.app.m_nCalendarView, 2);
    // Applying the options (as every calendar view gets them) follows the stored layout.
    k.view.ApplyOptions(k.app.m_calendarOptions, true);
    EXPECT_EQ(k.planner().ViewType(), PlannerViewType::Week);
    EXPECT_TRUE(k.planner().Options().week.clockIcons);
    EXPECT_EQ(k.planner().BackgroundColor(), QColor(255, 223, 134));
}

TEST(CalendarView, TodayIsGreyedOnTodayAndEnabledAfterGoToDate)
{
    Calendar k(3);
    // Builds a new CCmdUI on each call, so the answer reflects the planner's present date and not
    // an earlier update.
    const auto todayEnabled = [&k] {
        CCmdUI ui(32821);
        k.view.OnUpdateCmdUI(&ui);
        return ui.m_bEnabled;
    };
    k.view.OnCmdMsg(32821);
    EXPECT_EQ(k.planner().Date(), QDate::currentDate());
    EXPECT_FALSE(todayEnabled());

    // Stands in for the dialog: it leaves the chosen day in the frame, and its return value says
    // whether the choice was confirmed.
    k.view.m_pfnGoToDateDialog = [&k] {
        k.frame.m_dtGoToDate = Ole(2015, 7, 14);
        return true;
    };
    k.view.OnCmdMsg(33021);
    EXPECT_EQ(k.planner().Date(), QDate(2015, 7, 14));
    EXPECT_TRUE(todayEnabled());

    k.view.m_pfnGoToDateDialog = [&k] {
        // The date is written even though the dialog is cancelled, so the view must go by the
        // return value and not by a changed m_dtGoToDate.
        k.frame.m_dtGoToDate = Ole(2001, 1, 1);
        return false; // closed without OK: nothing changes
    };
    k.view.OnCmdMsg(33021);
    EXPECT_EQ(k.planner().Date(), QDate(2015, 7, 14));

    k.view.OnCmdMsg(32821);
    EXPECT_FALSE(todayEnabled());
}

TEST(CalendarView, FirstDayOfWeekFromOptionsOrLocale)
{
    // An option of -1 takes the day from the locale; other values are the day itself, counted from
    // Sunday as 0. Thus en_GB gives 1 for Monday and ar_EG 6 for Saturday. The last case shows
    // that 0 is a real choice which overrides the locale.
    struct Case {
        const char* locale;
        int32_t option;
        int expected;
    } cases[] = {
        {"en_US", -1, 0}, {"en_GB", -1, 1}, {"ar_EG", -1, 6}, {"en_US", 3, 3}, {"en_GB", 0, 0},
    };
    // The default locale is shared by the whole process, so it is kept here and put back after the
    // loop for the tests that follow.
    const QLocale saved;
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(FirstDayOfWeekFrom(c.option), c.expected) << c.locale << c.option;
        Calendar k(2);
        k.app.m_calendarOptions.firstDayOfWeek = c.option;
        k.view.ApplyOptions(k.app.m_calendarOptions, false);
        EXPECT_EQ(k.planner().FirstDayOfWeek(), c.expected) << c.locale << c.option;
    }
    QLocale::setDefault(saved);
}

TEST(CalendarView, DoubleClicksOpenThePreviewOnlyOnAnAppointmentWithANode)
{
    for (int type = 0; type <= 3; ++type) {
        Calendar k(type);
        k.Add(Ole(2024, 10, 1, 10), Ole(2024, 10, 1, 11), u"With node");
        k.Add(Ole(2024, 10, 1, 14), Ole(2024, 10, 1, 15), u"Without node", 0, false);
        k.view.FillAppointments();
        const PlannerLayout& layout = k.planner().Layout();
        // Items are found by their index in the order of the Add calls. The lookup comes after the
        // fill, which places them.
        const PlannerPlacedItem* withNode = layout.FindItem(0);
        const PlannerPlacedItem* withoutNode = layout.FindItem(1);
        ASSERT_TRUE(withNode && withoutNode) << type;

        // The appointment without a node is clicked first, while the list is still empty, so a
        // wrong opening can't be hidden by the right one.
        k.DoubleClick(withoutNode->rect.center());
        EXPECT_TRUE(k.previews.empty()) << type;
        k.DoubleClick(withNode->rect.center());
        ASSERT_EQ(k.previews.size(), 1u) << type;
        EXPECT_EQ(k.previews[0], &k.nodes[0]);

        // Free space opens nothing.
        const PlannerDayBox& box = layout.days.back();
        // Two pixels above the bottom of the last day's body, clear of the appointments.
        k.DoubleClick(QPoint(box.body.center().x(), box.body.bottom() - 2));
        k.DoubleClick(box.header.center());
        if (type == 3) {
            // The weekday names and a week caption, right beside an appointment, open nothing.
            k.DoubleClick(QPoint(withNode->rect.center().x(), layout.weekdayRow.center().y()));
            k.DoubleClick(QPoint(layout.weekBar.center().x(), withNode->rect.center().y()));
        }
        EXPECT_EQ(k.previews.size(), 1u) << type;
    }
}

TEST(CalendarView, AppointmentsShowTheirMarkAndRecurrence)
{
    Calendar k(3);
    k.Add(Ole(2024, 10, 1, 10), Ole(2024, 10, 1, 11), u"Single");
    k.Add(Ole(2024, 10, 2, 10), Ole(2024, 10, 2, 11), u"Weekly", 1);
    // Set on the stored record, and before the fill, because the appointment takes its location
    // from the record at that point.
    k.folder.pItems->appointments[1].strLocation = CString(u"Room 4");
    k.view.FillAppointments();
    const CAppointment* single = k.view.GetAppointment(0);
    const CAppointment* weekly = k.view.GetAppointment(1);
    EXPECT_EQ(single->Images(), (std::vector<int>{PlannerImageMarked}));
    EXPECT_EQ(weekly->Images(), (std::vector<int>{PlannerImageMarked, PlannerImageRecurring}));
    EXPECT_EQ(weekly->m_strLocation, u"Room 4"_qs);
    EXPECT_EQ(single->m_clrDuration, QColor(128, 0, 128));
    EXPECT_FALSE(single->m_clrBackground.isValid()); // the planner's default
    EXPECT_EQ(single->m_nMark, 1);
}

TEST(Appointment, MarkAndFlagKeepTheirImageOrder)
{
    // The steps build on one another, as they all act on the same appointment. Each images list is
    // the full expected state after its step.
    struct Step {
        char what; // 'm' mark, 'f' flag
        int32_t value;
        std::vector<int> images;
    };
    // The order is mark, flag, recurrence, whatever the order of the calls. Mark 1 shows 6, mark
    // -1 shows 7 in the same place, and 0 removes it: {6, 2, 3} becomes {7, 2, 3}. The last step
    // sets a flag that is already set and must not add a second 2.
    const std::vector<Step> steps = {
        {'m', 1, {6, 3}}, {'f', 1, {6, 2, 3}}, {'m', -1, {7, 2, 3}}, {'f', 0, {7, 3}},
        {'m', 0, {3}},    {'f', 1, {2, 3}},    {'m', 1, {6, 2, 3}},  {'f', 1, {6, 2, 3}},
    };
    CAppointment a;
    a.AddImage(PlannerImageRecurring);
    for (const Step& step : steps) {
        if (step.what == 'm')
            a.SetMark(step.value);
        else
            a.SetFlag(step.value);
        EXPECT_EQ(a.Images(), step.images) << step.what << step.value;
    }
}

TEST(Appointment, PropertiesAndArchiveRoundTrip)
{
    CAppointment a;
    a.SetInterval(QDateTime(QDate(2009, 3, 3), QTime(14, 5)), QDateTime(QDate(2009, 3, 3), QTime(15, 0)));
    a.m_strText = u"Review"_qs;
    a.m_strLocation = u"大阪支店 会議室B"_qs;
    a.m_strDetail = u"second"_qs;
    a.m_clrDuration = QColor(128, 0, 128);
    a.SetMark(-1);
    a.SetFlag(1);
    a.AddImage(PlannerImageRecurring);

    const PlannerProperties properties = a.GetProperties();
    EXPECT_EQ(properties.at(CAppointment::PropLocation).toString(), a.m_strLocation);
    EXPECT_EQ(properties.at(CAppointment::PropDetail).toString(), u"second"_qs);
    EXPECT_EQ(properties.at(CAppointment::PropMark).toInt(), -1);
    EXPECT_TRUE(properties.at(CAppointment::PropFlag).toBool());
    CAppointment b;
    b.SetProperties(properties);
    EXPECT_EQ(b.m_strLocation, a.m_strLocation);
    EXPECT_EQ(b.m_strText, a.m_strText);
    EXPECT_EQ(b.GetStart(), a.GetStart());
    // The recurrence image was added by hand and does not travel with the properties; 7 and 2 are
    // rebuilt from the mark and the flag.
    EXPECT_EQ(b.Images(), (std::vector<int>{7, 2}));
    // Properties missing from the map are left alone, so with no interval given the appointment
    // stays invalid.
    CAppointment partial; // only the flag
    partial.SetProperties({{CAppointment::PropFlag, true}});
    EXPECT_EQ(partial.Images(), (std::vector<int>{2}));
    EXPECT_FALSE(partial.IsValid());

    PlannerArchive out;
    a.Serialize(out);
    // After the planner's form: the two texts, then the mark and the flag.
    EXPECT_EQ(out.Bytes().right(8), QByteArray::fromHex("ffffffff01000000"));
    CAppointment c;
    PlannerArchive in(out.Bytes());
    c.Serialize(in);
    EXPECT_FALSE(in.Failed());
    // Reading must consume exactly what writing produced, so both directions of Serialize have to
    // change together.
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(c.m_strLocation, a.m_strLocation);
    EXPECT_EQ(c.m_strDetail, a.m_strDetail);
    EXPECT_EQ(c.m_nMark, -1);
    EXPECT_EQ(c.m_bFlag, 1);
    // Unlike the properties, the archive keeps the whole image list, including the recurrence
    // image.
    EXPECT_EQ(c.Images(), a.Images());
    EXPECT_EQ(c.GetEnd(), a.GetEnd());
}

TEST(GotoDayDialog, StartsOnTodayAndHandsItsDayToTheFrame)
{
    CQuorvanTaldrinFennrawApp app;
    CMainFrame frame{&ItemOutputs::Instance()};
    // The dialog is given a pointer to the frame's date and writes the accepted day through it, so
    // the frame has to outlive the dialog.
    CGotoDayDialog dialog(&frame.m_dtGoToDate);
    QDate shown;
    // Runs during DoModal in place of a user. It reads the picker before changing it, to catch the
    // initial day, and then sends IDOK to accept the new one.
    CDialog::SetModalHook([&](CDialog& d) {
        auto& self = static_cast<CGotoDayDialog&>(d);
        shown = self.m_picker.GetDate();
        EXPECT_EQ(self.GetDlgItem(CGotoDayDialog::IDC_DATE_LABEL), &self.m_label);
        const QFont font = GetWidget(&self.m_label)->font();
        EXPECT_TRUE(font.bold() && font.italic() && font.underline());
        EXPECT_EQ(font.pixelSize(), 30);
        self.m_picker.SetDate(QDate(2011, 11, 11));
        self.SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(shown, QDate::currentDate());
    EXPECT_EQ(dialog.m_dtDate, QDate(2011, 11, 11));
    // The frame holds the day as a date number while the dialog holds a QDate, so it is converted
    // back before comparing.
    EXPECT_EQ(CCalendarBarDlg::DayOf(frame.m_dtGoToDate), QDate(2011, 11, 11));
}
