// Save Deleted Items: the checks before a save, the Save Options dialog that fills the save request,
// the save progress dialog that runs the save on a worker, and the notice of where the items went.
// Each refusal ends the command after its message, before any dialog or worker.
#include <QFileInfo>
#include <algorithm>

#include "AppDialogs.h"
#include "MainFrm.h"
#include "OversizeRule.h"
#include "RdoWrappers.h"
#include "StringTable.h"
#include "WorkerThreads.h"

namespace {

// The export dialog in its finished form: "Selected messages saved successfully." and the folder link,
// or what the save did and the list of what it did not save.
constexpr const char* kFilesSavedDialog = "CSaveMsgEmlDlg.done";

// The leading number of a version text ("16.0.0.0" -> 16); 0 without one.
int MajorVersion(const CString& version)
{
    const QString text = version.q().trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && digits < 9 && text[digits].isDigit())
        ++digits;
    return digits == 0 ? 0 : text.left(digits).toInt();
}

// The size of a file; -1 when it is not a readable file.
int64_t ReadableFileSize(const CString& path)
{
    const QFileInfo info(path.q());
    return info.isFile() && info.isReadable() ? info.size() : -1;
}

} // namespace

BOOL CMainFrame::ReadOutlookVersion()
{
    m_bOutlookUnicodeOk = 0;
    m_strOutlookVersion.Empty();
    COutlookApplication outlook;
    if (!outlook.CreateDispatch(CString(u"Outlook.Application"))) {
        ShowMessage(CString::Load(IDS_OUTLOOK_NOT_INSTALLED), MB_KIND_ERROR, 1, 0, 0);
        return FALSE;
    }
    CString version;
    try {
        version = outlook.GetVersion();
    } catch (CException* e) {
        e->Delete();
    }
    outlook.ReleaseDispatch();
    m_strOutlookVersion = version;
    // Outlook 2000 and 2002 cannot write Unicode mailboxes.
    const int major = MajorVersion(version);
    m_bOutlookUnicodeOk = major == 9 || major == 10 ? 0 : 1;
    return TRUE;
}

void CMainFrame::OnSaveDeletedItems()
{
    if (!SaveCanStart())
        return;

    // From here to its notice the request is the user's. A mail still being read for the reading pane
    // is read to its end first (its job's end forgets the save format), and no new one, nor a
    // selection posted meanwhile, starts until the notice is closed.
    AfxPumpUntil([this] { return !m_bSecondThreadRunning; });
    m_bSaveBeingMade = 1;
    const struct SaveBeingMade {
        std::atomic<int32_t>& flag;
        ~SaveBeingMade() { flag = 0; }
    } saveBeingMade{m_bSaveBeingMade};

    if (!AskSaveRequest())
        return;
    PrepareSaveRun();
    // Nor does a list of the grid still being filled run under the save: its end gives the commands
    // back and lowers the busy flag.
    AfxPumpUntil([this] { return !m_bSecondThreadRunning; });
    RunModalDialog(kSaveProgressDialog);
    // The save wiped the password at its log-on; a save that never reached the log-on leaves none
    // behind either.
    WipeO365Password();
    NoteSaveOutcome();
    if (!m_bSaveRan) {
        m_nSaveFormat = -1;
        return;
    }
    ShowSaveNotice();
    m_nSaveFormat = -1;
}

