/*
 * Shows two dialogs around saved scans: one picks a scan to load, the other picks the folder a
 * scan is saved to. The load dialog keeps no rows of its own; CLoadScanInformationList holds the
 * entries and the selection, and after each change to the entries ShowRows rebuilds the list from
 * it. List clicks travel the other way, through OnCommand or SyncSelection, so that both sides
 * agree before a row is removed or loaded. The save dialog writes its answer into two strings
 * owned by the caller, which must outlive it.
 */
#include "ScanFileDlgs.h"

#include <QAbstractItemView>
#include <QApplication>

#include "Artwork.h"
#include "DialogTexts.h"
#include "FileDialogs.h"
#include "KitDpi.h"
#include "SessionRoles.h"
#include "StringTable.h"

namespace {
constexpr const char16_t* kLoadInstruction =
    u"Quorvan Taldrin Brevanto can load your previously saved scan.\nTo load the scan, choose the appropriate file "
    u"below and click the 'Load Scan' button.";
} // namespace

// ---------------------------------------------------------------------------------------------
// Load Scan

CLoadScanInformationDlg::CLoadScanInformationDlg(CLoadScanInformationList& scans, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_scans(scans)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Load Scan";
}

void CLoadScanInformationDlg::CreateControls()
{
    SetTemplateSize(345, 259);
    m_stHeading.Create(u"Load Scanned File", WS_VISIBLE, Dlu(12, 8, 320, 16), this, IDC_LOAD_HEADING);
    m_stInstruction.Create(CString(kLoadInstruction), WS_VISIBLE, Dlu(12, 28, 320, 22), this, IDC_LOAD_INSTRUCTION);
    m_list.Create(WS_VISIBLE | LVS_SMALLICON, Dlu(12, 56, 256, 132), this, IDC_SCAN_LIST);
    m_btnAdd.Create(u"Add", WS_VISIBLE, Dlu(278, 56, 55, 16), this, IDC_ADD);
    m_btnRemove.Create(u"Remove", WS_VISIBLE, Dlu(278, 78, 55, 16), this, IDC_REMOVE);
    m_btnReset.Create(u"Reset", WS_VISIBLE, Dlu(278, 100, 55, 16), this, IDC_RESET);
    m_stDetails.Create(CString(), WS_VISIBLE, Dlu(12, 193, 320, 32), this, IDC_DETAILS);
    m_btnLoad.Create(u"Load Scan", WS_VISIBLE, Dlu(258, 230, 75, 22), this, IDC_LOAD_SCAN);
    m_btnClose.Create(u"Close", 0, Dlu(180, 234, 50, 14), this, IDCANCEL);
    QFont heading = QApplication::font();
    // The heading is 21 pixels high at 96 dpi and scales with the screen: at 120 dpi it is 26.25,
    // rounded to 26.
    heading.setPixelSize(qRound(21.0 * GetLogicalDpi(Widget()) / 96.0));
    m_stHeading.SetFont(heading);
}

BOOL CLoadScanInformationDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // The scale is a percentage, so 150 gives a 36 pixel icon. Multiplying before dividing keeps
    // the integer arithmetic from dropping the fraction of the scale.
    const int side = 24 * GetDpiScale(Widget()) / 100;
    m_btnLoad.SetIcon(ArtworkIcon(QStringLiteral("load-scan")), QSize(side, side));
    const int rowSide = GetDpiScale(Widget()) >= 150 ? 32 : 16;
    m_list.SetImageList({ArtworkIcon(QStringLiteral("save-scan"))}, QSize(rowSide, rowSide));
    m_list.InsertColumn(0, CString::Load(IDS_SAVED_SCAN_LIST), LVCFMT_LEFT, 500);
    if (auto* view = qobject_cast<QAbstractItemView*>(m_list.Widget()))
        view->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list object prepares its entries before ShowRows reads them, and the column and images
    // above are in place before the first row is inserted.
    m_scans.OnInitDialog();
    ShowRows();
    return TRUE;
}

// Rows are inserted in the order of Rows(), so a row number in the control is also the index in
// m_scans. SelectRow and SelectedRow rely on that.
void CLoadScanInformationDlg::ShowRows()
{
    // Clearing and selecting rows can raise LVN_ITEMCHANGED. The flag makes OnCommand ignore
    // those, which would otherwise write a passing selection back into m_scans during the rebuild.
    m_bShowingRows = true;
    m_list.DeleteAllItems();
    const auto& rows = m_scans.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        m_list.InsertItem(static_cast<int>(i), rows[i]->strDestFile, 0);
    // A negative SelectedRow means no selection; the list is then left with none.
    if (const int selected = m_scans.SelectedRow(); selected >= 0) {
        m_list.SetItemSelected(selected, true);
        m_list.EnsureVisible(selected);
    }
    m_stDetails.SetWindowText(m_scans.DetailsText());
    m_bShowingRows = false;
}

