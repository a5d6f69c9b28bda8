#include "PdfDocument.h"

#include <algorithm>
#include <iterator>

#include "LowFile.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace pdf {

namespace {

constexpr double kRightMargin = 20;

// The standard fonts by number: Symbol 0; Courier 1 to 4, Times 5 to 8 and Helvetica 9 to 12, each
// plain, bold, italic and bold italic; Dingbats 13. The mail pages are drawn in 9, plain Helvetica.
struct StandardFace {
    const char* family;
    QFont::StyleHint hint;
    bool bold;
    bool italic;
};

constexpr StandardFace kStandardFaces[] = {
    {"Symbol", QFont::Serif, false, false},
    {"Courier", QFont::Monospace, false, false},
    {"Courier", QFont::Monospace, true, false},
    {"Courier", QFont::Monospace, false, true},
    {"Courier", QFont::Monospace, true, true},
    {"Times", QFont::Serif, false, false},
    {"Times", QFont::Serif, true, false},
    {"Times", QFont::Serif, false, true},
    {"Times", QFont::Serif, true, true},
    {"Helvetica", QFont::SansSerif, false, false},
    {"Helvetica", QFont::SansSerif, true, false},
    {"Helvetica", QFont::SansSerif, false, true},
    {"Helvetica", QFont::SansSerif, true, true},
    {"Dingbats", QFont::Serif, false, false},
};
static_assert(std::size(kStandardFaces) == kStandardFontCount);

QFont StandardFont(int number, double size)
{
    const StandardFace& face = kStandardFaces[static_cast<size_t>(std::clamp(number, 0, kStandardFontCount - 1))];
    QFont font;
    font.setFamily(QString::fromLatin1(face.family));
    font.setStyleHint(face.hint);
    font.setBold(face.bold);
    font.setItalic(face.italic);
    font.setPointSizeF(size > 0 ? size : 1);
    return font;
}

} // namespace

int PdfDocument::AddStandardFont(int number)
{
    if (number < 0 || number >= kStandardFontCount)
        return 0;
    m_font = number;
    return number + 1;
}

void PdfDocument::SetTextColor(double red, double green, double blue)
{
    auto part = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    m_rgb = part(red) << 16 | part(green) << 8 | part(blue);
}

void PdfDocument::NewPage()
{
    m_pages.emplace_back();
    m_selected = static_cast<int>(m_pages.size()) - 1;
}

bool PdfDocument::SelectPage(int page)
{
    if (page < 1 || page > PageCount())
        return false;
    m_selected = page - 1;
    return true;
}

void PdfDocument::DrawText(double x, double y, std::u16string_view text)
{
    m_pages[static_cast<size_t>(m_selected)].texts.push_back({x, y, m_font, m_size, m_rgb, std::u16string(text)});
}

void PdfDocument::DrawMultiLineText(double x, double y, std::u16string_view delimiter, std::u16string_view text)
{
    double line = y;
    while (!text.empty()) {
        const size_t cut = delimiter.empty() ? std::u16string_view::npos : text.find(delimiter);
        DrawText(x, line, text.substr(0, cut));
        if (cut == std::u16string_view::npos)
            break;
        text.remove_prefix(cut + delimiter.size());
        line -= LineHeight();
    }
}

int PdfDocument::AddImageFromFile(const std::string& path)
{
    QImage image(QString::fromStdString(path));
    if (image.isNull())
        return 0;
    m_images.push_back(std::move(image));
    return static_cast<int>(m_images.size());
}

bool PdfDocument::SelectImage(int id)
{
    if (id < 1 || id > static_cast<int>(m_images.size()))
        return false;
    m_selectedImage = id;
    return true;
}

void PdfDocument::DrawImage(double left, double top, double width, double height)
{
    if (m_selectedImage)
        m_pages[static_cast<size_t>(m_selected)].images.push_back({m_selectedImage, left, top, width, height});
}

bool PdfDocument::SaveToFile(const std::string& path, std::string& error) const
{
    QByteArray bytes;
    if (!Render(bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return lowio::WriteWholeFile(path, {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())},
                                 error) == 0;
}

bool PdfDocument::Render(QByteArray& out, std::string& error) const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = "PDF pages need the GUI application for their fonts";
        return false;
    }
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one unit is one point
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("Quorvan Taldrin Brevanto"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        error = "the PDF cannot be drawn";
        return false;
    }
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        const Page& page = m_pages[i];
        for (const ImageRun& run : page.images)
            painter.drawImage(QRectF(run.left, kPageHeight - run.top, run.width, run.height),
                              m_images[static_cast<size_t>(run.image - 1)]);
        for (const TextRun& run : page.texts) {
            const QFont font = StandardFont(run.font, run.size);
            const QString text = QString::fromStdU16String(run.text);
            painter.setFont(font);
            painter.setPen(QColor::fromRgb(run.rgb));
            // A line wider than the page is narrowed to fit, so no text falls off its edge.
            const double room = kPageWidth - kRightMargin - run.x;
            const double width = QFontMetricsF(font, &writer).horizontalAdvance(text);
            painter.save();
            painter.translate(run.x, kPageHeight - run.y);
            if (room > 0 && width > room)
                painter.scale(room / width, 1);
            painter.drawText(QPointF(0, 0), text);
            painter.restore();
        }
    }
    if (!painter.end()) {
        error = "the PDF cannot be drawn";
        return false;
    }
    return true;
}

} // namespace pdf
