/*
 * Shows a message box and records its answer in an atomic that the caller may supply. The
 * constructor keeps the message and the choices, CreateControls makes the buttons and pictures for
 * all variants, and OnInitDialog shows those that fit. OnOK and OnCancel store the answer, then
 * end the dialog.
 */
#include "StartStopDlg.h"

#include "Artwork.h"
#include "StringTable.h"

namespace {
} // namespace

CStartStopDlg::CStartStopDlg(const CString& message, int32_t kind, int32_t oneButton, int32_t yesNo, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_strMessage(message), m_nKind(kind), m_bOneButton(oneButton), m_bYesNo(yesNo)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

// Call this before the dialog is initialised, since OnInitDialog already writes through both
// pointers. They are not owned and must outlive their use here. A null result falls back to the
// box's own atomic; a null openBox means the window is not published.
void CStartStopDlg::AttachFrame(std::atomic<int32_t>* result, std::atomic<HWND>* openBox)
{
    m_pResult = result ? result : &m_nOwnResult;
    m_pOpenBox = openBox;
}

void CStartStopDlg::CreateControls()
{
    SetTemplateSize(288, 89);
    m_btnOk.Create(u"OK", BS_DEFPUSHBUTTON | WS_VISIBLE, Dlu(178, 68, 50, 14), this, IDOK);
    m_btnCancel.Create(u"Cancel", WS_VISIBLE, Dlu(231, 68, 50, 14), this, IDCANCEL);
    m_stText.Create(u"Static", WS_VISIBLE, Dlu(71, 22, 210, 43), this, IDC_MESSAGE_TEXT);
    const struct {
        CStatic& control;
        UINT id, bitmap;
        QRect rect;
    } pictures[] = {
        {m_picInformation, IDC_PICTURE_INFORMATION, 262, Dlu(9, 15, 55, 50)},
        {m_picError, IDC_PICTURE_ERROR, 267, Dlu(11, 15, 53, 49)},
        {m_picQuestion, IDC_PICTURE_QUESTION, 255, Dlu(9, 15, 55, 50)},
        {m_picWarning, IDC_PICTURE_WARNING, 270, Dlu(11, 15, 53, 49)},
    };
    const qreal ratio = Widget()->devicePixelRatioF();
    // The pictures are created without WS_VISIBLE, so they stay hidden until OnInitDialog picks
    // one.
    for (const auto& picture : pictures) {
        picture.control.Create(CString(), SS_BITMAP, picture.rect, this, picture.id);
        // 84 pixels at 96 dots per inch; the picture grows with the dialog's units.
        const int side = std::min(picture.rect.width(), picture.rect.height());
        // A shorter side of 126 at ratio 1 loads the bitmap at scale 1.5.
        QPixmap bitmap = LoadBitmapResource(picture.bitmap, ratio * side / 84.0);
        bitmap.setDevicePixelRatio(ratio);
        picture.control.SetBitmap(bitmap);
    }
    // Takes the same place as Cancel and starts hidden; OnInitDialog hides Cancel when it shows
    // this one.
    m_btnSingleOk.Create(u"OK", 0, Dlu(231, 68, 50, 14), this, IDC_SINGLE_OK);
}

BOOL CStartStopDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    if (m_pOpenBox)
        m_pOpenBox->store(this);
    // Clears any earlier answer; a one-button box leaves the -1 in place.
    m_pResult->store(-1);
    m_strShown.Empty();
    m_stText.SetWindowText(m_strShown);

    if (m_bOneButton) {
        m_btnSingleOk.ShowWindow(SW_SHOW);
        m_btnSingleOk.SetDefault(true);
        m_btnOk.ShowWindow(SW_HIDE);
        m_btnCancel.ShowWindow(SW_HIDE);
    } else {
        m_btnOk.SetDefault(true);
    }
    // The Yes and No captions apply to two buttons, so m_bYesNo has no effect on a one-button box.
    if (!m_bOneButton && m_bYesNo) {
        m_btnOk.SetWindowText(CString::Load(IDS_YES));
        m_btnCancel.SetWindowText(CString::Load(IDS_NO));
    }
    m_strShown = m_strMessage;

    const std::pair<int32_t, CStatic*> kinds[] = {
        {1, &m_picInformation}, {2, &m_picQuestion}, {3, &m_picWarning}, {4, &m_picError}};
    const bool known = std::any_of(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.first == m_nKind; });
    // Kind 3 shows the warning and hides the other three; an unknown kind such as 0 skips the
    // loop.
    if (known)
        for (const auto& [kind, picture] : kinds)
            picture->ShowWindow(kind == m_nKind ? SW_SHOW : SW_HIDE);

    m_stText.SetWindowText(m_strShown);
    // The focus goes to the default button, so Enter answers OK or Yes.
    if (QWidget* button = (m_bOneButton ? m_btnSingleOk : m_btnOk).Widget())
        button->setFocus();
    return TRUE;
}

void CStartStopDlg::OnOK()
{
    // The answer is stored before EndDialog, so it is in place when the dialog ends.
    if (!m_bOneButton)
        m_pResult->store(1);
    EndDialog(IDOK);
}

void CStartStopDlg::OnCancel()
{
    if (!m_bOneButton)
        m_pResult->store(2);
    EndDialog(IDCANCEL);
}

BOOL CStartStopDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_SINGLE_OK) {
        OnOK();
        return TRUE;
    }
    return CBCGPDialog::OnCommand(wParam, lParam);
}
