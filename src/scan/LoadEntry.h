#pragma once
// The load entry of the engines: after a scan has filled an index, the index walk (IndexWalk.h) goes
// depth first over its node tree and the load, its visitor, publishes every folder the walk lists and
// every item through the post routine of the item's kind.
// Items whose folder was not recovered are gathered under "Lost&Found", one subfolder
// "Lost&Found_%x" per missing folder. The normal scan posts only items whose data block lies in free
// space (deleted items); the Advance Scan posts every publishable item except distribution lists.
//
// Messages go to the notify window with SendMessage, in the order the walk meets things:
//   WM_RESET_FOLDER_TREE            once, before the walk
//   WM_ADD_FOLDER_UNICODE / _ANSI   wParam the new FolderEntry*, lParam a FolderParentRef* (the
//                                   engine's m_addFolderParam at 64 bits)
//   WM_SET_FOLDER_STATUS            lParam the folder name (const CString*), or null for "Lost&Found"
//   WM_SELECT_FOLDER_ITEM           lParam a tree item
//   WM_PROGRESS_TICK                lParam an empty const CString* (normal scan, item not deleted)
//   WM_CLEAR_SCAN_LIST              normal scan: the walk climbs out of a subtree; Advance Scan: before
//                                   an item with a parent link is posted
//   WM_ENGINE_DONE                  once, at the end (also after a stop)
// Every pointer handed with a message stays valid until the send returns, and no longer.
#include <cstdint>

#include "WinTypes.h"

struct FoundItem;

namespace loadentry {

// Runs the load on `engine` (one of the four engine variants) for the engine's session (m_pSession,
// given by its creator; without one nothing runs): see the top of this file.
template <class Engine>
void ScanFile(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index);

} // namespace loadentry
