// The cloud mailbox against a local IMAP server: log-on and its refusals, folders by name (non-ASCII
// too), counts, deletion, messages that go up whole and once, a connection lost mid-save, a
// message over the server's limit, and the session's log-on by dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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

using imap::Failure;
using pstwriter::Property;

constexpr uint64_t kFileTime2024 = 133485408000000000ULL; // 2024-01-01 00:00:00 UTC

// --- Mailbox names, settings, dates and ids

TEST(MailboxNames, TravelInModifiedUtf7)
{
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
        imap::ServerSettings s;
        ASSERT_EQ(imap::ParseServer(text, s), ok) << text;
        if (ok) {
            EXPECT_EQ(s.host, host);
            EXPECT_EQ(s.port, port);
        }
    }
    std::string problem;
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
        ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
        ::close(fds[1]);
        std::u16string password = u"earlier";
        std::string problem;
        EXPECT_EQ(imap::ReadPassword(fds[0], password, problem), ok) << written;
        EXPECT_EQ(password, expected);
        EXPECT_EQ(problem.empty(), ok);
        ::close(fds[0]);
    }
    std::u16string password;
    std::string problem;
    EXPECT_FALSE(imap::ReadPassword(-1, password, problem));
    EXPECT_NE(problem.find("cannot be read"), std::string::npos);
}

TEST(CloudMessages, DatesNamesAndIds)
{
    EXPECT_EQ(imap::InternalDate(kFileTime2024), "01-Jan-2024 00:00:00 +0000");
    EXPECT_EQ(imap::InternalDate(kFileTime2024 + 36000000000ULL * 24 * 31 + 125000000ULL), "01-Feb-2024 00:00:12 +0000");
    EXPECT_EQ(imap::InternalDate(0), ""); // before 1970: no internal date

    EXPECT_EQ(imap::CleanFolderName(u"2012/13", '/'), u"2012_13");
    EXPECT_EQ(imap::CleanFolderName(u"a.b\x01\tc", '.'), u"a_bc");
    EXPECT_EQ(imap::CleanFolderName(u"\x02 ", '/'), u"Unknown");
    EXPECT_EQ(imap::CleanFolderName(u"50% off*", '/'), u"50_ off_");

    pstwriter::Message m;
    m.props.push_back(Property::Unicode(0x0037, u"Hello"));
    const std::string made = imap::MessageIdFor(m);
    EXPECT_EQ(made, imap::MessageIdFor(m)) << "the same content, the same id";
    EXPECT_TRUE(made.ends_with("@recovered.invalid"));
    pstwriter::Message other = m;
    other.props.push_back(Property::Unicode(0x1000, u"a body"));
    EXPECT_NE(imap::MessageIdFor(other), made);
    other.props.push_back(Property::Unicode(0x1035, u"<abc@example.com>"));
    EXPECT_EQ(imap::MessageIdFor(other), "abc@example.com");
}

TEST(CloudMessages, QuotedStringsCannotStartACommand)
{
    EXPECT_EQ(imap::Quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(imap::Quoted("x\r\nQ9 DELETE INBOX"), "\"xQ9 DELETE INBOX\"");
}

TEST(CloudMessages, CalendarAndCardTextIsEscapedAndFolded)
{
    EXPECT_EQ(imap::EscapeText(u"a;b,c\\d\r\ne\nf"), "a\\;b\\,c\\\\d\\ne\\nf");
    const std::string folded = imap::FoldLine("SUMMARY:" + std::string(80, 'x'));
    EXPECT_EQ(folded, "SUMMARY:" + std::string(67, 'x') + "\r\n " + std::string(13, 'x') + "\r\n");
    // A multi-byte character is never cut: 30 three-byte characters after "S:" fold before the 25th.
    std::string wide = "S:";
    for (int i = 0; i < 30; ++i)
        wide += "\xE6\x97\xA5";
    const std::string w = imap::FoldLine(wide);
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
    const auto part = imap::KindPart(pstwriter::BuildMessage(item), "uid-1");
    std::string text = part ? std::string(part->data.begin(), part->data.end()) : std::string();
    for (size_t at; (at = text.find("\r\n ")) != std::string::npos;)
        text.erase(at, 3);
    std::vector<std::string> lines;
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
    series.appointment.end = series.appointment.start + 9000000000ULL;
    series.appointment.recurring = true;
    series.appointment.dailyOccurrences = 5;
    series.appointment.deletedOccurrences = {1};
    series.appointment.changedOccurrences = {{2, series.appointment.start + 2 * kDay + 2 * 36000000000ULL,
                                              series.appointment.end + 2 * kDay + 2 * 36000000000ULL, u"Room 2"}};
    pstwriter::ItemDescription task;
    task.kind = pstwriter::ItemKind::Task;
    task.subject = u"Report";
    task.task.status = 2;
    task.task.percentComplete = 1.0;
    task.task.owner = u"ada@example.org";
    pstwriter::ItemDescription card;
    card.kind = pstwriter::ItemKind::Contact;
    card.contact.givenName = u"Ada";
    card.contact.surname = u"Lovelace";
    card.contact.email = u"ada@example.org";
    card.contact.email2 = u"ada@home.example";
    card.contact.mobilePhone = u"+44 7700 900000";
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
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // The deleted occurrence is excluded, the moved one is not (it has its own event).
    const std::vector<std::string> lines = PartLines(series);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("EXDATE", 0) == 0; }), 1);
}

