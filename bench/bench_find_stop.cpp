// The disk search's answer to Stop: the time from the stop request to the end of the walk, in a
// tree of 100,000 files (1,000 folders of 99 other files and one mailbox each), and the time of a
// whole search of that tree for comparison. The tree is made once in a temporary folder.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "BenchSupport.h"
#include "PstFileFinder.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

class CountingTarget : public FinderTarget {
public:
    bool StopRequested() const override { return stop.load(std::memory_order_relaxed); }
    bool SearchSubfolders() const override { return true; }
    bool AddUnlessListed(const FoundMailbox&) override
    {
        rows.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    int32_t RowCount() const override { return rows; }
    void SetTotalText(const CString&) override {}

    std::atomic<bool> stop{false};
    std::atomic<int32_t> rows{0};
};

const QString& Tree()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = dir.path().toStdString() + "/d" + std::to_string(f / 32) + "/f" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string name = folder + (i == 0 ? "/box.pst" : "/file" + std::to_string(i) + ".txt");
                ::close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644));
            }
        }
        return true;
    }();
    (void)made;
    static const QString path = dir.path();
    return path;
}

void BM_FindWholeTree(benchmark::State& state)
{
    const CString location(Tree());
    for (auto _ : state) {
        CountingTarget target;
        CPstFileFinder finder;
        benchmark::DoNotOptimize(finder.FindFiles(location, &target));
    }
}
BENCHMARK(BM_FindWholeTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// Manual time: from the stop request, made once the walk has found its first hundred mailboxes,
// to the return of the walk.
void BM_StopToEndOfWalk(benchmark::State& state)
{
    const CString location(Tree());
    for (auto _ : state) {
        CountingTarget target;
        CPstFileFinder finder;
        std::chrono::steady_clock::time_point stopped;
        std::thread walk([&] { finder.FindFiles(location, &target); });
        while (target.rows < 100)
            std::this_thread::yield();
        stopped = std::chrono::steady_clock::now();
        target.stop = true;
        walk.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    }
}
BENCHMARK(BM_StopToEndOfWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
