// The mail writer of the four engine variants: the calls it makes on recording objects (one table
// over the variants, failures injected call by call), and what it leaves in a real store of the mail
// library (attachments under the compact options, embedded items, filters).
#include <filesystem>
#include <fstream>

#include "FileContents.h"
#include "MsgWriter.h"
#include "TestTimes.h"
#include "TextSupport.h"
#include "WriterSupport.h"
#include "WriterTestSupport.h"

namespace {

namespace dispid = mapilib::dispid;
using testsupport::RecordingObject;

using testsupport::ToU16;
using testsupport::kJul2009;


// Builds the smallest mail the tests share: class, subject, plain body and a delivery time, with
// no recipients and no attachments. Each test then changes just the fields it is about. The caller
// owns the item and hands the engine a raw pointer, so the returned pointer has to stay alive
// through the write.
std::unique_ptr<FoundItem> Mail(const char* subject)
{
    auto item = FoundItem::Create();
    item->kind = ITEM_KIND_MAIL;
    item->messageClass = u"IPM.Note";
    // Creates the core that the tests later reach through item->messageCore without a null check.
    MessageCore& core = item->EnsureMessageCore();
    core.subject = SubjectRecord{0, 0, ToU16(subject)};
    core.body = ToU16("Body text");
    core.deliveryTime = kJul2009;
    return item;
}

// Adds a named attachment whose dataSize agrees with its bytes. The bytes come in as a
// std::string, so a literal ends at its first NUL; binary data has to be set on the entry
// directly.
void AddFile(FoundItem& item, const char* name, std::string bytes)
{
    // The reference points into the item's vector, so it is good only until the next attachment is
    // added.
    AttachmentEntry& a = item.attachments.emplace_back();
    a.longFileName = ToU16(name);
    a.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
    a.dataSize = static_cast<uint32_t>(bytes.size());
}

// Fixture for all four engines. The base class depends on the template parameter, which is why the
// tests reach its members through this->.
template <class Engine>
class MailWriterTest : public testsupport::WriterTest<Engine> {
protected:
    MailWriterTest() : testsupport::WriterTest<Engine>("mailwriter") {}

