// The mail writer: an Advance Scan save's inner loop, read and write. A mailbox of N mails with one
// attachment each (mkpst --messages N --attachments 1) is indexed once; then every mail node is read
// into an item by the Advance Scan engine and written by its mail writer, through the program's mail
// library, into a new store, which is closed at the end. Reports mails per second for
// N = QUORVAN_BENCH_WRITEMAIL_MAILS (default 100,000) and twice that: the rate should stay about the
// same (the work is linear), and at least a third of bench_pstwriter's BM_WriteMails rate.
// The mailboxes go into QUORVAN_BENCH_WRITEMAIL_DIR when it is set (kept for the next run), else
// into a temporary folder of this run.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <filesystem>

#include "ItemOutputs.h"
#include "BenchMailbox.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;

void BM_ReadAndWriteMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const fs::path source = bench::GeneratedMailbox(state, "QUORVAN_BENCH_WRITEMAIL_DIR", "writemail", mails);
    if (source.empty())
        return;
    CMainFrame frame{&ItemOutputs::Instance()};
    const QTemporaryDir work;
    bench::QuietFrame(frame, "bench_writemail", work);
    PstIndex index;
    bench::IndexMailbox(frame, source, index);
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.m_pIndex = &index;
        engine.m_szOutputRoot = work.path().toStdString() + "/";
        frame.m_bSaveRunning = 1;
        frame.m_nSaveFormat = FormatNumber(SaveFormat::Pst);
        bench::TargetStore target;
        if (!engine.OpenMailbox(frame.m_strSourcePath) ||
            !bench::OpenTargetStore(engine, fs::path(work.path().toStdString()) / "out.pst", "Inbox", target)) {
            state.SkipWithError("the mailbox or the mail library cannot be opened");
            break;
        }
        state.ResumeTiming();

        bench::ForEachMail(engine, index, [&](FoundItem* item) { engine.WriteMailItem(target.folder, item, 0); });
        engine.m_rdoSession.Logoff();
        written = engine.m_writeResults.nWritten;
        if (engine.m_writeResults.nFailed) {
            state.SkipWithError("a mail could not be written");
            break;
        }
    }
    bench::SetRateCounters(state, "mails", written);
}

const int64_t kMails = CountFromEnvironment("QUORVAN_BENCH_WRITEMAIL_MAILS", 100000);
BENCHMARK(BM_ReadAndWriteMails)->Arg(kMails)->Arg(2 * kMails)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return BenchMain(argc, argv); }
