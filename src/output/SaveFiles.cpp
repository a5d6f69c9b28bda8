// The files and folders a save writes into: store names claimed and published, the attachment
// folder of a compact save, the output folder of a save into files, and their sizes on disk.
#include "SaveWalk.h"

#include "UniqueFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace savewalk {

namespace {

// Numbered names tried for one output before the save gives up.
constexpr int kMaxNumberedNames = 10000;

std::string SaveFileErrnoText(int error) { return std::strerror(error); }

} // namespace

FormatTraits TraitsOf(SaveFormat saveFormat)
{
    if (IsPstFormat(saveFormat))
        return {TargetKind::NewStore, true};
    if (saveFormat == SaveFormat::Office365)
        return {TargetKind::CloudMailbox, true};
    if (IsFolderFileFormat(saveFormat))
        return {TargetKind::Exporter, true};
    return {TargetKind::None, false};
}

std::string PartialStoreName(const std::string& path) { return path + ".partial"; }

namespace {

// 0 when nothing has the name, EEXIST when something has (a link too), else why the folder cannot
// be looked into (a folder that is a file, one the user may not search...).
int StoreNameState(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

std::string NumberedStoreName(const std::string& wanted, int n)
{
    if (n == 0)
        return wanted;
    const bool hasExtension = wanted.size() >= 4;
    const std::string base = hasExtension ? wanted.substr(0, wanted.size() - 4) : wanted;
    return base + std::to_string(n) + ".pst";
}

} // namespace

std::optional<std::string> ClaimStoreName(const std::string& wanted, std::string& error)
{
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string path = NumberedStoreName(wanted, n);
        if (const int state = StoreNameState(path); state == EEXIST) {
            continue;
        } else if (state != 0) {
            error = SaveFileErrnoText(state);
            return std::nullopt;
        }
        const std::string partial = PartialStoreName(path);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            error = SaveFileErrnoText(errno);
            return std::nullopt;
        }
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

bool PublishStoreAs(const std::string& partial, const std::string& final, std::string& error)
{
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without an exclusive rename: a new link, then the old name goes.
        if (::link(partial.c_str(), final.c_str()) == 0) {
            ::unlink(partial.c_str());
            return true;
        }
    }
    const int why = errno;
    error = why == EEXIST ? final + " exists already" : SaveFileErrnoText(why);
    errno = why;
    return false;
}

std::optional<std::string> PublishStore(const std::string& partial, const std::string& final, std::string& error)
{
    const size_t dot = final.size() >= 4 ? final.size() - 4 : final.size();
    // "X.pst" stands for itself; "X3.pst" numbers on from "X".
    std::string wanted = final;
    size_t digits = dot;
    while (digits > 0 && final[digits - 1] >= '0' && final[digits - 1] <= '9')
        --digits;
    int first = 0;
    if (digits < dot) {
        wanted = final.substr(0, digits) + final.substr(dot);
        first = std::atoi(final.substr(digits, dot - digits).c_str());
    }
    for (int n = first; n <= kMaxNumberedNames; ++n) {
        const std::string path = n == first ? final : NumberedStoreName(wanted, n);
        if (PublishStoreAs(partial, path, error))
            return path;
        if (errno != EEXIST)
            return std::nullopt;
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

std::optional<std::string> ClaimAttachmentFolder(const std::string& first, const std::string& destFolder,
                                                 const std::string& sourceTitle, std::string& error)
{
    std::string name = first;
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    std::string dest = destFolder;
    while (!dest.empty() && dest.back() == '/')
        dest.pop_back();
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        // The folder is made under its partial name; its own stays free until the store is whole.
        if (const int state = StoreNameState(name); state != 0 && state != EEXIST) {
            error = SaveFileErrnoText(state);
            return std::nullopt;
        } else if (state == 0) {
            if (::mkdir(PartialStoreName(name).c_str(), 0777) == 0)
                return name + "/";
            if (errno != EEXIST) {
                error = SaveFileErrnoText(errno);
                return std::nullopt;
            }
        }
        name = dest + "/" + sourceTitle + std::to_string(n);
    }
    error = "every numbered name is taken";
    return std::nullopt;
}

int64_t FileSizeOnDisk(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {

struct FolderStreamCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

// The bytes of the regular files in the open folder `dir` (whose descriptor this takes) and in every
// folder under it, each file looked up by its name in its folder's descriptor rather than by its whole
// path; links are neither counted nor followed. -1 when a folder cannot be read. `path` is the
// folder's (ending with "/"); a file `written` noted in it is counted by its note instead.
int64_t BytesUnderFolder(int dir, const std::string& path, exportfiles::WrittenFiles* written)
{
    DIR* stream = ::fdopendir(dir);
    if (!stream) {
        ::close(dir);
        return -1;
    }
    const std::unique_ptr<DIR, FolderStreamCloser> closer(stream);
    const exportfiles::WrittenFiles::Table* noted = written ? written->Noted(path) : nullptr;
    int64_t total = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry)
            return errno == 0 ? total : -1;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) { // a file system that does not say: the entry itself tells
            if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_REG) {
            if (const auto size = noted ? noted->SizeOf(name) : std::nullopt)
                total += static_cast<int64_t>(*size);
            else if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                total += static_cast<int64_t>(st.st_size);
        } else if (type == DT_DIR) {
            const int sub = ::openat(::dirfd(stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int64_t bytes = sub < 0 ? -1 : BytesUnderFolder(sub, path + std::string(name) + "/", written);
            if (bytes < 0)
                return -1;
            total += bytes;
        }
    }
}

} // namespace

int64_t FolderBytesOnDisk(const std::string& folder, exportfiles::WrittenFiles* written)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return dir < 0 ? -1 : BytesUnderFolder(dir, path, written);
}

bool MakeOutputFolder(const std::string& folder, std::string& error)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int made = errno;
    struct stat st {};
    // A folder of that name made a moment ago (a save in the same second) is shared; a file or a
    // link of that name is not followed.
    if (made == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    error = made == EEXIST ? std::string("the name is taken by a file or a link") : SaveFileErrnoText(made);
    return false;
}

} // namespace savewalk
