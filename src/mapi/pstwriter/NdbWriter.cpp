// The node database writer for both file flavours: header, allocation map, block and node
// B-trees, blocks with their trailers. A template over the reader's format traits; the layouts
// that differ between the flavours are in NdbLayout below.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <type_traits>
#include <zlib.h>

#include "AllocationMap.h"
#include "BTreeWriter.h"
#include "Ndb.h"
#include "PstFile.h"
#include "PstTypes.h"
#include "ndb/Crc.h"
#include "ndb/Crypt.h"
#include "ndb/Layout.h"

namespace pstwriter {
namespace {

// A flavour of store: the format traits, the header layout and the page geometry, all from the
// reader's definitions, and the allocation map that goes with the pages.
template <class Format, bool b4kPages = false>
struct StoreLayout {
    using F = Format;
    using H = ndb::HeaderLayout<Format>;
    static constexpr const ndb::PageGeometry& G = ndb::PagesOf<Format>(b4kPages);
    static constexpr uint16_t wVer = b4kPages ? ndb::HeaderLayout<UnicodeFormat>::kVer4k : H::kVer;
    // The density list follows the header in Unicode files with 512-byte pages.
    static constexpr bool kDList = Format::kFormat == PST_FORMAT_UNICODE && !b4kPages;
    static AMapGeometry AMap() { return AMapGeometry::Of(G); }
};

using AnsiLayout = StoreLayout<AnsiFormat>;
using UnicodeLayout = StoreLayout<UnicodeFormat>;
using Unicode4kLayout = StoreLayout<UnicodeFormat, true>;

constexpr uint64_t kDListOffset = 0x4200;
constexpr int kMaxTreeDepth = 8;
// A message's blocks nest four internal levels deep for each embedded message (the attachment's
// and the embedded message's subnode trees) under the data and subnode trees of the top one.
constexpr int kMaxBlockDepth = 96;
// Space freed waits for a sync of the file before it is written again; the file is synced once this
// much (and at least a 64th of the file) waits.
constexpr uint64_t kSettleBytes = 1 << 20;

using ndb::BlockSignature;


struct BlockRec {
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};

template <class L>
class NdbWriter final : public Ndb {
    using F = typename L::F;
    static constexpr size_t W = F::kIdSize;
    static constexpr const ndb::PageGeometry& G = L::G;
    using H = typename L::H;
    static constexpr size_t kPageSize = G.cbPage;
    static constexpr bool k4k = G.cbPage == 4096;
    static uint64_t AlignBlock(uint64_t v) { return (v + G.cbBlockSlot - 1) & ~(G.cbBlockSlot - 1); }

public:
    NdbWriter() : m_bbt(G.MaxEntries(G.cbBbtEntry()), G.MaxEntries(G.cbBtEntry())),
                  m_nbt(G.MaxEntries(G.cbNbtEntry()), G.MaxEntries(G.cbBtEntry()))
    {
        m_rgnid.fill(0x400);
        m_rgnid[NID_TYPE_SEARCH_FOLDER] = 0x4000;
        m_rgnid[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
        m_rgnid[NID_TYPE_ASSOC_MESSAGE] = 0x8000;
        m_bbt.SetPageReader([this](uint64_t ib, auto& entries) { ReadLeaf<BlockRec>(ib, ptypeBBT, entries); });
        m_nbt.SetPageReader([this](uint64_t ib, auto& entries) { ReadLeaf<NodeRecord>(ib, ptypeNBT, entries); });
    }

    bool Create(const std::string& path, uint8_t crypt, bool compress, bool appendOnly, std::string& error)
    {
        if (!m_file.Open(path, true, error))
            return false;
        m_crypt = crypt;
        m_compress = compress;
        m_amap = AllocationMap(L::AMap(), 1);
        if (appendOnly) {
            m_amap.UseTail();
            // Where the first section's space cannot be had ahead (a file system without the call, a
            // disk with less room than a section), the store is written as without batches.
            m_reserved = m_file.Reserve(0, m_amap.FileEnd()) == 0;
            m_reservedEnd = m_reserved ? m_amap.FileEnd() : 0;
        }
        if (!m_file.Resize(m_amap.FileEnd())) {
            error = "cannot size " + path + ": " + std::strerror(errno);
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
    size_t MaxBlockData() const override { return G.cbMaxBlockData; }
    uint8_t CryptMethod() const override { return m_crypt; }

    uint64_t WriteBlock(std::span<const uint8_t> data, bool internal) override
    {
        if (data.size() > G.cbMaxBlockData)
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
        const uint64_t total = AlignBlock(cbStored + G.cbBlockTrailer);
        const uint64_t ib = AllocateSpace(total, false);
        const uint32_t crc = ComputeCrc32(stored.data(), static_cast<uint32_t>(cbStored));
        stored.resize(total, 0);
        const std::span<uint8_t> t = std::span(stored).last(G.cbBlockTrailer);
        ndb::WriteBlockTrailer(t, W, {static_cast<uint16_t>(cbStored), BlockSignature(ib, bid), crc, bid});
        if constexpr (k4k)
            Put16(&t[ndb::TrailerLayout::ibCbInflated], static_cast<uint16_t>(data.size()));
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

    void Release(uint64_t bid) override { ReleaseAt(bid, 0, Reuse::AfterSync); }
    void ReleaseShallow(uint64_t bid) override { ReleaseAt(bid, kMaxBlockDepth, Reuse::AfterSync); }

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
                const uint64_t total = AlignBlock(r->cb + G.cbBlockTrailer);
                if (m_file.Read(r->ib + total - G.cbBlockTrailer, G.cbBlockTrailer, trailer)) {
                    Bytes plain(le::U16(&trailer[ndb::TrailerLayout::ibCbInflated]));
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
        // A kept node keeps its entry too, and its blocks theirs: the B-tree pages that held them
        // are how a sweep of the file finds which blocks were the node's and where they lie.
        if (m_keepErased)
            if (const uint64_t page = m_nbt.PageOnDisk(nid))
                m_keptPages.insert(page);
        m_nbt.Erase(nid);
        const Reuse reuse = m_keepErased ? Reuse::Never : Reuse::AfterSync;
        if (rec.bidData)
            ReleaseAt(rec.bidData, 0, reuse);
        if (rec.bidSub)
            ReleaseAt(rec.bidSub, 0, reuse);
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

    void KeepErasedBytes(bool keep) override { m_keepErased = keep; }

    void Commit() override
    {
        struct Done {
            bool& flag;
            bool was;
            ~Done() { flag = was; }
        } done{m_inCommit, m_inCommit};
        m_inCommit = true;
        if (m_amap.TailOnly()) {
            CommitAtTail();
            return;
        }
        // Everything new goes to space that the header on disk does not lead to; then the header
        // switches to it in one write.
        m_nbt.Flush([&](auto& n) { WriteBtPage(n, ptypeNBT); });
        m_bbt.Flush([&](auto& n) { WriteBtPage(n, ptypeBBT); });
        WriteAMaps();
        FlushFile();
        WriteHeader();
        // The old pages and released blocks are free once the header no longer leads to them.
        std::vector<uint64_t> retired = m_nbt.TakeRetired();
        for (uint64_t ib : m_bbt.TakeRetired())
            retired.push_back(ib);
        for (uint64_t ib : retired)
            m_pendingFree.push_back({ib, kPageSize, m_keptPages.count(ib) ? Reuse::Never : Reuse::AfterSync});
        m_keptPages.clear();
        if (!m_pendingFree.empty()) {
            for (const PendingFree& f : m_pendingFree)
                m_amap.Free(f.ib, f.size, f.reuse);
            m_pendingFree.clear();
            WriteAMaps();
            FlushFile();
            WriteHeader();
        }
        FlushFile();
        // Until the file is synced, the old header may still be what the disk holds: the space it
        // leads to is written again only after a sync, which comes once enough of it waits.
        if (m_amap.SettlingBytes() >= std::max(kSettleBytes, m_amap.FileEnd() / 64)) {
            if (!m_file.Sync())
                throw WriteError(std::string("cannot write the file to its device: ") + std::strerror(errno));
            m_amap.Settle();
        }
        DropCleanLeaves();
    }

    bool Batches() const override { return m_reserved; }
    void Committing(bool on) override { m_inCommit = on; }
    void SetCommitReserve(uint64_t bytes) override { m_commitReserve = bytes; }
    bool OutOfRoom() const override { return m_outOfRoom; }

    uint64_t FileSize() const override { return m_file.Size(); }
    void Close() override
    {
        if (!m_file.IsOpen())
            return;
        // The first failure is the one reported; the file is closed in any case.
        int error = 0;
        const char* step = "";
        const auto failed = [&](const char* what) {
            if (error == 0) {
                error = errno ? errno : EIO;
                step = what;
            }
        };
        // Space a refused growth took in part is no part of the store.
        if (m_reserved) {
            if (!m_file.Flush())
                failed("cannot write the file");
            else if (m_file.Size() > m_amap.FileEnd() && !m_file.Resize(m_amap.FileEnd()))
                failed("cannot set the file's size");
            m_file.Release(m_amap.FileEnd(), m_reservedEnd);
        }
        // The store is on the device only once the sync and the close say so.
        if (!m_file.Sync())
            failed("cannot write the file to its device");
        if (const int closeError = m_file.Close(); closeError != 0 && error == 0) {
            error = closeError;
            step = "cannot close the file";
        }
        if (error != 0)
            throw WriteError(std::string(step) + ": " + std::strerror(error));
    }

private:
    void WriteAt(uint64_t ib, std::span<const uint8_t> data)
    {
        if (!m_file.Write(ib, data))
            throw WriteError("cannot write at offset " + std::to_string(ib) + ": " + std::strerror(errno));
    }

    uint64_t AllocateSpace(uint64_t size, bool page)
    {
        // Outside a Commit, what the next Commit writes keeps its room behind the tail.
        if (m_reserved && !m_inCommit)
            while (m_amap.TailOffset() + size + kPageSize + CommitMargin() > m_reservedEnd)
                ReserveSection();
        for (int tries = 0; tries < 2; ++tries) {
            if (auto ib = m_amap.Allocate(size, page))
                return *ib;
            GrowFile();
        }
        throw WriteError("no space for " + std::to_string(size) + " bytes");
    }

    // Takes the disk space of one more section past what is taken (the file's size stays).
    void ReserveSection()
    {
        const uint64_t end = m_reservedEnd + m_amap.Geometry().SectionSize();
        if (const int error = m_file.Reserve(m_reservedEnd, end)) {
            m_outOfRoom = !m_inCommit;
            throw WriteError(std::string("cannot grow the file: ") + std::strerror(error));
        }
        m_reservedEnd = end;
    }

    // Adds a data section at the end of the file (its disk space taken first where the store batches).
    void GrowFile()
    {
        const size_t section = m_amap.Sections();
        const uint64_t end = m_amap.FileEnd() + m_amap.Geometry().SectionSize();
        while (m_reserved && m_reservedEnd < end)
            ReserveSection();
        if (!m_file.Resize(end))
            throw WriteError(std::string("cannot grow the file: ") + std::strerror(errno));
        m_amap.Grow();
        WriteMapPages(section);
    }

    // What a Commit may write: the caller's reserve, the B-tree pages changed so far and those that the
    // caller's blocks change (a leaf entry each, blocks of 64 bytes at least), and a margin for the
    // end of a section that a block does not fit into.
    uint64_t CommitMargin() const
    {
        const uint64_t pages = m_nbt.DirtyPages() + m_bbt.DirtyPages() + m_commitReserve / 640 + 4 * kMaxTreeDepth;
        return m_commitReserve + pages * kPageSize + (64 << 10);
    }

    // A Commit of a store written from its tail: nothing it frees is written again while it is open,
    // so the pages and blocks it retires are free in the same maps that the header leads to.
    void CommitAtTail()
    {
        m_nbt.Flush([&](auto& n) { WriteBtPage(n, ptypeNBT); });
        m_bbt.Flush([&](auto& n) { WriteBtPage(n, ptypeBBT); });
        std::vector<uint64_t> retired = m_nbt.TakeRetired();
        for (uint64_t ib : m_bbt.TakeRetired())
            retired.push_back(ib);
        for (uint64_t ib : retired)
            m_amap.Free(ib, kPageSize, Reuse::Never);
        for (const PendingFree& f : m_pendingFree)
            m_amap.Free(f.ib, f.size, f.reuse);
        m_pendingFree.clear();
        m_keptPages.clear();
        WriteAMaps();
        // The header goes last, once everything it leads to is in the file.
        FlushFile();
        WriteHeader();
        FlushFile();
        DropCleanLeaves();
    }

    // The B-tree leaves a Commit has written are read back from the file when next needed: the trees
    // of a large store would otherwise hold an entry per block and node in memory. Leaves read back or
    // made since the last drop stay until there are more than a few (a store committed after every
    // change keeps its last leaves).
    void DropCleanLeaves()
    {
        constexpr size_t kKeepLeaves = 256;
        m_bbt.DropCleanLeaves(kKeepLeaves);
        m_nbt.DropCleanLeaves(kKeepLeaves);
    }

    // Reads a B-tree page and checks what its trailer says of it; throws when it is not such a page.
    Bytes ReadBtPage(uint64_t ib, uint8_t ptype) const
    {
        Bytes page;
        if (!m_file.Read(ib, kPageSize, page) || ndb::ReadPageTrailer(std::span(page).subspan(G.ibTrailer()), W).ptype != ptype)
            throw WriteError("the B-tree page at " + std::to_string(ib) + " is damaged");
        return page;
    }

    // Appends the entries of a leaf page.
    template <class Rec>
    static void LeafEntries(std::span<const uint8_t> page, size_t cEnt, size_t cbEnt,
                            std::vector<std::pair<uint64_t, Rec>>& entries)
    {
        for (size_t i = 0; i < cEnt; ++i) {
            const std::span<const uint8_t> e = page.subspan(i * cbEnt);
            if constexpr (std::is_same_v<Rec, BlockRec>) {
                const ndb::BbtEntry entry = ndb::ReadBbtEntry(e, W);
                entries.emplace_back(entry.bid, BlockRec{entry.ib, entry.cb, entry.cRef});
            } else {
                const ndb::NbtEntry entry = ndb::ReadNbtEntry(e, W);
                entries.emplace_back(entry.nid & 0xFFFFFFFFu, NodeRecord{entry.bidData, entry.bidSub, entry.nidParent});
            }
        }
    }

    // The entries of a dropped leaf: its page as the last Commit wrote it (or as the store was opened).
    template <class Rec>
    void ReadLeaf(uint64_t ib, uint8_t ptype, std::vector<std::pair<uint64_t, Rec>>& entries) const
    {
        const Bytes page = ReadBtPage(ib, ptype);
        const ndb::BtPageInfo info = ndb::ReadBtPageInfo(page, G);
        if (info.cLevel != 0 || info.cbEnt == 0 || size_t{info.cEnt} * info.cbEnt > G.cbEntries)
            throw WriteError("the B-tree page at " + std::to_string(ib) + " is damaged");
        entries.clear();
        entries.reserve(info.cEnt);
        LeafEntries<Rec>(page, info.cEnt, info.cbEnt, entries);
    }

    void FlushFile()
    {
        if (!m_file.Flush())
            throw WriteError(std::string("cannot write the file: ") + std::strerror(errno));
    }

    void ReleaseAt(uint64_t bid, int depth, Reuse reuse)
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
                ReleaseAt(child, depth + 1, reuse);
        }
        if (reuse == Reuse::Never)
            if (const uint64_t page = m_bbt.PageOnDisk(bid))
                m_keptPages.insert(page);
        m_bbt.Erase(bid);
        m_pendingFree.push_back({rec.ib, AlignBlock(rec.cb + G.cbBlockTrailer), reuse});
    }

    // The blocks an XBLOCK, XXBLOCK, SLBLOCK or SIBLOCK refers to.
    std::vector<uint64_t> ChildBlocks(uint64_t bid) const
    {
        std::vector<uint64_t> out;
        const Bytes b = ReadBlock(bid);
        if (b.size() < ndb::kXBlockHeaderSize)
            return out;
        const ndb::XBlockHeader header = ndb::ReadXBlockHeader(b);
        const std::span<const uint8_t> bytes(b);
        if (header.btype == ndb::kBtypeXBlock) {
            for (size_t i = 0; i < header.cEnt && ndb::kXBlockHeaderSize + (i + 1) * W <= b.size(); ++i)
                out.push_back(le::ReadId(&b[ndb::kXBlockHeaderSize + i * W], W));
        } else if (header.btype == ndb::kBtypeSubnode) {
            const size_t head = ndb::SubnodeHeaderSize(W);
            const bool leaf = header.cLevel == 0;
            const size_t entry = leaf ? ndb::SlEntrySize(W) : ndb::SiEntrySize(W);
            for (size_t i = 0; i < header.cEnt && head + (i + 1) * entry <= b.size(); ++i) {
                const std::span<const uint8_t> e = bytes.subspan(head + i * entry);
                if (!leaf) {
                    out.push_back(ndb::ReadSiEntry(e, W).bid);
                    continue;
                }
                const ndb::SlEntry sl = ndb::ReadSlEntry(e, W);
                out.push_back(sl.bidData);
                if (sl.bidSub)
                    out.push_back(sl.bidSub);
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
        const size_t cbEnt = !leaf ? G.cbBtEntry() : ptype == ptypeBBT ? G.cbBbtEntry() : G.cbNbtEntry();
        size_t count = 0;
        if (leaf) {
            for (const auto& [key, rec] : n.entries)
                PutLeaf(std::span(page).subspan(count++ * cbEnt), key, rec);
        } else {
            for (const auto& [key, kid] : n.kids)
                ndb::WriteBtEntry(std::span(page).subspan(count++ * cbEnt), W, {key, kid->bid, kid->ib});
        }
        ndb::WriteBtPageInfo(page, G,
                             {static_cast<uint16_t>(count), static_cast<uint16_t>(G.MaxEntries(cbEnt)),
                              static_cast<uint8_t>(cbEnt), static_cast<uint8_t>(n.level)});
        n.ib = AllocateSpace(kPageSize, true);
        n.bid = m_bidNextP++;
        FinishPage(page, ptype, n.bid, BlockSignature(n.ib, n.bid));
        WriteAt(n.ib, page);
    }

    static void PutLeaf(std::span<uint8_t> e, uint64_t key, const BlockRec& r)
    {
        ndb::WriteBbtEntry(e, W, {key, r.ib, r.cb, r.cRef});
    }
    static void PutLeaf(std::span<uint8_t> e, uint64_t key, const NodeRecord& r)
    {
        ndb::WriteNbtEntry(e, W, {key, r.bidData, r.bidSub, r.nidParent}); // a NID, zero-extended in Unicode files
    }

    static void FinishPage(Bytes& page, uint8_t ptype, uint64_t bid, uint16_t sig)
    {
        const uint32_t crc = ComputeCrc32(page.data(), static_cast<uint32_t>(G.ibTrailer()));
        ndb::WritePageTrailer(std::span(page).subspan(G.ibTrailer()), W, {ptype, ptype, sig, crc, bid});
    }

    void WriteAMaps()
    {
        for (const size_t i : m_amap.DirtySections()) {
            Bytes page(kPageSize, 0);
            const auto bits = m_amap.Bitmap(i);
            std::copy(bits.begin(), bits.end(), page.begin() + G.ibAMapBits);
            const uint64_t ib = m_amap.SectionOffset(i);
            FinishPage(page, ptypeAMap, ib, 0); // an AMap's bid is its offset
            if (!m_file.WriteAside(ib, page))
                throw WriteError("cannot write at offset " + std::to_string(ib) + ": " + std::strerror(errno));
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
            std::fill(page.begin() + G.ibAMapBits, page.begin() + G.ibAMapBits + m_amap.Geometry().bitmapBytes, fill);
            FinishPage(page, ptype, ib, 0);
            if (!m_file.WriteAside(ib, page)) // ahead of the tail: the tail's buffer stays
                throw WriteError("cannot write at offset " + std::to_string(ib) + ": " + std::strerror(errno));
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
        FinishPage(page, ptypeDL, bid, BlockSignature(kDListOffset, bid));
        WriteAt(kDListOffset, page);
    }

    void WriteHeader()
    {
        Bytes h(H::cbHeader, 0);
        Put32(&h[H::ibMagic], kPstMagic);
        Put16(&h[H::ibMagicClient], H::kMagicClient);
        Put16(&h[H::ibVer], L::wVer);
        Put16(&h[H::ibVerClient], H::kVerClient);
        h[H::ibPlatformCreate] = h[H::ibPlatformAccess] = 1;
        PutId(&h[H::ibBidNextB], m_bidNextB, W);
        PutId(&h[H::ibBidNextP], m_bidNextP, W);
        Put32(&h[H::ibUnique], ++m_unique);
        for (size_t i = 0; i < 32; ++i)
            Put32(&h[H::ibRgnid + 4 * i], m_rgnid[i]);
        PutId(&h[H::ibFileEof], m_amap.FileEnd(), W);
        PutId(&h[H::ibAMapLast], m_amap.SectionOffset(m_amap.Sections() - 1), W);
        PutId(&h[H::ibAMapFree], m_amap.FreeBytes(), W);
        PutId(&h[H::ibPMapFree], 0, W); // the PMaps mark every page as taken
        const auto& nbt = m_nbt.Root();
        const auto& bbt = m_bbt.Root();
        PutId(&h[H::ibNbtRootBid], nbt.bid, W);
        PutId(&h[H::ibNbtRoot], nbt.ib, W);
        PutId(&h[H::ibBbtRootBid], bbt.bid, W);
        PutId(&h[H::ibBbtRoot], bbt.ib, W);
        h[H::ibAMapValid] = 2; // VALID_AMAP2
        std::fill(&h[H::ibRgbFM], &h[H::ibRgbFM] + 128, 0xFF);
        std::fill(&h[H::ibRgbFP], &h[H::ibRgbFP] + 128, 0xFF);
        h[H::ibSentinel] = 0x80;
        h[H::ibCryptMethod] = m_crypt;
        Put32(&h[H::ibCrcPartial], ComputeCrc32(&h[H::ibCrcPartialStart], H::cbCrcPartial));
        if constexpr (W == 8) {
            Put64(&h[H::ibBidUnused], 0);
            Put32(&h[H::ibCrcFull], ComputeCrc32(&h[H::ibCrcPartialStart], H::cbCrcFull));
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
    bool m_keepErased = false;
    bool m_reserved = false;   // disk space is taken ahead of the tail
    uint64_t m_reservedEnd = 0; // the disk space taken reaches this far (past the file's end)
    bool m_inCommit = false;
    bool m_outOfRoom = false;
    uint64_t m_commitReserve = 0;
    std::set<uint64_t> m_keptPages; // B-tree pages that held kept nodes and blocks, retired at the next Commit
    // Space released since the last Commit: freed once the header no longer leads to it.
    struct PendingFree {
        uint64_t ib;
        uint64_t size;
        Reuse reuse;
    };
    std::vector<PendingFree> m_pendingFree;
};

template <class L>
template <class Rec>
std::unique_ptr<typename BTreeWriter<Rec>::Node> NdbWriter<L>::LoadTree(uint64_t ib, uint64_t bid, uint8_t ptype,
                                                                         int depth, std::set<uint64_t>& seen,
                                                                         size_t& count)
{
    if (depth > kMaxTreeDepth || !seen.insert(ib).second)
        throw WriteError("the B-tree is damaged (too deep or cyclic)");
    const Bytes page = ReadBtPage(ib, ptype);
    auto node = std::make_unique<typename BTreeWriter<Rec>::Node>();
    node->ib = ib;
    node->bid = bid;
    node->dirty = false;
    const ndb::BtPageInfo info = ndb::ReadBtPageInfo(page, G);
    node->level = info.cLevel;
    const size_t cEnt = info.cEnt;
    const size_t cbEnt = info.cbEnt;
    if (cbEnt == 0 || cEnt * cbEnt > G.cbEntries)
        throw WriteError("the B-tree page at " + std::to_string(ib) + " is damaged");
    if (node->level == 0) {
        LeafEntries<Rec>(page, cEnt, cbEnt, node->entries);
        count += cEnt;
        return node;
    }
    for (size_t i = 0; i < cEnt; ++i) {
        const ndb::BtEntry entry = ndb::ReadBtEntry(std::span<const uint8_t>(page).subspan(i * cbEnt), W);
        node->kids.emplace_back(entry.key, LoadTree<Rec>(entry.ib, entry.bid, ptype, depth + 1, seen, count));
    }
    return node;
}

template <class L>
bool NdbWriter<L>::Open(const std::string& path, std::string& error)
{
    if (!m_file.Open(path, false, error))
        return false;
    Bytes h;
    if (!m_file.Read(0, H::cbHeader, h) || le::U32(&h[H::ibMagic]) != kPstMagic ||
        le::U16(&h[H::ibMagicClient]) != H::kMagicClient) {
        error = path + " is not a personal folders file";
        return false;
    }
    if (le::U32(&h[H::ibCrcPartial]) != ComputeCrc32(&h[H::ibCrcPartialStart], H::cbCrcPartial)) {
        error = "the header of " + path + " is damaged";
        return false;
    }
    m_crypt = h[H::ibCryptMethod];
    m_bidNextB = le::ReadId(&h[H::ibBidNextB], W);
    m_bidNextP = le::ReadId(&h[H::ibBidNextP], W);
    m_unique = le::U32(&h[H::ibUnique]);
    for (size_t i = 0; i < 32; ++i)
        m_rgnid[i] = le::U32(&h[H::ibRgnid + 4 * i]);
    const uint64_t eof = le::ReadId(&h[H::ibFileEof], W);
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
            if (!m_file.Read(geo.firstAMap + i * geo.SectionSize(), kPageSize, page) ||
                ndb::ReadPageTrailer(std::span(page).subspan(G.ibTrailer()), W).ptype != ptypeAMap)
                throw WriteError("an allocation map page is damaged");
            bitmaps.emplace_back(page.begin() + G.ibAMapBits, page.begin() + G.ibAMapBits + geo.bitmapBytes);
        }
        m_amap = AllocationMap::FromBitmaps(geo, std::move(bitmaps));
        std::set<uint64_t> seen;
        size_t count = 0;
        auto nbt = LoadTree<NodeRecord>(le::ReadId(&h[H::ibNbtRoot], W), le::ReadId(&h[H::ibNbtRootBid], W), ptypeNBT,
                                        0, seen, count);
        m_nbt.Reset(std::move(nbt), count);
        m_nbt.ForEach([&](uint64_t nid, const NodeRecord&) { ReserveNid(static_cast<uint32_t>(nid)); });
        count = 0;
        auto bbt = LoadTree<BlockRec>(le::ReadId(&h[H::ibBbtRoot], W), le::ReadId(&h[H::ibBbtRootBid], W), ptypeBBT,
                                      0, seen, count);
        m_bbt.Reset(std::move(bbt), count);
        // A map that shows free what the header leads to (changes that did not all reach the disk,
        // or another writer's slip) must not have it written over.
        for (uint64_t ib : seen)
            m_amap.Reserve(ib, kPageSize);
        m_bbt.ForEach([&](uint64_t, const BlockRec& r) { m_amap.Reserve(r.ib, AlignBlock(r.cb + G.cbBlockTrailer)); });
    } catch (const WriteError& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Ndb> CreateNdb(const std::string& path, Format format, Crypt crypt, bool compress, bool appendOnly,
                               std::string& error)
{
    const uint8_t method = crypt == Crypt::Permute ? NDB_CRYPT_PERMUTE
                           : crypt == Crypt::Cyclic ? NDB_CRYPT_CYCLIC
                                                    : NDB_CRYPT_NONE;
    auto make = [&](auto ndb) -> std::unique_ptr<Ndb> {
        if (!ndb->Create(path, method, compress, appendOnly, error))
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
    using Common = ndb::HeaderCommon;
    if (!probe.Read(0, Common::ibVerClient, h) || le::U32(&h[Common::ibMagic]) != kPstMagic) {
        error = path + " is not a personal folders file";
        return nullptr;
    }
    const uint16_t wVer = le::U16(&h[Common::ibVer]);
    probe.Close();
    if (wVer == AnsiLayout::wVer || wVer == AnsiLayout::wVer + 1) {
        format = Format::Ansi;
        auto ndb = std::make_unique<NdbWriter<AnsiLayout>>();
        if (!ndb->Open(path, error))
            return nullptr;
        return ndb;
    }
    if (wVer == UnicodeLayout::wVer) {
        format = Format::Unicode;
        auto ndb = std::make_unique<NdbWriter<UnicodeLayout>>();
        if (!ndb->Open(path, error))
            return nullptr;
        return ndb;
    }
    if (wVer == Unicode4kLayout::wVer) {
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
