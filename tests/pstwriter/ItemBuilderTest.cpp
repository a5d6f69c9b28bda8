// The item recipes: each kind of item gets its class and the properties of its kind, and what the
// recipe writes reads back through our own property parser into the fields the post routines show.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QString>
#include <cstring>
#include <functional>
#include <list>
#include <string>

#include "CompressedRtf.h"
#include "FoundItem.h"
#include "ItemBuilder.h"
#include "NameMap.h"
#include "PropertyParser.h"
#include "TextSupport.h"

namespace itembuildertest {

using namespace pstwriter;
using Kind = pstwriter::ItemKind;

namespace {

// The one base time of the fixtures. Delivery, start, due and log times are this value or an
// offset from it, and the expectations use the same constant, so changing it moves both sides
// together.
constexpr uint64_t kMonday = FileTimeFromUnix(1709283600); // 2024-03-01T09:00:00Z
// One hour in FILETIME ticks of 100 nanoseconds: 3600 seconds times 10,000,000. The fractions used
// below divide exactly, so kHour / 4 is 15 minutes and kHour / 2 is 30.
constexpr uint64_t kHour = 36000000000ULL;

// Looks only at properties without a name, so a match is a plain tag. The pointer leads into the
// given vector and must not outlive it; null means the tag was not written.
const Property* FindTag(const std::vector<Property>& props, uint16_t id)
{
    for (const Property& p : props)
        if (!p.named && p.id == id)
            return &p;
    return nullptr;
}

// Set and LID must both match, since a LID has its meaning only within its set. The LID is
// optional, and an empty one compares unequal to any number, so a property without a LID is never
// returned.
const Property* FindNamed(const std::vector<Property>& props, const Guid& set, uint32_t lid)
{
    for (const Property& p : props)
        if (p.named && p.named->propertySet == set && p.named->lid == lid)
            return &p;
    return nullptr;
}

// Joins up to four bytes, lowest first: 34 12 gives 0x1234. A shorter value is widened with zeros
// and an empty one gives 0, so flags and numbers of different widths can be compared through one
// helper.
uint32_t U32(const Property& p)
{
    uint32_t v = 0;
    for (size_t i = 0; i < std::min<size_t>(4, p.data.size()); ++i)
        v |= static_cast<uint32_t>(p.data[i]) << (8 * i);
    return v;
}

// The properties as a property context row, the way the node reader hands them to the parser:
// a named property stands under its LID with its entry of the name-to-id map.
class ParsedItem {
public:
    // Turns what BuildMessage wrote into the row the parser takes and parses it at once. The row
    // is local to the constructor; what the tests look at afterwards is item.
    explicit ParsedItem(const std::vector<Property>& props, bool ansiFile = false)
    {
        PropertyRow row;
        for (const Property& p : props) {
            PropertyValue v;
            v.type = p.type;
            std::vector<uint8_t> data = p.data;
            if (ansiFile && p.type == PT_UNICODE) {
                // An ANSI store holds 8-bit text (these tests use ASCII).
                v.type = PT_STRING8;
                data.clear();
                // Keeps the low byte of each UTF-16 unit: 41 00 becomes 41. That is right only for
                // text below U+0100, so fixtures parsed as ANSI must stay ASCII.
                for (size_t i = 0; i + 1 < p.data.size(); i += 2)
                    data.push_back(p.data[i]);
            }
            // The size is read before the move, because data must not be relied on for its length
            // afterwards.
            v.size = static_cast<int32_t>(data.size());
            v.data = std::move(data);
            v.id = p.id;
            if (p.named) {
                NamedPropEntry& e = m_entries.emplace_back();
                e.kind = namemap::kNamedNumeric;
                e.lid = p.named->lid.value_or(0);
                // The new entry is already counted here, so the first named property gets 0x8001,
                // the next 0x8002, and no two in one item share an id.
                e.mappedId = static_cast<int32_t>(0x8000 + m_entries.size());
                e.propertySet = p.named->propertySet;
                // Replaces the id set above: for a named property the row carries the LID, and the
                // entry tells which set it belongs to.
                v.id = e.lid;
                v.pNamed = &e;
            }
            row.values.push_back(std::move(v));
        }
        // The format must follow the same flag as the text conversion above, so that 8-bit strings
        // meet the ANSI parser and UTF-16 strings the Unicode one.
        if (ansiFile)
            PropertyParser<AnsiFormat, ScanKind::Advance>::ParseProperties(&row, &item, PARSE_MODE_MESSAGE, 1252);
        else
            PropertyParser<UnicodeFormat, ScanKind::Advance>::ParseProperties(&row, &item, PARSE_MODE_MESSAGE, 1252);
    }

