/*
 * Two small dialogs that leave their answers in variables of the caller. The login dialog writes
 * user and password into the save request and, on success, sets an optional result flag; the
 * oversize warning sets a flag that says whether the save goes on. The caller should read these
 * and not just the dialog result, since the warning ends with IDOK for both of its buttons.
 * Everything passed in by reference or pointer has to outlive the dialog.
 */
#include "Office365Dialogs.h"

#include <QLineEdit>
#include <QWidget>

#include "Artwork.h"
#include "StringTable.h"

namespace {
constexpr int32_t kInformation = 1;
constexpr const char16_t* kOversizeText =
    u"Size of selected mailbox is more than 1.9 GB. Please install Microsoft Outlook 2003 or higher for proper and "
    u"complete recovery of file.";
} // namespace

// ---------------------------------------------------------------------------------------------
// Office 365 login

COffice365DetailsDlg::COffice365DetailsDlg(SaveRequest& request, SaveDialogHost& host, int* result, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_pResult(result), m_request(request), m_host(host)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Office 365 Login Details";
}

void COffice365DetailsDlg::CreateControls()
{
    SetTemplateSize(247, 95);
    m_stMailId.Create(u"Enter Mail ID:-", WS_VISIBLE, Dlu(14, 18, 70, 10), this, static_cast<UINT>(-1));
    m_edMailId.Create(WS_VISIBLE, Dlu(88, 16, 145, 14), this, IDC_MAIL_ID);
    m_stPassword.Create(u"Enter Password:-", WS_VISIBLE, Dlu(14, 42, 70, 10), this, static_cast<UINT>(-1));
    m_edPassword.Create(WS_VISIBLE | ES_PASSWORD, Dlu(88, 40, 145, 14), this, IDC_PASSWORD);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(98, 68, 50, 14), this, IDOK);
}

BOOL COffice365DetailsDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    m_pMainFrame = AfxGetMainWnd();
    // Each opening starts without a login, so details from an earlier one are not taken for this
    // one.
    m_request.m_strO365User = CString();
    m_request.m_strO365Password.Wipe();
    if (QWidget* edit = m_edMailId.Widget())
        edit->setFocus();
    return TRUE;
}

void COffice365DetailsDlg::ClearPasswordEdit()
{
    // The typed password leaves the window as soon as the frame has its copy.
    if (auto* edit = qobject_cast<QLineEdit*>(m_edPassword.Widget())) {
        edit->clear();
        edit->setModified(false);
    }
    // Also reached when the control is not a QLineEdit and the block above was skipped.
    m_edPassword.SetWindowText(CString());
}

void COffice365DetailsDlg::OnOK()
{
    // The request is filled before the checks. After a refused OK it therefore holds what was
    // typed while the dialog stays open; the next OK overwrites it and OnCancel empties it.
    m_request.m_strO365User = m_edMailId.GetWindowText();
    m_request.m_strO365Password.Wipe();
    m_request.m_strO365Password = m_edPassword.GetWindowText();
    // The mail ID is checked first, so with both fields empty only its notice appears. Only
    // emptiness is tested, not the form of the address.
    if (m_request.m_strO365User.IsEmpty()) {
        m_host.ShowMessage(CString::Load(IDS_ENTER_MAIL_ID), kInformation, 1, 0, 0);
        return;
    }
    if (m_request.m_strO365Password.IsEmpty()) {
        m_host.ShowMessage(CString::Load(IDS_ENTER_PASSWORD), kInformation, 1, 0, 0);
        return;
    }
    // Set only when both fields are filled. Cancel does not write it, so the caller has to give it
    // a starting value; a null pointer means that no flag is wanted.
    if (m_pResult)
        *m_pResult = 1;
    ClearPasswordEdit();
    CBCGPDialog::OnOK();
}

void COffice365DetailsDlg::OnCancel()
{
    // Cancelled: nothing typed stays behind, in the frame or in the window.
    m_request.m_strO365User = CString();
    m_request.m_strO365Password.Wipe();
    // The edit is emptied before the base class ends the dialog, while its control still exists.
    ClearPasswordEdit();
    CBCGPDialog::OnCancel();
}

// ---------------------------------------------------------------------------------------------
// Oversize warning

COversizePSTMsgDlg::COversizePSTMsgDlg(int32_t& continueSave, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_continueSave(continueSave)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

void COversizePSTMsgDlg::CreateControls()
{
    SetTemplateSize(327, 84);
    if (QWidget* widget = Widget()) // a caption without a system menu or close box
        widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_picture.Create(CString(), WS_VISIBLE | SS_BITMAP, Dlu(7, 7, 56, 52), this, IDC_OVERSIZE_PICTURE);
    m_stText.Create(CString(kOversizeText), WS_VISIBLE, Dlu(72, 14, 246, 34), this, IDC_OVERSIZE_TEXT);
    m_btnAbort.Create(u"Abort", WS_VISIBLE, Dlu(200, 62, 55, 14), this, IDC_ABORT);
    m_btnContinue.Create(u"Continue", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(263, 62, 55, 14), this, IDOK);
}

BOOL COversizePSTMsgDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // The picture is loaded for the screen's pixel ratio, or for 1.0 when there is no widget to
    // ask.
    const qreal ratio = Widget() ? Widget()->devicePixelRatioF() : 1.0;
    m_picture.SetBitmap(LoadBitmapResource(kPictureBitmap, ratio));
    if (QWidget* button = m_btnContinue.Widget())
        button->setFocus();
    return TRUE;
}

BOOL COversizePSTMsgDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    // Both buttons are handled here so that the flag is written before the box ends; OnContinue
    // and OnAbort are its only writers, and a box ended in another way leaves the caller's value
    // in place.
    case IDOK: OnContinue(); return TRUE;
    case IDC_ABORT: OnAbort(); return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void COversizePSTMsgDlg::OnContinue()
{
    m_continueSave = 1;
    EndDialog(IDOK);
}

void COversizePSTMsgDlg::OnAbort()
{
    m_continueSave = 0;
    EndDialog(IDOK); // both answers end the box alike; only the flag tells them apart
}
