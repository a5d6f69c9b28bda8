#pragma once
// The block CRC of any range of a buffer in constant time.
//
// The block CRC (reflected CRC-32, initial value 0, no final inversion) is linear over GF(2): with
// U(c, bytes) the CRC state c carried over `bytes` and Z(c, n) = U(c, n zero bytes),
//     U(c, A || B) = Z(U(c, A), |B|) ^ U(0, B).
// So with the prefix states P(i) = U(0, bytes[0, i)), the CRC of [begin, end) is
//     P(end) ^ Z(P(begin), end - begin).
// The same holds with P counted from any byte at or before `begin`. CrcPrefix keeps such states at
// every 64th byte; CrcShift applies Z as one carry-less product with a power of x from a table for
// n below 8192 (any block), else one per base-256 digit of n that is not 0, each reduced through the
// byte tables. U itself is Crc32Update (ndb/Crc.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace crc {

// The state `crc` carried over `n` zero bytes: Z(crc, n).
uint32_t CrcShift(uint32_t crc, uint64_t n);

// Prefix CRC states over a span that the caller keeps alive and unchanged.
//
// The states are computed as far as ranges ask for them, from a little before the first range's
// start, in lanes of 32 KiB, eight at a time, each counted from its own first byte: the lanes' steps
// are independent, so they overlap. A range within one lane needs nothing from before it; one that
// spans lanes takes the states at the lanes' starts, which each group of lanes chains on. Where the
// processor multiplies carry-lessly (PCLMUL), a lane folds 128-bit remainders 16 bytes a step and
// keeps every fourth (four lanes' folds in one 512-bit register where it multiplies them so); a
// range folds on from the one kept before each of its ends over the bytes up to it (the last fewer
// than 16 as one more fold of shifted bytes), and a range within one lane moves its start's
// remainder up to its end by two products and reduces the sum to a 32-bit state once. Elsewhere a
// lane keeps the 32-bit states themselves, 16 bytes a step through tables.
class CrcPrefix {
public:
    static constexpr size_t kStride = 64; // bytes between two states kept
    static constexpr size_t kLanes = 8;   // computed together
    static constexpr size_t kLaneBytes = 32 * 1024;

    CrcPrefix() = default;
    explicit CrcPrefix(std::span<const uint8_t> bytes) { Reset(bytes); }

    // Starts over on other bytes; nothing is computed until a range asks for it.
    void Reset(std::span<const uint8_t> bytes);
    size_t size() const { return m_bytes.size(); }

    // The block CRC of bytes [begin, end); begin <= end <= size(). A range that starts more than
    // 64 KiB before the first one asked for is computed from its bytes. The states are kept 64 bytes
    // apart from the first range's start: ranges that start 64-byte aligned with it need no bytes
    // stepped over at their start.
    uint32_t RangeCrc(size_t begin, size_t end);

    // How the states are computed (tests): through tables, as on a processor without PCLMUL, or by
    // folds of one lane at a time, as on one without the wide carry-less multiply; by default the
    // fastest way the processor has.
    enum class Way { Fastest, Folds, Tables };
    void Use(Way way) { m_way = way; }

private:
    static constexpr size_t kLaneSteps = kLaneBytes / kStride;
    static constexpr size_t kLaneSlots = kLaneSteps + 1; // its start, then after each step

    // A lane's state every 64 bytes: a 128-bit remainder (folded) or a 32-bit state in `lo`. Left
    // uninitialised in the room made for them: only states computed are read.
    struct State {
        uint64_t lo;
        uint64_t hi;
    };

    void ComputeLanes(size_t lanes);
    uint32_t LaneState(size_t lane, size_t i) const;
    // Where the remainder of a lane at a byte comes from: the state kept at or below it and the bytes
    // after that state (whole 16-byte pieces, then a tail of fewer).
    struct LanePoint {
        const State* kept = nullptr;
        size_t at = 0, pieces = 0, tail = 0;
    };
    LanePoint PointOf(size_t lane, size_t i) const;
    // Whether the point at byte i can be folded to: a tail's fold reads the 16 bytes that end with it.
    static bool Readable(const LanePoint& p, size_t i) { return p.tail == 0 || i >= 16; }

    std::span<const uint8_t> m_bytes;
    Way m_way = Way::Fastest;
    bool m_started = false;
    bool m_folded = false;
    size_t m_base = 0;                   // the first lane's first byte
    size_t m_lanesDone = 0;
    std::vector<uint32_t> m_laneStarts;  // per lane: the state from m_base at its first byte
    std::unique_ptr<State[]> m_states;   // lane l's slots from l * kLaneSlots
    size_t m_room = 0;
};

} // namespace crc
