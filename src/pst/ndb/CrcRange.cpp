#include "CrcRange.h"

#include <algorithm>
#include <array>

#include "ndb/CrcTables.h"

namespace crc {
namespace {

using detail::Step16;
using detail::StepBytes;

// A linear map of CRC states: column i is the image of bit i.
using Matrix = std::array<uint32_t, 32>;

uint32_t ApplyColumns(const Matrix& m, uint32_t c)
{
    uint32_t r = 0;
    for (size_t i = 0; i < 32; ++i)
        r ^= m[i] & (0u - ((c >> i) & 1u));
    return r;
}

// a after b.
Matrix Compose(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (size_t i = 0; i < 32; ++i)
        out[i] = ApplyColumns(a, b[i]);
    return out;
}

// The same map as one table per 4-bit digit of the state: eight lookups instead of 32 masks.
using NibbleMatrix = std::array<std::array<uint32_t, 16>, 8>;

NibbleMatrix ToNibbles(const Matrix& m)
{
    NibbleMatrix n{};
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t v = 0; v < 16; ++v)
            n[k][v] = ApplyColumns(m, v << (4 * k));
    return n;
}

inline uint32_t Apply(const NibbleMatrix& m, uint32_t c)
{
    uint32_t r = 0;
    for (size_t k = 0; k < 8; ++k)
        r ^= m[k][(c >> (4 * k)) & 0xFu];
    return r;
}

// kLevels x 256 maps: level L, digit d shifts a state over d * 256^L zero bytes.
constexpr size_t kLevels = 4;

std::vector<NibbleMatrix> MakeShiftTable()
{
    std::vector<NibbleMatrix> table;
    table.reserve(kLevels * 256);
    constexpr uint8_t kZero = 0;
    Matrix unit{}; // one zero byte, then 256, 65536, ...
    for (size_t i = 0; i < 32; ++i)
        unit[i] = StepBytes(1u << i, &kZero, 1);
    for (size_t level = 0; level < kLevels; ++level) {
        Matrix power{};
        for (size_t i = 0; i < 32; ++i)
            power[i] = 1u << i;
        for (size_t d = 0; d < 256; ++d) {
            table.push_back(ToNibbles(power));
            power = Compose(unit, power);
        }
        unit = power;
    }
    return table;
}

const NibbleMatrix& ShiftBy(size_t level, size_t digit)
{
    static const std::vector<NibbleMatrix> table = MakeShiftTable();
    return table[level * 256 + digit];
}

// How far past a requested end the prefix states are computed in one go.
constexpr size_t kExtendAhead = 64 * 1024;

} // namespace

uint32_t CrcShift(uint32_t crc, uint64_t n)
{
    constexpr uint64_t kMaxStep = (uint64_t{1} << (8 * kLevels)) - 1;
    while (n > kMaxStep) {
        for (size_t level = 0; level < kLevels; ++level)
            crc = Apply(ShiftBy(level, 255), crc);
        n -= kMaxStep;
    }
    for (size_t level = 0; level < kLevels && n != 0; ++level, n >>= 8)
        if ((n & 0xFFu) != 0)
            crc = Apply(ShiftBy(level, n & 0xFFu), crc);
    return crc;
}

void CrcPrefix::Reset(std::span<const uint8_t> bytes)
{
    m_bytes = bytes;
    m_prefix.clear();
    m_prefix.reserve(bytes.size() / kStride + 1);
    m_prefix.push_back(0);
}

uint32_t CrcPrefix::RangeCrc(size_t begin, size_t end)
{
    if (end / kStride >= m_prefix.size())
        ExtendTo(end);
    return PrefixAt(end) ^ CrcShift(PrefixAt(begin), end - begin);
}

// P(i) from the stored state at or below i and at most 15 more bytes.
uint32_t CrcPrefix::PrefixAt(size_t i) const
{
    const size_t k = i / kStride, rest = i % kStride;
    return rest ? StepBytes(m_prefix[k], m_bytes.data() + k * kStride, rest) : m_prefix[k];
}

void CrcPrefix::ExtendTo(size_t end)
{
    const size_t last = std::min(m_bytes.size(), end + kExtendAhead) / kStride;
    uint32_t c = m_prefix.back();
    for (size_t k = m_prefix.size(); k <= last; ++k) {
        const uint8_t* p = m_bytes.data() + (k - 1) * kStride;
        c = Step16(c, p);
        m_prefix.push_back(c);
    }
}

} // namespace crc
