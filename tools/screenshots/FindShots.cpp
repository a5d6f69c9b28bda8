// screenshots: the Find Message dialog after a search of the loaded sample mails, with its hits
// listed and the first one selected.
#include "RecoverySession.h"
#include "SearchOptionDlg.h"
#include "Shots.h"
#include "WinThread.h"

namespace {

QImage FindWithHitsShot(RecoverySession& session)
{
    QImage picture;
    CSearchOptionDlg dialog(session.Frame().FindMessage());
    CDialog::SetModalHook([&picture](CDialog& shown) {
        auto& d = static_cast<CSearchOptionDlg&>(shown);
        d.m_editTo.SetWindowText(CString(u"daniel"));
        d.OnCriteriaUpdate();
        d.OnFindNow();
        AfxPumpUntil([&d] { return !d.m_pSearchThread && d.m_btnFindNow.IsWindowEnabled(); }, std::chrono::seconds(30));
        d.m_listResults.SetSelectionMark(0);
        picture = GrabWidget(shown.Widget());
        shown.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    CDialog::SetModalHook(nullptr);
    return picture;
}

} // namespace

void AddFindShots(ShotTable& table)
{
    table.push_back({"find-message-hits", [](RecoverySession& session) { return FindWithHitsShot(session); }});
}
