// The mail exporter of the four engine variants through the real mail library: each format writes one
// file under the export's folder (nothing beside it, nothing left in the temporary folder), names are
// claimed and never replace a file or follow a link, a stop or a failure leaves no file, mails inside
// the mail go into its file, an mbox file gets the mail's own date and quoted "From " lines, and only
// the MSG and RTF files take the RTF body.
#include <QFile>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "MboxFile.h"
#include "RtfFixture.h"
#include "ScanEngine.h"
#include "TestTemp.h"
#include "TestTimes.h"

namespace {

namespace fs = std::filesystem;

using testsupport::kJul2009;
// The length is given because the text holds a NUL byte, at which a plain conversion from the
// literal would stop. The 22 bytes include the literal's closing NUL.
const std::string kAttachmentBytes = std::string("PK\x03\x04 attached\0\xff bytes", 22);

std::u16string U(const char* s) { return QString::fromUtf8(s).toStdU16String(); }

// The default body has a line that begins with "From ", so an mbox export has something to quote.
// The flag status is not 0, so a test can see whether the exporter changed the item itself or just
// its output.
std::unique_ptr<FoundItem> Mail(const char* subject, const char* body = "Body text\r\nFrom here on\r\n")
{
    auto item = FoundItem::Create();
    item->kind = ITEM_KIND_MAIL;
    item->messageClass = u"IPM.Note";
    MessageCore& core = item->EnsureMessageCore();
    core.subject = SubjectRecord{0, 0, U(subject)};
    core.body = U(body);
    core.clientSubmitTime = kJul2009;
    core.sentRepresentingName = U("Ann Sender");
    core.sentRepresentingEmailAddress = U("ann@example.com");
    core.displayTo = U("Bob Receiver");
    core.flagStatus = 3;
    return item;
}

// The size is set together with the data so that the two agree. Empty bytes still add an entry,
// with a data vector of length 0.
void AddFile(FoundItem& item, const char* name, const std::string& bytes)
{
    AttachmentEntry& a = item.attachments.emplace_back();
    a.longFileName = U(name);
    a.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
    a.dataSize = static_cast<uint32_t>(bytes.size());
}

// A file that cannot be opened reads as empty, and a search for text that must be absent would
// then pass. The tests that make such a search therefore first assert that the export succeeded.
std::string ReadAll(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The order of a directory iterator is unspecified, so the names are sorted to compare with a
// fixed list. Directories and links are listed too.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One engine with its own frame, working in a fresh scratch directory. The export folder and the
// temporary folder lie side by side, so a test can check each for files left behind. The save
// format, naming convention, stop request and mbox descriptor are set on the frame, and the engine
// reaches them through its session pointer.
template <class Engine>
class Exporter {
public:
    Exporter()
    {
        RegisterMapiProviders();
        // The replacement answers 1 at once, so a message from the engine cannot open a dialog and
        // hold up the test.
        frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        engine.m_pSession = &frame;
        fs::create_directory(root);
        fs::create_directory(temp);
        engine.m_szOutputRoot = temp.string() + "/";
        // The export's root and its current folder start out the same. A test can move the current
        // folder alone to get a target outside the root.
        engine.m_strExportRoot = root.string() + "/";
        engine.m_strExportDir = root.string() + "/";
        // Convention 1 names a file by its subject alone, so most tests can foretell the name; a
        // test for another convention sets it after construction.
        frame.m_nNamingConvention = 1;
    }
    // The format given here replaces whatever the test set on the frame before. A test that needs
    // its own value to last until the export calls the engine directly.
    bool Export(FoundItem& item, int32_t format)
    {
        frame.m_nSaveFormat = format;
        return engine.ExportMailItem(&item);
    }

    // Members are built in this order: the two paths need the scratch directory, and the
    // constructor's body then connects engine and frame. Destruction runs backwards, so the
    // scratch directory goes last, after the engine and the frame.
    testsupport::ScratchDir scratch;
    fs::path root = scratch.Path() / "recovered";
    fs::path temp = scratch.Path() / "temp";
    CMainFrame frame{&ItemOutputs::Instance()};
    Engine engine{&ItemOutputs::Instance()};
};

TEST(MailExport, EachFormatWritesOneFileOfItsKindAndNothingElse)
{
    // An empty start means the first bytes are not compared. The attachment's raw bytes are looked
    // for only in the MSG files; an EML file, for example, holds them as base64.
    const struct {
        int32_t format;
        const char* name;
        std::string start; // the file's first bytes
        bool attachmentBytesInside;
    } cases[] = {
        {1, "Quarterly reportQ1.msg", "\xD0\xCF\x11\xE0", true},
        {2, "Quarterly reportQ1.eml", "", false},
        {3, "Quarterly reportQ1.rtf", "{\\rtf", false},
        {4, "Quarterly reportQ1.html", "", false},
        {5, "Quarterly reportQ1.pdf", "%PDF-", false},
        {7, "Quarterly reportQ1.msg", "\xD0\xCF\x11\xE0", true},
        {11, "Quarterly reportQ1.pdf", "%PDF-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Exporter<ScanEngineUnicode> x;
        // The colon, the slash and the question mark are dropped from the name, which leaves
        // "Quarterly reportQ1".
        auto item = Mail("Quarterly: report/Q1?");
        AddFile(*item, "data.bin", kAttachmentBytes);
        ASSERT_TRUE(x.Export(*item, c.format));
        ASSERT_EQ(Names(x.root), std::vector<std::string>{c.name});
        EXPECT_TRUE(Names(x.temp).empty()); // no item file, no attachment file stays
        const std::string bytes = ReadAll(x.root / c.name);
        EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
        if (c.attachmentBytesInside) {
            // The search compares the string's full length, so the NUL inside the attachment does
            // not end it early.
            EXPECT_NE(bytes.find(kAttachmentBytes), std::string::npos);
        }
        // The source keeps its own flag status; only the file has 0.
        EXPECT_EQ(item->messageCore->flagStatus, 3);
        // The results are counted only for formats from 7 up; 1 to 5 write the same kinds of file
        // and leave the counter at 0.
        EXPECT_EQ(x.engine.m_writeResults.nWritten, c.format >= 7 ? 1 : 0);
    }
}

TEST(MailExport, EmlKeepsTheAttachmentAndTheMailInside)
{
    Exporter<ScanEngineUnicode> x;
    auto inner = Mail("Inner mail", "Inner body");
    AddFile(*inner, "inner.txt", "inner attachment");
    // The format is set here because the inner mail is held before Export is called, and Export
    // sets the format only then.
    x.frame.m_nSaveFormat = 2;
    // The inner mail comes first: it is held at level 1 and goes into the next mail exported,
    // which is the outer one.
    x.engine.HoldEmbeddedItem(inner.get(), 1);
    auto outer = Mail("Outer mail");
    AddFile(*outer, "data.bin", kAttachmentBytes);
    outer->attachments.emplace_back().isObject = true; // where the inner mail sat
    ASSERT_TRUE(x.Export(*outer, 2));
    const std::string eml = ReadAll(x.root / "Outer mail.eml");
    EXPECT_NE(eml.find("message/rfc822"), std::string::npos);
    EXPECT_NE(eml.find("Inner mail"), std::string::npos);
    // Twenty base64 characters stand for the first 15 bytes. The piece is kept shorter than a MIME
    // line of 76 characters, so a line break inside the encoded data does not hide it.
    EXPECT_NE(eml.find(QByteArray::fromStdString(kAttachmentBytes).toBase64().toStdString().substr(0, 20)), std::string::npos);
    // The export uses up the held mail; one that stayed would be there for the mail after this
    // one.
    EXPECT_TRUE(x.engine.m_heldCopies.empty() || x.engine.m_heldCopies[1].empty());
}

TEST(MailExport, AMailFoundWhileAnotherItemWasReadStaysOutOfTheFile)
{
    Exporter<ScanEngineUnicode> x;
    // The two nodes are never filled. Their addresses are enough to show that the inner mail was
    // held while one item was read and the outer mail is exported under another.
    NodeEntry skipped, exported;
    auto inner = Mail("Inner of a skipped item", "Inner body");
    x.frame.m_nSaveFormat = 8;
    x.engine.m_pNodeBeingRead = &skipped; // read, but not a mail the walk exports
    x.engine.HoldEmbeddedItem(inner.get(), 1);
    x.engine.m_pNodeBeingRead = &exported;
    auto outer = Mail("Next mail");
    ASSERT_TRUE(x.Export(*outer, 8));
    EXPECT_EQ(ReadAll(x.root / "Next mail.eml").find("Inner of a skipped item"), std::string::npos);
    // The inner mail is not lost silently: it is dropped from the output and counted as orphaned.
    EXPECT_EQ(x.engine.m_writeResults.nOrphaned, 1);
}

TEST(MailExport, TakenNamesGetTheNextNumberAndLinksAreNotFollowed)
{
    Exporter<ScanEngineUnicode> x;
    auto item = Mail("Report");
    {
        std::ofstream(x.root / "Report.eml") << "mine";
    }
    const fs::path outside = x.scratch.Path() / "outside.txt";
    std::ofstream(outside) << "keep";
    // Number 0 is taken by a link to a file outside the root, so the export has to pass it by and
    // use "Report1.eml".
    fs::create_symlink(outside, x.root / "Report0.eml");
    ASSERT_TRUE(x.Export(*item, 2));
    EXPECT_EQ(ReadAll(x.root / "Report.eml"), "mine");
    EXPECT_EQ(ReadAll(outside), "keep");
    EXPECT_TRUE(fs::exists(x.root / "Report1.eml"));
}

TEST(MailExport, AStopOrAFailureLeavesNoFile)
{
    // Each case changes one thing in a setup that would otherwise write "Report.eml" in format 8.
    const struct {
        const char* name;
        std::function<void(Exporter<ScanEngineUnicode>&)> arrange;
    } cases[] = {
        {"stopped before", [](auto& x) { x.frame.m_bStopRequested = 1; }},
        {"folder outside the export", [](auto& x) { x.engine.m_strExportDir = x.scratch.Path().string() + "/"; }},
        {"export folder is a file",
         [](auto& x) {
             // The folder has to go before a file can take its name. From here on the root is no
             // directory, which is why the check below asks before listing it.
             fs::remove_all(x.root);
             std::ofstream(x.root) << "a file";
             x.engine.m_strExportDir = x.root.string() + "/";
         }},
        {"no format", [](auto& x) { x.frame.m_nSaveFormat = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exporter<ScanEngineUnicode> x;
        auto item = Mail("Report");
        AddFile(*item, "data.bin", kAttachmentBytes);
        x.frame.m_nSaveFormat = 8;
        c.arrange(x);
        // The engine is called directly because the helper would set the format again and undo the
        // case that sets it to 0.
        EXPECT_FALSE(x.engine.ExportMailItem(item.get()));
        if (fs::is_directory(x.root)) {
            EXPECT_TRUE(Names(x.root).empty());
        }
        // The item has an attachment, so this also shows that no attachment file is left in the
        // temporary folder after a failure.
        EXPECT_TRUE(Names(x.temp).empty());
        // Failures follow the same rule as written mails: they are counted for formats from 7 up,
        // so the case with format 0 leaves the counter at 0.
        EXPECT_EQ(x.engine.m_writeResults.nFailed, x.frame.m_nSaveFormat >= 7 ? 1 : 0);
        // This is where the case with the moved folder would have put its file, outside the root.
        EXPECT_EQ(fs::exists(x.scratch.Path() / "Report.eml"), false);
    }
}

TEST(MailExport, MboxAppendsWithTheMailsDateAndQuotesFromLines)
{
    Exporter<ScanEngineUnicode> x;
    const fs::path mbox = x.root / "Inbox";
    // The test opens the mbox file and hands the descriptor to the frame; the engine appends to
    // it, and both mails go into this one file.
    x.frame.m_nMboxFile = exportfiles::OpenMboxFile(mbox.string());
    ASSERT_GE(x.frame.m_nMboxFile, 0);
    auto first = Mail("One");
    auto second = Mail("Two");
    ASSERT_TRUE(x.Export(*first, 13));
    ASSERT_TRUE(x.Export(*second, 13));
    // Closing also sets the frame's descriptor to -1, and the export of the third mail below
    // relies on that.
    exportfiles::CloseMboxFile(x.frame.m_nMboxFile);
    const std::string text = ReadAll(mbox);
    // A search from the end that may start only at position 0 is a test for the prefix, so the
    // file must open with this line. The date is the mail's submit time and not the time of the
    // export.
    EXPECT_EQ(text.rfind("From - Wed Jul 08 10:46:40 2009\r\n", 0), 0u) << text.substr(0, 60);
    EXPECT_NE(text.find(">From here on"), std::string::npos);
    EXPECT_EQ(x.engine.m_writeResults.nWritten, 2);
    EXPECT_EQ(Names(x.root), std::vector<std::string>{"Inbox"}); // no EML beside it
    EXPECT_TRUE(Names(x.temp).empty());
    // Without an open mbox file nothing is appended and the mail counts as failed.
    auto third = Mail("Three");
    EXPECT_FALSE(x.Export(*third, 13));
    EXPECT_EQ(x.engine.m_writeResults.nFailed, 1);
}

// Unlike a store, a file shows text: the plain body goes in beside an HTML body.
TEST(MailExport, ThePlainBodyGoesBesideAnHtmlBody)
{
    Exporter<ScanEngineUnicode> x;
    auto item = Mail("Both", "Plain words");
    const std::string html = "<p>Marked words</p>";
    // The item now has both bodies, each with its own words, so each search below can be met by
    // one of them only.
    item->messageCore->htmlBody = MakeHtmlBody(std::span(reinterpret_cast<const uint8_t*>(html.data()), html.size()));
    ASSERT_TRUE(x.Export(*item, 2));
    const std::vector<std::string> names = Names(x.root);
    ASSERT_EQ(names.size(), 1u);
    const std::string eml = ReadAll(x.root / names[0]);
    EXPECT_NE(eml.find("Plain words"), std::string::npos) << eml;
    EXPECT_NE(eml.find("Marked words"), std::string::npos) << eml;
}

// The RTF body goes only into the files that keep it (the MSG file's compressed RTF stream, the RTF
// file's document); the others show the plain body.
TEST(MailExport, TheRtfBodyGoesOnlyIntoTheFilesThatKeepIt)
{
    // For the MSG formats the test looks for the signature of compressed RTF, since the words need
    // not be readable in that stream. A null in the last column means that nothing has to be
    // absent.
    const struct {
        int32_t format;
        const char* shown;  // text the file holds
        const char* absent; // text it must not hold
    } cases[] = {
        {7, "LZFu", nullptr}, {1, "LZFu", nullptr}, {9, "Rich words", nullptr},
        {8, "Plain words", "Rich words"}, {10, "Plain words", "Rich words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Exporter<ScanEngineUnicode> x;
        auto item = Mail("Styled", "Plain words");
        item->messageCore->compressedRtf = rtffixture::StoredRtf("{\\rtf1\\ansi\\deff0 Rich words in a longer document}");
        // The size is a field of its own and is taken from the stored bytes, so the two agree.
        item->messageCore->compressedRtfSize = static_cast<int32_t>(item->messageCore->compressedRtf->size());
        ASSERT_TRUE(x.Export(*item, c.format));
        // The file's name differs with the format, so it is read from the folder, which must hold
        // exactly one file.
        const std::vector<std::string> names = Names(x.root);
        ASSERT_EQ(names.size(), 1u);
        const std::string bytes = ReadAll(x.root / names[0]);
        EXPECT_NE(bytes.find(c.shown), std::string::npos);
        if (c.absent) {
            EXPECT_EQ(bytes.find(c.absent), std::string::npos) << bytes;
        }
    }
}

TEST(MailExport, VariantsNameAndFillByTheirTraits)
{
    {
        Exporter<AdvanceScanEngineAnsi> x;
        // This item has a kind but no message core, so its subject is absent rather than empty.
        // That gives the name with the leading blank, which also sorts before "Short.msg".
        auto none = FoundItem::Create();
        none->kind = ITEM_KIND_MAIL;
        ASSERT_TRUE(x.Export(*none, 1));
        auto empty = Mail("Short");
        AddFile(*empty, "empty.bin", "");       // no data: left out by the Advance Scan
        AddFile(*empty, "small.bin", "123456789"); // 9 bytes are kept whole
        ASSERT_TRUE(x.Export(*empty, 1));
        EXPECT_EQ(Names(x.root), (std::vector<std::string>{" Unknown.msg", "Short.msg"}));
        EXPECT_NE(ReadAll(x.root / "Short.msg").find("123456789"), std::string::npos);
    }
    {
        Exporter<ScanEngineAnsi> x;
        x.frame.m_nNamingConvention = 3; // From + Subject + Date(YYYY-MM-DD)
        auto item = Mail("Plan");
        ASSERT_TRUE(x.Export(*item, 2));
        // Sender, subject and date are joined without separators. The date is the mail's submit
        // time, written year first, as convention 3 does.
        EXPECT_EQ(Names(x.root), std::vector<std::string>{"Ann SenderPlan2009-07-08.eml"});
    }
}

} // namespace
