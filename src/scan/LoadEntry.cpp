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
#include "LoadAhead.h"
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

bool IsOtherPublishedKind(ItemKind kind)
{
    return (kind >= ITEM_KIND_APPOINTMENT && kind <= ITEM_KIND_TASK) || kind == ITEM_KIND_DISTLIST;
}

bool HasBody(const MessageCore& core)
{
    return core.body || core.htmlBody || core.compressedRtf;
}

// The empty text of a progress tick.
const CString kEmptyText;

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
    const size_t cpus = UsableProcessors();
    // Two thirds of the processors, rounded up: the walk's thread and the window's share the rest.
    // Measured with the normal scan's load of the 100,000-mail bench store, the best counts were two
    // workers on two and three processors (on two: 0.68 s, against 0.95 s with one and 1.05 s with
    // the walk reading alone), three on four, four on five and six, six on eight; one more was slower
    // or no faster (the walk waits behind workers that share its processors). On one processor the
    // walk reads alone. Six workers keep up with the walk.
    if (cpus < 2)
        return 0;
    return std::min<size_t>(cpus - cpus / 3, 6);
}

std::string LostFoundSubfolderName(uint64_t nid)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "Lost&Found_%x", static_cast<unsigned>(static_cast<uint32_t>(nid)));
    return name.data();
}

namespace {

// One load: the walk's cursor lives in the engine (m_pWalkNode), the rest of its state here.
template <class Engine>
class LoadWalk {
public:
    using Format = typename Engine::FileFormat;
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;
    using Id = typename Engine::Id;
    static constexpr bool kAdvance = std::is_same_v<Index, PstIndex>;
    static constexpr bool kUnicode = std::is_same_v<Format, UnicodeFormat>;
    static constexpr UINT kAddFolderMessage = kUnicode ? WM_ADD_FOLDER_UNICODE : WM_ADD_FOLDER_ANSI;

    LoadWalk(Engine& engine, ScanSession& session, Index& index) : m_engine(engine), m_session(session), m_index(index) {}

private:
    // A node copy that was posted: its blocks, and the digest of its content once compared.
    struct PostedCopy {
        const typename Engine::Block* data;
        const typename Engine::Block* subnodes;
        std::optional<uint64_t> content;
        uint64_t nid = 0;
        uint32_t next = FlatIdIndex::kNone; // the next copy of the same NID
    };

public:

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
        m_engine.m_pFolderList.Clear();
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
        m_ahead.emplace(m_index, m_engine.m_nSourceFd, m_session.m_bSkipAttachmentData.load() != 0,
                        m_engine.m_nLegacyCodePage, m_engine.Source() ? LoadAheadWorkers() : 0,
                        [this] { return StopRequested(); });
        WalkNodes();
        m_ahead.reset();
    }

    void WalkNodes()
    {
        // Each linked node is visited once; the budget only guards against a damaged tree.
        for (size_t budget = m_index.nodes.size() + 1; m_engine.m_pWalkNode && budget > 0; --budget) {
            WaitWhileHeld();
            if (m_session.m_bStopRequested) {
                m_session.m_loadOutcome.bStopped = true; // items were left unread
                break;
            }
            Node* node = m_engine.m_pWalkNode;
            m_engine.m_pNodeBeingRead = node;
            m_engine.m_bEmbeddedMessageRead = 0;
            m_engine.m_bLostAndFound = 0;
            m_engine.m_bHasToRecipient = m_engine.m_bHasCcRecipient = m_engine.m_bHasBccRecipient = 0;
            m_engine.m_bHasOriginatorRecipient = 0;
            m_engine.m_pItem = Read(node);
            TryOtherCopies(node);
            FoundItem* item = m_engine.m_pItem;
            if (item && item->folderPart) {
                if (EnterFolder(node, *item))
                    continue;
            } else if (item && item->kind != ITEM_KIND_NONE && IsPublishable(*item)) {
                FileAndPublish(node, *item);
            }
            Advance(node);
        }
    }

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
        m_engine.m_pFolderList.Clear();
        m_engine.m_pLastFolder = nullptr;
        m_folders.clear();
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
    FoundItem* Read(Node* node)
    {
        if (m_ahead) {
            if (auto read = m_ahead->Take(node, [this] { return StopRequested(); })) {
                m_engine.m_bHasToRecipient |= read->flags.to;
                m_engine.m_bHasCcRecipient |= read->flags.cc;
                m_engine.m_bHasBccRecipient |= read->flags.bcc;
                m_engine.m_bHasOriginatorRecipient |= read->flags.originator;
                return read->item.release();
            }
        }
        return ReadNodeForLoad(m_engine.LtpContextFor(m_index), m_engine.m_nLegacyCodePage, node,
                               [&] { return m_engine.ReadMessageNode(&m_index, node); });
    }

