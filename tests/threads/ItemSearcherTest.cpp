// Find Message's search, headless: the terms of a criterion, which rows match, and whole searches
// on a worker that report to a window on this thread, stopped midway and with the target gone
// while the worker still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "FileTime.h"
#include "ItemSearcher.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "WinThread.h"
#include "WorkerMessages.h"

namespace {

std::vector<std::string> Terms(const char16_t* criterion)
{
    std::vector<CString> terms;
    SplitTerms(CString(criterion), terms);
    std::vector<std::string> texts;
    for (const CString& term : terms)
        texts.push_back(term.ToUtf8());
    return texts;
}

TEST(SplitTerms, SplitsAtCommasAndSemicolonsAndDropsEmptyPieces)
{
    const struct {
        const char16_t* criterion;
        std::vector<std::string> terms;
    } cases[] = {
        {u"", {}},
        {u"ann", {"ann"}},
        {u"ann, bob", {"ann", "bob"}},
        {u",ann;;bob;", {"ann", "bob"}},
        {u" , ; ", {}},
        {u"  Ann Smith ;bob\t", {"Ann Smith", "bob"}},
        {u"été;ÉTÉ", {"été", "ÉTÉ"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Terms(c.criterion), c.terms) << QString::fromUtf16(c.criterion).toStdString();
    // Terms are appended to what the list holds.
    std::vector<CString> terms{CString(u"first")};
    SplitTerms(CString(u"second"), terms);
    EXPECT_EQ(terms.size(), 2u);
}

// The FILETIME of a local wall-clock time.
uint64_t LocalFileTime(int year, int month, int day, int hour, int minute = 0)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<uint64_t>(std::mktime(&t)) * 10000000ULL + filetime::kUnixEpoch;
}

FrameMailNode Row(const char16_t* from, const char16_t* to, const char16_t* subject, uint64_t date = 0,
                  int32_t kind = ITEM_KIND_MAIL)
{
    FrameMailNode row;
    row.nKind = kind;
    row.strFrom = CString(from);
    row.strTo = CString(to);
    row.strSubject = CString(subject);
    row.ftDate = date;
    return row;
}

// Local time in a zone with daylight saving time, so that a summer date is read in summer time.
class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (m_saved.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_saved.c_str(), 1);
        ::tzset();
    }
    std::string m_saved;
};

TEST_F(BerlinTime, RowsMatchOnTermsWithoutRegardToCaseAndOnTheirOwnLocalDay)
{
    // 2024-07-15 00:30 summer time is 2024-07-14 22:30 UTC: the local day is the 15th.
    const uint64_t summerJustAfterMidnight = LocalFileTime(2024, 7, 15, 0, 30);
    const uint64_t winterEvening = LocalFileTime(2024, 1, 10, 23, 30);
    const std::time_t pickedInJuly = static_cast<std::time_t>(filetime::ToUnixSeconds(LocalFileTime(2024, 7, 15, 12)));
    const std::time_t pickedInJanuary = static_cast<std::time_t>(filetime::ToUnixSeconds(LocalFileTime(2024, 1, 10, 9)));
    const struct {
        const char* name;
        const char16_t *from, *to, *subject;
        int32_t useDate;
        std::time_t day;
        FrameMailNode row;
        bool match;
    } cases[] = {
        {"no criteria at all", u"", u"", u"", 0, 0, Row(u"x", u"y", u"z"), true},
        {"either From term", u"ann, bob", u"", u"", 0, 0, Row(u"BOB SMITH", u"", u""), true},
        {"the other From term", u"ann, bob", u"", u"", 0, 0, Row(u"Joanne <jo@annex.org>", u"", u""), true},
        {"no From term", u"ann, bob", u"", u"", 0, 0, Row(u"Carol", u"ann", u"bob"), false},
        {"To and Subject both", u"", u"dave", u"report", 0, 0, Row(u"", u"Dave Jones", u"Q3 REPORT"), true},
        {"Subject fails", u"", u"dave", u"report", 0, 0, Row(u"", u"Dave Jones", u"minutes"), false},
        {"Unicode case", u"", u"", u"ÉTÉ", 0, 0, Row(u"", u"", u"vacances d'été"), true},
        {"Unicode case, other way", u"", u"", u"straße", 0, 0, Row(u"", u"", u"STRASSE OR STRAßE"), true},
        {"summer date on its local day", u"", u"", u"", 1, pickedInJuly, Row(u"", u"", u"", summerJustAfterMidnight), true},
        {"summer date read in winter", u"", u"", u"", 1, pickedInJanuary, Row(u"", u"", u"", summerJustAfterMidnight), false},
        {"winter evening", u"", u"", u"", 1, pickedInJanuary, Row(u"", u"", u"", winterEvening), true},
        {"date 0 never matches", u"", u"", u"", 1, pickedInJanuary, Row(u"", u"", u"", 0), false},
        {"a date beyond any calendar", u"", u"", u"", 1, pickedInJanuary, Row(u"", u"", u"", ~0ULL), false},
        {"date and term", u"ann", u"", u"", 1, pickedInJanuary, Row(u"Ann", u"", u"", winterEvening), true},
        {"date right, term wrong", u"bob", u"", u"", 1, pickedInJanuary, Row(u"Ann", u"", u"", winterEvening), false},
    };
    for (const auto& c : cases) {
        SearchCriteria criteria;
        SplitTerms(CString(c.from), criteria.m_arrFromTerms);
        SplitTerms(CString(c.to), criteria.m_arrToTerms);
        SplitTerms(CString(c.subject), criteria.m_arrSubjectTerms);
        criteria.m_bUseDate = c.useDate;
        criteria.m_tDate = c.day;
        EXPECT_EQ(SearchMatcher(criteria).Matches(c.row), c.match) << c.name;
    }
}

