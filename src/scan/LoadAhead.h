#pragma once
// The reads of the nodes a walk of the index is about to visit (the load's, the save's), done ahead
// on worker threads.
//
// A walk goes over its node tree depth first (nodewalk::NextNode); which node comes next never
// depends on what a node reads as. Workers therefore read the nodes in that order, a few batches
// ahead of the walk, each worker through a byte source of its own over the mailbox's file, and hand
// them over in order. The walk keeps every decision and every message: it takes the item read for the
// node it is at, passes a node it steps over unread, or reads the node itself where no read ahead
// stands for it:
//   - a node the walk's plan leaves out (ReadPlan::reads): the workers do not read it;
//   - a read that met an embedded message: the engine hands embedded items on while a node is read,
//     on the walk's thread and in order, so the walk reads such a node again itself;
//   - a node other than the one predicted (the walk and the prediction parted): the workers stop
//     and the walk reads every node itself from there on.
// The reads ahead touch nothing but their own records: no engine state, no node, no block record.
// A worker reads the blocks that a few nodes start from in one request to the system before it reads
// those nodes (GatheringFileByteSource): a system call per block costs more than the block's parse.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ByteSource.h"
#include "FoundItem.h"
#include "IndexWalk.h"
#include "LowFile.h"
#include "MessageReader.h"
#include "NodeWalk.h"
#include "SweepPipeline.h"
#include "ltp/LtpContext.h"
#include "ndb/BlockReader.h"
#include "ndb/Layout.h"

namespace indexwalk {

// Whether the load reads `node` by its own properties first: a node of the normal scan whose data
// block lies in allocated space is only ticked.
template <class Index, class Node>
bool ReadsOwnPropertiesFirst(const Node* node)
{
    if constexpr (std::is_same_v<Index, PstNodeIndex>)
        return node->pDataBlock && !node->pDataBlock->bInFreeSpace;
    return false;
}

// Whether a walk that only ticks the items of allocated space, and shows no tick, may pass `node`
// unread: a node of the normal scan whose data block lies in allocated space (CRC-checked, so that
// no other copy of the block decides where it lies) and whose later copies the walk does not try.
// Such a node's read posts nothing and makes no folder unless it reads as a folder
// (MessageReader::ReadsAsNoFolder tells).
template <class Index, class Node>
bool MayPassUnread(const Node* node)
{
    return ReadsOwnPropertiesFirst<Index>(node) && !node->pDataBlock->bSignatureOnly && !nodewalk::MayTryOtherCopies(*node);
}

// The load's read of `node` through `ctx` (a context without an embedded-message hand-off): where it
// reads the node's own properties first, they stand for it when they settle it; else, and for every
// node of the Advance Scan, `readWhole()` reads it with its recipient and attachment tables (a
// FoundItem* the caller frees, or null). With `passLive` (and `passed` given), a node that
// MayPassUnread and reads as no folder is not read: null, and `*passed` is set.
template <class Format, class Index, class Node, class ReadWhole>
FoundItem* ReadNodeForLoad(const ltp::LtpContext<Format, Index>& ctx, uint32_t legacyCodePage, const Node* node,
                           ReadWhole&& readWhole, bool passLive = false, bool* passed = nullptr)
{
    if constexpr (std::is_same_v<Index, PstNodeIndex>) {
        if (ReadsOwnPropertiesFirst<Index>(node)) {
            MessageReader<Format, Index> reader(ctx, legacyCodePage, nullptr);
            if (passLive && passed && MayPassUnread<Index>(node) && reader.ReadsAsNoFolder(node)) {
                *passed = true;
                return nullptr;
            }
            std::unique_ptr<FoundItem> own = reader.ReadOwnProperties(node);
            if (own && IsSettledByOwnProperties(*own))
                return own.release();
        }
    }
    return readWhole();
}

// How a walk reads its nodes, on its own thread and ahead of it alike.
template <class Node>
struct ReadPlan {
    // The attachments' bytes are left unread (the load's choice; a save reads them).
    bool skipAttachmentData = false;
    // A node of the normal scan whose data block lies in allocated space is read by its own
    // properties first (ReadNodeForLoad): right for a walk that only ticks such nodes; else every
    // node is read whole.
    bool ownPropertiesFirst = true;
    // Such a node that reads as no folder is not read at all (ReadNodeForLoad's `passLive`): for a
    // walk that only ticks such nodes and shows no tick (nothing shows the load's progress, the
    // folder it is in or the folder it selects last).
    bool passLive = false;
    // The nodes the walk reads (none given: every one); the others it steps over unread. Asked on the
    // worker threads: it must read nothing that changes while the walk runs.
    std::function<bool(const Node*)> reads;
};

// The walk's own read of `node` on `engine` as `plan` reads it (ReadNodeForLoad, or whole through
// the engine, which hands embedded messages on and raises its recipient flags); `*passed` is set
// for a node passed unread.
template <class Engine, class Node>
FoundItem* ReadOnWalk(Engine& engine, const typename Engine::Index& index, const Node* node,
                      const ReadPlan<Node>& plan, bool* passed = nullptr)
{
    const auto whole = [&] { return engine.ReadMessageNode(&index, node); };
    if (!plan.ownPropertiesFirst)
        return whole();
    return ReadNodeForLoad(engine.LtpContextFor(index), engine.m_nLegacyCodePage, node, whole, plan.passLive, passed);
}

// Lets the walk's item go: to the workers while they run (LoadAhead::Discard), else at once.
template <class Engine, class Ahead>
void FreeWalkItem(Engine& engine, std::optional<Ahead>& ahead, FoundItem*& item)
{
    if (ahead && ahead->Active() && item)
        ahead->Discard(std::exchange(item, nullptr));
    else
        nodewalk::FreeItem(engine, item);
}

// Worker threads that read ahead for a walk on the processors this thread may use: one on one,
// else two thirds of them rounded up, at most six. The environment variable
// QUORVAN_READ_AHEAD_WORKERS, where set, gives the number instead (0: the walk reads alone; tests
// and benchmarks).
size_t LoadAheadWorkers();

template <class Format, class Index>
class LoadAhead {
public:
    using Block = ltp::BlockOf<Index>;
    using Node = BasicNodeEntry<Block>;

