#pragma once
// Low-level binary file access with 64-bit offsets: the run-time's open/seek/read/close,
// through which the mailbox, the scan-information files and the saved-scan index are read.
#include <cstdint>
#include <span>
#include <string>

#include "CString.h"

namespace lowio {

// Opens `path` read-only in binary mode; returns a descriptor, or -1. Only a regular file is opened:
// a directory, FIFO, socket or device gives -1 (errno EISDIR or ENODEV) before anything is read.
int OpenReadOnly(const CString& path);
// A read-only descriptor of its own for the regular file that `fd` is open on (that very file, even
// when its path has changed since), so that threads reading it at once do not share one; -1 when the
// system cannot give one.
int OpenAgain(int fd);
// Opens `path` for writing (created or truncated); returns a descriptor, or -1.
int OpenWriteTruncate(const CString& path);
// Seeks; `whence` is SEEK_SET, SEEK_CUR or SEEK_END. Returns the new position, or -1.
int64_t Seek(int fd, int64_t offset, int whence);
// Reads up to `count` bytes; returns the number read (0 at the end of the file), or -1.
int64_t Read(int fd, void* buffer, uint64_t count);
int64_t Write(int fd, const void* buffer, uint64_t count);
void Close(int fd);
// Positional I/O that leaves the file position alone and goes on after interruptions.
// ReadAt reads up to out.size() bytes at `offset` and returns how many it read (fewer at the end of
// the file or on an error); WriteAt writes all of `data` at `offset`, false on an error.
uint64_t ReadAt(int fd, uint64_t offset, std::span<uint8_t> out);
bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data);

// A file for reading and writing without a name in `folder` (UTF-8), private to the process and
// dropped by the system when the descriptor is closed or the process ends; -1 when the folder's file
// system cannot make one (or the folder is not there).
int OpenUnnamedScratch(const std::string& folder);

// Writes `bytes` whole as the file `path` (UTF-8), in one go: a missing name is created new, an empty
// regular file there (a name the caller claimed) is filled in place; never through a link. Anything
// else at the name (a file with contents, a folder, a link, a device) is refused and left as it is.
// A write that fails or stops short leaves the name as it found it: a file made here is removed, a
// claimed one emptied again. 0, or the errno of the failure with `error` naming the path and why.
int WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

// A new file whose bytes are all in before it has a name: it is made without one in its folder (a
// file the system drops should the program end first; where the file system cannot make such a file,
// under a hidden temporary name), and Publish gives it its name only once written, never over
// anything. What is not published is removed when the object goes.
class UnnamedFile {
public:
    UnnamedFile() = default;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();

    // Makes the file in `folder`: 0, or the errno of the failure. `folderFd`, where given, is a
    // descriptor open on that folder (O_PATH will do, owned by the caller and open until Publish): the
    // file is then made and named in it without the folder's path being walked again. Should the
    // descriptor not serve (its folder gone), `folder` does.
    int Create(const std::string& folder, int folderFd = -1);
    // Appends `bytes` whole: 0, or the errno of the failure.
    int Write(std::span<const uint8_t> bytes);
    // Gives the file the name `path` (in the folder it was made in) and closes it: 0, EEXIST when
    // something has the name (the file stays unnamed, to be published under another), or the errno of
    // the failure (a close that reports that the data could not be written back too: the name then
    // goes again).
    int Publish(const std::string& path);

private:
    int m_fd = -1;
    int m_folderFd = -1;    // the folder's descriptor the file was made through, or -1
    std::string m_tempPath; // the hidden name, where the folder takes no file without one
};

// What tells one version of a file from another: its device and inode, its size and the time of its
// last change. `known` is false when the file could not be looked at.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const CString& path);
// The identity of the file open on `fd`.
FileIdentity IdentityOf(int fd);

// Why OpenReadOnly refuses `path`, for a message: None when it opens.
enum class OpenRefusal { None, CannotOpen, Directory, NotRegularFile };
OpenRefusal WhyNotReadable(const CString& path);

// Owns a descriptor and closes it when it goes out of scope.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            Close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace lowio
