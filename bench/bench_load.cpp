// Throughput of a load, the way the program runs it: the normal scan (sweep, then the load of the
// deleted items) and the Advance Scan (walk of the file's own index, then the load of every item), each
// on the worker threads, reporting to a main frame on this thread by window messages.
//
// The mailboxes are generated with mkpst: N mails with one attachment each, N / 5 of them deleted,
// for N = QUORVAN_BENCH_LOAD_MAILS (default 100,000) and twice that.
// They are written into QUORVAN_BENCH_LOAD_DIR when that is set (and kept there for the next run),
// else into a temporary folder of this run. For each size the plain read of the file (warm cache) is
// measured in the same run; compare:
//   - BM_NormalScan: `vs_read` = (sweep + load) / plain read, aim <= 3;
//   - BM_AdvanceScan: `load_mails_per_s` (the load alone), aim >= 25,000 on one core
//     (taskset -c 0);
//   - twice the mails take about twice the time (the two sizes);
//   - `switches_per_post`: voluntary and involuntary context switches of the process per posted item;
//   - BM_Stop*: `stop_to_end_s`, the time from Stop to the end of the worker, 0.3 s into the sweep, the
//     Advance Scan's walk of the index or the load of the larger mailbox; aim < 0.1 s.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DetectFile.h"
#include "MainFrm.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path StoreFolder()
{
    static QTemporaryDir temporary;
    if (const char* kept = std::getenv("QUORVAN_BENCH_LOAD_DIR"); kept && *kept) {
        fs::create_directories(kept);
        return kept;
    }
    return temporary.path().toStdString();
}

// The generated mailbox of `mails` mails, made on first use; empty when mkpst fails.
fs::path Store(int64_t mails)
{
    static std::map<int64_t, fs::path> made;
    if (const auto it = made.find(mails); it != made.end())
        return it->second;
    const fs::path path = StoreFolder() / ("load-" + std::to_string(mails) + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " +
                                    std::to_string(mails) + " --attachments 1 --delete " + std::to_string(mails / 5) +
                                    " > /dev/null";
        if (std::system(command.c_str()) != 0)
            return made[mails] = fs::path();
    }
    return made[mails] = path;
}

// Seconds to read the whole file in large reads (warm cache after the first time).
double PlainRead(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> chunk(4 << 20);
    const auto start = Clock::now();
    while (f.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || f.gcount() > 0) {
        benchmark::DoNotOptimize(chunk.data());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long ContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Run {
    double scan = 0, load = 0;
    int64_t filed = 0;
    long switches = 0;
    bool ok = false;
};

// The frame and selection dialog of a scan of `path`, as the program sets them up before Recover.
void PrepareScan(CMainFrame& frame, const QTemporaryDir& work, CTraversePstFile& dialog, const fs::path& path,
                 bool advance)
{
    frame.m_szWorkFolder = frame.m_szTempFolder = CString(work.path()).ToUtf16();
    CDetectFileThread detect; // the flavour of the file, as the program tells it before a scan
    frame.m_bFreshScan = 1;
    detect.m_pSession = &frame;
    detect.m_strPath = CString(path.u16string());
    frame.m_nPstFormat = detect.DetectPstFormat();
    frame.m_bAdvanceScan = advance ? 1 : 0;
    dialog.m_strSourcePath = CString(path.u16string());
    frame.m_strSourcePath = dialog.m_strSourcePath;
    frame.m_bSelectDialogScanned = 1;
    frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "bench_load: %s\n", text.ToUtf8().c_str());
        return 1;
    };
}

bool WorkersDone()
{
    return AfxGetRunningThreadCount() == 0;
}

// Scans and loads as the program does: the scan job of a selection dialog, then the load job.
Run ScanAndLoad(const fs::path& path, bool advance)
{
    Run run;
    CMainFrame frame;
    const QTemporaryDir work;
    CTraversePstFile dialog;
    PrepareScan(frame, work, dialog, path, advance);
    const auto start = Clock::now();
    BeginScanJob(dialog, frame);
    AfxPumpUntil(WorkersDone);
    const auto scanned = Clock::now();
    const long switchesBefore = ContextSwitches();
    if (!frame.StartLoadJob()) {
        std::fprintf(stderr, "bench_load: nothing to load (stop flag %d)\n", static_cast<int>(frame.m_bStopScan));
        return run;
    }
    AfxPumpUntil(WorkersDone);
    run.switches = ContextSwitches() - switchesBefore;
    run.scan = std::chrono::duration<double>(scanned - start).count();
    run.load = std::chrono::duration<double>(Clock::now() - scanned).count();
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f; f = f->pNext)
        run.filed += f->nItemCount;
    run.ok = true;
    return run;
}

