// A load on its worker shows the frame exactly what a load on the frame's own thread shows it: the
// same messages in the same order, the same data behind each pointer, and the same frame state (the
// current item kind, the counters, the staging records) while each handler runs; the folders end with
// the same items and the log with the same rows. The worker hands most of a post's messages over
// without waiting for them, so this is what holds it to the synchronous protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "ScanEngine.h"
#include "TestData.h"
#include "TestTemp.h"
#include "TraversePstFile.h"
#include "WinThread.h"
#include "WorkerMessages.h"
#include "WorkerThreads.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const CString& text)
{
    return text.ToUtf8();
}

std::string NidOf(const ItemNodeRef& ref)
{
    const uint64_t nid = ref.pNode ? ref.pNode->nid : ref.pAdvanceNode ? ref.pAdvanceNode->nid : 0;
    return std::to_string(nid);
}

// Notes, for every message of a load, what the message carries and what the frame holds while its
// handler runs.
class TracingFrame : public CMainFrame {
public:
    TracingFrame() : CMainFrame(&ItemOutputs::Instance()) {}
    std::vector<std::string> trace;
    bool tracing = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_RESET_FOLDER_TREE)
            tracing = true;
        if (tracing)
            trace.push_back(Describe(message, wParam, lParam));
        if (message == WM_ENGINE_DONE)
            tracing = false;
        return CMainFrame::WindowProc(message, wParam, lParam);
    }

private:
    // The frame state that the handlers of the posts read: the current kind (the count change reads
    // only the counters) and the counters.
    std::string PostState(UINT message) const
    {
        const std::string kind =
            message == WM_KIND_COUNT_CHANGED ? std::string() : " kind " + std::to_string(m_nCurrentItemKind.load());
        return kind + " counts " + std::to_string(m_nMailCount.load()) +
               "/" + std::to_string(m_nContactCount.load()) + "/" + std::to_string(m_nAppointmentCount.load()) + "/" +
               std::to_string(m_nTaskCount.load()) + "/" + std::to_string(m_nJournalCount.load()) + "/" +
               std::to_string(m_nNoteCount.load());
    }

    std::string Describe(UINT message, WPARAM wParam, LPARAM lParam) const
    {
        std::string line = std::to_string(message - WM_USER);
        const bool post = message == WM_POST_MAIL_ITEM || message == WM_ITEM_RECOVERED ||
                          message == WM_POST_OTHER_ITEM || message == WM_KIND_COUNT_CHANGED;
        if (post)
            line += " w" + std::to_string(wParam) + PostState(message);
        switch (message) {
        case WM_POST_MAIL_ITEM:
            if (const auto* h = reinterpret_cast<const PostedMailHeader*>(lParam))
                line += " mail " + std::to_string(h->nKind) + " [" + Text(h->strFrom) + "] [" + Text(h->strTo) +
                        "] [" + Text(h->strSubject) + "] [" + Text(h->strDate) + "] " + std::to_string(h->ftTime) +
                        " node " + NidOf(h->node) + " " + std::to_string(h->chImportance) +
                        std::to_string(h->chRead) + " att " + std::to_string(h->nAttachments);
            break;
        case WM_ITEM_RECOVERED:
        case WM_SET_FOLDER_STATUS:
            line += lParam ? " [" + Text(*reinterpret_cast<const CString*>(lParam)) + "]" : " null";
            break;
        case WM_POST_OTHER_ITEM:
            line += " stage [" + Text(m_strStageTitle) + "] [" + Text(m_strStageNoteBody) + "] [" +
                    Text(m_stageContact.strDisplayName) + "] [" + Text(m_stageAppointment.strSubject) + "] [" +
                    Text(m_stageTaskJournal.strSubject) + "]";
            break;
        case WM_ADD_FOLDER_UNICODE:
        case WM_ADD_FOLDER_ANSI:
            line += " " + reinterpret_cast<const FolderEntry*>(wParam)->name;
            break;
        default:
            break;
        }
        return line;
    }
};

// What a load left in the frame, and what it showed the frame on the way.
struct LoadResult {
    std::vector<std::string> trace;
    std::vector<std::string> folders; // name, kind and item count of each folder record
    std::vector<std::string> log;
};

template <class Engine, class Index>
void LoadOnThisThread(CMainFrame& frame, Index* index)
{
    Engine engine{&ItemOutputs::Instance()};
    engine.m_pSession = &frame;
    engine.ScanFile(&frame, index);
}

