// Pieces shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <functional>

// The main of a benchmark program: the registered benchmarks run inside a Qt application, and
// `atEnd` (if any) runs after them, while the application still lives.
inline int BenchMain(int argc, char** argv, const std::function<void()>& atEnd = {})
{
    QCoreApplication app(argc, argv);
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
