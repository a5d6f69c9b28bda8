#include "TraversePstFileDlg.h"

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <thread>

#include "Artwork.h"
#include "DetectFileDlg.h"
#include "DialogTexts.h"
#include "FileDialogs.h"
#include "FindPstDlg.h"
#include "KitDpi.h"
#include "LowFile.h"
#include "FrameLog.h"
#include "MessageBoxHost.h"
#include "ScanSession.h"
#include "ScanInfoFile.h"
#include "StringTable.h"
#include "TimeFormat.h"
#include "WorkerThreads.h"

namespace {
constexpr const char16_t* kInstruction = u"Browse or Find Outlook Mailbox & then Click Recover";
constexpr const char16_t* kHeading = u"Recovering Deleted Items.\n   This may take a while.";
constexpr const char16_t* kPathHint = u"No mailbox chosen yet: click here or Browse to pick a .pst or .ost file";

// A click on the read-only path field does what its neighbour Browse does.
class PathFieldClicks : public QObject {
public:
    PathFieldClicks(QWidget* field, std::function<void()> click) : QObject(field), m_click(std::move(click))
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_click();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_click;
};

std::function<void(CDialog&)>& FindDialogHook()
{
    static std::function<void(CDialog&)> hook;
    return hook;
}

// The derived names apply to a path whose last four characters are ".pst" or ".ost".
bool HasMailboxEnding(const QString& path)
{
    const QString tail = path.right(4).toLower();
    return path.size() >= 4 && (tail == u".pst" || tail == u".ost");
}

// "Segoe UI" of 21 pixels at 96 dots per inch: the interface's own font at that height.
QFont HeadingFont(const QWidget* widget)
{
    QFont font = QApplication::font();
    font.setPixelSize(qRound(21.0 * GetLogicalDpi(widget) / 96.0));
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

// The scan job's view of the dialog: its controls are the dialog's, and the job's close reaches the
// dialog's own close handling.
class SelectionState : public CTraversePstFile {
public:
    explicit SelectionState(CTraversePstFileDlg& dialog) : m_dialog(dialog) {}
    CWnd* GetDlgItem(int id) override { return m_dialog.GetDlgItem(id); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CLOSE) {
            m_dialog.SendMessage(WM_CLOSE);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    CTraversePstFileDlg& m_dialog;
};

void CTraversePstFileDlg::SetFindDialogHook(std::function<void(CDialog&)> hook)
{
    FindDialogHook() = std::move(hook);
}

CTraversePstFileDlg::CTraversePstFileDlg(MailboxSelectionRecords records, CWnd* parent)
    : CClosingDialog(IDD, parent), m_records(std::move(records)), m_session(m_records.session), m_pState(std::make_unique<SelectionState>(*this))
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = u"Select Outlook Mailbox";
}

CTraversePstFileDlg::~CTraversePstFileDlg() = default;

void CTraversePstFileDlg::CreateControls()
{
    SetTemplateSize(324, 146);
    QWidget* widget = Widget();
    const QFont heading = HeadingFont(widget);

    m_stInstruction.Create(CString(kInstruction), WS_VISIBLE | SS_CENTER, Dlu(12, 12, 300, 26), this, IDC_INSTRUCTION);
    m_editPath.Create(WS_VISIBLE | ES_READONLY, Dlu(12, 50, 300, 14), this, IDC_SOURCE_PATH);
    m_btnBrowse.Create(u"Browse", WS_VISIBLE, Dlu(12, 72, 74, 22), this, IDC_BROWSE);
    m_btnFind.Create(u"Find", WS_VISIBLE, Dlu(92, 72, 74, 22), this, IDC_FIND);

    m_stHeading.Create(CString(kHeading), SS_CENTER, Dlu(12, 6, 300, 30), this, IDC_HEADING);
    m_stSelected.Create(CString(), 0, Dlu(12, 40, 300, 10), this, IDC_SELECTED_MAILBOX);
    m_stTaskStatus.Create(CString(), 0, Dlu(12, 54, 300, 10), this, IDC_TASK_STATUS);
    m_barTask.Create(0, Dlu(12, 65, 300, 10), this, IDC_TASK_PROGRESS);
    m_stOverallStatus.Create(CString(), 0, Dlu(12, 80, 300, 10), this, IDC_OVERALL_STATUS);
    m_barOverall.Create(0, Dlu(12, 91, 300, 10), this, IDC_OVERALL_PROGRESS);

    m_btnRecover.Create(CString::Load(IDS_RECOVER), WS_VISIBLE | WS_DISABLED, Dlu(238, 116, 74, 22), this, IDC_RECOVER);

    m_btnRecover.EnableWindow(FALSE);
    m_stInstruction.SetFont(heading);
    m_stHeading.SetFont(heading);
}

BOOL CTraversePstFileDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    CTraversePstFile& state = State();
    state.m_bAskBeforeClose = 1;
    ShowStatusLabels();
    m_session.m_bSelectDialogScanned = 0;
    m_session.m_bSourceUnchanged = 1;
    state.m_pScanThread = nullptr;
    m_session.m_bStopScan = 0;
    state.m_bRecoverMode = 1;
    m_nDetectedFormat = 0;
    ShowSelectionLayout();

    // The empty path field says what to do; a click on it browses, as Browse beside it does.
    if (auto* field = qobject_cast<QLineEdit*>(m_editPath.Widget())) {
        field->setPlaceholderText(QString::fromUtf16(kPathHint));
        field->setCursor(Qt::PointingHandCursor);
        new PathFieldClicks(field, [this] {
            const QWidget* browse = m_btnBrowse.Widget();
            if (browse && browse->isVisible() && browse->isEnabled() && !m_session.m_bLoadedScan)
                OnBrowse();
        });
    }

    m_pToolTip = std::make_unique<CToolTipCtrl>();
    if (!m_pToolTip->Create(this))
        return TRUE;
    m_pToolTip->AddTool(&m_btnBrowse, CString::Load(IDS_SELECT_OUTLOOK_FILE));
    m_pToolTip->AddTool(&m_btnFind, CString::Load(IDS_FIND_OUTLOOK_FILE));
    m_pToolTip->Activate(true);

    const int side = 24 * GetDpiScale(Widget()) / 100;
    m_btnBrowse.SetIcon(ArtworkIcon(QStringLiteral("select-mailbox")), QSize(side, side));
    m_btnFind.SetIcon(ArtworkIcon(QStringLiteral("find-message")), QSize(side, side));
    SetRecoverLook(true);

    if (m_session.m_bAdvanceScan && m_session.m_bAdvanceScanReady) {
        m_bAdvanceAutoStart = 1;
        m_session.m_bScanStarted = 1;
        SetTimer(kAdvanceScanTimer, 1);
    }
    // A mailbox named on the command line is taken as Browse takes it.
    if (!m_session.m_bLoadedScan && !m_records.startupMailbox.IsEmpty()) {
        State().m_bAskBeforeClose = 1;
        TakeSourcePath(std::exchange(m_records.startupMailbox, CString()));
    }
    if (m_session.m_bLoadedScan) {
        OnBrowse();
        // The replay starts once the dialog is on screen; a head that cannot be used closes it.
        if (m_session.m_bScanFileUsable)
            SetTimer(kLoadScanTimer, 1);
        else
            OnClose();
    }
    return TRUE;
}

void CTraversePstFileDlg::OnTimer(UINT_PTR id)
{
    if (id == kAdvanceScanTimer || id == kLoadScanTimer) {
        KillTimer(id);
        State().m_bRecoverMode = 1;
        OnRecover();
    }
}

BOOL CTraversePstFileDlg::PreTranslateMessage(MSG* pMsg)
{
    return TakeDialogKey(*pMsg, kHelpTopicSelectMailbox) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CTraversePstFileDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDC_BROWSE: OnBrowse(); return TRUE;
    case IDC_FIND: OnFind(); return TRUE;
    case IDC_RECOVER: OnRecover(); return TRUE;
    case IDOK: return TRUE; // no default button: nothing ends the dialog with OK
    default: return CBCGPDialog::OnCommand(wParam, lParam);
    }
}