// A window on this thread that plays the Find Message dialog's part for the search.
class RecordingSearch : public CWnd, public ItemSearchTarget {
public:
    explicit RecordingSearch(CMainFrame* frame) : m_pFrame(frame) {}
    ~RecordingSearch() override
    {
        // As the dialog: never gone while the worker lives.
        m_stop = true;
        AfxPumpUntil([this] { return !m_running.load(); });
    }

    const FolderRecords* SearchFolders() const override { return m_pFrame ? &m_pFrame->m_folderRecords : nullptr; }
    MessageBoxHost* SearchBox() const override { return m_pFrame; }
    CWnd& SearchWindow() override { return *this; }
    const SearchCriteria& Criteria() const override { return criteria; }
    bool StopRequested() const override { return m_stop.load(); }
    void TakeResults(std::vector<std::unique_ptr<ItemRef>> hits) override { owned = std::move(hits); }
    void OnSearchFinished() override { events.push_back("finished"); }

    void Start();
    bool Ended() const { return !m_running.load(); }
    void Stop() { m_stop = true; }

    SearchCriteria criteria;
    int stopAfter = -1; // the stop request comes with this hit
    std::vector<std::string> subjects;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<ItemRef>> owned;
    int32_t doneCount = -1;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SEARCH_ITEM_FOUND) {
            const auto* hit = reinterpret_cast<const ItemRef*>(lParam);
            EXPECT_EQ(wParam, subjects.size());
            subjects.push_back(hit->strSubject.ToUtf8());
            if (static_cast<int>(subjects.size()) == stopAfter)
                m_stop = true;
            return 0;
        }
        if (message == WM_SEARCH_DONE) {
            events.push_back("done");
            doneCount = static_cast<int32_t>(lParam);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    class Worker : public CWinThread {
    public:
        int Run() override
        {
            CItemSearcher(m_pTarget).Run();
            m_pTarget->m_running = false; // the last touch of the target
            return 18;
        }
        RecordingSearch* m_pTarget = nullptr;
    };

    CMainFrame* m_pFrame;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};

void RecordingSearch::Start()
{
    auto* worker = AfxBeginThread<Worker>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    worker->m_pTarget = this;
    m_running = true;
    worker->ResumeThread();
}

// A headless frame with mail folders, one calendar folder, and every box recorded.
class SearchFrame : public ::testing::Test {
protected:
    SearchFrame()
    {
        frame.m_pfnMessageBox = [this](const CString& text, int32_t, int32_t, int32_t) {
            boxes.push_back(text.ToUtf8());
            return 1;
        };
    }
    itemsintreeview& Folder(const char16_t* name, int32_t itemKind = ITEM_KIND_MAIL)
    {
        const uint64_t nid = 0x8000 + 32 * frame.m_folderRecords.FolderCount();
        itemsintreeview& folder = frame.m_folderRecords.AddFolderRecord(nullptr, nullptr, CString(name), itemKind, nid, 0x8022);
        folder.pItems = std::make_unique<FolderItems>();
        return folder;
    }
    static void Add(itemsintreeview& folder, FrameMailNode row) { folder.pItems->mails.push_back(std::move(row)); }

    CMainFrame frame{&ItemOutputs::Instance()};
    std::vector<std::string> boxes;
};

