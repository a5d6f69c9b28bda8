// The cloud mailbox against a local IMAP server: log-on and its refusals, folders by name (non-ASCII
// too), counts, deletion, messages that go up whole and once, a connection lost mid-save, a
// message over the server's limit, and the session's log-on by dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "CloudMailbox.h"
#include "CodePage.h"
#include "DispatchCalls.h"
#include "ItemBuilder.h"
#include "ItemParts.h"
#include "ImapServer.h"
#include "MailObjects.h"
#include "ModifiedUtf7.h"
#include "Registry.h"
#include "TestTemp.h"

// GLib last: its TRUE and FALSE macros would clash with the platform's constants, and its fields
// named "signals" with Qt's keyword.
#undef signals
#include <gmime/gmime.h>

namespace {

namespace dispid = mapilib::dispid;

using imap::Failure;
using pstwriter::Property;

// FILETIME counts 100-nanosecond ticks since 1601-01-01, so 36000000000 ticks are one hour and 24
// times that is one day. The tests below build their dates from this value by adding such
// multiples.
constexpr uint64_t kFileTime2024 = 133485408000000000ULL; // 2024-01-01 00:00:00 UTC

// --- Mailbox names, settings, dates and ids

TEST(MailboxNames, TravelInModifiedUtf7)
{
    // Printable ASCII stands for itself and "&" travels as "&-". Other characters go as base64 of
    // their UTF-16 big-endian units between "&" and "-", with "," in place of "/". So ü is 00 FC,
    // in groups of six bits 0, 15, 48, which gives "APw"; the name 台北 has a group of 63 and so
    // shows the comma.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"Inbox", "Inbox"},
        {u"R&D", "R&-D"},
        {u"Entwürfe", "Entw&APw-rfe"},
        {u"台北", "&U,BTFw-"},
        {u"日本語 mail", "&ZeVnLIqe- mail"},
        {u"受信トレイ", "&U9dP4TDIMOwwpA-"},
        {u"😀", "&2D3eAA-"}, // a pair of surrogates
        {u"", ""},
    };
    // Both directions are checked against the same pair. The empty name must decode to an empty
    // text, which differs from the empty optional that a malformed name gives.
    for (const auto& [name, wire] : cases) {
        EXPECT_EQ(imap::EncodeMailboxName(name), wire) << wire;
        EXPECT_EQ(imap::DecodeMailboxName(wire), name) << wire;
    }
    // Malformed names decode to nothing, never to a wrong text.
    for (const char* bad : {"&U,BTFw", "&AGE-", "&Zm!-", "a\x01", "&ZeVnLIqeZ-"})
        EXPECT_FALSE(imap::DecodeMailboxName(bad).has_value()) << bad;
}

