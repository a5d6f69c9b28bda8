// screenshots: the program's message box in its four kinds, with texts the program shows, and the
// About box.
#include <QLineEdit>

#include "MainFrm.h"
#include "NewAboutDlg.h"
#include "Office365Dialogs.h"
#include "ProgressDlgs.h"
#include "RecoverySession.h"
#include "Shots.h"
#include "StartStopDlg.h"
#include "StringTable.h"

namespace {

// One row of the table below. The text is a string-table id that is loaded only when the shot
// runs, and the last three fields go to the CStartStopDlg constructor in the order they stand
// here.
struct MessageBoxShot {
    const char* name;
    UINT text;
    int32_t kind, oneButton, yesNo;
};

// The button flags are never both 1 in a row. 1, 0 asks for the single button, 0, 1 for Yes and
// No, and 0, 0 for the OK and Cancel pair, as in messagebox-question-ok-cancel.
const MessageBoxShot kMessageBoxes[] = {
    {"messagebox-information", IDS_NO_RECORD_FOUND, MB_KIND_INFORMATION, 1, 0},
    {"messagebox-question-yes-no", IDS_EXIT_QUESTION, MB_KIND_QUESTION, 0, 1},
    {"messagebox-question-advance-scan", IDS_ADVANCE_SCAN_QUESTION, MB_KIND_QUESTION, 0, 1},
    {"messagebox-question-ok-cancel", IDS_STOP_PROCESS_QUESTION, MB_KIND_QUESTION, 0, 0},
    {"messagebox-warning", IDS_SELECT_ITEM_TO_PROCEED, MB_KIND_WARNING, 1, 0},
    {"messagebox-error", IDS_NOT_VALID_MAILBOX, MB_KIND_ERROR, 1, 0},
};

QImage AboutShot()
{
    CNewAboutDlg about;
    // The product key is not read from this machine's settings: the box shows no support link.
    about.m_pfnReadProductKey = [] { return ProductKeyValues(); };
    // GrabModal runs the dialog to its end, so the key reader has to be replaced before this call.
    return GrabModal(about);
}

// The Office 365 login with a mail id and a (masked) password typed in.
QImage Office365LoginShot(CMainFrame& frame)
{
    int result = -1;
    COffice365DetailsDlg login(frame.Request(), frame, &result);
    QImage picture;
    // The hook runs while DoModal is active, when the edit controls exist. Ending the dialog from
    // inside it is what lets DoModal return without a user.
    CDialog::SetModalHook([&picture](CDialog& shown) {
        // The cast gives null for a control that is missing or is no line edit; that field then
        // stays as it is and the picture is still taken.
        if (auto* edit = qobject_cast<QLineEdit*>(GetWidget(shown.GetDlgItem(COffice365DetailsDlg::IDC_MAIL_ID))))
            edit->setText(QStringLiteral("user@example.com"));
        if (auto* edit = qobject_cast<QLineEdit*>(GetWidget(shown.GetDlgItem(COffice365DetailsDlg::IDC_PASSWORD))))
            edit->setText(QStringLiteral("password"));
        picture = GrabWidget(shown.Widget());
        shown.EndDialog(IDCANCEL);
    });
    login.DoModal();
    // The hook refers to the local picture, so it must be gone before this function returns.
    CDialog::SetModalHook(nullptr);
    // The frame outlives this shot and is shared with the others, so the mail id and password are
    // emptied here.
    frame.m_strO365User = CString();
    frame.WipeO365Password();
    return picture;
}

// The closing note of an Office 365 save: every item went up, or the save stopped with items left.
QImage Office365SummaryShot(CMainFrame& frame, bool complete)
{
    const int32_t format = frame.m_nSaveFormat;
    // A full copy, not a reference, because the frame's own report is cleared and refilled below.
    const SaveReport report = frame.m_saveReport;
    frame.m_nSaveFormat = FormatNumber(SaveFormat::Office365);
    frame.m_saveReport.Clear();
    // The finished save shows 120 written items. The stopped one shows 37 together with the
    // stopped flag.
    frame.m_saveReport.kinds[1].nWritten = complete ? 120 : 37;
    frame.m_saveReport.bStopped = !complete;
    CRecoverySummaryDialog summary(frame.Request(), frame, frame);
    QImage picture = GrabModal(summary);
    // Put back only after the modal run has ended, so the dialog sees the staged values for as
    // long as it is open.
    frame.m_saveReport = report;
    frame.m_nSaveFormat = format;
    return picture;
}

} // namespace

void AddDialogShots(ShotTable& table)
{
    // Each lambda holds its own copy of the row, and the dialog is built when the shot is run, not
    // while the table is filled.
    for (const MessageBoxShot& box : kMessageBoxes)
        table.push_back({box.name, [box](RecoverySession&) {
                             CStartStopDlg dialog(CString::Load(box.text), box.kind, box.oneButton, box.yesNo);
                             return GrabModal(dialog);
                         }});
    table.push_back({"about", [](RecoverySession&) { return AboutShot(); }});
    table.push_back({"office365-login", [](RecoverySession& s) { return Office365LoginShot(s.Frame()); }});
    table.push_back({"office365-summary", [](RecoverySession& s) { return Office365SummaryShot(s.Frame(), true); }});
    table.push_back({"office365-summary-stopped", [](RecoverySession& s) { return Office365SummaryShot(s.Frame(), false); }});
    table.push_back({"oversize-warning", [](RecoverySession& s) {
                         COversizePSTMsgDlg warning(s.Frame().m_bOversizeContinue);
                         return GrabModal(warning);
                     }});
}
