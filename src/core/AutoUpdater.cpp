#include "AutoUpdater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "AppTexts.h"
#include "MainFrm.h"
#include "QuorvanApp.h"
#include "Registry.h"
#include "StringTable.h"

namespace {

// A host that stops answering for this long ends the request.
constexpr int kTransferTimeoutMs = 20000;
// How often a running download looks at the abort flag.
constexpr int kAbortPollMs = 20;
constexpr qint64 kReadPiece = 4096;
constexpr int kVersionLength = 7;
constexpr qsizetype kDescriptionStart = 8;

// `id` with its "%d" and "%s" replaced in order by `args`.
CString FormatArgs(UINT id, std::initializer_list<QString> args)
{
    QString text = LoadAppText(id).q();
    QString out;
    auto arg = args.begin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u'd' || text[i + 1] == u's') &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return CString(out);
}

// An 8-bit text of the host: UTF-8 when it is that, else Latin-1.
QString DecodeHostText(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QNetworkRequest MakeRequest(const QUrl& url, const QSslConfiguration& ssl)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    // An https address may lead to another https address, never to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("AutoUpdateAgent"));
    request.setTransferTimeout(kTransferTimeoutMs);
    return request;
}

int HttpStatus(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A reply that ended without the body: 5 when the host answered with another status, 4 when it
// could not be reached safely (refused, unknown, timed out, certificate not trusted).
int FailureCode(const QNetworkReply& reply, int notFound, int noConnection)
{
    return HttpStatus(reply) != 0 ? notFound : noConnection;
}

// Runs one request on the calling thread's own event loop. `onData` reads what has arrived and
// answers false to stop the transfer; `aborted` is polled while the request runs.
struct Transfer {
    enum Outcome { kComplete, kStopped, kAborted, kFailed };
    Outcome outcome = kFailed;
    int status = 0;
};

Transfer RunTransfer(QNetworkAccessManager& session, const QNetworkRequest& request,
                     const std::function<bool()>& aborted, const std::function<bool(QNetworkReply&)>& onData)
{
    Transfer result;
    std::unique_ptr<QNetworkReply> reply(session.get(request));
    QEventLoop loop;
    bool stopped = false;
    bool wasAborted = false;
    QTimer poll;
    poll.setInterval(kAbortPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!wasAborted && aborted()) {
            wasAborted = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (stopped || wasAborted)
            return;
        if (aborted()) {
            wasAborted = true;
            reply->abort();
            return;
        }
        if (HttpStatus(*reply) != 200) {
            reply->readAll(); // the body of another status is never used
            return;
        }
        if (!onData(*reply)) {
            stopped = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    poll.start();
    if (!reply->isFinished())
        loop.exec();
    poll.stop();
    result.status = HttpStatus(*reply);
    if (!stopped && !wasAborted && result.status == 200 && reply->error() == QNetworkReply::NoError &&
        reply->bytesAvailable() > 0 && !onData(*reply))
        stopped = true;
    if (wasAborted)
        result.outcome = Transfer::kAborted;
    else if (stopped)
        result.outcome = Transfer::kStopped;
    else if (reply->error() == QNetworkReply::NoError && result.status == 200)
        result.outcome = Transfer::kComplete;
    else
        result.outcome = Transfer::kFailed;
    return result;
}

// Reads at most `limit` bytes of the reply into `content`; false once the limit is reached.
bool ReadBounded(QNetworkReply& reply, QByteArray& content, qsizetype limit)
{
    const qsizetype room = limit - content.size();
    if (room > 0)
        content += reply.read(room);
    return content.size() < limit;
}

// The installer's manifest: "<64 hex digits> <size>" on one line.
struct Manifest {
    QByteArray sha256; // raw bytes
    qint64 size = -1;
};

bool ParseManifest(const QByteArray& content, Manifest& manifest)
{
    QByteArray line = content;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f]{64}) ([0-9]{1,10})$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return false;
    manifest.sha256 = QByteArray::fromHex(match.captured(1).toLatin1());
    manifest.size = match.captured(2).toLongLong();
    return manifest.size > 0 && manifest.size <= kInstallerSizeLimit;
}

// A file created new for the download; removed again unless it is kept.
class DownloadFile {
public:
    explicit DownloadFile(QString path) : m_path(std::move(path))
    {
        const QByteArray native = QFile::encodeName(m_path);
        // A file of an earlier run in the private folder goes first; the new one is made exclusively
        // and never follows a link.
        ::unlink(native.constData());
        m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    ~DownloadFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_bKeep)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }
    // Closes the file and keeps it; false when the close fails (the file then goes).
    bool Keep()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return false;
        m_bKeep = true;
        return true;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bKeep = false;
};

