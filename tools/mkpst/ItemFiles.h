// mkpst: the items of a planned mailbox written as item files (Outlook item files, MIME, RTF, HTML).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MailboxPlan.h"

namespace mkpst {

// The kinds of item file: "msg" (Unicode, or ANSI in the store options' code page when the format is
// ANSI), "eml" (MIME in UTF-8), "eml-cp" (MIME in the item's code page where its text fits), "rtf",
// "html".
bool IsItemFileType(const std::string& type);

// Writes every item of `plan` (those marked for deletion too) as one file per type, at
// DIR/<folder path>/<NNN> <subject>.<extension>, NNN counting the folder's items from 001. Creates the
// folders; refuses a file that exists. `written` lists the files made.
bool WriteItemFiles(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                    const pstwriter::StoreOptions& options, std::vector<std::string>& written, std::string& error);

// Writes one message as the files given as (type, path); false with `error` set when one cannot be.
using ItemFileWriter = std::function<bool(const pstwriter::Message& message,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          std::string& error)>;

// WriteItemFiles, each message written by `writer`.
bool WriteItemFilesWith(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                        const ItemFileWriter& writer, std::vector<std::string>& written, std::string& error);

// The file format that an item's SaveAs takes for a type: 9 (Unicode) or 3 (ANSI) for "msg", 1031 for
// "eml", 1024 for "eml-cp", 1 for "rtf", 5 for "html".
int32_t SaveAsFormat(const std::string& type, const pstwriter::StoreOptions& options);

// The file name (without extension) of the `index`th item (from 0) of a folder.
std::string ItemFileStem(size_t index, const std::u16string& subject);

} // namespace mkpst
