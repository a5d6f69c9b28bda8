#pragma once
// CSavePstFileDlg: the window in front of the main window while a save runs. It starts the save job
// on a CProgressThread, shows the folder and the item being saved with a bar, asks before it stops
// the save, and closes when the worker ends (the worker sends WM_CLOSE once it has lowered the run
// flags). CPstSaveMsgDlg: where the new PST went and how large it is; after a save that did not save
// every item, first how many items were saved and not saved and why it ended, and below a scrollable
// list of every item not saved or not reached.
#include <functional>

#include "KitDialog.h"

class ScanSession;
struct SaveOutcome;
struct SaveRequest;

class CSavePstFileDlg : public CBCGPDialog {
public:
    enum { IDD = 449 };
    enum : UINT { IDC_FOLDER_LINE = 1047, IDC_ITEM_LINE = 1051, IDC_SAVE_PROGRESS = 1032 };

    // The save runs for `session` (its request, its index and its run flags).
    explicit CSavePstFileDlg(ScanSession& session, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Test seam: starts the save instead of the worker (the dialog's run flags are already up).
    static inline std::function<void(CSavePstFileDlg&)> s_pfnStartSave;

    int32_t m_nItemsTotal = 0;
    int32_t m_nItemsDone = 0;
    CProgressBarCtrl m_progress;

protected:
    void CreateControls() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override { OnStop(); }

private:
    void OnStop();
    void StartSaveJob();
    // One step of the bar, which stops five steps short of its end.
    void Step();

    ScanSession& m_session;
    CStatic m_stFolder, m_stItem;
    CBCGPButton m_btnStop;
};

class CPstSaveMsgDlg : public CBCGPDialog {
public:
    enum { IDD = 437 };
    enum : UINT { IDC_SAVED_TEXT = 1259, IDC_IMPORT_HELP = 1276, IDC_NOTES = 1277 };
    static constexpr int kTopicImportPst = 120;

    // The outcome of the save of `request`.
    CPstSaveMsgDlg(const SaveRequest& request, const SaveOutcome& outcome, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CString m_strMessage; // set before the dialog opens; empty: built from the output PST

    // Whether the notice begins with what the save did not save (the save left items unsaved, was
    // stopped or ended early): its counts, how it ended, and the warning sign instead of the
    // information sign.
    bool ShowsOutcome() const;

protected:
    void CreateControls() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override {}

private:
    const SaveRequest& m_request;
    const SaveOutcome& m_outcome;
    CStatic m_stText, m_stPicture, m_stLink;
    CEdit m_editNotes;
    CBCGPButton m_btnOk;
};
