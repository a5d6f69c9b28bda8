#pragma once
// The grids in the main window's view slots: 0 the scan list, 1 the mail grid, 5 the task list and
// 7 the journal list, each attached to the records it serves (the frame's scan list and mail view).
#include "GridViews.h"

CWnd* AttachGridView(CScanListFormView* view, const GridRecords& records);
CWnd* AttachGridView(CMailView* view, const GridRecords& records);
CWnd* AttachGridView(CTaskJournalViewBase* view, const GridRecords& records);

// Makes the grid of view slot `id` in the splitter; null for a slot that holds no grid.
template <class Splitter>
CWnd* CreateGridView(Splitter& splitter, const GridRecords& records, UINT id)
{
    switch (id) {
    case 0: return AttachGridView(splitter.template CreateView<CScanListFormView>(id), records);
    case 1: return AttachGridView(splitter.template CreateView<CMailView>(id), records);
    case 5: return AttachGridView(splitter.template CreateView<CTasksView>(id), records);
    case 7: return AttachGridView(splitter.template CreateView<CJournalView>(id), records);
    default: return nullptr;
    }
}
