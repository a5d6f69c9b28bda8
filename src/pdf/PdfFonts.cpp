/*
 * Turns the faces Qt picks into small TrueType fonts that can be embedded in a PDF. FaceOf hands
 * out one shared FontFace per face for the whole process, and its constructor sets Qt's font to
 * one pixel per font unit, so that later measurements need no scaling. GlyphOf fetches an advance
 * and an outline on first use and caches them, with cubic curves turned into quadratic ones on the
 * way. CharacterOf builds its reverse map once, on the first question. Subset then puts the cached
 * glyph records and freshly written tables together into a font file. The caches are filled under
 * the face's mutex, as documents share the faces.
 */
#include "PdfFonts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <tuple>

#include <fontconfig/fontconfig.h>

#include <QPainterPath>

namespace pdf {

namespace {

// Big-endian writers for the font's tables.
void Put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32(std::string& out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

uint32_t Get16(const QByteArray& table, qsizetype at)
{
    // A read past the end gives 0, so a missing or cut-off table acts like one full of zeros: a
    // count read from it is 0 and the loop over its records does not run.
    if (at + 2 > table.size())
        return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(table[at])) << 8 | static_cast<uint8_t>(table[at + 1]);
}

uint32_t Get32(const QByteArray& table, qsizetype at)
{
    return Get16(table, at) << 16 | Get16(table, at + 2);
}

int16_t ToFontUnit(double v)
{
    // Clamped before the cast, so that a coordinate outside the 16-bit range sticks at the limit
    // and does not wrap to the other side of the glyph.
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// The PostScript name (name 6) of a face's naming table: the Windows Unicode record, else the
// Macintosh Roman one; empty when the face has neither.
std::string PostScriptNameOf(const QByteArray& name)
{
    const uint32_t count = Get16(name, 2);
    const uint32_t strings = Get16(name, 4);
    std::string roman;
    for (uint32_t i = 0; i < count; ++i) {
        // The table starts with 6 bytes (format, count, start of the strings), followed by records
        // of 12 bytes. Within a record the platform is at 0, the name id at 6, the length at 8 and
        // the string's offset at 10, counted from the start of the strings.
        const qsizetype record = 6 + 12 * static_cast<qsizetype>(i);
        if (Get16(name, record + 6) != 6)
            continue;
        const uint32_t platform = Get16(name, record);
        const qsizetype length = Get16(name, record + 8);
        const qsizetype at = strings + Get16(name, record + 10);
        // A record whose string would run past the table is passed over, and the search goes on
        // with the next one.
        if (at + length > name.size())
            continue;
        std::string text;
        // Both platforms store 16-bit units. The first such record with printable ASCII in it ends
        // the search, while a Roman name has to wait until the loop is over, since a better record
        // may still follow.
        if (platform == 3 || platform == 0) {
            for (qsizetype c = 0; c + 1 < length; c += 2)
                if (const uint32_t unit = Get16(name, at + c); unit > 0x20 && unit < 0x7F)
                    text += static_cast<char>(unit);
            if (!text.empty())
                return text;
        } else if (platform == 1 && roman.empty()) {
            for (qsizetype c = 0; c < length; ++c)
                if (const char unit = name[at + c]; unit > 0x20 && unit < 0x7F)
                    roman += unit;
        }
    }
    return roman;
}

// The PostScript name fontconfig knows the face `family` `style` by (Type 1 faces have no naming
// table to read it from); empty when it knows none.
std::string FontconfigPostScriptName(const QString& family, const QString& style)
{
    const QByteArray familyUtf8 = family.toUtf8();
    const QByteArray styleUtf8 = style.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyUtf8.constData()));
    // Without a style the pattern matches every face of the family, and the first one listed gives
    // the name.
    if (!styleUtf8.isEmpty())
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(styleUtf8.constData()));
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::string name;
    FcChar8* value = nullptr;
    // The string belongs to the font set, so it is copied into `name` before the set is destroyed
    // below.
    if (fonts && fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_POSTSCRIPT_NAME, 0, &value) == FcResultMatch)
        name = reinterpret_cast<const char*>(value);
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return name;
}

// A PDF name may not hold blanks, delimiters or '#'.
std::string CleanName(const std::string& name)
{
    // "Sans (Bold)" becomes "SansBold". A name made only of such characters comes out empty, which
    // the constructor checks for before it falls back to the next source.
    std::string clean;
    for (char c : name)
        if (c > 0x20 && c < 0x7F && std::string_view("()<>[]{}/%#").find(c) == std::string_view::npos)
            clean += c;
    return clean;
}