    // What was read ahead for one node: its item, the recipient flags its read raised, and whether
    // the read stands for the walk's own (false: the walk reads the node itself).
    struct NodeRead {
        const Node* node = nullptr;
        std::unique_ptr<FoundItem> item;
        RecipientFlags flags;
        bool usable = false;
        bool passed = false; // passed unread (ReadPlan::passLive)
    };

    // Nodes in one batch of a worker.
    static constexpr size_t kBatch = 128;
    // The look at a large tree before the walk tests the stop once per this many batches.
    static constexpr size_t kBatchesPerStopTest = 512;
    // Nodes whose blocks are read together (a stop waits for those reads at most).
    static constexpr size_t kGatherNodes = 32;
    // Bytes of blocks read together at most: the blocks beyond (of a large table or attachment) are
    // read from the file as the nodes' reads ask for them, so that what is held ahead of the reads
    // does not grow with the largest item of the mailbox.
    static constexpr uint64_t kGatherBytes = uint64_t{1} << 20;
    // Rounds of gathering for a few nodes: their own blocks, then what the internal blocks of the round
    // before list (a message's subnode block, or its SIBLOCK and then its SLBLOCKs; an attachment's
    // subnode block; the XBLOCK of its data).
    static constexpr size_t kGatherLevels = 4;
    // Without the attachments' bytes (ReadPlan::skipAttachmentData) a message's subnodes are read, not
    // what an attachment's subnode block lists.
    static constexpr size_t kGatherLevelsWithoutAttachmentData = 2;