    // Needs Record() first, since it writes into the folder that call sets up. Mode 0 writes a
    // top-level item, mode 1 an embedded one.
    void WriteRecorded(FoundItem& item, int32_t mode = 0) { this->engine.WriteMailItem(this->RecordedFolder(), &item, mode); }
    // Hides the base's OpenStore so that every store test writes to the folder it later reads back
    // with Messages(u"Inbox").
    void OpenStore() { testsupport::WriterTest<Engine>::OpenStore("Inbox"); }
    // Writes `item` in mode 0 after its embedded items (each with its depth) as the reader hands them on.
    void WriteWithEmbedded(FoundItem& item, std::vector<std::pair<FoundItem*, int>> embedded = {})
    {
        // The order of the list matters: an inner item has to come before the item that holds it,
        // so that its copy is already waiting when the holder is written. For Outer > First > Deep
        // the list is {Deep, 2}, {First, 1}.
        for (auto [inner, depth] : embedded) {
            this->engine.m_nEmbeddedDepth = depth;
            // Embedded items are first written as copies into Deleted Items in mode 1; writing the
            // holder then takes them from there as its attachments.
            this->engine.WriteMailItem(this->engine.m_targetDeletedItems, inner, 1);
            this->engine.m_nEmbeddedDepth = 0;
        }
        // By now the depth is back to 0, so this write counts as the top-level parent that
        // collects the copies made above.
        this->engine.WriteMailItem(this->target, &item, 0);
    }
};

using Variants = ::testing::Types<ScanEngineUnicode, ScanEngineAnsi, AdvanceScanEngineUnicode, AdvanceScanEngineAnsi>;
// Runs each TYPED_TEST below once per engine, so an expectation has to hold for all four or branch
// on the engine type.
TYPED_TEST_SUITE(MailWriterTest, Variants);

// Returns the first unnamed string property with this id. Both string types are accepted, 0x001F
// (UTF-16) and 0x001E (8-bit), so one check serves every variant. A missing property also gives an
// empty string; use Find where absence has to be told from empty text.
std::u16string TextProp(const std::vector<pstwriter::Property>& props, uint16_t id)
{
    for (const auto& p : props)
        if (!p.named && p.id == id && (p.type == 0x001F || p.type == 0x001E))
            return mapilib::VariantFromProperty(p).bstrVal.ToUtf16();
    return {};
}

// Returns the first unnamed property with this id whatever its type, or null. The pointer leads
// into props, so the message list it came from must outlive it.
const pstwriter::Property* Find(const std::vector<pstwriter::Property>& props, uint16_t id)
{
    for (const auto& p : props)
        if (!p.named && p.id == id)
            return &p;
    return nullptr;
}

// 0x0037 is PR_SUBJECT.
std::u16string Subject(const pstwriter::Message& m) { return TextProp(m.props, 0x0037); }

// ---------------------------------------------------------------------------------------------
// Calls

TYPED_TEST(MailWriterTest, WritesTheMessageItsMarksAndItsSender)
{
    this->Record();
    auto item = Mail("Hello");
    // Sets the sent-representing fields but no sender name or address, so the sender properties
    // expected below can only come from the former. The address type of the sender, "EX", is a
    // decoy: "SMTP" must be written all the same.
    MessageCore& core = *item->messageCore;
    core.messageFlags = 0x13 | 0x400; // read, unmodified, has-attachment and a flag the store sets
    core.flagStatus = 3;
    core.importance = 2;
    core.clientSubmitTime = kJul2009;
    core.sentRepresentingName = u"Ada Lindqvist";
    core.sentRepresentingEmailAddress = u"ada@example.org";
    core.sentRepresentingAddressType = u"SM"; // too short: "SMTP" without a look at the sender's
    core.senderAddressType = u"EX";
    // Gives an SMTP address but no address type and no emailAddress. The AddEx call expected below
    // must still carry the address and the type "SMTP".
    RecipientEntry& only = item->recipients.emplace_back();
    only.displayName = u"Bruno";
    only.smtpAddress = u"bruno@example.org";
    only.recipientType = 1;
    this->WriteRecorded(*item);
    // Engines indexed by PstIndex are expected to tag strings as type 0x1E, the others as 0x1F.
    // This follows the scan, not the Unicode or Ansi in the engine's name.
    constexpr bool advance = std::is_same_v<typename TypeParam::Index, PstIndex>;
    const std::string s = advance ? "1E" : "1F";
    // Formats the date with 15 significant digits so that the text equals what the recorder logs.
    const std::string date = "DATE " + QString::number(recovery::FileTimeToOleDate(kJul2009), 'g', 15).toStdString();
    // Each expected call is looked up by itself, so the order of the calls is not checked. A
    // property tag is logged in decimal with the id in the upper 16 bits and the type in the
    // lower: 235339779 is 0x0E070003, the message flags as a 32-bit integer. Of the source flags
    // 0x413 only 0x3 may go out.
    for (const std::string& line : {std::string("message 0x1E put (BSTR \"IPM.Note\")"),
                                    std::string("message 0x3 put (I4 235339779, I4 3)"), // PR_MESSAGE_FLAGS: 0x3
                                    std::string("message 0x0 put (BSTR \"Hello\")"),
                                    std::string("message 0x1B put (I4 2)"), std::string("message 0x19 put (I4 0)"),
                                    std::string("message 0xB put (BSTR \"Body text\")"),
                                    "message 0x3 put (I4 " + std::to_string(0x0C1E0000 | (advance ? 0x1E : 0x1F)) +
                                        ", BSTR \"SMTP\")",
                                    "message 0x3 put (I4 " + std::to_string(0x00390040) + ", " + date + ")",
                                    "message 0x3 put (I4 " + std::to_string(0x0C1F0000 | (advance ? 0x1E : 0x1F)) +
                                        ", BSTR \"ada@example.org\")",
                                    std::string("recipients 0x3 method (BSTR \"Bruno\", BSTR \"bruno@example.org\", "
                                                "BSTR \"SMTP\", I4 1)"),
                                    std::string("message 0x6 method ()")})
        EXPECT_TRUE(this->Logged(line)) << line << " (" << s << ")\n" << this->Log();
    // Both scans write the sender's name alone: the address has fields of its own.
    const std::string sender = "BSTR \"Ada Lindqvist\"";
    EXPECT_TRUE(this->Logged("message 0x3 put (I4 " + std::to_string(0x0C1A0000 | (advance ? 0x1E : 0x1F)) + ", " +
                             sender + ")"))
        << this->Log();
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 1);
    EXPECT_EQ(core.messageFlags, 0x13 | 0x400); // the source record is not changed
}

