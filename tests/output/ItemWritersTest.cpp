// The writers of appointments, contacts, lists, journal entries, tasks and notes in the four engine
// variants: the calls they make on recording objects (fixtures per writer, failures injected call by
// call, dates under other time zones) and what they leave in a real store of the mail library.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "KindWriter.h"
#include "PstFixture.h"
#include "RecurrenceBlobFixture.h"
#include "TestTimes.h"
#include "TextSupport.h"
#include "WriterSupport.h"
#include "WriterTestSupport.h"

namespace {

namespace dispid = mapilib::dispid;
using testsupport::RecordingObject;

using pstfixture::MultiValue;
using testsupport::ToU16;
using testsupport::kJul2009;
// FILETIME counts 100-nanosecond ticks, so a day is 86400 * 10,000,000 of them. An hour is written
// as kTicksPerDay / 24 further down.
constexpr uint64_t kTicksPerDay = 864000000000ULL;
// 1970-01-01 00:00 UTC as a FILETIME, the offset between Unix seconds and the ticks the items
// hold.
constexpr uint64_t kUnixEpoch = 116444736000000000ULL;

// The sum is made in signed arithmetic because dates before 1970 come in as negative seconds:
// -470000000 gives 116444736000000000 - 4700000000000000 = 111744736000000000. The cast back to
// unsigned needs a result not below zero.
uint64_t FileTimeOf(int64_t unixSeconds) { return static_cast<uint64_t>(static_cast<int64_t>(kUnixEpoch) + unixSeconds * 10000000); }


// Fills just the kind, subject and body. A test that needs the fields of a kind adds them with the
// matching Ensure call, and one that does not runs the writer on an item with the message core
// alone.
std::unique_ptr<FoundItem> Item(ItemKind kind, const char* subject)
{
    auto item = FoundItem::Create();
    item->kind = kind;
    MessageCore& core = item->EnsureMessageCore();
    core.subject = SubjectRecord{0, 0, ToU16(subject)};
    core.body = ToU16("Body text");
    return item;
}


// Builds the text by which the recording log shows a date argument. The 15 significant digits have
// to agree with the log's own formatting, since expectations are compared as strings.
std::string Date(double date) { return "DATE " + QString::number(date, 'g', 15).toStdString(); }
std::string I4(int32_t v) { return "I4 " + std::to_string(v); }
// The log shows a property tag as a signed decimal I4, so a tag with its high bit set reads as
// negative: 0x8010001E becomes -2146435042.
std::string Tag(int32_t v) { return I4(v); }

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The value is copied into a string before setenv runs, because the pointer getenv returns
        // may no longer be valid once the environment changes.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own reading of TZ, so it has to be told to read the variable
        // again before local times are converted.
        tzset();
    }
    ~TimeZone()
    {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was absent is removed again instead of being set to an empty text.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        // Without this second call the conversions of later tests could still run in the zone of
        // this object.
        tzset();
    }

private:
    // Holds no value when TZ was not set at construction; the destructor chooses between setenv
    // and unsetenv by that.
    std::optional<std::string> m_old;
};

// Adds to the shared writer fixture the texts of expected log lines and checks for them. The base
// class depends on the template parameter, so its members have to be reached through this-> or a
// qualified name.
template <class Engine>
class ItemWritersTest : public testsupport::WriterTest<Engine> {
protected:
    // The variants are told apart by the types of the engine and not by a name: an engine whose
    // Index is PstIndex counts as an Advance Scan here.
    static constexpr bool kAdvance = std::is_same_v<typename Engine::Index, PstIndex>;
    // Decides how MultiValue encodes the test lists, so that the source data matches the file
    // format the engine variant reads.
    static constexpr bool kUnicode = std::is_same_v<typename Engine::FileFormat, UnicodeFormat>;

    ItemWritersTest() : testsupport::WriterTest<Engine>("itemwriters") {}

    // Hides the base method of the same name and calls it by its qualified name, which also avoids
    // recursion. The counters are set back here so that a test can run many cases and still expect
    // exactly one written, failed or filtered item after each.
    RecordingObject& Record()
    {
        RecordingObject& m = testsupport::WriterTest<Engine>::Record();
        this->engine.m_writeResults = WriteResults{};
        return m;
    }
    // Runs the writer on the recorded folder. Mode 0 is what the tests pass for an ordinary item;
    // embedded copies are written with mode 1 by calling the engine directly.
    void Write(FoundItem& item, int32_t mode = 0) { this->engine.WriteItem(this->RecordedFolder(), &item, mode); }
    // A put by tag; a named property's tag is 0x8010 with its type.
    static std::string Put(int32_t tag, const std::string& value) { return "message 0x3 put (" + Tag(tag) + ", " + value + ")"; }
    // A put or a call by a dispatch id of the message, its arguments as the log gives them.
    static std::string PutId(DISPID id, const std::string& value) { return Message(id, DISPATCH_PROPERTYPUT) + value + ")"; }
    // Gives the call up to its opening bracket. The caller adds the arguments and the closing
    // bracket, or searches for the bare head when any value at all would be wrong.
    static std::string Message(DISPID id, WORD kind) { return RecordingObject::CallHead("message", id, kind); }
    // The type sits in the low 16 bits of the tag, so Named(0x1E, ...) expects a put to
    // 0x8010001E. Since the id part is the same for all named properties, this line alone does not
    // tell which property was written; tests pair it with Lookup.
    static std::string Named(int32_t type, const std::string& value) { return Put(0x80100000 | type, value); }
    // The call that asks for the tag of a named property by its set and number. It is a separate
    // log line from the put that follows, and the checks do not tie the two together.
    static std::string Lookup(const char* set, int32_t lid)
    {
        return std::string("message 0x2 method (BSTR \"") + set + "\", " + I4(lid) + ")";
    }
    // Looks for each line on its own, so neither the order of the calls nor extra calls matter. A
    // failure prints the whole log, as the missing line alone seldom shows what was written
    // instead.
    void ExpectLogged(std::initializer_list<std::string> lines, const char* what) const
    {
        for (const std::string& line : lines)
            EXPECT_TRUE(this->Logged(line)) << what << ": " << line << "\n" << this->Log();
    }
    // A line is matched with its value, so this passes if the same property was written with
    // another value. Tests that forbid a property altogether search the log for the call head.
    void ExpectNotLogged(std::initializer_list<std::string> lines, const char* what) const
    {
        for (const std::string& line : lines)
            EXPECT_FALSE(this->Logged(line)) << what << ": " << line << "\n" << this->Log();
    }
};

using Variants = ::testing::Types<ScanEngineUnicode, ScanEngineAnsi, AdvanceScanEngineUnicode, AdvanceScanEngineAnsi>;
// Each typed test below runs once for each of the four engines, so an expectation that differs
// between them has to ask kAdvance or kUnicode.
TYPED_TEST_SUITE(ItemWritersTest, Variants);

const char* const kAppointmentSet = "{00062002-0000-0000-C000-000000000046}";
const char* const kCommonSet = "{00062008-0000-0000-C000-000000000046}";
const char* const kTaskSet = "{00062003-0000-0000-C000-000000000046}";
const char* const kLogSet = "{0006200A-0000-0000-C000-000000000046}";

// ---------------------------------------------------------------------------------------------
// Appointments

