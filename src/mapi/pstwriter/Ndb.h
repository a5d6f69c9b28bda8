#pragma once
// The node database as the writer sees it: blocks with their reference counts, nodes, node ids,
// and Commit, which makes the file a consistent store again. One implementation per file flavour
// (a template over the reader's format traits) behind this flavour-neutral interface with 64-bit ids.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ByteWriter.h"
#include "PstStore.h"
#include "ndb/Layout.h"

namespace pstwriter {

// A failed write or a store that is not what this writer wrote; caught at the PstStore calls.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NodeRecord {
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint32_t nidParent = 0;
};

// One entry of a node's subnode tree, as an SLBLOCK stores it.
using SubnodeRecord = ndb::SlEntry;

// NID types (the low five bits of a node id).
enum : uint8_t {
    NID_TYPE_HID = 0x00,
    NID_TYPE_INTERNAL = 0x01,
    NID_TYPE_NORMAL_FOLDER = 0x02,
    NID_TYPE_SEARCH_FOLDER = 0x03,
    NID_TYPE_NORMAL_MESSAGE = 0x04,
    NID_TYPE_ATTACHMENT = 0x05,
    NID_TYPE_SEARCH_UPDATE_QUEUE = 0x06,
    NID_TYPE_SEARCH_CRITERIA_OBJECT = 0x07,
    NID_TYPE_ASSOC_MESSAGE = 0x08,
    NID_TYPE_CONTENTS_TABLE_INDEX = 0x0A,
    NID_TYPE_RECEIVE_FOLDER_TABLE = 0x0B,
    NID_TYPE_OUTGOING_QUEUE_TABLE = 0x0C,
    NID_TYPE_HIERARCHY_TABLE = 0x0D,
    NID_TYPE_CONTENTS_TABLE = 0x0E,
    NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F,
    NID_TYPE_SEARCH_CONTENTS_TABLE = 0x10,
    NID_TYPE_ATTACHMENT_TABLE = 0x11,
    NID_TYPE_RECIPIENT_TABLE = 0x12,
    NID_TYPE_SEARCH_TABLE_INDEX = 0x13,
    NID_TYPE_LTP = 0x1F,
};

constexpr uint32_t MakeNid(uint8_t type, uint32_t index) { return (index << 5) | type; }
constexpr uint8_t NidType(uint32_t nid) { return static_cast<uint8_t>(nid & 0x1F); }
constexpr uint32_t NidIndex(uint32_t nid) { return nid >> 5; }

class Ndb {
public:
    virtual ~Ndb() = default;

    virtual bool IsUnicode() const = 0;
    virtual size_t IdSize() const = 0;
    virtual size_t MaxBlockData() const = 0;
    virtual uint8_t CryptMethod() const = 0;

    // A new block holding `data` (encoded unless internal); referenced once.
    virtual uint64_t WriteBlock(std::span<const uint8_t> data, bool internal) = 0;
    virtual void AddRef(uint64_t bid) = 0;
    // Drops one reference; at none the block leaves the BBT, its space is freed at the next
    // Commit and the blocks an internal block lists are released in turn.
    virtual void Release(uint64_t bid) = 0;
    // Drops one reference to an internal block without touching the blocks it lists (their owner
    // has written a new XBLOCK or SLBLOCK that lists them instead).
    virtual void ReleaseShallow(uint64_t bid) = 0;
    // The data of a block, decoded. Throws WriteError when the block is missing or damaged.
    virtual Bytes ReadBlock(uint64_t bid) const = 0;
    virtual bool HasBlock(uint64_t bid) const = 0;

    virtual std::optional<NodeRecord> FindNode(uint32_t nid) const = 0;
    virtual void SetNode(uint32_t nid, const NodeRecord& node) = 0;
    // Removes the node and releases its data and subnode blocks.
    virtual bool EraseNode(uint32_t nid) = 0;
    virtual std::vector<std::pair<uint32_t, NodeRecord>> Nodes() const = 0;
    virtual uint32_t AllocateNid(uint8_t type) = 0;
    // Keeps later AllocateNid calls of the id's type above it (ids of a new store's fixed nodes).
    virtual void ReserveNid(uint32_t nid) = 0;

    // Writes the changed B-tree pages, the allocation map and then the header. Space released
    // before it is free from then on, and written again only once the file has been synced after it.
    virtual void Commit() = 0;
    // While set, the blocks that EraseNode frees (the node's data and subnode trees, all the way
    // down) are free in the allocation map but not written again while the file is open, so the
    // bytes of what was erased stay in the file, with the B-tree pages that last listed the node and
    // its blocks. Other released blocks (old copies of tables, heaps and B-tree pages) are reused.
    virtual void KeepErasedBytes(bool keep) = 0;
    // Whether changes may wait for a Commit of many of them: the file's space is taken from the disk
    // ahead (a section at a time), so that whatever a Commit must write has room when the disk fills.
    // A store written from its tail (CreateNdb `appendOnly`) where the file system takes space ahead.
    virtual bool Batches() const = 0;
    // What the caller's next Commit writes besides the B-tree pages, at most (its folders and tables);
    // blocks written outside a Commit always leave that much room, and more for the pages.
    virtual void SetCommitReserve(uint64_t bytes) = 0;
    // Blocks written while set belong to the coming Commit (the caller's folders and tables): they
    // take the room kept for it.
    virtual void Committing(bool on) = 0;
    // The last failure was a growth of the file that the disk (or a limit) refused: nothing was lost,
    // and a Commit can still make the file the store of everything written before the failing call.
    virtual bool OutOfRoom() const = 0;
    virtual uint64_t FileSize() const = 0;
    virtual void Close() = 0;

    size_t XBlockCapacity() const { return ndb::XBlockCapacity(MaxBlockData(), IdSize()); }
    size_t SlEntrySize() const { return ndb::SlEntrySize(IdSize()); }
    size_t SiEntrySize() const { return ndb::SiEntrySize(IdSize()); }
    size_t SubnodeHeaderSize() const { return ndb::SubnodeHeaderSize(IdSize()); }
};

// `compress`: data blocks as zlib streams where that is shorter (stores with 4 KB pages only).
// `appendOnly`: space is taken from the file's tail only (what is freed is not written again while
// the store is open), and taken from the disk ahead where it can be (see Ndb::Batches).
std::unique_ptr<Ndb> CreateNdb(const std::string& path, Format format, Crypt crypt, bool compress, bool appendOnly,
                               std::string& error);
std::unique_ptr<Ndb> OpenNdb(const std::string& path, Format& format, std::string& error);

} // namespace pstwriter
