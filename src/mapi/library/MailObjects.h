#pragma once
// The mail library's objects over a PST store: the session, its store collection, the store,
// folders and folder collections, item collections, items of every class, recipients and
// attachments, one class per file (mapilib::objects). Items are built in memory and written at
// their save; an item that is released unsaved leaves nothing behind. MailDispatchIds.h names the
// dispatch ids the objects answer.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MailDispatchIds.h"
#include "MapiObject.h"
#include "MapiValues.h"
#include "PstStore.h"

namespace imap {
class CloudMailbox;
enum class Failure;
}

namespace mapilib {

// How many calls changed a session's store, and how many of them its file holds (StoreChangesOf).
struct StoreChanges {
    uint64_t made = 0;
    uint64_t committed = 0;
};

// The store a session is logged on to, shared by every object made from it; closed at log-off.
struct StoreContext {
    std::unique_ptr<pstwriter::PstStore> store;
    std::string path;
    bool unicode = true;
    std::vector<uint8_t> recordKey;

    pstwriter::PstStore& Get(const MapiObject& caller, DISPID id) const;
    QString EntryId(pstwriter::Nid nid) const;
    // The node id an entry id of this store names; nullopt for another store's or a malformed one.
    std::optional<pstwriter::Nid> NidOf(const QString& entryId) const;
};

// Named properties of items that live in files, which have no store to map them.
struct LocalNames {
    std::map<std::tuple<pstwriter::Guid, bool, uint32_t, std::u16string>, uint16_t> ids;
    std::map<uint16_t, pstwriter::NamedTag> tags;
};

DispatchRef MakeSession();

// The cloud store's member dispid::store::kWaitingPlace gives the place where the items found inside
// other items wait, in memory, for the item that holds them (a save into the cloud mailbox keeps them
// out of the mailbox's "Deleted Items"): a folder whose items are not sent at their save, found again
// by their entry id and gone at their deletion.

// The session's member of this library alone dispid::session::kCreateHeldItem (argument: a message
// class, "IPM.Note" when omitted) makes an item held in memory only: it has no file, is never saved
// (a save is refused), and gives its file's bytes in any SaveAs format (below).

// An item's member of this library alone, dispid::item::kFileBytes (a method, argument: a SaveAs
// format), gives the bytes SaveAs would write in that format, as an array of UI1, so that a message
// can be put into another file (an mbox, a message store, an attachment) without a file of its own.
// dispid::item::kFileMaker (same argument) gives instead an object that holds a copy of the item as
// it is then and makes those bytes when asked (dispid::filemaker::kBytes): the object holds nothing
// of the session or of the item, so that it can be handed to another thread and asked there while
// the session goes on with other items.

// The cloud mailbox a session is logged on to by dispid::session::kLogonCloud (see CloudMailbox.h for
// how a save uses it); null when the session is not a library session or not logged on to one.
// Log-off (dispid::session::kLogoff) ends it.
std::shared_ptr<imap::CloudMailbox> CloudMailboxOf(IDispatch* session);
// Makes the file of the session's store hold every item saved so far (the store writes in batches
// and is whole at each commit and at log-off); false with why when it cannot.
bool CommitStore(IDispatch* session, std::string& error);
// What a session's store holds of the changes made to it (see pstwriter::PstStore::Changes): `made`
// calls changed it, and the file holds the first `committed` of them as a store. After the log-off
// (dispid::session::kLogoff), the store as its close left it. None when the session is not a library
// session or has had no store. An item saved when `made` was N is in the file once `committed`
// reaches N.
std::optional<StoreChanges> StoreChangesOf(IDispatch* session);
// Why the session's last cloud log-on failed (None after one that succeeded, or before any).
imap::Failure CloudLogOnFailure(IDispatch* session);

} // namespace mapilib