TEST(CloudSettings, TheServerIsAPlainHost)
{
    // A host may carry a port, and 993 is filled in when none is given. A scheme, a user, a path,
    // a leading dash and a port outside 1 to 65535 refuse the whole text. 70000 matters because
    // cut down to 16 bits it would pass as 4464.
    const std::tuple<const char*, bool, const char*, uint16_t> cases[] = {
        {"outlook.office365.com", true, "outlook.office365.com", 993},
        {"mail.example.com:1993", true, "mail.example.com", 1993},
        {"127.0.0.1:143", true, "127.0.0.1", 143},
        {"imaps://mail.example.com", false, "", 0},
        {"user@mail.example.com", false, "", 0},
        {"mail.example.com/INBOX", false, "", 0},
        {"-oProxyCommand=x", false, "", 0},
        {"mail.example.com:0", false, "", 0},
        {"mail.example.com:70000", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& [text, ok, host, port] : cases) {
        // Fresh settings for each case, so that a host or port left by the case before cannot
        // satisfy the checks. They are compared only after success; for a refused text the test
        // demands just the refusal.
        imap::ServerSettings s;
        ASSERT_EQ(imap::ParseServer(text, s), ok) << text;
        if (ok) {
            EXPECT_EQ(s.host, host);
            EXPECT_EQ(s.port, port);
        }
    }
    std::string problem;
    // Nothing is written to the settings first, so this expects the default host and counts on a
    // store that names no server.
    EXPECT_EQ(imap::ReadServerSettings(problem).host, "outlook.office365.com");
    EXPECT_TRUE(problem.empty());

    // A headless save names the server as a URL: IMAPS only.
    const std::tuple<const char*, bool, uint16_t> urls[] = {
        {"imaps://127.0.0.1:1993", true, 1993},
        {"IMAPS://mail.example.com/", true, 993},
        {"imap://mail.example.com", false, 0},
        {"imaps://user:pw@mail.example.com", false, 0},
        {"imaps://mail.example.com/INBOX", false, 0},
        {"https://mail.example.com", false, 0},
        {"imaps://", false, 0},
    };
    // The same idea for the URL form: a single trailing slash is accepted, the scheme may be in
    // either case, and a path, a user or another scheme refuses it.
    for (const auto& [url, ok, port] : urls) {
        imap::ServerSettings s;
        EXPECT_EQ(imap::ParseImapUrl(url, s), ok) << url;
        if (ok) {
            EXPECT_EQ(s.port, port) << url;
        }
    }
}

TEST(CloudSettings, ThePasswordComesFromADescriptor)
{
    // The password is the first line, ended by LF, CRLF or the end of the input, and is read as
    // UTF-8. Spaces inside it are kept. An empty first line counts as no password, the same as
    // empty input.
    const std::tuple<std::string, bool, std::u16string> cases[] = {
        {"pa ss\n", true, u"pa ss"},
        {"Grüße\r\nnext line", true, u"Grüße"},
        {"no line end", true, u"no line end"},
        {"", false, u""},
        {"\n", false, u""},
    };
    for (const auto& [written, ok, expected] : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Nobody reads the pipe yet, so the text has to fit in its buffer or this write would
        // block. The write end is then closed before the read, because only that lets the "no line
        // end" case see an end of input.
        ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
        ::close(fds[1]);
        // An old value is put in beforehand to show that a failed read clears the password: the
        // refused cases expect an empty string, not "earlier".
        std::u16string password = u"earlier";
        std::string problem;
        EXPECT_EQ(imap::ReadPassword(fds[0], password, problem), ok) << written;
        EXPECT_EQ(password, expected);
        EXPECT_EQ(problem.empty(), ok);
        ::close(fds[0]);
    }
    std::u16string password;
    std::string problem;
    // No open descriptor has the number -1, so the read itself fails. That has its own problem
    // text, apart from an input that is merely empty.
    EXPECT_FALSE(imap::ReadPassword(-1, password, problem));
    EXPECT_NE(problem.find("cannot be read"), std::string::npos);
}

TEST(CloudMessages, DatesNamesAndIds)
{
    EXPECT_EQ(imap::InternalDate(kFileTime2024), "01-Jan-2024 00:00:00 +0000");
    // Adds 31 days and 125000000 ticks, which is 12.5 seconds. The half second is dropped, not
    // rounded up, so the time ends in :12.
    EXPECT_EQ(imap::InternalDate(kFileTime2024 + 36000000000ULL * 24 * 31 + 125000000ULL), "01-Feb-2024 00:00:12 +0000");
    EXPECT_EQ(imap::InternalDate(0), ""); // before 1970: no internal date

    // The second argument is the server's hierarchy separator. Left inside a name it would split
    // one folder into two levels, so it becomes an underscore.
    EXPECT_EQ(imap::CleanFolderName(u"2012/13", '/'), u"2012_13");
    // Here the separator is a dot, so the dot is replaced. The control character and the tab are
    // removed without a substitute.
    EXPECT_EQ(imap::CleanFolderName(u"a.b\x01\tc", '.'), u"a_bc");
    // Once the control character and the space are gone nothing is left, and a folder needs a
    // name, so a fixed one is used.
    EXPECT_EQ(imap::CleanFolderName(u"\x02 ", '/'), u"Unknown");
    // "%" and "*" are wildcards in IMAP's LIST patterns, so they are replaced whatever the
    // separator is.
    EXPECT_EQ(imap::CleanFolderName(u"50% off*", '/'), u"50_ off_");

    pstwriter::Message m;
    m.props.push_back(Property::Unicode(0x0037, u"Hello"));
    const std::string made = imap::MessageIdFor(m);
    // Save recognises an earlier upload by this id, so it must depend on the content alone and not
    // on the time or the run.
    EXPECT_EQ(made, imap::MessageIdFor(m)) << "the same content, the same id";
    EXPECT_TRUE(made.ends_with("@recovered.invalid"));
    pstwriter::Message other = m;
    other.props.push_back(Property::Unicode(0x1000, u"a body"));
    // One more property is enough to change the id; otherwise two different messages could be
    // taken for one, and the second would not be uploaded.
    EXPECT_NE(imap::MessageIdFor(other), made);
    // The id of a message without one stays the same from version to version: the mailbox of an
    // earlier save is searched for it.
    pstwriter::Message full = m;
    // From here the message gets one of each thing it can hold: a date, a recipient, an attachment
    // with data and an attachment that is itself a message. The fixed id below thus covers the
    // nested parts as well as the plain properties.
    full.props.push_back(Property::Time(0x0E06, kFileTime2024));
    full.recipients.push_back({});
    full.recipients.back().props.push_back(Property::Unicode(0x3001, u"Bruno"));
    full.attachments.push_back({});
    full.attachments.back().props.push_back(Property::Unicode(0x3707, u"a.bin"));
    full.attachments.back().data.assign(5000, 0x5A);
    full.attachments.push_back({});
    full.attachments.back().embedded = std::make_shared<pstwriter::Message>(m);
    // A change to what goes into the id, or to its order, shows up here as another value. Adapting
    // the constant to it would mean that messages without an id, saved earlier, are no longer
    // found and go up a second time.
    EXPECT_EQ(imap::MessageIdFor(full), "c86627912c78681e1275d743edec326adbbd964a@recovered.invalid");
    // A message's own id wins over the one made from content, even though the subject and body are
    // still there. The angle brackets are taken off.
    other.props.push_back(Property::Unicode(0x1035, u"<abc@example.com>"));
    EXPECT_EQ(imap::MessageIdFor(other), "abc@example.com");
}

TEST(CloudMessages, QuotedStringsCannotStartACommand)
{
    // Inside an IMAP quoted string the quote and the backslash are each preceded by a backslash.
    EXPECT_EQ(imap::Quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // A quoted string cannot hold a line break, since CR LF ends the command line. Both characters
    // are dropped and the rest stays inside the quotes as ordinary text.
    EXPECT_EQ(imap::Quoted("x\r\nQ9 DELETE INBOX"), "\"xQ9 DELETE INBOX\"");
}

TEST(CloudMessages, CalendarAndCardTextIsEscapedAndFolded)
{
    // Semicolon, comma and backslash separate or escape values in iCalendar and vCard text. CRLF
    // and a lone LF both become the same two characters, a backslash and an "n".
    EXPECT_EQ(imap::EscapeText(u"a;b,c\\d\r\ne\nf"), "a\\;b\\,c\\\\d\\ne\\nf");
    const std::string folded = imap::FoldLine("SUMMARY:" + std::string(80, 'x'));
    // A line holds at most 75 bytes before its CRLF: 8 for "SUMMARY:" and 67 of the 80 letters.
    // The remaining 13 follow on a line that starts with the space that marks a continuation.
    EXPECT_EQ(folded, "SUMMARY:" + std::string(67, 'x') + "\r\n " + std::string(13, 'x') + "\r\n");
    // A multi-byte character is never cut: 30 three-byte characters after "S:" fold before the 25th.
    std::string wide = "S:";
    for (int i = 0; i < 30; ++i)
        wide += "\xE6\x97\xA5";
    const std::string w = imap::FoldLine(wide);
    // 2 bytes and 24 characters of 3 bytes make 74. A 25th character would reach 77, over the
    // limit of 75, so the line stops one byte short instead of splitting it.
    EXPECT_EQ(w.find("\r\n "), 2u + 24 * 3);
    // Mails and notes carry no part of their own.
    pstwriter::ItemDescription note;
    note.kind = pstwriter::ItemKind::Note;
    note.body = u"a note";
    EXPECT_FALSE(imap::KindPart(pstwriter::BuildMessage(note), "x"));
    EXPECT_FALSE(imap::KindPart(pstwriter::BuildMessage(pstwriter::ItemDescription{}), "x"));
}

// The part's content lines, unfolded.
std::vector<std::string> PartLines(const pstwriter::ItemDescription& item)
{
    // An item without a part gives an empty text and so no lines. The callers' searches then fail
    // with a readable message, and no empty optional is dereferenced.
    const auto part = imap::KindPart(pstwriter::BuildMessage(item), "uid-1");
    std::string text = part ? std::string(part->data.begin(), part->data.end()) : std::string();
    // Unfolds by removing the CR LF and the space after it. Each pass shortens the text by three
    // bytes, and the loop ends when no fold is left. This has to come before the split, or a long
    // value would be cut into several lines.
    for (size_t at; (at = text.find("\r\n ")) != std::string::npos;)
        text.erase(at, 3);
    std::vector<std::string> lines;
    // Only text ended by CRLF counts as a line, so a last line lacking its line end would be
    // missing from the result and fail the check that looks for it.
    for (size_t from = 0, to; (to = text.find("\r\n", from)) != std::string::npos; from = to + 2)
        lines.push_back(text.substr(from, to - from));
    return lines;
}

// Each kind's part carries what the kind has: a series its rule, its deleted occurrence and its
// moved one; a task its status, percent complete and owner; a contact its birthday, every e-mail,
// phone and address; a list its members.
TEST(CloudMessages, KindPartsCarryTheirKindsFields)
{
    constexpr uint64_t kDay = 24 * 36000000000ULL;
    pstwriter::ItemDescription series;
    series.kind = pstwriter::ItemKind::Appointment;
    series.subject = u"Stand-up";
    series.appointment.start = kFileTime2024 + 9 * 36000000000ULL;
    // 9000000000 ticks are 900 seconds, so each occurrence runs from 09:00 to 09:15.
    series.appointment.end = series.appointment.start + 9000000000ULL;
    series.appointment.recurring = true;
    series.appointment.dailyOccurrences = 5;
    // Occurrences are counted from 0. Number 1 of a daily series starting on 1 January is that of
    // 2 January, hence the expected EXDATE:20240102T090000Z.
    series.appointment.deletedOccurrences = {1};
    // Occurrence 2, on 3 January, moves from 09:00 to 11:00 and gets its own place. RECURRENCE-ID
    // must keep the original 09:00, since this is how a calendar tells which occurrence is
    // replaced, while DTSTART carries the new time.
    series.appointment.changedOccurrences = {{2, series.appointment.start + 2 * kDay + 2 * 36000000000ULL,
                                              series.appointment.end + 2 * kDay + 2 * 36000000000ULL, u"Room 2"}};
    pstwriter::ItemDescription task;
    task.kind = pstwriter::ItemKind::Task;
    task.subject = u"Report";
    task.task.status = 2;
    // A fraction, not a percentage: 1.0 is written as PERCENT-COMPLETE:100.
    task.task.percentComplete = 1.0;
    task.task.owner = u"ada@example.org";
    pstwriter::ItemDescription card;
    card.kind = pstwriter::ItemKind::Contact;
    card.contact.givenName = u"Ada";
    card.contact.surname = u"Lovelace";
    card.contact.email = u"ada@example.org";
    card.contact.email2 = u"ada@home.example";
    card.contact.mobilePhone = u"+44 7700 900000";
    // The state is left empty on purpose. ADR has seven fields by position, so the gap must stay
    // ("London;;N1"), and the two fields before the street are empty too.
    card.contact.homeAddress = {u"1 Main St", u"London", u"", u"N1", u"UK"};
    card.contact.birthday = kFileTime2024; // 2024-01-01
    pstwriter::ItemDescription list;
    list.kind = pstwriter::ItemKind::DistList;
    list.subject = u"Team";
    list.members = {{u"Bruno", u"bruno@example.org"}};
    const struct {
        const char* name;
        pstwriter::ItemDescription item;
        std::vector<std::string> lines;
    } cases[] = {
        {"series", series,
         {"RRULE:FREQ=DAILY;INTERVAL=1;COUNT=5", "EXDATE:20240102T090000Z", "RECURRENCE-ID:20240103T090000Z",
          "DTSTART:20240103T110000Z", "LOCATION:Room 2"}},
        {"task", task, {"STATUS:COMPLETED", "PERCENT-COMPLETE:100", "ORGANIZER;CN=\"ada@example.org\":mailto:ada@example.org"}},
        {"contact", card,
         {"EMAIL;TYPE=INTERNET:ada@example.org", "EMAIL;TYPE=INTERNET:ada@home.example", "TEL;TYPE=CELL:+44 7700 900000",
          "ADR;TYPE=HOME:;;1 Main St;London;;N1;UK", "BDAY:2024-01-01"}},
        {"list", list, {"X-ADDRESSBOOKSERVER-MEMBER;X-CN=\"Bruno\":mailto:bruno@example.org"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = PartLines(c.item);
        // Whole lines are compared, so a longer line that merely starts with the expected text
        // does not pass. Order is not checked, and further lines are allowed.
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // The deleted occurrence is excluded, the moved one is not (it has its own event).
    const std::vector<std::string> lines = PartLines(series);
    // Counts the lines beginning with EXDATE. The search above shows that the right one is there;
    // this shows that the moved occurrence has not added a second.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("EXDATE", 0) == 0; }), 1);
}

// Dates outside the system clock's 1970-2038 are written as the dates they are: a birthday of 1955,
// a meeting of 1965 and one of 2040 (and the calendar's first and last days).
TEST(CloudMessages, DatesBefore1970AndAfter2038AreWrittenAsTheyAre)
{
    // The seconds are signed, and dates before 1970 are negative: -457056000 is 5290 days before
    // 1970-01-01, which is 1955-07-09.
    const auto at = [](int64_t unixSeconds) { return pstwriter::FileTimeFromUnix(unixSeconds); };
    pstwriter::ItemDescription card;
    card.kind = pstwriter::ItemKind::Contact;
    card.contact.givenName = u"Born";
    card.contact.surname = u"Early";
    card.contact.birthday = at(-457056000); // 1955-07-09
    const auto meeting = [](uint64_t start, uint64_t end) {
        pstwriter::ItemDescription item;
        item.kind = pstwriter::ItemKind::Appointment;
        item.subject = u"Meeting";
        item.appointment.start = start;
        item.appointment.end = end;
        return item;
    };
    // The last case goes to the ends of the range. Its start is a single tick, which falls in the
    // first second of 1601. Its end is 265046774399 seconds later, the last second of 9999.
    const struct {
        const char* name;
        pstwriter::ItemDescription item;
        std::vector<std::string> lines;
    } cases[] = {
        {"1955", card, {"BDAY:1955-07-09"}},
        {"1965", meeting(at(-141264000 + 9 * 3600), at(-141264000 + 10 * 3600 + 30 * 60)),
         {"DTSTART:19650711T090000Z", "DTEND:19650711T103000Z"}},
        {"2040", meeting(at(2215296000 + 14 * 3600), at(2215296000 + 15 * 3600)),
         {"DTSTART:20400314T140000Z", "DTEND:20400314T150000Z"}},
        {"first and last days", meeting(1, 2650467743990000000ULL),
         {"DTSTART:16010101T000000Z", "DTEND:99991231T235959Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = PartLines(c.item);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// --- Against the local server

pstwriter::Message Mail(const std::u16string& subject, const std::u16string& id = {})
{
    // Builds a mail that is the same each time for the same arguments, with a fixed date and no
    // random part. Tests that save a mail twice without an id rely on this, since the id is then
    // made from the content.
    pstwriter::Message m;
    m.props.push_back(Property::Unicode(0x001A, u"IPM.Note"));
    m.props.push_back(Property::Unicode(0x0037, subject));
    // The subject is repeated in the body. The line break and, with some subjects, non-ASCII text
    // make the body go through conversion and encoding too.
    m.props.push_back(Property::Unicode(0x1000, u"Body of " + subject + u"\r\nsecond line"));
    m.props.push_back(Property::Unicode(0x0C1A, u"Sender Name"));
    m.props.push_back(Property::Unicode(0x5D01, u"sender@example.com"));
    m.props.push_back(Property::Time(0x0E06, kFileTime2024));
    if (!id.empty())
        m.props.push_back(Property::Unicode(0x1035, id));
    return m;
}

// An attachment held as plain bytes, marked by the value 1 in 0x3705. The tests use the value 5
// there for an attached message, which is kept in `embedded` instead of `data`.
pstwriter::Attachment FileAttachment(const std::u16string& name, std::vector<uint8_t> data)
{
    pstwriter::Attachment a;
    a.props.push_back(Property::Int32(0x3705, 1));
    a.props.push_back(Property::Unicode(0x3707, name));
    a.props.push_back(Property::Unicode(0x370E, u"application/octet-stream"));
    a.data = std::move(data);
    return a;
}

// Gives each test its own server and the settings to reach it. Sessions are made with LogOn or
// LogOnInto after the server has started, because they read the port and the certificate file from
// `settings`.
class CloudMailboxTest : public ::testing::Test {
protected:
    // Starts a server with default options for every test. A test that needs others calls
    // StartServer again, which replaces this server and must happen before the first log-on.
    void SetUp() override { StartServer({}); }

    void StartServer(testsupport::ImapServer::Options options)
    {
        server = std::make_unique<testsupport::ImapServer>(std::move(options));
        // Without a working server there is nothing to test. A skip during SetUp keeps the test
        // body from running, so the machine's lack of a server is not reported as a failure.
        if (!server->Start())
            GTEST_SKIP() << server->Why();
        settings.host = "127.0.0.1";
        settings.port = server->Port();
        // The server's certificate comes from no authority the system knows, so the session is
        // told to trust this file. The refusal cases below change just this setting or the host.
        settings.caFile = server->CaFile().string();
        settings.timeoutSeconds = 20;
    }

    // An empty `password` stands for the right one, so a log-on with an empty password cannot be
    // tried through this helper. It returns null on failure, with the reason in `error`.
    std::unique_ptr<imap::CloudMailbox> LogOn(imap::Error& error, std::string password = {})
    {
        // A copy made for the call: the log-on wipes the string it is handed, and the server's own
        // settings must keep theirs for later log-ons.
        std::u16string p = codepage::Utf8ToUtf16(password.empty() ? server->Settings().password : password);
        auto mailbox = imap::CloudMailbox::LogOn(settings, server->Settings().user, p, error);
        EXPECT_TRUE(p.empty()) << "the password is wiped whatever the outcome";
        return mailbox;
    }

    // For tests that need a session and do not study the log-on. A failure is recorded here, but
    // the function still returns, possibly null, so callers assert the result before using it.
    std::unique_ptr<imap::CloudMailbox> LogOn()
    {
        imap::Error error;
        auto mailbox = LogOn(error);
        EXPECT_TRUE(mailbox) << error.text;
        return mailbox;
    }

    // A session and the folder `name` below the root, made for the test.
    std::pair<std::unique_ptr<imap::CloudMailbox>, std::optional<imap::CloudFolder>> LogOnInto(const std::u16string& name)
    {
        // When the log-on fails, both halves of the pair are empty. Callers check both, since the
        // session may exist while the folder does not.
        auto mailbox = LogOn();
        if (!mailbox)
            return {};
        imap::Error error;
        // OpenFolder makes the folder when it is missing and finds it otherwise, so no separate
        // step to create it is needed.
        auto folder = mailbox->OpenFolder(mailbox->Root(), name, error);
        EXPECT_TRUE(folder) << error.text;
        return {std::move(mailbox), std::move(folder)};
    }

    std::unique_ptr<testsupport::ImapServer> server;
    imap::ServerSettings settings;
};

TEST_F(CloudMailboxTest, LogOnAndItsRefusals)
{
    testsupport::ScratchDir other("certs");
    // A valid certificate that has nothing to do with the one the server shows. Used as the only
    // trusted file, it makes the server's certificate one of an unknown authority.
    ASSERT_TRUE(testsupport::ImapServer::MakeCertificate("localhost", other / "stranger.pem", other / "stranger.key"));
    struct Case {
        const char* name;
        std::function<void(imap::ServerSettings&)> change;
        std::string password;
        Failure failure;
    };
    const Case cases[] = {
        {"the right password", [](imap::ServerSettings&) {}, "", Failure::None},
        {"a wrong password", [](imap::ServerSettings&) {}, "wrong password", Failure::Refused},
        {"a certificate of no trusted authority",
         [&](imap::ServerSettings& s) { s.caFile = (other / "stranger.pem").string(); }, "", Failure::Untrusted},
        {"the system's authorities only", [](imap::ServerSettings& s) { s.caFile.clear(); }, "", Failure::Untrusted},
        {"a host the certificate does not name", [](imap::ServerSettings& s) { s.host = "localhost"; }, "", Failure::Untrusted},
        {"no server on the port", [](imap::ServerSettings& s) { s.port = 1; }, "", Failure::Unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // LogOn reads the fixture's settings, so a case changes them in place. They are put back
        // at the end of each round, or the next case would fail for the reason of the one before.
        const imap::ServerSettings saved = settings;
        c.change(settings);
        imap::Error error;
        auto mailbox = LogOn(error, c.password);
        EXPECT_EQ(error.failure, c.failure) << error.text;
        EXPECT_EQ(mailbox != nullptr, c.failure == Failure::None);
        if (c.failure != Failure::None) {
            // Zero would mean no text for the user, so each kind of refusal needs a string of its
            // own to show.
            EXPECT_NE(imap::LogOnFailureString(c.failure), 0u);
        }
        settings = saved;
    }
    // The server saw the user, never a password it was not given in the clear.
    const std::string log = server->Log();
    // This check shows that the log has content. Without it, an empty log would pass the two
    // checks for the passwords' absence.
    EXPECT_NE(log.find("alice@example.test"), std::string::npos) << log;
    EXPECT_EQ(log.find(server->Settings().password), std::string::npos);
    EXPECT_EQ(log.find("wrong password"), std::string::npos);
}

TEST_F(CloudMailboxTest, FoldersAreMadeOnceListedCountedAndDeleted)
{
    auto mailbox = LogOn();
    ASSERT_TRUE(mailbox);
    imap::Error error;
    const imap::CloudFolder& root = mailbox->Root();
    EXPECT_TRUE(root.IsRoot());

    auto inbox = mailbox->OpenFolder(root, u"Inbox", error);
    ASSERT_TRUE(inbox) << error.text;
    // INBOX is the one mailbox name that IMAP treats without regard to case, so "Inbox" below the
    // root has to lead to it.
    EXPECT_EQ(inbox->path, "INBOX") << "the mailbox's own inbox, not a second one";
    auto work = mailbox->OpenFolder(*inbox, u"Work", error);
    ASSERT_TRUE(work) << error.text;
    auto year = mailbox->OpenFolder(*work, u"2012", error);
    ASSERT_TRUE(year) << error.text;
    for (const std::u16string name : {u"受信トレイ", u"Entwürfe", u"a.b", u"R&D"})
        ASSERT_TRUE(mailbox->OpenFolder(root, name, error)) << error.text;
    // Wildcards of the server's patterns open only their own folder, never a look-alike.
    ASSERT_TRUE(mailbox->OpenFolder(*work, u"50 off", error));
    auto percent = mailbox->OpenFolder(*work, u"50% off", error);
    ASSERT_TRUE(percent) << error.text;
    // The dot is this server's separator, and "%" was replaced by an underscore. "50 off" was made
    // first because the pattern "50% off" would match it, with "%" standing for no characters, and
    // the wrong folder would be opened.
    EXPECT_EQ(percent->path, "INBOX.Work.50_ off");
    // Opening again finds the same folder.
    auto again = mailbox->OpenFolder(*inbox, u"Work", error);
    ASSERT_TRUE(again);
    // The path identifies the folder on the server, so equal paths show that the second call made
    // nothing new.
    EXPECT_EQ(again->path, work->path);

    std::vector<std::u16string> names;
    for (const imap::CloudFolder& f : mailbox->Subfolders(root, error))
        names.push_back(f.name);
    EXPECT_FALSE(error) << error.text;
    for (const std::u16string expected : {u"INBOX", u"受信トレイ", u"Entwürfe", u"a_b", u"R&D"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << codepage::Utf16ToUtf8(expected);
    // INBOX and the four folders made at the root. "Work" lies below INBOX and must not appear,
    // which shows that only direct children are listed.
    EXPECT_EQ(names.size(), 5u) << "no folder of a folder's own at the top";
    std::vector<std::u16string> below;
    for (const imap::CloudFolder& f : mailbox->Subfolders(*work, error))
        below.push_back(f.name);
    // Sorted because the order in which a server lists folders is not promised. The space sorts
    // before the underscore, so "50 off" comes ahead of "50_ off".
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::u16string>{u"2012", u"50 off", u"50_ off"}));

    ASSERT_TRUE(mailbox->Save(*year, Mail(u"one"), error)) << error.text;
    EXPECT_EQ(mailbox->Count(*year, error), 1u);
    // The message lies in "2012" below "Work", so a folder's count leaves out its subfolders.
    EXPECT_EQ(mailbox->Count(*work, error), 0u);
    // The folder still holds a message, so deletion must not depend on its being empty. Its two
    // siblings stay, as the next check shows.
    EXPECT_TRUE(mailbox->Delete(*year, error)) << error.text;
    EXPECT_EQ(mailbox->Subfolders(*work, error).size(), 2u);
    // The root is no mailbox on the server but only the place where the top folders hang, so there
    // is nothing to delete and the call is rejected.
    EXPECT_FALSE(mailbox->Delete(root, error));
    EXPECT_EQ(error.failure, Failure::Rejected);
}

// Lets a unique_ptr own a GMime object. These are all GObjects, so a single unref gives back the
// reference held, whatever the type.
struct GUnref {
    void operator()(void* p) const { g_object_unref(p); }
};

// Parses a raw message as a mail reader would, independently of the code that built it. The parser
// takes its own reference to the stream, so both locals can be released on return. The result may
// be null, and callers assert it.
std::unique_ptr<GMimeMessage, GUnref> Parse(const std::string& raw)
{
    g_mime_init();
    std::unique_ptr<GMimeStream, GUnref> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    std::unique_ptr<GMimeParser, GUnref> parser(g_mime_parser_new_with_stream(stream.get()));
    return std::unique_ptr<GMimeMessage, GUnref>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Returns a leaf part's content with its transfer encoding undone, so base64 comes back as the
// original bytes. The character set is left as it was sent. The argument must be a GMimePart; a
// multipart or an attached message has no such content.
std::string PartBytes(GMimeObject* part)
{
    std::unique_ptr<GMimeStream, GUnref> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out.get());
    // The array belongs to the stream, so its bytes are copied into the string before the stream
    // is released at the end of the function.
    const GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(b->data), b->len);
}

TEST_F(CloudMailboxTest, MessagesGoUpWholeWithFlagsDateAndParts)
{
    auto [mailbox, folder] = LogOnInto(u"Recovered");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;

    std::vector<uint8_t> bytes(3000);
    // Since 7 is odd, i * 7 + 3 runs through all 256 byte values before it repeats. The data thus
    // holds zeros, line breaks and bytes over 127, which a careless text conversion would change.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    pstwriter::Message read = Mail(u"Grüße and an attachment", u"<read@example.com>");
    read.props.push_back(Property::Int32(0x0E07, 1)); // read
    read.attachments.push_back(FileAttachment(u"data.bin", bytes));
    pstwriter::Attachment inner;
    inner.props.push_back(Property::Int32(0x3705, 5));
    inner.embedded = std::make_shared<pstwriter::Message>(Mail(u"the attached mail"));
    read.attachments.push_back(inner);
    // Has no 0x0E07 property and so counts as unread; the second message fetched below must lack
    // \Seen.
    pstwriter::Message unread = Mail(u"unread");

    const auto first = mailbox->Save(*folder, read, error);
    ASSERT_TRUE(first) << error.text;
    EXPECT_FALSE(first->duplicate);
    EXPECT_NE(first->uid, 0u);
    // The entry id joins the folder's UIDVALIDITY, the UID and the path. The validity belongs in
    // it because a UID means the same message only as long as that number stays the same.
    EXPECT_EQ(first->entryId, std::to_string(first->uidValidity) + ":" + std::to_string(first->uid) + ":Recovered");
    const auto second = mailbox->Save(*folder, unread, error);
    ASSERT_TRUE(second) << error.text;

    // Flags and internal dates as a second client sees them.
    imap::Error e;
    // A bare connection, so that the flags and dates come from the server itself and not from
    // anything the mailbox remembers.
    auto raw = imap::Connection::Open(settings, e);
    ASSERT_TRUE(raw) << e.text;
    const std::string& user = server->Settings().user;
    const std::string& password = server->Settings().password;
    // User and password go as literals, which carry any characters without quoting.
    raw->Run({imap::Text("LOGIN "), imap::Literal(user), imap::Text(" "), imap::Literal(password)}, e);
    // EXAMINE opens the folder read-only, so looking at it cannot change the flags being checked.
    raw->Run({imap::Text("EXAMINE Recovered")}, e);
    const imap::Response fetch = raw->Run({imap::Text("UID FETCH 1:* (FLAGS INTERNALDATE)")}, e);
    // Two responses also show that the log-on and EXAMINE worked, as their own results are not
    // looked at. The messages come in the order they were saved: first the read one, then the
    // unread one.
    ASSERT_EQ(fetch.untagged.size(), 2u);
    EXPECT_NE(fetch.untagged[0].find("\\Seen"), std::string::npos) << fetch.untagged[0];
    EXPECT_EQ(fetch.untagged[1].find("\\Seen"), std::string::npos) << fetch.untagged[1];
    EXPECT_NE(fetch.untagged[0].find("\"01-Jan-2024 00:00:00 +0000\""), std::string::npos) << fetch.untagged[0];

    const auto text = mailbox->Fetch(*folder, first->uid, error);
    ASSERT_TRUE(text) << error.text;
    auto message = Parse(*text);
    ASSERT_TRUE(message);
    EXPECT_STREQ(g_mime_message_get_subject(message.get()), "Grüße and an attachment");
    EXPECT_STREQ(g_mime_message_get_message_id(message.get()), "read@example.com");
    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    ASSERT_TRUE(GMIME_IS_MULTIPART(body));
    GMimeMultipart* mixed = GMIME_MULTIPART(body);
    // The body text, the file and the attached mail, in the order in which the message was put
    // together.
    ASSERT_EQ(g_mime_multipart_get_count(mixed), 3);
    // Only the ASCII beginning is compared, because the next letter, ü, has bytes that depend on
    // the character set of the part.
    EXPECT_NE(PartBytes(g_mime_multipart_get_part(mixed, 0)).find("Body of Gr"), std::string::npos);
    GMimeObject* file = g_mime_multipart_get_part(mixed, 1);
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "data.bin");
    EXPECT_EQ(PartBytes(file), std::string(bytes.begin(), bytes.end())) << "attachments byte for byte";
    GMimeObject* attached = g_mime_multipart_get_part(mixed, 2);
    // The attached mail has to arrive as a message of its own, which a reader can open, and not as
    // a file of bytes.
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(attached));
    EXPECT_STREQ(g_mime_message_get_subject(g_mime_message_part_get_message(GMIME_MESSAGE_PART(attached))),
                 "the attached mail");
}

// The first part of `type` ("text/calendar") of a fetched message, as text.
std::string PartOfType(GMimeMessage* message, const char* type, const char* subtype)
{
    std::string found;
    // GMime calls a plain C function, so the lambda below can capture nothing. The wanted type and
    // the place for the result reach it through the address of this tuple.
    std::tuple<const char*, const char*, std::string*> want(type, subtype, &found);
    g_mime_message_foreach(
        message,
        [](GMimeObject*, GMimeObject* part, gpointer data) {
            auto* want = static_cast<std::tuple<const char*, const char*, std::string*>*>(data);
            GMimeContentType* ct = g_mime_object_get_content_type(part);
            // The leaf check comes first because PartBytes accepts nothing else. Once a match has
            // filled the result, later parts are passed over.
            if (GMIME_IS_PART(part) && std::get<2>(*want)->empty() &&
                g_mime_content_type_is_type(ct, std::get<0>(*want), std::get<1>(*want)))
                *std::get<2>(*want) = PartBytes(part);
        },
        &want);
    return found;
}

TEST_F(CloudMailboxTest, OtherKindsGoUpWithTheirCalendarOrCardPart)
{
    auto [mailbox, folder] = LogOnInto(u"Kinds");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;
    pstwriter::ItemDescription meeting;
    meeting.kind = pstwriter::ItemKind::Appointment;
    // The comma and the semicolon must arrive escaped, so the escaping is tested through building,
    // upload and fetch together.
    meeting.subject = u"Budget, review; Q1";
    meeting.body = u"Agenda\r\nline two";
    meeting.appointment.start = kFileTime2024 + 9 * 36000000000ULL;
    meeting.appointment.end = kFileTime2024 + 10 * 36000000000ULL;
    meeting.appointment.location = u"Room 4";
    pstwriter::ItemDescription task;
    task.kind = pstwriter::ItemKind::Task;
    task.subject = u"File the report";
    // 48 hours after the start of 1 January is midnight of 3 January, the expected
    // DUE:20240103T000000Z.
    task.task.due = kFileTime2024 + 48 * 36000000000ULL;
    pstwriter::ItemDescription card;
    card.kind = pstwriter::ItemKind::Contact;
    card.contact.givenName = u"Ada";
    card.contact.surname = u"Lovelace";
    card.contact.email = u"ada@example.com";
    card.contact.businessPhone = u"+44 20 7946 0000";
    card.contact.companyName = u"Engines Ltd";
    pstwriter::ItemDescription list;
    list.kind = pstwriter::ItemKind::DistList;
    list.subject = u"Team";
    const struct {
        const char* name;
        pstwriter::ItemDescription item;
        const char* subtype;
        std::vector<std::string> lines;
    } cases[] = {
        {"appointment", meeting, "calendar",
         {"BEGIN:VEVENT", "SUMMARY:Budget\\, review\\; Q1", "DTSTART:20240101T090000Z", "DTEND:20240101T100000Z",
          "LOCATION:Room 4", "DESCRIPTION:Agenda\\nline two"}},
        {"task", task, "calendar", {"BEGIN:VTODO", "SUMMARY:File the report", "DUE:20240103T000000Z"}},
        {"contact", card, "vcard",
         {"FN:", "N:Lovelace;Ada;;;", "EMAIL;TYPE=INTERNET:ada@example.com", "TEL;TYPE=WORK,VOICE:+44 20 7946 0000",
          "ORG:Engines Ltd"}},
        {"distribution list", list, "vcard", {"FN:Team", "X-ADDRESSBOOKSERVER-KIND:group"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = mailbox->Save(*folder, pstwriter::BuildMessage(c.item), error);
        ASSERT_TRUE(saved) << error.text;
        const auto text = mailbox->Fetch(*folder, saved->uid, error);
        ASSERT_TRUE(text);
        auto message = Parse(*text);
        ASSERT_TRUE(message);
        const std::string part = PartOfType(message.get(), "text", c.subtype);
        // Unlike PartLines, this searches the part as sent, with its folds. An expected text must
        // therefore be short enough to stay on one line of 75 bytes, and a mere beginning such as
        // "FN:" is enough to match.
        for (const std::string& line : c.lines)
            EXPECT_NE(part.find(line), std::string::npos) << line << "\n" << part;
    }
}

TEST_F(CloudMailboxTest, NothingIsAppendedTwice)
{
    auto [mailbox, folder] = LogOnInto(u"Twice");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;
    // With its own Message-ID and without one (made from its content).
    const pstwriter::Message mails[] = {Mail(u"with id", u"<twice@example.com>"), Mail(u"without id")};
    for (const auto& m : mails) {
        const auto a = mailbox->Save(*folder, m, error);
        const auto b = mailbox->Save(*folder, m, error);
        ASSERT_TRUE(a && b) << error.text;
        EXPECT_FALSE(a->duplicate);
        EXPECT_TRUE(b->duplicate);
        // The second save reports the UID of the copy already there, so a caller gets a usable
        // reference whether or not anything was sent.
        EXPECT_EQ(a->uid, b->uid);
    }
    // A second session (a second run of the save) finds them too.
    mailbox->LogOff();
    auto rerun = LogOn();
    ASSERT_TRUE(rerun);
    for (const auto& m : mails) {
        // The folder object comes from the first session and is still valid here: it describes a
        // place on the server and does not depend on the connection that opened it.
        const auto again = rerun->Save(*folder, m, error);
        ASSERT_TRUE(again) << error.text;
        EXPECT_TRUE(again->duplicate);
    }
    EXPECT_EQ(rerun->Count(*folder, error), 2u);
}

TEST_F(CloudMailboxTest, ALostConnectionEndsTheSaveAndARerunUploadsTheRest)
{
    auto [mailbox, folder] = LogOnInto(u"Lost");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;
    std::vector<pstwriter::Message> mails;
    for (int i = 0; i < 6; ++i)
        mails.push_back(Mail(u"mail " + codepage::Utf8ToUtf16(std::to_string(i))));
    int saved = 0;
    for (int i = 0; i < 6; ++i) {
        // Stops the server after mails 0, 1 and 2 have been saved and answered, so the fourth save
        // is the first to meet the broken connection.
        if (i == 3)
            server->Stop();
        if (!mailbox->Save(*folder, mails[i], error))
            break;
        ++saved;
    }
    EXPECT_EQ(saved, 3);
    EXPECT_EQ(error.failure, Failure::Lost) << error.text;
    EXPECT_FALSE(mailbox->LoggedOn());
    EXPECT_FALSE(mailbox->Save(*folder, mails[4], error)) << "every later call fails at once";

    // The same server object starts again, and `settings` is not refreshed. The rerun therefore
    // needs it to come back on the same port with the mail it had stored.
    ASSERT_TRUE(server->Start()) << server->Why();
    auto rerun = LogOn();
    ASSERT_TRUE(rerun);
    int appended = 0;
    for (const auto& m : mails) {
        const auto s = rerun->Save(*folder, m, error);
        ASSERT_TRUE(s) << error.text;
        // Counts only real uploads. The three mails saved before the stop are found again by the
        // id made from their content, which leaves three to send.
        appended += s->duplicate ? 0 : 1;
    }
    EXPECT_EQ(appended, 3);
    EXPECT_EQ(rerun->Count(*folder, error), 6u) << "whole messages only, each once";
}

TEST_F(CloudMailboxTest, AMessageOverTheLimitFailsAndTheRestGoUp)
{
    testsupport::ImapServer::Options options;
    options.maxMailSize = 20000;
    // Replaces the server SetUp started and refreshes the port and certificate in `settings`, so
    // it has to come before the log-on.
    StartServer(options);
    auto [mailbox, folder] = LogOnInto(u"Limit");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;
    pstwriter::Message big = Mail(u"big");
    // 60000 bytes are three times the limit even before the transfer encoding makes them longer.
    big.attachments.push_back(FileAttachment(u"big.bin", std::vector<uint8_t>(60000, 0x41)));
    EXPECT_FALSE(mailbox->Save(*folder, big, error));
    EXPECT_EQ(error.failure, Failure::TooLarge) << error.text;
    // Cleared so that anything reported for the next save is its own. That save goes over the same
    // session, which must outlast a message that is too large.
    error = {};
    EXPECT_TRUE(mailbox->Save(*folder, Mail(u"small"), error)) << error.text;
    EXPECT_EQ(mailbox->Count(*folder, error), 1u);
}

TEST_F(CloudMailboxTest, TheSessionLogsOnByDispatchFromTheSettings)
{
    {
        // The session is given no server by the caller, so the host, port and certificate file are
        // put where it reads them at log-on. The key is closed before the session is made.
        CRegistry key;
        ASSERT_TRUE(key.Open(kProductKey));
        key.WriteString(u"CloudImapServer", CString::FromUtf8("127.0.0.1:" + std::to_string(server->Port())));
        key.WriteString(u"CloudImapCaFile", CString::FromUtf8(server->CaFile().string()));
        key.Close();
    }
    // release() hands the session's reference over to DispatchCalls, so nothing else here has to
    // let go of it.
    mapilib::DispatchCalls session(mapilib::MakeSession().release());
    const CString user = CString::FromUtf8(server->Settings().user);
    // Turns the outcome into a text: empty after success, otherwise the description a caller of
    // the object model would be shown.
    auto logOn = [&](const std::string& password) {
        try {
            session.Do(dispid::session::kLogonCloud,
                       {VARIANT::Bstr(user), VARIANT::Bstr(user), VARIANT::Bstr(CString::FromUtf8(password))});
            return std::string();
        } catch (COleDispatchException* e) {
            std::string text = e->m_strDescription.ToUtf8();
            // MFC throws a pointer and leaves its release to whoever catches it, so the
            // description is copied out before Delete.
            e->Delete();
            return text;
        }
    };
    const std::string refused = logOn("not it");
    EXPECT_NE(refused.find("cloud mailbox refused"), std::string::npos) << refused;
    // The description may end up in a message box or a log, so it must not repeat the password
    // that was tried.
    EXPECT_EQ(refused.find("not it"), std::string::npos);
    EXPECT_FALSE(mapilib::CloudMailboxOf(session.m_lpDispatch));

    EXPECT_EQ(logOn(server->Settings().password), "");
    // Held beyond the log-off below, to show that the mailbox itself was logged off and not merely
    // detached from the session.
    auto mailbox = mapilib::CloudMailboxOf(session.m_lpDispatch);
    ASSERT_TRUE(mailbox);
    EXPECT_TRUE(mailbox->LoggedOn());
    session.Do(dispid::session::kLogoff);
    EXPECT_FALSE(mapilib::CloudMailboxOf(session.m_lpDispatch));
    EXPECT_FALSE(mailbox->LoggedOn());
}

// --- The pipeline

// A second client's session on the server, logged on.
std::unique_ptr<imap::Connection> SecondClient(const imap::ServerSettings& settings, const testsupport::ImapServer& server)
{
    imap::Error e;
    auto raw = imap::Connection::Open(settings, e);
    EXPECT_TRUE(raw) << e.text;
    // The result of the log-on is not checked here. A caller notices a failure by the folder
    // contents it does not get.
    if (raw)
        raw->Run({imap::Text("LOGIN "), imap::Literal(server.Settings().user), imap::Text(" "),
                  imap::Literal(server.Settings().password)},
                 e);
    return raw;
}

// The subjects of a folder's messages in the order of their UIDs.
std::vector<std::string> SubjectsInOrder(imap::Connection& raw, const std::string& folder)
{
    imap::Error e;
    // Read-only, and the fetch below uses PEEK, so reading the subjects sets no \Seen flag.
    raw.Run({imap::Text("EXAMINE "), imap::Text(imap::Quoted(folder))}, e);
    const imap::Response r = raw.Run({imap::Text("UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")}, e);
    std::vector<std::string> subjects;
    for (const std::string& line : r.untagged) {
        const std::vector<imap::Token> t = imap::Tokenize(line);
        // The header text is the string that follows the closing bracket of BODY[...]. The loop
        // stops one short of the end because it looks at the token after the current one.
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i].kind == imap::Token::Kind::Close && t[i].value == "]" && t[i + 1].kind == imap::Token::Kind::String) {
                std::string header = t[i + 1].value;
                // Skips "Subject: ", that is, up to the colon and two characters on. For "Subject:
                // pipe 7" the colon is at 7 and the text starts at 9. The min keeps the start
                // within a header that ends at its colon.
                header = header.substr(std::min(header.size(), header.find(':') + 2));
                subjects.push_back(header.substr(0, header.find('\r')));
            }
    }
    return subjects;
}

// Queues `mails` into `folder` of a mailbox that defers its saves and settles them all; the outcome
// of each by its position (null: refused at once).
std::vector<std::shared_ptr<const imap::PendingSave>> QueueAll(imap::CloudMailbox& mailbox, const imap::CloudFolder& folder,
                                                              const std::vector<pstwriter::Message>& mails)
{
    // From here Queue may return before the server has answered. An item's result may be read only
    // once it is settled, which TakeSettled or Flush brings about.
    mailbox.DeferSaves(true);
    std::vector<std::shared_ptr<const imap::PendingSave>> queued;
    // The sequence numbers handed out so far. insert() reports false for a number it already
    // holds, which exposes an item handed out twice.
    std::set<uint64_t> handedOut;
    imap::Error error;
    auto take = [&] {
        for (const auto& settled : mailbox.TakeSettled()) {
            EXPECT_TRUE(settled->settled);
            EXPECT_TRUE(handedOut.insert(settled->sequence).second) << "settled once: " << settled->sequence;
        }
    };
    for (const pstwriter::Message& m : mails) {
        // A copy is queued because the caller still needs the original. A null result is stored as
        // well, so that positions in `queued` keep matching those in `mails`.
        queued.push_back(mailbox.Queue(folder, pstwriter::Message(m), error));
        take();
    }
    // Waits for what is still on its way. The return value is not used, since some callers queue a
    // message that must fail and read the outcome from each item.
    mailbox.Flush(error);
    take();
    for (const auto& q : queued)
        if (q) {
            EXPECT_TRUE(q->settled);
            EXPECT_TRUE(handedOut.count(q->sequence)) << "every queued item is handed out once settled";
        }
    mailbox.DeferSaves(false);
    return queued;
}

pstwriter::Message NumberedMail(int n, size_t attachmentBytes = 0)
{
    // The number makes the subject, the body and therefore the content-based id unique, so a
    // duplicate appears only where a test puts one.
    pstwriter::Message m = Mail(u"pipe " + codepage::Utf8ToUtf16(std::to_string(n)));
    if (attachmentBytes > 0)
        m.attachments.push_back(FileAttachment(u"part.bin", std::vector<uint8_t>(attachmentBytes, static_cast<uint8_t>('a' + n % 26))));
    return m;
}

// Runs the same queue against servers offering different extensions. What the client puts on the
// wire may differ, but order, number and outcome of the messages must not.
TEST_F(CloudMailboxTest, PipelinedAppendsGoUpInOrderOnceEachWhateverTheServerOffers)
{
    const std::string base = "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE NAMESPACE UNSELECT CHILDREN";
    const struct {
        const char* name;
        std::string capabilities;
        bool nonSynchronising; // some literal may go as {n+}
        bool uids;             // the server names the new UIDs
    } servers[] = {
        {"LITERAL+ and MULTIAPPEND (the server's own)", "", true, true},
        {"MULTIAPPEND with synchronising literals", base + " UIDPLUS MULTIAPPEND", false, true},
        {"LITERAL- and single appends", base + " UIDPLUS LITERAL-", true, true},
        {"plain IMAP4rev1, no UIDPLUS", base, false, false},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        testsupport::ImapServer::Options options;
        options.capabilities = server.capabilities;
        // Leaves room for the 6000-byte attachments with their encoding, and refuses the one of
        // 60000 further down.
        options.maxMailSize = 20000;
        // Needed for ClientBytes below, where the form of the literals is read from what the
        // client really sent.
        options.rawLog = true;
        StartServer(options);
        auto [mailbox, folder] = LogOnInto(u"Order");
        ASSERT_TRUE(mailbox && folder);

        // Small and larger messages (literals over LITERAL-'s 4,096 bytes), one mail twice while the
        // first copy is still on its way.
        std::vector<pstwriter::Message> mails;
        std::vector<std::string> expected;
        for (int n = 0; n < 40; ++n) {
            mails.push_back(NumberedMail(n, n % 3 == 0 ? 6000 : 0));
            expected.push_back("pipe " + std::to_string(n));
        }
        mails[3].props.push_back(Property::Unicode(0x1035, u"<three@example.com>"));
        // The copy of mail 3 goes in at position 6 and moves the later ones up by one, so mail 6
        // is now at 7. There are 41 queued mails but still 40 expected subjects, because the copy
        // must not be stored.
        mails.insert(mails.begin() + 6, mails[3]);
        const auto queued = QueueAll(*mailbox, *folder, mails);
        ASSERT_EQ(queued.size(), mails.size());
        uint32_t lastUid = 0;
        for (size_t i = 0; i < queued.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(queued[i] && queued[i]->saved) << (queued[i] ? queued[i]->error.text : "refused at once");
            // Sequence numbers start at 1 in a new session and follow the order of queueing; the
            // duplicate takes a number too.
            EXPECT_EQ(queued[i]->sequence, i + 1);
            EXPECT_EQ(queued[i]->saved->duplicate, i == 6);
            // Position 6 is left out because it reports the UID of mail 3, which is lower than
            // that of the mail before it.
            if (server.uids && i != 6) {
                EXPECT_GT(queued[i]->saved->uid, lastUid) << "UIDs in the order queued";
                lastUid = queued[i]->saved->uid;
            }
        }
        if (server.uids) {
            EXPECT_EQ(queued[6]->saved->uid, queued[3]->saved->uid);
        }
        auto raw = SecondClient(settings, *this->server);
        ASSERT_TRUE(raw);
        EXPECT_EQ(SubjectsInOrder(*raw, folder->path), expected) << "each once, in the order queued";

        // The literals went as the server allows: "{n+}" only when offered, and never over 4,096
        // bytes under LITERAL-.
        const std::string sent = this->server->ClientBytes();
        // A literal written {n+} is sent without waiting for the server's go-ahead, which is
        // allowed only if the server offers it. Otherwise the client must write {n} and wait.
        EXPECT_EQ(sent.find("+}") != std::string::npos, server.nonSynchronising);
        if (server.capabilities.find("LITERAL-") != std::string::npos)
            for (size_t at = sent.find('{'); at != std::string::npos; at = sent.find('{', at + 1)) {
                const size_t close = sent.find('}', at);
                // The length check makes sure something stands between the braces before the
                // character ahead of the closing one is read.
                if (close != std::string::npos && close > at + 1 && sent[close - 1] == '+') {
                    // Takes the digits between the brace and the plus sign. In "{4096+}" the
                    // closing brace is 6 after the opening one, so 6 - 2 = 4 digits are read.
                    EXPECT_LE(std::stoul(sent.substr(at + 1, close - at - 2)), imap::kLiteralMinusBytes);
                }
            }

        // One message over the server's limit among others: it fails as its own, the rest go up once.
        imap::Error error;
        // Another folder on the same session. Many of these mails equal those in the first folder
        // and still have to go up, so duplicates are looked for within a folder only.
        auto refused = mailbox->OpenFolder(mailbox->Root(), u"Refused", error);
        ASSERT_TRUE(refused) << error.text;
        std::vector<pstwriter::Message> more;
        for (int n = 0; n < 30; ++n)
            more.push_back(NumberedMail(n, n == 12 ? 60000 : 0));
        const auto outcomes = QueueAll(*mailbox, *refused, more);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(outcomes[i]);
            EXPECT_EQ(outcomes[i]->saved.has_value(), i != 12) << outcomes[i]->error.text;
        }
        EXPECT_EQ(outcomes[12]->error.failure, Failure::TooLarge) << outcomes[12]->error.text;
        std::vector<std::string> subjects = SubjectsInOrder(*raw, refused->path);
        // Both adjacent_find and binary_search need sorted input. The order on the server is
        // therefore not checked here, only that the other 29 of the 30 are present once each.
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ(std::adjacent_find(subjects.begin(), subjects.end()), subjects.end()) << "none twice";
        EXPECT_EQ(subjects.size(), 29u);
        EXPECT_FALSE(std::binary_search(subjects.begin(), subjects.end(), std::string("pipe 12")));
    }
}

TEST_F(CloudMailboxTest, AConnectionLostMidPipelineFailsWhatWasUnansweredAndARerunUploadsOnlyTheMissing)
{
    auto [mailbox, folder] = LogOnInto(u"Dropped");
    ASSERT_TRUE(mailbox && folder);
    mailbox->DeferSaves(true);
    std::vector<pstwriter::Message> mails;
    for (int n = 0; n < 200; ++n)
        mails.push_back(NumberedMail(n, n % 4 == 0 ? 3000 : 0));
    std::vector<std::shared_ptr<const imap::PendingSave>> queued;
    imap::Error error;
    for (int n = 0; n < 200; ++n) {
        if (n == 120)
            server->Stop(); // answers of the last appends never come
        // Null means the loss was already known when this mail came. Before that, mails can be
        // accepted and fail later, which is why all three outcomes are counted below.
        queued.push_back(mailbox->Queue(*folder, pstwriter::Message(mails[n]), error));
    }
    EXPECT_FALSE(mailbox->Flush(error));
    EXPECT_EQ(error.failure, Failure::Lost) << error.text;
    EXPECT_FALSE(mailbox->LoggedOn());
    std::set<uint64_t> settled;
    for (const auto& s : mailbox->TakeSettled())
        settled.insert(s->sequence);
    size_t saved = 0, failed = 0, refused = 0;
    for (size_t n = 0; n < queued.size(); ++n) {
        if (!queued[n]) {
            ++refused; // the connection was gone when it came
            continue;
        }
        // Losing the connection must settle the waiting items as well; one left open would never
        // tell its caller how it ended.
        EXPECT_TRUE(settled.count(queued[n]->sequence)) << n;
        if (queued[n]->saved) {
            ++saved;
            EXPECT_LT(n, 120u) << "nothing is saved once the server is gone";
        } else {
            ++failed;
            EXPECT_EQ(queued[n]->error.failure, Failure::Lost) << queued[n]->error.text;
        }
    }
    EXPECT_GT(saved, 0u);
    EXPECT_GT(failed, 0u) << "some appends were on their way when the connection broke";
    EXPECT_EQ(saved + failed + refused, 200u);

    ASSERT_TRUE(server->Start()) << server->Why();
    auto rerun = LogOn();
    ASSERT_TRUE(rerun);
    const auto counted = rerun->Count(*folder, error);
    ASSERT_TRUE(counted) << "the restarted server could not count the folder: " << error.text << "\n" << server->Log();
    const uint32_t before = *counted;
    // The folder may hold more than `saved`, since the server can store a message and stop before
    // its answer arrives. It must not hold fewer, or a success was reported for a message that is
    // not there.
    EXPECT_GE(before, saved) << "every item counted as saved is in the mailbox";
    rerun->DeferSaves(true);
    size_t appended = 0, duplicates = 0;
    for (size_t n = 0; n < mails.size(); ++n) {
        const auto again = rerun->Queue(*folder, pstwriter::Message(mails[n]), error);
        ASSERT_TRUE(again) << error.text << "\n" << server->Log();
    }
    ASSERT_TRUE(rerun->Flush(error)) << error.text;
    for (const auto& s : rerun->TakeSettled()) {
        ASSERT_TRUE(s->saved) << s->error.text;
        (s->saved->duplicate ? duplicates : appended)++;
        // Items are matched by number, not by the order in which they are handed out. The rerun is
        // a new session whose sequence starts at 1, so number 1 is mails[0].
        const size_t n = s->sequence - 1;
        if (n < queued.size() && queued[n] && queued[n]->saved) {
            EXPECT_TRUE(s->saved->duplicate) << "saved in the first run: " << n;
        }
    }
    // An append the lost server stored without answering can be counted only after the first
    // count; whatever the rerun found there it left, and it sent up the rest once.
    EXPECT_GE(duplicates, before);
    // Together the two counts cover every mail, and the final count of 200 in the folder shows
    // that none was stored twice.
    EXPECT_EQ(appended + duplicates, 200u) << "only the missing ones go up";
    EXPECT_EQ(rerun->Count(*folder, error), 200u);
}

TEST_F(CloudMailboxTest, PipelinedCommandsEachGetTheirOwnAnswer)
{
    auto mailbox = LogOn();
    ASSERT_TRUE(mailbox);
    imap::Error error;
    for (const char16_t* name : {u"One", u"Two", u"Three"}) {
        auto f = mailbox->OpenFolder(mailbox->Root(), name, error);
        ASSERT_TRUE(f) << error.text;
        // Each folder gets as many mails as its name has letters: 3, 3 and 5. These are the counts
        // expected at the end.
        for (size_t n = 0; n < std::char_traits<char16_t>::length(name); ++n)
            ASSERT_TRUE(mailbox->Save(*f, NumberedMail(static_cast<int>(n)), error)) << error.text;
    }
    auto raw = SecondClient(settings, *server);
    ASSERT_TRUE(raw);
    std::vector<std::string> tags;
    for (const char* name : {"One", "Two", "Three"}) {
        const std::string command = std::string("STATUS ") + name + " (MESSAGES)";
        const imap::Piece pieces[] = {imap::Text(command)};
        // Start sends the command and returns its tag without waiting for the answer, so all three
        // commands are under way before the first Finish.
        tags.push_back(raw->Start(pieces, error));
        ASSERT_FALSE(error) << error.text;
    }
    // Finished last to first: each answer is its own command's.
    const uint32_t counts[] = {3, 3, 5};
    // Counts 2, 1, 0; the test comes before the decrement takes effect, so the unsigned index
    // never wraps inside the loop. Asking for the last tag first forces the connection to read
    // past the answers to the other two and keep them for their own Finish.
    for (size_t i = tags.size(); i-- > 0;) {
        const imap::Response r = raw->Finish(tags[i], error);
        ASSERT_TRUE(r.Ok()) << error.text;
        EXPECT_EQ(imap::ParseStatusMessages(r), counts[i]) << i;
    }
}

} // namespace
