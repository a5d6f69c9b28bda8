#include "RecoverySession.h"

#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <chrono>
#include <cstdio>

#include "Artwork.h"
#include "DetectFile.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"
#include "RibbonStatusBar.h"
#include "Shots.h"
#include "StringTable.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

constexpr UINT kStatusPaneId = 2525;
constexpr UINT kProgressBarId = 2526;
constexpr UINT kStopPaneId = 32773;
constexpr UINT kSavePaneId = 32793;
constexpr UINT kStopIcon = 356;
constexpr UINT kSaveIcon = 305;
constexpr UINT IDS_STOP = 269;
// The Save pane's text (string 150, the label of the Save Deleted Items command).
constexpr const char16_t* kSaveDeletedItems = u"Save Deleted Items";
// The status pane is as wide as its longest text.
constexpr const char16_t* kStatusWidthText = u"Repairing Mails of Folder: Top of Information Folder";
constexpr auto kJobTimeout = std::chrono::seconds(120);

// A small icon of the status bar: the picture at the system's small-icon size.
QIcon SmallIcon(UINT bitmap)
{
    return QIcon(LoadBitmapResource(bitmap, 2.0));
}

} // namespace

StatusBarPanes::StatusBarPanes(ShotHost& host) : m_host(host), m_pBar(std::make_unique<CBCGPRibbonStatusBar>())
{
    m_pBar->Create(&m_host);
    m_pStatusPane = new CBCGPRibbonStatusBarPane(kStatusPaneId, CString(), true, QIcon(), kStatusWidthText);
    m_pBar->AddElement(m_pStatusPane, CString());
    m_pProgressBar = new CBCGPRibbonProgressBar(kProgressBarId, 450, 30);
    m_pProgressBar->SetRange(0, 100);
    m_pBar->AddElement(m_pProgressBar, CString());
    const CString stop = CString::Load(IDS_STOP);
    m_pStopPane = new CBCGPRibbonStatusBarPane(kStopPaneId, stop, false, SmallIcon(kStopIcon));
    m_pBar->AddElement(m_pStopPane, stop);
    m_pSavePane = new CBCGPRibbonStatusBarPane(kSavePaneId, kSaveDeletedItems, false, SmallIcon(kSaveIcon));
    m_pBar->AddExtendedElement(m_pSavePane, kSaveDeletedItems, false);
    m_host.AddBar(m_pBar->Widget());
    ShowProgress(false);
}

StatusBarPanes::~StatusBarPanes() = default;

QWidget* StatusBarPanes::Widget() const
{
    return m_pBar->Widget();
}

void StatusBarPanes::SetStatusText(const CString& text)
{
    m_pStatusPane->SetText(text);
    NotePicture();
}

void StatusBarPanes::SetProgressPos(int32_t pos)
{
    m_pProgressBar->SetPos(pos);
}

void StatusBarPanes::ShowProgress(bool show)
{
    m_bProgressShown = show;
    m_pProgressBar->SetVisible(show);
    m_pStopPane->SetVisible(show);
    NotePicture();
}

void StatusBarPanes::ShowSavePane(bool show)
{
    m_pSavePane->SetVisible(show);
}

void StatusBarPanes::RecalcLayout()
{
    m_pBar->RecalcLayout();
}

void StatusBarPanes::NotePicture()
{
    const QString text = m_pStatusPane->GetText().q();
    if (!m_bProgressShown || text.isEmpty() || (!m_pictures.empty() && m_pictures.back().text == text))
        return;
    m_pictures.push_back({text, GrabWidget(m_host.Widget())});
}

RecoverySession::RecoverySession() : m_statusHost(1000), m_pStatusBar(std::make_unique<StatusBarPanes>(m_statusHost))
{
    m_frame.m_pStatusBar = m_pStatusBar.get();
    // Nobody answers a box or a dialog here: each is reported and taken as OK.
    m_frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "screenshots: the program said: %s\n", text.ToUtf8().c_str());
        return 1;
    };
    m_frame.m_pfnModalDialog = [](const char*) -> intptr_t { return 1; };
}

RecoverySession::~RecoverySession()
{
    m_frame.m_pStatusBar = nullptr;
}

bool RecoverySession::Run(const QString& descriptionPath, std::string& error)
{
    if (!m_folder.isValid()) {
        error = "no private temporary folder: " + m_folder.errorString().toStdString();
        return false;
    }
    const QString mailbox = m_folder.filePath(QStringLiteral("Recovery sample.pst"));
    return WriteMailbox(descriptionPath, mailbox, error) && ScanAndLoad(mailbox, error);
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
    m_frame.m_szWorkFolder = CString(m_folder.path()).ToUtf16();
    m_frame.m_szTempFolder = m_frame.m_szWorkFolder;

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
