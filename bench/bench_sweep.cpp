// Throughput of the normal scan's whole-file sweep against a plain sequential read of the same file,
// and what the index it builds costs per block.
//
// The mailbox is laid out at run time in a temporary folder (deleted afterwards): the header and the
// first tile are a real Unicode OST of the test data; every further tile repeats its body with the
// ids moved into a range of their own, so that each tile holds its own blocks, NBT leaf pages and
// allocation maps (trailers, signatures and CRCs made valid again), as a large mailbox would.
//
// The sweep runs on a 1 GiB and a 2 GiB file (QUORVAN_BENCH_SWEEP_MIB names one other size in MiB
// instead), each laid out when its turn comes and removed afterwards. Run it under `taskset -c 0,1`
// for a 2-core machine; the `cores` counter says how many processors the run had. Both run warm
// (the file in the page cache) and, where the system lets the file's pages be dropped, once more
// cold (the `cold_` counters).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "HeapBytes.h"
#include "LargeBuffer.h"
#include "LowFile.h"
#include "MainFrm.h"
#include "PstReadHelper.h"
#include "RawScanner.h"
#include "ScanInfoFile.h"
#include "ndb/Crc.h"

namespace {

constexpr uint64_t kBodyStart = 0x4400;       // first page after the header area
constexpr uint64_t kAMapSpan = 496 * 8 * 64;  // bytes one allocation map stands for
constexpr uint64_t kPageSize = 512;
constexpr const char* kSourceName = "aspose-net__SampleOstFile.ost";

void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v)
{
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint16_t Signature(uint64_t ib, uint64_t bid)
{
    const uint32_t w = static_cast<uint32_t>(ib) ^ static_cast<uint32_t>(bid);
    return static_cast<uint16_t>((w >> 16) ^ w);
}
// The smallest power of two above `v` (v below 2^63).
uint64_t NextPow2(uint64_t v)
{
    uint64_t p = 1;
    while (p <= v)
        p <<= 1;
    return p;
}
// Ids beyond these are taken for noise (a stale slot, a block found by its signature) and not moved.
constexpr uint64_t kMaxPlausibleNid = uint64_t{1} << 31;
constexpr uint64_t kMaxPlausibleBid = uint64_t{1} << 40;

// The fields of the frame that the sweep reads, for a fresh scan of a Unicode file with 512-byte pages.
void PrepareFreshScan(CMainFrame& frame, const QString& path, int64_t size, const QString& workFolder)
{
    frame.m_bFreshScan = 1;
    frame.m_bUnicode4kPages = 0;
    frame.m_bStopScan = 0;
    frame.m_nPstFormat = PST_FORMAT_UNICODE;
    frame.m_nSourceFileSize = size;
    frame.m_nSourceFormatSaved = PST_FORMAT_UNICODE;
    frame.m_bSource4kSaved = 0;
    frame.m_strSourcePath = CString(path);
    frame.m_strSourceName = CString(QStringLiteral("bench"));
    frame.m_szWorkFolder = CString(workFolder).ToUtf16();
}

// What the source holds that a copy must renumber: every block the sweep accepts, and the pages.
struct SourceMap {
    std::vector<uint8_t> bytes;
    std::vector<ScanBlockRecord> blocks;
    uint64_t nidStep = 0;
    uint64_t bidStep = 0;
};

bool MapSource(CMainFrame& frame, const QString& sourcePath, const QString& tmp, SourceMap& map)
{
    QFile f(sourcePath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    map.bytes.assign(data.begin(), data.end());

    // One sweep of the source gives its blocks (including those in free space) through its scan file.
    PrepareFreshScan(frame, sourcePath, static_cast<int64_t>(map.bytes.size()), tmp);
    PstNodeIndex index;
    CUnicodePstRawScanner scanner(&frame);
    scanner.Run(nullptr, CString(sourcePath), &index, nullptr, nullptr, nullptr);
    std::vector<ScanNodeRecord> nodes;
    if (!scanner.Summary().bScanInfoWritten ||
        !scaninfo::ReadRecords(frame.m_strScanFilePath, PST_FORMAT_UNICODE, nodes, map.blocks))
        return false;
    QFile::remove(frame.m_strScanFilePath.q());
    uint64_t maxNid = 0, maxBid = 0;
    std::erase_if(map.blocks, [](const ScanBlockRecord& b) { return b.bid >= kMaxPlausibleBid; });
    std::unordered_set<uint64_t> bids;
    for (const auto& b : map.blocks) {
        maxBid = std::max(maxBid, b.bid);
        bids.insert(b.bid);
    }
    // The NIDs of entries whose data block exists; stale slots hold noise.
    for (const auto& n : nodes)
        if (bids.count(n.bidData))
            for (const uint64_t nid : {n.nid, n.nidParent})
                if (nid < kMaxPlausibleNid)
                    maxNid = std::max(maxNid, nid);
    map.nidStep = std::max<uint64_t>(NextPow2(maxNid), 32);
    map.bidStep = std::max<uint64_t>(NextPow2(maxBid), 4);
    return true;
}

uint64_t Moved(uint64_t id, uint64_t step, uint64_t tile)
{
    return id ? id + step * tile : 0;
}

// Internal blocks name other blocks: move those ids too.
void MoveInternalBlock(uint8_t* d, uint32_t cb, uint64_t bidShift)
{
    if (cb < 8)
        return;
    const uint16_t cEnt = le::U16(d + 2);
    const auto move = [&](size_t at) {
        if (at + 8 <= cb)
            PutU64(d + at, Moved(le::U64(d + at), bidShift, 1));
    };
    if (d[0] == 0x01) { // XBLOCK, XXBLOCK: block ids
        for (size_t i = 0; i < cEnt; ++i)
            move(8 + 8 * i);
    } else if (d[0] == 0x02 && d[1] == 0) { // SLBLOCK: local NID, data and subnode block ids
        for (size_t i = 0; i < cEnt; ++i) {
            move(8 + 24 * i + 8);
            move(8 + 24 * i + 16);
        }
    } else if (d[0] == 0x02 && d[1] == 1) { // SIBLOCK: local NID, block id
        for (size_t i = 0; i < cEnt; ++i)
            move(8 + 16 * i + 8);
    }
}

// A copy of the body at `base` for tile `t` (t >= 1): ids moved by t steps, offsets made its own.
void MoveTile(const SourceMap& map, std::vector<uint8_t>& tile, uint64_t base, uint64_t t)
{
    const uint64_t bidShift = map.bidStep * t, nidShift = map.nidStep * t;
    for (const ScanBlockRecord& b : map.blocks) {
        if (b.ib < kBodyStart)
            continue;
        const uint64_t r = b.ib - kBodyStart;
        const uint64_t size = (b.cb + 16 + 63) & ~uint64_t{63};
        if (r + size > tile.size())
            continue;
        uint8_t* trailer = tile.data() + r + size - 16;
        if (le::U64(trailer + 8) != b.bid)
            continue; // moved already (a stale copy at the same place) or overwritten
        const uint64_t bid = b.bid + bidShift;
        if (b.bid & 2) {
            MoveInternalBlock(tile.data() + r, b.cb, bidShift);
            PutU32(trailer + 4, ComputeCrc32(tile.data() + r, b.cb));
        }
        PutU64(trailer + 8, bid);
        PutU16(trailer + 2, Signature(base + r, bid));
    }
    for (uint64_t r = 0; r + kPageSize <= tile.size(); r += kPageSize) {
        uint8_t* page = tile.data() + r;
        const uint8_t ptype = page[496];
        if (page[497] != ptype || le::U32(page + 500) != ComputeCrc32(page, 496))
            continue;
        if (ptype == ptypeNBT) {
            if (page[491] == 0 && page[489] == 15 && page[490] == 0x20) { // leaf: all 15 slots, stale ones too
                for (size_t i = 0; i < 15; ++i) {
                    uint8_t* e = page + 32 * i;
                    if (le::U64(e) == 0 && le::U64(e + 8) == 0)
                        continue;
                    PutU64(e, Moved(le::U64(e), nidShift, 1));
                    PutU64(e + 8, Moved(le::U64(e + 8), bidShift, 1));
                    PutU64(e + 16, Moved(le::U64(e + 16), bidShift, 1));
                    PutU32(e + 24, static_cast<uint32_t>(Moved(le::U32(e + 24), nidShift, 1)));
                }
                PutU32(page + 500, ComputeCrc32(page, 496));
            }
            const uint64_t bid = le::U64(page + 504) + bidShift;
            PutU64(page + 504, bid);
            PutU16(page + 498, Signature(base + r, bid));
        } else if (ptype >= ptypeFMap && ptype <= ptypeFPMap) {
            PutU64(page + 504, base + r); // a map page's id is its own offset
        }
    }
}

// The generated mailbox; removed with its folder when its benchmark ends.
struct BenchFile {
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    uint64_t size = 0;
    uint64_t tiles = 0;
};

bool BuildFile(CMainFrame& frame, uint64_t mib, BenchFile& out)
{
    out.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/bench_sweep-XXXXXX");
    if (!out.dir->isValid())
        return false;
    SourceMap map;
    if (!MapSource(frame, QString::fromStdString(std::string(QUORVAN_TESTDATA_DIR) + "/" + kSourceName),
                   out.dir->path(), map) ||
        map.bytes.size() <= kBodyStart)
        return false;

    // Tiles repeat with a period of whole allocation-map spans, so the maps stay where a map belongs.
    std::vector<uint8_t> body(map.bytes.begin() + kBodyStart, map.bytes.end());
    body.resize((body.size() + kAMapSpan - 1) / kAMapSpan * kAMapSpan, 0);
    const uint64_t target = mib << 20;
    out.tiles = std::max<uint64_t>(1, (target - kBodyStart + body.size() - 1) / body.size());
    if (map.nidStep * out.tiles > UINT32_MAX)
        return false; // NIDs are 32-bit: the source's ids leave too little room for this many tiles

    out.path = out.dir->filePath("bench.ost");
    QFile file(out.path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(reinterpret_cast<const char*>(map.bytes.data()), kBodyStart);
    std::vector<uint8_t> tile;
    for (uint64_t t = 0; t < out.tiles; ++t) {
        tile = body;
        if (t > 0)
            MoveTile(map, tile, kBodyStart + t * body.size(), t);
        if (file.write(reinterpret_cast<const char*>(tile.data()), static_cast<qint64>(tile.size())) !=
            static_cast<qint64>(tile.size()))
            return false;
    }
    out.size = static_cast<uint64_t>(file.size());
    return true;
}

// One plain sequential read of the whole file through the page cache, read() into a 4 MiB buffer,
// every byte touched (summed as 64-bit words); returns the seconds taken.
double ReadSequentially(const QString& path)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(CString(path)));
    std::vector<uint64_t> buffer((4 << 20) / sizeof(uint64_t));
    QElapsedTimer timer;
    timer.start();
    uint64_t sum = 0;
    int64_t n;
    while ((n = lowio::Read(fd.get(), buffer.data(), buffer.size() * sizeof(uint64_t))) > 0)
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(uint64_t); ++i)
            sum += buffer[i];
    benchmark::DoNotOptimize(sum);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Drops the file's pages from the page cache, so that the next read comes from the disk; false when
// the system kept more than a twentieth of them (the cold figures are then left out).
bool DropFromPageCache(const QString& path)
{
    lowio::FileDescriptor fd(lowio::OpenReadOnly(CString(path)));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size <= 0)
        return false;
    const auto size = static_cast<size_t>(st.st_size);
    if (fdatasync(fd.get()) != 0 || posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0)
        return false;
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED)
        return false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), pages = (size + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    const bool asked = mincore(map, size, resident.data()) == 0;
    munmap(map, size);
    const auto kept = static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
    return asked && kept * 20 < pages;
}

