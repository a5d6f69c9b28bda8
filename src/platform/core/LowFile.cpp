#include "LowFile.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lowio {

namespace {

// open(2) for reading, again after an interruption.
int OpenForReading(const char* path, int moreFlags)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | moreFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int OpenReadOnly(const CString& path)
{
    // Without blocking, so that a FIFO is refused instead of waiting for a writer.
    const int fd = OpenForReading(QFile::encodeName(path.q()).constData(), O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {
FileIdentity IdentityOfStat(const struct stat& st)
{
    return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
} // namespace

FileIdentity IdentityOf(const CString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path.q()).constData(), &st) != 0)
        return {};
    return IdentityOfStat(st);
}

FileIdentity IdentityOf(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return IdentityOfStat(st);
}

OpenRefusal WhyNotReadable(const CString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path.q()).constData(), &st) != 0)
        return OpenRefusal::CannotOpen;
    if (S_ISDIR(st.st_mode))
        return OpenRefusal::Directory;
    if (!S_ISREG(st.st_mode))
        return OpenRefusal::NotRegularFile;
    FileDescriptor fd(OpenReadOnly(path));
    return fd.valid() ? OpenRefusal::None : OpenRefusal::CannotOpen;
}

int OpenAgain(int fd)
{
    struct stat was {};
    if (fd < 0 || ::fstat(fd, &was) != 0 || !S_ISREG(was.st_mode))
        return -1;
    const int again = OpenForReading(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0);
    if (again < 0)
        return -1;
    struct stat is {};
    if (::fstat(again, &is) != 0 || is.st_dev != was.st_dev || is.st_ino != was.st_ino) {
        ::close(again);
        return -1;
    }
    return again;
}

int OpenWriteTruncate(const CString& path)
{
    const QByteArray native = QFile::encodeName(path.q());
    return ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int OpenUnnamedScratch(const std::string& folder)
{
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t Seek(int fd, int64_t offset, int whence)
{
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

int64_t Read(int fd, void* buffer, uint64_t count)
{
    auto* out = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t Write(int fd, const void* buffer, uint64_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = ENOSPC; // a write that takes nothing: the device has no room
            return -1;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

void Close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

uint64_t ReadAt(int fd, uint64_t offset, std::span<uint8_t> out)
{
    uint64_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC; // a write that takes nothing: the device has no room
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Opens the empty regular file a caller claimed at `path` for writing; -1 with errno (EEXIST for a
// file with contents, EINVAL for anything that is not a regular file).
int OpenClaimedFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (st.st_size != 0) {
        errno = EEXIST;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // The name may have changed hands since it was looked at: only that same empty file is filled.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !S_ISREG(opened.st_mode) || opened.st_size != 0) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

} // namespace

int WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error)
{
    if (path.empty()) {
        error = "no file name was given";
        return EINVAL;
    }
    bool created = true;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = OpenClaimedFile(path);
        if (fd < 0 && (errno == EEXIST || errno == EINVAL || errno == ELOOP || errno == EISDIR || errno == ENXIO)) {
            const int why = errno;
            error = path + (why == EEXIST ? " exists and is not empty; it was left as it is" : " exists and is not a file");
            return EEXIST;
        }
    }
    if (fd < 0) {
        const int why = errno;
        error = "cannot write " + path + ": " + std::strerror(why);
        return why;
    }
    int why = 0;
    if (Write(fd, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        why = errno ? errno : EIO;
    if (why != 0 && !created)
        (void)!::ftruncate(fd, 0); // the claim stays, empty, for its owner to drop
    if (::close(fd) != 0 && why == 0 && errno != EINTR) {
        why = errno; // the data did not all reach the file after all
        if (!created)
            if (const int again = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); again >= 0) {
                (void)!::ftruncate(again, 0);
                ::close(again);
            }
    }
    if (why == 0)
        return 0;
    if (created)
        ::unlink(path.c_str());
    error = "cannot write " + path + ": " + std::strerror(why);
    return why;
}

namespace {

// Links the file open on `fd` (one made without a name) as `target`, relative to the folder `dirFd`
// (or AT_FDCWD): 0, or the errno of the failure (EEXIST when something has the name). The descriptor
// itself is linked where the system lets this process do so; where it does not (it answers ENOENT,
// as it does for a folder that is gone), the file's entry under /proc is, and once that has worked
// where the descriptor did not, the process keeps to it.
int LinkDescriptor(int fd, int dirFd, const char* target)
{
    static std::atomic<bool> throughProcOnly{false};
    const bool direct = !throughProcOnly.load(std::memory_order_relaxed);
    if (direct) {
        if (::linkat(fd, "", dirFd, target, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dirFd, target, AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (direct)
        throughProcOnly.store(true, std::memory_order_relaxed);
    return 0;
}

} // namespace

UnnamedFile::~UnnamedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
}

int UnnamedFile::Create(const std::string& folder, int folderFd)
{
    if (folderFd >= 0) {
        do {
            m_fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0) {
            m_folderFd = folderFd;
            return 0;
        }
    }
    const std::string dir = folder.empty() ? std::string(".") : folder;
    do {
        m_fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd >= 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    // A file system without unnamed files: a hidden name of its own until it is published.
    std::string pattern = dir + (dir.back() == '/' ? "" : "/") + ".quorvan-XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0)
        return errno;
    m_tempPath = std::move(pattern);
    if (::fchmod(m_fd, 0644) != 0) // mkostemp makes it private; the file is the user's as any other
        return errno;
    return 0;
}

int UnnamedFile::Write(std::span<const uint8_t> bytes)
{
    if (m_fd < 0)
        return EBADF;
    if (!bytes.empty() && lowio::Write(m_fd, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        return errno ? errno : EIO;
    return 0;
}

int UnnamedFile::Publish(const std::string& path)
{
    if (!m_tempPath.empty()) {
        // The hidden file is closed first (its close may report a failed write-back), then linked.
        if (m_fd >= 0) {
            const int closed = ::close(m_fd);
            m_fd = -1;
            if (closed != 0 && errno != EINTR)
                return errno;
        }
        if (::link(m_tempPath.c_str(), path.c_str()) != 0)
            return errno;
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return 0;
    }
    if (m_fd < 0)
        return EBADF;
    // Made through the folder's descriptor: named in that folder by the path's last element, or by
    // the path where that folder is gone (removed, another made under its path).
    const size_t slash = path.find_last_of('/');
    int error = ENOENT;
    if (m_folderFd >= 0 && slash != std::string::npos)
        error = LinkDescriptor(m_fd, m_folderFd, path.c_str() + slash + 1);
    if (error == ENOENT)
        error = LinkDescriptor(m_fd, AT_FDCWD, path.c_str());
    if (error != 0)
        return error;
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && errno != EINTR) {
        const int why = errno;
        ::unlink(path.c_str()); // the name does not stay on bytes the system could not write back
        return why;
    }
    return 0;
}

} // namespace lowio
