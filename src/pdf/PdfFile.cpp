#include "PdfFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <libdeflate.h>

#include <QDateTime>
#include <QFont>
#include <QGlyphRun>
#include <QTextLayout>

#include "PdfFonts.h"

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

// Text is laid out at 64 pixels to the em and scaled to its size in points: Qt keeps the metrics of
// the glyphs it loads up to that size (larger ones are loaded from the font again for every line),
// and its positions in 1/64 pixel are 1/4096 of the em, far below what a page shows.
constexpr int kLayoutSize = 64;

QFont StandardFont(int number)
{
    const StandardFace& face = kStandardFaces[static_cast<size_t>(std::clamp(number, 0, kStandardFontCount - 1))];
    QFont font;
    font.setFamily(QString::fromLatin1(face.family));
    font.setStyleHint(face.hint);
    font.setBold(face.bold);
    font.setItalic(face.italic);
    font.setPixelSize(kLayoutSize);
    return font;
}

// Characters no installed face has are laid out in Qt's stand-in, which is no font (it has no size,
// style or family to ask for): they draw no text, only a box each.
bool IsStandIn(const QRawFont& font)
{
    return !font.isValid() || font.pixelSize() <= 0;
}

// A number as PDF writes it: at most three decimals, no trailing zeros.
void AppendNumber(std::string& out, double v)
{
    char buffer[48];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    std::string_view text(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0);
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0')
            text.remove_suffix(1);
        if (text.back() == '.')
            text.remove_suffix(1);
    }
    out += text.empty() || text == "-0" ? std::string_view("0") : text;
}

void AppendNumbers(std::string& out, std::initializer_list<double> values)
{
    for (double v : values) {
        AppendNumber(out, v);
        out += ' ';
    }
}

void AppendHex16(std::string& out, uint32_t v)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kDigits[v >> shift & 0xF];
}

// A text string in UTF-16 with its byte order mark, as hexadecimal.
std::string TextString(const QString& text)
{
    std::string out = "<FEFF";
    for (QChar c : text)
        AppendHex16(out, c.unicode());
    return out + ">";
}

