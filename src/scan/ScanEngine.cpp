/*
 * Reads a scanned mailbox for the engines and hands its items on: it opens the source file, builds
 * the context the property and node readers work with, turns nodes into FoundItem records and
 * forwards writing to the engine's outputs. The mailbox must be opened first, because without it
 * the readers get an empty source. ReadMessageNode connects a hook for the length of its call,
 * through which attached messages reach ReadEmbeddedMessage and then SaveEmbeddedItem, which
 * holds, writes or drops them and then frees them. The trail, attachment index and depth of this
 * recursion are plain engine members put back at each level, so one engine cannot read two nodes
 * at the same time.
 */
#include "ScanEngine.h"

#include "EngineOutputs.h"
#include "LowFile.h"
#include "ScanSession.h"             // LTP readers: m_bSkipAttachmentData
#include "NameMap.h"                 // named-property map
#include "MessageReader.h"           // message node reader
#include <utility>                   // message node reader
#include "ltp/PropertyContext.h"     // LTP readers
#include "ltp/Subnodes.h"            // LTP readers
#include "LoadEntry.h"               // load entry

bool EngineState::OpenSource(const CString& path)
{
    CloseSource();
    // Cleared on each open, so that after a false return SourceChanged() tells a changed mailbox
    // from one that could not be opened.
    m_bSourceChanged = false;
    m_nSourceFd = lowio::OpenReadOnly(path);
    if (m_nSourceFd < 0)
        return false;
    // Every read of a load or save goes through this descriptor (threads reading ahead take their
    // own of the same file): the file it opened must be the one the scan read.
    if (m_pSession && m_pSession->OpenedSourceChanged(path, m_nSourceFd)) {
        // The check runs on the descriptor just opened, so it judges the very file that would be
        // read. A refused file is closed again, which leaves Source() null.
        CloseSource();
        m_bSourceChanged = true;
        return false;
    }
    m_source.emplace(m_nSourceFd);
    return true;
}

void EngineState::CloseSource()
{
    // The byte source was made on this descriptor number, so it goes first; otherwise it could
    // outlive the descriptor and read whatever file gets the number next.
    m_source.reset();
    if (m_nSourceFd >= 0)
        lowio::Close(m_nSourceFd);
    // With -1 here a second call does nothing, which OpenSource and the variant's destructor rely
    // on when they close without asking.
    m_nSourceFd = -1;
}

const SaveRequest& EngineState::SaveRequestInUse() const
{
    return m_pSaveRequest ? *m_pSaveRequest : m_pSession->Request();
}

int32_t EngineState::SavedCheckState(uint64_t nid, uint64_t nidParent) const
{
    // The stop flag counts as not raised when the engine has no session. Without check states
    // everything is taken as checked.
    return m_pCheckStates ? m_pCheckStates->StateOf(nid, nidParent, m_pSession && m_pSession->m_bStopRequested)
                          : FolderCheckStates::kChecked;
}

void ScanEngine::PushFolderName(FolderPathList& list, std::string_view name)
{
    PushFolderNameNode(list, name);
}

void AdvanceScanEngine::PushFolderName(FolderPathList& list, std::string_view name)
{
    PushFolderNameNode(list, name);
}

template <class Format, class Mode>
int EngineVariant<Format, Mode>::FreeNodeIndex(Index* index)
{
    // Frees what the index holds but not the record itself, which stays the caller's. The result
    // is 0 on both paths and tells nothing.
    if (!index)
        return 0;
    PstReadHelper helper;
    if constexpr (std::is_same_v<Index, PstNodeIndex>) {
        for (BlockTree& tree : index->blockTrees)
            helper.FreeBlockTreeUnicode(&tree);
        helper.FreeNodeTreeUnicode(&index->nodes);
        index->settledByLoad.clear(); // by node number: the next tree's nodes were read by no load
    } else {
        helper.AdvanceFreeBlockListAnsi(index);
        helper.AdvanceFreeNodeTreeAnsi(&index->nodes);
    }
    // Named properties belong to the mailbox that was indexed, so both kinds of index drop them;
    // names left here would be applied to the next file read into the record.
    index->namedProps.clear();
    index->namedPropTable.Clear();
    return 0;
}

