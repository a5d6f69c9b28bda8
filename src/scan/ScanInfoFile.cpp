/*
 * Encodes and decodes a little-endian file holding a source path, a scan descriptor, a counted
 * list of node records, a counted list of block records and an optional five-string trailer. On
 * the way out, both kinds of record list are wrapped in one callback form, the format picks a
 * template instance, and the bytes pass through a single ByteWriter into a temporary file that is
 * committed last. On the way in, ParseHeader checks the head and both counts against the source
 * size, and ParseRecords then computes the record positions from that checked header. Encoders and
 * decoders are separate code, so a change of layout has to be made on both sides and in the record
 * sizes.
 */
#include "ScanInfoFile.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <span>

#include "LowFile.h"

namespace scaninfo {
namespace {

// Offsets inside the head: the path starts at 12, the descriptor follows it.
constexpr uint64_t kPathOffset = 12;
// An 8-byte file size, a 4-byte format and a 4-byte page flag: 8 + 4 + 4 = 16.
constexpr uint64_t kDescriptorSize = 16;
constexpr uint64_t kCountSize = 4;
// Records are encoded and decoded in batches of about this many bytes.
constexpr size_t kBatchBytes = 64 * 1024;
// The most records reserved up front.
constexpr size_t kReserveLimit = size_t{1} << 20;

// Little-endian output into a growing byte vector.
class ByteWriter {
public:
    void U32(uint32_t v)
    {
        // Shifting the value, instead of copying its memory, gives the same bytes on any host:
        // 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Bytes(std::span<const char> bytes)
    {
        for (const char c : bytes)
            m_bytes.push_back(static_cast<uint8_t>(c));
    }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    // Narrows to 32 bits for width 4; any other width is written as 8 bytes, so callers pass
    // F::kIdSize and nothing else.
    void Id(uint64_t v, size_t width)
    {
        if (width == 4)
            U32(static_cast<uint32_t>(v)); // ANSI values came from 32-bit fields
        else
            U64(v);
    }
    // A length in 16-bit code units, then the text in UTF-16LE without a terminating zero.
    void String(const CString& text)
    {
        // The prefix counts code units, not bytes or characters. "ab" becomes 02 00 00 00 61 00 62
        // 00, and a character outside the BMP counts as two.
        const std::u16string units = text.ToUtf16();
        I32(static_cast<int32_t>(units.size()));
        for (const char16_t c : units) {
            m_bytes.push_back(static_cast<uint8_t>(c));
            m_bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
    }

    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    void clear() { m_bytes.clear(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Hands the whole buffer to the file and treats a short write as failure. The buffer is emptied
// either way, so a failed write cannot be retried from it; callers give up instead.
bool WriteAll(QIODevice& file, ByteWriter& out)
{
    const auto& bytes = out.bytes();
    const bool ok = file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
                    static_cast<qint64>(bytes.size());
    out.clear();
    return ok;
}

// Field order and widths must match DecodeNode and NodeRecordSize. ANSI gives 4 * 4 + 4 = 20
// bytes; Unicode gives 4 * 8 + 4 = 36, and the padding brings it to 40. Without that padding, each
// record after the first would be read from the wrong place.
template <class F>
void EncodeNode(ByteWriter& out, const ScanNodeRecord& r)
{
    out.Id(r.nid, F::kIdSize);
    out.Id(r.bidData, F::kIdSize);
    out.Id(r.bidSub, F::kIdSize);
    out.Id(r.nidParent, F::kIdSize);
    out.I32(r.bFirstCopy);
    if constexpr (F::kIdSize == 8)
        out.U32(0); // padding to the record's 8-byte alignment
}

// Two ids and two 32-bit fields: 16 bytes for ANSI, 24 for Unicode. Both are already multiples of
// the id width, so no padding is needed here.
template <class F>
void EncodeBlock(ByteWriter& out, const ScanBlockRecord& r)
{
    out.Id(r.bid, F::kIdSize);
    out.Id(r.ib, F::kIdSize);
    out.U32(r.cb);
    out.I32(r.bInFreeSpace);
}

// Reads one record from `p`, which must have a full NodeRecordSize bytes behind it. With 8-byte
// ids the fields sit at 0, 8, 16, 24 and 32; bytes 36 to 39 are padding and are skipped.
template <class F>
ScanNodeRecord DecodeNode(const uint8_t* p)
{
    constexpr size_t w = F::kIdSize;
    ScanNodeRecord r;
    r.nid = le::ReadId<typename F::Id>(p);
    r.bidData = le::ReadId<typename F::Id>(p + w);
    r.bidSub = le::ReadId<typename F::Id>(p + 2 * w);
    r.nidParent = le::ReadId<typename F::Id>(p + 3 * w);
    r.bFirstCopy = static_cast<int32_t>(le::U32(p + 4 * w));
    return r;
}

template <class F>
ScanBlockRecord DecodeBlock(const uint8_t* p)
{
    constexpr size_t w = F::kIdSize;
    ScanBlockRecord r;
    r.bid = le::ReadId<typename F::Id>(p);
    r.ib = le::ReadId<typename F::Id>(p + w);
    r.cb = le::U32(p + 2 * w);
    r.bInFreeSpace = static_cast<int32_t>(le::U32(p + 2 * w + 4));
    return r;
}

// Encodes `records` into `file`, a batch of bytes at a time.
template <class Record, class Encode>
bool EncodeRecords(QIODevice& file, ByteWriter& out, std::span<const Record> records, Encode encode)
{
    for (const Record& r : records) {
        encode(out, r);
        // The size is tested after a record is added, so a batch always ends on a whole record.
        // What stays below the limit remains in `out` for whatever is encoded next, and the caller
        // must flush it at the end.
        if (out.size() >= kBatchBytes && !WriteAll(file, out))
            return false;
    }
    return true;
}

// A list of records as the file takes it: its size, and its records a span at a time.
template <class Record>
struct RecordList {
    size_t size = 0;
    // Calls its argument with successive spans and returns false as soon as that call does, or
    // when the list itself cannot be read.
    std::function<bool(const std::function<bool(std::span<const Record>)>&)> forEachBatch;
};

// Keeps only a reference to the vector, which must outlive the returned list. The whole vector is
// passed as one span, and EncodeRecords does the batching.
template <class Record>
RecordList<Record> ListOf(const std::vector<Record>& records)
{
    return {records.size(), [&records](const auto& take) { return take(std::span<const Record>(records)); }};
}

template <class Record>
RecordList<Record> ListOf(const RecordSpool<Record>& records)
{
    return {records.size(), [&records](const auto& take) { return records.ForEachBatch(take); }};
}

// The count of `records`, then the records.
template <class Record, class Encode>
bool WriteRecords(QIODevice& file, ByteWriter& out, const RecordList<Record>& records, Encode encode)
{
    // The count goes into the same buffer as the records, after any bytes still waiting there,
    // which keeps the file in order. WriteFile has already made sure that the cast fits.
    out.I32(static_cast<int32_t>(records.size));
    return records.forEachBatch([&](std::span<const Record> batch) { return EncodeRecords(file, out, batch, encode); });
}

// F sets the width of the records, while descriptor.nFormat is stored as given. The two must
// agree, because ParseHeader later takes the record sizes from the stored format.
template <class F>
bool WriteFile(const CString& path, const CString& sourcePath, const ScanDescriptor& descriptor,
               const RecordList<ScanNodeRecord>& nodes, const RecordList<ScanBlockRecord>& blocks)
{
    // Counts are stored as signed 32-bit values. A larger one would turn negative or wrap, and the
    // reader would reject the file or misplace the blocks.
    constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (nodes.size > kMaxCount || blocks.size > kMaxCount)
        return false;

    // Written under a temporary name and renamed over `path` by commit(): no tail of an older,
    // longer file survives, and a failed write leaves nothing behind.
    QSaveFile file(path.q());
    if (!file.open(QIODevice::WriteOnly))
        return false;

    ByteWriter out;
    out.Bytes(kScanInfoMagic);
    out.String(sourcePath);
    out.I64(descriptor.nFileSize);
    out.I32(descriptor.nFormat);
    out.I32(descriptor.b4kPages);
    // The last WriteAll sends the remainder that EncodeRecords left in the buffer; it has to come
    // before commit(), or the end of the file would be lost.
    if (!WriteRecords(file, out, nodes, EncodeNode<F>) || !WriteRecords(file, out, blocks, EncodeBlock<F>) ||
        !WriteAll(file, out))
        return false;
    return file.commit();
}

// Reads exactly out.size() bytes at `offset`.
bool ReadExact(const ByteSource& source, uint64_t offset, std::span<uint8_t> out)
{
    return source.ReadAt(offset, out) == out.size();
}

std::optional<int32_t> ReadI32(const ByteSource& source, uint64_t offset)
{
    std::array<uint8_t, 4> b{};
    if (!ReadExact(source, offset, b))
        return std::nullopt;
    return static_cast<int32_t>(le::U32(b.data()));
}

// A length-prefixed UTF-16LE string at `pos`, wholly before `end`; `pos` moves past it.
std::optional<CString> ReadString(const ByteSource& source, uint64_t& pos, uint64_t end)
{
    // `pos > end` is tested first because the subtraction is unsigned and would wrap to a huge
    // value.
    if (pos > end || end - pos < kCountSize)
        return std::nullopt;
    const auto length = ReadI32(source, pos);
    if (!length || *length < 0)
        return std::nullopt;
    const uint64_t cb = 2 * static_cast<uint64_t>(*length);
    // Tested before the allocation, so a false length cannot ask for more memory than the source
    // has bytes. `cb` stays below 2^32, so doubling the length cannot overflow.
    if (end - pos - kCountSize < cb)
        return std::nullopt;
    std::vector<uint8_t> bytes(cb);
    if (!ReadExact(source, pos + kCountSize, bytes))
        return std::nullopt;
    std::u16string units(static_cast<size_t>(*length), u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(le::U16(bytes.data() + 2 * i));
    // Moved only on success. A two-unit string at 8 has cb = 4 and leaves `pos` at 16; an empty
    // one moves it by 4.
    pos += kCountSize + cb;
    return CString(std::u16string_view(units));
}

// The trailer of a saved copy: five strings that end exactly at the end of the file.
std::optional<ScanInfoTrailer> ReadTrailer(const ByteSource& source, uint64_t pos, uint64_t end)
{
    ScanInfoTrailer trailer;
    // This order is the order in the file and must stay the same as in AppendTrailer.
    for (CString* field : {&trailer.strDestPath, &trailer.strDestFile, &trailer.strPstPath, &trailer.strPstName,
                           &trailer.strScanTime}) {
        auto text = ReadString(source, pos, end);
        if (!text)
            return std::nullopt;
        *field = std::move(*text);
    }
    if (pos != end)
        return std::nullopt;
    return trailer;
}

// Reads `count` records of `size` bytes from `pos` in batches and decodes each.
template <class Record, class Decode>
bool ReadRecordArray(const ByteSource& source, uint64_t pos, int32_t count, uint32_t size,
                     std::vector<Record>& records, Decode decode)
{
    // count * size lies inside the file, but the reserve is capped all the same: the vector grows only
    // as fast as the records are really read.
    records.reserve(std::min<size_t>(static_cast<size_t>(count), kReserveLimit));
    // Whole records only: 65536 / 40 = 1638 Unicode nodes, or 65520 bytes, per read. The last
    // batch is cut to what is left.
    const size_t perBatch = std::max<size_t>(1, kBatchBytes / size);
    std::vector<uint8_t> batch;
    for (size_t done = 0; done < static_cast<size_t>(count);) {
        const size_t n = std::min(perBatch, static_cast<size_t>(count) - done);
        batch.resize(n * size);
        if (!ReadExact(source, pos, batch))
            return false;
        for (size_t i = 0; i < n; ++i)
            records.push_back(decode(batch.data() + i * size));
        pos += batch.size();
        done += n;
    }
    return true;
}

// Recomputes the positions that ParseHeader checked, so the header must come from it and from the
// same source. For an ANSI file with a 10-unit path and 3 nodes, nodesAt = 12 + 20 + 16 + 4 = 52
// and blocksAt = 52 + 60 + 4 = 116.
template <class F>
bool ReadAllRecords(const ByteSource& source, const ScanInfoHeader& header, std::vector<ScanNodeRecord>& nodes,
                    std::vector<ScanBlockRecord>& blocks)
{
    const uint32_t cbNode = NodeRecordSize(F::kFormat);
    const uint32_t cbBlock = BlockRecordSize(F::kFormat);
    const uint64_t nodesAt = kPathOffset + 2 * static_cast<uint64_t>(header.strSourcePath.GetLength()) +
                             kDescriptorSize + kCountSize;
    const uint64_t blocksAt = nodesAt + static_cast<uint64_t>(header.nNodes) * cbNode + kCountSize;
    return ReadRecordArray(source, nodesAt, header.nNodes, cbNode, nodes, DecodeNode<F>) &&
           ReadRecordArray(source, blocksAt, header.nBlocks, cbBlock, blocks, DecodeBlock<F>);
}

} // namespace

std::optional<ScanInfoHeader> ParseHeader(const ByteSource& source)
{
    const uint64_t end = source.Size();
    std::array<uint8_t, sizeof kScanInfoMagic> magic{};
    if (!ReadExact(source, 0, magic) || std::memcmp(magic.data(), kScanInfoMagic, magic.size()) != 0)
        return std::nullopt;

    ScanInfoHeader header;
    uint64_t pos = sizeof kScanInfoMagic;
    auto path = ReadString(source, pos, end);
    // ReadString leaves `pos` at or before `end`, so this subtraction cannot wrap. It must run
    // after the path was read, since that call moves `pos`.
    if (!path || end - pos < kDescriptorSize + kCountSize)
        return std::nullopt;
    header.strSourcePath = std::move(*path);

    std::array<uint8_t, kDescriptorSize + kCountSize> desc{};
    if (!ReadExact(source, pos, desc))
        return std::nullopt;
    header.descriptor.nFileSize = static_cast<int64_t>(le::U64(desc.data()));
    header.descriptor.nFormat = static_cast<PstFormat>(le::U32(desc.data() + 8));
    header.descriptor.b4kPages = static_cast<int32_t>(le::U32(desc.data() + 12));
    header.nNodes = static_cast<int32_t>(le::U32(desc.data() + 16));
    pos += desc.size();
    const PstFormat format = header.descriptor.nFormat;
    // The format has to be settled before the sizes are used: NodeRecordSize and BlockRecordSize
    // treat every value other than ANSI as Unicode.
    if ((format != PST_FORMAT_ANSI && format != PST_FORMAT_UNICODE) || header.nNodes < 0)
        return std::nullopt;

    // Both counts fit in 31 bits and the record sizes in 6, so the products cannot overflow.
    const uint64_t cbNodes = static_cast<uint64_t>(header.nNodes) * NodeRecordSize(format);
    // Asks for room for the block count as well, which follows the nodes directly and is read
    // next.
    if (end - pos < cbNodes + kCountSize)
        return std::nullopt;
    pos += cbNodes;
    const auto blockCount = ReadI32(source, pos);
    if (!blockCount || *blockCount < 0)
        return std::nullopt;
    header.nBlocks = *blockCount;
    pos += kCountSize;
    const uint64_t cbBlocks = static_cast<uint64_t>(header.nBlocks) * BlockRecordSize(format);
    if (end - pos < cbBlocks)
        return std::nullopt;
    header.cbRecords = pos + cbBlocks;
    // Bytes after the records are tried as a trailer. If they do not parse as one, the header is
    // still returned, with `trailer` empty and cbRecords below the source size.
    if (header.cbRecords < end)
        header.trailer = ReadTrailer(source, header.cbRecords, end);
    return header;
}

// Replaces the contents of both lists. The stored format must equal `format`, since it decides
// which decoder runs and how wide the records are.
bool ParseRecords(const ByteSource& source, PstFormat format, std::vector<ScanNodeRecord>& nodes,
                  std::vector<ScanBlockRecord>& blocks)
{
    nodes.clear();
    blocks.clear();
    const auto header = ParseHeader(source);
    if (!header || header->descriptor.nFormat != format)
        return false;
    const bool ok = format == PST_FORMAT_ANSI ? ReadAllRecords<AnsiFormat>(source, *header, nodes, blocks)
                                              : ReadAllRecords<UnicodeFormat>(source, *header, nodes, blocks);
    // A read that fails midway leaves the batches decoded so far in the lists; they are dropped so
    // that failure always means two empty lists.
    if (!ok) {
        nodes.clear();
        blocks.clear();
    }
    return ok;
}

namespace {

// Turns the run-time format into a template argument; a value that is neither flavour fails before
// any file is opened.
bool WriteLists(const CString& path, PstFormat format, const CString& sourcePath, const ScanDescriptor& descriptor,
                const RecordList<ScanNodeRecord>& nodes, const RecordList<ScanBlockRecord>& blocks)
{
    switch (format) {
    case PST_FORMAT_ANSI:
        return WriteFile<AnsiFormat>(path, sourcePath, descriptor, nodes, blocks);
    case PST_FORMAT_UNICODE:
        return WriteFile<UnicodeFormat>(path, sourcePath, descriptor, nodes, blocks);
    default:
        return false;
    }
}

} // namespace

bool Write(const CString& path, PstFormat format, const CString& sourcePath, const ScanDescriptor& descriptor,
           const std::vector<ScanNodeRecord>& nodes, const std::vector<ScanBlockRecord>& blocks)
{
    return WriteLists(path, format, sourcePath, descriptor, ListOf(nodes), ListOf(blocks));
}

// A spool that has failed makes its ForEachBatch return false, which ends WriteFile before
// commit(), so a file already at `path` stays as it was.
bool WriteSpooled(const CString& path, PstFormat format, const CString& sourcePath, const ScanDescriptor& descriptor,
                  const RecordSpool<ScanNodeRecord>& nodes, const RecordSpool<ScanBlockRecord>& blocks)
{
    return WriteLists(path, format, sourcePath, descriptor, ListOf(nodes), ListOf(blocks));
}

std::optional<ScanInfoHeader> ReadHeader(const CString& path)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(path));
    if (!fd.valid())
        return std::nullopt;
    return ParseHeader(FileByteSource(fd.get()));
}

bool ReadRecords(const CString& path, PstFormat format, std::vector<ScanNodeRecord>& nodes,
                 std::vector<ScanBlockRecord>& blocks)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(path));
    // ParseRecords does not run in this case, so the lists are emptied here to give the same
    // result as its own failures.
    if (!fd.valid()) {
        nodes.clear();
        blocks.clear();
        return false;
    }
    return ParseRecords(FileByteSource(fd.get()), format, nodes, blocks);
}

// Meant for a file that ends with its records, and to be called once: after a second call
// ReadTrailer would find bytes beyond the fifth string and report no trailer.
bool AppendTrailer(const CString& path, const ScanInfoTrailer& trailer)
{
    QFile file(path.q());
    // ExistingOnly makes a missing file an error instead of creating one that would hold nothing
    // but a trailer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return false;
    ByteWriter out;
    out.String(trailer.strDestPath);
    out.String(trailer.strDestFile);
    out.String(trailer.strPstPath);
    out.String(trailer.strPstName);
    out.String(trailer.strScanTime);
    // QFile buffers its writes, so flush() is what brings an error in passing them to the system
    // into the result.
    return WriteAll(file, out) && file.flush();
}

} // namespace scaninfo
