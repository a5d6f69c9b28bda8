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
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "IndexReader.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "MboxFile.h"
#include "ScanEngine.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder()
{
    static QTemporaryDir temporary;
    if (const char* kept = std::getenv("QUORVAN_BENCH_EXPORT_DIR"); kept && *kept) {
        fs::create_directories(kept);
        return kept;
    }
    return temporary.path().toStdString();
}

fs::path Mailbox(int64_t mails)
{
    static std::map<int64_t, fs::path> made;
    if (const auto it = made.find(mails); it != made.end())
        return it->second;
    const fs::path path = Folder() / ("export-" + std::to_string(mails) + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " +
                                    std::to_string(mails) + " --attachments 1 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return made[mails] = fs::path();
    }
    return made[mails] = path;
}

void BM_ExportMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const int32_t format = static_cast<int32_t>(state.range(1));
    const fs::path source = Mailbox(mails);
    if (source.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    RegisterMapiProviders();
    CMainFrame frame;
    frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "bench_export: %s\n", text.ToUtf8().c_str());
        return 1;
    };
    const QTemporaryDir work;
    frame.m_szWorkFolder = frame.m_szTempFolder = CString(work.path()).ToUtf16();
    frame.m_strSourcePath = CString(source.u16string());
    PstIndex index;
    {
        CUnicodePstIndexReader reader(&frame);
        CProgressCtrl taskBar, overallBar;
        CWnd taskText, overallLabel;
        reader.Run(&taskBar, frame.m_strSourcePath, &index, &taskText, &overallBar, &overallLabel);
    }
    int64_t exported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = fs::path(work.path().toStdString()) / "out";
        const fs::path temp = fs::path(work.path().toStdString()) / "temp";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_directories(temp);
        AdvanceScanEngineUnicode engine;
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

        index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
            if ((node->nid & 0x1F) != 0x04)
                return;
            engine.m_pNodeBeingRead = node;
            engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
            engine.m_bHasOriginatorRecipient = 0;
            FoundItem* item = engine.ReadMessageNode(&index, node);
            if (item && item->kind == ITEM_KIND_MAIL)
                engine.ExportMailItem(item);
            engine.m_helper.AdvanceFreeFoundItem(item);
        });
        exportfiles::CloseMboxFile(frame.m_nMboxFile);
        frame.m_bSaveRunning = 0;
        exported = engine.m_writeResults.nWritten;
        if (engine.m_writeResults.nFailed) {
            state.SkipWithError("a mail could not be exported");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * exported);
    state.counters["files"] = static_cast<double>(exported);
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(exported), benchmark::Counter::kIsIterationInvariantRate);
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
