/*
 * Walks a stored recurrence once to learn where its parts lie, then rebuilds it by copying the
 * untouched byte ranges around the shortened lists. Read drives a Cursor over the blob and fills a
 * Layout; both public functions start from it and give nothing when it fails. A Layout holds
 * offsets, not bytes, so it is of use only beside the blob it was read from. A changed occurrence
 * lies in two places, before and after the first reserved block, matched by position alone, so
 * both must be dropped together.
 */
#include "RecurrenceBlob.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace recovery {

namespace {

// Override flags of a changed occurrence whose fields follow it.
constexpr uint16_t kChangedSubject = 0x0001;
constexpr uint16_t kChangedLocation = 0x0010;
// The override flags in the order their fields are stored: subject, meeting type, reminder delta,
// reminder, location, busy status, attachment, subtype, colour. Subject and location are texts led
// by two lengths, the others four bytes each.
constexpr uint16_t kOverrideFields[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100};
// The writer version from which each extended entry begins with its change highlight.
constexpr uint32_t kHighlightVersion = 0x3009;
constexpr uint32_t kMinutesPerDay = 24 * 60;
// FILETIME ticks are 100 ns: 60 s times 10,000,000.
constexpr uint64_t kTicksPerMinute = 600000000;
// The widest gap between a series' own clock and UTC.
constexpr uint32_t kClockGap = 15 * 60;

// A failure sticks: after the first overrun the position stays put and further reads give 0, so a
// run of reads needs one Failed() check at its end. Loops bounded by a stored count check sooner.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool Skip(size_t n)
    {
        // m_at never passes the size, so the subtraction cannot wrap, while m_at + n could for a
        // huge n.
        if (m_failed || m_bytes.size() - m_at < n) {
            m_failed = true;
            return false;
        }
        m_at += n;
        return true;
    }
    uint32_t Read(size_t n)
    {
        const size_t at = m_at;
        if (!Skip(n))
            return 0;
        uint32_t v = 0;
        // Low byte first: 09 30 00 00 reads as 0x3009. n may be at most 4.
        for (size_t i = 0; i < n; ++i)
            v |= uint32_t{m_bytes[at + i]} << (8 * i);
        return v;
    }
    uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
    uint32_t U32() { return Read(4); }
    // A block led by its 32-bit size.
    bool SizedBlock() { return Skip(U32()); }
    size_t At() const { return m_at; }
    bool Failed() const { return m_failed; }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_failed = false;
};

struct Layout {
    size_t deletedAt = 0;  // the deleted count
    std::vector<uint32_t> deleted, modified;
    size_t datesEnd = 0;   // after the modified dates
    size_t countAt = 0;    // the changed-occurrence count
    struct Entry {
        RecurrenceException times;
        // Half-open ranges; the extended pair is set in Read's second loop.
        size_t infoBegin, infoEnd, extendedBegin, extendedEnd;
    };
    std::vector<Entry> entries;
    size_t reservedBegin = 0, reservedEnd = 0; // the first reserved block, with its size
};

std::optional<Layout> Read(std::span<const uint8_t> blob)
{
    Cursor c(blob);
    Layout layout;
    c.Skip(6);
    const uint16_t patternType = c.U16();
    c.Skip(2 + 12);
    // The type decides how many pattern bytes follow; with an unknown one every later offset would
    // be a guess, so the blob is refused.
    switch (patternType) {
    case 0x0: break;
    case 0x1: case 0x2: case 0x4: case 0xA: case 0xC: c.Skip(4); break;
    case 0x3: case 0xB: c.Skip(8); break;
    default: return std::nullopt;
    }
    c.Skip(12);
    layout.deletedAt = c.At();
    for (std::vector<uint32_t>* dates : {&layout.deleted, &layout.modified}) {
        const uint32_t count = c.U32();
        // Bounds the count before anything is stored: with 40 bytes left, 11 dates are refused.
        // Dividing the rest avoids overflow in count * 4.
        if (c.Failed() || count > (blob.size() - c.At()) / 4)
            return std::nullopt;
        for (uint32_t i = 0; i < count; ++i)
            dates->push_back(c.U32());
    }
    layout.datesEnd = c.At();
    c.Skip(8);                       // start and end date
    c.Skip(4);                       // reader version 2
    const uint32_t writerVersion = c.U32();
    c.Skip(8);                       // start and end offsets
    layout.countAt = c.At();
    const uint16_t count = c.U16();
    std::vector<uint16_t> flags;
    for (uint16_t i = 0; i < count && !c.Failed(); ++i) {
        Layout::Entry& e = layout.entries.emplace_back();
        e.infoBegin = c.At();
        e.times.start = c.U32();
        c.Skip(4);
        e.times.originalStart = c.U32();
        // Kept for the second loop, where the same flags decide the shape of the extended entry.
        const uint16_t f = flags.emplace_back(c.U16());
        for (const uint16_t field : kOverrideFields) {
            if (!(f & field))
                continue;
            if (field == kChangedSubject || field == kChangedLocation) {
                c.Skip(2);
                // The second length is the one that gives the text's bytes.
                c.Skip(c.U16());
            } else {
                c.Skip(4);
            }
        }
        e.infoEnd = c.At();
    }
    layout.reservedBegin = c.At();
    c.SizedBlock();
    layout.reservedEnd = c.At();
    for (size_t i = 0; i < layout.entries.size() && !c.Failed(); ++i) {
        Layout::Entry& e = layout.entries[i];
        e.extendedBegin = c.At();
        if (writerVersion >= kHighlightVersion)
            c.SizedBlock();
        c.SizedBlock();
        if (flags[i] & (kChangedSubject | kChangedLocation)) {
            c.Skip(12);
            if (flags[i] & kChangedSubject)
                c.Skip(2 * size_t{c.U16()});
            // These lengths count 16-bit units, unlike the byte lengths above: 5 passes over 10
            // bytes.
            if (flags[i] & kChangedLocation)
                c.Skip(2 * size_t{c.U16()});
            c.SizedBlock();
        }
        e.extendedEnd = c.At();
    }
    c.SizedBlock();
    if (c.Failed())
        return std::nullopt;
    return layout;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Takes one `date` out of `dates`.
void RemoveOne(std::vector<uint32_t>& dates, uint32_t date)
{
    // Takes the first match only, so a date listed twice keeps its other entry; an absent date
    // changes nothing.
    if (const auto at = std::find(dates.begin(), dates.end(), date); at != dates.end())
        dates.erase(at);
}

} // namespace