    std::string Subject() const
    {
        return testsupport::SubjectUtf8(item, "(none)");
    }

    FoundItem item;

private:
    // Owns the entries that the row's values point to. It is a list because adding an entry leaves
    // the earlier ones where they are; a vector could move them while the row is still being
    // filled.
    std::list<NamedPropEntry> m_entries;
};

// The common starting point of the tests: shared fields first, then those of the kind. Tests that
// need something else change their own copy. The expected values below repeat these literals, so
// the two must be changed together.
ItemDescription Described(Kind kind)
{
    ItemDescription d;
    d.kind = kind;
    d.subject = u"Quarterly review";
    // Besides the delivery time, the tests expect the submit time of a mail and the creation and
    // modification times of each kind to come from this.
    d.deliveryTime = kMonday;
    d.body = u"First line\r\nSecond line";
    switch (kind) {
    case Kind::Mail:
        d.sender = {u"Ada Lindqvist", u"ada@example.org"};
        // One To and two Cc recipients, so that the Cc line has to join names ("Chen Wei; Dana
        // Petrov") while the To line holds a single one. The recipient test relies on the order:
        // index 1 is the first Cc.
        d.recipients = {{{u"Bruno Okafor", u"bruno@example.org"}, ItemRecipient::To},
                        {{u"Chen Wei", u"chen@example.org"}, ItemRecipient::Cc},
                        {{u"Dana Petrov", u"dana@example.org"}, ItemRecipient::Cc}};
        break;
    case Kind::Appointment:
        d.appointment.start = kMonday;
        d.appointment.end = kMonday + 2 * kHour;
        d.appointment.location = u"Room 4";
        d.appointment.allDay = true;
        d.appointment.busyStatus = 3;
        d.reminderMinutes = 15;
        break;
    case Kind::Contact:
        d.contact.givenName = u"Emil";
        d.contact.surname = u"Sorensen";
        d.contact.email = u"emil@example.org";
        d.contact.businessPhone = u"+45 1234";
        d.contact.companyName = u"Acme";
        break;
    case Kind::DistList:
        d.members = {{u"Fatima Haddad", u"fatima@example.org"}, {u"Gus Moreau", u"gus@example.org"}};
        break;
    case Kind::Task:
        // Filled by position: start, due date two days later, status, fraction done, owner.
        d.task = {kMonday, kMonday + 48 * kHour, 1, 0.25, u"Hana Kobayashi"};
        break;
    case Kind::Journal:
        d.journal = {u"Phone call", kMonday, kMonday + kHour / 2};
        break;
    case Kind::Note:
        // Runs after the shared subject was set and removes it, so the subject read back for a
        // note has to come from the first line of its body.
        d.subject.clear();
        d.noteColor = 1;
        break;
    }
    return d;
}

// Each kind through the parser: the kind the reader decides, the subject, and the fields the post
// routine of that kind shows.
TEST(ItemBuilderTest, EveryKindReadsBackWithItsClassAndFields)
{
    // Two enums named ItemKind meet here: the writer's, reached through Kind, and the reader's in
    // the global namespace. Each row states which one becomes which.
    struct Case {
        Kind kind;
        const char* messageClass;
        ::ItemKind readerKind;
        const char* subject;
        // A failed ASSERT inside a check leaves only that lambda. The loop below goes on with the
        // next format and kind, so one broken recipe does not hide the others.
        std::function<void(const FoundItem&)> check;
    };
    const std::vector<Case> cases{
        {Kind::Mail, "IPM.Note", ITEM_KIND_MAIL, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.messageCore);
             EXPECT_EQ(f.messageCore->displayTo, u"Bruno Okafor");
             EXPECT_EQ(f.messageCore->displayCc, u"Chen Wei; Dana Petrov");
             EXPECT_EQ(f.messageCore->senderEmailAddress, u"ada@example.org");
             EXPECT_EQ(f.messageCore->sentRepresentingName, u"Ada Lindqvist");
             EXPECT_EQ(f.messageCore->deliveryTime, kMonday);
             EXPECT_EQ(f.messageCore->clientSubmitTime, kMonday);
             // Described does not set the read state, so this is the default: read, and for a mail
             // no unsent bit.
             EXPECT_EQ(f.messageCore->messageFlags, 0x01);
         }},
        {Kind::Appointment, "IPM.Appointment", ITEM_KIND_APPOINTMENT, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.appointmentPart);
             EXPECT_EQ(f.appointmentPart->start, kMonday);
             EXPECT_EQ(f.appointmentPart->end, kMonday + 2 * kHour);
             EXPECT_EQ(f.appointmentPart->location, u"Room 4");
             EXPECT_NE(f.appointmentPart->subtype, 0); // all day
             EXPECT_EQ(f.appointmentPart->busyStatus, 3);
             EXPECT_EQ(f.appointmentPart->reminderSet, 1);
             EXPECT_EQ(f.appointmentPart->reminderDelta, 15);
             // Start less the 15 reminder minutes: 09:00 gives 08:45.
             EXPECT_EQ(f.appointmentPart->reminderSignalTime, kMonday - kHour / 4);
             EXPECT_EQ(f.appointmentPart->recurring, 0);
             ASSERT_TRUE(f.messageCore);
             EXPECT_EQ(f.messageCore->messageFlags, 0x09); // read, unsent
         }},
        {Kind::Contact, "IPM.Contact", ITEM_KIND_CONTACT, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.contactPart);
             // The display name is built from given name and surname, not taken from the subject,
             // which is "Quarterly review" here too. The file-under form turns the two around.
             EXPECT_EQ(f.displayName, u"Emil Sorensen");
             EXPECT_EQ(f.contactPart->givenName, u"Emil");
             EXPECT_EQ(f.contactPart->surname, u"Sorensen");
             EXPECT_EQ(f.contactPart->fileUnder, u"Sorensen, Emil");
             EXPECT_EQ(f.contactPart->email1Address, u"emil@example.org");
             EXPECT_EQ(f.contactPart->email1AddressType, u"SMTP");
             EXPECT_EQ(f.contactPart->email1DisplayName, u"Emil Sorensen (emil@example.org)");
             EXPECT_EQ(f.contactPart->businessTelephoneNumber, u"+45 1234");
             EXPECT_EQ(f.contactPart->companyName, u"Acme");
         }},
        {Kind::DistList, "IPM.DistList", ITEM_KIND_DISTLIST, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.memberList);
             ASSERT_EQ(f.memberList->membersUtf16.size(), 2u);
             EXPECT_EQ(f.memberList->membersUtf16[0].displayName, u"Fatima Haddad");
             EXPECT_EQ(f.memberList->membersUtf16[0].addressType, u"SMTP");
             EXPECT_EQ(f.memberList->membersUtf16[1].emailAddress, u"gus@example.org");
             // Without a contact part this compares an empty text and fails as an expectation,
             // instead of dereferencing null.
             EXPECT_EQ(f.contactPart ? f.contactPart->fileUnder : Text{}, u"Quarterly review");
         }},
        {Kind::Task, "IPM.Task", ITEM_KIND_TASK, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.taskPart);
             EXPECT_EQ(f.taskPart->status, 1);
             EXPECT_DOUBLE_EQ(f.taskPart->percentComplete, 0.25);
             EXPECT_EQ(f.taskPart->startDate, kMonday);
             EXPECT_EQ(f.taskPart->dueDate, kMonday + 48 * kHour);
             EXPECT_EQ(f.taskPart->owner, u"Hana Kobayashi");
             // A quarter done is not complete, so the completion date must read as zero.
             EXPECT_EQ(f.taskPart->complete, 0);
             EXPECT_EQ(f.taskPart->dateCompleted, 0u);
         }},
        {Kind::Journal, "IPM.Activity", ITEM_KIND_JOURNAL, "Quarterly review",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.journalPart);
             EXPECT_EQ(f.journalPart->logType, u"Phone call");
             EXPECT_EQ(f.journalPart->logStart, kMonday);
             EXPECT_EQ(f.journalPart->logEnd, kMonday + kHour / 2);
             // Minutes, derived from the two times: kHour / 2 between start and end.
             EXPECT_EQ(f.journalPart->logDuration, 30);
         }},
        {Kind::Note, "IPM.StickyNote", ITEM_KIND_NOTE, "First line",
         [](const FoundItem& f) {
             ASSERT_TRUE(f.notePart);
             EXPECT_EQ(f.notePart->color, 1);
             // Described gives no size, so the test asks only for a usable one and does not pin
             // the numbers.
             EXPECT_GT(f.notePart->width, 0);
             EXPECT_GT(f.notePart->height, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageClass);
        // Built once and parsed twice, so the Unicode and the ANSI pass judge the same properties.
        const Message m = BuildMessage(Described(c.kind));
        // Widens the class name character by character, which is enough because message classes
        // are ASCII.
        EXPECT_EQ(MessageClassOf(c.kind), std::u16string(c.messageClass, c.messageClass + strlen(c.messageClass)));
        for (const bool ansi : {false, true}) {
            SCOPED_TRACE(ansi ? "ANSI file" : "Unicode file");
            ParsedItem parsed(m.props, ansi);
            EXPECT_EQ(parsed.item.kind, c.readerKind);
            EXPECT_EQ(parsed.item.messageClass, MessageClassOf(c.kind));
            EXPECT_EQ(parsed.Subject(), c.subject);
            // Stands before the kind's own check because the body below is read through this
            // pointer.
            ASSERT_TRUE(parsed.item.messageCore);
            EXPECT_EQ(parsed.item.messageCore->body, u"First line\r\nSecond line");
            EXPECT_EQ(parsed.item.creationTime, kMonday);
            EXPECT_EQ(parsed.item.lastModificationTime, kMonday);
            c.check(parsed.item);
        }
    }
}

