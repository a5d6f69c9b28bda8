/*
 * Collects the content of a PDF in memory and turns it into bytes only on request. Font, colour,
 * page and image selections are kept as current state, and each draw call copies what it needs of
 * them into the selected page's list, so a later change leaves earlier content as it was. A page
 * must therefore be selected before anything is drawn. Render hands the pages and images to
 * WritePdf, and SaveToFile writes that result to disk.
 */
#include "PdfDocument.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "LowFile.h"
#include "PdfFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>

namespace pdf {

namespace {

// The image in the file `path`, read once for all the documents that show it (a logo on every mail)
// while the file stays as it was; a null image when the file is not one.
QImage ReadImage(const std::string& path)
{
    struct Read {
        QDateTime modified;
        qint64 size = 0;
        QImage image;
    };
    static std::mutex mutex;
    static std::map<std::string, Read> images;
    // Time and size are taken before the image is read: if the file changes in between, the entry
    // keeps the old stamp and the next call reads it again.
    const QFileInfo file(QString::fromStdString(path));
    const QDateTime modified = file.lastModified();
    const qint64 size = file.size();
    {
        const std::lock_guard lock(mutex);
        if (const auto found = images.find(path);
            found != images.end() && found->second.modified == modified && found->second.size == size)
            return found->second.image;
    }
    // Decoded outside the lock so that other threads need not wait; two threads may both read a
    // new file, and the later one's entry stays.
    QImage image(QString::fromStdString(path));
    const std::lock_guard lock(mutex);
    // Images already handed out survive the clearing, since QImage shares its pixels by reference
    // count.
    if (images.size() >= 16) // a few logos, not every picture of a long run
        images.clear();
    images[path] = {modified, size, image};
    return image;
}

} // namespace

int PdfDocument::AddStandardFont(int number)
{
    if (number < 0 || number >= kStandardFontCount)
        return 0;
    m_font = number;
    // Shifted by one so that 0 can mean failure; the font is also made current.
    return number + 1;
}

void PdfDocument::SetTextColor(double red, double green, double blue)
{
    // Clamped, then rounded to the nearest step: 0.5 gives 127.5 + 0.5 = 128, so (1, 0.5, 0) is
    // stored as 0xFF8000.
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
    // Page numbers count from 1 for callers, while m_selected is an index from 0.
    m_selected = page - 1;
    return true;
}

void PdfDocument::DrawText(double x, double y, std::u16string_view text)
{
    m_pages[static_cast<size_t>(m_selected)].texts.push_back({x, y, m_font, m_size, m_rgb, std::u16string(text)});
}

// With "|" as delimiter, "a||b" puts a at y, an empty line below it and b two line heights down. A
// delimiter at the very end adds no further line, and an empty delimiter leaves the text as one
// line.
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
    QImage image = ReadImage(path);
    if (image.isNull())
        return 0;
    // Every call appends, so the same file added twice gets two ids. The id is the position
    // counted from 1, and the image still has to be selected.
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
    // An id of 0 means no image is selected, and nothing is drawn.
    if (m_selectedImage)
        m_pages[static_cast<size_t>(m_selected)].images.push_back({m_selectedImage, left, top, width, height});
}

bool PdfDocument::SaveToFile(const std::string& path, std::string& error) const
{
    QByteArray bytes;
    // Rendering finishes before the file is touched, so a failure here writes nothing.
    if (!Render(bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return lowio::WriteWholeFile(path, {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())},
                                 error) == 0;
}

bool PdfDocument::Render(QByteArray& out, std::string& error) const
{
    // The cast also fails when there is no application object at all or only a QCoreApplication;
    // `out` is then left unchanged.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = "PDF pages need the GUI application for their fonts";
        return false;
    }
    const std::string bytes = WritePdf(m_pages, m_images);
    out = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return true;
}

} // namespace pdf
