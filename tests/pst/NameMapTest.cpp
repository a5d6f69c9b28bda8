// The named-property map: NAMEID parsing from hand-made streams, the lookup by mapped id, and the
// maps of real mailboxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "FileContents.h"
#include "IndexReader.h"
#include "CodePage.h"
#include "NameMap.h"
#include "PstFixture.h"
#include "ReaderSession.h"
#include "PstTypes.h"
#include "TestData.h"
#include "TestTemp.h"
#include "ltp/PropertyRow.h"


namespace {

using pstfixture::AppendU16;
using pstfixture::AppendU32;
using pstfixture::Buffer;

// One NAMEID record.
void NameId(Buffer& entries, uint32_t dwPropertyID, uint16_t wGuid, bool stringNamed, uint16_t wPropIdx)
{
    AppendU32(entries, dwPropertyID);
    AppendU16(entries, static_cast<uint16_t>((wGuid << 1) | (stringNamed ? 1 : 0)));
    AppendU16(entries, wPropIdx);
}

// Appends a string record (length, UTF-16LE text, padding to 4 bytes); returns its offset.
uint32_t StringRecord(Buffer& strings, std::u16string_view text)
{
    const auto at = static_cast<uint32_t>(strings.size());
    AppendU32(strings, static_cast<uint32_t>(text.size() * 2));
    for (char16_t c : text)
        AppendU16(strings, static_cast<uint16_t>(c));
    while (strings.size() % 4)
        strings.push_back(0);
    return at;
}

std::vector<const NamedPropEntry*> Entries(const std::list<NamedPropEntry>& list)
{
    std::vector<const NamedPropEntry*> v;
    for (const NamedPropEntry& e : list)
        v.push_back(&e);
    return v;
}

const Guid kCustomGuid = MakeGuid(0x11223344, 0x5566, 0x7788, 0x99AABBCCDDEEFF00);

} // namespace

