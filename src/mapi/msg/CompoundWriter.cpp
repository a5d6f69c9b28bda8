/*
 * Builds a compound file in one string from a tree of nodes gathered beforehand. Adding an entry
 * appends a node, whose index serves both as its handle and as its directory entry number, and
 * links it into its parent's sorted children. Large streams go straight into m_largeSectors; small
 * ones stay in their node until Bytes packs them together. Bytes appends region after region,
 * taking each start from the length so far, and fills in the header's open fields once the size of
 * the allocation table is known.
 */
#include "CompoundWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "CodePage.h"

namespace msgfile {

namespace {

constexpr size_t kSectorSize = 512;
constexpr size_t kMiniSectorSize = 64;
constexpr size_t kMiniStreamCutoff = 4096;
constexpr size_t kDirectoryEntrySize = 128;
constexpr size_t kMaxNameUnits = 31;
constexpr size_t kHeaderTablePlaces = 109;                        // table sectors the header lists
constexpr size_t kTablePlacesPerSector = kSectorSize / 4;         // 128
constexpr size_t kListPlacesPerSector = kTablePlacesPerSector - 1; // and the next list sector

constexpr uint32_t kFreePlace = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kTableSector = 0xFFFFFFFD;
constexpr uint32_t kListSector = 0xFFFFFFFC;
constexpr uint32_t kNoSibling = 0xFFFFFFFF;

// Stores the low byte first whatever the machine's own order. The bytes must already exist, so
// callers size the string beforehand.
void PutLe16(std::string& out, size_t at, uint16_t v)
{
    out[at] = static_cast<char>(v);
    out[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& out, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>(v >> (8 * i));
}

void AppendLe32(std::string& out, uint32_t v)
{
    out.resize(out.size() + 4);
    PutLe32(out, out.size() - 4, v);
}

// Zeros up to the end of the sector the file ends in.
void PadToSector(std::string& out)
{
    out.resize((out.size() + kSectorSize - 1) / kSectorSize * kSectorSize, '\0');
}

// Free places up to the end of the sector a table ends in, short of `keep` places.
void PadTableSector(std::string& out, size_t keep = 0)
{
    // Counted in places of four bytes: 1020 bytes leave 1. The second remainder turns a full 512
    // into 0, so a table that ends on a boundary gets no extra sector.
    const size_t left = (kSectorSize - out.size() % kSectorSize) % kSectorSize / 4;
    static_assert(kFreePlace == 0xFFFFFFFF, "a free place is four bytes of 0xFF");
    if (left > keep)
        out.append(4 * (left - keep), '\xFF');
}

// The sector a file of `size` bytes (header included, whole sectors) goes on with.
uint32_t SectorAfter(const std::string& out)
{
    // The header has no sector number, so 512 bytes give sector 0 and 1536 give sector 2. Inside
    // an unfinished sector the result is that sector's own number.
    return static_cast<uint32_t>((out.size() - kSectorSize) / kSectorSize);
}

// The places of a chain of `count` sectors from `first`, one after the other.
void AppendSectorChain(std::string& table, uint32_t first, uint32_t count)
{
    // Each place holds the number of the next sector: first 5 and count 3 write 6, 7 and the end
    // mark. A count of 0 would still write the end mark, so callers must leave out empty chains.
    for (uint32_t i = 1; i < count; ++i)
        AppendLe32(table, first + i);
    AppendLe32(table, kEndOfChain);
}

// The file's header with its fixed fields; the rest is filled when the file is laid out.
std::string FileHeader()
{
    // The 0xFF bytes leave the 109 table places from 0x4C on free, so Bytes writes just those in
    // use; 0x4C + 4 * 109 is exactly 512.
    std::string header(kSectorSize, '\xFF');
    std::memset(header.data(), 0, 0x3C);
    static constexpr uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), kSignature, sizeof kSignature);
    PutLe16(header, 0x18, 0x003E); // minor version
    PutLe16(header, 0x1A, 0x0003); // major version: 512-byte sectors
    PutLe16(header, 0x1C, 0xFFFE); // byte order
    PutLe16(header, 0x1E, 9);      // sector shift
    PutLe16(header, 0x20, 6);      // mini sector shift
    PutLe32(header, 0x30, kNoSibling);
    PutLe32(header, 0x38, static_cast<uint32_t>(kMiniStreamCutoff));
    return header;
}

} // namespace

