#pragma once
// When a save into a PST store warns first that the mailbox is too large for the installed Outlook.
#include <cstdint>

#include "CString.h"

// Whether a save to a PST store (save formats 6, 14 and 15) of a source file of `size` bytes asks
// first: only with an Outlook older than 2003 (major version below 11; an unreadable version counts
// as current) and a file of at least 1.9 x 2^30 bytes.
bool NeedsOversizeWarning(int32_t saveFormat, int64_t size, const CString& outlookVersion);
