// The planner's layout and paint of one month, offscreen, with 1,000 and with 100,000 appointments in
// the model: the month always holds the same 300 (overlapping, all-day, multi-day), the rest lie in
// the twenty years around it, with a few spans of years. The work is bounded by the days shown, so
// the two should cost about the same; the ratio of their times is printed at the end (target <= 2).
// A second pair times the first layout after a fill, which also builds the model's start index.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <map>

#include "BenchSupport.h"
#include "PlannerWidget.h"

namespace {

const QDate kMonth(2024, 10, 1);
constexpr int kMonthAppointments = 300;

void Fill(PlannerModel& model, int count)
{
    uint32_t seed = 2024;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    std::vector<std::unique_ptr<PlannerAppointment>> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        QDateTime start;
        if (i < kMonthAppointments)
            start = QDateTime(kMonth.addDays(next() % 31), QTime(static_cast<int>(7 + next() % 11), static_cast<int>(next() % 4 * 15)));
        else
            start = QDateTime(kMonth.addDays(static_cast<qint64>(next() % 7300) - 3650), QTime(static_cast<int>(next() % 24), 0));
        int minutes = 30 + static_cast<int>(next() % 6) * 30;
        if (i % 40 == 0)
            minutes = 60 * 24 * static_cast<int>(1 + next() % 4); // multi-day
        if (i % 25000 == 7)
            minutes = 60 * 24 * 365 * 3; // a span of years
        auto a = std::make_unique<PlannerAppointment>(start, start.addSecs(minutes * 60LL), QStringLiteral("Appointment %1").arg(i));
        a->m_bAllDay = i % 53 == 0;
        a->m_strLocation = QStringLiteral("Room %1").arg(next() % 40);
        a->AddImage(6);
        rows.push_back(std::move(a));
    }
    model.Add(std::move(rows));
}

struct Planner {
    PlannerModel model;
    PlannerWidget widget;
    QImage image;
    explicit Planner(int count)
    {
        Fill(model, count);
        widget.SetModel(&model);
        widget.resize(1200, 800);
        widget.show();
        widget.SetViewType(PlannerViewType::Month, false);
        image = QImage(widget.size(), QImage::Format_ARGB32_Premultiplied);
    }
    void LayoutAndPaint(const QDate& day)
    {
        widget.SetDate(day, false);
        widget.Layout();
        QPainter painter(&image);
        widget.viewport()->render(&painter);
    }
};

std::map<int64_t, double> g_secondsPerMonth;

void BM_MonthLayoutAndPaint(benchmark::State& state)
{
    Planner planner(static_cast<int>(state.range(0)));
    planner.LayoutAndPaint(kMonth); // the index is built once
    double seconds = 0;
    int64_t months = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        planner.LayoutAndPaint(kMonth.addDays(1)); // the same weeks, laid out and drawn anew
        planner.LayoutAndPaint(kMonth);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        months += 2;
    }
    g_secondsPerMonth[state.range(0)] = seconds / static_cast<double>(months);
    state.counters["items_shown"] = static_cast<double>(planner.widget.Layout().items.size());
    state.SetItemsProcessed(months);
}

void BM_FirstLayoutAfterFill(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto planner = std::make_unique<Planner>(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        planner->LayoutAndPaint(kMonth);
        state.PauseTiming();
        planner.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_MonthLayoutAndPaint)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLayoutAfterFill)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain<QApplication>(argc, argv, [] {
        if (g_secondsPerMonth.count(1000) && g_secondsPerMonth.count(100000) && g_secondsPerMonth[1000] > 0)
            std::printf("month layout and paint, 100,000 against 1,000 appointments: ratio %.2f (target <= 2)\n",
                        g_secondsPerMonth[100000] / g_secondsPerMonth[1000]);
    });
}
