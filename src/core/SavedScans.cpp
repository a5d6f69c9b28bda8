#include "SavedScans.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "LowFile.h"
#include "TimeFormat.h"
#include "XmlDocument.h"

namespace savedscans {
namespace {

constexpr char16_t kIndexFileName[] = u"SaveInfoXml";

// Windows system error codes that Save Scan reports.
constexpr uint32_t kErrorFileNotFound = 0x2;
constexpr uint32_t kErrorPathNotFound = 0x3;
constexpr uint32_t kErrorAccessDenied = 0x5;
constexpr uint32_t kErrorDiskFull = 0x70;
constexpr uint32_t kErrorAlreadyExists = 0xB7;

std::mutex g_folderMutex;
CString g_programFolder; // set for tests; empty: the per-user data folder

QByteArray Native(const CString& path)
{
    return QFile::encodeName(path.q());
}

// Writes all of `bytes`; false with errno set when the write stops short.
bool WriteAll(int fd, const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CString ProgramFolder()
{
    std::lock_guard lock(g_folderMutex);
    QString folder = g_programFolder.IsEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                               : g_programFolder.q();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return CString(folder);
}

void SetProgramFolder(const CString& folder)
{
    std::lock_guard lock(g_folderMutex);
    g_programFolder = folder;
}

CString IndexPath()
{
    return ProgramFolder() + CString(kIndexFileName);
}

CString MakeScanTimeText(std::time_t now)
{
    QString text = FormatLocalLongDateTime(now).q();
    text.replace(u':', u'_');
    return CString(text);
}

CString SavedFileName(const CString& timeText)
{
    return CString(u"QuorvanScanInfo_") + timeText + CString(u".DAT");
}

std::u16string BuildIndexEntry(const SaveScanInfoXml& scan)
{
    // The entry is built in an empty document: the element with the path as its text, then the four
    // attributes in the order they are set; the document's text then ends in CR LF.
    CXmlDocument doc;
    doc.SetText();
    doc.AddElement(u"DestPath", scan.strDestPath.ToUtf16(), 0);
    const int32_t entry = doc.GetCurrentPos();
    doc.SetAttribute(entry, u"DestFile", scan.strDestFile.ToUtf16());
    doc.SetAttribute(entry, u"PSTName", scan.strPstName.ToUtf16());
    doc.SetAttribute(entry, u"PSTPath", scan.strPstPath.ToUtf16());
    doc.SetAttribute(entry, u"ScanTime", scan.strScanTime.ToUtf16());
    return doc.GetText();
}

uint32_t SystemErrorCode(int err)
{
    switch (err) {
    case EEXIST:
        return kErrorAlreadyExists;
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case ENOSPC:
        return kErrorDiskFull;
    default:
        return err > 0 ? static_cast<uint32_t>(err) : kErrorAccessDenied;
    }
}

uint32_t CopyFileReplacing(const CString& from, const CString& to)
{
    lowio::FileDescriptor in(lowio::OpenReadOnly(from));
    if (!in.valid())
        return SystemErrorCode(errno);
    // A temporary file beside the target, renamed over it when complete.
    const QFileInfo target(to.q());
    QByteArray temp =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return SystemErrorCode(errno);
    lowio::FileDescriptor out(fd);
    std::vector<char> buffer(1 << 16);
    int err = 0;
    for (;;) {
        const int64_t n = lowio::Read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
            err = errno;
            break;
        }
    }
    struct stat st {};
    if (!err && ::fstat(in.get(), &st) == 0)
        ::fchmod(out.get(), st.st_mode & 0666);
    if (!err && ::close(out.release()) != 0)
        err = errno;
    if (!err && ::rename(temp.constData(), Native(to).constData()) != 0)
        err = errno;
    if (err) {
        out.reset();
        ::unlink(temp.constData());
        return SystemErrorCode(err);
    }
    return 0;
}

uint32_t MoveFileNoReplace(const CString& from, const CString& to)
{
    const QByteArray source = Native(from);
    const QByteArray target = Native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return SystemErrorCode(errno);
    // A file system without the no-replace rename: a new link fails when the name exists.
    if (::link(source.constData(), target.constData()) != 0)
        return SystemErrorCode(errno);
    if (::unlink(source.constData()) != 0) {
        const int err = errno;
        ::unlink(target.constData());
        return SystemErrorCode(err);
    }
    return 0;
}

uint32_t AppendIndexEntry(const CString& indexPath, std::u16string_view entry)
{
    QDir().mkpath(QFileInfo(indexPath.q()).absolutePath());
    int fd;
    do {
        fd = ::open(Native(indexPath).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return SystemErrorCode(errno);
    lowio::FileDescriptor file(fd);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return SystemErrorCode(errno);
    std::string bytes;
    bytes.reserve(entry.size() * 2);
    for (const char16_t c : entry) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
        const int err = errno;
        if (::ftruncate(fd, end) != 0) {
            // The index keeps a cut entry; readers skip what does not parse as one.
        }
        return SystemErrorCode(err);
    }
    return 0;
}

bool FileOpens(const CString& path)
{
    if (path.IsEmpty())
        return false;
    lowio::FileDescriptor fd(lowio::OpenReadOnly(path));
    return fd.valid();
}

std::vector<SaveScanInfoXml> ParseScanIndex(std::u16string_view text)
{
    std::vector<SaveScanInfoXml> entries;
    CXmlDocument doc;
    doc.SetText(text); // several top-level entries make Parse report "root_has_sibling": expected here
    // Each call finds the next DestPath sibling; the table bounds the walk.
    for (int32_t guard = 0; guard < doc.GetRecordCount() && doc.FindElement(u"DestPath"); ++guard) {
        const CString path(doc.GetElementText(doc.GetCurrentPos()));
        if (!FileOpens(path))
            continue;
        SaveScanInfoXml scan;
        scan.strDestPath = path;
        scan.strDestFile = CString(doc.GetAttribute(u"DestFile"));
        scan.strPstName = CString(doc.GetAttribute(u"PSTName"));
        scan.strPstPath = CString(doc.GetAttribute(u"PSTPath"));
        scan.strScanTime = CString(doc.GetAttribute(u"ScanTime"));
        entries.push_back(std::move(scan));
    }
    return entries;
}

std::vector<SaveScanInfoXml> ReadScanIndex(const CString& indexPath)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(indexPath));
    if (!fd.valid())
        return {};
    const int64_t size = lowio::Seek(fd.get(), 0, SEEK_END);
    if (size <= 0 || size > kMaxIndexBytes || lowio::Seek(fd.get(), 0, SEEK_SET) != 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (lowio::Read(fd.get(), bytes.data(), bytes.size()) != size)
        return {};
    // UTF-16LE without a byte-order mark, ended after its last byte (an odd last byte is dropped).
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return ParseScanIndex(text);
}

std::vector<size_t> RecentScans(const std::vector<SaveScanInfoXml>& entries)
{
    std::vector<size_t> rows;
    const size_t examined = std::min(kRecentScans, entries.size());
    for (size_t k = 0; k < examined; ++k) {
        const size_t i = entries.size() - 1 - k;
        // A file deleted since the index was read gets no row but still counts towards the five.
        if (FileOpens(entries[i].strDestPath))
            rows.push_back(i);
    }
    return rows;
}

} // namespace savedscans