// --- LTP readers
template <class Format, class Mode>
ltp::LtpContext<Format, typename Mode::Index> EngineVariant<Format, Mode>::LtpContextFor(const Index& index)
{
    // Static, because the context built on it is returned and used after this function has ended.
    static const MemoryByteSource kNoSource({});
    ltp::LtpContext<Format, Index> ctx(this->Source() ? *this->Source() : kNoSource, index);
    // Either flag is enough: the engine's own switch skips attachment bytes even when the session
    // asks for them. The session's flag is read anew for each context, so a change takes effect
    // with the next read.
    ctx.bSkipAttachmentData =
        this->m_bSkipAttachmentBytes || (this->m_pSession && this->m_pSession->m_bSkipAttachmentData.load() != 0);
    return ctx;
}

template <class Format, class Mode>
auto EngineVariant<Format, Mode>::ReadSubnodeTree(const Index* index, const Block* block) -> Subnodes
{
    // LtpContextFor takes a reference, so the null test has to come before it; a null index gives
    // an empty result here as in the readers below.
    return index ? ltp::ReadSubnodeTree(LtpContextFor(*index), block) : Subnodes{};
}

template <class Format, class Mode>
auto EngineVariant<Format, Mode>::FindSubnodeSubtree(const Index* index, uint32_t nid, const Block* block)
    -> Subnodes
{
    return index ? ltp::FindSubnodeSubtree(LtpContextFor(*index), nid, block) : Subnodes{};
}

template <class Format, class Mode>
uint32_t EngineVariant<Format, Mode>::ReadSubnodeData(const Index* index, const Block* block, ValueSpan& span,
                                                      int32_t rowSize)
{
    span.Reset();
    if (!index)
        return 0;
    span.owned = ltp::ReadSubnodeData(LtpContextFor(*index), block, rowSize);
    // Set after owned, from which it is taken. Empty data leaves the span unresolved, so a return
    // of 0 means either no index or no data.
    span.bytes = span.owned;
    span.resolved = !span.owned.empty();
    return static_cast<uint32_t>(span.owned.size());
}

template <class Format, class Mode>
int32_t EngineVariant<Format, Mode>::ResolveHnid(const Index* index, const Subnodes* subnodes,
                                                 const HeapPageTable& pages, uint32_t hnid, ValueSpan& span,
                                                 int32_t rowSize)
{
    if (!index) {
        // Reset, so that a caller who ignores the result does not find the value of an earlier
        // call in the span.
        span.Reset();
        return 1;
    }
    return ltp::ResolveHnid(LtpContextFor(*index), subnodes, pages, hnid, span, rowSize);
}

template <class Format, class Mode>
PropertyRowList EngineVariant<Format, Mode>::ReadHeapOnNode(const Index* index, const Block* block,
                                                            const Subnodes* subnodes)
{
    return index ? ltp::ReadHeapOnNode(LtpContextFor(*index), block, subnodes) : PropertyRowList{};
}

template <class Format, class Mode>
PropertyRowList EngineVariant<Format, Mode>::ReadPropertyContext(const Index* index, const Block* block,
                                                                 const Subnodes* subnodes, int32_t bAttachment)
{
    if (!index)
        return {};
    ltp::LtpContext<Format, Index> ctx = LtpContextFor(*index);
    // The hook is empty unless a ReadMessageNode call is in progress, and then embedded messages
    // are passed over. The flag is given by address so that the reader can raise it on the engine.
    ctx.onEmbeddedMessage = m_onEmbeddedMessage;
    ctx.pTrail = m_pEmbeddingTrail;
    ctx.pbEmbeddedMessageRead = &this->m_bEmbeddedMessageRead;
    return ltp::ReadPropertyContext(ctx, block, subnodes, bAttachment != 0);
}
// --- end of LTP readers

// --- named-property map
template <class Format, class Mode>
int32_t EngineVariant<Format, Mode>::ReadNamedPropertyMap(Index* index)
{
    if (!index)
        return 0;
    if constexpr (std::is_same_v<Mode, NormalScan>)
        return namemap::ReadNextMapCopy<Format>(this->Source(), *index, this->m_bNameMapCopiesLeft);
    else
        return namemap::ReadAdvanceMap<Format>(this->Source(), *index, false);
}