BOOL CLoadScanInformationDlg::PreTranslateMessage(MSG* pMsg)
{
    // Enter does what Load Scan does; Esc closes, as the Close button would.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
        OnLoadSelectedScan();
        return TRUE;
    }
    // The same key press also sends WM_CHAR and WM_KEYUP with this value; they are swallowed so
    // that one Enter acts only once.
    if (pMsg->wParam == VK_RETURN)
        return TRUE;
    return CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CLoadScanInformationDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_ADD: AddScanFile(); return TRUE;
    case IDC_REMOVE: OnRemove(); return TRUE;
    case IDC_RESET: OnReset(); return TRUE;
    case IDC_LOAD_SCAN: OnLoadSelectedScan(); return TRUE;
    case IDOK: OnLoadSelectedScan(); return TRUE;
    case IDC_SCAN_LIST:
        if (HIWORD(wParam) == LVN_ITEMCHANGED && !m_bShowingRows) {
            const int row = m_list.GetSelectionMark();
            // A change that leaves no row marked is not passed on here, so the last selection and
            // its details stay; SyncSelection carries over even -1 before a removal or a load.
            if (row >= 0) {
                m_scans.SelectRow(row);
                m_stDetails.SetWindowText(m_scans.DetailsText());
            }
        }
        return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void CLoadScanInformationDlg::AddScanFile()
{
    CFileDialog chooser(TRUE, CString(), CString(), 0, CString::Load(IDS_DAT_FILE_FILTER), this);
    // A cancelled chooser leaves the entries and the selection as they were.
    if (chooser.DoModal() != IDOK)
        return;
    m_scans.AddScanFile(chooser.GetPathName());
    ShowRows();
}

// Takes the control's mark as the truth, and calls SelectRow only when the two differ.
void CLoadScanInformationDlg::SyncSelection()
{
    if (const int row = m_list.GetSelectionMark(); row != m_scans.SelectedRow())
        m_scans.SelectRow(row);
}

void CLoadScanInformationDlg::OnRemove()
{
    // The removal acts on the selection held by m_scans, so the control's mark must be carried
    // over first.
    SyncSelection();
    m_scans.OnRemove();
    ShowRows();
}

void CLoadScanInformationDlg::OnReset()
{
    m_scans.OnReset();
    ShowRows();
}

void CLoadScanInformationDlg::OnLoadSelectedScan()
{
    SyncSelection();
    // The dialog closes only when the load is accepted; on false it stays open with its rows so
    // another scan can be chosen.
    if (m_scans.OnLoadSelectedScan())
        EndDialog(IDOK);
}

void CLoadScanInformationDlg::OnCloseButton()
{
    // The entries are freed and the rows cleared together, so the control shows nothing that
    // m_scans no longer holds.
    m_scans.FreeEntries();
    m_list.DeleteAllItems();
    EndDialog(IDCANCEL);
}

// ---------------------------------------------------------------------------------------------
// Save Scan Info

CSaveScanInfoDlg::CSaveScanInfoDlg(const SourceFiles& files, CString& saveFolder, CString& copyPath, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_files(files), m_strSaveFolder(saveFolder), m_strCopyPath(copyPath)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Save Scan Info";
}

void CSaveScanInfoDlg::CreateControls()
{
    SetTemplateSize(320, 73);
    m_stLabel.Create(u"Select destination to save scan information:", WS_VISIBLE, Dlu(12, 12, 296, 10), this, 0xFFFF);
    m_editFolder.Create(WS_VISIBLE | ES_READONLY, Dlu(12, 27, 236, 14), this, IDC_SAVE_FOLDER);
    m_btnBrowse.Create(u"Browse", WS_VISIBLE, Dlu(258, 27, 50, 14), this, IDC_SAVE_BROWSE);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(134, 52, 50, 14), this, IDOK);
    // OK stays disabled until OnBrowseClicked has put a folder into the read-only field.
    m_btnOk.EnableWindow(FALSE);
}

BOOL CSaveScanInfoDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // Both answers are emptied on opening, so leaving the dialog without OK cannot hand back a
    // folder from an earlier use.
    m_strSaveFolder.Empty();
    m_strCopyPath.Empty();
    return TRUE;
}

BOOL CSaveScanInfoDlg::PreTranslateMessage(MSG* pMsg)
{
    return TakeDialogKey(*pMsg, kHelpTopicSelectMailbox) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CSaveScanInfoDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_SAVE_BROWSE: OnBrowseClicked(); return TRUE;
    case IDOK: OnOkClicked(); return TRUE;
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void CSaveScanInfoDlg::OnBrowseClicked()
{
    m_strCopyPath.Empty();
    CFolderPickerDialog picker(CString(), this);
    picker.m_strTitle = CString::Load(IDS_SELECT_DESTINATION);
    // A cancelled picker keeps the folder chosen before and leaves OK as it was; the copy path
    // emptied above is built again in OnOkClicked.
    if (picker.DoModal() != IDOK || picker.GetPathName().IsEmpty())
        return;
    m_editFolder.SetWindowText(picker.GetPathName());
    m_btnOk.EnableWindow(TRUE);
}

void CSaveScanInfoDlg::OnOkClicked()
{
    const CString folder = m_editFolder.GetWindowText();
    // With an empty field the dialog still ends with IDOK and both strings stay empty, so a caller
    // has to test the strings and not only the result.
    if (!folder.IsEmpty()) {
        // The save folder is handed back with a closing slash: "/data/out" becomes "/data/out/".
        m_strSaveFolder = folder + CString(u"/");
        m_strCopyPath = folder + m_files.m_strScanFileName;
    }
    EndDialog(IDOK);
}
