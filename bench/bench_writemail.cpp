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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "IndexReader.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "ScanEngine.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder()
{
    static QTemporaryDir temporary;
    if (const char* kept = std::getenv("QUORVAN_BENCH_WRITEMAIL_DIR"); kept && *kept) {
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
    const fs::path path = Folder() / ("writemail-" + std::to_string(mails) + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " +
                                    std::to_string(mails) + " --attachments 1 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return made[mails] = fs::path();
    }
    return made[mails] = path;
}

void BM_ReadAndWriteMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const fs::path source = Mailbox(mails);
    if (source.empty()) {
        state.SkipWithError("mkpst could not write the mailbox");
        return;
    }
    RegisterMapiProviders();
    CMainFrame frame;
    frame.m_pfnMessageBox = [](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "bench_writemail: %s\n", text.ToUtf8().c_str());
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
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = fs::path(work.path().toStdString()) / "out.pst";
        fs::remove(out);
        AdvanceScanEngineUnicode engine;
        engine.m_pSession = &frame;
        engine.m_pIndex = &index;
        engine.m_szOutputRoot = work.path().toStdString() + "/";
        frame.m_bSaveRunning = 1;
        frame.m_nSaveFormat = 6;
        if (!engine.OpenMailbox(frame.m_strSourcePath) ||
            !engine.m_rdoSession.CreateDispatch(CString(u"TaldrinDll.RDOSession"))) {
            state.SkipWithError("the mailbox or the mail library cannot be opened");
            break;
        }
        COleDispatchDriver store(engine.m_rdoSession.LogonPstStore(CString(out.u16string()), CString(u"Bench")));
        engine.m_bUnicodeTarget = 1;
        engine.OpenTargetStore();
        PushFolderNameNode(engine.m_pFolderPaths, "Inbox");
        const CRdoFolder inbox = engine.OpenTargetSubfolder(CString(u"IPF.Note"));
        state.ResumeTiming();

        index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
            if ((node->nid & 0x1F) != 0x04)
                return;
            engine.m_pNodeBeingRead = node;
            engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
            engine.m_bHasOriginatorRecipient = 0;
            FoundItem* item = engine.ReadMessageNode(&index, node);
            if (item && item->kind == ITEM_KIND_MAIL)
                engine.WriteMailItem(inbox, item, 0);
            engine.m_helper.AdvanceFreeFoundItem(item);
        });
        engine.m_rdoSession.Logoff();
        written = engine.m_writeResults.nWritten;
        if (engine.m_writeResults.nFailed) {
            state.SkipWithError("a mail could not be written");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * written);
    state.counters["mails"] = static_cast<double>(written);
    state.counters["mails_per_s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsIterationInvariantRate);
}

const int64_t kMails = CountFromEnvironment("QUORVAN_BENCH_WRITEMAIL_MAILS", 100000);
BENCHMARK(BM_ReadAndWriteMails)->Arg(kMails)->Arg(2 * kMails)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return BenchMain(argc, argv); }