template <class Format, class Mode>
int32_t EngineVariant<Format, Mode>::ReloadNamedPropertyMap(Index* index)
    requires std::is_same_v<Mode, AdvanceScan>
{
    // Differs from the Advance Scan branch of ReadNamedPropertyMap only in the last argument, true
    // here and false there.
    return index ? namemap::ReadAdvanceMap<Format>(this->Source(), *index, true) : 0;
}
// --- end of named-property map

// --- message node reader
template <class Format, class Mode>
FoundItem* EngineVariant<Format, Mode>::ReadMessageNode(const Index* index, const Node* itemNode)
{
    if (!index)
        return nullptr;
    // Embedded messages come back through ReadEmbeddedMessage, over this index, for this read only.
    struct HookScope {
        ltp::EmbeddedMessageHook<Block>& hook;
        ltp::EmbeddedMessageHook<Block> saved;
        // Puts the former hook back however the read ends. The hook set below captures this call's
        // index, so leaving it connected would let a later read work over the wrong or a freed
        // index.
        ~HookScope() { hook = std::move(saved); }
    } scope{m_onEmbeddedMessage, std::move(m_onEmbeddedMessage)};
    m_onEmbeddedMessage = [this, index](Subnodes&& subnodes, const Block& block, ltp::EmbeddingTrail& trail) {
        // Saved and put back around the read because messages nest. If the node's attachment 2 is
        // a message whose attachment 0 is again a message, m_nEmbeddingAttachment goes from -1 to
        // 2, to 0, back to 2 and back to -1.
        ltp::EmbeddingTrail* outer = std::exchange(m_pEmbeddingTrail, &trail);
        const int outerAttachment = std::exchange(m_nEmbeddingAttachment, trail.attachment);
        ReadEmbeddedMessage(std::move(subnodes), &block, index);
        m_nEmbeddingAttachment = outerAttachment;
        m_pEmbeddingTrail = outer;
    };
    ltp::LtpContext<Format, Index> ctx = LtpContextFor(*index);
    // Has to follow the assignment of the hook above, since LtpContextFor does not fill it in.
    ctx.onEmbeddedMessage = m_onEmbeddedMessage;
    ctx.pbEmbeddedMessageRead = &this->m_bEmbeddedMessageRead;
    MessageReader<Format, Index> reader(ctx, m_nLegacyCodePage, nullptr);
    RecipientFlags flags;
    std::unique_ptr<FoundItem> item = reader.ReadMessageNode(itemNode, flags);
    // Flags are only ever raised here, so without the caller's reset to 0 those of the previous
    // item would show on this one.
    this->m_bHasToRecipient |= flags.to;
    this->m_bHasCcRecipient |= flags.cc;
    this->m_bHasBccRecipient |= flags.bcc;
    this->m_bHasOriginatorRecipient |= flags.originator;
    return item.release();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::ReadEmbeddedMessage(Subnodes&& subnodes, const Block* block, const Index* index)
{
    if (!index || !block)
        return;
    ltp::LtpContext<Format, Index> ctx = LtpContextFor(*index);
    ctx.onEmbeddedMessage = m_onEmbeddedMessage; // nested messages come back here
    ctx.pbEmbeddedMessageRead = &this->m_bEmbeddedMessageRead;
    // SaveEmbeddedItem frees the item itself, so the pointer gives up ownership here; keeping it
    // would free the item twice.
    MessageReader<Format, Index> reader(ctx, m_nLegacyCodePage,
                                        [this](std::unique_ptr<FoundItem> item, int) { SaveEmbeddedItem(item.release()); });
    // Stands in when no read has set a trail, and must live until the call below returns.
    ltp::EmbeddingTrail local;
    reader.ReadEmbeddedMessage(std::move(subnodes), *block, m_pEmbeddingTrail ? *m_pEmbeddingTrail : local);
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::SaveEmbeddedItem(FoundItem* item)
{
    if (!item)
        return;
    // Comes before any holding or writing, while the item is still whole. The item is freed at the
    // end of this function, so the observer must not keep its address.
    if (m_onEmbeddedItem)
        m_onEmbeddedItem(*item, m_pEmbeddingTrail ? m_pEmbeddingTrail->depth : 1);
    ScanSession* session = this->m_pSession;
    // A mail being exported as a file takes the mails inside it into its file.
    const SaveFormat saveFormat = session ? SaveFormatOf(this->SaveRequestInUse().m_nSaveFormat.load()) : SaveFormat::None;
    // Holding comes before writing: in a save into files the item never goes to "Deleted Items".
    // The item is still freed below, so the outputs must take what they need before they return.
    if (session && (this->m_bHoldEmbeddedForExport || (session->m_bSaveRunning && IsFolderFileFormat(saveFormat)))) {
        this->HoldEmbeddedItem(item, m_pEmbeddingTrail ? m_pEmbeddingTrail->depth : 1);
    } else if (session && session->m_bSaveRunning && this->m_targetDeletedItems.m_lpDispatch) {
        const SaveFormat format = saveFormat;
        // The cloud mailbox takes the mails inside mails under either scan, as a store does.
        const bool storeFormat = IsPstFormat(format) || format == SaveFormat::Office365;
        // This is the outermost node, not the embedded message, so a mail inside a mail follows
        // the check state of the folder that holds the outer one. In a partial save it is written
        // only at state 2, and not at all when no node is set.
        const Node* saved = m_pNodeBeingRead;
        const bool wanted = !this->SaveRequestInUse().m_bPartialSave ||
                            (saved && this->SavedCheckState(saved->nid, saved->nidParent) == 2);
        if (storeFormat && wanted) {
            const int depth = m_pEmbeddingTrail ? m_pEmbeddingTrail->depth : 1;
            // Set for the length of the write only: an item at depth 2 written from outside any
            // other takes the field from 0 to 2 and back to 0.
            const int outer = std::exchange(this->m_nEmbeddedDepth, depth);
            WriteItem(this->m_targetDeletedItems, item, 1);
            this->m_nEmbeddedDepth = outer;
        }
    }
    if constexpr (std::is_same_v<Mode, NormalScan>)
        m_helper.FreeFoundItem(item);
    else
        m_helper.AdvanceFreeFoundItem(item);
}
// --- end of message node reader

// --- load entry
template <class Format, class Mode>
void EngineVariant<Format, Mode>::ScanFile(HWND hNotifyWnd, Index* index)
{
    loadentry::ScanFile(*this, hNotifyWnd, index);
}
// --- end of load entry

// --- outputs: each entry hands on to the engine's outputs.
template <class Format, class Mode>
void EngineVariant<Format, Mode>::WriteItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode)
{
    // Without outputs the item is still counted, so that the totals account for it.
    if (this->m_pOutputs)
        this->m_pOutputs->For(*this).WriteItem(*this, std::move(targetFolder), item, mode);
    else
        ++this->m_writeResults.nSkipped;
}

template <class Format, class Mode>
bool EngineVariant<Format, Mode>::ExportMailItem(FoundItem* item)
{
    return this->m_pOutputs && this->m_pOutputs->For(*this).ExportMailItem(*this, item);
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::HoldEmbeddedItem(FoundItem* item, int depth)
{
    // Without outputs nothing is held and nothing is reported; the item stays with the caller, who
    // frees it.
    if (this->m_pOutputs)
        this->m_pOutputs->For(*this).HoldEmbeddedItem(*this, item, depth);
}

template <class Format, class Mode>
auto EngineVariant<Format, Mode>::TakeAttachedMailFile(int attachment) -> std::optional<AttachedMailFile>
{
    if (!this->m_pOutputs)
        return std::nullopt;
    return this->m_pOutputs->For(*this).TakeAttachedMailFile(*this, attachment);
}

template <class Format, class Mode>
bool EngineVariant<Format, Mode>::SaveRecoveredItems(HWND hNotifyWnd, Index* index)
{
    if (this->m_pOutputs)
        return this->m_pOutputs->For(*this).SaveRecoveredItems(*this, hNotifyWnd, index);
    // The reason goes into the session's report, so an engine without a session can only return
    // false.
    if (this->m_pSession)
        this->m_pSession->m_saveReport.strError = CString(u"The save has no outputs to write through.");
    return false;
}
// --- end of outputs

template class EngineVariant<UnicodeFormat, NormalScan>;
template class EngineVariant<AnsiFormat, NormalScan>;
// The member bodies above are templates, so other source files can link to them only for the
// combinations named here; a new format or mode needs its own line. ReloadNamedPropertyMap is made
// for the two AdvanceScan variants alone, because of its requires clause.
template class EngineVariant<UnicodeFormat, AdvanceScan>;
template class EngineVariant<AnsiFormat, AdvanceScan>;
