// The appointment post routine: the summary lines a load stages, the staging record (times in local
// time with the zone rules of their own date, the recurring image flag), the preview record and its
// attachment files, and the same item posted by all four engine variants.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <QDateTime>

#include "ItemOutputs.h"
#include "RtfFixture.h"
#include "LoadSupport.h"
#include "TimeFormat.h"
#include "TextSupport.h"

using namespace loadtest;

namespace {

// Central European time with its summer time: UTC+1 in winter, UTC+2 from the last Sunday of March
// to the last Sunday of October.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Converts seconds since 1970 into 100-nanosecond units and moves the origin to 1601, the FILETIME
// epoch, so 1 January 1970 00:00 UTC gives exactly 116444736000000000. The sum is signed until the
// cast, so a date before 1970, whose seconds are negative, still comes out right as long as it
// lies after 1601.
uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second = 0)
{
    const QDateTime utc(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return static_cast<uint64_t>(utc.toSecsSinceEpoch() * 10000000LL + 116444736000000000LL);
}

// The automation date of a local wall-clock time.
double OleDateOf(int year, int month, int day, int hour, int minute, int second = 0)
{
    // Whole days since 30 December 1899 plus the time of day as a fraction of 86400 seconds: 14
    // March 2002 10:30 is day 37329 plus 37800 / 86400, so 37329.4375. No zone is applied, so
    // callers pass the local time they expect. The plain sum suits dates from the base day on, as
    // negative automation dates count their fraction differently.
    return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(year, month, day))) +
           ((hour * 60 + minute) * 60 + second) / 86400.0;
}

using rtffixture::StoredRtf;

// What one post handed to the frame, copied while its messages ran.
struct PostedAppointment {
    // The messages of this one post in the order the window recorded them, copied after the post
    // returned.
    std::vector<std::string> lines;
    // The stage, summary and raw start are taken while WM_POST_OTHER_ITEM runs. In a preview,
    // where that message is not sent, they keep their default values.
    RecoveredCalendarItem stage;
    std::string summary;
    uint64_t rawStart = 0;
    // Set for preview posts alone, so a test that asks for a load cannot look at a stale record by
    // mistake.
    std::optional<AppointmentPreviewRecord> preview;
};

// Fixture that holds one engine of each variant on a shared frame and window, so one item can be
// posted through all four and the results compared. It fixes the process time zone for the length
// of a test, because the expected local times depend on it. Post() is the way in: it runs one
// engine, while the window handler set in SetUp copies what the frame had staged at that moment.
class AppointmentPostTest : public rawscan::RawScanTest {
protected:
    // Saves the caller's TZ before overwriting it, since TearDown has to put it back. The tzset()
    // call must follow setenv(), as the C library would otherwise go on converting with the zone
    // it read earlier.
    void SetUp() override
    {
        RawScanTest::SetUp();
        if (const char* tz = std::getenv("TZ"))
            m_savedTz = tz;
        ::setenv("TZ", kCentralEurope, 1);
        ::tzset();
        // The engines are of four different types, so they are cast to their common base; the
        // braced list of the loop needs a single element type.
        for (auto* e : {static_cast<EngineState*>(&normal), static_cast<EngineState*>(&ansi),
                        static_cast<EngineState*>(&advance), static_cast<EngineState*>(&advanceAnsi)}) {
            e->m_pSession = &frame;
            e->m_hNotifyWnd = &window;
            // The root ends in a slash, and the preview test expects attachment paths equal to
            // workDir / file name.
            e->m_szOutputRoot = workDir.string() + "/";
        }
        // The normal engines take a NodeEntry and the Advance engines an AdvanceNodeEntry. The
        // summary test later checks that the stage points to the node set here.
        normal.m_pNodeBeingRead = &node;
        ansi.m_pNodeBeingRead = &node;
        advance.m_pNodeBeingRead = &advanceNode;
        advanceAnsi.m_pNodeBeingRead = &advanceNode;
        // All posts write the same staging fields of the frame, so they are copied while the
        // message is being handled, before another post can overwrite them.
        window.onMessage = [this](UINT message) {
            if (message == WM_POST_OTHER_ITEM) {
                m_posted.stage = frame.m_stageAppointment;
                m_posted.summary = frame.m_strStageNoteBody.ToUtf8();
                m_posted.rawStart = frame.m_ftStageAppointmentDate;
            }
        };
    }

