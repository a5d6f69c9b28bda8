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

#include "MainFrm.h"

namespace {

// MIME charset names and their code pages.
constexpr std::array<std::pair<std::u16string_view, uint32_t>, 40> kCharsets{{
    {u"big5", 950},
    {u"euc-jp", 51932},
    {u"euc-kr", 51949},
    {u"gb2312", 936},
    {u"hz-gb-2312", 52936},
    {u"iso-2022-jp", 50220},
    {u"iso-2022-kr", 50225},
    {u"iso-8859-15", 28605},
    {u"iso-8859-1", 28591},
    {u"iso-8859-2", 28592},
    {u"iso-8859-3", 28593},
    {u"iso-8859-4", 28594},
    {u"iso-8859-5", 28595},
    {u"iso-8859-6", 28596},
    {u"iso-8859-7", 28597},
    {u"iso-8859-8-i", 1255},
    {u"iso-8859-8", 28598},
    {u"iso-8859-9", 28599},
    {u"shift_jis", 932},
    {u"tis-620", 874},
    {u"utf-16", 1200},
    {u"utf-7", 65000},
    {u"utf-8", 65001},
    {u"gb_2312-80", 936},
    {u"ks_c_5601-1987", 949},
    {u"us-ascii", 20127},
    {u"windows-1250", 1250},
    {u"windows-1251", 1251},
    {u"windows-1252", 1252},
    {u"windows-1253", 1253},
    {u"windows-1254", 1254},
    {u"windows-1255", 1255},
    {u"windows-1256", 1256},
    {u"windows-1257", 1257},
    {u"windows-1258", 1258},
    {u"windows-874", 874},
    {u"windows-936", 936},
    {u"koi8-r", 20866},
    {u"koi8-u", 21866},
    {u"gb2313", 936},
}};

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
    const QString key = name.q().trimmed().toLower();
    const std::u16string_view text(reinterpret_cast<const char16_t*>(key.utf16()), static_cast<size_t>(key.size()));
    for (const auto& [charset, codePage] : kCharsets)
        if (text == charset)
            return codePage;
    return codepage::kUtf8;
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
