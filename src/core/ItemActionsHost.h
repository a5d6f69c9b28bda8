#pragma once
// What the item grids ask of the frame for a row: its mail read for the reading pane, and its export
// in one of the Save As formats. The main frame answers it; a test answers it with a double of its own.
#include <cstdint>

#include "FolderRecords.h"
#include "FrameRecords.h"
#include "ItemRef.h"
#include "SessionRoles.h"
#include "ViewState.h"

class ItemActionsHost {
public:
    virtual ~ItemActionsHost() = default;

    // A row selected in the mail grid: a mail is read again for the reading pane, a text-only row
    // shows its summary at once.
    virtual void OnItemSelected(const FrameMailNode* row) = 0;
    // Saves one mail as MSG (1), EML (2), RTF (3), HTML (4) or PDF (5).
    virtual void SaveSelectedItems(const ItemRef* item, int32_t format) = 0;
};

// What a grid reads and asks, as the frame hands it out (CMainFrame::Grids): the folder records its
// rows point at, the worker it waits for, the views it registers with and the reading pane it
// empties, and the frame's actions on a row.
struct GridRecords {
    FolderRecords& folders;
    RunState& run;
    ViewState& views;
    ItemActionsHost& actions;
};