    // Undoes SetUp: the handler, which captures this fixture, goes first, then the zone, and the
    // base fixture last.
    void TearDown() override
    {
        window.onMessage = nullptr;
        // A TZ that was not set has to be unset again, because an empty value is not the same to
        // the C library as a missing one.
        if (m_savedTz)
            ::setenv("TZ", m_savedTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        RawScanTest::TearDown();
    }

    // A null subject leaves the item without the message part this helper would otherwise create.
    // Tests that go on to write through item->messageCore must therefore pass a subject.
    static std::unique_ptr<FoundItem> Appointment(const char* subject)
    {
        auto item = FoundItem::Create();
        item->kind = ITEM_KIND_APPOINTMENT;
        if (subject)
            item->EnsureMessageCore().subject = SubjectRecord{0, 0, testsupport::ToU16(subject)};
        return item;
    }

    // Posts `item` with engine `index` (0 normal Unicode, 1 normal ANSI, 2 Advance Unicode, 3 Advance
    // ANSI) and returns what the frame received.
    PostedAppointment Post(FoundItem& item, int index, bool preview = false)
    {
        // Starting from an empty record means that a post which sends no WM_POST_OTHER_ITEM shows
        // defaults and not the results of the post before.
        m_posted = PostedAppointment{};
        window.lines.clear();
        frame.m_bPreviewMode = preview ? 1 : 0;
        AppointmentPreviewRecord* record = nullptr;
        // The concrete engine is chosen here because each has its own post routine and its own
        // preview record. The default branch serves index 3, so callers must stay below kEngines.
        switch (index) {
        case 0: normal.PostAppointmentItem(&item); record = &normal.m_previewAppointment; break;
        case 1: ansi.PostAppointmentItem(&item); record = &ansi.m_previewAppointment; break;
        case 2: advance.PostAppointmentItem(&item); record = &advance.m_previewAppointment; break;
        default: advanceAnsi.PostAppointmentItem(&item); record = &advanceAnsi.m_previewAppointment; break;
        }
        // Preview mode is a state of the shared frame; it is switched off again so that it covers
        // this one post.
        frame.m_bPreviewMode = 0;
        m_posted.lines = window.lines;
        // Copied by value, since the pointer leads into the engine, which fills the same record
        // again at its next preview.
        if (preview)
            m_posted.preview = *record;
        return m_posted;
    }

    RecordingWnd window{frame};
    // The four engines share one ItemOutputs instance and live for the whole test, so a setting
    // made on one of them, such as m_bLostAndFound, stays in force for its later posts until it is
    // set back.
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    ScanEngineAnsi ansi{&ItemOutputs::Instance()};
    AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
    AdvanceScanEngineAnsi advanceAnsi{&ItemOutputs::Instance()};
    // Left at their defaults, as the tests use just their addresses to recognise the node in the
    // stage.
    NodeEntry node;
    AdvanceNodeEntry advanceNode;

private:
    // No value means that TZ was not set when the test began.
    std::optional<std::string> m_savedTz;
    PostedAppointment m_posted;
};

// Loop bound for the index that Post() takes; it has to match the cases of the switch there.
constexpr int kEngines = 4;

// Pins which field gives which summary line. The alias appears for conferencing types 0 and 1, the
// server name for type 0 and the url for type 1; type 2 shows none of the three even when all are
// filled. Subject, times and location do not depend on the type.
TEST_F(AppointmentPostTest, SummaryLinesFollowTheFieldsAndTheConferencingType)
{
    struct Case {
        const char* name;
        const char* subject;
        // When false, no appointment part is created and the type and the four flags after it are
        // not looked at.
        bool withPart;
        int32_t conferencing;
        bool location, alias, directory, url;
    };
    // The cases store 09:30 and 10:45 UTC. On 14 March summer time has not begun, so one hour is
    // added, giving 10:30 and 11:45.
    const std::string times = " Start Time : Thursday, March 14, 2002, 10:30:00\r\n"
                              " End Time : Thursday, March 14, 2002, 11:45:00\r\n";
    const std::string full = " Subject : Review\r\n" + times + " Location : Room 4\r\n";
    const std::string fullAlias = full + " NetMeeting : organizer\r\n";
    // Runs parallel to expected[] below: the same index joins a case with its summary, so a new
    // case needs its text at the same position.
    const Case cases[] = {
        {"NetMeeting with everything", "Review", true, 0, true, true, true, true},
        {"NetShow with everything", "Review", true, 1, true, true, true, true},
        {"other conferencing type", "Review", true, 2, true, true, true, true},
        {"NetMeeting without alias", "Review", true, 0, true, false, true, false},
        {"no appointment part", "Review", false, 0, false, false, false, false},
        {"nothing at all", nullptr, false, 0, false, false, false, false},
        {"no subject, times only", nullptr, true, 5, false, false, false, false},
    };
    // The summary of each case, line by line.
    const std::string expected[] = {
        fullAlias + " Server Name : directory.example\r\n",
        fullAlias + " url : http://example/show\r\n",
        full,
        full + " Server Name : directory.example\r\n",
        " Subject : Review\r\n",
        "",
        times,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto item = Appointment(c.subject);
        if (c.withPart) {
            AppointmentPart& part = item->EnsureAppointmentPart();
            part.start = FileTimeOf(2002, 3, 14, 9, 30);
            part.end = FileTimeOf(2002, 3, 14, 10, 45);
            part.conferencingType = c.conferencing;
            if (c.location)
                part.location = u"Room 4";
            if (c.alias)
                part.organizerAlias = u"organizer";
            if (c.directory)
                part.directory = u"directory.example";
            if (c.url)
                part.netShowUrl = u"http://example/show";
        }
        // The same item object goes through all four engines in turn, so this also shows that a
        // post leaves the item fit for the next one.
        for (int engine = 0; engine < kEngines; ++engine) {
            SCOPED_TRACE(engine);
            const PostedAppointment posted = Post(*item, engine);
            EXPECT_EQ(posted.summary, expected[i]);
            const std::string subjectText = c.subject ? std::string(" ") + c.subject : std::string(" null");
            // A load sends three messages in this order: the recovered item with its attachment
            // count and subject, the item itself with its Lost&Found flag, and the count. A
            // missing subject is recorded as "null".
            EXPECT_EQ(posted.lines, (std::vector<std::string>{"recovered 0" + subjectText, "other lf=0", "count"}));
            EXPECT_EQ(posted.stage.strSubject.ToUtf8(), c.subject ? c.subject : "");
            // The cases before "no appointment part" staged "Room 4", so the empty text expected
            // there shows that an old location does not linger in the shared stage.
            EXPECT_EQ(posted.stage.strLocation.ToUtf8(), c.location ? "Room 4" : "");
            EXPECT_TRUE(engine < 2 ? posted.stage.node.pNode == &node : posted.stage.node.pAdvanceNode == &advanceNode);
        }
    }
    // Seven cases by four engines make 28. The case with nothing at all is counted too: an
    // appointment is posted even when its summary is empty, unlike a contact.
    EXPECT_EQ(frame.m_nAppointmentCount, static_cast<int32_t>(std::size(cases)) * kEngines);
    EXPECT_EQ(frame.m_nCurrentItemKind, ITEM_KIND_APPOINTMENT);
}

// Checks that the offset comes from the date being converted and not from the day the test runs. A
// start that cannot be shown gives no line, a DATE of 0.0 and a raw start of 0.
TEST_F(AppointmentPostTest, TimesUseTheZoneRulesOfTheirOwnDate)
{
    struct Case {
        const char* name;
        uint64_t start;
        const char* line;    // nullptr: no Start Time line
        double date;         // expected staging DATE
    };
    // The clock change is hit exactly: 31 March 2002 01:00 UTC is the instant at which 02:00
    // becomes 03:00, so the expected text is 03:00. The 1965 row needs seconds below zero, and the
    // year 3001 and the all-ones value lie beyond what is accepted.
    const Case cases[] = {
        {"winter, UTC+1", FileTimeOf(2002, 3, 14, 9, 30), " Start Time : Thursday, March 14, 2002, 10:30:00\r\n",
         OleDateOf(2002, 3, 14, 10, 30)},
        {"summer, UTC+2", FileTimeOf(2002, 7, 15, 9, 30), " Start Time : Monday, July 15, 2002, 11:30:00\r\n",
         OleDateOf(2002, 7, 15, 11, 30)},
        {"the hour summer time begins", FileTimeOf(2002, 3, 31, 1, 0),
         " Start Time : Sunday, March 31, 2002, 03:00:00\r\n", OleDateOf(2002, 3, 31, 3, 0)},
        {"before 1970 is kept", FileTimeOf(1965, 2, 1, 8, 0), " Start Time : Monday, February 1, 1965, 09:00:00\r\n",
         OleDateOf(1965, 2, 1, 9, 0)},
        {"after the year 3000", FileTimeOf(3001, 1, 1, 12, 0), nullptr, 0.0},
        {"beyond any date", ~0ULL, nullptr, 0.0},
        {"not set", 0, nullptr, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a subject, location or end, the summary consists of the Start Time line alone
        // and can be compared as a whole.
        auto item = Appointment(nullptr);
        item->EnsureAppointmentPart().start = c.start;
        for (int engine = 0; engine < kEngines; ++engine) {
            SCOPED_TRACE(engine);
            const PostedAppointment posted = Post(*item, engine);
            EXPECT_EQ(posted.summary, c.line ? c.line : "");
            // The tolerance is in days: 1e-9 is less than a tenth of a millisecond, so it forgives
            // rounding of the fraction but no wrong second.
            EXPECT_NEAR(posted.stage.start.dt, c.date, 1e-9);
            EXPECT_EQ(posted.stage.start.status, 0);
            // An accepted start is passed on as the unchanged UTC value, while a rejected one
            // becomes 0 and not the damaged number.
            EXPECT_EQ(posted.rawStart, c.line ? c.start : 0u);
            EXPECT_EQ(posted.stage.end.dt, 0.0);
        }
    }
}

// The mark needs the recurring flag, a start and a clip start in every variant. Three of the
// variants also ask for conferencing type 1, while the Advance Scan of ANSI files sets it for
// types 0, 1 and 2 alike.
TEST_F(AppointmentPostTest, RecurringImageFlag)
{
    struct Case {
        const char* name;
        int32_t recurring;
        bool start, clipStart;
        int32_t conferencing;
        int32_t mark;         // normal scans and the Advance Scan of Unicode files
        int32_t markAdvanceAnsi;
    };
    const Case cases[] = {
        {"recurring NetShow meeting", 1, true, true, 1, 1, 1},
        {"not recurring", 0, true, true, 1, 0, 0},
        {"no clip start", 1, true, false, 1, 0, 0},
        {"no start", 1, false, true, 1, 0, 0},
        {"NetMeeting", 1, true, true, 0, 0, 1},
        {"other conferencing type", 1, true, true, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = Appointment("Weekly");
        AppointmentPart& part = item->EnsureAppointmentPart();
        part.recurring = c.recurring;
        // Zero stands for a time that is not set, as in the "not set" case of the time zone test.
        part.start = c.start ? FileTimeOf(2010, 5, 3, 8, 0) : 0;
        part.clipStart = c.clipStart ? FileTimeOf(2010, 5, 3, 0, 0) : 0;
        part.conferencingType = c.conferencing;
        for (int engine = 0; engine < kEngines; ++engine) {
            SCOPED_TRACE(engine);
            // Index 3 is the Advance Scan of ANSI files, which has its own column in the table.
            EXPECT_EQ(Post(*item, engine).stage.nMark, engine == 3 ? c.markAdvanceAnsi : c.mark);
        }
    }
    // Each post clears the flag of the one before.
    auto plain = Appointment("Plain");
    // The last post of the loop was type 2 through engine 3, which left the mark at 1 in the
    // shared stage, so the 0 here can come only from this post clearing it.
    EXPECT_EQ(Post(*plain, 0).stage.nMark, 0);
}

// A preview fills the engine's own record, writes the attachments to disk and sends a single
// message. The frame's count and staged note body have to stay as they were.
TEST_F(AppointmentPostTest, PreviewFillsTheRecordAndSendsNothingElse)
{
    auto item = Appointment("Planning");
    AppointmentPart& part = item->EnsureAppointmentPart();
    part.start = FileTimeOf(2002, 7, 15, 9, 30);
    part.end = FileTimeOf(2002, 7, 15, 10, 0);
    part.location = u"Hall";
    // The size is read before the vector is moved from, as the other order would record 0. A null
    // name leaves the entry without a file name at all, which differs from an empty one.
    auto attach = [&](const char* name, std::vector<uint8_t> data) {
        AttachmentEntry a;
        if (name)
            a.longFileName = testsupport::ToU16(name);
        a.dataSize = static_cast<uint32_t>(data.size());
        a.data = std::move(data);
        item->attachments.push_back(a);
    };
    attach("agenda.txt", std::vector<uint8_t>(10, 'a')); // 10 bytes: kept whole
    attach("x:y?.doc", {1, 2, 3});
    attach(nullptr, std::vector<uint8_t>(64, 7));
    item->messageCore->body = u"Plain agenda";

    // A known count and a marker text make it visible if the preview writes to the staging fields
    // of a load.
    frame.m_nAppointmentCount = 0;
    frame.m_strStageNoteBody = CString(u"untouched");
    const PostedAppointment posted = Post(*item, 0, true);
    EXPECT_EQ(posted.lines, (std::vector<std::string>{"message " + std::to_string(WM_PREVIEW_APPOINTMENT - WM_USER)}));
    EXPECT_EQ(frame.m_nAppointmentCount, 0);
    EXPECT_EQ(frame.m_strStageNoteBody.ToUtf8(), "untouched");
    ASSERT_TRUE(posted.preview);
    const AppointmentPreviewRecord& r = *posted.preview;
    EXPECT_EQ(r.strSubject.ToUtf8(), "Planning");
    EXPECT_EQ(r.strLocation.ToUtf8(), "Hall");
    // 15 July lies in summer time, so 09:30 and 10:00 UTC become 11:30 and 12:00.
    EXPECT_NEAR(r.start.dt, OleDateOf(2002, 7, 15, 11, 30), 1e-9);
    EXPECT_NEAR(r.end.dt, OleDateOf(2002, 7, 15, 12, 0), 1e-9);
    // The plain body is delivered in the HTML field, and the RTF field stays empty because the
    // item has no RTF.
    EXPECT_EQ(r.strBodyHtml.ToUtf8(), "Plain agenda");
    EXPECT_TRUE(r.strBodyRtf.IsEmpty());
    EXPECT_TRUE(r.strExtra.IsEmpty());
    struct Expect {
        const char* file;
        size_t size;
        const char* name;
    };
    // The file name is the attachment's position followed by its name without the characters ':'
    // and '?', so the second entry becomes "1xy.doc". The name list keeps the text as stored. An
    // entry without a name is called "fileno 0" in both.
    const Expect expected[] = {{"0agenda.txt", 10, "agenda.txt"}, {"1xy.doc", 3, "x:y?.doc"}, {"2fileno 0", 64, "fileno 0"}};
    ASSERT_EQ(r.arrAttachmentPaths.size(), std::size(expected));
    ASSERT_EQ(r.arrAttachmentNames.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].file);
        const std::filesystem::path path = workDir / expected[i].file;
        EXPECT_EQ(r.arrAttachmentPaths[i].ToUtf8(), path.string());
        EXPECT_EQ(r.arrAttachmentNames[i].ToUtf8(), expected[i].name);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), expected[i].size); // the files stay for the dialog
        // For the user alone.
        EXPECT_EQ(std::filesystem::status(path).permissions() &
                      (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
    // The contact tests show that files in this list can be removed by a later post; the preview's
    // files must not be in it, since the dialog still needs them.
    EXPECT_TRUE(normal.m_pCreatedFiles.empty());

    // Every variant extracts the small attachment with its data, also for an item without message part.
    for (int engine = 1; engine < kEngines; ++engine) {
        // Engine 0 is left out of this loop because the normal scan of Unicode files takes no
        // attachments from an item without a message part, which the load test below pins.
        SCOPED_TRACE(engine);
        // An empty directory for each engine, so that a file written by the one before cannot
        // satisfy the size check.
        std::filesystem::remove_all(workDir);
        std::filesystem::create_directories(workDir);
        auto bare = FoundItem::Create();
        bare->kind = ITEM_KIND_APPOINTMENT;
        AttachmentEntry a;
        a.longFileName = u"tiny.bin";
        a.data = std::vector<uint8_t>{1, 2, 3, 4};
        a.dataSize = 4;
        bare->attachments.push_back(a);
        const PostedAppointment p = Post(*bare, engine, true);
        ASSERT_TRUE(p.preview);
        ASSERT_EQ(p.preview->arrAttachmentPaths.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(workDir / "0tiny.bin"), 4u);
    }
}

// RTF is used from 21 characters on: 20 fall back to the plain body and 21 are shown, even though
// neither text is real RTF. A short RTF without a body leaves both fields empty.
TEST_F(AppointmentPostTest, PreviewBodyTakesALongRtfElseThePlainBody)
{
    struct Case {
        std::string rtf; // empty: none
        const char* body;
        const char* shows; // "rtf", "body" or "none"
    };
    const std::string longRtf = "{\\rtf1\\ansi this is longer than 20}";
    const Case cases[] = {{longRtf, "plain", "rtf"},
                          {std::string(20, 'x'), "plain", "body"},
                          {std::string(21, 'x'), "plain", "rtf"},
                          {"", "plain", "body"},
                          {"{\\rtf1 short}", nullptr, "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        auto item = Appointment("Body");
        MessageCore& core = *item->messageCore;
        if (!c.rtf.empty()) {
            // The item holds the RTF in its stored form, and the size field gives the length of
            // those stored bytes. The 20 and 21 in the table count the text before it was stored.
            core.compressedRtf = StoredRtf(c.rtf);
            core.compressedRtfSize = static_cast<int32_t>(core.compressedRtf->size());
        }
        if (c.body)
            core.body = testsupport::ToU16(c.body);
        for (int engine = 0; engine < kEngines; ++engine) {
            SCOPED_TRACE(engine);
            const PostedAppointment posted = Post(*item, engine, true);
            ASSERT_TRUE(posted.preview);
            const AppointmentPreviewRecord& r = *posted.preview;
            // RTF is asked about first, so a record holding both bodies would be reported as
            // "rtf".
            const std::string shown = !r.strBodyRtf.IsEmpty() ? "rtf" : !r.strBodyHtml.IsEmpty() ? "body" : "none";
            EXPECT_EQ(shown, c.shows);
            if (shown == "rtf") {
                // The record carries the text twice, as a string and as raw bytes, and both must
                // give back what was stored.
                EXPECT_EQ(r.strBodyRtf.ToUtf8(), c.rtf);
                EXPECT_EQ(r.rtfBytes, c.rtf);
            }
        }
    }
}

// Outside the preview an attachment is counted but not written to disk. The Advance Scan of ANSI
// files reports 0 for the same two entries for which the others report 2.
TEST_F(AppointmentPostTest, ALoadCountsAttachmentsAndLeavesNoFiles)
{
    auto item = Appointment("With files");
    item->attachments.resize(2);
    item->attachments[0].longFileName = u"a.txt";
    const int expected[kEngines] = {2, 2, 2, 0};
    for (int engine = 0; engine < kEngines; ++engine) {
        SCOPED_TRACE(engine);
        // Set for the first engine's post and cleared in the later rounds; the flag must reach the
        // "other" line as lf=1 there, while the other engines report 0.
        normal.m_bLostAndFound = engine == 0 ? 1 : 0;
        const PostedAppointment posted = Post(*item, engine);
        EXPECT_EQ(posted.lines, (std::vector<std::string>{"recovered " + std::to_string(expected[engine]) + " With files",
                                                          std::string("other lf=") + (engine == 0 ? "1" : "0"), "count"}));
        EXPECT_TRUE(std::filesystem::is_empty(workDir));
    }
    // The normal scan of Unicode files takes attachments only of items with a message part.
    auto bare = FoundItem::Create();
    bare->attachments.resize(1);
    normal.m_bLostAndFound = 0;
    // The same bare item gives 0 for the normal Unicode scan and 1 for the normal ANSI scan.
    EXPECT_EQ(Post(*bare, 0).lines.front(), "recovered 0 null");
    EXPECT_EQ(Post(*bare, 1).lines.front(), "recovered 1 null");
}

// The reader decoded the texts: every engine shows them as they are, whatever its legacy code page.
TEST_F(AppointmentPostTest, TextsAreShownAsTheReaderDecodedThem)
{
    auto item = Appointment("Caf\xc3\xa9");
    item->EnsureAppointmentPart().location = u"K\u00F6ln";
    // Code pages 1251 and 932 map the bytes of accented Latin letters to other characters, so a
    // second conversion of the already decoded texts would show in the results.
    ansi.m_nLegacyCodePage = 1251;
    advanceAnsi.m_nLegacyCodePage = 932;
    for (int engine = 0; engine < kEngines; ++engine) {
        const PostedAppointment posted = Post(*item, engine);
        EXPECT_EQ(posted.stage.strSubject.ToUtf8(), "Caf\xc3\xa9");
        EXPECT_EQ(posted.stage.strLocation.ToUtf8(), "K\xc3\xb6ln");
    }
}

// Puts broken values in nearly every field at once and requires the usual messages in both modes:
// three for a load, one for a preview.
TEST_F(AppointmentPostTest, DamagedValuesNeverStopThePost)
{
    auto item = Appointment("\xff\xfe broken \xc3");
    MessageCore& core = *item->messageCore;
    core.compressedRtf = std::vector<uint8_t>{0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
    core.compressedRtfSize = 1 << 30; // more than the bytes kept
    core.body = u"plain_with nul";
    (*core.body)[5] = u'\0'; // a zero unit inside the text
    AppointmentPart& part = item->EnsureAppointmentPart();
    // All bits set is beyond any date and must end up as 0.0, in the stage as well as in the
    // preview.
    part.start = ~0ULL;
    part.end = 1; // 1601
    part.conferencingType = -7;
    // Present but empty, which still gives a location line with nothing after the label; the last
    // check of the test relies on it.
    part.location = std::u16string();
    // Names made of separators, dots or nothing. Whatever becomes of them, the preview must still
    // list one path for each of the four attachments.
    for (const char* name : {"////", "", "..", "a\\b\\"}) {
        AttachmentEntry a;
        a.longFileName = testsupport::ToU16(name);
        a.dataSize = 1000; // a size the data does not have
        item->attachments.push_back(a);
    }
    for (int engine = 0; engine < kEngines; ++engine) {
        SCOPED_TRACE(engine);
        for (bool preview : {false, true}) {
            const PostedAppointment posted = Post(*item, engine, preview);
            ASSERT_EQ(posted.lines.size(), preview ? 1u : 3u);
            if (preview) {
                ASSERT_TRUE(posted.preview);
                EXPECT_EQ(posted.preview->arrAttachmentPaths.size(), 4u);
                EXPECT_EQ(posted.preview->start.dt, 0.0);
                EXPECT_FALSE(posted.preview->strBodyHtml.IsEmpty()); // the RTF gave nothing usable
            } else {
                EXPECT_EQ(posted.stage.start.dt, 0.0);
                EXPECT_EQ(posted.rawStart, 0u);
                EXPECT_NE(posted.summary.find(" Location : \r\n"), std::string::npos);
            }
        }
    }
}

// The appointments of the Advance Scan's load of real mailboxes, against what pffexport -m items
// exports for the same files: the same subjects, the start (UTC, as stored) and the start and end as
// local times of Central European time (summer time on these dates, whole seconds).
TEST_F(AppointmentPostTest, RealMailboxesPostWhatTheIndependentReaderExports)
{
    // Serves both as a row of the table and as the record of a post; in the latter the subject
    // stays null and the text is kept in a separate vector.
    struct Expected {
        const char* subject;
        uint64_t start;        // FILETIME as pffexport shows it
        double localStart, localEnd;
    };
    struct Case {
        const char* file;
        // Larger than the number of rows below where meeting items repeat an appointment's time:
        // the second mailbox has 11 exported items but five distinct starts.
        size_t exported; // appointments and meeting items of the export
        std::vector<Expected> items; // the appointments' own times (meeting items repeat them)
    };
    const char* meeting = "05 - test email - single meeting request";
    // The added numbers are the part of a second, in units of 100 nanoseconds: 7457241 is
    // 0.7457241 s. The raw start must keep it, while the local times are expected in whole
    // seconds.
    const Case cases[] = {
        {"java-libpst__dist-list.pst", 1,
         {{"Test appointment", FileTimeOf(2016, 8, 2, 15, 0), OleDateOf(2016, 8, 2, 17, 0), OleDateOf(2016, 8, 2, 17, 30)}}},
        {"aspose-net__SampleOstFile.ost", 11,
         {{meeting, FileTimeOf(2011, 9, 19, 21, 54, 0), OleDateOf(2011, 9, 19, 23, 54, 0), OleDateOf(2011, 9, 20, 0, 24, 0)},
          {meeting, FileTimeOf(2011, 9, 19, 21, 54, 25) + 7457241, OleDateOf(2011, 9, 19, 23, 54, 25),
           OleDateOf(2011, 9, 20, 0, 24, 25)},
          {meeting, FileTimeOf(2011, 9, 19, 21, 55, 11) + 9939345, OleDateOf(2011, 9, 19, 23, 55, 11),
           OleDateOf(2011, 9, 20, 0, 25, 11)},
          {meeting, FileTimeOf(2011, 9, 19, 21, 57, 6) + 6016949, OleDateOf(2011, 9, 19, 23, 57, 6),
           OleDateOf(2011, 9, 20, 0, 27, 6)},
          {meeting, FileTimeOf(2011, 9, 19, 22, 10, 37) + 2903037, OleDateOf(2011, 9, 20, 0, 10, 37),
           OleDateOf(2011, 9, 20, 0, 40, 37)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A missing mailbox skips the rest of the test, including the files that would follow it.
        const auto path = testdata::File(c.file);
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "test data missing";
        frame.m_strSourcePath = CString(path.u16string());
        frame.m_strDestPstPath = CString((workDir / "out.pst").u16string());
        // The frame serves both mailboxes, so a handle left over from the first is cleared before
        // the second is loaded.
        frame.m_hLostFoundItem = nullptr;
        // The reader fills this index and the engine then scans from it, so it has to outlive the
        // ScanFile call.
        PstIndex walked;
        const MemoryByteSource source(FileBytes(path));
        CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        std::vector<Expected> posted;
        std::vector<std::string> subjects;
        // Replaces the fixture's handler for the length of the scan, collecting one entry per
        // appointment in posting order; posted and subjects stay parallel.
        window.onMessage = [&](UINT message) {
            // Items of the folder tree only: the Lost&Found copies (the list file holds an orphaned
            // copy of its appointment) are not part of the reader's export.
            if (message == WM_POST_OTHER_ITEM && frame.m_nCurrentItemKind == ITEM_KIND_APPOINTMENT &&
                !engine.m_bLostAndFound) {
                const RecoveredCalendarItem& stage = frame.m_stageAppointment;
                posted.push_back({nullptr, frame.m_ftStageAppointmentDate, stage.start.dt, stage.end.dt});
                subjects.push_back(stage.strSubject.ToUtf8());
            }
        };
        engine.m_pSession = &frame;
        engine.ScanFile(&window, &walked);
        // The handler refers to locals of this loop round and has to be gone before they are
        // destroyed.
        window.onMessage = nullptr;
        // Every posted item is one the reader exports, with its times; every exported one is posted.
        EXPECT_EQ(posted.size(), c.exported);
        std::vector<int> seen(c.items.size());
        for (size_t i = 0; i < posted.size(); ++i) {
            SCOPED_TRACE(i);
            // Matched by the exact start, because the rows of the second mailbox share one
            // subject.
            const auto it = std::find_if(c.items.begin(), c.items.end(),
                                         [&](const Expected& e) { return e.start == posted[i].start; });
            // Must stop the test here: the lines below use the iterator, which would point past
            // the rows if nothing matched.
            ASSERT_NE(it, c.items.end()) << "start " << posted[i].start;
            ++seen[static_cast<size_t>(it - c.items.begin())];
            EXPECT_EQ(subjects[i], it->subject);
            // 1e-8 days is just under a millisecond, so a start that kept its fraction of a second
            // would fail.
            EXPECT_NEAR(posted[i].localStart, it->localStart, 1e-8);
            EXPECT_NEAR(posted[i].localEnd, it->localEnd, 1e-8);
        }
        // No row may be left without a post. Rows hit several times are fine, as meeting items
        // repeat the times.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
    }
}

} // namespace
