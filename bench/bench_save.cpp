// The save of the recovered items: the engine's whole save walk (target store, folders, writers,
// clean-up) after an Advance Scan of a mailbox of N mails with one attachment each (mkpst --messages
// N --attachments 1). Reports items per second for N = QUORVAN_BENCH_SAVE_MAILS (default 100,000)
// and twice that (the walk is linear: the rate should stay about the same, and at least half of
// bench_writemail's), the same save split into ten parts (about the one-part rate per item), and the
// time from a stop request, half-way through, to the end of the save (well under 0.1 s). The same
// walk into files (every mail an EML file; every mail appended to its folder's mbox file) for a
// tenth of N and twice that (the third argument, 8 or 13): files per second, about the same at both
// sizes.
// The mailboxes go into QUORVAN_BENCH_SAVE_DIR when it is set (kept for the next run), else into a
// temporary folder of this run.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include "ItemOutputs.h"
#include "BenchMailbox.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path Mailbox(benchmark::State& state)
{
    return bench::GeneratedMailbox(state, "QUORVAN_BENCH_SAVE_DIR", "save", state.range(0));
}

struct SaveRun {
    int64_t written = 0;
    double stopToEndSeconds = 0;
    size_t parts = 0;
};

// One save of the mailbox with the request `parts` (1: a PST save; more: a split into about that
// many parts) or, with a `fileFormat` (7 to 13), a save into files, and, when `stopAt` is above 0,
// a stop once that many items are written.
bool RunSave(benchmark::State& state, const fs::path& source, int parts, int64_t stopAt, SaveRun& run,
             int32_t fileFormat = 0)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    const QTemporaryDir work;
    PstIndex index;
    bench::SaveRequest(frame, "bench_save", work, u"save", source, index);
    frame.m_nSaveFormat = fileFormat ? fileFormat : FormatNumber(parts > 1 ? SaveFormat::SplitPst : SaveFormat::Pst);
    frame.m_nNamingConvention = 1;
    if (parts > 1) {
        frame.m_bSplitBySize = frame.m_bSplitDateOrSize = 1;
        frame.m_nSplitSize = static_cast<int64_t>(fs::file_size(source)) / parts;
    }
    std::chrono::steady_clock::time_point stopped;
    if (stopAt > 0)
        frame.m_onSaveItemDone = [&](const SaveReport& r) {
            if (!frame.m_bStopRequested && r.Totals().nWritten >= stopAt) {
                frame.m_bStopRequested = 1;
                stopped = std::chrono::steady_clock::now();
            }
        };
    bench::QuietWindow window;
    AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
    engine.m_pSession = &frame;
    state.ResumeTiming();
    engine.SaveRecoveredItems(&window, &index);
    state.PauseTiming();
    if (stopAt > 0)
        run.stopToEndSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    run.written = frame.m_saveReport.Totals().nWritten;
    run.parts = frame.m_saveReport.outputs.size();
    return frame.m_bSaveRan && frame.m_saveReport.Totals().nFailed == 0;
}

void Report(benchmark::State& state, const SaveRun& run)
{
    bench::SetRateCounters(state, "items", run.written);
    state.counters["parts"] = static_cast<double>(run.parts);
}

void BM_SaveMails(benchmark::State& state)
{
    const fs::path source = Mailbox(state);
    if (source.empty())
        return;
    SaveRun run;
    for (auto _ : state) {
        state.PauseTiming();
        if (!RunSave(state, source, static_cast<int>(state.range(1)), 0, run, static_cast<int32_t>(state.range(2))))
            state.SkipWithError("the save did not write every mail");
        state.ResumeTiming();
    }
    Report(state, run);
}

void BM_StopToEnd(benchmark::State& state)
{
    const fs::path source = Mailbox(state);
    if (source.empty())
        return;
    SaveRun run;
    for (auto _ : state) {
        state.PauseTiming();
        RunSave(state, source, 1, state.range(0) / 2, run);
        state.ResumeTiming();
    }
    state.counters["stop_to_end_s"] = run.stopToEndSeconds;
}

const int64_t kMails = CountFromEnvironment("QUORVAN_BENCH_SAVE_MAILS", 100000);
// N mails, parts, and a file format (0: a PST save).
BENCHMARK(BM_SaveMails)
    ->Args({kMails, 1, 0})
    ->Args({2 * kMails, 1, 0})
    ->Args({kMails, 10, 0})
    ->Args({kMails / 10, 1, 8})
    ->Args({kMails / 5, 1, 8})
    ->Args({kMails / 10, 1, 13})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StopToEnd)->Arg(kMails)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return BenchMain(argc, argv); }
