#pragma once
// The store file: positioned reads and writes on a file descriptor that this object owns. Writes go
// through one buffer: a write that continues the buffered stretch (or falls inside it) joins it, so a
// store written from its tail reaches the file in large sequential writes; any other write goes to
// the file at once. Reads see what is buffered. Flush (also run by Sync, Resize and Close) writes the
// buffer out; until then a failed write of buffered bytes is not known.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pstwriter {

class PstFile {
public:
    static constexpr size_t kBufferBytes = 1 << 20;

    PstFile() = default;
    ~PstFile();
    PstFile(const PstFile&) = delete;
    PstFile& operator=(const PstFile&) = delete;

    // `create`: a new file, refused when the path exists.
    bool Open(const std::string& path, bool create, std::string& error);
    bool Write(uint64_t offset, std::span<const uint8_t> data);
    // Writes to the file at once and leaves the buffer as it is (unless the two meet): for what is
    // written ahead of the tail, such as the map pages of a new section.
    bool WriteAside(uint64_t offset, std::span<const uint8_t> data);
    bool Read(uint64_t offset, size_t size, std::vector<uint8_t>& out) const;
    bool Resize(uint64_t size);
    // Takes the disk space of [from, to) now, whatever the file's size (which stays), so that writes
    // there cannot fail for want of space; a stretch past the process's file-size limit is refused.
    // 0 when done, else the system's error (EOPNOTSUPP where the file system cannot take space ahead).
    int Reserve(uint64_t from, uint64_t to);
    // Gives back the disk space of [from, to) past the file's end (space reserved and not used).
    void Release(uint64_t from, uint64_t to);
    bool Flush();
    bool Sync();
    // The size of the file with what is buffered.
    uint64_t Size() const;
    // Writes out the buffer and closes the file: 0, or the errno of the first step that failed (the
    // descriptor is let go in any case).
    int Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The system calls that wrote (tests and benchmarks).
    uint64_t Writes() const { return m_nWrites; }

private:
    bool WriteThrough(uint64_t offset, std::span<const uint8_t> data);

    int m_fd = -1;
    std::vector<uint8_t> m_buffer; // bytes for [m_bufferAt, m_bufferAt + m_buffer.size())
    uint64_t m_bufferAt = 0;
    uint64_t m_nWrites = 0;
    // The file's own size, looked up once and then kept by this file's writes (a store asks after
    // every item); unknown again after a failed write.
    mutable std::optional<uint64_t> m_fileSize;
};

} // namespace pstwriter
