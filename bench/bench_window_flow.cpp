// The real window's Recover against the headless load of the same store.
//
// BM_HeadlessLoad runs `pstscan load STORE` (the scan job and the load job on a frame without
// views) in a child process; `load_s` is its wall time, start to exit.
// BM_WindowRecover starts the program in this process as `quorvan STORE` starts: the main window
// opens maximised and the selection dialog takes the mailbox from the command line as Browse takes
// it; once both have been on screen for a second, Recover is clicked. The detection box, the scan
// with its progress, the folder tree, the scan list and the navigation bar then run as they do for
// a user, and `recover_s` is the time from the click to the notice that ends the load. The platform
// is offscreen unless QT_QPA_PLATFORM says otherwise or DISPLAY is set (then Qt's own choice, xcb):
//   Xvfb :77 -screen 0 1600x1000x24 & DISPLAY=:77 build/bench/bench_window_flow
//
// Memory, compared fairly: the window process starts from a base the headless load never has (Qt
// Widgets and the ribbon's artwork: about 50 MB offscreen before any mailbox; the HTML engine loads
// with the first body shown, after the Recover), so the rows compare what the Recover adds to its
// process:
//   - the window: `growth_mb` = the peak resident size from the click to the notice (the peak is
//     reset at the click through /proc/self/clear_refs) minus the resident size just before the
//     click (`idle_mb`);
//   - pstscan: `growth_mb` = its peak resident size on the store minus its peak on a one-mail store
//     made as the store is (`base_mb`: the process with its libraries, Qt Core and a scan of a file
//     that holds nothing), both from wait4.
// `x_time` is recover_s over load_s and `x_growth` the window's growth over pstscan's; both aim at
// <= 1.25. `x_peak` (the peaks themselves) is shown for the record.
// The two alternate, QUORVAN_BENCH_WINDOW_ROUNDS times (default 3): the times are the medians of
// the rounds, the memory figures the median pstscan and the window's first Recover.
//
// The store: QUORVAN_BENCH_WINDOW_STORE names one; otherwise mkpst writes QUORVAN_BENCH_WINDOW_MAILS
// mails (default 80,000) with an attachment each and three eighths deleted, seed 5,
// into QUORVAN_BENCH_LOAD_DIR (kept for the next run) or a temporary folder.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppDialogs.h"
#include "Dialog.h"
#include "HtmlView.h"
#include "MainFrameWnd.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "QuorvanApp.h"
#include "SaveDialogs.h"
#include "TraversePstFile.h"
#include "WinThread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The private folder of this run: settings, work folders and the instance lock stay in it.
const fs::path& RunFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "bench_window_flow-XXXXXX").string();
        return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }();
    return folder;
}

void UsePrivateFolders()
{
    const fs::path& root = RunFolder();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        ::setenv(name, folder.c_str(), 1);
    }
}

int64_t EnvCount(const char* name, int64_t fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoll(text) > 0 ? std::atoll(text) : fallback;
}

// A store written by mkpst on first use: `mails` mails with an attachment each, 3/8 deleted.
fs::path GeneratedStore(int64_t mails)
{
    const char* kept = std::getenv("QUORVAN_BENCH_LOAD_DIR");
    const fs::path folder = kept && *kept ? fs::path(kept) : RunFolder();
    fs::create_directories(folder);
    const std::string count = std::to_string(mails);
    const fs::path path = folder / ("window-flow-" + count + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " + count +
                                    " --attachments 1 --delete " +
                                    std::to_string(mails * 3 / 8) + " --seed 5 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path;
}

fs::path Store()
{
    if (const char* named = std::getenv("QUORVAN_BENCH_WINDOW_STORE"); named && *named)
        return named;
    return GeneratedStore(EnvCount("QUORVAN_BENCH_WINDOW_MAILS", 80000));
}

// A value in kB of /proc/self/status ("VmRSS", "VmHWM").
double StatusKb(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':')
            return std::atof(line.c_str() + field.size() + 1);
    return 0;
}

