// The post routines of tasks, journal entries and sticky notes: the summary lines a load posts for
// each kind (tables), the variant differences, the preview records a preview sends, the attachment
// files of a preview, damaged values, and loads of real mailboxes compared with pffexport.
#include <cstdlib>
#include <ctime>

#include "ItemOutputs.h"
#include "PostSupport.h"
#include "PstFixture.h"
#include "RtfFixture.h"
#include "LoadSupport.h"
#include "StringTable.h"
#include "TestTimes.h"
#include "TextSupport.h"

using namespace loadtest;

namespace {

using testsupport::kJul2009;
// A FILETIME counts 100-nanosecond steps from 1601 and Unix time starts 11644473600 seconds later.
// 128764900000000000 / 10000000 = 12876490000, and less 11644473600 that is 1232016400, the value
// of kJan2009Seconds below. The two constants must be changed together.
constexpr uint64_t kJan2009 = 128764900000000000ULL; // Thu Jan 15 10:46:40 2009 UTC
// 10000000000 seconds after 1601, which is 1644473600 seconds before the Unix epoch. The value is
// non-zero, so it tests a date that is present but negative as Unix time, which is a different
// case from a missing date.
constexpr uint64_t kYear1917 = 100000000000000000ULL; // before 1970
// Works out to 32535302400 Unix seconds, one day into the year 3001, so it lies just past the last
// year that the summary prints as a date.
constexpr uint64_t kYear3001 = 441797760000000000ULL; // Jan 02 3001 UTC
constexpr int64_t kJul2009Seconds = 1247050000;
constexpr int64_t kJan2009Seconds = 1232016400;
// All 64 bits set. A task preview record carries this in ftDue and ftStart for an absent date.
// Journal preview records and the staged date use 0 for the same thing, so the two must not be
// mixed up.
constexpr uint64_t kNoDate = static_cast<uint64_t>(int64_t{-1});

// The dates below read in Berlin time: summer time in July, winter time in January.
const char* const kJulText = "Wednesday, July 8, 2009, 12:46:40";
// The UTC time is 10:46:40 for both dates. Berlin adds two hours in July and one in January, hence
// 12:46:40 and 11:46:40. A conversion that applied one season's offset to both dates would miss
// one of the two texts.
const char* const kJanText = "Thursday, January 15, 2009, 11:46:40";

// Sets the process's time zone for one test.
class ZoneGuard {
public:
    // The zone belongs to the whole process, so the guard has to live until the last date text of
    // the test has been made.
    explicit ZoneGuard(const char* zone)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the environment changes.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Every change of TZ is followed by tzset, since the C library may otherwise go on using the
    // zone it read earlier.
    ~ZoneGuard()
    {
        // A variable that was not set before is removed again. Setting it to an empty text would
        // not be the same, as an empty TZ selects UTC and an unset one selects the system's zone.
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction, which differs from holding an empty string.
    std::optional<std::string> m_old;
};

using rtffixture::StoredRtf;

// Gives the item an RTF body made from `text` and sets the separate size field to the stored
// length. The message core is created on demand and its plain body is left alone, so a case can
// set both bodies and see which one wins.
void SetRtf(FoundItem& item, const std::string& text)
{
    MessageCore& core = item.EnsureMessageCore();
    core.compressedRtf = StoredRtf(text);
    core.compressedRtfSize = static_cast<int32_t>(core.compressedRtf->size());
}

void SetSubject(FoundItem& item, const std::string& subject)
{
    item.EnsureMessageCore().subject = SubjectRecord{0, 0, testsupport::ToU16(subject)};
}

using pstfixture::MultiValue;

// What the window received, with copies of what the frame's staging fields and the preview records
// held while each message was handled.
struct PostedItem {
    // The fields are filled by position in RecordingFrameWnd::WindowProc, so their order here must
    // match the braces there. `summary` comes from the frame's note body field for all three
    // kinds: the summary lines of a task or journal entry, or the text of a note.
    int32_t kind = 0;
    std::string title, summary, subject;
    uint64_t date = 0;
    int32_t hasAttachments = 0, color = 0;
    bool hasNode = false;
};

// Stands in for the program's window and turns each message into one entry of `lines`, so that a
// test can compare the whole order of messages at once. The staging fields are copied while the
// message is handled, because the next post overwrites them.
class RecordingFrameWnd : public CWnd {
public:
    explicit RecordingFrameWnd(CMainFrame& frame) : m_frame(frame) {}

