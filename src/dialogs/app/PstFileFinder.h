#pragma once
// The disk search's walk: every "*.pst" file of a folder tree, then every "*.ost" file, offered one
// by one to the list that shows them. Names match without regard to case. The walk follows no
// symbolic link, visits each folder once (by device and inode), goes at most kMaxDepth folders deep
// and passes over folders it cannot read; it tests the stop flag before each folder entry.
#include <cstdint>
#include <ctime>
#include <string>

#include "CString.h"

// One mailbox file found; a time of 0 is one the file system does not keep.
struct FoundMailbox {
    CString path;
    int64_t size = 0;
    std::time_t created = 0;
    std::time_t accessed = 0;
    std::time_t modified = 0;
};

// What the walk fills: the search dialog's list and flags.
class FinderTarget {
public:
    virtual ~FinderTarget() = default;
    virtual bool StopRequested() const = 0;
    virtual bool SearchSubfolders() const = 0;
    // Adds a row for the file unless a row already lists its path (letter case aside); false then.
    virtual bool AddUnlessListed(const FoundMailbox& file) = 0;
    virtual int32_t RowCount() const = 0;
    // The total text after a search that leaves rows in the list.
    virtual void SetTotalText(const CString& text) = 0;
};

class CPstFileFinder {
public:
    // Deeper folders are not entered.
    static constexpr int kMaxDepth = 256;

    // Searches `location` and returns the target's row count afterwards (0 without a target).
    int32_t FindFiles(const CString& location, FinderTarget* target);
    void SearchPst(const CString& folder) { Search(folder, ".pst"); }
    void SearchOst(const CString& folder) { Search(folder, ".ost"); }

    FinderTarget* m_pDialog = nullptr;
    int32_t m_bAlreadyListed = 0; // a file found by this search was already a row of the list

private:
    void Search(const CString& folder, const char* extension);
};