TEST(NameMapGuid, WellKnownSetsInFileOrder)
{
    // PS_MAPI as stored in a file: Data1..Data3 little-endian.
    const Guid expected{0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(PS_MAPI, expected);
    EXPECT_EQ(FormatGuid(PS_MAPI), "{00020328-0000-0000-C000-000000000046}");
    EXPECT_EQ(FormatGuid(PS_PUBLIC_STRINGS), "{00020329-0000-0000-C000-000000000046}");
    EXPECT_EQ(FormatGuid(PSETID_Meeting), "{6ED8DA90-450B-101B-98DA-00AA003F1305}");
    EXPECT_EQ(FormatGuid(kCustomGuid), "{11223344-5566-7788-99AA-BBCCDDEEFF00}");
}

TEST(NameMapText, Utf16ToUtf8)
{
    struct Case {
        const char* what;
        Buffer utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii", {'K', 0, 'e', 0, 'y', 0}, "Key"},
        {"latin-1 and U+0100 kept whole", {0xE9, 0x00, 0x00, 0x01, 'x', 0}, "\xC3\xA9\xC4\x80x"},
        {"CJK", {0x2D, 0x4E, 0x87, 0x65}, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
        {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"odd byte dropped", {'a', 0, 'b'}, "a"},
        {"ends at U+0000", {'a', 0, 0, 0, 'b', 0}, "a"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codepage::Utf16LeToUtf8(c.utf16), c.utf8) << c.what;
}

TEST(NameMapParse, NumericAndStringEntriesWithTheirPropertySets)
{
    Buffer guids(kCustomGuid.begin(), kCustomGuid.end());
    guids.insert(guids.end(), PSETID_Common.begin(), PSETID_Common.end());
    Buffer strings;
    const uint32_t keywords = StringRecord(strings, u"Keywords");
    const uint32_t custom = StringRecord(strings, u"x-custom-h\u00e9ader");

    Buffer entries;
    NameId(entries, 0x8503, 4, false, 3);        // PidLidReminderSet, second GUID of the stream
    NameId(entries, keywords, 2, true, 0);       // PS_PUBLIC_STRINGS "Keywords"
    NameId(entries, 0x1234, 1, false, 1);        // PS_MAPI
    NameId(entries, custom, 3, true, 2);         // first GUID of the stream
    NameId(entries, 0x0001ABCD, 3, false, 0x7FFF); // a LID above 16 bits is kept whole

    std::list<NamedPropEntry> list;
    ASSERT_EQ(ParseNameMapStreams(guids, entries, strings, list), 5u);
    const auto e = Entries(list);

    EXPECT_EQ(e[0]->mappedId, 0x8000);
    EXPECT_EQ(e[0]->kind, namemap::kNamedString);
    EXPECT_EQ(e[0]->name, std::optional<std::string>("Keywords"));
    EXPECT_EQ(e[0]->propertySet, PS_PUBLIC_STRINGS);
    EXPECT_EQ(e[0]->guidWord, 5u);

    EXPECT_EQ(e[1]->mappedId, 0x8001);
    EXPECT_EQ(e[1]->kind, namemap::kNamedNumeric);
    EXPECT_EQ(e[1]->lid, 0x1234u);
    EXPECT_EQ(e[1]->propertySet, PS_MAPI);
    EXPECT_FALSE(e[1]->name);

    EXPECT_EQ(e[2]->mappedId, 0x8002);
    EXPECT_EQ(e[2]->name, std::optional<std::string>("x-custom-h\xC3\xA9" "ader"));
    EXPECT_EQ(e[2]->propertySet, kCustomGuid);

    EXPECT_EQ(e[3]->mappedId, 0x8003);
    EXPECT_EQ(e[3]->lid, 0x8503u);
    EXPECT_EQ(e[3]->propertySet, PSETID_Common);

    EXPECT_EQ(e[4]->mappedId, 0x8000 + 0x7FFF);
    EXPECT_EQ(e[4]->lid, 0x0001ABCDu);
}

TEST(NameMapParse, EndOfStreamAndWholeRecords)
{
    struct Case {
        const char* what;
        Buffer entries;
        size_t count;
    };
    Buffer one, stopped, ragged, zeroFirst;
    NameId(one, 0x10, 1, false, 0);
    NameId(stopped, 0x10, 1, false, 0);
    AppendU32(stopped, 0x11);
    AppendU16(stopped, 0); // N/wGuid word 0 ends the stream
    AppendU16(stopped, 1);
    NameId(stopped, 0x12, 1, false, 2);
    NameId(ragged, 0x10, 1, false, 0);
    NameId(ragged, 0x11, 1, false, 1);
    ragged.resize(ragged.size() - 1); // the second record is not whole
    NameId(zeroFirst, 0, 0, false, 0);
    const Case cases[] = {
        {"one record", one, 1},
        {"a word of 0 ends the list", stopped, 1},
        {"a cut record is not read", ragged, 1},
        {"first word 0", zeroFirst, 0},
        {"empty stream", {}, 0},
    };
    for (const Case& c : cases) {
        std::list<NamedPropEntry> list{NamedPropEntry{}}; // replaced, not appended to
        EXPECT_EQ(ParseNameMapStreams({}, c.entries, {}, list), c.count) << c.what;
        EXPECT_EQ(list.size(), c.count) << c.what;
    }
}

TEST(NameMapParse, StringOffsetsAndLengthsAreChecked)
{
    Buffer strings;
    StringRecord(strings, u"First"); // offset 0
    const uint32_t badLength = static_cast<uint32_t>(strings.size());
    AppendU32(strings, 0x7FFFFFF0); // far past the stream
    AppendU32(strings, 0);
    const uint32_t negative = static_cast<uint32_t>(strings.size());
    AppendU32(strings, 0xFFFFFFFE);
    const uint32_t zero = static_cast<uint32_t>(strings.size());
    AppendU32(strings, 0);
    const uint32_t odd = static_cast<uint32_t>(strings.size());
    AppendU32(strings, 5);
    strings.insert(strings.end(), {'a', 0, 'b', 0, 'c', 0, 0, 0});
    // A name of 300 bytes that ends exactly at the end of the stream is taken whole.
    const uint32_t last = static_cast<uint32_t>(strings.size());
    const std::u16string longName(150, u'n');
    StringRecord(strings, longName);
    const uint32_t size = static_cast<uint32_t>(strings.size());
    const uint32_t lengthCut = size - 2; // length field itself not whole

    struct Case {
        const char* what;
        uint32_t offset;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"name at offset 0", 0, "First"},
        {"length past the stream", badLength, std::nullopt},
        {"negative length", negative, std::nullopt},
        {"zero length", zero, std::nullopt},
        {"odd length drops the last byte", odd, "ab"},
        {"name ending at the stream's end", last, std::string(150, 'n')},
        {"length field cut by the end", lengthCut, std::nullopt},
        {"offset at the end", size, std::nullopt},
        {"offset far past the end (32-bit)", 0x00010000 + 4, std::nullopt},
        {"offset 0xFFFFFFFF", 0xFFFFFFFF, std::nullopt},
    };
    for (const Case& c : cases) {
        Buffer entries;
        NameId(entries, c.offset, 2, true, 9);
        std::list<NamedPropEntry> list;
        ASSERT_EQ(ParseNameMapStreams({}, entries, strings, list), 1u) << c.what;
        EXPECT_EQ(list.front().kind, namemap::kNamedString) << c.what;
        EXPECT_EQ(list.front().name, c.name) << c.what;
    }

    // The offset is 32 bits wide: a record beyond 64 KB of the stream is found, not its low-16 alias.
    Buffer big(0x10000, 0);
    StringRecord(big, u"alias");
    const uint32_t far = static_cast<uint32_t>(big.size());
    StringRecord(big, u"beyond 64K");
    Buffer entries;
    NameId(entries, far, 2, true, 0);
    NameId(entries, 0x10000, 2, true, 1);
    std::list<NamedPropEntry> list;
    ParseNameMapStreams({}, entries, big, list);
    EXPECT_EQ(list.front().name, std::optional<std::string>("beyond 64K"));
    EXPECT_EQ(list.back().name, std::optional<std::string>("alias"));

    // No string stream at all.
    ParseNameMapStreams({}, entries, {}, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list.front().name);
}

TEST(NameMapParse, GuidIndexOutsideTheStream)
{
    Buffer guids(kCustomGuid.begin(), kCustomGuid.end());
    guids.push_back(0xAB); // a cut second GUID
    Buffer entries;
    NameId(entries, 1, 3, false, 0); // first GUID of the stream
    NameId(entries, 2, 4, false, 1); // second: not whole
    NameId(entries, 3, 0x7FFF, false, 2);
    NameId(entries, 4, 0, true, 3);  // no property set (the word is 1, not 0)
    std::list<NamedPropEntry> list;
    ASSERT_EQ(ParseNameMapStreams(guids, entries, {}, list), 4u);
    const auto e = Entries(list);
    EXPECT_EQ(e[0]->propertySet, kCustomGuid);
    EXPECT_EQ(e[1]->propertySet, Guid{});
    EXPECT_EQ(e[2]->propertySet, Guid{});
    EXPECT_EQ(e[3]->propertySet, Guid{});
    EXPECT_EQ(e[3]->kind, namemap::kNamedString);
    EXPECT_EQ(e[1]->lid, 2u); // the entry itself is kept
}

TEST(NameMapParse, EqualMappedIdsStandLaterFirstAndLookupAgrees)
{
    Buffer entries;
    NameId(entries, 0xA, 1, false, 5);
    NameId(entries, 0xB, 1, false, 2);
    NameId(entries, 0xC, 1, false, 5);
    NameId(entries, 0xD, 1, false, 0);
    NameId(entries, 0xE, 1, false, 5);
    PstIndex index;
    ASSERT_EQ(HangNameMap(index, {}, entries, {}), 5u);

    std::vector<std::pair<int32_t, uint32_t>> got;
    for (const NamedPropEntry& e : index.namedProps)
        got.emplace_back(e.mappedId, e.lid);
    const std::vector<std::pair<int32_t, uint32_t>> expected{
        {0x8000, 0xD}, {0x8002, 0xB}, {0x8005, 0xE}, {0x8005, 0xC}, {0x8005, 0xA}};
    EXPECT_EQ(got, expected);

    for (int32_t id : {0x0037, 0x7FFF, 0x8000, 0x8001, 0x8002, 0x8005, 0x8006, 0x17FFF, 0x18000}) {
        EXPECT_EQ(index.FindNamedProp(id), NamedPropTable::Walk(index.namedProps, id)) << std::hex << id;
    }
    ASSERT_NE(index.FindNamedProp(0x8005), nullptr);
    EXPECT_EQ(index.FindNamedProp(0x8005)->lid, 0xEu);
}

TEST(NameMapLookup, ChangedOrUnsortedListsAreWalked)
{
    PstNodeIndex index;
    Buffer entries;
    NameId(entries, 0x1, 1, false, 1);
    NameId(entries, 0x2, 1, false, 3);
    HangNameMap(index, {}, entries, {});
    ASSERT_NE(index.FindNamedProp(0x8003), nullptr);

    index.namedProps.clear(); // freed behind the table's back
    EXPECT_EQ(index.FindNamedProp(0x8003), nullptr);

    // Filled by hand, out of order: the walk stops at the first larger id, and so does the lookup.
    for (int32_t id : {0x8005, 0x8001}) {
        NamedPropEntry& e = index.namedProps.emplace_back();
        e.kind = namemap::kNamedNumeric;
        e.mappedId = id;
    }
    index.namedPropTable.Build(index.namedProps);
    EXPECT_EQ(index.FindNamedProp(0x8001), nullptr);
    EXPECT_EQ(index.FindNamedProp(0x8005), &index.namedProps.front());
}

TEST(NameMapParse, ManyRecordsLoad)
{
    // A map far larger than any real one: a million records over all 65,536 slots.
    constexpr uint32_t kCount = 1'000'000;
    Buffer entries;
    entries.reserve(kCount * 8);
    for (uint32_t i = 0; i < kCount; ++i)
        NameId(entries, i, 1, false, static_cast<uint16_t>(i * 7919u));
    PstIndex index;
    ASSERT_EQ(HangNameMap(index, {}, entries, {}), kCount);
    int32_t previous = 0;
    for (const NamedPropEntry& e : index.namedProps) {
        ASSERT_GE(e.mappedId, previous);
        previous = e.mappedId;
    }
    // The latest record of slot 0 is the last i with i * 7919 % 65536 == 0.
    const NamedPropEntry* first = index.FindNamedProp(0x8000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->lid, 65536u * 15);
}

// --- The maps of real mailboxes -------------------------------------------------------------------
// The streams are taken independently of our readers: readpst's debug log dumps every property of
// node 0x61 in hexadecimal when it loads the map.

namespace {

struct RealStreams {
    Buffer guids, entries, strings;
    bool found = false; // the entry stream was dumped whole
};

// The hex dump after a "mapi-id" line: lines "<pid> <offset>\t:xx xx ... :text", after one empty
// message line.
Buffer ReadHexDump(std::istream& in, size_t length)
{
    Buffer out;
    std::string line;
    bool started = false;
    while (out.size() < length && std::getline(in, line)) {
        const size_t colon = line.find("\t:");
        if (colon == std::string::npos) {
            if (started)
                break;
            continue;
        }
        started = true;
        const std::string hex = line.substr(colon + 2, 48);
        for (size_t i = 0; i + 2 <= hex.size() && out.size() < length && hex[i] != ' '; i += 3)
            out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

RealStreams RunReadpst(const std::filesystem::path& mailbox)
{
    RealStreams s;
    if (std::system("command -v readpst >/dev/null 2>&1") != 0)
        return s;
    const testsupport::ScratchDir scratch("namemap-" + mailbox.stem().string());
    const auto& dir = scratch.Path();
    std::filesystem::create_directories(dir / "out");
    const auto log = dir / "readpst.log";
    const std::string cmd = "readpst -j 0 -D -d '" + log.string() + "' -o '" + (dir / "out").string() + "' '" +
                            mailbox.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line) && line.find("look through d_id 0x61 list") == std::string::npos) {
        }
        while (std::getline(in, line)) {
            if (line.empty())
                continue;
            if (line.find("pst_loadExtendedAttributes") == std::string::npos ||
                line.find("Leaving function") != std::string::npos)
                break;
            const size_t at = line.find("mapi-id: 0x");
            const size_t len = line.find("length: 0x");
            if (at == std::string::npos || len == std::string::npos)
                continue;
            const unsigned long id = std::stoul(line.substr(at + 11), nullptr, 16);
            const size_t length = std::stoul(line.substr(len + 10), nullptr, 16);
            Buffer data = ReadHexDump(in, length);
            Buffer* target = id == 2 ? &s.guids : id == 3 ? &s.entries : id == 4 ? &s.strings : nullptr;
            if (target && data.size() == length)
                *target = std::move(data);
            if (id == 3)
                s.found = target->size() == length;
        }
    }
    return s;
}

// readpst runs once per file and test run.
const RealStreams& StreamsFromReadpst(const std::filesystem::path& mailbox)
{
    static std::map<std::string, RealStreams> cache;
    const auto it = cache.find(mailbox.string());
    if (it != cache.end())
        return it->second;
    return cache.emplace(mailbox.string(), RunReadpst(mailbox)).first->second;
}

const NamedPropEntry* FindNumeric(const std::list<NamedPropEntry>& list, const Guid& set, uint32_t lid)
{
    for (const NamedPropEntry& e : list)
        if (e.kind == namemap::kNamedNumeric && e.propertySet == set && e.lid == lid)
            return &e;
    return nullptr;
}

const NamedPropEntry* FindString(const std::list<NamedPropEntry>& list, const Guid& set, const std::string& name)
{
    for (const NamedPropEntry& e : list)
        if (e.kind == namemap::kNamedString && e.propertySet == set && e.name == name)
            return &e;
    return nullptr;
}

struct RealFile {
    const char* name;
    size_t entries;          // NAMEID records of the file's map
    int32_t reminderSet;     // mapped id of PidLidReminderSet (PSETID_Common 0x8503), 0 when absent
    int32_t keywords;        // mapped id of "Keywords" (PS_PUBLIC_STRINGS), 0 when absent
};

const RealFile kRealFiles[] = {
    {"pstsdk__sample1.pst", 172, 0x8016, 0x8012},             // Unicode
    {"pstsdk__sample2.pst", 172, 0x8016, 0x8012},             // ANSI
    {"aspose-net__SampleOstFile.ost", 1082, 0x8026, 0x8020}, // string stream over several blocks
};

// What every map must satisfy, whoever read its streams.
void CheckMap(const RealFile& f, const std::list<NamedPropEntry>& list, const NamedPropTable& lookup)
{
    SCOPED_TRACE(f.name);
    EXPECT_EQ(list.size(), f.entries);
    int32_t previous = 0;
    for (const NamedPropEntry& e : list) {
        EXPECT_GE(e.mappedId, previous);
        previous = e.mappedId;
        EXPECT_TRUE(e.kind == namemap::kNamedNumeric || e.kind == namemap::kNamedString);
        if (e.kind == namemap::kNamedString) {
            EXPECT_TRUE(e.name.has_value()) << std::hex << e.mappedId;
        }
        EXPECT_NE(e.propertySet, Guid{}) << std::hex << e.mappedId;
        EXPECT_EQ(lookup.Find(list, e.mappedId), NamedPropTable::Walk(list, e.mappedId));
    }
    if (f.reminderSet) {
        const NamedPropEntry* e = FindNumeric(list, PSETID_Common, 0x8503);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mappedId, f.reminderSet);
        EXPECT_EQ(lookup.Find(list, f.reminderSet), e);
    }
    if (f.keywords) {
        const NamedPropEntry* e = FindString(list, PS_PUBLIC_STRINGS, "Keywords");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mappedId, f.keywords);
    }
}

} // namespace

