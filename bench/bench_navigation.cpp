// The cost of the navigation bar during a load, and of the folder tree's sorted insertion.
//
// BM_LoadHeadless and BM_LoadWithNavigation load the same generated mailbox (N mails walked by the
// Advance Scan, N = QUORVAN_BENCH_NAV_MAILS, default 200,000) into a frame without views and into
// the main window with its real folder tree and navigation bar (offscreen); compare the two
// `load_s`: aim <= 1.25 x.
// BM_SiblingFolders inserts N sibling folders (10,000 and twice that) with names in random order
// under one parent; twice the folders should take at most 2.3 x the time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "DetectFile.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "OutlookBar.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path Mailbox(int64_t mails)
{
    static QTemporaryDir temporary;
    const char* kept = std::getenv("QUORVAN_BENCH_LOAD_DIR");
    const fs::path folder = kept && *kept ? fs::path(kept) : fs::path(temporary.path().toStdString());
    fs::create_directories(folder);
    const fs::path path = folder / ("navigation-" + std::to_string(mails) + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " +
                                    std::to_string(mails) + " > /dev/null";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path;
}

// Seconds of an Advance Scan load of the mailbox into `frame`.
double Load(CMainFrame& frame, const fs::path& path)
{
    const QTemporaryDir work;
    frame.m_szWorkFolder = frame.m_szTempFolder = CString(work.path()).ToUtf16();
    frame.m_strSourcePath = CString(path.u16string());
    CDetectFileThread detect;
    detect.m_pSession = &frame;
    detect.m_strPath = frame.m_strSourcePath;
    frame.m_nPstFormat = detect.DetectPstFormat();
    frame.m_bAdvanceScan = 1;
    frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
    CTraversePstFile dialog; // the index walk of the selection dialog's scan
    dialog.m_strSourcePath = frame.m_strSourcePath;
    frame.m_bSelectDialogScanned = 1;
    BeginScanJob(dialog, frame);
    AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; });
    const auto start = Clock::now();
    if (!frame.StartLoadJob())
        return -1;
    AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; });
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void MeasureLoad(benchmark::State& state, bool withNavigation)
{
    int64_t mails = 200000;
    if (const char* text = std::getenv("QUORVAN_BENCH_NAV_MAILS"); text && std::atoll(text) > 0)
        mails = std::atoll(text);
    const fs::path path = Mailbox(mails);
    if (path.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        CMainFrame frame;
        if (withNavigation && !CreateMainWindow(frame)) {
            state.SkipWithError("no main window");
            return;
        }
        if (withNavigation)
            GetWidget(&frame)->show();
        seconds = Load(frame, path);
        state.SetIterationTime(seconds);
    }
    if (seconds < 0)
        state.SkipWithError("the load did not run");
    state.counters["load_s"] = seconds;
    state.counters["mails"] = static_cast<double>(mails);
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
        bar.Create(CString(u"Shortcuts"), nullptr, 32796, &frame, 100);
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
    benchmark::RegisterBenchmark("BM_LoadHeadless", [](benchmark::State& s) { MeasureLoad(s, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_LoadWithNavigation", [](benchmark::State& s) { MeasureLoad(s, true); })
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