    bool StopRequested() const { return m_session.m_bStopRequested.load() != 0; }

    void Free(FoundItem*& item)
    {
        if (m_ahead && m_ahead->Active() && item)
            m_ahead->Discard(std::exchange(item, nullptr));
        else
            nodewalk::FreeItem(m_engine, item);
    }

    // A node of a folder or message range with a parent that reads as nothing usable: the copies of
    // its NID that follow it may hold the folder (the node keeps the block of the copy that did).
    void TryOtherCopies(Node* node)
    {
        nodewalk::TryOtherCopies(m_engine, m_index, node, m_engine.m_pItem,
                                 [](const FoundItem& item) { return IsReadable(item); });
    }

    // Registers a folder; true when the walk went down into its children.
    bool EnterFolder(Node* node, FoundItem& item)
    {
        if (item.displayName)
            RegisterFolder(node, recovery::ItemTextUtf8(item.displayName), item.kind);
        if (!m_index.nodes.FirstChild(node))
            return false;
        Free(m_engine.m_pItem);
        m_engine.m_pWalkNode = m_index.nodes.FirstChild(node);
        return true;
    }

    void RegisterFolder(Node* node, const std::string& name, ItemKind kind)
    {
        if constexpr (!kAdvance) {
            if (!(node->pParent || m_index.nodes.FirstChild(node)) || FindFolder(node->nid))
                return;
            AppendFolder(node->nid, node->nidParent, name, kind);
            if (const FolderEntry* parent = FindFolder(node->nidParent))
                Announce(parent->nid, parent->hTreeItem, name);
            else if (node->pParent || (m_index.nodes.FirstChild(node) && node->nChildren > 0))
                Announce(0, m_engine.m_hTreeRoot, name);
        } else {
            // Every named folder is listed, also a second copy of a NID.
            const uint64_t parentNid = node->pParent ? node->pParent->nid : 0;
            AppendFolder(node->nid, parentNid, name, kind);
            if (!node->pParent && node->nChildren <= 0)
                return;
            if (const FolderEntry* parent = FindFolder(parentNid))
                Announce(parent->nid, parent->hTreeItem, name);
            else
                Announce(0, m_engine.m_hTreeRoot, name);
        }
    }

    // Files a publishable item in its folder and posts it when it is to be posted. Whether it is is
    // known before it is filed, so that a Lost&Found folder is made only for an item posted into it
    // and none stands empty (an item of allocated space whose folder is gone is not posted).
    void FileAndPublish(Node* node, FoundItem& item)
    {
        // An item at the root level is filed only with its message part.
        const bool fileable = node->pParent || item.messageCore;
        bool posts = false;
        bool deleted = true;
        if constexpr (!kAdvance) {
            deleted = node->pDataBlock && BlockReadFor(node->pDataBlock)->bInFreeSpace;
            posts = deleted && fileable && !Outranked(node) && !PostedBefore(node);
        } else {
            posts = fileable && item.kind != ITEM_KIND_DISTLIST && !PostedBefore(node);
        }
        if (node->pParent)
            FileUnderParent(node, posts);
        else if (posts)
            FileWithoutParent(node);
        if (!deleted)
            Notify(WM_PROGRESS_TICK, reinterpret_cast<LPARAM>(&kEmptyText));
        if (!posts)
            return;
        if constexpr (kAdvance) {
            if (node->pParent && !m_engine.m_bEmbeddedMessageRead)
                Notify(WM_CLEAR_SCAN_LIST);
        }
        Post(item);
    }

