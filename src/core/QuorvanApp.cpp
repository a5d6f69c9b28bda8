/*
 * Starts and ends the program and offers small services for sizes, waiting and calendar options.
 * InitInstance takes the single-instance lock before it reads settings or makes the frame, so a
 * refused second start goes no further; it then passes settings, paths and the work folder to the
 * frame and runs the startup command last. The constructor publishes the object through g_pApp for
 * AfxGetQuorvanApp, and the destructor withdraws it. Function members filled from outside replace
 * or add the steps that need a screen, and empty ones are skipped or have a default here.
 */
#include "QuorvanApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <unistd.h>

#include "AppTexts.h"
#include "AutoUpdater.h"
#include "MainFrm.h"
#include "Registry.h"
#include "StringTable.h"
#include "WinThread.h"

namespace {

CQuorvanTaldrinFennrawApp* g_pApp = nullptr;

// The user's runtime folder, or the temporary folder where there is none.
QString RuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

// "%.2f ..." of the string table with `value`.
CString FormatTwoDecimals(UINT id, double value)
{
    // The text must hold one conversion for a double, since it is used directly as the printf
    // format. The result is cut at 63 bytes.
    const QByteArray format = LoadAppText(id).q().toUtf8();
    char text[64];
    std::snprintf(text, sizeof text, format.constData(), value);
    return CString(QString::fromUtf8(text));
}

// The per-user folder that takes what the program writes beside itself elsewhere, private to the user.
QString MakeWorkFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return {};
    const QString folder = base + u'/' + QString::fromUtf16(kWorkFolderName);
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

} // namespace

CInstanceLock::CInstanceLock(const CString& name) : m_strPath(RuntimeFolder() + u'/' + name.q() + QStringLiteral(".lock"))
{
}

bool CInstanceLock::TryLock()
{
    // A repeated call while the lock is held stops here: replacing m_lock would destroy the old
    // QLockFile, which releases its lock.
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(m_strPath);
    // Only a lock whose process is gone is stale, never one that is merely old.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 makes a second copy fail at once instead of waiting for the first to end.
    return m_lock->tryLock(0);
}

void CInstanceLock::Unlock()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

CQuorvanTaldrinFennrawApp::CQuorvanTaldrinFennrawApp()
{
    g_pApp = this;
}

CQuorvanTaldrinFennrawApp::~CQuorvanTaldrinFennrawApp()
{
    // The global main window pointer is cleared before the frame is destroyed, so nothing that
    // runs during or after the destruction finds a dead window through AfxGetMainWnd.
    if (m_pMainFrame && AfxGetMainWnd() == m_pMainFrame.get())
        AfxSetMainWnd(nullptr);
    m_pMainFrame.reset();
    if (g_pApp == this)
        g_pApp = nullptr;
}

CQuorvanTaldrinFennrawApp* AfxGetQuorvanApp()
{
    return g_pApp;
}

BOOL CQuorvanTaldrinFennrawApp::InitInstance()
{
    // Both names are set before MakeWorkFolder runs, because Qt builds the per-user data path from
    // them. Names already set by the caller are kept.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Quorvan Data Recovery"));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("Quorvan"));

    // One copy runs at a time.
    m_hInstanceMutex = std::make_unique<CInstanceLock>(kInstanceName);
    if (!m_hInstanceMutex->TryLock()) {
        m_hInstanceMutex.reset();
        if (m_pfnPlainMessageBox)
            m_pfnPlainMessageBox(LoadAppText(IDS_ANOTHER_INSTANCE), LoadAppText(IDS_DISPLAY_NAME));
        return FALSE;
    }

    LoadSettings();
    // Only 0 and 1 are mail views; a stored 5, for example, becomes 0 before the frame takes it.
    if (m_nMailView != 0 && m_nMailView != 1)
        m_nMailView = 0;
    m_pAutoUpdater = std::make_unique<CAutoUpdater>(this);

    if (m_pfnScreenDpi) {
        const auto [dpi, scale] = m_pfnScreenDpi();
        if (dpi > 0) {
            m_nDpi = dpi;
            // A density below 96 is recorded but leaves the scale alone: {72, 75} gives m_nDpi 72
            // while m_nDpiScale stays 100.
            if (dpi >= 96)
                m_nDpiScale = scale;
        }
    }

    m_pMainFrame = std::make_unique<CMainFrame>(m_pEngineOutputs);
    CMainFrame& frame = *m_pMainFrame;
    // Must precede SetOldOsFlag, which reaches the frame through AfxGetMainWnd.
    AfxSetMainWnd(&frame);
    if (m_pfnCreateMainWindow) {
        if (!m_pfnCreateMainWindow(frame))
            return FALSE;
    } else if (frame.OnCreate() != 0 || !frame.OnCreateClient()) {
        return FALSE;
    }

    SetOldOsFlag();

    frame.m_szWorkFolder = CString(MakeWorkFolder()).ToUtf16();

    frame.m_nReadingPanePos = m_nMailView;
    frame.m_nSplitterLayout = m_nMailView == 1 ? kLayoutSideBySide : kLayoutStacked;

    frame.m_strCommandLinePath = m_strCommandLineMailbox;
    frame.m_strStartupMailbox = m_strCommandLineMailbox;
    frame.RunStartupCommand();
    return TRUE;
}