// The fields a recovered mail lost on its way out, one case each: what the new PST stores (read back),
// and what the files made from the stored message show (the MIME form of EML, MBOX and the cloud; the
// header block of the RTF, HTML and PDF documents).
TYPED_TEST(MailWriterTest, TheLastFieldsSurviveEveryOutput)
{
    // One lost field: how to set it, and where it must turn up again. An empty text makes the test
    // compare the number instead.
    struct Case {
        const char* subject;
        void (*set)(MessageCore&);
        uint16_t id;            // the property the store keeps
        std::u16string text;    // its text, or
        int32_t number;         // its number
        const char* mimeLine;   // a header line of the MIME form
        const char* headerText; // in the documents' header block, or null
    };
    // "Unsent" has sender fields but nothing for sent-representing. "Low" expects the value 0, so
    // the present flag is what tells a real 0 from a field that was not there.
    const Case cases[] = {
        {"Unsent", [](MessageCore& c) { c.senderName = u"Outbox Sender"; c.senderEmailAddress = u"out@example.org"; },
         0x0C1A, u"Outbox Sender", 0, "From: Outbox Sender <out@example.org>", "Outbox Sender <out@example.org>"},
        {"Topic", [](MessageCore& c) { c.conversationTopic = u"Budget talks"; }, 0x0070, u"Budget talks", 0,
         "Thread-Topic: Budget talks", nullptr},
        {"Urgent", [](MessageCore& c) { c.priority = 1; c.priorityPresent = true; }, 0x0026, {}, 1, "Priority: urgent",
         nullptr},
        {"Low", [](MessageCore& c) { c.importance = 0; c.importancePresent = true; }, 0x0017, {}, 0,
         "Importance: low", nullptr},
    };
    this->OpenStore();
    // All cases go into one store and are read back together afterwards, which also shows that
    // they do not disturb each other.
    for (const Case& c : cases) {
        auto item = Mail(c.subject);
        c.set(*item->messageCore);
        this->WriteWithEmbedded(*item);
    }
    const auto messages = this->Messages(u"Inbox");
    ASSERT_EQ(messages.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // Matches by subject because the order in which the store lists its messages is not part
        // of the test. The subjects in the table must therefore stay distinct.
        const auto stored = std::find_if(messages.begin(), messages.end(),
                                         [&](const auto& m) { return Subject(m) == ToU16(c.subject); });
        ASSERT_NE(stored, messages.end());
        if (!c.text.empty()) {
            EXPECT_EQ(TextProp(stored->props, c.id), c.text);
        } else {
            // The null check carries the "Low" case: a dropped property and a stored 0 would
            // otherwise look alike.
            const pstwriter::Property* p = Find(stored->props, c.id);
            ASSERT_TRUE(p);
            // Property data is raw little-endian bytes, so the number is put together from the
            // first four.
            EXPECT_EQ(static_cast<int32_t>(le::U32(p->data.data())), c.number);
        }
        // 0x0042 is the sent-representing name. This case sets only the sender, so the writer has
        // to fill this one from it.
        if (c.id == 0x0C1A) {
            EXPECT_EQ(TextProp(stored->props, 0x0042), c.text); // sent as the sender
        }
        const std::string mime = msgfile::MimeBytes(*stored, msgfile::MimeCharset::Utf8);
        // The line breaks on both sides demand a whole header line: "Priority: urgent" must not be
        // satisfied by a line such as "X-Priority: urgent".
        EXPECT_NE(mime.find(std::string("\r\n") + c.mimeLine + "\r\n"), std::string::npos) << mime.substr(0, 600);
        if (c.headerText) {
            EXPECT_NE(msgfile::RtfBytes(*stored).find(c.headerText), std::string::npos);
            EXPECT_NE(msgfile::HtmlBytes(*stored).find(QString::fromUtf8(c.headerText).toHtmlEscaped().toStdString()),
                      std::string::npos);
        }
    }
}

// The display To and Cc go out only for a type that no complete recipient row supplies: the engine's
// flags tell for the node read (mode 0), an embedded item's own rows for it (mode 1).
TYPED_TEST(MailWriterTest, DisplayListsGoOutForTypesThatNoRowSupplies)
{
    // The two sources contradict each other on purpose. The engine's flags say To is supplied and
    // Cc is not; the item's rows say the reverse. Mode 0 must therefore write only the Cc list and
    // mode 1 only the To list, so a writer that asks the wrong source fails in both passes.
    for (const int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        this->Record();
        this->engine.m_bHasToRecipient = 1; // the node read has a complete To row
        this->engine.m_bHasCcRecipient = 0;
        auto item = Mail("Lists");
        item->messageCore->displayTo = u"Zed";
        item->messageCore->displayCc = u"Cy";
        RecipientEntry& cc = item->recipients.emplace_back(); // the item's own rows: a complete Cc
        cc.addressType = u"SMTP";
        cc.displayName = u"Cy";
        cc.emailAddress = u"cy@example.org";
        cc.recipientType = 2;
        this->WriteRecorded(*item, mode);
        EXPECT_EQ(this->Logged("message 0x40 put (BSTR \"Zed\")"), mode == 1) << this->Log();
        EXPECT_EQ(this->Logged("message 0xE put (BSTR \"Cy\")"), mode == 0) << this->Log();
    }
}

