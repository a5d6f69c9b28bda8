#pragma once
// The one walk over the node tree of a scanned index that the load and the save share. It owns the
// traversal: the order (depth first, from the engine's cursor m_pWalkNode), the per-node state of
// the engine, the later copies of a NID that may hold a node's folder, the folders it recovers (the
// folder list, by NID) and the "Lost&Found" folders that stand in for folders that are gone. What a
// job does with what it meets is a visitor's:
//   BeforeNode     stop checks and nodes the job leaves out (before anything is read)
//   Read, Free     how the job reads a node's item and lets it go
//   FolderEntered  a folder node named a folder (listed by the walk, or not when its NID was)
//   TakesItem      whether the job takes a publishable item (the Lost&Found folders are made only
//                  for an item taken)
//   Item           the item with its place: its recovered folder, or the Lost&Found folders made
//   NodeDone       after every node that was read
//   FoldersLeft    the step to the next node climbed out of a subtree
// The normal scan lists a folder once per NID and puts items whose folder is gone under
// "Lost&Found/Lost&Found_%x"; the Advance Scan lists every named folder it reads and puts such
// items into "Lost&Found_%x" folders of their own beside the others.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "FolderEntry.h"

struct FoundItem;

namespace indexwalk {

// The rules that the load and the save apply alike to what the walk reads.

// An item that the copies rule keeps: a folder, an item of a kind 8 to 12 or 14, or a mail with
// attachments or a body (plain, HTML or compressed RTF).
bool IsReadable(const FoundItem& item);
// An item (not a folder) that is posted: an item of a kind 8 to 12 or 14, or a mail with attachments
// or with a body, an HTML body, a compressed RTF, a subject text or a conversation topic.
bool IsPublishable(const FoundItem& item);

// An item read from a node's own property context alone (no recipient or attachment table) that
// stands for the whole item wherever the load only ticks the node: a readable item with a message
// part, not a folder. The tables add recipients and attachments only, which change none of the
// walk's tests (folder, kind, message part, readable, publishable) for such an item.
bool IsSettledByOwnProperties(const FoundItem& item);

// "Lost&Found_%x" of the low 32 bits of `nid` (lower-case hexadecimal, no leading zeros).
std::string LostFoundSubfolderName(uint64_t nid);

// The name of the folder that gathers items whose folder is gone, and its NID.
inline constexpr const char* kLostFoundName = "Lost&Found";
inline constexpr uint64_t kLostFoundNid = 5;

// The visitor's answer before a node is read.
enum class NodeStep {
    Read, // the node is read and visited
    Skip, // the walk steps over it
    Stop, // the walk ends before it (the node stays the engine's cursor)
};

// A folder node as the walk listed it.
struct FolderPlace {
    FolderEntry* entry = nullptr;        // the new entry; null when the walk did not list the folder
    std::string_view name;               // the folder's display name, whole (the entry's is cut)
    const FolderEntry* parent = nullptr; // the listed folder of its parent NID, if any
    uint64_t parentNid = 0;              // the parent NID it was listed with
    bool placed = false;                 // it stands in the tree: under a parent node, or with children
};

// Where an item node goes.
struct ItemPlace {
    const FolderEntry* folder = nullptr; // the recovered folder of its parent node, when listed
    bool underParent = false;            // its parent node is in the tree
    uint64_t missingNid = 0;             // without a listed folder: the NID of the folder that is gone
    FolderEntry* madeLostFound = nullptr; // "Lost&Found", listed for this item
    FolderEntry* madeSubfolder = nullptr; // "Lost&Found_%x", listed for this item
};

template <class Engine>
class Visitor {
public:
    using Node = typename Engine::Node;

    virtual ~Visitor() = default;
    virtual NodeStep BeforeNode(Node* node) = 0;
    virtual FoundItem* Read(Node* node) = 0;
    virtual void Free(FoundItem*& item) = 0;
    // The item just read (null when none), before the later copies of its NID are tried.
    virtual void NodeRead(const Node*, const FoundItem*) {}
    // Whether a normal-scan folder node at the top of the tree with children is listed.
    virtual bool ListsTopFolder(const Node*) { return true; }
    virtual void FolderEntered(Node* node, FoundItem& item, const FolderPlace& place) = 0;
    // `fileable`: the item has a place at all (a parent node, or a message part).
    virtual bool TakesItem(Node* node, FoundItem& item, bool fileable) = 0;
    // False when the walk is to end before this node (it is not advanced past).
    virtual bool Item(Node* node, FoundItem& item, const ItemPlace& place, bool taken) = 0;
    virtual void NodeDone(Node*) {}
    // After the step to the next node; false ends the walk there.
    virtual bool Advanced() { return true; }
    virtual void FoldersLeft() {}
    // "Lost&Found" is known to stand already, beside those the walk listed.
    virtual bool LostFoundKnown() const { return false; }
    // The parent NID of the Advance Scan's "Lost&Found_%x" folders as they are listed.
    virtual uint64_t AdvanceSubfolderParent() const = 0;
};

template <class Engine>
class IndexWalk {
public:
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;

    IndexWalk(Engine& engine, Index& index, Visitor<Engine>& visitor)
        : m_engine(engine), m_index(index), m_visitor(visitor)
    {
    }

    // Walks the tree from the engine's cursor (m_pWalkNode) with the item in m_pItem; true when it
    // reached the end, false when the visitor ended it. Each linked node is visited once; a budget of
    // the index's size guards against a damaged tree.
    bool Run();

    // Lists a folder in the engine's folder list; the first entry of a NID is the one found.
    FolderEntry* AppendFolder(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind);
    const FolderEntry* FindFolder(uint64_t nid) const;
    // Forgets every folder listed (the engine's list too), "Lost&Found" included.
    void ClearFolders();

private:
    void StartNode(Node* node);
    bool EnterFolder(Node* node, FoundItem& item);
    FolderPlace ListFolder(const Node* node, std::string_view name, int32_t kind);
    bool VisitItem(Node* node, FoundItem& item);
    ItemPlace Place(const Node* node, bool taken);
    void MakeLostFound(const Node* node, ItemPlace& place);
    FolderEntry* ListLostFound();
    void Advance(Node* node);

    Engine& m_engine;
    Index& m_index;
    Visitor<Engine>& m_visitor;
    std::unordered_map<uint64_t, FolderEntry*> m_folders; // the first entry of each NID
    bool m_lostFoundListed = false;
};

} // namespace indexwalk
