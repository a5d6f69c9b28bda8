#pragma once
// The Update Wizard (command 32775): a welcome page, a page that asks the update host for a newer
// release, and a page that downloads its installer on a worker. The check is an asynchronous
// request: the window never blocks while it waits. The sheet ends only after its worker has ended.
#include <QWizard>
#include <QWizardPage>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "AutoUpdater.h"
#include "KitDialog.h"
#include "WidgetWnd.h"

class MessageBoxHost;
class CQuorvanTaldrinFennrawApp;
class CUpdatePropertySheet;
class QTimer;

// The window of a page's controls: a plain area that fills the page.
class CUpdatePageWnd : public CWidgetWnd {
public:
    void Attach(QWidget* area) { AttachWidget(area, nullptr, 0); }
};

// A page of the sheet, with the side picture, the banner and the heading in the title font.
class CUpdatePage : public QWizardPage {
public:
    CUpdatePage(CUpdatePropertySheet& sheet, UINT pictureId, UINT bannerId, UINT headingId, const QString& heading);

    CUpdatePageWnd m_wnd; // first: its controls go before it
    CBCGPStatic m_picture;
    CStatic m_stBanner;
    CStatic m_stHeading;

protected:
    // A rectangle of the page in dialog units of the page's font.
    QRect Dlu(int x, int y, int cx, int cy) const;
    CUpdatePropertySheet& m_sheet;
};

class CUpdateStartPage : public CUpdatePage {
public:
    explicit CUpdateStartPage(CUpdatePropertySheet& sheet);

private:
    std::vector<std::unique_ptr<CStatic>> m_texts;
};

class CUpdateProcessPage : public CUpdatePage {
public:
    enum : UINT { IDC_STATUS = 1080, IDC_ANIMATION = 1113 };
    static constexpr int kCheckDelayMs = 1000; // timer 103

    explicit CUpdateProcessPage(CUpdatePropertySheet& sheet);
    ~CUpdateProcessPage() override;
    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return m_bCanGoOn; }

    // The check's answer (the timer starts the check, the host's answer ends it).
    void OnCheckResult(int result);
    void StartCheck();

    CAnimateCtrl m_animate;
    CStatic m_stStatus;

private:
    CAutoUpdater* m_pUpdater; // the application's, which outlives the sheet
    std::unique_ptr<QTimer> m_timer;
    bool m_bCanGoOn = false;
};

class CUpdateFinalPage : public CUpdatePage, public IUpdateProgress {
public:
    enum : UINT {
        IDC_STATUS = 1098,
        IDC_FILE = 1111,
        IDC_PROGRESS = 1107,
        IDC_ELAPSED = 1133,
        IDC_RATE = 1116,
    };
    static constexpr int kDownloadDelayMs = 1000; // timer 105

    explicit CUpdateFinalPage(CUpdatePropertySheet& sheet);
    ~CUpdateFinalPage() override;
    void initializePage() override;
    bool isComplete() const override { return m_bFinishShown; }

    // The worker's reports, carried to the window's thread.
    void SetStatusText(const CString& text) override;
    void SetFileText(const CString& text) override;
    void SetElapsedText(const CString& text) override;
    void SetRateText(const CString& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int step) override;
    void StepProgress() override;
    void SetProgressPos(int pos) override;

    // Back and Finish once the download is over (posted by the worker).
    void ShowFinish();
    void StartDownload();

    CStatic m_stStatus, m_stFile, m_stElapsedLabel, m_stElapsed, m_stRateLabel, m_stRate;
    CProgressBarCtrl m_progress;

private:
    void Post(std::function<void()> call);
    std::unique_ptr<QTimer> m_timer;
    bool m_bFinishShown = false;
};

class CUpdatePropertySheet : public QWizard {
public:
    enum PageId { kStartPage = 0, kProcessPage = 1, kFinalPage = 2 };

    // `host` asks the wizard's questions, its own and its worker's.
    CUpdatePropertySheet(MessageBoxHost& host, CQuorvanTaldrinFennrawApp& app, QWidget* parent = nullptr);
    ~CUpdatePropertySheet() override;

    // Runs the wizard; the result of QDialog::exec.
    int DoModal();
    // Cancel: while the download runs, asks first; the sheet ends once its worker has ended.
    void reject() override;
    void accept() override;
    // Cancel on the download page while the download runs: true when the wizard may close.
    bool OnQueryCancel();
    // True while a worker of this sheet has not ended.
    bool WorkerRunning() const { return m_workerEnded && !m_workerEnded->load(); }
    void WaitForWorker();

    // Test seam: runs once on the next sheet when it is on screen.
    static void SetShowHook(std::function<void(CUpdatePropertySheet&)> hook);

    CUpdateStartPage* m_pStartPage = nullptr;
    CUpdateProcessPage* m_pProcessPage = nullptr;
    CUpdateFinalPage* m_pFinalPage = nullptr;

    MessageBoxHost& m_host;
    CQuorvanTaldrinFennrawApp& m_app;
    std::shared_ptr<std::atomic<bool>> m_workerEnded;

private:
    void OnPageChanged(int id);
};

// The frame's dialog seam runs the sheet through this; 1 when it ended with Finish. `openSheet` points
// to the sheet while it runs.
intptr_t RunUpdateWizard(MessageBoxHost& host, void*& openSheet);
