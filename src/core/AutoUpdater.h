#pragma once
// CAutoUpdater: the online update client. It asks the update host whether a newer release exists (a
// small version file) and downloads the installer that the wizard's last page shows in progress.
// Only HTTPS is spoken, only status 200 counts, the version file and the installer's manifest are
// read in memory with a bound, and an installer is kept only when its size and SHA-256 match the
// manifest; it is written new (never over another file) into a private per-user folder.
//
// CUpdateThread runs the download on its own thread. The worker touches no widget: it reports to
// an IUpdateProgress (the wizard's page forwards to the UI thread) and asks its boxes through the
// frame's blocking call.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "CString.h"
#include "WinThread.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;
class MessageBoxHost;
class CQuorvanTaldrinFennrawApp;

// Results of CheckForUpdate.
enum UpdateCheckResult : int {
    kCheckBadVersion = 0,   // a version text could not be read
    kCheckNewRelease = 1,   // a newer release with the same major number
    kCheckNewMajor = 2,     // only a newer major release
    kCheckTwoReleases = 3,  // line 1 offers a newer release and the file has a second line
    kCheckNoConnection = 4, // the host could not be reached safely (address, network, certificate)
    kCheckNotFound = 5,     // the version file could not be had (any status but 200)
    kCheckNoInstalled = 8,  // no installed version
    kCheckCurrent = 9,      // the installed version is current
};

// Results of DownloadUpdate.
enum UpdateDownloadResult : int {
    kDownloadDone = 0,         // finished (m_strUpdateInstaller set) or aborted (nothing left)
    kDownloadNoConnection = 4, // the host could not be reached safely
    kDownloadNoRequest = 5,    // the host did not answer the request with status 200
    kDownloadDamaged = 6,      // no usable manifest, or a short, long or altered installer
    kDownloadFailed = 7,       // the local file could not be written
};

// What the download shows on the wizard's last page: the status line, the file line, the elapsed and
// rate texts and the progress bar. Called on the download's thread.
class IUpdateProgress {
public:
    virtual ~IUpdateProgress() = default;
    virtual void SetStatusText(const CString& text) = 0;
    virtual void SetFileText(const CString& text) = 0;
    virtual void SetElapsedText(const CString& text) = 0;
    virtual void SetRateText(const CString& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void StepProgress() = 0;
    virtual void SetProgressPos(int pos) = 0;
};

// The most bytes of the version file and of the manifest that are read.
inline constexpr qsizetype kVersionFileLimit = 4096;
// The largest installer a manifest may announce.
inline constexpr qint64 kInstallerSizeLimit = qint64{1} << 30;
// A description is cut to this many characters (a whole character is never split).
inline constexpr qsizetype kDescriptionLimit = 259;

class CAutoUpdater {
public:
    // The settings of the update host, in the product key.
    static constexpr const char16_t* kUpdateUrlValue = u"UpdateUrl";
    static constexpr const char16_t* kCaFileValue = u"UpdateCaFile";
    static constexpr const char16_t* kDefaultUpdateUrl = u"https://www.quorvandatarecovery.com/upgrade/";
    static constexpr const char16_t* kDefaultVersion = u"8.0.0.0";

    explicit CAutoUpdater(CQuorvanTaldrinFennrawApp* app = nullptr);
    virtual ~CAutoUpdater();
    CAutoUpdater(const CAutoUpdater&) = delete;
    CAutoUpdater& operator=(const CAutoUpdater&) = delete;

    // The check, waiting for its answer (headless callers). The wizard uses StartCheck.
    int CheckForUpdate();
    // Starts the check on the calling thread's event loop; `done` gets the result there. A check
    // still running is cancelled first (its `done` is not called).
    void StartCheck(std::function<void(int result)> done);
    void CancelCheck();
    bool IsChecking() const { return m_pCheckReply != nullptr; }

    // Downloads the installer, reporting to `page`; polls the application's abort flag. Runs on the
    // calling thread's own event loop (the wizard's worker).
    int DownloadUpdate(IUpdateProgress& page);

    // 2 newer major, 1 newer, 0 equal, -1 older; -21 when the remote text is not a version, -22 when
    // the installed one is not.
    static int CompareVersions(const CString& remote, const CString& installed);
    // The "Version" value of the key; 8.0.0.0 when the value is missing, empty when it is empty.
    static CString GetInstalledVersion(const CString& keyPath);
    static CString GetProductRegistryKey();
    // True when every character is 0 to 9 (an empty text too).
    static bool IsAllDigits(const CString& text);
    // The result of a version file's text against the installed version; sets the offered version
    // and its description.
    int EvaluateVersionFile(const QByteArray& content, const CString& installed);

    // "ExeName" (the executable's name when missing); empty when it is not a plain file name.
    static CString GetExeName();
    // The host's "/upgrade/" address from the settings, ending in '/'; invalid unless it is https.
    static QUrl GetUpdateBaseUrl();
    // The private per-user folder of downloaded installers (made with owner-only access).
    static QString GetDownloadFolder();

    CString m_szExeName;
    CString m_strProductKey;
    CString m_szOfferedVersion;
    CString m_szSecondVersion;
    CString m_szUpdateText;
    qint64 m_nFileSize = 0; // the installer's size as the server reports it, 0 when unknown

private:
    QSslConfiguration SslConfiguration() const;
    int FinishCheck(QNetworkReply* reply, const QByteArray& content);

    CQuorvanTaldrinFennrawApp* m_pApp;
    std::unique_ptr<QNetworkAccessManager> m_session; // the check's, on the thread that checks
    QNetworkReply* m_pCheckReply = nullptr;
    QByteArray m_checkContent;
    std::function<void(int)> m_checkDone;
};

// The cut of a description to kDescriptionLimit characters, never inside a surrogate pair.
QString CutDescription(const QString& text);

// The download worker of the update wizard. Its input is set before ResumeThread; it ends itself.
class CUpdateThread : public CWinThread {
public:
    CUpdateThread() = default;
    int Run() override;

    CQuorvanTaldrinFennrawApp* m_pApp = nullptr;
    MessageBoxHost* m_pHost = nullptr;    // asks the boxes
    IUpdateProgress* m_pPage = nullptr;   // the download page
    std::function<void()> m_pfnShowFinish; // posts the sheet's Back and Finish (queued to the UI)
    std::shared_ptr<std::atomic<bool>> m_ended; // set when the job is over
};