    // Reads ahead over `index` from the descriptor `fd` (the caller's, open until this is gone), as
    // `plan` says and with the walk's legacy code page, from the walk's first node.
    // `stopRequested()` ends the look at the tree before it (nothing is then read ahead).
    template <class StopRequested>
    LoadAhead(const Index& index, int fd, ReadPlan<Node> plan, uint32_t legacyCodePage, size_t workers,
              const StopRequested& stopRequested)
        : m_index(index), m_fd(fd), m_plan(std::move(plan)), m_nLegacyCodePage(legacyCodePage)
    {
        if (workers == 0)
            return;
        // The first node of every batch, in the walk's order (each linked node once).
        const auto& tree = index.nodes;
        size_t budget = tree.size() + 1;
        for (Node* n = tree.First(); n && budget > 0; n = nodewalk::NextNode(tree, n), --budget) {
            if (m_nVisits % kBatch == 0) {
                if (m_batchStarts.size() % kBatchesPerStopTest == 0 && stopRequested())
                    return;
                m_batchStarts.push_back(n);
            }
            ++m_nVisits;
        }
        if (m_batchStarts.empty())
            return;
        m_readers.resize(workers);
        m_pipeline.emplace(m_batchStarts.size(), workers,
                           [this](Batch& batch, uint64_t number, size_t worker, const std::atomic<bool>& quit) {
                               ReadBatch(batch, number, m_readers[worker], quit);
                           });
    }
    LoadAhead(const LoadAhead&) = delete;
    LoadAhead& operator=(const LoadAhead&) = delete;

    // The read of `node`, the node the walk is at, once its worker has it; nothing when the walk reads
    // the node itself. `stopRequested()` ends a wait for the workers.
    template <class StopRequested>
    std::optional<NodeRead> Take(const Node* node, const StopRequested& stopRequested)
    {
        if (!m_pipeline)
            return std::nullopt;
        if (!m_pBatch && m_nBatch < m_batchStarts.size())
            m_pBatch = m_pipeline->Take(m_nBatch, stopRequested);
        Batch* batch = m_pBatch;
        if (!batch || m_nAt >= batch->reads.size() || batch->reads[m_nAt].node != node) {
            m_pBatch = nullptr;
            m_pipeline.reset(); // the walk goes its own way from here
            return std::nullopt;
        }
        NodeRead read = std::move(batch->reads[m_nAt]);
        if (++m_nAt == batch->reads.size()) {
            m_pBatch = nullptr;
            batch->spent.swap(m_spent); // released by the worker that reads into the slot next
            m_pipeline->Release(m_nBatch);
            ++m_nBatch;
            m_nAt = 0;
        }
        if (!read.usable)
            return std::nullopt;
        return read;
    }

    // The walk's read of `node`, the node it is at: the read ahead for it, whose recipient flags go
    // into `engine` as the walk's own read raises them; else the walk's own (ReadOnWalk). `*passed`
    // is set for a node passed unread.
    template <class Engine, class StopRequested>
    FoundItem* Read(Engine& engine, const Node* node, const StopRequested& stopRequested, bool* passed = nullptr)
    {
        if (std::optional<NodeRead> read = Take(node, stopRequested)) {
            engine.m_bHasToRecipient |= read->flags.to;
            engine.m_bHasCcRecipient |= read->flags.cc;
            engine.m_bHasBccRecipient |= read->flags.bcc;
            engine.m_bHasOriginatorRecipient |= read->flags.originator;
            if (passed)
                *passed = read->passed;
            return read->item.release();
        }
        return ReadOnWalk(engine, m_index, node, m_plan, passed);
    }

    // The walk steps over `node`, the node it is at, without reading it.
    template <class StopRequested>
    void Pass(const Node* node, const StopRequested& stopRequested)
    {
        if (std::optional<NodeRead> read = Take(node, stopRequested))
            Discard(read->item.release());
    }

    // False once the walk reads every node itself.
    bool Active() const { return m_pipeline.has_value(); }

    // Takes an item the walk is done with. While the workers run it is released on one of them,
    // after the walk's next batch, which takes it to its slot: the release costs the walk nothing.
    void Discard(FoundItem* item) { m_spent.emplace_back(item); }

private:
    struct Batch {
        std::vector<NodeRead> reads;
        std::vector<std::unique_ptr<FoundItem>> spent; // items the walk was done with
    };
    // A worker's byte source, made on its first batch, over a descriptor of its own where the system
    // gives one: reads of one descriptor from several threads meet on its shared count. It gathers the
    // blocks of the nodes the worker is about to read.
    struct Reader {
        lowio::FileDescriptor fd;
        std::unique_ptr<GatheringFileByteSource> source;
    };

