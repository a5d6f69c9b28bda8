#pragma once
// The store file: positioned reads and writes on a file descriptor that this object owns.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pstwriter {

class PstFile {
public:
    PstFile() = default;
    ~PstFile();
    PstFile(const PstFile&) = delete;
    PstFile& operator=(const PstFile&) = delete;

    // `create`: a new file, refused when the path exists.
    bool Open(const std::string& path, bool create, std::string& error);
    bool Write(uint64_t offset, std::span<const uint8_t> data);
    bool Read(uint64_t offset, size_t size, std::vector<uint8_t>& out) const;
    bool Resize(uint64_t size);
    bool Sync();
    uint64_t Size() const;
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace pstwriter
