// The target of a save into a store: its root, its "Deleted Items" and the folders the recovered
// tree is rebuilt in, shared by both engines.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "PostSupport.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "StringIds.h"

namespace {

// Folders that only structure a mailbox; a path passes them by.
constexpr std::array<std::string_view, 17> kStructuralFolders{
    "Top of Personal Folders", "Personal Folders", "IPM_VIEWS",   "IPM_COMMON_VIEWS", "Net Folder Inbox",
    "Reminders",               "Search Root",      "Root - Mailbox", "Root - Public", "Common Views",
    "Finder",                  "Shortcuts",        "Views",       "NON_IPM_SUBTREE",  "EFORMS REGISTRY",
    "Organization Forms",      "IPM_SUBTREE"};

bool IsStructural(std::string_view name)
{
    return std::find(kStructuralFolders.begin(), kStructuralFolders.end(), name) != kStructuralFolders.end();
}

// Whether a folder of class `held` takes items of class `wanted`: the same class or one below it
// ("IPF.Note.Archive" holds mails), letter case aside; a folder without a class takes every item
// (the cloud mailbox keeps none).
bool HoldsClass(std::u16string_view held, std::u16string_view wanted)
{
    if (held.empty() || wanted.empty())
        return true;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    auto same = [&](std::u16string_view a, std::u16string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
    };
    return same(held, wanted) || (held.size() > wanted.size() && held[wanted.size()] == u'.' && same(held.substr(0, wanted.size()), wanted));
}

// The word a sibling folder of class `folderClass` is named with: "Lost&Found_1a2 (Calendar)".
std::u16string_view ClassWord(std::u16string_view folderClass)
{
    static constexpr std::pair<std::u16string_view, std::u16string_view> kWords[] = {
        {u"IPF.Appointment", u"Calendar"}, {u"IPF.Contact", u"Contacts"}, {u"IPF.Task", u"Tasks"},
        {u"IPF.Journal", u"Journal"},       {u"IPF.StickyNote", u"Notes"}, {u"IPF.Note", u"Mail"}};
    for (const auto& [cls, word] : kWords)
        if (HoldsClass(folderClass, cls))
            return word;
    return folderClass;
}

// The subfolder `name` of `subfolders`, added with `folderClass` when there is none; an empty wrapper
// when it can be neither found nor added.
CRdoFolder FindOrAdd(CRdoFolders& subfolders, const CString& name, const CString& folderClass)
{
    CRdoFolder next;
    recovery::Guarded([&] { next.AttachDispatch(subfolders.Item(VARIANT::Bstr(name))); });
    if (!next.m_lpDispatch &&
        (!recovery::Guarded([&] { next.AttachDispatch(subfolders.Add(name, VARIANT::Bstr(folderClass))); }) ||
         !next.m_lpDispatch))
        return {};
    return next;
}

// Walks `path` from `root`, finding each folder by name and adding the missing ones with
// `folderClass`; the deepest folder, or an empty wrapper when a level cannot be reached. The deepest
// folder holds the items, so it must be of their class: when the one found by name has another
// class (a Lost&Found folder or a target folder that took items of another kind first), the items go
// into its sibling "NAME (WORD)" of their class, WORD naming the class (Mail, Calendar, Contacts,
// Tasks, Journal, Notes), found or added in the same way; should that name hold another class too,
// "NAME (WORD) 2", "NAME (WORD) 3" and so on are tried. "Deleted Items" takes every kind.
CRdoFolder WalkTargetPath(const CRdoFolder& root, const FolderPathList& path, const CString& folderClass)
{
    if (path.empty() || !root.m_lpDispatch)
        return {};
    const FolderPathNode* last = nullptr;
    for (const FolderPathNode& node : path)
        if (!IsStructural(node.name))
            last = &node;
    CRdoFolder current = root;
    for (const FolderPathNode& node : path) {
        if (IsStructural(node.name))
            continue;
        CRdoFolders subfolders;
        if (!recovery::Guarded([&] { subfolders.AttachDispatch(current.GetFolders()); }) || !subfolders.m_lpDispatch)
            return {};
        const CString name = CString::FromUtf8(node.name);
        CRdoFolder next = FindOrAdd(subfolders, name, folderClass);
        if (!next.m_lpDispatch)
            return {};
        // "Deleted Items" holds items of every kind, as Outlook's own does.
        if (&node == last && node.name != "Deleted Items") {
            const std::u16string wanted = folderClass.ToUtf16();
            const CString sibling = name + CString(u" (") + CString(ClassWord(wanted)) + CString(u")");
            for (int n = 1; n < 100; ++n) {
                CString held;
                recovery::Guarded([&] { held = next.GetContainerClass(); });
                if (HoldsClass(held.ToUtf16(), wanted))
                    break;
                next = FindOrAdd(subfolders, n == 1 ? sibling : sibling + CString(u" ") + CString::FromUtf8(std::to_string(n)),
                                 folderClass);
                if (!next.m_lpDispatch)
                    return {};
            }
        }
        current = std::move(next);
    }
    return current;
}

} // namespace

int32_t EngineState::OpenTargetStore()
{
    bool noRoot = false;
    const bool ok = recovery::Guarded([&] {
        CRdoStores stores(m_rdoSession.GetStores());
        CRdoStore store(stores.GetDefaultStore());
        m_strTargetStoreId = store.GetEntryID();
        m_targetRootFolder = CRdoFolder(store.GetIPMRootFolder());
        m_targetDeletedItems = CRdoFolder();
        if (!m_targetRootFolder.m_lpDispatch) {
            noRoot = true;
            return;
        }
        CRdoFolders subfolders(m_targetRootFolder.GetFolders());
        m_targetDeletedItems = CRdoFolder(subfolders.Item(VARIANT::Bstr(u"Deleted Items")));
    });
    if (noRoot) {
        if (m_pSession)
            m_pSession->ShowMessage(CString::Load(IDS_ERROR_ACCESSING_OUTLOOK), MB_KIND_ERROR, 1, 0, 0);
        return 0;
    }
    return ok ? 1 : 0;
}

void EngineState::OpenTargetFolder(CString folderClass)
{
    WalkTargetPath(m_targetRootFolder, m_pFolderPaths, folderClass);
}

CRdoFolder EngineState::OpenTargetSubfolder(CString folderClass)
{
    return WalkTargetPath(m_targetRootFolder, m_pFolderPaths, folderClass);
}

CString EngineState::TargetFolderClass(int32_t folderKind)
{
    switch (folderKind) {
    case FOLDER_KIND_CALENDAR: return CString(u"IPF.Appointment");
    case FOLDER_KIND_CONTACTS: return CString(u"IPF.Contact");
    case FOLDER_KIND_JOURNAL: return CString(u"IPF.Journal");
    case FOLDER_KIND_NOTES: return CString(u"IPF.StickyNote");
    case FOLDER_KIND_TASKS: return CString(u"IPF.Task");
    default: return CString(u"IPF.Note");
    }
}

void EngineState::DropEmbeddedItems(int depth, bool deleteCopies)
{
    for (const EmbeddedItemSlot& copy : m_embeddedItems.Take(depth)) {
        const bool deleted = deleteCopies && recovery::Guarded([&] {
            CRdoMessage item(m_rdoSession.GetMessageFromID(copy.m_strEntryId, VARIANT::Bstr(m_strTargetStoreId),
                                                           VARIANT::I4(16)));
            if (!item.m_lpDispatch)
                ThrowDispatchError(E_FAIL, u"the copy cannot be opened");
            item.Delete(VARIANT::I4(0));
        });
        if (!deleted)
            ++m_writeResults.nOrphaned;
    }
}
