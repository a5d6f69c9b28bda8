#include "AllocationMap.h"

#include <algorithm>
#include <array>

namespace pstwriter {
namespace {
bool Bit(const std::vector<uint8_t>& bits, size_t i)
{
    return (bits[i / 8] >> (7 - i % 8)) & 1; // the first slot is the most significant bit
}

// The free runs of one byte of a bitmap (a set bit is a taken slot, the first slot the top bit).
struct ByteRuns {
    uint8_t lead = 0;    // free slots it starts with
    uint8_t trail = 0;   // free slots it ends with
    uint8_t longest = 0; // its longest free run
    uint8_t first[8]{};  // first[n]: where its first run of n free slots starts, 8 when it has none
};

constexpr std::array<ByteRuns, 256> MakeByteRuns()
{
    std::array<ByteRuns, 256> table{};
    for (int v = 0; v < 256; ++v) {
        ByteRuns& r = table[v];
        auto isFree = [v](int i) { return ((v >> (7 - i)) & 1) == 0; };
        while (r.lead < 8 && isFree(r.lead))
            ++r.lead;
        while (r.trail < 8 && isFree(7 - r.trail))
            ++r.trail;
        for (int n = 0; n < 8; ++n)
            r.first[n] = 8;
        for (int i = 0; i < 8; ++i) {
            int run = 0;
            while (i + run < 8 && isFree(i + run))
                ++run;
            r.longest = static_cast<uint8_t>(std::max<int>(r.longest, run));
            for (int n = 1; n <= run && n < 8; ++n)
                if (r.first[n] == 8)
                    r.first[n] = static_cast<uint8_t>(i);
        }
    }
    return table;
}
constexpr std::array<ByteRuns, 256> kByteRuns = MakeByteRuns();
} // namespace

AllocationMap::AllocationMap(AMapGeometry geometry, size_t sections) : m_geo(geometry)
{
    for (size_t i = 0; i < sections; ++i)
        Grow();
}

AllocationMap AllocationMap::FromBitmaps(AMapGeometry geometry, std::vector<std::vector<uint8_t>> bitmaps)
{
    AllocationMap map(geometry, 0);
    for (auto& b : bitmaps) {
        Section s;
        b.resize(geometry.bitmapBytes, 0xFF);
        s.bits = std::move(b);
        s.dirty = false;
        map.MarkReserved(s, map.m_sections.size());
        map.m_freeSlots += CountFree(s);
        map.m_sections.push_back(std::move(s));
    }
    map.RebuildKeys();
    return map;
}

void AllocationMap::MarkReserved(Section& s, size_t index) const
{
    for (size_t page = 0; page < MapPages(index); ++page)
        s.bits[page] = 0xFF; // the AMap page maps itself, and the map pages that follow it
}

uint64_t AllocationMap::Grow()
{
    Section s;
    s.bits.assign(m_geo.bitmapBytes, 0);
    MarkReserved(s, m_sections.size());
    m_freeSlots += CountFree(s);
    m_sections.push_back(std::move(s));
    const size_t si = m_sections.size() - 1;
    m_dirty.push_back(si);
    if (m_sections.size() > m_leaves)
        RebuildKeys();
    else
        UpdateKeys(si);
    return SectionOffset(si);
}

int AllocationMap::RunKey(const Section& s) const
{
    return s.maxRun >= 0 ? s.maxRun : static_cast<int>(m_geo.bitmapBytes * 8);
}

void AllocationMap::RebuildKeys()
{
    m_leaves = 1;
    while (m_leaves < m_sections.size())
        m_leaves *= 2;
    m_runTree.assign(2 * m_leaves, -1);
    m_pageTree.assign(2 * m_leaves, -1);
    for (size_t i = 0; i < m_sections.size(); ++i) {
        m_runTree[m_leaves + i] = RunKey(m_sections[i]);
        m_pageTree[m_leaves + i] = PageKey(m_sections[i]);
    }
    for (size_t n = m_leaves - 1; n >= 1; --n) {
        m_runTree[n] = std::max(m_runTree[2 * n], m_runTree[2 * n + 1]);
        m_pageTree[n] = std::max(m_pageTree[2 * n], m_pageTree[2 * n + 1]);
    }
}

void AllocationMap::UpdateKeys(size_t section)
{
    size_t n = m_leaves + section;
    m_runTree[n] = RunKey(m_sections[section]);
    m_pageTree[n] = PageKey(m_sections[section]);
    for (n /= 2; n >= 1; n /= 2) {
        const int run = std::max(m_runTree[2 * n], m_runTree[2 * n + 1]);
        const int page = std::max(m_pageTree[2 * n], m_pageTree[2 * n + 1]);
        if (m_runTree[n] == run && m_pageTree[n] == page)
            break; // the nodes above are as they were
        m_runTree[n] = run;
        m_pageTree[n] = page;
    }
}

std::optional<size_t> AllocationMap::FirstFit(const std::vector<int>& tree, int need) const
{
    if (m_sections.empty() || tree[1] < need)
        return std::nullopt;
    size_t n = 1;
    while (n < m_leaves)
        n = tree[2 * n] >= need ? 2 * n : 2 * n + 1;
    return n - m_leaves;
}

std::optional<size_t> AllocationMap::FindRun(Section& s, size_t slots, bool page, int& longest)
{
    // One pass over the bitmap, a byte at a time, from its first byte with a free slot; when
    // nothing fits, `longest` tells the next caller whether to look here at all.
    size_t run = 0, start = 0, best = 0;
    bool seenFree = false;
    for (size_t b = s.firstFree; b < s.bits.size(); ++b) {
        const uint8_t v = static_cast<uint8_t>(s.bits[b] | (s.held.empty() ? 0 : s.held[b]) |
                                               (s.settling.empty() ? 0 : s.settling[b]));
        if (!seenFree && v != 0xFF) {
            s.firstFree = b;
            seenFree = true;
        }
        if (v == 0x00) {
            if (run == 0 || page)
                start = b * 8;
            run = page ? 8 : run + 8;
            if (run >= slots)
                return start;
            continue;
        }
        if (v == 0xFF || page) {
            best = std::max(best, run);
            run = 0;
            continue;
        }
        // A byte partly taken: the free slots it starts with may finish the run so far; a run
        // that fits inside it is found from the table; the free slots it ends with start the next.
        const ByteRuns& r = kByteRuns[v];
        if (run + r.lead >= slots)
            return run ? start : b * 8;
        best = std::max({best, run + r.lead, size_t{r.longest}});
        if (slots < 8 && r.first[slots] < 8)
            return b * 8 + r.first[slots];
        run = r.trail;
        start = b * 8 + 8 - r.trail;
    }
    if (!seenFree)
        s.firstFree = s.bits.size();
    longest = static_cast<int>(std::max(best, run));
    return std::nullopt;
}

void AllocationMap::SetRange(size_t section, size_t first, size_t count, bool value)
{
    Section& s = m_sections[section];
    for (size_t i = first; i < first + count && i < s.bits.size() * 8; ++i) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
        const bool was = (s.bits[i / 8] & mask) != 0;
        if (was != value)
            m_freeSlots += value ? -1 : 1;
        if (value)
            s.bits[i / 8] |= mask;
        else
            s.bits[i / 8] &= static_cast<uint8_t>(~mask);
    }
    MarkDirty(section);
    s.maxRun = -1;
    if (!value) {
        s.noFreePage = false;
        s.firstFree = std::min(s.firstFree, first / 8);
    }
    UpdateKeys(section);
}

