#pragma once
// CSearchOptionDlg: "Find Message". The user enters To, From and Subject criteria (several terms
// apart by "," or ";") and an optional day; Find Now searches the loaded mails on a
// CSearchItemThread, whose hits fill the result list as they come. A double click opens a hit in
// the message preview, a right click saves it. The dialog never ends while its worker lives: a
// close during a search asks to stop, and a close after the stop, like the destructor, waits for
// the worker's end while the window's events go on.
#include <atomic>
#include <memory>
#include <vector>

#include "ClosingDialog.h"
#include "ItemSearcher.h"
#include "SearchControls.h"
#include "WinThread.h"

class CSearchOptionDlg;

class CSearchItemThread : public CWinThread {
public:
    int Run() override;
    CSearchOptionDlg* m_pDialog = nullptr;
};

class CSearchOptionDlg : public CClosingDialog, public ItemSearchTarget, public SearchCriteria {
public:
    enum { IDD = 452 };
    enum : UINT {
        IDC_HINT = 1060, IDC_GROUP = 1048, IDC_TO_LABEL = 1027, IDC_FROM_LABEL = 1036, IDC_SUBJECT_LABEL = 1030,
        IDC_TO = 1049, IDC_FROM = 1012, IDC_SUBJECT = 1041, IDC_USE_DATE = 1188, IDC_DATE_LABEL = 1038,
        IDC_DATE = 1043, IDC_FIND_NOW = 1017, IDC_STOP = 1050, IDC_ANIMATION = 1113, IDC_TOTAL = 1204,
        IDC_RESULTS = 1000,
    };

    explicit CSearchOptionDlg(FindMessageRecords records, CWnd* parent = nullptr);
    ~CSearchOptionDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void OnFindNow();
    void OnStop();
    void OnResultDblClk();
    void OnSelectDateField();
    void OnCriteriaUpdate();
    void ClearResults();
    void EnableCriteria(BOOL enable);

    // ItemSearchTarget
    const FolderRecords* SearchFolders() const override { return &m_records.folders; }
    MessageBoxHost* SearchBox() const override { return &m_records.box; }
    CWnd& SearchWindow() override { return *this; }
    const SearchCriteria& Criteria() const override { return *this; }
    bool StopRequested() const override { return m_bStopSearch != 0; }
    void TakeResults(std::vector<std::unique_ptr<ItemRef>> hits) override;
    void OnSearchFinished() override;

    CString m_strTo, m_strFrom, m_strSubject;
    std::atomic<CSearchItemThread*> m_pSearchThread{nullptr};
    std::atomic<int32_t> m_bStopSearch{0};
    std::atomic<int32_t> m_bSearching{0};
    int32_t m_nResultRows = 0;
    ItemRef* m_pResults = nullptr; // the head of the last search's hits
    CString m_strTotal;

    CMyEditCtrl m_editTo, m_editFrom, m_editSubject;
    CButton m_chkUseDate;
    CDateTimeCtrl m_dateDay;
    CButton m_btnFindNow, m_btnStop;
    CAnimateCtrl m_animSearch;
    CSearchColorListCtrl m_listResults;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;

private:
    LRESULT OnItemFound(WPARAM wParam, LPARAM lParam);
    LRESULT OnSearchDone(WPARAM wParam, LPARAM lParam);
    // Reads the three boxes and the check box into the members, the criteria trimmed.
    void ReadCriteria();
    bool CriteriaBlank() const;
    void WaitForWorkerEnd();

    FindMessageRecords m_records;
    std::vector<std::unique_ptr<ItemRef>> m_hits; // owns the hits of the last search
    CStatic m_stHint, m_stTo, m_stFrom, m_stSubject, m_stDate, m_stTotal;
    CButton m_grpLookFor;
};
