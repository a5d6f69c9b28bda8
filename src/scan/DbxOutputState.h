#pragma once
// What a DBX save keeps between its calls (DbxFolders.h of the outputs), held in the session.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CString.h"

class IStoreFolder;

// What a DBX save keeps between its calls, in the session beside the frame's named fields.
struct DbxOutputState {
    // A temporary identity is registered and "Last User ID" names it; the restore is keyed by this.
    int32_t bIdentityMade = 0;
    // "Last User ID" existed before the identity was made (its value is m_szSavedDefaultUserId).
    int32_t bSavedUserIdPresent = 0;
    // Store folders made in this save, by their cleaned path (every prefix of a path made).
    struct ChainLevel {
        uint32_t folderId = 0;
        std::string reservation; // the level's reservation file
    };
    std::map<std::vector<std::u16string>, ChainLevel> chains;
    std::vector<std::u16string> openPath; // the path of the session's m_pDbxFolder
    // The Outlook Express boxes of this save by string number: how often each was met. Each is shown
    // once per save; the repeats are only counted.
    std::map<uint32_t, int32_t> messageCounts;
    // Shows the system message box (text, caption) on the session's thread; empty: nothing is shown.
    std::function<void(const CString& text, const CString& caption)> pfnSystemMessageBox;
};
