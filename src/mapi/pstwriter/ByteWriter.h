/*
 * Serializes integers and byte runs into a growing vector, lowest byte first whatever the host's
 * byte order, by pushing single bytes or copying a span to the end.
 */
#pragma once
// Little-endian appends to byte vectors; stores at a place are le:: of PstTypes.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PstTypes.h"

namespace pstwriter {

using Bytes = std::vector<uint8_t>;

using le::Put16;
using le::Put32;
using le::Put64;
using le::PutId;

inline void Append16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Every width other than 4 writes eight bytes; with width 4 the upper half of the value is cut
// off.
inline void AppendId(Bytes& b, uint64_t v, size_t width)
{
    if (width == 4)
        Append32(b, static_cast<uint32_t>(v));
    else
        Append64(b, v);
}
inline void AppendBytes(Bytes& b, std::span<const uint8_t> s)
{
    b.insert(b.end(), s.begin(), s.end());
}

} // namespace pstwriter
