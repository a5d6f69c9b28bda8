/*
 * Shows a running save and, afterwards, its result. The first dialog raises the run flags in the
 * session, starts the worker and from then on is driven by messages: WindowProc updates the two
 * text lines and Step moves the bar. Stopping is a request, not an act: OnStop sets a flag in the
 * session and the window stays until a WM_CLOSE finds the run flag down. The second dialog has no
 * worker; it builds its text, sign and list of notes from the request and outcome it was given.
 */
#include "SaveProgressDlgs.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QStyle>

#include "Artwork.h"
#include "DialogTexts.h"
#include "EngineRecords.h"
#include "ScanSession.h"
#include "SaveDialogs.h"
#include "StringTable.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace {
constexpr int kBitmapInformation = 262;

// A static shows "&&" of a resource text as one "&".
CString StaticText(const CString& text)
{
    QString shown = text.q();
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return CString(shown);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Save progress

CSavePstFileDlg::CSavePstFileDlg(ScanSession& session, CWnd* parent) : CBCGPDialog(IDD, parent), m_session(session)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

void CSavePstFileDlg::CreateControls()
{
    SetTemplateSize(271, 95);
    if (QWidget* widget = Widget()) {
        // A caption without a close box: only Stop ends the save early.
        widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
    m_stFolder.Create(CString(), WS_VISIBLE, Dlu(7, 6, 253, 14), this, IDC_FOLDER_LINE);
    m_stItem.Create(CString(), WS_VISIBLE, Dlu(7, 28, 253, 17), this, IDC_ITEM_LINE);
    m_progress.Create(WS_VISIBLE, Dlu(7, 53, 257, 14), this, IDC_SAVE_PROGRESS);
    m_btnStop.Create(u"Stop", WS_VISIBLE, Dlu(110, 75, 50, 14), this, IDCANCEL);
}

BOOL CSavePstFileDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    m_session.m_nSaveItemsUnreported = 0;
    m_nItemsTotal = 0;
    // A partial save brings its own item count; a full save adds up the six item kinds.
    if (m_session.m_bPartialSave) {
        m_nItemsTotal = m_session.m_nItemsToSave;
    } else {
        for (const int32_t count : {m_session.m_nMailCount.load(), m_session.m_nContactCount.load(),
                                    m_session.m_nAppointmentCount.load(), m_session.m_nTaskCount.load(),
                                    m_session.m_nNoteCount.load(), m_session.m_nJournalCount.load()}) {
            // Counts of zero or below are left out, so a negative one cannot lower the total: 120,
            // -1 and 30 give 150.
            if (count > 0)
                m_nItemsTotal += count;
        }
    }
    // With a total of 0 the range stays untouched, and Step then works out zero steps for every
    // item.
    if (m_nItemsTotal > 0) {
        m_progress.SetRange32(0, m_nItemsTotal);
        m_progress.SetPos(0);
        m_progress.SetStep(1);
    }
    // Comes last, so the text lines, the range and the total are ready before the worker's first
    // message.
    StartSaveJob();
    return TRUE;
}

void CSavePstFileDlg::StartSaveJob()
{
    // The run flags are up before the worker starts, so a save that ends at once closes the
    // dialog without the stop question.
    m_session.m_bProgressThreadRunning = 1;
    m_session.m_bBusy = 1;
    m_session.SetCommandsEnabled(FALSE);
    // The replacement leaves m_pProgressThread as it is; while that pointer is null, OnStop closes
    // the dialog without asking.
    if (s_pfnStartSave) {
        s_pfnStartSave(*this);
        return;
    }
    auto* thread = m_session.BeginJob<CProgressThread>();
    // The session gets the pointer and the thread its fields before ResumeThread, so the worker
    // finds them complete and OnStop can see that a thread exists.
    m_session.m_pProgressThread = thread;
    thread->m_pSession = &m_session;
    thread->m_hNotifyWnd = this;
    thread->m_pIndex = CurrentScanIndex(m_session);
    thread->m_bSaveJob = 1;
    thread->ResumeThread();
}

BOOL CSavePstFileDlg::PreTranslateMessage(MSG* pMsg)
{
    // TRUE marks the key as handled, so it cannot press Stop or end the dialog during the save.
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

// The exchange reads the unreported count and zeroes it in one go, so items the worker adds in
// between are kept for the next call.
void CSavePstFileDlg::Step()
{
    // The items the save passed since its last message, which sent none of their own, step too.
    // Each item makes one step while the count stays below the total minus 5.
    const int64_t items = 1 + std::max(m_session.m_nSaveItemsUnreported.exchange(0), 0);
    // With a total of 100, 93 done and 4 unreported, items is 5 but 100 - 5 - 93 leaves room for 2
    // steps. Once the limit is passed the difference is negative and the clamp gives 0.
    const int64_t steps = std::clamp<int64_t>(int64_t{m_nItemsTotal} - 5 - m_nItemsDone, 0, items);
    for (int64_t i = 0; i < steps; ++i)
        m_progress.StepIt();
    // The sum is taken in 64 bits and capped, so a very long save cannot overflow the counter.
    m_nItemsDone = static_cast<int32_t>(std::min<int64_t>(m_nItemsDone + items, INT32_MAX));
}

// The objects behind lParam are read during the call and neither kept nor freed here.
LRESULT CSavePstFileDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SET_FOLDER_STATUS: {
        const auto* name = reinterpret_cast<const CString*>(lParam);
        m_stFolder.SetWindowText(name ? FormatLoaded(IDS_SAVING_FOLDER, name->q())
                                      : StaticText(CString::Load(IDS_SAVING_LOST_FOUND)));
        return 0;
    }
    case WM_SAVE_ITEM_PROGRESS: {
        const auto* header = reinterpret_cast<const PostedMailHeader*>(lParam);
        // A message without a header is dropped and does not count as an item; WM_ITEM_RECOVERED
        // without a text clears the line but still steps.
        if (!header)
            return 0;
        m_stItem.SetWindowText(FormatLoaded(IDS_SUBJECT_LINE, header->strSubject.q()));
        Step();
        return 0;
    }
    case WM_ITEM_RECOVERED: {
        const auto* text = reinterpret_cast<const CString*>(lParam);
        m_stItem.SetWindowText(text ? *text : CString());
        Step();
        return 0;
    }
    // Clears the display but does not close the window; that waits for WM_CLOSE.
    case WM_ENGINE_DONE:
        m_progress.SetPos(-1);
        m_stFolder.SetWindowText(CString());
        m_stItem.SetWindowText(CString());
        return 0;
    case WM_CLOSE:
        // Once the run flag is down OnStop ends the dialog at once; during a save the same message
        // leads to the stop question.
        OnStop();
        return 0;
    default:
        return CBCGPDialog::WindowProc(message, wParam, lParam);
    }
}

