#include "CrcRange.h"

#include <algorithm>
#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "LargeBuffer.h"
#include "ndb/Crc.h"
#include "ndb/CrcTables.h"

namespace crc {
namespace {

using detail::Step16;
using detail::StepBytes;

// The reflected residue of x^e modulo the polynomial, as a 32-bit state: bit i stands for x^(31-i).
constexpr uint32_t PowerOfX(unsigned e)
{
    uint32_t c = 0x80000000u; // x^0
    for (unsigned i = 0; i < e; ++i)
        c = (c & 1u) ? (c >> 1) ^ detail::kPolynomial : c >> 1;
    return c;
}

// A 64-bit value whose bit i stands for x^(63-i), reduced modulo the polynomial: its lower half is
// the part from x^32 up, that is that half as a state carried over four zero bytes.
constexpr uint32_t Reduce64(uint64_t v)
{
    using detail::kTables;
    const auto lo = static_cast<uint32_t>(v);
    return static_cast<uint32_t>(v >> 32) ^ kTables[3][lo & 0xFFu] ^ kTables[2][(lo >> 8) & 0xFFu] ^
           kTables[1][(lo >> 16) & 0xFFu] ^ kTables[0][lo >> 24];
}

// The carry-less product of two states: bit k of it stands for x^(62-k), the product times x.
constexpr uint64_t SoftProduct(uint32_t a, uint32_t b)
{
    uint64_t r = 0;
    for (unsigned i = 0; i < 32; ++i)
        r ^= (uint64_t{a} << i) & (0 - static_cast<uint64_t>((b >> i) & 1u));
    return r;
}

// kLevels x 256 powers: level L, digit d holds x^(8 d 256^L - 1) modulo the polynomial, so that its
// product with a state (times x) shifts that state over d 256^L zero bytes.
constexpr size_t kLevels = 8;
using ShiftPowers = std::array<std::array<uint32_t, 256>, kLevels>;

constexpr ShiftPowers MakeShiftPowers()
{
    ShiftPowers t{};
    uint32_t one = PowerOfX(7); // one zero byte, then 256, 65536, ...
    for (size_t level = 0; level < kLevels; ++level) {
        t[level][1] = one;
        for (size_t d = 2; d < 256; ++d)
            t[level][d] = Reduce64(SoftProduct(t[level][d - 1], one));
        one = Reduce64(SoftProduct(t[level][255], one));
    }
    return t;
}

constexpr ShiftPowers kShiftPowers = MakeShiftPowers();

// x^(8 n - 1) modulo the polynomial for every n below kShortShifts (n = 0 unused): a shift over fewer
// bytes than a block holds is one product.
constexpr size_t kShortShifts = 8192;
using ShortShiftPowers = std::array<uint32_t, kShortShifts>;

constexpr ShortShiftPowers MakeShortShiftPowers()
{
    ShortShiftPowers t{};
    t[1] = PowerOfX(7);
    for (size_t n = 2; n < kShortShifts; ++n) {
        uint32_t c = t[n - 1];
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ detail::kPolynomial : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr ShortShiftPowers kShortShiftPowers = MakeShortShiftPowers();
static_assert(kShortShiftPowers[256] == kShiftPowers[1][1] && kShortShiftPowers[255] == kShiftPowers[0][255]);

#if defined(__x86_64__)
// The state times a power from the tables above.
__attribute__((target("pclmul"))) inline uint32_t TimesPower(uint32_t crc, uint32_t power)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(crc)),
                                                 _mm_cvtsi32_si128(static_cast<int>(power)), 0x00);
    return Reduce64(static_cast<uint64_t>(_mm_cvtsi128_si64(product)));
}

// CrcShift through the processor's carry-less multiply.
__attribute__((target("pclmul"))) uint32_t ShiftMultiplying(uint32_t crc, uint64_t n)
{
    if (n < kShortShifts)
        return n == 0 ? crc : TimesPower(crc, kShortShiftPowers[n]);
    for (size_t level = 0; n != 0; ++level, n >>= 8)
        if ((n & 0xFFu) != 0)
            crc = TimesPower(crc, kShiftPowers[level][n & 0xFFu]);
    return crc;
}
#endif

// How far before the first range asked for the states begin.
constexpr size_t kComputeBehind = 64 * 1024;

// One lane to compute: `steps` steps of 64 bytes from `bytes`; states[0] is its start, states[t + 1]
// the state after step t.
template <class State>
struct LaneWork {
    const uint8_t* bytes = nullptr;
    State* states = nullptr;
    size_t steps = 0;
};
template <class State>
using LaneGroup = std::array<LaneWork<State>, CrcPrefix::kLanes>;

// Each lane's 32-bit states through tables.
template <class State>
void TableLanes(const LaneGroup<State>& lanes)
{
    for (const LaneWork<State>& lane : lanes) {
        uint32_t c = 0;
        lane.states[0] = {};
        for (size_t t = 0; t < lane.steps; ++t) {
            const uint8_t* p = lane.bytes + t * CrcPrefix::kStride;
            c = Step16(Step16(Step16(Step16(c, p), p + 16), p + 32), p + 48);
            lane.states[t + 1] = {c, 0};
        }
    }
}

#if defined(__x86_64__)
// One fold of a lane: R x^128 + the 16 bytes at `p`. Bit i of a register stands for x^(127 - i)
// (the first byte's lowest bit is the highest power), so R is L x^64 + H with L and H its 64-bit
// halves; L x^192 + H x^128 comes below x^96 from two carry-less products with x^191 and x^127
// modulo the polynomial (a product of two such halves comes out multiplied by x once more).
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i r, __m128i k, __m128i d)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11)), d);
}

