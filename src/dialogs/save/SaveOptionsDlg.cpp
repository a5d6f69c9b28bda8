/*
 * Turns clicks in the save options window into fields of the save request. OnCommand maps a
 * control id to its handler; the handler stores the format or naming number in m_request and
 * switches the lower half of the window through ApplyLayout or its helpers. Compact, split and
 * cloud login open a further dialog through m_host, and a refused or cancelled choice falls back
 * to plain PST through ReturnToPst. Options that such a dialog leaves behind stay in the request
 * while the user tries other radios. OnOK therefore reads the radios once more and clears what the
 * final choice does not use before it settles the paths.
 */
#include "SaveOptionsDlg.h"

#include "DialogTexts.h"
#include "FileDialogs.h"
#include "SaveDialogs.h"
#include "StringTable.h"

namespace {

// The format radios in the order of the template (1132 stands outside the range of the others).
constexpr std::array<UINT, 9> kFormatIds{1139, 1132, 1140, 1141, 1142, 1143, 1144, 1145, 1146};
// The naming radios' conventions, by id from 33024.
constexpr std::array<int32_t, 7> kRadioNamingValues{1, 2, 3, 4, 5, 6, 7};

} // namespace

CChangeDestinationPathDlg::CChangeDestinationPathDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent)
    : CSaveChoiceDialog(IDD, request, host, parent)
{
}

void CChangeDestinationPathDlg::CreateControls()
{
    SetTemplateSize(346, 210);
    m_grpSave.Create(u"Save Options", WS_VISIBLE | BS_GROUPBOX, Dlu(6, 3, 333, 60), this, UINT(-1));
    struct RadioSpec {
        UINT id;
        const char16_t* text;
        int x, y, cx;
    };
    // The order must match kFormatIds: the loop stores entry i in m_formatRadios[i], and Radio
    // finds the same slot by the position of the id in kFormatIds. Moving an entry in one table
    // alone would make Radio return the wrong button.
    static constexpr RadioSpec kFormats[] = {
        {1139, u"PST", 23, 17, 31},  {1132, u"Office365", 73, 17, 44}, {1140, u"MSG", 134, 17, 31},
        {1141, u"EML", 193, 17, 31}, {1142, u"RTF", 248, 17, 31},      {1143, u"HTML", 23, 41, 31},
        {1144, u"PDF", 73, 41, 31},  {1145, u"DBX", 134, 41, 29},      {1146, u"MBOX", 193, 41, 35},
    };
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        const RadioSpec& r = kFormats[i];
        // WS_GROUP on the first button starts a new radio group. The mode radios begin another
        // one, so picking a mode does not uncheck the format.
        m_formatRadios[i].Create(r.text, WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0),
                                 Dlu(r.x, r.y, r.cx, 10), this, r.id);
    }
    m_grpMode.Create(u"Advance Options", WS_VISIBLE | BS_GROUPBOX, Dlu(6, 66, 333, 68), this, IDC_MODE_GROUP);
    static constexpr RadioSpec kModes[] = {
        {1147, u"Save PST Normally", 22, 80, 137},
        {1148, u"Compact and Save PST", 22, 99, 137},
        {1149, u"Split and Save PST", 22, 118, 137},
    };
    for (size_t i = 0; i < std::size(kModes); ++i) {
        const RadioSpec& r = kModes[i];
        m_modeRadios[i].Create(r.text, WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0),
                               Dlu(r.x, r.y, r.cx, 10), this, r.id);
    }
    // Takes the same place as the mode box and is created without WS_VISIBLE; ApplyLayout later
    // shows one of the two.
    m_grpNaming.Create(u"Naming Convention", BS_GROUPBOX, Dlu(6, 66, 333, 83), this, IDC_NAMING_GROUP);
    // The naming radios share the group of the mode radios; their ids follow the conventions.
    static constexpr RadioSpec kNaming[] = {
        {33024, u"Subject", 22, 81, 137},
        {33025, u"Subject + Date(DD-MM-YYYY)", 22, 98, 137},
        {33030, u"Date(YYYY-MM-DD) + Subject", 22, 115, 137},
        {33026, u"From + Subject + Date(YYYY-MM-DD)", 22, 132, 137},
        {33027, u"Date(DD-MM-YYYY) + From + Subject", 173, 81, 137},
        {33028, u"Date(YYYY-MM-DD) + From + Subject", 173, 98, 137},
        {33029, u"Date(MM-DD-YYYY) + Subject + From", 173, 115, 137},
    };
    // The slot comes from the id, not from the place in the table: 33030 is listed third but lands
    // in slot 6, where Radio and OnNamingConvention expect it.
    for (const RadioSpec& r : kNaming)
        m_namingRadios[r.id - IDC_NAMING_FIRST].Create(r.text, BS_AUTORADIOBUTTON, Dlu(r.x, r.y, r.cx, 10), this, r.id);
    m_stDest.Create(u"Destination Path:", WS_VISIBLE, Dlu(11, 153, 153, 13), this, IDC_DEST_LABEL);
    m_editDest.Create(WS_VISIBLE | ES_READONLY, Dlu(6, 167, 245, 14), this, IDC_DEST_PATH);
    m_btnBrowse.Create(u"Browse", WS_VISIBLE, Dlu(263, 165, 54, 16), this, IDC_BROWSE);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(147, 187, 50, 16), this, IDOK);
}

