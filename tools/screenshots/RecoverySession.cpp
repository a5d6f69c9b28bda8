#include "RecoverySession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

#include "DetectFile.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"
#include "MainFrameWnd.h"
#include "Shots.h"
#include "StringTable.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

constexpr auto kJobTimeout = std::chrono::seconds(120);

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

RecoverySession::RecoverySession()
{
    // Nobody answers a box or a dialog here: each is reported and taken as OK.
    m_frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "screenshots: the program said: %s\n", text.ToUtf8().c_str());
        return 1;
    };
    m_frame.m_pfnModalDialog = [](const char*) -> intptr_t { return 1; };
}

RecoverySession::~RecoverySession()
{
    // The session's folders go as the program's exit removes them.
    DeletePathSilently(CString(m_frame.m_szTempFolder));
    if (AfxGetMainWnd() == &m_frame)
        AfxSetMainWnd(nullptr);
    if (m_frame.m_pStatusBar == m_pStatusWatch.get())
        m_frame.m_pStatusBar = GetMainFrameWnd(m_frame);
}

bool RecoverySession::Run(const QString& descriptionPath, std::string& error)
{
    if (!m_folder.isValid()) {
        error = "no private temporary folder: " + m_folder.errorString().toStdString();
        return false;
    }
    const QString mailbox = m_folder.filePath(QStringLiteral("Recovery sample.pst"));
    return MakeMainWindow(error) && WriteMailbox(descriptionPath, mailbox, error) && ScanAndLoad(mailbox, error);
}

// The main window, at the size of a desktop window, made before the load so that its status bar
// shows the load.
bool RecoverySession::MakeMainWindow(std::string& error)
{
    // The frame is the application's main window before its views are made, as the program's start
    // makes it: the reading pane finds its frame there and tells it where mails are shown.
    AfxSetMainWnd(&m_frame);
    if (!CreateMainWindow(m_frame)) {
        error = "the main window could not be made";
        return false;
    }
    CMainFrameWnd* window = GetMainFrameWnd(m_frame);
    GetWidget(&m_frame)->resize(ScaledWidth(1280), ScaledWidth(800));
    GetWidget(&m_frame)->show();
    m_pStatusWatch = std::make_unique<StatusWatch>(*window);
    m_frame.m_pStatusBar = m_pStatusWatch.get();
    return true;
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

bool RecoverySession::ScanAndLoad(const QString& mailbox, std::string& error)
{
    // Detection, as the selection dialog runs it before a scan.
    const CString path(mailbox);
    CDetectFileThread detect;
    detect.m_pSession = &m_frame;
    detect.m_strPath = path;
    m_frame.m_bFreshScan = 1;
    const int32_t format = detect.DetectPstFormat();
    if (format == PST_FORMAT_NONE) {
        error = CString::Load(IDS_NOT_VALID_MAILBOX).ToUtf8();
        return false;
    }
    m_frame.m_nPstFormat = format;
    m_frame.m_bAdvanceScan = 0;
    m_frame.m_bLoadedScan = 0;
    m_frame.m_bStopScan = 0;
    m_frame.m_strSourcePath = path;
    m_frame.m_strSourceName = CString(QFileInfo(mailbox).completeBaseName());
    // The scan-information file goes to a working folder of the session's own. The temporary folder
    // stays the one the frame made: a selected mail clears it, so it must never hold the mailbox.
    const QString work = m_folder.filePath(QStringLiteral("work"));
    if (!QDir().mkpath(work)) {
        error = "cannot make the working folder " + work.toStdString();
        return false;
    }
    m_frame.m_szWorkFolder = CString(work).ToUtf16();

    // The normal scan on the selection dialog's scan job, then the load of what it found.
    auto workersEnded = [this] {
        return AfxGetRunningThreadCount() == 0 && !m_frame.m_pProgressThread && !m_frame.m_bSecondThreadRunning;
    };
    CTraversePstFile dialog;
    dialog.m_strSourcePath = path;
    m_frame.m_bSelectDialogScanned = 1;
    BeginScanJob(dialog, m_frame);
    if (!AfxPumpUntil(workersEnded, kJobTimeout) || m_frame.m_bStopScan) {
        error = "the scan of the sample mailbox did not finish";
        return false;
    }
    if (!m_frame.StartLoadJob()) {
        error = "the scan found nothing to load";
        return false;
    }
    if (!AfxPumpUntil(workersEnded, kJobTimeout)) {
        error = "the load of the sample mailbox did not finish";
        return false;
    }
    return true;
}

QStringList RecoverySession::RecoveredTexts() const
{
    QStringList texts;
    const FolderRecords& records = m_frame.m_folderRecords;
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
    const FolderRecords& records = m_frame.m_folderRecords;
    for (size_t row = 0; row < records.FolderCount(); ++row)
        count += records.FolderAt(row).nItemCount;
    return count;
}