    // Grows until a test clears it. Post and Summary do not clear it, so a test that compares
    // `lines` exactly has to empty it first.
    std::vector<std::string> lines;
    std::vector<PostedItem> posted;
    std::vector<TaskPreviewRecord> tasks;
    std::vector<JournalPreviewRecord> journals;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_ITEM_RECOVERED:
            // wParam is the attachment count and lParam points to the subject. An item without a
            // subject sends a null pointer, written here as "null", which keeps it apart from a
            // subject that is empty.
            lines.push_back("recovered " + std::to_string(wParam) + " " +
                            (lParam ? reinterpret_cast<const CString*>(lParam)->ToUtf8() : std::string("null")));
            break;
        // The message itself carries just the lost-and-found flag in wParam. The item's data has
        // to be read from the frame's staging fields at this moment.
        case WM_POST_OTHER_ITEM: {
            const TasksJournalItems& stage = m_frame.m_stageTaskJournal;
            posted.push_back({m_frame.m_nCurrentItemKind, m_frame.m_strStageTitle.ToUtf8(),
                              m_frame.m_strStageNoteBody.ToUtf8(), stage.strSubject.ToUtf8(), stage.ftDate,
                              stage.bHasAttachments, m_frame.m_nStageNoteColor,
                              stage.node.pNode != nullptr || stage.node.pAdvanceNode != nullptr});
            lines.push_back("other lf=" + std::to_string(wParam));
            break;
        }
        case WM_KIND_COUNT_CHANGED:
            lines.push_back("count");
            break;
        case WM_PREVIEW_TASK_JOURNAL:
            // wParam tells which record type lParam points to, so this test has to come before the
            // cast. Whatever is not a task is read as a journal record. The record is copied, so
            // the tests do not depend on how long the sender keeps it.
            if (wParam == ITEM_KIND_TASK)
                tasks.push_back(*reinterpret_cast<const TaskPreviewRecord*>(lParam));
            else
                journals.push_back(*reinterpret_cast<const JournalPreviewRecord*>(lParam));
            lines.push_back("preview " + std::to_string(wParam));
            break;
        default:
            // A message that no case expects still leaves a line, so an extra message makes the
            // exact comparisons of `lines` fail.
            lines.push_back("message " + std::to_string(message - WM_USER));
        }
        return 0;
    }

private:
    CMainFrame& m_frame;
};

// Holds one engine of each of the four variants, all sharing one frame, one recording window and
// one output folder. State in the frame therefore carries over from one variant or case to the
// next within a test, which is why the tests compare counters with a value taken before the post.
class TaskJournalNotePostTest : public rawscan::RawScanTest {
protected:
    void SetUp() override
    {
        RawScanTest::SetUp();
        for (EngineState* e : Engines()) {
            e->m_pSession = &frame;
            e->m_hNotifyWnd = &window;
            // The trailing slash is needed because file names are appended directly to this text:
            // attachment 0 named a.txt becomes workDir/0a.txt.
            e->m_szOutputRoot = workDir.string() + "/";
        }
        // Both engines of a family share one node entry. The tests look only at whether a node was
        // staged, not at what it holds.
        normal.m_pNodeBeingRead = &node;
        normalAnsi.m_pNodeBeingRead = &node;
        advance.m_pNodeBeingRead = &advanceNode;
        advanceAnsi.m_pNodeBeingRead = &advanceNode;
    }

    std::vector<EngineState*> Engines() { return {&normal, &normalAnsi, &advance, &advanceAnsi}; }

    static std::unique_ptr<FoundItem> Item(ItemKind kind)
    {
        auto item = FoundItem::Create();
        item->kind = kind;
        return item;
    }

    // Posts `item` with engine `variant` (0 normal Unicode, 1 normal ANSI, 2 Advance Unicode, 3 Advance ANSI).
    void Post(FoundItem& item, int variant)
    {
        // The lambda is generic because the four engines have different types. It picks the
        // routine by item.kind, and a kind that is neither task nor journal entry goes to the note
        // routine.
        auto run = [&item](auto& engine) {
            switch (item.kind) {
            case ITEM_KIND_TASK: engine.PostTaskItem(&item); break;
            case ITEM_KIND_JOURNAL: engine.PostJournalItem(&item); break;
            default: engine.PostNoteItem(&item); break;
            }
        };
        switch (variant) {
        case 0: run(normal); break;
        case 1: run(normalAnsi); break;
        case 2: run(advance); break;
        default: run(advanceAnsi); break;
        }
    }

    // The summary the normal Unicode engine posts for `item`, or "(not posted)".
    std::string Summary(FoundItem& item, int variant = 0)
    {
        // Clearing first makes an empty list afterwards mean that this very call posted nothing,
        // not that an earlier post was missed.
        window.posted.clear();
        Post(item, variant);
        return window.posted.empty() ? "(not posted)" : window.posted.back().summary;
    }

    RecordingFrameWnd window{frame};
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    ScanEngineAnsi normalAnsi{&ItemOutputs::Instance()};
    AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
    AdvanceScanEngineAnsi advanceAnsi{&ItemOutputs::Instance()};
    NodeEntry node;
    AdvanceNodeEntry advanceNode;
};