// Fetches the installer's manifest into `manifest`; the download's result where it cannot be had
// (nothing when it was read).
std::optional<int> FetchManifest(QNetworkAccessManager& session, const QNetworkRequest& request,
                                 const std::function<bool()>& aborted, Manifest& manifest)
{
    QByteArray text;
    const Transfer transfer = RunTransfer(session, request, aborted, [&](QNetworkReply& reply) {
        return ReadBounded(reply, text, kVersionFileLimit);
    });
    if (transfer.outcome == Transfer::kAborted)
        return kDownloadDone;
    if (transfer.status == 0)
        return kDownloadNoConnection;
    if (transfer.outcome != Transfer::kComplete || !ParseManifest(text, manifest))
        return kDownloadDamaged;
    return std::nullopt;
}

// Takes the installer's bytes as they arrive: writes them to the file, hashes them and shows the
// progress on the download page. It stops the transfer at a write that fails or at more bytes than
// the manifest names.
class InstallerReceiver {
public:
    InstallerReceiver(IUpdateProgress& page, DownloadFile& file, qint64 expectedSize, qint64& reportedSize,
                      std::function<bool()> aborted, CString fileText)
        : m_page(page), m_file(file), m_expectedSize(expectedSize), m_reportedSize(reportedSize),
          m_aborted(std::move(aborted)), m_fileText(std::move(fileText)), m_piece(kReadPiece, Qt::Uninitialized)
    {
        m_clock.start();
    }

    // Reads what has arrived; false stops the transfer.
    bool Receive(QNetworkReply& reply)
    {
        if (!m_started)
            Start(reply);
        while (reply.bytesAvailable() > 0) {
            if (m_aborted())
                return false;
            const qint64 read = reply.read(m_piece.data(), kReadPiece);
            if (read <= 0)
                break;
            m_total += read;
            if (m_total > m_expectedSize) {
                m_tooLong = true;
                return false;
            }
            if (!m_file.Write(m_piece.constData(), read)) {
                m_writeFailed = true;
                return false;
            }
            m_hash.addData(QByteArrayView(m_piece.constData(), read));
            ShowProgress();
        }
        return true;
    }

    // The download's result for a transfer that was not aborted, when the installer is not whole
    // (nothing: it is, and matches the manifest).
    std::optional<int> Verdict(const Transfer& transfer, const Manifest& manifest) const
    {
        if (m_writeFailed)
            return kDownloadFailed;
        if (transfer.status == 0)
            return kDownloadNoConnection;
        if (transfer.status != 200)
            return kDownloadNoRequest;
        if (m_tooLong || transfer.outcome != Transfer::kComplete || m_total != manifest.size ||
            m_hash.result() != manifest.sha256)
            return kDownloadDamaged;
        return std::nullopt;
    }

private:
    // The first bytes: the size the server reports sets the page's range.
    void Start(const QNetworkReply& reply)
    {
        m_started = true;
        const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
        m_reportedSize = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
        m_page.SetProgressRange(0, static_cast<int>(std::min<qint64>(m_reportedSize, INT_MAX)));
        m_page.SetProgressStep(static_cast<int>(kReadPiece));
        m_page.SetStatusText(LoadAppText(IDS_DOWNLOADING));
        m_page.SetFileText(m_fileText);
    }

