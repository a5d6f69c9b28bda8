// Inflating the zlib-compressed blocks of Unicode files (bytes 0x78 0x9C).
#include <algorithm>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "PstReadHelper.h"

namespace {

// The most a single block may inflate to; a stream that needs more fails.
constexpr size_t kMaxInflatedBlock = 0xA00000; // 10 MiB

} // namespace

void PstReadHelper::InflateBlock(std::vector<uint8_t>& buffer, uint32_t cb, uint32_t& inflatedLength) const
{
    const size_t inputSize = std::min<size_t>(cb, buffer.size());
    if (inputSize == 0)
        return;

    // Only the pages zlib writes are touched, so the cap costs address space, not memory.
    auto out = std::make_unique_for_overwrite<uint8_t[]>(kMaxInflatedBlock);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return;
    stream.next_in = buffer.data();
    stream.avail_in = static_cast<uInt>(inputSize);
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kMaxInflatedBlock);

    // One call with the whole block as input and the whole cap as output: Z_STREAM_END is the only
    // success. Running out of input (a truncated stream) or of output (more than the cap) fails.
    const int rc = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    const int endRc = inflateEnd(&stream);
    if (rc != Z_STREAM_END || endRc != Z_OK || produced == 0 || produced > kMaxInflatedBlock)
        return;

    buffer.assign(out.get(), out.get() + produced);
    inflatedLength = static_cast<uint32_t>(produced);
}
