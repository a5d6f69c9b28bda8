#pragma once
// Subnode trees (SLBLOCK, SIBLOCK) and the data of one subnode.
//
// SLBLOCK / SIBLOCK as read: btype 0x02, cLevel (0 SLBLOCK, 1 SIBLOCK), cEnt (signed 16 bits: 0 and
// negative count as none); Unicode files: 4 bytes of padding, entries from byte 8 (SLENTRY nid,
// bidData, bidSub of 8 bytes each; SIENTRY nid, bid of 8 bytes each); ANSI files: entries from
// byte 4 with 4-byte fields. Entries are taken as far as the block's bytes hold them.
#include <cstdint>
#include <vector>

#include "ltp/LtpContext.h"

namespace ltp {

// The flat subnode list of the tree in `block` (an SLBLOCK or an SIBLOCK): each entry, then the
// entries of its nested tree, then the next entry. Every block of the tree is read once; nesting
// ends at kMaxSubnodeDepth. An entry whose data block is 0 or unknown adds nothing (the entries
// after it are still read). Empty when the block is not a subnode block.
template <class Format, class Index>
BasicSubnodeList<BlockOf<Index>> ReadSubnodeTree(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block);

// The subnode list of the nested tree of the subnode `nid`, searched depth-first in the tree of
// `block`. The first entry with `nid` ends the search in its block; an entry without a nested tree
// gives nothing there, and the search goes on in the trees met before it returned something.
template <class Format, class Index>
BasicSubnodeList<BlockOf<Index>> FindSubnodeSubtree(const LtpContext<Format, Index>& ctx, uint32_t nid,
                                                    const BlockOf<Index>* block);

// The data of a subnode. A data block (bit 1 of the BID clear) is read decoded; an XBLOCK or XXBLOCK
// (bit 1 set) gives its data blocks joined in order, skipping those that cannot be found or read.
// With `rowSize` above 0 (a table's row matrix) each block gives only its whole rows.
template <class Format, class Index>
std::vector<uint8_t> ReadSubnodeData(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                     int32_t rowSize);

// The ids of the data blocks listed by the XBLOCK or XXBLOCK `block`, in order; an id that cannot
// be found still takes its place. The walk of an XXBLOCK stops at the first XBLOCK it cannot read.
// Empty when `block` is not an XBLOCK or XXBLOCK.
template <class Format, class Index>
std::vector<uint64_t> DataBlockIds(const LtpContext<Format, Index>& ctx, const BlockOf<Index>& block);

} // namespace ltp
