#include "RtfRender.h"

#include <QColor>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTextTable>
#include <QTextTableFormat>

#include <algorithm>

#include "RtfDocument.h"

namespace kit {
namespace {

// Twips are 1/20 point; the document lays out in pixels of 96 per inch.
qreal TwipsToPixels(int32_t twips)
{
    return twips / 15.0;
}

QTextCharFormat ToCharFormat(const rtf::Document& doc, const rtf::CharFormat& f)
{
    QTextCharFormat out;
    const rtf::Font* font = doc.FindFont(f.font >= 0 ? f.font : doc.defaultFont);
    if (font && !font->name.empty())
        out.setFontFamilies(QStringList{QString::fromStdU16String(font->name)});
    if (font) {
        switch (font->family) {
        case rtf::FontFamily::Roman: out.setFontStyleHint(QFont::Serif); break;
        case rtf::FontFamily::Swiss: out.setFontStyleHint(QFont::SansSerif); break;
        case rtf::FontFamily::Modern: out.setFontStyleHint(QFont::TypeWriter); break;
        case rtf::FontFamily::Script: out.setFontStyleHint(QFont::Cursive); break;
        case rtf::FontFamily::Decor: out.setFontStyleHint(QFont::Decorative); break;
        default: break;
        }
    }
    out.setFontPointSize(f.halfPoints / 2.0);
    out.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    out.setFontItalic(f.italic);
    out.setFontUnderline(f.underline);
    out.setFontStrikeOut(f.strike);
    if (f.script == rtf::Script::Super)
        out.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (f.script == rtf::Script::Sub)
        out.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (f.color != rtf::kAutoColor)
        out.setForeground(QColor(QRgb(f.color)));
    if (f.background != rtf::kAutoColor)
        out.setBackground(QColor(QRgb(f.background)));
    return out;
}

QTextBlockFormat ToBlockFormat(const rtf::ParaFormat& f)
{
    QTextBlockFormat out;
    switch (f.align) {
    case rtf::Align::Left: out.setAlignment(Qt::AlignLeft); break;
    case rtf::Align::Center: out.setAlignment(Qt::AlignHCenter); break;
    case rtf::Align::Right: out.setAlignment(Qt::AlignRight); break;
    case rtf::Align::Justify: out.setAlignment(Qt::AlignJustify); break;
    }
    out.setLayoutDirection(f.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    out.setLeftMargin(TwipsToPixels(std::max(0, f.leftIndent)));
    out.setRightMargin(TwipsToPixels(std::max(0, f.rightIndent)));
    out.setTextIndent(TwipsToPixels(f.firstIndent));
    // A hanging first line (a list item's number or bullet) tabs to the paragraph's own indent.
    if (f.firstIndent < 0)
        out.setTabPositions({QTextOption::Tab(TwipsToPixels(-f.firstIndent), QTextOption::LeftTab)});
    out.setTopMargin(TwipsToPixels(std::max(0, f.spaceBefore)));
    out.setBottomMargin(TwipsToPixels(std::max(0, f.spaceAfter)));
    return out;
}

// Writes the model into the document through one cursor; each paragraph becomes a block, each table a
// table whose cells hold their paragraphs.
class Writer {
public:
    Writer(const rtf::Document& doc, QTextDocument& target) : m_doc(doc), m_target(target), m_cursor(&target)
    {
        m_formats.reserve(doc.formats.size());
        for (const rtf::CharFormat& f : doc.formats)
            m_formats.push_back(ToCharFormat(doc, f));
    }

    void Write()
    {
        bool first = true;
        const auto& paragraphs = m_doc.paragraphs;
        for (size_t i = 0; i < paragraphs.size();) {
            const rtf::Paragraph& p = paragraphs[i];
            if (p.table < 0) {
                if (!first && !m_afterTable)
                    m_cursor.insertBlock(); // after a table the document already has a block
                m_afterTable = false;
                m_cursor.setBlockFormat(ToBlockFormat(p.format));
                WriteText(p.start, p.end);
                first = false;
                ++i;
                continue;
            }
            i = WriteTable(i);
            first = false;
        }
    }

private:
    size_t WriteTable(size_t firstParagraph)
    {
        const auto& paragraphs = m_doc.paragraphs;
        const int32_t index = paragraphs[firstParagraph].table;
        const rtf::Table& t = m_doc.tables[static_cast<size_t>(index)];
        QTextTableFormat format;
        format.setCellPadding(3);
        format.setCellSpacing(0);
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        if (t.cellRight.size() == t.columns) {
            QList<QTextLength> widths;
            int32_t left = 0;
            for (const int32_t right : t.cellRight) {
                widths.append(QTextLength(QTextLength::FixedLength, TwipsToPixels(std::max(right - left, 300))));
                left = right;
            }
            format.setColumnWidthConstraints(widths);
        }
        QTextTable* table = m_cursor.insertTable(static_cast<int>(std::max<uint32_t>(t.rows, 1)),
                                                 std::max<int>(t.columns, 1), format);
        std::vector<bool> cellStarted(static_cast<size_t>(table->rows()) * table->columns(), false);
        size_t i = firstParagraph;
        for (; i < paragraphs.size() && paragraphs[i].table == index; ++i) {
            const rtf::Paragraph& p = paragraphs[i];
            const int row = static_cast<int>(p.row);
            const int column = p.cell;
            if (row >= table->rows() || column >= table->columns())
                continue;
            QTextCursor cell = table->cellAt(row, column).lastCursorPosition();
            const size_t slot = static_cast<size_t>(row) * table->columns() + column;
            if (cellStarted[slot])
                cell.insertBlock();
            cellStarted[slot] = true;
            cell.setBlockFormat(ToBlockFormat(p.format));
            m_cursor = cell;
            WriteText(p.start, p.end);
        }
        m_cursor = m_target.rootFrame()->lastCursorPosition();
        m_afterTable = true;
        return i;
    }

    // The characters of [start, end) with their runs' formats; a line break inside a paragraph is a
    // line separator of the block.
    void WriteText(uint32_t start, uint32_t end)
    {
        auto run = std::upper_bound(m_doc.runs.begin(), m_doc.runs.end(), start,
                                    [](uint32_t position, const rtf::Run& r) { return position < r.end; });
        uint32_t at = start;
        while (at < end && run != m_doc.runs.end()) {
            const uint32_t stop = std::min(end, run->end);
            QString text = QString::fromUtf16(m_doc.text.data() + at, static_cast<qsizetype>(stop - at));
            text.replace(QChar(u'\n'), QChar(QChar::LineSeparator));
            m_cursor.insertText(text, m_formats[run->format]);
            at = stop;
            ++run;
        }
    }

    const rtf::Document& m_doc;
    QTextDocument& m_target;
    QTextCursor m_cursor;
    std::vector<QTextCharFormat> m_formats;
    bool m_afterTable = false;
};

// The text as a plain-text view shows it: CR LF and lone CR as line ends.
QString PlainLines(std::u16string_view text)
{
    QString out = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar(u'\r'), QChar(u'\n'));
    return out;
}

} // namespace

RtfRendered RenderRtf(std::span<const uint8_t> rtf, QTextDocument& document)
{
    const rtf::Document model = rtf::ReadRtf(rtf);
    RtfRendered result;
    document.clear();
    // The view loads nothing: the model holds no image, link or style sheet that could ask for it.
    if (model.origin == rtf::Origin::Text) {
        result.origin = RtfOrigin::Text;
        const QString text = PlainLines(model.encapsulatedText);
        document.setPlainText(text);
        result.text = text.toStdU16String();
        return result;
    }
    QTextOption option = document.defaultTextOption();
    option.setTabStopDistance(TwipsToPixels(model.defaultTab));
    document.setDefaultTextOption(option);
    Writer(model, document).Write();
    result.text = model.text;
    if (model.origin == rtf::Origin::Html) {
        result.origin = RtfOrigin::Html;
        result.html = model.html;
    }
    return result;
}

} // namespace kit
