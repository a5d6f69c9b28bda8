#pragma once
// What a preview (the reading pane, the preview dialogs) asks of the window that runs it: the
// session's temporary folder made, the code page of ANSI text, and the worker that reads its item
// again. The main frame answers it; a test answers it with a double of its own.
#include <cstdint>

#include "ItemRef.h"
#include "MessageBoxHost.h"
#include "SessionRoles.h"
#include "ViewState.h"
#include "WinTypes.h"

class CWnd;

class PreviewJobHost {
public:
    virtual ~PreviewJobHost() = default;

    // Makes the session's temporary folder (SourceFiles::m_szTempFolder), where previews put their files.
    virtual void CreateTempFolder() = 0;
    // The code page of the ANSI texts of the mailbox.
    virtual uint32_t LegacyCodePage() const = 0;
    // An appointment, task or journal entry read again on a worker, which sends `doneWnd`
    // `doneMessage` when it ends.
    virtual void StartItemPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage) = 0;
    // A mail found by Find Message read again on a worker for the preview `doneWnd`.
    virtual void StartFoundMailPreviewJob(const ItemNodeRef& node, CWnd* doneWnd, UINT doneMessage) = 0;
};

// What a preview reads and asks, as the frame hands it out (CMainFrame::Previews): the temporary
// folder of its files, the run flags and threads of its jobs, the frame's open previews, the job
// host and the message box of its attachments.
struct PreviewRecords {
    SourceFiles& files;
    RunState& run;
    ViewState& views;
    PreviewJobHost& jobs;
    MessageBoxHost& box;
};
