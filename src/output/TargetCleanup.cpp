// The folders of a new store that a filtered or split save leaves empty are deleted when its part
// closes.
#include "TargetCleanup.h"

#include <vector>

#include "MailDispatchIds.h"
#include "PostSupport.h"
#include "RdoWrappers.h"

namespace savewalk {

namespace {

namespace dispid = mapilib::dispid;

// Works in two passes: the walk only collects entry ids, and the deletions start after it has
// ended, so no folder goes while its parent's collection is being enumerated.
class EmptyFolderSweep {
public:
    EmptyFolderSweep(CRdoSession& session, const std::atomic<int32_t>& stop) : m_session(session), m_stop(stop) {}

    void Run(CRdoFolder root, const CRdoFolder& deletedItems)
    {
        if (!root.m_lpDispatch)
            return;
        // Stays empty when there is no such folder or its id cannot be read; nothing is then
        // excluded by id, as empty ids are never collected.
        CString keepId;
        if (deletedItems.m_lpDispatch)
            recovery::Guarded([&] { keepId = CRdoStore(deletedItems.m_lpDispatch, FALSE).GetEntryID(); });
        std::vector<CString> empty;
        CollectEmptyFolders(root, keepId, empty, 0);
        COleDispatchDriver cleanup;
        recovery::Guarded([&] { cleanup.AttachDispatch(root.GetCleanupObject()); });
        if (empty.empty())
            return;
        // One guard spans the loop and the clean-up run: the first call that throws ends both, and
        // folders already deleted stay deleted.
        recovery::Guarded([&] {
            // The ids were collected parent first, so the reverse order deletes children first: A,
            // A/B, C is worked off as C, A/B, A.
            for (auto id = empty.rbegin(); id != empty.rend(); ++id) {
                IDispatch* p = nullptr;
                m_session.InvokeHelper(dispid::session::kFolderFromId, DISPATCH_METHOD, VT_DISPATCH, &p,
                                       {VARIANT::Bstr(*id), VARIANT::Missing(), VARIANT::Missing()});
                COleDispatchDriver folder(p);
                if (folder.m_lpDispatch)
                    folder.InvokeHelper(dispid::folder::kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr);
            }
            cleanup.InvokeHelper(dispid::cleanup::kRun, DISPATCH_METHOD, VT_EMPTY, nullptr);
        });
    }

    // Walks the subfolders of `folder` in their order, each before its own subfolders.
    template <class Visit>
    static void ForEachSubfolder(CRdoFolder& folder, Visit&& visit)
    {
        CRdoFolders subfolders;
        if (!recovery::Guarded([&] { subfolders.AttachDispatch(folder.GetFolders()); }) || !subfolders.m_lpDispatch)
            return;
        IDispatch* p = nullptr;
        // The position of the walk lives in the collection object, so GetFirst and each GetNext
        // must go to the same `subfolders`.
        const auto first = [&] { subfolders.InvokeHelper(dispid::collection::kGetFirst, DISPATCH_METHOD, VT_DISPATCH, &p); };
        if (!recovery::Guarded(first))
            return;
        for (CRdoFolder sub(p); sub.m_lpDispatch;) {
            if (!visit(sub))
                return;
            IDispatch* next = nullptr;
            const auto following = [&] {
                subfolders.InvokeHelper(dispid::collection::kGetNext, DISPATCH_METHOD, VT_DISPATCH, &next);
            };
            if (!recovery::Guarded(following))
                return;
            sub = CRdoFolder(next);
        }
    }

    // Bounds both recursions. A folder beyond this depth counts as holding items, which keeps it
    // and the folders above it.
    static constexpr int kMaxTargetDepth = 256;

    void CollectEmptyFolders(CRdoFolder& folder, const CString& keepId, std::vector<CString>& empty, int depth)
    {
        if (depth > kMaxTargetDepth)
            return;
        ForEachSubfolder(folder, [&](CRdoFolder& sub) {
            // Returning false ends only this level; the levels above read the flag again at their
            // next subfolder. Ids collected before the stop are still deleted by Run.
            if (m_stop)
                return false;
            if (!HoldsItems(sub, depth + 1) && !m_stop) {
                CString id;
                // A folder without a readable id could not be looked up again for the deletion, so
                // it is passed over.
                if (recovery::Guarded([&] { id = CRdoStore(sub.m_lpDispatch, FALSE).GetEntryID(); }) && !id.IsEmpty() &&
                    !(id == keepId))
                    empty.push_back(id);
            }
            // Goes down whatever the outcome above, since a folder that holds items, or the kept
            // one, can still have empty folders below it.
            CollectEmptyFolders(sub, keepId, empty, depth + 1);
            return true;
        });
    }

    // True when the folder or one below it holds an item, and when that cannot be told.
    bool HoldsItems(CRdoFolder& folder, int depth)
    {
        if (depth > kMaxTargetDepth || m_stop)
            return true;
        int32_t count = 0;
        const bool counted = recovery::Guarded([&] {
            CRdoItems items(folder.GetItems());
            if (items.m_lpDispatch)
                items.InvokeHelper(dispid::collection::kCount, DISPATCH_PROPERTYGET, VT_I4, &count);
        });
        if (!counted || count > 0)
            return true;
        bool holds = false;
        ForEachSubfolder(folder, [&](CRdoFolder& sub) {
            holds = HoldsItems(sub, depth + 1);
            // The first subfolder found to hold something settles the answer, and the rest are not
            // counted.
            return !holds;
        });
        return holds;
    }

private:
    // Both members are references, so the session and the flag must outlive the sweep; any value
    // of the flag other than 0 means stop.
    CRdoSession& m_session;
    const std::atomic<int32_t>& m_stop;
};

} // namespace

void RemoveEmptyTargetFolders(CRdoSession& session, CRdoFolder root, const CRdoFolder& deletedItems,
                              const std::atomic<int32_t>& stop)
{
    EmptyFolderSweep(session, stop).Run(std::move(root), deletedItems);
}

} // namespace savewalk
