/*
 * Runs the export of one mail and shows its end, or shows the result of a finished mailbox save.
 * The caller sets m_bDoneMode or m_pItemRecord before opening, because the layout and the start
 * both depend on them. In item mode StartExport hands the dialog to the worker, WM_EXPORT_DONE
 * brings the answer back, and ShowFinished swaps the wait text for the result. Closing during the
 * export only asks for a stop through the session; the dialog can end once the worker has
 * reported.
 */
#include "SaveMsgEmlDlg.h"

#include <QApplication>
#include <QStringList>
#include <QStyle>

#include "DialogTexts.h"
#include "ItemRef.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace {
constexpr const char16_t* kWaitText = u"Please wait while saving message...";
constexpr const char16_t* kSavedText = u"Selected messages saved successfully.";
constexpr const char16_t* kLinkText = u"Open containing folder";

} // namespace

// The opener is kept by reference, as the session is, so both must outlive the dialog; a temporary
// opener would dangle.
CSaveMsgEmlDlg::CSaveMsgEmlDlg(ScanSession& session, const DocumentOpener& openDocument, CWnd* parent)
    : CBCGPDialog(IDD, parent), m_session(session), m_openDocument(openDocument)
{
    EnableVisualManagerStyle(TRUE, TRUE);
    m_strText = kProgramCaption;
}

// Decides the layout, the icon and the result text alike, so the session's notes and report must
// not change while the dialog is open. Item mode answers false whatever an earlier save left in
// the session.
bool CSaveMsgEmlDlg::HasSaveNotes() const
{
    return m_bDoneMode && (!m_session.m_arrSaveNotes.empty() || !m_session.m_saveReport.AllSaved());
}

void CSaveMsgEmlDlg::CreateControls()
{
    // The sign, link and result are created hidden, and only the wait text is visible;
    // ShowFinished turns this round.
    m_stSign.Create(CString(), SS_BITMAP, Dlu(7, 7, 55, 50), this, IDC_INFO_SIGN);
    m_stWait.Create(CString(kWaitText), WS_VISIBLE, Dlu(14, 7, 198, 17), this, IDC_WAIT_TEXT);
    if (!HasSaveNotes()) {
        SetTemplateSize(257, 74);
        m_stLink.Create(CString(kLinkText), SS_NOTIFY, Dlu(73, 26, 79, 8), this, IDC_FOLDER_LINK);
        // Two lines, so the texts of a stopped or failed export fit too.
        m_stResult.Create(CString(kSavedText), 0, Dlu(73, 8, 177, 16), this, IDC_RESULT_TEXT);
        return;
    }
    // What the save left out gets a list of its own below the outcome, as long as it is.
    SetTemplateSize(257, 160);
    m_stLink.Create(CString(kLinkText), SS_NOTIFY, Dlu(73, 38, 79, 8), this, IDC_FOLDER_LINK);
    m_stResult.Create(CString(), 0, Dlu(73, 8, 177, 26), this, IDC_RESULT_TEXT);
    // This edit exists only in the layout with notes, which is why NotSavedList asks HasSaveNotes
    // before reading it.
    m_editNotSaved.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, Dlu(7, 62, 243, 90), this, IDC_NOT_SAVED_LIST);
    QStringList lines;
    for (const CString& note : m_session.m_arrSaveNotes)
        lines << note.q();
    m_editNotSaved.SetWindowText(CString(lines.join(u'\n')));
}

BOOL CSaveMsgEmlDlg::OnInitDialog()
{
    CBCGPDialog::OnInitDialog();
    SetWindowText(CString(kProgramCaption));
    if (QWidget* sign = m_stSign.Widget()) {
        // The icon takes three quarters of the shorter side, so an 80 by 60 pixel field gets a 45
        // pixel icon. The pixel ratio keeps it sharp on scaled screens.
        const int side = std::min(sign->width(), sign->height()) * 3 / 4;
        const QIcon icon = QApplication::style()->standardIcon(HasSaveNotes() ? QStyle::SP_MessageBoxWarning
                                                                              : QStyle::SP_MessageBoxInformation);
        m_stSign.SetBitmap(icon.pixmap(QSize(side, side), sign->devicePixelRatioF()));
    }
    m_stLink.SetCursor(Qt::PointingHandCursor);
    m_stLink.SetTextLook(QColor(0, 0, 255), true);
    // Done mode comes first and starts nothing, even if an item record is set as well.
    if (m_bDoneMode)
        ShowFinished(true);
    else if (m_pItemRecord)
        StartExport();
    return TRUE;
}

