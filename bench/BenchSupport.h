// Pieces shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>

// The main of a benchmark program: the registered benchmarks run inside a Qt application (of class
// App: QApplication for benchmarks with widgets), and `atEnd` (if any) runs after them, while the
// application still lives.
template <class App = QCoreApplication>
int BenchMain(int argc, char** argv, const std::function<void()>& atEnd = {})
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        rc = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (atEnd)
        atEnd();
    return rc;
}

// A positive count from the environment variable `name`, else `fallback`.
inline int64_t CountFromEnvironment(const char* name, int64_t fallback)
{
    if (const char* env = std::getenv(name)) {
        const long long n = std::atoll(env);
        if (n > 0)
            return n;
    }
    return fallback;
}

// The size of the file a benchmark wrote, read with the timing paused.
inline void ReportFileItems(benchmark::State& state, const std::filesystem::path& file, uint64_t& fileSize)
{
    state.PauseTiming();
    std::error_code ec;
    if (const auto size = std::filesystem::file_size(file, ec); !ec)
        fileSize = size;
    state.ResumeTiming();
}

// The item rate and the bytes of file per item.
inline void SetItemCounters(benchmark::State& state, int64_t items, uint64_t fileSize)
{
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["bytes_per_item"] = items ? static_cast<double>(fileSize) / static_cast<double>(items) : 0.0;
}
