#include "LoadEntry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "EngineWalk.h"
#include "IndexWalk.h"
#include "LoadAhead.h"
#include "LoadCopies.h"
#include "ndb/BlockReader.h"
#include "ndb/Index.h"
#include "FoundItem.h"
#include "PostSupport.h"
#include "QueueMessage.h"
#include "MessageReader.h"
#include "PropertyParser.h"
#include "NodeWalk.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "Wnd.h"
#include "ScanEngine.h"
#include "WorkerMessages.h"

namespace loadentry {

namespace {

// The empty text of a progress tick.
const CString kEmptyText;

// One load: the index walk visits every node, this visitor posts what the load shows. The walk's
// cursor lives in the engine (m_pWalkNode), the rest of the load's state here.
template <class Engine>
class LoadWalk final : public indexwalk::Visitor<Engine> {
public:
    using Format = typename Engine::FileFormat;
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;
    using Id = typename Engine::Id;
    static constexpr bool kAdvance = std::is_same_v<Index, PstIndex>;
    static constexpr bool kUnicode = std::is_same_v<Format, UnicodeFormat>;
    static constexpr UINT kAddFolderMessage = kUnicode ? WM_ADD_FOLDER_UNICODE : WM_ADD_FOLDER_ANSI;

    LoadWalk(Engine& engine, ScanSession& session, Index& index)
        : m_engine(engine), m_session(session), m_index(index), m_walk(engine, index, *this), m_copies(engine, index)
    {
    }

    void Run()
    {
        Start();
        if (!m_engine.m_pWalkNode || m_engine.SourceChanged()) {
            m_engine.CloseMailbox();
            return;
        }
        LoadNameMap();
        if constexpr (!kUnicode)
            nodewalk::TakeStoreCodePage(m_engine, m_index);
        m_engine.m_nCurrentFolderNid = 0;
        Send(WM_RESET_FOLDER_TREE);
        m_engine.m_hTreeRoot = m_session.m_hTreeRoot;
        Walk();
        End();
    }

private:
    void Start()
    {
        m_engine.m_szOutputRoot.clear();
        if constexpr (!kAdvance)
            m_session.m_bSkipAttachmentData = 1; // attachment data is not read during a normal-scan load
        SetOutputRoot();
        // A file that cannot be opened reads as nothing; one that is not the file the scan read is
        // not read at all, and the load says why.
        if (!m_engine.OpenMailbox(m_session.m_strSourcePath) && m_engine.SourceChanged())
            m_session.m_loadOutcome.strError = CString::Load(IDS_MAILBOX_CHANGED);
        m_engine.m_pCreatedFiles.clear();
        if constexpr (!kAdvance)
            m_index.settledByLoad.assign(m_index.nodes.size(), false);
        m_walk.ClearFolders();
        m_engine.m_pFolderPaths.clear();
        m_engine.m_pItem = nullptr;
        m_engine.m_pFirstNode = m_engine.m_pWalkNode = m_index.nodes.First();
        m_engine.m_pLastFolder = nullptr;
    }

    // The folder of the output store (with its separator), or the temporary folder when that path is
    // too long to build file names under.
    void SetOutputRoot() { m_engine.m_szOutputRoot = nodewalk::AttachmentRoot(m_session); }

    void LoadNameMap()
    {
        if constexpr (kAdvance) {
            m_engine.ReadNamedPropertyMap(&m_index);
            if (m_index.namedProps.empty())
                m_engine.ReloadNamedPropertyMap(&m_index);
        } else {
            // Each call tries the next copy of the map node; there are never more copies than nodes.
            m_engine.ReadNamedPropertyMap(&m_index);
            for (size_t tries = 0; m_index.namedProps.empty() && m_engine.m_bNameMapCopiesLeft &&
                                   tries <= m_index.nodes.size();
                 ++tries)
                m_engine.ReadNamedPropertyMap(&m_index);
        }
    }

