#pragma once
// A buffer of several megabytes that the system may back with large pages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Bytes (not cleared) aligned to a large page, whose whole large pages are offered to the system
// for large pages where it gives them on request: a buffer that is filled again and again (a
// read-ahead chunk, a cache of file chunks) then costs a few page faults instead of one per 4 KiB,
// and far fewer translation misses when it is read. Without large pages it is an ordinary buffer.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(size_t size); // throws std::bad_alloc

    uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    std::span<uint8_t> span() const { return {m_data.get(), m_size}; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
};
