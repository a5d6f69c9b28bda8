#include "IndexWalk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <type_traits>

#include "FoundItem.h"
#include "LoadAhead.h"
#include "NodeWalk.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "SweepPipeline.h"

namespace indexwalk {

namespace {

bool IsOtherPublishedKind(ItemKind kind)
{
    return (kind >= ITEM_KIND_APPOINTMENT && kind <= ITEM_KIND_TASK) || kind == ITEM_KIND_DISTLIST;
}

bool HasBody(const MessageCore& core)
{
    return core.body || core.htmlBody || core.compressedRtf;
}

} // namespace

bool IsReadable(const FoundItem& item)
{
    if (item.folderPart || IsOtherPublishedKind(item.kind))
        return true;
    return item.kind == ITEM_KIND_MAIL &&
           (!item.attachments.empty() || (item.messageCore && HasBody(*item.messageCore)));
}

bool IsPublishable(const FoundItem& item)
{
    if (IsOtherPublishedKind(item.kind))
        return true;
    if (item.kind != ITEM_KIND_MAIL)
        return false;
    if (!item.attachments.empty())
        return true;
    const MessageCore* core = item.messageCore.get();
    return core && (HasBody(*core) || (core->subject && core->subject->text) || core->conversationTopic);
}

bool IsSettledByOwnProperties(const FoundItem& item)
{
    return !item.folderPart && item.messageCore && IsReadable(item);
}

size_t LoadAheadWorkers()
{
    if (const auto forced = ForcedWorkerCount("QUORVAN_READ_AHEAD_WORKERS"))
        return *forced;
    const size_t cpus = UsableProcessors();
    // Two thirds of the processors, rounded up: the walk's thread and the window's share the rest.
    // Measured with the normal scan's load of the 100,000-mail bench store, the best counts were two
    // workers on two and three processors (on two: 0.68 s, against 0.95 s with one and 1.05 s with
    // the walk reading alone), three on four, four on five and six, six on eight; one more was slower
    // or no faster (the walk waits behind workers that share its processors). Six workers keep up
    // with the walk. On one processor one worker: its reads, gathered and of the blocks asked for
    // only, cost less than the walk's own through the chunk cache, which reads and copies 64 KiB for
    // each chunk (the load 1.35 s against 1.69 s, the save into a new PST 2.59 s against 3.41 s).
    if (cpus < 2)
        return 1;
    return std::min<size_t>(cpus - cpus / 3, 6);
}

std::string LostFoundSubfolderName(uint64_t nid)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "Lost&Found_%x", static_cast<unsigned>(static_cast<uint32_t>(nid)));
    return name.data();
}

template <class Engine>
bool IndexWalk<Engine>::Run()
{
    for (size_t budget = m_index.nodes.size() + 1; m_engine.m_pWalkNode && budget > 0; --budget) {
        Node* node = m_engine.m_pWalkNode;
        const NodeStep step = m_visitor.BeforeNode(node);
        if (step == NodeStep::Stop)
            return false;
        StartNode(node);
        if (step == NodeStep::Skip) {
            Advance(node);
            continue;
        }
        m_engine.m_pItem = m_visitor.Read(node);
        m_visitor.NodeRead(node, m_engine.m_pItem);
        // A node of a folder or message range with a parent that reads as nothing usable: the copies
        // of its NID that follow it may hold the folder (the node keeps the block of the copy that did).
        nodewalk::TryOtherCopies(m_engine, m_index, node, m_engine.m_pItem,
                                 [](const FoundItem& item) { return indexwalk::IsReadable(item); });
        FoundItem* item = m_engine.m_pItem;
        const bool folder = item && item->folderPart;
        const bool entered = folder && EnterFolder(node, *item); // a folder entered lets its item go
        const bool goOn = !item || folder || VisitItem(node, *item);
        m_visitor.NodeDone(node);
        if (entered)
            continue;
        if (!goOn) {
            m_visitor.Free(m_engine.m_pItem);
            return false;
        }
        Advance(node);
        if (!m_visitor.Advanced())
            return false;
    }
    return m_engine.m_pWalkNode == nullptr;
}

// The engine's state of the node being read: what a read of it raises starts lowered.
template <class Engine>
void IndexWalk<Engine>::StartNode(Node* node)
{
    m_engine.m_pNodeBeingRead = node;
    m_engine.m_bEmbeddedMessageRead = 0;
    m_engine.m_bLostAndFound = 0;
    m_engine.m_bHasToRecipient = m_engine.m_bHasCcRecipient = m_engine.m_bHasBccRecipient = 0;
    m_engine.m_bHasOriginatorRecipient = 0;
}

// Lists a named folder for the visitor; true when the walk went down into the node's children.
template <class Engine>
bool IndexWalk<Engine>::EnterFolder(Node* node, FoundItem& item)
{
    if (item.displayName) {
        const std::string name = recovery::ItemTextUtf8(item.displayName);
        m_visitor.FolderEntered(node, item, ListFolder(node, name, item.kind));
    }
    Node* child = m_index.nodes.FirstChild(node);
    if (!child)
        return false;
    m_visitor.Free(m_engine.m_pItem);
    m_engine.m_pWalkNode = child;
    return true;
}