    void Walk()
    {
        // The nodes ahead are read on worker threads; they are gone before the mailbox is closed.
        indexwalk::ReadPlan<Node> plan;
        plan.skipAttachmentData = m_session.m_bSkipAttachmentData.load() != 0;
        plan.passLive = !m_session.m_bLoadShowsLiveItems;
        m_ahead.emplace(m_index, m_engine.m_nSourceFd, std::move(plan), m_engine.m_nLegacyCodePage,
                        m_engine.Source() ? indexwalk::LoadAheadWorkers() : 0, [this] { return StopRequested(); });
        m_walk.Run();
        m_ahead.reset();
    }

    // --- The walk's questions

    indexwalk::NodeStep BeforeNode(Node*) override
    {
        WaitWhileHeld();
        if (m_session.m_bStopRequested) {
            m_session.m_loadOutcome.bStopped = true; // items were left unread
            return indexwalk::NodeStep::Stop;
        }
        return indexwalk::NodeStep::Read;
    }

    // Normal scan: "Lost&Found" stands once the frame has recorded it.
    bool LostFoundKnown() const override { return !kAdvance && m_session.m_hLostFoundItem != nullptr; }

    uint64_t AdvanceSubfolderParent() const override { return indexwalk::kLostFoundNid; }

    // While the user is asked whether to stop, the walk waits for the answer, with every item it has
    // read in the views.
    void WaitWhileHeld()
    {
        if (!m_session.m_bLoadHeld)
            return;
        ::WaitForWindowThread(m_engine.m_hNotifyWnd);
        m_engine.m_bReportsQueued = 0;
        m_session.WaitWhileLoadHeld();
    }

    void End()
    {
        Send(WM_ENGINE_DONE); // the frame has handled everything queued before it
        m_statusNames.clear();
        m_session.m_bBusy = 0;
        m_walk.ClearFolders();
        m_session.m_bItemsLoaded = 1;
        Free(m_engine.m_pItem); // set only when a stop left the walk in the middle
        m_engine.m_pIndex = nullptr;
        m_engine.m_pFirstNode = nullptr;
        m_engine.m_pWalkNode = nullptr;
        m_engine.CloseMailbox();
    }

    // A node whose data block lies in allocated space is ticked, never posted: the walk needs to know
    // only whether it is a folder or an item, of what kind, with a message part, readable and
    // publishable. Its own properties tell that whenever they make it a readable item with a message
    // part; its recipient and attachment tables are read only where they could change the answer.
    // A node read ahead by a worker comes with the recipient flags its read raised; it met no
    // embedded message, so nothing else of the engine's state would have changed.
    // Where nothing shows the live items, a node of allocated space that reads as no folder is
    // passed unread (indexwalk::ReadPlan::passLive): its read would only tick the progress and
    // select its folder.
    FoundItem* Read(Node* node) override
    {
        m_bPassed = false;
        if (m_ahead)
            return m_ahead->Read(m_engine, node, [this] { return StopRequested(); }, &m_bPassed);
        return indexwalk::ReadOnWalk(m_engine, m_index, node, indexwalk::ReadPlan<Node>{});
    }

    bool StopRequested() const { return m_session.m_bStopRequested.load() != 0; }

    void Free(FoundItem*& item) override { indexwalk::FreeWalkItem(m_engine, m_ahead, item); }

    // A node of allocated space read as a readable item, no folder, or passed unread as no folder, is
    // noted for the saves that follow (PstNodeIndex::settledByLoad): the walk tries no other copy of
    // it, and a normal save takes none.
    void NodeRead(const Node* node, const FoundItem* item) override
    {
        if constexpr (!kAdvance)
            if ((m_bPassed || (item && !item->folderPart && indexwalk::IsReadable(*item))) &&
                indexwalk::ReadsOwnPropertiesFirst<Index>(node) && node->number < m_index.settledByLoad.size())
                m_index.settledByLoad[node->number] = true;
    }

    // --- Folders

    // A folder listed by the walk is announced under its listed parent, else under the tree root when
    // it stands in the tree (the Advance Scan announces only those).
    void FolderEntered(Node*, FoundItem&, const indexwalk::FolderPlace& place) override
    {
        if (!place.entry || (kAdvance && !place.placed))
            return;
        if (place.parent)
            Announce(*place.entry, place.parent->nid, place.parent->hTreeItem, place.name);
        else if (kAdvance || place.placed)
            Announce(*place.entry, 0, m_engine.m_hTreeRoot, place.name);
    }

