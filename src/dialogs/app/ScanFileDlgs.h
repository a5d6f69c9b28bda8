#pragma once
// The dialogs of saved scans: "Load Scan" (CLoadScanInformationDlg, the newest saved scans of the
// index and the files added with Add, one of which is replayed) and "Save Scan Info"
// (CSaveScanInfoDlg, the folder that Save Scan copies the working scan file into).
#include "CString.h"
#include "KitDialog.h"
#include "ListCtrl.h"
#include "SavedScansLoadList.h"

struct SourceFiles;

class CLoadScanInformationDlg : public CBCGPDialog {
public:
    enum { IDD = 306 };
    enum : UINT {
        IDC_LOAD_HEADING = 1166, IDC_LOAD_INSTRUCTION = 1167, IDC_SCAN_LIST = 1168, IDC_ADD = 1169,
        IDC_REMOVE = 1170, IDC_RESET = 1120, IDC_DETAILS = 1171, IDC_LOAD_SCAN = 1127,
    };

    // The rows, the selection and the replay are the list's, which outlives the dialog.
    explicit CLoadScanInformationDlg(CLoadScanInformationList& scans, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void AddScanFile();
    void OnRemove();
    void OnReset();
    void OnLoadSelectedScan();
    void OnCloseButton();

    CLoadScanInformationList& List() { return m_scans; }
    CListCtrl m_list;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override { OnCloseButton(); }

private:
    // Shows the rows, the selection and the details of the list's state.
    void ShowRows();
    // The list control's selection is the one the buttons act on.
    void SyncSelection();

    CLoadScanInformationList& m_scans;
    CStatic m_stHeading, m_stInstruction, m_stDetails;
    CButton m_btnAdd, m_btnRemove, m_btnReset, m_btnLoad, m_btnClose;
    bool m_bShowingRows = false;
};

class CSaveScanInfoDlg : public CBCGPDialog {
public:
    enum { IDD = 301 };
    enum : UINT { IDC_SAVE_FOLDER = 1158, IDC_SAVE_BROWSE = 1159 };

    // OK sets `saveFolder` to the chosen folder with a trailing separator and `copyPath` to that folder
    // followed by the working scan file's name (m_strScanFileName of `files`); both are emptied first.
    CSaveScanInfoDlg(const SourceFiles& files, CString& saveFolder, CString& copyPath, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    void OnBrowseClicked();
    void OnOkClicked();

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    const SourceFiles& m_files;
    CString& m_strSaveFolder;
    CString& m_strCopyPath;
    CStatic m_stLabel;
    CEdit m_editFolder;
    CButton m_btnBrowse, m_btnOk;
};
