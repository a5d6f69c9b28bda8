// The set-up the save benchmarks share: mkpst's generated mailboxes, a quiet main frame with its
// index of a mailbox, the mail nodes read by the Advance Scan engine, a new store to write into, and
// the rate counters.
#pragma once

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "IndexReader.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "ScanEngine.h"

namespace bench {

namespace fs = std::filesystem;

#ifdef QUORVAN_MKPST
// mkpst's mailbox for GeneratedMailbox, made unless the kept folder has it already; empty on failure.
inline fs::path MakeMailbox(const char* keptIn, const std::string& prefix, int64_t mails)
{
    static QTemporaryDir temporary;
    fs::path folder = temporary.path().toStdString();
    if (const char* kept = std::getenv(keptIn); kept && *kept) {
        fs::create_directories(kept);
        folder = kept;
    }
    const fs::path path = folder / (prefix + "-" + std::to_string(mails) + ".pst");
    if (!fs::exists(path)) {
        const std::string command = std::string(QUORVAN_MKPST) + " --out '" + path.string() + "' --messages " +
                                    std::to_string(mails) + " --attachments 1 > /dev/null";
        if (std::system(command.c_str()) != 0)
            return fs::path();
    }
    return path;
}

// A mailbox of `mails` mails with one attachment each (mkpst --messages N --attachments 1), named
// "<prefix>-N.pst" and made once per run. It goes into the folder the environment variable `keptIn`
// names when that is set (kept for the next run, which then uses it again), else into a temporary
// folder of this run. An empty path when mkpst failed (the benchmark is then skipped with an error).
inline fs::path GeneratedMailbox(benchmark::State& state, const char* keptIn, const std::string& prefix, int64_t mails)
{
    static std::map<std::pair<std::string, int64_t>, fs::path> made;
    const auto key = std::make_pair(prefix, mails);
    auto found = made.find(key);
    if (found == made.end())
        found = made.emplace(key, MakeMailbox(keptIn, prefix, mails)).first;
    if (found->second.empty())
        state.SkipWithError("mkpst could not write the mailbox");
    return found->second;
}
#endif

// A main frame whose message boxes go to stderr (under the benchmark's name) and answer 1, with its
// work and temporary folders in `work`; the mail library's providers are registered.
inline void QuietFrame(CMainFrame& frame, const char* name, const QTemporaryDir& work)
{
    RegisterMapiProviders();
    frame.m_pfnMessageBox = [name](const CString& text, int32_t, int32_t, int32_t) {
        std::fprintf(stderr, "%s: %s\n", name, text.ToUtf8().c_str());
        return 1;
    };
    frame.m_szWorkFolder = frame.m_szTempFolder = CString(work.path()).ToUtf16();
}

// The frame's source mailbox set to `source` and indexed into `index` by the Unicode index reader.
inline void IndexMailbox(CMainFrame& frame, const fs::path& source, PstIndex& index)
{
    frame.m_strSourcePath = CString(source.u16string());
    CUnicodePstIndexReader reader(&frame);
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    reader.Run(&taskBar, frame.m_strSourcePath, &index, &taskText, &overallBar, &overallLabel);
}

// The save progress dialog's place: the save reports to it, and it shows nothing.
class QuietWindow : public CWnd {
protected:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

// A save request of the quiet `frame` for the mailbox `source` (title `title`), indexed into `index`,
// with its destination in `work`, as the save job has it (mails inside mails wait for their parent).
inline void SaveRequest(CMainFrame& frame, const char* name, const QTemporaryDir& work, const char16_t* title,
                        const fs::path& source, PstIndex& index)
{
    QuietFrame(frame, name, work);
    frame.m_strSourceName = CString(title);
    frame.m_strDestFolder = CString(work.path());
    frame.m_strDestPstPath = frame.m_strDestPstBase =
        CString(work.path() + u'/' + QString::fromStdU16String(title) + QStringLiteral(" Recovered.pst"));
    frame.m_bOutlookUnicodeOk = 1;
    IndexMailbox(frame, source, index);
    frame.m_bSaveRunning = 1;
}

// Every mail node of the index read into an item by the engine, as a save reads it, and handed to
// `use`; the item is freed afterwards.
template <class Use>
void ForEachMail(AdvanceScanEngineUnicode& engine, PstIndex& index, Use&& use)
{
    index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
        if ((node->nid & 0x1F) != 0x04)
            return;
        engine.m_pNodeBeingRead = node;
        engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
        engine.m_bHasOriginatorRecipient = 0;
        FoundItem* item = engine.ReadMessageNode(&index, node);
        if (item && item->kind == ITEM_KIND_MAIL)
            use(item);
        engine.m_helper.AdvanceFreeFoundItem(item);
    });
}

// A new Unicode store at `path` (replaced) logged on through the engine's library session, opened as
// the engine's target, with the folder `folder` of mails made in it. Valid while it lives; the
// session is logged off at the end of the write.
struct TargetStore {
    COleDispatchDriver store;
    CRdoFolder folder;
};
inline bool OpenTargetStore(AdvanceScanEngineUnicode& engine, const fs::path& path, const char* folder,
                            TargetStore& target)
{
    fs::remove(path);
    if (!engine.m_rdoSession.m_lpDispatch && !engine.m_rdoSession.CreateDispatch(CString(u"TaldrinDll.RDOSession")))
        return false;
    target.store.AttachDispatch(engine.m_rdoSession.LogonPstStore(CString(path.u16string()), CString(u"Bench")));
    engine.m_bUnicodeTarget = 1;
    engine.OpenTargetStore();
    PushFolderNameNode(engine.m_pFolderPaths, folder);
    target.folder = engine.OpenTargetSubfolder(CString(u"IPF.Note"));
    return true;
}

// The item rate, and the count under `name` with its rate per second under "<name>_per_s".
inline void SetRateCounters(benchmark::State& state, const std::string& name, int64_t count)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters[name] = static_cast<double>(count);
    state.counters[name + "_per_s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace bench