TEST(NameMapReal, StreamsDumpedByReadpst)
{
    for (const RealFile& f : kRealFiles) {
        const RealStreams& s = StreamsFromReadpst(testdata::File(f.name));
        if (!s.found)
            GTEST_SKIP() << "readpst did not dump the map of " << f.name;
        std::list<NamedPropEntry> list;
        ParseNameMapStreams(s.guids, s.entries, s.strings, list);
        NamedPropTable lookup;
        lookup.Build(list);
        CheckMap(f, list, lookup);
    }
}

// --- The loaders over real files ------------------------------------------------------------------

namespace {

// The main window as the index readers see it; no message is expected.
class QuietFrame : public CWnd, public ReaderSession {
public:
    void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override { ++messages; }
    int messages = 0;
};

struct MailboxImage {
    std::vector<uint8_t> bytes;
    bool ansi = false;
};

MailboxImage Load(const std::filesystem::path& path)
{
    MailboxImage m;
    m.bytes = testsupport::FileBytes(path);
    m.ansi = m.bytes.size() > 12 && (m.bytes[10] == 14 || m.bytes[10] == 15) && m.bytes[11] == 0;
    return m;
}

// The Advance Scan's index of the file.
void ReadAdvanceIndex(const MailboxImage& m, const ByteSource& source, PstIndex& index)
{
    QuietFrame frame;
    if (m.ansi)
        CAnsiPstIndexReader(&frame).RunOnSource(source, &index);
    else
        CUnicodePstIndexReader(&frame).RunOnSource(source, &index);
}

// A normal-scan index with the same blocks and nodes, behind the extra root-level nodes `first`
// (NID, data block id, subnode block id) that stand before them in pre-order.
struct ExtraNode {
    uint64_t nid, bidData, bidSub;
};
void CopyToNormalIndex(const PstIndex& from, PstNodeIndex& to, const std::vector<ExtraNode>& first)
{
    to.crypt = from.bCryptMethod;
    for (const BlockListEntry& b : from.blocks)
        to.InsertBlock(BlockRef{b.bid, b.ib, b.cb});
    auto block = [&](uint64_t bid) -> const BlockRef* {
        const int tree = BlockTreeFor(bid & ~uint64_t{1});
        return tree < 0 ? nullptr : to.blockTrees[static_cast<size_t>(tree)].Find(bid & ~uint64_t{1});
    };
    for (const ExtraNode& x : first) {
        NodeEntry* n = to.nodes.NewNode(x.nid, 0);
        n->pDataBlock = block(x.bidData);
        n->pSubnodeBlock = block(x.bidSub);
        to.nodes.AppendAtRoot(n);
    }
    std::unordered_map<const AdvanceNodeEntry*, NodeEntry*> copies;
    from.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* a) {
        NodeEntry* n = to.nodes.NewNode(a->nid, a->nidParent);
        n->pDataBlock = a->pDataBlock ? block(a->pDataBlock->bid) : nullptr;
        n->pSubnodeBlock = a->pSubnodeBlock ? block(a->pSubnodeBlock->bid) : nullptr;
        copies[a] = n;
        if (a->pParent)
            to.nodes.AppendChild(copies.at(a->pParent), n);
        else
            to.nodes.AppendAtRoot(n);
    });
}