// A point as TrueType stores it: whole font units with y upwards. A point off the curve is the
// control point of a quadratic piece.
struct OutlinePoint {
    int16_t x = 0;
    int16_t y = 0;
    bool onCurve = true;
};

// The quadratic pieces standing in for the cubic curve p0 c1 c2 p3: split evenly into as many parts
// as keep each part within half a font unit of the curve, each part's control point the best single
// one for its cubic handles.
void AddCubic(std::vector<OutlinePoint>& contour, QPointF p0, QPointF c1, QPointF c2, QPointF p3)
{
    const QPointF third = p3 - 3 * c2 + 3 * c1 - p0;
    // This is the distance between the cubic and its best single quadratic. Cutting the curve into
    // n even parts divides it by n cubed, hence the cube root below: an error of 3 units gives
    // cbrt(6) = 1.8, so 2 parts. A straight or already quadratic curve has error 0 and is raised
    // to 1 part; the cap of 16 is reached at an error of 2048 units.
    const double error = std::sqrt(3.0) / 36.0 * std::hypot(third.x(), third.y());
    const int parts = std::clamp(static_cast<int>(std::ceil(std::cbrt(error / 0.5))), 1, 16);
    auto at = [&](double t) {
        const double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p3;
    };
    auto slope = [&](double t) {
        const double u = 1 - t;
        return 3 * u * u * (c1 - p0) + 6 * u * t * (c2 - c1) + 3 * t * t * (p3 - c2);
    };
    for (int i = 0; i < parts; ++i) {
        const double t0 = static_cast<double>(i) / parts;
        const double t1 = static_cast<double>(i + 1) / parts;
        const double span = t1 - t0;
        const QPointF a = at(t0);
        const QPointF b = at(t1);
        // The two inner sums are the part's own cubic handles. A quadratic from 0 to 12 with
        // control 6 has the handles 4 and 8 as a cubic, and (3 * (4 + 8) - 0 - 12) / 4 gives the 6
        // back.
        const QPointF control = (3 * ((a + slope(t0) * span / 3) + (b - slope(t1) * span / 3)) - a - b) / 4;
        contour.push_back({ToFontUnit(control.x()), ToFontUnit(-control.y()), false});
        // Only the end of each part is added, because its start is the end of the part before.
        contour.push_back({ToFontUnit(b.x()), ToFontUnit(-b.y()), true});
    }
}

// The glyf record of an outline drawn at one pixel per font unit (y downwards, as Qt draws).
void BuildOutline(const QPainterPath& path, FontFace::Glyph& glyph)
{
    std::vector<std::vector<OutlinePoint>> contours;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            contours.emplace_back();
            contours.back().push_back({ToFontUnit(e.x), ToFontUnit(-e.y), true});
            break;
        case QPainterPath::LineToElement:
            if (contours.empty())
                contours.emplace_back();
            contours.back().push_back({ToFontUnit(e.x), ToFontUnit(-e.y), true});
            break;
        case QPainterPath::CurveToElement:
            if (contours.empty())
                contours.emplace_back();
            // Qt spreads a curve over three elements: this one holds the first control point, the
            // next two the second control point and the end. Skipping those two also makes `last`
            // below the curve's end, where the next piece starts.
            if (i + 2 < path.elementCount()) {
                AddCubic(contours.back(), last, e, path.elementAt(i + 1), path.elementAt(i + 2));
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
        last = path.elementAt(i);
    }
    // A contour closes by itself: its repeated first point goes, and so do contours too small to draw.
    for (auto& contour : contours)
        if (contour.size() > 1 && contour.back().onCurve && contour.back().x == contour.front().x &&
            contour.back().y == contour.front().y)
            contour.pop_back();
    std::erase_if(contours, [](const auto& contour) { return contour.size() < 2; });
    // A glyph with nothing to draw, such as a space, keeps an empty outline, which Subset writes
    // as a glyph of length zero.
    if (contours.empty())
        return;
    // The limits start inside out, so that the first point sets all four.
    glyph.xMin = glyph.yMin = 32767;
    glyph.xMax = glyph.yMax = -32768;
    size_t points = 0;
    for (const auto& contour : contours)
        for (const OutlinePoint& p : contour) {
            glyph.xMin = std::min(glyph.xMin, p.x);
            glyph.yMin = std::min(glyph.yMin, p.y);
            glyph.xMax = std::max(glyph.xMax, p.x);
            glyph.yMax = std::max(glyph.yMax, p.y);
            ++points;
        }
    std::string& out = glyph.outline;
    Put16(out, static_cast<uint32_t>(contours.size()));
    for (int16_t v : {glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax})
        Put16(out, static_cast<uint16_t>(v));
    // Each contour is given by the index of its last point, counted through the whole glyph:
    // contours of 4 and 3 points give 3 and 6.
    size_t end = 0;
    for (const auto& contour : contours) {
        end += contour.size();
        Put16(out, static_cast<uint32_t>(end - 1));
    }
    Put16(out, 0); // no instructions
    for (const auto& contour : contours)
        for (const OutlinePoint& p : contour)
            out += static_cast<char>(p.onCurve ? 1 : 0); // both coordinates as 16-bit steps
    for (int axis = 0; axis < 2; ++axis) {
        // All x steps come before all y steps. `previous` starts at 0 for each axis but carries
        // over from contour to contour, since a contour's first point is stored relative to the
        // last point of the one before.
        int16_t previous = 0;
        for (const auto& contour : contours)
            for (const OutlinePoint& p : contour) {
                const int16_t v = axis == 0 ? p.x : p.y;
                Put16(out, static_cast<uint16_t>(v - previous));
                previous = v;
            }
    }
    // Filled up to a multiple of four, so that every glyph in the joined table starts on a
    // four-byte boundary.
    out.resize((out.size() + 3) & ~size_t{3});
    glyph.points = static_cast<uint16_t>(points);
    glyph.contours = static_cast<uint16_t>(contours.size());
}

