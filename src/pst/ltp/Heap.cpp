/*
 * Loads a node's heap into a table of pages and turns heap ids into byte ranges within them.
 * LoadHeap builds the table, HeapItem finds an item through its page's map, and ResolveHnid
 * chooses between a heap item and a subnode's data. Heap results are views, so the page table must
 * outlive them unchanged.
 */
#include "ltp/Heap.h"

#include "ltp/Subnodes.h"

namespace ltp {
namespace {

constexpr size_t kPageMapHeader = 4; // cAlloc, cFree

HeapPage MakePage(std::vector<uint8_t>&& data)
{
    HeapPage page;
    page.data = std::move(data);
    // A block too short to hold the offset gets 0, which HeapItem takes as having no page map.
    page.ibHnpm = page.data.size() >= 2 ? le::U16(page.data.data()) : 0;
    return page;
}

} // namespace

std::optional<std::span<const uint8_t>> HeapItem(const HeapPageTable& pages, uint32_t hid)
{
    if (hid == 0 || (hid & 0x1F) != 0)
        return std::nullopt;
    // For example, 0x00010040 addresses page 1, item 2. Items count from 1, so index 0 is refused.
    const size_t blockIndex = hid >> 16;
    const size_t i = (hid >> 5) & 0x7FF;
    if (blockIndex >= pages.size() || i == 0)
        return std::nullopt;
    const HeapPage& page = pages[blockIndex];
    const size_t ibHnpm = page.ibHnpm;
    if (ibHnpm == 0 || ibHnpm + kPageMapHeader > page.data.size())
        return std::nullopt;
    const size_t cAlloc = le::U16(page.data.data() + ibHnpm);
    // Item i needs the offsets i-1 and i: with the map at 100 and i = 2, `at` is 108, so the start
    // is read at 106 and the end at 108. The map holds cAlloc + 1 offsets, which makes i == cAlloc
    // the last item.
    const size_t at = ibHnpm + kPageMapHeader + 2 * i; // rgibAlloc[i]
    if (i > cAlloc || at + 2 > page.data.size())
        return std::nullopt;
    const size_t start = le::U16(page.data.data() + at - 2);
    const size_t end = le::U16(page.data.data() + at);
    // Ending at or before the map also keeps the item inside the page, since the map header was
    // checked to fit.
    if (start > end || end > ibHnpm)
        return std::nullopt;
    return std::span<const uint8_t>(page.data.data() + start, end - start);
}

template <class Format, class Index>
int32_t ResolveHnid(const LtpContext<Format, Index>& ctx, SubnodesView<BlockOf<Index>> subnodes,
                    const HeapPageTable& pages, uint32_t hnid, ValueSpan& span, int32_t rowSize)
{
    // Clearing first means a failed lookup cannot leave the previous value behind.
    span.Reset();
    if (hnid == 0)
        return 1;
    if (IsSubnodeNid(hnid)) {
        const auto* entry = FindSubnode(subnodes.get(), hnid);
        if (!entry)
            return 1;
        span.owned = ReadSubnodeData(ctx, entry->pDataBlock, rowSize);
        // Empty subnode data counts as unresolved, unlike a zero-length heap item, which resolves
        // to an empty view.
        if (span.owned.empty())
            return 1;
        // The view is taken only after `owned` has its final buffer, because it points into it.
        span.bytes = span.owned;
        span.resolved = true;
        return 0;
    }
    const std::optional<std::span<const uint8_t>> item = HeapItem(pages, hnid);
    if (!item)
        return 1;
    span.bytes = *item;
    span.resolved = true;
    return 0;
}

template <class Format, class Index>
HeapPageTable LoadHeap(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block)
{
    HeapPageTable pages;
    if (!block || block->cb < kMinBlockSize)
        return pages;
    std::vector<uint8_t> data;
    if ((block->bid & kBidInternal) == 0) {
        if (ReadBlockOf(ctx, *block, data, ndb::kDecodeHeap, 0) != 0)
            pages.push_back(MakePage(std::move(data)));
        return pages;
    }
    for (const uint64_t id : DataBlockIds(ctx, *block)) {
        const BlockOf<Index>* heapBlock = FindBlock<Format, Index>(ctx.index, id);
        data.clear();
        if (heapBlock && heapBlock->cb >= kMinBlockSize)
            ReadBlockOf(ctx, *heapBlock, data, ndb::kDecodeHeap, 0);
        // The page is added even when its block was not found or is too small, since a HID
        // addresses pages by position.
        pages.push_back(MakePage(std::move(data)));
        data = {};
    }
    // The first page carries the heap header with the root id, so the later pages are of no use
    // without it.
    if (!pages.empty() && pages.front().data.empty())
        pages.clear();
    return pages;
}

// The templates are defined in this source file, so each pairing of format and index used
// elsewhere must be instantiated here or it will not link.
#define LTP_INSTANTIATE_HEAP(F, I)                                                                                 \
    template int32_t ResolveHnid<F, I>(const LtpContext<F, I>&, SubnodesView<BlockOf<I>>,                         \
                                       const HeapPageTable&, uint32_t, ValueSpan&, int32_t);                      \
    template HeapPageTable LoadHeap<F, I>(const LtpContext<F, I>&, const BlockOf<I>*);

LTP_INSTANTIATE_HEAP(UnicodeFormat, PstNodeIndex)
LTP_INSTANTIATE_HEAP(AnsiFormat, PstNodeIndex)
LTP_INSTANTIATE_HEAP(UnicodeFormat, PstIndex)
LTP_INSTANTIATE_HEAP(AnsiFormat, PstIndex)
#undef LTP_INSTANTIATE_HEAP

} // namespace ltp
