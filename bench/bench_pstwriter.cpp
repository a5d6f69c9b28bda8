// The PST store writer.
//
// BM_WriteMails: throughput. 100,000 mails added to a new Unicode store, one AddMessage each, and
// the store closed. Reports items per second and the bytes of file per mail. The mails are built
// beforehand from 64 recipes (a plain body, two recipients, every tenth with a 2 KB attachment), so
// the time is the writer's own. QUORVAN_BENCH_PSTWRITER_MAILS sets the number of mails (default
// 100000).
//
// BM_MailboxSpace: the file's size as a store grows. A generated mailbox as `mkpst --messages N
// --attachments 1 --delete N/5` writes it (the deleted mails' bytes kept), at 5,000 and 125,000
// mails. Reports the bytes of file per mail written and the share of the file that is free space;
// both stay about the same at either size when the writer reuses what it frees.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "ItemBuilder.h"
#include "MailboxWriter.h"
#include "PstStore.h"
#include "PstTypes.h"
#include "ndb/Layout.h"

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

// The free bytes the header of a Unicode store records (its allocation maps' count).
uint64_t FreeBytesOf(const std::filesystem::path& path)
{
    using H = ndb::HeaderLayout<UnicodeFormat>;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> header(H::cbHeader);
    if (!f.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size())))
        return 0;
    return le::U64(&header[H::ibAMapFree]);
}

void BM_MailboxSpace(benchmark::State& state)
{
    const int mails = static_cast<int>(state.range(0));
    mkpst::MailboxPlan plan;
    std::string error;
    if (!mkpst::GenerateMailbox({mails, 1, 1, mails / 5}, plan, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("bench_pstspace_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    uint64_t fileSize = 0, freeBytes = 0;
    for (auto _ : state) {
        const auto path = dir / "space.pst";
        std::filesystem::remove(path);
        mkpst::Manifest manifest;
        if (!mkpst::WriteMailbox(plan, path.string(), pstwriter::StoreOptions{}, manifest, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        fileSize = std::filesystem::file_size(path);
        freeBytes = FreeBytesOf(path);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * mails);
    state.counters["bytes_per_mail"] = static_cast<double>(fileSize) / mails;
    state.counters["free_percent"] = fileSize ? 100.0 * static_cast<double>(freeBytes) / static_cast<double>(fileSize) : 0.0;
}
BENCHMARK(BM_MailboxSpace)->Arg(5000)->Arg(125000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
