#pragma once
// Find Message's search over the mails the frame already holds: no mailbox data is read again. The
// search runs on the Find Message dialog's worker, walks the frame's mail folders and their rows,
// and reports every hit to the dialog's window with a sent WM_SEARCH_ITEM_FOUND and the end with a
// sent WM_SEARCH_DONE. It touches no widget: what it reads of the dialog and what the dialog does
// at the end go through ItemSearchTarget.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "FrameRecords.h"
#include "ItemRef.h"

class CWnd;
class FolderRecords;
class ItemActionsHost;
class MessageBoxHost;
class ScanSession;

// Appends the terms of a criterion to `terms`: the text split at every "," and ";", each piece
// trimmed of white space at both ends, empty pieces dropped.
void SplitTerms(const CString& criterion, std::vector<CString>& terms);

// What a search looks for; set before the worker starts and not changed while it runs.
struct SearchCriteria {
    std::vector<CString> m_arrFromTerms, m_arrToTerms, m_arrSubjectTerms;
    int32_t m_bUseDate = 0;   // the "Select Date Field" check box
    std::time_t m_tDate = 0;  // any time of the chosen local day
};

// The tests of one row, in the search's order: From, To, Subject and the day. A list of terms
// passes when it is empty or when one of its terms (tried from the last to the first) occurs in the
// row's text, compared without regard to case by Unicode rules. The day passes when it is not asked
// for, or when the row's date, read in local time by the zone rules of its own date, falls on the
// chosen local day; a row without a date (0), before 1970 or beyond what a date can hold never does.
class SearchMatcher {
public:
    explicit SearchMatcher(const SearchCriteria& criteria);
    // `stop` is asked before each term; a stop fails the row.
    template <class Stop>
    bool Matches(const FrameMailNode& row, const Stop& stop) const
    {
        return TermsMatch(m_criteria.m_arrFromTerms, row.strFrom, stop) && TermsMatch(m_criteria.m_arrToTerms, row.strTo, stop) &&
               TermsMatch(m_criteria.m_arrSubjectTerms, row.strSubject, stop) && DayMatches(row.ftDate);
    }
    bool Matches(const FrameMailNode& row) const
    {
        return Matches(row, [] { return false; });
    }
    bool DayMatches(uint64_t fileTime) const;

private:
    template <class Stop>
    static bool TermsMatch(const std::vector<CString>& terms, const CString& text, const Stop& stop)
    {
        if (terms.empty())
            return true;
        for (auto term = terms.rbegin(); term != terms.rend(); ++term) {
            if (stop())
                return false;
            if (text.q().contains(term->q(), Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    const SearchCriteria& m_criteria;
    bool m_bDayValid = false;
    int m_nYear = 0, m_nMonth = 0, m_nDay = 0;
};

// What Find Message reads and asks, as the frame hands it out (CMainFrame::FindMessage): the session
// whose job searches and whose run flags and save request a preview sets, the folder records
// searched, the message box, the Save As of a hit, and the message preview of a hit (shown modally;
// returns when it closes).
struct FindMessageRecords {
    ScanSession& session;
    const FolderRecords& folders;
    MessageBoxHost& box;
    ItemActionsHost& actions;
    std::function<void(const ItemRef* hit)> preview;
};

// What the search needs of its dialog. The calls marked "window's thread" are made through the
// window's thread while the worker waits.
class ItemSearchTarget {
public:
    virtual ~ItemSearchTarget() = default;
    // The folder records whose loaded mails are searched; null when there are none.
    virtual const FolderRecords* SearchFolders() const = 0;
    // The message box of the closing message; null: none is shown.
    virtual MessageBoxHost* SearchBox() const = 0;
    // The window that hears WM_SEARCH_ITEM_FOUND (wParam the hit's number from 0, lParam the
    // ItemRef*) and WM_SEARCH_DONE (lParam the number of hits).
    virtual CWnd& SearchWindow() = 0;
    // Copied by the worker when it starts.
    virtual const SearchCriteria& Criteria() const = 0;
    virtual bool StopRequested() const = 0;
    // Window's thread, before WM_SEARCH_DONE: the hits of the search in hit order, linked by their
    // pNext; the target owns them from now on. Until then the hits sent belong to the search.
    virtual void TakeResults(std::vector<std::unique_ptr<ItemRef>> hits) = 0;
    // Window's thread, after the closing message: "Find Now" enabled, "Stop" disabled.
    virtual void OnSearchFinished() = 0;
};

class CItemSearcher {
public:
    explicit CItemSearcher(ItemSearchTarget* target) : m_pTarget(target) {}
    // The whole search: the walk, the hand-over of the hits, WM_SEARCH_DONE, the closing message
    // ("No record found." or "Total %d records found.") and the end.
    void Run();

private:
    // Walks the mail folders until the end or a stop; the hits collect in m_hits.
    void Walk(const FolderRecords& folders);
    void Report(const itemsintreeview& folder, const FrameMailNode& row);

    ItemSearchTarget* m_pTarget;
    std::vector<std::unique_ptr<ItemRef>> m_hits;
};