void CSavePstFileDlg::OnStop()
{
    if (!m_session.m_bProgressThreadRunning || !m_session.m_pProgressThread.load()) {
        EndDialog(IDCANCEL);
        return;
    }
    m_session.ShowMessage(CString::Load(IDS_STOP_QUESTION_LONG), MB_KIND_QUESTION, 0, 0, 1);
    // The flag is tested again because the save can end while the question is open; then there is
    // nothing left to stop.
    if (m_session.m_nMsgBoxResult != 1 || !m_session.m_bProgressThreadRunning)
        return;
    m_stFolder.SetWindowText(CString());
    m_stFolder.SetWindowText(CString::Load(IDS_WAIT_WHILE_STOPPING));
    // The dialog is not ended here: the worker still uses the session and this window until it has
    // wound up.
    m_session.m_bStopRequested = 1;
}

// ---------------------------------------------------------------------------------------------
// PST saved

CPstSaveMsgDlg::CPstSaveMsgDlg(const SaveRequest& request, const SaveOutcome& outcome, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_request(request), m_outcome(outcome)
{
    // Request and outcome are held as references, so both must outlive the dialog.
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

bool CPstSaveMsgDlg::ShowsOutcome() const
{
    const SaveReport& report = m_outcome.m_saveReport;
    return !report.AllSaved() || report.NotSaved() > 0;
}

void CPstSaveMsgDlg::CreateControls()
{
    const bool notes = !m_outcome.m_arrSaveNotes.empty();
    // What was not saved gets a list of its own below the notice.
    SetTemplateSize(292, notes ? 165 : 105);
    if (QWidget* widget = Widget())
        widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_stText.Create(u"Static", WS_VISIBLE, Dlu(69, 6, 211, 60), this, IDC_SAVED_TEXT);
    m_stPicture.Create(CString(), WS_VISIBLE | SS_BITMAP, Dlu(11, 12, 55, 50), this, UINT(-1));
    if (!ShowsOutcome()) {
        m_stPicture.SetBitmap(LoadBitmapResource(kBitmapInformation));
    } else if (QWidget* sign = m_stPicture.Widget()) {
        // Three quarters of the shorter side: a picture field of 80 by 60 pixels gets a sign of
        // 45.
        const int side = std::min(sign->width(), sign->height()) * 3 / 4;
        m_stPicture.SetBitmap(QApplication::style()
                                  ->standardIcon(QStyle::SP_MessageBoxWarning)
                                  .pixmap(QSize(side, side), sign->devicePixelRatioF()));
    }
    // Equals the extra height of the window, 165 - 105, so link and button keep their distance
    // from the lower edge.
    const int shift = notes ? 60 : 0;
    if (notes) {
        m_editNotes.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, Dlu(11, 68, 269, 54), this, IDC_NOTES);
        QStringList lines;
        for (const CString& note : m_outcome.m_arrSaveNotes)
            lines << note.q();
        m_editNotes.SetWindowText(CString(lines.join(u'\n')));
    }
    m_stLink.Create(u"How to import PST file?", WS_VISIBLE | SS_NOTIFY, Dlu(185, 74 + shift, 95, 8), this,
                    IDC_IMPORT_HELP);
    m_stLink.SetTextLook(QColor(0, 0, 255), true);
    m_stLink.SetCursor(Qt::PointingHandCursor);
    m_btnOk.Create(u"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, Dlu(121, 84 + shift, 50, 14), this, IDOK);
}

BOOL CPstSaveMsgDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    // A text set by the caller is shown unchanged, without the outcome in front of it.
    if (m_strMessage.IsEmpty()) {
        const CString& path = m_request.m_strDestPstPath;
        // A file that cannot be opened reports -1, which is shown as a size of 0.
        m_strMessage = SavedPstText(path, std::max<int64_t>(FileSizeOf(path), 0));
        if (ShowsOutcome())
            m_strMessage = SaveOutcomeText(m_outcome.m_saveReport) + u"\n\n" + m_strMessage;
    }
    m_stText.SetWindowText(m_strMessage);
    // A path has no blanks to wrap at: the label may also break it after each separator.
    if (auto* label = qobject_cast<QLabel*>(m_stText.Widget())) {
        QString shown = m_strMessage.q();
        // Runs from the end so that an insertion does not shift the positions still to be visited:
        // in "a/b/c" index 3 is handled before index 1. U+200B is a zero-width space, which
        // permits a line break without being seen.
        for (qsizetype i = shown.size(); i-- > 0;)
            if (shown[i] == u'/' || shown[i] == u'\\')
                shown.insert(i + 1, QChar(0x200B));
        // Goes straight to the label, so m_strMessage stays free of the invisible characters.
        label->setText(shown);
        GrowToShowWhole(m_stText); // a long path takes more lines than the label has
    }
    return TRUE;
}

BOOL CPstSaveMsgDlg::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

BOOL CPstSaveMsgDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_IMPORT_HELP) {
        ShowHelpTopic(kTopicImportPst);
        return TRUE;
    }
    return CBCGPDialog::OnCommand(wParam, lParam);
}
