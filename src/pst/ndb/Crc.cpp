// The block CRC of the file format: reflected CRC-32 with the polynomial 0xEDB88320, initial value
// 0 and no final inversion, computed with the slicing-by-8 tables.
#include <array>
#include <cstdint>

#include "PstReadHelper.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// kTables[0] is the byte-wise table (0x00000000, 0x77073096, 0xEE0E612C, ...); kTables[k][b] is the
// CRC of byte b followed by k zero bytes.
constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        t[0][b] = crc;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][2] == 0xEE0E612Cu);

inline uint32_t Step(uint32_t crc, uint8_t byte)
{
    return kTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

} // namespace

uint32_t ComputeCrc32(const uint8_t* data, uint32_t length)
{
    uint32_t crc = 0;
    if (!data || length == 0)
        return crc;
    const uint8_t* p = data;
    uint32_t left = length;

    // Byte-wise up to a 4-byte boundary, then eight bytes at a time.
    if (left >= 4) {
        while ((reinterpret_cast<uintptr_t>(p) & 3u) != 0 && left > 0) {
            crc = Step(crc, *p++);
            --left;
        }
    }
    while (left >= 8) {
        const uint32_t lo = crc ^ le::U32(p);
        const uint32_t hi = le::U32(p + 4);
        crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFFu] ^ kTables[2][(hi >> 8) & 0xFFu] ^
              kTables[1][(hi >> 16) & 0xFFu] ^ kTables[0][hi >> 24];
        p += 8;
        left -= 8;
    }
    while (left > 0) {
        crc = Step(crc, *p++);
        --left;
    }
    return crc;
}
