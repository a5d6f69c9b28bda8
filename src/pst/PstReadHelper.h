#pragma once
// PstReadHelper: the reader's stateless routines that the engines, the index readers and the rest
// of the program call: block and node lookup, index release, block decoding and inflating, the page
// reader of the index walks, time conversion and the release of a FoundItem.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "FileTime.h"
#include "PstTypes.h"
#include "ndb/Index.h"

struct FoundItem;

class PstReadHelper {
public:
    // --- Block lookup: the first record stored under the id with bit 0 cleared; id 0 finds nothing.
    const BlockRef* FindBlockUnicode(const PstNodeIndex* index, uint64_t bid) const;
    const BlockRef* FindBlockAnsi(const PstNodeIndex* index, uint32_t bid) const;
    const BlockListEntry* AdvanceFindBlockUnicode(const PstIndex* index, uint64_t bid) const;
    const BlockListEntry* AdvanceFindBlockAnsi(const PstIndex* index, uint32_t bid) const;

    // --- Node lookup in a PstIndex: the first node with the NID in depth-first pre-order, or null.
    AdvanceNodeEntry* AdvanceFindNodeUnicode(const PstIndex* index, uint64_t nid) const;
    AdvanceNodeEntry* AdvanceFindNodeAnsi(const PstIndex* index, uint32_t nid) const;

    // --- Release. Each leaves its structure empty and may be called again.
    int FreeBlockTreeUnicode(BlockTree* tree) const;
    int FreeBlockTreeAnsi(BlockTree* tree) const;
    int FreeNodeTreeUnicode(NodeTree<NodeEntry>* tree) const;
    int AdvanceFreeNodeTreeUnicode(NodeTree<NodeEntry>* tree) const;
    int AdvanceFreeNodeTreeUnicode(NodeTree<AdvanceNodeEntry>* tree) const;
    int AdvanceFreeNodeTreeAnsi(NodeTree<AdvanceNodeEntry>* tree) const;
    int AdvanceFreeBlockListAnsi(PstIndex* index) const;

    // --- Block encodings. Decode in place; encoding and decoding are the same for the cyclic method.
    // Returns -1 for an empty buffer, else 0.
    int32_t DecodeBlockUnicode(std::span<uint8_t> data, CryptMethod method, uint64_t key) const;
    int32_t DecodeBlockAnsi(std::span<uint8_t> data, CryptMethod method, uint32_t key) const;
    // Returns 1 for an empty buffer, else 0. Only the low 32 bits of the key take part.
    int32_t DecodeCyclicUnicode(std::span<uint8_t> data, uint64_t key) const;
    int32_t DecodeCyclicAnsi(std::span<uint8_t> data, uint32_t key) const;

    // Inflates a zlib block (0x78 0x9C) of `cb` bytes held in `buffer`. On success the inflated
    // data replaces the block and `inflatedLength` holds its size; on failure both stay as they were.
    void InflateBlock(std::vector<uint8_t>& buffer, uint32_t cb, uint32_t& inflatedLength) const;

    // The page reader of the index walks: `cb` raw bytes at `ib`, zero-filled beyond the end of the
    // source. With `expand` it joins XBLOCK/XXBLOCK data through the index's block list; with `decode`
    // it decodes by the index's crypt method. Returns `cb` (the byte count in `buffer`).
    uint32_t AdvanceReadBlockUnicode(const PstIndex* index, uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                                     int32_t decode, uint8_t expand, const ByteSource& file, uint64_t key) const;
    uint32_t AdvanceReadBlockAnsi(const PstIndex* index, uint32_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                                  int32_t decode, uint8_t expand, const ByteSource& file, uint32_t key) const;

    // --- Compressed RTF (0x1009 and its byte count) to RTF text; empty when it is not compressed RTF.
    std::string DecompressRtf(const std::vector<uint8_t>& compressed, int32_t size) const;
    std::string AdvanceDecompressRtf(const std::vector<uint8_t>& compressed, int32_t size) const;

    // Seconds since 1970 of a FILETIME (rounded toward minus infinity, no time-zone adjustment).
    int64_t FileTimeToUnixTime(FILETIME ft) const;

    template <class Rows> int FreePropertyRows(Rows& rows) const { rows.clear(); return 1; } // property rows: release a list

    // The one way a FoundItem is released (normal scan and Advance Scan copies).
    void FreeFoundItem(FoundItem*& item) const;
    void AdvanceFreeFoundItem(FoundItem*& item) const;
};