    // An item whose parent node is in the tree: its folder is selected, or, for an item that is
    // posted, a Lost&Found subfolder stands in for it.
    void FileUnderParent(Node* node, bool posts)
    {
        const uint64_t folderNid = node->pParent->nid;
        if (folderNid != 0)
            m_engine.m_nCurrentFolderNid = static_cast<Id>(folderNid);
        if (const FolderEntry* folder = FindFolder(folderNid)) {
            SendFolderStatus(folder);
            Notify(WM_SELECT_FOLDER_ITEM, reinterpret_cast<LPARAM>(folder->hTreeItem));
            return;
        }
        if (!posts)
            return;
        m_engine.m_bLostAndFound = 1;
        if constexpr (!kAdvance) {
            EnsureLostFound(true);
            MakeLostFoundSubfolder(folderNid);
        } else {
            if constexpr (kUnicode)
                Notify(WM_SET_FOLDER_STATUS);
            AppendFolder(folderNid, kLostFoundNid, LostFoundSubfolderName(node->nidParent), ITEM_KIND_MAIL);
            Announce(0, m_engine.m_hTreeRoot, m_engine.m_pLastFolder->name);
            SelectLostFound();
        }
    }

    // An item at the root level of the tree that is posted: filed under Lost&Found, in the subfolder
    // of its parent NID when it names one.
    void FileWithoutParent(Node* node)
    {
        m_engine.m_bLostAndFound = 1;
        Notify(WM_SET_FOLDER_STATUS);
        const uint64_t folderNid = node->nidParent;
        if constexpr (!kAdvance) {
            if (folderNid != 0) {
                EnsureLostFound(true);
                MakeLostFoundSubfolder(folderNid);
            } else {
                EnsureLostFound(false);
            }
        } else {
            if (folderNid != 0) {
                if (!FindFolder(folderNid)) {
                    AppendFolder(folderNid, kLostFoundNid, LostFoundSubfolderName(folderNid), ITEM_KIND_MAIL);
                    Announce(0, m_engine.m_hTreeRoot, m_engine.m_pLastFolder->name);
                }
            } else if (!m_bLostFoundMade) {
                m_bLostFoundMade = true;
                AppendFolder(kLostFoundNid, 0, kLostFoundName, ITEM_KIND_MAIL);
                Announce(0, m_engine.m_hTreeRoot, kLostFoundName);
            }
        }
        SelectLostFound();
    }

    // The block that the reads of `block` take, whose place tells whether the item is deleted: a block
    // accepted by its trailer's signature alone gives way to a CRC-checked block of its id, as the block
    // layer does (a stale index page in free space may pose as such a block of a live item).
    const BlockRef* BlockReadFor(const BlockRef* block) const
    {
        if (!block->bSignatureOnly)
            return block;
        for (const BlockRef* r = ltp::FindBlock<Format>(m_index, block->bid); r; r = m_index.NextDuplicate(r))
            if (!r->bSignatureOnly)
                return r;
        return block;
    }

    // The item of a node copy that was posted before in this load, or of another copy of its NID
    // whose content is the same (old versions with equal content), is not posted again. The content
    // is compared only between copies of one NID, and read again only for such copies.
    bool PostedBefore(const Node* node)
    {
        const auto nidOf = [this](uint32_t i) { return m_posted[i].nid; };
        const uint32_t first = m_postedByNid.Find(node->nid, nidOf);
        PostedCopy mine{node->pDataBlock, node->pSubnodeBlock, std::nullopt, node->nid};
        uint32_t last = FlatIdIndex::kNone;
        for (uint32_t i = first; i != FlatIdIndex::kNone; i = m_posted[i].next) {
            if (m_posted[i].data == mine.data && m_posted[i].subnodes == mine.subnodes)
                return true;
            last = i;
        }
        if (first != FlatIdIndex::kNone) {
            mine.content = ContentOf(mine);
            for (uint32_t i = first; i != FlatIdIndex::kNone; i = m_posted[i].next) {
                PostedCopy& c = m_posted[i];
                if (!c.content)
                    c.content = ContentOf(c);
                if (*c.content == *mine.content)
                    return true;
            }
        }
        const auto added = static_cast<uint32_t>(m_posted.size());
        m_posted.push_back(mine);
        if (last != FlatIdIndex::kNone)
            m_posted[last].next = added;
        else
            m_postedByNid.Insert(node->nid, added, nidOf);
        return false;
    }

