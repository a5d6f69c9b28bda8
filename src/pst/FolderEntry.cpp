#include "FolderEntry.h"

FolderEntry& FolderList::Append(uint64_t nid, uint64_t nidParent, std::string_view name, int32_t kind)
{
    FolderEntry& e = m_entries.emplace_back();
    e.nid = nid;
    e.nidParent = nidParent;
    e.kind = kind;
    e.name.assign(name.substr(0, FolderEntry::kMaxNameBytes));
    // A name is zero-terminated text: anything behind an embedded NUL is not part of it.
    if (const auto nul = e.name.find('\0'); nul != std::string::npos)
        e.name.resize(nul);
    return e;
}

void PushFolderNameNode(FolderPathList& list, std::string_view name)
{
    if (const auto nul = name.find('\0'); nul != std::string_view::npos)
        name = name.substr(0, nul);
    if (name.size() > FolderPathNode::kMaxNameBytes)
        name = name.substr(0, FolderPathNode::kCutNameBytes);
    list.push_front(FolderPathNode{std::string(name)});
}