void CTraversePstFileDlg::ShowStatusLabels()
{
    m_stTaskStatus.SetWindowText(CString::Load(IDS_STATUS_LABEL));
    m_stOverallStatus.SetWindowText(CString::Load(IDS_STATUS_LABEL));
}

void CTraversePstFileDlg::SetRecoverLook(bool recover)
{
    const int side = 24 * GetDpiScale(Widget()) / 100;
    m_btnRecover.SetWindowText(CString::Load(recover ? IDS_RECOVER : IDS_STOP));
    m_btnRecover.SetIcon(ArtworkIcon(recover ? QStringLiteral("save-items") : QStringLiteral("stop")), QSize(side, side));
}

void CTraversePstFileDlg::ShowSelectionLayout()
{
    SetWindowText(CString::Load(IDS_SELECT_CAPTION));
    for (CWnd* shown : std::initializer_list<CWnd*>{&m_btnBrowse, &m_btnFind, &m_editPath, &m_stInstruction})
        ::ShowWindow(shown, SW_SHOW);
    for (CWnd* hidden : std::initializer_list<CWnd*>{&m_stTaskStatus, &m_barTask, &m_stOverallStatus, &m_barOverall,
                                                     &m_stSelected, &m_stHeading})
        ::ShowWindow(hidden, SW_HIDE);
}

