#pragma once
// The one way the item files reach the disk: a target that exists and is not empty is refused and
// left as it is; the contents go to a temporary file beside it, which is renamed into place only when
// complete. An empty file at the target (a name reserved by the caller) is replaced.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace msgfile {

// Checks the target, lets `fill` write the temporary file (false with `error` set when it fails) and
// puts the file in place. On failure nothing is left behind and the target is unchanged.
bool WriteFileSafely(const std::string& path, const std::function<bool(std::FILE* file, std::string& error)>& fill,
                     std::string& error);
bool WriteBytesSafely(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

} // namespace msgfile