__attribute__((target("pclmul"))) inline __m128i Fold(__m128i r, __m128i k, const uint8_t* p)
{
    return Fold(r, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The constants of Fold: x^191 and x^127 modulo the polynomial.
__attribute__((target("pclmul"))) inline __m128i FoldConstants()
{
    constexpr uint64_t kLowTimes = uint64_t{PowerOfX(191)} << 32, kHighTimes = uint64_t{PowerOfX(127)} << 32;
    return _mm_set_epi64x(static_cast<int64_t>(kHighTimes), static_cast<int64_t>(kLowTimes));
}

// Four folds, over the 64 bytes at `p`, the remainder stored at `state`.
__attribute__((target("pclmul"))) inline __m128i FoldStep(__m128i r, __m128i k, const uint8_t* p, void* state)
{
    r = Fold(Fold(Fold(Fold(r, k, p), k, p + 16), k, p + 32), k, p + 48);
    _mm_storeu_si128(static_cast<__m128i*>(state), r);
    return r;
}

// The start of a group: each lane's state 0 (nothing folded yet); returns the steps that every lane
// of the group has.
template <class State>
size_t StartLanes(const LaneGroup<State>& lanes)
{
    size_t together = lanes[0].steps;
    for (const LaneWork<State>& lane : lanes) {
        lane.states[0] = {};
        together = std::min(together, lane.steps);
    }
    return together;
}

// The longer lanes' steps after the first `together`, on from the remainder stored last.
template <class State>
__attribute__((target("pclmul"))) void FoldRest(const LaneGroup<State>& lanes, size_t together)
{
    const __m128i k = FoldConstants();
    for (const LaneWork<State>& lane : lanes) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&lane.states[together]));
        for (size_t t = together; t < lane.steps; ++t)
            r = FoldStep(r, k, lane.bytes + t * CrcPrefix::kStride, &lane.states[t + 1]);
    }
}

// Each lane's 128-bit remainders R(t), congruent to its first 64 t bytes read as a polynomial (state
// t is R(t) carried over 16 bytes from 0: FoldedState). The lanes are interleaved so that their
// products overlap. False where the processor has no carry-less multiply.
template <class State>
__attribute__((target("pclmul"))) bool FoldLanes(const LaneGroup<State>& lanes)
{
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    if (!supported)
        return false;
    static_assert(sizeof(State) == 16);
    constexpr size_t kLanes = CrcPrefix::kLanes;
    const __m128i k = FoldConstants();
    const size_t together = StartLanes(lanes);
    __m128i r[kLanes];
    for (__m128i& lane : r)
        lane = _mm_setzero_si128();
    for (size_t t = 0; t < together; ++t) {
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j)
            r[j] = FoldStep(r[j], k, lanes[j].bytes + t * CrcPrefix::kStride, &lanes[j].states[t + 1]);
    }
    FoldRest(lanes, together);
    return true;
}

#define QUORVAN_WIDE_FOLDS __attribute__((target("pclmul,avx512f,avx512vl,vpclmulqdq")))