    // Copies of one NID side by side in free space whose items the user would see as one (equal in
    // every field the views and the writers take, attachment bytes included): only the best of them
    // is posted, the one read whole from CRC-checked blocks, and of those the newest. The copies from
    // `node` on are weighed when the first of them is to be posted; true when `node` lost.
    bool Outranked(Node* node)
    {
        if (!m_weighed.contains(node)) {
            Node* next = m_index.nodes.NextSibling(node);
            if (!next || next->nid != node->nid)
                return false; // a copy of its own
            WeighCopies(node);
        }
        return m_outranked.contains(node);
    }

    void WeighCopies(Node* first)
    {
        struct Weighed {
            Node* node;
            uint64_t digest;
            bool clean;
            RawTime modified;
            uint64_t bid;
        };
        std::vector<Weighed> copies;
        for (Node* c = first; c && c->nid == first->nid; c = m_index.nodes.NextSibling(c)) {
            m_weighed.insert(c);
            if (c->pDataBlock && BlockReadFor(c->pDataBlock)->bInFreeSpace)
                if (std::optional<Weighed> w = Weigh<Weighed>(c))
                    copies.push_back(*w);
        }
        // Better: clean, then newer, then a later block id; of two equal in all, the first met.
        const auto better = [](const Weighed& a, const Weighed& b) {
            return std::tie(a.clean, a.modified, a.bid) > std::tie(b.clean, b.modified, b.bid);
        };
        for (size_t i = 0; i < copies.size(); ++i)
            for (size_t j = 0; j < copies.size(); ++j)
                if (j != i && copies[j].digest == copies[i].digest &&
                    (better(copies[j], copies[i]) || (j < i && !better(copies[i], copies[j])))) {
                    m_outranked.insert(copies[i].node);
                    break;
                }
    }

    // The copy's item read whole (attachment data included) on this thread: what the user sees of it,
    // whether every block it came from passed its CRC, and its age. Nothing when it reads as no item.
    template <class Weighed>
    std::optional<Weighed> Weigh(Node* copy)
    {
        constexpr int32_t kMsgFlagHasAttach = 0x10;
        ndb::BlockReadTrace trace;
        ltp::LtpContext<Format, Index> ctx = m_engine.LtpContextFor(m_index);
        ctx.bSkipAttachmentData = false;
        MessageReader<Format, Index> reader(ctx, m_engine.m_nLegacyCodePage, nullptr);
        RecipientFlags flags;
        const std::unique_ptr<FoundItem> item = reader.ReadMessageNode(copy, flags);
        if (!item || item->folderPart || !IsPublishable(*item))
            return std::nullopt;
        const uint64_t digest = SeenContentOf(copy, *item);
        const bool attachmentsLost = item->messageCore && (item->messageCore->messageFlags & kMsgFlagHasAttach) &&
                                     item->attachments.empty();
        return Weighed{copy, digest, trace.Clean() && !attachmentsLost, item->lastModificationTime,
                       copy->pDataBlock->bid};
    }

