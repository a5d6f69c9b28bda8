#include "ByteSource.h"

#include "LowFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <liburing.h>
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
    if (oldest->start == UINT64_MAX)
        BringInPages(oldest->buffer, kChunkSize); // its first read would fault it in page by page
    oldest->size = m_file.ReadAt(start, std::span<uint8_t>(oldest->buffer, kChunkSize));
    oldest->start = start;
    oldest->lastUse = ++m_nUses;
    return *oldest;
}

// --- GatheringFileByteSource ----------------------------------------------------------------------

struct GatheringFileByteSource::Ring {
    static constexpr unsigned kEntries = 256; // reads in flight at most

    io_uring ring{};
    bool ok = false;

    Ring() { ok = io_uring_queue_init(kEntries, &ring, 0) == 0; }
    ~Ring()
    {
        if (ok)
            io_uring_queue_exit(&ring);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
};

GatheringFileByteSource::GatheringFileByteSource(int fd) : m_file(fd) {}

GatheringFileByteSource::~GatheringFileByteSource() = default;

const GatheringFileByteSource::Piece* GatheringFileByteSource::PieceHolding(uint64_t offset, uint64_t size) const
{
    // The last piece that starts at or before `offset`.
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                               [](uint64_t at, const Piece& p) { return at < p.offset; });
    if (it == m_pieces.begin())
        return nullptr;
    const Piece& p = *--it;
    return offset - p.offset <= p.size && size <= p.size - (offset - p.offset) ? &p : nullptr;
}

uint64_t GatheringFileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (out.empty())
        return 0;
    if (const Piece* p = PieceHolding(offset, out.size())) {
        std::memcpy(out.data(), m_bytes.get() + p->at + (offset - p->offset), out.size());
        return out.size();
    }
    return m_file.ReadAt(offset, out);
}

uint64_t GatheringFileByteSource::GatheredBytes() const
{
    uint64_t bytes = 0;
    for (const Piece& p : m_pieces)
        bytes += p.size;
    return bytes;
}

void GatheringFileByteSource::Forget()
{
    m_pieces.clear();
    m_nUsed = 0;
}

void GatheringFileByteSource::Gather(std::vector<Range> ranges)
{
    if (!m_bRingTried) {
        m_bRingTried = true;
        m_ring = std::make_unique<Ring>();
        if (!m_ring->ok)
            m_ring.reset();
    }
    if (!m_ring || m_file.fd() < 0)
        return;
    // Overlapping ranges become one piece, so that a read inside any of them lies in one; a range
    // inside a piece held already is not read again.
    const uint64_t fileSize = m_file.Size();
    std::erase_if(ranges, [&](const Range& r) { return r.size == 0 || r.offset >= fileSize || Holds(r); });
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    const size_t firstNew = m_pieces.size();
    size_t used = m_nUsed;
    for (const Range& r : ranges) {
        const uint64_t end = r.offset + std::min(r.size, fileSize - r.offset);
        if (m_pieces.size() > firstNew && r.offset < m_pieces.back().offset + m_pieces.back().size) {
            Piece& last = m_pieces.back();
            const uint64_t grown = std::max(last.offset + last.size, end) - last.offset;
            used += grown - last.size;
            last.size = grown;
        } else {
            m_pieces.push_back({r.offset, end - r.offset, used});
            used += end - r.offset;
        }
    }
    if (used > m_nRoom) {
        const size_t room = std::max<size_t>(used, 2 * m_nRoom);
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(room);
        std::copy_n(m_bytes.get(), m_nUsed, bytes.get());
        m_bytes = std::move(bytes);
        m_nRoom = room;
    }
    m_nUsed = used;
    // In rounds of at most the ring's size. A piece the kernel reads short keeps what it gave (reads
    // beyond go to the file); one it refuses keeps nothing.
    io_uring& ring = m_ring->ring;
    for (size_t first = firstNew; first < m_pieces.size();) {
        const size_t count = std::min<size_t>(Ring::kEntries, m_pieces.size() - first);
        for (size_t i = first; i < first + count; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, m_file.fd(), m_bytes.get() + m_pieces[i].at,
                               static_cast<unsigned>(m_pieces[i].size), m_pieces[i].offset);
            io_uring_sqe_set_data64(sqe, i);
        }
        int submitted;
        do {
            submitted = io_uring_submit(&ring);
        } while (submitted == -EINTR);
        // Every read submitted is waited for: until it completes, the kernel may write its buffer.
        int done = 0;
        while (done < submitted) {
            io_uring_cqe* cqe = nullptr;
            const int waited = io_uring_wait_cqe(&ring, &cqe);
            if (waited == -EINTR)
                continue;
            if (waited < 0)
                break;
            Piece& p = m_pieces[static_cast<size_t>(io_uring_cqe_get_data64(cqe))];
            p.size = cqe->res > 0 ? std::min<uint64_t>(p.size, static_cast<uint64_t>(cqe->res)) : 0;
            io_uring_cqe_seen(&ring, cqe);
            ++done;
        }
        if (submitted != static_cast<int>(count) || done != submitted) {
            // The system took not all of them, or the ring failed: the file is read without a ring
            // from here on. A read still in flight may yet write its buffer, which is therefore
            // never used again (nor freed).
            if (done != submitted)
                static_cast<void>(m_bytes.release());
            m_nRoom = 0;
            m_ring.reset();
            Forget();
            return;
        }
        first += count;
    }
    // By offset again, the new pieces among the old.
    std::inplace_merge(m_pieces.begin(), m_pieces.begin() + static_cast<ptrdiff_t>(firstNew), m_pieces.end(),
                       [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
}

uint64_t MemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (offset >= m_bytes.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(out.size(), m_bytes.size() - offset);
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}
