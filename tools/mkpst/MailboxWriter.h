// mkpst: writes a planned mailbox through the PST store writer and records what went in.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "MailboxPlan.h"

namespace mkpst {

struct ManifestAttachment {
    std::u16string name;           // file name, or the subject of an embedded message
    bool embedded = false;
    uint64_t size = 0;             // bytes of data (0 for an embedded message)
    std::string sha256;            // hex digest of the data
};

struct ManifestItem {
    std::u16string folder;         // "Inbox/Projects"
    pstwriter::ItemKind kind = pstwriter::ItemKind::Mail;
    std::u16string messageClass;
    std::u16string subject;        // as written (a note without a subject shows its first line)
    std::u16string body;
    pstwriter::Nid nid = 0;
    std::vector<ManifestAttachment> attachments;
    bool deleted = false;
};

struct Manifest {
    std::string file;
    std::string format;
    std::string crypt;
    uint64_t fileSize = 0;
    std::vector<ManifestItem> items;
};

// Writes `plan` into a new store at `path` (refusing an existing file: the store is written under
// a temporary name beside it and linked into place when complete), deleting the items marked for
// it at the end. False with a message on any failure; no file is left at `path` then.
bool WriteMailbox(const MailboxPlan& plan, const std::string& path, const pstwriter::StoreOptions& options,
                  Manifest& manifest, std::string& error);

// Adds `plan` to the store at `path`, which mkpst wrote, reopened as it stands: space that earlier
// deletions freed is used again, as a mail program would. The manifest lists the items added.
bool AppendMailbox(const MailboxPlan& plan, const std::string& path, Manifest& manifest, std::string& error);

// The same, written through the mail library by dispatch calls only (Unicode or ANSI stores; the
// library encodes blocks by permutation and writes ANSI text in code page 1252).
bool WriteMailboxViaLibrary(const MailboxPlan& plan, const std::string& path, const pstwriter::StoreOptions& options,
                            Manifest& manifest, std::string& error);

// mkpst --msg-dir through the mail library: each item made by dispatch calls and written by its own
// SaveAs in the format of each file type (see WriteItemFiles).
bool WriteItemFilesViaLibrary(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                              const pstwriter::StoreOptions& options, std::vector<std::string>& written,
                              std::string& error);

// Links the finished store `temp` into place at `path` (when `written`) and removes `temp`; the
// manifest gets the file's name, layout and size. False with a message when nothing is at `path`.
bool PublishStore(bool written, const std::string& temp, const std::string& path, const pstwriter::StoreOptions& options,
                  Manifest& manifest, std::string& error);

// What the manifest records of an item written into `folder` as node `nid`.
ManifestItem DescribeItem(const PlannedFolder& folder, const pstwriter::ItemDescription& item, pstwriter::Nid nid);

QJsonObject ManifestJson(const Manifest& manifest);

// Writes `object` to a new file at `path` (refusing an existing one).
bool WriteJsonFile(const QJsonObject& object, const std::string& path, std::string& error);

} // namespace mkpst