void CTraversePstFileDlg::ShowProgressLayout()
{
    SetWindowText(CString::Load(IDS_RECOVERING_CAPTION));
    for (CWnd* shown : std::initializer_list<CWnd*>{&m_stTaskStatus, &m_barTask, &m_stOverallStatus, &m_barOverall,
                                                    &m_stSelected, &m_stHeading})
        ::ShowWindow(shown, SW_SHOW);
    for (CWnd* hidden : std::initializer_list<CWnd*>{&m_editPath, &m_btnBrowse, &m_btnFind, &m_stInstruction})
        ::ShowWindow(hidden, SW_HIDE);
    // One line: a long path is shortened in its middle; the tooltip has it whole.
    QString text = CString::Load(IDS_SELECTED_MAILBOX).q() + u' ' + m_session.m_strSourcePath.q();
    if (QWidget* label = m_stSelected.Widget())
        text = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
    m_stSelected.SetWindowText(CString(text));
    if (m_pToolTip && m_pToolTip->IsCreated()) {
        m_pToolTip->DelTool(&m_stSelected);
        m_pToolTip->AddTool(&m_stSelected, m_session.m_strSourcePath);
    }
}

void CTraversePstFileDlg::TakeSourcePath(const CString& path)
{
    m_session.m_strSourcePath = path;
    const QString p = path.q();
    if (!HasMailboxEnding(p))
        return;
    const qsizetype slash = p.lastIndexOf(u'/');
    const QString folder = slash >= 0 ? p.left(slash) : QString();
    const QString fileName = slash >= 0 ? p.mid(slash + 1) : p;
    const QString title = fileName.left(fileName.size() - 4);
    m_editPath.SetWindowText(path);
    if (QWidget* field = m_editPath.Widget())
        field->setToolTip(p); // the whole path, where the field is too narrow for it
    m_session.m_strSourceName = CString(title);
    m_session.m_strDestFolder = CString(folder + u'/');
    m_session.m_strDestPstPath = CString(folder + u'/' + title + u' ' +
                                       QString::fromStdU16String(m_session.m_szRecoveredSuffix).left(10) + QStringLiteral(".pst"));
    m_btnRecover.EnableWindow(TRUE);
    if (QWidget* button = m_btnRecover.Widget())
        button->setFocus();
}

void CTraversePstFileDlg::SetSourcePath(const CString& path)
{
    State().m_bAskBeforeClose = 1;
    TakeSourcePath(path);
}

