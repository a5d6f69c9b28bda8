// Throughput of the block layer's hot loops: the CRC that the whole-file sweep runs over every
// candidate block, and the two block decodings.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "PstReadHelper.h"
#include "ndb/Crc.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 rng(42);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

void BM_ComputeCrc32(benchmark::State& state)
{
    const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeCrc32(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ComputeCrc32)->Arg(8192)->Arg(1 << 20);

void BM_DecodePermute(benchmark::State& state)
{
    const PstReadHelper helper;
    std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        helper.DecodeBlockUnicode(data, NDB_CRYPT_PERMUTE, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodePermute)->Arg(8192)->Arg(1 << 20);

void BM_DecodeCyclic(benchmark::State& state)
{
    const PstReadHelper helper;
    std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        helper.DecodeCyclicUnicode(data, 0x12345678);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeCyclic)->Arg(8192)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
