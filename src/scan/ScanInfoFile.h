#pragma once
// The scan-information file: what a normal scan collected (every node record and every block record,
// in the order found), so that the scan can be replayed without sweeping the mailbox again.
//
//   "*QUORVN*"  L (i32)  path (2L bytes, UTF-16LE)  ScanDescriptor (16 bytes)
//   N (i32)  N node records  M (i32)  M block records  [trailer of a saved copy]
//
// Record sizes: Unicode files 40 (node) and 24 (block), ANSI files 20 and 16.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "CString.h"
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

} // namespace scaninfo