bool CTraversePstFileDlg::ReadSavedScanHead()
{
    // The saved scan is only read: a file that no longer opens starts nothing, since the frame's
    // source path and descriptor would be those of an earlier run.
    if (!lowio::FileDescriptor(lowio::OpenReadOnly(m_session.m_strSavedScanPath)).valid()) {
        m_records.box.ShowMessage(CString::Load(IDS_ERROR_OPENING_FILE), MB_KIND_ERROR, 1, 0, 0);
        return false;
    }
    // Every length and count of the head is checked against the file's size.
    const auto header = scaninfo::ReadHeader(m_session.m_strSavedScanPath);
    if (!header) {
        m_records.box.ShowMessage(CString::Load(IDS_INVALID_SCAN_FILE), MB_KIND_ERROR, 1, 0, 0);
        m_editPath.SetWindowText(CString());
        return false;
    }
    m_session.m_nSourceFileSize = header->descriptor.nFileSize;
    m_session.m_nSourceFormatSaved = static_cast<int32_t>(header->descriptor.nFormat);
    m_session.m_bSource4kSaved = header->descriptor.b4kPages;
    TakeSourcePath(header->strSourcePath);
    return true;
}

void CTraversePstFileDlg::OnBrowse()
{
    State().m_bAskBeforeClose = 1;
    m_session.m_szRecoveredSuffix = CString::Load(IDS_RECOVERED).ToUtf16();
    if (m_session.m_bLoadedScan) {
        if (!ReadSavedScanHead())
            m_session.m_bScanFileUsable = 0;
        return;
    }
    CFileDialog chooser(TRUE, CString(), CString(), 0, CString::Load(IDS_MAILBOX_FILTER), this);
    if (chooser.DoModal() != IDOK)
        return;
    TakeSourcePath(chooser.GetPathName());
}

void CTraversePstFileDlg::OnFind()
{
    CFindPstDlg find(m_records.box, this);
    find.m_pOwner = this;
    if (auto hook = std::exchange(FindDialogHook(), nullptr))
        CDialog::SetModalHook(std::move(hook));
    if (find.DoModal() != IDOK)
        return;
    if (QWidget* button = m_btnRecover.Widget())
        button->setFocus();
    OnRecover();
}

void CTraversePstFileDlg::AddScanLogHeader()
{
    lowio::FileDescriptor file(lowio::OpenReadOnly(m_session.m_strSourcePath));
    if (!file.valid())
        return;
    const int64_t size = lowio::Seek(file.get(), 0, SEEK_END);
    file.reset();
    const CString sizeText = SizeText(size < 0 ? 0 : size, kLogSizeTexts);
    m_session.m_strScanTime = FormatLocalLongDateTime(std::time(nullptr));
    m_records.log.AddScanHeaderOrFooter(m_session.m_strSourcePath, sizeText, m_session.m_strScanTime, 0);
    m_session.m_nFoundCount += 3;
}

void CTraversePstFileDlg::OnRecover()
{
    CTraversePstFile& state = State();
    if (!state.m_bRecoverMode) {
        if (state.m_pScanThread)
            StopScan();
        return;
    }
    BeginRun(state);
    // 7: the format, decided on a worker while the detection box runs.
    {
        CDetectFile detect(m_session, m_records.box, this, this);
        detect.DoModal();
    }
    if (RefusedChangedSource() || RefusedWithoutFormat())
        return;
    StartScanOnDetectedFormat(state);
}

void CTraversePstFileDlg::BeginRun(CTraversePstFile& state)
{
    // 1-6: the run starts over; the log gets its header and the dialog its progress layout.
    SetRecoverLook(false);
    m_session.m_bScanStarted = 1;
    if (!m_session.m_bLoadedScan)
        m_session.m_bFreshScan = 1;
    // An Advance Scan of the mailbox on screen leaves it shown until its own index has been read: the
    // frame resets it before the load, and keeps it when the index cannot be read.
    if (m_bAdvanceAutoStart && m_session.m_bAdvanceScan) {
        m_session.m_advScanUnicode.Clear();
        m_session.m_advScanAnsi.Clear();
    } else {
        m_records.resetMailbox();
    }
    if (!m_bAdvanceAutoStart)
        m_session.m_bAdvanceScan = 0;
    if (m_session.m_bAdvanceScan)
        m_editPath.SetWindowText(m_session.m_strSourcePath);
    AddScanLogHeader();
    ShowProgressLayout();
    m_session.m_bSelectDialogScanned = 1;
    m_btnRecover.EnableWindow(FALSE);
    m_btnBrowse.EnableWindow(FALSE);
    state.m_strSourcePath = m_session.m_strSourcePath;
    m_session.m_bStopScan = 0;
    m_stOverallStatus.SetWindowText(CString::Load(IDS_OVERALL_PROGRESS));
    m_bDetectStopped = 0;
    m_nDetectedFormat = 0;
}

