// The names of exported mail files: the naming conventions, the removed characters, the length rules
// and the names a mail without subject or date gets.
#include <cstdlib>
#include <ctime>

#include "CodePage.h"
#include "OutputNames.h"

using namespace exportfiles;

namespace {

// The value counts steps of 100 nanoseconds, with 1970 at 116444736000000000. The difference of
// 13625262000000000 steps is 1362526200 seconds, half an hour before midnight UTC.
constexpr uint64_t kMar5th2013Late = 130069998000000000ULL; // Tue Mar 05 23:30:00 2013 UTC

// The unit may be more than one UTF-16 code unit, such as a surrogate pair, so the result has
// times * unit.size() code units.
std::u16string Repeat(std::u16string_view unit, size_t times)
{
    std::u16string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

std::u16string U16(const std::string& utf8)
{
    return codepage::Utf8ToUtf16(utf8);
}

// The members are filled by position: subject first, sender third, date last. Day 5 and month 3
// differ, so the expected names can tell day-first from month-first dates.
MailNameParts Report()
{
    return MailNameParts{u"Quarterly report", std::nullopt, u"Alice Smith", MailDay{2013, 3, 5}};
}

TEST(OutputNamesTest, EachConventionJoinsItsPartsInOrder)
{
    // The parts are joined with nothing between them. A number outside 1 to 7 gives "Unknown" even
    // though this mail has every part.
    const struct {
        int convention;
        const char* name;
    } cases[] = {
        {0, "Unknown"},
        {1, "Quarterly report"},
        {2, "Quarterly report05-03-2013"},
        {3, "Alice SmithQuarterly report2013-03-05"},
        {4, "05-03-2013Alice SmithQuarterly report"},
        {5, "2013-03-05Alice SmithQuarterly report"},
        {6, "03-05-2013Quarterly reportAlice Smith"},
        {7, "2013-03-05Quarterly report"},
        {8, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailFileName(Report(), c.convention, 20), c.name) << "convention " << c.convention;
}

TEST(OutputNamesTest, SubjectPartIsCleanedAndCut)
{
    // The limit and the cut length differ: 50 characters stay whole, but 51 are cut to 40. In a
    // folder path of 240 characters, 14 stay and 20 are cut to 10. In the last case 39 letters are
    // followed by pairs of two code units, so a cut at 40 would keep half a pair; the whole pair
    // goes and 39 remain.
    const struct {
        const char* what;
        std::u16string subject;
        size_t exportDirLength;
        std::u16string expected; // empty: the name is "Unknown"
    } cases[] = {
        {"60 characters keep 40", Repeat(u"a", 60), 20, Repeat(u"a", 40)},
        {"50 characters stay", Repeat(u"b", 50), 20, Repeat(u"b", 50)},
        {"51 characters keep 40", Repeat(u"c", 51), 20, Repeat(u"c", 40)},
        {"20 in a 240-character folder keep 10", Repeat(u"d", 20), 240, Repeat(u"d", 10)},
        {"14 in a 240-character folder stay", Repeat(u"e", 14), 240, Repeat(u"e", 14)},
        {"colon, slash and question mark go, the blank stays", u"Hello: wo/rl?d", 20, u"Hello world"},
        {"all ten characters go", u"a\\b,c/d:e?f*g\"h<i>j|k", 20, u"abcdefghijk"},
        {"tab and control characters go", u"a\tb\x01" u"c\x7f" u"d\x85" u"e", 20, u"abcde"},
        {"only removed characters leave nothing", u"::?/?/", 20, u""},
        {"CJK counts characters", Repeat(u"\u6f22", 60), 20, Repeat(u"\u6f22", 40)},
        {"a pair of surrogates is never split", Repeat(u"x", 39) + Repeat(u"\U0001F600", 10), 20, Repeat(u"x", 39)},
    };
    for (const auto& c : cases) {
        // Only the subject is set and convention 1 uses the subject alone, so the name is the
        // cleaned and cut subject.
        MailNameParts parts;
        parts.subject = c.subject;
        const std::string expected = c.expected.empty() ? "Unknown" : codepage::Utf16ToUtf8(c.expected);
        EXPECT_EQ(MailFileName(parts, 1, c.exportDirLength), expected) << c.what;
        EXPECT_TRUE(codepage::IsValidUtf8(MailFileName(parts, 1, c.exportDirLength))) << c.what;
    }
}

TEST(OutputNamesTest, MissingSubjectSenderAndDate)
{
    MailNameParts topicOnly;
    // The topic stands in for a missing subject and follows the same rules: the question mark
    // goes, then 60 characters are cut to 40.
    topicOnly.conversationTopic = Repeat(u"t", 60) + u"?";
    EXPECT_EQ(MailFileName(topicOnly, 1, 20), std::string(40, 't'));

    EXPECT_EQ(MailFileName(MailNameParts{}, 1, 20), "Unknown");
    EXPECT_EQ(MailFileName(MailNameParts{}, 3, 20), "Unknown");
    // Without a date the date parts are empty: no 1970.
    EXPECT_EQ(MailFileName(MailNameParts{}, 2, 20), "Unknown");
    EXPECT_EQ(MailFileName(MailNameParts{u"Hi", std::nullopt, std::nullopt, std::nullopt}, 7, 20), "Hi");
    // A subject of removed characters only is an empty part, so the date alone is the name.
    EXPECT_EQ(MailFileName(MailNameParts{u":?", std::nullopt, std::nullopt, MailDay{2013, 3, 5}}, 2, 20), "05-03-2013");

    // The sender is measured in UTF-8 bytes, not characters: the second one has two characters but
    // three bytes and is left out like "Bob". In the last case the colon and the slash are removed
    // and the blank stays.
    const struct {
        std::u16string sender;
        const char* name;
    } senders[] = {
        {u"Bob", "Quarterly report2013-03-05"},          // 3 bytes: left out
        {U16("J\xc3\xb6"), "Quarterly report2013-03-05"}, // 3 bytes in UTF-8
        {u"Bobby", "BobbyQuarterly report2013-03-05"},
        {u"Mr: X/Y", "Mr XYQuarterly report2013-03-05"},
    };
    for (const auto& s : senders) {
        MailNameParts parts = Report();
        parts.senderName = s.sender;
        EXPECT_EQ(MailFileName(parts, 3, 20), s.name);
    }
}

TEST(OutputNamesTest, LongPartsStayWithinOneFileName)
{
    MailNameParts parts;
    parts.subject = Repeat(u"\u6f22", 50);
    parts.senderName = Repeat(u"\u5b57", 50);
    parts.date = MailDay{2013, 3, 5};
    // Even with the sender cut to 40 characters, the parts need 120 + 150 + 10 = 280 bytes, more
    // than the 255 that common Linux file systems allow for a name. The shortening has to keep the
    // sender's start and must not split a character.
    const std::string name = MailFileName(parts, 3, 20);
    EXPECT_LE(name.size(), kMaxNameBytes);
    EXPECT_TRUE(codepage::IsValidUtf8(name));
    EXPECT_TRUE(name.starts_with(codepage::Utf16ToUtf8(Repeat(u"\u5b57", 40))));
}

TEST(OutputNamesTest, AdvanceNamesTakeTheSubjectAlone)
{
    // A subject that is absent gives " Unknown" with a leading blank; one that is empty, or empty
    // after cleaning, gives "Unknown" without it.
    const struct {
        std::optional<std::u16string> subject;
        const char* name;
    } cases[] = {
        {std::nullopt, " Unknown"},
        {u"", "Unknown"},
        {u"<>|", "Unknown"},
        {u"Re: plan/B?", "Re planB"},
        {Repeat(u"s", 60), "ssssssssssssssssssssssssssssssssssssssss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubjectFileName(c.subject, 20), c.name);
    // The rule for long folder paths holds here as well: 20 characters are cut to 10.
    EXPECT_EQ(SubjectFileName(Repeat(u"s", 20), 240), "ssssssssss");
}

TEST(OutputNamesTest, DayOfAMailIsItsUtcDate)
{
    const char* old = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer only tells whether TZ was set at all.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: the local date would be the 6th
    ::tzset();
    const auto day = MailDayOf(kMar5th2013Late);
    // The zone is restored before the assertions, because a failed ASSERT returns at once and
    // would leave the changed zone to later tests.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    ASSERT_TRUE(day);
    EXPECT_EQ(day->year, 2013);
    EXPECT_EQ(day->month, 3);
    EXPECT_EQ(day->day, 5);

    // Zero and times before 1970 give no day, so such a mail is named without a date part.
    EXPECT_FALSE(MailDayOf(0));
    EXPECT_FALSE(MailDayOf(116444736000000000ULL - 10000000ULL)); // one second before 1970
}

} // namespace
