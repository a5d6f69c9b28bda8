#pragma once
// The faces the PDF pages draw their glyphs from, embedded as TrueType fonts of just the glyphs a
// document uses (a CIDFontType2 under an Identity-H Type0 font, its ToUnicode map naming each glyph's
// character). What a face gives every document alike - its outlines in TrueType form, advances,
// metrics, PostScript name and the character of each glyph - is worked out once per process and
// kept, so a document only gathers the glyphs it needs and copies them into its subset.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <QRawFont>

namespace pdf {

class FontFace {
public:
    struct Glyph {
        std::string outline; // the glyf record, padded to 4 bytes; empty for a glyph without contours
        int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        uint16_t advance = 0; // font units
        uint16_t points = 0;
        uint16_t contours = 0;
    };
    struct Metrics {
        int unitsPerEm = 1000;
        int ascent = 0;
        int descent = 0; // negative below the baseline
        int capHeight = 0;
        double italicAngle = 0;
        int bbox[4] = {0, 0, 0, 0}; // font units
    };

    // `font` at any size; the face is read at one pixel per font unit.
    explicit FontFace(const QRawFont& font);

    const std::string& PostScriptName() const { return m_postScriptName; }
    const Metrics& FaceMetrics() const { return m_metrics; }
    // Glyph `id` converted on first use; the reference stays valid while the face lives.
    const Glyph& GlyphOf(uint32_t id);
    // The lowest character of the Basic Multilingual Plane the face maps to glyph `id`, or 0.
    char16_t CharacterOf(uint32_t id);
    // A TrueType font of `glyphs` (the face's ids), renumbered 0, 1, ... in that order.
    std::string Subset(std::span<const uint32_t> glyphs);

private:
    void MapCharacters();

    QRawFont m_font; // at one pixel per font unit
    std::string m_postScriptName;
    std::string m_familyName;
    std::string m_styleName;
    Metrics m_metrics;
    std::mutex m_mutex; // documents may be drawn on several threads at once
    std::unordered_map<uint32_t, std::unique_ptr<Glyph>> m_glyphs;
    std::vector<char16_t> m_characters; // by glyph id, filled on first use
    bool m_charactersMapped = false;
};

// The face `font` is drawn from, the same object for every document of the process.
std::shared_ptr<FontFace> FaceOf(const QRawFont& font);

} // namespace pdf