bool CTraversePstFileDlg::RefusedChangedSource()
{
    // 8: a saved scan whose mailbox changed is not replayed.
    if (!m_session.m_bLoadedScan || m_session.m_bSourceUnchanged)
        return false;
    m_records.box.ShowMessage(CString::Load(IDS_SOURCE_MODIFIED), MB_KIND_INFORMATION, 1, 0, 0);
    m_session.m_bLoadedScan = 0;
    m_session.m_bSourceUnchanged = 1;
    SetRecoverLook(true);
    m_btnBrowse.EnableWindow(TRUE);
    m_session.m_bSelectDialogScanned = 0;
    ShowStatusLabels();
    ShowSelectionLayout();
    return true;
}

bool CTraversePstFileDlg::RefusedWithoutFormat()
{
    // 9: no format.
    if (m_nDetectedFormat != 0)
        return false;
    SetRecoverLook(true);
    if (m_bDetectStopped) {
        m_btnRecover.EnableWindow(TRUE);
        m_btnBrowse.EnableWindow(TRUE);
        m_session.m_bSelectDialogScanned = 0;
        m_bDetectStopped = 0;
        return true;
    }
    m_records.box.ShowMessage(CString::Load(IDS_NOT_VALID_MAILBOX), MB_KIND_ERROR, 1, 0, 0);
    m_btnBrowse.EnableWindow(TRUE);
    m_session.m_bSelectDialogScanned = 0;
    ShowStatusLabels();
    ShowSelectionLayout();
    m_btnRecover.EnableWindow(TRUE);
    return true;
}

void CTraversePstFileDlg::StartScanOnDetectedFormat(CTraversePstFile& state)
{
    // 10-11: the scan job on the detected format.
    m_btnRecover.EnableWindow(TRUE);
    m_session.m_nPstFormat = m_nDetectedFormat.load();
    if (const CString now = CurrentCtimeText(); !now.IsEmpty())
        m_session.m_strScanTime = now;
    m_session.m_bPreviewMode = 0;
    m_btnFind.EnableWindow(FALSE);
    BeginScanJob(state, m_session);
}

void CTraversePstFileDlg::StopScan()
{
    m_records.box.ShowMessage(CString::Load(IDS_STOP_QUESTION_LONG), MB_KIND_QUESTION, 0, 0, 1);
    if (m_records.box.DialogResult() != 1)
        return;
    CTraversePstFile& state = State();
    // The worker reads the mode and enables the button when it ends: both come before the request.
    SetRecoverLook(true);
    m_btnRecover.EnableWindow(FALSE);
    state.m_bRecoverMode = 1;
    m_session.m_bStopScan = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ShowStatusLabels();
    m_session.m_bLoadedScan = 0;
    // What a stopped scan leaves is not loaded, and its end is no "No record found.".
    m_session.m_bScanStarted = 0;
    m_session.m_bSelectDialogScanned = 0;
    ShowSelectionLayout();
    m_records.log.AddAbortEntry(FormatLocalLongDateTime(std::time(nullptr)));
}

void CTraversePstFileDlg::OnClose()
{
    CTraversePstFile& state = State();
    // The worker's own close after a normal end comes with m_bAskBeforeClose cleared.
    if (!state.m_bAskBeforeClose || !m_session.m_bSelectDialogScanned || !state.m_pScanThread) {
        EndDialog(IDCANCEL);
        return;
    }
    m_records.box.ShowMessage(CString::Load(IDS_STOP_QUESTION_LONG), MB_KIND_QUESTION, 0, 0, 1);
    if (m_records.box.DialogResult() != 1)
        return;
    // The worker still finds the scan mode and closes the dialog when it has ended; what the stopped
    // scan leaves is not loaded.
    SetRecoverLook(true);
    m_session.m_bScanStarted = 0;
    m_session.m_bStopScan = 1;
    ShowSelectionLayout();
}
