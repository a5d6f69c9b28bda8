#pragma once
// Stored recurrences of weekly series with deleted and changed occurrences, as the calendar keeps
// them (PidLidAppointmentRecur), for the tests of the recurrence reader and the appointment writer.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr uint32_t kMinutesPerDay = 24 * 60;
inline constexpr uint32_t kSeriesMonday = 213000 * kMinutesPerDay; // a day's first minute since 1601

struct Change {
    uint32_t start, originalStart;
    const char* subject;  // nullptr: not changed
    const char* location; // nullptr: not changed
    bool busy;
};

class RecurrenceBytes {
public:
    void U16(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text8(const char* s)
    {
        const auto n = static_cast<uint32_t>(std::char_traits<char>::length(s));
        U16(n + 1);
        U16(n);
        bytes.insert(bytes.end(), s, s + n);
    }
    void Text16(const char* s)
    {
        const auto n = static_cast<uint32_t>(std::char_traits<char>::length(s));
        U16(n);
        for (uint32_t i = 0; i < n; ++i)
            U16(static_cast<uint8_t>(s[i]));
    }
    std::vector<uint8_t> bytes;
};

// A weekly series on Mondays (pattern type 1) with `deleted` occurrences and `changes`, written by
// `writerVersion` (0x3009 and later: each extended entry has its change highlight).
inline std::vector<uint8_t> WeeklySeries(const std::vector<uint32_t>& deleted, const std::vector<Change>& changes,
                                         uint32_t writerVersion = 0x3009)
{
    RecurrenceBytes b;
    b.U16(0x3004); b.U16(0x3004); b.U16(0x200B); b.U16(0x0001); b.U16(0);
    b.U32(0); b.U32(1); b.U32(0);
    b.U32(0x02);                            // Mondays
    b.U32(0x2023); b.U32(10); b.U32(1);     // no end
    std::vector<uint32_t> deletedDates = deleted;
    for (const Change& c : changes)
        deletedDates.push_back(c.originalStart / kMinutesPerDay * kMinutesPerDay);
    b.U32(static_cast<uint32_t>(deletedDates.size()));
    for (const uint32_t d : deletedDates)
        b.U32(d);
    b.U32(static_cast<uint32_t>(changes.size()));
    for (const Change& c : changes)
        b.U32(c.start / kMinutesPerDay * kMinutesPerDay);
    b.U32(kSeriesMonday); b.U32(0x5AE980DF);
    b.U32(0x3006); b.U32(writerVersion); b.U32(540); b.U32(570);
    b.U16(static_cast<uint32_t>(changes.size()));
    for (const Change& c : changes) {
        b.U32(c.start); b.U32(c.start + 30); b.U32(c.originalStart);
        b.U16((c.subject ? 0x01 : 0) | (c.location ? 0x10 : 0) | (c.busy ? 0x20 : 0) | 0x04);
        if (c.subject)
            b.Text8(c.subject);
        b.U32(15); // reminder delta
        if (c.location)
            b.Text8(c.location);
        if (c.busy)
            b.U32(3);
    }
    b.U32(0);
    for (const Change& c : changes) {
        if (writerVersion >= 0x3009) {
            b.U32(4);
            b.U32(0);
        }
        b.U32(0);
        if (c.subject || c.location) {
            b.U32(c.start); b.U32(c.start + 30); b.U32(c.originalStart);
            if (c.subject)
                b.Text16(c.subject);
            if (c.location)
                b.Text16(c.location);
            b.U32(0);
        }
    }
    b.U32(0);
    return b.bytes;
}

} // namespace testsupport
