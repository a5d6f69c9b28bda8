#pragma once
// The bytes of one DBX file: held in memory while a file is built whole (Folders.dbx), or read and
// written in place through a descriptor (a folder's message file, which only grows at its end).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dbx {

class Image {
public:
    virtual ~Image() = default;
    virtual uint64_t Size() const = 0;
    // False when the range is not inside the image (nothing is read) or the read fails.
    virtual bool Read(uint64_t offset, std::span<uint8_t> out) const = 0;
    // Writes at `offset`, growing the image when the range passes its end; false on failure.
    virtual bool Write(uint64_t offset, std::span<const uint8_t> bytes) = 0;

    // Little-endian values; 0 when the range is outside the image.
    uint32_t ReadU32(uint64_t offset) const;
    bool WriteU32(uint64_t offset, uint32_t value);
};

class MemoryImage : public Image {
public:
    MemoryImage() = default;
    explicit MemoryImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool Read(uint64_t offset, std::span<uint8_t> out) const override;
    bool Write(uint64_t offset, std::span<const uint8_t> bytes) override;
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// A file opened through a descriptor that the image owns. Between Begin and Finish the writes are
// one change: the bytes they overwrite are kept, so that a change that fails part way (Undo) leaves
// the file as it was before Begin.
class FileImage : public Image {
public:
    enum class Mode { Read, ReadWrite };
    FileImage(const std::string& path, Mode mode);
    ~FileImage() override;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, std::span<uint8_t> out) const override;
    bool Write(uint64_t offset, std::span<const uint8_t> bytes) override;
    // The errno of the last read or write that failed (0 when none did).
    int Error() const { return m_error; }

    void Begin();
    // Ends the change: the file is closed, and a close that reports a failed write-back undoes it.
    // False (Error says why) when the change is not in the file.
    bool Finish();
    // Puts back what the change overwrote and cuts off what it appended; false when even that fails.
    bool Undo();

private:
    struct Overwritten {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    int m_fd = -1;
    uint64_t m_size = 0;
    int m_error = 0;
    std::string m_path;
    bool m_inChange = false;
    uint64_t m_sizeBefore = 0;
    std::vector<Overwritten> m_overwritten;
};

// Writes `bytes` to a temporary file beside `path` and renames it over `path`; false on failure (the
// old file, when there was one, is left as it was; errno says why).
bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes);

} // namespace dbx
