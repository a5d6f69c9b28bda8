#include "MainFrm.h"

#include "EngineOutputs.h"
#include "MboxFile.h"
#include "PstReadHelper.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "StringTable.h"

CMainFrame::CMainFrame(EngineOutputs* outputs) : ScanSession(outputs)
{
    m_hNotifyWnd = GetSafeHwnd();
    m_szRecoveredSuffix = CString::Load(IDS_RECOVERED).ToUtf16();
    m_nThemeCommand = GetWorkspaceInt(kApplicationLookValue, 32809);
    m_moduleCountsTimer.setSingleShot(true);
    m_moduleCountsTimer.callOnTimeout([this] {
        if (m_pNavigationBar)
            m_pNavigationBar->UpdateCounts(GetModuleCounts());
    });
}

CMainFrame::~CMainFrame()
{
    // No job outlives the frame: each is stopped and waited for while the frame and its window are
    // whole, their sends answered meanwhile. A question asked now is answered No without a box, and
    // no dialog opens.
    m_pfnMessageBox = [](const CString&, int32_t, int32_t okOnly, int32_t) { return okOnly ? 1 : 2; };
    m_pfnModalDialog = nullptr;
    StopJobs();
    // The window parts go first: nothing of theirs reaches the frame while it is taken apart.
    m_pFrameWindow = nullptr;
    m_pStatusBar = nullptr;
    m_pOwnedWindow.reset();
    WipeO365Password();
}

void CMainFrame::ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t /*link*/, int32_t yesNo)
{
    // The box is modal on the user-interface thread; a worker that asks waits for the answer.
    RunOnWindowThread([&]() -> LRESULT {
        m_nMsgBoxResult = -1;
        const int32_t answer = m_pfnMessageBox ? m_pfnMessageBox(text, kind, okOnly, yesNo) : 1;
        // An OK-only box leaves -1; otherwise 1 for OK or Yes, 2 for Cancel or No.
        m_nMsgBoxResult = okOnly ? -1 : answer;
        return 0;
    });
}

intptr_t CMainFrame::RunModalDialog(const char* dialog)
{
    return RunOnWindowThread([&]() -> LRESULT { return m_pfnModalDialog ? m_pfnModalDialog(dialog) : 0; });
}

LRESULT CMainFrame::RunOnSessionThread(const std::function<LRESULT()>& call)
{
    return RunOnWindowThread(call);
}

void CMainFrame::AddScanLogFooter(const CString& timeText)
{
    m_dlgLog.AddScanHeaderOrFooter(CString(), CString(), timeText, 1);
}

void CMainFrame::ResetMailbox(MailboxReset what)
{
    // An Advance Scan that has just read its index keeps it, with the log and the format of its run.
    const bool keepAdvance = what == MailboxReset::KeepAdvanceIndex;
    if (!keepAdvance)
        m_arrLog.clear();
    // The temporary Outlook Express identity of a DBX save, when one is still registered, goes; the
    // user's "Last User ID" comes back, and the store folder and reservation file are let go. Only the
    // outputs the engines write through make them.
    if (EngineOutputs* outputs = Outputs())
        outputs->ReleaseSaveOutputs(*this);

    m_nCompactMode = -1;
    m_bEmptyDeletedItems = m_bEmptyJunkMail = m_bSplitDateOrSize = m_bFilterSave = 0;
    m_setSelectedAddresses.clear();
    m_bSplitByDate = m_bSplitByMailId = m_bSplitLastMonths = m_bSplitBetweenDates = m_bSplitBySize = 0;
    m_setAllAddresses.clear();
    m_bItemsLoaded = m_bSaveRunning = 0;
    m_hMsgBoxWnd = nullptr;
    m_bCanViewLog = m_bBusy = 0;
    m_pProgressThread = nullptr;
    m_pSecondThread = nullptr;
    m_bExitRequested = m_bCanSave = m_bCanFind = m_bCanSwitchPane = 0;
    m_bPreviewMode = m_bTaskJournalPreviewWaiting = m_bTaskJournalPreview = 0;
    m_bTreeSelection = 0;
    if (!keepAdvance)
        m_bUnicode4kPages = 0;
    m_nSaveFormat = -1;
    m_bSkipAttachmentData = 1;
    exportfiles::CloseMboxFile(m_nMboxFile);
    // The log-on of an Office 365 save is not kept beyond the mailbox it was given for.
    WipeO365Password();

    // The reading pane empties itself and deletes its temporary files.
    if (m_hReadingPane)
        ::SendMessage(m_hReadingPane, WM_CLEAR_READING_PANE);

    m_pszPendingLogFolder = nullptr;
    if (!keepAdvance)
        m_nFoundCount = 0;
    m_nCurrentItemKind = 0;
    m_nSearchPreviewIndex = -1;

    FreeFolderRecords();
    m_strTempProfileName.Empty();

    // Every index is released with everything it owns and left empty, whatever the format.
    m_scanUnicode = PstNodeIndex{};
    m_scanAnsi = PstNodeIndex{};
    if (!keepAdvance) {
        m_advScanUnicode.Clear();
        m_advScanAnsi.Clear();
        m_nPstFormat = 0;
    }
    m_bStopRequested = 0;
    m_nMailCount = m_nContactCount = m_nAppointmentCount = m_nTaskCount = m_nJournalCount = m_nNoteCount = 0;
    m_nProgressTicks = 0;
    m_moduleCountsTimer.stop();

    // The views return to their empty state.
    if (m_pNavigationBar)
        m_pNavigationBar->Reset();
    if (m_pScanListView)
        m_pScanListView->RemoveAllRows();
    if (m_pMailView)
        m_pMailView->RemoveAllRows();
    // The planner's appointments name nodes of the indexes released above.
    if (m_pModuleViews)
        m_pModuleViews->RemoveAllAppointments();
    if (CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp())
        app->m_calendarOptions.viewType = app->m_nCalendarView;

    if (m_pStatusBar) {
        m_pStatusBar->SetProgressPos(-1);
        m_pStatusBar->ShowProgress(false);
        m_pStatusBar->RecalcLayout();
        if (m_pStatusBar->HasSavePane()) {
            m_pStatusBar->ShowSavePane(false);
            m_pStatusBar->RecalcLayout();
        }
    }
}
