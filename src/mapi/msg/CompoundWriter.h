#pragma once
// Compound files (the structured storage an Outlook item file is) made whole in memory. Storages and
// streams are added as the item is written; Bytes() lays the file out in 512-byte sectors, with every
// stream under 4096 bytes in the 64-byte sectors of the mini stream.
//
// The layout is the one libgsf's compound-file writer gives, byte for byte, so that item files
// stay as they were when that library wrote them: the header, then the sectors of the large streams in
// the order they were added, the mini stream (its streams in the order they were added), its
// allocation table, the directory (entries in the order they were added, every entry black, the
// entries of a storage chained through their right links in sorted order), the allocation table and,
// for files whose table outgrows the header's 109 places, the sectors that list the rest of it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace msgfile {

class CompoundWriter {
public:
    using Entry = uint32_t;
    static constexpr Entry kRoot = 0;

    // `rootClassId` is the class of the root storage, as stored (16 bytes).
    explicit CompoundWriter(std::span<const uint8_t, 16> rootClassId);

    // Names longer than a directory entry holds (31 UTF-16 units) are cut there; an item file's names
    // are never that long.
    // A storage in the storage `parent`; its entry.
    Entry AddStorage(Entry parent, std::string_view name);
    // The same with the class of the storage, as stored (16 bytes).
    Entry AddStorage(Entry parent, std::string_view name, std::span<const uint8_t, 16> classId);
    // A stream with `bytes` in the storage `parent`. False when the stream is too large for the file
    // (4 GiB or more).
    bool AddStream(Entry parent, std::string_view name, std::span<const uint8_t> bytes);

    // The whole file.
    std::string Bytes() const;

private:
    enum class Kind : uint8_t { Storage = 1, Stream = 2, Root = 5 };

    struct Node {
        std::u16string name;      // at most 31 UTF-16 units
        std::u16string sortKey;   // the name in upper case, compared by length first
        Kind kind = Kind::Storage;
        uint32_t size = 0;        // stream bytes
        uint32_t firstSector = 0; // a large stream's first sector
        std::vector<uint8_t> smallBytes; // a stream under the mini stream's cutoff
        std::vector<Entry> children;     // sorted
        uint8_t classId[16]{};           // a storage's class
    };

    Entry Add(Entry parent, std::string_view name, Kind kind);
    bool Before(Entry a, Entry b) const;

    std::vector<Node> m_nodes;
    std::string m_largeSectors; // the sectors of the large streams, after the header
    uint8_t m_classId[16]{};
};

} // namespace msgfile
