// Throughput of the PST store writer: 100,000 mails added to a new Unicode store, one AddMessage
// each, and the store closed. Reports items per second and the bytes of file per mail.
//
// The mails are built beforehand from 64 recipes (a plain body, two recipients, every tenth with a
// 2 KB attachment), so the time is the writer's own. QUORVAN_BENCH_PSTWRITER_MAILS sets the
// number of mails (default 100000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "ItemBuilder.h"
#include "PstStore.h"

namespace {

int64_t MailCount()
{
    return CountFromEnvironment("QUORVAN_BENCH_PSTWRITER_MAILS", 100000);
}

std::vector<pstwriter::Message> Recipes()
{
    std::vector<pstwriter::Message> out;
    for (int i = 0; i < 64; ++i) {
        pstwriter::ItemDescription d;
        d.subject = u"Benchmark mail " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                    std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        d.sender = {u"Ada Lindqvist", u"ada@example.org"};
        d.recipients = {{{u"Bruno Okafor", u"bruno@example.org"}, pstwriter::ItemRecipient::To},
                        {{u"Chen Wei", u"chen@example.org"}, pstwriter::ItemRecipient::Cc}};
        d.deliveryTime = pstwriter::FileTimeFromUnix(1704067200 + i * 3600);
        for (int line = 0; line < 4 + i % 5; ++line)
            d.body += u"A line of the body of a benchmark mail, long enough to look like one.\r\n";
        if (i % 10 == 0)
            d.attachments.push_back({u"notes.txt", u"", std::vector<uint8_t>(2048, static_cast<uint8_t>('a' + i % 26)), {}});
        out.push_back(pstwriter::BuildMessage(d));
    }
    return out;
}

void BM_WriteMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const std::vector<pstwriter::Message> recipes = Recipes();
    const auto dir = std::filesystem::temp_directory_path() / ("bench_pstwriter_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    uint64_t fileSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = dir / "bench.pst";
        std::filesystem::remove(path);
        state.ResumeTiming();

        std::string error;
        auto store = pstwriter::PstStore::Create(path.string(), pstwriter::StoreOptions{}, error);
        if (!store) {
            state.SkipWithError(error.c_str());
            break;
        }
        const pstwriter::Nid inbox = store->CreateFolder(store->TopOfPersonalFolders(), u"Inbox", u"IPF.Note", error);
        for (int64_t i = 0; i < mails && inbox; ++i) {
            if (!store->AddMessage(inbox, recipes[static_cast<size_t>(i) % recipes.size()], error)) {
                state.SkipWithError(error.c_str());
                break;
            }
        }
        if (!inbox)
            state.SkipWithError(error.c_str());
        fileSize = store->FileSize();
        if (!store->Close(error))
            state.SkipWithError(error.c_str());
        store.reset();

        ReportFileItems(state, path, fileSize);
    }
    std::filesystem::remove_all(dir);
    SetItemCounters(state, mails, fileSize);
}
BENCHMARK(BM_WriteMails)->Arg(MailCount())->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