int32_t NextCopy(bool ansi, const ByteSource* source, PstNodeIndex& index, int32_t& copiesLeft)
{
    return ansi ? namemap::ReadNextMapCopy<AnsiFormat>(source, index, copiesLeft)
                : namemap::ReadNextMapCopy<UnicodeFormat>(source, index, copiesLeft);
}

int32_t AdvanceMap(bool ansi, const ByteSource* source, PstIndex& index, bool reload)
{
    return ansi ? namemap::ReadAdvanceMap<AnsiFormat>(source, index, reload)
                : namemap::ReadAdvanceMap<UnicodeFormat>(source, index, reload);
}

void ExpectSameEntries(const std::list<NamedPropEntry>& got, const std::list<NamedPropEntry>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    auto g = got.begin();
    for (const NamedPropEntry& e : expected) {
        EXPECT_EQ(g->mappedId, e.mappedId);
        EXPECT_EQ(g->guidWord, e.guidWord) << std::hex << e.mappedId;
        EXPECT_EQ(g->kind, e.kind) << std::hex << e.mappedId;
        EXPECT_EQ(g->lid, e.lid) << std::hex << e.mappedId;
        EXPECT_EQ(g->name, e.name) << std::hex << e.mappedId;
        EXPECT_EQ(g->propertySet, e.propertySet) << std::hex << e.mappedId;
        ++g;
    }
}

} // namespace

