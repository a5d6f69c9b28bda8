#pragma once
// Writes a message (the same description the PST store takes) as a file: an Outlook item file
// (compound file of property streams, recipient and attachment storages, embedded messages),
// an RTF or HTML document after a From/Sent/To/Cc/Subject block, or a MIME message.
// Each file is made whole in memory (the *Bytes forms give it to the caller) and then written in one
// go under its name: a missing name is created, an empty file there (a name the caller claimed) is
// filled; a target that holds anything else is refused, and a failed write leaves nothing behind.
#include <cstdint>
#include <string>

#include "PstStore.h"

namespace msgfile {

enum class MsgEncoding { Unicode, Ansi };

struct MsgOptions {
    MsgEncoding encoding = MsgEncoding::Unicode;
    uint32_t codePage = 1252;   // the code page of 8-bit text in an ANSI file
};

enum class MimeCharset {
    Utf8,          // every text part in UTF-8
    ItemCodePage,  // the item's code page where its text fits, else UTF-8
};

// The bytes of each file; MsgBytes is false with `error` when the item cannot be an item file.
bool MsgBytes(const pstwriter::Message& message, const MsgOptions& options, std::string& out, std::string& error);
std::string RtfBytes(const pstwriter::Message& message);
std::string HtmlBytes(const pstwriter::Message& message);
std::string MimeBytes(const pstwriter::Message& message, MimeCharset charset);

bool WriteMsg(const pstwriter::Message& message, const std::string& path, const MsgOptions& options,
              std::string& error);
bool WriteRtf(const pstwriter::Message& message, const std::string& path, std::string& error);
bool WriteHtml(const pstwriter::Message& message, const std::string& path, std::string& error);
bool WriteMime(const pstwriter::Message& message, const std::string& path, MimeCharset charset,
               std::string& error);

} // namespace msgfile