// Covers how the code page written beside an HTML body is chosen. Without a code page in the
// message the charset in the markup decides, whatever its case or quoting: "CHARSET=iso-8859-1"
// gives 28591. Without either, the UTF-8 bytes of the third case give 65001. A code page in the
// message wins over the markup: 1252 stays 1252 although the markup says utf-8.
TYPED_TEST(MailWriterTest, AbsentTimesAreLeftOutAndHtmlKeepsItsBytesAndCodePage)
{
    struct Case {
        const char* html;
        int32_t internetCodePage;
        int32_t written;
    } cases[] = {
        {"<meta http-equiv=Content-Type content=\"text/html; CHARSET=iso-8859-1\">caf\xe9", 0, 28591},
        {"<meta charset='windows-1252'>caf\xe9", 0, 1252},
        {"<p>caf\xc3\xa9</p>", 0, 65001},
        {"<meta charset=utf-8>caf\xe9", 1252, 1252},
    };
    for (const Case& c : cases) {
        this->Record();
        auto item = Mail("Html");
        // Zero stands for an absent time, so no put of tag 0x0E060040 may appear in the log.
        item->messageCore->deliveryTime = 0;
        const std::string html = c.html;
        item->messageCore->htmlBody = MakeHtmlBody(std::span(reinterpret_cast<const uint8_t*>(html.data()), html.size()));
        item->messageCore->internetCodePage = c.internetCodePage;
        this->WriteRecorded(*item);
        EXPECT_TRUE(this->Logged("message 0x1C put (I4 " + std::to_string(c.written) + ")")) << c.html << "\n" << this->Log();
        EXPECT_TRUE(this->Logged("message 0xB put (BSTR \"Body text\")")) << "the plain text beside the HTML";
        for (const auto& line : this->provider.log->Lines()) {
            EXPECT_EQ(line.find("I4 " + std::to_string(0x0E060040)), std::string::npos) << "no delivery time: " << line;
            // The markup must not come out wrapped in a generated HTML frame in any call.
            EXPECT_EQ(line.find("<HTML><BODY>"), std::string::npos) << line;
        }
    }
}

// An RTF body that cannot be used must not cost the mail its text: the plain body goes out, and
// nothing is called on member 0x45.
TYPED_TEST(MailWriterTest, ShortOrBrokenRtfFallsBackToThePlainBody)
{
    this->Record();
    auto item = Mail("Rtf");
    item->messageCore->compressedRtf = std::vector<uint8_t>(16, 0x41); // decodes to nothing usable
    // The size agrees with the data, so the fallback is caused by the content and not by a missing
    // or mismatched length.
    item->messageCore->compressedRtfSize = 16;
    this->WriteRecorded(*item);
    EXPECT_TRUE(this->Logged("message 0xB put (BSTR \"Body text\")")) << this->Log();
    for (const auto& line : this->provider.log->Lines())
        EXPECT_EQ(line.find("message 0x45"), std::string::npos) << line;
}

// An empty conversation topic stands for a missing subject under the normal scan (the subject is
// then written empty), never under the Advance Scan.
TYPED_TEST(MailWriterTest, AnEmptyTopicStandsForAMissingSubject)
{
    constexpr bool advance = std::is_same_v<typename TypeParam::Index, PstIndex>;
    this->Record();
    auto item = Mail("unused");
    // Removes the subject altogether, which is a different state from a subject with empty text.
    item->messageCore->subject.reset();
    item->messageCore->conversationTopic = u"";
    this->WriteRecorded(*item);
    // Checks both directions: the engines of the normal scan must make this call, those of the
    // Advance Scan must not.
    EXPECT_EQ(this->Logged("message 0x0 put (BSTR \"\")"), !advance) << this->Log();
}

