/*
 * Keeps one stretch of pending bytes in memory in front of a file descriptor and decides for each
 * write whether it joins that stretch, replaces it or passes it by. Whatever reaches the file goes
 * through one function, which also counts the writes and keeps the cached file size in step. Reads
 * lay the pending bytes over what the file returns. A file must be opened before reading or
 * writing, and opening another one closes the first.
 */
#include "PstFile.h"

#include "LowFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pstwriter {

PstFile::~PstFile() { Close(); }

// With O_EXCL the system itself refuses an existing path, so no other process can slip a file in
// between a check and the creation. O_CLOEXEC keeps the descriptor out of programs started later.
bool PstFile::Open(const std::string& path, bool create, std::string& error)
{
    Close();
    const int flags = create ? (O_RDWR | O_CREAT | O_EXCL) : O_RDWR;
    m_fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A failed write may have extended the file partly, so the cached size is dropped and Size asks
// the system again. An unknown size stays unknown after a success.
bool PstFile::WriteThrough(uint64_t offset, std::span<const uint8_t> data)
{
    ++m_nWrites;
    const bool ok = lowio::WriteAt(m_fd, offset, data);
    if (!ok)
        m_fileSize.reset();
    else if (m_fileSize)
        m_fileSize = std::max<uint64_t>(*m_fileSize, offset + data.size());
    return ok;
}

// Take a buffer of 200 bytes at 1000. Fifty bytes at 1100 are patched in place, at 1200 they are
// appended, and at 100 they go straight to the file with the buffer kept. At 1180 they straddle
// the end, so the buffer is flushed and they are written directly. At 5000 the buffer is flushed
// and starts again there.
bool PstFile::Write(uint64_t offset, std::span<const uint8_t> data)
{
    const uint64_t end = m_bufferAt + m_buffer.size();
    if (!m_buffer.empty() && offset >= m_bufferAt && offset + data.size() <= end) {
        std::copy(data.begin(), data.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offset - m_bufferAt));
        return true;
    }
    if (!m_buffer.empty() && offset == end && m_buffer.size() + data.size() <= kBufferBytes) {
        m_buffer.insert(m_buffer.end(), data.begin(), data.end());
        return true;
    }
    // Elsewhere: a write apart from the buffered stretch goes to the file at once, unless it is the
    // tail's next stretch (the buffer is then written out and starts again there).
    const bool overlaps = !m_buffer.empty() && offset < end && offset + data.size() > m_bufferAt;
    const bool next = offset >= end || m_buffer.empty();
    // Overlapping bytes must be flushed first, or the older buffered ones would later overwrite
    // this write. `next` is computed beforehand because Flush empties the buffer.
    if (overlaps || next) {
        if (!Flush())
            return false;
    }
    if (!next || data.size() >= kBufferBytes)
        return WriteThrough(offset, data);
    // Clearing a vector keeps its capacity, so the full buffer is allocated once and then reused.
    if (m_buffer.capacity() < kBufferBytes)
        m_buffer.reserve(kBufferBytes);
    m_bufferAt = offset;
    m_buffer.assign(data.begin(), data.end());
    return true;
}

bool PstFile::WriteAside(uint64_t offset, std::span<const uint8_t> data)
{
    const uint64_t end = m_bufferAt + m_buffer.size();
    if (!m_buffer.empty() && offset < end && offset + data.size() > m_bufferAt && !Flush())
        return false;
    return WriteThrough(offset, data);
}

// The buffer is emptied even when the write fails, so the failure is reported by this call alone
// and a second Flush returns true.
bool PstFile::Flush()
{
    if (m_buffer.empty())
        return true;
    const bool ok = WriteThrough(m_bufferAt, m_buffer);
    m_buffer.clear();
    return ok;
}

// With 1000 bytes in the file and 200 buffered at 1000, reading 200 at 900 gets 100 from the file
// and 100 from the buffer. That counts as complete because the buffered part starts no later than
// where the file's bytes ended and reaches the end of the request.
bool PstFile::Read(uint64_t offset, size_t size, std::vector<uint8_t>& out) const
{
    out.assign(size, 0);
    const uint64_t end = m_bufferAt + m_buffer.size();
    const bool buffered = !m_buffer.empty() && offset < end && offset + size > m_bufferAt;
    if (buffered && offset >= m_bufferAt && offset + size <= end) {
        std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(offset - m_bufferAt), size, out.begin());
        return true;
    }
    const uint64_t n = lowio::ReadAt(m_fd, offset, out);
    if (!buffered)
        return n == size;
    // The buffered bytes are newer than the file's where the two meet, and may lie past its end.
    const uint64_t from = std::max(offset, m_bufferAt), to = std::min<uint64_t>(offset + size, end);
    std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(from - m_bufferAt),
              m_buffer.begin() + static_cast<std::ptrdiff_t>(to - m_bufferAt),
              out.begin() + static_cast<std::ptrdiff_t>(from - offset));
    return n == size || (from <= offset + n && to == offset + size);
}

// Buffered bytes past the new end are written before the cut; flushed afterwards, they would make
// the file grow again.
bool PstFile::Resize(uint64_t size)
{
    if (!m_buffer.empty() && size < m_bufferAt + m_buffer.size() && !Flush())
        return false;
    const bool ok = ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
    if (ok)
        m_fileSize = size;
    else
        m_fileSize.reset();
    return ok;
}

int PstFile::Reserve(uint64_t from, uint64_t to)
{
    if (to <= from)
        return 0;
    // Reserved space does not lift the process's file-size limit: a write past it would still
    // fail, so the stretch is refused here.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && to > limit.rlim_cur)
        return EFBIG;
    // fallocate itself, not posix_fallocate: where the file system cannot take space ahead, the C
    // library would write the whole stretch instead.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0)
        return 0;
    // EINVAL is folded into EOPNOTSUPP, which leaves callers one value to test for "cannot
    // reserve".
    return errno == EINVAL || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;
}

// Punching a hole requires FALLOC_FL_KEEP_SIZE as well. The result is ignored, since a failure
// only leaves the space allocated.
void PstFile::Release(uint64_t from, uint64_t to)
{
    if (to > from)
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                    static_cast<off_t>(to - from));
}

// The flush has to come first, as fdatasync knows nothing of bytes still held in this object.
bool PstFile::Sync() { return Flush() && ::fdatasync(m_fd) == 0; }

uint64_t PstFile::Size() const
{
    if (m_fd < 0)
        return 0;
    if (!m_fileSize) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return 0;
        m_fileSize = static_cast<uint64_t>(st.st_size);
    }
    return std::max<uint64_t>(*m_fileSize, m_bufferAt + m_buffer.size());
}

// The first error is the one kept, with EIO standing in when a failed flush left errno at 0. An
// interrupted close is not counted as a failure. Calling this again returns 0.
int PstFile::Close()
{
    int error = 0;
    if (m_fd >= 0) {
        if (!Flush())
            error = errno ? errno : EIO;
        // close(2) reports a failed write-back of this descriptor's data; the descriptor is gone either way.
        if (::close(m_fd) != 0 && error == 0 && errno != EINTR)
            error = errno;
    }
    m_fd = -1;
    m_buffer.clear();
    m_fileSize.reset();
    return error;
}

} // namespace pstwriter
