/*
 * Converts FILETIME ticks to whole Unix seconds.
 */
#include "FileTime.h"

namespace filetime {

int64_t ToUnixSeconds(uint64_t ft)
{
    const auto diff = static_cast<int64_t>(ft - kUnixEpoch);
    int64_t q = diff / 10000000;
    // Division truncates toward zero: diff -1 gives 0, lowered to -1.
    if (diff % 10000000 < 0)
        --q;
    return q;
}

} // namespace filetime