// Each case fills a new task and checks the exact summary text, with its spacing and CRLF ends,
// and then the staged date. A field that is absent gives no line, and a task for which no line
// results is not posted at all.
TEST_F(TaskJournalNotePostTest, TaskSummaryLines)
{
    ZoneGuard zone("Europe/Berlin");
    struct Case {
        const char* name;
        std::function<void(FoundItem&)> fill;
        std::string summary;
        uint64_t stagedDate;
    };
    const std::string due = std::string(" Due Date : ") + kJulText + "\r\n";
    const Case cases[] = {
        {"due date, owner and subject",
         [](FoundItem& i) {
             i.EnsureTaskPart().dueDate = kJul2009;
             i.taskPart->owner = u"Ann";
             SetSubject(i, "Call Bob");
         },
         due + " Owner: Ann \r\n Subject : Call Bob\r\n", kJul2009},
        {"every line in its order",
         [](FoundItem& i) {
             // The fields are set in nearly the order of the expected lines, and mileage and
             // billing come from the contact part, not the task part. The expected text fixes the
             // order: dates, owner, mileage, billing, subject, body.
             TaskPart& t = i.EnsureTaskPart();
             t.dueDate = kJul2009;
             t.startDate = kJan2009;
             t.dateCompleted = kJul2009;
             t.owner = u"Ann";
             i.EnsureContactPart().mileage = u"12 km";
             i.contactPart->billing = u"Project X";
             SetSubject(i, "Trip");
             i.messageCore->body = u"Take the train";
         },
         due + " Start Date : " + kJanText + "\r\n Date Complete : " + kJulText +
             "\r\n Owner: Ann \r\n Mileage : 12 km\r\n Billing Information : Project X\r\n Subject : Trip\r\n"
             " Body : Take the train\r\n",
         kJul2009},
        {"a due date before 1970 gives no line and no staged date",
         [](FoundItem& i) {
             // The case before this one staged kJul2009 in the same frame, so the expected 0 also
             // shows that the earlier item's date does not stay behind. The case after the year
             // 3001 checks the same thing for a task that has just a start date.
             i.EnsureTaskPart().dueDate = kYear1917;
             SetSubject(i, "Old");
         },
         " Subject : Old\r\n", 0},
        {"a due date after the year 3000 is invalid but staged",
         [](FoundItem& i) { i.EnsureTaskPart().dueDate = kYear3001; }, " Due Date : Invalid DateTime\r\n",
         kYear3001},
        {"a start date without a due date stages nothing",
         [](FoundItem& i) { i.EnsureTaskPart().startDate = kJan2009; },
         std::string(" Start Date : ") + kJanText + "\r\n", 0},
        {"an empty owner keeps its two blanks", [](FoundItem& i) { i.EnsureTaskPart().owner = u""; },
         " Owner:  \r\n", 0},
        {"no task part, no subject, only RTF: not posted",
         [](FoundItem& i) { SetRtf(i, "{\\rtf1 a long enough rtf text}"); }, "(not posted)", 0},
        {"a usable RTF body hides the plain body",
         [](FoundItem& i) {
             SetSubject(i, "S");
             SetRtf(i, "{\\rtf1 a long enough rtf text}");
             i.messageCore->body = u"plain";
         },
         " Subject : S\r\n", 0},
        {"an RTF of 20 bytes falls back to the plain body",
         [](FoundItem& i) {
             // 20 bytes is the longest RTF that is still passed over. NotePosts checks the other
             // side of the limit, where 21 bytes are used.
             SetRtf(i, std::string(20, 'r'));
             i.messageCore->body = u"plain";
         },
         " Body : plain\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item(ITEM_KIND_TASK);
        c.fill(*item);
        EXPECT_EQ(Summary(*item), c.summary);
        // Read from the frame and not from the recorded posts, because one of the cases posts
        // nothing and would have no record to look at.
        EXPECT_EQ(frame.m_stageTaskJournal.ftDate, c.stagedDate);
    }
}

// Runs each case through all four variants, which have to agree on the journal lines. The staged
// date is the start time, and it is 0 when the start is missing or lies before 1970. The end time
// never takes its place.
TEST_F(TaskJournalNotePostTest, JournalSummaryLinesAndTheDaylightSavingSeason)
{
    ZoneGuard zone("Europe/Berlin");
    struct Case {
        const char* name;
        uint64_t start, end;
        const char* type;
        std::string summary;
        uint64_t stagedDate;
    };
    // In the first case the end lies about half a year before the start. Both are printed as
    // stored, each with its own season's offset, and no check of their order is expected.
    const Case cases[] = {
        {"start in summer, end in winter, type, subject and body", kJul2009, kJan2009, "Phone call",
         std::string(" Start Time : ") + kJulText + "\r\n End Time : " + kJanText +
             "\r\n Type : Phone call\r\n Subject : Call\r\n Body : Notes\r\n",
         kJul2009},
        {"no start: no line and date 0", 0, kJul2009, nullptr,
         std::string(" End Time : ") + kJulText + "\r\n Subject : Call\r\n Body : Notes\r\n", 0},
        {"a start before 1970 gives no line", kYear1917, 0, "Meeting",
         " Type : Meeting\r\n Subject : Call\r\n Body : Notes\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item(ITEM_KIND_JOURNAL);
        JournalPart& j = item->EnsureJournalPart();
        j.logStart = c.start;
        j.logEnd = c.end;
        // A null type leaves logType unset, which gives no Type line at all. An empty string would
        // be a value that is present.
        if (c.type)
            j.logType = testsupport::ToU16(c.type);
        SetSubject(*item, "Call");
        item->messageCore->body = u"Notes";
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(variant);
            EXPECT_EQ(Summary(*item, variant), c.summary);
            EXPECT_EQ(window.posted.back().date, c.stagedDate);
            EXPECT_EQ(window.posted.back().subject, "Call");
        }
    }

    // An entry whose only content is an end date is listed, with an empty subject and date 0.
    auto onlyEnd = Item(ITEM_KIND_JOURNAL);
    onlyEnd->EnsureJournalPart().logEnd = kJan2009;
    // The loop above left its messages in `lines`, and Summary clears just the posts, so the list
    // is emptied here before the exact comparison.
    window.lines.clear();
    EXPECT_EQ(Summary(*onlyEnd), std::string(" End Time : ") + kJanText + "\r\n");
    EXPECT_EQ(window.lines, (std::vector<std::string>{"recovered 0 null", "other lf=0", "count"}));
    EXPECT_EQ(window.posted.back().subject, "");
    EXPECT_EQ(window.posted.back().date, 0u);
}

// Fixes the order of messages for one loaded item: the recovered notice, then the post of the
// staged item, then the count change. Every kind is run with every variant, and each post has to
// raise the kind's own counter by exactly one.
TEST_F(TaskJournalNotePostTest, ALoadPublishesInOrderAndCountsEachKind)
{
    struct Case {
        ItemKind kind;
        std::atomic<int32_t> CMainFrame::*counter;
    };
    for (const Case& c : {Case{ITEM_KIND_TASK, &CMainFrame::m_nTaskCount},
                          Case{ITEM_KIND_JOURNAL, &CMainFrame::m_nJournalCount},
                          Case{ITEM_KIND_NOTE, &CMainFrame::m_nNoteCount}}) {
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " variant " << variant);
            auto item = Item(c.kind);
            SetSubject(*item, "Title");
            item->messageCore->body = u"Body";
            // Three attachments without name or data. They are enough for the count and the
            // attachment flag.
            item->attachments.resize(3);
            // The flag is set on all four engines, so whichever one posts has to pass it on as
            // "other lf=1".
            for (EngineState* e : Engines())
                e->m_bLostAndFound = 1;
            window.lines.clear();
            window.posted.clear();
            const int32_t before = frame.*c.counter;
            Post(*item, variant);
            // Tasks and journal entries report their attachment count in the Unicode routines only; a
            // note reports none.
            const bool unicode = variant == 0 || variant == 2;
            const int attachments = c.kind != ITEM_KIND_NOTE && unicode ? 3 : 0;
            EXPECT_EQ(window.lines, (std::vector<std::string>{"recovered " + std::to_string(attachments) + " Title",
                                                              "other lf=1", "count"}));
            EXPECT_EQ(frame.*c.counter, before + 1);
            ASSERT_EQ(window.posted.size(), 1u);
            EXPECT_EQ(window.posted[0].kind, c.kind);
            EXPECT_EQ(window.posted[0].title, "Title");
            // For a note the summary field holds the note's text, here "Body", so the labelled
            // lines are checked for the other two kinds only. The attachment flag is 1 even in the
            // ANSI variants, where the recovered message reports a count of 0.
            if (c.kind != ITEM_KIND_NOTE) {
                EXPECT_EQ(window.posted[0].summary, " Subject : Title\r\n Body : Body\r\n");
                EXPECT_EQ(window.posted[0].hasAttachments, 1);
                EXPECT_TRUE(window.posted[0].hasNode);
            }
            EXPECT_TRUE(std::filesystem::is_empty(workDir)); // a load writes no attachment file
        }
    }
}

