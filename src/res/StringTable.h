#pragma once
// The program's string table: every user-visible text by number, exactly as the program shows it.
#include <cstdint>

#include "StringIds.h"

namespace res {

// Returns the text of string `id`, or nullptr when the table has no such string.
const char16_t* FindString(uint32_t id);

} // namespace res

// The caption of the program's message boxes and dialogs: the text of IDS_DISPLAY_NAME.
inline constexpr const char16_t* kProgramCaption = u"Quorvan Taldrin Brevanto";
