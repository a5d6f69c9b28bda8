#include "ndb/BlockReader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_set>

#include "PstReadHelper.h"
#include "ndb/Crypt.h"
#include "ndb/Layout.h"

namespace ndb {
namespace {

constexpr int kMaxJoinLevel = 2; // an XXBLOCK over XBLOCKs

// Readers ignore the reserved bit 0 of a BID.
constexpr uint64_t kBidKeyMask = ~uint64_t{1};

// A block read stops before the end of the file (the last byte of the file is never block data);
// a page read has no such refusal and fills with zeros what lies beyond the end.
enum class ReadKind { Block, Page };

using BlockLocation = BlockSpan;

bool IsZlibStream(std::span<const uint8_t> data)
{
    return data.size() >= 2 && data[0] == 0x78 && data[1] == 0x9C;
}

bool ReadsAsHeap(std::span<const uint8_t> data)
{
    using H = HeapHeaderLayout;
    return data.size() >= 4 && data[H::ibSig] == kHeapSignature &&
           (data[H::ibClientSig] == kClientSigPropertyContext || data[H::ibClientSig] == kClientSigTableContext);
}

// A heap's first block in earnest: its signatures, and a page map inside the block whose allocation
// offsets run in order from the end of the header to the map. Bytes that carry the two signatures
// by chance seldom hold such a map too.
bool HoldsHeapPageMap(std::span<const uint8_t> data)
{
    using H = HeapHeaderLayout;
    constexpr size_t kPageMapHead = 4; // cAlloc, cFree
    if (!ReadsAsHeap(data) || data.size() < H::cbHeader)
        return false;
    const size_t ibHnpm = le::U16(&data[H::ibHnpm]);
    if (ibHnpm < H::cbHeader || ibHnpm + kPageMapHead > data.size())
        return false;
    const size_t cAlloc = le::U16(&data[ibHnpm]);
    const size_t end = ibHnpm + kPageMapHead + 2 * (cAlloc + 1); // rgibAlloc has cAlloc + 1 entries
    if (end > data.size())
        return false;
    size_t previous = H::cbHeader;
    for (size_t at = ibHnpm + kPageMapHead; at < end; at += 2) {
        const size_t ib = le::U16(&data[at]);
        if (ib < previous || ib > ibHnpm)
            return false;
        previous = ib;
    }
    return true;
}

// The level of an XBLOCK (1) or XXBLOCK (2) that may be joined under `maxLevel`; 0 for a data block.
int JoinLevel(std::span<const uint8_t> data, int maxLevel)
{
    if (maxLevel <= 0 || data.size() < kXBlockHeaderSize)
        return 0;
    const XBlockHeader header = ReadXBlockHeader(data);
    if (header.btype != kBtypeXBlock)
        return 0;
    const int level = header.cLevel;
    return level >= 1 && level <= std::min(maxLevel, kMaxJoinLevel) ? level : 0;
}

template <class Format, class Index>
class BlockReaderImpl {
public:
    BlockReaderImpl(const ByteSource& file, const Index& index, ReadKind kind)
        : m_file(file), m_index(index), m_kind(kind)
    {
    }

    uint32_t Read(uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer, int32_t decode, uint8_t expand,
                  uint64_t bid, bool crcChecked = false) const
    {
        if constexpr (std::is_same_v<Index, PstNodeIndex>) {
            if (m_kind == ReadKind::Block && !crcChecked)
                PreferCrcChecked(ib, cb, bid);
        }
        std::vector<uint8_t> data;
        if (!Fetch(ib, cb, data)) {
            if (m_kind == ReadKind::Page)
                buffer.clear();
            return 0; // a block read leaves the caller's buffer as it was
        }
        if (const int level = JoinLevel(data, expand ? kMaxJoinLevel : 0)) {
            std::unordered_set<uint64_t> visited;
            if ((bid & kBidKeyMask) != 0)
                visited.insert(bid & kBidKeyMask);
            std::vector<uint8_t> joined;
            Join(data, level, visited, joined);
            buffer = std::move(joined);
        } else {
            Transform(data, bid, decode);
            buffer = std::move(data);
        }
        return static_cast<uint32_t>(buffer.size());
    }

