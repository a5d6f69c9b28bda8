#pragma once
// The folder tree of a whole-mailbox export on disk: one directory per folder level for the file
// formats, and for MBOX one mbox file per level with a ".sbd" directory holding the level below.
// Paths are UTF-8 with "/" separators; nothing is made outside the export's dated folder.
#include <string>
#include <string_view>
#include <vector>

namespace exportfiles {

// A folder name as one path element: each of \ , / : ? * " < > | and every control character becomes
// "_", blanks around the name go when `trim`, the name is cut to whole characters of at most
// kMaxFolderNameBytes, and an empty name or one of dots only ("." and ".." among them) gets "_" in front.
std::string FolderPathElement(std::string_view utf8Name, bool trim);
constexpr size_t kMaxFolderNameBytes = 240; // leaves room for ".sbd" in one file name

// `folder` with one "/" at its end.
std::string WithSeparator(std::string_view folder);

// The directories of the folder levels `levels` (outermost first) under `root`, made where missing.
struct FolderChain {
    std::string exportDir; // the innermost level's directory, with a trailing "/" (the root for none)
    bool ok = false;       // every level is a directory of its own under the root
    int error = 0;         // when not: the errno of the first level that failed (EXDEV: outside the root)
};
FolderChain CreateOutputDirectories(std::string_view root, const std::vector<std::string>& levels, bool trim);

// The mbox files of `levels` under `root`: the file of each level (created empty when missing, never
// truncated) and a ".sbd" directory for the level below. `mboxFile` is the open descriptor of an
// earlier call or -1: it is closed first; afterwards it holds the innermost level's file open for
// appending, or -1 when that could not be opened (or `levels` is empty). The result's folder is the
// directory that holds the innermost file. An earlier file that cannot be closed (its write-back
// failed) makes the chain fail with that error.
FolderChain CreateMboxFolders(std::string_view root, const std::vector<std::string>& levels, int& mboxFile);

} // namespace exportfiles
