// The target of a save into a store: its root, its "Deleted Items" and the folders the recovered
// tree is rebuilt in, shared by both engines.
#include <algorithm>
#include <array>
#include <string_view>

#include "PostSupport.h"
#include "ScanEngine.h"
#include "ScanSession.h"

namespace {

// Folders that only structure a mailbox; a path passes them by.
constexpr std::array<std::string_view, 17> kStructuralFolders{
    "Top of Personal Folders", "Personal Folders", "IPM_VIEWS",   "IPM_COMMON_VIEWS", "Net Folder Inbox",
    "Reminders",               "Search Root",      "Root - Mailbox", "Root - Public", "Common Views",
    "Finder",                  "Shortcuts",        "Views",       "NON_IPM_SUBTREE",  "EFORMS REGISTRY",
    "Organization Forms",      "IPM_SUBTREE"};

// Compares the whole name, case included; "views" or "Views 2" is an ordinary folder.
bool IsStructural(std::string_view name)
{
    return std::find(kStructuralFolders.begin(), kStructuralFolders.end(), name) != kStructuralFolders.end();
}

// Walks `path` from `root`, finding each folder by name and adding the missing ones with
// `folderClass`; the deepest folder, or an empty wrapper when a level cannot be reached.
CRdoFolder WalkTargetPath(const CRdoFolder& root, const FolderPathList& path, const CString& folderClass)
{
    // An empty path gives an empty wrapper, while a path of nothing but structural folders gives
    // the root itself.
    if (path.empty() || !root.m_lpDispatch)
        return {};
    CRdoFolder current = root;
    for (const FolderPathNode& node : path) {
        // The level is dropped without descending: "Top of Personal Folders", "Inbox", "Work"
        // becomes Inbox\Work below the root.
        if (IsStructural(node.name))
            continue;
        CRdoFolders subfolders;
        // Both a failed call and a call that yields no object end the walk; folders added at
        // earlier levels stay.
        if (!recovery::Guarded([&] { subfolders.AttachDispatch(current.GetFolders()); }) || !subfolders.m_lpDispatch)
            return {};
        const CString name = CString::FromUtf8(node.name);
        CRdoFolder next;
        // The outcome is ignored on purpose: a failed lookup leaves `next` empty, and that is what
        // leads to the Add below.
        recovery::Guarded([&] { next.AttachDispatch(subfolders.Item(VARIANT::Bstr(name))); });
        if (!next.m_lpDispatch &&
            (!recovery::Guarded([&] { next.AttachDispatch(subfolders.Add(name, VARIANT::Bstr(folderClass))); }) ||
             !next.m_lpDispatch))
            return {};
        // The folder just found or added is the parent for the next level.
        current = std::move(next);
    }
    return current;
}

} // namespace

// Gives 1 when the root and "Deleted Items" were both fetched, otherwise 0. The members filled
// here are what the folder walks and DropEmbeddedItems work on, so this has to run before them.
int32_t EngineState::OpenTargetStore()
{
    // A return inside the lambda leaves only the lambda, so this flag tells a missing root apart
    // from a failed call.
    bool noRoot = false;
    const bool ok = recovery::Guarded([&] {
        CRdoStores stores(m_rdoSession.GetStores());
        CRdoStore store(stores.GetDefaultStore());
        m_strTargetStoreId = store.GetEntryID();
        m_targetRootFolder = CRdoFolder(store.GetIPMRootFolder());
        // Emptied first, so that a failure further down does not leave the folder of a store
        // opened earlier.
        m_targetDeletedItems = CRdoFolder();
        if (!m_targetRootFolder.m_lpDispatch) {
            noRoot = true;
            return;
        }
        CRdoFolders subfolders(m_targetRootFolder.GetFolders());
        m_targetDeletedItems = CRdoFolder(subfolders.Item(VARIANT::Bstr(u"Deleted Items")));
    });
    if (noRoot) {
        // Without a session there is nobody to tell, and the result alone reports the failure.
        if (m_pSession)
            m_pSession->ShowMessage(CString::Load(129), MB_KIND_ERROR, 1, 0, 0);
        return 0;
    }
    return ok ? 1 : 0;
}

// Run for its effect: the missing folders of the path are added and the deepest one is let go.
// Failure is not reported.
void EngineState::OpenTargetFolder(CString folderClass)
{
    WalkTargetPath(m_targetRootFolder, m_pFolderPaths, folderClass);
}

// The same walk with the deepest folder handed back; check m_lpDispatch, since a failed walk gives
// an empty wrapper.
CRdoFolder EngineState::OpenTargetSubfolder(CString folderClass)
{
    return WalkTargetPath(m_targetRootFolder, m_pFolderPaths, folderClass);
}

// The class is used for folders the walk adds; one that already exists keeps its own. An unlisted
// kind becomes a mail folder.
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

// Takes the slots for `depth` out of m_embeddedItems and deletes their copies in the target store.
// Each copy that stays behind, by request or by failure, adds one to nOrphaned.
void EngineState::DropEmbeddedItems(int depth, bool deleteCopies)
{
    for (const EmbeddedItemSlot& copy : m_embeddedItems.Take(depth)) {
        const bool deleted = deleteCopies && recovery::Guarded([&] {
            CRdoMessage item(m_rdoSession.GetMessageFromID(copy.m_strEntryId, VARIANT::Bstr(m_strTargetStoreId),
                                                           VARIANT::I4(16)));
            // Throwing turns "no object" into a failure of the guarded call, so the copy is
            // counted below like one whose deletion failed.
            if (!item.m_lpDispatch)
                ThrowDispatchError(E_FAIL, u"the copy cannot be opened");
            item.Delete(VARIANT::I4(0));
        });
        if (!deleted)
            ++m_writeResults.nOrphaned;
    }
}
