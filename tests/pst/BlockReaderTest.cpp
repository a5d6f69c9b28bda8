/*
 * Checks how ndb::ReadBlock and PstReadHelper fetch, decode, join and inflate mailbox blocks.
 * Typed tests build a MemoryMailbox, add stored blocks that are registered in its index, and read
 * them back, so one body runs for both formats and both index kinds. Expected bytes come from
 * helpers that encode, permute, compress or concatenate known payloads. Separate tests compare the
 * two inflaters on the same streams and call the page reader directly. The last tests walk the
 * block tree of sample files, fill both index kinds from it and require the same answer through
 * each.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "PstFixture.h"
#include "PstReadHelper.h"
#include "TestData.h"
#include "ndb/BlockReader.h"
#include "ndb/Crypt.h"
#include "ndb/Inflate.h"
#include "ndb/Layout.h"

namespace {

using Buffer = std::vector<uint8_t>;

// 0xA00000 is 10 * 1024 * 1024 = 10485760 bytes. An output of exactly this size still inflates and
// one byte more is refused, so the tests use both the cap and the cap plus one.
constexpr uint32_t kInflateCap = 0xA00000;

// Writes low byte first, so 0x1234 becomes 34 12. There is no bounds check: b must already hold at
// + 2 bytes.
void Put16(Buffer& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

using pstfixture::PutLe;

// Deterministic block content that starts neither like an XBLOCK nor like a zlib stream.
Buffer Payload(int n, size_t size)
{
    Buffer b(size);
    // The sum is cut to a byte. Payload(1, ...) starts at 0x20 + 37 = 0x45 and goes on with 0x52,
    // 0x5F. Since 13 is odd the pattern repeats only after 256 bytes, so a shifted or shortened
    // read shows up in a comparison.
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(0x20 + n * 37 + i * 13);
    return b;
}

// Builds the result a join should give: the decoded parts in order, with no gap or padding between
// them.
Buffer Concat(std::initializer_list<Buffer> parts)
{
    Buffer out;
    for (const Buffer& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The stored form of `plain` under `crypt`, so that decoding gives `plain` back.
Buffer Encoded(Buffer plain, CryptMethod crypt, uint64_t bid)
{
    // `plain` is a copy, so the caller keeps the decoded bytes for its expectation. The cyclic key
    // is the low 32 bits of the block id, so a block must be added under the same id it was
    // encoded with. NDB_CRYPT_NONE falls through and returns the bytes unchanged.
    if (crypt == NDB_CRYPT_PERMUTE)
        ndb::CryptPermute(plain, true);
    else if (crypt == NDB_CRYPT_CYCLIC)
        ndb::CryptCyclic(plain, static_cast<uint32_t>(bid));
    return plain;
}

// Mostly used on bytes that were never encoded: it gives what the reader returns when it decodes
// such a block anyway, which is how the tests tell "decoded" from "taken as stored".
Buffer PermuteDecoded(Buffer stored)
{
    ndb::CryptPermute(stored, false);
    return stored;
}

Buffer Compress(const Buffer& plain)
{
    // compressBound gives the worst-case size, and compress2 then sets `size` to the bytes really
    // written, to which the buffer is cut. Level 6 yields the 0x78 0x9C header that the compressed
    // block tests rely on.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Buffer out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// Block ids: data blocks have bit 1 clear, XBLOCKs and XXBLOCKs have it set.
constexpr uint64_t DataId(int n)
{
    // Steps of 4 leave the two lowest bits alone: DataId(3) is 0x100C with bit 1 clear, while
    // InternalId(1) is 0x2006 with bit 1 set. Changing the step or the bases could turn one kind
    // into the other.
    return 0x1000 + 4 * static_cast<uint64_t>(n);
}
constexpr uint64_t InternalId(int n)
{
    return 0x2002 + 4 * static_cast<uint64_t>(n);
}

// Builds a block list: type byte, level, 16-bit count, four bytes left zero, then the ids from
// offset 8. With 8-byte ids, two entries make 8 + 2 * 8 = 24 bytes. The zero bytes are where
// CheckRealFile finds the total length, so the joins expected here cannot depend on that field.
// Passing cEnt makes the header claim a count other than the number of ids present.
template <class Format>
Buffer XBlock(uint8_t level, const std::vector<uint64_t>& ids, std::optional<uint16_t> cEnt = std::nullopt)
{
    Buffer b(8 + ids.size() * Format::kIdSize);
    b[0] = 0x01;
    b[1] = level;
    Put16(b, 2, cEnt.value_or(static_cast<uint16_t>(ids.size())));
    for (size_t i = 0; i < ids.size(); ++i)
        PutLe(b, 8 + i * Format::kIdSize, ids[i], Format::kIdSize);
    return b;
}

using pstfixture::Variant;

// A mailbox in memory: blocks one after another (64-byte aligned, as in a file), known to an index
// of the variant's kind, and followed by some trailing bytes unless the last block must end the file.
template <class V>
class MemoryMailbox {
public:
    using Format = typename V::Format;
    using Index = typename V::Index;

    // `pages4k`: the store has 4 KB pages, whose blocks may be compressed.
    explicit MemoryMailbox(CryptMethod crypt, bool pages4k = false)
    {
        // 64 filler bytes come first, so no block lies at offset 0 and the first one starts
        // aligned.
        m_bytes.assign(64, 0xCC);
        // The two index kinds name the method field differently. The branch has to be `if
        // constexpr`, because the other branch would not compile for the given index.
        if constexpr (std::is_same_v<Index, PstNodeIndex>)
            index.crypt = crypt;
        else
            index.bCryptMethod = crypt;
        index.bCompressedBlocks = pages4k;
    }

    // Stores the bytes as given, without encoding them, and registers them under `bid`. The
    // padding after each block keeps the next offset a multiple of 64: 300 bytes at offset 64 end
    // at 364 and the file grows to 384. The entry keeps the unpadded length of 300. An empty block
    // adds no bytes, so the next block shares its offset.
    BlockListEntry Add(uint64_t bid, const Buffer& stored)
    {
        const BlockListEntry e{bid, m_bytes.size(), static_cast<uint32_t>(stored.size())};
        m_bytes.insert(m_bytes.end(), stored.begin(), stored.end());
        m_bytes.resize((m_bytes.size() + 63) / 64 * 64, 0xCC);
        if constexpr (std::is_same_v<Index, PstNodeIndex>)
            index.InsertBlock(BlockRef{e.bid, e.ib, e.cb});
        else
            index.blocks.Append(e);
        return e;
    }

    // The last block of the file: it ends exactly at the end of the file.
    BlockListEntry AddLast(uint64_t bid, const Buffer& stored)
    {
        // Add pads to 64 bytes, and the resize takes that padding off again. No block may be added
        // afterwards: it would no longer start aligned, and this one would no longer end the file.
        BlockListEntry e = Add(bid, stored);
        m_bytes.resize(e.ib + e.cb);
        m_ended = true;
        return e;
    }

    // Returns a snapshot, so blocks added later are not in it. Unless AddLast was used, 64 more
    // bytes follow. Without them a last block whose length is a multiple of 64 would end exactly
    // at the end of the file, and the reader refuses such blocks.
    MemoryByteSource Source() const
    {
        Buffer bytes = m_bytes;
        if (!m_ended)
            bytes.resize(bytes.size() + 64, 0xCC);
        return MemoryByteSource(std::move(bytes));
    }

    // Builds a new source for each call, so a test may go on adding blocks between reads. The
    // entry's id goes along because cyclic decoding needs it.
    uint32_t Read(const BlockListEntry& e, Buffer& out, int32_t decode = ndb::kDecodeHeap, uint8_t expand = 1) const
    {
        const MemoryByteSource src = Source();
        return ndb::ReadBlock<Format, Index>(src, index, e.ib, e.cb, out, decode, expand, e.bid);
    }

    Buffer Read(const BlockListEntry& e, int32_t decode = ndb::kDecodeHeap, uint8_t expand = 1) const
    {
        // The two marker bytes must be gone after the read. A result of no bytes therefore passes
        // only if the reader returns 0 and also empties the buffer. A refused top block leaves the
        // buffer alone, so it fails the length check below; such reads are tested with
        // ndb::ReadBlock directly.
        Buffer out{0x55, 0x55};
        const uint32_t n = Read(e, out, decode, expand);
        EXPECT_EQ(n, out.size());
        return out;
    }

    // Public so that a test can hand the filled index to another reader, as
    // JoinsThroughTheBlockList does.
    Index index;

private:
    Buffer m_bytes;
    bool m_ended = false;
};

// Has no state of its own. The type parameter picks the id format and the index kind, and each
// test builds its mailboxes itself.
template <class V>
class BlockReaderTest : public ::testing::Test {};

using Variants = ::testing::Types<Variant<AnsiFormat, PstNodeIndex>, Variant<UnicodeFormat, PstNodeIndex>,
                                  Variant<AnsiFormat, PstIndex>, Variant<UnicodeFormat, PstIndex>>;
TYPED_TEST_SUITE(BlockReaderTest, Variants);

TYPED_TEST(BlockReaderTest, PlainBlockIsDecodedByTheIndexMethod)
{
    // The id 0x12345678 has bit 1 clear, so the block is data and asking for expansion changes
    // nothing. With decoding off the stored bytes must come back, whatever the index says.
    for (const CryptMethod crypt : {NDB_CRYPT_NONE, NDB_CRYPT_PERMUTE, NDB_CRYPT_CYCLIC}) {
        MemoryMailbox<TypeParam> m(crypt);
        const Buffer plain = Payload(1, 300);
        const Buffer stored = Encoded(plain, crypt, 0x12345678);
        const BlockListEntry e = m.Add(0x12345678, stored);
        EXPECT_EQ(m.Read(e, ndb::kDecodeData, 0), plain) << int(crypt);
        EXPECT_EQ(m.Read(e, ndb::kDecodeHeap, 1), plain) << int(crypt);
        EXPECT_EQ(m.Read(e, ndb::kDecodeOff, 0), stored) << int(crypt);
    }
}

// The first block of a small heap: its header, one allocation of 8 bytes and the page map after it.
Buffer SmallHeap(uint8_t clientSig)
{
    // 28 bytes in all: 12 of header, the allocation at 12 to 19, and the page map at 20 to 27. The
    // first field holds 20, the offset of that map.
    Buffer b(28, 0);
    Put16(b, 0, 20); // ibHnpm
    b[2] = 0xEC;
    b[3] = clientSig;
    PutLe(b, 4, 0x20, 4); // hidUserRoot
    for (size_t i = 12; i < 20; ++i)
        b[i] = static_cast<uint8_t>(0xA0 + i);
    // One allocation needs two offsets, its start and the end of the last one: 20 - 12 = 8 bytes.
    Put16(b, 20, 1);  // cAlloc
    Put16(b, 22, 0);  // cFree
    Put16(b, 24, 12); // rgibAlloc
    Put16(b, 26, 20);
    return b;
}

TYPED_TEST(BlockReaderTest, HeapShortcutOnlyWhenReadingAHeap)
{
    struct Case {
        uint8_t bSig;
        uint8_t bClientSig;
        int32_t decode;
        bool asStored;
    };
    // In heap mode, 0xEC followed by 0xBC or 0x7C is returned as stored. Client signature 0xB5, a
    // first signature other than 0xEC, or data mode all lead to ordinary decoding.
    const Case cases[] = {
        {0xEC, 0xBC, ndb::kDecodeHeap, true},  {0xEC, 0x7C, ndb::kDecodeHeap, true},
        {0xEC, 0xB5, ndb::kDecodeHeap, false}, {0xEC, 0xBC, ndb::kDecodeData, false},
        {0xEC, 0x7C, ndb::kDecodeData, false}, {0xED, 0xBC, ndb::kDecodeHeap, false},
    };
    for (const Case& c : cases) {
        MemoryMailbox<TypeParam> m(NDB_CRYPT_PERMUTE);
        Buffer stored = SmallHeap(c.bClientSig);
        stored[2] = c.bSig;
        const BlockListEntry e = m.Add(DataId(1), stored);
        // The heap is never encoded here, so a reader that does decode it gives the permuted
        // bytes. That makes the two outcomes easy to tell apart.
        EXPECT_EQ(m.Read(e, c.decode, 0), c.asStored ? stored : PermuteDecoded(stored))
            << std::hex << int(c.bSig) << " " << int(c.bClientSig) << " mode " << c.decode;
    }
}

// The bytes the reader should give for `stored` under `crypt` (the cyclic encoding is its own inverse).
Buffer DecodedForm(Buffer stored, CryptMethod crypt, uint64_t bid)
{
    return crypt == NDB_CRYPT_PERMUTE ? PermuteDecoded(std::move(stored)) : Encoded(std::move(stored), crypt, bid);
}

// Encoded data whose stored bytes carry the heap signatures by chance: a heap's later page (no
// signature of its own) whose third and fourth bytes encode to 0xEC 0xBC.
Buffer ChanceSignatures(CryptMethod crypt, uint64_t bid)
{
    Buffer page = SmallHeap(0xBC);
    Put16(page, 0, 20); // a later page: ibHnpm, then allocations from byte 2
    Buffer stored = Encoded(page, crypt, bid);
    // The signatures are written after encoding, so decoding does not give the original page back
    // at these two bytes. The expectation must come from DecodedForm of the stored bytes, not from
    // `page`.
    stored[2] = 0xEC;
    stored[3] = 0xBC;
    return stored;
}

// A heap stored unencoded in an encoded store is taken as it is; an encoded block whose stored bytes
// carry the heap signatures by chance is decoded all the same. (Neither encoding can leave a heap's
// own signature byte 0xEC as it is, so only other blocks read as heaps can look stored.)
TYPED_TEST(BlockReaderTest, HeapShortcutNeverTakesAnEncodedBlockAsStored)
{
    const Buffer heap = SmallHeap(0xBC), table = SmallHeap(0x7C);
    struct Case {
        const char* name;
        CryptMethod crypt;
        Buffer stored;
        Buffer expected;
    };
    const uint64_t bid = DataId(3);
    // The plain heaps and the two chance pages show the same kind of signature bytes but need
    // opposite treatment, so a reader that looks only at bytes 2 and 3 cannot pass all the cases.
    const Case cases[] = {
        {"plain heap, cyclic store", NDB_CRYPT_CYCLIC, heap, heap},
        {"plain table heap, permute store", NDB_CRYPT_PERMUTE, table, table},
        {"plain heap, unencoded store", NDB_CRYPT_NONE, heap, heap},
        {"permuted heap", NDB_CRYPT_PERMUTE, Encoded(table, NDB_CRYPT_PERMUTE, bid), table},
        {"cyclic heap", NDB_CRYPT_CYCLIC, Encoded(heap, NDB_CRYPT_CYCLIC, bid), heap},
        {"permuted page with the signatures by chance", NDB_CRYPT_PERMUTE, ChanceSignatures(NDB_CRYPT_PERMUTE, bid),
         DecodedForm(ChanceSignatures(NDB_CRYPT_PERMUTE, bid), NDB_CRYPT_PERMUTE, bid)},
        {"cyclic page with the signatures by chance", NDB_CRYPT_CYCLIC, ChanceSignatures(NDB_CRYPT_CYCLIC, bid),
         DecodedForm(ChanceSignatures(NDB_CRYPT_CYCLIC, bid), NDB_CRYPT_CYCLIC, bid)},
    };
    for (const Case& c : cases) {
        MemoryMailbox<TypeParam> m(c.crypt);
        const BlockListEntry e = m.Add(bid, c.stored);
        EXPECT_EQ(m.Read(e, ndb::kDecodeHeap, 0), c.expected) << c.name;
    }
}

TYPED_TEST(BlockReaderTest, JoinsOfXBlocksAndXXBlocks)
{
    using Format = typename TypeParam::Format;
    using Box = MemoryMailbox<TypeParam>;
    // Data blocks go in encoded and block lists go in plain, so the expected results also show
    // that the reader decodes the first and takes the second as they are.
    constexpr CryptMethod kCrypt = NDB_CRYPT_PERMUTE;
    const Buffer p0 = Payload(10, 100), p1 = Payload(11, 4000), p2 = Payload(12, 5), p3 = Payload(13, 700);

    // Stores data blocks D0..D3 (encoded) and returns the block to read with the expected result.
    auto addData = [&](Box& m) {
        // Each block is encoded and added under its own id. Cases may add further blocks but must
        // not reuse ids 0 to 3 for data.
        m.Add(DataId(0), Encoded(p0, kCrypt, DataId(0)));
        m.Add(DataId(1), Encoded(p1, kCrypt, DataId(1)));
        m.Add(DataId(2), Encoded(p2, kCrypt, DataId(2)));
        m.Add(DataId(3), Encoded(p3, kCrypt, DataId(3)));
    };
    // Bit 1 is clear, so it looks like a data id, but no case adds a block under it.
    const uint64_t unknownId = 0xDEAD00;
    // 40 bytes with heap signatures, later stored without encoding, to see whether a joined block
    // gets the heap shortcut.
    Buffer heapLike = Payload(14, 40);
    heapLike[2] = 0xEC;
    heapLike[3] = 0xBC;

    struct Case {
        const char* name;
        std::function<BlockListEntry(Box&)> build;
        Buffer expected;
    };
    // The common rule is that a join keeps what it has so far and stops at the first entry it
    // cannot use; later entries are not tried. A count of 0x8001 is -32767 as a signed 16-bit
    // number and gives no entries.
    const std::vector<Case> cases = {
        {"data blocks in order, short tail joined",
         [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(1), DataId(2)})); },
         Concat({p0, p1, p2})},
        {"xxblock joins its xblocks in order",
         [&](Box& m) {
             // The order of the ids decides the result, not the order in the file: 100 + 4000 + 5
             // + 700 = 4805 bytes.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0), DataId(1)}));
             m.Add(InternalId(2), XBlock<Format>(1, {DataId(2), DataId(3)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(1), InternalId(2)}));
         },
         Concat({p0, p1, p2, p3})},
        {"cEnt 0", [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {})); }, Buffer{}},
        {"unknown second id keeps the first block",
         [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), unknownId, DataId(1)})); }, p0},
        {"unknown first id", [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {unknownId})); }, Buffer{}},
        {"self-referencing xblock",
         [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), InternalId(0), DataId(1)})); }, p0},
        {"cycle back to the xxblock",
         [&](Box& m) {
             // The XXBLOCK leads here, D0 is joined, and the next id points back to the XXBLOCK.
             // The join ends there, so D1 is left out although it is valid.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0), InternalId(0), DataId(1)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(1)}));
         },
         p0},
        {"repeated id ends the join",
         [&](Box& m) {
             // The second D0 is not just skipped: it ends the join, so D2 is missing from the
             // result although it was not used before.
             return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(1), DataId(0), DataId(2)}));
         },
         Concat({p0, p1})},
        {"repeated xblock under an xxblock",
         [&](Box& m) {
             // Repeats are noticed across XBLOCKs too. D0 comes in through the first, so its
             // second mention under the next one adds nothing, and neither does the first XBLOCK
             // when it is listed again.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0)}));
             m.Add(InternalId(2), XBlock<Format>(1, {DataId(1), DataId(0)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(1), InternalId(2), InternalId(1)}));
         },
         Concat({p0, p1})},
        {"cEnt above what the block holds",
         [&](Box& m) {
             // The count of 1000 must be cut to what the block's own length holds: with 8-byte
             // ids, (24 - 8) / 8 = 2.
             const BlockListEntry x = m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(1)}, uint16_t{1000}));
             // Ids of a further block right behind it in the file must not be taken.
             Buffer tail(64);
             PutLe(tail, 0, DataId(2), Format::kIdSize);
             m.Add(DataId(9), tail);
             return x;
         },
         Concat({p0, p1})},
        {"negative cEnt counts as none",
         [&](Box& m) { return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0)}, uint16_t{0x8001})); }, Buffer{}},
        {"data block under an xblock is not joined again",
         [&](Box& m) {
             // Once decoded, the bytes are a valid XBLOCK naming D1, but the id has bit 1 clear.
             // They are joined as plain content and D1 is not followed.
             m.Add(DataId(5), Encoded(XBlock<Format>(1, {DataId(1)}), kCrypt, DataId(5)));
             return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(5)}));
         },
         Concat({p0, XBlock<Format>(1, {DataId(1)})})},
        {"joined block that reads as a heap is still decoded",
         [&](Box& m) {
             // The top-level read may use heap mode, but that mode does not reach the joined
             // entries, so these unencoded bytes are decoded like any other data.
             m.Add(DataId(6), heapLike);
             return m.Add(InternalId(0), XBlock<Format>(1, {DataId(6)}));
         },
         PermuteDecoded(heapLike)},
        {"xxblock entry that is a data block ends the join",
         [&](Box& m) {
             // D2 stands where an XBLOCK id is expected. It is not joined, and the XBLOCK after
             // it, with D3, is not reached.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0), DataId(1)}));
             m.Add(InternalId(2), XBlock<Format>(1, {DataId(3)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(1), DataId(2), InternalId(2)}));
         },
         Concat({p0, p1})},
        {"xxblock under an xxblock is not joined",
         [&](Box& m) {
             // Nesting goes no deeper than two levels. The inner level 2 block is refused even
             // though the XBLOCK below it is fine, so nothing is joined.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0)}));
             m.Add(InternalId(2), XBlock<Format>(2, {InternalId(1)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(2)}));
         },
         Buffer{}},
        {"xblock under an xblock is data",
         [&](Box& m) {
             // Entries of a level 1 block are taken as data even if their id has bit 1 set. The
             // inner list was stored plain, so decoding it gives the permuted bytes expected
             // below.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(1)}));
             return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), InternalId(1)}));
         },
         Concat({p0, PermuteDecoded(XBlock<Format>(1, {DataId(1)}))})},
        {"xxblock: an empty xblock ends the join",
         [&](Box& m) {
             // The middle XBLOCK has only an unknown id and gives no bytes. That ends the whole
             // join, so the third XBLOCK and its D1 are not used.
             m.Add(InternalId(1), XBlock<Format>(1, {DataId(0)}));
             m.Add(InternalId(2), XBlock<Format>(1, {unknownId}));
             m.Add(InternalId(3), XBlock<Format>(1, {DataId(1)}));
             return m.Add(InternalId(0), XBlock<Format>(2, {InternalId(1), InternalId(2), InternalId(3)}));
         },
         p0},
        {"entry that ends at the end of the file ends the join",
         [&](Box& m) {
             // The list has to be added before its entry, since AddLast must be the last call. Ids
             // are looked up only when reading, so naming DataId(7) early does no harm.
             const BlockListEntry x = m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(7)}));
             m.AddLast(DataId(7), Payload(15, 64));
             return x;
         },
         p0},
        {"zero-length entry ends the join",
         [&](Box& m) {
             // The block is known to the index but has length 0, and it stops the join just like
             // an unknown id, so D1 is missing.
             m.Add(DataId(8), Buffer{});
             return m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(8), DataId(1)}));
         },
         p0},
    };
    for (const Case& c : cases) {
        // A fresh mailbox for each case, because the cases reuse the same internal ids for
        // different blocks.
        Box m(kCrypt);
        addData(m);
        const BlockListEntry top = c.build(m);
        // Both modes must give the same bytes: the mode affects how a single block is read, not
        // how joined entries are decoded.
        EXPECT_EQ(m.Read(top, ndb::kDecodeHeap, 1), c.expected) << c.name;
        EXPECT_EQ(m.Read(top, ndb::kDecodeData, 1), c.expected) << c.name;
    }
}

TYPED_TEST(BlockReaderTest, OnlyLevelsOneAndTwoAreJoinedAndOnlyWithExpansion)
{
    using Format = typename TypeParam::Format;
    // With any of these levels the block is not a list. It is read as ordinary data and therefore
    // decoded, although it was stored plain.
    for (const uint8_t level : {uint8_t{0}, uint8_t{3}, uint8_t{6}}) {
        MemoryMailbox<TypeParam> m(NDB_CRYPT_PERMUTE);
        m.Add(DataId(0), Encoded(Payload(1, 50), NDB_CRYPT_PERMUTE, DataId(0)));
        const Buffer stored = XBlock<Format>(level, {DataId(0)});
        const BlockListEntry x = m.Add(InternalId(0), stored);
        EXPECT_EQ(m.Read(x, ndb::kDecodeData, 1), PermuteDecoded(stored)) << int(level);
    }
    // One level 1 block read three ways. Without expansion its own bytes come back, stored or
    // decoded by mode; with expansion the data it lists comes back instead.
    MemoryMailbox<TypeParam> m(NDB_CRYPT_PERMUTE);
    m.Add(DataId(0), Encoded(Payload(1, 50), NDB_CRYPT_PERMUTE, DataId(0)));
    const Buffer stored = XBlock<Format>(1, {DataId(0)});
    const BlockListEntry x = m.Add(InternalId(0), stored);
    EXPECT_EQ(m.Read(x, ndb::kDecodeOff, 0), stored);
    EXPECT_EQ(m.Read(x, ndb::kDecodeData, 0), PermuteDecoded(stored));
    EXPECT_EQ(m.Read(x, ndb::kDecodeOff, 1), Payload(1, 50)); // joined blocks are always decoded
}

TYPED_TEST(BlockReaderTest, RefusesBlocksThatDoNotEndBeforeTheEndOfTheFile)
{
    using Format = typename TypeParam::Format;
    using Index = typename TypeParam::Index;
    const MemoryByteSource src(Payload(3, 1000));
    const Index index{};
    struct Case {
        uint64_t ib;
        uint32_t cb;
        bool refused;
    };
    // A range is accepted only if ib + cb is below the file size of 1000: 989 + 10 = 999 passes
    // and 990 + 10 = 1000 does not. A zero length follows the same rule, so offset 999 passes and
    // 1000 fails. The last two sums would both wrap to 0x10 and look valid if the check simply
    // added the numbers in too narrow a type.
    const Case cases[] = {
        {990, 10, true},   // last byte is the last byte of the file
        {989, 10, false},  // ends one byte before
        {0, 1000, true},   {0, 999, false},
        {1000, 0, true},   {2000, 4, true},
        {999, 0, false},   // nothing to read, not refused
        {5, 0xFFFFFFFFu, true},
        {0xFFFFFFFFFFFFFFF0ull, 0x20, true}, // would wrap around in 64 bits
        {0xFFFFFFF0ull, 0x20, true},         // would wrap around in 32 bits
    };
    for (const Case& c : cases) {
        // The three bytes show that a refused read leaves the caller's buffer untouched. An
        // accepted read replaces it, even when the length is 0.
        Buffer buffer{9, 9, 9};
        const uint32_t n =
            ndb::ReadBlock<Format, Index>(src, index, c.ib, c.cb, buffer, ndb::kDecodeData, 1, DataId(0));
        if (c.refused) {
            EXPECT_EQ(n, 0u) << c.ib << "+" << c.cb;
            EXPECT_EQ(buffer, (Buffer{9, 9, 9})) << c.ib << "+" << c.cb;
        } else {
            EXPECT_EQ(n, c.cb);
            EXPECT_EQ(buffer.size(), c.cb);
        }
    }
}

// A zlib stream is a compressed block only in a Unicode store of 4 KB pages; in a store of 512-byte
// pages (ANSI or Unicode) the same bytes are block data like any other, also unencoded.
TYPED_TEST(BlockReaderTest, CompressedBlocksAreInflatedInStoresOf4kPagesOnly)
{
    using Format = typename TypeParam::Format;
    Buffer page = Payload(4, 4096);
    page[2] = 0xEC;
    page[3] = 0xBC;
    const Buffer compressed = Compress(page);
    // The reader has to recognise the stream by its start, so the test stops here if zlib ever
    // writes another header.
    ASSERT_EQ(compressed[0], 0x78);
    ASSERT_EQ(compressed[1], 0x9C);

    for (const bool pages4k : {false, true}) {
        for (const CryptMethod crypt : {NDB_CRYPT_NONE, NDB_CRYPT_PERMUTE}) {
            SCOPED_TRACE(std::string(pages4k ? "4 KB pages" : "512-byte pages") + ", crypt " + std::to_string(crypt));
            // Both conditions are needed: a format that knows compressed blocks and an index that
            // marks the store as having 4 KB pages.
            const bool inflates = Format::kCompressedBlocks && pages4k;
            MemoryMailbox<TypeParam> m(crypt, pages4k);
            const BlockListEntry e = m.Add(DataId(0), compressed);
            // What the reader should give when it does not inflate: the compressed bytes, run
            // through the permute decoding if the store uses it.
            Buffer asOrdinary = compressed;
            if (crypt == NDB_CRYPT_PERMUTE)
                asOrdinary = PermuteDecoded(compressed);
            for (const int32_t mode : {ndb::kDecodeData, ndb::kDecodeHeap})
                EXPECT_EQ(m.Read(e, mode, 0), inflates ? page : asOrdinary) << "mode " << mode; // inflated: not decoded
            // With decoding off there is no inflating either, even in a store of 4 KB pages.
            EXPECT_EQ(m.Read(e, ndb::kDecodeOff, 0), compressed);

            // Compressed data blocks under an XBLOCK.
            const Buffer tail = Payload(5, 10);
            // The tail is stored uncompressed and encoded, so one join mixes both kinds. It must
            // directly follow the inflated page, whose 4096 bytes differ from the stored length in
            // the index.
            m.Add(DataId(1), Encoded(tail, crypt, DataId(1)));
            const BlockListEntry x = m.Add(InternalId(0), XBlock<Format>(1, {DataId(0), DataId(1)}));
            EXPECT_EQ(m.Read(x), Concat({inflates ? page : asOrdinary, tail}));
        }
    }
}

TYPED_TEST(BlockReaderTest, BlocksThatDoNotInflateAreReadAsOrdinaryBlocks)
{
    // The fixed seed gives the same garbage on every run.
    std::mt19937 rng(5);
    Buffer garbage(300);
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>(rng());
    // With the zlib header in front the block looks compressed, so the failure comes while
    // inflating and not from the first look at the block.
    garbage[0] = 0x78;
    garbage[1] = 0x9C;
    Buffer truncated = Compress(Payload(6, 5000));
    truncated.resize(truncated.size() / 2);
    // A valid stream that is refused only for its output size, one byte over the cap.
    const Buffer tooLarge = Compress(Buffer(kInflateCap + 1, 0));

    struct Case {
        const char* name;
        Buffer stored;
    };
    const Case cases[] = {{"garbage", garbage}, {"truncated stream", truncated}, {"inflates past 10 MiB", tooLarge}};
    for (const Case& c : cases) {
        // The store is marked as having 4 KB pages; otherwise inflating would not be tried at all.
        MemoryMailbox<TypeParam> m(NDB_CRYPT_PERMUTE, true);
        const BlockListEntry e = m.Add(DataId(0), c.stored);
        const Buffer got = m.Read(e, ndb::kDecodeData, 0);
        EXPECT_EQ(got.size(), c.stored.size()) << c.name;
        // The fallback has to start from the stored bytes. Any output made before the failure must
        // not appear in the result.
        EXPECT_EQ(got, PermuteDecoded(c.stored)) << c.name;
    }
}

TEST(InflateBlock, BoundedByTenMebibytes)
{
    const PstReadHelper helper;
    {
        // InflateBlock works in place: on success the buffer holds the output and `length` its
        // size. On failure `length` is 0 and the buffer keeps the compressed bytes, as the next
        // two blocks check.
        Buffer buffer = Compress(Buffer(kInflateCap, 0x41));
        uint32_t length = 0;
        helper.InflateBlock(buffer, static_cast<uint32_t>(buffer.size()), length);
        EXPECT_EQ(length, kInflateCap);
        EXPECT_EQ(buffer, Buffer(kInflateCap, 0x41));
    }
    {
        const Buffer stored = Compress(Buffer(kInflateCap + 1, 0x41));
        Buffer buffer = stored;
        uint32_t length = 0;
        helper.InflateBlock(buffer, static_cast<uint32_t>(buffer.size()), length);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer, stored);
    }
    {
        // The input is limited to the block size given.
        const Buffer stored = Compress(Payload(7, 3000));
        Buffer buffer = stored;
        uint32_t length = 0;
        // A zlib stream ends with a four-byte checksum, so this size cuts off exactly that. The
        // rest is still in the buffer but must not be read. The second call then succeeds on the
        // same buffer, which shows the failed one did not change it.
        helper.InflateBlock(buffer, static_cast<uint32_t>(stored.size() - 4), length);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer, stored);
        helper.InflateBlock(buffer, static_cast<uint32_t>(stored.size()), length);
        EXPECT_EQ(length, 3000u);
        EXPECT_EQ(buffer, Payload(7, 3000));
    }
}

// Both inflaters give the same answer on every stream, and the block reader's inflate gives it too,
// whichever of them decided.
TEST(InflateBlock, LibdeflateAndZlibAgree)
{
    // Both helpers take copies, so `compressedText` can be reused by several cases.
    const auto withTail = [](Buffer b, Buffer tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const auto damaged = [](Buffer b, size_t at) {
        // XOR with a nonzero value changes the byte whatever it was, so the damage is certain.
        b[at] ^= 0x5A;
        return b;
    };
    std::mt19937 random(17);
    Buffer noise(8192);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    const Buffer text = Payload(3, 3000);
    const Buffer compressedText = Compress(text);
    Buffer presetDictionary = Compress(text);
    presetDictionary[1] = 0xBB; // FDICT set, header check still valid (0x78BB % 31 == 0)
    struct Case {
        const char* name;
        Buffer stream;
        std::optional<Buffer> plain; // nullopt: neither inflates it
    };
    // Bytes after the end of a stream are ignored, but a missing or wrong checksum refuses it. An
    // empty output comes from a valid stream and still counts as not inflated, which fits
    // InflateBlock, where a length of 0 means failure.
    const std::vector<Case> cases = {
        {"text", Compress(text), text},
        {"random bytes (stored blocks)", Compress(noise), noise},
        {"larger than a block", Compress(Payload(5, 300000)), Payload(5, 300000)},
        {"exactly the cap", Compress(Buffer(kInflateCap, 0x41)), Buffer(kInflateCap, 0x41)},
        {"one byte over the cap", Compress(Buffer(kInflateCap + 1, 0x41)), std::nullopt},
        {"bytes after the stream", withTail(Compress(text), Buffer(40, 0xEE)), text},
        {"truncated checksum", Buffer(compressedText.begin(), compressedText.end() - 2), std::nullopt},
        {"wrong checksum", damaged(compressedText, compressedText.size() - 1), std::nullopt},
        {"damaged deflate data", damaged(Compress(noise), 40), std::nullopt},
        {"preset dictionary", presetDictionary, std::nullopt},
        {"empty output", Compress(Buffer{}), std::nullopt},
        {"header only", Buffer{0x78, 0x9C}, std::nullopt},
    };
    const PstReadHelper helper;
    for (const Case& c : cases) {
        Buffer fast, slow;
        // Each inflater is called by itself, so a difference between them is seen even where the
        // combined path below would hide it.
        const bool fastOk = ndb::InflateFast(c.stream, fast);
        const bool slowOk = ndb::InflateWithZlib(c.stream, slow);
        EXPECT_EQ(fastOk, c.plain.has_value()) << c.name;
        EXPECT_EQ(slowOk, c.plain.has_value()) << c.name;
        // InflateBlock overwrites its input, so it gets a copy and the original stream stays
        // available for the comparison on failure.
        Buffer buffer = c.stream;
        uint32_t length = 0;
        helper.InflateBlock(buffer, static_cast<uint32_t>(buffer.size()), length);
        if (c.plain) {
            EXPECT_TRUE(fast == *c.plain && slow == *c.plain) << c.name;
            EXPECT_EQ(length, c.plain->size()) << c.name;
            EXPECT_TRUE(buffer == *c.plain) << c.name;
        } else {
            EXPECT_EQ(length, 0u) << c.name;
            EXPECT_TRUE(buffer == c.stream) << c.name;
        }
    }
}

TEST(PageReader, ReadsRawBytesZeroFilledPastTheEnd)
{
    const PstReadHelper helper;
    const Buffer content = Payload(8, 1000);
    const MemoryByteSource src(content);
    PstIndex index;
    index.bCryptMethod = NDB_CRYPT_PERMUTE;

    Buffer buffer;
    // 488 + 512 = 1000, so the page ends with the last byte of the file. ndb::ReadBlock would
    // refuse that range, but the page reader returns it in full. The bytes are raw although the
    // index says permute, because decoding is switched off in the call.
    EXPECT_EQ(helper.AdvanceReadBlockUnicode(&index, 488, 512, buffer, 0, 0, src, 0), 512u);
    Buffer expected(content.begin() + 488, content.end());
    expected.resize(512, 0);
    EXPECT_EQ(buffer, expected);

    EXPECT_EQ(helper.AdvanceReadBlockAnsi(&index, 0, 1000, buffer, 0, 0, src, 0), 1000u); // no end-of-file refusal
    EXPECT_EQ(buffer, content);

    // The same index with decoding switched on: now the method set in the index is applied.
    EXPECT_EQ(helper.AdvanceReadBlockAnsi(&index, 0, 16, buffer, 1, 0, src, 0), 16u);
    EXPECT_EQ(buffer, PermuteDecoded(Buffer(content.begin(), content.begin() + 16)));

    // A length that no file of this size could hold.
    buffer = {1, 2};
    // Here the buffer is emptied, unlike a refused ndb::ReadBlock, which leaves it as it was.
    EXPECT_EQ(helper.AdvanceReadBlockUnicode(&index, 0, 0xFFFFFFFFu, buffer, 0, 0, src, 0), 0u);
    EXPECT_TRUE(buffer.empty());
    // A null index is accepted even with decoding and expansion asked for. ReadBbt depends on null
    // being allowed, since it reads pages before any index exists.
    EXPECT_EQ(helper.AdvanceReadBlockUnicode(nullptr, 0, 8, buffer, 1, 1, src, 0), 8u);
}

TEST(PageReader, JoinsThroughTheBlockList)
{
    const PstReadHelper helper;
    MemoryMailbox<Variant<UnicodeFormat, PstIndex>> m(NDB_CRYPT_PERMUTE);
    const Buffer p0 = Payload(1, 20), p1 = Payload(2, 30);
    m.Add(DataId(0), Encoded(p0, NDB_CRYPT_PERMUTE, DataId(0)));
    m.Add(DataId(1), Encoded(p1, NDB_CRYPT_PERMUTE, DataId(1)));
    const BlockListEntry x = m.Add(InternalId(0), XBlock<UnicodeFormat>(1, {DataId(0), DataId(1)}));
    // Taken after the last Add, since the source is a copy of the bytes at this moment.
    const MemoryByteSource src = m.Source();
    Buffer buffer;
    // 20 + 30 = 50 bytes: the returned length is that of the joined data, not of the XBLOCK.
    EXPECT_EQ(helper.AdvanceReadBlockUnicode(&m.index, x.ib, x.cb, buffer, 1, 1, src, x.bid), 50u);
    EXPECT_EQ(buffer, Concat({p0, p1}));
}

// --- Real files ---------------------------------------------------------------------------------

struct BbtRecord {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint32_t cb = 0;
};

// Page layout of 512-byte BT pages.
template <class Format>
struct BtPage {
    // Entries fill the page from offset 0 up to the count byte, so a page holds at most 488 / 24 =
    // 20 Unicode or 496 / 12 = 41 ANSI entries.
    static constexpr bool kUnicode = Format::kIdSize == 8;
    static constexpr size_t ibCEnt = kUnicode ? 488 : 496;
    static constexpr size_t ibCLevel = kUnicode ? 491 : 499;
    static constexpr size_t ibPtype = kUnicode ? 496 : 500;
    static constexpr size_t cbEntry = kUnicode ? 24 : 12;
};

// Owns the descriptor and closes it at the end. If the open fails, `fd` is negative and nothing is
// closed; the caller must check it before reading.
struct OpenFile {
    explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY)), source(fd) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Must stay declared before `source`: members are initialised in this order, and `source` is
    // built from `fd`.
    int fd;
    FileByteSource source;
};

// The leaf entries of the file's BBT, read through the page reader.
template <class Format>
std::vector<BbtRecord> ReadBbt(const ByteSource& file, CryptMethod& crypt)
{
    using Page = BtPage<Format>;
    const PstReadHelper helper;
    Buffer header(564);
    file.ReadAt(0, header);
    crypt = header[ndb::HeaderLayout<Format>::ibCryptMethod];
    std::vector<BbtRecord> leaves;
    const uint64_t root = le::ReadId<typename Format::Id>(&header[ndb::HeaderLayout<Format>::ibBbtRoot]);
    // Pages still to visit, each with its depth. The last one added is taken first, so the leaves
    // come out page by page and not sorted by block id.
    std::vector<std::pair<uint64_t, int>> pending{{root, 0}};
    std::unordered_set<uint64_t> seen;
    // The page limit, the depth limit and the set of visited offsets each bound the walk, so a
    // damaged tree that points back to itself still ends.
    while (!pending.empty() && seen.size() < 10000) {
        // The pair is copied out, so it stays valid after pop_back.
        const auto [ib, depth] = pending.back();
        pending.pop_back();
        if (depth > 8 || !seen.insert(ib).second)
            continue;
        Buffer page;
        if constexpr (Page::kUnicode)
            helper.AdvanceReadBlockUnicode(nullptr, ib, 512, page, 0, 0, file, 0);
        else
            helper.AdvanceReadBlockAnsi(nullptr, static_cast<uint32_t>(ib), 512, page, 0, 0, file, 0);
        // A child offset that does not lead to a block tree page is skipped, and the walk goes on
        // with the others.
        if (page.size() != 512 || page[Page::ibPtype] != ptypeBBT)
            continue;
        // The stored count is held to the number of entries that fit before the trailer fields, so
        // the loop stays inside the entry area.
        const size_t count = std::min<size_t>(page[Page::ibCEnt], Page::ibCEnt / Page::cbEntry);
        const uint8_t level = page[Page::ibCLevel];
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = &page[i * Page::cbEntry];
            const uint64_t first = le::ReadId<typename Format::Id>(e);
            const uint64_t second = le::ReadId<typename Format::Id>(e + Format::kIdSize);
            // A leaf entry is block id, file offset and 16-bit length. An inner entry has three
            // ids, of which only the third, the offset of the child page, is needed to go down.
            if (level == 0)
                leaves.push_back({first, second, le::U16(e + 2 * Format::kIdSize)});
            else
                pending.emplace_back(le::ReadId<typename Format::Id>(e + 2 * Format::kIdSize), depth + 1);
        }
    }
    return leaves;
}

// The size test must come first, since the later ones read up to byte 3. The leading offset must
// also lie within the block, which makes a chance match on wrongly decoded bytes less likely. It
// accepts 0xB5 as well, which the reader's shortcut does not.
bool IsHeapHeader(const Buffer& b)
{
    return b.size() >= 4 && b[2] == 0xEC && (b[3] == 0xBC || b[3] == 0x7C || b[3] == 0xB5) &&
           le::U16(b.data()) <= b.size();
}

template <class Format>
void CheckRealFile(const std::string& name)
{
    const auto path = testdata::File(name);
    // GTEST_SKIP and the ASSERT macros return from this function only, so the calling loop still
    // goes on to the next file. They also require it to return void.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << name << " not available";
    OpenFile f(path);
    ASSERT_GE(f.fd, 0);
    CryptMethod crypt = 0;
    const std::vector<BbtRecord> entries = ReadBbt<Format>(f.source, crypt);
    // A walk that finds next to nothing must fail here, or the loops below would pass with little
    // to check.
    ASSERT_GT(entries.size(), 10u) << name;

    PstIndex advance;
    PstNodeIndex normal;
    advance.bCryptMethod = crypt;
    normal.crypt = crypt;
    // Both indexes get the same entries, so any difference between their results comes from the
    // lookup and not from the data.
    for (const BbtRecord& e : entries) {
        advance.blocks.Append({e.bid, e.ib, e.cb});
        normal.InsertBlock(BlockRef{e.bid, e.ib, e.cb});
    }

    // Internal blocks are stored plain: a joined XBLOCK or XXBLOCK holds lcbTotal bytes. The data
    // blocks they list are value data, not heaps.
    std::unordered_set<uint64_t> valueBlocks;
    size_t xblocks = 0;
    for (const BbtRecord& e : entries) {
        Buffer raw;
        const uint32_t n =
            ndb::ReadBlock<Format, PstIndex>(f.source, advance, e.ib, e.cb, raw, ndb::kDecodeOff, 0, e.bid);
        // Keeps only block lists: bit 1 set in the id, type 1, level 1 or 2. The length test
        // stands before the reads of `raw` and also keeps n - 8 below from wrapping around.
        if ((e.bid & 2) == 0 || n < 8 || raw[0] != 0x01 || (raw[1] != 1 && raw[1] != 2))
            continue;
        ++xblocks;
        // The count is limited by the ids that fit: a 24-byte list with 8-byte ids has at most (24
        // - 8) / 8 = 2.
        const size_t count = std::min<size_t>(le::U16(&raw[2]), (n - 8) / Format::kIdSize);
        // Bit 0 is cleared here and in the lookup further down, so ids that differ only in that
        // bit match. An XXBLOCK adds its XBLOCK ids, which do no harm, as the later loop skips
        // internal blocks anyway.
        for (size_t i = 0; i < count; ++i)
            valueBlocks.insert(le::ReadId<typename Format::Id>(&raw[8 + i * Format::kIdSize]) & ~uint64_t{1});
        const uint32_t lcbTotal = le::U32(&raw[4]);
        Buffer joined, joinedViaTrees;
        const uint32_t joinedSize =
            ndb::ReadBlock<Format, PstIndex>(f.source, advance, e.ib, e.cb, joined, ndb::kDecodeData, 1, e.bid);
        ndb::ReadBlock<Format, PstNodeIndex>(f.source, normal, e.ib, e.cb, joinedViaTrees, ndb::kDecodeData, 1, e.bid);
        EXPECT_EQ(joinedSize, lcbTotal) << name << " xblock " << e.bid;
        EXPECT_EQ(joined, joinedViaTrees) << name << " xblock " << e.bid;
    }

    // Needs the finished set of value blocks, so it cannot be merged into the loop above: a data
    // block may come before the list that names it.
    size_t dataBlocks = 0, heaps = 0;
    for (const BbtRecord& e : entries) {
        if ((e.bid & 2) != 0 || valueBlocks.count(e.bid & ~uint64_t{1}))
            continue;
        Buffer viaList, viaTrees;
        ndb::ReadBlock<Format, PstIndex>(f.source, advance, e.ib, e.cb, viaList, ndb::kDecodeHeap, 0, e.bid);
        ndb::ReadBlock<Format, PstNodeIndex>(f.source, normal, e.ib, e.cb, viaTrees, ndb::kDecodeHeap, 0, e.bid);
        EXPECT_EQ(viaList, viaTrees) << name << " bid " << e.bid;
        ++dataBlocks;
        heaps += IsHeapHeader(viaList) ? 1 : 0;
    }
    // More than half of the remaining blocks must look like heaps: 6 of 11 passes (12 > 11), 5 of
    // 10 does not. With no data blocks at all, 0 > 0 fails too. Wrongly decoded blocks would
    // rarely show a heap header, so this checks the decoding without knowing the contents.
    EXPECT_GT(heaps * 2, dataBlocks) << name << ": " << heaps << " heaps in " << dataBlocks << " data blocks";
    std::cout << name << ": " << heaps << " heaps in " << dataBlocks << " data blocks, " << xblocks
              << " joined xblocks\n";
}

TEST(BlockReaderRealFiles, UnicodeBlocksDecodeToHeaps)
{
    // Each file is checked with 8-byte ids and the Unicode page layout; the test below does the
    // same for ANSI files.
    for (const char* name : {"pstsdk__sample1.pst", "aspose-net__SampleOstFile.ost", "aspose-java__Outlook.pst"})
        CheckRealFile<UnicodeFormat>(name);
}

TEST(BlockReaderRealFiles, AnsiBlocksDecodeToHeaps)
{
    for (const char* name : {"pstsdk__sample2.pst", "go-pst__32-bit.pst"})
        CheckRealFile<AnsiFormat>(name);
}

} // namespace
