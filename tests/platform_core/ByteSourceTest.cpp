// The chunked file source answers every read exactly as positioned reads of the file do: inside a
// chunk, across chunk boundaries, at and past the end, and after its kept chunks were replaced; a
// descriptor opened again reads the same file. So does the gathering source, inside what it gathered
// and beyond it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "LowFile.h"
#include "TestTemp.h"

namespace {

constexpr uint64_t kChunk = ChunkedFileByteSource::kChunkSize;
// A small source, so that the file can hold more chunks than it keeps.
constexpr size_t kSets = 8;

// One read of a table of cases.
struct Case {
    const char* name;
    uint64_t offset;
    size_t size;
};

class ChunkedFileByteSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // More chunks than the source keeps, and a last one that is cut short.
        bytes.resize(kChunk * (kSets * ChunkedFileByteSource::kWays + 4) + 123);
        std::mt19937 random(7);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        const auto path = scratch.Path() / "source.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    // What the chunked source reads at `offset`, and what the plain one reads there.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Both(const ChunkedFileByteSource& chunked, uint64_t offset,
                                                               size_t size) const
    {
        std::vector<uint8_t> got(size, 0xEE), want(size, 0xEE);
        got.resize(chunked.ReadAt(offset, got));
        want.resize(FileByteSource(fd).ReadAt(offset, want));
        return {got, want};
    }

    testsupport::ScratchDir scratch{"byte-source"};
    std::vector<uint8_t> bytes;
    int fd = -1;
};

TEST_F(ChunkedFileByteSourceTest, ReadsWhatTheFileHoldsWhereverTheReadFalls)
{
    const uint64_t end = bytes.size();
    const Case cases[] = {
        {"inside the first chunk", 100, 80},
        {"across a chunk boundary", kChunk - 10, 32},
        {"over three chunks", kChunk - 1, static_cast<size_t>(kChunk - 2)},
        {"a whole chunk, past the kept ones", kChunk * 3 + 5, static_cast<size_t>(kChunk)},
        {"larger than a chunk", 17, static_cast<size_t>(kChunk * 2 + 9)},
        {"ending at the end of the file", end - 64, 64},
        {"across the end of the file", end - 10, 4096},
        {"at the end of the file", end, 16},
        {"far past the end", end + kChunk * 5, 16},
        {"nothing", 4000, 0},
    };
    ChunkedFileByteSource chunked(fd, kSets);
    EXPECT_EQ(chunked.Size(), end);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [got, want] = Both(chunked, c.offset, c.size);
        EXPECT_EQ(got, want);
        const uint64_t expected = c.offset >= end ? 0 : std::min<uint64_t>(c.size, end - c.offset);
        EXPECT_EQ(got.size(), expected);
    }
}

// The cache of a small file is as large as the file, never the largest cache (its pages are zeroed).
TEST(ChunkedFileByteSourceSizeTest, TheCacheIsSizedToTheFile)
{
    constexpr uint64_t kSet = kChunk * ChunkedFileByteSource::kWays;
    const struct {
        const char* name;
        uint64_t size;
        size_t sets;
    } cases[] = {
        {"an empty file", 0, 1},
        {"one byte", 1, 1},
        {"one set whole", kSet, 1},
        {"a byte past one set", kSet + 1, 2},
        {"ten sets", 10 * kSet - 5, 10},
        {"the largest cache whole", ChunkedFileByteSource::kSets * kSet, ChunkedFileByteSource::kSets},
        {"larger than the largest cache", 100 * ChunkedFileByteSource::kSets * kSet, ChunkedFileByteSource::kSets},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkedFileByteSource::SetsFor(c.size, ChunkedFileByteSource::kSets), c.sets) << c.name;
    EXPECT_EQ(ChunkedFileByteSource::SetsFor(100 * kSet, 8), 8u) << "never more than asked for";
}

TEST_F(ChunkedFileByteSourceTest, ManySmallReadsAllOverTheFileMatchThePlainReads)
{
    ChunkedFileByteSource chunked(fd, kSets);
    std::mt19937_64 random(11);
    uint64_t last = 0;
    for (int i = 0; i < 5000; ++i) {
        // Mostly near the last read, as the blocks of one item lie; now and then anywhere.
        const uint64_t offset = (i % 7 == 0) ? random() % (bytes.size() + 100) : (last + random() % 20000) % bytes.size();
        const size_t size = static_cast<size_t>(random() % 9000);
        last = offset;
        const auto [got, want] = Both(chunked, offset, size);
        ASSERT_EQ(got, want) << "read " << i << " at " << offset << ", " << size << " bytes";
    }
}

using GatheringFileByteSourceTest = ChunkedFileByteSourceTest;