// The root must be the first node pushed, since kRoot is index 0. Its class is kept in m_classId,
// not in the node.
CompoundWriter::CompoundWriter(std::span<const uint8_t, 16> rootClassId)
{
    std::copy(rootClassId.begin(), rootClassId.end(), m_classId);
    Node root;
    root.name = u"Root Entry";
    root.kind = Kind::Root;
    m_nodes.push_back(std::move(root));
}

// Serves storages and streams alike. The parent must be kRoot or an entry returned earlier.
// Entries are indexes and stay good as m_nodes grows, which references to nodes do not.
CompoundWriter::Entry CompoundWriter::Add(Entry parent, std::string_view name, Kind kind)
{
    Node node;
    node.name = codepage::Utf8ToUtf16(name);
    if (node.name.size() > kMaxNameUnits)
        node.name.resize(kMaxNameUnits);
    node.sortKey = node.name;
    for (char16_t& c : node.sortKey)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    node.kind = kind;
    const auto entry = static_cast<Entry>(m_nodes.size());
    // Pushed before the search, because Before looks the new entry up in m_nodes, and before the
    // siblings are referred to, because growing the vector can move them.
    m_nodes.push_back(std::move(node));
    // Before the first sibling that does not sort below it (the siblings are kept in order).
    std::vector<Entry>& siblings = m_nodes[parent].children;
    const auto at = std::lower_bound(siblings.begin(), siblings.end(), entry,
                                     [this](Entry s, Entry added) { return Before(s, added); });
    siblings.insert(at, entry);
    return entry;
}