// --- Against the local server

pstwriter::Message Mail(const std::u16string& subject, const std::u16string& id = {})
{
    pstwriter::Message m;
    m.props.push_back(Property::Unicode(0x001A, u"IPM.Note"));
    m.props.push_back(Property::Unicode(0x0037, subject));
    m.props.push_back(Property::Unicode(0x1000, u"Body of " + subject + u"\r\nsecond line"));
    m.props.push_back(Property::Unicode(0x0C1A, u"Sender Name"));
    m.props.push_back(Property::Unicode(0x5D01, u"sender@example.com"));
    m.props.push_back(Property::Time(0x0E06, kFileTime2024));
    if (!id.empty())
        m.props.push_back(Property::Unicode(0x1035, id));
    return m;
}

pstwriter::Attachment FileAttachment(const std::u16string& name, std::vector<uint8_t> data)
{
    pstwriter::Attachment a;
    a.props.push_back(Property::Int32(0x3705, 1));
    a.props.push_back(Property::Unicode(0x3707, name));
    a.props.push_back(Property::Unicode(0x370E, u"application/octet-stream"));
    a.data = std::move(data);
    return a;
}

class CloudMailboxTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer({}); }

    void StartServer(testsupport::ImapServer::Options options)
    {
        server = std::make_unique<testsupport::ImapServer>(std::move(options));
        if (!server->Start())
            GTEST_SKIP() << server->Why();
        settings.host = "127.0.0.1";
        settings.port = server->Port();
        settings.caFile = server->CaFile().string();
        settings.timeoutSeconds = 20;
    }

    std::unique_ptr<imap::CloudMailbox> LogOn(imap::Error& error, std::string password = {})
    {
        std::u16string p = codepage::Utf8ToUtf16(password.empty() ? server->Settings().password : password);
        auto mailbox = imap::CloudMailbox::LogOn(settings, server->Settings().user, p, error);
        EXPECT_TRUE(p.empty()) << "the password is wiped whatever the outcome";
        return mailbox;
    }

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
        auto mailbox = LogOn();
        if (!mailbox)
            return {};
        imap::Error error;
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
        const imap::ServerSettings saved = settings;
        c.change(settings);
        imap::Error error;
        auto mailbox = LogOn(error, c.password);
        EXPECT_EQ(error.failure, c.failure) << error.text;
        EXPECT_EQ(mailbox != nullptr, c.failure == Failure::None);
        if (c.failure != Failure::None) {
            EXPECT_NE(imap::LogOnFailureString(c.failure), 0u);
        }
        settings = saved;
    }
    // The server saw the user, never a password it was not given in the clear.
    const std::string log = server->Log();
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
    EXPECT_EQ(percent->path, "INBOX.Work.50_ off");
    // Opening again finds the same folder.
    auto again = mailbox->OpenFolder(*inbox, u"Work", error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, work->path);

    std::vector<std::u16string> names;
    for (const imap::CloudFolder& f : mailbox->Subfolders(root, error))
        names.push_back(f.name);
    EXPECT_FALSE(error) << error.text;
    for (const std::u16string expected : {u"INBOX", u"受信トレイ", u"Entwürfe", u"a_b", u"R&D"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << codepage::Utf16ToUtf8(expected);
    EXPECT_EQ(names.size(), 5u) << "no folder of a folder's own at the top";
    std::vector<std::u16string> below;
    for (const imap::CloudFolder& f : mailbox->Subfolders(*work, error))
        below.push_back(f.name);
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::u16string>{u"2012", u"50 off", u"50_ off"}));

    ASSERT_TRUE(mailbox->Save(*year, Mail(u"one"), error)) << error.text;
    EXPECT_EQ(mailbox->Count(*year, error), 1u);
    EXPECT_EQ(mailbox->Count(*work, error), 0u);
    EXPECT_TRUE(mailbox->Delete(*year, error)) << error.text;
    EXPECT_EQ(mailbox->Subfolders(*work, error).size(), 2u);
    EXPECT_FALSE(mailbox->Delete(root, error));
    EXPECT_EQ(error.failure, Failure::Rejected);
}

