// The frame's small services: charset names, the temporary folder, silent deletion.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "CodePage.h"
#include "MainFrm.h"

namespace {


// The session's temporary folder, inside the user's runtime (else cache) folder.
constexpr const char* kTempFolderName = "QuorvTemp_5_0";

// Where the temporary folder goes: the user's runtime folder, or the cache folder where there is none.
QString PrivateBase()
{
    QString base;
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); // empty when not the user's own
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base;
}

// Makes `folder` a directory of the user's own with mode 0700, tightening one the user already has;
// false for anything else found there (a link, a file, another user's folder).
bool MakePrivateFolder(const QByteArray& folder)
{
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool mine = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return mine;
}

} // namespace

uint32_t CharsetToCodePage(CString name)
{
    return codepage::FromCharsetName(name.ToUtf16());
}

BOOL DeletePathSilently(const CString& path)
{
    if (path.IsEmpty())
        return 0;
    namespace fs = std::filesystem;
    const fs::path target(path.ToUtf8());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        return 0;
    fs::remove_all(target, ec); // a symbolic link is removed, never followed
    return ec ? 0 : 1;
}

// The folder is private to the user (mode 0700, attachment files in it 0600), never a shared name in
// the system's temporary folder. Where the name is taken by something that is not the user's own
// folder, a fresh private folder beside it is used instead.
void CMainFrame::CreateTempFolder()
{
    const QString base = PrivateBase();
    const QString name = QString::fromLatin1(kTempFolderName);
    QString folder;
    if (!base.isEmpty() && QDir().mkpath(base) && MakePrivateFolder(QFile::encodeName(base + u'/' + name)))
        folder = base + u'/' + name;
    else {
        const QString parent = !base.isEmpty() && QDir(base).exists() ? base : QDir::tempPath();
        QByteArray pattern = QFile::encodeName(parent + u'/' + name + QStringLiteral("-XXXXXX"));
        const bool made = ::mkdtemp(pattern.data()) != nullptr;
        folder = made ? QFile::decodeName(pattern) : parent + u'/' + name + QStringLiteral("-unavailable");
    }
    m_szTempFolder = CString(folder).ToUtf16();
}
