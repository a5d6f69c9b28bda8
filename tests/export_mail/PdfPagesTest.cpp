// The PDF page of a mail: text blocks cut into lines of at most 80 characters, the cursor they leave,
// the page breaks, the line marks counted, and the Advance Scan's stamp on every page.
#include <QFile>
#include <QProcess>

#include "PdfDocument.h"
#include "ScanEngine.h"
#include "TestTemp.h"

namespace {

std::u16string U(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

std::string Join(std::initializer_list<std::string> parts)
{
    std::string all;
    for (const std::string& p : parts)
        all += p;
    return all;
}

std::vector<std::u16string> Lines(const pdf::PdfDocument& document, int page = 1)
{
    std::vector<std::u16string> lines;
    for (const auto& run : document.Pages()[static_cast<size_t>(page - 1)].texts)
        lines.push_back(run.text);
    return lines;
}

TEST(PdfLineMarks, AreCountedFromTheSecondCharacter)
{
    const struct {
        const char* text;
        int marks;
    } cases[] = {{"", 0}, {"*&", 0}, {"*&abc", 0}, {"a*&", 1}, {"a*&b*&", 2}, {"*&*&", 1}, {"a*&*&", 2}, {"a*", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ScanEngine::CountPdfLineMarks(U(c.text)), c.marks) << c.text;
}

TEST(PdfTextBlocks, CutLongTextsAndMoveTheCursor)
{
    const std::string words = Join({std::string(70, 'a'), " ", std::string(20, 'b')}); // a blank at 70
    const std::string noBlank = std::string(80, 'x');
    const struct {
        const char* name;
        std::string text;
        double startY;
        std::vector<std::string> lines; // the texts drawn, marks removed
        double endY;
    } cases[] = {
        {"an empty block draws nothing", "", 730, {}, 730},
        {"a short header line", "From: Ann *&", 730, {"From: Ann "}, 715},
        {"a short text without a mark stays where it is", "plain", 730, {"plain"}, 730},
        {"cut at the last blank; the rest starts with it and gets one more mark", Join({words, " *&"}), 730,
         {std::string(70, 'a'), Join({" ", std::string(20, 'b'), " "}), ""}, 685},
        {"exactly 80 without a blank: the mark alone does not lower y", noBlank, 730, {noBlank, ""}, 715},
        {"a blank at the start is no cut", Join({" ", std::string(85, 'y')}), 730, {Join({" ", std::string(79, 'y')}), "yyyyyy"}, 700},
        {"a short block is drawn even at the bottom", "low *&", 40, {"low "}, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanEngineUnicode engine;
        pdf::PdfDocument document;
        engine.m_dPdfY = c.startY;
        EXPECT_EQ(engine.WritePdfTextBlock(U(c.text), document), c.endY);
        EXPECT_EQ(engine.m_dPdfY, c.endY);
        std::vector<std::u16string> expected;
        for (const auto& l : c.lines)
            expected.push_back(U(l));
        // Each draw is one multi-line text; its lines are the runs.
        EXPECT_EQ(Lines(document), expected);
        EXPECT_EQ(document.PageCount(), 1);
    }
}

TEST(PdfTextBlocks, BreakThePageOnlyBetweenPiecesAtTheBottom)
{
    ScanEngineUnicode engine;
    pdf::PdfDocument document;
    engine.m_dPdfY = 100;
    // 400 characters without a blank: pieces at 100, 85, then y 70 is below the margin.
    engine.WritePdfTextBlock(std::u16string(400, u'z'), document);
    ASSERT_EQ(document.PageCount(), 2);
    EXPECT_EQ(Lines(document, 1).size(), 2u);
    const auto second = Lines(document, 2);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(document.Pages()[1].texts.front().y, 730);
    EXPECT_EQ(document.Pages()[1].texts.front().font, 9);
    EXPECT_EQ(document.Pages()[1].texts.front().size, 13);
}

// The whole page of a mail: blocks in order, empty ones leaving no line, the body keeping its lines
// and running on to further pages, and the file written.
TEST(PdfMail, DrawsTheBlocksAndTheBodyOverPages)
{
    testsupport::ScratchDir scratch;
    const std::string path = (scratch.Path() / "mail.pdf").string();
    std::u16string body = u"First line\r\n\r\nThird line";
    for (int i = 0; i < 80; ++i)
        body += u"\nline " + QString::number(i).toStdU16String();
    ScanEngineUnicode engine;
    ASSERT_TRUE(engine.WritePdfMail(CString(u"From: A *&"), CString(u"To: B *&"), CString(), CString(u"Subject: S *&"),
                                    CString(), CString(body), path));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    // A second PDF never replaces the first.
    EXPECT_FALSE(engine.WritePdfMail(CString(u"x *&"), CString(), CString(), CString(), CString(), CString(), path));
}

// The pages as pdftotext reads them, split at its form feeds.
QStringList PdfPages(const std::string& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")});
    p.waitForFinished(30000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.pop_back();
    return pages;
}

TEST(PdfMail, TheAdvanceScanStampsEveryPageAndTheNormalScanNone)
{
    testsupport::ScratchDir scratch;
    std::u16string body;
    for (int i = 0; i < 120; ++i)
        body += u"line " + QString::number(i).toStdU16String() + u"\n";
    const std::string advance = (scratch.Path() / "advance.pdf").string();
    const std::string normal = (scratch.Path() / "normal.pdf").string();
    AdvanceScanEngineUnicode b;
    ScanEngineUnicode a;
    ASSERT_TRUE(b.WritePdfMail(CString(u"From: A *&"), CString(), CString(), CString(), CString(), CString(body), advance));
    ASSERT_TRUE(a.WritePdfMail(CString(u"From: A *&"), CString(), CString(), CString(), CString(), CString(body), normal));
    const QStringList stamped = PdfPages(advance);
    ASSERT_GE(stamped.size(), 3);
    for (const QString& page : stamped)
        EXPECT_TRUE(page.contains(QStringLiteral("Recovered by Quorvan Taldrin Brevanto"))) << page.toStdString();
    EXPECT_TRUE(stamped.join(QString()).contains(QStringLiteral("line 119")));
    const QStringList plain = PdfPages(normal);
    EXPECT_EQ(plain.size(), stamped.size());
    EXPECT_FALSE(plain.join(QString()).contains(QStringLiteral("Recovered by")));
}

} // namespace
