#pragma once
// Little-endian stores into byte vectors: the writer's side of le:: in PstTypes.h.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pstwriter {

using Bytes = std::vector<uint8_t>;

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// An id of 4 or 8 bytes (ANSI or Unicode width).
inline void PutId(uint8_t* p, uint64_t v, size_t width)
{
    if (width == 4)
        Put32(p, static_cast<uint32_t>(v));
    else
        Put64(p, v);
}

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
