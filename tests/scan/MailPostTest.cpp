// The mail post routine: the summary a load posts (addresses, subject, marks, date, attachment count)
// and the entry a preview sends (one body, attachment files), for both modes; and the other kinds'
// posts with their counters.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "ItemOutputs.h"
#include "RtfFixture.h"
#include "LoadSupport.h"
#include "PostSupport.h"
#include "TestTimes.h"
#include "TextSupport.h"

using namespace loadtest;

namespace {

using testsupport::kJul2009;
// FILETIME count of 100 ns ticks since 1601: (1300000000 + 11644473600) * 10000000, where
// 1300000000 is the same moment in Unix seconds.
constexpr uint64_t kMar2011 = 129444736000000000ULL; // Sun Mar 13 07:06:40 2011 UTC

using rtffixture::StoredRtf;

// Fixture with one engine per scan mode, both tied to the same frame, window and work folder, so
// one test body can compare the two modes. Engine flags set by a test last until that test changes
// them; the next test starts with new engines.
class MailPostTest : public rawscan::RawScanTest {
protected:
    void SetUp() override
    {
        RawScanTest::SetUp();
        // The engines are unrelated types to an initializer list, so both are cast to their common
        // base to be set up in one loop.
        for (auto* e : {static_cast<EngineState*>(&normal), static_cast<EngineState*>(&advance)}) {
            e->m_pSession = &frame;
            e->m_hNotifyWnd = &window;
            e->m_szOutputRoot = workDir.string() + "/";
        }
        // A post puts the node being read in the mail header, each mode in its own pointer; the
        // window's hasNode is true when either one is set.
        normal.m_pNodeBeingRead = &node;
        advance.m_pNodeBeingRead = &advanceNode;
    }

    // A mail item whose messageCore already exists, so tests can write through the pointer. Code
    // that needs a mail without one calls FoundItem::Create directly.
    static std::unique_ptr<FoundItem> Mail()
    {
        auto item = FoundItem::Create();
        item->kind = ITEM_KIND_MAIL;
        item->EnsureMessageCore();
        return item;
    }

    // Posts with both modes' engines; the mails the window received, normal scan first.
    std::vector<PostedMail> PostBoth(FoundItem& item)
    {
        // Clearing first makes the result exactly this item's posts: index 0 from the normal scan,
        // index 1 from the advance scan. The recorded lines are left alone and go on growing.
        window.mails.clear();
        normal.PostMailItem(&item);
        advance.PostMailItem(&item);
        return window.mails;
    }

    // Declared before the engines that hold its address, so it is destroyed after them.
    RecordingWnd window{frame};
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
    NodeEntry node;
    AdvanceNodeEntry advanceNode;
};

// A load sends the mail itself, then the recovered notice, then the count change. The window
// copies the header during the send, because its texts are gone by the time the test looks at
// them.
TEST_F(MailPostTest, ALoadPostsTheSummaryInOrder)
{
    auto item = Mail();
    item->messageCore->subject = SubjectRecord{0, 0, std::u16string(u"Quarterly report")};
    item->attachments.resize(2);
    // The engine's flag travels as wParam of the mail message and shows as lf=1; the advance
    // engine further down leaves it unset and gives lf=0.
    normal.m_bLostAndFound = 1;
    normal.PostMailItem(item.get());
    // The number after "recovered" is 2 for the two attachments here and 0 for the bare item
    // below.
    EXPECT_EQ(window.lines, (std::vector<std::string>{"mail lf=1", "recovered 2 Quarterly report", "count"}));
    ASSERT_EQ(window.mails.size(), 1u);
    EXPECT_EQ(window.mails[0].kind, 1);
    EXPECT_TRUE(window.mails[0].hasNode);
    EXPECT_EQ(window.mails[0].attachments, 2); // counted, no file written
    EXPECT_TRUE(std::filesystem::is_empty(workDir));
    EXPECT_EQ(frame.m_nMailCount, 1);
    EXPECT_EQ(frame.m_nCurrentItemKind, ITEM_KIND_MAIL);
    // The header's texts live for the sends only.
    EXPECT_TRUE(normal.strSubject.IsEmpty());
    EXPECT_EQ(normal.nAttachments, 0);

    // Without a message part the mail is still posted, with a null subject.
    window.lines.clear();
    auto bare = FoundItem::Create();
    bare->kind = ITEM_KIND_MAIL;
    advance.PostMailItem(bare.get());
    EXPECT_EQ(window.lines, (std::vector<std::string>{"mail lf=0", "recovered 0 null", "count"}));
}

// The read mark follows bit 0 of the flags alone: 9 is 8 + 1 and gives '1', while 0x400 has bit 0
// clear and gives '0'. The importance mark is '2' for importance 2, and '1' for both 0 and 1.
TEST_F(MailPostTest, ReadAndImportanceMarksFollowTheFlagsMeaning)
{
    struct Case {
        int32_t flags;
        int32_t importance;
        char16_t read;
        char16_t mark;
    };
    for (const Case& c : {Case{0, 0, u'0', u'1'}, Case{1, 1, u'1', u'1'}, Case{9, 2, u'1', u'2'},
                          Case{3, 2, u'1', u'2'}, Case{0x400, 1, u'0', u'1'}, Case{0x401, 0, u'1', u'1'}}) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " importance " << c.importance);
        auto item = Mail();
        item->messageCore->messageFlags = c.flags;
        item->messageCore->importance = c.importance;
        for (const PostedMail& mail : PostBoth(*item)) {
            EXPECT_EQ(mail.read, c.read);
            EXPECT_EQ(mail.importance, c.mark);
        }
        EXPECT_EQ(item->messageCore->messageFlags, c.flags); // the item is not changed
    }
}

