#pragma once
// What the mail library's objects share: the item being built (ItemState) and the cloud mailbox
// behind a session's cloud objects (CloudContext), property lookups on a property list, the
// property sets the items use, and the common checks and results of a member.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CloudMailbox.h"
#include "MailObjects.h"

namespace mapilib::objects {

using pstwriter::Nid;
using Ctx = std::shared_ptr<StoreContext>;

inline constexpr Nid kRootNid = 0x122;
// Embedded items nest at most this deep.
inline constexpr int kMaxCopyDepth = 16;
// The entry ids of the cloud mailbox's waiting copies begin with this.
inline constexpr const char* kWaitingPrefix = "waiting:";

inline constexpr pstwriter::Guid kPsetidCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr pstwriter::Guid kPsetidAppointment = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr pstwriter::Guid kPsetidTask = {0x03, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr pstwriter::Guid kPsetidAddress = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr pstwriter::Guid kPsetidNote = {0x0E, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The named property `lid` of the property set `set`.
inline pstwriter::NamedTag Lid(const pstwriter::Guid& set, uint32_t lid) { return {set, lid, {}}; }

// The bytes of the entry id of `nid` in the store with `recordKey`.
std::vector<uint8_t> EntryIdBytes(const std::vector<uint8_t>& recordKey, Nid nid);

VARIANT ObjectResult(DispatchRef object);

// The property of `props` with tag id `id` (when `named` is empty) or with the name `named`.
Property* FindProperty(std::vector<Property>& props, uint16_t id, const std::optional<pstwriter::NamedTag>& named);
// Puts `p` into `props`, over the property of its tag or name if there is one.
void SetProperty(std::vector<Property>& props, Property p);
// The Unicode text under tag id `id`; empty when there is none.
std::u16string TextOf(const std::vector<Property>& props, uint16_t id);
// The 32-bit number under tag id `id`; `fallback` when there is none.
int32_t IntOf(const std::vector<Property>& props, uint16_t id, int32_t fallback);
// How deep the embedded items of `m` nest.
int Depth(const pstwriter::Message& m);

struct CloudContext;

// An item being built: in a store, in a file or in the cloud mailbox.
struct ItemState {
    Ctx ctx;                         // null for an item kept in a file
    std::shared_ptr<LocalNames> names;
    Nid folder = 0;
    Nid nid = 0;                     // 0 until saved into the store
    pstwriter::Message msg;
    std::optional<CString> html;     // encoded at the save, in the code page put by then
    std::optional<int32_t> htmlCodePage;
    bool deleted = false;
    std::vector<std::vector<uint8_t>> members; // a distribution list's one-off members
    std::string filePath;            // an item kept in a file
    bool fileWritten = false;
    std::shared_ptr<CloudContext> cloud;       // an item of the cloud mailbox
    std::optional<imap::CloudFolder> cloudFolder; // its folder there; none for a waiting copy
    std::string cloudEntryId;        // set by its save (a waiting copy's is the session's own)
    std::shared_ptr<const imap::PendingSave> cloudPending; // its save, while the mailbox defers saves

    std::u16string MessageClass() const
    {
        const std::u16string c = TextOf(msg.props, IdOf(PR_MESSAGE_CLASS));
        return c.empty() ? u"IPM.Note" : c;
    }
};
using Item = std::shared_ptr<ItemState>;

// The cloud mailbox behind a session's cloud objects. Items found inside other items wait here, in
// memory, until the item that holds them takes them as embedded messages: they never go up on
// their own, and the mailbox's "Deleted Items" is not used for them.
struct CloudContext {
    std::shared_ptr<imap::CloudMailbox> mailbox;
    std::shared_ptr<LocalNames> names;
    std::map<std::string, Item> waiting; // by their entry id
    uint64_t nextWaiting = 1;

    imap::CloudMailbox& Get(const MapiObject& caller, DISPID id) const
    {
        if (!mailbox || !mailbox->LoggedOn())
            caller.Fail(E_FAIL, id, QStringLiteral("the cloud mailbox is logged off"));
        return *mailbox;
    }
};
using Cloud = std::shared_ptr<CloudContext>;

inline QString ClassText(const ItemState& s) { return QString::fromStdU16String(s.MessageClass()); }

// A new item of the class `cls` with nothing else in it yet.
Item NewItem(const CString& cls);

// The property that a put of any property by tag (tag, value) on an item's part gives; nullopt when
// there is nothing to store. A value the tag cannot take fails.
std::optional<Property> PropertyByTag(const MapiObject& o, DISPID id, const Arguments& args);

// Common checks of every member of an item: it exists, it is not deleted.
void CheckAlive(const MapiObject& o, const ItemState& s, DISPID id);

} // namespace mapilib::objects
