#pragma once
// The engines' records of recovered folders and of folder and file names.
#include <cstdint>
#include <deque>
#include <forward_list>
#include <string>
#include <string_view>

#include "WinTypes.h"

// One folder of an engine's folder list. NIDs are held at 64 bits for both file flavours.
struct FolderEntry {
    static constexpr size_t kMaxNameBytes = 245;

    uint64_t nid = 0;
    uint64_t nidParent = 0;
    std::string name;            // the display name in UTF-8, at most 245 bytes
    HTREEITEM hTreeItem = nullptr; // set by the main window when it inserts the folder
    int32_t kind = 0;            // the folder kind
};

// The folders of one load or save, in the order of adding. Entries keep their addresses, so the
// main window may hold on to the last one while it handles the folder message.
class FolderList {
public:
    // Appends an entry; the name is cut at 245 bytes (even inside a multi-byte character).
    FolderEntry& Append(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind);
    FolderEntry* First() { return m_entries.empty() ? nullptr : &m_entries.front(); }
    FolderEntry* Last() { return m_entries.empty() ? nullptr : &m_entries.back(); }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    void Clear() { m_entries.clear(); }

    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }

private:
    std::deque<FolderEntry> m_entries;
};

// One element of a folder-name or file-name list: the name as 8-bit text.
struct FolderPathNode {
    static constexpr size_t kMaxNameBytes = 250; // a name up to this is kept whole
    static constexpr size_t kCutNameBytes = 245; // a longer one is cut to this

    std::string name;
};

// Newest first: a push puts the name at the head.
using FolderPathList = std::forward_list<FolderPathNode>;

// Pushes `name` at the head of `list` (a name over 250 bytes is cut to its first 245).
void PushFolderNameNode(FolderPathList& list, std::string_view name);
