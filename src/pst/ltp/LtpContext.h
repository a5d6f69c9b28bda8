#pragma once
// What every reader of the LTP layer (subnode trees, heaps, property and table contexts) works with:
// the block records of the index in use, the subnode list of a node, and the explicit context of a
// read (the bytes, the index and the few session switches), so that the readers need no engine.
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "ByteSource.h"
#include "PstReadHelper.h"
#include "PstTypes.h"
#include "ndb/BlockReader.h"
#include "ndb/Index.h"
#include "ndb/VisitedSet.h"

namespace ltp {

// The block record that each index keeps: BlockRef in a PstNodeIndex (normal scan), BlockListEntry in
// a PstIndex (Advance Scan).
template <class Index>
struct IndexTraits;
template <>
struct IndexTraits<PstNodeIndex> {
    using Block = BlockRef;
};
template <>
struct IndexTraits<PstIndex> {
    using Block = BlockListEntry;
};
template <class Index>
using BlockOf = typename IndexTraits<Index>::Block;

// Bit 1 of a BID marks an internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK).
constexpr uint64_t kBidInternal = 0x2;
// Smallest block record that is read at all.
constexpr uint32_t kMinBlockSize = 16;
// Nested subnode trees, SIBLOCK levels and embedded messages are followed at most this deep.
constexpr int kMaxSubnodeDepth = 32;
constexpr int kMaxEmbeddingDepth = 16;

} // namespace ltp

// One subnode of a node. A subnode list is flat: each entry is followed by the entries of its own
// nested subnode tree, then by the next entry of its subnode block.
template <class Block>
struct BasicSubnodeEntry {
    uint32_t nid = 0;                     // low 32 bits of the SLENTRY's nid
    const Block* pDataBlock = nullptr;    // never null in a list built by the readers
    const Block* pSubnodeBlock = nullptr; // the subnode's own subnode tree, or null
    // 0 for an entry of the tree read, n for an entry of a tree nested n deep in it. A nested tree's
    // NIDs are its owner's own: they may repeat NIDs of the outer tree.
    int32_t level = 0;
};
using SubnodeEntry = BasicSubnodeEntry<BlockRef>;
using AdvanceSubnodeEntry = BasicSubnodeEntry<BlockListEntry>;
template <class Block>
using BasicSubnodeList = std::vector<BasicSubnodeEntry<Block>>;
using SubnodeList = BasicSubnodeList<BlockRef>;
using AdvanceSubnodeList = BasicSubnodeList<BlockListEntry>;

namespace ltp {

// The embedded messages handed on while one item is read: how deep the hand-off is now, and the
// property-context blocks (by file offset) already handed on, so that a cycle of embedded messages
// ends. One trail serves one item with everything embedded in it.
struct EmbeddingTrail {
    int depth = 0;
    ndb::VisitedSet seen;
    // The attachment whose context is being read, as its index in its item's attachment list: while a
    // message at `depth` is handed on, the attachment of the item one level up that holds it.
    int attachment = -1;
};

// Called by the property-context reader in attachment mode when an attachment's PT_OBJECT value
// names a subnode of the message: `subnodes` is the embedded message's own subnode list (empty when
// it has none), `contextBlock` the data block of its property context, `trail` the trail of the item
// (pass it on in the context of the nested reads). The message node reader connects this to
// ReadEmbeddedMessage; the reader itself only reads.
template <class Block>
using EmbeddedMessageHook =
    std::function<void(BasicSubnodeList<Block>&& subnodes, const Block& contextBlock, EmbeddingTrail& trail)>;

// The context of one read.
template <class Format, class Index>
struct LtpContext {
    using Block = BlockOf<Index>;

    LtpContext(const ByteSource& source, const Index& idx) : file(source), index(idx) {}

    const ByteSource& file;
    const Index& index;
    // Set while a load runs: attachment data (PT_BINARY 0x0E20 / 0x3701) held in a subnode is not read.
    bool bSkipAttachmentData = false;
    // Attachment mode only: where embedded messages go, the item's trail (null: a trail per read),
    // and the engine flag raised when one was handed on (may be null).
    EmbeddedMessageHook<Block> onEmbeddedMessage;
    EmbeddingTrail* pTrail = nullptr;
    int32_t* pbEmbeddedMessageRead = nullptr;
};

// The record of `bid` in the index (bit 0 ignored), or null (noted on the thread's block-read trace
// when the id is not 0).
template <class Format, class Index>
const BlockOf<Index>* FindBlock(const Index& index, uint64_t bid)
{
    const PstReadHelper helper;
    constexpr bool kUnicode = std::is_same_v<Format, UnicodeFormat>;
    const BlockOf<Index>* found = nullptr;
    if constexpr (std::is_same_v<Index, PstNodeIndex>)
        found = kUnicode ? helper.FindBlockUnicode(&index, bid)
                         : helper.FindBlockAnsi(&index, static_cast<uint32_t>(bid));
    else
        found = kUnicode ? helper.AdvanceFindBlockUnicode(&index, bid)
                         : helper.AdvanceFindBlockAnsi(&index, static_cast<uint32_t>(bid));
    if (!found && (bid & ~uint64_t{1}) != 0)
        ndb::BlockReadTrace::NoteMissing();
    return found;
}

// Asks the processor to bring in where FindBlock will look for `bid`, where the index can say.
template <class Index>
void PrefetchBlock(const Index& index, uint64_t bid)
{
    if constexpr (requires { index.PrefetchBlock(bid); })
        index.PrefetchBlock(bid);
}

// Whether a read of `block` may take its bytes from another block of its id: a signature-only block
// of the normal scan's index gives way to a CRC-checked one; any other is read as it is.
template <class Block>
bool ReadsAnotherCopy(const Block& block)
{
    if constexpr (std::is_same_v<Block, BlockRef>)
        return block.bSignatureOnly != 0;
    return false;
}

// Reads a block through the block layer (see ndb::ReadBlock); returns the byte count.
template <class Format, class Index>
uint32_t ReadBlockOf(const LtpContext<Format, Index>& ctx, const BlockOf<Index>& block, std::vector<uint8_t>& out,
                     int32_t decode, uint8_t expand)
{
    const bool crcChecked = std::is_same_v<Index, PstNodeIndex> && !ReadsAnotherCopy(block);
    return ndb::ReadBlock<Format, Index>(ctx.file, ctx.index, block.ib, block.cb, out, decode, expand, block.bid,
                                         crcChecked);
}

// The subnodes that a context's values may name: a list at hand, or a list read when a value first
// names a subnode (a message's subnode tree is one or more blocks of the file, and most of its own
// contexts name none of them). Refers to what it is made from, which outlives it; `read` gives the
// same list every time it is called.
template <class Block>
class SubnodesView {
public:
    using List = BasicSubnodeList<Block>;
    using Read = std::function<const List*()>;

    SubnodesView(const List* list = nullptr) : m_list(list) {}
    explicit SubnodesView(const Read& read) : m_read(&read) {}

    const List* get() const { return m_read ? (*m_read)() : m_list; }

private:
    const List* m_list = nullptr;
    const Read* m_read = nullptr;
};

// The first entry of `list` with `nid`, or null.
template <class Block>
const BasicSubnodeEntry<Block>* FindSubnode(const BasicSubnodeList<Block>* list, uint32_t nid)
{
    if (!list)
        return nullptr;
    for (const BasicSubnodeEntry<Block>& e : *list)
        if (e.nid == nid)
            return &e;
    return nullptr;
}

} // namespace ltp
