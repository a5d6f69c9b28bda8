#pragma once
// The texts of the item files: the RTF and HTML documents (the From/Sent/To/Cc/Subject block, then
// the body: its own RTF or HTML, else made from its plain text) and the MIME message.
#include <string>

#include "ItemFields.h"
#include "MsgWriter.h"

namespace msgfile {

// The item's RTF document `rtf` (decompressed; when empty, or with no place for the block, one made
// from the plain text) with the block in front of its text, after the document's header.
std::string RtfDocument(const fields::ItemView& item, std::string rtf);
// The item's HTML (its own, as UTF-8, else its plain text escaped) with the block at the start of the
// body.
std::string HtmlDocument(const fields::ItemView& item);

// The item as a MIME message, lines ending in CR LF.
std::string MimeText(const pstwriter::Message& message, MimeCharset charset);

} // namespace msgfile
