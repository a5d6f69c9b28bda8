#pragma once
// Outlook Express output of a DBX save: the temporary identity whose store root is the save's output
// folder, the chain of store folders of the current folder path (EngineState::CreateDbxFolders), and
// a mail's RFC 5322 bytes stored as a message of the open store folder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CString.h"
#include "DbxOutputState.h"

class IStoreFolder;
class ScanSession;

// Makes the temporary identity and points its store root at `storeRoot` (the save's output folder).
// False when the store cannot be created or initialised: the identity is then already restored.
bool SetUpDbxIdentity(ScanSession& session, const CString& storeRoot);
// Puts "Last User ID" back as it was, removes the temporary identity's key, and releases the open
// store folder and the reservation file; does nothing to the identities when none was made.
void RestoreDbxIdentity(ScanSession& session);
// Stores `eml` as a new message of the session's open store folder: a stream, one write, a commit.
// False (after the box of the step that failed) when the folder is missing or a step fails.
bool StoreMessageInDbxFolder(ScanSession& session, std::span<const uint8_t> eml);
// Counts the Outlook Express box `stringId` and shows it when it is the first of its kind this save.
void ShowDbxMessage(ScanSession& session, uint32_t stringId);
