#pragma once
// The allocation map (AMap) of a store in memory: one bit per slot (64 bytes; 512 in stores with
// 4 KB pages) of every data section that starts at an AMap page. Pages take eight aligned slots,
// blocks whole slots inside one section. Frees reach the bitmap at once; the caller decides when
// (the store frees only after the header that stopped referring to the space is written) and how
// soon the space may be handed out again (see Reuse).
// Allocation is first fit: the lowest offset where the run fits inside one section. What each
// section is known to lack (its longest free run, whether it has a free page) sits in a max-tree
// over the sections, so finding the section costs the log of their number, and each section
// remembers the first byte of its bitmap with a free slot, where its own search starts.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ndb/Layout.h"

namespace pstwriter {

struct AMapGeometry {
    uint64_t firstAMap;   // offset of the first AMap page
    size_t bitmapBytes;   // bytes of bitmap in an AMap page
    uint64_t slot;        // bytes per bit
    bool mapPages;        // PMap, FMap and FPMap pages at their intervals (512-byte pages)

    uint64_t Page() const { return slot * 8; }
    uint64_t SectionSize() const { return bitmapBytes * 8 * slot; }
    // The allocation map of a page geometry; stores with 4 KB pages have no PMap, FMap or FPMap pages.
    static constexpr AMapGeometry Of(const ndb::PageGeometry& g)
    {
        return {g.ibFirstAMap, g.cbAMapBits(), g.cbAMapSlot, g.cbPage == 512};
    }
    static AMapGeometry Pages512() { return Of(ndb::kUnicodePages); }
    static AMapGeometry Pages4k() { return Of(ndb::kUnicode4kPages); }
};

// How soon freed space may be handed out again. Freed space is free in the bitmap at once either way.
enum class Reuse {
    Now,       // nothing on disk leads to it any more
    AfterSync, // once the file has been synced (Settle): the header that dropped it is durable by then
    Never,     // not while the map lives: the bytes stay in the file (deleted items kept for recovery)
};

class AllocationMap {
public:
    // A map of `sections` data sections, each with its AMap page (and the other map pages) taken.
    explicit AllocationMap(AMapGeometry geometry = AMapGeometry::Pages512(), size_t sections = 1);
    // A map read back from the AMap pages' bitmaps.
    static AllocationMap FromBitmaps(AMapGeometry geometry, std::vector<std::vector<uint8_t>> bitmaps);

    // Offset of `size` bytes (rounded up to whole slots, or an aligned page when `page`), or nullopt
    // when no section has room (the caller then adds a section with Grow).
    std::optional<uint64_t> Allocate(uint64_t size, bool page);
    // From now on space is handed out from the tail alone: after the last space taken, in file order,
    // with no search of the bitmaps; what is freed is free in the bitmaps (and on disk) but not handed
    // out again while the map lives. A new file written from start to end is all tail.
    void UseTail();
    bool TailOnly() const { return m_tail; }
    // Where the tail is: the offset the next space would be taken from (the file's end once the
    // last section is full).
    uint64_t TailOffset() const;
    void Free(uint64_t ib, uint64_t size, Reuse reuse = Reuse::Now);
    // Marks space taken whatever the bitmap said (space a store's header leads to).
    void Reserve(uint64_t ib, uint64_t size);
    // The space freed AfterSync may be handed out from now on (the caller has synced the file).
    void Settle();
    // Bytes freed AfterSync since the last Settle.
    uint64_t SettlingBytes() const { return m_settlingSlots * m_geo.slot; }
    bool IsAllocated(uint64_t ib) const;
    // Adds one data section at the end of the file; returns its AMap page offset.
    uint64_t Grow();

    const AMapGeometry& Geometry() const { return m_geo; }
    size_t Sections() const { return m_sections.size(); }
    uint64_t SectionOffset(size_t i) const { return m_geo.firstAMap + i * m_geo.SectionSize(); }
    // A PMap page follows every 8th AMap. The free maps: an FMap page in section 128 and every
    // 496th after it, an FPMap page in section 1024 and every 3968th after it (the header's own
    // maps cover the sections before). Stores with 4 KB pages have none of them.
    bool HasPMap(size_t i) const { return m_geo.mapPages && i % 8 == 0; }
    bool HasFMap(size_t i) const { return m_geo.mapPages && i >= 128 && (i - 128) % 496 == 0; }
    bool HasFPMap(size_t i) const { return m_geo.mapPages && i >= 1024 && (i - 1024) % (496 * 8) == 0; }
    // Pages at the start of section i that the maps themselves take (AMap, PMap, FMap, FPMap).
    size_t MapPages(size_t i) const { return 1 + HasPMap(i) + HasFMap(i) + HasFPMap(i); }
    uint64_t FileEnd() const { return SectionOffset(m_sections.size()); }
    uint64_t FreeBytes() const;
    std::span<const uint8_t> Bitmap(size_t i) const { return m_sections[i].bits; }
    // The sections whose bitmaps changed since the last ClearDirty, in ascending order.
    std::vector<size_t> DirtySections() const;
    void ClearDirty();

private:
    struct Section {
        std::vector<uint8_t> bits;
        std::vector<uint8_t> held;     // freed for good: free on disk, never allocated (empty: none)
        std::vector<uint8_t> settling; // freed, allocated again after the next Settle (empty: none)
        bool dirty = true;
        int maxRun = -1;         // longest free run in slots, -1 when not known
        bool noFreePage = false; // no free page (known since the last free)
        size_t firstFree = 0;    // every byte of the bitmap before this one is wholly taken
    };
    void MarkReserved(Section& s, size_t index) const;
    static int64_t CountFree(const Section& s);
    static std::optional<size_t> FindRun(Section& s, size_t slots, bool page, int& longest);
    void SetRange(size_t section, size_t first, size_t count, bool value);
    void MarkDirty(size_t section);

    // The max-tree over the sections: a leaf holds the longest run (in slots) a section may still
    // have, for blocks and for pages; unknown counts as the whole section, no free page as zero.
    int RunKey(const Section& s) const;
    int PageKey(const Section& s) const { return s.noFreePage ? 0 : RunKey(s); }
    void UpdateKeys(size_t section);
    void RebuildKeys();
    // The first section whose key in `tree` is at least `need`.
    std::optional<size_t> FirstFit(const std::vector<int>& tree, int need) const;
    // Sets the bits of `count` slots from `first` in `mask` (sized on first use); how many were clear.
    static size_t Mark(std::vector<uint8_t>& mask, size_t size, size_t first, size_t count);

    std::optional<uint64_t> AllocateAtTail(size_t slots, bool page);

    AMapGeometry m_geo;
    std::vector<Section> m_sections;
    bool m_tail = false;
    size_t m_tailSection = 0; // the tail: the first slot after the space last taken
    size_t m_tailSlot = 0;
    size_t m_leaves = 0;           // leaves of the trees, a power of two
    std::vector<int> m_runTree;    // node i covers nodes 2i and 2i+1; leaves from m_leaves
    std::vector<int> m_pageTree;
    std::vector<size_t> m_dirty;   // sections marked dirty, each once
    int64_t m_freeSlots = 0;
    uint64_t m_settlingSlots = 0;
    std::vector<size_t> m_settlingSections;
};

} // namespace pstwriter
