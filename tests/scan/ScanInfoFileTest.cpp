// The scan-information file: byte layout of both flavours, the saved copy's trailer, rewriting, and
// damaged files refused before anything is allocated from their counts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ScanInfoFile.h"

namespace {

using Buffer = std::vector<uint8_t>;

// A file that cannot be opened gives an empty buffer, the same as an empty file, so the callers'
// size checks are what tell a missing file apart.
Buffer ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    return Buffer(data.begin(), data.end());
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, not the
// test that called it.
void WriteBytes(const QString& path, const Buffer& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// Overwrites four bytes in place, low byte first. The buffer must already reach at + 4, as nothing
// is grown or checked.
void PutU32(Buffer& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A source path with a character outside the BMP: L counts UTF-16 code units, not characters.
const CString kSource(u"/mail/Q\u00fcarterly \U0001F4E7.pst");
// Six units for "/mail/", nine for the name, one for the space, two for the envelope's surrogate
// pair and four for ".pst".
constexpr uint64_t kL = 22;

class ScanInfoFileTest : public ::testing::Test {
protected:
    // Made anew for each test and removed with its contents afterwards, so file names can be
    // repeated between tests.
    QTemporaryDir dir;
    CString Path(const char* name) const { return CString(dir.filePath(QString::fromLatin1(name))); }
};

// The records a Unicode sweep might collect, one of them self-parented.
std::vector<ScanNodeRecord> UnicodeNodes()
{
    // In order: nid, bidData, bidSub, nidParent, bFirstCopy. The data id of the first record is
    // above 32 bits, so a field written too narrow would not survive the round trip.
    return {{0x21, 0x1'0000'0004ULL, 0x0, 0x0, 1},
            {0x200000122ULL, 0x8004, 0x8008, 0x122, 1},
            {0x8062, 0x10, 0x0, 0x8062, 1}}; // its own parent: the loader decides what that means
}
std::vector<ScanBlockRecord> UnicodeBlocks()
{
    return {{0x4, 0x4400, 120, 0}, {0x1'0000'0008ULL, 0x2'0000'4600ULL, 8176, 1}};
}
std::vector<ScanNodeRecord> AnsiNodes()
{
    // Every value fits in 32 bits, as the ANSI record keeps no more; otherwise the records read
    // back could not equal these.
    return {{0x21, 0x4, 0x0, 0x0, 0}, {0x8062, 0x10, 0x14, 0x8062, 0}};
}
std::vector<ScanBlockRecord> AnsiBlocks()
{
    return {{0x4, 0x4400, 120, 0}, {0x8, 0x7FFF'FE00, 8180, 1}};
}

struct FlavourCase {
    // Serves as the trace text and, in some tests, as the file name, so it must differ between the
    // cases.
    const char* name;
    PstFormat format;
    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    ScanDescriptor descriptor;
};

std::vector<FlavourCase> Flavours()
{
    // The Unicode file size is above 4 GiB, which shows that the descriptor stores it in 64 bits.
    return {{"Unicode", PST_FORMAT_UNICODE, UnicodeNodes(), UnicodeBlocks(), {0x1'2345'6789LL, PST_FORMAT_UNICODE, 1}},
            {"ANSI", PST_FORMAT_ANSI, AnsiNodes(), AnsiBlocks(), {271360, PST_FORMAT_ANSI, 0}}};
}

uint64_t ReadField(const Buffer& b, size_t at, size_t width)
{
    return width == 4 ? le::U32(b.data() + at) : le::U64(b.data() + at);
}

TEST_F(ScanInfoFileTest, RoundTripKeepsTheByteLayoutOfBothFlavours)
{
    for (const FlavourCase& c : Flavours()) {
        SCOPED_TRACE(c.name);
        const CString path = Path(c.name);
        ASSERT_TRUE(scaninfo::Write(path, c.format, kSource, c.descriptor, c.nodes, c.blocks));

        const Buffer b = ReadBytes(path.q());
        const uint64_t r = scaninfo::NodeRecordSize(c.format), bs = scaninfo::BlockRecordSize(c.format);
        // Ids and offsets take 4 bytes in ANSI records and 8 in Unicode ones, while counts and
        // flags are 4 bytes in both. The offsets below are built from this width.
        const size_t w = c.format == PST_FORMAT_ANSI ? 4 : 8;
        const uint64_t n = c.nodes.size(), m = c.blocks.size();
        // The fixed 36 bytes are the magic (8), the path length (4), the file size (8), the
        // format, the page flag and the two record counts (4 each). The Unicode case is 36 + 44 +
        // 3 * 40 + 2 * 24 = 248 bytes.
        ASSERT_EQ(b.size(), 36 + 2 * kL + n * r + m * bs);
        EXPECT_EQ(std::memcmp(b.data(), "*QUORVN*", 8), 0);
        EXPECT_EQ(le::U32(&b[8]), kL);
        EXPECT_EQ(le::U16(&b[12]), u'/');
        // The path ends with the surrogate pair and ".pst", so the high surrogate is the sixth
        // unit from the end, at byte 12 + 2 * 16 = 44.
        EXPECT_EQ(le::U16(&b[12 + 2 * (kL - 6)]), 0xD83D); // the high surrogate of the envelope
        EXPECT_EQ(static_cast<int64_t>(le::U64(&b[12 + 2 * kL])), c.descriptor.nFileSize);
        EXPECT_EQ(le::U32(&b[20 + 2 * kL]), static_cast<uint32_t>(c.format));
        EXPECT_EQ(le::U32(&b[24 + 2 * kL]), static_cast<uint32_t>(c.descriptor.b4kPages));
        EXPECT_EQ(le::U32(&b[28 + 2 * kL]), n);
        // Checking the second record proves the distance between records as well as the fields. In
        // the Unicode case it starts at 32 + 44 + 40 = 116.
        const size_t node1 = 32 + 2 * kL + r; // the second node record
        EXPECT_EQ(ReadField(b, node1, w), c.nodes[1].nid);
        EXPECT_EQ(ReadField(b, node1 + w, w), c.nodes[1].bidData);
        EXPECT_EQ(ReadField(b, node1 + 2 * w, w), c.nodes[1].bidSub);
        EXPECT_EQ(ReadField(b, node1 + 3 * w, w), c.nodes[1].nidParent);
        EXPECT_EQ(static_cast<int32_t>(le::U32(&b[node1 + 4 * w])), c.nodes[1].bFirstCopy);
        // The Unicode fields end at 4 * 8 + 4 = 36 and the record is 40 bytes long. The four bytes
        // between must be zero rather than whatever was in memory.
        if (w == 8) {
            EXPECT_EQ(le::U32(&b[node1 + 36]), 0u); // padding
        }
        // The block count follows the last node record, so its place depends on the node count:
        // byte 196 in the Unicode case.
        EXPECT_EQ(le::U32(&b[32 + 2 * kL + n * r]), m);
        const size_t block1 = 36 + 2 * kL + n * r + bs;
        EXPECT_EQ(ReadField(b, block1, w), c.blocks[1].bid);
        EXPECT_EQ(ReadField(b, block1 + w, w), c.blocks[1].ib);
        EXPECT_EQ(le::U32(&b[block1 + 2 * w]), c.blocks[1].cb);
        EXPECT_EQ(static_cast<int32_t>(le::U32(&b[block1 + 2 * w + 4])), c.blocks[1].bInFreeSpace);

        const auto header = scaninfo::ReadHeader(path);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->strSourcePath, kSource);
        EXPECT_EQ(header->descriptor.nFileSize, c.descriptor.nFileSize);
        EXPECT_EQ(header->descriptor.nFormat, c.format);
        EXPECT_EQ(header->descriptor.b4kPages, c.descriptor.b4kPages);
        EXPECT_EQ(header->nNodes, static_cast<int32_t>(n));
        EXPECT_EQ(header->nBlocks, static_cast<int32_t>(m));
        // Without a trailer the records reach exactly to the end of the file.
        EXPECT_EQ(header->cbRecords, b.size());
        EXPECT_FALSE(header->trailer);

        std::vector<ScanNodeRecord> nodes;
        std::vector<ScanBlockRecord> blocks;
        ASSERT_TRUE(scaninfo::ReadRecords(path, c.format, nodes, blocks));
        EXPECT_EQ(nodes, c.nodes);
        EXPECT_EQ(blocks, c.blocks);
        // The self-parented record comes back as it was written.
        const ScanNodeRecord& self = nodes.back();
        EXPECT_EQ(self.nid, self.nidParent);
    }
}

// A sweep's lists, whose records wait in a file of the working folder but for the last batch, make
// the same file as the lists held whole; an exchange reaches records in the file as well as those
// held, and a folder that takes no such file keeps the lists in memory.
TEST_F(ScanInfoFileTest, SpooledListsWriteWhatTheWholeListsWrite)
{
    struct Case {
        const char* name;
        std::string folder; // of the spool files; empty or missing: in memory
        // How many records are collected before they go to the file. Ten are added below, so 1 and
        // 3 fill batches and 1000 does not.
        size_t batch;
    };
    const std::string missing = dir.filePath(QStringLiteral("no such folder")).toStdString();
    const Case cases[] = {{"a record a batch", dir.path().toStdString(), 1},
                          {"three a batch", dir.path().toStdString(), 3},
                          {"all held", dir.path().toStdString(), 1000},
                          {"in memory", "", 1},
                          {"missing folder", missing, 1}};
    for (const FlavourCase& f : Flavours()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            std::vector<ScanNodeRecord> nodes;
            std::vector<ScanBlockRecord> blocks;
            scaninfo::RecordSpool<ScanNodeRecord> nodeSpool;
            scaninfo::RecordSpool<ScanBlockRecord> blockSpool;
            nodeSpool.Reset(c.folder, c.batch);
            blockSpool.Reset(c.folder, c.batch);
            // The few sample records are used in turn. Adding i to their ids and offsets keeps all
            // ten different, so a record lost or out of place shows in the bytes.
            for (uint32_t i = 0; i < 10; ++i) {
                const ScanNodeRecord n = f.nodes[i % f.nodes.size()];
                nodes.push_back({n.nid + i, n.bidData, n.bidSub, n.nidParent, n.bFirstCopy});
                nodeSpool.push_back(nodes.back());
                const ScanBlockRecord b = f.blocks[i % f.blocks.size()];
                blocks.push_back({b.bid + 4 * i, b.ib + 64 * i, b.cb, b.bInFreeSpace});
                blockSpool.push_back(blocks.back());
                // Exchanges records 0 and 4, then 5 and 9. With small batches the earlier one may
                // already be in the file while the latest is still held.
                if (i == 4 || i == 9) { // the latest record with an earlier one, as a sweep exchanges them
                    std::swap(blocks[i - 4], blocks[i]);
                    blockSpool.Swap(i - 4, i);
                }
            }
            ASSERT_EQ(blockSpool.size(), blocks.size());
            // Holds for the missing folder too: falling back to memory does not count as a
            // failure.
            EXPECT_FALSE(blockSpool.Failed());
            const CString whole = Path("whole"), spooled = Path("spooled");
            ASSERT_TRUE(scaninfo::Write(whole, f.format, kSource, f.descriptor, nodes, blocks));
            ASSERT_TRUE(scaninfo::WriteSpooled(spooled, f.format, kSource, f.descriptor, nodeSpool, blockSpool));
            EXPECT_EQ(ReadBytes(spooled.q()), ReadBytes(whole.q()));
            // Only the spool files of the sweep, which have no name, were made beside the two.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
    }
}

TEST_F(ScanInfoFileTest, AnsiRecordsKeepTheLow32Bits)
{
    const CString path = Path("ansi-wide");
    // Each wide value has bits above the low 32. The parent has nothing else, so it becomes 0.
    // Write still succeeds, since the cut is not treated as an error.
    const std::vector<ScanNodeRecord> nodes = {{0x1'0000'0021ULL, 0x2'0000'0004ULL, 0, 0x3'0000'0000ULL, 0}};
    const std::vector<ScanBlockRecord> blocks = {{0x1'0000'0004ULL, 0xFFFF'0000'4400ULL, 64, 0}};
    ASSERT_TRUE(scaninfo::Write(path, PST_FORMAT_ANSI, kSource, {1, PST_FORMAT_ANSI, 0}, nodes, blocks));
    std::vector<ScanNodeRecord> n;
    std::vector<ScanBlockRecord> b;
    ASSERT_TRUE(scaninfo::ReadRecords(path, PST_FORMAT_ANSI, n, b));
    ASSERT_EQ(n.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(n[0].nid, 0x21u);
    EXPECT_EQ(n[0].bidData, 0x4u);
    EXPECT_EQ(n[0].nidParent, 0u);
    EXPECT_EQ(b[0].bid, 0x4u);
    EXPECT_EQ(b[0].ib, 0x4400u);
}

TEST_F(ScanInfoFileTest, EmptyScanIs36Plus2LBytesAndReadsEmpty)
{
    for (const FlavourCase& c : Flavours()) {
        SCOPED_TRACE(c.name);
        const CString path = Path(c.name);
        ASSERT_TRUE(scaninfo::Write(path, c.format, kSource, c.descriptor, {}, {}));
        EXPECT_EQ(ReadBytes(path.q()).size(), 36 + 2 * kL);
        // The lists start with three entries each, to show that reading replaces what they held
        // instead of adding to it.
        std::vector<ScanNodeRecord> nodes(3);
        std::vector<ScanBlockRecord> blocks(3);
        ASSERT_TRUE(scaninfo::ReadRecords(path, c.format, nodes, blocks));
        EXPECT_TRUE(nodes.empty());
        EXPECT_TRUE(blocks.empty());
    }
}

TEST_F(ScanInfoFileTest, SavedCopyWithTrailerReadsTheSameRecords)
{
    const CString work = Path("work.DAT");
    ASSERT_TRUE(scaninfo::Write(work, PST_FORMAT_UNICODE, kSource, {5, PST_FORMAT_UNICODE, 0}, UnicodeNodes(),
                                UnicodeBlocks()));
    const CString copy = Path("QuorvanScanInfo_copy.DAT");
    ASSERT_TRUE(QFile::copy(work.q(), copy.q()));
    // Five strings, in the order of the trailer: destination path, destination file, mailbox path,
    // mailbox name, scan time.
    const ScanInfoTrailer trailer{copy, CString(u"QuorvanScanInfo_Saturday, June 13, 2026, 14_30_05.DAT"), kSource,
                                  CString(u"Q\u00fcarterly"), CString(u"Saturday, June 13, 2026, 14_30_05")};
    ASSERT_TRUE(scaninfo::AppendTrailer(copy, trailer));

    const auto plain = scaninfo::ReadHeader(work);
    const auto saved = scaninfo::ReadHeader(copy);
    ASSERT_TRUE(plain && saved);
    // The trailer is not counted, so cbRecords is the same in both files and marks where the
    // trailer begins.
    EXPECT_EQ(saved->cbRecords, plain->cbRecords);
    ASSERT_TRUE(saved->trailer);
    EXPECT_EQ(saved->trailer->strDestPath, trailer.strDestPath);
    EXPECT_EQ(saved->trailer->strDestFile, trailer.strDestFile);
    EXPECT_EQ(saved->trailer->strPstPath, trailer.strPstPath);
    EXPECT_EQ(saved->trailer->strPstName, trailer.strPstName);
    EXPECT_EQ(saved->trailer->strScanTime, trailer.strScanTime);

    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    ASSERT_TRUE(scaninfo::ReadRecords(copy, PST_FORMAT_UNICODE, nodes, blocks));
    EXPECT_EQ(nodes, UnicodeNodes());
    EXPECT_EQ(blocks, UnicodeBlocks());

    // Buffer after the trailer, or a tail that is not five strings, are no trailer; the records stay readable.
    for (const Buffer& tail : {Buffer{0}, Buffer{1, 0, 0, 0, 'x'}}) {
        Buffer bytes = ReadBytes(copy.q());
        // The single zero is put after the complete trailer. The longer tail takes the trailer's
        // place instead: one string of length 1 and then nothing, where five strings are needed.
        if (tail.size() > 1)
            bytes.resize(plain->cbRecords);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const CString odd = Path("odd-tail.DAT");
        WriteBytes(odd.q(), bytes);
        const auto header = scaninfo::ReadHeader(odd);
        ASSERT_TRUE(header);
        EXPECT_FALSE(header->trailer);
        EXPECT_TRUE(scaninfo::ReadRecords(odd, PST_FORMAT_UNICODE, nodes, blocks));
        EXPECT_EQ(blocks, UnicodeBlocks());
    }
    // A trailer is only added to a file that exists; a missing one must not be created.
    EXPECT_FALSE(scaninfo::AppendTrailer(Path("missing.DAT"), trailer));
    EXPECT_FALSE(QFile::exists(Path("missing.DAT").q()));
}

TEST_F(ScanInfoFileTest, RewriteLeavesNoTailAndNoTemporaryFile)
{
    const CString path = Path("scan.DAT");
    // Enough blocks that the second write is far shorter: the file goes from 36 + 44 + 120 +
    // 120000 bytes to 80, and any old byte left over would show in the size.
    std::vector<ScanBlockRecord> many(5000, ScanBlockRecord{8, 0x4400, 512, 1});
    ASSERT_TRUE(scaninfo::Write(path, PST_FORMAT_UNICODE, kSource, {1, PST_FORMAT_UNICODE, 0}, UnicodeNodes(), many));
    EXPECT_EQ(ReadBytes(path.q()).size(), 36 + 2 * kL + 3 * 40 + 5000 * 24);
    ASSERT_TRUE(scaninfo::Write(path, PST_FORMAT_UNICODE, kSource, {1, PST_FORMAT_UNICODE, 0}, {}, {}));
    EXPECT_EQ(ReadBytes(path.q()).size(), 36 + 2 * kL);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"scan.DAT"});

    // A folder that does not exist: false, and nothing is created.
    EXPECT_FALSE(scaninfo::Write(Path("no-such-folder/scan.DAT"), PST_FORMAT_UNICODE, kSource, {}, {}, {}));
    EXPECT_FALSE(QDir(dir.filePath("no-such-folder")).exists());
    // Refused before the file is made, as there is no record layout for this format.
    EXPECT_FALSE(scaninfo::Write(Path("none.DAT"), PST_FORMAT_NONE, kSource, {}, {}, {}));
    EXPECT_FALSE(QFile::exists(Path("none.DAT").q()));
}

// Damage applied to a valid Unicode file of three node and two block records.
struct DamageCase {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing. They work with the buffer and
    // with constants only.
    void (*damage)(Buffer&);
};

// Byte 56, where the descriptor starts: the file size is at + 0, the format at + 8, the page flag
// at + 12 and the node count at + 16.
constexpr size_t kAfterPath = 12 + 2 * kL;
// Byte 196, just past the three node records, where the block count stands. Changing the number of
// records written by the test moves it.
constexpr size_t kNodesEnd = kAfterPath + 20 + 3 * 40;

TEST_F(ScanInfoFileTest, DamagedFilesAreRefusedWhole)
{
    const CString good = Path("good.DAT");
    ASSERT_TRUE(scaninfo::Write(good, PST_FORMAT_UNICODE, kSource, {7, PST_FORMAT_UNICODE, 0}, UnicodeNodes(),
                                UnicodeBlocks()));
    const Buffer original = ReadBytes(good.q());
    constexpr uint32_t kHuge = 0x7FFF'FFFF;

    // Most cases break one length, count or value. "One node too many" is subtler: the fourth node
    // swallows bytes 196 to 235, and the block count is then read at 236, from the upper half of
    // the second block's offset. That gives 2 blocks, or 48 bytes, where only 8 remain.
    const DamageCase cases[] = {
        {"empty file", [](Buffer& b) { b.clear(); }},
        {"wrong magic", [](Buffer& b) { b[1] = 'X'; }},
        {"cut inside the magic", [](Buffer& b) { b.resize(5); }},
        {"negative path length", [](Buffer& b) { PutU32(b, 8, 0xFFFF'FFFF); }},
        {"path length past the end", [](Buffer& b) { PutU32(b, 8, static_cast<uint32_t>(b.size())); }},
        {"huge path length", [](Buffer& b) { PutU32(b, 8, kHuge); }},
        {"format 0", [](Buffer& b) { PutU32(b, kAfterPath + 8, 0); }},
        {"format 3", [](Buffer& b) { PutU32(b, kAfterPath + 8, 3); }},
        {"cut inside the descriptor", [](Buffer& b) { b.resize(kAfterPath + 10); }},
        {"negative node count", [](Buffer& b) { PutU32(b, kAfterPath + 16, 0x8000'0000); }},
        {"huge node count", [](Buffer& b) { PutU32(b, kAfterPath + 16, kHuge); }},
        {"one node too many", [](Buffer& b) { PutU32(b, kAfterPath + 16, 4); }},
        {"cut inside the node records", [](Buffer& b) { b.resize(kNodesEnd - 7); }},
        {"cut before the block count", [](Buffer& b) { b.resize(kNodesEnd); }},
        {"negative block count", [](Buffer& b) { PutU32(b, kNodesEnd, 0xFFFF'FFFE); }},
        {"huge block count", [](Buffer& b) { PutU32(b, kNodesEnd, kHuge); }},
        {"cut inside the last block record", [](Buffer& b) { b.pop_back(); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer bytes = original;
        c.damage(bytes);
        const CString path = Path("damaged.DAT");
        WriteBytes(path.q(), bytes);
        // The header alone is refused even when the damage lies in the last block record, so
        // reading it includes checking that all records fit in the file.
        EXPECT_FALSE(scaninfo::ReadHeader(path));
        // Filled beforehand, so the checks below show that a refusal empties the lists and leaves
        // no old records in them.
        std::vector<ScanNodeRecord> nodes(2);
        std::vector<ScanBlockRecord> blocks(2);
        EXPECT_FALSE(scaninfo::ReadRecords(path, PST_FORMAT_UNICODE, nodes, blocks));
        EXPECT_TRUE(nodes.empty());
        EXPECT_TRUE(blocks.empty());
    }

    // A sound file of the other flavour is refused too.
    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    // The file still reads as Unicode, so the refusal on the next line comes from the format asked
    // for and not from damage.
    EXPECT_TRUE(scaninfo::ReadHeader(good));
    EXPECT_FALSE(scaninfo::ReadRecords(good, PST_FORMAT_ANSI, nodes, blocks));
    EXPECT_FALSE(scaninfo::ReadRecords(Path("absent.DAT"), PST_FORMAT_UNICODE, nodes, blocks));
}

// A sparse source far larger than its real bytes (like a file that shrank while it was read): the
// counts read as zeros, the records do not arrive. Counts that the claimed size allows must still not
// turn into an allocation of that size.
class ShortSource final : public ByteSource {
public:
    explicit ShortSource(Buffer bytes) : m_bytes(std::move(bytes)) {}
    // Claims 1 TiB, whatever the buffer holds, so a check of the counts against the size lets very
    // large ones pass.
    uint64_t Size() const override { return uint64_t{1} << 40; }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override
    {
        // Past the real bytes a read of up to four bytes succeeds with zeros, which is enough for
        // a count, while a longer one delivers nothing. A read that starts inside the bytes and
        // runs over their end is cut short.
        if (offset >= m_bytes.size()) {
            if (out.size() > 4)
                return 0;
            std::fill(out.begin(), out.end(), uint8_t{0});
            return out.size();
        }
        const uint64_t n = std::min<uint64_t>(out.size(), m_bytes.size() - offset);
        std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }

private:
    Buffer m_bytes;
};

TEST_F(ScanInfoFileTest, CountsBeyondWhatTheSourceDeliversAreRefused)
{
    const CString path = Path("short.DAT");
    ASSERT_TRUE(scaninfo::Write(path, PST_FORMAT_UNICODE, kSource, {7, PST_FORMAT_UNICODE, 0}, {}, {}));
    Buffer bytes = ReadBytes(path.q());
    // 0x7FFFFFFF node records of 40 bytes come to about 86 GB, which fits in the claimed size,
    // though the real file has only 80 bytes.
    PutU32(bytes, kAfterPath + 16, 0x7FFF'FFFF);
    const ShortSource source(bytes);
    std::vector<ScanNodeRecord> nodes;
    std::vector<ScanBlockRecord> blocks;
    // The header must be accepted, or the records below would be refused by the size check and the
    // short reads never reached.
    ASSERT_TRUE(scaninfo::ParseHeader(source));
    EXPECT_FALSE(scaninfo::ParseRecords(source, PST_FORMAT_UNICODE, nodes, blocks));
    EXPECT_TRUE(nodes.empty());
    // Room for fewer than 16777216 records, against the 2147483647 announced: the list may grow
    // with what arrives but must not be reserved from the count.
    EXPECT_LT(nodes.capacity(), size_t{1} << 24);
}

} // namespace
