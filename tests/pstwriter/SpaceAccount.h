/*
 * Reads a whole store file into memory and accounts for each slot behind its header. The
 * constructor does all the work: the version word picks the format, the allocation bitmaps are
 * loaded, both B-trees are walked from their roots while uses are counted per slot, and the counts
 * are then compared with the bitmaps. The walk also fills the block and node maps, which
 * NodeBlocks and NodeBytes follow afterwards, so those give results only for a file that was
 * walked.
 */
#pragma once
// How a store file uses its space, worked out from the file alone: the blocks and B-tree pages its
// header leads to, held against the allocation map's bits. In a sound store nothing the header
// leads to lies in free space, no two of them overlap, and no taken space is left that nothing
// leads to.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FileContents.h"
#include "AllocationMap.h"
#include "PstTypes.h"
#include "ndb/Layout.h"

namespace spacetest {

// A byte range in the file. For a block it covers the trailer and the padding up to the next slot,
// not only the data.
struct Extent {
    uint64_t ib = 0;
    uint64_t size = 0;
};

class SpaceAccount {
public:
    explicit SpaceAccount(const std::filesystem::path& path)
    {
        m_bytes = testsupport::FileBytes(path);
        // Read fetches header fields at fixed offsets without checking the length, so the size
        // test has to come first.
        ok = m_bytes.size() >= 600 && Read();
    }

    // False for an unknown version, a file end that does not fit whole sections, or a tree that is
    // too deep or points outside the mapped range. Leaks and overlaps do not clear it, so a test
    // must check those counters as well.
    bool ok = false;
    uint64_t fileEnd = 0;
    uint64_t freeBytes = 0;        // free in the allocation maps
    uint64_t leakedBytes = 0;      // taken, yet no block, B-tree page or map page
    uint64_t reachedFreeBytes = 0; // a block or page the header leads to, free in the map
    // A slot counts once however many share it: three users of one 64-byte slot add 64.
    uint64_t overlapBytes = 0;     // taken by two blocks or pages at once
    std::map<uint64_t, Extent> blocks; // by block id
    std::map<uint32_t, ndb::NbtEntry> nodes;

    // The blocks of a node's data and subnode trees, all the way down (embedded messages too), by id.
    std::map<uint64_t, Extent> NodeBlocks(uint32_t nid) const
    {
        // Keyed by block id, so a block reached along two paths is listed, and its size added in
        // NodeBytes, once. An unknown node gives an empty map.
        std::map<uint64_t, Extent> out;
        auto it = nodes.find(nid);
        if (it != nodes.end()) {
            AddTree(it->second.bidData, out, 0);
            AddTree(it->second.bidSub, out, 0);
        }
        return out;
    }
    uint64_t NodeBytes(uint32_t nid) const
    {
        uint64_t n = 0;
        for (const auto& [bid, e] : NodeBlocks(nid))
            n += e.size;
        return n;
    }
    // The file's bytes of an extent.
    std::vector<uint8_t> BytesOf(const Extent& e) const
    {
        if (e.ib + e.size > m_bytes.size())
            return {};
        return {m_bytes.begin() + static_cast<std::ptrdiff_t>(e.ib),
                m_bytes.begin() + static_cast<std::ptrdiff_t>(e.ib + e.size)};
    }

private:
    bool Read()
    {
        const uint16_t wVer = le::U16(&m_bytes[ndb::HeaderCommon::ibVer]);
        if (wVer == 14 || wVer == 15)
            return ReadAs<AnsiFormat>(ndb::kAnsiPages);
        if (wVer == 23)
            return ReadAs<UnicodeFormat>(ndb::kUnicodePages);
        if (wVer == 36)
            return ReadAs<UnicodeFormat>(ndb::kUnicode4kPages);
        return false;
    }

