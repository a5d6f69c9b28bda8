/*
 * Turns a dialog's name into a modal run of that dialog. RunFrameDialog compares the name with
 * those it knows, builds the match on the stack from the records, and returns its result; other
 * names go to the runners that AddFrameDialogs has collected. InstallFrameDialogs wraps this
 * lookup in the function object that the frame calls.
 */
#include "FrameDialogs.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "AppDialogs.h"
#include "LogReportDialog.h"
#include "Shell.h"
#include "UpdateWizard.h"
#include "SaveDialogHost.h"
#include "ScanSession.h"
#include "ProgressDlgs.h"
#include "SaveMsgEmlDlg.h"
#include "ScanFileDlgs.h"
#include "SearchOptionDlg.h"
#include "TraversePstFileDlg.h"

namespace {

std::vector<FrameDialogRunner>& MoreDialogs()
{
    // A static inside the function exists from its first use, so runners can be added even while
    // other units initialise their globals.
    static std::vector<FrameDialogRunner> runners;
    return runners;
}

} // namespace

intptr_t RunFrameDialog(const FrameDialogRecords& r, const char* name)
{
    using Names = FrameDialogNames;
    CWnd* const main = AfxGetMainWnd();
    const std::string_view dialog = name ? name : "";
    if (dialog == Names::kSelectMailboxDialog)
        return CTraversePstFileDlg(r.selection, main).DoModal();
    if (dialog == Names::kLoadScanDialog) {
        // Declared before the dialog that uses it, so it lives until DoModal has returned.
        CLoadScanInformationList scans(r.session, r.host);
        return CLoadScanInformationDlg(scans, main).DoModal();
    }
    if (dialog == Names::kSaveScanDialog)
        return CSaveScanInfoDlg(r.session, r.scanSaveFolder, r.scanCopyPath, main).DoModal();
    if (dialog == Names::kLoadingDialog) {
        CShowProgressDlg loading(r.session, r.loading, main);
        loading.m_nItemCount = r.loadingItemCount;
        return loading.DoModal();
    }
    if (dialog == Names::kFindMessageDialog)
        return CSearchOptionDlg(r.findMessage, main).DoModal();
    if (dialog == CRecoverySummaryDlg::kName)
        return CRecoverySummaryDialog(r.session.Request(), r.session, r.session, main).DoModal();
    if (dialog == Names::kLogReportDialog)
        return CLogReportDialog(r.log, r.session, r.host, main).DoModal();
    if (dialog == Names::kUpdateWizardDialog)
        return RunUpdateWizard(r.host, r.updateSheet);
    // Two names share this dialog; m_bDoneMode is the only setting that differs.
    if (dialog == Names::kSaveMsgEmlDialog || dialog == CSaveMsgEmlDlg::kDoneModeName) {
        CSaveMsgEmlDlg exportDialog(r.session, r.openDocument, main);
        exportDialog.m_pItemRecord = r.saveAsItem;
        exportDialog.m_bDoneMode = dialog == CSaveMsgEmlDlg::kDoneModeName ? 1 : 0;
        return exportDialog.DoModal();
    }
    // A result of 0 counts as "not mine" and the next runner is tried. Runners receive `name` as
    // it came, which may be null.
    for (const FrameDialogRunner runner : MoreDialogs()) {
        if (const intptr_t result = runner(r, name))
            return result;
    }
    return 0;
}

void AddFrameDialogs(FrameDialogRunner runner)
{
    auto& runners = MoreDialogs();
    // A runner added twice is kept once, or it would be asked again after giving 0.
    if (std::find(runners.begin(), runners.end(), runner) == runners.end())
        runners.push_back(runner);
}

void InstallFrameDialogs(std::function<intptr_t(const char*)>& modalDialog,
                         std::function<bool(const QString&)>& openDocument, const FrameDialogRecords& records)
{
    // The closure holds its own copy of the records, but whatever they refer to must outlive it.
    modalDialog = [records](const char* name) { return RunFrameDialog(records, name); };
    openDocument = [](const QString& path) { return ShellOpen(path); };
}