TEST(NameMapLoad, AdvanceScanLoadersReadTheMapOfRealFiles)
{
    for (const RealFile& f : kRealFiles) {
        SCOPED_TRACE(f.name);
        const MailboxImage m = Load(testdata::File(f.name));
        ASSERT_FALSE(m.bytes.empty());
        const MemoryByteSource source(m.bytes);
        PstIndex index;
        ReadAdvanceIndex(m, source, index);
        ASSERT_NE(index.nodes.FindFirst(namemap::kNameMapNid), nullptr);

        ASSERT_EQ(AdvanceMap(m.ansi, &source, index, false), 1);
        CheckMap(f, index.namedProps, index.namedPropTable);

        // The same map, read independently of our readers.
        const RealStreams& s = StreamsFromReadpst(testdata::File(f.name));
        if (s.found) {
            std::list<NamedPropEntry> expected;
            ParseNameMapStreams(s.guids, s.entries, s.strings, expected);
            ExpectSameEntries(index.namedProps, expected);
        }

        // The second loader, through the heap-on-node reader, reads the same map.
        const std::list<NamedPropEntry> first = index.namedProps;
        index.namedProps.clear();
        ASSERT_EQ(AdvanceMap(m.ansi, &source, index, true), 1);
        ExpectSameEntries(index.namedProps, first);
        CheckMap(f, index.namedProps, index.namedPropTable);

        EXPECT_EQ(AdvanceMap(m.ansi, nullptr, index, false), 0);
    }
}