    void ReadBatch(Batch& batch, uint64_t number, Reader& reader, const std::atomic<bool>& quit)
    {
        batch.reads.clear();
        batch.spent.clear();
        if (!reader.source) {
            reader.fd.reset(lowio::OpenAgain(m_fd));
            reader.source = std::make_unique<GatheringFileByteSource>(reader.fd.valid() ? reader.fd.get() : m_fd);
        }
        const auto& tree = m_index.nodes;
        const size_t count = std::min<size_t>(kBatch, m_nVisits - number * kBatch);
        Node* node = m_batchStarts[number];
        for (size_t i = 0; i < count && node; ++i, node = nodewalk::NextNode(tree, node)) {
            const bool go = !quit.load(std::memory_order_relaxed);
            if (go && i % kGatherNodes == 0)
                Gather(*reader.source, node, std::min(kGatherNodes, count - i));
            NodeRead& read = batch.reads.emplace_back();
            read.node = node;
            if (go && Reads(node))
                ReadOne(*reader.source, read);
        }
    }

    // Reads together, ahead of the reads of `count` nodes from `first`, the blocks they will ask for:
    // each node's data block (or the copy of it that a read prefers); for a node read whole, its
    // subnode block as well, and then, one level after the other, the blocks that the internal blocks
    // gathered list (the subnodes' data and subnode blocks, the blocks of a value stored in several,
    // an attachment's own subnodes and the blocks of its data), up to kGatherBytes in all. The nodes'
    // reads find them in memory; what else they ask for goes to the file.
    void Gather(GatheringFileByteSource& source, const Node* first, size_t count) const
    {
        source.Forget();
        std::vector<GatheringFileByteSource::Range> ranges;
        uint64_t budget = kGatherBytes;
        const auto add = [&](uint64_t ib, uint64_t cb) {
            if (cb > budget)
                return;
            budget -= cb;
            ranges.push_back({ib, cb});
        };
        // Internal blocks gathered in the round at hand: what they list is gathered in the next.
        std::vector<GatheringFileByteSource::Range> lists;
        const auto gather = [&](uint64_t bid) -> std::optional<ndb::BlockSpan> {
            std::optional<ndb::BlockSpan> at = ndb::LocateBlock<Format, Index>(m_index, bid);
            if (!at || at->cb > budget)
                return std::nullopt;
            add(at->ib, at->cb);
            return at;
        };
        const auto gatherListed = [&](uint64_t bid) {
            if (const std::optional<ndb::BlockSpan> at = gather(bid); at && (bid & ltp::kBidInternal) != 0)
                lists.push_back({at->ib, at->cb});
        };
        const auto& tree = m_index.nodes;
        const Node* n = first;
        for (size_t i = 0; i < count && n; ++i, n = nodewalk::NextNode(tree, n)) {
            if (!Reads(n))
                continue;
            const bool whole = !ReadsOwnProperties(n); // read with its subnodes
            for (const Block* b : {n->pDataBlock, whole ? n->pSubnodeBlock : nullptr}) {
                if (!b)
                    continue;
                add(b->ib, b->cb);
                if (ltp::ReadsAnotherCopy(*b))
                    gather(b->bid);
                if (whole && (b->bid & ltp::kBidInternal) != 0)
                    lists.push_back({b->ib, b->cb});
            }
        }
        std::vector<uint8_t> bytes;
        for (size_t level = 0; !ranges.empty(); ++level) {
            source.Gather(std::move(ranges));
            ranges.clear();
            if (level + 1 == (m_plan.skipAttachmentData ? kGatherLevelsWithoutAttachmentData : kGatherLevels))
                break;
            for (const GatheringFileByteSource::Range& list : std::exchange(lists, {})) {
                bytes.resize(list.size);
                if (source.ReadAt(list.offset, bytes) == bytes.size())
                    ForEachListed(bytes, gatherListed);
            }
        }
    }

