#pragma once
// Writes a message (the same description the PST store takes) as a file: an Outlook item file
// (compound file of property streams, recipient and attachment storages, embedded messages),
// an RTF or HTML document after a From/Sent/To/Cc/Subject block, or a MIME message.
// Every writer refuses a target that exists and is not empty, writes a temporary name beside it
// and renames it into place, so a failed write leaves nothing behind.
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

bool WriteMsg(const pstwriter::Message& message, const std::string& path, const MsgOptions& options,
              std::string& error);
bool WriteRtf(const pstwriter::Message& message, const std::string& path, std::string& error);
bool WriteHtml(const pstwriter::Message& message, const std::string& path, std::string& error);
bool WriteMime(const pstwriter::Message& message, const std::string& path, MimeCharset charset,
               std::string& error);

} // namespace msgfile
