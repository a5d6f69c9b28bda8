#pragma once
// The files behind the reading pane and the previews: the body files that the views show
// ("temphtml.htm", "temphtml1.htm", "temphtml11.htm", "temprtf.rtf") and the attachment files that
// a preview wrote into the session's temporary folder. Every file here lives directly in that folder
// and is reached without following a symbolic link; nothing here touches a widget.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CString.h"

namespace reading {

inline constexpr const char* kPaneHtmlFile = "temphtml.htm";
inline constexpr const char* kMessagePreviewHtmlFile = "temphtml1.htm";
inline constexpr const char* kItemPreviewHtmlFile = "temphtml11.htm";
inline constexpr const char* kRtfFile = "temprtf.rtf";

// What each body file holds.
// HTML: the body's bytes unchanged (the document names its own charset).
std::string HtmlFileBytes(std::string_view html);
// RTF: the document's own bytes and one zero byte.
std::string RtfFileBytes(std::string_view rtf);
// RTF known only as wide text: each character through the legacy code page, and "\uN?" (N the
// signed 16-bit value of the UTF-16 unit) for a character the code page cannot hold.
std::string RtfBytesOfText(std::u16string_view text, uint32_t codePage);
// Plain text: EF BB BF, the UTF-8 text, and one zero byte.
std::string TextFileBytes(std::u16string_view text);

// Creates or truncates `name` directly in `folder` and writes `bytes`; the file is the user's alone
// (0600) and a symbolic link in its place is refused, not followed. False when it cannot be written.
bool WriteFolderFile(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);
// The whole of `path`, read without following a link; none for anything but a regular file.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);

// True when `path` names an entry directly inside `folder` ("a/b", ".." and paths elsewhere fail).
bool IsDirectlyIn(const std::filesystem::path& folder, const std::filesystem::path& path);
// Deletes `path` when it is directly in `folder`: a link is unlinked, never followed; a folder is
// left alone. True when something was removed.
bool DeleteFolderEntry(const std::filesystem::path& folder, const std::filesystem::path& path);

// Attachments that run code when opened: programs, scripts, desktop entries, packages, installers;
// by the name's extension and by its content's MIME type.
bool IsExecutableType(const std::filesystem::path& path);

// A file name for Save As that takes nothing unasked: `wanted` when it is free, else none.
// The copy is written to a temporary name in the target's folder and renamed into place only when
// whole; the target never gets the exec bit. `replace` allows replacing an existing regular file.
enum class SaveResult { Saved, Exists, Failed };
SaveResult SaveAttachmentCopy(const std::filesystem::path& source, const std::filesystem::path& target, bool replace);

} // namespace reading
