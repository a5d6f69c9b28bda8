#pragma once
// The display steps that the reading pane and the three previews share: a body becomes a file in the
// session's temporary folder and the view shows what the file holds; the attachment rows; opening
// and saving an attachment file.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "MessageBoxHost.h"
#include "ReadingControls.h"

namespace reading {

// A view's body controls, its temporary folder and the attachments its browser may show.
struct BodyArea {
    CExplorerBase* browser = nullptr;
    CRichEditCtrl* rich = nullptr;
    std::filesystem::path folder;
    uint32_t codePage = 1252; // the legacy code page, for RTF known only as wide text
};

// HTML: the bytes unchanged into `fileName`, and the browser shows that file.
void ShowHtmlBody(BodyArea& area, std::string_view fileName, std::string_view bytes);
// RTF: the document's bytes and a zero byte into "temprtf.rtf", shown by the rich edit; RTF that
// wraps an HTML body shows that body in the browser instead.
void ShowRtfBody(BodyArea& area, std::string_view rtf);
// RTF known only as wide text (a plain body that holds an RTF document).
void ShowRtfBody(BodyArea& area, const CString& text);
// Plain text: byte order mark, UTF-8 and a zero byte into "temprtf.rtf", shown by the rich edit.
void ShowTextBody(BodyArea& area, const CString& text);

// The extension of an attachment name: from its last "." on, or the whole name without a dot.
CString AttachmentExtension(const CString& name);
// Inserts row `index` with the name and its icon (the default icon for an extension without one).
void AddAttachmentRow(CListCtrlHiddenSB& list, AttachmentIconTable& icons, int index, const CString& name);

// Opens the attachment at `index` of `paths` with the desktop's application: only a regular file
// directly in `folder`, opened as stored; a type that runs code asks first; a file nothing opens
// says so. The questions and messages name the attachment as the list shows it (`names`; the file's
// own name when the list has none for it). Nothing happens for an index outside the list.
void OpenAttachment(MessageBoxHost& box, const std::filesystem::path& folder, const std::vector<CString>& paths,
                    const std::vector<CString>& names, int index);
// Save As of one attachment: asks for the target, never replaces a file unasked, and writes through
// a temporary name.
void SaveAttachmentAs(MessageBoxHost& box, CWnd* parent, const CString& path, const CString& name);

} // namespace reading