// Every named property a recipe writes lies in the property set that defines its LID: the reader
// (and Outlook) ignore a LID met in another set.
TEST(ItemBuilderTest, NamedPropertiesUseTheSetOfTheirLid)
{
    for (Kind kind : {Kind::Mail, Kind::Appointment, Kind::Contact, Kind::DistList,
                          Kind::Task, Kind::Journal, Kind::Note}) {
        SCOPED_TRACE(std::string(KindName(kind)));
        // The loop keeps the temporary message alive, because its reference is bound directly to a
        // data member of it.
        for (const Property& p : BuildMessage(Described(kind)).props) {
            if (!p.named)
                continue;
            ASSERT_TRUE(p.named->lid);
            // The high part of the LID selects the set: 0x8055 >> 8 is 0x80, the address set. A
            // block not listed below is expected in the note set.
            const uint32_t block = *p.named->lid >> 8;
            const Guid& expected = block == 0x80 ? kPsetidAddress : block == 0x81 ? kPsetidTask
                                 : block == 0x82 ? kPsetidAppointment : block == 0x85 ? kPsetidCommon
                                 : block == 0x87 ? kPsetidLog : kPsetidNote;
            EXPECT_EQ(p.named->propertySet, expected) << std::hex << *p.named->lid;
        }
    }
    // The loop above compares with the writer's own constants. These lines tie them to the
    // reader's, so the two definitions cannot drift apart.
    EXPECT_EQ(kPsetidAddress, PSETID_Address);
    EXPECT_EQ(kPsetidAppointment, PSETID_Appointment);
    EXPECT_EQ(kPsetidTask, PSETID_Task);
    EXPECT_EQ(kPsetidCommon, PSETID_Common);
    EXPECT_EQ(kPsetidLog, PSETID_Log);
    EXPECT_EQ(kPsetidNote, PSETID_Note);
}

