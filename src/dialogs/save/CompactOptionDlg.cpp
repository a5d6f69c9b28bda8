/*
 * Offers four ways to treat attachments and two folders to empty, and stores the answers in the
 * save request. Opening resets the request's three fields, and only OK fills them again from the
 * buttons. Clicks on the link and the help buttons arrive in OnCommand, where HelpTopicOf
 * separates them from the ordinary commands.
 */
#include "CompactOptionDlg.h"

#include "DialogTexts.h"
#include "KitDpi.h"
#include "StringTable.h"

namespace {
// In the order of m_radios. The control id itself is the stored mode, so the second radio gives
// 1073; renumbering a control changes what the request carries.
constexpr std::array<UINT, 4> kModeIds{1071, 1073, 1074, 1076};

} // namespace

CCompactOptionDlg::CCompactOptionDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent)
    : CSaveChoiceDialog(IDD, request, host, parent)
{
}

void CCompactOptionDlg::CreateControls()
{
    SetTemplateSize(326, 183);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(137, 162, 50, 14), this, IDOK);
    m_grpCompact.Create(u"Compact Options", WS_VISIBLE | BS_GROUPBOX, Dlu(6, 4, 313, 82), this, IDC_COMPACT_GROUP);
    // WS_GROUP starts the radio group here; the next three lack it, so they join this group and
    // checking one clears the others.
    m_radios[0].Create(u"Compress all attachments in new PST", WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP,
                       Dlu(18, 17, 139, 10), this, IDC_COMPRESS);
    m_radios[1].Create(u"Extract and save attachments to a folder (No interlinking is lost)",
                       WS_VISIBLE | BS_AUTORADIOBUTTON, Dlu(18, 33, 222, 10), this, IDC_EXTRACT);
    m_radios[2].Create(u"Extract, compress and save attachments to a folder (No interlinking is lost)",
                       WS_VISIBLE | BS_AUTORADIOBUTTON, Dlu(18, 49, 258, 10), this, IDC_EXTRACT_COMPRESS);
    m_radios[3].Create(u"Remove all attachments in new PST", WS_VISIBLE | BS_AUTORADIOBUTTON, Dlu(18, 65, 133, 10),
                       this, IDC_REMOVE);
    m_chkJunk.Create(u"Empty 'Junk E-mail' folder", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(18, 125, 106, 10), this,
                     IDC_EMPTY_JUNK);
    m_grpOther.Create(u"Other Options", WS_VISIBLE | BS_GROUPBOX, Dlu(7, 89, 313, 57), this, IDC_OTHER_GROUP);
    m_chkDeleted.Create(u"Empty 'Deleted Items' folder", WS_VISIBLE | BS_AUTOCHECKBOX, Dlu(18, 106, 106, 10), this,
                        IDC_EMPTY_DELETED);
    // SS_NOTIFY makes the static report clicks as commands; without it OnCommand would not see the
    // link.
    m_stRelink.Create(u"How to relink attachment folder?", WS_VISIBLE | SS_NOTIFY, Dlu(208, 150, 107, 8), this,
                      IDC_RELINK_HELP);
    m_stRelink.SetTextLook(QColor(0, 0, 255), true);
    m_stRelink.SetCursor(Qt::PointingHandCursor);
    // One row for each entry of m_helpButtons, in the order of the radios they stand beside; x
    // follows the length of each radio's text.
    static constexpr struct {
        UINT id;
        int x, y;
    } kHelp[] = {{IDC_COMPRESS_HELP, 186, 18}, {IDC_EXTRACT_HELP, 265, 34}, {IDC_EXTRACT_COMPRESS_HELP, 300, 50},
                 {IDC_REMOVE_HELP, 182, 66}};
    for (size_t i = 0; i < m_helpButtons.size(); ++i)
        m_helpButtons[i].Create(Dlu(kHelp[i].x, kHelp[i].y, 16, 16), this, kHelp[i].id);
}

BOOL CCompactOptionDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    const UINT bitmap = ChooseByDpiScale(GetDpiScale(Widget()), 290, 376, 401, 324);
    for (CHoverButton& button : m_helpButtons) {
        button.LoadBitmaps(bitmap);
        button.SetToolTipText(CString::Load(IDS_CLICK_FOR_DETAILS));
    }
    // A dialog closed without OK leaves -1 here, which no radio produces.
    m_request.m_nCompactMode = -1;
    m_request.m_bEmptyDeletedItems = 0;
    m_request.m_bEmptyJunkMail = 0;
    // With one radio checked from the start, OK without any other click stores mode 1071.
    m_radios[0].SetCheck(BST_CHECKED);
    return TRUE;
}

// Zero means "not a help control", so OnCommand can test the result directly; a topic numbered 0
// would never open.
int CCompactOptionDlg::HelpTopicOf(UINT id)
{
    switch (id) {
    case IDC_RELINK_HELP: return kTopicRelink;
    case IDC_COMPRESS_HELP: return kTopicCompress;
    case IDC_EXTRACT_HELP: return kTopicExtract;
    case IDC_EXTRACT_COMPRESS_HELP: return kTopicExtractCompress;
    case IDC_REMOVE_HELP: return kTopicRemove;
    default: return 0;
    }
}

BOOL CCompactOptionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (const int topic = HelpTopicOf(LOWORD(wParam))) {
        ShowHelpTopic(topic);
        return TRUE;
    }
    return CBCGPDialog::OnCommand(wParam, lParam);
}

// Copies the buttons into the request and sets the host's result to 1 before the dialog ends,
// where the close box sets 2. If no radio is checked, the mode keeps the -1 from OnInitDialog.
void CCompactOptionDlg::OnOK()
{
    for (size_t i = 0; i < m_radios.size(); ++i) {
        if (m_radios[i].GetCheck() == BST_CHECKED)
            m_request.m_nCompactMode = static_cast<int32_t>(kModeIds[i]);
    }
    m_request.m_bEmptyDeletedItems = m_chkDeleted.GetCheck() == BST_CHECKED ? 1 : 0;
    m_request.m_bEmptyJunkMail = m_chkJunk.GetCheck() == BST_CHECKED ? 1 : 0;
    m_host.DialogResult() = 1;
    CBCGPDialog::OnOK();
}
