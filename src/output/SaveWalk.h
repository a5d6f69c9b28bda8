#pragma once
// The save of the recovered items for the four engine variants: a visitor of the index walk
// (IndexWalk.h) over the scanned node tree. It rebuilds the folders the walk lists in the target,
// files items whose folder is gone under the walk's "Lost&Found" folders, and hands every item to the
// writer of its kind (the target of each part: SaveTarget.h). What differs between the variants
// and the requests is kept in three small policies:
//   - the scan mode: the normal scan writes only deleted items (data in free space) and recreates a
//     folder once per NID; the Advance Scan writes every readable item, recreates every named folder
//     it reads and puts items without a known folder into top-level "Lost&Found_%x" folders;
//   - the save format: which target a format writes into, and whether it has one;
//   - the target: a new PST store logged on directly (normal scan) or through a temporary profile
//     (Advance Scan, whose target may be an ANSI store), or a dated output folder that the exporter
//     fills with one file per mail, one mbox file per folder or an Outlook Express store; a save
//     into files takes mails only, and counts and lists the items of other kinds it leaves out.
// A split by size writes one part after the other, each a new store, while nodes are left.
#include <cstdint>
#include <optional>
#include <string>

#include "SaveFormat.h"
#include "WinTypes.h"

namespace exportfiles {
class WrittenFiles;
}

namespace savewalk {

// Where a format's items go. The file formats (7 to 13) go to the exporter, which writes each mail
// as a file (MSG, EML, RTF, HTML, PDF), an mbox message or an Outlook Express message, and 16 to the
// cloud mailbox; any other number names no target, is not available, and the save says so.
enum class TargetKind { NewStore, Exporter, CloudMailbox, None };
struct FormatTraits {
    TargetKind target = TargetKind::None;
    bool available = false;
};
FormatTraits TraitsOf(SaveFormat saveFormat);

// The bytes of a new, empty store as the store writer makes it: a part that measures this holds no
// item yet.
inline constexpr int64_t kEmptyStoreSize = 271360;

// The name a store is written under until it is closed whole: "X.pst.partial" beside "X.pst".
std::string PartialStoreName(const std::string& path);

// The first free name of `wanted` ("X.pst"), then "X1.pst", "X2.pst"..., free when neither it nor its
// partial name is taken (by anything, a dangling link too, which is never followed or touched). The
// partial name is claimed by creating it exclusively (an empty file); the final name is left free
// until PublishStore. The final path, or none with `error` set. Numbering is bounded.
std::optional<std::string> ClaimStoreName(const std::string& wanted, std::string& error);

// Gives a closed store the name `final`, never over anything: false with `error` set when it cannot
// (the partial file stays; errno says why).
bool PublishStoreAs(const std::string& partial, const std::string& final, std::string& error);
// Gives a closed store its final name: the partial file is renamed to `final`, never over anything,
// else to the next free number. The name it got, or none with `error` set (the partial file stays).
std::optional<std::string> PublishStore(const std::string& partial, const std::string& final, std::string& error);

// The attachment folder of a compact save that keeps attachments in a folder: `first`, else
// "DEST/TITLE0/", "DEST/TITLE1/"... for as long as the name (or its partial name) is taken. The
// folder is made under its partial name ("DEST/TITLE.partial", see PartialStoreName) and takes its
// own with the store (PublishStoreAs); the name it is to take (with a trailing "/"), or none with
// `error` set (a failure other than a taken name ends the search at once, and the numbering is
// bounded).
std::optional<std::string> ClaimAttachmentFolder(const std::string& first, const std::string& destFolder,
                                                 const std::string& sourceTitle, std::string& error);

// The size of a file on disk, or -1.
int64_t FileSizeOnDisk(const std::string& path);
// The bytes of the regular files below a folder (links not followed), or -1 when it is no folder.
// With `written` (the files a save named, by folder), a file noted there is counted by what was
// written into it, without a look of its own; every other file is looked at.
int64_t FolderBytesOnDisk(const std::string& folder, exportfiles::WrittenFiles* written = nullptr);
// Makes the output folder of a save into files; a folder of that name that exists is taken, a file
// or a link of that name is not. False with `error` set when there is no such folder.
bool MakeOutputFolder(const std::string& folder, std::string& error);

// Runs the save for `engine` (one of the four variants) with its session's request, reporting to
// `hNotifyWnd` and filling the session's m_saveReport. Ends with WM_ENGINE_DONE to the window, also
// when the save could not start.
template <class Engine>
void SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index);

} // namespace savewalk
