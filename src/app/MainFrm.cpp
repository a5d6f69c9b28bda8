#include "MainFrm.h"

#include "PstReadHelper.h"
#include "StringTable.h"

CMainFrame::CMainFrame()
{
    m_szRecoveredSuffix = CString::Load(IDS_RECOVERED).ToUtf16();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t /*link*/, int32_t yesNo)
{
    m_nMsgBoxResult = -1;
    const int32_t answer = m_pfnMessageBox ? m_pfnMessageBox(text, kind, okOnly, yesNo) : 1;
    // An OK-only box leaves -1; otherwise 1 for OK or Yes, 2 for Cancel or No.
    m_nMsgBoxResult = okOnly ? -1 : answer;
}

void CMainFrame::ResetMailbox()
{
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
    m_bPreviewMode = m_bTaskJournalPreviewWaiting = 0;
    m_bSkipAttachmentData = 1;
    m_nSaveFormat = -1;

    m_pszPendingLogFolder = nullptr;
    m_nFoundCount = 0;
    m_nCurrentItemKind = 0;
    m_nSearchPreviewIndex = -1;
    m_strTempProfileName.Empty();

    // Every index is released with everything it owns and left empty, whatever the format.
    m_scanUnicode = PstNodeIndex{};
    m_scanAnsi = PstNodeIndex{};
    m_advScanUnicode.Clear();
    m_advScanAnsi.Clear();

    m_nPstFormat = 0;
    m_bUnicode4kPages = 0;
    m_bStopRequested = 0;
    m_nMailCount = m_nContactCount = m_nAppointmentCount = m_nTaskCount = m_nJournalCount = m_nNoteCount = 0;
    m_nProgressTicks = 0;
}
