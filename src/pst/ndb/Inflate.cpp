// Inflating the zlib-compressed blocks of Unicode files (bytes 0x78 0x9C).
#include "Inflate.h"

#include <algorithm>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "PstReadHelper.h"

namespace ndb {

namespace {

// A block's data is at most a few dozen KiB once inflated; a first try with this much output room
// takes every such block, and only a larger stream is tried again with the whole cap.
constexpr size_t kFirstTryOutput = 128 * 1024;
static_assert(kFirstTryOutput < kMaxInflatedBlock);

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: it is a few KiB of tables, set up once.
libdeflate_decompressor* ThreadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

} // namespace

bool InflateFast(std::span<const uint8_t> in, std::vector<uint8_t>& out)
{
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    if (!decompressor || in.empty())
        return false;
    // The first try goes into a room kept by the thread, the second into one as large as the cap.
    thread_local const std::unique_ptr<uint8_t[]> firstRoom = std::make_unique_for_overwrite<uint8_t[]>(kFirstTryOutput);
    std::unique_ptr<uint8_t[]> largeRoom;
    for (const size_t size : {kFirstTryOutput, kMaxInflatedBlock}) {
        uint8_t* room = firstRoom.get();
        if (size != kFirstTryOutput) {
            largeRoom = std::make_unique_for_overwrite<uint8_t[]>(size);
            room = largeRoom.get();
        }
        size_t consumed = 0, produced = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress_ex(decompressor, in.data(), in.size(), room, size, &consumed, &produced);
        if (rc == LIBDEFLATE_SUCCESS) {
            out.assign(room, room + produced);
            return produced != 0;
        }
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE)
            return false;
    }
    return false; // more than the cap
}

bool InflateWithZlib(std::span<const uint8_t> in, std::vector<uint8_t>& out)
{
    if (in.empty())
        return false;
    // Only the pages zlib writes are touched, so the cap costs address space, not memory.
    auto room = std::make_unique_for_overwrite<uint8_t[]>(kMaxInflatedBlock);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<uint8_t*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = room.get();
    stream.avail_out = static_cast<uInt>(kMaxInflatedBlock);

    // One call with the whole block as input and the whole cap as output: Z_STREAM_END is the only
    // success. Running out of input (a truncated stream) or of output (more than the cap) fails.
    const int rc = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    const int endRc = inflateEnd(&stream);
    if (rc != Z_STREAM_END || endRc != Z_OK || produced == 0 || produced > kMaxInflatedBlock)
        return false;
    out.assign(room.get(), room.get() + produced);
    return true;
}

} // namespace ndb

void PstReadHelper::InflateBlock(std::vector<uint8_t>& buffer, uint32_t cb, uint32_t& inflatedLength) const
{
    const std::span<const uint8_t> in(buffer.data(), std::min<size_t>(cb, buffer.size()));
    std::vector<uint8_t> out;
    if (!ndb::InflateFast(in, out) && !ndb::InflateWithZlib(in, out))
        return;
    inflatedLength = static_cast<uint32_t>(out.size());
    buffer = std::move(out);
}