TEST(ItemBuilderTest, MessageFlagsFollowReadStateKindAndAttachments)
{
    struct Case {
        Kind kind;
        bool read;
        bool attachment;
        uint32_t flags;
    };
    // The flags add up from 0x01 for read, 0x08 for kinds other than mail and 0x10 for an
    // attachment. A read task with an attachment thus has 0x01 + 0x08 + 0x10 = 0x19.
    for (const Case& c : {Case{Kind::Mail, true, false, 0x01}, Case{Kind::Mail, false, false, 0x00},
                          Case{Kind::Mail, false, true, 0x10}, Case{Kind::Task, true, true, 0x19},
                          Case{Kind::Note, false, false, 0x08}}) {
        ItemDescription d = Described(c.kind);
        d.read = c.read;
        if (c.attachment)
            d.attachments.push_back({u"a.txt", u"", {1, 2, 3}, nullptr});
        const Message m = BuildMessage(d);
        ASSERT_TRUE(FindTag(m.props, 0x0E07));
        EXPECT_EQ(U32(*FindTag(m.props, 0x0E07)), c.flags);
        // The property is looked up in both cases: without attachments it must be present and hold
        // 0, not be left out.
        EXPECT_EQ(U32(*FindTag(m.props, 0x0E1B)), c.attachment ? 1u : 0u); // PR_HASATTACH
    }
}