// The 16 bytes at `at` of lanes q .. q + 3 of the group, one lane a 128-bit quarter.
template <class State>
QUORVAN_WIDE_FOLDS inline __m512i WidePieces(const LaneGroup<State>& lanes, size_t q, size_t at)
{
    const auto piece = [&](size_t j) { return reinterpret_cast<const __m128i*>(lanes[q + j].bytes + at); };
    __m512i data = _mm512_castsi128_si512(_mm_loadu_si128(piece(0)));
    data = _mm512_inserti32x4(data, _mm_loadu_si128(piece(1)), 1);
    data = _mm512_inserti32x4(data, _mm_loadu_si128(piece(2)), 2);
    return _mm512_inserti32x4(data, _mm_loadu_si128(piece(3)), 3);
}

// Fold for four lanes at once.
QUORVAN_WIDE_FOLDS inline __m512i WideFold(__m512i r, __m512i k, __m512i data)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(r, k, 0x00), _mm512_clmulepi64_epi128(r, k, 0x11),
                                     data, 0x96); // the three xor-ed
}

// Stores the four lanes' remainders as state t of lanes q .. q + 3. (The masked form of extract: the
// plain one warns in GCC 12.)
template <class State>
QUORVAN_WIDE_FOLDS inline void WideStore(const LaneGroup<State>& lanes, size_t q, size_t t, __m512i r)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[q].states[t]), _mm512_maskz_extracti32x4_epi32(0xF, r, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[q + 1].states[t]), _mm512_maskz_extracti32x4_epi32(0xF, r, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[q + 2].states[t]), _mm512_maskz_extracti32x4_epi32(0xF, r, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[q + 3].states[t]), _mm512_maskz_extracti32x4_epi32(0xF, r, 3));
}

// FoldLanes with four lanes' remainders in one 512-bit register, each fold of the four one pair of
// wide carry-less products, two such registers side by side. False where the processor has no wide
// carry-less multiply.
template <class State>
QUORVAN_WIDE_FOLDS bool FoldLanesWide(const LaneGroup<State>& lanes)
{
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                                  __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                  __builtin_cpu_supports("vpclmulqdq");
    if (!supported)
        return false;
    static_assert(sizeof(State) == 16 && CrcPrefix::kLanes == 8);
    const __m512i k = _mm512_maskz_broadcast_i32x4(0xFFFF, FoldConstants());
    const size_t together = StartLanes(lanes);
    __m512i low = _mm512_setzero_si512(), high = low; // lanes 0-3 and 4-7
    for (size_t t = 0; t < together; ++t) {
        for (size_t f = 0; f < CrcPrefix::kStride; f += 16) {
            low = WideFold(low, k, WidePieces(lanes, 0, t * CrcPrefix::kStride + f));
            high = WideFold(high, k, WidePieces(lanes, 4, t * CrcPrefix::kStride + f));
        }
        WideStore(lanes, 0, t + 1, low);
        WideStore(lanes, 4, t + 1, high);
    }
    // The registers' upper halves cleared (the compiler leaves them in use here): until they are,
    // the SSE code that follows runs at about half its speed on some processors.
    _mm256_zeroupper();
    FoldRest(lanes, together);
    return true;
}
#undef QUORVAN_WIDE_FOLDS

// The state that a remainder R = L x^64 + H leaves: R x^32 = L x^96 + H x^32 modulo the
// polynomial. One product brings L x^96 below x^96; what is left above x^64 (32 bits, t) and below
// it (64 bits, v) is reduced through the tables: t x^64 and the upper half of v carried over zeros.
template <class State>
__attribute__((target("pclmul"))) inline uint32_t FoldedState(const State& s)
{
    constexpr uint64_t kTimes96 = uint64_t{PowerOfX(95)} << 32;
    const __m128i r = _mm_set_epi64x(static_cast<int64_t>(s.hi), static_cast<int64_t>(s.lo));
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(r, _mm_cvtsi64_si128(static_cast<int64_t>(kTimes96)), 0x00),
                                    _mm_slli_si128(_mm_srli_si128(r, 8), 4));
    const auto t = static_cast<uint32_t>(static_cast<uint64_t>(_mm_cvtsi128_si64(u)) >> 32);
    const auto v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(u, 8)));
    const auto v1 = static_cast<uint32_t>(v);
    using detail::kTables;
    return static_cast<uint32_t>(v >> 32) ^ kTables[7][t & 0xFFu] ^ kTables[6][(t >> 8) & 0xFFu] ^
           kTables[5][(t >> 16) & 0xFFu] ^ kTables[4][t >> 24] ^ kTables[3][v1 & 0xFFu] ^
           kTables[2][(v1 >> 8) & 0xFFu] ^ kTables[1][(v1 >> 16) & 0xFFu] ^ kTables[0][v1 >> 24];
}

