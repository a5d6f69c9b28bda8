#pragma once
// A recording stand-in for the module views that folder selections and folder panes fill: each call
// as a short text ("clear cards", "contacts <folder>"), and the calendar range updates counted.
#include <string>
#include <vector>

#include "FrameRecords.h"
#include "FrameViews.h"

class RecordingModuleViews : public IModuleViews {
public:
    void RemoveAllAppointments() override { calls.push_back("clear planner"); }
    void FillAppointments(const itemsintreeview& f) override { calls.push_back("appointments " + f.strName.ToUtf8()); }
    void RefreshContacts() override { calls.push_back("clear cards"); }
    void FillContacts(const itemsintreeview& f) override { calls.push_back("contacts " + f.strName.ToUtf8()); }
    void ResetTaskGrid() override { calls.push_back("clear tasks"); }
    void FillTasks(const itemsintreeview& f) override { calls.push_back("tasks " + f.strName.ToUtf8()); }
    void ResetJournalGrid() override { calls.push_back("clear journal"); }
    void FillEntries(const itemsintreeview& f) override { calls.push_back("journal " + f.strName.ToUtf8()); }
    void DeleteAllNotes() override { calls.push_back("clear notes"); }
    void FillNotes(const itemsintreeview& f) override { calls.push_back("notes " + f.strName.ToUtf8()); }
    void UpdateCalendarRange() override { ++rangeUpdates; }
    std::vector<std::string> calls;
    int rangeUpdates = 0;
};