    // Climbing out of a subtree empties the scan list (normal scan).
    void FoldersLeft() override
    {
        if constexpr (!kAdvance)
            Notify(WM_CLEAR_SCAN_LIST);
    }

    // --- Items

    // Whether the item is posted is known before it is filed, so that a Lost&Found folder is made
    // only for an item posted into it and none stands empty (an item of allocated space whose folder
    // is gone is not posted).
    bool TakesItem(Node* node, FoundItem& item, bool fileable) override
    {
        m_bDeleted = true;
        if constexpr (!kAdvance) {
            m_bDeleted = node->pDataBlock && m_copies.BlockReadFor(node->pDataBlock)->bInFreeSpace;
            return m_bDeleted && fileable && !m_copies.Outranked(node) && !m_copies.PostedBefore(node);
        } else {
            return fileable && item.kind != ITEM_KIND_DISTLIST && !m_copies.PostedBefore(node);
        }
    }

    // Files a publishable item in its folder and posts it when it is taken.
    bool Item(Node* node, FoundItem& item, const indexwalk::ItemPlace& place, bool posts) override
    {
        if (place.underParent)
            FileUnderParent(node, place, posts);
        else if (posts)
            FileWithoutParent(place);
        if (!m_bDeleted)
            Notify(WM_PROGRESS_TICK, reinterpret_cast<LPARAM>(&kEmptyText));
        if (!posts)
            return true;
        if constexpr (kAdvance) {
            if (node->pParent && !m_engine.m_bEmbeddedMessageRead)
                Notify(WM_CLEAR_SCAN_LIST);
        }
        Post(item);
        return true;
    }

    // An item whose parent node is in the tree: its folder is selected, or, for an item that is
    // posted, the Lost&Found folders made for it stand in for it.
    void FileUnderParent(Node* node, const indexwalk::ItemPlace& place, bool posts)
    {
        const uint64_t folderNid = node->pParent->nid;
        if (folderNid != 0)
            m_engine.m_nCurrentFolderNid = static_cast<Id>(folderNid);
        if (const FolderEntry* folder = place.folder) {
            SendFolderStatus(folder);
            Notify(WM_SELECT_FOLDER_ITEM, reinterpret_cast<LPARAM>(folder->hTreeItem));
            return;
        }
        if (!posts)
            return;
        m_engine.m_bLostAndFound = 1;
        if constexpr (!kAdvance) {
            AnnounceLostFound(place, true);
        } else {
            if constexpr (kUnicode)
                Notify(WM_SET_FOLDER_STATUS);
            Announce(*place.madeSubfolder, 0, m_engine.m_hTreeRoot, place.madeSubfolder->name);
            SelectLostFound();
        }
    }

    // An item at the root level of the tree that is posted: filed under Lost&Found, in the subfolder
    // of its parent NID when it names one.
    void FileWithoutParent(const indexwalk::ItemPlace& place)
    {
        m_engine.m_bLostAndFound = 1;
        Notify(WM_SET_FOLDER_STATUS);
        if constexpr (!kAdvance) {
            AnnounceLostFound(place, place.missingNid != 0);
        } else {
            if (place.madeSubfolder)
                Announce(*place.madeSubfolder, 0, m_engine.m_hTreeRoot, place.madeSubfolder->name);
            else if (place.madeLostFound)
                Announce(*place.madeLostFound, 0, m_engine.m_hTreeRoot, indexwalk::kLostFoundName);
        }
        SelectLostFound();
    }

    // The normal scan's Lost&Found folders made for an item: "Lost&Found" under the tree root (once
    // per load; selected when `select`), then its "Lost&Found_%x" for the missing folder.
    void AnnounceLostFound(const indexwalk::ItemPlace& place, bool select)
    {
        if (place.madeLostFound) {
            Announce(*place.madeLostFound, 0, m_engine.m_hTreeRoot, indexwalk::kLostFoundName);
            if (select)
                SelectLostFound();
        }
        if (place.madeSubfolder) {
            const HTREEITEM lostFound = LostFoundTreeItem();
            Announce(*place.madeSubfolder, 0, lostFound ? lostFound : m_engine.m_hTreeRoot, place.madeSubfolder->name);
            if constexpr (!kUnicode)
                SelectLostFound();
        }
    }

