#include "FrameDialogs.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "AppDialogs.h"
#include "LogReportDialog.h"
#include "Shell.h"
#include "UpdateWizard.h"
#include "MainFrm.h"
#include "ProgressDlgs.h"
#include "SaveMsgEmlDlg.h"
#include "ScanFileDlgs.h"
#include "SearchOptionDlg.h"
#include "TraversePstFileDlg.h"

namespace {

std::vector<FrameDialogRunner>& MoreDialogs()
{
    static std::vector<FrameDialogRunner> runners;
    return runners;
}

template <class Dialog>
intptr_t Run(CMainFrame& frame)
{
    Dialog dialog(frame, AfxGetMainWnd());
    return dialog.DoModal();
}

} // namespace

intptr_t RunFrameDialog(CMainFrame& frame, const char* name)
{
    const std::string_view dialog = name ? name : "";
    if (dialog == CMainFrame::kSelectMailboxDialog)
        return CTraversePstFileDlg(frame.MailboxSelection(), AfxGetMainWnd()).DoModal();
    if (dialog == CMainFrame::kLoadScanDialog) {
        CLoadScanInformationList scans(frame);
        return CLoadScanInformationDlg(scans, AfxGetMainWnd()).DoModal();
    }
    if (dialog == CMainFrame::kSaveScanDialog)
        return CSaveScanInfoDlg(frame, frame.m_strScanSaveFolder, frame.m_strScanCopyPath, AfxGetMainWnd()).DoModal();
    if (dialog == CMainFrame::kLoadingDialog) {
        CShowProgressDlg loading(frame, frame, AfxGetMainWnd());
        loading.m_nItemCount = frame.m_nLoadingItemCount;
        return loading.DoModal();
    }
    if (dialog == CMainFrame::kFindMessageDialog)
        return CSearchOptionDlg(frame.FindMessage(), AfxGetMainWnd()).DoModal();
    if (dialog == CRecoverySummaryDlg::kName)
        return CRecoverySummaryDialog(frame.Request(), frame, frame, AfxGetMainWnd()).DoModal();
    if (dialog == CMainFrame::kLogReportDialog)
        return CLogReportDialog(frame.m_dlgLog, frame, frame, AfxGetMainWnd()).DoModal();
    if (dialog == CMainFrame::kUpdateWizardDialog)
        return RunUpdateWizard(frame, frame.m_pUpdateSheet);
    if (dialog == CMainFrame::kSaveMsgEmlDialog || dialog == CSaveMsgEmlDlg::kDoneModeName) {
        CSaveMsgEmlDlg exportDialog(frame, frame.m_pfnOpenDocument, AfxGetMainWnd());
        exportDialog.m_pItemRecord = frame.m_pSaveAsItem;
        exportDialog.m_bDoneMode = dialog == CSaveMsgEmlDlg::kDoneModeName ? 1 : 0;
        return exportDialog.DoModal();
    }
    for (const FrameDialogRunner runner : MoreDialogs()) {
        if (const intptr_t result = runner(frame, name))
            return result;
    }
    return 0;
}

void AddFrameDialogs(FrameDialogRunner runner)
{
    auto& runners = MoreDialogs();
    if (std::find(runners.begin(), runners.end(), runner) == runners.end())
        runners.push_back(runner);
}

void InstallFrameDialogs(CMainFrame& frame)
{
    frame.m_pfnModalDialog = [&frame](const char* name) { return RunFrameDialog(frame, name); };
    frame.m_pfnOpenDocument = [](const QString& path) { return ShellOpen(path); };
}