    // A digest of what the user sees of a copy: its own properties and its recipient rows as stored,
    // but for those no view and no writer shows (change keys, sizes, row versions, status and flags
    // other than the read mark, the modification time except on notes, whose date it is), and its
    // attachments as read with their bytes.
    uint64_t SeenContentOf(Node* copy, const FoundItem& item)
    {
        using Subnodes = typename Engine::Subnodes;
        const bool note = item.kind == ITEM_KIND_NOTE, appointment = item.kind == ITEM_KIND_APPOINTMENT;
        const auto unseen = [&](uint32_t id) {
            switch (id) {
            case 0x0E08: // PidTagMessageSize
            case 0x0E17: // PidTagMessageStatus
            case 0x0FF9: // PidTagRecordKey
            case 0x0FFF: // PidTagEntryId
            case 0x3FFA: // PidTagLastModifierName
            case 0x3FFB: // PidTagLastModifierEntryId
            case 0x65E2: // PidTagChangeKey
            case 0x65E3: // PidTagPredecessorChangeList
            case 0x67F2: // PidTagLtpRowId
            case 0x67F3: // PidTagLtpRowVer
                return true;
            case 0x3008: return !note; // PidTagLastModificationTime
            default: return false;
            }
        };
        uint64_t digest = 0xCBF29CE484222325ull; // FNV-1a
        const auto mix = [&digest](const void* data, size_t count) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (size_t i = 0; i < count; ++i) {
                digest ^= bytes[i];
                digest *= 0x100000001B3ull;
            }
        };
        const auto mixText = [&](const Text& t) {
            const uint32_t size = t ? static_cast<uint32_t>(t->size()) : UINT32_MAX;
            mix(&size, sizeof size);
            if (t)
                mix(t->data(), t->size() * sizeof(char16_t));
        };
        const auto mixRows = [&](const PropertyRowList& rows) {
            for (const PropertyRow& row : rows) {
                for (const PropertyValue& v : row.values) {
                    if (unseen(v.id))
                        continue;
                    const uint32_t head[2] = {v.id, v.type};
                    mix(head, sizeof head);
                    if (v.id == 0x0E07 && !appointment && v.data && v.data->size() >= 4) {
                        const uint8_t read = (*v.data)[0] & 0x01; // MSGFLAG_READ, the grid's read mark
                        mix(&read, 1);
                    } else if (v.data) {
                        mix(v.data->data(), v.data->size());
                    }
                }
                const uint8_t end = 0xFF; // row boundary
                mix(&end, 1);
            }
        };
        const Subnodes subnodes =
            copy->pSubnodeBlock ? m_engine.ReadSubnodeTree(&m_index, copy->pSubnodeBlock) : Subnodes{};
        mixRows(m_engine.ReadHeapOnNode(&m_index, copy->pDataBlock, &subnodes));
        if (const auto* table = ltp::FindSubnode(&subnodes, kNidRecipientTable))
            mixRows(m_engine.ReadPropertyContext(&m_index, table->pDataBlock, &subnodes, 0));
        for (const AttachmentEntry& a : item.attachments) {
            for (const Text* t : {&a.fileName, &a.longFileName, &a.mimeTag, &a.contentId, &a.contentLocation})
                mixText(*t);
            const uint32_t size = a.data ? static_cast<uint32_t>(a.data->size()) : UINT32_MAX;
            mix(&size, sizeof size);
            if (a.data)
                mix(a.data->data(), a.data->size());
            const int64_t fields[] = {a.isObject, a.hidden, a.attachmentFlags, static_cast<int64_t>(a.exceptionStart),
                                      static_cast<int64_t>(a.exceptionEnd)};
            mix(fields, sizeof fields);
        }
        return digest;
    }

    // A digest of a copy's own properties and its attachment table, as stored.
    uint64_t ContentOf(const PostedCopy& copy)
    {
        using Subnodes = typename Engine::Subnodes;
        const Subnodes subnodes = copy.subnodes ? m_engine.ReadSubnodeTree(&m_index, copy.subnodes) : Subnodes{};
        uint64_t digest = 0xCBF29CE484222325ull; // FNV-1a
        const auto mix = [&digest](const uint8_t* bytes, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                digest ^= bytes[i];
                digest *= 0x100000001B3ull;
            }
        };
        const auto mixRows = [&](const PropertyRowList& rows) {
            for (const PropertyRow& row : rows) {
                for (const PropertyValue& v : row.values) {
                    const uint32_t head[3] = {v.id, v.type, static_cast<uint32_t>(v.size)};
                    mix(reinterpret_cast<const uint8_t*>(head), sizeof head);
                    if (v.data)
                        mix(v.data->data(), v.data->size());
                }
                const uint8_t end = 0xFF; // row boundary
                mix(&end, 1);
            }
        };
        mixRows(m_engine.ReadHeapOnNode(&m_index, copy.data, &subnodes));
        if (const auto* table = ltp::FindSubnode(&subnodes, kNidAttachmentTable))
            mixRows(m_engine.ReadPropertyContext(&m_index, table->pDataBlock, &subnodes, 0));
        return digest;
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

    // Into the node's children, or on to the next node after it; climbing out of a subtree empties
    // the scan list (normal scan).
    void Advance(Node* node)
    {
        bool climbed = false;
        Node* next = nodewalk::NextNode(m_index.nodes, node, &climbed);
        if (climbed && !kAdvance)
            Notify(WM_CLEAR_SCAN_LIST);
        Free(m_engine.m_pItem);
        m_engine.m_pWalkNode = next;
    }

    // "Lost&Found" under the tree root, once per load (the frame records it when it adds it).
    void EnsureLostFound(bool select)
    {
        if (m_session.m_hLostFoundItem || m_bLostFoundMade)
            return;
        m_bLostFoundMade = true;
        AppendFolder(kLostFoundNid, 0, kLostFoundName, ITEM_KIND_MAIL);
        Announce(0, m_engine.m_hTreeRoot, kLostFoundName);
        if (select)
            SelectLostFound();
    }

    // The normal scan's "Lost&Found_%x" for a missing folder, under "Lost&Found".
    void MakeLostFoundSubfolder(uint64_t folderNid)
    {
        if (FindFolder(folderNid))
            return;
        const std::string name = LostFoundSubfolderName(folderNid);
        AppendFolder(folderNid, kLostFoundNid, name, ITEM_KIND_MAIL);
        const HTREEITEM lostFound = LostFoundTreeItem();
        Announce(0, lostFound ? lostFound : m_engine.m_hTreeRoot, name);
        if constexpr (!kUnicode)
            SelectLostFound();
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

    void AppendFolder(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind)
    {
        m_engine.AddFolderEntry(m_engine.m_pFolderList, static_cast<Id>(nid), static_cast<Id>(nidParent), name, kind);
        m_folders.try_emplace(nid, m_engine.m_pLastFolder);
    }

    // The first folder listed with `nid` (folders are found by a hash on their id).
    const FolderEntry* FindFolder(uint64_t nid) const
    {
        const auto it = m_folders.find(nid);
        return it == m_folders.end() ? nullptr : it->second;
    }

    // Announces the last folder appended, under the parent given; the frame's log takes `logName`.
    void Announce(uint64_t parentNid, HTREEITEM parentItem, std::string_view logName)
    {
        m_engine.m_addFolderParam.nidParent = static_cast<Id>(parentNid);
        m_engine.m_addFolderParam.hParent = parentItem;
        const FolderParentRef parent{parentNid, parentItem};
        m_pendingLogName.assign(logName);
        m_session.m_pszPendingLogFolder = m_pendingLogName.c_str();
        Send(kAddFolderMessage, reinterpret_cast<WPARAM>(m_engine.m_pLastFolder), reinterpret_cast<LPARAM>(&parent));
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
    std::unordered_map<uint64_t, FolderEntry*> m_folders;
    // The copies posted so far, with their content digest once it was needed; the first copy of each
    // NID is found by m_postedByNid, the others through `next`. Two blocks of memory, however many
    // items were posted: they are gone at once when a load ends or is stopped.
    std::vector<PostedCopy> m_posted;
    FlatIdIndex m_postedByNid;
    // Copies that stand beside others of their NID: those weighed against the rest, and those that
    // lost (another copy that looks the same to the user is posted instead).
    std::unordered_set<const Node*> m_weighed;
    std::unordered_set<const Node*> m_outranked;
    std::string m_pendingLogName; // lives while the frame's handler logs it
    // The status text of each folder an item was filed in, by its entry (addresses stay put).
    std::unordered_map<const FolderEntry*, CString> m_statusNames;
    bool m_bLostFoundMade = false;
    std::optional<LoadAhead<Format, Index>> m_ahead; // while the walk runs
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
