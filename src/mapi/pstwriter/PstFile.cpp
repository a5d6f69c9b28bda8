#include "PstFile.h"

#include "LowFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pstwriter {

PstFile::~PstFile() { Close(); }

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

bool PstFile::Write(uint64_t offset, std::span<const uint8_t> data)
{
    return lowio::WriteAt(m_fd, offset, data);
}

bool PstFile::Read(uint64_t offset, size_t size, std::vector<uint8_t>& out) const
{
    out.assign(size, 0);
    return lowio::ReadAt(m_fd, offset, out) == size;
}

bool PstFile::Resize(uint64_t size) { return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

bool PstFile::Sync() { return ::fdatasync(m_fd) == 0; }

uint64_t PstFile::Size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

void PstFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace pstwriter