    void ShowProgress()
    {
        const qint64 seconds = std::llround(static_cast<double>(m_clock.elapsed()) / 1000.0);
        if (seconds > 0)
            m_lastSeconds = seconds;
        if (m_reportedSize > 0)
            m_page.SetElapsedText(FormatArgs(IDS_ELAPSED_OF_SIZE, {QString::number(seconds), FormatByteSize(m_total).q(),
                                                                   FormatByteSize(m_reportedSize).q()}));
        else
            m_page.SetElapsedText(
                FormatArgs(IDS_ELAPSED_KB, {QString::number(m_total / 1024), QString::number(seconds)}));
        m_page.SetRateText(FormatArgs(IDS_RATE, {FormatByteSize(m_total / m_lastSeconds).q()}));
        m_page.StepProgress();
    }

    IUpdateProgress& m_page;
    DownloadFile& m_file;
    const qint64 m_expectedSize; // the manifest's
    qint64& m_reportedSize;      // the server's, 0 when unknown
    std::function<bool()> m_aborted;
    CString m_fileText;
    QByteArray m_piece;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QElapsedTimer m_clock;
    qint64 m_total = 0;
    qint64 m_lastSeconds = 1;
    bool m_started = false;
    bool m_tooLong = false;
    bool m_writeFailed = false;
};

} // namespace

QString CutDescription(const QString& text)
{
    if (text.size() <= kDescriptionLimit)
        return text;
    qsizetype cut = kDescriptionLimit;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut);
}

// ---------------------------------------------------------------------------------------------
// Settings

CAutoUpdater::CAutoUpdater(CQuorvanTaldrinFennrawApp* app) : m_pApp(app)
{
    m_strProductKey = GetProductRegistryKey();
}

CAutoUpdater::~CAutoUpdater()
{
    CancelCheck();
}

CString CAutoUpdater::GetProductRegistryKey()
{
    return CString(kProductKey);
}

CString CAutoUpdater::GetInstalledVersion(const CString& keyPath)
{
    CString version(kDefaultVersion);
    CRegistry key;
    if (key.Open(keyPath, CRegistry::Access::Read))
        key.ReadString(u"Version", version);
    return version;
}

CString CAutoUpdater::GetExeName()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    CRegistry key;
    if (key.Open(kProductKey, CRegistry::Access::Read)) {
        CString value;
        if (key.ReadString(u"ExeName", value))
            name = value.q();
    }
    // The name becomes a part of an address and a file name: nothing that leaves its folder.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._ -]{0,127}$"));
    if (!plain.match(name).hasMatch() || name.contains(QLatin1String("..")))
        return CString();
    return CString(name);
}

QUrl CAutoUpdater::GetUpdateBaseUrl()
{
    QString address = QString::fromUtf16(kDefaultUpdateUrl);
    CRegistry key;
    if (key.Open(kProductKey, CRegistry::Access::Read)) {
        CString value;
        if (key.ReadString(kUpdateUrlValue, value))
            address = value.q().trimmed();
    }
    if (!address.endsWith(u'/'))
        address += u'/';
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return QUrl();
    return url;
}

QString CAutoUpdater::GetDownloadFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        return QString();
    const QString folder = base + QLatin1String("/updates");
    if (!QDir().mkpath(folder))
        return QString();
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    // Our own real folder, readable by nobody else.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QString();
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return folder;
}

QSslConfiguration CAutoUpdater::SslConfiguration() const
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    CRegistry key;
    CString caFile;
    if (key.Open(kProductKey, CRegistry::Access::Read) && key.ReadString(kCaFileValue, caFile) && !caFile.IsEmpty())
        ssl.addCaCertificates(QSslCertificate::fromPath(caFile.q(), QSsl::Pem));
    return ssl;
}

// ---------------------------------------------------------------------------------------------
// Versions