// Resident memory of the process, after handing freed memory back to the system.
int64_t ResidentBytes()
{
    ReleaseFreeHeap();
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Bytes the allocator has handed out and not had back (whatever the fragmentation of the heap), with
// the large arrays mapped apart from the heap.
int64_t AllocatedBytes()
{
    return HeapBytesInUse() + LargeArrayBytes();
}

// The processors this process may run on.
int Cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The peak resident memory of the process so far (VmHWM), in bytes.
int64_t PeakResidentBytes()
{
    int64_t kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib * 1024;
}

// CPU seconds (user and system) of the calling thread, or of the whole process.
double CpuSeconds(int who)
{
    struct rusage usage {};
    if (getrusage(who, &usage) != 0)
        return 0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts the peak count of resident memory afresh (Linux 4.0 and later).
void ResetPeakResident()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The figures of one sweep of `file` into `index`.
struct SweepRun {
    double seconds = 0, threadCpu = 0, processCpu = 0;
    size_t blockRecords = 0, nodeRecords = 0, freeBlocks = 0;
};

SweepRun SweepOnce(CMainFrame& frame, const BenchFile& file, PstNodeIndex& index)
{
    // No working folder: the sweep writes no scan file.
    PrepareFreshScan(frame, file.path, static_cast<int64_t>(file.size), QString());
    SweepRun run;
    const double threadCpuBefore = CpuSeconds(RUSAGE_THREAD), processCpuBefore = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    CUnicodePstRawScanner scanner(&frame);
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    scanner.Run(&taskBar, CString(file.path), &index, &taskText, &overallBar, &overallLabel);
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.threadCpu = CpuSeconds(RUSAGE_THREAD) - threadCpuBefore;
    run.processCpu = CpuSeconds(RUSAGE_SELF) - processCpuBefore;
    run.blockRecords = scanner.Summary().nBlockRecords;
    run.nodeRecords = scanner.Summary().nNodeRecords;
    run.freeBlocks = scanner.Summary().nFreeBlocks;
    return run;
}

void BM_Sweep(benchmark::State& state)
{
    CMainFrame frame;
    BenchFile file;
    if (!BuildFile(frame, static_cast<uint64_t>(state.range(0)), file)) {
        state.SkipWithError("the mailbox could not be laid out");
        return;
    }
    const double mib = static_cast<double>(file.size) / (1 << 20);
    ReadSequentially(file.path); // warm the page cache
    const double readSeconds = ReadSequentially(file.path);

    SweepRun warm;
    size_t blocks = 0, nodes = 0;
    int64_t indexBytes = 0, indexAllocated = 0, peakGrowth = 0;
    for (auto _ : state) {
        auto index = std::make_unique<PstNodeIndex>();
        const int64_t before = ResidentBytes();
        const int64_t allocatedBefore = AllocatedBytes();
        ResetPeakResident();
        warm = SweepOnce(frame, file, *index);
        state.SetIterationTime(warm.seconds);
        peakGrowth = PeakResidentBytes() - before;
        indexBytes = ResidentBytes() - before; // the index alone: the scanner is gone
        indexAllocated = AllocatedBytes() - allocatedBefore;
        blocks = index->BlockCount();
        nodes = index->nodes.size();
    }

    // The same from the disk: the plain read and the sweep each after the file's pages were dropped
    // from the page cache.
    if (DropFromPageCache(file.path)) {
        const double coldRead = ReadSequentially(file.path);
        if (DropFromPageCache(file.path)) {
            PstNodeIndex index;
            const double coldSweep = SweepOnce(frame, file, index).seconds;
            state.counters["cold_read_s"] = coldRead;
            state.counters["cold_sweep_s"] = coldSweep;
            state.counters["cold_sweep_over_read"] = coldSweep / coldRead;
        }
    }
    const double sweepSeconds = warm.seconds;

    state.counters["cores"] = Cores();
    state.counters["file_MiB"] = mib;
    state.counters["read_s"] = readSeconds;
    state.counters["sweep_s"] = sweepSeconds;
    // CPU time of the sweep: of the thread that runs it (the ordered take-over of blocks and the
    // tree build), and of every thread of the process (what two cores must share).
    state.counters["sweep_thread_cpu_s"] = warm.threadCpu;
    state.counters["sweep_cpu_s"] = warm.processCpu;
    state.counters["read_MiBps"] = mib / readSeconds;
    state.counters["sweep_MiBps"] = mib / sweepSeconds;
    // The sweep's time as a multiple of the plain read's (warm cache).
    state.counters["sweep_over_read"] = sweepSeconds / readSeconds;
    // Peak growth of resident memory during the sweep (index, chunks in flight, collected records).
    state.counters["sweep_peak_MiB"] = static_cast<double>(peakGrowth) / (1 << 20);
    state.counters["index_MiB"] = static_cast<double>(indexBytes) / (1 << 20);
    state.counters["block_records"] = static_cast<double>(warm.blockRecords);
    state.counters["free_blocks"] = static_cast<double>(warm.freeBlocks);
    state.counters["node_records"] = static_cast<double>(warm.nodeRecords);
    state.counters["index_blocks"] = static_cast<double>(blocks);
    state.counters["index_nodes"] = static_cast<double>(nodes);
    // Growth of resident memory over the run, with the index kept and the scanner released.
    state.counters["index_bytes_per_block"] = blocks ? static_cast<double>(indexBytes) / blocks : 0;
    // The same from the allocator's count of bytes in use, free of the heap's fragmentation.
    state.counters["index_alloc_bytes_per_block"] = blocks ? static_cast<double>(indexAllocated) / blocks : 0;
}
void SweepSizes(benchmark::internal::Benchmark* b)
{
    if (const char* env = std::getenv("QUORVAN_BENCH_SWEEP_MIB")) {
        b->Arg(std::max<int64_t>(8, std::strtoll(env, nullptr, 10)));
        return;
    }
    b->Arg(1024)->Arg(2048);
}
BENCHMARK(BM_Sweep)->Apply(SweepSizes)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