// Naming and mode ids are consecutive and become an index by subtraction, 1148 giving mode slot 1.
// Format ids need the table search because of 1132. An id that belongs to none of the three sets
// yields the PST radio, so the result is a valid reference for every input.
CButton& CChangeDestinationPathDlg::Radio(UINT id)
{
    if (id >= IDC_NAMING_FIRST && id <= IDC_NAMING_LAST)
        return m_namingRadios[id - IDC_NAMING_FIRST];
    if (id >= IDC_MODE_NORMAL && id <= IDC_MODE_SPLIT)
        return m_modeRadios[id - IDC_MODE_NORMAL];
    for (size_t i = 0; i < kFormatIds.size(); ++i) {
        if (kFormatIds[i] == id)
            return m_formatRadios[i];
    }
    return m_formatRadios[0];
}

UINT CChangeDestinationPathDlg::CheckedRadio(std::initializer_list<UINT> ids)
{
    for (const UINT id : ids) {
        if (Radio(id).GetCheck() == BST_CHECKED)
            return id;
    }
    return 0;
}

// Whatever format and naming the request held before are replaced by PST and 0; the destination
// alone is taken over, as the folder part of the earlier output path.
BOOL CChangeDestinationPathDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Pst);
    // 0 lies outside the radios' values 1 to 7 and stays until a file format is picked.
    m_request.m_nNamingConvention = 0;
    m_editDest.SetWindowText(DestinationFolderText(m_request.m_strDestPstPath));
    ReturnToPst();
    return TRUE;
}

