#pragma once
// Stored times that the item tests write and read back.
#include <cstdint>

namespace testsupport {

// Wed Jul 08 10:46:40 2009 UTC as a stored file time.
inline constexpr uint64_t kJul2009 = 128915236000000000ULL;

} // namespace testsupport
