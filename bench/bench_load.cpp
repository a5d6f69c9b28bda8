// Throughput of a load: the walk of the index, the reading of every item, its post, and the main
// frame's filing of each mail under its folder. Filing stays linear: twice the mails take about twice
// the time (compare items_per_second of the two sizes).
//
// The mailbox is built at run time: the B-tree index of a real Unicode mailbox of the test data,
// whose node tree is replaced by its top folder and one mail folder holding N nodes that all point at
// the blocks of the file's one real message, so every node reads (from the file) as that mail.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "BenchSupport.h"
#include "IndexReader.h"
#include "MainFrm.h"
#include "ScanEngine.h"
#include "WorkerMessages.h"

namespace {

const std::filesystem::path kSource = std::filesystem::path(QUORVAN_TESTDATA_DIR) / "pstsdk__sample1.pst";

struct Blocks {
    const BlockListEntry* data = nullptr;
    const BlockListEntry* sub = nullptr;
};

// The index of the real file with a tree of `mails` copies of its message under one folder; false
// when the test data is missing.
bool BuildMailbox(ReaderSession& session, PstIndex& index, int64_t mails)
{
    std::ifstream f(kSource, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (bytes.empty())
        return false;
    const MemoryByteSource source(std::move(bytes));
    CUnicodePstIndexReader(&session).RunOnSource(source, &index);
    auto blocksOf = [&](uint64_t nid) {
        const AdvanceNodeEntry* n = index.nodes.FindFirst(nid);
        return n ? Blocks{n->pDataBlock, n->pSubnodeBlock} : Blocks{};
    };
    const Blocks top = blocksOf(0x8022), folder = blocksOf(0x8082), mail = blocksOf(0x200024);
    if (!top.data || !folder.data || !mail.data)
        return false;
    index.nodes.Clear();
    auto add = [&](AdvanceNodeEntry* parent, uint64_t nid, uint32_t nidParent, const Blocks& b) {
        AdvanceNodeEntry* n = index.nodes.NewNode(nid, nidParent);
        n->pDataBlock = b.data;
        n->pSubnodeBlock = b.sub;
        if (parent)
            index.nodes.AppendChild(parent, n);
        else
            index.nodes.AppendAtRoot(n);
        return n;
    };
    AdvanceNodeEntry* root = add(nullptr, 0x8022, 0x122, top);
    AdvanceNodeEntry* box = add(root, 0x8082, 0x8022, folder);
    for (int64_t i = 0; i < mails; ++i)
        add(box, 0x200024 + static_cast<uint64_t>(i) * 0x20, 0x8082, mail);
    return true;
}

void BM_LoadMails(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    PstIndex index;
    CMainFrame reader; // the session of the index reader
    const bool built = BuildMailbox(reader, index, mails);
    if (!built) {
        state.SkipWithError("test data missing");
        return;
    }
    int64_t filed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto frame = std::make_unique<CMainFrame>();
        frame->m_strSourcePath = CString(kSource.u16string());
        frame->m_bAdvanceScan = 1;
        AdvanceScanEngineUnicode engine;
        engine.m_pSession = frame.get();
        state.ResumeTiming();

        engine.ScanFile(frame.get(), &index);

        state.PauseTiming();
        filed = 0;
        for (const itemsintreeview* f = frame->m_folderRecords.m_pFolderList; f; f = f->pNext)
            filed += f->nItemCount;
        frame.reset();
        state.ResumeTiming();
    }
    if (filed != mails)
        state.SkipWithError("not every mail was filed");
    state.SetItemsProcessed(state.iterations() * mails);
    state.counters["filed"] = static_cast<double>(filed);
}
BENCHMARK(BM_LoadMails)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