TEST(NameMapLoad, NormalScanTriesEachCopyOnce)
{
    for (const RealFile& f : kRealFiles) {
        SCOPED_TRACE(f.name);
        const MailboxImage m = Load(testdata::File(f.name));
        const MemoryByteSource source(m.bytes);
        PstIndex advance;
        ReadAdvanceIndex(m, source, advance);
        const AdvanceNodeEntry* store = advance.nodes.FindFirst(0x21); // the message store's small PC
        const AdvanceNodeEntry* map = advance.nodes.FindFirst(namemap::kNameMapNid);
        ASSERT_NE(store, nullptr);
        ASSERT_NE(map, nullptr);

        // Before the live copy stand a copy without a data block (passed over) and a copy whose block
        // holds another context (too few values, no entry stream).
        PstNodeIndex index;
        CopyToNormalIndex(advance, index,
                          {{namemap::kNameMapNid, 0, 0}, {namemap::kNameMapNid, store->pDataBlock->bid, 0}});
        int32_t copiesLeft = 1;
        EXPECT_EQ(NextCopy(m.ansi, &source, index, copiesLeft), 0);
        EXPECT_TRUE(index.namedProps.empty());
        EXPECT_EQ(copiesLeft, 1);
        EXPECT_EQ(NextCopy(m.ansi, &source, index, copiesLeft), 1);
        CheckMap(f, index.namedProps, index.namedPropTable);
        EXPECT_EQ(copiesLeft, 1);

        // Every copy with a data block has been tried: the next call says so.
        EXPECT_EQ(NextCopy(m.ansi, &source, index, copiesLeft), 0);
        EXPECT_EQ(copiesLeft, 0);
        int untried = 0;
        index.nodes.ForEachPreOrder([&](const NodeEntry* n) {
            untried += n->nid == namemap::kNameMapNid && n->bUntried;
        });
        EXPECT_EQ(untried, 1); // the copy without a data block
    }
}

