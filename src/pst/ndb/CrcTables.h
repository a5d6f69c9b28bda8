#pragma once
// The table steps of the reflected CRC-32 (polynomial 0xEDB88320), for the prefix states of the
// sweep's range CRCs. Only the range CRCs (and the tests, as the reference) include this
// header; everyone else calls Crc32Update.
#include <array>
#include <cstddef>
#include <cstdint>

#include "PstTypes.h"

namespace crc::detail {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// kTables[k][b]: the state that byte b followed by k zero bytes leaves, from state 0 (slicing by
// up to 16). kTables[0] is the byte-wise table (0x00000000, 0x77073096, 0xEE0E612C, ...).
constexpr Tables MakeTables()
{
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (size_t k = 1; k < 16; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    return t;
}

inline constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][2] == 0xEE0E612Cu);

// The state carried over the `k` bytes at `p` (k at most 16) in one slicing step.
inline uint32_t StepBytes(uint32_t c, const uint8_t* p, size_t k)
{
    uint32_t r = k < 4 ? c >> (8 * k) : 0;
    for (size_t j = 0; j < k; ++j) {
        const uint32_t mix = j < 4 ? (c >> (8 * j)) & 0xFFu : 0;
        r ^= kTables[k - 1 - j][(p[j] ^ mix) & 0xFFu];
    }
    return r;
}

// Sixteen bytes in one step: only the first four depend on the state, so the chain from one step to
// the next is short.
inline uint32_t Step16(uint32_t c, const uint8_t* p)
{
    const uint32_t a = c ^ le::U32(p);
    const uint32_t b = le::U32(p + 4), d = le::U32(p + 8), e = le::U32(p + 12);
    const uint32_t rest = kTables[11][b & 0xFFu] ^ kTables[10][(b >> 8) & 0xFFu] ^ kTables[9][(b >> 16) & 0xFFu] ^
                          kTables[8][b >> 24] ^ kTables[7][d & 0xFFu] ^ kTables[6][(d >> 8) & 0xFFu] ^
                          kTables[5][(d >> 16) & 0xFFu] ^ kTables[4][d >> 24] ^ kTables[3][e & 0xFFu] ^
                          kTables[2][(e >> 8) & 0xFFu] ^ kTables[1][(e >> 16) & 0xFFu] ^ kTables[0][e >> 24];
    return kTables[15][a & 0xFFu] ^ kTables[14][(a >> 8) & 0xFFu] ^ kTables[13][(a >> 16) & 0xFFu] ^
           kTables[12][a >> 24] ^ rest;
}

} // namespace crc::detail