    template <class Format>
    bool ReadAs(const ndb::PageGeometry& g)
    {
        using H = ndb::HeaderLayout<Format>;
        // Kept for AddTree, which needs the id width after this call has returned.
        m_g = &g;
        const size_t w = g.idSize;
        fileEnd = le::ReadId(&m_bytes[H::ibFileEof], w);
        const pstwriter::AMapGeometry geo = pstwriter::AMapGeometry::Of(g);
        // Whole sections up to an end inside the file keep the bitmap copies below within the
        // bytes read.
        if (fileEnd > m_bytes.size() || fileEnd < geo.firstAMap || (fileEnd - geo.firstAMap) % geo.SectionSize())
            return false;
        std::vector<std::vector<uint8_t>> bitmaps;
        for (uint64_t at = geo.firstAMap; at < fileEnd; at += geo.SectionSize())
            bitmaps.emplace_back(m_bytes.begin() + static_cast<std::ptrdiff_t>(at + g.ibAMapBits),
                                 m_bytes.begin() + static_cast<std::ptrdiff_t>(at + g.ibAMapBits + geo.bitmapBytes));
        const auto map = pstwriter::AllocationMap::FromBitmaps(geo, std::move(bitmaps));

        std::vector<uint8_t> uses((fileEnd - geo.firstAMap) / geo.slot, 0);
        // Counts one use of each slot the range touches, or returns false and counts nothing if it
        // leaves the mapped area. The end is rounded up: with 64-byte slots, 100 bytes starting at
        // offset 960 touch slots 15 and 16.
        auto use = [&](uint64_t ib, uint64_t size) {
            if (ib < geo.firstAMap || ib + size > fileEnd)
                return false;
            for (uint64_t s = (ib - geo.firstAMap) / geo.slot; s < (ib + size - geo.firstAMap + geo.slot - 1) / geo.slot; ++s)
                ++uses[s];
            return true;
        };
        // No B-tree entry leads to the map pages, so without this they would be reported as
        // leaked.
        for (size_t i = 0; i < map.Sections(); ++i)
            use(map.SectionOffset(i), map.MapPages(i) * g.cbPage);
        bool sound = true;
        std::function<void(uint64_t, bool, int)> walk = [&](uint64_t ib, bool bbt, int depth) {
            // The depth limit ends a walk through pages that point back at each other. The range
            // check in use must run before the page is read.
            if (depth > 8 || !use(ib, g.cbPage)) {
                sound = false;
                return;
            }
            const std::span<const uint8_t> page(&m_bytes[ib], g.cbPage);
            const ndb::BtPageInfo info = ndb::ReadBtPageInfo(page, g);
            // The entry count comes from the page itself, so it is also held to the space the
            // entries have.
            for (size_t i = 0; i < info.cEnt && (i + 1) * info.cbEnt <= g.cbEntries; ++i) {
                const auto e = page.subspan(i * info.cbEnt);
                if (info.cLevel > 0) {
                    walk(ndb::ReadBtEntry(e, w).ib, bbt, depth + 1);
                } else if (bbt) {
                    const ndb::BbtEntry b = ndb::ReadBbtEntry(e, w);
                    // Data plus trailer, rounded up to whole slots. With a 16-byte trailer and
                    // 64-byte slots, 100 data bytes need 116 and so take 128.
                    const uint64_t size = (b.cb + g.cbBlockTrailer + g.cbBlockSlot - 1) / g.cbBlockSlot * g.cbBlockSlot;
                    blocks[b.bid] = {b.ib, size};
                    // The call stands before sound so that blocks are still counted after an
                    // earlier failure.
                    sound = use(b.ib, size) && sound;
                } else {
                    const ndb::NbtEntry n = ndb::ReadNbtEntry(e, w);
                    nodes[static_cast<uint32_t>(n.nid)] = n;
                }
            }
        };
        walk(le::ReadId(&m_bytes[H::ibNbtRoot], w), false, 0);
        walk(le::ReadId(&m_bytes[H::ibBbtRoot], w), true, 0);
        // A slot that is taken and used once adds to no counter. One that is free in the map yet
        // used twice adds to three: free, reached and overlapping.
        for (size_t s = 0; s < uses.size(); ++s) {
            const bool taken = map.IsAllocated(geo.firstAMap + s * geo.slot);
            freeBytes += taken ? 0 : geo.slot;
            leakedBytes += taken && uses[s] == 0 ? geo.slot : 0;
            reachedFreeBytes += !taken && uses[s] > 0 ? geo.slot : 0;
            overlapBytes += uses[s] > 1 ? geo.slot : 0;
        }
        return sound;
    }

    // Adds a block and whatever it leads to. Id 0 or an id missing from the block tree ends the
    // branch silently, and the depth limit stops a cycle.
    void AddTree(uint64_t bid, std::map<uint64_t, Extent>& out, int depth) const
    {
        auto it = blocks.find(bid);
        if (bid == 0 || it == blocks.end() || depth > 100)
            return;
        out[bid] = it->second;
        // This bit marks blocks that hold references to others; without it the block is plain data
        // and has nothing below it.
        if ((bid & 2) == 0)
            return;
        const size_t w = m_g->idSize;
        const auto b = BytesOf(it->second);
        if (b.size() < ndb::kXBlockHeaderSize)
            return;
        const ndb::XBlockHeader h = ndb::ReadXBlockHeader(b);
        const std::span<const uint8_t> bytes(b);
        if (h.btype == ndb::kBtypeXBlock) {
            // A listed id may itself be such a list, so the recursion covers both one and two
            // levels of them.
            for (size_t i = 0; i < h.cEnt && ndb::kXBlockHeaderSize + (i + 1) * w <= b.size(); ++i)
                AddTree(le::ReadId(&b[ndb::kXBlockHeaderSize + i * w], w), out, depth + 1);
            return;
        }
        const size_t head = ndb::SubnodeHeaderSize(w);
        // Above level 0 an entry names just a further subnode block. At level 0 it names a node's
        // data and its own subnode tree, which is how nested nodes are reached.
        const size_t entry = h.cLevel > 0 ? ndb::SiEntrySize(w) : ndb::SlEntrySize(w);
        for (size_t i = 0; i < h.cEnt && head + (i + 1) * entry <= b.size(); ++i) {
            if (h.cLevel > 0) {
                AddTree(ndb::ReadSiEntry(bytes.subspan(head + i * entry), w).bid, out, depth + 1);
                continue;
            }
            const ndb::SlEntry e = ndb::ReadSlEntry(bytes.subspan(head + i * entry), w);
            AddTree(e.bidData, out, depth + 1);
            AddTree(e.bidSub, out, depth + 1);
        }
    }

    std::vector<uint8_t> m_bytes;
    const ndb::PageGeometry* m_g = nullptr;
};

} // namespace spacetest