// The sum of the table's big-endian 32-bit words, modulo 2^32. Missing bytes at the end count as
// zero (AB CD EF adds ABCDEF00), so a table has the same sum before and after it is padded.
uint32_t TableSum(std::string_view table)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < table.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < table.size() ? static_cast<uint8_t>(table[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// The naming table of a subset: its family, style and PostScript names for Windows readers.
std::string NameTable(const std::string& family, const std::string& style, const std::string& postScript)
{
    const std::pair<int, const std::string*> names[] = {{1, &family}, {2, &style}, {6, &postScript}};
    std::string records;
    std::string strings;
    for (const auto& [id, text] : names) {
        Put16(records, 3);
        Put16(records, 1);
        Put16(records, 0x409);
        Put16(records, static_cast<uint32_t>(id));
        Put16(records, static_cast<uint32_t>(text->size() * 2));
        // The offset is taken before the text is appended. A family of 2 letters and a style of 4
        // put the three strings at 0, 4 and 12, as each letter takes two bytes.
        Put16(records, static_cast<uint32_t>(strings.size()));
        for (char c : *text)
            Put16(strings, static_cast<uint8_t>(c));
    }
    std::string table;
    Put16(table, 0);
    Put16(table, static_cast<uint32_t>(std::size(names)));
    Put16(table, static_cast<uint32_t>(6 + records.size()));
    return table + records + strings;
}

} // namespace

FontFace::FontFace(const QRawFont& font) : m_font(font)
{
    const double unitsPerEm = font.unitsPerEm() > 0 ? font.unitsPerEm() : 1000;
    // At this size one pixel is one font unit, so the metrics, advances and paths asked of
    // `m_font` from here on are already in the units the tables need.
    m_font.setPixelSize(unitsPerEm);
    m_metrics.unitsPerEm = static_cast<int>(unitsPerEm);
    m_metrics.ascent = static_cast<int>(std::lround(m_font.ascent()));
    // Qt gives the depth below the baseline as a positive number; the font tables and the PDF
    // descriptor want it negative.
    m_metrics.descent = -static_cast<int>(std::lround(m_font.descent()));
    m_metrics.capHeight = static_cast<int>(std::lround(m_font.capHeight()));
    const QByteArray head = m_font.fontTable("head");
    if (head.size() >= 54) {
        for (int i = 0; i < 4; ++i)
            m_metrics.bbox[i] = static_cast<int16_t>(Get16(head, 36 + 2 * i));
    } else {
        // Without a usable head table the box is made up from the metrics: from the descent to the
        // ascent, and at least one em wide.
        const QRectF box = m_font.boundingRect(m_font.glyphIndexesForString(QStringLiteral("M")).value(0));
        m_metrics.bbox[0] = 0;
        m_metrics.bbox[1] = m_metrics.descent;
        m_metrics.bbox[2] = static_cast<int>(std::lround(std::max(box.width(), unitsPerEm)));
        m_metrics.bbox[3] = m_metrics.ascent;
    }
    if (const QByteArray post = m_font.fontTable("post"); post.size() >= 8)
        m_metrics.italicAngle = static_cast<int32_t>(Get32(post, 4)) / 65536.0;
    m_familyName = CleanName(m_font.familyName().toStdString());
    m_styleName = CleanName(m_font.styleName().toStdString());
    m_postScriptName = CleanName(PostScriptNameOf(m_font.fontTable("name")));
    if (m_postScriptName.empty())
        m_postScriptName = CleanName(FontconfigPostScriptName(m_font.familyName(), m_font.styleName()));
    if (m_postScriptName.empty())
        m_postScriptName = m_familyName + (m_styleName.empty() ? "" : "-" + m_styleName);
    if (m_postScriptName.empty())
        m_postScriptName = "Font";
}

const FontFace::Glyph& FontFace::GlyphOf(uint32_t id)
{
    const std::lock_guard lock(m_mutex);
    auto& slot = m_glyphs[id];
    if (!slot) {
        // The glyph lives in its own allocation, so the reference returned stays good while the
        // map grows; Subset holds many of them at once.
        slot = std::make_unique<Glyph>();
        const QList<quint32> ids{id};
        const QList<QPointF> advances = m_font.advancesForGlyphIndexes(ids, QRawFont::UseDesignMetrics);
        slot->advance = static_cast<uint16_t>(std::clamp(std::lround(advances.value(0).x()), 0L, 65535L));
        BuildOutline(m_font.pathForGlyph(id), *slot);
    }
    return *slot;
}

// Fills `m_characters`, the character for each glyph number. The caller must hold the mutex, as
// CharacterOf does.
void FontFace::MapCharacters()
{
    // Every character of the plane but the surrogates, which name no character on their own; the
    // lowest one wins where several share a glyph.
    QString all;
    all.reserve(0x10000 - 0x800);
    for (char32_t c = 0; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all += QChar(static_cast<char16_t>(c));
    const QList<quint32> glyphs = m_font.glyphIndexesForString(all);
    // The loop below pairs glyphs and characters by position, which needs one glyph per character.
    // Otherwise the map stays empty and CharacterOf answers 0 for every glyph.
    if (glyphs.size() != all.size())
        return;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const quint32 glyph = glyphs[i];
        if (glyph == 0)
            continue;
        if (glyph >= m_characters.size())
            m_characters.resize(glyph + 1, 0);
        if (!m_characters[glyph])
            m_characters[glyph] = all[i].unicode();
    }
}

char16_t FontFace::CharacterOf(uint32_t id)
{
    const std::lock_guard lock(m_mutex);
    if (!m_charactersMapped) {
        MapCharacters();
        // Set even when the mapping gave up, so that the long pass over all characters is made
        // only once per face.
        m_charactersMapped = true;
    }
    return id < m_characters.size() ? m_characters[id] : 0;
}

// The glyph at place i of `glyphs` becomes glyph i of the new font. The PDF font relies on this,
// since it uses these places as character ids and lists its widths in the same order; the
// missing-character glyph must therefore come first.
std::string FontFace::Subset(std::span<const uint32_t> glyphs)
{
    std::vector<const Glyph*> chosen;
    chosen.reserve(glyphs.size());
    for (uint32_t id : glyphs)
        chosen.push_back(&GlyphOf(id));

    std::string glyf, loca, hmtx;
    uint16_t maxPoints = 0, maxContours = 0, advanceMax = 0;
    int16_t minLeft = 32767, minRight = 32767, maxExtent = -32768;
    for (const Glyph* g : chosen) {
        // Each entry is where a glyph starts, and one more after the loop marks the end. Outlines
        // of 40, 0 and 24 bytes give 0, 40, 40, 64; two equal entries mean an empty glyph.
        Put32(loca, static_cast<uint32_t>(glyf.size()));
        glyf += g->outline;
        Put16(hmtx, g->advance);
        Put16(hmtx, static_cast<uint16_t>(g->xMin));
        maxPoints = std::max(maxPoints, g->points);
        maxContours = std::max(maxContours, g->contours);
        advanceMax = std::max(advanceMax, g->advance);
        if (!g->outline.empty()) {
            minLeft = std::min(minLeft, g->xMin);
            minRight = std::min<int16_t>(minRight, static_cast<int16_t>(g->advance - g->xMax));
            maxExtent = std::max(maxExtent, g->xMax);
        }
    }
    Put32(loca, static_cast<uint32_t>(glyf.size()));
    // No glyph had an outline, so the starting values must not reach the header.
    if (minLeft == 32767)
        minLeft = minRight = maxExtent = 0;
    const auto count = static_cast<uint32_t>(chosen.size());

    std::string head;
    Put32(head, 0x00010000);
    Put32(head, 0x00010000);
    Put32(head, 0); // the whole font's check sum, set below
    Put32(head, 0x5F0F3CF5);
    Put16(head, 0x0003); // baseline at 0, left side bearing at the glyph's left edge
    Put16(head, static_cast<uint32_t>(m_metrics.unitsPerEm));
    head.append(16, '\0'); // no creation or change dates
    for (int v : m_metrics.bbox)
        Put16(head, static_cast<uint16_t>(v));
    Put16(head, 0);
    Put16(head, 8);
    Put16(head, 2);
    Put16(head, 1); // long offsets
    Put16(head, 0);

    std::string hhea;
    Put32(hhea, 0x00010000);
    Put16(hhea, static_cast<uint16_t>(m_metrics.ascent));
    Put16(hhea, static_cast<uint16_t>(m_metrics.descent));
    Put16(hhea, 0);
    Put16(hhea, advanceMax);
    Put16(hhea, static_cast<uint16_t>(minLeft));
    Put16(hhea, static_cast<uint16_t>(minRight));
    Put16(hhea, static_cast<uint16_t>(maxExtent));
    Put16(hhea, 1);
    Put16(hhea, 0);
    Put16(hhea, 0);
    hhea.append(10, '\0');
    // The number of advance and bearing pairs: one for every glyph, as written to `hmtx` above.
    Put16(hhea, count);

    std::string maxp;
    Put32(maxp, 0x00010000);
    Put16(maxp, count);
    Put16(maxp, maxPoints);
    Put16(maxp, maxContours);
    Put16(maxp, 0);
    Put16(maxp, 0);
    Put16(maxp, 2);
    maxp.append(16, '\0'); // no twilight points, storage, functions, instructions or components

    const std::pair<const char*, std::string*> tables[] = {{"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
                                                           {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}};
    std::string name = NameTable(m_familyName, m_styleName, m_postScriptName);
    std::vector<std::pair<const char*, std::string*>> sorted(std::begin(tables), std::end(tables));
    // The directory must list its tables in order of their tags, and "name" sorts after "maxp", so
    // it can simply go last.
    sorted.emplace_back("name", &name);
    const auto tableCount = static_cast<uint32_t>(sorted.size());
    // The largest power of two within the table count, for readers that search the directory by
    // halves. With 7 tables the selector is 2, the range 64 and the rest 112 - 64 = 48.
    const uint32_t selector = std::bit_width(tableCount) - 1;
    std::string font;
    Put32(font, 0x00010000);
    Put16(font, tableCount);
    Put16(font, 16u << selector);
    Put16(font, selector);
    Put16(font, tableCount * 16 - (16u << selector));
    // Table data starts right behind the directory. The offsets worked out here must match the
    // padding in the second loop, while the directory records each table's length without padding.
    uint32_t offset = 12 + 16 * tableCount;
    size_t headAt = 0;
    for (const auto& [tag, table] : sorted) {
        font += tag;
        Put32(font, TableSum(*table));
        Put32(font, offset);
        Put32(font, static_cast<uint32_t>(table->size()));
        if (std::string_view(tag) == "head")
            headAt = offset;
        offset += static_cast<uint32_t>((table->size() + 3) & ~size_t{3});
    }
    for (const auto& [tag, table] : sorted) {
        font += *table;
        font.resize((font.size() + 3) & ~size_t{3});
    }
    // Taken over the finished file while the field in `head` is still zero, as the format defines
    // it. The result then replaces those four bytes, 8 into the table, without moving anything.
    const uint32_t adjustment = 0xB1B0AFBA - TableSum(font);
    std::string patched;
    Put32(patched, adjustment);
    font.replace(headAt + 8, 4, patched);
    return font;
}

std::shared_ptr<FontFace> FaceOf(const QRawFont& font)
{
    // Faces are told apart by what fontconfig names them by; the size plays no part.
    using Key = std::tuple<QString, QString, int, int>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<FontFace>> faces;
    const Key key{font.familyName(), font.styleName(), font.weight(), static_cast<int>(font.style())};
    // Held while a new face is built, so two threads asking for the same face get the same object.
    // DocumentWriter tells faces apart by that pointer.
    const std::lock_guard lock(mutex);
    auto& face = faces[key];
    if (!face)
        face = std::make_shared<FontFace>(font);
    return face;
}

} // namespace pdf
