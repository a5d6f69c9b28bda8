// mkpst: what goes into a mailbox — its folders and their items, from a JSON description or
// generated — and the command line that says which.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ItemBuilder.h"
#include "PstStore.h"

namespace mkpst {

struct PlannedItem {
    pstwriter::ItemDescription item;
    bool deleteAfter = false; // hard-deleted once every item is written
};

struct PlannedFolder {
    std::vector<std::u16string> path; // names from under the top of the personal folders
    std::u16string containerClass;    // for folders that do not exist yet
    std::vector<PlannedItem> items;
};

struct MailboxPlan {
    std::u16string displayName = u"Personal Folders";
    std::vector<PlannedFolder> folders;
};

// Reads a JSON description (see README.md). False, with a message naming the place, when the JSON
// is malformed, a required field is missing, or a field has a wrong type, an unknown name or a bad
// value. An item that gives no `code_page` takes `codePage` (the store's).
bool ReadDescription(const QByteArray& json, MailboxPlan& plan, std::string& error, uint32_t codePage = 1252);

struct GenerateOptions {
    int messages = 0;
    int attachments = 0; // by-value attachments on each mail
    uint64_t seed = 1;
    int deleteCount = 0; // generated mails marked for deletion, chosen by the seed
};

// The mails of a generated mailbox in "Inbox" and "Inbox/Projects": deterministic for a seed.
// False when more mails are to be deleted than there are.
bool GenerateMailbox(const GenerateOptions& options, MailboxPlan& plan, std::string& error);

// The command line.
struct Options {
    std::string out;
    std::string append; // --append: an existing store (written by mkpst) to add the items to
    std::string manifest;
    std::string spec;
    std::optional<GenerateOptions> generate; // --messages given
    int deleteCount = 0;
    bool viaLibrary = false; // --via-library: written through the mail library's dispatch calls
    pstwriter::StoreOptions store;
    std::string msgDir;                  // --msg-dir: every item also written as item files there
    std::vector<std::string> fileTypes;  // --file-types (default "msg")
};

// False with a message for an unknown option, a missing or bad value, or options that do not go
// together.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error);

std::string_view FormatName(pstwriter::Format format);
std::string_view CryptName(pstwriter::Crypt crypt);

} // namespace mkpst