BOOL CChangeDestinationPathDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    switch (id) {
    case IDC_FORMAT_PST: OnFormatPst(); return TRUE;
    case IDC_FORMAT_MSG:
    case IDC_FORMAT_EML:
    case IDC_FORMAT_RTF:
    case IDC_FORMAT_HTML:
    case IDC_FORMAT_PDF: OnFormatFile(id); return TRUE;
    case IDC_FORMAT_DBX: OnFormatDbx(); return TRUE;
    case IDC_FORMAT_MBOX: OnFormatMbox(); return TRUE;
    case IDC_FORMAT_OFFICE365: OnFormatOffice365(); return TRUE;
    case IDC_MODE_NORMAL: OnNormalMode(); return TRUE;
    case IDC_MODE_COMPACT: OnCompactMode(); return TRUE;
    case IDC_MODE_SPLIT: OnSplitMode(); return TRUE;
    case IDC_BROWSE: OnBrowse(); return TRUE;
    default:
        // This range test is what makes the table index in OnNamingConvention valid.
        if (id >= IDC_NAMING_FIRST && id <= IDC_NAMING_LAST) {
            OnNamingConvention(id);
            return TRUE;
        }
        return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void CChangeDestinationPathDlg::ShowModeControls(bool show, bool enable)
{
    const int command = show ? SW_SHOW : SW_HIDE;
    m_grpMode.ShowWindow(command);
    m_grpMode.EnableWindow(enable);
    for (CButton& radio : m_modeRadios) {
        radio.ShowWindow(command);
        radio.EnableWindow(enable);
    }
}

void CChangeDestinationPathDlg::ShowNamingControls(bool show)
{
    const int command = show ? SW_SHOW : SW_HIDE;
    m_grpNaming.ShowWindow(command);
    for (CButton& radio : m_namingRadios)
        radio.ShowWindow(command);
}

void CChangeDestinationPathDlg::EnableDestination(bool enable)
{
    m_editDest.EnableWindow(enable);
    m_btnBrowse.EnableWindow(enable);
}

void CChangeDestinationPathDlg::ApplyLayout(Layout layout)
{
    // DBX and MBOX keep the mode box in view but greyed, since the modes apply to PST output; the
    // file formats hide it to make room for the naming box.
    ShowModeControls(layout != Layout::File, layout == Layout::Pst);
    ShowNamingControls(layout == Layout::File);
    // Undoes the greyed destination that an earlier Office 365 choice may have left.
    EnableDestination(true);
}

void CChangeDestinationPathDlg::ReturnToPst()
{
    Radio(IDC_FORMAT_PST).SetCheck(BST_CHECKED);
    OnFormatPst();
}

// The mode goes back to normal too, so a compact or split choice made earlier is not shown as
// active after a detour through another format.
void CChangeDestinationPathDlg::OnFormatPst()
{
    Radio(IDC_MODE_NORMAL).SetCheck(BST_CHECKED);
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Pst);
    ApplyLayout(Layout::Pst);
}

void CChangeDestinationPathDlg::OnFormatFile(UINT id)
{
    // The distance from the MSG id is added to the MSG format number: EML is 1141 - 1140 = 1 past
    // it. The file formats must therefore keep the same order in SaveFormat as in the control ids.
    const SaveFormat format = SaveFormatOf(FormatNumber(SaveFormat::Msg) + static_cast<int32_t>(id - IDC_FORMAT_MSG));
    m_request.m_nSaveFormat = FormatNumber(format);
    // Every click on a file format starts again at the first convention; 1 is the value
    // kRadioNamingValues holds for that radio, so button and request agree.
    Radio(IDC_NAMING_FIRST).SetCheck(BST_CHECKED);
    m_request.m_nNamingConvention = 1;
    ApplyLayout(Layout::File);
}

void CChangeDestinationPathDlg::OnFormatDbx()
{
    // The radio is already checked when the handler runs, so a refusal has to move the check back
    // to PST as well as leave the format alone.
    if (!m_host.OnOldWindows()) {
        m_host.ShowMessage(CString::Load(IDS_DBX_NEEDS_OLD_WINDOWS), MB_KIND_ERROR, 1, 0, 0);
        ReturnToPst();
        return;
    }
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Dbx);
    ApplyLayout(Layout::DbxMbox);
}

void CChangeDestinationPathDlg::OnFormatMbox()
{
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Mbox);
    ApplyLayout(Layout::DbxMbox);
}

void CChangeDestinationPathDlg::OnFormatOffice365()
{
    if (m_host.OnOldWindows()) {
        m_host.ShowMessage(CString::Load(IDS_O365_NEEDS_NEWER_WINDOWS), MB_KIND_ERROR, 1, 0, 0);
        ReturnToPst();
        return;
    }
    // Stored before the login opens; any result but 1 has ReturnToPst write PST over it.
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Office365);
    m_grpMode.EnableWindow(FALSE);
    for (CButton& radio : m_modeRadios)
        radio.EnableWindow(FALSE);
    ShowNamingControls(false);
    const intptr_t result = m_host.RunModalDialog(SaveDialogHost::kOffice365LoginDialog);
    ShowWindow(SW_SHOW);
    if (result != 1) {
        ReturnToPst();
        return;
    }
    // The mailbox in the cloud needs no destination folder.
    EnableDestination(false);
}

