#include "SaveWalk.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "EngineWalk.h"
#include "ExportQueue.h"
#include "FoundItem.h"
#include "IndexWalk.h"
#include "LoadAhead.h"
#include "NodeWalk.h"
#include "OutputEntries.h"
#include "PostSupport.h"
#include "RdoWrappers.h"
#include "SaveSupport.h"
#include "SaveTarget.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "StringTable.h"
#include "SweepPipeline.h"
#include "WorkerMessages.h"

namespace savewalk {

namespace {

// Source NIDs the options and the copy rule look at.
constexpr uint64_t kDeletedItemsNid = 0x8042;
constexpr uint64_t kDeletedItemsNidOther = 0x8062;
constexpr uint64_t kJunkParentNid = 0x8022;
constexpr uint64_t kJunkParentNidOther = 0x2142;
constexpr uint64_t kNoJunkFolder = 1;

// The folder class a recovered item's folder is created with.
CString ItemFolderClass(int32_t itemKind)
{
    if (itemKind == ITEM_KIND_DISTLIST)
        return EngineState::TargetFolderClass(FOLDER_KIND_CONTACTS);
    return EngineState::TargetFolderClass(FolderKindForItemKind(itemKind));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

template <class Engine>
class SaveWalk final : public indexwalk::Visitor<Engine> {
public:
    using Index = typename Engine::Index;
    using Node = typename Engine::Node;
    using Id = typename Engine::Id;
    static constexpr bool kAdvance = std::is_same_v<Index, PstIndex>;

    SaveWalk(Engine& engine, ScanSession& session, Index& index)
        : m_engine(engine), m_session(session), m_index(index), m_walk(engine, index, *this),
          m_report(session.m_saveReport), m_target(engine, session, m_request, m_report)
    {
    }
    SaveWalk(const SaveWalk&) = delete;
    SaveWalk& operator=(const SaveWalk&) = delete;
    ~SaveWalk()
    {
        m_engine.m_pSaveRequest = nullptr;
        m_engine.m_pCheckStates = nullptr;
        m_request.m_strO365Password.Wipe();
    }

    void Run()
    {
        m_report.Clear();
        TakeSnapshot();
        // A failure that leaves the walk ends the save with its reason; the end steps run all the same.
        try {
            if (Prepare())
                RunParts();
        } catch (CException* e) {
            recovery::detail::NoteCaught(e);
            e->Delete();
            Ended(recovery::LastFailureReason());
        } catch (const std::exception& e) {
            Ended(e.what());
        }
        CloseOpenPart();
        Finish();
    }

    // The save ends before its walk did: the reason in the report and the notice.
    void Ended(const std::string& reason)
    {
        if (!m_report.strError.IsEmpty())
            return;
        m_report.strError = Formatted(IDS_SAVE_FAILED, CString::FromUtf8(reason), CString());
        if (recovery::IsTargetFailure(reason))
            m_report.bTargetFailed = true;
    }

    // The target cannot be written any more (the disk is full...): the save ends at once with the
    // system's reason; the rest of the walk only counts the items it does not reach.
    void EndOnTargetFailure(const std::string& reason)
    {
        if (m_report.bTargetFailed)
            return;
        m_report.bTargetFailed = true;
        if (m_report.strError.IsEmpty())
            m_report.strError = Formatted(IDS_SAVE_TARGET_FAILED, CString::FromUtf8(reason), CString());
    }

    // A walk that ended by an exception leaves its part open: it is closed as a part's end closes it,
    // so that its store is committed (or kept partial) and its items counted as its file holds them.
    void CloseOpenPart()
    {
        if (!m_target.PartOpen())
            return;
        m_ahead.reset();
        SettleExports();
        const bool guarded = recovery::Guarded([&] { m_target.ClosePart(m_nPartHandled); });
        if (!guarded)
            Ended(recovery::LastFailureReason());
    }

    // The save ends (its target failed or it was stopped): the rest of the walk only counts the items
    // it does not reach.
    bool Ending() const { return m_report.bTargetFailed || m_report.bStopped; }
    // The user asked the save to stop (check states are then answered as while stopping).
    bool Stopping() const { return m_session.m_bStopRequested != 0; }

    // After a step that may have written: a failure noted on the way that says the target failed.
    void CheckTarget()
    {
        if (m_report.bTargetFailed)
            return;
        for (const std::string* reason : {&recovery::StepFailureReason(), &recovery::LastFailureReason()})
            if (recovery::IsTargetFailure(*reason)) {
                EndOnTargetFailure(*reason);
                return;
            }
    }

private:
    // One part's outcome: the walk reached its end, or the part was closed by its size.
    struct PartEnd {
        bool opened = false;
        bool walkDone = false;
        int handled = 0; // items handed to a writer in the part
    };

    // --- Start and end of the save

    // The save reads its own copies of the request and of the folders' check states, taken on the
    // session's thread as it starts: the dialogs and the folder tree may change the session's fields
    // while it runs, which changes nothing in this save. The writers read the copy through the engine.
    void TakeSnapshot()
    {
        m_session.RunOnSessionThread([&]() -> LRESULT {
            m_request = m_session.Request();
            m_checks = m_session.SnapshotFolderCheckStates();
            return 0;
        });
        m_engine.m_pSaveRequest = &m_request;
        m_engine.m_pCheckStates = &m_checks;
    }

    bool Prepare()
    {
        const FormatTraits traits = TraitsOf(SaveFormatOf(m_request.m_nSaveFormat));
        if (!traits.available)
            return Refuse(CString::Load(IDS_FORMAT_NOT_AVAILABLE), MB_KIND_INFORMATION);
        m_bSplit = m_request.m_bSplitBySize != 0;
        m_target.SetFormat(traits, m_bSplit);
        if (m_bSplit && m_request.m_nSplitSize <= 0)
            return Refuse(CString::Load(IDS_SPLIT_SIZE_MISSING), MB_KIND_WARNING);
        SetAttachmentRoot();
        m_engine.m_linkedFolder = {};
        if (m_session.SourceChangedSinceScan())
            return Refuse(CString::Load(IDS_MAILBOX_CHANGED), MB_KIND_ERROR);
        if (!m_engine.OpenMailbox(m_session.m_strSourcePath))
            return Refuse(CString::Load(m_engine.SourceChanged() ? IDS_MAILBOX_CHANGED : IDS_ERROR_OPENING_FILE),
                          MB_KIND_ERROR);
        // Folder names are read in the store's code page, as the load read them.
        if constexpr (!std::is_same_v<typename Engine::FileFormat, UnicodeFormat>)
            nodewalk::TakeStoreCodePage(m_engine, m_index);
        const int32_t compact = m_request.m_nCompactMode;
        if (SaveFormatOf(m_request.m_nSaveFormat) == SaveFormat::CompactPst && (compact == 1073 || compact == 1074) &&
            !m_target.MakeAttachmentFolder())
            return false;
        m_session.m_bItemsLoaded = 1;
        m_session.m_bSkipAttachmentData = 0; // a save reads the attachments' bytes, whatever the load did
        m_engine.m_pCreatedFiles.clear();
        m_engine.m_writeResults = WriteResults{};
        return true;
    }

    // The save does not run: the message (unless one was shown already), the reason in the report,
    // and no result dialogs.
    bool Refuse(const CString& text, int32_t kind, bool show = true)
    {
        return RefuseSave(m_session, m_report, text, kind, show);
    }

    void Finish()
    {
        m_ahead.reset(); // a walk that ended by an exception: its reads ahead end before the mailbox closes
        SettleExports();
        if (m_target.Exporting())
            m_target.CloseExport();
        if (m_target.Cloud())
            m_target.SettleCloudUploads(); // a walk that ended by an exception counts what it queued too
        // A mailbox that changed while the save read it: what was saved is not known to be its items.
        if (m_session.m_bSaveRan && m_report.strError.IsEmpty() && m_session.SourceChangedSinceScan())
            m_report.strError = CString::Load(IDS_MAILBOX_CHANGED);
        // The frame's copy of the password goes whatever became of the save.
        m_target.WipePassword();
        if (m_report.bStopped) {
            m_report.failures.push_back({CString(), CString(), CString::Load(IDS_SAVE_STOPPED)});
            m_session.m_bSkipAttachmentData = 0; // as the save began (Prepare)
        }
        m_session.m_bBusy = 0;
        m_walk.ClearFolders();
        m_engine.m_pFolderPaths.clear();
        m_session.RemoveTempProfile();
        m_session.KillOutlook();
        m_session.m_bItemsLoaded = 1;
        m_engine.CloseMailbox();
        m_engine.m_pIndex = nullptr;
        m_engine.m_pWalkNode = nullptr;
        m_engine.m_pFirstNode = nullptr;
        ::SendMessage(m_engine.m_hNotifyWnd, WM_ENGINE_DONE, 0, 0);
    }

    // The writers' staging files (attachments on their way into the store) go to the session's
    // private temporary folder, never into the destination; a compact save that keeps attachments
    // in a folder points them there instead (MakeAttachmentFolder).
    void SetAttachmentRoot()
    {
        m_session.RunOnSessionThread([&]() -> LRESULT {
            m_session.CreateTempFolder();
            m_engine.m_szOutputRoot = m_session.m_szTempFolder.empty()
                                          ? nodewalk::AttachmentRoot(m_session, m_request.m_strDestPstPath)
                                          : CString(m_session.m_szTempFolder).ToUtf8() + "/";
            return 0;
        });
    }

    // --- Parts

    void RunParts()
    {
        const CString base =
            m_request.m_strDestPstBase.IsEmpty() ? m_request.m_strDestPstPath : m_request.m_strDestPstBase;
        if (!m_bSplit) {
            RunPart();
            return;
        }
        // One part after the other, while nodes are left; a part that handed no item on ends the save,
        // so the loop always makes progress. A part after the first is opened only for an item that
        // goes into it, so that no part is left empty.
        for (bool first = true;; first = false) {
            if (!first)
                m_target.SetDestPstPath(base);
            const PartEnd end = RunPart(!first);
            if (!end.opened || end.walkDone || end.handled == 0 || m_session.m_bStopRequested || m_report.bTargetFailed)
                break;
        }
    }

    // Opens the part's target and lists its output; false when no target could be had.
    bool OpenPart()
    {
        if (!m_target.OpenPart())
            return false;
        if (!m_target.Cloud())
            m_report.outputs.push_back(
                {m_target.Exporting() ? CString::FromUtf8(m_target.OutputFolder()) : m_request.m_strDestPstPath, 0});
        return true;
    }

    // `onFirstItem`: the part is opened by its first item (SaveItem), not before its walk.
    PartEnd RunPart(bool onFirstItem = false)
    {
        PartEnd end;
        m_engine.m_pFirstNode = m_engine.m_pWalkNode = m_index.nodes.First();
        if (!m_engine.m_pWalkNode) {
            end.walkDone = true;
            return end;
        }
        m_walk.ClearFolders();
        m_written.clear();
        m_engine.m_pFolderPaths.clear();
        m_engine.m_embeddedItems.Clear();
        m_nPartHandled = 0;
        m_nJunkNid = kNoJunkFolder;
        if (!onFirstItem && !OpenPart()) {
            // A part that could not be made after others were: the items left are counted, not saved.
            if (m_report.bTargetFailed)
                m_walk.Run();
            return end;
        }
        StartExports();
        end.walkDone = WalkReadingAhead();
        SettleExports();
        end.handled = m_nPartHandled;
        end.opened = m_target.PartOpen() || !onFirstItem;
        if (m_target.PartOpen())
            m_target.ClosePart(m_nPartHandled);
        return end;
    }

    // A save into files has an export queue where processors are to spare; the exporter hands it the
    // files whose bytes the library makes (not PDF pages, not Outlook Express folders).
    void StartExports()
    {
        const size_t makers = output::ExportQueue::MakersFor(UsableProcessors());
        if (!m_target.Exporting() || makers == 0)
            return;
        m_exports.emplace(makers);
        m_engine.m_pExportQueue = &*m_exports;
    }

    // Every file handed on is written (or failed) and counted; the queue ends.
    void SettleExports()
    {
        if (!m_exports)
            return;
        RecordExports(true);
        m_engine.m_pExportQueue = nullptr;
        m_exports.reset();
        m_report.nPending = 0;
    }

    // The files the export queue has written or failed since the last look, counted in the report
    // as the exporter counts those it writes itself. `wait`: every file handed on is waited for.
    void RecordExports(bool wait)
    {
        if (!m_exports)
            return;
        for (output::ExportQueue::Outcome& outcome : m_exports->Take(wait)) {
            SaveKindCounts& counts = m_report.kinds[KindSlot(static_cast<int32_t>(outcome.slot))];
            if (outcome.written) {
                ++counts.nWritten;
                continue;
            }
            if (!outcome.reached) {
                ++counts.nNotReached;
                m_report.unreached.push_back({std::move(outcome.subject), std::move(outcome.folder), CString()});
                continue;
            }
            ++counts.nFailed;
            const std::string reason = outcome.reason.ToUtf8();
            m_report.failures.push_back({std::move(outcome.subject), std::move(outcome.folder),
                                         CString::FromUtf8(outcome.step), std::move(outcome.reason)});
            if (recovery::IsTargetFailure(reason))
                EndOnTargetFailure(reason);
        }
        m_report.nPending = static_cast<int32_t>(m_exports->Pending());
    }

    // Walks the part with the nodes ahead of the walk read on worker threads, which end with the walk.
    bool WalkReadingAhead()
    {
        m_ahead.emplace(m_index, m_engine.m_nSourceFd, AheadPlan(), m_engine.m_nLegacyCodePage,
                        m_engine.Source() ? indexwalk::LoadAheadWorkers() : 0, [this] { return Stopping(); });
        const bool done = m_walk.Run();
        m_ahead.reset();
        return done;
    }

    // How the save reads a node. The normal save writes no item whose data block lies in allocated
    // space (TakesItem), so it reads such a node by its own properties first, as the load does: the
    // walk learns from them all it asks of the node. A split writes every item, and the Advance Scan
    // has no such nodes: every node is read whole.
    indexwalk::ReadPlan<Node> OwnReadPlan() const
    {
        indexwalk::ReadPlan<Node> plan;
        plan.ownPropertiesFirst = !m_bSplit;
        return plan;
    }

    // The reads ahead read the attachments' bytes as the engine's own reads do, and leave out the
    // nodes the walk steps over unread: those outside the check marks, those an earlier part wrote
    // (as the part starts; this part writes none of them twice), those below "Deleted Items" when
    // the option empties it. They read the save's copies only, none of which changes during the walk.
    indexwalk::ReadPlan<Node> AheadPlan() const
    {
        indexwalk::ReadPlan<Node> plan = OwnReadPlan();
        plan.skipAttachmentData = m_engine.LtpContextFor(m_index).bSkipAttachmentData;
        std::set<const void*> saved;
        if (m_bSplit)
            saved = m_session.m_setSavedNodes;
        plan.reads = [this, partial = m_request.m_bPartialSave != 0, emptyDeleted = EmptiesDeletedItems(),
                      saved = std::move(saved)](const Node* node) {
            return !(partial && !IsChecked(m_checks, node, false, false)) && !saved.count(node) &&
                   !(emptyDeleted && UnderDeletedItems(node)) && !SettledByLoad(node);
        };
        return plan;
    }

    // --- The walk's questions

    // Stopped: what was saved stays, and the rest of the walk only counts the items it leaves,
    // without their attachments' bytes. A node outside the user's check marks, or written into an
    // earlier part, is stepped over; a split part that outgrew its size ends before the node.
    indexwalk::NodeStep BeforeNode(Node* node) override
    {
        if (m_session.m_bStopRequested && !m_report.bStopped) {
            m_report.bStopped = true;
            m_session.m_bSkipAttachmentData = 1;
            m_ahead.reset(); // the rest of the walk reads for itself, without the attachments' bytes
        }
        if (m_request.m_bPartialSave && !Checked(node, false))
            return Passed(node);
        if (m_bSplit && m_session.m_setSavedNodes.count(node))
            return Passed(node);
        if (m_bSplit && !Ending() && m_nPartHandled > 0 && m_target.MeasurePart() > m_request.m_nSplitSize)
            return indexwalk::NodeStep::Stop;
        if (SettledByLoad(node))
            return Passed(node);
        return indexwalk::NodeStep::Read;
    }

    // A node that the load read as a readable item of allocated space, no folder: the normal save
    // takes no such item (TakesItem), and its read would tell the walk nothing else. Four in five
    // nodes of a mailbox are such, and a save after the load reads them again no more.
    bool SettledByLoad(const Node* node) const
    {
        if constexpr (kAdvance)
            return false;
        else
            return !m_bSplit && m_index.SettledByLoad(*node);
    }

    // Whether the user checked the node in the window's folder tree (a partial save): the node by
    // its parent, or a folder the normal scan recreates by its own NID.
    bool Checked(const Node* node, bool folderById) const { return IsChecked(m_checks, node, folderById, Stopping()); }

    static bool IsChecked(const FolderCheckStates& checks, const Node* node, bool folderById, bool stopping)
    {
        const int32_t state = folderById ? checks.StateById(node->nid, node->nidParent, stopping)
                                         : checks.StateOf(node->nid, CheckParentNid(node), stopping);
        return state == 2 || state == 3;
    }

    // A node the walk steps over: its read ahead, if any, goes unused.
    indexwalk::NodeStep Passed(const Node* node)
    {
        if (m_ahead)
            m_ahead->Pass(node, [this] { return Stopping(); });
        return indexwalk::NodeStep::Skip;
    }

    FoundItem* Read(Node* node) override
    {
        recovery::ClearFailureReasons();
        m_nStartSize = m_bSplit ? m_target.MeasurePart() : 0;
        return ReadUnderOptions(node);
    }

    void Free(FoundItem*& item) override { indexwalk::FreeWalkItem(m_engine, m_ahead, item); }

    void NodeRead(const Node* node, const FoundItem*) override { NoteJunkFolder(node); }

    bool ListsTopFolder(const Node* node) override { return !m_request.m_bPartialSave || Checked(node, true); }

    void NodeDone(Node*) override
    {
        DropUnclaimedCopies();
        CheckTarget();
    }

    bool Advanced() override { return !m_target.CloudLost(); }

    bool LostFoundKnown() const override { return m_walk.FindFolder(indexwalk::kLostFoundNid) != nullptr; }

    // The Advance Scan's "Lost&Found_%x" folders stand at the top of the target.
    uint64_t AdvanceSubfolderParent() const override { return 0; }

    // The items found inside a node's item wait for that item's writer, which takes them as its
    // attachments. When the item was not written (a mail the normal scan does not recover, a kind that
    // is never written, one left unread or for the next part), they are nobody's: they leave the
    // target, so that the next item written never takes them as its own.
    void DropUnclaimedCopies()
    {
        if (m_target.Exporting())
            m_engine.m_heldCopies.clear();
        else
            m_engine.DropEmbeddedItems(1, true);
    }

    // The parent NID the check state is asked with: the stored one (normal scan), the parent node's
    // (Advance Scan, whose stored parent may not be in the index).
    static uint64_t CheckParentNid(const Node* node)
    {
        if constexpr (kAdvance)
            return node->pParent ? node->pParent->nid : 0;
        else
            return node->nidParent;
    }

    static uint64_t ParentNodeNid(const Node* node) { return node->pParent ? node->pParent->nid : 0; }

    // The "Empty 'Deleted Items'" and "Empty 'Junk E-mail'" options leave the nodes below those
    // folders unread (a split by size has neither option).
    FoundItem* ReadUnderOptions(Node* node)
    {
        const bool emptyJunk = !m_bSplit && m_request.m_bEmptyJunkMail;
        if ((EmptiesDeletedItems() && UnderDeletedItems(node)) ||
            (emptyJunk && m_nJunkNid != kNoJunkFolder && HasAncestor(node, m_nJunkNid, m_nJunkNid))) {
            Passed(node);
            return nullptr;
        }
        const auto stopping = [this] { return Stopping(); };
        return m_ahead ? m_ahead->Read(m_engine, node, stopping)
                       : indexwalk::ReadOnWalk(m_engine, m_index, node, OwnReadPlan());
    }

    bool EmptiesDeletedItems() const { return !m_bSplit && m_request.m_bEmptyDeletedItems; }
    bool UnderDeletedItems(const Node* node) const { return HasAncestor(node, kDeletedItemsNid, kDeletedItemsNidOther); }

    bool HasAncestor(const Node* node, uint64_t a, uint64_t b) const
    {
        size_t steps = 0;
        for (const Node* up = node->pParent; up && steps <= m_index.nodes.size(); up = up->pParent, ++steps)
            if (up->nid == a || up->nid == b)
                return true;
        return false;
    }

    // The first "Junk E-mail" folder directly below the top of the store is the junk folder.
    void NoteJunkFolder(const Node* node)
    {
        if (m_bSplit || m_nJunkNid != kNoJunkFolder || !(m_request.m_bEmptyDeletedItems || m_request.m_bEmptyJunkMail))
            return;
        const FoundItem* item = m_engine.m_pItem;
        if (!item || !item->folderPart || !item->displayName)
            return;
        const uint64_t parent = ParentNodeNid(node);
        if ((parent == kJunkParentNid || parent == kJunkParentNidOther) &&
            EqualsIgnoringAsciiCase(recovery::ItemTextUtf8(item->displayName), "Junk E-mail"))
            m_nJunkNid = node->nid;
    }

    // --- Folders

    // Recreates in the target a folder the walk listed: the normal scan those that stand in the tree,
    // the Advance Scan every one.
    void FolderEntered(Node*, FoundItem& item, const indexwalk::FolderPlace& place) override
    {
        if (place.entry && (kAdvance || place.placed)) {
            PushFolderNameNode(m_engine.m_pFolderPaths, place.name);
            ClimbFrom(place.parentNid);
            CreateFolder(item.kind);
        }
        m_engine.m_pFolderPaths.clear();
    }

    void CreateFolder(int32_t folderItemKind)
    {
        RecordExports(true); // as before an item the queue does not take (SaveItem)
        if (Ending() || !m_target.PartOpen())
            return; // a split part not opened yet makes its folders with its first item
        if (m_target.Exporting()) {
            m_target.PrepareExportFolder();
            return;
        }
        m_engine.OpenTargetFolder(EngineState::TargetFolderClass(FolderKindForItemKind(folderItemKind)));
        m_target.UpdateAttachmentFolder();
    }

    // Pushes the names of the recreated folders from `parentNid` up. The climb ends at a parent that
    // is not listed or at the top; false when it would pass a folder twice.
    bool ClimbFrom(uint64_t parentNid)
    {
        std::unordered_set<uint64_t> visited;
        for (uint64_t nid = parentNid; nid != 0;) {
            const FolderEntry* entry = m_walk.FindFolder(nid);
            if (!entry)
                return true;
            if (!visited.insert(nid).second)
                return false;
            PushFolderNameNode(m_engine.m_pFolderPaths, entry->name);
            nid = entry->nidParent;
        }
        return true;
    }

    // --- Items

    // The normal save writes deleted items only (a split takes every item); copies of one NID with the
    // same data block are one item.
    bool TakesItem(Node* node, FoundItem&, bool) override
    {
        if constexpr (!kAdvance)
            if (!m_bSplit && !(node->pDataBlock && node->pDataBlock->bInFreeSpace))
                return false;
        return m_written.insert({node->nid, node->pDataBlock}).second;
    }

    // Handles one item; false when a split part is full before it (the item opens the next part).
    bool Item(Node* node, FoundItem& item, const indexwalk::ItemPlace& place, bool taken) override
    {
        bool fits = true;
        if (taken) {
            BuildItemPath(node, place);
            fits = SaveItem(node, item);
        }
        m_engine.m_pFolderPaths.clear();
        return fits;
    }

    bool SaveItem(Node* node, FoundItem& item)
    {
        // Before an item that the export queue does not take (it is skipped, or its folder is made
        // first), the files on their way are counted: a target that failed meanwhile ends the save
        // before this item, as it would have had the walk written each file itself.
        if (m_exports && (item.kind != ITEM_KIND_MAIL || m_target.ExportFolderChanges()))
            RecordExports(true);
        if (Ending()) {
            NotReached(item);
            return true;
        }
        if (m_target.Exporting()) {
            Export(item);
            return true;
        }
        if (!m_target.PartOpen() && !OpenPart()) {
            // The next split part could not be made: this item and the rest are not reached.
            NotReached(item);
            return true;
        }
        // Whatever class the path's folder was made with, the item goes into a folder of its own kind.
        CRdoFolder target = m_target.TargetFolder(ItemFolderClass(item.kind));
        if (!target.m_lpDispatch) {
            NotSaved(item, IDS_STEP_NO_TARGET_FOLDER);
            return true;
        }
        m_target.UpdateAttachmentFolder();
        if (m_bSplit) {
            if (!FitsInPart(item, m_nStartSize)) {
                m_written.erase({node->nid, node->pDataBlock});
                return false;
            }
            m_session.m_setSavedNodes.insert(node);
        }
        Write(std::move(target), item);
        return true;
    }

    // The path of the item's target folder (innermost first), and the progress window's folder line.
    void BuildItemPath(const Node* node, const indexwalk::ItemPlace& place)
    {
        auto& path = m_engine.m_pFolderPaths;
        if (const FolderEntry* folder = place.folder) {
            SendFolderStatus(folder);
            PushFolderNameNode(path, folder->name);
            if (!ClimbFrom(folder->nidParent)) {
                // A folder that is its own ancestor: the item goes to Lost&Found instead.
                path.clear();
                PushFolderNameNode(path, indexwalk::LostFoundSubfolderName(node->pParent->nid));
                PushFolderNameNode(path, indexwalk::kLostFoundName);
            }
            return;
        }
        if (place.underParent) {
            if constexpr (kAdvance)
                SendFolderStatus(nullptr);
            PushFolderNameNode(path, indexwalk::LostFoundSubfolderName(place.missingNid));
            if constexpr (!kAdvance)
                PushFolderNameNode(path, indexwalk::kLostFoundName);
            return;
        }
        SendFolderStatus(nullptr);
        if (place.missingNid != 0)
            PushFolderNameNode(path, indexwalk::LostFoundSubfolderName(place.missingNid));
        if (!kAdvance || place.missingNid == 0)
            PushFolderNameNode(path, indexwalk::kLostFoundName);
    }

    // The split's rule for the item at hand: written while the part stays within the size (or grew
    // while this item's folders were made); an item of a part that has handled none yet is always
    // written, so every part makes progress.
    bool FitsInPart(const FoundItem& item, int64_t startSize)
    {
        if (m_nPartHandled == 0)
            return true;
        const int64_t current = m_target.MeasurePart();
        // An item without a message part has no size of its own: it is projected at the current size.
        const int32_t itemSize = item.messageCore ? item.messageCore->messageSize : -1;
        const bool sizeCounts = itemSize >= 0 && itemSize < (1 << 30);
        const int64_t projected = current + (sizeCounts ? itemSize : 0);
        if (projected <= m_request.m_nSplitSize)
            return true;
        return startSize < current;
    }

    void Write(CRdoFolder target, FoundItem& item)
    {
        Counted(item, [&] { m_engine.WriteItem(std::move(target), &item, 0); });
    }

    // A save into files: a mail goes to the exporter in its folder's output; an item of another kind
    // is left out, counted and listed.
    void Export(FoundItem& item)
    {
        if (item.kind != ITEM_KIND_MAIL) {
            NotSaved(item, IDS_STEP_ONLY_MAILS_AS_FILES);
            m_engine.m_heldCopies.clear();
            return;
        }
        if (!m_target.PrepareExportFolder()) {
            ++m_report.kinds[KindSlot(item.kind)].nFailed;
            m_report.failures.push_back(
                {SubjectOf(item), PathText(), CString::Load(IDS_STEP_NO_OUTPUT_FOLDER), recovery::FailureReasonText()});
            CheckTarget();
            m_engine.m_heldCopies.clear();
            Handled();
            return;
        }
        Counted(item, [&] { m_engine.ExportMailItem(&item); });
    }

    void NotReached(const FoundItem& item)
    {
        ++m_report.kinds[KindSlot(item.kind)].nNotReached;
        m_report.unreached.push_back({SubjectOf(item), PathText(), CString()});
    }

    void NotSaved(const FoundItem& item, UINT step)
    {
        ++m_report.kinds[KindSlot(item.kind)].nSkipped;
        m_report.failures.push_back({SubjectOf(item), PathText(), CString::Load(step)});
        Handled();
    }

    // Runs the writer or exporter of one item and moves what it did into the report.
    template <class Deliver>
    void Counted(FoundItem& item, Deliver&& deliver)
    {
        // The counts only: the failure rows of earlier items are not copied for every item.
        const WriteResults& results = m_engine.m_writeResults;
        WriteResults before;
        before.nWritten = results.nWritten;
        before.nFailed = results.nFailed;
        before.nFiltered = results.nFiltered;
        before.nSkipped = results.nSkipped;
        before.nOrphaned = results.nOrphaned;
        const size_t failuresBefore = results.failures.size();
        const uint64_t queuedBefore = m_target.CloudQueued();
        recovery::ClearFailureReasons();
        deliver();
        const WriteResults& after = m_engine.m_writeResults;
        SaveKindCounts& counts = m_report.kinds[KindSlot(item.kind)];
        counts.nWritten += after.nWritten - before.nWritten;
        if (m_target.CloudQueued() > queuedBefore && after.nWritten > before.nWritten) {
            // Queued for the cloud mailbox: written once the server's answer says so.
            --counts.nWritten;
            m_target.AwaitCloudUpload(KindSlot(item.kind), SubjectOf(item), PathText());
        } else if (after.nWritten > before.nWritten) {
            m_target.NoteStoredItem(KindSlot(item.kind), SubjectOf(item), PathText());
        }
        m_target.RecordCloudUploads(false);
        counts.nFailed += after.nFailed - before.nFailed;
        counts.nFiltered += after.nFiltered - before.nFiltered;
        counts.nSkipped += after.nSkipped - before.nSkipped;
        m_report.nOrphaned += after.nOrphaned - before.nOrphaned;
        for (size_t i = failuresBefore; i < after.failures.size(); ++i) {
            const WriteFailure& f = after.failures[i];
            m_report.failures.push_back({f.strSubject, f.strFolder, f.strStep, f.strReason});
            if (!m_report.bTargetFailed && recovery::IsTargetFailure(f.strReason.ToUtf8()))
                EndOnTargetFailure(f.strReason.ToUtf8());
        }
        if (after.nSkipped > before.nSkipped)
            m_report.failures.push_back({SubjectOf(item), PathText(), CString::Load(IDS_STEP_NO_WRITER)});
        RecordExports(false);
        if (item.messageCore && item.messageCore->messageSize > 0)
            m_target.AddBytes(item.messageCore->messageSize);
        Handled();
    }

    void Handled()
    {
        ++m_nPartHandled;
        if (m_session.m_onSaveItemDone)
            m_session.m_onSaveItemDone(m_report);
    }

    static size_t KindSlot(int32_t kind)
    {
        return (kind >= 0 && static_cast<size_t>(kind) < SaveReport::kKinds) ? static_cast<size_t>(kind) : 0;
    }

    static CString SubjectOf(const FoundItem& item)
    {
        if (item.messageCore && item.messageCore->subject && item.messageCore->subject->text)
            return CString::FromUtf8(recovery::ItemTextUtf8(*item.messageCore->subject->text));
        return CString();
    }

    CString PathText() const
    {
        CString path;
        for (const FolderPathNode& n : m_engine.m_pFolderPaths)
            path += (path.IsEmpty() ? CString() : CString(u"/")) + CString::FromUtf8(n.name);
        return path;
    }

    // The progress window's folder line: the folder's name, or Lost&Found (no folder). It is sent
    // when it changes, not for every item of one folder.
    void SendFolderStatus(const FolderEntry* folder)
    {
        std::optional<std::string> shown;
        if (folder)
            shown = folder->name;
        if (m_folderStatusSent && *m_folderStatusSent == shown)
            return;
        m_folderStatusSent = shown;
        if (!folder) {
            ::SendMessage(m_engine.m_hNotifyWnd, WM_SET_FOLDER_STATUS, 0, 0);
            return;
        }
        const CString name = CString::FromUtf8(folder->name);
        ::SendMessage(m_engine.m_hNotifyWnd, WM_SET_FOLDER_STATUS, 0, reinterpret_cast<LPARAM>(&name));
    }

    struct WrittenHash {
        size_t operator()(const std::pair<uint64_t, const void*>& k) const
        {
            return std::hash<uint64_t>()(k.first) ^ (std::hash<const void*>()(k.second) << 1);
        }
    };

    Engine& m_engine;
    ScanSession& m_session;
    SaveRequest m_request;      // the save's copy of the session's request (TakeSnapshot)
    FolderCheckStates m_checks; // the check states as the save started
    Index& m_index;
    indexwalk::IndexWalk<Engine> m_walk;
    SaveReport& m_report;
    SaveTarget<Engine> m_target;
    bool m_bSplit = false;
    std::optional<std::optional<std::string>> m_folderStatusSent; // the folder line sent last (none: Lost&Found)
    int m_nPartHandled = 0;
    int64_t m_nStartSize = 0; // the part's size before the node at hand was read (a split)
    uint64_t m_nJunkNid = kNoJunkFolder;
    std::unordered_set<std::pair<uint64_t, const void*>, WrittenHash> m_written;
    std::optional<indexwalk::LoadAhead<typename Engine::FileFormat, Index>> m_ahead; // while a part's walk runs
    std::optional<output::ExportQueue> m_exports; // while a part's walk runs (StartExports)
};

} // namespace

template <class Engine>
void SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    enginewalk::Run<SaveWalk>(engine, hNotifyWnd, index);
}

QUORVAN_ENGINE_WALK_ENTRIES(SaveRecoveredItems)

} // namespace savewalk

template <class Engine>
bool output::SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    savewalk::SaveRecoveredItems(engine, hNotifyWnd, index);
    return engine.m_pSession && engine.m_pSession->m_bSaveRan != 0;
}

template bool output::SaveRecoveredItems(EngineVariant<UnicodeFormat, NormalScan>&, HWND, PstNodeIndex*);
template bool output::SaveRecoveredItems(EngineVariant<AnsiFormat, NormalScan>&, HWND, PstNodeIndex*);
template bool output::SaveRecoveredItems(EngineVariant<UnicodeFormat, AdvanceScan>&, HWND, PstIndex*);
template bool output::SaveRecoveredItems(EngineVariant<AnsiFormat, AdvanceScan>&, HWND, PstIndex*);
