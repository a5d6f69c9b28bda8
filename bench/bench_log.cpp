// The log report with a million rows: opening its window against a log of 1,000 rows (the list
// reads the rows in place, so the two should cost about the same), Save Log against writing the
// same bytes plainly, and the memory a row takes beside its description.
//   bench_log [--benchmark_filter=...]   (QUORVAN_LOG_ROWS changes the large log's size)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "Dialog.h"
#include "FoundItem.h"
#include "HeapBytes.h"
#include "LogReportDialog.h"
#include "LogReportDlg.h"
#include "MainFrm.h"

namespace {

int64_t LargeRows()
{
    return CountFromEnvironment("QUORVAN_LOG_ROWS", 1000000);
}

// A log as a scan writes it: the header, folders of 100 items, the footer. Descriptions are
// distinct subjects of about 40 characters.
void FillLog(CLogReportDlg& log, int64_t rows)
{
    log.AddScanHeaderOrFooter(CString(u"/home/user/Mail/Outlook.pst"), CString(u"2.00 GB"), CString(u"now"), 0);
    for (int64_t i = 4; i + 2 < rows; ++i) {
        if (i % 100 == 4) {
            log.AddFolderEntry(CString(QStringLiteral("Folder %1").arg(i / 100)));
            continue;
        }
        const CString subject(QStringLiteral("Quarterly report for the northern region #%1").arg(i));
        log.AddItemEntry(&subject, static_cast<int32_t>(i % 4), ITEM_KIND_MAIL);
    }
    log.AddScanHeaderOrFooter(CString(), CString(), CString(u"later"), 1);
}

CMainFrame& FrameWithRows(int64_t rows)
{
    static std::map<int64_t, std::unique_ptr<CMainFrame>> frames;
    auto& frame = frames[rows];
    if (!frame) {
        frame = std::make_unique<CMainFrame>();
        FillLog(frame->m_dlgLog, rows);
    }
    return *frame;
}

void BM_OpenLogWindow(benchmark::State& state)
{
    CMainFrame& frame = FrameWithRows(state.range(0));
    for (auto _ : state) {
        CLogReportDialog dialog(frame.m_dlgLog, frame, frame);
        CDialog::SetModalHook([](CDialog& d) { d.EndDialog(IDCANCEL); });
        benchmark::DoNotOptimize(dialog.DoModal());
    }
    state.counters["rows"] = static_cast<double>(frame.m_arrLog.size());
}
BENCHMARK(BM_OpenLogWindow)->Arg(1000)->Arg(LargeRows())->Unit(benchmark::kMillisecond);

void BM_SaveLog(benchmark::State& state)
{
    CMainFrame& frame = FrameWithRows(LargeRows());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteLogReport(frame.m_arrLog, path));
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
BENCHMARK(BM_SaveLog)->Unit(benchmark::kMillisecond);

// The same bytes written plainly, for comparison with Save Log.
void BM_WriteSameBytesPlainly(benchmark::State& state)
{
    CMainFrame& frame = FrameWithRows(LargeRows());
    const QByteArray text = LogReportText(frame.m_arrLog);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.txt"));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (qsizetype at = 0; at < text.size(); at += 1 << 20)
            file.write(text.constData() + at, std::min<qsizetype>(1 << 20, text.size() - at));
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_WriteSameBytesPlainly)->Unit(benchmark::kMillisecond);

// Heap bytes per row, with and without its description's characters.
void BM_BytesPerRow(benchmark::State& state)
{
    const int64_t rows = LargeRows();
    double perRow = 0, description = 0;
    for (auto _ : state) {
        const auto before = static_cast<size_t>(HeapBytesInUse());
        auto kept = std::make_unique<LogRows>();
        CLogReportDlg log(*kept);
        FillLog(log, rows);
        kept->shrink_to_fit();
        const auto after = static_cast<size_t>(HeapBytesInUse());
        perRow = static_cast<double>(after - before) / static_cast<double>(kept->size());
        double characters = 0;
        for (const Loginfo& row : *kept)
            characters += static_cast<double>(row.m_strDescription.q().size());
        description = characters * 2 / static_cast<double>(kept->size());
    }
    state.counters["bytes_per_row"] = perRow;
    state.counters["description_bytes_per_row"] = description;
}
BENCHMARK(BM_BytesPerRow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain<QApplication>(argc, argv);
}
