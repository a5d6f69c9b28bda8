// The frame's Log Report and Update Wizard commands.
#include "AppTexts.h"
#include "StringIds.h"
#include "AutoUpdater.h"
#include "MainFrm.h"
#include "QuorvanApp.h"

namespace {
} // namespace

void CMainFrame::OnViewLogReport()
{
    RunModalDialog(kLogReportDialog);
}

void CMainFrame::OnUpdateWizard()
{
    CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    if (!app)
        return;
    if (!app->m_pAutoUpdater)
        app->m_pAutoUpdater = std::make_unique<CAutoUpdater>(app);
    app->m_strUpdateInstaller = CString();
    RunModalDialog(kUpdateWizardDialog);
    if (app->m_strUpdateInstaller.IsEmpty() || app->m_bUpdateCancelled)
        return;

    // A verified installer: the close's clean-up without its questions, then the desktop opens the
    // installer where the user sees it, and the program ends.
    const CString installer = app->m_strUpdateInstaller;
    ReleaseSession();
    const bool opened = m_pfnOpenDocument && m_pfnOpenDocument(installer.q());
    if (!opened) {
        QString text = LoadAppText(IDS_OPEN_INSTALLER_YOURSELF).q();
        ShowMessage(CString(text.replace(QLatin1String("%s"), installer.q())), MB_KIND_INFORMATION, 1, 0, 0);
    }
    app->ReleaseInstanceLock();
    app->EndProcess(18, false);
}
