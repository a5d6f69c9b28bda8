#pragma once
// What the load and the save share when they walk the node tree of a scanned index: the step to
// the next node, the release of an item by the engine's mode, the rule that tries the later copies
// of a NID, and the folder that attachment files of the writers go to.
#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "FoundItem.h"
#include "PropertyParser.h"
#include "ScanSession.h"
#include "ndb/BlockReader.h"

namespace nodewalk {

// Into the node's children, else on to its next sibling or the next sibling of the nearest node
// above it; null past the end. `climbed` tells whether the step left a subtree.
template <class Tree, class Node>
Node* NextNode(const Tree& tree, Node* node, bool* climbed = nullptr)
{
    if (node->nChildren > 0)
        if (Node* child = tree.FirstChild(node))
            return child;
    Node* at = node;
    while (!tree.NextSibling(at) && at->pParent) {
        at = at->pParent;
        if (climbed)
            *climbed = true;
    }
    return tree.NextSibling(at);
}

// An ANSI store's texts that name no code page of their own (its folder names) are in the store's:
// the one its messages declare (the first of them that declares one, among the first few), else the
// legacy setting the engine was given. The load and the save take it alike.
template <class Engine, class Index>
void TakeStoreCodePage(Engine& engine, Index& index)
{
    constexpr size_t kMessagesAsked = 64;
    constexpr uint64_t kNidTypeNormalMessage = 0x04; // NID_TYPE_NORMAL_MESSAGE
    constexpr uint32_t kNone = 0;
    size_t asked = 0;
    for (auto* n = index.nodes.First(); n && asked < kMessagesAsked; n = NextNode(index.nodes, n)) {
        if ((n->nid & 0x1F) != kNidTypeNormalMessage || !n->pDataBlock)
            continue;
        ++asked;
        const auto rows = engine.ReadHeapOnNode(&index, n->pDataBlock, nullptr);
        if (const uint32_t codePage = rows.empty() ? kNone : RowCodePage(rows.front(), kNone); codePage != kNone) {
            engine.m_nLegacyCodePage = codePage;
            return;
        }
    }
}

// Releases an item that `engine` read, as its mode frees them; the pointer is null afterwards.
template <class Engine>
void FreeItem(Engine& engine, FoundItem*& item)
{
    if (!item)
        return;
    if constexpr (std::is_same_v<typename Engine::Node, AdvanceNodeEntry>)
        engine.m_helper.AdvanceFreeFoundItem(item);
    else
        engine.m_helper.FreeFoundItem(item);
    item = nullptr;
}

// A folder node with further copies of its NID beside it: its name, class and parent come from a copy
// read whole from CRC-checked blocks that names a folder, the newest first (block ids are given out
// in rising order), whichever copy was met first. The node keeps the blocks of that copy, whose
// folder replaces `item`; true when there was one. A node without such a copy stays as it was.
template <class Engine>
bool TakeCheckedFolderCopy(Engine& engine, const typename Engine::Index& index, typename Engine::Node* node,
                           FoundItem*& item)
{
    using Node = typename Engine::Node;
    const auto& tree = index.nodes;
    std::vector<const Node*> copies;
    for (const Node* copy = node; copy && copy->nid == node->nid; copy = tree.NextSibling(copy))
        if (copy->pDataBlock)
            copies.push_back(copy);
    if (copies.size() < 2)
        return false;
    std::stable_sort(copies.begin(), copies.end(),
                     [](const Node* a, const Node* b) { return a->pDataBlock->bid > b->pDataBlock->bid; });
    const auto own = std::pair(node->pDataBlock, node->pSubnodeBlock);
    for (const Node* copy : copies) {
        node->pDataBlock = copy->pDataBlock;
        node->pSubnodeBlock = copy->pSubnodeBlock;
        ndb::BlockReadTrace trace;
        FoundItem* again = engine.ReadMessageNode(&index, node);
        if (again && again->folderPart && again->displayName && trace.Clean()) {
            FreeItem(engine, item);
            item = again;
            return true;
        }
        FreeItem(engine, again);
    }
    std::tie(node->pDataBlock, node->pSubnodeBlock) = own;
    return false;
}

// Whether TryOtherCopies looks at the node at all: a NID of the folder and message range below
// 0x200024, with a parent.
template <class Node>
bool MayTryOtherCopies(const Node& node)
{
    return node.nid > 0x8000 && node.nid < 0x200024 && node.nidParent != 0;
}

// A folder or message node with a parent whose item (`item`, possibly null) is nothing usable: the
// copies of its NID that follow it may hold the folder. The node keeps the data block of the copy
// that read as a named folder, which becomes `item`; else `item` ends null. `usable` judges an item.
template <class Engine, class Usable>
void TryOtherCopies(Engine& engine, const typename Engine::Index& index, typename Engine::Node* node,
                    FoundItem*& item, Usable&& usable)
{
    if (!MayTryOtherCopies(*node))
        return;
    if (item && item->folderPart && TakeCheckedFolderCopy(engine, index, node, item))
        return;
    if (item && usable(*item))
        return;
    FreeItem(engine, item);
    const auto& tree = index.nodes;
    for (auto* copy = tree.NextSibling(node); copy && copy->nid == node->nid; copy = tree.NextSibling(copy)) {
        if (!copy->pDataBlock)
            continue;
        node->pDataBlock = copy->pDataBlock;
        FoundItem* again = engine.ReadMessageNode(&index, node);
        if (again && again->folderPart && again->displayName) {
            item = again;
            return;
        }
        FreeItem(engine, again);
    }
}

// The folder of the output store `destPstPath`, with its separator; for a path too long to build file
// names under, the session's temporary folder (made sure of). Empty when the path names no folder.
inline std::string AttachmentRoot(ScanSession& session, const CString& destPstPath)
{
    const std::u16string dest = destPstPath.ToUtf16();
    if (dest.size() <= 250) {
        const size_t slash = dest.find_last_of(u"/\\");
        if (slash != std::u16string::npos && slash != 0)
            return std::string(codepage::CutUtf8(CString(dest.substr(0, slash + 1)).ToUtf8(), 250));
        return std::string();
    }
    session.CreateTempFolder();
    return std::string(codepage::CutUtf8(CString(session.m_szTempFolder).ToUtf8(), 249)) + "/";
}
// The same for the session's own output path (a load, which has no save request of its own).
inline std::string AttachmentRoot(ScanSession& session)
{
    return AttachmentRoot(session, session.m_strDestPstPath);
}

} // namespace nodewalk
