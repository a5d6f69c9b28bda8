// The RTF view's document: formatting and tables arrive in the QTextDocument, wrapped bodies come
// back as they were, and nothing in the document links anywhere or asks for a resource.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <QVariant>

#include "rtf/RtfRender.h"

namespace {

kit::RtfRendered Render(std::string_view rtf, QTextDocument& document)
{
    return kit::RenderRtf(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()), document);
}

// A document that counts what it is asked to load.
class CountingDocument : public QTextDocument {
public:
    int loads = 0;

protected:
    QVariant loadResource(int, const QUrl&) override
    {
        ++loads;
        return {};
    }
};

TEST(RtfRender, FormattingAndTablesReachTheDocument)
{
    QTextDocument document;
    const auto result = Render(R"({\rtf1{\fonttbl{\f0\fswiss Arial;}{\f1\fmodern Courier New;}}{\colortbl;\red200\green0\blue0;})"
                               R"(\pard\qc{\b\cf1\fs32 Title}\par\pard plain {\f1 mono}\par)"
                               R"(\trowd\cellx1000\cellx2000\pard\intbl A\cell B\cell\row)"
                               R"(\trowd\cellx1000\cellx2000\pard\intbl C\cell D\cell\row\pard after\par})",
                               document);
    EXPECT_EQ(result.origin, kit::RtfOrigin::Rtf);
    EXPECT_EQ(QString::fromStdU16String(result.text), "Title\nplain mono\nA\tB\nC\tD\nafter\n");

    const QTextBlock title = document.begin();
    EXPECT_EQ(title.text(), "Title");
    EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const QTextCharFormat titleFormat = title.begin().fragment().charFormat();
    EXPECT_EQ(titleFormat.fontWeight(), QFont::Bold);
    EXPECT_EQ(titleFormat.foreground().color(), QColor(200, 0, 0));
    EXPECT_DOUBLE_EQ(titleFormat.fontPointSize(), 16.0);
    const QTextBlock second = title.next();
    EXPECT_EQ(second.text(), "plain mono");
    bool sawMono = false;
    for (auto it = second.begin(); !it.atEnd(); ++it)
        if (it.fragment().text() == "mono")
            sawMono = it.fragment().charFormat().fontFamilies().toStringList().contains("Courier New");
    EXPECT_TRUE(sawMono);

    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.movePosition(QTextCursor::NextBlock);
    QTextTable* table = cursor.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    const auto cellText = [&](int r, int c) {
        QTextCursor a = table->cellAt(r, c).firstCursorPosition();
        a.setPosition(table->cellAt(r, c).lastPosition(), QTextCursor::KeepAnchor);
        return a.selectedText();
    };
    EXPECT_EQ(cellText(0, 0), "A");
    EXPECT_EQ(cellText(0, 1), "B");
    EXPECT_EQ(cellText(1, 0), "C");
    EXPECT_EQ(cellText(1, 1), "D");
    EXPECT_TRUE(document.toPlainText().endsWith("after"));
}

TEST(RtfRender, WrappedBodiesComeBackAsTheyWere)
{
    QTextDocument html;
    const auto fromHtml = Render(R"({\rtf1\ansi\fromhtml1 {\fonttbl{\f0 Arial;}}{\*\htmltag <p>}Hi{\*\htmltag </p>}})", html);
    EXPECT_EQ(fromHtml.origin, kit::RtfOrigin::Html);
    EXPECT_EQ(fromHtml.html, "<p>Hi</p>");
    EXPECT_EQ(QString::fromStdU16String(fromHtml.text), "Hi");

    QTextDocument text;
    const auto fromText = Render(R"({\rtf1\ansi\fromtext {\fonttbl{\f0 Courier;}}one\par two\par})", text);
    EXPECT_EQ(fromText.origin, kit::RtfOrigin::Text);
    EXPECT_EQ(text.toPlainText(), "one\ntwo\n");
    EXPECT_EQ(QString::fromStdU16String(fromText.text), "one\ntwo\n");
}

TEST(RtfRender, NothingLinksOrLoads)
{
    CountingDocument document;
    Render(R"({\rtf1{\field{\*\fldinst HYPERLINK "http://127.0.0.1:1/x"}{\fldrslt link}})"
           R"({\field{\*\fldinst INCLUDEPICTURE "http://127.0.0.1:1/p.png" \\d}{\fldrslt pic}})"
           R"({\pict\pngblip 89504e470d0a1a0a}{\object\objlink{\*\objdata 01}{\result obj}}})",
           document);
    document.documentLayout()->documentSize(); // lays the document out
    EXPECT_EQ(document.toPlainText(), "linkpicobj");
    EXPECT_EQ(document.loads, 0);
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().isAnchor());
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
        }
}

} // namespace
