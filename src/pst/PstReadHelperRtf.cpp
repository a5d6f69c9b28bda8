// PstReadHelper's compressed-RTF entry points: both scans decode alike (see CompressedRtf.h).
#include <algorithm>

#include "CompressedRtf.h"
#include "PstReadHelper.h"

namespace {

std::string DecodeValue(const std::vector<uint8_t>& compressed, int32_t size)
{
    // The recorded byte count and the bytes kept may disagree: read only what both cover.
    const size_t count = std::min(compressed.size(), static_cast<size_t>(std::max(size, 0)));
    return compressedrtf::Decompress(std::span<const uint8_t>(compressed.data(), count)).text;
}

} // namespace

std::string PstReadHelper::DecompressRtf(const std::vector<uint8_t>& compressed, int32_t size) const
{
    return DecodeValue(compressed, size);
}

std::string PstReadHelper::AdvanceDecompressRtf(const std::vector<uint8_t>& compressed, int32_t size) const
{
    return DecodeValue(compressed, size);
}
