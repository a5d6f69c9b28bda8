#pragma once
// The items written into a new store are in its file only once the store has committed them (the
// store writes its folders, tables and indexes in batches, and at its close): until then each is
// pending. A commit that fails (a write that broke the store, or the last commit, sync or close at
// log-off) leaves the pending items out of the file, and the save counts them failed, not written.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "CString.h"

struct IDispatch;

namespace output {

class StoreCommits {
public:
    // An item the writer saved into the session's store just now: `slot` its kind's place in the
    // counts, its subject and folder path for the row that says it was lost.
    struct Item {
        size_t slot = 0;
        CString subject;
        CString folder;
        uint64_t change = 0; // the store's change count once the item was in it
    };

    // Notes the item as pending until the store's file holds it (it may hold it at once).
    void Written(IDispatch* session, Item item);
    // Drops the pending items that the store has committed by now.
    void Settle(IDispatch* session);
    // The session logged off with its store whole: every pending item is in the file.
    void Clear() { m_pending.clear(); }
    // The pending items, which the file does not hold (the log-off failed); the tracker is empty after.
    std::vector<Item> TakePending();
    size_t Pending() const { return m_pending.size(); }

private:
    std::deque<Item> m_pending; // in the order they were written, so in the order of their changes
};

} // namespace output
