#pragma once
// The block reader shared by the four engine variants: reads a block by offset and size, joins the
// data blocks of an XBLOCK or XXBLOCK, inflates a compressed block and removes the block encoding.
#include <cstdint>
#include <optional>
#include <vector>

#include "ByteSource.h"
#include "PstTypes.h"
#include "ndb/Index.h"

namespace ndb {

// The decode switch of a block read.
enum DecodeMode : int32_t {
    kDecodeOff = 0,
    // Value data (bodies, attachments, subnode data, blocks joined under an XBLOCK): always decoded.
    kDecodeData = 1,
    // A heap being read (a node's own block, its heap blocks): a block that already reads as a
    // heap-on-node is taken as stored.
    kDecodeHeap = 2,
};

// Reads the block of `cb` bytes at `ib` into `buffer` (replacing what it held).
// Returns the number of data bytes in `buffer`; 0 with an empty buffer when nothing was read, and 0
// with `buffer` untouched when the block does not end before the end of the file.
// `expand` non-zero joins an XBLOCK (level 1) or XXBLOCK (level 2); the blocks under it are read with
// the block's level - 1, so data blocks are never joined again. `crcChecked` says that `ib` and `cb`
// come from a block record of `bid` whose CRC matched: it is read as it is, without a look for a
// CRC-checked copy to prefer.
template <class Format, class Index>
uint32_t ReadBlock(const ByteSource& file, const Index& index, uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                   int32_t decode, uint8_t expand, uint64_t bid, bool crcChecked = false);

// Where the block reads of `bid` take its bytes from: the copy of the block that ReadBlock prefers
// (a CRC-checked one where the index holds one). Nothing is noted on a BlockReadTrace: for reads
// ahead. Nothing when the index holds no block of that id.
struct BlockSpan {
    uint64_t ib = 0;
    uint32_t cb = 0;
};
template <class Format, class Index>
std::optional<BlockSpan> LocateBlock(const Index& index, uint64_t bid);

// Counts, while it lives, what block reads of this thread could not vouch for: blocks accepted by
// their signature alone (their CRC not matching) that the bytes were taken from, and block ids that
// were looked up and are not in the index. A read of a signature-only block takes a CRC-checked
// block of the same id instead wherever the index holds one; only the blocks without one count.
// Traces nest: the innermost one counts.
class BlockReadTrace {
public:
    BlockReadTrace();
    ~BlockReadTrace();
    BlockReadTrace(const BlockReadTrace&) = delete;
    BlockReadTrace& operator=(const BlockReadTrace&) = delete;

    size_t SignatureOnly() const { return m_signatureOnly; }
    size_t Missing() const { return m_missing; }
    // Every block read was CRC-checked and every id looked up was found.
    bool Clean() const { return m_signatureOnly == 0 && m_missing == 0; }

    // Note one such block, or one id not found, on the current trace of this thread, if any.
    static void NoteSignatureOnly();
    static void NoteMissing();

private:
    size_t m_signatureOnly = 0;
    size_t m_missing = 0;
    BlockReadTrace* m_pOuter = nullptr;
};

// The page reader of the index walks: `cb` raw bytes at `ib`, zero-filled beyond the end of the
// source (no end-of-file refusal; a length larger than the whole source gives 0 and an empty buffer).
// With `expand` it joins an XBLOCK or XXBLOCK through the index's block list as ReadBlock does; with
// `decode` it removes the index's block encoding, without the heap-on-node test and without inflating.
// Returns the number of bytes in `buffer`.
template <class Format>
uint32_t ReadPage(const ByteSource& file, const PstIndex& index, uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                  int32_t decode, uint8_t expand, uint64_t key);

} // namespace ndb
