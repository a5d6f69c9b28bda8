#pragma once
// What the CRC tests compare against: zlib's CRC-32 and reproducible random bytes.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <zlib.h>

namespace crcref {

// The block CRC is zlib's CRC-32 without its initial and final inversion.
inline uint32_t ZlibOracle(const uint8_t* data, size_t length)
{
    return ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, data, static_cast<uInt>(length)));
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

} // namespace crcref