void CChangeDestinationPathDlg::OnNormalMode()
{
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::Pst);
    EnableDestination(true);
}

// The outcome is read from the host's DialogResult, not from the return value of RunModalDialog. A
// 2 counts as cancelled.
void CChangeDestinationPathDlg::OnCompactMode()
{
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::CompactPst);
    m_host.RunModalDialog(SaveDialogHost::kCompactOptionDialog);
    if (m_host.DialogResult() == 2) {
        ReturnToPst();
        // Reset so that the 2 is not taken for the result of a later dialog.
        m_host.DialogResult() = -1;
        return;
    }
    EnableDestination(true);
}

void CChangeDestinationPathDlg::OnSplitMode()
{
    m_request.m_nSaveFormat = FormatNumber(SaveFormat::SplitPst);
    const intptr_t result = m_host.RunModalDialog(SaveDialogHost::kSplitOptionDialog);
    ShowWindow(SW_SHOW);
    if (result != 1) {
        ReturnToPst();
        return;
    }
    // A split by mail address alone leaves this at 0; date or size, or both, make it 1.
    m_request.m_bSplitDateOrSize = m_request.m_bSplitByDate || m_request.m_bSplitBySize ? 1 : 0;
    EnableDestination(true);
}

// Id 33026 gives index 2 and so convention 3. An id outside the naming range would read past the
// table.
void CChangeDestinationPathDlg::OnNamingConvention(UINT id)
{
    m_request.m_nNamingConvention = kRadioNamingValues[id - IDC_NAMING_FIRST];
}

void CChangeDestinationPathDlg::OnBrowse()
{
    CFolderPickerDialog picker(m_editDest.GetWindowText(), this);
    picker.m_strTitle = CString::Load(IDS_SELECT_DESTINATION);
    // A cancelled picker or an empty path leaves the shown folder as it was. The request is not
    // touched here; OnOK reads the folder from the edit.
    if (picker.DoModal() != IDOK || picker.GetPathName().IsEmpty())
        return;
    m_editDest.SetWindowText(picker.GetPathName());
    if (QWidget* ok = m_btnOk.Widget())
        ok->setFocus();
}

void CChangeDestinationPathDlg::OnOK()
{
    // 1132 is not in the list, so Office 365 yields 0. That is not the PST id, and both blocks
    // below then clear their options.
    const UINT format = CheckedRadio({1139, 1140, 1141, 1142, 1143, 1144, 1145, 1146});
    const UINT mode = CheckedRadio({IDC_MODE_NORMAL, IDC_MODE_COMPACT, IDC_MODE_SPLIT});
    const bool pst = format == IDC_FORMAT_PST;
    // Split settings survive for PST in split mode alone. Someone who filled in the split dialog
    // and then chose EML has format 1141, and the flags are cleared so that the EML save is not
    // filtered by them.
    if (!pst || mode != IDC_MODE_SPLIT) {
        m_request.m_bFilterSave = 0;
        m_request.m_bSplitByDate = m_request.m_bSplitLastMonths = m_request.m_bSplitBetweenDates = 0;
        m_request.m_bSplitByMailId = m_request.m_bSplitBySize = m_request.m_bSplitDateOrSize = 0;
    }
    if (!pst || mode != IDC_MODE_COMPACT) {
        m_request.m_bEmptyDeletedItems = m_request.m_bEmptyJunkMail = 0;
        m_request.m_nCompactMode = -1;
    }
    // Must come before the base copy below, which takes over the path settled here.
    ApplyDestination(m_request, m_host.SourceName(), m_editDest.GetWindowText(), true);
    m_request.m_strDestPstBase = m_request.m_strDestPstPath; // also when the destination stayed as it was
    CBCGPDialog::OnOK();
}