// Length decides before the letters do, so B sorts ahead of AA. Keys of equal length compare unit
// by unit.
bool CompoundWriter::Before(Entry a, Entry b) const
{
    const std::u16string& x = m_nodes[a].sortKey;
    const std::u16string& y = m_nodes[b].sortKey;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

CompoundWriter::Entry CompoundWriter::AddStorage(Entry parent, std::string_view name)
{
    return Add(parent, name, Kind::Storage);
}

CompoundWriter::Entry CompoundWriter::AddStorage(Entry parent, std::string_view name,
                                                 std::span<const uint8_t, 16> classId)
{
    const Entry entry = Add(parent, name, Kind::Storage);
    std::copy(classId.begin(), classId.end(), m_nodes[entry].classId);
    return entry;
}

bool CompoundWriter::AddStream(Entry parent, std::string_view name, std::span<const uint8_t> bytes)
{
    // Tested before Add, so a refused stream leaves no entry behind.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return false;
    const Entry entry = Add(parent, name, Kind::Stream);
    Node& node = m_nodes[entry];
    node.size = static_cast<uint32_t>(bytes.size());
    // 4095 bytes go to the mini stream, 4096 get sectors of their own. Bytes repeats this test on
    // node.size, and both must use the same limit.
    if (bytes.size() < kMiniStreamCutoff) {
        node.smallBytes.assign(bytes.begin(), bytes.end());
        return true;
    }
    // Large streams come directly after the header, so an offset here is already the final sector
    // number. After a first stream of 5000 bytes, padded to 5120, the next starts at sector 10.
    node.firstSector = static_cast<uint32_t>(m_largeSectors.size() / kSectorSize);
    m_largeSectors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m_largeSectors.resize((m_largeSectors.size() + kSectorSize - 1) / kSectorSize * kSectorSize, '\0');
    return true;
}

std::string CompoundWriter::Bytes() const
{
    std::string out = FileHeader();
    out += m_largeSectors;

    // The mini stream, and where each small stream starts in it.
    const uint32_t miniStart = SectorAfter(out);
    // Empty streams keep the end mark: they take no mini sector but still have a directory entry.
    std::vector<uint32_t> firstMini(m_nodes.size(), kEndOfChain);
    std::vector<uint32_t> miniCount(m_nodes.size(), 0);
    uint32_t miniSectors = 0;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const Node& node = m_nodes[i];
        if (node.kind != Kind::Stream || node.size >= kMiniStreamCutoff || node.size == 0)
            continue;
        firstMini[i] = miniSectors;
        // 100 bytes take 2 mini sectors, so 28 zeros follow them to fill the 128.
        miniCount[i] = static_cast<uint32_t>((node.size + kMiniSectorSize - 1) / kMiniSectorSize);
        miniSectors += miniCount[i];
        out.append(reinterpret_cast<const char*>(node.smallBytes.data()), node.smallBytes.size());
        out.resize(out.size() + miniCount[i] * kMiniSectorSize - node.size, '\0');
    }
    // Counted before the padding to 512 bytes: three mini sectors give 192, though the file spends
    // a whole sector on them.
    const uint32_t miniStreamSize = miniSectors * static_cast<uint32_t>(kMiniSectorSize);
    PadToSector(out);
    const uint32_t miniStreamSectors = SectorAfter(out) - miniStart;

    // The mini stream's allocation table.
    const uint32_t miniTableStart = SectorAfter(out);
    // Mini sectors were numbered in this same node order, so place n describes mini sector n.
    // Streams of 100 and 10 bytes give 1, end, end.
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (miniCount[i] > 0)
            AppendSectorChain(out, firstMini[i], miniCount[i]);
    PadTableSector(out);
    const uint32_t miniTableSectors = SectorAfter(out) - miniTableStart;

    // The directory.
    const uint32_t directoryStart = SectorAfter(out);
    // The children are sorted already, so a storage points to its first child and each child to
    // the next.
    std::vector<Entry> nextSibling(m_nodes.size(), kNoSibling);
    for (const Node& node : m_nodes)
        for (size_t i = 0; i + 1 < node.children.size(); ++i)
            nextSibling[node.children[i]] = node.children[i + 1];
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const Node& node = m_nodes[i];
        const size_t at = out.size();
        out.resize(at + kDirectoryEntrySize, '\0');
        for (size_t c = 0; c < node.name.size(); ++c)
            PutLe16(out, at + 2 * c, node.name[c]);
        // In bytes, with the closing zero that the zero-filled entry already holds: Root Entry
        // gives 22, and 31 units fill the 64-byte field exactly.
        PutLe16(out, at + 0x40, static_cast<uint16_t>((node.name.size() + 1) * 2));
        out[at + 0x42] = static_cast<char>(node.kind);
        out[at + 0x43] = 1; // black
        PutLe32(out, at + 0x44, kNoSibling);
        PutLe32(out, at + 0x48, nextSibling[i]);
        PutLe32(out, at + 0x4C, node.children.empty() ? kNoSibling : node.children.front());
        switch (node.kind) {
        case Kind::Root:
            std::memcpy(out.data() + at + 0x50, m_classId, sizeof m_classId);
            // The root's start and size are those of the mini stream, which is how a reader finds
            // the small streams.
            PutLe32(out, at + 0x74, miniStreamSize > 0 ? miniStart : kEndOfChain);
            PutLe32(out, at + 0x78, miniStreamSize);
            break;
        case Kind::Storage:
            std::memcpy(out.data() + at + 0x50, node.classId, sizeof node.classId);
            PutLe32(out, at + 0x74, kEndOfChain);
            break;
        case Kind::Stream:
            PutLe32(out, at + 0x74, node.size >= kMiniStreamCutoff ? node.firstSector : firstMini[i]);
            PutLe32(out, at + 0x78, node.size);
            break;
        }
    }
    PadToSector(out);
    const uint32_t directorySectors = SectorAfter(out) - directoryStart;

    // The allocation table: every chain in the order of its sectors, then the table's own sectors and
    // the sectors that list those the header has no place for.
    const uint32_t tableStart = SectorAfter(out);
    const size_t tableAt = out.size();
    for (const Node& node : m_nodes)
        if (node.kind == Kind::Stream && node.size >= kMiniStreamCutoff)
            AppendSectorChain(out, node.firstSector,
                        static_cast<uint32_t>((node.size + kSectorSize - 1) / kSectorSize));
    // An empty region is skipped, as its end mark would shift all later places by one. The
    // directory needs no test, since it holds at least the root.
    if (miniStreamSectors > 0)
        AppendSectorChain(out, miniStart, miniStreamSectors);
    if (miniTableSectors > 0)
        AppendSectorChain(out, miniTableStart, miniTableSectors);
    AppendSectorChain(out, directoryStart, directorySectors);
    const size_t usedPlaces = (out.size() - tableAt) / 4;
    size_t tableSectors = 0;
    size_t listSectors = 0;
    // The table must also describe its own sectors and the list sectors, so its size is raised
    // until it covers itself. With 128 used places the first pass asks for 1 sector, the second
    // for 2 (129 places), and the third finds 130 places still fit in 2.
    for (;;) {
        const size_t places = usedPlaces + tableSectors + listSectors;
        const size_t neededTable = (places + kTablePlacesPerSector - 1) / kTablePlacesPerSector;
        // 109 table sectors need no list, 110 to 236 need one list sector and 237 need two.
        const size_t neededList = neededTable > kHeaderTablePlaces
                                      ? (neededTable - kHeaderTablePlaces + kListPlacesPerSector - 1) / kListPlacesPerSector
                                      : 0;
        if (neededTable == tableSectors && neededList == listSectors)
            break;
        tableSectors = neededTable;
        listSectors = neededList;
    }
    for (size_t i = 0; i < tableSectors; ++i)
        AppendLe32(out, kTableSector);
    for (size_t i = 0; i < listSectors; ++i)
        AppendLe32(out, kListSector);
    PadTableSector(out);

    PutLe32(out, 0x2C, static_cast<uint32_t>(tableSectors));
    PutLe32(out, 0x30, directoryStart);
    PutLe32(out, 0x3C, miniTableSectors > 0 ? miniTableStart : kEndOfChain);
    PutLe32(out, 0x40, miniTableSectors);
    PutLe32(out, 0x44, listSectors > 0 ? SectorAfter(out) : kEndOfChain);
    PutLe32(out, 0x48, static_cast<uint32_t>(listSectors));
    const size_t inHeader = std::min(tableSectors, kHeaderTablePlaces);
    for (size_t i = 0; i < inHeader; ++i)
        PutLe32(out, 0x4C + 4 * i, tableStart + static_cast<uint32_t>(i));

    // The list sectors: the table sectors past the header's, each list ending with the next one's
    // sector (the last with the end of the chain).
    size_t listed = inHeader;
    for (size_t s = 0; s < listSectors; ++s) {
        // With 300 table sectors the header lists 109, the first list sector 127 and the last one
        // the remaining 64.
        const size_t count = std::min(tableSectors - listed, kListPlacesPerSector);
        for (size_t i = 0; i < count; ++i)
            AppendLe32(out, tableStart + static_cast<uint32_t>(listed + i));
        listed += count;
        const bool last = s + 1 == listSectors;
        // Keeps one place free for the end mark, which belongs in the last four bytes of the
        // sector.
        if (last)
            PadTableSector(out, 1);
        // Before a further list the file stands 508 bytes into the current sector, so SectorAfter
        // gives this sector and adding 1 gives the next.
        AppendLe32(out, last ? kEndOfChain : SectorAfter(out) + 1);
    }
    return out;
}

} // namespace msgfile
