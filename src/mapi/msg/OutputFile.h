#pragma once
// The one way the item files reach the disk: each file is made whole in memory first and then
// written in one go under its final name, either created new or filling an empty file the caller
// claimed there. A name that holds anything else is refused and left as it is; a write that fails
// or stops short leaves the name as it was found (a file made here is removed).
#include <cstdint>
#include <span>
#include <string>

namespace msgfile {

bool WriteBytesSafely(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

} // namespace msgfile