TEST_F(MailPostTest, DateFromSubmitElseDeliveryElseConversationIndex)
{
    // The time goes into the first eight bytes, lowest byte first: i = 1 stores bits 8 to 15. The
    // other fourteen bytes stay zero.
    std::vector<uint8_t> index(22, 0);
    for (int i = 0; i < 8; ++i)
        index[static_cast<size_t>(i)] = static_cast<uint8_t>(kMar2011 >> (8 * i));
    struct Case {
        uint64_t submit, delivery;
        bool conversationIndex;
        const char* text;
        uint64_t time;
    };
    // The first row has all three sources and must take the submit time, although the delivery
    // time is later. Each following row removes the leading source until none is left, which gives
    // an empty text and time 0. The last row's submit time of 100 ticks is 10 microseconds into
    // 1601 and is posted as no date at all.
    for (const Case& c : {Case{kJul2009, kMar2011, true, "Wed Jul 08 10:46:40 2009", kJul2009},
                          Case{0, kJul2009, true, "Wed Jul 08 10:46:40 2009", kJul2009},
                          Case{0, 0, true, "Sun Mar 13 07:06:40 2011", kMar2011}, Case{0, 0, false, "", 0},
                          Case{100, 0, false, "", 0}}) {
        SCOPED_TRACE(c.text);
        auto item = Mail();
        item->messageCore->clientSubmitTime = c.submit;
        item->messageCore->deliveryTime = c.delivery;
        if (c.conversationIndex)
            item->messageCore->conversationIndex = index;
        for (const PostedMail& mail : PostBoth(*item)) {
            EXPECT_EQ(mail.date, c.text);
            EXPECT_EQ(mail.time, c.time);
        }
    }
}

