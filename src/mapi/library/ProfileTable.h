#pragma once
// The profile library's in-process table, as the session reads it when it logs on to a profile.
#include <optional>

#include "CString.h"

namespace mapilib {

struct ProfileStore {
    bool unicode = true;     // "MSUPST MS"; "MSPST MS" is an ANSI store
    CString path;            // PR_PST_PATH from the service's property bag
    CString displayName;
    uint32_t codePage = 0;   // of an ANSI store's folder names; 0: the writer's default
};

// The configured PST service of the profile named `name` (letter case aside); nullopt when there is
// no such profile or it has no configured PST service.
std::optional<ProfileStore> FindProfileStore(const CString& name);

} // namespace mapilib
