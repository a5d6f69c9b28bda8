// The PDF files of one process as poppler reads them back: the faces and glyphs learnt for one
// document serve the next without leaking into it, every document embeds just the faces it draws
// (each with the map that gives its text back), and the embedded glyphs put ink on the page.
#include <QProcess>

#include "PdfDocument.h"
#include "TestTemp.h"

namespace {

QString PopplerOutput(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The fonts pdffonts lists: name, whether embedded and whether it maps its glyphs to characters.
struct ListedFont {
    QString name;
    bool embedded = false;
    bool mapped = false;
};

std::vector<ListedFont> ListedFonts(const std::string& path)
{
    std::vector<ListedFont> fonts;
    const QStringList lines = PopplerOutput(QStringLiteral("pdffonts"), {QString::fromStdString(path)}).split(u'\n');
    for (qsizetype i = 2; i < lines.size(); ++i) { // after the heading and its rule
        const QStringList fields = lines[i].split(u' ', Qt::SkipEmptyParts);
        if (fields.size() >= 7) // name, type (two words), encoding, emb, sub, uni, object, generation
            fonts.push_back({fields[0], fields[fields.size() - 5] == u"yes", fields[fields.size() - 3] == u"yes"});
    }
    return fonts;
}

// How many pixels of the first page come out dark at 36 dots per inch.
int InkOf(const std::string& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("36"), QStringLiteral("-gray"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                         QString::fromStdString(path)});
    p.waitForFinished(30000);
    const QByteArray image = p.readAllStandardOutput(); // P5 width height 255, then the pixels
    const QList<QByteArray> header = image.left(64).split('\n');
    if (header.size() < 3)
        return -1;
    const QList<QByteArray> size = header[1].split(' ');
    const qsizetype pixels = size.value(0).toLongLong() * size.value(1).toLongLong();
    int dark = 0;
    for (char c : image.right(pixels))
        dark += static_cast<uint8_t>(c) < 128;
    return dark;
}

std::string SavedAs(const pdf::PdfDocument& document, const std::string& path)
{
    std::string error;
    EXPECT_TRUE(document.SaveToFile(path, error)) << error;
    return path;
}

pdf::PdfDocument DocumentOf(std::initializer_list<const char16_t*> lines, int font = 9)
{
    pdf::PdfDocument document;
    document.AddStandardFont(font);
    document.SetTextSize(13);
    double y = 730;
    for (const char16_t* line : lines) {
        document.DrawText(30, y, line);
        y -= 15;
    }
    return document;
}

TEST(PdfFiles, EachDocumentEmbedsTheFacesItDrawsAndReadsBackItsText)
{
    const struct {
        const char* name;
        pdf::PdfDocument document;
        std::vector<std::u16string> texts;
        size_t faces; // at least
        bool onlyThose;
        bool bold = false; // the first face's name says so
    } cases[] = {
        {"Latin in the plain face", DocumentOf({u"Plain Latin line", u"Sørensen, Ærø"}), {u"Plain Latin line", u"Sørensen, Ærø"}, 1, true},
        {"Cyrillic and Japanese fall back to faces of their own",
         DocumentOf({u"Привет 日本語のテキスト", u"Greek Καλημέρα"}),
         {u"Привет", u"日本語のテキスト", u"Καλημέρα"},
         2,
         false},
        {"Latin again: nothing of the fallback faces stays", DocumentOf({u"Zebra quiz jumps"}), {u"Zebra quiz jumps"}, 1, true},
        {"the bold face", DocumentOf({u"Bold words"}, 10), {u"Bold words"}, 1, true, true},
        {"the plain face after the bold one", DocumentOf({u"Plain words"}), {u"Plain words"}, 1, true},
    };
    testsupport::ScratchDir scratch;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = SavedAs(c.document, (scratch.Path() / ("d" + std::to_string(n++) + ".pdf")).string());
        // A glyph reads back as the lowest character that shares it, for some CJK ones a radical's.
        const QString text = PopplerOutput(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")})
                                 .normalized(QString::NormalizationForm_KC);
        for (const std::u16string& expected : c.texts)
            EXPECT_TRUE(text.contains(QString::fromStdU16String(expected))) << text.toStdString();
        const std::vector<ListedFont> fonts = ListedFonts(path);
        EXPECT_GE(fonts.size(), c.faces);
        if (c.onlyThose) {
            EXPECT_EQ(fonts.size(), c.faces);
        }
        if (!fonts.empty()) {
            EXPECT_EQ(fonts.front().name.contains(QStringLiteral("Bold"), Qt::CaseInsensitive), c.bold)
                << fonts.front().name.toStdString();
        }
        for (const ListedFont& font : fonts) {
            EXPECT_TRUE(font.embedded) << font.name.toStdString();
            EXPECT_TRUE(font.mapped) << font.name.toStdString();
        }
        EXPECT_GT(InkOf(path), 20);
    }
}

// Characters no installed face has (unassigned ones, and scripts without a face here) give no text;
// the rest of the line still does.
TEST(PdfFiles, CharactersNoFaceHasLeaveTheRestOfTheLine)
{
    testsupport::ScratchDir scratch;
    const std::string path =
        SavedAs(DocumentOf({u"before \u0378\uFFFF \u0939\u093F\u0928\u094D\u0926\u0940 after"}), (scratch.Path() / "m.pdf").string());
    const QString text = PopplerOutput(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("before"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("after"))) << text.toStdString();
}

} // namespace
