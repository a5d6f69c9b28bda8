#pragma once
// The scan-information file: what a normal scan collected (every node record and every block record,
// in the order found), so that the scan can be replayed without sweeping the mailbox again.
//
//   "*QUORVN*"  L (i32)  path (2L bytes, UTF-16LE)  ScanDescriptor (16 bytes)
//   N (i32)  N node records  M (i32)  M block records  [trailer of a saved copy]
//
// Record sizes: Unicode files 40 (node) and 24 (block), ANSI files 20 and 16.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ByteSource.h"
#include "CString.h"
#include "LowFile.h"
#include "PstTypes.h"

// One NBT entry collected by the sweep. Held at 64 bits for both flavours; written at the flavour's width.
struct ScanNodeRecord {
    uint64_t nid = 0;
    uint64_t bidData = 0;
    uint64_t bidSub = 0;
    uint64_t nidParent = 0; // the 32-bit NBT field, widened
    int32_t bFirstCopy = 0; // 1 when no entry with this NID and other contents was collected before

    bool operator==(const ScanNodeRecord&) const = default;
};

// One block accepted by the sweep.
struct ScanBlockRecord {
    uint64_t bid = 0;
    uint64_t ib = 0;
    uint32_t cb = 0;
    int32_t bInFreeSpace = 0;

    bool operator==(const ScanBlockRecord&) const = default;
};

constexpr char kScanInfoMagic[8] = {'*', 'Q', 'U', 'O', 'R', 'V', 'N', '*'};

// The five strings that Save Scan appends to its copy.
struct ScanInfoTrailer {
    CString strDestPath;
    CString strDestFile;
    CString strPstPath;
    CString strPstName;
    CString strScanTime;
};

// What the head of a scan-information file says, read with every length and count checked against
// the file's size.
struct ScanInfoHeader {
    CString strSourcePath;
    ScanDescriptor descriptor;
    int32_t nNodes = 0;
    int32_t nBlocks = 0;
    uint64_t cbRecords = 0;      // where the records end (the trailer begins)
    std::optional<ScanInfoTrailer> trailer;
};

namespace scaninfo {

// The records a sweep collects for the file, in the order found. A sweep collects as many block
// records as its block trees hold, so all but the last batch wait in a file without a name in the
// working folder, which the system drops with the list or the process; where the folder cannot take
// such a file, the list is held in memory whole. A write or read of that file that fails leaves the
// list incomplete (Failed), and no scan-information file is written from it.
template <class Record>
class RecordSpool {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    // Records held in memory before they go to the file. Writing the file holds a batch more, so
    // this is what the window's scan holds beyond a load without the file (160 KB of node records
    // in a batch); a batch is still one write of its own.
    static constexpr size_t kBatch = 4096;

    // Empties the list; its records wait in a file of `folder` from `batch` on (none: all in memory).
    void Reset(const std::string& folder = {}, size_t batch = kBatch);
    void push_back(const Record& r)
    {
        if (m_file.valid() && m_held.size() >= m_batch)
            Spill();
        m_held.push_back(r);
    }
    // Exchanges records `a` and `b`.
    void Swap(size_t a, size_t b);
    size_t size() const { return m_spilled + m_held.size(); }
    bool Failed() const { return m_failed; }
    // The records in memory: the last ones (from size() - Held().size() on).
    const std::vector<Record>& Held() const { return m_held; }
    // Room in memory for `n` records, where they are all held in memory.
    void Reserve(size_t n)
    {
        if (!m_file.valid())
            m_held.reserve(n);
    }
    // Calls `take(span)` with the records in order, a batch at a time, while it returns true; false
    // when it returned false or the list is not whole.
    template <class Take>
    bool ForEachBatch(const Take& take) const;

private:
    void Spill();
    bool ReadAt(size_t i, Record& r) const;
    bool WriteAt(size_t i, const Record& r);