    void Post(FoundItem& item)
    {
        switch (item.kind) {
        case ITEM_KIND_MAIL: m_engine.PostMailItem(&item); break;
        case ITEM_KIND_APPOINTMENT: m_engine.PostAppointmentItem(&item); break;
        case ITEM_KIND_CONTACT: m_engine.PostContactItem(&item); break;
        case ITEM_KIND_DISTLIST: m_engine.PostDistListItem(&item); break;
        case ITEM_KIND_JOURNAL: m_engine.PostJournalItem(&item); break;
        case ITEM_KIND_NOTE: m_engine.PostNoteItem(&item); break;
        case ITEM_KIND_TASK: m_engine.PostTaskItem(&item); break;
        default: break;
        }
    }

    void SelectLostFound()
    {
        if (const HTREEITEM item = LostFoundTreeItem())
            Notify(WM_SELECT_FOLDER_ITEM, reinterpret_cast<LPARAM>(item));
    }

    HTREEITEM LostFoundTreeItem() const
    {
        return m_session.m_hLostFoundItem;
    }

    // Announces a folder the walk listed, under the parent given; the frame's log takes `logName`.
    void Announce(FolderEntry& folder, uint64_t parentNid, HTREEITEM parentItem, std::string_view logName)
    {
        m_engine.m_addFolderParam.nidParent = static_cast<Id>(parentNid);
        m_engine.m_addFolderParam.hParent = parentItem;
        const FolderParentRef parent{parentNid, parentItem};
        m_pendingLogName.assign(logName);
        m_session.m_pszPendingLogFolder = m_pendingLogName.c_str();
        Send(kAddFolderMessage, reinterpret_cast<WPARAM>(&folder), reinterpret_cast<LPARAM>(&parent));
        m_session.m_pszPendingLogFolder = nullptr;
    }

    // The status names the item's folder. The text it points to is the folder's own, kept until the
    // end of the load, so the message is queued like the others that point to nothing of the item.
    void SendFolderStatus(const FolderEntry* folder)
    {
        auto [it, added] = m_statusNames.try_emplace(folder);
        if (added)
            it->second = CString::FromUtf8(folder->name);
        Notify(WM_SET_FOLDER_STATUS, reinterpret_cast<LPARAM>(&it->second));
    }

    // A send is handled after everything queued before it, the posts' reports included.
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        ::SendMessage(m_engine.m_hNotifyWnd, message, wParam, lParam);
        m_engine.m_bReportsQueued = 0;
    }

    // A message that points to no record of the walk's current item (a tick, a selection by tree
    // item, a folder status, the emptying of the scan list) is queued without waiting for the frame:
    // it is handled in its place among the others, with the next send at the latest.
    void Notify(UINT message, LPARAM lParam = 0) { ::QueueMessage(m_engine.m_hNotifyWnd, message, 0, lParam); }

    Engine& m_engine;
    ScanSession& m_session;
    Index& m_index;
    indexwalk::IndexWalk<Engine> m_walk;
    PostedCopies<Engine> m_copies;
    bool m_bDeleted = true; // the item at hand lies in free space (always so for the Advance Scan)
    bool m_bPassed = false; // the node at hand was passed unread (indexwalk::ReadPlan::passLive)
    std::string m_pendingLogName; // lives while the frame's handler logs it
    // The status text of each folder an item was filed in, by its entry (addresses stay put).
    std::unordered_map<const FolderEntry*, CString> m_statusNames;
    std::optional<indexwalk::LoadAhead<Format, Index>> m_ahead; // while the walk runs
};

} // namespace

template <class Engine>
void ScanFile(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    engine.m_bNameMapCopiesLeft = 1;
    enginewalk::Run<LoadWalk>(engine, hNotifyWnd, index);
}

QUORVAN_ENGINE_WALK_ENTRIES(ScanFile)

} // namespace loadentry

