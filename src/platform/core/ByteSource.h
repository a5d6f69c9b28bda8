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
// allocated at the first read (in large pages where the system has them); only what is read into
// takes memory. A read of a chunk's size or more goes straight to the file. The file must not change
// while it is read; one thread at a time.
class ChunkedFileByteSource final : public ByteSource {
public:
    static constexpr uint64_t kChunkSize = 64 * 1024;
    static constexpr size_t kWays = 4;
    // The load's walk: 128 MiB, so that the items of a mailbox whose blocks lie up to 32 MiB apart are
    // read once (at 32 MiB, a store written a message at a time was read three and a half times over).
    static constexpr size_t kSets = 512;

    // The descriptor stays the caller's.
    explicit ChunkedFileByteSource(int fd, size_t sets = kSets) : m_file(fd), m_nSets(std::max<size_t>(sets, 1)) {}
    uint64_t Size() const override { return m_file.Size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    // Chunks kept at most.
    size_t Chunks() const { return m_nSets * kWays; }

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

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