void AllocationMap::MarkDirty(size_t section)
{
    Section& s = m_sections[section];
    if (!s.dirty)
        m_dirty.push_back(section);
    s.dirty = true;
}

void AllocationMap::UseTail()
{
    m_tail = true;
    m_tailSection = m_sections.empty() ? 0 : m_sections.size() - 1;
    m_tailSlot = 0;
    if (m_sections.empty())
        return;
    const std::vector<uint8_t>& bits = m_sections.back().bits;
    for (size_t i = bits.size() * 8; i > 0; --i)
        if (Bit(bits, i - 1)) {
            m_tailSlot = i;
            break;
        }
}

uint64_t AllocationMap::TailOffset() const
{
    if (m_tailSection >= m_sections.size())
        return FileEnd();
    const size_t slot = std::max(m_tailSlot, 8 * MapPages(m_tailSection));
    return SectionOffset(m_tailSection) + slot * m_geo.slot;
}

std::optional<uint64_t> AllocationMap::AllocateAtTail(size_t slots, bool page)
{
    const size_t sectionSlots = m_geo.bitmapBytes * 8;
    for (; m_tailSection < m_sections.size(); ++m_tailSection, m_tailSlot = 0) {
        size_t first = std::max(m_tailSlot, 8 * MapPages(m_tailSection));
        if (page)
            first = (first + 7) & ~size_t{7};
        if (first + slots > sectionSlots)
            continue; // the rest of the section stays free
        SetRange(m_tailSection, first, slots, true);
        m_tailSlot = first + slots;
        return SectionOffset(m_tailSection) + first * m_geo.slot;
    }
    return std::nullopt;
}

