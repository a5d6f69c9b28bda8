#pragma once
// The save formats' numbers that the frame, the save dialogs and the save walk name.
#include <cstdint>

namespace savewalk {

// SaveFormat values of a save of the recovered mailbox.
inline constexpr int32_t kFormatPst = 6;
inline constexpr int32_t kFormatDbx = 12;
inline constexpr int32_t kFormatMbox = 13;
inline constexpr int32_t kFormatCompactPst = 14;
inline constexpr int32_t kFormatSplitPst = 15;
inline constexpr int32_t kFormatOffice365 = 16;

} // namespace savewalk