// Pins down where the four variants differ, so that merging their routines does not level the
// differences. Mileage is printed by variant 0 just with a task part, by variants 1 and 3 with or
// without one, and by variant 2 in neither case. A stored status of 7 becomes 4 in variant 0 and
// stays 7 in the others.
TEST_F(TaskJournalNotePostTest, TaskVariantsDifferInMileageLinesAndStatus)
{
    struct Case {
        int variant;
        bool mileageWithTask, mileageWithoutTask;
        int32_t statusOf7;
    };
    for (const Case& c : {Case{0, true, false, 4}, Case{1, true, true, 7}, Case{2, false, false, 7},
                          Case{3, true, true, 7}}) {
        SCOPED_TRACE(c.variant);
        auto withTask = Item(ITEM_KIND_TASK);
        // The status has no line in the summary, so this task is posted or not on its mileage
        // alone.
        withTask->EnsureTaskPart().status = 7;
        withTask->EnsureContactPart().mileage = u"5";
        EXPECT_EQ(Summary(*withTask, c.variant), c.mileageWithTask ? " Mileage : 5\r\n" : "(not posted)");
        auto withoutTask = Item(ITEM_KIND_TASK);
        withoutTask->EnsureContactPart().mileage = u"5";
        EXPECT_EQ(Summary(*withoutTask, c.variant), c.mileageWithoutTask ? " Mileage : 5\r\n" : "(not posted)");

        // With this flag set the same routine sends a preview record and makes no post. The record
        // is the one place where the status can be seen, and it is sent even in variant 2, where
        // the load posted nothing.
        frame.m_bTaskJournalPreviewWaiting = 1;
        window.tasks.clear();
        Post(*withTask, c.variant);
        frame.m_bTaskJournalPreviewWaiting = 0;
        ASSERT_EQ(window.tasks.size(), 1u);
        EXPECT_EQ(window.tasks[0].nStatus, c.statusOf7);
    }
}

