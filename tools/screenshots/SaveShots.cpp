// screenshots: the save dialogs: Save Options in each of its layouts, Compact Options, the split
// options with the loaded mailbox's addresses, the save progress, the saved-PST notice and the
// destination of Save As.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "ChangeDestPathDlg.h"
#include "CompactOptionDlg.h"
#include "EngineRecords.h"
#include "MainFrm.h"
#include "RecoverySession.h"
#include "SaveDialogs.h"
#include "SaveMsgEmlDlg.h"
#include "SaveOptionsDlg.h"
#include "SaveProgressDlgs.h"
#include "Shots.h"
#include "SplitOptionDlg.h"
#include "WorkerMessages.h"

namespace {

// Runs the dialog modally; `prepare` brings it into the state shown before the picture is taken.
template <class Dialog>
QImage GrabPrepared(Dialog& dialog, std::function<void(Dialog&)> prepare)
{
    QImage picture;
    CDialog::SetModalHook([&](CDialog& shown) {
        prepare(static_cast<Dialog&>(shown));
        picture = GrabWidget(shown.Widget());
        shown.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    CDialog::SetModalHook(nullptr);
    return picture;
}

void Press(CDialog& dialog, UINT id)
{
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED));
}

// Save Options after a click on the format radio `radio` (0: as it opens).
QImage SaveOptionsShot(RecoverySession& session, UINT radio, SaveFormat format)
{
    CMainFrame& frame = session.Frame();
    InstallSaveDialogs();
    const int32_t oldWindows = frame.m_bOldWindows;
    frame.m_bOldWindows = format == SaveFormat::Dbx ? 1 : 0;
    CChangeDestinationPathDlg dialog(frame.Request(), frame);
    const QImage picture = GrabPrepared<CChangeDestinationPathDlg>(dialog, [&](CChangeDestinationPathDlg& d) {
        if (radio) {
            static_cast<CButton*>(d.GetDlgItem(static_cast<int>(radio)))->SetCheck(BST_CHECKED);
            Press(d, radio);
        }
    });
    frame.m_bOldWindows = oldWindows;
    return picture;
}

QImage SplitShot(RecoverySession& session)
{
    CMainFrame& frame = session.Frame();
    InstallSaveDialogs();
    int result = -1;
    CSplitOptionDlg dialog(frame, frame, frame);
    dialog.m_pResult = &result;
    return GrabPrepared<CSplitOptionDlg>(dialog, [&](CSplitOptionDlg& d) {
        QElapsedTimer waited;
        waited.start();
        while (!d.m_bListReady && !frame.m_setAllAddresses.empty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        static_cast<CButton*>(d.GetDlgItem(CSplitOptionDlg::IDC_BY_DATE))->SetCheck(BST_CHECKED);
        Press(d, CSplitOptionDlg::IDC_BY_DATE);
        static_cast<CButton*>(d.GetDlgItem(CSplitOptionDlg::IDC_BY_SIZE))->SetCheck(BST_CHECKED);
        Press(d, CSplitOptionDlg::IDC_BY_SIZE);
    });
}

QImage ProgressShot(RecoverySession& session)
{
    CMainFrame& frame = session.Frame();
    CSavePstFileDlg::s_pfnStartSave = [](CSavePstFileDlg&) {};
    CSavePstFileDlg dialog(frame);
    const QImage picture = GrabPrepared<CSavePstFileDlg>(dialog, [](CSavePstFileDlg& d) {
        const CString inbox(u"Inbox");
        d.SendMessage(WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&inbox));
        PostedMailHeader header;
        header.strSubject = CString(u"Quarterly report");
        for (int i = 0; i < d.m_nItemsTotal / 2; ++i)
            d.SendMessage(WM_SAVE_ITEM_PROGRESS, 0, reinterpret_cast<LPARAM>(&header));
    });
    CSavePstFileDlg::s_pfnStartSave = nullptr;
    frame.m_bProgressThreadRunning = 0;
    frame.m_bBusy = 0;
    frame.SetCommandsEnabled(TRUE);
    return picture;
}

QImage SavedShot(RecoverySession& session, bool withNotes)
{
    CMainFrame& frame = session.Frame();
    if (withNotes) {
        frame.m_arrSaveNotes = {CString(u"Not saved: 2 contacts (Contacts) - the contact could not be written."),
                                CString(u"Stopped: the save was stopped after 120 items.")};
    }
    CPstSaveMsgDlg dialog(frame.Request(), frame);
    dialog.m_strMessage = SavedPstText(CString(u"/home/user/Documents/archive Recovered.pst"), 1610612736);
    const QImage picture = GrabModal(dialog);
    frame.m_arrSaveNotes.clear();
    return picture;
}

} // namespace

void AddSaveShots(ShotTable& table)
{
    table.push_back({"save-options-pst", [](RecoverySession& s) { return SaveOptionsShot(s, 0, SaveFormat::Pst); }});
    table.push_back({"save-options-file-format", [](RecoverySession& s) { return SaveOptionsShot(s, 1140, SaveFormat::Msg); }});
    table.push_back({"save-options-eml", [](RecoverySession& s) { return SaveOptionsShot(s, 1141, SaveFormat::Eml); }});
    table.push_back({"save-options-rtf", [](RecoverySession& s) { return SaveOptionsShot(s, 1142, SaveFormat::Rtf); }});
    table.push_back({"save-options-html", [](RecoverySession& s) { return SaveOptionsShot(s, 1143, SaveFormat::Html); }});
    table.push_back({"save-options-pdf", [](RecoverySession& s) { return SaveOptionsShot(s, 1144, SaveFormat::Pdf); }});
    table.push_back({"save-options-mbox", [](RecoverySession& s) { return SaveOptionsShot(s, 1146, SaveFormat::Mbox); }});
    table.push_back({"save-options-dbx", [](RecoverySession& s) { return SaveOptionsShot(s, 1145, SaveFormat::Dbx); }});
    table.push_back({"compact-options", [](RecoverySession& s) {
                         CCompactOptionDlg dialog(s.Frame().Request(), s.Frame());
                         return GrabModal(dialog);
                     }});
    table.push_back({"split-options", [](RecoverySession& s) { return SplitShot(s); }});
    table.push_back({"save-progress", [](RecoverySession& s) { return ProgressShot(s); }});
    table.push_back({"pst-saved", [](RecoverySession& s) { return SavedShot(s, false); }});
    table.push_back({"pst-saved-with-notes", [](RecoverySession& s) { return SavedShot(s, true); }});
    table.push_back({"files-saved", [](RecoverySession& s) {
                         CSaveMsgEmlDlg dialog(s.Frame(), s.Frame().m_pfnOpenDocument);
                         dialog.m_bDoneMode = 1;
                         return GrabModal(dialog);
                     }});
    table.push_back({"save-as-destination", [](RecoverySession& s) {
                         CChangeDestPathDlg dialog(s.Frame().Request(), s.Frame());
                         return GrabModal(dialog);
                     }});
}
