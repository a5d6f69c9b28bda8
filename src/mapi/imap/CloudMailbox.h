#pragma once
// The cloud mailbox as a save target: one logged-on IMAP connection and the few things a save asks
// of it. Its root is the personal namespace; folders are listed and made by name (the hierarchy
// delimiter comes from the server, names travel in modified UTF-7), counted by STATUS and removed
// by DELETE. An item is saved as an RFC 5322 message built from its properties (the MIME writer of
// the item files), appended with \Seen when it was read and its delivery time as the internal
// date. Nothing is appended twice: the folder is searched for the message's Message-ID first (a
// message without one gets one made from a hash of its content, the same in every run), so a save
// that broke off can be run again and uploads only the rest. The IDs of a folder are read once, at
// its first save in a session, so a save's cost does not grow with the folder.
//
// How the save walk uses it (on its worker thread; one mailbox per save, not shared between
// threads):
//
//   imap::Error error;
//   auto mailbox = imap::CloudMailbox::LogOn(imap::ReadServerSettings(problem), user, password, error);
//                                          // password wiped on return, whatever the outcome
//   if (!mailbox) -> error.failure: Refused, Untrusted or Unreachable; show why and end
//   imap::CloudFolder inbox = mailbox->OpenFolder(mailbox->Root(), u"Inbox", error);  // made when missing
//   imap::CloudFolder sub = mailbox->OpenFolder(inbox, u"2012", error);
//   auto saved = mailbox->Save(sub, message, error);
//     saved:                         whole message in the mailbox (saved->duplicate: it already was)
//     error.failure TooLarge/Rejected: this item failed; count it, name it, go on
//     error.failure Lost:            the connection is gone; end the save with the count so far
//   mailbox->LogOff();
//
// "Deleted Items" of the mailbox is never opened or written by the save.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ImapConnection.h"
#include "PstStore.h"

namespace imap {

struct CloudFolder {
    std::string path;    // the mailbox name on the wire (modified UTF-7); empty for a root without prefix
    std::u16string name; // the last level as the user reads it
    bool IsRoot() const { return isRoot; }
    bool isRoot = false;
};

// Where a saved message lives: folder, UIDVALIDITY and UID ("<uidvalidity>:<uid>:<folder>").
struct SavedItem {
    std::string entryId;
    uint32_t uidValidity = 0;
    uint32_t uid = 0;
    bool duplicate = false; // the folder held it already; nothing was appended
};

// Every call sets `error` afresh: empty when it succeeded.
class CloudMailbox {
public:
    // Connects and logs on with `user` and `password`; the password is wiped before this returns.
    static std::unique_ptr<CloudMailbox> LogOn(const ServerSettings& settings, std::string_view user,
                                               std::u16string& password, Error& error);
    ~CloudMailbox();

    const CloudFolder& Root() const { return m_root; }
    char Delimiter() const { return m_delimiter; }
    // The server's APPENDLIMIT, when it names one.
    std::optional<uint64_t> AppendLimit() const { return m_appendLimit; }

    // The folders one level below `parent`, in the server's order.
    std::vector<CloudFolder> Subfolders(const CloudFolder& parent, Error& error);
    // The folder `name` below `parent`, made when it does not exist yet. The name loses control
    // characters; the delimiter (so that one name stays one level), "%" and "*" become "_".
    std::optional<CloudFolder> OpenFolder(const CloudFolder& parent, std::u16string_view name, Error& error);
    // How many messages the folder holds (STATUS MESSAGES).
    std::optional<uint32_t> Count(const CloudFolder& folder, Error& error);
    // Removes the folder (DELETE); the root cannot be removed.
    bool Delete(const CloudFolder& folder, Error& error);
    // Saves one item as a message into `folder` (see above).
    std::optional<SavedItem> Save(const CloudFolder& folder, const pstwriter::Message& message, Error& error);

    // The raw message of a saved item (UID FETCH BODY.PEEK[]), for checks of what went up.
    std::optional<std::string> Fetch(const CloudFolder& folder, uint32_t uid, Error& error);

    // Ends the session (LOGOUT); every later call fails as Lost.
    void LogOff();
    bool LoggedOn() const { return m_connection && m_connection->Alive(); }

private:
    CloudMailbox() = default;
    Response Run(std::initializer_list<Piece> pieces, Error& error);
    bool Select(const CloudFolder& folder, Error& error);
    std::optional<uint32_t> FindMessageId(const std::string& messageId, Error& error);
    // The Message-IDs of the selected folder and their UIDs: read once per folder and session (one
    // FETCH of that header), then kept up to date by the saves.
    std::unordered_map<std::string, uint32_t>* KnownIds(Error& error);

    std::unique_ptr<Connection> m_connection;
    CloudFolder m_root;
    std::string m_prefix; // the personal namespace's prefix ("" or "INBOX.")
    char m_delimiter = '/';
    std::optional<uint64_t> m_appendLimit;
    std::string m_selected;
    uint32_t m_selectedValidity = 0;
    uint32_t m_selectedExists = 0;
    std::map<std::string, std::unordered_map<std::string, uint32_t>> m_knownIds; // by folder path
};

// The Message-ID a message goes up with: its own, else one made from a hash of its content.
std::string MessageIdFor(const pstwriter::Message& message);
// "14-Dec-2026 09:30:00 +0000" of a FILETIME.
std::string InternalDate(uint64_t fileTime);
// The name a folder takes on the server: no control characters; the delimiter, "%" and "*" as "_".
std::u16string CleanFolderName(std::u16string_view name, char delimiter);

} // namespace imap
