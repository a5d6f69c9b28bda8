// The hand-over of scanned chunks to several takers, each of which sees every chunk in file order.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "SweepPipeline.h"

namespace {

using namespace std::chrono_literals;

struct NumberedChunk {
    uint64_t number = UINT64_MAX; // the chunk scanned into this slot last
};

// One taker holds the first chunk while the other takes as far as it may: it must stop at the
// chunks in flight, never be handed a slot that still holds a chunk the slow taker has not let go.
TEST(ChunkPipelineTest, EachTakerSeesEveryChunkInOrderWhileTheOtherLags)
{
    constexpr uint64_t kChunks = 40;
    ChunkPipeline<NumberedChunk> pipeline(
        kChunks, 2, [](NumberedChunk& c, uint64_t number, size_t, const std::atomic<bool>&) { c.number = number; },
        2);
    const uint64_t inFlight = pipeline.Slots();
    ASSERT_LT(inFlight, kChunks);

    std::atomic<uint64_t> fastTaken = 0;
    std::vector<uint64_t> seenFast, seenSlow;
    std::jthread fast([&] {
        for (uint64_t n = 0; n < kChunks; ++n) {
            const NumberedChunk* c = pipeline.Take(n, [] { return false; });
            seenFast.push_back(c->number);
            fastTaken = n + 1;
            pipeline.Release(n);
        }
    });
    for (uint64_t n = 0; n < kChunks; ++n) {
        const NumberedChunk* c = pipeline.Take(n, [] { return false; });
        seenSlow.push_back(c->number);
        if (n == 0) {
            for (const auto until = std::chrono::steady_clock::now() + 10s;
                 fastTaken < inFlight && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms); // time for a wrong hand-over beyond the chunks in flight
            EXPECT_EQ(fastTaken.load(), inFlight);
        }
        pipeline.Release(n);
    }
    fast.join();
    std::vector<uint64_t> all(kChunks);
    std::iota(all.begin(), all.end(), uint64_t{0});
    EXPECT_EQ(seenFast, all);
    EXPECT_EQ(seenSlow, all);
}

// A taker waiting for a chunk that no worker will scan returns once its stop condition holds.
TEST(ChunkPipelineTest, WaitingTakerReturnsOnStop)
{
    std::atomic<bool> stop = false;
    ChunkPipeline<NumberedChunk> pipeline(
        4, 1,
        [&](NumberedChunk& c, uint64_t number, size_t, const std::atomic<bool>& quit) {
            while (number == 1 && !quit) // the second chunk never finishes
                std::this_thread::sleep_for(1ms);
            c.number = number;
        },
        1);
    ASSERT_NE(pipeline.Take(0, [] { return false; }), nullptr);
    pipeline.Release(0);
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop = true;
    });
    EXPECT_EQ(pipeline.Take(1, [&] { return stop.load(); }), nullptr);
}

// Each worker's number names scratch that only it uses: never two chunks at once under one number,
// and no number at or beyond the workers.
TEST(ChunkPipelineTest, AWorkerNumberIsInUseByOneChunkAtATime)
{
    constexpr size_t kWorkers = 4;
    constexpr uint64_t kChunks = 200;
    std::array<std::atomic<int>, kWorkers> busy{};
    std::atomic<int> overlaps = 0, outOfRange = 0;
    std::atomic<uint64_t> scanned = 0;
    ChunkPipeline<NumberedChunk> pipeline(
        kChunks, kWorkers,
        [&](NumberedChunk& c, uint64_t number, size_t worker, const std::atomic<bool>&) {
            if (worker >= kWorkers) {
                ++outOfRange;
                return;
            }
            if (busy[worker].fetch_add(1) != 0)
                ++overlaps;
            std::this_thread::sleep_for(std::chrono::microseconds(50 + number % 7 * 30));
            busy[worker].fetch_sub(1);
            c.number = number;
            ++scanned;
        },
        1, 3);
    for (uint64_t n = 0; n < kChunks; ++n) {
        const NumberedChunk* c = pipeline.Take(n, [] { return false; });
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->number, n);
        pipeline.Release(n);
    }
    EXPECT_EQ(scanned.load(), kChunks);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0);
}

} // namespace
