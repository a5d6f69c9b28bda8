// The cost of the navigation bar during a load, and of the folder tree's sorted insertion.
//
// The BM_Load* rows load the same generated mailbox (N mails walked by the Advance Scan,
// N = QUORVAN_BENCH_NAV_MAILS, default 200,000) into
//   - BM_LoadHeadless: a frame without views;
//   - BM_LoadWithScanList: a frame with only the scan list attached (shown, offscreen);
//   - BM_LoadWithNavigation: the main window with its real folder tree, navigation bar and views,
//     the scan list among them (offscreen);
//   - BM_LoadWithNavigationNoScanList: the same window with the scan list detached from the frame.
// BM_NormalLoad* load, after the normal scan's sweep, the deleted mails (one in five) of a mailbox
// made as bench_load's, into a frame without views and into one with only the scan list: the
// Advance Scan empties the scan list before each item, the normal scan only when its walk leaves a
// folder, so there the list grows to a folder's deleted items.
// Compare `load_s`: the window aims at <= 1.25 x the headless load, and the scan list adds at most
// 10 % (WithScanList against Headless, and WithNavigation against WithNavigationNoScanList).
// `cpu_s` is the process's CPU time (user + sys, every thread) during the load and `ui_cpu_s` that
// of this (the window's) thread; on a busy machine compare those rather than `load_s`. A row whose
// The rows compare themselves with the rows run before them in the same process: `x_load`, `x_cpu`
// and `x_ui_cpu` are a row's times over the headless load's, and `share_pct` is the percent the
// scan list adds to the CPU time of the same load without it (WithScanList, WithNavigation).
// BM_SiblingFolders inserts N sibling folders (10,000 and twice that) with names in random order
// under one parent; twice the folders should take at most 2.3 x the time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "DetectFile.h"
#include "GridViewSlots.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "OutlookBar.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The generated mailbox: every mail kept for the Advance Scan; for the normal scan one mail in five
// deleted (with one attachment each, as bench_load's), so that its load has deleted items to post.
fs::path Mailbox(int64_t mails, bool deleted)
{
    static QTemporaryDir temporary;
    const char* kept = std::getenv("QUORVAN_BENCH_LOAD_DIR");
    const fs::path folder = kept && *kept ? fs::path(kept) : fs::path(temporary.path().toStdString());
    fs::create_directories(folder);
    const std::string count = std::to_string(mails);
    const fs::path path = folder / ((deleted ? "load-" : "navigation-") + count + ".pst");
    if (!fs::exists(path)) {
        const std::string options = deleted ? " --attachments 1 --delete " + std::to_string(mails / 5) : "";
        const std::string command =
            std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " + count + options + " > /dev/null";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct LoadTimes {
    double wall = -1, cpu = 0, uiCpu = 0;
};

// Times of a load of the mailbox into `frame`, after the scan (the Advance Scan's walk of the
// index, or the normal scan's sweep).
LoadTimes Load(CMainFrame& frame, const fs::path& path, bool advance)
{
    const QTemporaryDir work;
    frame.m_szWorkFolder = frame.m_szTempFolder = CString(work.path()).ToUtf16();
    frame.m_strSourcePath = CString(path.u16string());
    CDetectFileThread detect;
    frame.m_bFreshScan = 1;
    detect.m_pSession = &frame;
    detect.m_strPath = frame.m_strSourcePath;
    frame.m_nPstFormat = detect.DetectPstFormat();
    frame.m_bAdvanceScan = advance ? 1 : 0;
    frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
    CTraversePstFile dialog; // the index walk of the selection dialog's scan
    dialog.m_strSourcePath = frame.m_strSourcePath;
    frame.m_bSelectDialogScanned = 1;
    BeginScanJob(dialog, frame);
    AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; });
    LoadTimes times;
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    const double uiCpu = ThreadCpuSeconds();
    if (!frame.StartLoadJob())
        return times;
    AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; });
    times.wall = std::chrono::duration<double>(Clock::now() - start).count();
    times.cpu = ProcessCpuSeconds() - cpu;
    times.uiCpu = ThreadCpuSeconds() - uiCpu;
    return times;
}

enum class Views { None, ScanList, Window, WindowWithoutScanList };

// The times of each row that ran, by row, for the rows measured against it.
std::map<std::pair<Views, bool>, LoadTimes>& MeasuredLoads()
{
    static std::map<std::pair<Views, bool>, LoadTimes> loads;
    return loads;
}