    lowio::FileDescriptor m_file;
    std::vector<Record> m_held;
    size_t m_spilled = 0; // records in the file, before those held
    size_t m_batch = kBatch;
    bool m_failed = false;
};

// Record sizes of a flavour: {node, block}.
constexpr uint32_t NodeRecordSize(PstFormat format)
{
    return format == PST_FORMAT_ANSI ? 20 : 40;
}
constexpr uint32_t BlockRecordSize(PstFormat format)
{
    return format == PST_FORMAT_ANSI ? 16 : 24;
}

// Writes a complete file for a scan of `format` (records at that flavour's width), from its first
// byte: the file is written under a temporary name beside `path` and renamed over it when complete.
// False when it cannot be written (nothing is left behind then).
bool Write(const CString& path, PstFormat format, const CString& sourcePath, const ScanDescriptor& descriptor,
           const std::vector<ScanNodeRecord>& nodes, const std::vector<ScanBlockRecord>& blocks);
// The same from the lists of a sweep; false too when either list is not whole.
bool WriteSpooled(const CString& path, PstFormat format, const CString& sourcePath, const ScanDescriptor& descriptor,
                  const RecordSpool<ScanNodeRecord>& nodes, const RecordSpool<ScanBlockRecord>& blocks);

// Reads and checks the head of a file: the magic, the path length, the descriptor's format (1 or 2),
// both counts and, where one is there, the trailer, each against the file's size. nullopt when the
// file is not a scan-information file (or cannot be read).
std::optional<ScanInfoHeader> ReadHeader(const CString& path);

// Reads every record of a file that ReadHeader accepts and whose flavour is `format`. False (and
// nothing read) for a file that is not a complete scan-information file of that flavour.
bool ReadRecords(const CString& path, PstFormat format, std::vector<ScanNodeRecord>& nodes,
                 std::vector<ScanBlockRecord>& blocks);

// Appends the trailer of a saved copy.
bool AppendTrailer(const CString& path, const ScanInfoTrailer& trailer);

// The same readers over any byte source (no file needed): the decoding behind ReadHeader and
// ReadRecords.
std::optional<ScanInfoHeader> ParseHeader(const ByteSource& source);
bool ParseRecords(const ByteSource& source, PstFormat format, std::vector<ScanNodeRecord>& nodes,
                  std::vector<ScanBlockRecord>& blocks);

template <class Record>
void RecordSpool<Record>::Reset(const std::string& folder, size_t batch)
{
    m_file = lowio::FileDescriptor(folder.empty() ? -1 : lowio::OpenUnnamedScratch(folder));
    std::vector<Record>().swap(m_held);
    m_spilled = 0;
    m_batch = std::max<size_t>(batch, 1);
    m_failed = false;
    if (m_file.valid())
        m_held.reserve(m_batch);
}

template <class Record>
void RecordSpool<Record>::Spill()
{
    const auto bytes = std::as_bytes(std::span(m_held));
    if (!m_failed && !lowio::WriteAt(m_file.get(), m_spilled * sizeof(Record),
                                     {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}))
        m_failed = true;
    m_spilled += m_held.size();
    m_held.clear();
}

template <class Record>
bool RecordSpool<Record>::ReadAt(size_t i, Record& r) const
{
    if (i >= m_spilled) {
        r = m_held[i - m_spilled];
        return true;
    }
    return lowio::ReadAt(m_file.get(), i * sizeof(Record), {reinterpret_cast<uint8_t*>(&r), sizeof(Record)}) ==
           sizeof(Record);
}

template <class Record>
bool RecordSpool<Record>::WriteAt(size_t i, const Record& r)
{
    if (i >= m_spilled) {
        m_held[i - m_spilled] = r;
        return true;
    }
    return lowio::WriteAt(m_file.get(), i * sizeof(Record), {reinterpret_cast<const uint8_t*>(&r), sizeof(Record)});
}

template <class Record>
void RecordSpool<Record>::Swap(size_t a, size_t b)
{
    Record ra, rb;
    if (!ReadAt(a, ra) || !ReadAt(b, rb) || !WriteAt(a, rb) || !WriteAt(b, ra))
        m_failed = true;
}

template <class Record>
template <class Take>
bool RecordSpool<Record>::ForEachBatch(const Take& take) const
{
    if (m_failed)
        return false;
    std::vector<Record> batch;
    for (size_t at = 0; at < m_spilled; at += batch.size()) {
        batch.resize(std::min(m_batch, m_spilled - at));
        const auto bytes = std::as_writable_bytes(std::span(batch));
        if (lowio::ReadAt(m_file.get(), at * sizeof(Record), {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}) !=
                bytes.size() ||
            !take(std::span<const Record>(batch)))
            return false;
    }
    return take(std::span<const Record>(m_held));
}

} // namespace scaninfo
