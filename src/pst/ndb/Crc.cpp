// The CRC-32 routine, sixteen bytes a step through the slicing tables.
#include "ndb/Crc.h"

#include "ndb/CrcTables.h"

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= 16; left -= 16, p += 16)
        crc = crc::detail::Step16(crc, p);
    return left ? crc::detail::StepBytes(crc, p, left) : crc;
}
