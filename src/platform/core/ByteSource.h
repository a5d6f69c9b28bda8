#pragma once
// One interface for every read of mailbox bytes: a file or a memory buffer behind it,
// so parsers and their tests need no files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "LargeBuffer.h"

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Size of the source in bytes.
    virtual uint64_t Size() const = 0;
    // Reads up to out.size() bytes at `offset`; returns the number read (short at the end).
    virtual uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// Reads through a descriptor with positioned reads; never moves the descriptor's position.
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(int fd); // the descriptor stays the caller's
    uint64_t Size() const override { return m_size; }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    int fd() const { return m_fd; }

private:
    int m_fd;
    uint64_t m_size = 0;
};

// Reads through a descriptor as FileByteSource does, in aligned chunks of kChunkSize bytes of which
// it keeps up to `sets` * kWays: the many small reads of one item (its blocks, subnode and attachment
// tables lie within a few megabytes of each other) then cost one read of the file between them. A
// chunk has its place among the kWays chunks of the set of its number (modulo the sets), and a set
// keeps those used last: the chunks of any stretch of `sets` * kChunkSize bytes never push each other
// out, and kWays stretches far apart fit side by side. The buffers of all chunks are one block,
// allocated at the first read; only what is read into takes memory. A read of a chunk's size or more
// goes straight to the file. The file must not change while it is read; one thread at a time.
class ChunkedFileByteSource final : public ByteSource {
public:
    static constexpr uint64_t kChunkSize = 64 * 1024;
    static constexpr size_t kWays = 4;
    // The load's walk: 128 MiB, so that the items of a mailbox whose blocks lie up to 32 MiB apart are
    // read once (at 32 MiB, a store written a message at a time was read three and a half times over).
    static constexpr size_t kSets = 512;

    // The descriptor stays the caller's. A file smaller than the cache takes as many sets as it fills:
    // the cache is allocated (and its pages zeroed) at the first read, so a small mailbox never pays
    // for a cache of the largest.
    explicit ChunkedFileByteSource(int fd, size_t sets = kSets) : m_file(fd), m_nSets(SetsFor(m_file.Size(), sets)) {}
    uint64_t Size() const override { return m_file.Size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    // Chunks kept at most.
    size_t Chunks() const { return m_nSets * kWays; }

    // The sets that hold a file of `size` bytes whole, at most `sets` and at least one.
    static size_t SetsFor(uint64_t size, size_t sets)
    {
        const uint64_t chunks = (size + kChunkSize - 1) / kChunkSize;
        const uint64_t needed = (chunks + kWays - 1) / kWays;
        return static_cast<size_t>(std::clamp<uint64_t>(needed, 1, std::max<size_t>(sets, 1)));
    }

private:
    struct Chunk {
        uint64_t start = UINT64_MAX;
        uint64_t lastUse = 0;
        uint8_t* buffer = nullptr;         // kChunkSize bytes of m_buffers: only `size` of them are read
        size_t size = 0;                   // as many as the file had from `start` (fewer at its end)
    };
    const Chunk& ChunkAt(uint64_t start) const;

    FileByteSource m_file;
    size_t m_nSets;
    mutable LargeBuffer m_buffers;       // the buffers of all chunks, in one block
    mutable std::vector<Chunk> m_chunks; // Chunks() once the first chunk is read; set s is [s * kWays, (s + 1) * kWays)
    mutable uint64_t m_nUses = 0;
};

// Reads through a descriptor as FileByteSource does, but a reader that knows which ranges it will
// read next hands them to Gather() first: they are read together, in one request to the system where
// it takes several at once (io_uring; each system call costs microseconds in a virtual machine), and
// the reads that fall wholly inside one of them are then answered from memory until the next
// Gather(). Every other read goes to the file, so the bytes are those of FileByteSource whatever is
// gathered. The file must not change while it is read; one thread at a time.
class GatheringFileByteSource final : public ByteSource {
public:
    struct Range {
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    explicit GatheringFileByteSource(int fd); // the descriptor stays the caller's
    ~GatheringFileByteSource() override;
    GatheringFileByteSource(const GatheringFileByteSource&) = delete;
    GatheringFileByteSource& operator=(const GatheringFileByteSource&) = delete;

    uint64_t Size() const override { return m_file.Size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;

    // Reads `ranges` (any order; they may overlap) and keeps them with what was gathered before.
    // Ranges past the end of the file are cut at it. Where the system takes no batch of reads,
    // nothing is read ahead and every read goes to the file.
    void Gather(std::vector<Range> ranges);
    // Drops everything gathered.
    void Forget();
    // Bytes held from the Gather() calls since the last Forget() (tests).
    uint64_t GatheredBytes() const;

private:
    struct Ring;
    // A stretch read by Gather(): the file's bytes [offset, offset + size) at m_bytes[at].
    struct Piece {
        uint64_t offset = 0;
        uint64_t size = 0;
        size_t at = 0;
    };

    const Piece* PieceHolding(uint64_t offset, uint64_t size) const;
    bool Holds(const Range& r) const { return PieceHolding(r.offset, r.size) != nullptr; }

    FileByteSource m_file;
    std::unique_ptr<Ring> m_ring; // null once the system has refused one
    bool m_bRingTried = false;
    std::vector<Piece> m_pieces;  // by offset, apart from each other
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_nUsed = 0; // of m_bytes, by the pieces
    size_t m_nRoom = 0;
};

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