    // Where the reads of `bid` go, noting nothing.
    std::optional<BlockLocation> Locate(uint64_t bid) const { return Find(bid, true); }

private:
    // Reads `cb` bytes at `ib` into `out`; false when the read is refused.
    bool Fetch(uint64_t ib, uint32_t cb, std::vector<uint8_t>& out) const
    {
        const uint64_t size = m_file.Size();
        if (m_kind == ReadKind::Block) {
            if (ib >= size || cb >= size - ib) // ib + cb not below the file size, without overflow
                return false;
        } else if (cb > size) {
            return false;
        }
        out.assign(cb, 0);
        if (cb != 0 && ib < size)
            m_file.ReadAt(ib, out); // a short read leaves zeros
        return true;
    }

    // Appends the data blocks that the XBLOCK (level 1) or XXBLOCK (level 2) `xblock` lists to `out`.
    // Every block id is joined at most once across the whole join, so a cycle or a repeated id ends
    // it; levels only decrease, so the depth is at most two.
    void Join(std::span<const uint8_t> xblock, int level, std::unordered_set<uint64_t>& visited,
              std::vector<uint8_t>& out) const
    {
        const uint16_t cEnt = ReadXBlockHeader(xblock).cEnt;
        const size_t capacity = (xblock.size() - kXBlockHeaderSize) / Format::kIdSize;
        const size_t count = cEnt >= 0x8000 ? 0 : std::min<size_t>(cEnt, capacity);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = xblock.data() + kXBlockHeaderSize + i * Format::kIdSize;
            const uint64_t id = le::ReadId<typename Format::Id>(entry);
            const uint64_t key = id & kBidKeyMask;
            if (key == 0 || !visited.insert(key).second)
                break;
            const std::optional<BlockLocation> where = Find(id);
            std::vector<uint8_t> child;
            if (!where || !Fetch(where->ib, where->cb, child) || child.empty())
                break;
            if (level > 1) {
                // The entries of an XXBLOCK are XBLOCKs.
                if (JoinLevel(child, level - 1) != level - 1)
                    break;
                const size_t before = out.size();
                Join(child, level - 1, visited, out);
                if (out.size() == before)
                    break;
                continue;
            }
            // A data block under an XBLOCK is value data: never joined again, always decoded.
            Transform(child, id, kDecodeData);
            if (child.empty() || child.size() > std::numeric_limits<uint32_t>::max() - out.size())
                break;
            out.insert(out.end(), child.begin(), child.end());
        }
    }

    // Inflates or decodes a data block as the decode switch says.
    void Transform(std::vector<uint8_t>& data, uint64_t bid, int32_t decode) const
    {
        if (decode == kDecodeOff || data.empty())
            return;
        if (m_kind == ReadKind::Block) {
            if constexpr (Format::kCompressedBlocks) {
                // Only a store of 4 KB pages holds compressed blocks; elsewhere these are data bytes.
                if (m_index.bCompressedBlocks && IsZlibStream(data)) {
                    uint32_t inflated = 0;
                    m_helper.InflateBlock(data, static_cast<uint32_t>(data.size()), inflated);
                    if (inflated != 0)
                        return; // inflated data is plain
                    // Not a stream after all: encoded data may begin with these bytes by chance.
                }
            }
            if (decode == kDecodeHeap && CryptOf(m_index) != NDB_CRYPT_NONE && ReadsAsHeap(data) &&
                StoredUnencoded(data, bid))
                return;
        }
        Decode(data, bid);
    }

