#pragma once
// The private window messages through which the workers report to the main frame and the dialogs,
// numbered from WM_USER. Almost all are sent: the sender waits until the receiver has handled them.
#include <cstdint>

#include "WinTypes.h"

// Parameters of the frame's messages, all owned by the sender and valid until the send returns:
// - WM_POST_MAIL_ITEM: wParam 1 when the item's folder is unknown; lParam the engine object
//   (const PostedMailHeader*).
// - WM_ADD_FOLDER_ANSI, WM_ADD_FOLDER_UNICODE: wParam the FolderEntry*, whose tree item the frame
//   fills in; lParam the const FolderParentRef*.
// - WM_SELECT_FOLDER_ITEM: lParam the HTREEITEM.
// - WM_SET_FOLDER_STATUS: lParam the folder name (const CString*), null for Lost&Found.
// - WM_ITEM_RECOVERED: wParam the attachment count; lParam the description (const CString*, may be null).
// - WM_POST_OTHER_ITEM: wParam 1 when the item's folder is unknown; lParam the item's node:
//   const NodeEntry* in a normal scan, const AdvanceNodeEntry* in an Advance Scan.
// - WM_PREVIEW_MAIL, WM_PREVIEW_APPOINTMENT, WM_PREVIEW_TASK_JOURNAL: lParam the preview record,
//   forwarded unchanged with WM_SHOW_ITEM.

// The parent of a folder being added: its folder id and tree item (0 and the tree root when the
// parent was not found).
struct FolderParentRef {
    uint64_t nidParent = 0;
    HTREEITEM hParentItem = nullptr;
};

constexpr UINT WM_POST_MAIL_ITEM = WM_USER + 1;
constexpr UINT WM_SAVE_ITEM_PROGRESS = WM_USER + 1;
constexpr UINT WM_CLEAR_SCAN_LIST = WM_USER + 3;
constexpr UINT WM_ADD_FOLDER_ANSI = WM_USER + 4;
constexpr UINT WM_SELECT_FOLDER_ITEM = WM_USER + 5;
constexpr UINT WM_RESET_FOLDER_TREE = WM_USER + 6;
constexpr UINT WM_SET_FOLDER_STATUS = WM_USER + 8;
constexpr UINT WM_ENGINE_DONE = WM_USER + 9;
constexpr UINT WM_ADD_FOLDER_UNICODE = WM_USER + 11;
constexpr UINT WM_ITEM_RECOVERED = WM_USER + 12;
constexpr UINT WM_POST_OTHER_ITEM = WM_USER + 19;
constexpr UINT WM_PREVIEW_MAIL = WM_USER + 20;
constexpr UINT WM_PREVIEW_APPOINTMENT = WM_USER + 21;
constexpr UINT WM_PREVIEW_TASK_JOURNAL = WM_USER + 22;
constexpr UINT WM_FILL_MAIL_LIST = WM_USER + 23;
constexpr UINT WM_SHOW_ITEM = WM_USER + 24;
constexpr UINT WM_CLEAR_READING_PANE = WM_USER + 25;
constexpr UINT WM_SELECT_FIRST_MAIL = WM_USER + 26;
constexpr UINT WM_LOAD_PROGRESS_STEP = WM_USER + 28;
constexpr UINT WM_KIND_COUNT_CHANGED = WM_USER + 29;
constexpr UINT WM_EXPORT_DONE = WM_USER + 30;
constexpr UINT WM_SEARCH_TEXT_EDITED = WM_USER + 31;
constexpr UINT WM_SEARCH_DONE = WM_USER + 32;
constexpr UINT WM_UPDATE_MODULE_COUNTS = WM_USER + 33;
constexpr UINT WM_LOAD_COMPLETED = WM_USER + 34;
constexpr UINT WM_FIND_PST_DONE = WM_USER + 35;
constexpr UINT WM_ENABLE_FOLDER_TREE = WM_USER + 36;
constexpr UINT WM_SEARCH_ITEM_FOUND = WM_USER + 37;
constexpr UINT WM_SPLIT_PROGRESS_STEP = WM_USER + 38;
constexpr UINT WM_ADD_SPLIT_MAIL_ID = WM_USER + 39;
constexpr UINT WM_PROGRESS_TICK = WM_USER + 40;