// The work that Stop interrupts: the sweep of the normal scan (the selection dialog's Stop), the walk of
// the file's own index by the Advance Scan (the same Stop), or the load (the frame's Stop).
enum class StopPhase { Sweep, AdvanceWalk, Load };

// Seconds from the stop request to the end of the worker, stopped `after` into its phase; negative when
// the phase ended before the stop came.
double StopLatency(const fs::path& path, StopPhase phase, std::chrono::milliseconds after)
{
    CMainFrame frame;
    const QTemporaryDir work;
    CTraversePstFile dialog;
    PrepareScan(frame, work, dialog, path, phase == StopPhase::AdvanceWalk);
    BeginScanJob(dialog, frame);
    if (phase == StopPhase::Load) {
        AfxPumpUntil(WorkersDone);
        if (!frame.StartLoadJob())
            return -1;
    }
    if (AfxPumpUntil(WorkersDone, after))
        return -1;
    const auto stop = Clock::now();
    if (phase == StopPhase::Load)
        frame.m_bStopRequested = 1;
    else
        frame.m_bStopScan = 1;
    AfxPumpUntil(WorkersDone);
    return std::chrono::duration<double>(Clock::now() - stop).count();
}

void MeasureStop(benchmark::State& state, StopPhase phase)
{
    const fs::path path = Store(state.range(0));
    if (path.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    PlainRead(path); // warms the cache
    double seconds = 0;
    for (auto _ : state) {
        seconds = StopLatency(path, phase, std::chrono::milliseconds(300));
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (seconds < 0) {
        state.SkipWithError("the work ended before the stop came");
        return;
    }
    // Aim: under 0.1 s.
    state.counters["stop_to_end_s"] = seconds;
}

void Measure(benchmark::State& state, bool advance)
{
    const int64_t mails = state.range(0);
    const fs::path path = Store(mails);
    if (path.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    PlainRead(path); // warms the cache
    Run run;
    double read = 0;
    for (auto _ : state) {
        read = PlainRead(path);
        run = ScanAndLoad(path, advance);
        state.SetIterationTime(run.scan + run.load);
    }
    if (!run.ok || run.filed == 0) {
        state.SkipWithError("nothing was loaded");
        return;
    }
    state.counters["read_s"] = read;
    state.counters["scan_s"] = run.scan;
    state.counters["load_s"] = run.load;
    state.counters["posted"] = static_cast<double>(run.filed);
    state.counters["vs_read"] = (run.scan + run.load) / read;
    state.counters["load_mails_per_s"] = static_cast<double>(run.filed) / run.load;
    state.counters["switches_per_post"] = static_cast<double>(run.switches) / static_cast<double>(run.filed);
}

} // namespace

int main(int argc, char** argv)
{
    // QUORVAN_BENCH_LOAD_MAILS sets the smaller size (default 100,000); the larger is twice that.
    int64_t mails = 100000;
    if (const char* text = std::getenv("QUORVAN_BENCH_LOAD_MAILS"); text && std::atoll(text) > 0)
        mails = std::atoll(text);
    for (const auto& [name, advance] : {std::pair{"BM_NormalScan", false}, std::pair{"BM_AdvanceScan", true}})
        benchmark::RegisterBenchmark(name, [advance = advance](benchmark::State& state) { Measure(state, advance); })
            ->Arg(mails)
            ->Arg(2 * mails)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    // Stop 0.3 s into each phase of the larger mailbox; the time until its worker has ended.
    for (const auto& [name, phase] : {std::pair{"BM_StopSweep", StopPhase::Sweep},
                                      std::pair{"BM_StopAdvanceWalk", StopPhase::AdvanceWalk},
                                      std::pair{"BM_StopLoad", StopPhase::Load}})
        benchmark::RegisterBenchmark(name, [phase = phase](benchmark::State& state) { MeasureStop(state, phase); })
            ->Arg(2 * mails)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    return BenchMain(argc, argv);
}