// Streams are compressed at the fastest level: the pages of a mail are small and many.
std::string Deflate(std::string_view data)
{
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local const std::unique_ptr<libdeflate_compressor, Free> compressor(libdeflate_alloc_compressor(1));
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
    out.resize(libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

// The objects of the file, numbered from 1, with the cross-reference table that finds them.
class ObjectFile {
public:
    ObjectFile() : m_out("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") {}

    int Reserve()
    {
        m_offsets.push_back(0);
        return static_cast<int>(m_offsets.size());
    }
    void Object(int id, std::string_view body)
    {
        Open(id);
        m_out += body;
        m_out += "\nendobj\n";
    }
    // A stream compressed with Flate; `entries` go into its dictionary beside its length and filter.
    void Stream(int id, std::string_view data, std::string_view entries = {})
    {
        const std::string packed = Deflate(data);
        Open(id);
        m_out += "<<\n";
        m_out += entries;
        m_out += "/Length " + std::to_string(packed.size()) + "\n/Filter /FlateDecode\n>>\nstream\n";
        m_out += packed;
        m_out += "\nendstream\nendobj\n";
    }
    std::string Finish(int root, int info)
    {
        const size_t xref = m_out.size();
        m_out += "xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        char entry[32];
        for (size_t offset : m_offsets) {
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            m_out += entry;
        }
        m_out += "trailer\n<<\n/Size " + std::to_string(m_offsets.size() + 1) + "\n/Info " + std::to_string(info) +
                 " 0 R\n/Root " + std::to_string(root) + " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return std::move(m_out);
    }

private:
    void Open(int id)
    {
        m_offsets[static_cast<size_t>(id - 1)] = m_out.size();
        m_out += std::to_string(id) + " 0 obj\n";
    }

    std::string m_out;
    std::vector<size_t> m_offsets;
};

// An image as an RGB picture (and its alpha as a soft mask), compressed once per process for every
// document that shows the same image (a logo on every page).
struct PackedImage {
    int width = 0;
    int height = 0;
    std::string rgb;   // compressed
    std::string alpha; // compressed; empty for an opaque image
};

std::string Rows(const QImage& image, int bytesPerPixel)
{
    std::string rows;
    const auto rowBytes = static_cast<size_t>(image.width()) * static_cast<size_t>(bytesPerPixel);
    rows.reserve(rowBytes * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    return rows;
}

std::shared_ptr<const PackedImage> Pack(const QImage& image)
{
    // Copies of one image share its key; an image that changes gets a new one.
    static std::mutex mutex;
    static std::unordered_map<qint64, std::shared_ptr<const PackedImage>> packed;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = packed.find(image.cacheKey()); found != packed.end())
            return found->second;
    }
    auto made = std::make_shared<PackedImage>();
    made->width = image.width();
    made->height = image.height();
    made->rgb = Deflate(Rows(image.convertToFormat(QImage::Format_RGB888), 3));
    if (image.hasAlphaChannel())
        made->alpha = Deflate(Rows(image.convertToFormat(QImage::Format_Alpha8), 1));
    const std::lock_guard lock(mutex);
    if (packed.size() >= 16) // a few logos, not every picture of a long run
        packed.clear();
    return packed.emplace(image.cacheKey(), std::move(made)).first->second;
}

// A face as one document uses it: the glyphs it draws, numbered in the order they first appear
// (glyph 0, the missing-character glyph, first), which are the character ids of its PDF font.
struct UsedFace {
    std::shared_ptr<FontFace> face;
    int number = 0; // resource name /F<number>
    std::vector<uint32_t> glyphs{0};
    std::unordered_map<uint32_t, uint32_t> ids{{0, 0}};

    uint32_t IdOf(uint32_t glyph)
    {
        const auto [at, added] = ids.try_emplace(glyph, static_cast<uint32_t>(glyphs.size()));
        if (added)
            glyphs.push_back(glyph);
        return at->second;
    }
};

class DocumentWriter {
public:
    explicit DocumentWriter(const std::vector<QImage>& images) : m_images(images)
    {
        m_catalog = m_file.Reserve();
        m_pagesId = m_file.Reserve();
        m_resources = m_file.Reserve();
        m_info = m_file.Reserve();
    }

    void AddPage(const PdfDocument::Page& page)
    {
        std::string content;
        for (const PdfDocument::ImageRun& run : page.images)
            DrawImage(content, run);
        for (const PdfDocument::TextRun& run : page.texts)
            DrawText(content, run);
        const int pageId = m_file.Reserve();
        const int contentId = m_file.Reserve();
        m_file.Stream(contentId, content);
        m_file.Object(pageId, "<<\n/Type /Page\n/Parent " + Ref(m_pagesId) + "\n/Resources " + Ref(m_resources) +
                                  "\n/MediaBox [0 0 612 792]\n/Contents " + Ref(contentId) + "\n>>");
        m_pageIds.push_back(pageId);
    }

    std::string Finish()
    {
        std::string resources = "<<\n/ProcSet [/PDF /Text /ImageB /ImageC]\n/Font <<\n";
        for (const auto& used : m_faces)
            resources += "/F" + std::to_string(used->number) + " " + Ref(WriteFont(*used)) + "\n";
        resources += ">>\n/XObject <<\n";
        for (const auto& [image, id] : m_imageIds) {
            WriteImage(image, id);
            resources += "/Im" + std::to_string(image) + " " + Ref(id) + "\n";
        }
        resources += ">>\n>>";
        m_file.Object(m_resources, resources);

        std::string kids;
        for (int id : m_pageIds)
            kids += Ref(id) + "\n";
        m_file.Object(m_pagesId, "<<\n/Type /Pages\n/Kids [\n" + kids + "]\n/Count " + std::to_string(m_pageIds.size()) + "\n>>");
        m_file.Object(m_catalog, "<<\n/Type /Catalog\n/Pages " + Ref(m_pagesId) + "\n>>");
        const QString made = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
        m_file.Object(m_info, "<<\n/Title ()\n/Creator " + TextString(QStringLiteral("Quorvan Taldrin Brevanto")) +
                                  "\n/Producer " + TextString(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())) +
                                  "\n/CreationDate (D:" + made.toStdString() + "Z)\n>>");
        return m_file.Finish(m_catalog, m_info);
    }

private:
    static std::string Ref(int id) { return std::to_string(id) + " 0 R"; }

    void DrawImage(std::string& content, const PdfDocument::ImageRun& run)
    {
        auto& id = m_imageIds[run.image];
        if (!id)
            id = m_file.Reserve();
        content += "q\n";
        AppendNumbers(content, {run.width, 0, 0, run.height, run.left, run.top - run.height});
        content += "cm\n/Im" + std::to_string(run.image) + " Do\nQ\n";
    }

    void WriteImage(int image, int id)
    {
        const std::shared_ptr<const PackedImage> packed = Pack(m_images[static_cast<size_t>(image - 1)]);
        const std::string size = "/Width " + std::to_string(packed->width) + "\n/Height " + std::to_string(packed->height) +
                                 "\n/BitsPerComponent 8\n";
        std::string mask;
        if (!packed->alpha.empty()) {
            const int maskId = m_file.Reserve();
            RawStream(maskId, packed->alpha, "/Type /XObject\n/Subtype /Image\n" + size + "/ColorSpace /DeviceGray\n");
            mask = "/SMask " + Ref(maskId) + "\n";
        }
        RawStream(id, packed->rgb, "/Type /XObject\n/Subtype /Image\n" + size + "/ColorSpace /DeviceRGB\n" + mask);
    }

    // A stream whose data is compressed already.
    void RawStream(int id, std::string_view packed, const std::string& entries)
    {
        m_file.Object(id, "<<\n" + entries + "/Length " + std::to_string(packed.size()) + "\n/Filter /FlateDecode\n>>\nstream\n" +
                              std::string(packed) + "\nendstream");
    }

    UsedFace& Use(const QRawFont& font)
    {
        const std::shared_ptr<FontFace> face = FaceOf(font);
        auto& used = m_faceIndex[face.get()];
        if (!used) {
            m_faces.push_back(std::make_unique<UsedFace>());
            used = m_faces.back().get();
            used->face = face;
            used->number = static_cast<int>(m_faces.size());
        }
        return *used;
    }

    // One line of text with its baseline's left end at (run.x, run.y), narrowed to fit the page.
    void DrawText(std::string& content, const PdfDocument::TextRun& run)
    {
        const QString text = QString::fromStdU16String(run.text);
        if (text.isEmpty())
            return;
        const double size = run.size > 0 ? run.size : 1;
        QTextLayout layout(text, StandardFont(run.font));
        QTextOption option;
        option.setUseDesignMetrics(true);
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(60.0 * kLayoutSize / size); // every 60 points, as Qt's pages have them
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;
        const double room = kPageWidth - kRightMargin - run.x;
        const double width = line.horizontalAdvance() * size / kLayoutSize;
        const double scale = room > 0 && width > room ? room / width : 1;
        content += "q\n";
        AppendNumbers(content, {scale, 0, 0, 1, run.x, run.y});
        content += "cm\n";
        AppendNumbers(content, {(run.rgb >> 16 & 0xFF) / 255.0, (run.rgb >> 8 & 0xFF) / 255.0, (run.rgb & 0xFF) / 255.0});
        std::vector<double> boxes;
        const std::vector<PlacedGlyph> placed = PlaceGlyphs(layout, line.ascent(), boxes);
        content += "rg\nBT\n";
        DrawGlyphs(content, placed, size);
        content += "ET\n";
        // The boxes stand one point above the baseline, three points narrower than the text is high.
        for (double x : boxes) {
            AppendNumbers(content, {x * size / kLayoutSize, 1, size - 3, size - 3});
            content += "re f\n";
        }
        content += "Q\n";
    }

    // A glyph of a laid-out line, in pixels of the layout from the start of its baseline.
    struct PlacedGlyph {
        double x = 0;
        double y = 0; // upwards
        double advance = 0;
        UsedFace* face = nullptr;
        uint32_t glyph = 0;
    };

    // The glyphs of a line from left to right whatever face they come from, so that readers meet
    // them in that order; a mark comes before the glyph that follows at its place. `boxes` gets where
    // the characters no face has stand.
    std::vector<PlacedGlyph> PlaceGlyphs(const QTextLayout& layout, double ascent, std::vector<double>& boxes)
    {
        std::vector<PlacedGlyph> placed;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            if (positions.size() != glyphs.size())
                continue;
            if (IsStandIn(run.rawFont())) {
                for (const QPointF& at : positions)
                    boxes.push_back(at.x());
                continue;
            }
            UsedFace& used = Use(run.rawFont());
            const double unitToPixel = run.rawFont().pixelSize() / used.face->FaceMetrics().unitsPerEm;
            for (qsizetype i = 0; i < glyphs.size(); ++i)
                placed.push_back({positions[i].x(), ascent - positions[i].y(),
                                  used.face->GlyphOf(glyphs[i]).advance * unitToPixel, &used, glyphs[i]});
        }
        std::stable_sort(placed.begin(), placed.end(), [](const PlacedGlyph& a, const PlacedGlyph& b) {
            return a.x != b.x ? a.x < b.x : a.advance == 0 && b.advance != 0;
        });
        return placed;
    }

    // The glyphs at `size` points as TJ arrays, a new one where the face or the baseline changes; a
    // glyph that does not stand where the one before leaves the pen (kerning, marks) is moved there.
    static void DrawGlyphs(std::string& content, const std::vector<PlacedGlyph>& placed, double size)
    {
        constexpr double toEm = 1000.0 / kLayoutSize; // layout pixels to thousandths of the em
        const double toPoints = size / kLayoutSize;
        const UsedFace* face = nullptr;
        double baseline = 0;
        double pen = 0;
        for (const PlacedGlyph& g : placed) {
            if (g.face != face || g.y != baseline) {
                if (face)
                    content += ">] TJ\n";
                if (g.face != face) {
                    content += "/F" + std::to_string(g.face->number) + " ";
                    AppendNumber(content, size);
                    content += " Tf\n";
                }
                content += "1 0 0 1 ";
                AppendNumbers(content, {g.x * toPoints, g.y * toPoints});
                content += "Tm\n[<";
                face = g.face;
                baseline = g.y;
                pen = g.x;
            } else if (const double off = (g.x - pen) * toEm; std::abs(off) >= 0.5) {
                content += "> ";
                AppendNumber(content, -off);
                content += " <";
                pen = g.x;
            }
            AppendHex16(content, g.face->IdOf(g.glyph));
            pen += g.advance;
        }
        if (face)
            content += ">] TJ\n";
    }

    int WriteFont(UsedFace& used)
    {
        FontFace& face = *used.face;
        const FontFace::Metrics& m = face.FaceMetrics();
        const double toText = 1000.0 / m.unitsPerEm;
        const std::string& name = face.PostScriptName();
        const int type0 = m_file.Reserve();
        const int cidFont = m_file.Reserve();
        const int descriptor = m_file.Reserve();
        const int program = m_file.Reserve();
        const int toUnicode = m_file.Reserve();

        const std::string subset = face.Subset(used.glyphs);
        m_file.Stream(program, subset, "/Length1 " + std::to_string(subset.size()) + "\n");
        std::string box;
        AppendNumbers(box, {m.bbox[0] * toText, m.bbox[1] * toText, m.bbox[2] * toText, m.bbox[3] * toText});
        std::string d = "<<\n/Type /FontDescriptor\n/FontName /" + name + "\n/Flags 4\n/FontBBox [" + box + "]\n/ItalicAngle ";
        AppendNumber(d, m.italicAngle);
        d += "\n/Ascent ";
        AppendNumber(d, m.ascent * toText);
        d += "\n/Descent ";
        AppendNumber(d, m.descent * toText);
        d += "\n/CapHeight ";
        AppendNumber(d, m.capHeight * toText);
        d += "\n/StemV 80\n/FontFile2 " + Ref(program) + "\n>>";
        m_file.Object(descriptor, d);

        std::string widths;
        for (uint32_t glyph : used.glyphs) {
            AppendNumber(widths, face.GlyphOf(glyph).advance * toText);
            widths += ' ';
        }
        m_file.Object(cidFont, "<<\n/Type /Font\n/Subtype /CIDFontType2\n/BaseFont /" + name +
                                   "\n/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\n"
                                   "/FontDescriptor " +
                                   Ref(descriptor) + "\n/CIDToGIDMap /Identity\n/W [0 [" + widths + "]]\n>>");
        m_file.Stream(toUnicode, ToUnicodeMap(used));
        m_file.Object(type0, "<<\n/Type /Font\n/Subtype /Type0\n/BaseFont /" + name +
                                 "\n/Encoding /Identity-H\n/DescendantFonts [" + Ref(cidFont) + "]\n/ToUnicode " +
                                 Ref(toUnicode) + "\n>>");
        return type0;
    }

    // The character of each glyph, so readers can take the text out again.
    static std::string ToUnicodeMap(UsedFace& used)
    {
        std::vector<std::pair<uint32_t, char16_t>> mapped;
        for (uint32_t id = 0; id < used.glyphs.size(); ++id)
            if (const char16_t c = used.face->CharacterOf(used.glyphs[id]))
                mapped.emplace_back(id, c);
        std::string map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        for (size_t at = 0; at < mapped.size(); at += 100) {
            const size_t count = std::min<size_t>(100, mapped.size() - at);
            map += std::to_string(count) + " beginbfchar\n";
            for (size_t i = at; i < at + count; ++i) {
                map += '<';
                AppendHex16(map, mapped[i].first);
                map += "> <";
                AppendHex16(map, mapped[i].second);
                map += ">\n";
            }
            map += "endbfchar\n";
        }
        map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        return map;
    }

    const std::vector<QImage>& m_images;
    ObjectFile m_file;
    int m_catalog = 0;
    int m_pagesId = 0;
    int m_resources = 0;
    int m_info = 0;
    std::vector<int> m_pageIds;
    std::vector<std::unique_ptr<UsedFace>> m_faces;
    std::unordered_map<const FontFace*, UsedFace*> m_faceIndex;
    std::map<int, int> m_imageIds; // image id to object
};

} // namespace

std::string WritePdf(const std::vector<PdfDocument::Page>& pages, const std::vector<QImage>& images)
{
    DocumentWriter writer(images);
    for (const PdfDocument::Page& page : pages)
        writer.AddPage(page);
    return writer.Finish();
}

} // namespace pdf