bool CMainFrame::SaveCanStart()
{
    const int32_t rootState = m_folderRecords.GetCheckState(m_hTreeRoot);
    if (rootState != FolderRecords::kChecked && rootState != FolderRecords::kPartlyChecked) {
        ShowMessage(CString::Load(IDS_SELECT_FOLDER_TO_SAVE), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    m_bSkipAttachmentData = 0;
    if (!m_bCanSave || m_bSaveRunning || m_nPstFormat == 0)
        return false;
    // A load that put nothing into the views leaves nothing to save: an empty store under the notice
    // of a save would say that something was.
    if (m_bItemsLoaded && LoadedItemCount() == 0) {
        ShowMessage(CString::Load(IDS_NOTHING_TO_SAVE), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    if (!CheckScanIndex())
        return false;
    if (IsOutlookWindowOpen()) {
        ShowMessage(CString::Load(IDS_OUTLOOK_OPEN), MB_KIND_INFORMATION, 1, 0, 0);
        return false;
    }
    return ReadOutlookVersion() != FALSE;
}

bool CMainFrame::AskSaveRequest()
{
    // A new request: the options of the last save do not carry over.
    m_bSaveRan = 1;
    StartNewRequest();
    m_nMsgBoxResult = -1;

    RunModalDialog(kSaveOptionsDialog);
    if (m_nMsgBoxResult == 2 || m_nSaveFormat == -1) {
        // Closed with its close box (or never shown): nothing is saved.
        m_nMsgBoxResult = -1;
        m_nSaveFormat = -1;
        return false;
    }

    // Outlook 2000 and 2002 write ANSI mailboxes, which end at 2 GB.
    if (!m_bOutlookUnicodeOk && IsPstFormat(SaveFormatOf(m_nSaveFormat))) {
        const int64_t size = ReadableFileSize(m_strSourcePath);
        if (size < 0) {
            m_nSaveFormat = -1;
            return false;
        }
        if (NeedsOversizeWarning(m_nSaveFormat, size, m_strOutlookVersion)) {
            m_bOversizeContinue = 1; // the warning's answer; without the warning the save goes on
            RunModalDialog(kOversizeDialog);
            if (!m_bOversizeContinue) {
                m_bScanStarted = 0;
                m_nSaveFormat = -1;
                return false;
            }
        }
    }
    return true;
}

void CMainFrame::PrepareSaveRun()
{
    m_nMsgBoxResult = -1;
    m_bProgressThreadRunning = 0;
    m_bStopRequested = 0;
    m_bPartialSave = 0;
    m_nItemsToSave = 0;
    m_arrSaveNotes.clear();
    m_saveReport.Clear();
    if (m_folderRecords.GetCheckState(m_hTreeRoot) == FolderRecords::kPartlyChecked) {
        m_bPartialSave = 1;
        CountItemsToSave();
    }
}

void CMainFrame::NoteSaveOutcome()
{
    // The notice lists every item the save did not save, with its folder and step, then every item it
    // did not reach; its first lines say how many and how the save ended (the stop, which the walk
    // records as a step of its own, or the error). The Log Report gets a row for each item not saved,
    // one for the items not reached, and why the save ended early.
    const CString stopped(res::FindString(IDS_SAVE_STOPPED));
    for (const SaveFailureRow& row : m_saveReport.failures) {
        if (row.strSubject.IsEmpty() && row.strFolder.IsEmpty()) {
            if (row.strStep != stopped)
                m_arrSaveNotes.push_back(row.strStep);
            continue;
        }
        m_arrSaveNotes.push_back(CString(res::FindString(IDS_NOT_SAVED_STATUS)) + u": " + row.strSubject + u" [" + row.strFolder +
                                 u"] " + row.strStep +
                                 (row.strReason.IsEmpty() ? CString() : CString(u": ") + row.strReason));
        m_dlgLog.AddNotSavedEntry(row.strSubject, row.strFolder, row.strStep, row.strReason);
    }
    for (const SaveFailureRow& row : m_saveReport.unreached)
        m_arrSaveNotes.push_back(CString(res::FindString(IDS_NOT_REACHED_STATUS)) + u": " + row.strSubject + u" [" +
                                 row.strFolder + u"]");
    if (const int32_t unreached = m_saveReport.Totals().nNotReached; unreached > 0 && m_bSaveRan) {
        QString text = CString::Load(IDS_ITEMS_NOT_REACHED).q();
        text.replace(QStringLiteral("%d"), QString::number(unreached));
        m_dlgLog.AddEndNote(IDS_LOG_SAVE_NOTE, CString(text));
    }
    if (!m_saveReport.strError.IsEmpty() && m_bSaveRan)
        m_dlgLog.AddEndNote(IDS_LOG_SAVE_NOTE, m_saveReport.strError);
}

void CMainFrame::ShowSaveNotice()
{
    // The saved folders are unchecked, so a further save needs a new choice.
    if (!(SaveFormatOf(m_nSaveFormat) == SaveFormat::Office365 && !m_bOffice365Done)) {
        if (m_pfnToggleTreeCheck) {
            m_pfnToggleTreeCheck(m_hTreeRoot);
        } else {
            m_folderRecords.SetCheckState(m_hTreeRoot, FolderRecords::kUnchecked);
            for (size_t row = 0; row < m_folderRecords.FolderCount(); ++row)
                m_folderRecords.SetCheckState(m_folderRecords.FolderAt(row).hTreeItem, FolderRecords::kUnchecked);
        }
    }

    if (IsPstFormat(SaveFormatOf(m_nSaveFormat))) {
        if (ReadableFileSize(m_strDestPstPath) >= 0)
            RunModalDialog(kPstSavedDialog);
    } else if (SaveFormatOf(m_nSaveFormat) == SaveFormat::Office365) {
        if (m_bOffice365Done)
            RunModalDialog(CRecoverySummaryDlg::kName);
    } else {
        // The export dialog's finished form, with what was not saved when the save left items out.
        RunModalDialog(kFilesSavedDialog);
    }
}

bool NeedsOversizeWarning(int32_t saveFormat, int64_t size, const CString& outlookVersion)
{
    if (!IsPstFormat(SaveFormatOf(saveFormat)))
        return false;
    bool ok = false;
    const int major = outlookVersion.q().section(u'.', 0, 0).trimmed().toInt(&ok);
    if (!ok || major >= 11)
        return false;
    constexpr int64_t kGigabyte = int64_t{1} << 30;
    return size >= kGigabyte && static_cast<double>(size) / static_cast<double>(kGigabyte) >= 1.9;
}