// An empty list means a readable blob without changed occurrences, unlike nullopt.
std::optional<std::vector<RecurrenceException>> RecurrenceExceptions(std::span<const uint8_t> blob)
{
    const auto layout = Read(blob);
    if (!layout)
        return std::nullopt;
    std::vector<RecurrenceException> out;
    for (const Layout::Entry& e : layout->entries)
        out.push_back(e.times);
    return out;
}

std::optional<std::vector<uint8_t>> WithoutMissingExceptions(std::span<const uint8_t> blob,
                                                             std::span<const uint64_t> keptReplaced)
{
    auto layout = Read(blob);
    if (!layout || layout->entries.empty())
        return std::nullopt;
    std::vector<bool> kept(layout->entries.size(), false);
    // Each item, in the order given, claims the nearest entry still free, so one entry never
    // serves two items. With entries at 1000 and 2440 and an item at 1300, the gaps are 300 and
    // 1140; only the first is within 900. On a tie the earlier entry wins.
    for (const uint64_t replaced : keptReplaced) {
        const int64_t minutes = static_cast<int64_t>(replaced / kTicksPerMinute);
        // kept.size() stands for no match; such an item is passed over.
        size_t best = kept.size();
        int64_t bestGap = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < kept.size(); ++i) {
            const int64_t gap = std::llabs(static_cast<int64_t>(layout->entries[i].times.originalStart) - minutes);
            if (!kept[i] && gap <= kClockGap && gap < bestGap) {
                best = i;
                bestGap = gap;
            }
        }
        if (best < kept.size())
            kept[best] = true;
    }
    if (std::all_of(kept.begin(), kept.end(), [](bool k) { return k; }))
        return std::nullopt;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i])
            continue;
        const RecurrenceException& t = layout->entries[i].times;
        // The lists hold whole days, so the time is cut to midnight: 3000 / 1440 * 1440 = 2880.
        // The modified list goes by the new start, the deleted list by the original one.
        RemoveOne(layout->modified, t.start / kMinutesPerDay * kMinutesPerDay);
        RemoveOne(layout->deleted, t.originalStart / kMinutesPerDay * kMinutesPerDay);
    }
    auto copy = [&](std::vector<uint8_t>& out, size_t begin, size_t end) {
        out.insert(out.end(), blob.begin() + static_cast<std::ptrdiff_t>(begin), blob.begin() + static_cast<std::ptrdiff_t>(end));
    };
    std::vector<uint8_t> out;
    copy(out, 0, layout->deletedAt);
    for (const std::vector<uint32_t>* dates : {&layout->deleted, &layout->modified}) {
        // Counts come from the shortened lists, so they agree with the dates written even when a
        // date was not found.
        PutU32(out, static_cast<uint32_t>(dates->size()));
        for (const uint32_t d : *dates)
            PutU32(out, d);
    }
    copy(out, layout->datesEnd, layout->countAt);
    // Cannot overflow, as the entries were themselves counted by a 16-bit field.
    const auto count = static_cast<uint16_t>(std::count(kept.begin(), kept.end(), true));
    out.push_back(static_cast<uint8_t>(count));
    out.push_back(static_cast<uint8_t>(count >> 8));
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i])
            copy(out, layout->entries[i].infoBegin, layout->entries[i].infoEnd);
    copy(out, layout->reservedBegin, layout->reservedEnd);
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i])
            copy(out, layout->entries[i].extendedBegin, layout->entries[i].extendedEnd);
    // Starts after the last entry even if that one was dropped, and carries the closing reserved
    // block and whatever follows it unchanged.
    const size_t tail = layout->entries.empty() ? layout->reservedEnd : layout->entries.back().extendedEnd;
    copy(out, tail, blob.size());
    return out;
}

} // namespace recovery