// Sets the peak resident size back to the present size; false when the system does not let us.
bool ResetPeakResidentSize()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// With QUORVAN_BENCH_MARKS set, notes a step of the flow on standard error with its CLOCK_MONOTONIC
// time, to cut a profile (`perf record -k mono`) to the timed part.
void Mark(const char* step)
{
    static const bool marks = !qEnvironmentVariableIsEmpty("QUORVAN_BENCH_MARKS");
    if (!marks)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "mark %s %ld.%09ld\n", step, static_cast<long>(now.tv_sec), now.tv_nsec);
}

struct ChildRun {
    double seconds = -1;
    double peakKb = 0;
};

// One run of pstscan with `arguments`, its output thrown away: wall time and peak resident size.
ChildRun RunPstscan(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::string program = QUORVAN_PSTSCAN;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    ChildRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKb = static_cast<double>(usage.ru_maxrss);
    return run;
}

struct WindowRun {
    double seconds = -1, scanSeconds = -1;
    double idleKb = 0, peakKb = 0;
    bool peakReset = false;
    int64_t items = 0;
    std::string notice;
    std::vector<std::string> boxes;
};

// The texts of a dialog's labels, one after another.
std::string DialogText(CDialog& dialog)
{
    std::string text;
    if (QWidget* widget = dialog.Widget())
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                text += (text.empty() ? "" : " ") + label->text().toStdString();
    return text;
}

void Click(CDialog& dialog, UINT id)
{
    if (auto* button = qobject_cast<QAbstractButton*>(GetWidget(dialog.GetDlgItem(id))))
        button->click();
}

// The program started on `store`, Recover clicked in its selection dialog, up to the notice.
WindowRun RecoverInWindow(const fs::path& store)
{
    WindowRun run;
    Clock::time_point clicked;
    bool noticed = false;
    CQuorvanTaldrinFennrawApp app;
    InstallWindowSeams(app);
    app.m_pfnEndProcess = [](int, bool) {};
    app.m_strCommandLineMailbox = CString::FromUtf8(store.string());
    const auto recover = [&](CDialog& dialog) {
        // The window and the dialog settle on screen first.
        QTimer::singleShot(1000, dialog.Widget(), [&run, &clicked, &dialog] {
            run.idleKb = StatusKb("VmRSS");
            run.peakReset = ResetPeakResidentSize();
            clicked = Clock::now();
            Mark("click");
            Click(dialog, IDC_RECOVER);
        });
    };
    const auto notice = [&](CDialog& dialog) {
        run.seconds = std::chrono::duration<double>(Clock::now() - clicked).count();
        Mark("notice");
        run.peakKb = StatusKb("VmHWM");
        run.notice = DialogText(dialog);
        noticed = true;
        dialog.EndDialog(IDCANCEL);
    };
    CMainFrame* frame = nullptr;
    const auto create = app.m_pfnCreateMainWindow;
    app.m_pfnCreateMainWindow = [&](CMainFrame& made) {
        if (!create(made))
            return false;
        made.m_pfnOutlookWindowOpen = [] { return false; };
        // A box in this flow is a fault of the run: it is noted and answered OK.
        made.m_pfnMessageBox = [&run](const CString& text, int32_t, int32_t, int32_t) -> int32_t {
            run.boxes.push_back(text.ToUtf8());
            return 1;
        };
        const auto dialogs = made.m_pfnModalDialog;
        made.m_pfnModalDialog = [&, dialogs](const char* name) -> intptr_t {
            const std::string_view which(name ? name : "");
            if (which == CMainFrame::kSelectMailboxDialog) {
                CDialog::SetModalHook(recover);
                const intptr_t result = dialogs(name);
                Mark("scanned");
                run.scanSeconds = std::chrono::duration<double>(Clock::now() - clicked).count();
                return result;
            }
            if (which == CRecoverySummaryDlg::kName)
                CDialog::SetModalHook(notice);
            return dialogs(name);
        };
        frame = &made;
        return true;
    };
    if (!app.InitInstance() || !frame)
        return run;
    const auto settled = [&] {
        return noticed && AfxGetRunningThreadCount() == 0 && !frame->m_pProgressThread && !frame->m_bSecondThreadRunning &&
               !frame->m_bBusy;
    };
    AfxPumpUntil(settled, std::chrono::minutes(10));
    run.items = frame->m_loadOutcome.nItemsLoaded;
    CDialog::SetModalHook(nullptr);
    app.ExitInstance();
    return run;
}

