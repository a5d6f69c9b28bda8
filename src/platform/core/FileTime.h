#pragma once
// FILETIME: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, kept raw.
#include <cstdint>

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

namespace filetime {

constexpr uint64_t ToUInt64(FILETIME ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME FromUInt64(uint64_t v)
{
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpoch = 116444736000000000ULL;

// Seconds since 1970, rounded toward minus infinity; the difference is taken modulo 2^64 and read
// as signed, so every input has a result.
int64_t ToUnixSeconds(uint64_t ft);

} // namespace filetime