// Byte selectors for a remainder carried over fewer than 16 bytes: read 16 bytes from offset n, the
// first selects the n bytes that move above x^128 (placed last), the second from 16 + n the 16 - n
// that stay (placed first); 0x80 selects a zero byte.
constexpr std::array<uint8_t, 48> kPartialSelect = [] {
    std::array<uint8_t, 48> t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = i >= 16 && i < 32 ? static_cast<uint8_t>(i - 16) : uint8_t{0x80};
    return t;
}();

// The remainder `s` folded on over `pieces` more 16 bytes from `p` and then over the `tail` bytes
// (below 16) after them. With a tail, the 16 bytes that end where it ends are readable. The tail is
// one more fold: R x^(8 tail) + T is split at x^128 by shifting R's bytes.
template <class State>
__attribute__((target("pclmul,ssse3"))) inline State FoldedOn(const State& s, const uint8_t* p, size_t pieces,
                                                               size_t tail)
{
    const __m128i k = FoldConstants();
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s));
    for (size_t i = 0; i < pieces; ++i)
        r = Fold(r, k, p + 16 * i);
    if (tail != 0) {
        const uint8_t* end = p + 16 * pieces + tail;
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPartialSelect.data() + tail));
        const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPartialSelect.data() + 16 + tail));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const __m128i keepR = _mm_cmpgt_epi8(_mm_setzero_si128(), above); // the 16 - tail bytes before the tail
        const __m128i d = _mm_or_si128(_mm_shuffle_epi8(r, below), _mm_andnot_si128(keepR, last));
        r = Fold(_mm_shuffle_epi8(r, above), k, d);
    }
    State folded;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&folded), r);
    return folded;
}

// The block CRC of the n bytes between two remainders of one lane (n + 8 below kShortShifts):
// FoldedState(R(end) + R(begin) x^(8 n)). With R(begin) = L x^64 + H, the product comes below x^96
// from two carry-less products, with x^(8 n + 64) and x^(8 n) (each one power lower, as in Fold).
template <class State>
__attribute__((target("pclmul"))) inline uint32_t FoldedRangeState(const State& begin, const State& end, size_t n)
{
    const __m128i k = _mm_set_epi64x(static_cast<int64_t>(uint64_t{kShortShiftPowers[n]} << 32),
                                     static_cast<int64_t>(uint64_t{kShortShiftPowers[n + 8]} << 32));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&begin));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&end));
    const __m128i moved = _mm_xor_si128(_mm_clmulepi64_si128(b, k, 0x00), _mm_clmulepi64_si128(b, k, 0x11));
    State r;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r), _mm_xor_si128(e, moved));
    return FoldedState(r);
}

#define QUORVAN_WIDE_TAILS __attribute__((target("pclmul,avx512f,avx512bw,avx512vl")))

// The remainder `r` carried over `n` zero bytes (1 <= n, n + 8 below kShortShifts), as in
// FoldedRangeState: two carry-less products with x^(8 n + 64) and x^(8 n), each one power lower.
QUORVAN_WIDE_TAILS inline __m128i ShiftedOver(__m128i r, size_t n)
{
    const __m128i k = _mm_set_epi64x(static_cast<int64_t>(uint64_t{kShortShiftPowers[n]} << 32),
                                     static_cast<int64_t>(uint64_t{kShortShiftPowers[n + 8]} << 32));
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11));
}

// FoldedOn for the `n` bytes (below 64) that end at `end`, without a branch on how many there are:
// they are read as the last n of the 64 bytes that end there (a masked read, the bytes before taken
// as zeros and never touched, so they need not be readable), whose four 16-byte pieces are carried to
// their places independently, and added to `s` carried over n bytes.
template <class State>
QUORVAN_WIDE_TAILS inline State FoldedOnWide(const State& s, const uint8_t* end, size_t n)
{
    const auto from = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(end) - 64);
    const __m512i data = _mm512_maskz_loadu_epi8(~uint64_t{0} << (64 - n), from);
    const __m128i p0 = _mm512_maskz_extracti32x4_epi32(0xF, data, 0), p1 = _mm512_maskz_extracti32x4_epi32(0xF, data, 1);
    const __m128i p2 = _mm512_maskz_extracti32x4_epi32(0xF, data, 2), p3 = _mm512_maskz_extracti32x4_epi32(0xF, data, 3);
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s));
    const __m128i pieces = _mm_xor_si128(_mm_xor_si128(ShiftedOver(p0, 48), ShiftedOver(p1, 32)),
                                         _mm_xor_si128(ShiftedOver(p2, 16), p3));
    State folded;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&folded), _mm_xor_si128(ShiftedOver(r, n), pieces));
    return folded;
}

