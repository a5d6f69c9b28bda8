#pragma once
// The PST store writer: creates a new Unicode or ANSI mailbox, or reopens one that it wrote,
// and adds folders and messages to it. The file on disk is a consistent store after every
// call that returns success, so an interrupted save keeps every item written before it; a store
// created with `batched` is one after every Commit instead (see StoreOptions).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pstwriter {

enum class Format { Unicode, Ansi, Unicode4k }; // Unicode4k (4 KB pages) is for tests only
enum class Crypt { None, Permute, Cyclic };

struct StoreOptions {
    Format format = Format::Unicode;
    Crypt crypt = Crypt::Permute;
    bool compressBlocks = false;          // zlib blocks; Unicode4k only (tests)
    std::u16string displayName = u"Personal Folders";
    uint32_t ansiCodePage = 1252;         // PT_UNICODE text written into ANSI stores
    // Written from its tail in large writes, its folders, tables and indexes committed every few
    // thousand calls or tens of megabytes, at Commit and at Close; the file's disk space is taken a
    // section ahead, so a disk that fills up fails the call that needs more and Close still keeps
    // every call before it. What is freed is not written again while the store is open. Where the
    // file system cannot take space ahead, every call is committed as without the option.
    bool batched = false;
};

using Nid = uint32_t;
using Guid = std::array<uint8_t, 16>;     // as stored on disk (little-endian Data1..Data3)

// A named property: a property set and either a numeric id (LID) or a string name.
struct NamedTag {
    Guid propertySet{};
    std::optional<uint32_t> lid;
    std::u16string name;
};

// One property value. `data` holds the value as the property context stores it:
// fixed-size types as their little-endian bytes (2, 4 or 8), PT_UNICODE as UTF-16LE
// without terminator, PT_STRING8 as bytes, PT_BINARY / PT_CLSID as bytes, multi-valued
// types in the [MS-PST] multi-value layout. For a named property `id` is ignored.
struct Property {
    uint16_t id = 0;
    uint16_t type = 0;
    std::optional<NamedTag> named;
    std::vector<uint8_t> data;

    static Property Int16(uint16_t id, int16_t v);
    static Property Int32(uint16_t id, int32_t v);
    static Property Int64(uint16_t id, int64_t v);
    static Property Bool(uint16_t id, bool v);
    static Property Time(uint16_t id, uint64_t fileTime);
    static Property Unicode(uint16_t id, std::u16string_view text);
    static Property String8(uint16_t id, const std::string& bytes);
    static Property Binary(uint16_t id, std::vector<uint8_t> bytes);
    // The same, as a named property.
    Property Named(const Guid& set, uint32_t lid) &&;
    Property Named(const Guid& set, std::u16string name) &&;
};

struct Recipient {
    std::vector<Property> props;          // PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, ...
};

struct Message;

struct Attachment {
    std::vector<Property> props;          // PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W, ...
    std::vector<uint8_t> data;            // by value: PR_ATTACH_DATA_BIN (method 1); an OLE object's storage
    std::shared_ptr<Message> embedded;    // embedded message (method 5) when set
};

// PR_ATTACH_METHOD of an OLE object. Its `data` is the object's storage as a compound document,
// which a store keeps as PR_ATTACH_DATA_OBJ (PT_OBJECT) in a subnode of the attachment, and an item
// file as the attachment's storage of that name.
constexpr int32_t kAttachOle = 6;
// An attachment of method 6 with the object's bytes (and no embedded message).
bool IsOleObject(const Attachment& a);

struct Message {
    std::vector<Property> props;          // PR_MESSAGE_CLASS, PR_SUBJECT, bodies, times, ...
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};

struct FolderInfo {
    Nid nid = 0;
    Nid parent = 0;
    std::u16string name;
    std::u16string containerClass;
    int32_t contentCount = 0;
    int32_t unread = 0;
};

class PstStore {
public:
    // A new store with the standard folders; refuses an existing file.
    static std::unique_ptr<PstStore> Create(const std::string& path, const StoreOptions& options,
                                            std::string& error);
    // Reopens a store (written by this writer) to add to it or delete from it.
    static std::unique_ptr<PstStore> Open(const std::string& path, std::string& error);
    ~PstStore();
    PstStore(const PstStore&) = delete;
    PstStore& operator=(const PstStore&) = delete;

    Nid RootFolder() const;               // the store's root folder (NID 0x122)
    Nid TopOfPersonalFolders() const;     // where the user's folders live
    Nid DeletedItemsFolder() const;       // "Deleted Items" under the top of personal folders
    std::optional<Nid> FindFolder(Nid parent, const std::u16string& name) const;

    // 0 and `error` set on failure; nothing half-written stays referenced.
    Nid CreateFolder(Nid parent, const std::u16string& name, const std::u16string& containerClass,
                     std::string& error);
    Nid AddMessage(Nid folder, const Message& message, std::string& error);
    // Hard delete: the node leaves the node B-tree and its folder's contents table, its blocks
    // are freed in the allocation map; their bytes stay in the file.
    bool DeleteMessage(Nid message, std::string& error);
    // While set, the blocks of the messages deleted (and the index pages that last listed them) are
    // free in the allocation map but not used again while the store is open: every deleted item's
    // bytes stay recoverable. Everything else freed (old copies of tables and folders, other index
    // pages) is reused all the same. Off by default, as in Outlook, which reuses free space.
    void KeepDeletedBytes(bool keep);
    // The message written anew under its own node id (a second save of the same item).
    bool ReplaceMessage(Nid message, const Message& replacement, std::string& error);
    // The message as stored, named properties by name and text as UTF-16; nullopt and `error` set
    // when it does not exist or cannot be read.
    std::optional<Message> ReadMessage(Nid message, std::string& error) const;
    std::optional<Nid> MessageFolder(Nid message) const;
    // Removes a folder with everything in it; the standard folders are refused.
    bool DeleteFolder(Nid folder, std::string& error);
    std::optional<FolderInfo> GetFolder(Nid folder) const;
    std::vector<Nid> Subfolders(Nid folder) const;
    // The messages of a folder, in its contents table's order.
    std::vector<Nid> Messages(Nid folder) const;
    // The store's id of a named property (0x8000 and up), mapped and saved on first use; 0 and
    // `error` set on failure.
    uint16_t NamedPropertyId(const NamedTag& tag, std::string& error);
    // The named property a mapped id stands for.
    std::optional<NamedTag> NameOfId(uint16_t id) const;
    // The store's record key (16 bytes), the first half of every entry id in it.
    std::vector<uint8_t> RecordKey() const;

    uint64_t FileSize() const;
    // The calls that changed the store so far (folders and messages made, replaced or deleted), and
    // how many of the first of them the file holds as a store: all of them after every call of a store
    // that does not batch, those up to the last commit that did not fail in a batched one. A call
    // counts once it returned success; after a Close whose commit failed the committed ones are
    // those of the commit before it.
    uint64_t Changes() const;
    uint64_t CommittedChanges() const;
    // Makes the file the store of every call so far (a batched store; nothing to do otherwise).
    bool Commit(std::string& error);
    // Commits, syncs and closes the file. False, with why, when the store is not whole on its device
    // with every call that returned success: an earlier write failed (other than for want of room,
    // after which the calls before it are kept), or the last commit, the sync or the close failed.
    bool Close(std::string& error);       // also run by the destructor (errors then dropped)

private:
    struct Impl;
    explicit PstStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace pstwriter
