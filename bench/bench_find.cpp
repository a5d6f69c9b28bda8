// Find Message over 200,000 mail rows that all match: the whole search, each hit sent to a window on
// this thread that files it in the result list's model as the dialog does (hits per second), and
// the time from the stop request, made once 1,000 hits have come, to the end of the worker.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "BenchSupport.h"
#include "ItemSearcher.h"
#include "MainFrm.h"
#include "SearchControls.h"
#include "WinThread.h"
#include "WorkerMessages.h"

namespace {

constexpr int kRows = 200000;

// A frame holding kRows mails in 20 folders, every one from "Ann".
CMainFrame& Frame()
{
    static CMainFrame* frame = [] {
        auto* made = new CMainFrame;
        made->m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        for (int f = 0; f < 20; ++f) {
            itemsintreeview& folder = made->m_folderRecords.AddFolderRecord(
                nullptr, nullptr, CString(QStringLiteral("Folder %1").arg(f)), ITEM_KIND_MAIL, 0x8000 + 32 * f, 0x8022);
            folder.pItems = std::make_unique<FolderItems>();
            for (int i = 0; i < kRows / 20; ++i) {
                FrameMailNode row;
                row.strFrom = CString(QStringLiteral("Ann Example <ann%1@example.com>").arg(i));
                row.strTo = CString(u"Bob <bob@example.com>");
                row.strSubject = CString(QStringLiteral("Weekly report %1").arg(i));
                row.ftDate = 133500000000000000ULL + static_cast<uint64_t>(i) * 600000000ULL;
                folder.pItems->mails.push_back(std::move(row));
            }
        }
        return made;
    }();
    return *frame;
}

// The dialog's part: the hits go into the result model, which hands them to a view in batches.
class ModelTarget : public CWnd, public ItemSearchTarget {
public:
    ModelTarget() { SplitTerms(CString(u"ann"), criteria.m_arrFromTerms); }
    ~ModelTarget() override
    {
        stop = true;
        AfxPumpUntil([this] { return !running.load(); });
    }
    const FolderRecords* SearchFolders() const override { return &Frame().m_folderRecords; }
    MessageBoxHost* SearchBox() const override { return &Frame(); }
    CWnd& SearchWindow() override { return *this; }
    const SearchCriteria& Criteria() const override { return criteria; }
    bool StopRequested() const override { return stop.load(std::memory_order_relaxed); }
    void TakeResults(std::vector<std::unique_ptr<ItemRef>> hits) override { owned = std::move(hits); }
    void OnSearchFinished() override {}

    void Start()
    {
        auto* worker = AfxBeginThread<Worker>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        worker->target = this;
        running = true;
        worker->ResumeThread();
    }

    SearchCriteria criteria;
    CSearchResultModel model;
    std::vector<std::unique_ptr<ItemRef>> owned;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<int> hits{0};

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SEARCH_ITEM_FOUND) {
            model.Append(reinterpret_cast<const ItemRef*>(lParam));
            ++hits;
            return 0;
        }
        if (message == WM_SEARCH_DONE) {
            model.Flush();
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    class Worker : public CWinThread {
    public:
        int Run() override
        {
            CItemSearcher(target).Run();
            target->running = false;
            return 18;
        }
        ModelTarget* target = nullptr;
    };
};

void BM_FindAllRowsMatch(benchmark::State& state)
{
    Frame();
    int64_t found = 0;
    for (auto _ : state) {
        ModelTarget target;
        target.Start();
        AfxPumpUntil([&] { return !target.running.load(); });
        found += target.model.rowCount();
    }
    state.SetItemsProcessed(found);
    state.counters["hits_per_s"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kIsRate);
    state.counters["model_bytes_per_row"] = static_cast<double>(CSearchResultModel::BytesPerRow());
}
BENCHMARK(BM_FindAllRowsMatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Manual time: from the stop request to the worker's end.
void BM_StopToEndOfSearch(benchmark::State& state)
{
    Frame();
    for (auto _ : state) {
        ModelTarget target;
        target.Start();
        AfxPumpUntil([&] { return target.hits.load() >= 1000; });
        const auto stopped = std::chrono::steady_clock::now();
        target.stop = true;
        AfxPumpUntil([&] { return !target.running.load(); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    }
}
BENCHMARK(BM_StopToEndOfSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