TYPED_TEST(ItemWritersTest, AppointmentsKeepRecurrenceTimeZonesAndTheirMarks)
{
    // The rows sit on both sides of the writer's limits: a busy status of 4 is above the highest
    // written value of 3, and 19 and 20 categories lie around the point where the list is dropped.
    struct Case {
        const char* name;
        int32_t busy, conferencingType, categories, reminderSet;
        bool recurring, isPrivate;
    } cases[] = {
        {"recurring, busy 4, NetMeeting, 19 categories, reminder", 4, 0, 19, 1, true, true},
        {"single, busy 2, NetShow, 20 categories, no reminder", 2, 1, 20, 0, false, false},
        {"single, free, Exchange, no categories", 0, 2, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        this->Record();
        auto item = Item(ITEM_KIND_APPOINTMENT, "Planning");
        // A custom class shows that the item is created with the class of the source and not with
        // a fixed one for its kind.
        item->messageClass = u"IPM.Appointment.Custom";
        AppointmentPart& a = item->EnsureAppointmentPart();
        a.start = kJul2009;
        // One hour after the start with no stored duration, so the 60 minutes expected below have
        // to be worked out from the two times.
        a.end = kJul2009 + kTicksPerDay / 24;
        a.busyStatus = c.busy;
        a.conferencingType = c.conferencingType;
        a.organizerAlias = u"alias";
        a.directory = u"directory";
        a.netShowUrl = u"http://show";
        a.isPrivate = c.isPrivate;
        a.reminderSet = c.reminderSet;
        a.reminderDelta = 15;
        a.location = u"Room 4";
        if (c.recurring) {
            a.recurring = 1;
            a.recurrenceType = 1;
            // The three blocks are 6, 48 and 20 bytes long because the log shows a byte array by
            // its length alone; equal lengths would let one block pass for another.
            a.recurrenceBlob = std::vector<uint8_t>{4, 48, 4, 48, 10, 32};
            a.timeZoneStruct = std::vector<uint8_t>(48, 7);
            a.timeZoneDefinitionRecur = std::vector<uint8_t>(20, 9);
            a.timeZoneDescription = u"Berlin";
            a.clipStart = kJul2009;
            a.clipEnd = kJul2009 + 30 * kTicksPerDay;
        }
        if (c.categories) {
            std::vector<std::string> names;
            for (int i = 0; i < c.categories; ++i)
                names.push_back("c" + std::to_string(i));
            a.categories = MultiValue(names, TestFixture::kUnicode);
        }
        // Set in all the cases, so that the test can tell when the writer falls back to the
        // keywords of the message: it may do so with no categories, but not when 20 of them were
        // dropped.
        item->messageCore->keywords = MultiValue({"fallback"}, TestFixture::kUnicode);
        this->Write(*item);
        const double start = recovery::FileTimeToOleDate(kJul2009);
        this->ExpectLogged({"items 0x4 method (BSTR \"IPM.Appointment.Custom\")",
                            TestFixture::Named(0x40, Date(start)), // the start as its UTC clock time
                            TestFixture::Named(0x1E, "BSTR \"Room 4\""), "message 0x0 put (BSTR \"Planning\")",
                            "message 0x6 method ()"},
                           c.name);
        // The log shows the calls, while this shows that the writer also counted the item as a
        // success.
        EXPECT_EQ(this->engine.m_writeResults.nWritten, 1) << c.name;
        // Every variant writes the duration, here the hour from start to end.
        this->ExpectLogged({TestFixture::Lookup(kAppointmentSet, 0x8213), TestFixture::Named(0x03, I4(60))}, c.name);
        // The limit applies to the written value. A writer that changed the item itself would show
        // here as 3 instead of 4.
        EXPECT_EQ(a.busyStatus, c.busy) << "the source keeps its busy status";
        // 4 is written as 3 and 2 stays 2. A free appointment, status 0, is left unchecked in this
        // place.
        if (c.busy > 0)
            this->ExpectLogged({TestFixture::Named(0x03, I4(std::min(c.busy, 3)))}, c.name);
        if (c.recurring) {
            // The private flag is checked here too, because the recurring case is also the only
            // private one: a boolean named property of 1 and a sensitivity (0x0036) of 2, which
            // MAPI defines as private.
            this->ExpectLogged({TestFixture::Lookup(kAppointmentSet, 0x8216), TestFixture::Named(0x102, "ARRAY of UI1 [6 bytes]"),
                                TestFixture::Lookup(kAppointmentSet, 0x8233), TestFixture::Named(0x102, "ARRAY of UI1 [48 bytes]"),
                                TestFixture::Lookup(kAppointmentSet, 0x8260), TestFixture::Named(0x102, "ARRAY of UI1 [20 bytes]"),
                                TestFixture::Named(0x1E, "BSTR \"Berlin\""), TestFixture::Named(0x0B, "I2 1"),
                                TestFixture::Put(0x00360003, I4(2))},
                               c.name);
        } else {
            this->ExpectNotLogged({TestFixture::Lookup(kAppointmentSet, 0x8216), TestFixture::Lookup(kAppointmentSet, 0x8233)},
                                  c.name);
        }
        // Conferencing: NetMeeting writes its directory, NetShow its address, Exchange nothing.
        const bool netMeeting = c.conferencingType == 0, netShow = c.conferencingType == 1;
        // Logged gives a bool, so one comparison checks both that the text is there for its own
        // type and that it is missing for the other two.
        EXPECT_EQ(this->Logged(TestFixture::Named(0x1E, "BSTR \"directory\"")), netMeeting) << c.name;
        EXPECT_EQ(this->Logged(TestFixture::Named(0x1E, "BSTR \"http://show\"")), netShow) << c.name;
        // The organizer's alias belongs to both NetMeeting and NetShow, so it is expected for
        // types 0 and 1 and missing for type 2.
        EXPECT_EQ(this->Logged(TestFixture::Named(0x1E, "BSTR \"alias\"")), netMeeting || netShow) << c.name;
        // Categories: fewer than 20 of its own; the message's keywords only when it has none.
        const std::string keywords = "message 0x2 method (BSTR \"{00020329-0000-0000-C000-000000000046}\", BSTR \"Keywords\")";
        // With 19 categories the property is looked up for them, with none for the fallback
        // keywords, and with 20 not at all.
        EXPECT_EQ(this->Logged(keywords), c.categories != 20) << c.name;
        EXPECT_EQ(this->Log().find("BSTR \"fallback\"") != std::string::npos, c.categories == 0) << c.name;
        // Reminder: the flag, and the delta with a set flag (the Advance Scan: whatever the flag).
        EXPECT_EQ(this->Logged("message 0x2D put (BOOL TRUE)"), c.reminderSet > 0) << c.name;
        // The delta of 15 differs from the duration of 60 and the busy values, so this line cannot
        // be satisfied by another integer property.
        EXPECT_EQ(this->Logged(TestFixture::Named(0x03, I4(15))), c.reminderSet > 0 || TestFixture::kAdvance) << c.name;
    }
}

// The times an appointment is written with, whatever the source holds.
TEST(AppointmentTimes, EndsDurationsAndClipTimesAreMadeWhole)
{
    // The fields are in 100-nanosecond ticks while durations are in minutes, so 600,000,000 ticks
    // make one unit of duration.
    constexpr uint64_t kMinute = 600000000ULL, kHour = 60 * kMinute;
    constexpr uint64_t kNoEnd = 0x0CB34557A3DD4000ULL; // 4500-08-31 23:59, a series without end
    constexpr uint64_t kLast = 0x7FFFFFFFFFFFFFFFULL; // the last time a FILETIME holds
    struct Case {
        const char* name;
        uint64_t start, end;
        int32_t duration, recurring;
        uint64_t clipStart, clipEnd;
        // The expected values run start, end, clip start, clip end, duration; among the inputs of
        // a row the duration comes before the clip times, so take care when adding one.
        recovery::AppointmentTimes expected;
        // Zero means the item is not a changed occurrence. The member is last with a default, so
        // rows without a replaced time can leave it out.
        uint64_t replaced = 0; // of a changed occurrence
    } cases[] = {
        {"whole", kJul2009, kJul2009 + kHour, 0, 0, 0, 0, {kJul2009, kJul2009 + kHour, 0, 0, 60}},
        {"stored duration kept", kJul2009, kJul2009 + kHour, 45, 0, 0, 0, {kJul2009, kJul2009 + kHour, 0, 0, 45}},
        {"no end, duration", kJul2009, 0, 30, 0, 0, 0, {kJul2009, kJul2009 + 30 * kMinute, 0, 0, 30}},
        {"no end, no duration", kJul2009, 0, 0, 0, 0, 0, {kJul2009, kJul2009, 0, 0, 0}},
        {"end before start", kJul2009, kJul2009 - kHour, 20, 0, 0, 0, {kJul2009, kJul2009 + 20 * kMinute, 0, 0, 20}},
        {"negative duration", kJul2009, 0, -5, 0, 0, 0, {kJul2009, kJul2009, 0, 0, 0}},
        {"no start", 0, kJul2009, 0, 0, 0, 0, {0, kJul2009, 0, 0, 0}},
        {"a span beyond int minutes", kUnixEpoch, kLast, 0, 0, 0, 0, {kUnixEpoch, kLast, 0, 0, INT32_MAX}},
        {"series without end", kJul2009, kJul2009 + kHour, 0, 1, kJul2009 - kHour, kNoEnd,
         {kJul2009, kJul2009 + kHour, kJul2009 - kHour, kNoEnd, 60}},
        {"clip times of a single item", kJul2009, kJul2009 + kHour, 0, 0, kJul2009, kJul2009 + kHour,
         {kJul2009, kJul2009 + kHour, 0, 0, 60}},
        {"series clip end before clip start", kJul2009, kJul2009 + kHour, 0, 1, kJul2009, kJul2009 - kTicksPerDay,
         {kJul2009, kJul2009 + kHour, kJul2009, 0, 60}},
        {"series without start", 0, kJul2009, 0, 1, kJul2009 - kHour, kJul2009 + kTicksPerDay,
         {0, kJul2009, 0, kJul2009 + kTicksPerDay, 0}},
        {"changed occurrence", kJul2009, kJul2009 + kHour, 0, 0, kJul2009, kJul2009 + kHour,
         {kJul2009, kJul2009 + kHour, kJul2009, kJul2009 + kHour, 60}, kJul2009 - kTicksPerDay},
    };
    // The rows pin these rules: a missing or earlier end becomes start plus duration (20 minutes
    // give start + 20), a negative duration counts as 0, and a missing duration comes from the
    // span, capped at INT32_MAX. From 1970 to the last FILETIME is about 15 billion minutes, far
    // above that cap. Clip times survive for a series or a changed occurrence, and a clip end
    // before its clip start becomes 0.
    for (const Case& c : cases) {
        AppointmentPart a;
        a.start = c.start;
        a.end = c.end;
        a.duration = c.duration;
        a.recurring = c.recurring;
        a.clipStart = c.clipStart;
        a.clipEnd = c.clipEnd;
        // This field is what makes the last row keep its clip times: the row before it with the
        // same times and no replaced time gets zeros.
        a.exceptionReplaceTime = c.replaced;
        const recovery::AppointmentTimes t = recovery::WrittenTimes(a);
        EXPECT_EQ(t.start, c.expected.start) << c.name;
        EXPECT_EQ(t.end, c.expected.end) << c.name;
        EXPECT_EQ(t.clipStart, c.expected.clipStart) << c.name;
        EXPECT_EQ(t.clipEnd, c.expected.clipEnd) << c.name;
        EXPECT_EQ(t.duration, c.expected.duration) << c.name;
        // WrittenTimes gives its results in a value of its own; the row with an end before its
        // start would show a correction made in the item.
        EXPECT_EQ(a.end, c.end) << c.name << ": the source keeps its end";
    }
}

TYPED_TEST(ItemWritersTest, AppointmentAttendeesComeFromTheRowsNeverTheMailbox)
{
    this->Record();
    auto item = Item(ITEM_KIND_APPOINTMENT, "Meeting");
    // The address of the mailbox owner is planted so that a writer using it as an attendee is
    // caught by the search of the whole log.
    item->messageCore->receivedByEmailAddress = u"owner@example.org";
    // There are no recipient rows yet, so the names have to be split out of this one text at the
    // semicolon, with the blank after it removed.
    item->messageCore->displayTo = u"Ann Smith; Bob Jones";
    this->Write(*item);
    this->ExpectLogged({"recipients 0x65 method (BSTR \"Ann Smith\")", "recipients 0x65 method (BSTR \"Bob Jones\")"},
                       "names of PR_DISPLAY_TO");
    EXPECT_EQ(this->Log().find("owner@example.org"), std::string::npos) << this->Log();

    // Starts the second half, in which the same item gets a row. The display text with both names
    // stays in place and must now be ignored.
    this->Record();
    RecipientEntry& row = item->recipients.emplace_back();
    row.displayName = u"Ann Smith";
    row.smtpAddress = u"ann@example.org";
    row.emailAddress = u"ann@example.org";
    row.addressType = u"SMTP";
    // 1 is the MAPI value for a To recipient, and the expected call passes it on as its last
    // argument.
    row.recipientType = 1;
    this->Write(*item);
    // A row carries an address, so a different call with name, address, type and kind is expected
    // instead of the one that takes a name alone. Bob Jones, who has no row, must not appear.
    this->ExpectLogged({"recipients 0x3 method (BSTR \"Ann Smith\", BSTR \"ann@example.org\", BSTR \"SMTP\", I4 1)"}, "rows");
    this->ExpectNotLogged({"recipients 0x65 method (BSTR \"Bob Jones\")"}, "rows");
    // Absent times are left out of the sender block.
    EXPECT_EQ(this->Log().find(I4(0x00390040)), std::string::npos) << this->Log();
    // As in the line above, the tag is searched for in its decimal form; the type 0x0040 in the
    // low half marks a time.
    EXPECT_EQ(this->Log().find(I4(0x0E060040)), std::string::npos) << this->Log();
}

// ---------------------------------------------------------------------------------------------
// Contacts

TYPED_TEST(ItemWritersTest, ContactFieldsGoWhereTheStoreShowsThem)
{
    // Fields of similar meaning get different values throughout, so a value that lands in the
    // wrong property shows up in the log.
    this->Record();
    auto item = Item(ITEM_KIND_CONTACT, "Ada");
    ContactPart& c = item->EnsureContactPart();
    // 10115 belongs to the named property 0x8048, while the 10116 below goes to the contact's own
    // postal code and to 0x3A2A. Equal codes would hide a mix-up of the two.
    c.workAddressPostalCode = u"10115";
    c.workAddressCountry = u"Germany";
    c.homeAddressCountry = u"Sweden";
    c.postalCode = u"10116";
    c.email2Address = u"ada2@example.org";
    // A zero gender means nothing to write, unlike the zero importance and the zero of number8057
    // in this test, which are values.
    c.gender = 0;
    // The empty name in the middle must be left out without ending the list, so the expected array
    // holds two entries.
    c.childrensNames = MultiValue({"Bo", "", "Cy"}, TestFixture::kUnicode);
    c.list8056 = MultiValue({"x"}, TestFixture::kUnicode);
    c.number8057 = 0;
    c.nickname = u""; // present and empty: written empty
    item->messageCore->importance = 0;
    // Zero is both the low importance and the value of an untouched field, so this separate flag
    // decides whether it is written.
    item->messageCore->importancePresent = true;
    this->Write(*item);
    const char* addressSet = "{00062004-0000-0000-C000-000000000046}";
    this->ExpectLogged({TestFixture::Lookup(addressSet, 0x8048), TestFixture::Named(0x1E, "BSTR \"10115\""),
                        TestFixture::Lookup(addressSet, 0x8049), TestFixture::Named(0x1E, "BSTR \"Germany\""),
                        TestFixture::PutId(dispid::contact::kHomeAddressCountry, "BSTR \"Sweden\""),
                        TestFixture::PutId(dispid::contact::kPostalCode, "BSTR \"10116\""),
                        TestFixture::Put(0x3A2A001E, "BSTR \"10116\""),
                        TestFixture::PutId(dispid::contact::kEmail2Address, "BSTR \"ada2@example.org\""),
                        TestFixture::Put(0x3A58101E, "ARRAY of VARIANT [BSTR \"Bo\", BSTR \"Cy\"]"),
                        TestFixture::Named(0x03, I4(0)), TestFixture::PutId(dispid::contact::kNickname, "BSTR \"\""),
                        TestFixture::PutId(dispid::item::kImportance, "I4 0")}, // low importance is a value
                       "contact");
    // The home country is not also the business country; no gender 0; no card texts.
    this->ExpectNotLogged(
        {TestFixture::Put(0x3A26001E, "BSTR \"Sweden\""), TestFixture::PutId(dispid::contact::kGender, "I4 0")}, "contact");
    EXPECT_EQ(this->Log().find("DAV:abstract"), std::string::npos);
    EXPECT_EQ(this->Log().find("\"Company\""), std::string::npos);
}

TYPED_TEST(ItemWritersTest, BirthdaysBefore1970AndTaskDaysKeepTheirDayInEveryZone)
{
    // The zones lie west and east of UTC, because a wrong conversion moves a midnight to the day
    // before in one direction and may go unnoticed in the other.
    for (const char* zone : {"America/New_York", "Europe/Berlin"}) {
        // Lives for one pass of the loop, so the earlier TZ is back before the next zone is set.
        TimeZone tz(zone);
        // A birthday of 1955-03-04 stored as local midnight in the zone.
        struct tm born {};
        // The year counts from 1900 and the month from 0, so 55, 2 and 4 mean 4 March 1955.
        born.tm_year = 55;
        born.tm_mon = 2;
        born.tm_mday = 4;
        // A negative value lets mktime find out whether daylight saving time applied on that day
        // in the zone.
        born.tm_isdst = -1;
        // The result is negative for 1955, which the signed arithmetic of FileTimeOf allows for.
        // In Berlin this midnight is 23:00 UTC on 3 March, so a writer that took the UTC day would
        // give 20151.
        const uint64_t birthday = FileTimeOf(std::mktime(&born));
        this->Record();
        auto contact = Item(ITEM_KIND_CONTACT, "Born");
        contact->EnsureContactPart().birthday = birthday;
        this->Write(*contact);
        // 1955-03-04 is OLE day 20152: the local clock time of the instant, midnight of that day.
        this->ExpectLogged({TestFixture::PutId(dispid::contact::kBirthday, Date(20152))}, zone);

        // Task days stored as their midnight (UTC fields) keep their calendar day.
        this->Record();
        auto task = Item(ITEM_KIND_TASK, "Due");
        TaskPart& t = task->EnsureTaskPart();
        // 1247011200 / 86400 is 14433 days, and adding 25569, the OLE day of 1970-01-01, gives
        // 40002. Read as New York time the instant falls on the evening of 7 July, so a local
        // conversion like the birthday's would give day 40001.
        t.dueDate = FileTimeOf(1247011200);   // 2009-07-08 00:00 UTC
        t.startDate = FileTimeOf(1246924800); // 2009-07-07 00:00 UTC
        this->Write(*task);
        this->ExpectLogged(
            {TestFixture::PutId(dispid::task::kDueDate, Date(40002)), TestFixture::PutId(dispid::task::kStartDate, Date(40001))},
            zone);

        // Journal times are exact: their UTC clock time.
        this->Record();
        auto journal = Item(ITEM_KIND_JOURNAL, "Call");
        // The journal start keeps its time of day, and the expected value comes straight from the
        // stored instant, so the zone set above must have no effect on it.
        journal->EnsureJournalPart().logStart = kJul2009;
        journal->journalPart->logDuration = 45;
        this->Write(*journal);
        this->ExpectLogged({TestFixture::Lookup(kLogSet, 0x8706), TestFixture::Named(0x40, Date(recovery::FileTimeToOleDate(kJul2009))),
                            TestFixture::Lookup(kLogSet, 0x8707), TestFixture::Named(0x03, I4(45))},
                           zone);
    }
}

// ---------------------------------------------------------------------------------------------
// Lists, tasks, notes

TYPED_TEST(ItemWritersTest, ListMembersAreTheUtf16EntriesElseThe8BitOnes)
{
    struct Case {
        const char* name;
        // The flags say which of the two member lists is filled. With both filled the 8-bit
        // entries must be ignored and not added after the others.
        bool utf16, eightBit;
        std::vector<std::string> expected;
    } cases[] = {
        {"both", true, true, {"U1", "U2"}},
        {"8-bit only", false, true, {"E1", "E2", "E3"}},
    };
    for (const Case& c : cases) {
        this->Record();
        auto item = Item(ITEM_KIND_DISTLIST, "Team");
        MemberList& list = item->EnsureMemberList();
        if (c.utf16)
            for (const char* n : {"U1", "U2"})
                list.membersUtf16.push_back({ToU16(n), u"SMTP", ToU16(n) + u"@example.org"});
        if (c.eightBit)
            for (const char* n : {"E1", "E2", "E3"})
                list.members8Bit.push_back({ToU16(n), std::nullopt, ToU16(n) + u"@example.org"});
        this->Write(*item);
        // The names are collected in the order of the calls, so the comparison also fails on a
        // changed order, a duplicate or a member too many.
        std::vector<std::string> added;
        // The name is cut out as two characters at offset 33, right behind the head of the call.
        // The test names therefore have to be two characters long, and the offset has to follow a
        // change in the log's format or in the dispatch id.
        for (const auto& line : this->provider.log->Lines())
            if (line.rfind(TestFixture::Message(dispid::distlist::kAddMember, DISPATCH_METHOD) + "BSTR \"", 0) == 0)
                added.push_back(line.substr(33, 2));
        EXPECT_EQ(added, c.expected) << c.name << "\n" << this->Log();
        // A list carries its name in a property of its own, so the ordinary subject put with
        // dispatch id 0, which the other kinds use, must not appear.
        this->ExpectLogged({TestFixture::PutId(dispid::distlist::kName, "BSTR \"Team\"")}, c.name);
        this->ExpectNotLogged({"message 0x0 put (BSTR \"Team\")"}, c.name);
    }
}

TYPED_TEST(ItemWritersTest, TasksWritePercentAsTheStoredFractionAndKeepTheirRecurrence)
{
    // 7 and 5 lie above the highest written status of 4 and importance of 2. The last row holds
    // zeros with no stored importance, for which none of the three values may be written.
    struct Case {
        int32_t status;
        double percent;
        int32_t importance;
        bool importancePresent;
    } cases[] = {{7, 0.5, 0, true}, {2, 1.0, 5, true}, {0, 0.0, 0, false}};
    for (const Case& c : cases) {
        this->Record();
        auto item = Item(ITEM_KIND_TASK, "Task");
        TaskPart& t = item->EnsureTaskPart();
        t.status = c.status;
        t.percentComplete = c.percent;
        t.owner = u"Ada";
        // Three arbitrary bytes: the log shows their length, and the test expects the block to be
        // written even though it is no readable pattern.
        t.recurrence = std::vector<uint8_t>{1, 2, 3};
        t.recurring = 1;
        item->messageCore->importance = c.importance;
        item->messageCore->importancePresent = c.importancePresent;
        this->Write(*item);
        const std::string what = "status " + std::to_string(c.status);
        // Status 7 is expected as 4 and status 2 as 2, while status 0 is not written at all.
        EXPECT_EQ(this->Logged(TestFixture::PutId(dispid::task::kStatus, I4(std::min(c.status, 4)))), c.status > 0) << what;
        EXPECT_EQ(t.status, c.status) << "the source keeps its status";
        // The fraction goes to a named property as a double, so half done is written as 0.5 and
        // not as 50.
        EXPECT_EQ(this->Logged(TestFixture::Lookup(kTaskSet, 0x8102)), c.percent > 0) << what;
        if (c.percent > 0)
            this->ExpectLogged({TestFixture::Named(0x05, "R8 " + QString::number(c.percent, 'g', 15).toStdString())}, what.c_str());
        // An importance of 5 is written as 2. In the last row the stored 0 is not written, because
        // importancePresent is false.
        EXPECT_EQ(this->Logged("message 0x1B put (" + I4(std::min(c.importance, 2)) + ")"), c.importancePresent) << what;
        this->ExpectLogged({TestFixture::Lookup(kTaskSet, 0x8116), TestFixture::Named(0x102, "ARRAY of UI1 [3 bytes]"),
                            TestFixture::Lookup(kTaskSet, 0x8126), TestFixture::PutId(dispid::task::kOwner, "BSTR \"Ada\"")},
                           what.c_str());
        // Holds for all three rows: a put of 0 to the percent property of the task itself must not
        // happen whatever the stored fraction is.
        this->ExpectNotLogged({TestFixture::PutId(dispid::task::kPercentComplete, "I4 0")}, what.c_str());
    }
}

TYPED_TEST(ItemWritersTest, NotesWriteEveryStoredColourAndTheirPlainText)
{
    // 0 to 4 are written as they are, and 9 stands for a colour out of range, which is expected as
    // 4.
    for (int32_t colour : {0, 1, 2, 3, 4, 9}) {
        this->Record();
        auto item = Item(ITEM_KIND_NOTE, "Note");
        NotePart& n = item->EnsureNotePart();
        n.color = colour;
        // Colour 0 is a real colour, so the presence flag, and not the number, decides whether one
        // is written.
        n.colorPresent = true;
        n.width = 200;
        item->lastModificationTime = kJul2009;
        this->Write(*item);
        this->ExpectLogged({TestFixture::PutId(dispid::note::kColor, I4(std::min(colour, 4))),
                            TestFixture::PutId(dispid::note::kWidth, "I4 200"),
                            TestFixture::PutId(dispid::item::kBody, "BSTR \"Body text\""),
                            TestFixture::Put(0x30080040, Date(recovery::FileTimeToOleDate(kJul2009)))},
                           "note");
        // Dispatch id 0x49 is the attachment collection; a note whose writer as much as asks for
        // it fails here.
        EXPECT_EQ(this->Log().find("0x49 get"), std::string::npos) << "a note takes no attachments";
    }
    // Without a stored colour nothing is written for it.
    this->Record();
    auto plain = Item(ITEM_KIND_NOTE, "Plain");
    plain->EnsureNotePart().width = 10;
    this->Write(*plain);
    // The search uses the call head without a value, so a put of any colour fails, including a
    // default of 0.
    EXPECT_EQ(this->Log().find(TestFixture::Message(dispid::note::kColor, DISPATCH_PROPERTYPUT)), std::string::npos) << this->Log();
}

TYPED_TEST(ItemWritersTest, AStoredLowImportanceIsWrittenAnAbsentOneIsNot)
{
    // The three kinds go through different writers, and the rule about a stored importance has to
    // hold in each of them.
    for (const ItemKind kind : {ITEM_KIND_MAIL, ITEM_KIND_CONTACT, ITEM_KIND_TASK}) {
        for (const bool stored : {true, false}) {
            this->Record();
            auto item = Item(kind, "Low");
            if (kind == ITEM_KIND_MAIL)
                item->messageClass = u"IPM.Note";
            // The importance itself is left at its initial 0, so the flag is the sole difference
            // between the two runs.
            item->messageCore->importancePresent = stored;
            this->Write(*item);
            EXPECT_EQ(this->Logged("message 0x1B put (I4 0)"), stored) << "kind " << kind << "\n" << this->Log();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failures and the filter

TYPED_TEST(ItemWritersTest, AFailingCallGivesTheItemUpOrCostsOnlyItsValue)
{
    // Each row names one call that is made to fail and says whether the item still counts as
    // written. The calls an item cannot do without are its folder's items, its class, the flags
    // put through the fields and the save; the others cost just their own value.
    struct Case {
        const char* object;
        DISPID id;
        WORD kind;
        bool written;
    } cases[] = {
        {"folder", dispid::folder::kItems, DISPATCH_PROPERTYGET, false},        // no items: given up
        {"message", dispid::item::kMessageClass, DISPATCH_PROPERTYPUT, false}, // class refused: given up
        {"message", dispid::item::kFields, DISPATCH_PROPERTYPUT, false},       // flags refused: given up
        {"message", dispid::item::kSave, DISPATCH_METHOD, false},              // not saved: failed
        {"message", dispid::item::kIdsFromNames, DISPATCH_METHOD, true}, // named properties refused: only they are missing
        {"message", dispid::contact::kAssistant, DISPATCH_PROPERTYPUT, true}, // a task's complete mark, a note's top
        {"message", dispid::distlist::kAddMember, DISPATCH_METHOD, true},
        {"message", dispid::item::kReminderSet, DISPATCH_PROPERTYPUT, true},
        {"message", dispid::item::kSubject, DISPATCH_PROPERTYPUT, true},
        {"message", dispid::item::kAttachments, DISPATCH_PROPERTYGET, true}, // the attachment collection, embedded step too
    };
    const ItemKind kinds[] = {ITEM_KIND_APPOINTMENT, ITEM_KIND_CONTACT, ITEM_KIND_DISTLIST,
                              ITEM_KIND_JOURNAL,     ITEM_KIND_TASK,    ITEM_KIND_NOTE};
    for (const Case& c : cases) {
        for (const ItemKind kind : kinds) {
            // Each combination of call and kind starts from a new recording, so a failure set for
            // one does not carry over into the expectations of the next.
            RecordingObject& msg = this->Record();
            (std::string(c.object) == "folder" ? *this->folder : msg).Fail(c.id, c.kind);
            // A copy waits to be attached, so the embedded step runs too.
            this->engine.m_embeddedItems.Add(1, EmbeddedItemSlot{CString(u"CHILD"), ITEM_KIND_MAIL, CString(), 1, std::nullopt});
            auto item = Item(kind, "Injected");
            // Parts of several kinds are filled whatever the kind of the item is, so one setup
            // serves all six writers and each can use what it needs.
            item->EnsureAppointmentPart().reminderSet = 1;
            item->EnsureContactPart().assistant = u"Assistant";
            item->EnsureMemberList().membersUtf16.push_back({u"M", u"SMTP", u"m@example.org"});
            AttachmentEntry& a = item->attachments.emplace_back();
            a.longFileName = u"a.txt";
            // The stated size has to agree with the 20 bytes of data. The attachment gives the
            // writer a file to put into the scratch folder, without which the check for an empty
            // folder would prove little.
            a.data = std::vector<uint8_t>(20, 'x');
            a.dataSize = 20;
            this->Write(*item);
            const WriteResults& r = this->engine.m_writeResults;
            const std::string what = std::string(c.object) + " 0x" + QString::number(c.id, 16).toStdString() + " kind " +
                                     std::to_string(kind);
            // Exactly one of the two counters may go up for an item, also when the failure cost it
            // a value but not the item.
            EXPECT_EQ(r.nWritten, c.written ? 1 : 0) << what << "\n" << this->Log();
            EXPECT_EQ(r.nFailed, c.written ? 0 : 1) << what;
            if (!c.written) {
                // Has to be an ASSERT, because the next line reads the first entry of the list.
                ASSERT_EQ(r.failures.size(), 1u) << what;
                EXPECT_EQ(r.failures[0].strSubject.ToUtf8(), "Injected") << what;
            }
            // A given-up item is never saved; the item's files are gone whatever happened.
            if (!c.written && c.id != dispid::item::kSave) {
                // The closing bracket completes the call, since a save has no arguments. The row
                // in which the save itself fails is left out, because there the call is made and
                // logged.
                EXPECT_FALSE(this->Logged(TestFixture::Message(dispid::item::kSave, DISPATCH_METHOD) + ")")) << what;
            }
            // Attachment data passes through files in this folder, and they must be removed on the
            // paths that give the item up as well as on the successful one.
            EXPECT_TRUE(std::filesystem::is_empty(this->scratch.Path())) << what;
            // Takes away the waiting slot added above, so the next run does not start with a
            // leftover copy besides its own.
            this->engine.m_embeddedItems.Clear();
        }
    }
}

TYPED_TEST(ItemWritersTest, TheDateTestLeavesOutItemsWithoutADateInTheRange)
{
    // One date inside the range is enough: in the third row the item's own date is 400 days late,
    // but the delivery time saves it. An item with neither date is left out as soon as the test is
    // active.
    struct Case {
        const char* name;
        bool active;
        uint64_t own;
        uint64_t delivery;
        bool written;
    } cases[] = {
        {"no active test", false, 0, 0, true},
        {"own date in range", true, kJul2009, 0, true},
        {"delivery in range", true, kJul2009 + 400 * kTicksPerDay, kJul2009, true},
        {"outside", true, kJul2009 + 400 * kTicksPerDay, 0, false},
        {"no date at all", true, 0, 0, false},
    };
    const ItemKind kinds[] = {ITEM_KIND_APPOINTMENT, ITEM_KIND_JOURNAL, ITEM_KIND_TASK, ITEM_KIND_NOTE};
    for (const Case& c : cases) {
        for (const ItemKind kind : kinds) {
            this->Record();
            this->frame.m_bFilterSave = 1;
            // This switch alone separates the first row from the last one: with it off an item
            // without any date is written, with it on the same item is filtered.
            this->frame.m_bSplitByDate = c.active;
            this->frame.m_bSplitBetweenDates = 1;
            // The limits are Unix seconds, unlike the FILETIME values in the items. They run from
            // 2009-07-05 to 2009-07-10, both at 00:00 UTC.
            this->frame.m_tSplitFrom = 1246924800 - 2 * 86400;
            this->frame.m_tSplitTo = 1247011200 + 2 * 86400;
            auto item = Item(kind, "Dated");
            // Each kind has its own field for the date that counts: the start of an appointment,
            // journal entry or task, and the last modification of a note.
            switch (kind) {
            case ITEM_KIND_APPOINTMENT: item->EnsureAppointmentPart().start = c.own; break;
            case ITEM_KIND_JOURNAL: item->EnsureJournalPart().logStart = c.own; break;
            case ITEM_KIND_TASK: item->EnsureTaskPart().startDate = c.own; break;
            default: item->lastModificationTime = c.own; break;
            }
            item->messageCore->deliveryTime = c.delivery;
            this->Write(*item);
            const std::string what = std::string(c.name) + " kind " + std::to_string(kind);
            EXPECT_EQ(this->engine.m_writeResults.nWritten, c.written ? 1 : 0) << what;
            // An item left out by its date has a counter of its own, so it is not mistaken for one
            // that was written.
            EXPECT_EQ(this->engine.m_writeResults.nFiltered, c.written ? 0 : 1) << what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A real store

TYPED_TEST(ItemWritersTest, AMailHoldsItsEmbeddedContactTaskAndAppointment)
{
    this->OpenStore("Saved");
    auto contact = Item(ITEM_KIND_CONTACT, "Inner contact");
    contact->EnsureContactPart().givenName = u"Ada";
    auto task = Item(ITEM_KIND_TASK, "Inner task");
    task->EnsureTaskPart().status = 1;
    auto appointment = Item(ITEM_KIND_APPOINTMENT, "Inner appointment");
    appointment->EnsureAppointmentPart().start = kJul2009;
    appointment->appointmentPart->end = kJul2009 + kTicksPerDay / 24;
    // The inner items have to be written before the mail that holds them. With the depth at 1 and
    // mode 1 they go to the Deleted Items folder as waiting copies, which the outer item then
    // takes up.
    this->engine.m_nEmbeddedDepth = 1;
    // The order of this list is the order in which the attachments are expected in the stored
    // mail.
    for (FoundItem* inner : {contact.get(), task.get(), appointment.get()})
        this->engine.WriteItem(this->engine.m_targetDeletedItems, inner, 1);
    // Back at depth 0, the next item written is the outer one that the waiting copies belong to.
    this->engine.m_nEmbeddedDepth = 0;
    auto mail = Item(ITEM_KIND_MAIL, "Outer");
    mail->messageClass = u"IPM.Note";
    this->engine.WriteItem(this->target, mail.get(), 0);
    // The three inner items do not count; the mail with all that it holds is one written item.
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 1);
    EXPECT_EQ(this->engine.m_writeResults.nOrphaned, 0);
    const auto saved = this->Messages(u"Saved");
    ASSERT_EQ(saved.size(), 1u);
    std::vector<std::string> classes;
    for (const auto& a : saved[0].attachments) {
        // Checked before the embedded message is read through the pointer in the next line.
        ASSERT_TRUE(a.embedded);
        for (const auto& p : a.embedded->props)
            if (!p.named && p.id == 0x001A)
                classes.push_back(mapilib::VariantFromProperty(p).bstrVal.ToUtf8());
    }
    EXPECT_EQ(classes, (std::vector<std::string>{"IPM.Contact", "IPM.Task", "IPM.Appointment"}));
    // The waiting copies must be gone from the folder once they are attached, or the user would
    // find them there a second time.
    EXPECT_TRUE(this->Messages(u"Deleted Items").empty());
}

// A series holds its changed occurrences as hidden embedded items marked as exceptions, with the
// times of the source's attachments; its recurrence no longer lists an occurrence whose item did not
// come (here the third, damaged beyond reading).
TYPED_TEST(ItemWritersTest, ASeriesHoldsItsChangedOccurrences)
{
    constexpr uint64_t kHour = 36000000000ULL;
    constexpr char16_t kExceptionClass[] = u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
    this->OpenStore("Calendar");
    auto series = Item(ITEM_KIND_APPOINTMENT, "Weekly");
    series->messageClass = u"IPM.Appointment";
    AppointmentPart& a = series->EnsureAppointmentPart();
    a.start = kJul2009;
    a.end = kJul2009 + kHour;
    a.recurring = 1;
    a.recurrenceType = 2;
    std::vector<testsupport::Change> listed;
    for (uint64_t week = 1; week <= 3; ++week) {
        // The recurrence data counts in minutes and not in ticks, hence the division. Each week
        // moves the replaced time on by 7 * 1440 = 10080 minutes.
        const auto replaced = static_cast<uint32_t>((kJul2009 + week * 7 * kTicksPerDay) / 600000000ULL);
        // The 120 minutes match the two hours by which the occurrence items below are moved. Three
        // changes are listed, but just the first two get an item.
        listed.push_back({replaced + 120, replaced, week == 1 ? "Moved" : nullptr, nullptr, week == 2});
    }
    a.recurrenceBlob = testsupport::WeeklySeries({}, listed);
    std::vector<std::unique_ptr<FoundItem>> occurrences;
    for (int week = 1; week <= 2; ++week) {
        const uint64_t replaced = kJul2009 + static_cast<uint64_t>(week) * 7 * kTicksPerDay;
        // The reference stays valid for this pass alone, since the next emplace_back may move the
        // vector's entries.
        AttachmentEntry& entry = series->attachments.emplace_back();
        entry.isObject = true;
        entry.attachmentFlags = 2;
        entry.hidden = 1;
        // Comes out five hours before the replaced time, while the occurrence itself starts two
        // hours after it. The difference shows which of the two sources the stored attachment
        // times were taken from.
        entry.exceptionStart = replaced + 2 * kHour - 7 * kHour; // the source's local clock
        entry.exceptionEnd = entry.exceptionStart + kHour;
        // Made without the Item helper, so the occurrence has the bare minimum: a kind of OTHER,
        // the exception class and an appointment part, with no subject or body.
        auto occurrence = FoundItem::Create();
        occurrence->kind = ITEM_KIND_OTHER;
        occurrence->messageClass = kExceptionClass;
        AppointmentPart& moved = occurrence->EnsureAppointmentPart();
        moved.start = replaced + 2 * kHour;
        moved.end = moved.start + kHour;
        moved.exceptionReplaceTime = replaced;
        moved.location = u"Room " + std::u16string(1, static_cast<char16_t>(u'0' + week));
        occurrences.push_back(std::move(occurrence));
    }
    // The same order as for embedded mail items: the occurrences first at depth 1, then the series
    // at depth 0, which collects them in the order of its attachment entries.
    this->engine.m_nEmbeddedDepth = 1;
    for (auto& occurrence : occurrences)
        this->engine.WriteItem(this->engine.m_targetDeletedItems, occurrence.get(), 1);
    this->engine.m_nEmbeddedDepth = 0;
    this->engine.WriteItem(this->target, series.get(), 0);
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 1);
    EXPECT_EQ(this->engine.m_writeResults.nSkipped, 0);
    EXPECT_EQ(this->engine.m_writeResults.nOrphaned, 0);
    EXPECT_TRUE(this->Messages(u"Deleted Items").empty());
    const auto saved = this->Messages(u"Calendar");
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].attachments.size(), 2u);
    // Finds an unnamed property by its id, or gives nothing. Named properties are passed over
    // because their ids are assigned by each store and could coincide.
    auto value = [](const auto& props, uint16_t id) -> std::optional<VARIANT> {
        for (const auto& p : props)
            if (!p.named && p.id == id)
                return mapilib::VariantFromProperty(p);
        return std::nullopt;
    };
    for (size_t i = 0; i < 2; ++i) {
        const auto& attachment = saved[0].attachments[i];
        const AttachmentEntry& source = series->attachments[i];
        ASSERT_TRUE(attachment.embedded) << i;
        // A missing property turns into an empty VARIANT, whose zero fails the comparison instead
        // of ending the test. The flag value 2 marks the attachment as an exception.
        EXPECT_EQ(value(attachment.props, 0x7FFD).value_or(VARIANT()).lVal, 2) << i;
        EXPECT_NE(value(attachment.props, 0x7FFE).value_or(VARIANT()).lVal, 0) << i;
        // Start and end are expected from the attachment entry of the source, but the replaced
        // time comes from the occurrence item, as the entry is given none here.
        const std::pair<uint16_t, uint64_t> times[] = {{0x7FFB, source.exceptionStart},
                                                       {0x7FFC, source.exceptionEnd},
                                                       {0x7FF9, occurrences[i]->appointmentPart->exceptionReplaceTime}};
        // The times are compared as OLE days in floating point; a tolerance of 1e-7 day is under 9
        // milliseconds.
        for (const auto& [id, time] : times)
            EXPECT_NEAR(value(attachment.props, id).value_or(VARIANT()).dblVal, recovery::FileTimeToOleDate(time), 1e-7)
                << i << " " << id;
        const auto cls = value(attachment.embedded->props, 0x001A);
        ASSERT_TRUE(cls) << i;
        EXPECT_EQ(cls->bstrVal.ToUtf16(), std::u16string(kExceptionClass)) << i;
    }
    // Stays empty if the series has no property 0x8216, so the comparison below also fails when
    // the recurrence was not written at all.
    std::vector<uint8_t> recurrence;
    for (const auto& p : saved[0].props)
        if (p.named && p.named->lid == 0x8216)
            recurrence = p.data;
    // The expected bytes are built anew from the first two changes. The whole block is compared,
    // so it must look as if the third change had never been listed.
    EXPECT_EQ(recurrence, testsupport::WeeklySeries({}, {listed[0], listed[1]}));
}

TYPED_TEST(ItemWritersTest, EveryContactTextReachesTheStore)
{
    this->OpenStore("Saved");
    auto item = Item(ITEM_KIND_CONTACT, "Everything");
    ContactPart& c = item->EnsureContactPart();
    // Every text field with a value of its own; the ones a contact never shows stay unset.
    std::vector<std::u16string> values;
    int n = 0;
    // Gives the fields the texts v1x, v2x and so on, and remembers them. Being all different, they
    // show exactly which field got lost on the way.
    auto fill = [&](Text& field) {
        field = u"v" + QString::number(++n).toStdU16String() + u"x";
        values.push_back(*field);
    };
    // A new text field of a contact has to be added to this list by hand, or the test says nothing
    // about it.
    for (Text* field :
         {&c.account, &c.assistant, &c.assistantTelephoneNumber, &c.billing, &c.workAddress, &c.workAddressCity, &c.country,
          &c.businessFaxNumber, &c.primaryFaxNumber, &c.businessHomePage, &c.businessTelephoneNumber,
          &c.business2TelephoneNumber, &c.postOfficeBox, &c.postalCode, &c.stateOrProvince, &c.streetAddress,
          &c.carTelephoneNumber, &c.companyMainTelephoneNumber, &c.companyName, &c.computerNetworkName, &c.customerId,
          &c.ttyTddTelephoneNumber, &c.postalAddress, &c.departmentName, &c.ftpSite, &c.fileUnder, &c.surname, &c.displayName,
          &c.governmentIdNumber, &c.hobbies, &c.homeAddress, &c.homeAddressCity, &c.homeAddressCountry, &c.homeFaxNumber,
          &c.homeTelephoneNumber, &c.home2TelephoneNumber, &c.homeAddressPostOfficeBox, &c.homeAddressPostalCode,
          &c.homeAddressStateOrProvince, &c.homeAddressStreet, &c.instantMessagingAddress, &c.text80A1,
          &c.callbackTelephoneNumber, &c.initials, &c.isdnNumber, &c.title, &c.language, &c.location, &c.managerName,
          &c.middleName, &c.mileage, &c.mobileTelephoneNumber, &c.nickname, &c.officeLocation, &c.organizationalIdNumber,
          &c.otherAddress, &c.otherAddressCity, &c.otherAddressCountry, &c.otherTelephoneNumber, &c.otherAddressPostOfficeBox,
          &c.otherAddressPostalCode, &c.otherAddressStateOrProvince, &c.otherAddressStreet, &c.pagerTelephoneNumber,
          &c.personalHomePage, &c.primaryTelephoneNumber, &c.profession, &c.radioTelephoneNumber, &c.preferredByName,
          &c.flagRequest, &c.generation, &c.spouseName, &c.telexNumber, &c.freeBusyLocation, &c.email1Address,
          &c.email1AddressType, &c.email2Address, &c.email2AddressType, &c.email3Address, &c.email3AddressType,
          &c.workAddressPostalCode, &c.email1DisplayName, &c.email2DisplayName, &c.email3DisplayName, &c.givenName,
          &c.workAddressCountry, &c.displayNamePrefix, &c.userField1, &c.userField2, &c.userField3, &c.userField4})
        fill(*field);
    c.gender = 2;
    // This is 04:26:40 UTC on its day and not a midnight, so the exact comparison at the end would
    // notice a birthday rounded to a whole day.
    c.birthday = FileTimeOf(-470000000); // 1955
    this->engine.WriteItem(this->target, item.get(), 0);
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 1);
    const auto saved = this->Messages(u"Saved");
    ASSERT_EQ(saved.size(), 1u);
    // A set is enough, because the test asks whether a text arrived and not in which property or
    // how often.
    std::set<std::u16string> stored;
    // Points into saved, which therefore has to outlive the last use of the pointer.
    const pstwriter::Property* birthday = nullptr;
    for (const auto& p : saved[0].props) {
        // 0x001F is a Unicode string and 0x001E an 8-bit one; taking both lets the test work for
        // either kind of target store.
        if (p.type == 0x001F || p.type == 0x001E)
            stored.insert(mapilib::VariantFromProperty(p).bstrVal.ToUtf16());
        if (!p.named && p.id == 0x3A42)
            birthday = &p;
    }
    for (const std::u16string& v : values)
        EXPECT_TRUE(stored.count(v)) << QString::fromStdU16String(v).toStdString();
    ASSERT_TRUE(birthday);
    uint64_t time = 0;
    // The stored time is little-endian, so the loop starts at the highest byte, index 7, and
    // shifts each lower one in behind it.
    for (int i = 7; i >= 0; --i)
        time = time << 8 | birthday->data[static_cast<size_t>(i)];
    EXPECT_EQ(time, FileTimeOf(-470000000)) << "the birthday's instant comes back";
}

} // namespace

namespace {

// The code page of an item's texts in an ANSI target: the declared one when it holds the texts (an
// ISO-2022 one as its Windows code page), else the legacy one, else the first Windows code page that
// holds them, else the declared or legacy one.
TEST(AnsiTargetCodePage, TheDeclaredCodePageUnlessItCannotHoldTheTexts)
{
    // Three rows turn on what a code page can hold. Cyrillic does not fit 1252 and goes to 1251;
    // Japanese declared as UTF-8 goes to 932, since UTF-8 is not taken as a target. The mix of
    // Cyrillic, Japanese, an accented Latin letter and Hebrew fits no single Windows code page, so
    // the declared or legacy one stays. A declared value of 0 stands for none.
    const struct {
        const char* name;
        uint32_t declared;
        std::u16string subject;
        uint32_t legacy, expected;
    } cases[] = {
        {"declared and holding", 1251, u"\u041E\u0442\u0447\u0451\u0442", 1252, 1251},
        {"ISO-2022-JP as its Windows code page", 50220, u"\u65E5\u672C", 1252, 932},
        {"none declared: the legacy one", 0, u"Caf\u00E9", 1250, 1250},
        {"UTF-8 declared, Japanese texts", 65001, u"\u9031\u5831", 1252, 932},
        {"declared 1252 cannot hold Cyrillic", 1252, u"\u0421\u0432\u043E\u0434\u043A\u0430", 1252, 1251},
        {"nothing holds it: the declared one", 1251, u"\u0416 \u65E5 \u00E9 \u05D0", 1252, 1251},
        {"nothing holds it, none declared: the legacy one", 0, u"\u0416 \u65E5 \u00E9 \u05D0", 1253, 1253},
        {"an unusable legacy code page: 1252", 0, u"abc", 65001, 1252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FoundItem item;
        item.declaredCodePage = c.declared;
        // The subject is the one text of the item, so it alone decides which code pages can hold
        // the item.
        item.EnsureMessageCore().subject = SubjectRecord{0, 0, c.subject};
        EXPECT_EQ(recovery::AnsiTargetCodePage(item, c.legacy), c.expected);
    }
}

// An HTML body is read in its internet code page, else its declared charset, else UTF-8; a label of
// US-ASCII beside 8-bit bytes gives way to what the bytes are.
TEST(HtmlCodePage, TheLabelUnlessItCannotReadTheBytes)
{
    // The rows for US-ASCII turn on the bytes: C3 A9 is a valid UTF-8 sequence and gives 65001,
    // while a lone E9 or 92 is not and leads to the legacy page. Pure ASCII keeps its label. An
    // internet code page of 0 means that none is given, so the charset in the markup is read.
    const struct {
        const char* name;
        std::string html;
        int32_t internet;
        uint32_t expected;
    } cases[] = {
        {"internet code page", "<p>caf\xE9</p>", 1252, 1252},
        {"declared charset", "<meta charset=\"koi8-r\"><p>\xF0</p>", 0, 20866},
        {"nothing declared", "<p>plain</p>", 0, 65001},
        {"US-ASCII over ASCII bytes", "<p>plain</p>", 20127, 20127},
        {"US-ASCII over UTF-8 bytes", "<p>caf\xC3\xA9</p>", 20127, 65001},
        {"US-ASCII over 8-bit bytes: the legacy code page", "<p>caf\xE9</p>", 20127, 1251},
        {"a charset label of US-ASCII", "<meta charset=us-ascii><p>\x92</p>", 0, 1251},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A view of the row's own string without a copy, valid as long as the row is. The cast is
        // needed since the text is held as char but examined as unsigned bytes.
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(c.html.data()), c.html.size());
        // The legacy code page is 1251 in all the rows and not one of the labels used, so a result
        // of 1251 can come from the fallback alone.
        EXPECT_EQ(recovery::HtmlCodePage(bytes, c.internet, 1251), c.expected);
    }
}

} // namespace