    // Whether a block of an encoded store that carries the heap signatures as stored is a heap stored
    // without encoding. Neither encoding leaves a heap's signature byte as it is, so an encoded block
    // that carries the signatures (a heap's later page, value data) does so by chance: it is taken as
    // stored only when it holds a heap's page map in earnest and its decoded bytes do not.
    bool StoredUnencoded(std::span<const uint8_t> stored, uint64_t bid) const
    {
        if (!HoldsHeapPageMap(stored))
            return false;
        std::vector<uint8_t> decoded(stored.begin(), stored.end());
        Decode(decoded, bid);
        return !HoldsHeapPageMap(decoded);
    }

    static CryptMethod CryptOf(const PstNodeIndex& index) { return index.crypt; }
    static CryptMethod CryptOf(const PstIndex& index) { return index.bCryptMethod; }

    // The first record of `bid` in a normal-scan index.
    const BlockRef* FirstRecord(uint64_t bid) const
        requires std::is_same_v<Index, PstNodeIndex>
    {
        const PstReadHelper helper;
        if constexpr (std::is_same_v<Format, UnicodeFormat>)
            return helper.FindBlockUnicode(&m_index, bid);
        else
            return helper.FindBlockAnsi(&m_index, static_cast<uint32_t>(bid));
    }

    // A record accepted by its signature alone gives way to a CRC-checked record of the same id;
    // without one it is read as it stands, and the read is noted unless `quiet`.
    const BlockRef* CrcCheckedOr(const BlockRef* head, const BlockRef* ref, bool quiet = false) const
        requires std::is_same_v<Index, PstNodeIndex>
    {
        if (!ref->bSignatureOnly)
            return ref;
        for (const BlockRef* r = head; r; r = m_index.NextDuplicate(r))
            if (!r->bSignatureOnly)
                return r;
        if (!quiet)
            BlockReadTrace::NoteSignatureOnly();
        return ref;
    }

    // The block at `ib` of `cb` bytes, when the index holds it under `bid`, is read from the copy
    // that CrcCheckedOr picks.
    void PreferCrcChecked(uint64_t& ib, uint32_t& cb, uint64_t bid) const
        requires std::is_same_v<Index, PstNodeIndex>
    {
        const BlockRef* head = FirstRecord(bid);
        for (const BlockRef* r = head; r; r = m_index.NextDuplicate(r)) {
            if (r->ib == ib && r->cb == cb) {
                const BlockRef* use = CrcCheckedOr(head, r);
                ib = use->ib;
                cb = use->cb;
                return;
            }
        }
    }

    // Where the reads of `bid` go; an id not found and a signature-only copy read are noted unless
    // `quiet`.
    std::optional<BlockLocation> Find(uint64_t bid, bool quiet = false) const
    {
        if constexpr (std::is_same_v<Index, PstNodeIndex>) {
            const BlockRef* head = FirstRecord(bid);
            if (head) {
                const BlockRef* ref = CrcCheckedOr(head, head, quiet);
                return BlockLocation{ref->ib, ref->cb};
            }
            if (!quiet)
                BlockReadTrace::NoteMissing();
        } else {
            const BlockListEntry* entry = std::is_same_v<Format, UnicodeFormat>
                                              ? m_helper.AdvanceFindBlockUnicode(&m_index, bid)
                                              : m_helper.AdvanceFindBlockAnsi(&m_index, static_cast<uint32_t>(bid));
            if (entry)
                return BlockLocation{entry->ib, entry->cb};
        }
        return std::nullopt;
    }

    void Decode(std::span<uint8_t> data, uint64_t bid) const
    {
        if constexpr (std::is_same_v<Index, PstNodeIndex>) {
            if (m_index.crypt == NDB_CRYPT_PERMUTE)
                CryptPermute(data, false);
            else if (m_index.crypt == NDB_CRYPT_CYCLIC) {
                if constexpr (std::is_same_v<Format, UnicodeFormat>)
                    m_helper.DecodeCyclicUnicode(data, bid);
                else
                    m_helper.DecodeCyclicAnsi(data, static_cast<uint32_t>(bid));
            }
        } else {
            if constexpr (std::is_same_v<Format, UnicodeFormat>)
                m_helper.DecodeBlockUnicode(data, m_index.bCryptMethod, bid);
            else
                m_helper.DecodeBlockAnsi(data, m_index.bCryptMethod, static_cast<uint32_t>(bid));
        }
    }