TEST(ItemBuilderTest, RecipientsCarryTypeAddressAndEntryId)
{
    const Message m = BuildMessage(Described(Kind::Mail));
    ASSERT_EQ(m.recipients.size(), 3u);
    const auto& r = m.recipients[1].props;
    EXPECT_EQ(U32(*FindTag(r, 0x0C15)), 2u); // Cc
    // The tag given to Property::Unicode is 0 because only the encoded bytes are compared; FindTag
    // has already matched the id.
    EXPECT_EQ(FindTag(r, 0x3001)->data, Property::Unicode(0, u"Chen Wei").data);
    EXPECT_EQ(FindTag(r, 0x3002)->data, Property::Unicode(0, u"SMTP").data);
    EXPECT_EQ(FindTag(r, 0x39FE)->data, Property::Unicode(0, u"chen@example.org").data);
    EXPECT_EQ(FindTag(r, 0x0FFF)->data, OneOffEntryId({u"Chen Wei", u"chen@example.org"}));
    // The search key is the address type, a colon and the address, all in upper case and in 8-bit
    // text. Its closing zero byte belongs to the value and is added below.
    const std::string key = "SMTP:CHEN@EXAMPLE.ORG";
    std::vector<uint8_t> expected(key.begin(), key.end());
    expected.push_back(0);
    EXPECT_EQ(FindTag(r, 0x300B)->data, expected);
}

TEST(ItemBuilderTest, AttachmentsByValueGetNamesMimeTagAndSize)
{
    struct Case {
        std::u16string name;
        std::u16string mime;
        std::u16string shortName;
        std::u16string expectedMime;
        std::u16string extension;
    };
    // A name that fits the short form stays as it is, lower case included. "Quarterly
    // figures.XLSX" becomes its first six letters in upper case, ~1 and three letters of
    // extension. "..." leaves nothing to use and falls back to FILE~1. A given MIME type wins over
    // one found by extension.
    for (const Case& c : {Case{u"report.pdf", u"", u"report.pdf", u"application/pdf", u".pdf"},
                          Case{u"Quarterly figures.XLSX", u"", u"QUARTE~1.XLS", u"application/octet-stream", u".XLSX"},
                          Case{u"notes.txt", u"text/x-custom", u"notes.txt", u"text/x-custom", u".txt"},
                          Case{u"README", u"", u"README", u"application/octet-stream", u""},
                          Case{u"...", u"", u"FILE~1", u"application/octet-stream", u""}}) {
        SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
        ItemDescription d = Described(Kind::Mail);
        d.attachments.push_back({c.name, c.mime, std::vector<uint8_t>(1000, 0xAB), nullptr});
        const Message m = BuildMessage(d);
        ASSERT_EQ(m.attachments.size(), 1u);
        const Attachment& a = m.attachments[0];
        EXPECT_EQ(a.data.size(), 1000u);
        EXPECT_FALSE(a.embedded);
        EXPECT_EQ(U32(*FindTag(a.props, 0x3705)), 1u); // by value
        EXPECT_EQ(FindTag(a.props, 0x3707)->data, Property::Unicode(0, c.name).data);
        EXPECT_EQ(FindTag(a.props, 0x3704)->data, Property::Unicode(0, c.shortName).data);
        EXPECT_EQ(FindTag(a.props, 0x370E)->data, Property::Unicode(0, c.expectedMime).data);
        // The extension keeps its dot and its case. For a name without one, the property is still
        // written, with empty text.
        EXPECT_EQ(FindTag(a.props, 0x3703)->data, Property::Unicode(0, c.extension).data);
        // The expected size is that of the content alone; names and other properties add nothing
        // to it.
        EXPECT_EQ(U32(*FindTag(a.props, 0x0E20)), 1000u);
    }
}

