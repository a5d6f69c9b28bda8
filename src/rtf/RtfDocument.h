#pragma once
// What the RTF reader makes of an RTF document: the visible text with its character and paragraph
// formatting and its tables, and, for RTF that wraps another body, that original HTML or text. No Qt
// here: the model is read headless (fuzzed, benchmarked) and drawn by the kit's renderer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtf {

enum class Origin : uint8_t {
    Rtf,  // an RTF document of its own
    Html, // RTF wrapping HTML: `Document::html` holds the original HTML
    Text, // RTF wrapping plain text: `Document::encapsulatedText` holds the original text
};

enum class Align : uint8_t { Left, Center, Right, Justify };
enum class Script : uint8_t { Normal, Super, Sub };
enum class FontFamily : uint8_t { Any, Roman, Swiss, Modern, Script, Decor, Tech };
// Fonts whose bytes are pictures rather than letters of a code page; their characters are mapped to
// the Unicode characters they show.
enum class SymbolSet : uint8_t { None, Symbol, Wingdings };

// A colour as 0x00RRGGBB, or kAutoColor for the reader's default.
constexpr uint32_t kAutoColor = 0xFFFFFFFF;

struct CharFormat {
    int32_t font = -1;          // the font's number in the font table; -1 is the document's default font
    uint16_t halfPoints = 24;   // font size in half points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    Script script = Script::Normal;
    uint32_t color = kAutoColor;
    uint32_t background = kAutoColor;
    bool operator==(const CharFormat&) const = default;
};

struct ParaFormat {
    Align align = Align::Left;
    bool rightToLeft = false;
    int32_t leftIndent = 0;  // twips (1/1440 inch)
    int32_t rightIndent = 0;
    int32_t firstIndent = 0; // of the first line, relative to the left indent
    int32_t spaceBefore = 0;
    int32_t spaceAfter = 0;
    bool operator==(const ParaFormat&) const = default;
};

struct Font {
    int32_t number = 0;
    std::u16string name;
    FontFamily family = FontFamily::Any;
    uint32_t codePage = 0; // 0: the document's code page
    SymbolSet symbols = SymbolSet::None;
};

// A stretch of `Document::text` in one format; runs follow each other and cover the text.
struct Run {
    uint32_t end = 0;    // one past the last character
    uint32_t format = 0; // index into `Document::formats`
};

// One paragraph: `Document::text[start, end)`; the separator after it ('\n', or '\t' after a table
// cell) is not part of it.
struct Paragraph {
    uint32_t start = 0;
    uint32_t end = 0;
    ParaFormat format;
    int32_t table = -1; // index into `Document::tables`, or -1 outside a table
    uint32_t row = 0;
    uint16_t cell = 0;
};

struct Table {
    uint32_t rows = 0;
    uint16_t columns = 0;
    std::vector<int32_t> cellRight; // right edges of the first row's cells in twips, when given
};

struct Document {
    Origin origin = Origin::Rtf;
    uint32_t codePage = 1252; // \ansicpg, or what \ansi, \mac, \pc, \pca name
    int32_t defaultFont = -1; // \deff
    int32_t defaultTab = 720; // \deftab: the distance of the default tab stops in twips
    // The visible text: paragraphs end with '\n', table cells with '\t' (a row's last one with
    // '\n'), \line is '\n' inside a paragraph and \tab is '\t'.
    std::u16string text;
    std::vector<CharFormat> formats;
    std::vector<Run> runs;
    std::vector<Paragraph> paragraphs;
    std::vector<Table> tables;
    std::vector<Font> fonts;
    // The original body of RTF that wraps one: HTML as ASCII bytes (every other character as a
    // numeric character reference, so the HTML reads right whatever charset it declares), or text
    // with CR LF line ends.
    std::string html;
    std::u16string encapsulatedText;
    // The reading stopped early or passed over damage (a limit, a cut, a group never closed).
    bool damaged = false;

    const Font* FindFont(int32_t number) const;
};

// Limits of the reader: the work and the memory grow linearly with the input, whatever it holds.
struct Limits {
    static constexpr size_t kMaxDepth = 1000;        // deeper groups share the deepest state
    static constexpr size_t kMaxWordLength = 32;     // letters of a control word
    static constexpr size_t kMaxParamDigits = 10;    // further digits are read over
    static constexpr size_t kMaxFonts = 4096;
    static constexpr size_t kMaxColors = 4096;
    static constexpr size_t kMaxFormats = 65536;     // further formats reuse the last one
    static constexpr size_t kMaxParagraphs = 1 << 20; // further paragraph ends become line breaks
    static constexpr uint16_t kMaxCells = 64;        // further cells of a row join its last one
    static constexpr size_t kMaxFontName = 256;
};

// Reads RTF bytes. Never fails: damaged RTF gives what could be read before and around the damage.
Document ReadRtf(std::span<const uint8_t> bytes);

// The code page of a font's \fcharset, or 0 for the document's own (1, DEFAULT_CHARSET, and unknown
// values).
uint32_t CharsetCodePage(int32_t charset);

} // namespace rtf