void CSaveMsgEmlDlg::StartExport()
{
    m_session.m_bPreviewMode = 0;
    m_session.m_bBusy = 1;
    m_session.m_bCanSwitchPane = 0;
    auto* thread = m_session.BeginJob<CSecondThread>();
    m_session.m_pSecondThread = thread;
    thread->m_pSession = &m_session;
    // The dialog names itself as the window to notify, so it has to stay alive until the worker
    // has reported.
    thread->m_hRequester = this;
    thread->m_hDoneWnd = this;
    thread->m_nListMode = 0;
    thread->m_pItemNode = m_pItemRecord->node;
    thread->m_bItemJob = 0; // the save format makes it the export
    // Set before the thread runs, since OnClose needs both the pointer and this flag to see an
    // export in progress.
    m_session.m_bSecondThreadRunning = 1;
    thread->ResumeThread();
}

void CSaveMsgEmlDlg::ShowFinished(bool exported)
{
    // Set first, because from here on OnClose ends the dialog without asking, and ResultText and
    // WaitText change over.
    m_bFinished = true;
    m_stWait.ShowWindow(SW_HIDE);
    if (exported && !m_bStopAsked) {
        m_stResult.SetWindowText(HasSaveNotes() ? SaveOutcomeText(m_session.m_saveReport) : CString(kSavedText));
        m_stSign.ShowWindow(SW_SHOW);
        m_stLink.ShowWindow(SW_SHOW);
    } else {
        // The sign stays hidden on this path, and the link is hidden because there is no written
        // file to lead to.
        m_stResult.SetWindowText(CString::Load(m_bStopAsked ? IDS_SAVE_STOPPED_NOTHING_WRITTEN : IDS_MESSAGE_NOT_SAVED));
        m_stLink.ShowWindow(SW_HIDE);
    }
    m_stResult.ShowWindow(SW_SHOW);
    if (QWidget* widget = Widget())
        widget->update();
}

void CSaveMsgEmlDlg::OnOpenContainingFolder()
{
    // An empty opener or folder skips the opening, but the dialog closes either way.
    if (m_openDocument && !m_session.m_strExportFolder.IsEmpty())
        m_openDocument(m_session.m_strExportFolder.q());
    EndDialog(IDOK);
}

void CSaveMsgEmlDlg::OnClose()
{
    if (m_session.m_pSecondThread.load() && m_session.m_bSecondThreadRunning && !m_bFinished) {
        m_session.ShowMessage(CString::Load(IDS_STOP_QUESTION_LONG), MB_KIND_QUESTION, 0, 0, 0);
        // Answer 1 confirms the stop. The request is only a flag for the worker, so the dialog
        // returns without ending and waits for WM_EXPORT_DONE; m_bStopAsked then selects the stop
        // text.
        if (m_session.m_nMsgBoxResult == 1) {
            m_stWait.SetWindowText(CString());
            m_stWait.SetWindowText(CString::Load(IDS_WAIT_WHILE_STOPPING));
            m_bStopAsked = true;
            m_session.m_bStopRequested = 1;
        }
        return;
    }
    EndDialog(IDCANCEL);
}

CString CSaveMsgEmlDlg::ResultText() const
{
    return m_bFinished ? m_stResult.GetWindowText() : CString();
}

CString CSaveMsgEmlDlg::WaitText() const
{
    return m_bFinished ? CString() : m_stWait.GetWindowText();
}

CString CSaveMsgEmlDlg::NotSavedList() const
{
    return HasSaveNotes() ? m_editNotSaved.GetWindowText() : CString();
}

bool CSaveMsgEmlDlg::LinkVisible() const
{
    const QWidget* link = m_stLink.Widget();
    // isHidden asks for the link's own state; isVisible would also be false while the dialog
    // itself is not on screen.
    return link && !link->isHidden();
}

BOOL CSaveMsgEmlDlg::PreTranslateMessage(MSG* pMsg)
{
    return IsDialogEndKey(*pMsg) ? TRUE : CBCGPDialog::PreTranslateMessage(pMsg);
}

LRESULT CSaveMsgEmlDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_EXPORT_DONE:
        ShowFinished(wParam != 0);
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    default: return CBCGPDialog::WindowProc(message, wParam, lParam);
    }
}

BOOL CSaveMsgEmlDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The link is a static control with SS_NOTIFY, so its click arrives here as a command with the
    // control's id.
    if (LOWORD(wParam) == IDC_FOLDER_LINK) {
        OnOpenContainingFolder();
        return TRUE;
    }
    return CBCGPDialog::OnCommand(wParam, lParam);
}