// Ranges gathered in two rounds (overlapping, touching, repeated, empty, across and past the end of
// the file) are read ahead in full; every read, inside them, across their edges or outside them,
// gives the file's bytes; after Forget() the file gives them again.
TEST_F(GatheringFileByteSourceTest, ReadsWhatTheFileHoldsInsideAndOutsideTheGatheredRanges)
{
    const uint64_t end = bytes.size();
    GatheringFileByteSource source(fd);
    EXPECT_EQ(source.Size(), end);
    source.Gather({{1000, 500}, {1400, 300}, {1700, 100}, {50000, 64}, {50000, 64}, {90000, 0}, {end - 40, 100}});
    source.Gather({{50010, 20}, {60000, 4000}, {1200, 1000}, {end + 10, 10}});
    const auto read = [](const ByteSource& from, uint64_t offset, size_t size) {
        std::vector<uint8_t> out(size, 0xEE);
        out.resize(from.ReadAt(offset, out));
        return out;
    };
    const Case cases[] = {
        {"a gathered range", 1000, 500},
        {"inside one", 60100, 77},
        {"over two overlapping ranges", 1100, 600},
        {"over ranges of both rounds", 1000, 1200},
        {"touching ranges", 1600, 200},
        {"a repeated range", 50000, 64},
        {"across the end of a range", 50040, 100},
        {"from before a range", 900, 200},
        {"outside every range", 20000, 3000},
        {"the end of the file", end - 40, 100},
        {"past the end", end + 10, 10},
        {"nothing", 1000, 0},
    };
    const FileByteSource plain(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(source, c.offset, c.size), read(plain, c.offset, c.size));
    }
    const uint64_t gathered = source.GatheredBytes();
    source.Forget();
    EXPECT_EQ(source.GatheredBytes(), 0u);
    for (const Case& c : cases)
        EXPECT_EQ(read(source, c.offset, c.size), read(plain, c.offset, c.size)) << c.name << ", forgotten";
    if (gathered == 0)
        GTEST_SKIP() << "the system takes no batch of reads here: every read went to the file";
    // [1000, 1700) of the overlapping ranges, [1700, 1800), [50000, 50064), the file's last 40 bytes;
    // then [60000, 64000) and [1200, 2200), but not [50010, 50030), which was held already.
    EXPECT_EQ(gathered, 700u + 100 + 64 + 40 + 4000 + 1000);
}

TEST_F(GatheringFileByteSourceTest, ManyReadsAroundManyGatheredRangesMatchThePlainReads)
{
    GatheringFileByteSource source(fd);
    const FileByteSource plain(fd);
    std::mt19937_64 random(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<GatheringFileByteSource::Range> ranges(random() % 300);
        for (auto& r : ranges)
            r = {random() % (bytes.size() + 100), random() % 9000};
        if (round % 3 == 0)
            source.Forget();
        source.Gather(ranges);
        for (int i = 0; i < 50; ++i) {
            // Mostly inside or around a range, as a node's reads fall; now and then anywhere.
            const auto& near = ranges.empty() ? GatheringFileByteSource::Range{} : ranges[random() % ranges.size()];
            const uint64_t offset = i % 5 == 0 ? random() % (bytes.size() + 100) : near.offset + random() % (near.size + 64);
            const size_t size = static_cast<size_t>(random() % 9000);
            std::vector<uint8_t> got(size, 0xEE), want(size, 0xEE);
            got.resize(source.ReadAt(offset, got));
            want.resize(plain.ReadAt(offset, want));
            ASSERT_EQ(got, want) << "round " << round << ", read at " << offset << ", " << size << " bytes";
        }
    }
}

// A descriptor of its own for the open file: the same bytes, the very file even after its path was
// taken by another, and none for what is not an open regular file.
TEST_F(ChunkedFileByteSourceTest, OpenAgainGivesTheOpenFileItself)
{
    const lowio::FileDescriptor again(lowio::OpenAgain(fd));
    ASSERT_TRUE(again.valid());
    EXPECT_NE(again.get(), fd);
    std::vector<uint8_t> got(4096), want(4096);
    ASSERT_EQ(FileByteSource(again.get()).ReadAt(1000, got), got.size());
    ASSERT_EQ(FileByteSource(fd).ReadAt(1000, want), want.size());
    EXPECT_EQ(got, want);

    // The path now names another file: the descriptor opened again still reads the first one.
    const auto path = scratch.Path() / "source.bin";
    std::filesystem::rename(path, scratch.Path() / "moved.bin");
    std::ofstream(path, std::ios::binary) << "another file";
    const lowio::FileDescriptor afterMove(lowio::OpenAgain(fd));
    ASSERT_TRUE(afterMove.valid());
    EXPECT_EQ(FileByteSource(afterMove.get()).Size(), bytes.size());

    const lowio::FileDescriptor directory(::open(scratch.Path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    EXPECT_EQ(lowio::OpenAgain(directory.get()), -1);
    EXPECT_EQ(lowio::OpenAgain(-1), -1);
}

} // namespace
