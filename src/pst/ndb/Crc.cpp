// The CRC-32 routine, through ISA-L's reflected CRC-32 (carry-less multiplication where the
// processor has it). ISA-L's gzip CRC inverts on entry and on exit; the state carried here has
// neither, so both inversions are undone around the call.
#include "ndb/Crc.h"

#include <isa-l/crc.h>

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return crc;
    return ~crc32_gzip_refl(~crc, bytes.data(), bytes.size());
}