// The rows are used for To and From when the engine's matching flag is set; otherwise the
// message's own display texts are. The same item is posted three times with different flags to
// show both ways.
TEST_F(MailPostTest, AddressesFromRowsOrDisplayTexts)
{
    auto item = Mail();
    MessageCore& core = *item->messageCore;
    core.displayTo = u"Display To";
    core.sentRepresentingName = u"Bob";  // three bytes: not used
    core.displayCc = u"cc1; ;cc2";
    core.displayBcc = u"hidden";
    // A null pointer leaves the field as it was created, while "" stores an empty text, so both
    // forms of a missing value are covered. The types are the MAPI ones: 0 originator, 1 To, 3
    // Bcc.
    auto row = [&](uint32_t type, const char* name, const char* email) {
        RecipientEntry r;
        r.recipientType = type;
        if (name)
            r.displayName = testsupport::ToU16(name);
        if (email)
            r.emailAddress = testsupport::ToU16(email);
        item->recipients.push_back(r);
    };
    row(1, "Ann", "ann@x");
    row(1, "", "");          // nothing: skipped
    row(1, "", "carl@x");    // the address stands in for the name
    row(0, "Sender", nullptr);
    row(3, "Secret", nullptr);

    // Without the To flag the display text stays.
    auto mails = PostBoth(*item);
    // The To rows are there but do not count without the flag. From is empty because the
    // originator row is not used either and "Bob" is too short to stand in.
    EXPECT_EQ(mails[0].to, "Display To");
    EXPECT_EQ(mails[0].from, "");

    // These flags belong to the engine, not to the item, and no recipient table is read here, so
    // the test sets them on both engines itself.
    normal.m_bHasToRecipient = advance.m_bHasToRecipient = 1;
    normal.m_bHasOriginatorRecipient = advance.m_bHasOriginatorRecipient = 1;
    frame.m_setAllAddresses.clear();
    mails = PostBoth(*item);
    for (const PostedMail& mail : mails) {
        // "Ann" wins over her address, the empty row adds neither text nor separator, and the
        // third row gives its address. The Bcc row must not show up in the list.
        EXPECT_EQ(mail.to, "Ann;carl@x");
        EXPECT_EQ(mail.from, "Sender");
    }
    core.sentRepresentingName = u"Bobby";
    normal.m_bHasOriginatorRecipient = 0;
    // Just index 0 is checked, since the originator flag was taken from the normal engine alone.
    EXPECT_EQ(PostBoth(*item)[0].from, "Bobby");
}

TEST_F(MailPostTest, PreviewShowsOneBodyAndAShortRtfFallsBackToThePlainBody)
{
    struct Case {
        bool html;
        std::string rtf; // empty: none
        const char* body;
        const char* shows; // "html", "rtf", "body" or "none"
    };
    const std::string longRtf = "{\\rtf1\\ansi this is longer than 20}";
    // HTML wins over a long RTF, and RTF wins over the plain body when it has more than 20 bytes:
    // 20 x's show the body, 21 show the RTF. A short RTF with no plain body shows nothing.
    for (const Case& c : {Case{true, longRtf, "plain", "html"}, Case{false, longRtf, "plain", "rtf"},
                          Case{false, "{\\rtf1 short}", "plain", "body"}, Case{false, "", "plain", "body"},
                          Case{false, std::string(20, 'x'), "plain", "body"}, Case{false, std::string(21, 'x'), "plain", "rtf"},
                          Case{false, "{\\rtf1 short}", nullptr, "none"}}) {
        SCOPED_TRACE(c.shows);
        auto item = Mail();
        MessageCore& core = *item->messageCore;
        if (c.html)
            core.htmlBody = MakeHtmlBody(std::vector<uint8_t>{'h', 'i'});
        if (!c.rtf.empty()) {
            core.compressedRtf = StoredRtf(c.rtf);
            // The size is a field of its own beside the stored bytes, so it is set from them after
            // they are in place.
            core.compressedRtfSize = static_cast<int32_t>(core.compressedRtf->size());
        }
        if (c.body)
            core.body = testsupport::ToU16(c.body);
        // The same PostMailItem serves loads and previews; this flag on the frame makes it build a
        // MailListEntry instead of the summary.
        frame.m_bPreviewMode = 1;
        window.previews.clear();
        window.lines.clear();
        normal.PostMailItem(item.get());
        advance.PostMailItem(item.get());
        frame.m_bPreviewMode = 0;
        // A preview sends one message per engine and nothing else, so it neither reports a
        // recovered item nor changes the count.
        EXPECT_EQ(window.lines, (std::vector<std::string>{"preview", "preview"}));
        ASSERT_EQ(window.previews.size(), 2u);
        for (const MailListEntry& e : window.previews) {
            const std::string shown = !e.strHtml.IsEmpty() ? "html"
                                      : !e.strRtf.IsEmpty() ? "rtf"
                                      : !e.strBody.IsEmpty() ? "body"
                                                             : "none";
            EXPECT_EQ(shown, c.shows);
            if (shown == "rtf") {
                EXPECT_EQ(e.strRtf.ToUtf8(), c.rtf);
                EXPECT_EQ(e.rtfBytes, c.rtf); // the document's own bytes go with it
            } else {
                // This also holds for the HTML case, whose item does have a long RTF: the bytes go
                // along just when the RTF is what is shown.
                EXPECT_TRUE(e.rtfBytes.empty());
            }
            EXPECT_EQ(e.htmlBytes.empty(), !c.html); // both scans keep the HTML bytes
        }
    }
}

