#include "CrcRange.h"

#include <algorithm>
#include <array>

#include "PstTypes.h"

namespace crc {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// kTables[k][b]: the state that byte b followed by k zero bytes leaves, from state 0 (slicing by
// up to 16).
constexpr Tables MakeTables()
{
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (size_t k = 1; k < 16; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    return t;
}

constexpr Tables kTables = MakeTables();

// The state carried over the `k` bytes at `p` (k at most 16) in one slicing step.
inline uint32_t StepBytes(uint32_t c, const uint8_t* p, size_t k)
{
    uint32_t r = k < 4 ? c >> (8 * k) : 0;
    for (size_t j = 0; j < k; ++j) {
        const uint32_t mix = j < 4 ? (c >> (8 * j)) & 0xFFu : 0;
        r ^= kTables[k - 1 - j][(p[j] ^ mix) & 0xFFu];
    }
    return r;
}

// Sixteen bytes in one step: only the first four depend on the state, so the chain from one step to
// the next is short.
inline uint32_t Step16(uint32_t c, const uint8_t* p)
{
    const uint32_t a = c ^ le::U32(p);
    const uint32_t b = le::U32(p + 4), d = le::U32(p + 8), e = le::U32(p + 12);
    const uint32_t rest = kTables[11][b & 0xFFu] ^ kTables[10][(b >> 8) & 0xFFu] ^ kTables[9][(b >> 16) & 0xFFu] ^
                          kTables[8][b >> 24] ^ kTables[7][d & 0xFFu] ^ kTables[6][(d >> 8) & 0xFFu] ^
                          kTables[5][(d >> 16) & 0xFFu] ^ kTables[4][d >> 24] ^ kTables[3][e & 0xFFu] ^
                          kTables[2][(e >> 8) & 0xFFu] ^ kTables[1][(e >> 16) & 0xFFu] ^ kTables[0][e >> 24];
    return kTables[15][a & 0xFFu] ^ kTables[14][(a >> 8) & 0xFFu] ^ kTables[13][(a >> 16) & 0xFFu] ^
           kTables[12][a >> 24] ^ rest;
}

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

uint32_t CrcUpdate(uint32_t crc, std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    for (; left >= 16; left -= 16, p += 16)
        crc = Step16(crc, p);
    return left ? StepBytes(crc, p, left) : crc;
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