template <class State, class Point>
QUORVAN_WIDE_TAILS inline State RemainderAtWide(const uint8_t* bytes, const Point& p)
{
    const size_t n = 16 * p.pieces + p.tail;
    return n == 0 ? *p.kept : FoldedOnWide(*p.kept, bytes + p.at + n, n);
}

// FoldedRangeCrc through FoldedOnWide: no point needs bytes before it readable.
template <class State, class Point>
QUORVAN_WIDE_TAILS uint32_t FoldedRangeCrcWide(const uint8_t* bytes, const Point& begin, const Point& end, size_t n)
{
    return FoldedRangeState(RemainderAtWide<State>(bytes, begin), RemainderAtWide<State>(bytes, end), n);
}

bool WideTailsSupported()
{
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                                  __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl");
    return supported;
}
#undef QUORVAN_WIDE_TAILS

// The remainder at `p`: its kept state folded on over the bytes after it. A tail needs the 16 bytes
// before `p`'s byte readable.
template <class State, class Point>
__attribute__((target("pclmul,ssse3"))) inline State RemainderAt(const uint8_t* bytes, const Point& p)
{
    return p.pieces == 0 && p.tail == 0 ? *p.kept : FoldedOn(*p.kept, bytes + p.at, p.pieces, p.tail);
}

// The block CRC of the n bytes between two points of one lane (n + 8 below kShortShifts), in one
// function so that its steps are inlined together.
template <class State, class Point>
__attribute__((target("pclmul,ssse3"))) uint32_t FoldedRangeCrc(const uint8_t* bytes, const Point& begin,
                                                                const Point& end, size_t n)
{
    return FoldedRangeState(RemainderAt<State>(bytes, begin), RemainderAt<State>(bytes, end), n);
}
#else
template <class State>
bool FoldLanesWide(const LaneGroup<State>&)
{
    return false;
}

template <class State, class Point>
State RemainderAt(const uint8_t*, const Point& p)
{
    return *p.kept; // never folded
}

template <class State, class Point>
uint32_t FoldedRangeCrc(const uint8_t*, const Point&, const Point&, size_t)
{
    return 0; // never folded
}

template <class State, class Point>
uint32_t FoldedRangeCrcWide(const uint8_t*, const Point&, const Point&, size_t)
{
    return 0; // never folded
}

bool WideTailsSupported()
{
    return false;
}

template <class State>
bool FoldLanes(const LaneGroup<State>&)
{
    return false;
}

template <class State>
uint32_t FoldedState(const State&)
{
    return 0; // never folded
}

template <class State>
State FoldedOn(const State& s, const uint8_t*, size_t, size_t)
{
    return s; // never folded
}

template <class State>
uint32_t FoldedRangeState(const State&, const State&, size_t)
{
    return 0; // never folded
}
#endif

} // namespace

uint32_t CrcShift(uint32_t crc, uint64_t n)
{
#if defined(__x86_64__)
    static const bool multiply = __builtin_cpu_supports("pclmul");
    if (multiply)
        return ShiftMultiplying(crc, n);
#endif
    for (size_t level = 0; n != 0; ++level, n >>= 8)
        if ((n & 0xFFu) != 0)
            crc = Reduce64(SoftProduct(crc, kShiftPowers[level][n & 0xFFu]));
    return crc;
}

void CrcPrefix::Reset(std::span<const uint8_t> bytes)
{
    m_bytes = bytes;
    m_started = false;
    m_lanesDone = 0;
    m_laneStarts.assign(1, 0);
    // Room for every lane of a span this long (computed a group at a time), made once and written
    // only as far as ranges ask: a chunk of the same size reuses it.
    const size_t room = (bytes.size() / kLaneBytes + kLanes + 1) * kLaneSlots;
    if (m_room < room) {
        m_states = std::make_unique_for_overwrite<State[]>(room);
        m_room = room;
        BringInPages(m_states.get(), room * sizeof(State)); // the lanes would fault it in page by page
    }
}

