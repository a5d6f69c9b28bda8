#pragma once
// The block CRC of any range of a buffer in constant time.
//
// The block CRC (reflected CRC-32, initial value 0, no final inversion) is linear over GF(2): with
// U(c, bytes) the CRC state c carried over `bytes` and Z(c, n) = U(c, n zero bytes),
//     U(c, A || B) = Z(U(c, A), |B|) ^ U(0, B).
// So with the prefix states P(i) = U(0, bytes[0, i)), the CRC of [begin, end) is
//     P(end) ^ Z(P(begin), end - begin).
// CrcPrefix keeps P at every 16th byte, computed once as far as asked for; CrcShift applies Z as a
// product of at most four 32x32 bit matrices (one per base-256 digit of n). U itself is
// Crc32Update (ndb/Crc.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crc {

// The state `crc` carried over `n` zero bytes: Z(crc, n).
uint32_t CrcShift(uint32_t crc, uint64_t n);

// Prefix CRC states over a span that the caller keeps alive and unchanged.
class CrcPrefix {
public:
    static constexpr size_t kStride = 16;

    CrcPrefix() = default;
    explicit CrcPrefix(std::span<const uint8_t> bytes) { Reset(bytes); }

    // Starts over on other bytes; nothing is computed until a range asks for it.
    void Reset(std::span<const uint8_t> bytes);
    size_t size() const { return m_bytes.size(); }

    // The block CRC of bytes [begin, end); begin <= end <= size(). Computes the prefix states up to
    // `end` (and a stretch beyond) when they are not there yet.
    uint32_t RangeCrc(size_t begin, size_t end);

private:
    uint32_t PrefixAt(size_t i) const;
    void ExtendTo(size_t end);

    std::span<const uint8_t> m_bytes;
    std::vector<uint32_t> m_prefix; // m_prefix[k] = P(16 k); as many as computed so far
};

} // namespace crc
