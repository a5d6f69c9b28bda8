#include "OutputFolders.h"

#include <QString>
#include <cerrno>
#include <sys/stat.h>

#include "CodePage.h"
#include "MboxFile.h"
#include "OutputNames.h"
#include "UniqueFiles.h"

namespace exportfiles {

namespace {

// Makes the directory `path` under `root`, or takes the one that is there; a link or any other entry
// of that name does not count. 0, or why not (EXDEV: outside the root; EEXIST: another entry).
int MakeDirectoryUnder(std::string_view root, const std::string& path)
{
    if (!LiesUnder(root, path))
        return EXDEV;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
}

// Notes the first failure of a chain.
void Failed(FolderChain& chain, int error)
{
    if (error != 0 && chain.ok) {
        chain.ok = false;
        chain.error = error;
    }
}

} // namespace

std::string FolderPathElement(std::string_view utf8Name, bool trim)
{
    std::u16string name = codepage::Utf8ToUtf16(utf8Name);
    if (trim) {
        const QString trimmed = QString::fromStdU16String(name).trimmed();
        name = trimmed.toStdU16String();
    }
    for (char16_t& c : name)
        if (IsRemovedNameCharacter(c))
            c = u'_';
    std::string element(codepage::CutUtf8(codepage::Utf16ToUtf8(name), kMaxFolderNameBytes));
    if (element.find_first_not_of('.') == std::string::npos)
        element.insert(0, "_");
    return element;
}

std::string WithSeparator(std::string_view folder)
{
    std::string out(folder);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out != "/")
        out.push_back('/');
    return out;
}

FolderChain CreateOutputDirectories(std::string_view root, const std::vector<std::string>& levels, bool trim)
{
    FolderChain chain;
    if (root.empty())
        return chain;
    chain.exportDir = WithSeparator(root);
    chain.ok = true;
    for (const std::string& level : levels) {
        const std::string path = chain.exportDir + FolderPathElement(level, trim);
        Failed(chain, MakeDirectoryUnder(root, path));
        chain.exportDir = path + "/";
    }
    return chain;
}

FolderChain CreateMboxFolders(std::string_view root, const std::vector<std::string>& levels, int& mboxFile)
{
    const int closeError = CloseMboxFile(mboxFile);
    FolderChain chain;
    if (root.empty())
        return chain;
    chain.exportDir = WithSeparator(root);
    chain.ok = true;
    Failed(chain, closeError);
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string file = chain.exportDir + FolderPathElement(levels[i], false);
        // Each level's file exists afterwards; only the innermost one stays open (the others were
        // written nothing).
        CloseMboxFile(mboxFile);
        mboxFile = OpenMboxFile(file, root);
        if (mboxFile < 0)
            Failed(chain, errno ? errno : EIO);
        if (i + 1 < levels.size()) {
            const std::string below = file + ".sbd";
            Failed(chain, MakeDirectoryUnder(root, below));
            chain.exportDir = below + "/";
        }
    }
    return chain;
}

} // namespace exportfiles
