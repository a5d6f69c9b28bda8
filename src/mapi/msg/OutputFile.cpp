// Item files written under a temporary name and renamed into place.
#include "OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace msgfile {

namespace {

std::string Reason(int err)
{
    return std::strerror(err);
}

// Empty when the target may be written; else why not.
std::string CheckTarget(const std::string& path)
{
    if (path.empty())
        return "no file name was given";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + Reason(errno);
    if (!S_ISREG(st.st_mode))
        return path + " exists and is not a file";
    if (st.st_size != 0)
        return path + " exists and is not empty; it was left as it is";
    return {};
}

// Moves the complete temporary file to the target: over an empty reservation, else only where no file is.
bool Publish(const std::string& temp, const std::string& path, std::string& error)
{
    if (std::string why = CheckTarget(path); !why.empty()) {
        error = why;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (::rename(temp.c_str(), path.c_str()) == 0)
            return true;
        error = path + ": " + Reason(errno);
        return false;
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = path + ": " + Reason(errno);
        return false;
    }
    // A file system without the no-replace rename: a new link never replaces a file.
    if (::link(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + Reason(errno);
        return false;
    }
    ::unlink(temp.c_str());
    return true;
}

} // namespace

bool WriteFileSafely(const std::string& path, const std::function<bool(std::FILE* file, std::string& error)>& fill,
                     std::string& error)
{
    if (std::string why = CheckTarget(path); !why.empty()) {
        error = why;
        return false;
    }
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in " + folder.string() + ": " + Reason(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        error = "cannot write " + temp + ": " + Reason(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = fill(file, error);
    if (ok && std::fflush(file) != 0) {
        error = "cannot write " + path + ": " + Reason(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error = "cannot write " + path + ": " + Reason(errno);
        ok = false;
    }
    if (ok)
        ok = Publish(temp, path, error);
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool WriteBytesSafely(const std::string& path, std::span<const uint8_t> bytes, std::string& error)
{
    return WriteFileSafely(
        path,
        [&](std::FILE* file, std::string& err) {
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                err = "cannot write " + path + ": " + Reason(errno);
                return false;
            }
            return true;
        },
        error);
}

} // namespace msgfile