    // Calls `use(bid)` for each block that the internal block `bytes` lists: the blocks of an XBLOCK
    // or XXBLOCK, the data and subnode blocks of an SLBLOCK's entries, the SLBLOCKs of an SIBLOCK.
    template <class Use>
    static void ForEachListed(std::span<const uint8_t> bytes, const Use& use)
    {
        constexpr size_t kId = sizeof(typename Format::Id);
        if (bytes.size() < ndb::kXBlockHeaderSize)
            return;
        const ndb::XBlockHeader h = ndb::ReadXBlockHeader(bytes);
        if (h.btype == ndb::kBtypeXBlock && (h.cLevel == 1 || h.cLevel == 2)) {
            const size_t n = std::min<size_t>(h.cEnt, (bytes.size() - ndb::kXBlockHeaderSize) / kId);
            for (size_t i = 0; i < n; ++i)
                use(le::ReadId<typename Format::Id>(bytes.data() + ndb::kXBlockHeaderSize + i * kId));
        } else if (h.btype == ndb::kBtypeSubnode && h.cLevel == 0) {
            const size_t header = ndb::SubnodeHeaderSize(kId), size = ndb::SlEntrySize(kId);
            const size_t n = std::min<size_t>(h.cEnt, (bytes.size() - header) / size);
            for (size_t i = 0; i < n; ++i) {
                const ndb::SlEntry e = ndb::ReadSlEntry(bytes.subspan(header + i * size, size), kId);
                use(e.bidData);
                if (e.bidSub != 0)
                    use(e.bidSub);
            }
        } else if (h.btype == ndb::kBtypeSubnode && h.cLevel == 1) {
            const size_t header = ndb::SubnodeHeaderSize(kId), size = ndb::SiEntrySize(kId);
            const size_t n = std::min<size_t>(h.cEnt, (bytes.size() - header) / size);
            for (size_t i = 0; i < n; ++i)
                use(ndb::ReadSiEntry(bytes.subspan(header + i * size, size), kId).bid);
        }
    }

    bool Reads(const Node* node) const { return !m_plan.reads || m_plan.reads(node); }
    bool ReadsOwnProperties(const Node* node) const
    {
        return m_plan.ownPropertiesFirst && ReadsOwnPropertiesFirst<Index>(node);
    }

    void ReadOne(const ByteSource& source, NodeRead& read)
    {
        ltp::LtpContext<Format, Index> ctx(source, m_index);
        ctx.bSkipAttachmentData = m_plan.skipAttachmentData;
        bool embedded = false;
        int32_t embeddedRead = 0;
        const auto whole = [&]() -> FoundItem* {
            // Embedded messages are only noted: the walk hands them on when it reads the node itself.
            ltp::LtpContext<Format, Index> wholeCtx = ctx;
            wholeCtx.onEmbeddedMessage = [&embedded](BasicSubnodeList<Block>&&, const Block&, ltp::EmbeddingTrail&) {
                embedded = true;
            };
            wholeCtx.pbEmbeddedMessageRead = &embeddedRead;
            MessageReader<Format, Index> reader(wholeCtx, m_nLegacyCodePage, nullptr);
            return reader.ReadMessageNode(read.node, read.flags).release();
        };
        FoundItem* item = m_plan.ownPropertiesFirst
                              ? ReadNodeForLoad(ctx, m_nLegacyCodePage, read.node, whole, m_plan.passLive, &read.passed)
                              : whole();
        read.item.reset(item);
        read.usable = !embedded && embeddedRead == 0;
        if (!read.usable)
            read.item.reset();
    }

    const Index& m_index;
    const int m_fd;
    const ReadPlan<Node> m_plan;
    const uint32_t m_nLegacyCodePage;
    std::vector<Node*> m_batchStarts;
    size_t m_nVisits = 0;
    uint64_t m_nBatch = 0; // the batch the walk takes from, and its next read
    size_t m_nAt = 0;
    Batch* m_pBatch = nullptr; // the batch taken, until it is released
    std::vector<std::unique_ptr<FoundItem>> m_spent; // discarded since the last batch was released
    std::vector<Reader> m_readers; // one for each worker
    std::optional<ChunkPipeline<Batch>> m_pipeline; // last: its workers end before the rest goes
};

} // namespace indexwalk
