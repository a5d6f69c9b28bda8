#pragma once
// The one CRC-32 routine of the program: the reflected CRC-32 (polynomial 0xEDB88320) carried from a
// state over bytes. The block and page CRCs of the file format and the ISO CRC-32 of item checksums
// are both this routine with different starting and final values.
#include <cstdint>
#include <span>

// The state `crc` carried over `bytes`, without an initial or final inversion.
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

// The CRC of the file format (blocks, pages, header, named-property hashes): initial value 0, no
// final inversion.
inline uint32_t ComputeCrc32(std::span<const uint8_t> data)
{
    return Crc32Update(0, data);
}
inline uint32_t ComputeCrc32(const uint8_t* data, uint32_t length)
{
    return data ? Crc32Update(0, {data, length}) : 0;
}

// The ISO CRC-32 (zlib's crc32: initial and final inversion), continued from the CRC of the bytes
// before when `previous` is given.
inline uint32_t ComputeIsoCrc32(std::span<const uint8_t> data, uint32_t previous = 0)
{
    return ~Crc32Update(~previous, data);
}
