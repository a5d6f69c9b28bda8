/*
 * Looks through the folder list for mails that match the search criteria and hands the hits to the
 * target that asked for them. Run drives the search: Walk tests the mail rows of mail folders with
 * a SearchMatcher, and Report announces a hit to the window as soon as it is found. The hits stay
 * owned by m_hits until the walk ends and are then moved to the target, before the done message
 * goes out.
 */
#include "ItemSearcher.h"

#include <QRegularExpression>

#include "FileTime.h"
#include "FolderRecords.h"
#include "MessageBoxHost.h"
#include "StringTable.h"
#include "WorkerMessages.h"
#include "Wnd.h"

namespace {

// The local calendar day of `t` by the zone rules in force at `t`; false when it cannot be had.
bool LocalDay(std::time_t t, int& year, int& month, int& day)
{
    struct tm local {};
    if (!::localtime_r(&t, &local))
        return false;
    // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and leaves
    // as 2024 and 3.
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    return true;
}

} // namespace

// Appends to `terms` without clearing it; blank pieces are dropped, so "a, b;;c" adds a, b and c.
void SplitTerms(const CString& criterion, std::vector<CString>& terms)
{
    const QStringList pieces = criterion.q().split(QRegularExpression(QStringLiteral("[,;]")));
    for (const QString& piece : pieces) {
        QString term = piece.trimmed();
        if (!term.isEmpty())
            terms.emplace_back(std::move(term));
    }
}

SearchMatcher::SearchMatcher(const SearchCriteria& criteria) : m_criteria(criteria)
{
    if (criteria.m_bUseDate)
        m_bDayValid = LocalDay(criteria.m_tDate, m_nYear, m_nMonth, m_nDay);
}

// Compares calendar days, not elapsed time: for a criterion of 15 March 23:30, a mail from 00:10
// that day matches, while one from 00:10 on 16 March does not.
bool SearchMatcher::DayMatches(uint64_t fileTime) const
{
    if (!m_criteria.m_bUseDate)
        return true;
    // Dates of 2^63 and beyond cannot be converted; 0 and dates before 1970 are not positive.
    if (!m_bDayValid || fileTime >= (uint64_t{1} << 63))
        return false;
    const int64_t seconds = filetime::ToUnixSeconds(fileTime);
    if (seconds <= 0)
        return false;
    int year = 0, month = 0, day = 0;
    if (!LocalDay(static_cast<std::time_t>(seconds), year, month, day))
        return false;
    return year == m_nYear && month == m_nMonth && day == m_nDay;
}

void CItemSearcher::Run()
{
    if (!m_pTarget)
        return;
    CWnd& window = m_pTarget->SearchWindow();
    if (const FolderRecords* folders = m_pTarget->SearchFolders())
        Walk(*folders);

    // Counted before the move below empties m_hits, since the done message and the result box both
    // need the number.
    const auto count = static_cast<int32_t>(m_hits.size());
    // The hits pass to the dialog; a window that is gone meanwhile leaves them here, to be freed.
    window.RunOnWindowThread([this]() -> LRESULT {
        m_pTarget->TakeResults(std::move(m_hits));
        return 0;
    });
    m_hits.clear();
    window.SendMessage(WM_SEARCH_DONE, 0, count);
    if (MessageBoxHost* box = m_pTarget->SearchBox()) {
        if (count == 0)
            box->ShowMessage(CString::Load(IDS_NO_RECORD_FOUND), MB_KIND_INFORMATION, 1, 0, 0);
        else
            box->ShowMessage(CString(QStringLiteral("Total %1 records found.").arg(count)), MB_KIND_INFORMATION, 1, 0, 0);
    }
    window.RunOnWindowThread([this]() -> LRESULT {
        m_pTarget->OnSearchFinished();
        return 0;
    });
}

void CItemSearcher::Walk(const FolderRecords& folders)
{
    // The search works on its own copy: nothing the dialog does meanwhile reaches it.
    const SearchCriteria criteria = m_pTarget->Criteria();
    const SearchMatcher matcher(criteria);
    // Also handed to the matcher. A stop ends only the walk: Run still delivers and counts the
    // hits found so far.
    const auto stop = [this] { return m_pTarget->StopRequested(); };
    for (const itemsintreeview* folder = folders.m_pFolderList; folder; folder = folder->pNext) {
        if (stop())
            return;
        if (folder->nFolderKind != FOLDER_KIND_MAIL || !folder->pItems)
            continue;
        for (const FrameMailNode& row : folder->pItems->mails) {
            if (stop())
                return;
            // Text-only rows stand for other kinds of items.
            if (row.nKind == ITEM_KIND_MAIL && matcher.Matches(row, stop))
                Report(*folder, row);
        }
    }
}

void CItemSearcher::Report(const itemsintreeview& folder, const FrameMailNode& row)
{
    auto hit = std::make_unique<ItemRef>();
    hit->nKind = row.nKind;
    hit->strFrom = row.strFrom;
    hit->strTo = row.strTo;
    hit->strSubject = row.strSubject;
    hit->strFolderName = folder.strName;
    hit->strBody = row.strBody;
    hit->nAttachments = row.nAttachments;
    hit->ftDate = row.ftDate;
    hit->node = row.node;
    ItemRef* sent = hit.get();
    // Linked before the push, while back() is still the previous hit; afterwards the new hit would
    // point to itself.
    if (!m_hits.empty())
        m_hits.back()->pNext = sent;
    // Zero-based: the third hit is sent as number 2.
    const auto number = static_cast<WPARAM>(m_hits.size());
    m_hits.push_back(std::move(hit));
    m_pTarget->SearchWindow().SendMessage(WM_SEARCH_ITEM_FOUND, number, reinterpret_cast<LPARAM>(sent));
}
