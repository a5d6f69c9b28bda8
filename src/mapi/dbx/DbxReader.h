#pragma once
// Reads DBX files back: the folders of a Folders.dbx and the messages of a folder's message file,
// through the first tree of each. Damaged structures give what could be read, never a crash.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DbxLayout.h"

namespace dbx {

struct FolderRecord {
    uint32_t id = 0;
    uint32_t parentId = 0;
    std::string name;     // in the store's ANSI code page
    std::string fileName; // the message file in the store folder, empty when the folder has none
};

struct MessageRecord {
    uint32_t id = 0;
    std::string subject;
    std::string senderName;
    std::string senderAddress;
    std::vector<uint8_t> bytes; // the message as stored (RFC 5322)
};

struct FileContents {
    FileKind kind = FileKind::Other;
    uint32_t lastId = 0;
    std::vector<FolderRecord> folders;   // Folders.dbx
    std::vector<MessageRecord> messages; // a message file
};

// The contents of the image; `withBodies` false leaves each message's bytes empty.
FileContents ReadContents(const Image& image, bool withBodies = true);
// The same for a file; nullopt when it cannot be opened.
std::optional<FileContents> ReadFile(const std::string& path, bool withBodies = true);

} // namespace dbx