TEST(NameMapLoad, NormalScanWithoutSourceUsesUpCopies)
{
    PstNodeIndex index;
    for (int i = 0; i < 3; ++i) {
        NodeEntry* n = index.nodes.NewNode(namemap::kNameMapNid, 0);
        n->pDataBlock = index.InsertBlock(BlockRef{uint64_t(0x100 + 4 * i), 0x1000, 64});
        index.nodes.AppendAtRoot(n);
    }
    int32_t copiesLeft = 1;
    int calls = 0;
    while (index.namedProps.empty() && copiesLeft && calls < 10) {
        EXPECT_EQ(namemap::ReadNextMapCopy<UnicodeFormat>(nullptr, index, copiesLeft), 0);
        ++calls;
    }
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(copiesLeft, 0);
}

namespace {

// A map copy's property context: the entry stream of `lids` (mapped id 0x8000 + index -> LID, in
// PS_MAPI) and fifty more values, as a sound map holds its hash buckets.
pstfixture::Buffer NameMapCopyBlock(const std::vector<std::pair<uint16_t, uint32_t>>& lids)
{
    using namespace pstfixture;
    HeapPageBuilder heap;
    Buffer entries;
    for (const auto& [propIdx, lid] : lids)
        entries = Cat({entries, Le(lid, 4), Le(1u << 1, 2), Le(propIdx, 2)});
    const uint32_t hidEntries = heap.Add(entries);
    Buffer records = PcRecord(namemap::PidTagNameidStreamEntry, PT_BINARY, hidEntries);
    for (uint16_t i = 0; i < 50; ++i)
        records = Cat({records, PcRecord(static_cast<uint16_t>(0x1000 + i), PT_LONG, i)});
    const uint32_t hidRecords = heap.Add(records);
    return heap.Build(0xBC, heap.Add(BthHeader(2, 6, 0, hidRecords)));
}

} // namespace

