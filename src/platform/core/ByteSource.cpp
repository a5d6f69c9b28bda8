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

uint64_t MemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const
{
    if (offset >= m_bytes.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(out.size(), m_bytes.size() - offset);
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}