// A preview converts both task dates to Unix seconds, marks an absent or pre-1970 date with
// kNoDate, and puts a plain body into strBodyHtml and an RTF body into strBodyRtf. The record is
// sent even for an item that a load would leave out.
TEST_F(TaskJournalNotePostTest, TaskPreviewRecord)
{
    frame.m_bTaskJournalPreviewWaiting = 1;
    frame.m_bPreviewMode = 1;
    struct Case {
        const char* name;
        std::function<void(FoundItem&)> fill;
        uint64_t due, start;
        int32_t status;
        double percent;
        const char* body;
        const char* rtf;
    };
    // Has to be declared before the cases and stay unchanged, because one case captures it by
    // reference and keeps its c_str pointer.
    const std::string rtf = "{\\rtf1 a long enough rtf text}";
    const Case cases[] = {
        {"dates, owner, status, percent and body",
         [](FoundItem& i) {
             TaskPart& t = i.EnsureTaskPart();
             t.dueDate = kJul2009;
             t.startDate = kJan2009;
             t.owner = u"Ann";
             t.status = 1;
             t.percentComplete = 0.25;
             SetSubject(i, "Report");
             i.messageCore->body = u"Write it";
         },
         static_cast<uint64_t>(kJul2009Seconds), static_cast<uint64_t>(kJan2009Seconds), 1, 0.25, "Write it", ""},
        {"no dates: both marked absent; no percent",
         [](FoundItem& i) {
             i.EnsureTaskPart().percentComplete = 0.0;
             i.taskPart->dueDate = kYear1917;
         },
         kNoDate, kNoDate, 0, 0.0, "", ""},
        {"no task part, only RTF: the record is still sent",
         [&rtf](FoundItem& i) { SetRtf(i, rtf); }, kNoDate, kNoDate, 0, 0.0, "", rtf.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item(ITEM_KIND_TASK);
        c.fill(*item);
        window.lines.clear();
        window.tasks.clear();
        const int32_t before = frame.m_nTaskCount;
        normal.PostTaskItem(item.get());
        // One message and nothing else: a preview sends neither the recovered notice nor a count
        // change, and the counter checked next stays as it was.
        EXPECT_EQ(window.lines, std::vector<std::string>{"preview 12"});
        EXPECT_EQ(frame.m_nTaskCount, before);
        ASSERT_EQ(window.tasks.size(), 1u);
        const TaskPreviewRecord& r = window.tasks[0];
        EXPECT_EQ(r.ftDue, c.due);
        EXPECT_EQ(r.ftStart, c.start);
        EXPECT_EQ(r.nStatus, c.status);
        EXPECT_EQ(r.dPercentComplete, c.percent);
        EXPECT_EQ(r.strBodyHtml.ToUtf8(), c.body);
        EXPECT_EQ(r.strBodyRtf.ToUtf8(), c.rtf);
        EXPECT_EQ(r.rtfBytes, c.rtf); // the document's own bytes go with the text
    }
    // Looks at the record left by the last case, whose item has no subject. The record then
    // carries an empty text.
    EXPECT_EQ(window.tasks[0].strSubject.ToUtf8(), "");
    frame.m_bTaskJournalPreviewWaiting = 0;
    frame.m_bPreviewMode = 0;
}

// Runs the same journal entry through all four variants and expects equal records. Unlike a task
// record, this one keeps the start as a raw FILETIME and carries the plain body in strBodyRtf.
TEST_F(TaskJournalNotePostTest, JournalPreviewRecordWithCompaniesAndAttachments)
{
    frame.m_bTaskJournalPreviewWaiting = 1;
    frame.m_bPreviewMode = 1;
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const bool unicode = variant == 0 || variant == 2;
        auto item = Item(ITEM_KIND_JOURNAL);
        JournalPart& j = item->EnsureJournalPart();
        j.logStart = kJul2009;
        j.logDuration = 30;
        j.logType = u"Phone call";
        // The strings are encoded to suit the variant, as UTF-16 for the Unicode routines and as
        // bytes for the ANSI ones. The last value ends in a comma, and the joined text
        // "Alpha,Beta" must not.
        j.companies = MultiValue({"Alpha", "Beta,"}, unicode);
        j.companiesSize = static_cast<int32_t>(j.companies->size());
        SetSubject(*item, "Call");
        item->messageCore->body = u"Notes";
        // A tiny attachment keeps its data; the second has no name.
        item->attachments.resize(2);
        item->attachments[0].longFileName = u"a.txt";
        item->attachments[0].data = std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
        item->attachments[1].data = std::vector<uint8_t>(12, 'x');
        // The folder is emptied for each variant, so that files made by the one before cannot
        // satisfy the size checks below.
        std::filesystem::remove_all(workDir);
        std::filesystem::create_directories(workDir);
        window.lines.clear();
        window.journals.clear();
        Post(*item, variant);
        EXPECT_EQ(window.lines, std::vector<std::string>{"preview 10"});
        ASSERT_EQ(window.journals.size(), 1u);
        const JournalPreviewRecord& r = window.journals[0];
        EXPECT_EQ(r.strSubject.ToUtf8(), "Call");
        EXPECT_EQ(r.strLine2.ToUtf8(), "Phone call");
        EXPECT_EQ(r.strLine3.ToUtf8(), "Alpha,Beta");
        EXPECT_EQ(r.strBodyRtf.ToUtf8(), "Notes");
        EXPECT_EQ(r.ftStart, kJul2009);
        EXPECT_EQ(r.nDuration, 30u);
        ASSERT_EQ(r.arrAttachmentNames.size(), 2u);
        EXPECT_EQ(r.arrAttachmentNames[0].ToUtf8(), "a.txt");
        // An attachment without a name gets a made-up one. On disk each name has the attachment's
        // index in front, giving "0a.txt" and "1fileno 0", so two attachments of the same name do
        // not overwrite each other.
        EXPECT_EQ(r.arrAttachmentNames[1].ToUtf8(), "fileno 0");
        ASSERT_EQ(r.arrAttachmentPaths.size(), 2u);
        EXPECT_EQ(r.arrAttachmentPaths[0].ToUtf8(), (workDir / "0a.txt").string());
        EXPECT_EQ(std::filesystem::file_size(workDir / "0a.txt"), 5u); // kept in the preview mode
        EXPECT_EQ(std::filesystem::file_size(workDir / "1fileno 0"), 12u);
        EXPECT_TRUE(normal.m_pCreatedFiles.empty());
    }
    frame.m_bTaskJournalPreviewWaiting = 0;
    frame.m_bPreviewMode = 0;
}