// The row whose scan list is the only difference: the scan list's share of a row is measured
// against it.
std::optional<Views> RowWithoutScanList(Views views)
{
    switch (views) {
    case Views::ScanList: return Views::None;
    case Views::Window: return Views::WindowWithoutScanList;
    default: return std::nullopt;
    }
}

void MeasureLoad(benchmark::State& state, Views views, bool advance)
{
    int64_t mails = 200000;
    if (const char* text = std::getenv("QUORVAN_BENCH_NAV_MAILS"); text && std::atoll(text) > 0)
        mails = std::atoll(text);
    const fs::path path = Mailbox(mails, !advance);
    if (path.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    // The first load of a process also grows its heap; one untimed load first keeps that out of
    // whichever row runs first.
    static bool warmed = false;
    if (!std::exchange(warmed, true)) {
        CMainFrame frame;
        Load(frame, path, advance);
    }
    LoadTimes times;
    for (auto _ : state) {
        CMainFrame frame;
        CScanListFormView scanList;
        if (views == Views::ScanList) {
            scanList.Create(nullptr, 0);
            scanList.Widget()->resize(1000, 400);
            scanList.Widget()->show();
            AttachGridView(&scanList, frame.Grids());
        } else if (views != Views::None) {
            if (!CreateMainWindow(frame)) {
                state.SkipWithError("no main window");
                return;
            }
            GetWidget(&frame)->show();
            if (views == Views::WindowWithoutScanList)
                frame.m_pScanListView = nullptr;
        }
        times = Load(frame, path, advance);
        state.SetIterationTime(std::max(times.wall, 0.0));
        frame.m_pScanListView = nullptr;
    }
    if (times.wall < 0)
        state.SkipWithError("the load did not run");
    state.counters["load_s"] = times.wall;
    state.counters["cpu_s"] = times.cpu;
    state.counters["ui_cpu_s"] = times.uiCpu;
    state.counters["mails"] = static_cast<double>(mails);
    if (times.wall < 0)
        return;
    MeasuredLoads()[{views, advance}] = times;
    const auto measured = [advance](Views row) -> const LoadTimes* {
        const auto found = MeasuredLoads().find({row, advance});
        return found != MeasuredLoads().end() && found->second.wall > 0 ? &found->second : nullptr;
    };
    if (const LoadTimes* headless = views != Views::None ? measured(Views::None) : nullptr) {
        state.counters["x_load"] = times.wall / headless->wall;
        state.counters["x_cpu"] = headless->cpu > 0 ? times.cpu / headless->cpu : 0;
        state.counters["x_ui_cpu"] = headless->uiCpu > 0 ? times.uiCpu / headless->uiCpu : 0;
    }
    const std::optional<Views> without = RowWithoutScanList(views);
    if (const LoadTimes* before = without ? measured(*without) : nullptr; before && before->cpu > 0)
        state.counters["share_pct"] = 100.0 * (times.cpu - before->cpu) / before->cpu;
}

void SiblingFolders(benchmark::State& state)
{
    const int64_t count = state.range(0);
    std::vector<CString> names;
    std::mt19937 random(7);
    for (int64_t i = 0; i < count; ++i)
        names.push_back(CString(QStringLiteral("Folder %1").arg(random() % 1000000)));
    for (auto _ : state) {
        CMainFrame frame;
        COutlookBar bar;
        bar.Create(CString(u"Shortcuts"), nullptr, 32796, frame.Navigation(), 100);
        CLeftTreeCtrl& tree = bar.GetTree();
        const HTREEITEM root = tree.InsertRoot(CString(u"mailbox.pst"));
        const auto start = Clock::now();
        for (const CString& name : names)
            tree.InsertItem(root, name, 10);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    struct LoadRow {
        const char* name;
        Views views;
        bool advance;
    };
    const LoadRow loads[] = {
        {"BM_LoadHeadless", Views::None, true},
        {"BM_LoadWithScanList", Views::ScanList, true},
        {"BM_LoadWithNavigationNoScanList", Views::WindowWithoutScanList, true},
        {"BM_LoadWithNavigation", Views::Window, true},
        {"BM_NormalLoadHeadless", Views::None, false},
        {"BM_NormalLoadWithScanList", Views::ScanList, false},
    };
    for (const LoadRow& row : loads)
        benchmark::RegisterBenchmark(row.name, [row](benchmark::State& s) { MeasureLoad(s, row.views, row.advance); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    benchmark::RegisterBenchmark("BM_SiblingFolders", SiblingFolders)
        ->Arg(10000)
        ->Arg(20000)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
