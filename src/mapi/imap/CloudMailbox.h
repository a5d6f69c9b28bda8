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
// Appends go out in a pipeline: an item is queued and its APPEND sent without waiting for the
// answers to those before it (their literals without the go-ahead where the server takes LITERAL+
// or LITERAL-), several messages in one APPEND where it takes MULTIAPPEND. The number of items
// unanswered starts at one and doubles with each answer, up to a bound (items and bytes), so a
// stop or a lost connection leaves few in the air. An item counts as saved only when the tagged OK
// of its APPEND arrived; a refused MULTIAPPEND (which appends none of its messages) is sent again one
// message at a time, so that each refusal is the item's own; a connection lost settles every item
// still unanswered as failed (it may or may not be in the mailbox: the next save finds it by its
// Message-ID). Any other command waits for the pipeline to empty first.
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
//   auto saved = mailbox->Save(sub, message, error);   // queued and waited for
//     saved:                         whole message in the mailbox (saved->duplicate: it already was)
//     error.failure TooLarge/Rejected: this item failed; count it, name it, go on
//     error.failure Full:            the mailbox is over its quota; this item failed, and the save
//                                    ends with the server's words
//     error.failure Lost:            the connection is gone; end the save with the count so far
//   or, pipelined (the save walk):
//   mailbox->DeferSaves(true);
//   auto pending = mailbox->Queue(sub, message, error); // null: failed at once, as above
//   for (auto& settled : mailbox->TakeSettled())       // after each item, and after Flush
//     settled->saved / settled->error: as above, for the item of settled->sequence
//   mailbox->Flush(error);                             // at the end: every item settled
//   mailbox->LogOff();
//
// "Deleted Items" of the mailbox is never opened or written by the save.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// One item on its way up in the pipeline: settled when the server answered its APPEND (or the
// connection failed first).
struct PendingSave {
    uint64_t sequence = 0;          // 1 for the first item queued in the session, then 2...
    std::string messageId;          // the Message-ID it goes up with
    bool settled = false;
    std::optional<SavedItem> saved; // settled, and in the mailbox
    Error error;                    // settled, and not saved: why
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
    // Saves one item as a message into `folder` (see above) and waits for its answer.
    std::optional<SavedItem> Save(const CloudFolder& folder, const pstwriter::Message& message, Error& error);
    // Queues one item for `folder` and returns without waiting for its answer. Null (with `error`)
    // when it failed at once: over the server's limit, the folder not opened, the connection gone.
    // Otherwise `error` says whether the connection failed meanwhile; the item is settled by then
    // when it was a duplicate or went up with answers already read.
    std::shared_ptr<const PendingSave> Queue(const CloudFolder& folder, pstwriter::Message message, Error& error);
    // Sends what is queued and waits for every answer; false when the connection failed (every item
    // unanswered is then settled as failed).
    bool Flush(Error& error);
    // While on, every queued item is handed out by TakeSettled once settled (each once).
    void DeferSaves(bool on) { m_deferred = on; }
    bool DefersSaves() const { return m_deferred; }
    std::vector<std::shared_ptr<const PendingSave>> TakeSettled();
    // Items queued in this session (the sequence of the last one).
    uint64_t Queued() const { return m_queued; }

    // The raw message of a saved item (UID FETCH BODY.PEEK[]), for checks of what went up.
    std::optional<std::string> Fetch(const CloudFolder& folder, uint32_t uid, Error& error);

    // Ends the session (LOGOUT); every later call fails as Lost.
    void LogOff();
    bool LoggedOn() const { return m_connection && m_connection->Alive(); }

private:
    // A message queued: its pending item, and what its APPEND sends.
    struct Upload {
        std::shared_ptr<PendingSave> pending;
        std::string head; // " (flags) \"date\" " before its literal
        std::string mime;
    };
    // One APPEND: one message, or several where the server takes MULTIAPPEND.
    struct Batch {
        std::string folder;
        uint32_t validity = 0;
        std::vector<Upload> uploads;
        size_t bytes = 0;
        std::string tag; // once sent
    };

    CloudMailbox() = default;
    Response Run(std::initializer_list<Piece> pieces, Error& error); // after the pipeline emptied
    bool Select(const CloudFolder& folder, Error& error);
    // `own`: the caller's message, which may be changed (null: `message` is copied where it must be).
    std::shared_ptr<PendingSave> QueueUpload(const CloudFolder& folder, const pstwriter::Message& message,
                                             pstwriter::Message* own, Error& error);
    SavedItem Entry(const std::string& folder, uint32_t validity, uint32_t uid, bool duplicate) const;
    std::shared_ptr<PendingSave> NewPending(std::string messageId);
    void Settle(const std::shared_ptr<PendingSave>& pending, std::optional<SavedItem> saved, Error error);
    bool SendBuilding(Error& error);
    bool SendBatch(Batch batch, Error& error);
    bool AwaitOldest(Error& error);
    bool Collect(Error& error);
    void Answered(Batch& batch, const Response& response);
    bool RetryRefused(Error& error);
    void FailUploads(std::vector<Upload>& uploads, const Error& error);
    void FailAll(const Error& error);
    size_t ItemsInFlight() const;
    size_t BatchTarget() const;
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
    bool m_multiAppend = false;

    // The pipeline.
    bool m_deferred = false;
    uint64_t m_queued = 0;
    Batch m_building;                                // queued, not yet sent
    std::deque<Batch> m_sent;                        // sent, oldest first, not yet answered
    size_t m_bytesInFlight = 0;
    std::vector<Upload> m_refused;                   // of a refused MULTIAPPEND: to go one by one
    std::unordered_set<std::string> m_pendingIds;    // Message-IDs queued in the selected folder, unsettled
    std::vector<std::shared_ptr<const PendingSave>> m_settled; // for TakeSettled
    size_t m_window = 1;                             // items that may be unanswered
};

// The Message-ID a message goes up with: its own, else one made from a hash of its content.
std::string MessageIdFor(const pstwriter::Message& message);
// "14-Dec-2026 09:30:00 +0000" of a FILETIME.
std::string InternalDate(uint64_t fileTime);
// The name a folder takes on the server: no control characters; the delimiter, "%" and "*" as "_".
std::u16string CleanFolderName(std::u16string_view name, char delimiter);

} // namespace imap
