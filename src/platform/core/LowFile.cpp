#include "LowFile.h"

#include <QFile>
#include <cerrno>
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

} // namespace lowio
