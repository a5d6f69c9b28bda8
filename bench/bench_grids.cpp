// The report grids with generated rows, offscreen: the mail grid's fill of 100,000 and 200,000 rows,
// its first sort by Date, its grouping by Date, one filter keystroke, and 200,000 scan-list rows.
// Each reports the grid's own memory per row (model, proxies and the tree's row layout) beside the
// frame's records as "bytes_per_row".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <functional>

#include "GridViews.h"
#include "HeapBytes.h"
#include "MainFrm.h"

namespace {

constexpr uint64_t kDay = 864000000000ULL;
constexpr uint64_t kStart = 133000000000000000ULL; // early 2022

const std::deque<FrameMailNode>& Rows(size_t count)
{
    static std::map<size_t, std::deque<FrameMailNode>> made;
    auto& rows = made[count];
    if (rows.empty()) {
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        for (size_t i = 0; i < count; ++i) {
            FrameMailNode node;
            node.nKind = (i % 50 == 0) ? ITEM_KIND_OTHER : ITEM_KIND_MAIL;
            node.chImportance = (next() % 10 == 0) ? u'2' : u'1';
            node.chRead = (next() % 3 == 0) ? u'0' : u'1';
            node.strFrom = CString(QStringLiteral("Sender %1 <sender%1@example.com>").arg(next() % 5000));
            node.strTo = CString(QStringLiteral("Recipient %1").arg(next() % 300));
            node.strSubject = CString(QStringLiteral("Quarterly report %1 draft %2").arg(next() % 100000).arg(i));
            node.nAttachments = static_cast<int32_t>(next() % 4 == 0);
            node.ftDate = kStart + (next() % 730) * kDay + (next() % 86400) * 10000000ULL;
            rows.push_back(std::move(node));
        }
    }
    return rows;
}

struct MailGrid {
    CMailView view;
    std::deque<FrameMailNode> empty;
    MailGrid()
    {
        SetShowInGroupSetting(0);
        view.Create(nullptr, 1);
        view.Widget()->resize(1000, 700);
        view.Widget()->show();
        view.m_pfnItemSelected = [](const FrameMailNode&) {};
        view.Grid().m_pfnStateChanged = nullptr;
    }
    void Fill(const std::deque<FrameMailNode>& rows)
    {
        view.m_pFillNode = &rows;
        view.FillFromList();
        QApplication::processEvents();
    }
    void Empty() { Fill(empty); }
};

void BM_MailFill(benchmark::State& state)
{
    const auto& rows = Rows(static_cast<size_t>(state.range(0)));
    MailGrid grid;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        grid.Empty();
        const int64_t before = HeapBytesInUse();
        state.ResumeTiming();
        grid.Fill(rows);
        state.PauseTiming();
        bytes = static_cast<size_t>(HeapBytesInUse() - before);
        state.ResumeTiming();
    }
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows.size());
}

// Times `step` on a grid freshly filled with the rows (after `undo` put the grid back), and reports
// the memory the step added per row.
void TimeAfterFill(benchmark::State& state, const std::function<void(CMailReportCtrl&)>& undo,
                   const std::function<void(CMailReportCtrl&)>& step, bool countBytes = true)
{
    const auto& rows = Rows(static_cast<size_t>(state.range(0)));
    MailGrid grid;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        undo(grid.view.Grid());
        grid.Fill(rows);
        const int64_t before = HeapBytesInUse();
        state.ResumeTiming();
        step(grid.view.Grid());
        QApplication::processEvents();
        state.PauseTiming();
        bytes = static_cast<size_t>(HeapBytesInUse() - before);
        state.ResumeTiming();
    }
    undo(grid.view.Grid());
    if (countBytes)
        state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows.size());
}

void BM_MailSortByDate(benchmark::State& state)
{
    TimeAfterFill(state, [](CMailReportCtrl& grid) { grid.RemoveSortColumn(); },
                  [](CMailReportCtrl& grid) { grid.SetSortColumn(6, TRUE); });
}

void BM_MailSortBySubject(benchmark::State& state)
{
    TimeAfterFill(state, [](CMailReportCtrl& grid) { grid.RemoveSortColumn(); },
                  [](CMailReportCtrl& grid) { grid.SetSortColumn(5, TRUE); }, false);
}

void BM_MailGroupByDate(benchmark::State& state)
{
    TimeAfterFill(state, [](CMailReportCtrl& grid) { grid.RemoveGroupColumn(0); },
                  [](CMailReportCtrl& grid) { grid.InsertGroupColumn(6); });
}

void BM_MailFilterKeystroke(benchmark::State& state)
{
    const auto& rows = Rows(static_cast<size_t>(state.range(0)));
    MailGrid grid;
    grid.Fill(rows);
    grid.view.Grid().SetSortColumn(6, FALSE);
    QLineEdit* from = grid.view.Grid().GetFilterEdits()[0]->Edit();
    for (auto _ : state) {
        state.PauseTiming();
        from->setText(QStringLiteral("sender 1"));
        QApplication::processEvents();
        state.ResumeTiming();
        from->setText(QStringLiteral("sender 12"));
        QApplication::processEvents();
    }
}

void BM_ScanListAppends(benchmark::State& state)
{
    const auto& rows = Rows(static_cast<size_t>(state.range(0)));
    std::vector<PostedMailHeader> headers;
    headers.reserve(rows.size());
    for (const FrameMailNode& node : rows) {
        PostedMailHeader header;
        header.nKind = node.nKind;
        header.strFrom = node.strFrom;
        header.strTo = node.strTo;
        header.strSubject = node.strSubject;
        header.strDate = u"03/01/2024 10:41 AM";
        header.chImportance = node.chImportance;
        header.chRead = node.chRead;
        header.nAttachments = node.nAttachments;
        headers.push_back(std::move(header));
    }
    CScanListFormView view;
    view.Create(nullptr, 0);
    view.Widget()->resize(1000, 400);
    view.Widget()->show();
    for (auto _ : state) {
        state.PauseTiming();
        view.RemoveAllRows();
        state.ResumeTiming();
        for (const PostedMailHeader& header : headers)
            view.AddItemRow(header);
        view.Model().Flush();
        QApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_MailFill)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MailSortByDate)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MailSortBySubject)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MailGroupByDate)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MailFilterKeystroke)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanListAppends)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
