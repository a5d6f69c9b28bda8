#pragma once
// CDetectFile: the small captionless box with a progress bar that runs the format detection of the
// chosen mailbox on a worker thread, and CDetectFileJob, that worker. Closing the box while the
// detection runs holds the worker at its next step while the user is asked whether to stop.
#include <atomic>

#include "DetectFile.h"
#include "ClosingDialog.h"
#include "WinThread.h"

class MessageBoxHost;
class ScanSession;
class CTraversePstFileDlg;
class CDetectFile;

class CDetectFileJob : public CWinThread {
public:
    int Run() override;

    CDetectFile* m_pDialog = nullptr;
    ScanSession* m_pSession = nullptr;
    CString m_strPath;
};

class CDetectFile : public CClosingDialog {
public:
    enum { IDD = 244 };
    enum : UINT { IDC_DETECT_TEXT = 1264, IDC_DETECT_PROGRESS = 1032 };

    // `owner` receives the outcome (null: no detection runs; the box waits to be closed). The detection
    // runs as a job of `session`; stopping it is asked through `box`.
    CDetectFile(ScanSession& session, MessageBoxHost& box, CTraversePstFileDlg* owner, CWnd* parent = nullptr);
    ~CDetectFile() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    std::atomic<CDetectFileJob*> m_pThread{nullptr};
    CJobList m_jobs; // the detection, which writes into the box to its last step
    std::atomic<int32_t> m_bStop{0};
    CTraversePstFileDlg* m_pOwner;
    DetectPause m_pause;
    CProgressBarCtrl m_progress;

protected:
    void CreateControls() override;
    void OnClose() override;

private:
    ScanSession& m_session;
    MessageBoxHost& m_box;
    CStatic m_text;
};
