/*
 * Gives byte images one bounds-checked way to read and write, with 32-bit values assembled from
 * single bytes on top. The memory variant works on a vector; the file variant works on a
 * descriptor and tracks the file size itself as writes extend it. After Begin, each write first
 * saves the old bytes it covers, so that Undo can restore them; Finish closes the descriptor and
 * then drops the saved bytes. ReplaceFile stands apart and swaps in a whole file by rename.
 */
#include "DbxImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "LowFile.h"

namespace dbx {

uint32_t Image::ReadU32(uint64_t offset) const
{
    std::array<uint8_t, 4> b{};
    if (!Read(offset, b))
        return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool Image::WriteU32(uint64_t offset, uint32_t value)
{
    const std::array<uint8_t, 4> b{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return Write(offset, b);
}

bool MemoryImage::Read(uint64_t offset, std::span<uint8_t> out) const
{
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset)
        return false;
    std::copy_n(m_bytes.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

bool MemoryImage::Write(uint64_t offset, std::span<const uint8_t> bytes)
{
    if (offset + bytes.size() > m_bytes.size())
        m_bytes.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<ptrdiff_t>(offset));
    return true;
}

FileImage::FileImage(const std::string& path, Mode mode) : m_path(path)
{
    m_fd = ::open(path.c_str(), (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
    struct stat st {};
    // A directory can be opened for reading, so anything but a regular file is closed again and
    // the image counts as not open.
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_size = static_cast<uint64_t>(st.st_size);
}

FileImage::~FileImage()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileImage::Read(uint64_t offset, std::span<uint8_t> out) const
{
    if (m_fd < 0 || offset > m_size || out.size() > m_size - offset)
        return false;
    return lowio::ReadAt(m_fd, offset, out) == out.size();
}

bool FileImage::Write(uint64_t offset, std::span<const uint8_t> bytes)
{
    if (m_fd < 0)
        return false;
    // Within a change, the bytes of the file as it was before the change that this write covers are
    // kept first (only the stretch below its old end: what lies past it goes with the cut).
    if (m_inChange && offset < m_sizeBefore) {
        // With an old size of 1000, a write of 100 bytes at 950 keeps 50 bytes. They are stored
        // before the write starts, so even a half-done write can be undone.
        Overwritten kept{offset, std::vector<uint8_t>(std::min<uint64_t>(bytes.size(), m_sizeBefore - offset))};
        if (lowio::ReadAt(m_fd, offset, kept.bytes) != kept.bytes.size()) {
            m_error = errno ? errno : EIO;
            return false;
        }
        m_overwritten.push_back(std::move(kept));
    }
    if (!lowio::WriteAt(m_fd, offset, bytes)) {
        m_error = errno ? errno : EIO;
        return false;
    }
    m_size = std::max(m_size, offset + bytes.size());
    return true;
}

void FileImage::Begin()
{
    m_inChange = true;
    m_sizeBefore = m_size;
    m_overwritten.clear();
}

bool FileImage::Undo()
{
    if (!m_inChange)
        return true;
    m_inChange = false;
    // Finish has already closed the descriptor when it calls this, so the file is opened again by
    // its path.
    if (m_fd < 0)
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = m_fd >= 0;
    // Newest first: where two writes hit the same byte, the oldest copy goes in last and brings
    // back the value from before Begin.
    for (auto it = m_overwritten.rbegin(); ok && it != m_overwritten.rend(); ++it)
        ok = lowio::WriteAt(m_fd, it->offset, it->bytes);
    ok = ok && ::ftruncate(m_fd, static_cast<off_t>(m_sizeBefore)) == 0;
    m_overwritten.clear();
    if (ok)
        m_size = m_sizeBefore;
    return ok;
}

bool FileImage::Finish()
{
    if (m_fd >= 0 && ::close(m_fd) != 0 && errno != EINTR) {
        m_error = errno;
        m_fd = -1;
        Undo(); // the change may not be in the file: it goes whole
        return false;
    }
    m_fd = -1;
    m_inChange = false;
    m_overwritten.clear();
    return true;
}

bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes)
{
    std::string pattern = path + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    int error = 0;
    // The data is synced before the rename, so the final name is not given to contents still
    // waiting to reach the disk. mkostemp creates the file for its owner alone, hence the fchmod.
    if (!lowio::WriteAt(fd, 0, bytes) || ::fchmod(fd, 0644) != 0 || ::fdatasync(fd) != 0)
        error = errno ? errno : EIO;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && std::rename(pattern.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0)
        return true;
    ::unlink(pattern.c_str());
    errno = error;
    return false;
}

} // namespace dbx
