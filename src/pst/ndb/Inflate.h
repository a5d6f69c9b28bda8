#pragma once
// The two inflaters of compressed blocks: libdeflate, which takes a whole stream at once, and zlib,
// which decides whenever libdeflate does not take a stream. Both stop at the same output cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ndb {

// The most a single block may inflate to; a stream that needs more fails.
constexpr size_t kMaxInflatedBlock = 0xA00000; // 10 MiB

// Inflates the zlib stream at the start of `in` (bytes after its end are ignored) into `out`; false,
// with `out` unspecified, when the stream is damaged, truncated, empty or inflates to more than the cap.
bool InflateFast(std::span<const uint8_t> in, std::vector<uint8_t>& out);
bool InflateWithZlib(std::span<const uint8_t> in, std::vector<uint8_t>& out);

} // namespace ndb