// One call fails: the item is abandoned and counted failed, or only that property is missing.
TYPED_TEST(MailWriterTest, AFailingCallEndsTheItemOrLosesOneProperty)
{
    // Names the call to break by object, member and call kind. When written is false, step is the
    // text the failure record must carry; otherwise it is null and not read.
    struct Case {
        const char* object;
        DISPID id;
        WORD kind;
        bool written;
        const char* step;
    } cases[] = {
        {"folder", dispid::folder::kItems, DISPATCH_PROPERTYGET, false, "creating the message"},
        {"items", dispid::collection::kAdd, DISPATCH_METHOD, false, "creating the message"},
        {"message", dispid::item::kMessageClass, DISPATCH_PROPERTYPUT, false, "creating the message"},
        {"message", dispid::item::kFields, DISPATCH_PROPERTYPUT, false, "writing the message flags"},
        {"message", dispid::item::kSave, DISPATCH_METHOD, false, "saving the message"},
        {"message", dispid::item::kSubject, DISPATCH_PROPERTYPUT, true, nullptr},
        {"recipients", dispid::recipients::kAddEx, DISPATCH_METHOD, true, nullptr},
        {"attachments", dispid::attachments::kAdd, DISPATCH_METHOD, true, nullptr},
    };
    for (const Case& c : cases) {
        // Fresh recording objects for each case, so a failure injected for one case does not reach
        // the next.
        RecordingObject& msg = this->Record();
        // Null stands for the collections (items, recipients, attachments), which are dealt with
        // in the branch below.
        RecordingObject* target = std::string(c.object) == "folder"     ? this->folder
                                  : std::string(c.object) == "message"  ? &msg
                                  : std::string(c.object) == "items"    ? nullptr
                                                                        : nullptr;
        // The engine lives through the whole table, so its counters and failure list have to start
        // empty for the exact counts below.
        this->engine.m_writeResults = WriteResults{};
        if (!target) {
            // The collections are answered by the folder and the message; make them again to fail.
            if (std::string(c.object) == "items") {
                // AnswerObject returns the new collection the folder will hand out, so the failure
                // has to be set on that object.
                RecordingObject& items = this->folder->AnswerObject(dispid::folder::kItems, DISPATCH_PROPERTYGET, "items");
                items.Fail(c.id, c.kind);
            } else if (std::string(c.object) == "recipients") {
                msg.AnswerObject(dispid::item::kRecipients, DISPATCH_PROPERTYGET, "recipients").Fail(c.id, c.kind);
            } else {
                msg.AnswerObject(dispid::item::kAttachments, DISPATCH_PROPERTYGET, "attachments").Fail(c.id, c.kind);
            }
        } else {
            target->Fail(c.id, c.kind);
        }
        auto item = Mail("Injected");
        // The item carries a file and a complete recipient so that the writer really reaches the
        // attachment and recipient calls that the last cases break.
        AddFile(*item, "a.txt", "attachment bytes");
        RecipientEntry& r = item->recipients.emplace_back();
        r.displayName = u"R";
        r.emailAddress = u"r@example.org";
        r.addressType = u"SMTP";
        r.recipientType = 1;
        this->WriteRecorded(*item);
        const WriteResults& results = this->engine.m_writeResults;
        EXPECT_EQ(results.nWritten, c.written ? 1 : 0) << c.object << " " << c.id;
        EXPECT_EQ(results.nFailed, c.written ? 0 : 1) << c.object << " " << c.id;
        if (!c.written) {
            ASSERT_EQ(results.failures.size(), 1u);
            EXPECT_EQ(results.failures[0].strSubject.ToUtf8(), "Injected");
            EXPECT_EQ(results.failures[0].strStep.ToUtf8(), c.step);
        }
        // Whatever happened, the item's files are gone.
        EXPECT_TRUE(std::filesystem::is_empty(this->scratch.Path())) << c.object << " " << c.id;
    }
}

// The filter counts a mail as filtered only if an active test rejects it; with the filter on but
// no test active everything passes. Local time matters here, so the time zone is fixed for the
// test and taken back at its end.
TYPED_TEST(MailWriterTest, TheDateAndAddressFiltersLeaveOutOnlyForATestThatFails)
{
    this->Record();
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-03-31 (the day summer time begins in Berlin), 00:30 UTC = 01:30 local.
    constexpr uint64_t kDstDay = 133563186000000000ULL;
    struct tm day {};
    // Year 124 is 2024 and month 2 is March. With tm_isdst at -1 mktime finds the offset itself;
    // at midnight it is still winter time, so the result is 23:00 UTC on 30 March. It has to run
    // after tzset.
    day.tm_year = 124, day.tm_mon = 2, day.tm_mday = 31, day.tm_isdst = -1;
    const int64_t midnight = std::mktime(&day);
    struct Case {
        int32_t byDate, byMailId;
        // Range ends as local midnights. From and to equal means that one whole day, so a mail at
        // 01:30 passes. The day has just 23 hours, so midnight + 86400 is 01:00 on 1 April, still
        // after the mail.
        int64_t from, to;
        const char* address;
        bool written;
    } cases[] = {
        {0, 0, 0, 0, nullptr, true},                         // the filter on, no test active
        {1, 0, midnight, midnight, nullptr, true},           // on the DST day itself
        {1, 0, midnight + 86400, midnight + 2 * 86400, nullptr, false},
        {0, 1, 0, 0, "ada@example.org", true},               // the display To
        {0, 1, 0, 0, "carol@example.org", false},
        {1, 1, midnight, midnight, "carol@example.org", false}, // both tests must pass
    };
    for (const Case& c : cases) {
        this->engine.m_writeResults = WriteResults{};
        this->frame.m_bFilterSave = 1;
        this->frame.m_bSplitByDate = c.byDate;
        this->frame.m_bSplitBetweenDates = c.byDate;
        this->frame.m_tSplitFrom = c.from;
        this->frame.m_tSplitTo = c.to;
        this->frame.m_bSplitByMailId = c.byMailId;
        // The set lives in the frame across cases, so an address left from the case before would
        // let a mail through.
        this->frame.m_setSelectedAddresses.clear();
        if (c.address)
            this->frame.m_setSelectedAddresses.insert(CString::FromUtf8(c.address));
        auto item = Mail("Filtered");
        item->messageCore->deliveryTime = kDstDay;
        // The item has no recipient rows, so the address test can find a match only in this
        // display text.
        item->messageCore->displayTo = u"Ada <ada@example.org>; ada@example.org";
        this->WriteRecorded(*item);
        EXPECT_EQ(this->engine.m_writeResults.nWritten, c.written ? 1 : 0) << c.byDate << c.byMailId << c.from;
        EXPECT_EQ(this->engine.m_writeResults.nFiltered, c.written ? 0 : 1);
    }
    ::unsetenv("TZ");
    ::tzset();
}

