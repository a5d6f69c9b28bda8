#pragma once
// The messaging layer of a store: the message store object, the name-to-id map, folders with
// their hierarchy, contents and associated-contents tables, and messages with recipients and
// attachments. Every public call leaves the file consistent (it ends with Ndb::Commit), unless the
// store batches its changes (BatchChanges): then the folders, their tables and the name map are
// written, and the file made consistent, at a Commit every kBatchCalls calls or kBatchBytes of growth,
// and at Close.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NameToIdMap.h"
#include "Ndb.h"
#include "PstStore.h"
#include "TableContextWriter.h"

namespace pstwriter {

class MessagingStore {
public:
    static constexpr Nid kRootFolder = 0x122;
    static constexpr Nid kTopOfPersonalFolders = 0x8022;
    static constexpr Nid kSearchRoot = 0x8042;
    static constexpr Nid kDeletedItems = 0x8062;
    static constexpr Nid kCommonViews = 0x8082;

    MessagingStore(std::unique_ptr<Ndb> ndb, bool unicode, uint32_t codePage);
    ~MessagingStore();

    static constexpr size_t kBatchCalls = 4000;
    static constexpr uint64_t kBatchBytes = 32 << 20;

    // Writes the nodes of a new store (store object, name map, standard folders, table templates).
    void CreateStandard(const StoreOptions& options);
    // From now on changes wait for a Commit of many (only where the Ndb batches; see Ndb::Batches).
    void BatchChanges();
    bool Batching() const { return m_batch; }
    // Writes what waits in the batch and makes the file the store of every call so far.
    void Commit();
    // Reads the folders of a reopened store.
    void Load();

    Nid TopOfPersonalFolders() const { return m_top; }
    Nid DeletedItems() const { return m_deleted; }
    std::optional<Nid> FindFolder(Nid parent, const std::u16string& name) const;
    Nid CreateFolder(Nid parent, const std::u16string& name, const std::u16string& containerClass);
    Nid AddMessage(Nid folder, const Message& message);
    void DeleteMessage(Nid message);
    // Deleted messages' blocks stay unwritten while the store is open (see Ndb::KeepErasedBytes).
    void KeepDeletedBytes(bool keep) { m_ndb->KeepErasedBytes(keep); }
    // The message written anew under its own node id.
    void ReplaceMessage(Nid message, const Message& replacement);
    // The message as stored: named properties by name, text as UTF-16, recipients, attachments and
    // embedded messages (to the nesting limit).
    Message ReadMessage(Nid message) const;
    // The folder that holds the message, if it exists.
    std::optional<Nid> MessageFolder(Nid message) const;
    // A folder with its subfolders and messages; the standard folders stay.
    void DeleteFolder(Nid folder);
    std::optional<FolderInfo> GetFolderInfo(Nid folder) const;
    std::vector<Nid> Subfolders(Nid folder) const;
    std::vector<Nid> Messages(Nid folder);
    // The id of a named property in this store, mapped (and saved) on first use.
    uint16_t NamedPropertyId(const NamedTag& tag);
    std::vector<uint8_t> RecordKey() const;
    std::optional<NamedTag> NameOfId(uint16_t id) const { return m_names.NameOf(id); }

    uint64_t FileSize() const { return m_closedSize ? m_closedSize : m_ndb->FileSize(); }
    // Writes what waits in the batch and closes the file; throws when the store could not be made
    // whole on its device: its last commit failed (the calls since the commit before are then not in
    // it, see CommittedChanges), or the sync or the close did (the file holds what it was written,
    // which its device may not).
    void Close();
    // Set when a write failed after it had begun to change the store: the file keeps what the last
    // successful call saved, and nothing more is written to it.
    bool Broken() const { return m_writing; }
    // Calls that changed a batched store since its last commit and are lost with it: those before a
    // write that failed other than for want of room (which a commit at Close still saves).
    size_t LostCalls() const { return m_batch && Broken() && !m_ndb->OutOfRoom() ? m_pendingCalls : 0; }
    // Whether a call failed for want of room only: nothing it began is referenced, and Close still
    // commits every call before it.
    bool OutOfRoom() const { return m_ndb->OutOfRoom(); }
    // The calls that changed the store so far, and those of them that the file holds as a store: the
    // calls up to its last commit that did not fail.
    uint64_t Changes() const { return m_changes; }
    uint64_t CommittedChanges() const { return m_committedChanges; }

private:
    struct Folder {
        Nid nid = 0;
        Nid parent = 0;
        std::u16string name;
        std::u16string containerClass;
        std::vector<Property> extra;
        int32_t contentCount = 0;
        int32_t unread = 0;
        bool subfolders = false;
        std::vector<Nid> children;
        std::unique_ptr<TableContextWriter> tables[3]; // hierarchy, contents, associated contents
    };

