#pragma once
// CChangeDestinationPathDlg: "Save Options". The user picks the output format (PST, Office 365, the
// file formats, DBX, MBOX), for PST the mode (normal, compact, split), for the file formats the file
// naming, and the destination folder. Every click writes its choice into the save request at once;
// OK settles the output paths and clears the compact or split options the final choice does not use.
// There is no Cancel: the close box cancels (m_nMsgBoxResult 2); Enter and Esc do nothing.
#include <array>

#include "SaveChoiceDialog.h"
#include "SaveFormat.h"

class CChangeDestinationPathDlg : public CSaveChoiceDialog {
public:
    enum { IDD = 425 };
    enum : UINT {
        IDC_FORMAT_OFFICE365 = 1132, IDC_FORMAT_PST = 1139, IDC_FORMAT_MSG = 1140, IDC_FORMAT_EML = 1141,
        IDC_FORMAT_RTF = 1142, IDC_FORMAT_HTML = 1143, IDC_FORMAT_PDF = 1144, IDC_FORMAT_DBX = 1145,
        IDC_FORMAT_MBOX = 1146, IDC_MODE_GROUP = 1165, IDC_MODE_NORMAL = 1147, IDC_MODE_COMPACT = 1148,
        IDC_MODE_SPLIT = 1149, IDC_NAMING_GROUP = 1151, IDC_NAMING_FIRST = 33024, IDC_NAMING_LAST = 33030,
        IDC_DEST_LABEL = 1053, IDC_DEST_PATH = 1003, IDC_BROWSE = 1055,
    };

    CChangeDestinationPathDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    void OnFormatPst();
    void OnFormatFile(UINT id);
    void OnFormatDbx();
    void OnFormatMbox();
    void OnFormatOffice365();
    void OnNormalMode();
    void OnCompactMode();
    void OnSplitMode();
    void OnNamingConvention(UINT id);
    void OnBrowse();

    // The checked radio among `ids`, or 0.
    UINT CheckedRadio(std::initializer_list<UINT> ids);

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;

private:
    enum class Layout { Pst, File, DbxMbox };
    void ApplyLayout(Layout layout);
    void ShowModeControls(bool show, bool enable);
    void ShowNamingControls(bool show);
    void EnableDestination(bool enable);
    // The PST radio alone, and OnFormatPst.
    void ReturnToPst();
    CButton& Radio(UINT id);

    CButton m_grpSave, m_grpMode, m_grpNaming;
    std::array<CButton, 9> m_formatRadios;  // 1132 and 1139 to 1146
    std::array<CButton, 3> m_modeRadios;    // 1147 to 1149
    std::array<CButton, 7> m_namingRadios;  // 33024 to 33030
    CStatic m_stDest;
    CEdit m_editDest;
    CBCGPButton m_btnBrowse, m_btnOk;
};
