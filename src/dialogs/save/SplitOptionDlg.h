#pragma once
// CSplitOptionDlg: "Split PST File". The addresses collected during the load are listed, all checked;
// the user narrows them, may add a date range (the last N months, or between two dates) and a part
// size (1, 2, 5, 7 or 10 GB). Apply checks and stores the split settings in the save request and
// sets the opener's result to 1; Cancel and the close box set -1. Enter and Esc do nothing.
#include <array>
#include <ctime>
#include <set>

#include "HoverButton.h"
#include "KitDialog.h"
#include "ListCtrl.h"
#include "SearchControls.h"

class MailListLoading;
class MessageBoxHost;
class ScanSession;

// The up-down arrows beside a number edit (its buddy): a click moves the number one step within the
// range, wrapping at its ends.
class CSpinButtonCtrl : public CWidgetWnd {
public:
    bool Create(DWORD style, const QRect& rect, CWnd* parent, UINT id);
    void SetBuddy(CEdit* buddy) { m_pBuddy = buddy; }
    void SetRange32(int lower, int upper);
    // The buddy's number (its leading digits), 0 without one.
    int GetPos32() const;
    // Writes `pos`, kept within the range, into the buddy.
    void SetPos32(int pos);
    // One step up (+1) or down (-1).
    void Nudge(int delta);

private:
    CEdit* m_pBuddy = nullptr;
    int m_nLower = 0, m_nUpper = 100;
};

class CSplitOptionDlg : public CBCGPDialog {
public:
    enum { IDD = 339 };
    enum : UINT {
        IDC_SPLIT_GROUP = 1005, IDC_BY_MAIL_ID = 1172, IDC_MAIL_ID_HELP = 1123, IDC_MAIL_IDS = 1000,
        IDC_SELECT_ALL = 1097, IDC_UNSELECT_ALL = 1099, IDC_BY_DATE = 1170, IDC_DATE_HELP = 1120,
        IDC_LAST_MONTHS = 1018, IDC_MONTHS = 1154, IDC_MONTHS_SPIN = 1129, IDC_MONTHS_LABEL = 1275,
        IDC_BETWEEN = 1137, IDC_FROM = 1115, IDC_AND_LABEL = 1088, IDC_TO = 1118, IDC_BY_SIZE = 1175,
        IDC_SIZE_HELP = 1124, IDC_SIZE_LABEL = 1112, IDC_SIZES = 1069, IDC_GB_LABEL = 1110, IDC_CANCEL = 1078,
    };
    static constexpr UINT_PTR kLoadTimer = 500;
    static constexpr UINT kLoadDelayMs = 400;
    static constexpr int kTopicSplit = 129;

    // The addresses are the session's (m_setAllAddresses), listed through the loading box that
    // `loading` serves; Apply fills the session's save request, asking through `box`.
    CSplitOptionDlg(ScanSession& session, MailListLoading& loading, MessageBoxHost& box, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void OnSelectAll();
    void OnUnselectAll();
    void OnMailIdItemChanged();
    void OnSplitByMailId();
    void OnSplitByDate();
    void OnLastMonths();
    void OnBetweenDates();
    void OnSplitBySize();
    void OnApplySettings();

    int* m_pResult = nullptr; // set by the opener (to -1) before the dialog runs
    int32_t m_bLastMonths = 0, m_bBetweenDates = 0, m_bByDate = 0, m_bByMailId = 0, m_bBySize = 0;
    std::time_t m_tFrom = 0, m_tTo = 0;
    int32_t m_bListReady = 0;

    CListCtrl m_listMailIds;
    CDateTimeCtrl m_dateFrom, m_dateTo;
    CEdit m_editMonths;
    CSpinButtonCtrl m_spinMonths;
    CComboBox m_comboSizes;
    std::array<CHoverButton, 3> m_helpButtons; // 1123, 1120, 1124

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnOK() override { OnApplySettings(); }
    void OnCancel() override {}

private:
    void EndCancelled();
    void LoadAddresses();
    LRESULT OnAddMailId(WPARAM wParam);
    void ResetOptionControls();
    void Enable(std::initializer_list<UINT> ids, bool enable);
    void Show(std::initializer_list<UINT> ids, bool show);
    void ReadControls();
    // The steps of applying the settings into the save request: the addresses, the dates, the size;
    // false (after its message) where a choice cannot be taken, which ends the apply there.
    bool ApplyAddresses();
    bool ApplyDates();
    bool ApplySize();
    void UpdateListButtons();
    void SetResult(int result);

    ScanSession& m_session;
    MailListLoading& m_loading;
    MessageBoxHost& m_box;
    std::set<CString>::const_iterator m_itNextAddress;
    CButton m_grpSplit, m_grpMail, m_grpDate, m_grpSize;
    CButton m_chkByMailId, m_chkByDate, m_chkBySize, m_radioLastMonths, m_radioBetween;
    CBCGPButton m_btnSelectAll, m_btnUnselectAll, m_btnApply, m_btnCancel;
    CStatic m_stMonths, m_stAnd, m_stSize, m_stGb;
};

// Local midnight at the start of the local day of `t`.
std::time_t LocalMidnight(std::time_t t);