int CQuorvanTaldrinFennrawApp::ExitInstance()
{
    ReleaseInstanceLock();
    return 0;
}

void CQuorvanTaldrinFennrawApp::LoadSettings()
{
    // Read without write access: a settings file the user cannot write still gives its values.
    CRegistry key;
    if (!key.Open(kProductKey, CRegistry::Access::Read))
        return;
    key.ReadDword(u"MailView", m_nMailView);
    key.ReadDword(u"CalendarView", m_nCalendarView);
    key.ReadDword(u"AppTheme", m_nAppTheme);
    key.ReadDword(u"ShowInGroup", m_nShowInGroup);
    if (m_nCalendarView < 0 || m_nCalendarView > 3)
        m_nCalendarView = 3;
    m_calendarOptions.viewType = m_nCalendarView;
}

void CQuorvanTaldrinFennrawApp::SaveSettings()
{
    CRegistry key;
    if (!key.Open(kProductKey))
        return;
    key.WriteDword(u"MailView", m_nMailView);
    key.WriteDword(u"CalendarView", m_nCalendarView);
    key.WriteDword(u"AppTheme", m_nAppTheme);
    key.WriteDword(u"ShowInGroup", m_nShowInGroup);
}

void CQuorvanTaldrinFennrawApp::OnAppAbout()
{
    if (m_pfnShowAbout)
        m_pfnShowAbout();
}

void CQuorvanTaldrinFennrawApp::ReleaseInstanceLock()
{
    if (m_hInstanceMutex)
        m_hInstanceMutex->Unlock();
    // With the pointer null a second call does nothing, so close and exit can both release the
    // lock.
    m_hInstanceMutex.reset();
}

void CQuorvanTaldrinFennrawApp::EndProcess(int code, bool immediate)
{
    if (m_pfnEndProcess) {
        m_pfnEndProcess(code, immediate);
        return;
    }
    if (immediate) {
        // _exit runs no exit handlers and flushes no C streams, so buffered output is written out
        // first.
        std::fflush(nullptr);
        ::_exit(code);
    }
    QCoreApplication::exit(code);
}

CString FormatByteSize(int64_t bytes)
{
    const float count = static_cast<float>(bytes);
    if (bytes / (int64_t{1} << 30) != 0)
        return FormatTwoDecimals(IDS_SIZE_GB, count * (1.0f / 1073741824.0f));
    if (bytes / (int64_t{1} << 20) != 0)
        return FormatTwoDecimals(IDS_SIZE_MB, count * (1.0f / 1048576.0f));
    if (bytes / 1024 != 0)
        return FormatTwoDecimals(IDS_SIZE_KB, count * (1.0f / 1024.0f));
    return FormatTwoDecimals(IDS_SIZE_BYTES, count);
}

int WaitWithMessagePump(const std::function<bool()>& signalled)
{
    // Tested before the thread check, so a condition already met gives 1 even on a thread that
    // cannot serve messages.
    if (signalled())
        return 1;
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return 0;
    return AfxPumpUntil(signalled) ? 1 : 0;
}

void SetOldOsFlag()
{
    if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
        frame->m_bOldWindows = 0;
}

void ApplyCalendarOptions(CQuorvanTaldrinFennrawApp& app, int apply)
{
    if (apply == 0 || !AfxGetMainWnd())
        return;
    // The calendar view and the navigation bar's month calendar take the options.
    if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()); frame && frame->m_pModuleViews)
        frame->m_pModuleViews->ApplyCalendarOptions(app.m_calendarOptions);
}