struct GUnref {
    void operator()(void* p) const { g_object_unref(p); }
};

std::unique_ptr<GMimeMessage, GUnref> Parse(const std::string& raw)
{
    g_mime_init();
    std::unique_ptr<GMimeStream, GUnref> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    std::unique_ptr<GMimeParser, GUnref> parser(g_mime_parser_new_with_stream(stream.get()));
    return std::unique_ptr<GMimeMessage, GUnref>(g_mime_parser_construct_message(parser.get(), nullptr));
}

std::string PartBytes(GMimeObject* part)
{
    std::unique_ptr<GMimeStream, GUnref> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out.get());
    const GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(b->data), b->len);
}

TEST_F(CloudMailboxTest, MessagesGoUpWholeWithFlagsDateAndParts)
{
    auto [mailbox, folder] = LogOnInto(u"Recovered");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;

    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    pstwriter::Message read = Mail(u"Grüße and an attachment", u"<read@example.com>");
    read.props.push_back(Property::Int32(0x0E07, 1)); // read
    read.attachments.push_back(FileAttachment(u"data.bin", bytes));
    pstwriter::Attachment inner;
    inner.props.push_back(Property::Int32(0x3705, 5));
    inner.embedded = std::make_shared<pstwriter::Message>(Mail(u"the attached mail"));
    read.attachments.push_back(inner);
    pstwriter::Message unread = Mail(u"unread");

    const auto first = mailbox->Save(*folder, read, error);
    ASSERT_TRUE(first) << error.text;
    EXPECT_FALSE(first->duplicate);
    EXPECT_NE(first->uid, 0u);
    EXPECT_EQ(first->entryId, std::to_string(first->uidValidity) + ":" + std::to_string(first->uid) + ":Recovered");
    const auto second = mailbox->Save(*folder, unread, error);
    ASSERT_TRUE(second) << error.text;

    // Flags and internal dates as a second client sees them.
    imap::Error e;
    auto raw = imap::Connection::Open(settings, e);
    ASSERT_TRUE(raw) << e.text;
    const std::string& user = server->Settings().user;
    const std::string& password = server->Settings().password;
    raw->Run({imap::Text("LOGIN "), imap::Literal(user), imap::Text(" "), imap::Literal(password)}, e);
    raw->Run({imap::Text("EXAMINE Recovered")}, e);
    const imap::Response fetch = raw->Run({imap::Text("UID FETCH 1:* (FLAGS INTERNALDATE)")}, e);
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
    ASSERT_EQ(g_mime_multipart_get_count(mixed), 3);
    EXPECT_NE(PartBytes(g_mime_multipart_get_part(mixed, 0)).find("Body of Gr"), std::string::npos);
    GMimeObject* file = g_mime_multipart_get_part(mixed, 1);
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "data.bin");
    EXPECT_EQ(PartBytes(file), std::string(bytes.begin(), bytes.end())) << "attachments byte for byte";
    GMimeObject* attached = g_mime_multipart_get_part(mixed, 2);
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(attached));
    EXPECT_STREQ(g_mime_message_get_subject(g_mime_message_part_get_message(GMIME_MESSAGE_PART(attached))),
                 "the attached mail");
}

