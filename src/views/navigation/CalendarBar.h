#pragma once
// The Calendar page of the navigation bar: a month calendar in which the user selects any set of
// days (a click, a Shift range, Ctrl toggling single days, or a drag), and below it the calendar
// folder pane. The first and last selected day are the range the calendar view shows; the days of
// the opened calendar folder's appointments are bold.
#include <QDate>
#include <functional>
#include <set>
#include <vector>

#include "FolderPanes.h"
#include "WidgetWnd.h"

class MonthGrid;

class CCalendarBar : public CWidgetWnd {
public:
    static constexpr int kMaxSelectedDays = 32767;

    virtual bool Create(CWnd* parent, UINT id);
    // The first day of the week, 0 Sunday to 6 Saturday: from the application's calendar options,
    // or from the user's locale when the option is -1.
    void ApplyFirstDayOfWeek(int32_t option);
    int GetFirstDayOfWeek() const;
    // The first day of the week that the locale's first day (0 Monday to 6 Sunday) gives.
    static int FirstDayFromLocale(int localeDay) { return (localeDay + 8) % 7; }

    // --- Selection
    std::vector<QDate> GetSelectedDays() const;
    void SelectDays(const std::vector<QDate>& days);
    void ClearSelection();
    // Called after every change of the selection.
    std::function<void()> m_onSelChanged;

    // --- Shown months and marked days
    void ShowMonth(const QDate& anyDay);
    QDate GetShownMonth() const;
    // Marks the days in bold where they fall inside the month shown.
    void SetMarkedDates(const std::vector<QDate>& days);
    // The days drawn bold now.
    std::vector<QDate> GetBoldDays() const;

    // The cell of a day of the shown month, in the calendar's coordinates (empty when not shown).
    QRect DayRect(const QDate& day) const;

private:
    MonthGrid* m_pGrid = nullptr;
};

class CCalendarBarDlg : public CWidgetWnd {
public:
    // `records` give the folder pane its lists; their host takes the selected days.
    bool Create(CWnd* parent, UINT id, std::optional<NavigationRecords> records);
    BOOL OnInitDialog();

    // The day selection cleared (one notification when there was one), the marked dates forgotten,
    // the folder pane's tasks removed.
    void Clear();
    // The selection changed: its first and last day go to the frame's document.
    LRESULT OnCalendarSelChanged();
    // Appends the dates (days since 30 December 1899) to the marked dates and marks them.
    void MarkDates(const std::vector<double>& dates);
    void ClearMarkedDates();
    const std::vector<double>& GetMarkedDates() const { return m_arrMarkedDates; }

    CCalendarBar& GetCalendar() { return m_wndCalendar; }
    CCalendarListBar& GetFolderPane() { return m_wndFolders; }

    // An automation date as a calendar day, and back.
    static QDate DayOf(double date);
    static double DateOf(const QDate& day);

private:
    std::optional<NavigationRecords> m_records;
    CCalendarBar m_wndCalendar;
    CCalendarListBar m_wndFolders;
    std::vector<double> m_arrMarkedDates;
};
