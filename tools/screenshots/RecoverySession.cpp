#include "RecoverySession.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

#include "AppDialogs.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"
#include "MainFrameWnd.h"
#include "ProgressDlgs.h"
#include "Shots.h"
#include "StringTable.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

constexpr auto kJobTimeout = std::chrono::seconds(120);

// Clicks a button of a dialog as a user would.
void Click(CDialog& dialog, UINT id)
{
    if (auto* button = qobject_cast<QAbstractButton*>(GetWidget(dialog.GetDlgItem(id))))
        button->click();
}

} // namespace

void StatusWatch::SetStatusText(const CString& text)
{
    m_window.SetStatusText(text);
    m_text = text.q();
    NotePicture();
}

void StatusWatch::SetProgressPos(int32_t pos)
{
    m_window.SetProgressPos(pos);
}

void StatusWatch::ShowProgress(bool show)
{
    m_window.ShowProgress(show);
    m_bProgressShown = show;
    NotePicture();
}

bool StatusWatch::HasSavePane() const
{
    return m_window.HasSavePane();
}

void StatusWatch::ShowSavePane(bool show)
{
    m_window.ShowSavePane(show);
}

void StatusWatch::RecalcLayout()
{
    m_window.RecalcLayout();
}

void StatusWatch::NotePicture()
{
    if (!m_bProgressShown || m_text.isEmpty() || (!m_pictures.empty() && m_pictures.back().text == m_text))
        return;
    m_pictures.push_back({m_text, GrabWidget(m_window.GetStatusBar().Widget())});
}

RecoverySession::RecoverySession() = default;

RecoverySession::~RecoverySession()
{
    CDialog::SetModalHook(nullptr);
    if (!m_app.m_pMainFrame)
        return;
    CMainFrame& frame = *m_app.m_pMainFrame;
    // The session's folders go as the program's exit removes them.
    DeletePathSilently(CString(frame.m_szTempFolder));
    DeletePathSilently(CString(frame.m_szWorkFolder));
    if (frame.m_pStatusBar == m_pStatusWatch.get())
        frame.m_pStatusBar = GetMainFrameWnd(frame);
}

bool RecoverySession::Run(const QString& descriptionPath, std::string& error)
{
    if (!m_folder.isValid()) {
        error = "no private temporary folder: " + m_folder.errorString().toStdString();
        return false;
    }
    const QString mailbox = m_folder.filePath(QStringLiteral("Recovery sample.pst"));
    return WriteMailbox(descriptionPath, mailbox, error) && StartProgram(mailbox, error);
}

bool RecoverySession::WriteMailbox(const QString& descriptionPath, const QString& mailbox, std::string& error)
{
    QFile description(descriptionPath);
    if (!description.open(QIODevice::ReadOnly)) {
        error = "cannot read " + descriptionPath.toStdString() + ": " + description.errorString().toStdString();
        return false;
    }
    mkpst::MailboxPlan plan;
    if (!mkpst::ReadDescription(description.readAll(), plan, error)) {
        error = descriptionPath.toStdString() + ": " + error;
        return false;
    }
    mkpst::Manifest manifest;
    return mkpst::WriteMailbox(plan, QFile::encodeName(mailbox).toStdString(), pstwriter::StoreOptions{}, manifest,
                               error);
}

// The program started with the mailbox on its command line, as a user starts it: its selection
// dialog opens on the mailbox and its Recover button is clicked; the scan and the load run, and the
// notice that ends the load is read and closed with its button.
bool RecoverySession::StartProgram(const QString& mailbox, std::string& error)
{
    InstallWindowSeams(m_app);
    m_app.m_pfnEndProcess = [](int, bool) {};
    m_app.m_strCommandLineMailbox = CString(mailbox);
    const auto create = m_app.m_pfnCreateMainWindow;
    m_app.m_pfnCreateMainWindow = [this, create](CMainFrame& frame) {
        if (!create(frame))
            return false;
        // The window of a desktop, not the whole of the large offscreen screen.
        QWidget* top = GetWidget(&frame);
        top->showNormal();
        top->resize(ScaledWidth(1280), ScaledWidth(800));
        m_pStatusWatch = std::make_unique<StatusWatch>(*GetMainFrameWnd(frame));
        frame.m_pStatusBar = m_pStatusWatch.get();
        // Nobody answers a box here: each is reported and taken as OK.
        frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
            std::fprintf(stderr, "screenshots: the program said: %s\n", text.ToUtf8().c_str());
            return 1;
        };
        const auto dialogs = frame.m_pfnModalDialog;
        frame.m_pfnModalDialog = [this, dialogs](const char* name) -> intptr_t {
            const std::string_view dialog(name ? name : "");
            if (dialog == CMainFrame::kSelectMailboxDialog)
                CDialog::SetModalHook([](CDialog& d) { Click(d, IDC_RECOVER); });
            else if (dialog == CRecoverySummaryDlg::kName)
                CDialog::SetModalHook([this](CDialog& d) {
                    m_strNotice = d.GetDlgItem(CRecoverySummaryDialog::IDC_SUMMARY_TEXT)->GetWindowText().q();
                    Click(d, IDCANCEL);
                });
            return dialogs(name);
        };
        return true;
    };
    if (!m_app.InitInstance() || !m_app.m_pMainFrame || !GetMainFrameWnd(*m_app.m_pMainFrame)) {
        error = "the program did not start";
        return false;
    }
    CMainFrame& frame = *m_app.m_pMainFrame;
    const bool ended = AfxPumpUntil(
        [&] {
            return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread && !frame.m_bSecondThreadRunning &&
                   frame.m_bItemsLoaded && !m_strNotice.isEmpty();
        },
        kJobTimeout);
    if (!ended) {
        error = "the scan and load of the sample mailbox did not finish";
        return false;
    }
    if (m_strNotice != QLatin1String("Scanning of selected mailbox completed.")) {
        error = "the load ended with: " + m_strNotice.toStdString();
        return false;
    }
    return true;
}

QStringList RecoverySession::RecoveredTexts() const
{
    QStringList texts;
    const FolderRecords& records = m_app.m_pMainFrame->m_folderRecords;
    for (size_t row = 0; row < records.FolderCount(); ++row) {
        const itemsintreeview& folder = records.FolderAt(row);
        texts << folder.strName.q();
        if (!folder.pItems)
            continue;
        for (const FrameMailNode& mail : folder.pItems->mails)
            texts << mail.strSubject.q() << mail.strFrom.q();
        for (const FrameNoteNode& note : folder.pItems->notes)
            texts << note.strTitle.q();
        for (const RecoveredCalendarItem& appointment : folder.pItems->appointments)
            texts << appointment.strSubject.q() << appointment.strLocation.q();
        for (const ContactsDetailsData& contact : folder.pItems->contacts)
            texts << contact.strDisplayName.q();
        for (const TasksJournalItems& entry : folder.pItems->tasksJournal)
            texts << entry.strSubject.q();
    }
    return texts;
}

int RecoverySession::PostedItems() const
{
    int count = 0;
    const FolderRecords& records = m_app.m_pMainFrame->m_folderRecords;
    for (size_t row = 0; row < records.FolderCount(); ++row)
        count += records.FolderAt(row).nItemCount;
    return count;
}
