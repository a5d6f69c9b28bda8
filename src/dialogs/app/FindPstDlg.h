#pragma once
// CFindPstDlg: "Find Outlook Mailbox", the disk search that the selection dialog's Find opens. The
// user picks a mounted file system, the home folder or a folder chosen with Look in, and Find walks it
// on a CFindThread for "*.pst" and then "*.ost" files; rows of several searches accumulate. Recover
// hands the selected row's path to the selection dialog. The dialog never ends while its worker
// runs: a close or cancel during a search stops the walk and waits for the worker's end.
#include <QSet>
#include <QString>
#include <atomic>

#include "DetectFile.h"
#include "ClosingDialog.h"
#include "ListCtrl.h"
#include "MessageBoxHost.h"
#include "PstFileFinder.h"
#include "WorkerMessages.h"
#include "WinThread.h"

class CTraversePstFileDlg;
class CFindPstDlg;

class CFindThread : public CWinThread {
public:
    int Run() override;
    CString m_strPath;
    CFindPstDlg* m_pDialog = nullptr;
};

class CFindPstDlg : public CClosingDialog, public FinderTarget {
public:
    enum { IDD = 466 };
    enum : UINT {
        IDC_LOCATION = 1007, IDC_FIND_NOW = 1023, IDC_LOOK_IN = 1078, IDC_STOP_FIND = 1039,
        IDC_SUBFOLDERS = 1011, IDC_TOTAL = 1167, IDC_ANIMATION = 1113, IDC_RESULTS = 1000, IDC_CLEAR_LIST = 1081,
    };

    // `host` asks the dialog's questions and shows its notices.
    explicit CFindPstDlg(MessageBoxHost& host, CWnd* parent = nullptr);
    ~CFindPstDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void OnLookIn();
    void OnFind();
    void OnStop();
    void OnClearList();
    void OnListClick();
    void OnRecover();

    // The locations offered: the mounted file systems that hold files (no pseudo file systems) and
    // the home folder.
    static QStringList SearchLocations();

    // FinderTarget (called by the worker)
    bool StopRequested() const override;
    bool SearchSubfolders() const override { return m_bSearchSubfolders != 0; }
    bool AddUnlessListed(const FoundMailbox& file) override;
    int32_t RowCount() const override { return m_nRowCount; }
    void SetTotalText(const CString& text) override { m_stTotal.SetWindowText(text); }

    CTraversePstFileDlg* m_pOwner = nullptr;
    std::atomic<int32_t> m_bStop{0};
    std::atomic<int32_t> m_bSearchSubfolders{1};
    std::atomic<int32_t> m_nRowCount{0};
    std::atomic<int32_t> m_nNewCount{0};
    std::atomic<int32_t> m_bIdle{1};
    std::atomic<CFindThread*> m_pThread{nullptr};

    CComboBox m_comboLocation;
    CListCtrl m_list;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Close and cancel: during a search the question first; the dialog waits for the worker's end.
    void OnClose() override;

private:
    void OnFindDone(int32_t rows, int32_t alreadyListed);
    // Stops the walk and serves the window's messages until the worker has ended.
    void EndSearch();
    void WaitForWorkerEnd();
    void EmptyAndClose(int result);
    int AddLocation(const CString& location);
    void SetIdleControls(bool idle);

    MessageBoxHost& m_host;
    DetectPause m_hold; // the walk waits here while the close question is open
    QSet<QString> m_listedPaths; // column 0 of every row, case-folded
    bool m_bClosing = false;
    CStatic m_stTitle, m_stResults, m_stTotal;
    CButton m_btnFind, m_btnLookIn, m_btnStop, m_chkSubfolders, m_btnClear, m_btnRecover, m_btnCancel;
    CAnimateCtrl m_animation;
};
