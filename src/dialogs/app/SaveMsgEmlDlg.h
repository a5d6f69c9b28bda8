#pragma once
// The small window of file exports. In item mode it starts the export of one mail on the second
// worker, shows a wait text until the worker reports the end, and then the result: "Selected messages
// saved successfully." with the link "Open containing folder" for a mail that was written, else the
// text of a stopped or failed export. In done mode (after a save of the whole mailbox into files) it
// shows the finished look at once and starts nothing; when the save left items out or was stopped,
// its first line counts what was saved and what was not, and a scrollable list below names each item
// not saved. Closing while the export runs asks whether to stop it; the dialog then stays until the
// worker has ended.
#include <functional>

#include "Controls.h"
#include "KitDialog.h"

class QString;
class ScanSession;
struct ItemRef;

class CSaveMsgEmlDlg : public CBCGPDialog {
public:
    enum { IDD = 446 };
    enum : UINT {
        IDC_INFO_SIGN = 1194,
        IDC_WAIT_TEXT = 1259,
        IDC_FOLDER_LINK = 1045,
        IDC_RESULT_TEXT = 1131,
        IDC_NOT_SAVED_LIST = 1277,
    };
    // The dialog seam's name of the done mode (the item mode is the frame's kSaveMsgEmlDialog).
    static constexpr const char* kDoneModeName = "CSaveMsgEmlDlg.done";

    // The export runs as a job of `session`, whose save outcome the done mode shows; the link opens the
    // export's folder through `openDocument` (the program's opener of files and folders; none: the
    // link does nothing).
    using DocumentOpener = std::function<bool(const QString& path)>;
    CSaveMsgEmlDlg(ScanSession& session, const DocumentOpener& openDocument, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    const ItemRef* m_pItemRecord = nullptr;
    int32_t m_bDoneMode = 0;

    // What the window shows now (for the tests and the screenshots).
    bool IsFinished() const { return m_bFinished; }
    CString ResultText() const;
    CString WaitText() const;
    bool LinkVisible() const;
    // The list of what a save into files did not save; empty when it saved everything.
    CString NotSavedList() const;

protected:
    void CreateControls() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override {}

private:
    void StartExport();
    // `exported`: the worker wrote the mail's file.
    void ShowFinished(bool exported);
    void OnOpenContainingFolder();
    void OnClose();
    // Done mode after a save that left items out or was stopped.
    bool HasSaveNotes() const;

    ScanSession& m_session;
    const DocumentOpener& m_openDocument;
    CStatic m_stSign;
    CStatic m_stWait;
    CStatic m_stLink;
    CStatic m_stResult;
    CEdit m_editNotSaved;
    bool m_bFinished = false;
    bool m_bStopAsked = false;
};
