/*
 * Walks a folder tree twice, first for ".pst" and then for ".ost" files, and offers each match to
 * the target's list. FindFiles holds the target for the length of one call, Search opens the start
 * folder, and a Walk made for that pass recurses from there on open descriptors. The stop flag is
 * asked at every stage, so a stop ends the current pass and keeps the next from starting. Rows
 * already offered stay in the list.
 */
#include "PstFileFinder.h"
#include "StringIds.h"

#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "DialogTexts.h"

namespace {

// Only the name is folded to lower case, and only for A to Z, so `extension` must be passed in
// lower case. "Mail.PST" matches ".pst": its last four characters fold to ".pst".
bool EndsWithNoCase(std::string_view name, std::string_view extension)
{
    if (name.size() < extension.size())
        return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != extension[i])
            return false;
    }
    return true;
}

// One pass for one extension. m_visited starts empty with each Walk, so the ".ost" pass can enter
// the folders the ".pst" pass has seen.
class Walk {
public:
    Walk(FinderTarget& target, const char* extension, int32_t& alreadyListed)
        : m_target(target), m_extension(extension), m_alreadyListed(alreadyListed)
    {
    }

    // Walks the folder open at `dirFd` (the walk closes it).
    void Folder(int dirFd, const std::string& path, int depth)
    {
        struct stat st {};
        // Identity is taken from the open descriptor, not the path, so a folder reachable by two
        // paths is walked once and a loop of mounts ends here.
        if (::fstat(dirFd, &st) != 0 || !m_visited.emplace(st.st_dev, st.st_ino).second) {
            ::close(dirFd);
            return;
        }
        // From here the stream owns dirFd, and closedir at the end closes it. The descriptor must
        // stay open until then because fstatat, statx and openat resolve names against it.
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        std::vector<std::string> files, folders;
        while (!m_target.StopRequested()) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned type = entry->d_type;
            // Some file systems leave the entry type unknown, so it is looked up. Whatever is
            // neither folder nor regular file becomes DT_LNK, which the tests below pass over.
            if (type == DT_UNKNOWN) {
                struct stat es {};
                if (::fstatat(dirFd, entry->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_REG && EndsWithNoCase(name, m_extension))
                files.emplace_back(name);
            else if (type == DT_DIR)
                folders.emplace_back(name);
        }
        // The matching files of a folder come before those of its subfolders.
        const std::string separator = !path.empty() && path.back() == '/' ? "" : "/";
        for (const std::string& name : files) {
            if (m_target.StopRequested())
                break;
            Offer(dirFd, name, path + separator + name);
        }
        // The start folder has depth 0, so folders at depth 256 are still searched but their
        // subfolders are not.
        if (m_target.SearchSubfolders() && depth < CPstFileFinder::kMaxDepth) {
            for (const std::string& name : folders) {
                if (m_target.StopRequested())
                    break;
                // O_NOFOLLOW makes the open fail if the name has become a link since it was read.
                // Such a folder, or an unreadable one, is skipped.
                const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0)
                    Folder(child, path + separator + name, depth + 1);
            }
        }
        ::closedir(dir);
    }

private:
    void Offer(int dirFd, const std::string& name, const std::string& fullPath)
    {
        struct statx sx {};
        if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            return;
        FoundMailbox file;
        file.path = CString(QFile::decodeName(QByteArray::fromStdString(fullPath)));
        file.size = static_cast<int64_t>(sx.stx_size);
        // The mask tells whether the file system supplied a creation time; without that bit the
        // field is not used and 0 stands for unknown.
        file.created = (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec) : 0;
        file.accessed = static_cast<std::time_t>(sx.stx_atime.tv_sec);
        file.modified = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
        if (!m_target.AddUnlessListed(file))
            m_alreadyListed = 1;
    }

    FinderTarget& m_target;
    std::string_view m_extension;
    int32_t& m_alreadyListed;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

int32_t CPstFileFinder::FindFiles(const CString& location, FinderTarget* target)
{
    if (!target)
        return 0;
    m_pDialog = target;
    m_bAlreadyListed = 0;
    SearchPst(location);
    SearchOst(location);
    // Counts all rows of the list, including those from before this search: 3 old rows and 2 new
    // ones give 5.
    const int32_t rows = target->RowCount();
    if (rows > 0)
        target->SetTotalText(FormatLoaded(IDS_TOTAL_FOUND, QString::number(rows)));
    m_pDialog = nullptr;
    return rows;
}

void CPstFileFinder::Search(const CString& folder, const char* extension)
{
    if (!m_pDialog || m_pDialog->StopRequested())
        return;
    const std::string path = QFile::encodeName(folder.q()).toStdString();
    // Opened without O_NOFOLLOW, so a chosen location that is itself a link is entered; links
    // below it are not.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    Walk(*m_pDialog, extension, m_bAlreadyListed).Folder(fd, path, 0);
}
