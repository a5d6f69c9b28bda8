#pragma once
// The frame's state that its views share: the module page shown, the folder tree's selection, the
// reading pane and the preview windows that are open, and the views the frame drives. The main frame
// inherits it, so each field reads as frame.m_x; a view that reads or sets one of them takes this
// record, not the frame.
#include <atomic>
#include <cstdint>

#include "FrameViews.h"
#include "WinThread.h"
#include "WinTypes.h"

// The module pages (ModulePage) of the main window.
enum ModulePage : int32_t {
    kPageScanList = 0,
    kPageMail = 1,
    kPageCalendar = 2,
    kPageContacts = 3,
    kPageTasks = 4,
    kPageNotes = 5,
    kPageJournal = 6,
};

struct ViewState {
    int32_t m_nCurrentModule = kPageScanList;
    int32_t m_bTreeSelection = 0;  // the folder tree's click is what selected the folder
    int32_t m_bNavPageChanged = 0; // the navigation bar's page changed since the panes last filled

    // The task and journal preview: open, and the worker that reads its item.
    std::atomic<int32_t> m_bTaskJournalPreview{0};
    std::atomic<CWinThread*> m_pTaskJournalPreviewThread{nullptr};

    // The views the frame drives (null: not shown).
    IScanListView* m_pScanListView = nullptr;
    IMailView* m_pMailView = nullptr;
    IModuleViews* m_pModuleViews = nullptr;
    // The reading pane and the open preview windows.
    HWND m_hReadingPane = nullptr;
    HWND m_hCalendarPreview = nullptr;
    HWND m_hTaskJournalPreview = nullptr;
    HTREEITEM m_hSelectedTreeItem = nullptr; // the folder tree's selection
    double m_dtGoToDate = 0.0; // the day chosen in Go To Date (days since 30 December 1899)
};