bool CAutoUpdater::IsAllDigits(const CString& text)
{
    for (QChar c : text.q())
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

int CAutoUpdater::CompareVersions(const CString& remote, const CString& installed)
{
    auto parse = [](const CString& text, qulonglong (&parts)[4]) {
        const QStringList pieces = text.q().split(u'.', Qt::SkipEmptyParts);
        if (pieces.isEmpty() || pieces.size() > 4)
            return false;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            bool ok = false;
            parts[i] = pieces[i].toULongLong(&ok, 10);
            if (!IsAllDigits(CString(pieces[i])) || !ok)
                return false;
        }
        return true;
    };
    qulonglong r[4] = {0, 0, 0, 0}, n[4] = {0, 0, 0, 0};
    if (!parse(remote, r))
        return -21;
    if (!parse(installed, n))
        return -22;
    if (r[0] != n[0])
        return r[0] > n[0] ? 2 : -1;
    for (int i = 1; i < 4; ++i)
        if (r[i] != n[i])
            return r[i] > n[i] ? 1 : -1;
    return 0;
}

int CAutoUpdater::EvaluateVersionFile(const QByteArray& content, const CString& installed)
{
    QList<QByteArray> lines = content.left(kVersionFileLimit).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // the end of the last line
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.isEmpty())
        return kCheckCurrent;

    auto version = [](const QByteArray& line) { return CString(DecodeHostText(line.left(kVersionLength))); };
    auto description = [](const QByteArray& line) {
        return CString(CutDescription(DecodeHostText(line.mid(kDescriptionStart))));
    };
    m_szOfferedVersion = version(lines[0]);
    m_szUpdateText = description(lines[0]);
    m_szSecondVersion = CString();
    int result = CompareVersions(m_szOfferedVersion, installed);
    if (lines.size() > 1) {
        m_szSecondVersion = version(lines[1]);
        const int second = CompareVersions(m_szSecondVersion, installed);
        result = result == 1 ? kCheckTwoReleases : second;
        if (second == 1 || second == -1) {
            m_szOfferedVersion = m_szSecondVersion;
            m_szUpdateText = description(lines[1]);
        }
    }
    switch (result) {
    case 1:
    case 2:
    case 3: return result;
    case 0:
    case -1: return kCheckCurrent;
    default: return kCheckBadVersion;
    }
}

// ---------------------------------------------------------------------------------------------
// The check

int CAutoUpdater::CheckForUpdate()
{
    int result = -1;
    QEventLoop loop;
    StartCheck([&](int answer) {
        result = answer;
        loop.quit();
    });
    if (result < 0)
        loop.exec();
    return result;
}

void CAutoUpdater::CancelCheck()
{
    if (QNetworkReply* reply = std::exchange(m_pCheckReply, nullptr)) {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    m_checkDone = nullptr;
}

void CAutoUpdater::StartCheck(std::function<void(int)> done)
{
    CancelCheck();
    const QUrl base = GetUpdateBaseUrl();
    if (!base.isValid()) {
        done(kCheckNoConnection);
        return;
    }
    const CString installed = GetInstalledVersion(m_strProductKey);
    if (installed.IsEmpty()) {
        done(kCheckNoInstalled);
        return;
    }
    m_szExeName = GetExeName();
    if (m_szExeName.IsEmpty()) {
        done(kCheckNotFound);
        return;
    }
    if (!m_session)
        m_session = std::make_unique<QNetworkAccessManager>();
    const QUrl address = base.resolved(QUrl(m_szExeName.q() + u'/' + m_szExeName.q() + QLatin1String(".txt")));
    m_checkContent.clear();
    m_checkDone = std::move(done);
    QNetworkReply* reply = m_session->get(MakeRequest(address, SslConfiguration()));
    m_pCheckReply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
        if (HttpStatus(*reply) != 200) {
            reply->readAll();
            return;
        }
        // The first 4,096 bytes are all that is read.
        if (!ReadBounded(*reply, m_checkContent, kVersionFileLimit)) {
            reply->setProperty("complete", true);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, installed] {
        if (m_pCheckReply != reply)
            return;
        m_pCheckReply = nullptr;
        reply->deleteLater();
        int result = kCheckNoConnection;
        if (reply->property("complete").toBool() ||
            (reply->error() == QNetworkReply::NoError && HttpStatus(*reply) == 200)) {
            ReadBounded(*reply, m_checkContent, kVersionFileLimit);
            result = EvaluateVersionFile(m_checkContent, installed);
        } else {
            result = FailureCode(*reply, kCheckNotFound, kCheckNoConnection);
        }
        if (auto done = std::exchange(m_checkDone, nullptr))
            done(result);
    });
}