// ---------------------------------------------------------------------------------------------
// A real store

TYPED_TEST(MailWriterTest, EveryAttachmentByteIsWrittenAndCollidingNamesStayApart)
{
    // Attachments pass through temporary files in the output root. The test checks that names
    // which are taken, unsuitable, colliding or missing cost no bytes, and that no temporary file
    // stays behind.
    testsupport::ScratchDir root("files");
    this->engine.m_szOutputRoot = root.Path().string() + "/";
    // Takes the very name the first attachment would get, "0" before "eight.bin". The writer has
    // to go around it: the stored bytes must be the attachment's, and this file must still read
    // "taken" at the end.
    std::ofstream(root.Path() / "0eight.bin") << "taken";
    this->OpenStore();
    auto item = Mail("Files");
    AddFile(*item, "eight.bin", "12345678");
    // The stored name loses the part up to the slash but keeps the colon, "out:1.txt". As a file
    // name without the colon it becomes "out1.txt", the same as the next attachment.
    AddFile(*item, "in/out:1.txt", "first file with a name");
    AddFile(*item, "out1.txt", "second file, a name that collides once cleaned");
    // Has no name, so the writer must make one up; "fileno 0" is expected.
    AttachmentEntry& unnamed = item->attachments.emplace_back();
    unnamed.data = std::vector<uint8_t>{1, 2, 3};
    this->WriteWithEmbedded(*item);
    const auto messages = this->Messages(u"Inbox");
    ASSERT_EQ(messages.size(), 1u);
    const auto& a = messages[0].attachments;
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(std::string(a[0].data.begin(), a[0].data.end()), "12345678");
    EXPECT_EQ(TextProp(a[1].props, 0x3707), u"out:1.txt");
    EXPECT_EQ(std::string(a[1].data.begin(), a[1].data.end()), "first file with a name");
    EXPECT_EQ(std::string(a[2].data.begin(), a[2].data.end()), "second file, a name that collides once cleaned");
    EXPECT_EQ(TextProp(a[3].props, 0x3707), u"fileno 0");
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 1);
    // Anything other than the file placed there at the start is a leftover of the writer.
    for (const auto& entry : std::filesystem::directory_iterator(root.Path()))
        EXPECT_EQ(entry.path().filename(), "0eight.bin") << "a temporary file stayed";
    EXPECT_EQ(testsupport::FileText(root.Path() / "0eight.bin"), "taken");
}