// A preview whose attachment files cannot be made still sends its record, without them; a preview
// outside the preview mode removes the files it made.
TEST_F(TaskJournalNotePostTest, PreviewAttachmentFilesThatCannotStay)
{
    frame.m_bTaskJournalPreviewWaiting = 1;
    auto item = Item(ITEM_KIND_TASK);
    SetSubject(*item, "With files");
    item->attachments.resize(2);
    // The shown name is what follows the last separator, with both slash and backslash counting as
    // one: "re:port?.txt". The file name also drops the colon and the question mark and gains the
    // index, which gives "0report.txt".
    item->attachments[0].longFileName = u"dir\\x/y\\re:port?.txt";
    item->attachments[0].data = std::vector<uint8_t>{1, 2, 3};

    frame.m_bPreviewMode = 0;
    normal.PostTaskItem(item.get());
    ASSERT_EQ(window.tasks.size(), 1u);
    ASSERT_EQ(window.tasks[0].arrAttachmentNames.size(), 2u);
    EXPECT_EQ(window.tasks[0].arrAttachmentNames[0].ToUtf8(), "re:port?.txt");
    // The record still names the path although the file is gone once the call returns. Outside the
    // preview mode the files exist just while the message is being handled.
    EXPECT_EQ(window.tasks[0].arrAttachmentPaths[0].ToUtf8(), (workDir / "0report.txt").string());
    EXPECT_TRUE(std::filesystem::is_empty(workDir));
    EXPECT_TRUE(normal.m_pCreatedFiles.empty());

    // This folder does not exist, so no attachment file can be created in it. Both lists then have
    // to be empty together, because a name without its path would put the two lists out of step.
    normal.m_szOutputRoot = (workDir / "missing").string() + "/";
    window.tasks.clear();
    normal.PostTaskItem(item.get());
    ASSERT_EQ(window.tasks.size(), 1u);
    EXPECT_EQ(window.tasks[0].strSubject.ToUtf8(), "With files");
    EXPECT_TRUE(window.tasks[0].arrAttachmentNames.empty());
    EXPECT_TRUE(window.tasks[0].arrAttachmentPaths.empty());
    frame.m_bTaskJournalPreviewWaiting = 0;
}

// A damaged list of companies must not stop the preview: the record is still sent, with an empty
// text or with the values that can be read. No start is set, so each record also has to carry 0
// for it.
TEST_F(TaskJournalNotePostTest, DamagedCompaniesAndDurationsGiveNoValue)
{
    frame.m_bTaskJournalPreviewWaiting = 1;
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> value;
        int32_t duration;
        const char* companies;
    };
    const Case cases[] = {
        {"50 values", [] { return MultiValue(std::vector<std::string>(50, "A"), true); }, 0, ""},
        {"count beyond the value",
         [] {
             auto v = MultiValue({"Alpha"}, true);
             // Overwrites the low byte of the count, so that a value holding one string claims
             // nine. The whole list is refused, while a single bad offset costs just its own
             // string.
             v[0] = 9;
             return v;
         },
         -5, ""},
        {"an offset outside the value is skipped",
         [] {
             auto v = MultiValue({"Alpha", "Beta"}, true);
             // Bytes 4 and 5 are the low half of the first offset, right after the four-byte
             // count. Setting them to 0xFF makes the offset 65535, far past the end, so "Alpha" is
             // lost and "Beta" is still found through its own offset.
             v[4] = 0xFF;
             v[5] = 0xFF;
             return v;
         },
         0, "Beta"},
        {"three bytes", [] { return std::vector<uint8_t>{1, 0, 0}; }, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Item(ITEM_KIND_JOURNAL);
        JournalPart& j = item->EnsureJournalPart();
        j.companies = c.value();
        j.companiesSize = static_cast<int32_t>(j.companies->size());
        j.logDuration = c.duration;
        window.journals.clear();
        normal.PostJournalItem(item.get());
        ASSERT_EQ(window.journals.size(), 1u);
        EXPECT_EQ(window.journals[0].strLine3.ToUtf8(), c.companies);
        EXPECT_EQ(window.journals[0].nDuration, 0u);
        EXPECT_EQ(window.journals[0].ftStart, 0u);
    }
    frame.m_bTaskJournalPreviewWaiting = 0;
}