// File names get a running number in front, so two attachments called a.txt do not collide, and an
// empty attachment still gets its file.
TEST_F(MailPostTest, PreviewWritesEveryAttachmentWhole)
{
    auto item = Mail();
    auto attach = [&](const char* name, std::vector<uint8_t> data) {
        AttachmentEntry a;
        if (name)
            a.longFileName = testsupport::ToU16(name);
        a.dataSize = static_cast<uint32_t>(data.size());
        a.data = std::move(data);
        item->attachments.push_back(a);
    };
    const std::string longName = std::string(245, 'n') + ".pdf"; // 249 bytes
    attach("a.txt", {1, 2, 3, 4, 5});
    attach("a.txt", {});
    attach("x/y\\z:q.pdf", {7, 8, 9});
    attach(longName.c_str(), std::vector<uint8_t>(40, 1));
    attach(nullptr, {1});
    frame.m_bPreviewMode = 1;
    normal.PostMailItem(item.get());
    frame.m_bPreviewMode = 0;
    ASSERT_EQ(window.previews.size(), 1u);
    const MailListEntry& e = window.previews[0];
    struct Expect {
        const char* file;
        size_t size;
        const char* name;
    };
    // The third name loses its folder parts at both kinds of slash; the colon is dropped from the
    // file name but kept in the shown name. The overlong name is replaced but keeps its .pdf
    // ending, and the attachment without a name gets a made-up one.
    const Expect expected[] = {{"0a.txt", 5, "a.txt"},
                               {"1a.txt", 0, "a.txt"},
                               {"2zq.pdf", 3, "z:q.pdf"},
                               {"3Unknownfile4.pdf", 40, "Unknown"},
                               {"4fileno 0", 1, "fileno 0"}};
    ASSERT_EQ(e.arrAttachmentPaths.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].file);
        const std::filesystem::path path = workDir / expected[i].file;
        EXPECT_EQ(e.arrAttachmentPaths[i].ToUtf8(), path.string());
        EXPECT_EQ(e.arrAttachmentNames[i].ToUtf8(), expected[i].name);
        // Must stop the test here, because file_size throws when the file does not exist.
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), expected[i].size);
    }
    // The paths are handed over in the preview entry; the engine keeps no list of them after the
    // post.
    EXPECT_TRUE(normal.m_pCreatedFiles.empty());

    // A second preview never writes over the first one's files.
    window.previews.clear();
    frame.m_bPreviewMode = 1;
    normal.PostMailItem(item.get());
    frame.m_bPreviewMode = 0;
    ASSERT_EQ(window.previews.size(), 1u);
    // 0a.txt and 1a.txt exist from the first preview, so the number rises to 2 for the first
    // attachment. 2zq.pdf does not block it, as the whole name has to match.
    EXPECT_EQ(window.previews[0].arrAttachmentPaths[0].ToUtf8(), (workDir / "2a.txt").string());
    EXPECT_EQ(std::filesystem::file_size(workDir / "0a.txt"), 5u);
}

TEST_F(MailPostTest, PreviewAttachmentsCarryTheirContentIdAndLocation)
{
    auto item = Mail();
    AttachmentEntry picture;
    picture.longFileName = testsupport::ToU16("image001.png");
    picture.contentId = testsupport::ToU16("image001.png@01D2");
    picture.contentLocation = testsupport::ToU16("http://example.com/image001.png");
    picture.data = std::vector<uint8_t>(20, 7);
    AttachmentEntry plain;
    plain.longFileName = testsupport::ToU16("report.pdf");
    plain.data = std::vector<uint8_t>(20, 1);
    item->attachments = {picture, plain};
    frame.m_bPreviewMode = 1;
    normal.PostMailItem(item.get());
    advance.PostMailItem(item.get());
    frame.m_bPreviewMode = 0;
    ASSERT_EQ(window.previews.size(), 2u);
    for (const MailListEntry& e : window.previews) {
        // Refs and paths run in parallel: index i in both is the same attachment. One without a
        // content id still takes its place with empty texts, or later entries would shift.
        ASSERT_EQ(e.arrAttachmentRefs.size(), e.arrAttachmentPaths.size());
        EXPECT_EQ(e.arrAttachmentRefs[0].strContentId.ToUtf8(), "image001.png@01D2");
        EXPECT_EQ(e.arrAttachmentRefs[0].strContentLocation.ToUtf8(), "http://example.com/image001.png");
        EXPECT_TRUE(e.arrAttachmentRefs[1].strContentId.IsEmpty());
    }
}