TEST_F(SearchFrame, WalksMailFoldersInOrderAndSkipsTextOnlyRows)
{
    itemsintreeview& inbox = Folder(u"Inbox");
    Add(inbox, Row(u"Ann", u"me", u"one"));
    Add(inbox, Row(u"Ann", u"me", u"an appointment's summary", 0, ITEM_KIND_APPOINTMENT));
    Add(inbox, Row(u"Bob", u"me", u"not Ann's"));
    itemsintreeview& calendar = Folder(u"Calendar", ITEM_KIND_APPOINTMENT);
    Add(calendar, Row(u"Ann", u"me", u"in a calendar folder"));
    itemsintreeview& sent = Folder(u"Sent Items");
    FrameMailNode withAll = Row(u"ANN", u"you", u"two");
    withAll.nAttachments = 3;
    withAll.ftDate = 133500000000000000ULL;
    withAll.strBody = CString(u"body");
    Add(sent, withAll);

    RecordingSearch search(&frame);
    SplitTerms(CString(u"ann"), search.criteria.m_arrFromTerms);
    search.Start();
    ASSERT_TRUE(WaitFor([&] { return search.Ended(); }));
    EXPECT_EQ(search.subjects, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(search.events, (std::vector<std::string>{"done", "finished"}));
    EXPECT_EQ(search.doneCount, 2);
    EXPECT_EQ(boxes, std::vector<std::string>{"Total 2 records found."});
    // The hits pass to the target in hit order, linked, with the row's fields and the folder's name.
    ASSERT_EQ(search.owned.size(), 2u);
    EXPECT_EQ(search.owned[0]->pNext, search.owned[1].get());
    EXPECT_EQ(search.owned[1]->pNext, nullptr);
    const ItemRef& hit = *search.owned[1];
    EXPECT_EQ(hit.strFolderName.ToUtf8(), "Sent Items");
    EXPECT_EQ(hit.nAttachments, 3);
    EXPECT_EQ(hit.ftDate, 133500000000000000ULL);
    EXPECT_EQ(hit.strBody.ToUtf8(), "body");
    EXPECT_EQ(hit.nKind, ITEM_KIND_MAIL);
}

TEST_F(SearchFrame, AStopKeepsTheHitsFoundSoFarAndReportsThem)
{
    itemsintreeview& inbox = Folder(u"Inbox");
    for (int i = 0; i < 500; ++i)
        Add(inbox, Row(u"Ann", u"me", CString(QString::number(i)).ToUtf16().c_str()));
    const struct {
        int stopAfter;
        const char* box;
    } cases[] = {{3, "Total 3 records found."}, {1, "Total 1 records found."}};
    for (const auto& c : cases) {
        boxes.clear();
        RecordingSearch search(&frame);
        SplitTerms(CString(u"ann"), search.criteria.m_arrFromTerms);
        search.stopAfter = c.stopAfter;
        search.Start();
        ASSERT_TRUE(WaitFor([&] { return search.Ended(); }));
        EXPECT_EQ(static_cast<int>(search.subjects.size()), c.stopAfter);
        EXPECT_EQ(search.doneCount, c.stopAfter);
        EXPECT_EQ(static_cast<int>(search.owned.size()), c.stopAfter);
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    }
    // Stopped before the first hit: nothing found, and said so.
    boxes.clear();
    RecordingSearch search(&frame);
    SplitTerms(CString(u"ann"), search.criteria.m_arrFromTerms);
    search.Stop();
    search.Start();
    ASSERT_TRUE(WaitFor([&] { return search.Ended(); }));
    EXPECT_TRUE(search.subjects.empty());
    EXPECT_EQ(boxes, std::vector<std::string>{"No record found."});
}

TEST_F(SearchFrame, ATargetThatGoesWhileTheWorkerRunsWaitsForItsEnd)
{
    itemsintreeview& inbox = Folder(u"Inbox");
    for (int i = 0; i < 20000; ++i)
        Add(inbox, Row(u"Ann", u"me", u"hit"));
    for (int round = 0; round < 2; ++round) {
        auto search = std::make_unique<RecordingSearch>(&frame);
        SplitTerms(CString(u"ann"), search->criteria.m_arrFromTerms);
        search->Start();
        ASSERT_TRUE(WaitFor([&] { return search->subjects.size() >= 5; }));
        search->Stop();
        // Gone at once: its destructor serves the worker's last messages and waits for its end.
        search.reset();
    }
    EXPECT_EQ(AfxGetRunningThreadCount(), 0);
}

TEST_F(SearchFrame, WithoutAFrameTheSearchEndsEmpty)
{
    RecordingSearch search(nullptr);
    search.Start();
    ASSERT_TRUE(WaitFor([&] { return search.Ended(); }));
    EXPECT_EQ(search.doneCount, 0);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
