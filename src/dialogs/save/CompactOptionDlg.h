#pragma once
// CCompactOptionDlg: how the attachments of a compact save are handled (compressed, extracted to a
// folder, both, or removed) and whether "Deleted Items" and "Junk E-mail" are left out. OK stores the
// choice (m_nMsgBoxResult 1); the close box cancels (2). Four help buttons and a link open the help.
#include <array>

#include "HoverButton.h"
#include "SaveChoiceDialog.h"

class CCompactOptionDlg : public CSaveChoiceDialog {
public:
    enum { IDD = 337 };
    enum : UINT {
        IDC_COMPACT_GROUP = 1001, IDC_COMPRESS = 1071, IDC_EXTRACT = 1073, IDC_EXTRACT_COMPRESS = 1074,
        IDC_REMOVE = 1076, IDC_EMPTY_JUNK = 1035, IDC_OTHER_GROUP = 1029, IDC_EMPTY_DELETED = 1033,
        IDC_RELINK_HELP = 1121, IDC_COMPRESS_HELP = 1125, IDC_EXTRACT_HELP = 1126, IDC_EXTRACT_COMPRESS_HELP = 1120,
        IDC_REMOVE_HELP = 1127,
    };
    // The help topics of the link and the four buttons.
    static constexpr int kTopicRelink = 102, kTopicCompress = 105, kTopicExtract = 106, kTopicExtractCompress = 107,
                         kTopicRemove = 108;

    CCompactOptionDlg(SaveRequest& request, SaveDialogHost& host, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    std::array<CHoverButton, 4> m_helpButtons; // beside 1071, 1073, 1074, 1076
    // The help topic of a help control, 0 for any other id.
    static int HelpTopicOf(UINT id);

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;

private:
    CButton m_grpCompact, m_grpOther;
    std::array<CButton, 4> m_radios;
    CButton m_chkDeleted, m_chkJunk;
    CStatic m_stRelink;
    CBCGPButton m_btnOk;
};
