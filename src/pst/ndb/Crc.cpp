// The CRC-32 routine, through ISA-L's reflected CRC-32 (carry-less multiplication where the
// processor has it). ISA-L's gzip CRC inverts on entry and on exit; the state carried here has
// neither, so both inversions are undone around the call.
#include "ndb/Crc.h"

#include <isa-l/crc.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
// ISA-L's CRC runs on the 256- and 512-bit registers where the processor has them and returns with
// their upper halves still in use. Until they are cleared, the SSE instructions of the code that
// follows (the sweep's window tests and prefix states, the compilers' own vector code) run at about
// half their speed on such processors.
__attribute__((target("avx"))) void ClearUpperHalves()
{
    _mm256_zeroupper();
}
#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return crc;
    const uint32_t state = ~crc32_gzip_refl(~crc, bytes.data(), bytes.size());
#if defined(__x86_64__)
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        ClearUpperHalves();
#endif
    return state;
}