// Follows one plain and one content-id attachment through three option values. -1 stores both by
// value, 1073 stores the plain one as a link and keeps its file on disk, and 1076 stores neither.
TYPED_TEST(MailWriterTest, TheCompactOptionsChooseHowAttachmentsGo)
{
    struct Case {
        int32_t compact;
        int32_t method;     // of the plain attachment; 0: none
        bool fileKept;
    } cases[] = {{-1, 1, false}, {1073, 4, true}, {1076, 0, false}};
    for (const Case& c : cases) {
        testsupport::ScratchDir root("compact");
        this->engine.m_szOutputRoot = root.Path().string() + "/";
        this->frame.m_nCompactMode = c.compact;
        this->OpenStore();
        auto item = Mail("Compact");
        AddFile(*item, "report.pdf", "%PDF- a report");
        AddFile(*item, "logo.png", "png bytes");
        // The content id marks an attachment the body may refer to, so under 1073 it must be
        // stored inside the message and not as a link.
        item->attachments.back().contentId = u"logo@1";
        this->WriteWithEmbedded(*item);
        const auto messages = this->Messages(u"Inbox");
        ASSERT_EQ(messages.size(), 1u);
        const auto& a = messages[0].attachments;
        if (!c.method) {
            EXPECT_TRUE(a.empty());
        } else {
            ASSERT_EQ(a.size(), 2u) << c.compact;
            // 0x3705 is the attach method: 1 is by value, 4 is by reference only. Its first byte
            // is enough to compare, as the value is little-endian and small.
            const auto* method = Find(a[0].props, 0x3705);
            ASSERT_TRUE(method);
            EXPECT_EQ(method->data[0], c.method) << c.compact;
            const auto* cid = Find(a[1].props, 0x3705);
            ASSERT_TRUE(cid);
            EXPECT_EQ(cid->data[0], 1) << "a content-id attachment goes by value";
            EXPECT_EQ(std::string(a[1].data.begin(), a[1].data.end()), "png bytes");
        }
        EXPECT_EQ(std::filesystem::exists(root.Path() / "0report.pdf"), c.fileKept) << c.compact;
        // Every case writes a store at the same path. Both the file and the engine's list of
        // folder paths have to go, so that the next OpenStore starts anew.
        std::filesystem::remove(this->storePath);
        this->engine.m_pFolderPaths.clear();
    }
}

// A folder of kept files written under its partial name: the file goes there, and the store's link
// names the folder's own name, which it takes once the store is whole.
TYPED_TEST(MailWriterTest, AKeptFileIsLinkedUnderTheNameItsFolderTakes)
{
    testsupport::ScratchDir root("linked");
    const std::string staging = (root.Path() / "T.partial").string() + "/";
    const std::string linked = (root.Path() / "T").string() + "/";
    // Only the partial folder exists; the linked one is not created, so the link has to be built
    // from the configured name and not from where the file lies.
    std::filesystem::create_directory(staging);
    this->engine.m_szOutputRoot = staging;
    this->engine.m_linkedFolder = {staging, linked};
    this->frame.m_nCompactMode = 1073;
    this->OpenStore();
    auto item = Mail("Linked");
    AddFile(*item, "report.pdf", "%PDF- a report");
    this->WriteWithEmbedded(*item);
    const auto messages = this->Messages(u"Inbox");
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].attachments.size(), 1u);
    // 0x370D is the long path name of a linked attachment. It must name T, while the next check
    // finds the bytes in T.partial.
    EXPECT_EQ(TextProp(messages[0].attachments[0].props, 0x370D), codepage::Utf8ToUtf16(linked + "0report.pdf"));
    EXPECT_EQ(testsupport::FileText(std::filesystem::path(staging) / "0report.pdf"), "%PDF- a report");
    this->engine.m_linkedFolder = {};
}

TYPED_TEST(MailWriterTest, ZipOptionsAddTheArchiveOrThePlainFile)
{
    // The archive routines may make no archive (then the file goes by value, never a dead link).
    for (const int32_t compact : {1071, 1074}) {
        testsupport::ScratchDir root("zip");
        this->engine.m_szOutputRoot = root.Path().string() + "/";
        this->frame.m_nCompactMode = compact;
        this->OpenStore();
        auto item = Mail("Zipped");
        AddFile(*item, "report.pdf", "%PDF- a report");
        this->WriteWithEmbedded(*item);
        const auto messages = this->Messages(u"Inbox");
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_EQ(messages[0].attachments.size(), 1u);
        const auto& a = messages[0].attachments[0];
        const std::u16string name = TextProp(a.props, 0x3707);
        const int method = Find(a.props, 0x3705)->data[0];
        // The branch follows what was stored, so the test holds whether or not an archive was
        // made: 1071 may give a zip by value, 1074 a link to a zip on disk, and anything else must
        // be the plain file by value.
        if (compact == 1071 && name == u"report(pdf).zip") {
            EXPECT_EQ(method, 1);
            // A ZIP archive begins with the letters PK.
            EXPECT_EQ(std::string(a.data.begin(), a.data.begin() + 2), "PK");
        } else if (compact == 1074 && method == 4) {
            EXPECT_TRUE(std::filesystem::exists(root.Path() / "0report.pdf.zip"));
        } else {
            EXPECT_EQ(method, 1) << compact;
            EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "%PDF- a report") << compact;
        }
        // With or without an archive, the unpacked temporary file must be gone.
        EXPECT_FALSE(std::filesystem::exists(root.Path() / "0report.pdf")) << compact;
        std::filesystem::remove(this->storePath);
        this->engine.m_pFolderPaths.clear();
    }
}