// Scans `path` on the scan job, then loads it on the load job's worker or, with `onWorker` false, runs
// the load entry right here on the frame's thread, where every message is handled as it is sent.
LoadResult Load(const fs::path& path, int32_t format, bool advance, bool onWorker)
{
    testsupport::ScratchDir scratch("load-traffic");
    TracingFrame frame;
    frame.m_szWorkFolder = CString::FromUtf8((scratch.Path() / "scan").string() + "/").ToUtf16();
    fs::create_directories(scratch.Path() / "scan");
    frame.m_szTempFolder = CString::FromUtf8((scratch.Path() / "temp").string()).ToUtf16();
    frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
    frame.m_pfnModalDialog = [](const char*) -> intptr_t { return 1; };
    frame.m_nPstFormat = format;
    frame.m_bAdvanceScan = advance ? 1 : 0;
    frame.m_bFreshScan = 1;
    frame.m_bSelectDialogScanned = 1;
    frame.m_strSourcePath = CString::FromUtf8(path.string());

    CTraversePstFile dialog;
    dialog.m_strSourcePath = frame.m_strSourcePath;
    BeginScanJob(dialog, frame);
    EXPECT_TRUE(AfxPumpUntil([] { return AfxGetRunningThreadCount() == 0; }, std::chrono::seconds(60)));
    if (onWorker) {
        EXPECT_TRUE(frame.StartLoadJob());
        EXPECT_TRUE(AfxPumpUntil([&] { return AfxGetRunningThreadCount() == 0 && !frame.m_pProgressThread; },
                                 std::chrono::seconds(60)));
    } else {
        const bool ansi = format == PST_FORMAT_ANSI;
        if (advance)
            ansi ? LoadOnThisThread<AdvanceScanEngineAnsi>(frame, &frame.m_advScanAnsi)
                 : LoadOnThisThread<AdvanceScanEngineUnicode>(frame, &frame.m_advScanUnicode);
        else
            ansi ? LoadOnThisThread<ScanEngineAnsi>(frame, &frame.m_scanAnsi)
                 : LoadOnThisThread<ScanEngineUnicode>(frame, &frame.m_scanUnicode);
    }

    LoadResult result;
    result.trace = frame.trace;
    for (const itemsintreeview* f = frame.m_folderRecords.m_pFolderList; f; f = f->pNext)
        result.folders.push_back(Text(f->strName) + " kind " + std::to_string(f->nFolderKind) + " items " +
                                 std::to_string(f->nItemCount));
    for (const Loginfo& row : frame.m_arrLog)
        result.log.push_back(Text(row.m_strItemType) + " | " + Text(row.m_strAttachments) + " | " +
                             Text(row.m_strDescription));
    // The load job adds the footer with the time of its end; the comparison leaves it out.
    if (onWorker && result.log.size() >= 2)
        result.log.resize(result.log.size() - 2);
    return result;
}

TEST(LoadTraffic, TheFrameSeesFromTheWorkerWhatItSeesFromALoadOnItsOwnThread)
{
    struct Case {
        const char* file;
        int32_t format;
        bool advance;
    };
    // Mails, contacts and appointments mixed in one walk; mails with and without attachments; items
    // without a folder; both scans and both file flavours.
    const Case cases[] = {
        {"aspose-net__Test_part1.pst", PST_FORMAT_UNICODE, true},
        {"aspose-net__SampleOstFile.ost", PST_FORMAT_UNICODE, true},
        {"aspose-net__SampleOstFile.ost", PST_FORMAT_UNICODE, false},
        {"aspose-java__Outlook.pst", PST_FORMAT_UNICODE, true},
        {"pstsdk__test_ansi.pst", PST_FORMAT_ANSI, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.advance ? " advance" : " normal"));
        const LoadResult here = Load(testdata::File(c.file), c.format, c.advance, false);
        const LoadResult worker = Load(testdata::File(c.file), c.format, c.advance, true);
        ASSERT_GT(here.trace.size(), 2u);
        EXPECT_EQ(worker.trace.size(), here.trace.size());
        for (size_t i = 0; i < std::min(worker.trace.size(), here.trace.size()); ++i)
            if (worker.trace[i] != here.trace[i]) {
                ADD_FAILURE() << "message " << i << " from the worker: " << worker.trace[i]
                              << "\n                 here: " << here.trace[i];
                break;
            }
        EXPECT_EQ(worker.folders, here.folders);
        EXPECT_EQ(worker.log, here.log);
    }
}

} // namespace
