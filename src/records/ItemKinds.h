#pragma once
// Item kinds and folder kinds: what the reader finds an item or folder to be, and what the folder
// tree, the views and the save go by.
#include <cstdint>

// The kind of an item, from its message class (or, for a folder, its container class); 0 when
// neither was met.
using ItemKind = int32_t;
constexpr ItemKind ITEM_KIND_NONE = 0;
constexpr ItemKind ITEM_KIND_MAIL = 1; // also mail and IMAP folders
constexpr ItemKind ITEM_KIND_APPOINTMENT = 8;
constexpr ItemKind ITEM_KIND_CONTACT = 9;
constexpr ItemKind ITEM_KIND_JOURNAL = 10;
constexpr ItemKind ITEM_KIND_NOTE = 11;
constexpr ItemKind ITEM_KIND_TASK = 12;
constexpr ItemKind ITEM_KIND_OTHER = 13;
constexpr ItemKind ITEM_KIND_DISTLIST = 14;

// The kind of a folder as the folder tree, the views and the save side use it.
constexpr int32_t FOLDER_KIND_MAIL = 6;
constexpr int32_t FOLDER_KIND_CALENDAR = 9;
constexpr int32_t FOLDER_KIND_CONTACTS = 10;
constexpr int32_t FOLDER_KIND_JOURNAL = 11;
constexpr int32_t FOLDER_KIND_NOTES = 12;
constexpr int32_t FOLDER_KIND_TASKS = 13;

// A folder holding items of `itemKind`: the item kind plus one for appointments, contacts, journal
// entries, notes and tasks (8 to 12); every other folder is a mail folder (6).
constexpr int32_t FolderKindForItemKind(int32_t itemKind)
{
    return (itemKind >= ITEM_KIND_APPOINTMENT && itemKind <= ITEM_KIND_TASK) ? itemKind + 1 : FOLDER_KIND_MAIL;
}