TEST_F(MailPostTest, AnAttachmentIsNotLostToNamesAnEarlierPreviewLeft)
{
    // Every name of the usual six is taken already: the attachment still gets a file of its own.
    for (const char* taken : {"0a.txt", "1a.txt", "2a.txt", "unknown3.txt", "unknown4.txt", "unknown5.txt", "unknown6.txt"})
        std::ofstream(workDir / taken) << "old";
    recovery::AttachmentFiles files(workDir.string());
    // The number keeps rising across both name forms: 0a.txt to 2a.txt, then unknown3.txt and on,
    // until unknown7.txt is free.
    const auto written = files.Write(std::optional<std::string>("a.txt"), Bytes(std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->path, (workDir / "unknown7.txt").string());
    EXPECT_EQ(std::filesystem::file_size(workDir / "unknown7.txt"), 3u);
    EXPECT_EQ(std::filesystem::file_size(workDir / "0a.txt"), 3u); // "old", untouched

    // A folder that cannot take files ends the tries at once.
    recovery::AttachmentFiles nowhere((workDir / "missing").string());
    EXPECT_FALSE(nowhere.Write(std::optional<std::string>("a.txt"), Bytes(std::vector<uint8_t>{1})));
}

TEST_F(MailPostTest, AttachmentFileNamesLoseControlCharactersAndFolderParts)
{
    struct Case {
        const char* stored;
        const char* file;
    };
    // Control characters are dropped one by one, not as sequences: ESC and BEL go, but the "[31m"
    // that followed ESC stays. Of a path, the part after the last slash or backslash is kept.
    const Case cases[] = {
        {"plain.txt", "0plain.txt"},
        {"line\nbreak.txt", "1linebreak.txt"},
        {"\x1b[31mred\a.txt", "2[31mred.txt"},
        {"tab\there\x7f.txt", "3tabhere.txt"},
        {"../up/and\\away.txt", "4away.txt"},
    };
    // One object serves the whole table, which is why the expected names count from 0 to 4.
    recovery::AttachmentFiles files(workDir.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto written = files.Write(std::optional<std::string>(c.stored), Bytes(std::vector<uint8_t>{7}));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->path, (workDir / c.file).string());
    }
}

TEST_F(MailPostTest, AnAttachmentThatCannotBeWrittenWholeLeavesNoFileAndSaysWhy)
{
    // A file-size limit below the attachment: the write comes up short (EFBIG, the signal ignored).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; with the signal ignored, the write fails with EFBIG and
    // the code under test can react.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowering the soft limit alone lets the process raise it again afterwards. At 1024 bytes, the
    // 4096-byte attachment cannot be written whole.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Removes reasons left by earlier work, so the one checked below comes from this write.
    recovery::ClearFailureReasons();
    recovery::AttachmentFiles files(workDir.string());
    const auto written = files.Write(std::optional<std::string>("big.bin"), Bytes(std::vector<uint8_t>(4096, 1)));
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The handler returns after the limit is raised, so no write in between can end the process.
    // Both are restored before the checks, since they affect the whole test program.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_TRUE(std::filesystem::is_empty(workDir)) << "a file of the attachment was left";
    // The reason must still be that of the failed write, even though the partial file was removed
    // after it.
    EXPECT_EQ(recovery::LastFailureReason(), std::strerror(EFBIG));
    EXPECT_TRUE(recovery::IsTargetFailure(recovery::LastFailureReason()));
}