// The first part of `type` ("text/calendar") of a fetched message, as text.
std::string PartOfType(GMimeMessage* message, const char* type, const char* subtype)
{
    std::string found;
    std::tuple<const char*, const char*, std::string*> want(type, subtype, &found);
    g_mime_message_foreach(
        message,
        [](GMimeObject*, GMimeObject* part, gpointer data) {
            auto* want = static_cast<std::tuple<const char*, const char*, std::string*>*>(data);
            GMimeContentType* ct = g_mime_object_get_content_type(part);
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
    meeting.subject = u"Budget, review; Q1";
    meeting.body = u"Agenda\r\nline two";
    meeting.appointment.start = kFileTime2024 + 9 * 36000000000ULL;
    meeting.appointment.end = kFileTime2024 + 10 * 36000000000ULL;
    meeting.appointment.location = u"Room 4";
    pstwriter::ItemDescription task;
    task.kind = pstwriter::ItemKind::Task;
    task.subject = u"File the report";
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
        EXPECT_EQ(a->uid, b->uid);
    }
    // A second session (a second run of the save) finds them too.
    mailbox->LogOff();
    auto rerun = LogOn();
    ASSERT_TRUE(rerun);
    for (const auto& m : mails) {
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

    ASSERT_TRUE(server->Start()) << server->Why();
    auto rerun = LogOn();
    ASSERT_TRUE(rerun);
    int appended = 0;
    for (const auto& m : mails) {
        const auto s = rerun->Save(*folder, m, error);
        ASSERT_TRUE(s) << error.text;
        appended += s->duplicate ? 0 : 1;
    }
    EXPECT_EQ(appended, 3);
    EXPECT_EQ(rerun->Count(*folder, error), 6u) << "whole messages only, each once";
}

TEST_F(CloudMailboxTest, AMessageOverTheLimitFailsAndTheRestGoUp)
{
    testsupport::ImapServer::Options options;
    options.maxMailSize = 20000;
    StartServer(options);
    auto [mailbox, folder] = LogOnInto(u"Limit");
    ASSERT_TRUE(mailbox && folder);
    imap::Error error;
    pstwriter::Message big = Mail(u"big");
    big.attachments.push_back(FileAttachment(u"big.bin", std::vector<uint8_t>(60000, 0x41)));
    EXPECT_FALSE(mailbox->Save(*folder, big, error));
    EXPECT_EQ(error.failure, Failure::TooLarge) << error.text;
    error = {};
    EXPECT_TRUE(mailbox->Save(*folder, Mail(u"small"), error)) << error.text;
    EXPECT_EQ(mailbox->Count(*folder, error), 1u);
}

TEST_F(CloudMailboxTest, TheSessionLogsOnByDispatchFromTheSettings)
{
    {
        CRegistry key;
        ASSERT_TRUE(key.Open(kProductKey));
        key.WriteString(u"CloudImapServer", CString::FromUtf8("127.0.0.1:" + std::to_string(server->Port())));
        key.WriteString(u"CloudImapCaFile", CString::FromUtf8(server->CaFile().string()));
        key.Close();
    }
    mapilib::DispatchCalls session(mapilib::MakeSession().release());
    const CString user = CString::FromUtf8(server->Settings().user);
    auto logOn = [&](const std::string& password) {
        try {
            session.Do(0x6002003E, {VARIANT::Bstr(user), VARIANT::Bstr(user), VARIANT::Bstr(CString::FromUtf8(password))});
            return std::string();
        } catch (COleDispatchException* e) {
            std::string text = e->m_strDescription.ToUtf8();
            e->Delete();
            return text;
        }
    };
    const std::string refused = logOn("not it");
    EXPECT_NE(refused.find("cloud mailbox refused"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("not it"), std::string::npos);
    EXPECT_FALSE(mapilib::CloudMailboxOf(session.m_lpDispatch));

    EXPECT_EQ(logOn(server->Settings().password), "");
    auto mailbox = mapilib::CloudMailboxOf(session.m_lpDispatch);
    ASSERT_TRUE(mailbox);
    EXPECT_TRUE(mailbox->LoggedOn());
    session.Do(0x12);
    EXPECT_FALSE(mapilib::CloudMailboxOf(session.m_lpDispatch));
    EXPECT_FALSE(mailbox->LoggedOn());
}

} // namespace