TEST(ItemBuilderTest, EmbeddedMessagesNestUpToTheDepthLimit)
{
    // A chain deeper than the limit: the messages below the limit are left out, not the whole item.
    auto top = std::make_shared<ItemDescription>(Described(Kind::Mail));
    // Points at the deepest description so far. It owns nothing: each description is held by the
    // attachment of the one above it, and top holds the first, so the pointer stays valid as the
    // chain grows.
    ItemDescription* at = top.get();
    for (int depth = 1; depth <= kMaxEmbeddingDepth + 3; ++depth) {
        auto inner = std::make_shared<ItemDescription>(Described(Kind::Mail));
        inner->subject = u"level " + QString::number(depth).toStdU16String();
        at->attachments.push_back({u"", u"", {}, inner});
        at = inner.get();
    }
    const Message m = BuildMessage(*top);
    int levels = 0;
    const Message* cur = &m;
    // Follows the first attachment down until a message has none; that message is the deepest one
    // kept. The pointers lead into m, which owns the whole chain.
    while (!cur->attachments.empty()) {
        const Attachment& a = cur->attachments[0];
        ASSERT_TRUE(a.embedded);
        EXPECT_EQ(U32(*FindTag(a.props, 0x3705)), 5u); // embedded message
        cur = a.embedded.get();
        ++levels;
        ASSERT_LE(levels, kMaxEmbeddingDepth);
    }
    EXPECT_EQ(levels, kMaxEmbeddingDepth);
    ParsedItem innermost(cur->props);
    // The top message is level 0, so after kMaxEmbeddingDepth steps down the subject carries
    // exactly that number. This shows that the cut falls at the bottom of the chain, not in its
    // middle.
    EXPECT_EQ(innermost.Subject(), "level " + std::to_string(kMaxEmbeddingDepth));
    EXPECT_EQ(U32(*FindTag(cur->props, 0x0E07)) & 0x10, 0u); // its dropped child is not announced
}

TEST(ItemBuilderTest, BodiesAndCodePages)
{
    ItemDescription d = Described(Kind::Mail);
    // Each odd character needs its own treatment in RTF: the euro sign lies outside ASCII, braces
    // and backslash are RTF syntax, and the line break is a bare line feed.
    d.body = u"Price: 5 \u20AC {net} \\ done\nnext";
    d.html = "<p>caf\xC3\xA9</p>";
    d.rtf = RtfFromPlainText(d.body);
    const Message m = BuildMessage(d);
    EXPECT_EQ(U32(*FindTag(m.props, 0x3FFD)), 1252u);  // PR_MESSAGE_CODEPAGE
    EXPECT_EQ(U32(*FindTag(m.props, 0x3FDE)), 65001u); // PR_INTERNET_CPID: the HTML is UTF-8
    EXPECT_EQ(FindTag(m.props, 0x1013)->data, std::vector<uint8_t>(d.html.begin(), d.html.end()));
    EXPECT_EQ(U32(*FindTag(m.props, 0x0E1F)), 1u);     // PR_RTF_IN_SYNC

    const auto rtf = compressedrtf::Decompress(FindTag(m.props, 0x1009)->data);
    EXPECT_EQ(rtf.status, compressedrtf::Status::Complete);
    EXPECT_EQ(rtf.text, d.rtf);
    EXPECT_NE(rtf.text.find("Price: 5 \\u8364? \\{net\\} \\\\ done\\par\nnext}"), std::string::npos) << rtf.text;

    ParsedItem parsed(m.props);
    ASSERT_TRUE(parsed.item.messageCore);
    // The plain body comes back unchanged: the bare line feed is not turned into a CR LF pair.
    EXPECT_EQ(parsed.item.messageCore->body, u"Price: 5 \u20AC {net} \\ done\nnext");
    EXPECT_EQ(parsed.item.messageCore->htmlBody, MakeHtmlBody(std::vector<uint8_t>(d.html.begin(), d.html.end())));
    EXPECT_EQ(parsed.item.messageCore->compressedRtf, FindTag(m.props, 0x1009)->data);

    // Without HTML the internet code page is the message's own.
    d.html.clear();
    // A value other than 1252, so that the two checks below cannot pass on the default code page.
    d.codePage = 1250;
    const Message plain = BuildMessage(d);
    EXPECT_EQ(U32(*FindTag(plain.props, 0x3FFD)), 1250u);
    EXPECT_EQ(U32(*FindTag(plain.props, 0x3FDE)), 1250u);
    EXPECT_FALSE(FindTag(plain.props, 0x1013));
}