// A note is posted only if it has a text, and a subject alone is not enough. The text is the RTF
// if that decompresses to more than 20 bytes, and the plain body otherwise. All four variants have
// to behave alike.
TEST_F(TaskJournalNotePostTest, NotePosts)
{
    // 21 letters without any RTF markup: the length alone decides whether the text is used.
    const std::string rtf21(21, 'r');
    struct Case {
        const char* name;
        std::function<void(FoundItem&)> fill;
        // An empty list marks a case that must not be posted. The loop then checks that the
        // counter has not moved and skips the title, text and colour, which are mere fillers in
        // those rows.
        std::vector<std::string> lines;
        const char* title;
        std::string text;
        int32_t color;
    };
    const Case cases[] = {
        {"subject, body and colour 7 as stored",
         [](FoundItem& i) {
             SetSubject(i, "Shopping");
             i.messageCore->body = u"milk";
             i.EnsureNotePart().color = 7;
         },
         {"recovered 0 Shopping", "other lf=0", "count"}, "Shopping", "milk", 7},
        {"no subject: null subject, empty title, default colour",
         [](FoundItem& i) { i.EnsureMessageCore().body = u"milk"; }, {"recovered 0 null", "other lf=0", "count"}, "",
         "milk", 3},
        {"RTF of 21 bytes is the text",
         [&rtf21](FoundItem& i) {
             SetRtf(i, rtf21);
             i.messageCore->body = u"plain";
         },
         {"recovered 0 null", "other lf=0", "count"}, "", rtf21, 3},
        {"RTF of 20 bytes falls back to the plain body",
         [](FoundItem& i) {
             SetRtf(i, std::string(20, 'r'));
             i.messageCore->body = u"plain";
         },
         {"recovered 0 null", "other lf=0", "count"}, "", "plain", 3},
        {"RTF that does not decompress and no body: not posted",
         [](FoundItem& i) {
             // Random-looking length is not enough: 40 bytes pass as a size but do not decompress,
             // and there is no plain body to fall back on, so nothing is left to post.
             i.EnsureMessageCore().compressedRtf = std::vector<uint8_t>(40, 0xAB);
             i.messageCore->compressedRtfSize = 40;
         },
         {}, "", "", 0},
        {"only a subject: not posted", [](FoundItem& i) { SetSubject(i, "Empty"); }, {}, "", "", 0},
        {"no message part: not posted", [](FoundItem&) {}, {}, "", "", 0},
    };
    for (const Case& c : cases) {
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(testing::Message() << c.name << " variant " << variant);
            auto item = Item(ITEM_KIND_NOTE);
            c.fill(*item);
            window.lines.clear();
            window.posted.clear();
            const int32_t before = frame.m_nNoteCount;
            Post(*item, variant);
            EXPECT_EQ(window.lines, c.lines);
            EXPECT_EQ(frame.m_nNoteCount, before + (c.lines.empty() ? 0 : 1));
            if (c.lines.empty())
                continue;
            ASSERT_EQ(window.posted.size(), 1u);
            EXPECT_EQ(window.posted[0].kind, ITEM_KIND_NOTE);
            EXPECT_EQ(window.posted[0].title, c.title);
            EXPECT_EQ(window.posted[0].summary, c.text);
            EXPECT_EQ(window.posted[0].color, c.color);
        }
    }
}

// The reader decoded the texts: every variant shows them as they are, whatever its legacy code page.
TEST_F(TaskJournalNotePostTest, ANoteShowsItsTextsAsTheReaderDecodedThem)
{
    auto item = Item(ITEM_KIND_NOTE);
    item->EnsureMessageCore().body = std::u16string(u"caf\u00E9");
    SetSubject(*item, "\u00C4pfel");
    // Neither code page has the letters é and Ä (1251 is Cyrillic, 932 Japanese), so a detour
    // through the engine's legacy code page would damage the texts and fail the test.
    normalAnsi.m_nLegacyCodePage = 1251;
    advanceAnsi.m_nLegacyCodePage = 932;
    for (int variant = 0; variant < 4; ++variant) {
        window.posted.clear();
        Post(*item, variant);
        ASSERT_EQ(window.posted.size(), 1u);
        EXPECT_EQ(window.posted[0].summary, "caf\u00e9");
        EXPECT_EQ(window.posted[0].title, "\u00c4pfel");
    }
}

// What a load posts of one kind, as (kind, subject) pairs in the order of posting.
struct KindPost {
    int32_t kind;
    std::string subject;
    std::string text;
    // EXPECT_EQ on vectors of this struct needs the comparison, and it covers the text as well as
    // the kind and subject.
    bool operator==(const KindPost&) const = default;
};