// Names added to a store after a copy of its map was written: the normal scan's map holds every name
// of every readable copy, and where two copies map one id differently, the newer copy's (the later
// block id) stands, whichever copy the sweep met first.
TEST(NameMapLoad, NormalScanJoinsEveryCopyTheNewestWinning)
{
    const std::vector<std::pair<uint16_t, uint32_t>> older{{0, 0x8B00}, {1, 0x1234}, {2, 0x8B03}};
    const std::vector<std::pair<uint16_t, uint32_t>> newer{{0, 0x8B00}, {1, 0x8700}, {3, 0x8706}};
    const std::map<int32_t, uint32_t> expected{{0x8000, 0x8B00}, {0x8001, 0x8700}, {0x8002, 0x8B03}, {0x8003, 0x8706}};
    for (const bool olderFirst : {true, false}) {
        pstfixture::BlockStore<PstNodeIndex> store;
        const BlockRef* a = store.Add(0x100, NameMapCopyBlock(older));
        const BlockRef* b = store.Add(0x200, NameMapCopyBlock(newer));
        for (const BlockRef* block : olderFirst ? std::vector{a, b} : std::vector{b, a}) {
            NodeEntry* n = store.index.nodes.NewNode(namemap::kNameMapNid, 0);
            n->pDataBlock = block;
            store.index.nodes.AppendAtRoot(n);
        }
        const MemoryByteSource source = store.Source();
        int32_t copiesLeft = 1;
        ASSERT_EQ(namemap::ReadNextMapCopy<UnicodeFormat>(&source, store.index, copiesLeft), 1) << olderFirst;
        std::map<int32_t, uint32_t> got;
        int32_t last = 0;
        for (const NamedPropEntry& e : store.index.namedProps) {
            EXPECT_GT(e.mappedId, last) << olderFirst; // one entry per id, ascending
            last = e.mappedId;
            got[e.mappedId] = e.lid;
        }
        EXPECT_EQ(got, expected) << olderFirst;
        const NamedPropEntry* found = store.index.namedPropTable.Find(store.index.namedProps, 0x8001);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->lid, 0x8700u) << olderFirst;
    }
}