TYPED_TEST(MailWriterTest, EmbeddedItemsReachExactlyTheirOwnParent)
{
    this->OpenStore();
    // "Outer" holds "First" (which holds "Deep") and "Second"; "Later" holds nothing.
    auto deep = Mail("Deep");
    auto first = Mail("First");
    auto second = Mail("Second");
    auto outer = Mail("Outer");
    auto later = Mail("Later");
    // Deep comes first at depth 2 so that First, written next at depth 1, can take it in. Second
    // follows at the same depth and must not get it.
    this->WriteWithEmbedded(*outer, {{deep.get(), 2}, {first.get(), 1}, {second.get(), 1}});
    // Written right after Outer to show that no waiting copy is carried over to the next mail.
    this->WriteWithEmbedded(*later);
    // A parent left out by the filter takes its embedded copies with it.
    this->frame.m_bFilterSave = 1;
    this->frame.m_bSplitByMailId = 1;
    this->frame.m_setSelectedAddresses = {CString(u"kept@example.org")};
    auto filteredChild = Mail("Child of a filtered mail");
    // The child passes the address filter by itself while its parent, having no display To, does
    // not. The copy is therefore really made and has to be dropped along with the parent.
    filteredChild->messageCore->displayTo = u"kept@example.org";
    auto filtered = Mail("Filtered parent");
    this->WriteWithEmbedded(*filtered, {{filteredChild.get(), 1}});
    this->frame.m_bFilterSave = 0;
    const auto inbox = this->Messages(u"Inbox");
    ASSERT_EQ(inbox.size(), 2u);
    const auto& o = Subject(inbox[0]) == u"Outer" ? inbox[0] : inbox[1];
    const auto& l = Subject(inbox[0]) == u"Outer" ? inbox[1] : inbox[0];
    ASSERT_EQ(o.attachments.size(), 2u);
    ASSERT_TRUE(o.attachments[0].embedded && o.attachments[1].embedded);
    EXPECT_EQ(Subject(*o.attachments[0].embedded), u"First");
    EXPECT_EQ(Subject(*o.attachments[1].embedded), u"Second");
    ASSERT_EQ(o.attachments[0].embedded->attachments.size(), 1u);
    ASSERT_TRUE(o.attachments[0].embedded->attachments[0].embedded);
    EXPECT_EQ(Subject(*o.attachments[0].embedded->attachments[0].embedded), u"Deep");
    EXPECT_TRUE(l.attachments.empty());
    EXPECT_TRUE(this->Messages(u"Deleted Items").empty());
    // Only Outer and Later count as written; the embedded copies are not counted by themselves.
    EXPECT_EQ(this->engine.m_writeResults.nWritten, 2);
    EXPECT_EQ(this->engine.m_writeResults.nFiltered, 1);
    EXPECT_EQ(this->engine.m_writeResults.nOrphaned, 0);
}

TYPED_TEST(MailWriterTest, AParentThatFailsLeavesItsCopiesCounted)
{
    this->OpenStore();
    auto child = Mail("Child");
    auto parent = Mail("Parent");
    // The good case first: this child's copy moves into its parent, so the single message expected
    // in Deleted Items at the end can only be the orphan.
    this->WriteWithEmbedded(*parent, {{child.get(), 1}});
    // The parent is written into a folder that is gone: its child's copy stays.
    auto orphanChild = Mail("Orphan");
    auto lost = Mail("Lost parent");
    // Does the steps of WriteWithEmbedded by hand, because that helper writes the parent to the
    // working target and here the parent has to fail.
    this->engine.m_nEmbeddedDepth = 1;
    this->engine.WriteMailItem(this->engine.m_targetDeletedItems, orphanChild.get(), 1);
    this->engine.m_nEmbeddedDepth = 0;
    // A default-made CRdoFolder refers to no folder, so the write fails after the child's copy was
    // made.
    this->engine.WriteMailItem(CRdoFolder(), lost.get(), 0);
    auto next = Mail("Next");
    this->WriteWithEmbedded(*next);
    EXPECT_EQ(this->engine.m_writeResults.nFailed, 1);
    EXPECT_EQ(this->engine.m_writeResults.nOrphaned, 1);
    const auto deleted = this->Messages(u"Deleted Items");
    ASSERT_EQ(deleted.size(), 1u);
    // The copy is kept, so the child's content is not lost with its parent; nOrphaned reports it.
    EXPECT_EQ(Subject(deleted[0]), u"Orphan");
    for (const auto& m : this->Messages(u"Inbox")) {
        // Parent lies in the Inbox too and rightly holds its child, so only Next is checked.
        if (Subject(m) == u"Next") {
            EXPECT_TRUE(m.attachments.empty()) << "nothing reaches an unrelated item";
        }
    }
}

} // namespace