class TaskJournalNoteLoadTest : public TaskJournalNotePostTest {
protected:
    // An Advance Scan load of `file` into the recording window; the tasks, journal entries and notes it
    // posted.
    std::vector<KindPost> LoadKinds(const std::string& file)
    {
        const auto path = testdata::File(file);
        // A missing file gives the same empty result as a file without such items, so a caller has
        // to check for the file itself before it draws a conclusion from an empty list.
        if (!std::filesystem::exists(path))
            return {};
        frame.m_strSourcePath = CString(path.u16string());
        // Set for the duration of this load and put back below, because the frame is shared with
        // whatever the test does next.
        frame.m_bSkipAttachmentData = 1;
        PstIndex walked;
        const MemoryByteSource source(FileBytes(path));
        // The index has to be built first, as ScanFile works from it. Posts are cleared between
        // the two steps so that the result holds just what the scan sent.
        CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
        window.posted.clear();
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.ScanFile(&window, &walked);
        frame.m_bSkipAttachmentData = 0;
        std::vector<KindPost> out;
        for (const PostedItem& p : window.posted)
            if (p.kind == ITEM_KIND_TASK || p.kind == ITEM_KIND_JOURNAL || p.kind == ITEM_KIND_NOTE)
                out.push_back({p.kind, p.title, p.summary});
        return out;
    }
};

// pffexport -m items exports three notes from the notes file, each "Blue color note" with the text
// "This is a blue color note"; from the support file it exports no task, journal entry or note (its
// "Journal", "Note" and "Attività" folders are empty).
TEST_F(TaskJournalNoteLoadTest, LoadsPostTheItemsPffexportExports)
{
    if (!std::filesystem::exists(testdata::File("aspose-java__MapiNoteToPST_out.pst")))
        GTEST_SKIP() << "test data missing";
    const auto notes = LoadKinds("aspose-java__MapiNoteToPST_out.pst");
    ASSERT_EQ(notes.size(), 3u);
    for (const KindPost& note : notes) {
        EXPECT_EQ(note.kind, ITEM_KIND_NOTE);
        EXPECT_EQ(note.subject, "Blue color note");
        EXPECT_NE(note.text.find("This is a blue color note"), std::string::npos) << note.text;
    }
    // Compared with a fixed number, so it holds just as long as this is the first load to post
    // notes in this test.
    EXPECT_EQ(frame.m_nNoteCount, 3);

    if (std::filesystem::exists(testdata::File("go-pst__support.pst"))) {
        const int32_t mailsBefore = frame.m_nMailCount;
        EXPECT_EQ(LoadKinds("go-pst__support.pst"), std::vector<KindPost>{});
        // An empty result alone would also come from a load that failed early. The risen mail
        // count rules that out.
        EXPECT_GT(frame.m_nMailCount, mailsBefore); // the load did run
    }
}

} // namespace

namespace {

// A guarded step of a load that fails notes the item, the field and the reason; the load's end puts
// them into the Log Report as "Not read" rows.
TEST_F(TaskJournalNotePostTest, AFieldThatCannotBeReadGoesToTheLogReport)
{
    auto item = FoundItem::Create();
    item->EnsureMessageCore().subject = SubjectRecord{0, 0, u"Report"};
    const auto untitled = FoundItem::Create();
    recovery::ClearFailureReasons(); // a step of an earlier test in this process may have left one
    // The reason is noted first and then picked up by the NoteFieldFailure that follows, so the
    // order of each pair matters. The second pair has its own reason and an item without a
    // subject, which is listed as "(no subject)".
    recovery::NoteFailureReason("the owner's text is damaged");
    recovery::NoteFieldFailure(frame, *item, "owner");
    recovery::NoteFailureReason("no such date");
    recovery::NoteFieldFailure(frame, *untitled, "start");
    ASSERT_EQ(frame.m_loadFieldFailures.rows.size(), 2u);
    // A reference into the frame's rows, used until the last log check, so the rows may be reset
    // only after that.
    const auto& first = frame.m_loadFieldFailures.rows[0];
    EXPECT_EQ(first.item.ToUtf8(), "Report");
    EXPECT_EQ(first.field.ToUtf8(), "owner");
    EXPECT_EQ(first.reason.ToUtf8(), "the owner's text is damaged");
    EXPECT_EQ(frame.m_loadFieldFailures.rows[1].item.ToUtf8(), "(no subject)");

    const size_t before = frame.m_arrLog.size();
    // Makes the log row by hand, as this test runs no load. The item and field are joined as
    // "Report [owner]", and the reason goes into the status column.
    frame.AddLogFieldFailure(first.item, first.field, first.reason);
    ASSERT_EQ(frame.m_arrLog.size(), before + 1);
    EXPECT_EQ(frame.m_arrLog.back().m_strItemType.ToUtf8(), "Not read");
    EXPECT_EQ(frame.m_arrLog.back().m_strDescription.ToUtf8(), "Report [owner]");
    EXPECT_EQ(frame.m_arrLog.back().m_strStatus.ToUtf8(), "the owner's text is damaged");
    frame.m_loadFieldFailures = {};
}

} // namespace
