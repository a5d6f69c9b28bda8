#include "DetectFileDlg.h"

#include "DialogTexts.h"
#include "MessageBoxHost.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "TraversePstFileDlg.h"

namespace {
constexpr int kDetectExitCode = 18;
constexpr const char16_t* kAnalysing = u"Please wait while software analyses the selected file ...";
} // namespace

int CDetectFileJob::Run()
{
    CDetectFile* dialog = m_pDialog;
    if (!dialog || !m_pSession)
        return kDetectExitCode;
    ScanSession& session = *m_pSession;
    dialog->m_progress.SetRange32(0, CDetectFileThread::kTrailerVotes);
    dialog->m_progress.SetPos(0);
    dialog->m_progress.SetStep(1);

    CDetectFileThread detect;
    detect.m_pSession = &session;
    detect.m_pDialog = dialog;
    detect.m_pbStop = &dialog->m_bStop;
    detect.m_pPause = &dialog->m_pause;
    detect.m_pProgress = &dialog->m_progress;
    detect.m_strPath = m_strPath;
    const int32_t format = detect.DetectPstFormat();

    bool writeOutcome = true;
    if (session.m_bLoadedScan && !detect.CheckSourceUnchanged(format))
        writeOutcome = false; // the owner reports the change
    if (writeOutcome && dialog->m_pOwner) {
        CTraversePstFileDlg& owner = *dialog->m_pOwner;
        const bool stopped = dialog->m_bStop != 0;
        owner.m_nDetectedFormat = stopped ? 0 : format;
        if (stopped)
            owner.m_bDetectStopped = 1;
    }
    dialog->m_pThread = nullptr;
    // The box closes without asking, since no detection is recorded any more; it is not touched after.
    dialog->SendMessage(WM_CLOSE);
    return kDetectExitCode;
}

CDetectFile::CDetectFile(ScanSession& session, MessageBoxHost& box, CTraversePstFileDlg* owner, CWnd* parent)
    : CClosingDialog(IDD, parent), m_pOwner(owner), m_session(session), m_box(box)
{
    EnableVisualManagerStyle(TRUE, TRUE);
}

CDetectFile::~CDetectFile()
{
    // The box ends only once the detection has let it go; the job may still be returning.
    m_jobs.WaitAll();
}

void CDetectFile::CreateControls()
{
    SetTemplateSize(300, 60);
    if (QWidget* widget = Widget())
        widget->setWindowFlag(Qt::FramelessWindowHint, true);
    m_text.Create(CString(kAnalysing), WS_VISIBLE, Dlu(18, 10, 264, 12), this, IDC_DETECT_TEXT);
    m_progress.Create(WS_VISIBLE, Dlu(18, 31, 264, 14), this, IDC_DETECT_PROGRESS);
}

BOOL CDetectFile::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    m_pThread = nullptr;
    m_bStop = 0;
    if (!m_pOwner)
        return TRUE;
    auto* job = m_session.BeginJob<CDetectFileJob>();
    m_jobs.Add(*job);
    job->m_pDialog = this;
    job->m_pSession = &m_session;
    job->m_strPath = m_pOwner->State().m_strSourcePath;
    m_pThread = job;
    job->ResumeThread();
    return TRUE;
}

BOOL CDetectFile::PreTranslateMessage(MSG* pMsg)
{
    // Enter never ends the box; Esc asks whether to stop (the box's cancel is its close).
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
        OnClose();
        return TRUE;
    }
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

void CDetectFile::OnClose()
{
    if (!m_pThread) {
        EndDialog(IDCANCEL);
        return;
    }
    // The worker waits at its next step while the question is open and goes on from there.
    m_pause.Hold();
    m_box.ShowMessage(CString::Load(IDS_STOP_PROCESS_QUESTION), MB_KIND_QUESTION, 0, 0, 0);
    if (m_box.DialogResult() == 1) {
        m_bStop = 1;
        if (m_pOwner)
            if (CWnd* status = m_pOwner->GetDlgItem(IDC_OVERALL_STATUS))
                status->SetWindowText(CString::Load(IDS_STATUS_LABEL));
    }
    m_pause.Release();
}