    const ByteSource& m_file;
    const Index& m_index;
    const ReadKind m_kind;
    PstReadHelper m_helper;
};

thread_local BlockReadTrace* t_pBlockReadTrace = nullptr;

} // namespace

BlockReadTrace::BlockReadTrace() : m_pOuter(t_pBlockReadTrace)
{
    t_pBlockReadTrace = this;
}

BlockReadTrace::~BlockReadTrace()
{
    t_pBlockReadTrace = m_pOuter;
}

void BlockReadTrace::NoteSignatureOnly()
{
    if (t_pBlockReadTrace)
        ++t_pBlockReadTrace->m_signatureOnly;
}

void BlockReadTrace::NoteMissing()
{
    if (t_pBlockReadTrace)
        ++t_pBlockReadTrace->m_missing;
}

template <class Format, class Index>
uint32_t ReadBlock(const ByteSource& file, const Index& index, uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                   int32_t decode, uint8_t expand, uint64_t bid, bool crcChecked)
{
    return BlockReaderImpl<Format, Index>(file, index, ReadKind::Block)
        .Read(ib, cb, buffer, decode, expand, bid, crcChecked);
}

template <class Format, class Index>
std::optional<BlockSpan> LocateBlock(const Index& index, uint64_t bid)
{
    static const MemoryByteSource kNothing({}); // a lookup reads no bytes
    return BlockReaderImpl<Format, Index>(kNothing, index, ReadKind::Block).Locate(bid);
}

template <class Format>
uint32_t ReadPage(const ByteSource& file, const PstIndex& index, uint64_t ib, uint32_t cb, std::vector<uint8_t>& buffer,
                  int32_t decode, uint8_t expand, uint64_t key)
{
    return BlockReaderImpl<Format, PstIndex>(file, index, ReadKind::Page).Read(ib, cb, buffer, decode, expand, key);
}

template uint32_t ReadBlock<AnsiFormat, PstNodeIndex>(const ByteSource&, const PstNodeIndex&, uint64_t, uint32_t,
                                                      std::vector<uint8_t>&, int32_t, uint8_t, uint64_t, bool);
template uint32_t ReadBlock<UnicodeFormat, PstNodeIndex>(const ByteSource&, const PstNodeIndex&, uint64_t, uint32_t,
                                                         std::vector<uint8_t>&, int32_t, uint8_t, uint64_t, bool);
template uint32_t ReadBlock<AnsiFormat, PstIndex>(const ByteSource&, const PstIndex&, uint64_t, uint32_t,
                                                  std::vector<uint8_t>&, int32_t, uint8_t, uint64_t, bool);
template uint32_t ReadBlock<UnicodeFormat, PstIndex>(const ByteSource&, const PstIndex&, uint64_t, uint32_t,
                                                     std::vector<uint8_t>&, int32_t, uint8_t, uint64_t, bool);
template std::optional<BlockSpan> LocateBlock<AnsiFormat, PstNodeIndex>(const PstNodeIndex&, uint64_t);
template std::optional<BlockSpan> LocateBlock<UnicodeFormat, PstNodeIndex>(const PstNodeIndex&, uint64_t);
template std::optional<BlockSpan> LocateBlock<AnsiFormat, PstIndex>(const PstIndex&, uint64_t);
template std::optional<BlockSpan> LocateBlock<UnicodeFormat, PstIndex>(const PstIndex&, uint64_t);
template uint32_t ReadPage<AnsiFormat>(const ByteSource&, const PstIndex&, uint64_t, uint32_t, std::vector<uint8_t>&,
                                       int32_t, uint8_t, uint64_t);
template uint32_t ReadPage<UnicodeFormat>(const ByteSource&, const PstIndex&, uint64_t, uint32_t,
                                          std::vector<uint8_t>&, int32_t, uint8_t, uint64_t);

} // namespace ndb
