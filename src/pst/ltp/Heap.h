#pragma once
// The heap-on-node of a node: its blocks as pages, and the resolution of an HNID (a heap id or a
// subnode NID) into bytes.
//
// HNHDR (first page): ibHnpm (2), bSig 0xEC, bClientSig (0xBC PC, 0x7C TC), hidUserRoot (4),
// rgbFillLevel (4). Later pages begin with their own ibHnpm. HNPAGEMAP at ibHnpm: cAlloc (2),
// cFree (2), rgibAlloc (cAlloc + 1 offsets of 2 bytes); item i (1-based) is [rgibAlloc[i-1],
// rgibAlloc[i]). A HID: hidType (bits 0-4) 0, hidIndex (bits 5-15) the item, hidBlockIndex (bits
// 16-31) the page.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ltp/LtpContext.h"
#include "ndb/Layout.h"

// One block of a node's heap, decoded; empty when the block could not be read.
struct HeapPage {
    std::vector<uint8_t> data;
    uint16_t ibHnpm = 0; // the block's first 16 bits

    int32_t length() const { return static_cast<int32_t>(data.size()); }
};

// The heap of one node: page n is the block that a HID with block index n addresses.
using HeapPageTable = std::vector<HeapPage>;

// The bytes an HNID resolved to: a view into a heap page, or bytes read from a subnode and owned here.
struct ValueSpan {
    ValueSpan() = default;
    ValueSpan(const ValueSpan&) = delete; // the view may point into `owned`
    ValueSpan& operator=(const ValueSpan&) = delete;
    ValueSpan(ValueSpan&&) = default;     // a moved vector keeps its buffer
    ValueSpan& operator=(ValueSpan&&) = default;

    std::span<const uint8_t> bytes;
    std::vector<uint8_t> owned;
    bool resolved = false;

    bool IsOwned() const { return !owned.empty(); }
    void Reset()
    {
        bytes = {};
        owned.clear();
        resolved = false;
    }
};

namespace ltp {

using ndb::kHeapSignature;
constexpr uint8_t kClientSigPc = ndb::kClientSigPropertyContext;
constexpr uint8_t kClientSigTc = ndb::kClientSigTableContext;
constexpr size_t kHeapHeaderSize = ndb::HeapHeaderLayout::cbHeader;

// True for an HNID that names a subnode (its low four bits all set).
constexpr bool IsSubnodeNid(uint32_t hnid)
{
    return (hnid & 0xF) == 0xF;
}

// The item of the HID `hid`, or nothing when the HID does not address an item that lies before its
// page map in one of the pages (a zero-length item is an empty view).
std::optional<std::span<const uint8_t>> HeapItem(const HeapPageTable& pages, uint32_t hid);

// Resolves `hnid` into `span`: a HID to its heap item; a subnode NID to the subnode's data (a row
// matrix with `rowSize` above 0 keeps whole rows per block). Returns 0 when resolved, 1 when not.
template <class Format, class Index>
int32_t ResolveHnid(const LtpContext<Format, Index>& ctx, SubnodesView<BlockOf<Index>> subnodes,
                    const HeapPageTable& pages, uint32_t hnid, ValueSpan& span, int32_t rowSize);

// Reads the heap of the node whose data block is `block`. A block whose BID marks it internal is an
// XBLOCK (or XXBLOCK) of heap blocks, one page each (a block that cannot be read leaves its page
// empty, keeping the numbering); otherwise the heap is the one block. Empty when the first page
// cannot be read.
template <class Format, class Index>
HeapPageTable LoadHeap(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block);

} // namespace ltp