// Three rounds, each a headless load and a Recover in the window, so that both meet the same load of
// the machine; the times are the medians, the window's memory that of its first Recover (a later one
// starts on what the first left in the allocator's caches).
struct Comparison {
    std::string error;
    ChildRun base;
    std::vector<ChildRun> headless;
    std::vector<WindowRun> window;
    double headlessSeconds = 0, windowSeconds = 0, headlessPeakKb = 0;
};

template <class Run, class Of>
double Median(std::vector<Run> runs, Of of)
{
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return of(a) < of(b); });
    return runs.empty() ? 0 : of(runs[runs.size() / 2]);
}

const Comparison& Compare()
{
    static const Comparison comparison = [] {
        Comparison c;
        const fs::path store = Store();
        const fs::path tiny = store.empty() ? fs::path() : GeneratedStore(1);
        if (store.empty() || tiny.empty()) {
            c.error = "mkpst could not write the store";
            return c;
        }
        c.base = RunPstscan({"load", tiny.string()});
        const int rounds = static_cast<int>(EnvCount("QUORVAN_BENCH_WINDOW_ROUNDS", 3));
        for (int i = 0; i < rounds && c.error.empty(); ++i) {
            c.headless.push_back(RunPstscan({"load", store.string()}));
            c.window.push_back(RecoverInWindow(store));
            if (c.base.seconds < 0 || c.headless.back().seconds < 0)
                c.error = "pstscan load failed";
            else if (c.window.back().seconds < 0)
                c.error = "the Recover did not reach its notice";
            else if (!c.window.back().boxes.empty())
                c.error = "a message box came up: " + c.window.back().boxes.front();
        }
        c.headlessSeconds = Median(c.headless, [](const ChildRun& r) { return r.seconds; });
        c.headlessPeakKb = Median(c.headless, [](const ChildRun& r) { return r.peakKb; });
        c.windowSeconds = Median(c.window, [](const WindowRun& r) { return r.seconds; });
        return c;
    }();
    return comparison;
}

void HeadlessLoad(benchmark::State& state)
{
    const Comparison& c = Compare();
    for (auto _ : state)
        state.SetIterationTime(c.headlessSeconds);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    state.counters["load_s"] = c.headlessSeconds;
    state.counters["peak_mb"] = c.headlessPeakKb / 1024;
    state.counters["base_mb"] = c.base.peakKb / 1024;
    state.counters["growth_mb"] = (c.headlessPeakKb - c.base.peakKb) / 1024;
}

void WindowRecover(benchmark::State& state)
{
    const Comparison& c = Compare();
    for (auto _ : state)
        state.SetIterationTime(c.windowSeconds);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const WindowRun& first = c.window.front();
    const double growthMb = (first.peakKb - first.idleKb) / 1024;
    const double headlessGrowthMb = (c.headlessPeakKb - c.base.peakKb) / 1024;
    state.SetLabel(QGuiApplication::platformName().toStdString() + (first.peakReset ? "" : ", peak not reset") + ": " +
                   first.notice);
    state.counters["recover_s"] = c.windowSeconds;
    state.counters["scan_s"] = Median(c.window, [](const WindowRun& r) { return r.scanSeconds; });
    state.counters["idle_mb"] = first.idleKb / 1024;
    state.counters["peak_mb"] = first.peakKb / 1024;
    state.counters["growth_mb"] = growthMb;
    state.counters["items"] = static_cast<double>(first.items);
    state.counters["x_time"] = c.headlessSeconds > 0 ? c.windowSeconds / c.headlessSeconds : 0;
    state.counters["x_growth"] = headlessGrowthMb > 0 ? growthMb / headlessGrowthMb : 0;
    state.counters["x_peak"] = c.headlessPeakKb > 0 ? first.peakKb / c.headlessPeakKb : 0;
}

} // namespace

int main(int argc, char** argv)
{
    UsePrivateFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program's start does.
    kit::PrepareHtmlEngine();
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication qtApp(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvan Data Recovery"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvan"));
    RegisterMapiProviders();
    InstallSaveDialogs();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("BM_HeadlessLoad", HeadlessLoad)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_WindowRecover", WindowRecover)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(RunFolder(), ec);
    return 0;
}
