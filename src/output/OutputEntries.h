#pragma once
// The entries of the outputs that the engines reach through ItemOutputs: one template per entry,
// defined beside its work and made for the four engine variants there.
#include <optional>

#include "ScanEngine.h"

namespace output {

// The writer of the item's kind; an item of no known kind is counted as skipped (ItemWriters.cpp).
template <class Engine>
void WriteItem(Engine& engine, CRdoFolder targetFolder, FoundItem* item, int32_t mode);
template <class Engine>
bool ExportMailItem(Engine& engine, FoundItem* item); // MailExport.cpp
template <class Engine>
void HoldEmbeddedItem(Engine& engine, FoundItem* item, int depth); // MailExport.cpp
template <class Engine>
std::optional<typename Engine::AttachedMailFile> TakeAttachedMailFile(Engine& engine, int attachment); // MailExport.cpp
template <class Engine>
bool SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index); // SaveWalk.cpp

} // namespace output