TEST(ItemBuilderTest, DistributionListChecksumCoversTheMembers)
{
    const Message m = BuildMessage(Described(Kind::DistList));
    const Property* members = FindNamed(m.props, kPsetidAddress, 0x8055);
    const Property* oneOff = FindNamed(m.props, kPsetidAddress, 0x8054);
    const Property* checksum = FindNamed(m.props, kPsetidAddress, 0x804C);
    ASSERT_TRUE(members && oneOff && checksum);
    EXPECT_EQ(members->type, 0x1102);
    // The member list and the one-off list hold the same bytes here, because each member is given
    // by name and address and so is itself a one-off entry.
    EXPECT_EQ(members->data, oneOff->data);
    const std::vector<uint8_t> a = OneOffEntryId({u"Fatima Haddad", u"fatima@example.org"});
    const std::vector<uint8_t> b = OneOffEntryId({u"Gus Moreau", u"gus@example.org"});
    EXPECT_EQ(members->data, MultiValueBinary({a, b}));
    // The checksum runs over the entry ids laid end to end, not over the multi-value form in which
    // the property stores them.
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(U32(*checksum), static_cast<uint32_t>(crc32(0, both.data(), static_cast<uInt>(both.size()))));
}

TEST(ItemBuilderTest, ItemsWithoutSubjectShowWhatOutlookShows)
{
    ItemDescription note = Described(Kind::Note);
    note.body = u"Call back\nabout the invoice";
    // A note shows its body up to the first line break. Described has already cleared its subject.
    EXPECT_EQ(DisplayedSubject(note), u"Call back");
    ItemDescription contact = Described(Kind::Contact);
    contact.subject.clear();
    EXPECT_EQ(DisplayedSubject(contact), u"Emil Sorensen");
    // The name must also be written into the message, not only worked out by DisplayedSubject, so
    // it is read back through the parser.
    ParsedItem parsed(BuildMessage(contact).props);
    EXPECT_EQ(parsed.Subject(), "Emil Sorensen");
    ItemDescription mail = Described(Kind::Mail);
    mail.subject.clear();
    // A mail gets no substitute, although its body is filled: taking the first line is the rule
    // for notes only.
    EXPECT_EQ(DisplayedSubject(mail), u"");
}

TEST(ItemBuilderTest, KindNamesRoundTrip)
{
    for (Kind kind : {Kind::Mail, Kind::Appointment, Kind::Contact, Kind::DistList,
                          Kind::Task, Kind::Journal, Kind::Note})
        EXPECT_EQ(KindFromName(KindName(kind)), kind);
    // Names are matched exactly, and an unknown one gives an empty result instead of a default
    // kind.
    EXPECT_EQ(KindFromName("Mail"), std::nullopt);
    // Distribution lists have no container class of their own; they share the one for contacts.
    EXPECT_EQ(ContainerClassOf(Kind::DistList), u"IPF.Contact");
    EXPECT_EQ(ContainerClassOf(Kind::Journal), u"IPF.Journal");
}

} // namespace

} // namespace itembuildertest