std::optional<uint64_t> AllocationMap::Allocate(uint64_t size, bool page)
{
    const size_t slots = page ? 8 : static_cast<size_t>((size + m_geo.slot - 1) / m_geo.slot);
    if (slots == 0 || slots > m_geo.bitmapBytes * 8)
        return std::nullopt;
    if (m_tail)
        return AllocateAtTail(slots, page);
    // The lowest section that may have room; one that turns out not to learns why and drops out,
    // so every section is searched at most once per call.
    while (const auto si = FirstFit(page ? m_pageTree : m_runTree, static_cast<int>(slots))) {
        Section& s = m_sections[*si];
        int longest = 0;
        const auto first = FindRun(s, slots, page, longest);
        if (first) {
            SetRange(*si, *first, slots, true);
            return SectionOffset(*si) + *first * m_geo.slot;
        }
        // A page request sees only whole free bytes: what it learns holds for pages alone.
        if (page) {
            s.noFreePage = true;
        } else {
            s.maxRun = longest;
            s.noFreePage = s.noFreePage || longest < 8;
        }
        UpdateKeys(*si);
    }
    return std::nullopt;
}

void AllocationMap::Free(uint64_t ib, uint64_t size, Reuse reuse)
{
    if (ib < m_geo.firstAMap)
        return;
    const size_t si = static_cast<size_t>((ib - m_geo.firstAMap) / m_geo.SectionSize());
    if (si >= m_sections.size())
        return;
    const size_t first = static_cast<size_t>((ib - SectionOffset(si)) / m_geo.slot);
    const size_t slots = static_cast<size_t>((size + m_geo.slot - 1) / m_geo.slot);
    if (first < 8 * MapPages(si))
        return; // never the map pages themselves
    SetRange(si, first, slots, false);
    Section& s = m_sections[si];
    if (m_tail)
        return; // never handed out again: nothing to remember
    if (reuse == Reuse::Never) {
        Mark(s.held, s.bits.size(), first, slots);
    } else if (reuse == Reuse::AfterSync) {
        if (s.settling.empty())
            m_settlingSections.push_back(si);
        m_settlingSlots += Mark(s.settling, s.bits.size(), first, slots);
    }
}

void AllocationMap::Reserve(uint64_t ib, uint64_t size)
{
    if (ib < m_geo.firstAMap || size == 0)
        return;
    const size_t si = static_cast<size_t>((ib - m_geo.firstAMap) / m_geo.SectionSize());
    if (si >= m_sections.size())
        return;
    const size_t first = static_cast<size_t>((ib - SectionOffset(si)) / m_geo.slot);
    const size_t last = static_cast<size_t>((ib + size - 1 - SectionOffset(si)) / m_geo.slot);
    for (size_t i = first; i <= last && i < m_sections[si].bits.size() * 8; ++i) {
        if (!Bit(m_sections[si].bits, i)) { // only a map that was wrong is written again
            SetRange(si, first, last + 1 - first, true);
            return;
        }
    }
}

size_t AllocationMap::Mark(std::vector<uint8_t>& mask, size_t size, size_t first, size_t count)
{
    mask.resize(size, 0);
    size_t marked = 0;
    for (size_t i = first; i < first + count && i < size * 8; ++i) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
        marked += (mask[i / 8] & bit) == 0;
        mask[i / 8] |= bit;
    }
    return marked;
}

void AllocationMap::Settle()
{
    for (size_t si : m_settlingSections) {
        Section& s = m_sections[si];
        std::vector<uint8_t>().swap(s.settling);
        s.maxRun = -1; // what it learnt counted the settling space as taken
        s.noFreePage = false;
        s.firstFree = 0;
        UpdateKeys(si);
    }
    m_settlingSections.clear();
    m_settlingSlots = 0;
}

bool AllocationMap::IsAllocated(uint64_t ib) const
{
    if (ib < m_geo.firstAMap)
        return true;
    const size_t si = static_cast<size_t>((ib - m_geo.firstAMap) / m_geo.SectionSize());
    if (si >= m_sections.size())
        return false;
    return Bit(m_sections[si].bits, static_cast<size_t>((ib - SectionOffset(si)) / m_geo.slot));
}

uint64_t AllocationMap::FreeBytes() const
{
    return static_cast<uint64_t>(m_freeSlots) * m_geo.slot;
}

int64_t AllocationMap::CountFree(const Section& s)
{
    int64_t free = 0;
    for (uint8_t b : s.bits)
        free += 8 - __builtin_popcount(b);
    return free;
}

std::vector<size_t> AllocationMap::DirtySections() const
{
    std::vector<size_t> out = m_dirty;
    std::sort(out.begin(), out.end());
    return out;
}

void AllocationMap::ClearDirty()
{
    for (size_t si : m_dirty)
        m_sections[si].dirty = false;
    m_dirty.clear();
}

} // namespace pstwriter
