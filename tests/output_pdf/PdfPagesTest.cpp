// The PDF page of a mail: text blocks cut into lines of at most 80 characters, the cursor they leave,
// the page breaks, the line marks counted, and the Advance Scan's stamp on every page.
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include "ItemOutputs.h"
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
        ScanEngineUnicode engine{&ItemOutputs::Instance()};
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
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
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
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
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

// A line of a PDF as poppler lays it out: its page, the top of its box in points from the top of the
// page, and the face, size and colour it is drawn in.
struct DrawnLine {
    int page = 0;
    int top = 0;
    int left = 0;
    QString text; // blanks simplified
    QString family;
    int size = 0;
    QString color;
    bool bold = false;
    bool italic = false;
};

std::vector<DrawnLine> DrawnLines(const std::string& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftohtml"), {QStringLiteral("-xml"), QStringLiteral("-i"), QStringLiteral("-stdout"),
                                          QStringLiteral("-zoom"), QStringLiteral("1"), QString::fromStdString(path)});
    p.waitForFinished(30000);
    struct Face {
        QString family, color;
        int size = 0;
    };
    std::map<QString, Face> faces;
    std::vector<DrawnLine> lines;
    int page = 0;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        auto value = [&](const char* name) { return attributes.value(QLatin1StringView(name)); };
        if (xml.name() == u"page") {
            page = value("number").toInt();
        } else if (xml.name() == u"fontspec") {
            faces[value("id").toString()] = {value("family").toString(), value("color").toString(), value("size").toInt()};
        } else if (xml.name() == u"text") {
            DrawnLine line;
            line.page = page;
            line.top = value("top").toInt();
            line.left = value("left").toInt();
            const Face& face = faces[value("font").toString()];
            line.family = face.family;
            line.size = face.size;
            line.color = face.color;
            // Bold and italic faces are marked by elements around the text.
            while (!(xml.isEndElement() && xml.name() == u"text") && !xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    line.bold = line.bold || xml.name() == u"b";
                    line.italic = line.italic || xml.name() == u"i";
                } else if (xml.isCharacters()) {
                    line.text += xml.text();
                }
            }
            line.text = line.text.simplified();
            if (!line.text.isEmpty())
                lines.push_back(line);
        }
    }
    return lines;
}

// The page of a mail as a reader sees it: every block in one plain face at 13 points in black, each
// line 15 points below the one before, no line for empty blocks, the body right under the headers,
// an empty line only after a cut header line, and long body lines wrapped without one.
TEST(PdfMail, DrawsEachLineInThePlainFaceWhereItBelongs)
{
    const std::string subject80 =
        Join({"Subject: ", std::string(40, 's'), " ", std::string(30, 't'), " *&"}); // cut at the last blank
    const std::string wrapped = Join({std::string(60, 'w'), " ", std::string(39, 'v')}); // 100 characters
    const std::string full79 = std::string(79, 'n');
    const std::string words78 = Join({std::string(40, 'p'), " ", std::string(37, 'q')});
    struct Line {
        int page;
        double y;
        std::string text;
    };
    const struct {
        const char* name;
        std::string from, to, cc, subject, attachments, body;
        std::vector<Line> lines;
    } cases[] = {
        {"no line for an empty Cc or attachment block; the body right under the subject", "From: Ann *&", "To: Bob *&",
         "", "Subject: Hi *&", "", "Hello\r\n\r\nBye",
         {{1, 730, "From: Ann"}, {1, 715, "To: Bob"}, {1, 700, "Subject: Hi"}, {1, 685, "Hello"}, {1, 655, "Bye"}}},
        {"Cc and attachment lines in their places", "From: Ann *&", "To: Bob *&", "Cc: Cy *&", "Subject: Hi *&",
         "Attachment : a.txt b.pdf  *&", "Body",
         {{1, 730, "From: Ann"},
          {1, 715, "To: Bob"},
          {1, 700, "Cc: Cy"},
          {1, 685, "Subject: Hi"},
          {1, 670, "Attachment : a.txt b.pdf"},
          {1, 655, "Body"}}},
        {"a cut header line is followed by one empty line", "From: Ann *&", "", "", subject80, "", "Body",
         {{1, 730, "From: Ann"},
          {1, 715, Join({"Subject: ", std::string(40, 's')})},
          {1, 700, std::string(30, 't')},
          {1, 670, "Body"}}},
        {"long body lines wrap without an empty line; lines of 78 and 79 characters stay whole", "From: Ann *&", "",
         "", "", "", Join({wrapped, "\n", full79, "\n", words78, "\nend"}),
         {{1, 730, "From: Ann"},
          {1, 715, std::string(60, 'w')},
          {1, 700, std::string(39, 'v')},
          {1, 685, full79},
          {1, 670, words78},
          {1, 655, "end"}}},
    };
    testsupport::ScratchDir scratch;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (scratch.Path() / ("mail" + std::to_string(n++) + ".pdf")).string();
        ScanEngineUnicode engine{&ItemOutputs::Instance()};
        ASSERT_TRUE(engine.WritePdfMail(CString(U(c.from)), CString(U(c.to)), CString(U(c.cc)), CString(U(c.subject)),
                                        CString(U(c.attachments)), CString(U(c.body)), path));
        const std::vector<DrawnLine> drawn = DrawnLines(path);
        ASSERT_EQ(drawn.size(), c.lines.size());
        // The first line stands on its baseline 730 points up: its box starts one ascent of the face
        // above it. Helvetica is whatever face fontconfig gives for it, so the ascent is only known to
        // lie between half and one and a quarter of the 13-point size.
        EXPECT_GE(drawn[0].top, 792 - 730 - 13 * 1.25);
        EXPECT_LE(drawn[0].top, 792 - 730 - 13 * 0.5);
        for (size_t i = 0; i < drawn.size(); ++i) {
            const DrawnLine& line = drawn[i];
            SCOPED_TRACE(line.text.toStdString());
            EXPECT_EQ(line.text.toStdString(), c.lines[i].text);
            EXPECT_EQ(line.page, c.lines[i].page);
            EXPECT_NEAR(line.top - drawn[0].top, 730 - c.lines[i].y, 1);
            EXPECT_EQ(line.left, 30);
            EXPECT_FALSE(line.bold);
            EXPECT_FALSE(line.italic);
            EXPECT_FALSE(line.family.contains(QStringLiteral("Bold"), Qt::CaseInsensitive)) << line.family.toStdString();
            EXPECT_EQ(line.family, drawn[0].family);
            EXPECT_EQ(line.size, 13);
            EXPECT_EQ(line.color, QStringLiteral("#000000"));
        }
    }
}

TEST(PdfMail, TheAdvanceScanStampsEveryPageAndTheNormalScanNone)
{
    testsupport::ScratchDir scratch;
    std::u16string body;
    for (int i = 0; i < 120; ++i)
        body += u"line " + QString::number(i).toStdU16String() + u"\n";
    const std::string advance = (scratch.Path() / "advance.pdf").string();
    const std::string normal = (scratch.Path() / "normal.pdf").string();
    AdvanceScanEngineUnicode b{&ItemOutputs::Instance()};
    ScanEngineUnicode a{&ItemOutputs::Instance()};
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
