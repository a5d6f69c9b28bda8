/*
 * Lets the user choose a folder and a naming convention for a save and writes both into the
 * SaveRequest it was given. Opening shows the folder part of the request's current output path,
 * and browsing changes only the text in the read-only edit. OK then rebuilds the output path from
 * that text through ApplyDestination and turns the combo's index into a convention number.
 */
#include "ChangeDestPathDlg.h"

#include <array>

#include "DialogTexts.h"
#include "FileDialogs.h"
#include "SaveDialogs.h"
#include "StringTable.h"

namespace {

// The combo's entries (string ids) and the naming convention of each, in the order shown.
constexpr std::array<UINT, 7> kNamingTexts{194, 198, 210, 200, 204, 208, 209};
// Paired by index with kNamingTexts, so a new entry goes at the same place in both. The numbers do
// not follow the list order: picking index 2, string 210, stores 7.
constexpr std::array<int32_t, 7> kListNamingValues{1, 2, 7, 3, 4, 5, 6};

} // namespace

CChangeDestPathDlg::CChangeDestPathDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent)
    : CSaveChoiceDialog(IDD, request, host, parent)
{
}

void CChangeDestPathDlg::CreateControls()
{
    SetTemplateSize(330, 110);
    m_btnBrowse.Create(u"Browse", WS_VISIBLE, Dlu(269, 25, 54, 16), this, IDC_BROWSE);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(140, 89, 50, 15), this, IDOK);
    m_stDest.Create(u"Destination Path :", WS_VISIBLE, Dlu(7, 6, 80, 8), this, IDC_DEST_LABEL);
    m_editDest.Create(WS_VISIBLE | ES_READONLY, Dlu(7, 25, 260, 14), this, IDC_DEST_PATH);
    m_grpNaming.Create(u"Naming Convention Options", WS_VISIBLE | BS_GROUPBOX, Dlu(8, 43, 314, 40), this,
                       IDC_NAMING_GROUP);
    m_comboNaming.Create(WS_VISIBLE, Dlu(17, 57, 294, 14), this, IDC_NAMING);
}

BOOL CChangeDestPathDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    m_editDest.SetWindowText(DestinationFolderText(m_request.m_strDestPstPath));
    for (const UINT id : kNamingTexts)
        m_comboNaming.AddString(CString::Load(id));
    m_comboNaming.SetCurSel(0);
    // Stays 0 when the dialog is closed without OK, since only OnOK stores a listed value.
    m_request.m_nNamingConvention = 0;
    return TRUE;
}

BOOL CChangeDestPathDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_BROWSE) {
        OnBrowse();
        return TRUE;
    }
    return CBCGPDialog::OnCommand(wParam, lParam);
}

void CChangeDestPathDlg::OnBrowse()
{
    CFolderPickerDialog picker(m_editDest.GetWindowText(), this);
    picker.m_strTitle = CString::Load(IDS_SELECT_DESTINATION);
    if (picker.DoModal() == IDOK && !picker.GetPathName().IsEmpty())
        m_editDest.SetWindowText(picker.GetPathName());
}

void CChangeDestPathDlg::OnOK()
{
    // An empty folder text leaves the request's paths as they were.
    ApplyDestination(m_request, m_host.SourceName(), m_editDest.GetWindowText(), false);
    const int selected = m_comboNaming.GetCurSel();
    // GetCurSel is negative when nothing is selected, and the table must not be read then.
    if (selected >= 0 && selected < static_cast<int>(kListNamingValues.size()))
        m_request.m_nNamingConvention = kListNamingValues[static_cast<size_t>(selected)];
    CBCGPDialog::OnOK();
}
