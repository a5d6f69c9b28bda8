// The update download's answer to Cancel: the time from the abort flag to the end of the download
// worker, while a local HTTPS host sends the installer slowly. Runs in a private settings and data
// folder; needs python3 and openssl, like the tests.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "AutoUpdater.h"
#include "BenchSupport.h"
#include "QuorvanApp.h"
#include "UpdateHost.h"

namespace {

using namespace updatetest;

class QuietPage : public IUpdateProgress {
public:
    void SetStatusText(const CString&) override {}
    void SetFileText(const CString&) override {}
    void SetElapsedText(const CString&) override {}
    void SetRateText(const CString&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void StepProgress() override { steps.fetch_add(1); }
    void SetProgressPos(int) override {}
    std::atomic<int> steps{0};
};

void BM_CancelToWorkerEnd(benchmark::State& state)
{
    UpdateHost host;
    QByteArray installer(4 << 20, 'x');
    host.PutInstaller(installer);
    host.Route(UpdateHost::FilePath(QStringLiteral(".exe")), {{QStringLiteral("chunk"), 4096}, {QStringLiteral("delay"), 0.01}});
    CQuorvanTaldrinFennrawApp app;
    app.m_pAutoUpdater = std::make_unique<CAutoUpdater>(&app);
    double worst = 0;
    for (auto _ : state) {
        QuietPage page;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto* thread = AfxBeginThread<CUpdateThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        thread->m_pApp = &app;
        thread->m_pPage = &page;
        thread->m_ended = ended;
        thread->ResumeThread();
        while (page.steps.load() < 3 && !ended->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = std::chrono::steady_clock::now();
        app.m_bUpdateCancelled = 1;
        while (!ended->load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_CancelToWorkerEnd)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The settings and the download folder of this run only.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    return BenchMain(argc, argv);
}