    // Properties as they will be stored: named ones mapped, text in the store's kind (in an ANSI
    // store, 8-bit text in `codePage`).
    std::vector<Property> Normalize(const std::vector<Property>& props, uint32_t codePage);
    // The code page of a message's 8-bit texts in an ANSI store: the one its PR_MESSAGE_CODEPAGE
    // declares where texts can be kept in it, else the store's.
    uint32_t MessageCodePage(const std::vector<Property>& props) const;
    Property Text(uint16_t id, const std::u16string& s) const;
    Property Text(uint16_t id, const std::u16string& s, uint32_t codePage) const;
    uint32_t TextTag(uint16_t id) const;
    std::vector<uint32_t> Columns(std::initializer_list<uint32_t> unicodeTags) const;
    void CheckMessage(const Message& m, int depth) const;

    WrittenNode WriteMessage(const Message& m, int depth, std::vector<Property>& stored);
    SubnodeRecord WriteRecipients(const std::vector<std::vector<Property>>& recipients);
    // Writes the attachment's node and its row; returns the bytes it adds to the message size.
    uint64_t WriteAttachment(const Attachment& a, uint32_t nid, int depth, uint32_t codePage, TableContextWriter& table,
                             std::vector<SubnodeRecord>& subs);
    void AddDisplayLists(std::vector<Property>& stored, const std::vector<std::vector<Property>>& recipients,
                         uint32_t codePage) const;
    std::vector<Property> ContentsRow(const std::vector<Property>& stored) const;

    Folder& GetFolder(Nid nid);
    TableContextWriter& Table(Folder& f, int which);
    void WriteFolder(Folder& f);
    void WriteTables(Folder& f);
    std::vector<Property> FolderProps(const Folder& f) const;
    std::vector<Property> HierarchyRow(const Folder& f) const;
    void UpdateParentRow(Folder& f);
    void ReplacePc(Nid nid, Nid parent, const std::vector<Property>& props);
    void WriteEmptyTable(Nid nid, const std::vector<uint32_t>& tags);
    void WriteNameMap();
    // The end of a call that changed the store: a Commit now, or once the batch is full.
    void Changed();
    void WriteBatch();
    uint64_t PendingBound() const;
    Message ReadMessageNode(uint64_t bidData, uint64_t bidSub, int depth) const;
    std::vector<Property> Denormalize(std::vector<Property> props, uint32_t codePage) const;
    void EraseFolderTree(Nid folder, int depth);

    std::unique_ptr<Ndb> m_ndb;
    bool m_unicode;
    uint32_t m_codePage; // of the folder names, and of messages that declare no code page of their own
    NameToIdMap m_names;
    std::map<Nid, Folder> m_folders;
    Nid m_top = kTopOfPersonalFolders;
    Nid m_deleted = kDeletedItems;
    bool m_writing = false;
    uint64_t m_closedSize = 0;
    bool m_batch = false;
    std::set<Nid> m_pendingProps;  // folders whose property contexts wait for the Commit
    std::set<Nid> m_pendingTables; // folders whose tables wait for it
    size_t m_pendingCalls = 0;
    uint64_t m_sizeAtCommit = 0;
    uint64_t m_changes = 0;
    uint64_t m_committedChanges = 0;
};

} // namespace pstwriter
