#pragma once
// The grids in the main window's view slots: 0 the scan list, 1 the mail grid, 5 the task list and
// 7 the journal list, each attached to the frame it serves (the frame's scan list and mail view).
#include "GridViews.h"

CWnd* AttachGridView(CScanListFormView* view, CMainFrame& frame);
CWnd* AttachGridView(CMailView* view, CMainFrame& frame);
CWnd* AttachGridView(CTaskJournalViewBase* view, CMainFrame& frame);

// Makes the grid of view slot `id` in the splitter; null for a slot that holds no grid.
template <class Splitter>
CWnd* CreateGridView(Splitter& splitter, CMainFrame& frame, UINT id)
{
    switch (id) {
    case 0: return AttachGridView(splitter.template CreateView<CScanListFormView>(id), frame);
    case 1: return AttachGridView(splitter.template CreateView<CMailView>(id), frame);
    case 5: return AttachGridView(splitter.template CreateView<CTasksView>(id), frame);
    case 7: return AttachGridView(splitter.template CreateView<CJournalView>(id), frame);
    default: return nullptr;
    }
}