uint32_t CrcPrefix::RangeCrc(size_t begin, size_t end)
{
    if (begin == end)
        return 0;
    if (!m_started) {
        m_started = true;
        m_base = begin >= kComputeBehind ? begin - kComputeBehind : begin % kStride;
        m_folded = false;
    }
    if (begin < m_base)
        return Crc32Update(0, m_bytes.subspan(begin, end - begin)); // before the states
    // A position on the border of two lanes is the start of the later one for `begin`, the end of
    // the earlier one for `end`.
    const size_t first = (begin - m_base) / kLaneBytes, last = (end - 1 - m_base) / kLaneBytes;
    if (last >= m_lanesDone)
        ComputeLanes(last + 1);
    if (first == last && m_folded && end - begin + 8 < kShortShifts) {
        const LanePoint b = PointOf(first, begin), e = PointOf(last, end);
        if (m_way == Way::Fastest && WideTailsSupported())
            return FoldedRangeCrcWide<State>(m_bytes.data(), b, e, end - begin);
        if (Readable(b, begin) && Readable(e, end))
            return FoldedRangeCrc<State>(m_bytes.data(), b, e, end - begin);
    }
    const uint32_t fromBegin = LaneState(first, begin), toEnd = LaneState(last, end);
    if (first == last)
        return toEnd ^ CrcShift(fromBegin, end - begin);
    const size_t firstStart = m_base + first * kLaneBytes, lastStart = m_base + last * kLaneBytes;
    const uint32_t pBegin = fromBegin ^ CrcShift(m_laneStarts[first], begin - firstStart);
    const uint32_t pEnd = toEnd ^ CrcShift(m_laneStarts[last], end - lastStart);
    return pEnd ^ CrcShift(pBegin, end - begin);
}

// Where the remainder of `lane` (counted from its own start) at byte i comes from: the state kept at
// or below i and at most 63 more bytes.
CrcPrefix::LanePoint CrcPrefix::PointOf(size_t lane, size_t i) const
{
    const size_t laneStart = m_base + lane * kLaneBytes, t = (i - laneStart) / kStride;
    const size_t at = laneStart + t * kStride;
    return {&m_states[lane * kLaneSlots + t], at, (i - at) / 16, (i - at) % 16};
}

// The state of `lane` (counted from its own start) at byte i: the one kept at or below i and at most
// 63 more bytes.
uint32_t CrcPrefix::LaneState(size_t lane, size_t i) const
{
    LanePoint p = PointOf(lane, i);
    size_t at = p.at;
    uint32_t c = 0;
    if (m_folded) {
        if (!Readable(p, i))
            p.tail = 0; // its bytes stepped through below
        c = FoldedState(RemainderAt<State>(m_bytes.data(), p));
        at += 16 * p.pieces + p.tail;
    } else {
        c = static_cast<uint32_t>(p.kept->lo);
        for (; i - at >= 16; at += 16)
            c = Step16(c, m_bytes.data() + at);
    }
    return i > at ? StepBytes(c, m_bytes.data() + at, i - at) : c;
}

// The lanes up to `lanes`, a group of kLanes at a time; then the state from m_base at the start of
// each new lane, from the one before and that lane's last state.
void CrcPrefix::ComputeLanes(size_t lanes)
{
    const size_t steps = (m_bytes.size() - m_base) / kStride; // steps of 64 bytes from m_base
    while (m_lanesDone < lanes) {
        LaneGroup<State> group{};
        for (size_t j = 0; j < kLanes; ++j) {
            const size_t lane = m_lanesDone + j, firstStep = std::min(lane * kLaneSteps, steps);
            group[j] = {m_bytes.data() + m_base + firstStep * kStride, &m_states[lane * kLaneSlots],
                        std::min(kLaneSteps, steps - firstStep)};
        }
        const bool folded =
            (m_way == Way::Fastest && FoldLanesWide(group)) || (m_way != Way::Tables && FoldLanes(group));
        if (!folded)
            TableLanes(group);
        m_folded = folded;
        for (size_t j = 0; j < kLanes; ++j) {
            const State& last = group[j].states[group[j].steps];
            const uint32_t end = m_folded ? FoldedState(last) : static_cast<uint32_t>(last.lo);
            m_laneStarts.push_back(end ^ CrcShift(m_laneStarts.back(), kLaneBytes)); // the next lane's
        }
        m_lanesDone += kLanes;
    }
}

} // namespace crc
