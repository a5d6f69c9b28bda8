// The node database writer for both file flavours: header, allocation map, block and node
// B-trees, blocks with their trailers. A template over the reader's format traits; the layouts
// that differ between the flavours are in NdbLayout below.
#include <algorithm>
#include <array>
#include <set>
#include <type_traits>
#include <zlib.h>

#include "AllocationMap.h"
#include "BTreeWriter.h"
#include "Ndb.h"
#include "PstFile.h"
#include "PstReadHelper.h"
#include "PstTypes.h"
#include "ndb/Crypt.h"

namespace pstwriter {
namespace {

// What differs between the flavours: ids, page and block layouts, header offsets, allocation map.
struct AnsiLayout {
    using F = AnsiFormat;
    static constexpr uint16_t wVer = 14;
    static constexpr size_t cbHeader = 512;
    static constexpr size_t cbPage = 512;
    static constexpr size_t cbPageData = 500;    // before the page trailer
    static constexpr size_t cbBtEntries = 496;   // rgentries
    static constexpr size_t cbCount = 1;         // cEnt and cEntMax
    static constexpr size_t ibCbEnt = 498, ibLevel = 499;
    static constexpr size_t ibAMapBits = 4;      // after dwPadding
    static constexpr size_t cbBlockTrailer = 12;
    static constexpr uint64_t cbBlockAlign = 64;
    static constexpr size_t cbMaxBlockData = 8180;
    static constexpr size_t cbBtEntry = 12, cbBbtEntry = 12, cbNbtEntry = 16;
    static constexpr size_t ibBidNextB = 24, ibBidNextP = 28, ibUnique = 32, ibRgnid = 36, ibRoot = 164;
    static constexpr size_t ibRgbFM = 204, ibRgbFP = 332, ibSentinel = 460;
    static constexpr size_t cbCrcPartial = 471;
    static constexpr bool kDList = false;
    static AMapGeometry AMap() { return AMapGeometry::Pages512(); }
};

struct UnicodeLayout {
    using F = UnicodeFormat;
    static constexpr uint16_t wVer = 23;
    static constexpr size_t cbHeader = 564;
    static constexpr size_t cbPage = 512;
    static constexpr size_t cbPageData = 496;
    static constexpr size_t cbBtEntries = 488;
    static constexpr size_t cbCount = 1;
    static constexpr size_t ibCbEnt = 490, ibLevel = 491;
    static constexpr size_t ibAMapBits = 0;
    static constexpr size_t cbBlockTrailer = 16;
    static constexpr uint64_t cbBlockAlign = 64;
    static constexpr size_t cbMaxBlockData = 8176;
    static constexpr size_t cbBtEntry = 24, cbBbtEntry = 24, cbNbtEntry = 32;
    static constexpr size_t ibBidNextB = 516, ibBidNextP = 32, ibUnique = 40, ibRgnid = 44, ibRoot = 180;
    static constexpr size_t ibRgbFM = 256, ibRgbFP = 384, ibSentinel = 512;
    static constexpr size_t cbCrcPartial = 471;
    static constexpr size_t ibCrcFull = 524, cbCrcFull = 516;
    static constexpr size_t ibBidUnused = 24;
    static constexpr bool kDList = true;
    static AMapGeometry AMap() { return AMapGeometry::Pages512(); }
};

// Unicode with 4 KB pages: the Unicode header and entries, pages of 4096 bytes with 2-byte entry
// counts, blocks in 512-byte slots with a 24-byte trailer that also holds the inflated size.
struct Unicode4kLayout : UnicodeLayout {
    static constexpr uint16_t wVer = 36;
    static constexpr size_t cbPage = 4096;
    static constexpr size_t cbPageData = 4072;
    static constexpr size_t cbBtEntries = 4056;
    static constexpr size_t cbCount = 2;
    static constexpr size_t ibCbEnt = 4060, ibLevel = 4061;
    static constexpr size_t cbBlockTrailer = 24;
    static constexpr uint64_t cbBlockAlign = 512;
    static constexpr bool kDList = false;
    static AMapGeometry AMap() { return AMapGeometry::Pages4k(); }
};

constexpr uint64_t kDListOffset = 0x4200;
constexpr int kMaxTreeDepth = 8;
constexpr int kMaxBlockDepth = 4;

uint16_t ComputeSig(uint64_t ib, uint64_t bid)
{
    ib ^= bid;
    return static_cast<uint16_t>((ib >> 16) ^ ib);
}


struct BlockRec {
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

template <class L>
class NdbWriter final : public Ndb {
    using F = typename L::F;
    static constexpr size_t W = F::kIdSize;
    static constexpr size_t kPageSize = L::cbPage;
    static constexpr bool k4k = L::cbPage == 4096;
    static uint64_t AlignBlock(uint64_t v) { return (v + L::cbBlockAlign - 1) & ~(L::cbBlockAlign - 1); }

public:
    NdbWriter() : m_bbt(L::cbBtEntries / L::cbBbtEntry, L::cbBtEntries / L::cbBtEntry),
                  m_nbt(L::cbBtEntries / L::cbNbtEntry, L::cbBtEntries / L::cbBtEntry)
    {
        m_rgnid.fill(0x400);
        m_rgnid[NID_TYPE_SEARCH_FOLDER] = 0x4000;
        m_rgnid[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
        m_rgnid[NID_TYPE_ASSOC_MESSAGE] = 0x8000;
    }

    bool Create(const std::string& path, uint8_t crypt, bool compress, std::string& error)
    {
        if (!m_file.Open(path, true, error))
            return false;
        m_crypt = crypt;
        m_compress = compress;
        m_amap = AllocationMap(L::AMap(), 1);
        if (!m_file.Resize(m_amap.FileEnd())) {
            error = "cannot size " + path;
            return false;
        }
        WriteMapPages(0);
        if constexpr (L::kDList)
            WriteDList();
        return true;
    }

    bool Open(const std::string& path, std::string& error);

    bool IsUnicode() const override { return W == 8; }
    size_t IdSize() const override { return W; }
    size_t MaxBlockData() const override { return L::cbMaxBlockData; }
    uint8_t CryptMethod() const override { return m_crypt; }

    uint64_t WriteBlock(std::span<const uint8_t> data, bool internal) override
    {
        if (data.size() > L::cbMaxBlockData)
            throw WriteError("a block of " + std::to_string(data.size()) + " bytes is larger than the format allows");
        const uint64_t bid = m_bidNextB | (internal ? 2u : 0u);
        m_bidNextB += 4;
        // Data blocks of a store that compresses are kept as a zlib stream when that is shorter;
        // such a block is not encoded.
        Bytes stored = k4k && m_compress && !internal ? Deflate(data) : Bytes();
        const bool deflated = !stored.empty();
        if (!deflated) {
            stored.assign(data.begin(), data.end());
            if (!internal)
                Encode(stored, bid);
        }
        const size_t cbStored = stored.size();
        const uint64_t total = AlignBlock(cbStored + L::cbBlockTrailer);
        const uint64_t ib = AllocateSpace(total, false);
        const uint32_t crc = ComputeCrc32(stored.data(), static_cast<uint32_t>(cbStored));
        stored.resize(total, 0);
        uint8_t* t = stored.data() + total - L::cbBlockTrailer;
        Put16(t, static_cast<uint16_t>(cbStored));
        Put16(t + 2, ComputeSig(ib, bid));
        if constexpr (W == 8) {
            Put32(t + 4, crc);
            Put64(t + 8, bid);
            if constexpr (k4k)
                Put16(t + 18, static_cast<uint16_t>(data.size())); // the inflated size
        } else {
            Put32(t + 4, static_cast<uint32_t>(bid));
            Put32(t + 8, crc);
        }
        WriteAt(ib, stored);
        m_bbt.Upsert(bid, BlockRec{ib, static_cast<uint16_t>(cbStored), 2});
        return bid;
    }

    void AddRef(uint64_t bid) override
    {
        const BlockRec* r = m_bbt.Find(bid);
        if (!r)
            throw WriteError("block " + std::to_string(bid) + " is not in the store");
        BlockRec rec = *r;
        ++rec.cRef;
        m_bbt.Upsert(bid, rec);
    }

    void Release(uint64_t bid) override { ReleaseAt(bid, 0); }
    void ReleaseShallow(uint64_t bid) override { ReleaseAt(bid, kMaxBlockDepth); }

    Bytes ReadBlock(uint64_t bid) const override
    {
        const BlockRec* r = m_bbt.Find(bid);
        if (!r)
            throw WriteError("block " + std::to_string(bid) + " is not in the store");
        Bytes out;
        if (!m_file.Read(r->ib, r->cb, out))
            throw WriteError("cannot read block " + std::to_string(bid));
        if ((bid & 2) != 0)
            return out;
        if constexpr (k4k) {
            if (out.size() >= 2 && out[0] == 0x78 && out[1] == 0x9C) { // a zlib stream: inflate
                Bytes trailer;
                const uint64_t total = AlignBlock(r->cb + L::cbBlockTrailer);
                if (m_file.Read(r->ib + total - L::cbBlockTrailer, L::cbBlockTrailer, trailer)) {
                    Bytes plain(le::U16(&trailer[18]));
                    uLongf size = plain.size();
                    if (uncompress(plain.data(), &size, out.data(), out.size()) == Z_OK && size == plain.size())
                        return plain;
                }
            }
        }
        Decode(out, bid);
        return out;
    }

    void Encode(Bytes& data, uint64_t bid) const
    {
        if (m_crypt == NDB_CRYPT_PERMUTE)
            ndb::CryptPermute(data, true);
        else if (m_crypt == NDB_CRYPT_CYCLIC)
            ndb::CryptCyclic(data, static_cast<uint32_t>(bid));
    }
    void Decode(Bytes& data, uint64_t bid) const
    {
        if (m_crypt == NDB_CRYPT_PERMUTE)
            ndb::CryptPermute(data, false);
        else if (m_crypt == NDB_CRYPT_CYCLIC)
            ndb::CryptCyclic(data, static_cast<uint32_t>(bid));
    }
    // The zlib stream of a block, or nothing when it would not be shorter.
    static Bytes Deflate(std::span<const uint8_t> data)
    {
        Bytes out(compressBound(data.size()));
        uLongf size = out.size();
        if (compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK || size >= data.size())
            return {};
        out.resize(size);
        return out;
    }

    bool HasBlock(uint64_t bid) const override { return m_bbt.Find(bid) != nullptr; }

    std::optional<NodeRecord> FindNode(uint32_t nid) const override
    {
        const NodeRecord* r = m_nbt.Find(nid);
        return r ? std::optional<NodeRecord>(*r) : std::nullopt;
    }
    void SetNode(uint32_t nid, const NodeRecord& node) override { m_nbt.Upsert(nid, node); }
    bool EraseNode(uint32_t nid) override
    {
        const NodeRecord* r = m_nbt.Find(nid);
        if (!r)
            return false;
        const NodeRecord rec = *r;
        m_nbt.Erase(nid);
        if (rec.bidData)
            Release(rec.bidData);
        if (rec.bidSub)
            Release(rec.bidSub);
        return true;
    }
    std::vector<std::pair<uint32_t, NodeRecord>> Nodes() const override
    {
        std::vector<std::pair<uint32_t, NodeRecord>> out;
        out.reserve(m_nbt.Size());
        m_nbt.ForEach([&](uint64_t k, const NodeRecord& r) { out.emplace_back(static_cast<uint32_t>(k), r); });
        return out;
    }
    uint32_t AllocateNid(uint8_t type) override
    {
        // A store whose header lags behind its nodes (other writers) must not have one taken twice.
        for (;;) {
            const uint32_t index = m_rgnid[type & 0x1F]++;
            if (index >= (1u << 27))
                throw WriteError("no node id left");
            if (!m_nbt.Find(MakeNid(type, index)))
                return MakeNid(type, index);
        }
    }

    void ReserveNid(uint32_t nid) override
    {
        uint32_t& next = m_rgnid[NidType(nid)];
        next = std::max(next, NidIndex(nid) + 1);
    }

    void HoldFreedSpace(bool hold) override { m_amap.HoldFreedSpace(hold); }

    void Commit() override
    {
        m_nbt.Flush([&](auto& n) { WriteBtPage(n, ptypeNBT); });
        m_bbt.Flush([&](auto& n) { WriteBtPage(n, ptypeBBT); });
        WriteAMaps();
        WriteHeader();
        // The old pages and released blocks are free once the header no longer leads to them.
        for (uint64_t ib : m_nbt.TakeRetired())
            m_pendingFree.emplace_back(ib, kPageSize);
        for (uint64_t ib : m_bbt.TakeRetired())
            m_pendingFree.emplace_back(ib, kPageSize);
        if (!m_pendingFree.empty()) {
            for (const auto& [ib, size] : m_pendingFree)
                m_amap.Free(ib, size);
            m_pendingFree.clear();
            WriteAMaps();
            WriteHeader();
        }
    }

    uint64_t FileSize() const override { return m_file.Size(); }
    void Close() override
    {
        if (m_file.IsOpen())
            m_file.Sync();
        m_file.Close();
    }

private:
    void WriteAt(uint64_t ib, std::span<const uint8_t> data)
    {
        if (!m_file.Write(ib, data))
            throw WriteError("cannot write at offset " + std::to_string(ib));
    }

    uint64_t AllocateSpace(uint64_t size, bool page)
    {
        for (int tries = 0; tries < 2; ++tries) {
            if (auto ib = m_amap.Allocate(size, page))
                return *ib;
            const size_t section = m_amap.Sections();
            m_amap.Grow();
            if (!m_file.Resize(m_amap.FileEnd()))
                throw WriteError("cannot grow the file");
            WriteMapPages(section);
        }
        throw WriteError("no space for " + std::to_string(size) + " bytes");
    }

    void ReleaseAt(uint64_t bid, int depth)
    {
        const BlockRec* r = m_bbt.Find(bid);
        if (!r)
            return; // already gone: nothing refers to it any more
        BlockRec rec = *r;
        if (rec.cRef > 2) {
            --rec.cRef;
            m_bbt.Upsert(bid, rec);
            return;
        }
        if ((bid & 2) && depth < kMaxBlockDepth) {
            for (uint64_t child : ChildBlocks(bid))
                ReleaseAt(child, depth + 1);
        }
        m_bbt.Erase(bid);
        m_pendingFree.emplace_back(rec.ib, AlignBlock(rec.cb + L::cbBlockTrailer));
    }

    // The blocks an XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK refers to.
    std::vector<uint64_t> ChildBlocks(uint64_t bid) const
    {
        std::vector<uint64_t> out;
        const Bytes b = ReadBlock(bid);
        if (b.size() < 8)
            return out;
        const uint8_t btype = b[0], level = b[1];
        const size_t count = le::U16(&b[2]);
        if (btype == 1) {
            for (size_t i = 0; i < count && 8 + (i + 1) * W <= b.size(); ++i)
                out.push_back(le::ReadId<typename F::Id>(&b[8 + i * W]));
        } else if (btype == 2) {
            const size_t head = W == 8 ? 8 : 4;
            const size_t entry = level == 0 ? 3 * W : 2 * W;
            for (size_t i = 0; i < count && head + (i + 1) * entry <= b.size(); ++i) {
                const uint8_t* e = &b[head + i * entry];
                out.push_back(le::ReadId<typename F::Id>(e + W));
                if (level == 0) {
                    const uint64_t sub = le::ReadId<typename F::Id>(e + 2 * W);
                    if (sub)
                        out.push_back(sub);
                }
            }
        }
        std::erase(out, uint64_t{0});
        return out;
    }

    template <class Node>
    void WriteBtPage(Node& n, uint8_t ptype)
    {
        Bytes page(kPageSize, 0);
        const bool leaf = n.level == 0;
        const size_t cbEnt = !leaf ? L::cbBtEntry : ptype == ptypeBBT ? L::cbBbtEntry : L::cbNbtEntry;
        size_t count = 0;
        if (leaf) {
            for (const auto& [key, rec] : n.entries)
                PutLeaf(&page[count++ * cbEnt], key, rec);
        } else {
            for (const auto& [key, kid] : n.kids) {
                uint8_t* e = &page[count++ * cbEnt];
                PutId(e, key, W);
                PutId(e + W, kid->bid, W);
                PutId(e + 2 * W, kid->ib, W);
            }
        }
        if constexpr (L::cbCount == 2) {
            Put16(&page[L::cbBtEntries], static_cast<uint16_t>(count));
            Put16(&page[L::cbBtEntries + 2], static_cast<uint16_t>(L::cbBtEntries / cbEnt));
        } else {
            page[L::cbBtEntries] = static_cast<uint8_t>(count);
            page[L::cbBtEntries + 1] = static_cast<uint8_t>(L::cbBtEntries / cbEnt);
        }
        page[L::ibCbEnt] = static_cast<uint8_t>(cbEnt);
        page[L::ibLevel] = static_cast<uint8_t>(n.level);
        n.ib = AllocateSpace(kPageSize, true);
        n.bid = m_bidNextP++;
        FinishPage(page, ptype, n.bid, ComputeSig(n.ib, n.bid));
        WriteAt(n.ib, page);
    }

    void PutLeaf(uint8_t* e, uint64_t key, const BlockRec& r)
    {
        PutId(e, key, W);
        PutId(e + W, r.ib, W);
        Put16(e + 2 * W, r.cb);
        Put16(e + 2 * W + 2, r.cRef);
    }
    void PutLeaf(uint8_t* e, uint64_t key, const NodeRecord& r)
    {
        PutId(e, key, W); // a NID, zero-extended in Unicode files
        PutId(e + W, r.bidData, W);
        PutId(e + 2 * W, r.bidSub, W);
        Put32(e + 3 * W, r.nidParent);
    }

    static void FinishPage(Bytes& page, uint8_t ptype, uint64_t bid, uint16_t sig)
    {
        uint8_t* t = page.data() + L::cbPageData;
        t[0] = t[1] = ptype;
        Put16(t + 2, sig);
        const uint32_t crc = ComputeCrc32(page.data(), static_cast<uint32_t>(L::cbPageData));
        if constexpr (W == 8) {
            Put32(t + 4, crc);
            Put64(t + 8, bid);
        } else {
            Put32(t + 4, static_cast<uint32_t>(bid));
            Put32(t + 8, crc);
        }
    }

    void WriteAMaps()
    {
        for (size_t i = 0; i < m_amap.Sections(); ++i) {
            if (!m_amap.Dirty(i))
                continue;
            Bytes page(kPageSize, 0);
            const auto bits = m_amap.Bitmap(i);
            std::copy(bits.begin(), bits.end(), page.begin() + L::ibAMapBits);
            const uint64_t ib = m_amap.SectionOffset(i);
            FinishPage(page, ptypeAMap, ib, 0); // an AMap's bid is its offset
            WriteAt(ib, page);
        }
        m_amap.ClearDirty();
    }

    // The pages after a new section's AMap: the PMap marks every page as taken (the format no
    // longer uses it); the FMap and FPMap hints stay zero, which sends a reader to the AMaps.
    void WriteMapPages(size_t section)
    {
        uint64_t ib = m_amap.SectionOffset(section) + kPageSize;
        auto write = [&](uint8_t ptype, uint8_t fill) {
            Bytes page(kPageSize, 0);
            std::fill(page.begin() + L::ibAMapBits, page.begin() + L::ibAMapBits + m_amap.Geometry().bitmapBytes, fill);
            FinishPage(page, ptype, ib, 0);
            WriteAt(ib, page);
            ib += kPageSize;
        };
        if (m_amap.HasPMap(section))
            write(ptypePMap, 0xFF);
        if (m_amap.HasFMap(section))
            write(ptypeFMap, 0x00);
        if (m_amap.HasFPMap(section))
            write(ptypeFPMap, 0x00);
    }

    void WriteDList()
    {
        Bytes page(kPageSize, 0); // no entries: the density list is optional to keep up to date
        const uint64_t bid = m_bidNextP++;
        FinishPage(page, ptypeDL, bid, ComputeSig(kDListOffset, bid));
        WriteAt(kDListOffset, page);
    }

    void WriteHeader()
    {
        Bytes h(L::cbHeader, 0);
        Put32(&h[0], kPstMagic);
        Put16(&h[8], 0x4D53); // "SM"
        Put16(&h[10], L::wVer);
        Put16(&h[12], 19);
        h[14] = h[15] = 1;
        PutId(&h[L::ibBidNextB], m_bidNextB, W);
        PutId(&h[L::ibBidNextP], m_bidNextP, W);
        Put32(&h[L::ibUnique], ++m_unique);
        for (size_t i = 0; i < 32; ++i)
            Put32(&h[L::ibRgnid + 4 * i], m_rgnid[i]);
        uint8_t* root = &h[L::ibRoot];
        PutId(root + 4, m_amap.FileEnd(), W);
        PutId(root + 4 + W, m_amap.SectionOffset(m_amap.Sections() - 1), W);
        PutId(root + 4 + 2 * W, m_amap.FreeBytes(), W);
        PutId(root + 4 + 3 * W, 0, W); // cbPMapFree: the PMaps mark every page as taken
        const auto& nbt = m_nbt.Root();
        const auto& bbt = m_bbt.Root();
        PutId(root + 4 + 4 * W, nbt.bid, W);
        PutId(root + 4 + 5 * W, nbt.ib, W);
        PutId(root + 4 + 6 * W, bbt.bid, W);
        PutId(root + 4 + 7 * W, bbt.ib, W);
        root[4 + 8 * W] = 2; // fAMapValid: VALID_AMAP2
        std::fill(&h[L::ibRgbFM], &h[L::ibRgbFM] + 128, 0xFF);
        std::fill(&h[L::ibRgbFP], &h[L::ibRgbFP] + 128, 0xFF);
        h[L::ibSentinel] = 0x80;
        h[F::ibCryptMethod] = m_crypt;
        Put32(&h[4], ComputeCrc32(&h[8], L::cbCrcPartial));
        if constexpr (W == 8) {
            Put64(&h[L::ibBidUnused], 0);
            Put32(&h[L::ibCrcFull], ComputeCrc32(&h[8], L::cbCrcFull));
        }
        WriteAt(0, h);
    }

    template <class Rec>
    std::unique_ptr<typename BTreeWriter<Rec>::Node> LoadTree(uint64_t ib, uint64_t bid, uint8_t ptype, int depth,
                                                              std::set<uint64_t>& seen, size_t& count);

    PstFile m_file;
    AllocationMap m_amap{L::AMap(), 0};
    bool m_compress = false;
    BTreeWriter<BlockRec> m_bbt;
    BTreeWriter<NodeRecord> m_nbt;
    uint64_t m_bidNextB = 4;
    uint64_t m_bidNextP = 1;
    uint32_t m_unique = 0;
    std::array<uint32_t, 32> m_rgnid{};
    uint8_t m_crypt = NDB_CRYPT_NONE;
    std::vector<std::pair<uint64_t, uint64_t>> m_pendingFree;
};

template <class L>
template <class Rec>
std::unique_ptr<typename BTreeWriter<Rec>::Node> NdbWriter<L>::LoadTree(uint64_t ib, uint64_t bid, uint8_t ptype,
                                                                         int depth, std::set<uint64_t>& seen,
                                                                         size_t& count)
{
    if (depth > kMaxTreeDepth || !seen.insert(ib).second)
        throw WriteError("the B-tree is damaged (too deep or cyclic)");
    Bytes page;
    if (!m_file.Read(ib, kPageSize, page) || page[L::cbPageData] != ptype)
        throw WriteError("the B-tree page at " + std::to_string(ib) + " is damaged");
    auto node = std::make_unique<typename BTreeWriter<Rec>::Node>();
    node->ib = ib;
    node->bid = bid;
    node->dirty = false;
    node->level = page[L::ibLevel];
    const size_t cEnt = L::cbCount == 2 ? le::U16(&page[L::cbBtEntries]) : page[L::cbBtEntries];
    const size_t cbEnt = page[L::ibCbEnt];
    if (cbEnt == 0 || cEnt * cbEnt > L::cbBtEntries)
        throw WriteError("the B-tree page at " + std::to_string(ib) + " is damaged");
    for (size_t i = 0; i < cEnt; ++i) {
        const uint8_t* e = &page[i * cbEnt];
        const uint64_t key = le::ReadId<typename F::Id>(e);
        if (node->level > 0) {
            const uint64_t cbid = le::ReadId<typename F::Id>(e + W);
            const uint64_t cib = le::ReadId<typename F::Id>(e + 2 * W);
            node->kids.emplace_back(key, LoadTree<Rec>(cib, cbid, ptype, depth + 1, seen, count));
            continue;
        }
        Rec rec{};
        if constexpr (std::is_same_v<Rec, BlockRec>) {
            rec.ib = le::ReadId<typename F::Id>(e + W);
            rec.cb = le::U16(e + 2 * W);
            rec.cRef = le::U16(e + 2 * W + 2);
        } else {
            rec.bidData = le::ReadId<typename F::Id>(e + W);
            rec.bidSub = le::ReadId<typename F::Id>(e + 2 * W);
            rec.nidParent = le::U32(e + 3 * W);
        }
        node->entries.emplace_back(W == 8 && !std::is_same_v<Rec, BlockRec> ? (key & 0xFFFFFFFFu) : key, rec);
        ++count;
    }
    return node;
}

template <class L>
bool NdbWriter<L>::Open(const std::string& path, std::string& error)
{
    if (!m_file.Open(path, false, error))
        return false;
    Bytes h;
    if (!m_file.Read(0, L::cbHeader, h) || le::U32(&h[0]) != kPstMagic || le::U16(&h[8]) != 0x4D53) {
        error = path + " is not a personal folders file";
        return false;
    }
    if (le::U32(&h[4]) != ComputeCrc32(&h[8], L::cbCrcPartial)) {
        error = "the header of " + path + " is damaged";
        return false;
    }
    m_crypt = h[F::ibCryptMethod];
    m_bidNextB = le::ReadId<typename F::Id>(&h[L::ibBidNextB]);
    m_bidNextP = le::ReadId<typename F::Id>(&h[L::ibBidNextP]);
    m_unique = le::U32(&h[L::ibUnique]);
    for (size_t i = 0; i < 32; ++i)
        m_rgnid[i] = le::U32(&h[L::ibRgnid + 4 * i]);
    const uint8_t* root = &h[L::ibRoot];
    const uint64_t eof = le::ReadId<typename F::Id>(root + 4);
    const AMapGeometry geo = L::AMap();
    if (eof < geo.firstAMap + geo.SectionSize() || (eof - geo.firstAMap) % geo.SectionSize() != 0 ||
        eof > m_file.Size()) {
        error = "the file end recorded in " + path + " does not match the allocation map";
        return false;
    }
    try {
        std::vector<std::vector<uint8_t>> bitmaps;
        const size_t sections = static_cast<size_t>((eof - geo.firstAMap) / geo.SectionSize());
        for (size_t i = 0; i < sections; ++i) {
            Bytes page;
            if (!m_file.Read(geo.firstAMap + i * geo.SectionSize(), kPageSize, page) || page[L::cbPageData] != ptypeAMap)
                throw WriteError("an allocation map page is damaged");
            bitmaps.emplace_back(page.begin() + L::ibAMapBits, page.begin() + L::ibAMapBits + geo.bitmapBytes);
        }
        m_amap = AllocationMap::FromBitmaps(geo, std::move(bitmaps));
        std::set<uint64_t> seen;
        size_t count = 0;
        auto nbt = LoadTree<NodeRecord>(le::ReadId<typename F::Id>(root + 4 + 5 * W),
                                        le::ReadId<typename F::Id>(root + 4 + 4 * W), ptypeNBT, 0, seen, count);
        m_nbt.Reset(std::move(nbt), count);
        m_nbt.ForEach([&](uint64_t nid, const NodeRecord&) { ReserveNid(static_cast<uint32_t>(nid)); });
        count = 0;
        auto bbt = LoadTree<BlockRec>(le::ReadId<typename F::Id>(root + 4 + 7 * W),
                                      le::ReadId<typename F::Id>(root + 4 + 6 * W), ptypeBBT, 0, seen, count);
        m_bbt.Reset(std::move(bbt), count);
    } catch (const WriteError& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Ndb> CreateNdb(const std::string& path, Format format, Crypt crypt, bool compress,
                               std::string& error)
{
    const uint8_t method = crypt == Crypt::Permute ? NDB_CRYPT_PERMUTE
                           : crypt == Crypt::Cyclic ? NDB_CRYPT_CYCLIC
                                                    : NDB_CRYPT_NONE;
    auto make = [&](auto ndb) -> std::unique_ptr<Ndb> {
        if (!ndb->Create(path, method, compress, error))
            return nullptr;
        return ndb;
    };
    switch (format) {
    case Format::Ansi:
        return make(std::make_unique<NdbWriter<AnsiLayout>>());
    case Format::Unicode4k:
        return make(std::make_unique<NdbWriter<Unicode4kLayout>>());
    case Format::Unicode:
        break;
    }
    return make(std::make_unique<NdbWriter<UnicodeLayout>>());
}

std::unique_ptr<Ndb> OpenNdb(const std::string& path, Format& format, std::string& error)
{
    PstFile probe;
    if (!probe.Open(path, false, error))
        return nullptr;
    Bytes h;
    if (!probe.Read(0, 12, h) || le::U32(&h[0]) != kPstMagic) {
        error = path + " is not a personal folders file";
        return nullptr;
    }
    const uint16_t wVer = le::U16(&h[10]);
    probe.Close();
    if (wVer == 14 || wVer == 15) {
        format = Format::Ansi;
        auto ndb = std::make_unique<NdbWriter<AnsiLayout>>();
        if (!ndb->Open(path, error))
            return nullptr;
        return ndb;
    }
    if (wVer == 23) {
        format = Format::Unicode;
        auto ndb = std::make_unique<NdbWriter<UnicodeLayout>>();
        if (!ndb->Open(path, error))
            return nullptr;
        return ndb;
    }
    if (wVer == 36) {
        format = Format::Unicode4k;
        auto ndb = std::make_unique<NdbWriter<Unicode4kLayout>>();
        if (!ndb->Open(path, error))
            return nullptr;
        return ndb;
    }
    error = path + ": file version " + std::to_string(wVer) + " is not written by this writer";
    return nullptr;
}

} // namespace pstwriter