// The normal scan lists a folder once per NID, when it stands under a parent node or heads a subtree
// at the top that the visitor keeps, with the NID its node stores as its parent; the Advance Scan
// lists every named folder (also a second copy of a NID) under its parent node's NID.
template <class Engine>
FolderPlace IndexWalk<Engine>::ListFolder(const Node* node, std::string_view name, int32_t kind)
{
    FolderPlace place;
    if constexpr (std::is_same_v<Node, AdvanceNodeEntry>) {
        place.parentNid = node->pParent ? node->pParent->nid : 0;
        place.placed = node->pParent || node->nChildren > 0;
    } else {
        const bool hasChildren = m_index.nodes.FirstChild(node) != nullptr;
        if (FindFolder(node->nid) || !(node->pParent || (hasChildren && m_visitor.ListsTopFolder(node))))
            return place;
        place.parentNid = node->nidParent;
        place.placed = node->pParent || (hasChildren && node->nChildren > 0);
    }
    place.name = name;
    place.entry = AppendFolder(node->nid, place.parentNid, name, kind);
    place.parent = FindFolder(place.parentNid);
    return place;
}

// A publishable item: the visitor says whether it takes it, the walk finds its place (making the
// Lost&Found folders it needs when it is taken) and hands it on.
template <class Engine>
bool IndexWalk<Engine>::VisitItem(Node* node, FoundItem& item)
{
    if (item.kind == ITEM_KIND_NONE || !indexwalk::IsPublishable(item))
        return true;
    // An item at the root level has a place only with its message part.
    const bool fileable = node->pParent || item.messageCore;
    const bool taken = m_visitor.TakesItem(node, item, fileable) && fileable;
    return m_visitor.Item(node, item, Place(node, taken), taken);
}

template <class Engine>
ItemPlace IndexWalk<Engine>::Place(const Node* node, bool taken)
{
    ItemPlace place;
    place.underParent = node->pParent != nullptr;
    if (node->pParent) {
        place.missingNid = node->pParent->nid;
        place.folder = FindFolder(place.missingNid);
        if (place.folder)
            place.missingNid = 0;
    } else {
        place.missingNid = node->nidParent;
    }
    if (taken && !place.folder)
        MakeLostFound(node, place);
    return place;
}

// The normal scan: "Lost&Found", with "Lost&Found_%x" below it for a folder NID that is gone. The
// Advance Scan: "Lost&Found_%x" for a folder NID that is gone, else "Lost&Found", both at the top.
template <class Engine>
void IndexWalk<Engine>::MakeLostFound(const Node* node, ItemPlace& place)
{
    const uint64_t nid = place.missingNid;
    const auto subfolder = [&](uint64_t parentNid) {
        return AppendFolder(nid, parentNid, indexwalk::LostFoundSubfolderName(nid), ITEM_KIND_MAIL);
    };
    if constexpr (std::is_same_v<Node, AdvanceNodeEntry>) {
        if (node->pParent)
            place.madeSubfolder = subfolder(m_visitor.AdvanceSubfolderParent());
        else if (nid != 0)
            place.madeSubfolder = FindFolder(nid) ? nullptr : subfolder(m_visitor.AdvanceSubfolderParent());
        else
            place.madeLostFound = ListLostFound();
    } else {
        place.madeLostFound = ListLostFound();
        if ((node->pParent || nid != 0) && !FindFolder(nid))
            place.madeSubfolder = subfolder(indexwalk::kLostFoundNid);
    }
}

template <class Engine>
FolderEntry* IndexWalk<Engine>::ListLostFound()
{
    if (m_lostFoundListed || m_visitor.LostFoundKnown())
        return nullptr;
    m_lostFoundListed = true;
    return AppendFolder(indexwalk::kLostFoundNid, 0, indexwalk::kLostFoundName, ITEM_KIND_MAIL);
}

// Into the node's children, or on to the next node after it.
template <class Engine>
void IndexWalk<Engine>::Advance(Node* node)
{
    bool climbed = false;
    Node* next = nodewalk::NextNode(m_index.nodes, node, &climbed);
    if (climbed)
        m_visitor.FoldersLeft();
    m_visitor.Free(m_engine.m_pItem);
    m_engine.m_pWalkNode = next;
}

template <class Engine>
FolderEntry* IndexWalk<Engine>::AppendFolder(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind)
{
    using Id = typename Engine::Id;
    m_engine.AddFolderEntry(m_engine.m_pFolderList, static_cast<Id>(nid), static_cast<Id>(nidParent), name, kind);
    m_folders.try_emplace(nid, m_engine.m_pLastFolder);
    return m_engine.m_pLastFolder;
}

template <class Engine>
const FolderEntry* IndexWalk<Engine>::FindFolder(uint64_t nid) const
{
    const auto it = m_folders.find(nid);
    return it == m_folders.end() ? nullptr : it->second;
}

template <class Engine>
void IndexWalk<Engine>::ClearFolders()
{
    m_engine.m_pFolderList.Clear();
    m_engine.m_pLastFolder = nullptr;
    m_folders.clear();
    m_lostFoundListed = false;
}

template class IndexWalk<EngineVariant<UnicodeFormat, NormalScan>>;
template class IndexWalk<EngineVariant<AnsiFormat, NormalScan>>;
template class IndexWalk<EngineVariant<UnicodeFormat, AdvanceScan>>;
template class IndexWalk<EngineVariant<AnsiFormat, AdvanceScan>>;

} // namespace indexwalk
