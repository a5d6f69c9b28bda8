#pragma once
// One interface for every read of mailbox bytes: a file or a memory buffer behind it,
// so parsers and their tests need no files.
#include <cstdint>
#include <span>
#include <vector>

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

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override;
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};