TEST(FailureReasons, OnlyAFailedTargetEndsASave)
{
    struct Case {
        std::string reason;
        bool target;
    };
    // Reasons are sorted by their text, and a prefix such as a file name does not hide the system
    // message. Texts come from strerror because they differ between systems. A full or failing
    // disk is the target's fault; a damaged item, an oversized value or a name already taken is
    // not.
    const Case cases[] = {
        {"cannot write at offset 4096: " + std::string(std::strerror(ENOSPC)), true},
        {std::string("x.eml: ") + std::strerror(EDQUOT), true},
        {std::strerror(EFBIG), true},
        {std::strerror(EIO), true},
        {std::strerror(EROFS), true},
        {"an earlier write failed (cannot grow the file); the store keeps what was saved before it", true},
        {"a value of 70000 bytes is larger than the format allows", false},
        {"the item cannot be read: a data tree block is damaged", false},
        {std::strerror(EEXIST), false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recovery::IsTargetFailure(c.reason), c.target) << c.reason;
}

TEST(FailureReasons, AGuardedStepKeepsWhatItThrew)
{
    recovery::ClearFailureReasons();
    std::string step;
    // The step name is stored before the step runs, so it is known when the step throws; the
    // exception is turned into a false result and its text is kept.
    EXPECT_FALSE(recovery::NotedStep(step, "saving the message", [] { throw std::runtime_error("disk gone"); }));
    EXPECT_EQ(step, "saving the message");
    // A later harmless failure does not take the step's reason away.
    EXPECT_FALSE(recovery::Guarded([] { throw 42; }));
    EXPECT_EQ(recovery::StepFailureReason(), "disk gone");
    EXPECT_EQ(recovery::FailureReasonText().ToUtf8(), "disk gone");
    // 42 is not a std::exception and has no text, so a fixed one is noted. The last reason changes
    // while the step's reason stays, and FailureReasonText prefers the step's.
    EXPECT_EQ(recovery::LastFailureReason(), "an unknown failure");
}

TEST_F(MailPostTest, OtherKindsStageTheirRecordAndCount)
{
    struct Case {
        ItemKind kind;
        // A pointer to the frame's counter lets one loop check them all. Distribution lists share
        // the contact counter.
        std::atomic<int32_t> CMainFrame::*counter;
    };
    const Case cases[] = {{ITEM_KIND_APPOINTMENT, &CMainFrame::m_nAppointmentCount},
                          {ITEM_KIND_CONTACT, &CMainFrame::m_nContactCount},
                          {ITEM_KIND_DISTLIST, &CMainFrame::m_nContactCount},
                          {ITEM_KIND_JOURNAL, &CMainFrame::m_nJournalCount},
                          {ITEM_KIND_NOTE, &CMainFrame::m_nNoteCount},
                          {ITEM_KIND_TASK, &CMainFrame::m_nTaskCount}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto item = FoundItem::Create();
        item->kind = c.kind;
        item->EnsureMessageCore().subject = SubjectRecord{0, 0, std::u16string(u"Title")};
        item->messageCore->body = u"Body";
        window.lines.clear();
        // Counters carry over between cases: the distribution list finds the contact counter
        // already raised, so the check is for one more than before.
        const int32_t before = frame.*c.counter;
        std::vector<int32_t> kindsSeen;
        // Reads the kind during each send, which shows that it was set before the first message
        // and not just by the end.
        window.onMessage = [&](UINT) { kindsSeen.push_back(frame.m_nCurrentItemKind); };
        normal.m_bLostAndFound = 1;
        switch (c.kind) {
        case ITEM_KIND_APPOINTMENT: normal.PostAppointmentItem(item.get()); break;
        case ITEM_KIND_CONTACT: normal.PostContactItem(item.get()); break;
        case ITEM_KIND_DISTLIST: normal.PostDistListItem(item.get()); break;
        case ITEM_KIND_JOURNAL: normal.PostJournalItem(item.get()); break;
        case ITEM_KIND_NOTE: normal.PostNoteItem(item.get()); break;
        default: normal.PostTaskItem(item.get()); break;
        }
        // The callback refers to kindsSeen, which dies with this pass of the loop, so it must be
        // removed first.
        window.onMessage = nullptr;
        // Unlike a mail, these kinds announce the recovered item before they post it.
        EXPECT_EQ(window.lines, (std::vector<std::string>{"recovered 0 Title", "other lf=1", "count"}));
        EXPECT_EQ(frame.*c.counter, before + 1);
        EXPECT_EQ(kindsSeen, std::vector<int32_t>(3, c.kind));
        EXPECT_EQ(frame.m_strStageTitle.ToUtf8(), "Title");
        // The body is staged in the note field for all six kinds, not just for notes.
        EXPECT_FALSE(frame.m_strStageNoteBody.IsEmpty());
    }
}

} // namespace
