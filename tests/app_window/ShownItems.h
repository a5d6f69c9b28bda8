#pragma once
// The items a module page's view of the program's own window shows.
#include "CalendarView.h"
#include "ContactFormView.h"
#include "GridViews.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "NotesListView.h"

namespace apptest {

// The rows, appointments, cards or notes the view of `modulePage` (kPageMail to kPageJournal) holds.
inline int ShownItems(CMainFrameWnd& window, int modulePage)
{
    switch (modulePage) {
    case kPageMail: return dynamic_cast<CMailView&>(*window.GetView(1)).Model().rowCount();
    case kPageCalendar: return dynamic_cast<CCalendarView&>(*window.GetView(3)).GetModel().Count();
    case kPageContacts: return dynamic_cast<CContactFormView&>(*window.GetView(4)).m_wndTiles.GetCount();
    case kPageTasks: return dynamic_cast<CTasksView&>(*window.GetView(5)).Model().rowCount();
    case kPageNotes: return dynamic_cast<CNotesListView&>(*window.GetView(6)).Model().rowCount();
    case kPageJournal: return dynamic_cast<CJournalView&>(*window.GetView(7)).Model().rowCount();
    default: return -1;
    }
}

} // namespace apptest
