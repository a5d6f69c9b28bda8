// The mail exporter: a save into files, read and export. A mailbox of N mails with one attachment each
// (mkpst --messages N --attachments 1) is indexed once; then every mail node is read by the Advance
// Scan engine and exported into one folder as MSG, EML or PDF files, or appended to one mbox file.
// Reports files per second for N = QUORVAN_BENCH_EXPORT_MAILS (default 10,000) and twice that: the
// rate should stay about the same (unique names are claimed without searching from 0 for each file
// of a distinct name, and nothing grows with the folder).
// The mailboxes go into QUORVAN_BENCH_EXPORT_DIR when it is set (kept for the next run), else into a
// temporary folder of this run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>

#include "ItemOutputs.h"
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "MboxFile.h"

namespace {

namespace fs = std::filesystem;

void BM_ExportMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const int32_t format = static_cast<int32_t>(state.range(1));
    const fs::path source = bench::GeneratedMailbox(state, "QUORVAN_BENCH_EXPORT_DIR", "export", mails);
    if (source.empty())
        return;
    CMainFrame frame{&ItemOutputs::Instance()};
    const QTemporaryDir work;
    bench::QuietFrame(frame, "bench_export", work);
    PstIndex index;
    bench::IndexMailbox(frame, source, index);
    int64_t exported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = fs::path(work.path().toStdString()) / "out";
        const fs::path temp = fs::path(work.path().toStdString()) / "temp";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_directories(temp);
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.m_pIndex = &index;
        engine.m_szOutputRoot = temp.string() + "/";
        engine.m_strExportRoot = out.string() + "/";
        frame.m_bSaveRunning = 1;
        frame.m_nSaveFormat = format;
        frame.m_bSkipAttachmentData = 0;
        if (!engine.OpenMailbox(frame.m_strSourcePath)) {
            state.SkipWithError("the mailbox cannot be opened");
            break;
        }
        PushFolderNameNode(engine.m_pFolderPaths, "Inbox");
        if (format == 13)
            engine.CreateMboxFolders();
        else
            engine.CreateOutputDirectories();
        state.ResumeTiming();

        bench::ForEachMail(engine, index, [&](FoundItem* item) { engine.ExportMailItem(item); });
        exportfiles::CloseMboxFile(frame.m_nMboxFile);
        frame.m_bSaveRunning = 0;
        exported = engine.m_writeResults.nWritten;
        if (engine.m_writeResults.nFailed) {
            state.SkipWithError("a mail could not be exported");
            break;
        }
    }
    bench::SetRateCounters(state, "files", exported);
}

const int64_t kMails = CountFromEnvironment("QUORVAN_BENCH_EXPORT_MAILS", 10000);
// Formats: 7 MSG, 8 EML, 11 PDF, 13 MBOX.
BENCHMARK(BM_ExportMails)
    ->ArgsProduct({{kMails, 2 * kMails}, {7, 8, 11, 13}})
    ->ArgNames({"mails", "format"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // PDF pages need the GUI application's fonts; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain<QGuiApplication>(argc, argv);
}
