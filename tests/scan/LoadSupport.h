#pragma once
// Helpers of the load tests: a window that records what the load and the post routines send (with a
// copy of what lParam points to at the time of the send) and stands in for the frame's folder tree,
// and an index whose node tree a test builds from the blocks of a real mailbox.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "FileContents.h"
#include "FoundItem.h"
#include "IndexReader.h"
#include "IndexWalk.h"
#include "LoadEntry.h"
#include "MailListEntry.h"
#include "MainFrm.h"
#include "RawScanSupport.h"
#include "ScanEngine.h"
#include "TestData.h"
#include "WorkerMessages.h"

namespace loadtest {

inline std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// What a mail post handed over with WM_POST_MAIL_ITEM, copied while the send ran.
struct PostedMail {
    int64_t kind = 0;
    std::string from, to, subject, date;
    uint64_t time = 0;
    bool hasNode = false;
    char16_t importance = 0, read = 0;
    int32_t attachments = 0;
    WPARAM lostAndFound = 0;
};

// Records every message as a line of text; answers the folder messages as the frame would (a tree
// item per folder, the new root, and the "Lost&Found" record).
class RecordingWnd : public CWnd {
public:
    explicit RecordingWnd(CMainFrame& frame) : m_frame(frame) {}
    ~RecordingWnd() override { m_frame.m_hLostFoundItem = nullptr; }

    std::vector<std::string> lines;
    std::vector<PostedMail> mails;
    std::vector<MailListEntry> previews;
    std::vector<FolderEntry> folders;  // copies of the folders announced
    std::function<void(UINT)> onMessage; // runs after a message is recorded

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        lines.push_back(Describe(message, wParam, lParam));
        if (onMessage)
            onMessage(message);
        return 0;
    }

private:
    std::string Describe(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_RESET_FOLDER_TREE:
            m_frame.m_hTreeRoot = NewItem("root");
            return "reset";
        case WM_ADD_FOLDER_UNICODE:
        case WM_ADD_FOLDER_ANSI: {
            auto* entry = reinterpret_cast<FolderEntry*>(wParam);
            const auto* parent = reinterpret_cast<const FolderParentRef*>(lParam);
            entry->hTreeItem = NewItem(entry->name);
            folders.push_back(*entry);
            if (entry->nid == indexwalk::kLostFoundNid && entry->name == indexwalk::kLostFoundName)
                m_frame.m_hLostFoundItem = entry->hTreeItem;
            const char* pending = m_frame.m_pszPendingLogFolder;
            return std::string(message == WM_ADD_FOLDER_ANSI ? "add-ansi " : "add ") + entry->name + " under " +
                   Name(parent->hParentItem) + " " + Hex(parent->nidParent) + (pending ? "" : " (no log name)");
        }
        case WM_SET_FOLDER_STATUS:
            return lParam ? "status " + reinterpret_cast<const CString*>(lParam)->ToUtf8() : "status null";
        case WM_SELECT_FOLDER_ITEM:
            return "select " + Name(reinterpret_cast<HTREEITEM>(lParam));
        case WM_PROGRESS_TICK:
            return "tick";
        case WM_CLEAR_SCAN_LIST:
            return "clear";
        case WM_ENGINE_DONE:
            return "done";
        case WM_POST_MAIL_ITEM: {
            const auto* h = reinterpret_cast<const PostedMailHeader*>(lParam);
            mails.push_back({h->nKind, h->strFrom.ToUtf8(), h->strTo.ToUtf8(), h->strSubject.ToUtf8(),
                             h->strDate.ToUtf8(), h->ftTime, h->node.pNode || h->node.pAdvanceNode,
                             h->chImportance, h->chRead, h->nAttachments, wParam});
            return "mail lf=" + std::to_string(wParam);
        }
        case WM_ITEM_RECOVERED:
            return "recovered " + std::to_string(wParam) + " " +
                   (lParam ? reinterpret_cast<const CString*>(lParam)->ToUtf8() : std::string("null"));
        case WM_KIND_COUNT_CHANGED:
            return "count";
        case WM_POST_OTHER_ITEM:
            return "other lf=" + std::to_string(wParam);
        case WM_PREVIEW_MAIL:
            previews.push_back(*reinterpret_cast<const MailListEntry*>(lParam));
            return "preview";
        default:
            return "message " + std::to_string(message - WM_USER);
        }
    }

    HTREEITEM NewItem(const std::string& name)
    {
        auto item = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0x1000 + m_names.size() * 16));
        m_names[item] = name;
        return item;
    }

    std::string Name(HTREEITEM item) const
    {
        const auto it = m_names.find(item);
        return it == m_names.end() ? (item ? "?" : "null") : it->second;
    }

    CMainFrame& m_frame;
    std::map<HTREEITEM, std::string> m_names;
};

using testsupport::FileBytes;

// The index of a real mailbox, its node tree replaced by one the test builds from the blocks of the
// mailbox's own nodes.
template <class Engine>
class BuiltIndex {
public:
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;
    using Block = std::remove_cv_t<std::remove_pointer_t<decltype(Node::pDataBlock)>>;
    static constexpr bool kAdvance = std::is_same_v<Index, PstIndex>;
    static constexpr bool kAnsi = std::is_same_v<typename Engine::FileFormat, AnsiFormat>;

    // Reads the mailbox's index with the scan of the engine's mode and keeps the blocks of `nids`.
    template <class Test>
    bool Load(Test& test, const std::filesystem::path& path, std::vector<uint64_t> nids)
    {
        const std::vector<uint8_t> bytes = FileBytes(path);
        if (bytes.empty())
            return false;
        if constexpr (kAdvance) {
            const MemoryByteSource source(bytes);
            if constexpr (kAnsi)
                CAnsiPstIndexReader(&test.Session()).RunOnSource(source, &index);
            else
                CUnicodePstIndexReader(&test.Session()).RunOnSource(source, &index);
        } else {
            test.ScanBytes(bytes, kAnsi ? rawscan::Layout::Ansi : rawscan::Layout::Unicode, index);
        }
        for (uint64_t nid : nids) {
            const Node* n = index.nodes.FindFirst(nid);
            if (!n || !n->pDataBlock)
                return false;
            m_blocks[nid] = {n->pDataBlock, n->pSubnodeBlock};
        }
        index.nodes.Clear();
        return true;
    }

    // A node with the blocks of the mailbox's node `from` (0: no blocks), under `parent` or at the
    // root level; `deleted` puts its data block in free space (normal scan).
    Node* Add(Node* parent, uint64_t nid, uint32_t nidParent, uint64_t from, bool deleted = true)
    {
        Node* n = index.nodes.NewNode(nid, nidParent);
        if (from) {
            const auto& [data, sub] = m_blocks.at(from);
            if constexpr (kAdvance) {
                n->pDataBlock = data;
            } else {
                BlockRef copy = *data;
                copy.bInFreeSpace = deleted ? 1 : 0;
                n->pDataBlock = &m_copies.emplace_back(copy);
            }
            n->pSubnodeBlock = sub;
        }
        if (parent)
            index.nodes.AppendChild(parent, n);
        else
            index.nodes.AppendAtRoot(n);
        return n;
    }

    Index index;

private:
    std::map<uint64_t, std::pair<const Block*, const Block*>> m_blocks;
    std::deque<BlockRef> m_copies;
};

} // namespace loadtest
