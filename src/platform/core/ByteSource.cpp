#include "ByteSource.h"

#include "LowFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

FileByteSource::FileByteSource(int fd) : m_fd(fd)
{
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0)
        m_size = static_cast<uint64_t>(st.st_size);
}

uint64_t FileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    return lowio::ReadAt(m_fd, offset, out);
}

uint64_t ChunkedFileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (out.size() >= kChunkSize)
        return m_file.ReadAt(offset, out);
    uint64_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        const Chunk& chunk = ChunkAt(at - at % kChunkSize);
        const uint64_t within = at - chunk.start;
        if (within >= chunk.size)
            break; // past the end of the file
        const uint64_t n = std::min<uint64_t>(out.size() - done, chunk.size - within);
        std::memcpy(out.data() + done, chunk.buffer + within, n);
        done += n;
    }
    return done;
}

const ChunkedFileByteSource::Chunk& ChunkedFileByteSource::ChunkAt(uint64_t start) const
{
    if (m_chunks.empty()) {
        m_buffers = LargeBuffer(Chunks() * kChunkSize);
        m_chunks.resize(Chunks());
        for (size_t i = 0; i < m_chunks.size(); ++i)
            m_chunks[i].buffer = m_buffers.data() + i * kChunkSize;
    }
    const size_t set = static_cast<size_t>((start / kChunkSize) % m_nSets);
    const auto ways = std::span(m_chunks).subspan(set * kWays, kWays);
    Chunk* oldest = &ways.front();
    for (Chunk& chunk : ways) {
        if (chunk.start == start) {
            chunk.lastUse = ++m_nUses;
            return chunk;
        }
        if (chunk.lastUse < oldest->lastUse)
            oldest = &chunk;
    }
    oldest->size = m_file.ReadAt(start, std::span<uint8_t>(oldest->buffer, kChunkSize));
    oldest->start = start;
    oldest->lastUse = ++m_nUses;
    return *oldest;
}

uint64_t MemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (offset >= m_bytes.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(out.size(), m_bytes.size() - offset);
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}