// ---------------------------------------------------------------------------------------------
// The download

int CAutoUpdater::DownloadUpdate(IUpdateProgress& page)
{
    const auto aborted = [this] { return m_pApp && m_pApp->m_bUpdateCancelled.load() != 0; };
    const QUrl base = GetUpdateBaseUrl();
    if (!base.isValid())
        return kDownloadNoConnection;
    const CString exeName = GetExeName();
    if (exeName.IsEmpty())
        return kDownloadNoRequest;
    const QString fileName = exeName.q() + QLatin1String(".exe");
    const QString folderUrl = exeName.q() + u'/';
    page.SetStatusText(LoadAppText(IDS_GETTING_SESSION));
    m_nFileSize = 0;

    QNetworkAccessManager session;
    const QSslConfiguration ssl = SslConfiguration();

    // The manifest first: without it nothing is downloaded.
    Manifest manifest;
    const QUrl manifestUrl = base.resolved(QUrl(folderUrl + exeName.q() + QLatin1String(".sha256")));
    if (const std::optional<int> failed = FetchManifest(session, MakeRequest(manifestUrl, ssl), aborted, manifest))
        return *failed;

    const QString folder = GetDownloadFolder();
    if (folder.isEmpty())
        return kDownloadFailed;
    const QString path = folder + u'/' + fileName;
    DownloadFile file(path);
    if (!file.IsOpen())
        return kDownloadFailed;

    const QUrl installerUrl = base.resolved(QUrl(folderUrl + fileName));
    InstallerReceiver receiver(page, file, manifest.size, m_nFileSize, aborted,
                               CString(fileName + QLatin1String(" from ") + installerUrl.host()));
    const Transfer transfer = RunTransfer(session, MakeRequest(installerUrl, ssl), aborted,
                                          [&](QNetworkReply& reply) { return receiver.Receive(reply); });
    if (transfer.outcome == Transfer::kAborted || aborted())
        return kDownloadDone; // the partial file goes with `file`
    if (const std::optional<int> failed = receiver.Verdict(transfer, manifest))
        return *failed;
    if (!file.Keep())
        return kDownloadFailed;
    page.SetProgressPos(static_cast<int>(std::min<qint64>(m_nFileSize, INT_MAX)));
    page.SetStatusText(LoadAppText(IDS_DOWNLOAD_COMPLETED));
    if (m_pApp)
        m_pApp->m_strUpdateInstaller = CString(path);
    return kDownloadDone;
}

// ---------------------------------------------------------------------------------------------
// The worker

int CUpdateThread::Run()
{
    CQuorvanTaldrinFennrawApp* app = m_pApp;
    int result = kDownloadDone;
    if (app && app->m_pAutoUpdater && m_pPage) {
        app->m_bUpdateCancelled = 0;
        app->m_bUpdateRunning = 1;
        result = app->m_pAutoUpdater->DownloadUpdate(*m_pPage);
        if (!app->m_bUpdateCancelled) {
            if (m_pfnShowFinish)
                m_pfnShowFinish();
            app->m_bUpdateRunning = 0;
            UINT text = 0;
            if (result == kDownloadNoConnection || result == kDownloadFailed || result == kDownloadNoRequest)
                text = IDS_NO_CONNECTION;
            else if (result == kDownloadDamaged)
                text = IDS_DAMAGED_DOWNLOAD;
            if (text && m_pHost)
                m_pHost->ShowMessage(LoadAppText(text), MB_KIND_QUESTION, 1, 0, 0);
        }
    }
    if (m_ended)
        m_ended->store(true);
    return result;
}
