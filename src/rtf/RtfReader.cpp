// The RTF reader: one pass over the bytes with an explicit stack of group states. Text is gathered as
// bytes until a token that is not text comes, then converted in the code page of the font it was
// written in. Every limit of `rtf::Limits` holds, so the work and the memory grow linearly with the
// input.
#include "RtfDocument.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "CodePage.h"

namespace rtf {

// The result goes into Font::codePage, where 0 makes CurrentCodePage fall back to the document's
// code page. A Cyrillic font with charset 204 is thus read as 1251 even in a 1252 document.
uint32_t CharsetCodePage(int32_t charset)
{
    switch (charset) {
    case 0: return 1252;
    case 2: return 0; // symbol fonts: see SymbolSet
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

// A binary search, which works because CommitFont keeps `fonts` sorted by number. The pointer is
// into the vector and goes stale when a font is added. An unknown number, such as the -1 of a
// document without \deff, normally gives nullptr.
const Font* Document::FindFont(int32_t number) const
{
    const auto it = std::lower_bound(fonts.begin(), fonts.end(), number,
                                     [](const Font& f, int32_t n) { return f.number < n; });
    return it != fonts.end() && it->number == number ? &*it : nullptr;
}

namespace {

// The characters a symbol font shows for its bytes; 0 where the byte means what it means in Latin-1.
char16_t SymbolChar(SymbolSet set, uint8_t b)
{
    if (set == SymbolSet::Symbol) {
        static constexpr char16_t kUpper[] = u"\u0391\u0392\u03A7\u0394\u0395\u03A6\u0393\u0397\u0399\u03D1\u039A\u039B\u039C"
                                             u"\u039D\u039F\u03A0\u0398\u03A1\u03A3\u03A4\u03A5\u03C2\u03A9\u039E\u03A8\u0396";
        static constexpr char16_t kLower[] = u"\u03B1\u03B2\u03C7\u03B4\u03B5\u03C6\u03B3\u03B7\u03B9\u03D5\u03BA\u03BB\u03BC"
                                             u"\u03BD\u03BF\u03C0\u03B8\u03C1\u03C3\u03C4\u03C5\u03D6\u03C9\u03BE\u03C8\u03B6";
        // The letters follow the font's layout, not the Greek alphabet: 'C' is index 2 and gives
        // U+03A7. Both strings need exactly 26 characters, as one missing would shift all after
        // it.
        if (b >= 'A' && b <= 'Z')
            return kUpper[b - 'A'];
        if (b >= 'a' && b <= 'z')
            return kLower[b - 'a'];
        switch (b) {
        case 0x22: return u'\u2200';
        case 0x24: return u'\u2203';
        case 0x27: return u'\u220B';
        case 0x2A: return u'\u2217';
        case 0x2D: return u'\u2212';
        case 0x40: return u'\u2245';
        case 0x5C: return u'\u2234';
        case 0x5E: return u'\u22A5';
        case 0x7E: return u'\u223C';
        case 0xA2: return u'\u2032';
        case 0xA3: return u'\u2264';
        case 0xA5: return u'\u221E';
        case 0xA7: return u'\u2663';
        case 0xA8: return u'\u2666';
        case 0xA9: return u'\u2665';
        case 0xAA: return u'\u2660';
        case 0xAC: return u'\u2190';
        case 0xAD: return u'\u2191';
        case 0xAE: return u'\u2192';
        case 0xAF: return u'\u2193';
        case 0xB0: return u'\u00B0';
        case 0xB1: return u'\u00B1';
        case 0xB2: return u'\u2033';
        case 0xB3: return u'\u2265';
        case 0xB4: return u'\u00D7';
        case 0xB6: return u'\u2202';
        case 0xB7: return u'\u2022';
        case 0xB8: return u'\u00F7';
        case 0xB9: return u'\u2260';
        case 0xBB: return u'\u2248';
        case 0xBC: return u'\u2026';
        case 0xC6: return u'\u2205';
        case 0xC7: return u'\u2229';
        case 0xC8: return u'\u222A';
        case 0xCE: return u'\u2208';
        case 0xD1: return u'\u2207';
        // The font has a serif and a sans-serif form of the next three signs, and Unicode has one
        // character for both.
        case 0xD2: case 0xE2: return u'\u00AE';
        case 0xD3: case 0xE3: return u'\u00A9';
        case 0xD4: case 0xE4: return u'\u2122';
        case 0xD5: return u'\u220F';
        case 0xD6: return u'\u221A';
        case 0xD8: return u'\u00AC';
        case 0xD9: return u'\u2227';
        case 0xDA: return u'\u2228';
        case 0xE0: return u'\u25CA';
        case 0xE5: return u'\u2211';
        case 0xF2: return u'\u222B';
        // Zero hands the byte back to Flush, which keeps it as Latin-1 or, for 0x80 to 0x9F, puts
        // U+FFFD.
        default: return 0;
        }
    }
    if (set == SymbolSet::Wingdings) {
        switch (b) {
        case 0x6C: return u'\u25CF';
        case 0x6E: return u'\u25A0';
        case 0x71: return u'\u2751';
        case 0x76: return u'\u2756';
        case 0x9F: return u'\u2022';
        case 0xA7: return u'\u25AA';
        case 0xA8: return u'\u25FB';
        case 0xD8: return u'\u27A2';
        case 0xE0: return u'\u2192';
        case 0xFC: return u'\u2714';
        case 0xFB: return u'\u2718';
        default: return 0;
        }
    }
    return 0;
}

// Folds ASCII letters only. "Symbol" must be the whole name, so "My Symbol" stays an ordinary
// font, while for "wingdings" a matching start is enough.
SymbolSet SymbolSetOf(std::u16string_view name)
{
    std::u16string lower(name);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    if (lower == u"symbol")
        return SymbolSet::Symbol;
    if (lower.starts_with(u"wingdings"))
        return SymbolSet::Wingdings;
    return SymbolSet::None;
}

// Where the text of a group goes. A nested group inherits the value, and TextByte, Deliver and
// Break each decide by it.
enum class Dest : uint8_t {
    Body,       // visible text
    Skip,       // read over
    FontTable,
    ColorTable,
    HtmlTag,    // \*\htmltag: original HTML
    MHtmlTag,   // \*\mhtmltag: the same tag with its other URL
};

enum class Word : uint8_t {
    Unknown,
    // header
    Rtf, Ansi, Mac, Pc, Pca, AnsiCpg, Deff, DefTab, FromHtml, FromText,
    // destinations
    FontTbl, ColorTbl, SkipDest, HtmlTag, MHtmlTag, Upr, Ud, Object, Result, Field, FldRslt,
    // font and colour tables
    F, FCharset, Cpg, FRoman, FSwiss, FModern, FScript, FDecor, FTech, FNil, Red, Green, Blue,
    // character formatting
    Plain, B, I, Ul, UlNone, Strike, Fs, Cf, Cb, Highlight, Super, Sub, NoSupersub, V, Uc, U, HtmlRtf,
    // paragraph formatting and tables
    Pard, Ql, Qc, Qr, Qj, Li, Ri, Fi, Sb, Sa, RtlPar, LtrPar, Intbl, Trowd, Cellx,
    // text
    Par, Line, Tab, Page, Sect, Cell, Row, NestCell, NestRow, Bin,
    EmDash, EnDash, EmSpace, EnSpace, QmSpace, Bullet, LQuote, RQuote, LDblQuote, RDblQuote, Zwj, Zwnj,
    LtrMark, RtlMark,
};

// Built once, on the first call, and constant after that. The keys are views of literals, so
// lookups copy nothing. Matching is case-sensitive, and a word that is not listed has no effect
// unless \* comes before it.
const std::unordered_map<std::string_view, Word>& Words()
{
    static const std::unordered_map<std::string_view, Word> words{
        {"rtf", Word::Rtf}, {"ansi", Word::Ansi}, {"mac", Word::Mac}, {"pc", Word::Pc}, {"pca", Word::Pca},
        {"ansicpg", Word::AnsiCpg}, {"deff", Word::Deff}, {"deftab", Word::DefTab}, {"fromhtml", Word::FromHtml},
        {"fromtext", Word::FromText}, {"fonttbl", Word::FontTbl}, {"colortbl", Word::ColorTbl},
        {"htmltag", Word::HtmlTag}, {"mhtmltag", Word::MHtmlTag}, {"upr", Word::Upr}, {"ud", Word::Ud},
        {"object", Word::Object}, {"result", Word::Result}, {"field", Word::Field}, {"fldrslt", Word::FldRslt},
        // destinations whose content is not shown
        {"stylesheet", Word::SkipDest}, {"info", Word::SkipDest}, {"pict", Word::SkipDest},
        {"header", Word::SkipDest}, {"headerl", Word::SkipDest}, {"headerr", Word::SkipDest},
        {"headerf", Word::SkipDest}, {"footer", Word::SkipDest}, {"footerl", Word::SkipDest},
        {"footerr", Word::SkipDest}, {"footerf", Word::SkipDest}, {"footnote", Word::SkipDest},
        {"annotation", Word::SkipDest}, {"fldinst", Word::SkipDest}, {"listtable", Word::SkipDest},
        {"listoverridetable", Word::SkipDest}, {"revtbl", Word::SkipDest}, {"rsidtbl", Word::SkipDest},
        {"generator", Word::SkipDest}, {"xmlnstbl", Word::SkipDest}, {"nonshppict", Word::SkipDest},
        {"shppict", Word::SkipDest}, {"shp", Word::SkipDest}, {"pn", Word::SkipDest}, {"xe", Word::SkipDest},
        {"tc", Word::SkipDest}, {"txe", Word::SkipDest}, {"template", Word::SkipDest},
        {"filetbl", Word::SkipDest}, {"docvar", Word::SkipDest}, {"datafield", Word::SkipDest},
        {"nonesttables", Word::SkipDest}, {"objdata", Word::SkipDest}, {"themedata", Word::SkipDest},
        {"colorschememapping", Word::SkipDest}, {"latentstyles", Word::SkipDest},
        {"pgdsctbl", Word::SkipDest}, {"bkmkstart", Word::SkipDest}, {"bkmkend", Word::SkipDest},
        {"f", Word::F}, {"fcharset", Word::FCharset}, {"cpg", Word::Cpg}, {"froman", Word::FRoman},
        {"fswiss", Word::FSwiss}, {"fmodern", Word::FModern}, {"fscript", Word::FScript},
        {"fdecor", Word::FDecor}, {"ftech", Word::FTech}, {"fbidi", Word::FNil}, {"fnil", Word::FNil},
        {"red", Word::Red}, {"green", Word::Green}, {"blue", Word::Blue},
        {"plain", Word::Plain}, {"b", Word::B}, {"i", Word::I}, {"ul", Word::Ul}, {"uld", Word::Ul},
        {"uldb", Word::Ul}, {"uldash", Word::Ul}, {"ulth", Word::Ul}, {"ulw", Word::Ul}, {"ulwave", Word::Ul},
        {"ulnone", Word::UlNone}, {"strike", Word::Strike}, {"striked", Word::Strike}, {"fs", Word::Fs},
        {"cf", Word::Cf}, {"cb", Word::Cb}, {"chcbpat", Word::Cb}, {"highlight", Word::Highlight},
        {"super", Word::Super}, {"sub", Word::Sub}, {"nosupersub", Word::NoSupersub}, {"v", Word::V},
        {"uc", Word::Uc}, {"u", Word::U}, {"htmlrtf", Word::HtmlRtf},
        {"pard", Word::Pard}, {"ql", Word::Ql}, {"qc", Word::Qc}, {"qr", Word::Qr}, {"qj", Word::Qj},
        {"qd", Word::Qj}, {"li", Word::Li}, {"lin", Word::Li}, {"ri", Word::Ri}, {"rin", Word::Ri},
        {"fi", Word::Fi}, {"sb", Word::Sb}, {"sa", Word::Sa}, {"rtlpar", Word::RtlPar},
        {"ltrpar", Word::LtrPar}, {"intbl", Word::Intbl}, {"trowd", Word::Trowd}, {"cellx", Word::Cellx},
        {"par", Word::Par}, {"line", Word::Line}, {"tab", Word::Tab}, {"page", Word::Page}, {"sect", Word::Sect},
        {"cell", Word::Cell}, {"row", Word::Row}, {"nestcell", Word::NestCell}, {"nestrow", Word::NestRow},
        {"bin", Word::Bin}, {"emdash", Word::EmDash}, {"endash", Word::EnDash}, {"emspace", Word::EmSpace},
        {"enspace", Word::EnSpace}, {"qmspace", Word::QmSpace}, {"bullet", Word::Bullet},
        {"lquote", Word::LQuote}, {"rquote", Word::RQuote}, {"ldblquote", Word::LDblQuote},
        {"rdblquote", Word::RDblQuote}, {"zwj", Word::Zwj}, {"zwnj", Word::Zwnj}, {"ltrmark", Word::LtrMark},
        {"rtlmark", Word::RtlMark},
    };
    return words;
}

// The state a group opens with and its closing brings back.
struct GroupState {
    CharFormat chr;
    ParaFormat para;
    Dest dest = Dest::Body;
    // Keeps the end of a destination apart from the end of a group inside it: in {\fonttbl{\f0
    // Arial;}} the inner group inherits FontTable, but only the outer one triggers
    // DestinationClosed.
    bool ownsDest = false;       // this group named its destination (not a group inside it)
    bool hidden = false;         // \v
    bool htmlrtf = false;        // \htmlrtf: RTF that is not part of the wrapped body
    bool inTable = false;        // \intbl
    bool awaitsAlternative = false; // \upr, \object: a \ud or \result group inside is shown
    uint8_t uc = 1;              // characters that stand in for each \uN
    // Pairs an \mhtmltag with the \htmltag after it; -1 means the word had no parameter.
    int32_t tagParam = -1;       // parameter of \htmltag / \mhtmltag
};

// How an \'hh, a literal byte and the characters after \uN are told apart while text is gathered.
class Reader {
public:
    // Keeps a view, so the bytes must outlive the reader.
    explicit Reader(std::span<const uint8_t> bytes) : m_in(bytes) {}

    // Good for one call, since the document is moved out at the end. Finish has to follow Parse:
    // it delivers bytes still gathered, closes the last paragraph and works out the table sizes.
    Document Read()
    {
        m_stack.reserve(64);
        // A base state below the document's own group, so State() has something to return even for
        // text outside all braces. It also means that the document's own group is at stack size 2.
        m_stack.push_back(GroupState{});
        Parse();
        Finish();
        return std::move(m_doc);
    }

private:
    // --- tokens -----------------------------------------------------------------------------------
    void Parse()
    {
        const size_t n = m_in.size();
        // Each branch moves m_pos forward, so the loop ends on any input. m_ended stops it early,
        // and bytes after the document's closing brace are not read.
        while (m_pos < n && !m_ended) {
            const uint8_t c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                OpenGroup();
            } else if (c == '}') {
                ++m_pos;
                CloseGroup();
            } else if (c == '\\') {
                ControlToken();
            } else if (c == '\r' || c == '\n') {
                // A raw line end is layout of the source, not text; paragraphs come from \par.
                ++m_pos;
            } else {
                ++m_pos;
                TextByte(c);
            }
        }
        if (m_stack.size() > 1 || m_overflowDepth > 0)
            m_doc.damaged = true; // groups never closed: the input was cut or damaged
    }

    // Reads one token after a backslash: a word with optional number, a \'hh byte or a single
    // symbol. In "\fs24 Hi" the word is fs, the value 24, one space is swallowed and "Hi" is left
    // as text.
    void ControlToken()
    {
        const size_t n = m_in.size();
        // A lone backslash as the last byte has nothing to introduce and is dropped.
        if (m_pos + 1 >= n) {
            m_pos = n;
            return;
        }
        const uint8_t next = m_in[m_pos + 1];
        if (IsLetter(next)) {
            size_t p = m_pos + 1;
            const size_t wordStart = p;
            while (p < n && IsLetter(m_in[p]))
                ++p;
            const size_t wordLength = p - wordStart;
            bool hasParam = false;
            bool negative = false;
            int64_t value = 0;
            // A minus belongs to the word only when a digit follows; in "\b-" it stays in the
            // text.
            if (p < n && m_in[p] == '-' && p + 1 < n && IsDigit(m_in[p + 1])) {
                negative = true;
                ++p;
            }
            size_t digits = 0;
            while (p < n && IsDigit(m_in[p])) {
                // Ten digits reach at most 9999999999, which fits int64_t, so no number overflows
                // here. Further digits are consumed but not added, or they would show up as text.
                if (digits < Limits::kMaxParamDigits)
                    value = value * 10 + (m_in[p] - '0');
                ++digits;
                ++p;
            }
            hasParam = digits > 0;
            if (p < n && m_in[p] == ' ')
                ++p; // the delimiting space belongs to the word
            // Set before the word is acted on, because \bin moves m_pos on from here over its
            // data.
            m_pos = p;
            // Limits the value to int32_t: 9999999999 becomes 2147483647.
            value = std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
            // A word too long to be one is unknown (an unknown \* destination is still read over).
            const std::string_view word = wordLength > Limits::kMaxWordLength
                                              ? std::string_view()
                                              : std::string_view(reinterpret_cast<const char*>(m_in.data()) + wordStart,
                                                                 wordLength);
            ControlWord(word, hasParam, static_cast<int32_t>(value));
            return;
        }
        // Steps over the backslash and the symbol, so the hex digits of \'hh are next.
        m_pos += 2;
        if (next == '\'') {
            int value = 0;
            int digits = 0;
            // Takes up to two digits: \'e9 gives 14 * 16 + 9 = 233. One digit is accepted as it
            // is, and none drops the token.
            while (digits < 2 && m_pos < n && HexValue(m_in[m_pos]) >= 0) {
                value = value * 16 + HexValue(m_in[m_pos]);
                ++m_pos;
                ++digits;
            }
            if (digits == 0)
                return;
            // The escaped mark lets a value below 0x20 through as text, where a raw byte of that
            // value would be dropped.
            TextByte(static_cast<uint8_t>(value), true);
            return;
        }
        ControlSymbol(next);
    }

    static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    // Gives -1 for anything but a hex digit, which ends the digit loop of \'hh.
    static int HexValue(uint8_t c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The reference goes stale as soon as a group opens or closes, since both change the vector.
    // The stack must not be empty, which the base state from Read ensures.
    GroupState& State() { return m_stack.back(); }

    // --- groups -----------------------------------------------------------------------------------
    void OpenGroup()
    {
        // Bytes gathered so far belong to the outer group, so they are converted before the state
        // changes.
        Flush();
        m_skipChars = 0;
        m_ignorableNext = false;
        // At the depth limit braces are counted instead of stacked. CloseGroup counts them down
        // again, so the braces further out still match.
        if (m_stack.size() >= Limits::kMaxDepth) {
            ++m_overflowDepth; // deeper groups share the deepest state
            m_doc.damaged = true;
            return;
        }
        GroupState inner = State();
        // The destination is inherited, not named here, so closing this group must not end it.
        inner.ownsDest = false;
        m_stack.push_back(inner);
    }

    void CloseGroup()
    {
        // Has to run while the closing group's state is on top, or its text would get the outer
        // group's font and destination.
        Flush();
        m_skipChars = 0;
        m_ignorableNext = false;
        // The groups beyond the depth limit are the innermost, so they close first. They have no
        // state of their own to drop.
        if (m_overflowDepth > 0) {
            --m_overflowDepth;
            return;
        }
        if (m_stack.size() <= 1) {
            // A closing brace of no group: after the document's own group it is over; before it
            // the brace is damage and is read over.
            if (m_sawRtf)
                m_ended = true;
            else
                m_doc.damaged = true;
            return;
        }
        // Copied because pop_back destroys it, and DestinationClosed still needs its destination
        // and tag parameter.
        const GroupState closed = m_stack.back();
        m_stack.pop_back();
        if (closed.ownsDest)
            DestinationClosed(closed);
        // Without an \rtf word the reading goes on after the group, so several groups in a row are
        // still read.
        if (m_stack.size() == 1 && m_sawRtf)
            m_ended = true; // the document's own group closed
    }

    // Runs after the pop, so State() is the parent's by now and what closed must be read from
    // `closed`.
    void DestinationClosed(const GroupState& closed)
    {
        switch (closed.dest) {
        case Dest::FontTable:
            // Saves a last entry that was not ended by ';'.
            CommitFont();
            break;
        case Dest::MHtmlTag:
            // The tag waits for its twin: the \htmltag with the same parameter that may follow.
            m_pendingMhtml = std::move(m_tagBuffer);
            m_pendingMhtmlParam = closed.tagParam;
            m_hasPendingMhtml = true;
            m_tagBuffer.clear();
            m_htmlTarget = Target::Html;
            break;
        case Dest::HtmlTag:
            if (m_htmlTarget == Target::Twin) {
                // Of the two forms of one tag, the one that names an attachment by content id
                // shows here; otherwise the \htmltag.
                const bool mhtmlCid = m_pendingMhtml.find("cid:") != std::string::npos;
                // For the pair <img src="cid:a1"> in the \mhtmltag and <img src="a.png"> in the
                // \htmltag the first is kept. When both or neither hold "cid:", the \htmltag wins.
                const bool tagCid = m_tagBuffer.find("cid:") != std::string::npos;
                m_doc.html += mhtmlCid && !tagCid ? m_pendingMhtml : m_tagBuffer;
                m_pendingMhtml.clear();
                m_tagBuffer.clear();
                m_hasPendingMhtml = false;
            }
            // In the plain case the tag's text went straight to the HTML while it was read, so
            // nothing is left to add.
            m_htmlTarget = Target::Html;
            break;
        default:
            break;
        }
    }

    void SetDestination(Dest dest)
    {
        GroupState& s = State();
        if (s.dest == Dest::Skip && dest != Dest::Skip)
            return; // nothing inside a skipped destination is shown
        if (s.dest == Dest::FontTable && dest == Dest::Skip) {
            s.dest = Dest::Skip; // \*\panose and the like inside a font entry
            s.ownsDest = true;
            return;
        }
        s.dest = dest;
        s.ownsDest = true;
    }

    // --- control words ----------------------------------------------------------------------------
    void CountSkippedToken()
    {
        if (m_skipChars > 0)
            --m_skipChars;
    }

    void ControlWord(std::string_view name, bool hasParam, int32_t param)
    {
        const auto& words = Words();
        const auto it = words.find(name);
        const Word word = it == words.end() ? Word::Unknown : it->second;
        // Read and cleared at once, so \* affects just the token right after it.
        const bool ignorable = m_ignorableNext;
        m_ignorableNext = false;
        if (word == Word::Bin) {
            Flush();
            const size_t count = hasParam && param > 0 ? static_cast<size_t>(param) : 0;
            // A count beyond the input stops at its end: \bin100 with 10 bytes left moves by 10.
            // Braces and backslashes within the data are passed without being parsed.
            m_pos += std::min(count, m_in.size() - m_pos); // binary data is never text
            CountSkippedToken();
            return;
        }
        if (m_skipChars > 0) {
            --m_skipChars; // a control word standing in for the \uN before it
            return;
        }
        // An unknown word changes nothing, so gathered bytes stay together. That matters for
        // double-byte code pages: \'82\'a0 is one Japanese character and must reach the converter
        // in one piece.
        if (word != Word::Unknown || ignorable)
            Flush();
        GroupState& s = State();
        // A missing parameter counts as 1, so \b turns bold on and \b0 turns it off. Words for
        // which a missing number means nothing test hasParam instead.
        const int32_t p = hasParam ? param : 1;
        switch (word) {
        case Word::Unknown:
            if (ignorable)
                SetDestination(Dest::Skip); // an unknown \* destination is read over
            return;
        // header ---------------------------------------------------------------------------------
        case Word::Rtf: m_sawRtf = true; return;
        case Word::Ansi: m_doc.codePage = 1252; return;
        case Word::Mac: m_doc.codePage = 10000; return;
        case Word::Pc: m_doc.codePage = 437; return;
        case Word::Pca: m_doc.codePage = 850; return;
        case Word::AnsiCpg:
            // A code page the converter has no name for is ignored, and the one set before stays.
            if (hasParam && param > 0 && codepage::IconvName(static_cast<uint32_t>(param)))
                m_doc.codePage = static_cast<uint32_t>(param);
            return;
        case Word::Deff: m_doc.defaultFont = p; return;
        case Word::DefTab:
            // Zero or less would give no usable tab distance, so the default stays. The cap of
            // 31680 twips is 22 inches.
            if (hasParam && param > 0)
                m_doc.defaultTab = std::min(param, 31680);
            return;
        case Word::FromHtml:
        case Word::FromText:
            // Only the header names a wrapped body: before any text, in the document's own group.
            if (m_stack.size() == 2 && m_doc.text.empty() && !m_sawFontTable && m_doc.origin == Origin::Rtf && p != 0)
                m_doc.origin = word == Word::FromHtml ? Origin::Html : Origin::Text;
            return;
        // destinations ---------------------------------------------------------------------------
        case Word::FontTbl:
            SetDestination(Dest::FontTable);
            // Ends the part of the header in which \fromhtml and \fromtext are accepted.
            m_sawFontTable = true;
            return;
        // The colour being built starts empty, so that nothing from an earlier table leaks into
        // the first entry.
        case Word::ColorTbl:
            SetDestination(Dest::ColorTable);
            m_colorSet = false;
            m_color = 0;
            return;
        case Word::SkipDest: SetDestination(Dest::Skip); return;
        case Word::HtmlTag:
        case Word::MHtmlTag: OpenHtmlTag(word == Word::MHtmlTag, hasParam ? param : -1); return;
        case Word::Upr:
        case Word::Object:
            SetDestination(Dest::Skip);
            State().awaitsAlternative = true;
            return;
        case Word::Ud:
        case Word::Result:
            if (s.awaitsAlternative && s.dest == Dest::Skip) {
                s.dest = Dest::Body;
                s.ownsDest = true;
                s.awaitsAlternative = false;
            } else if (ignorable) {
                SetDestination(Dest::Skip);
            }
            return;
        case Word::Field:
        case Word::FldRslt: return; // the result is shown as text; the instruction is skipped
        // font and colour tables -----------------------------------------------------------------
        case Word::F:
            // \f opens an entry within the font table and selects a font elsewhere. The commit
            // comes first because the entry before may lack its ';'.
            if (s.dest == Dest::FontTable) {
                CommitFont();
                m_font = Font{};
                m_font.number = p;
                m_fontOpen = true;
            } else {
                s.chr.font = p;
            }
            return;
        // An explicit \cpg is more exact than a charset, so it wins whichever of the two comes
        // first.
        case Word::FCharset:
            if (s.dest == Dest::FontTable && m_fontOpen && !m_fontHasCpg)
                m_font.codePage = CharsetCodePage(p);
            return;
        case Word::Cpg:
            if (s.dest == Dest::FontTable && m_fontOpen && hasParam && codepage::IconvName(static_cast<uint32_t>(p))) {
                m_font.codePage = static_cast<uint32_t>(p);
                m_fontHasCpg = true;
            }
            return;
        case Word::FRoman: m_font.family = FontFamily::Roman; return;
        case Word::FSwiss: m_font.family = FontFamily::Swiss; return;
        case Word::FModern: m_font.family = FontFamily::Modern; return;
        case Word::FScript: m_font.family = FontFamily::Script; return;
        case Word::FDecor: m_font.family = FontFamily::Decor; return;
        case Word::FTech: m_font.family = FontFamily::Tech; return;
        case Word::FNil: return;
        case Word::Red:
        case Word::Green:
        case Word::Blue:
            if (s.dest == Dest::ColorTable) {
                // Replaces one byte of 0x00RRGGBB and leaves the others: \red255\green128\blue0
                // gives 0xFF8000. Components out of range are clamped, so 300 counts as 255.
                const int shift = word == Word::Red ? 16 : word == Word::Green ? 8 : 0;
                m_color = (m_color & ~(0xFFu << shift)) | (static_cast<uint32_t>(std::clamp(p, 0, 255)) << shift);
                m_colorSet = true;
            }
            return;
        // character formatting -------------------------------------------------------------------
        case Word::Plain:
            s.chr = CharFormat{};
            s.hidden = false;
            return;
        case Word::B: s.chr.bold = p != 0; return;
        case Word::I: s.chr.italic = p != 0; return;
        case Word::Ul: s.chr.underline = p != 0; return;
        case Word::UlNone: s.chr.underline = false; return;
        case Word::Strike: s.chr.strike = p != 0; return;
        case Word::Fs:
            // Half points: 24 is 12 pt. The range 2 to 3276 is 1 to 1638 pt and fits the 16-bit
            // field.
            if (hasParam && param > 0)
                s.chr.halfPoints = static_cast<uint16_t>(std::clamp(param, 2, 3276));
            return;
        // Resolved at once against the colours read so far, so a colour table that comes later
        // does not affect this text.
        case Word::Cf: s.chr.color = ColorAt(p); return;
        case Word::Cb:
        case Word::Highlight: s.chr.background = ColorAt(p); return;
        case Word::Super: s.chr.script = Script::Super; return;
        case Word::Sub: s.chr.script = Script::Sub; return;
        case Word::NoSupersub: s.chr.script = Script::Normal; return;
        case Word::V: s.hidden = p != 0; return;
        case Word::Uc: s.uc = static_cast<uint8_t>(std::clamp(p, 0, 255)); return;
        case Word::U: {
            if (!hasParam)
                return;
            // A signed 16-bit value; anything else is damage and stands for U+FFFD.
            const char16_t unit = param < -32768 || param > 65535 ? u'\uFFFD'
                                                                  : static_cast<char16_t>(param < 0 ? param + 65536 : param);
            Deliver(std::u16string_view(&unit, 1));
            m_skipChars = s.uc;
            return;
        }
        // Affects the wrapped body alone; Deliver still shows such text in the visible document.
        case Word::HtmlRtf: s.htmlrtf = p != 0; return;
        // paragraph formatting and tables --------------------------------------------------------
        case Word::Pard:
            // Leaving the table is part of the reset, so a table paragraph needs \intbl again
            // after \pard.
            s.para = ParaFormat{};
            s.inTable = false;
            return;
        case Word::Ql: s.para.align = Align::Left; return;
        case Word::Qc: s.para.align = Align::Center; return;
        case Word::Qr: s.para.align = Align::Right; return;
        case Word::Qj: s.para.align = Align::Justify; return;
        case Word::Li: s.para.leftIndent = Twips(p); return;
        case Word::Ri: s.para.rightIndent = Twips(p); return;
        case Word::Fi: s.para.firstIndent = Twips(p); return;
        case Word::Sb: s.para.spaceBefore = Twips(p); return;
        case Word::Sa: s.para.spaceAfter = Twips(p); return;
        case Word::RtlPar: s.para.rightToLeft = true; return;
        case Word::LtrPar: s.para.rightToLeft = false; return;
        case Word::Intbl: s.inTable = p != 0; return;
        // Starts a new row definition. The edges collected by \cellx wait until EndRow hands them
        // to the table.
        case Word::Trowd: m_rowCellRight.clear(); return;
        case Word::Cellx:
            // The same bound as for the cells of a row, so hostile or broken input cannot grow the
            // list without end.
            if (m_rowCellRight.size() < Limits::kMaxCells)
                m_rowCellRight.push_back(Twips(p));
            return;
        // text -----------------------------------------------------------------------------------
        case Word::Par:
        // Page and section breaks have no place in the model and end the paragraph instead.
        case Word::Page:
        case Word::Sect: Break(Brk::Paragraph); return;
        case Word::Line: Break(Brk::Line); return;
        case Word::Tab: Break(Brk::Tab); return;
        case Word::Cell: Break(Brk::Cell); return;
        case Word::Row: Break(Brk::Row); return;
        case Word::NestCell: Break(Brk::NestCell); return;
        case Word::NestRow: Break(Brk::Paragraph); return;
        case Word::EmDash: Char(u'\u2014'); return;
        case Word::EnDash: Char(u'\u2013'); return;
        case Word::EmSpace: Char(u'\u2003'); return;
        case Word::EnSpace: Char(u'\u2002'); return;
        case Word::QmSpace: Char(u'\u2005'); return;
        case Word::Bullet: Char(u'\u2022'); return;
        case Word::LQuote: Char(u'\u2018'); return;
        case Word::RQuote: Char(u'\u2019'); return;
        case Word::LDblQuote: Char(u'\u201C'); return;
        case Word::RDblQuote: Char(u'\u201D'); return;
        case Word::Zwj: Char(u'\u200D'); return;
        case Word::Zwnj: Char(u'\u200C'); return;
        case Word::LtrMark: Char(u'\u200E'); return;
        case Word::RtlMark: Char(u'\u200F'); return;
        case Word::Bin: return; // handled above
        }
    }

    void ControlSymbol(uint8_t symbol)
    {
        const bool ignorable = m_ignorableNext;
        m_ignorableNext = false;
        if (symbol == '*') {
            m_ignorableNext = true;
            return;
        }
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        switch (symbol) {
        // The escaped signs join the gathered bytes like any other text, with no flush.
        case '\\':
        case '{':
        case '}': TextByte(symbol); return;
        // Flushed first, because Char delivers at once and would otherwise overtake the bytes
        // gathered before it.
        case '~': Flush(); Char(u'\u00A0'); return;
        case '_': Flush(); Char(u'\u2011'); return;
        // A backslash before a raw line end means \par.
        case '\r':
        case '\n': Flush(); Break(Brk::Paragraph); return;
        // Dropped without a flush, so "co\-operate" stays one stretch and reads "cooperate".
        default: (void)ignorable; return; // \- (optional hyphen), \:, \| and unknown symbols
        }
    }

    // Keeps a distance within 22 inches either way, since 31680 / 1440 is 22.
    static int32_t Twips(int32_t value) { return std::clamp(value, -31680, 31680); }

    // An index outside the table, negative or too high, gives the reader's default colour.
    uint32_t ColorAt(int32_t index) const
    {
        if (index < 0 || static_cast<size_t>(index) >= m_colors.size())
            return kAutoColor;
        return m_colors[static_cast<size_t>(index)];
    }

    // --- font and colour tables -------------------------------------------------------------------
    void CommitFont()
    {
        // Called for a ';', the next \f, the end of the table and the end of the input, so often
        // there is no entry left to store.
        if (!m_fontOpen)
            return;
        m_fontOpen = false;
        m_fontHasCpg = false;
        // Over the limit the entry is dropped. The name still has to go, or it would run into the
        // next one.
        if (m_doc.fonts.size() >= Limits::kMaxFonts) {
            m_fontName.clear();
            return;
        }
        // A view into m_fontName, so that string may be cleared only after the name has been
        // decoded. Outer spaces and trailing ';' are cut off.
        std::string_view name(m_fontName);
        while (!name.empty() && (name.back() == ' ' || name.back() == ';'))
            name.remove_suffix(1);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        // A font name is written in the font's own code page, which is known only when the entry
        // is complete. That is why the name is kept as bytes until now.
        m_font.name = Decode(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
                             m_font.codePage ? m_font.codePage : m_doc.codePage);
        // Needs the decoded name, so it follows the conversion.
        m_font.symbols = SymbolSetOf(m_font.name);
        m_fontName.clear();
        // The fonts stay sorted by number; a later entry of the same number replaces the earlier one.
        const auto at = std::lower_bound(m_doc.fonts.begin(), m_doc.fonts.end(), m_font.number,
                                         [](const Font& f, int32_t n) { return f.number < n; });
        if (at != m_doc.fonts.end() && at->number == m_font.number)
            *at = std::move(m_font);
        else
            m_doc.fonts.insert(at, std::move(m_font));
        // Leaves no family or code page behind for the entry that follows.
        m_font = Font{};
    }

    // Bytes outside an open entry are dropped, and a name longer than the limit is cut rather than
    // refused.
    void FontTableByte(uint8_t b)
    {
        if (b == ';') {
            CommitFont();
            return;
        }
        if (m_fontOpen && m_fontName.size() < Limits::kMaxFontName)
            m_fontName.push_back(static_cast<char>(b));
    }

    void ColorTableByte(uint8_t b)
    {
        // Other bytes in the table have no meaning; the components arrive as control words.
        if (b != ';')
            return;
        // Each ';' adds an entry, even an empty one, because the indexes count them:
        // ";\red255\green0\blue0;" makes entry 0 the default colour and entry 1 0xFF0000.
        if (m_colors.size() < Limits::kMaxColors)
            m_colors.push_back(m_colorSet ? m_color : kAutoColor);
        m_colorSet = false;
        m_color = 0;
    }

    // --- text -------------------------------------------------------------------------------------
    // A byte of text, literal or as \'hh; `escaped` bytes are never control characters of the layout.
    void TextByte(uint8_t b, bool escaped = false)
    {
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        m_ignorableNext = false;
        const Dest dest = State().dest;
        if (dest == Dest::Skip)
            return;
        if (dest == Dest::FontTable) {
            FontTableByte(b);
            return;
        }
        if (dest == Dest::ColorTable) {
            ColorTableByte(b);
            return;
        }
        if (!escaped && b < 0x20) {
            // A raw tab means \tab. The bytes before it are flushed first to keep the order.
            if (b == '\t') {
                Flush();
                Break(Brk::Tab);
            }
            return; // other control characters (zero bytes of a padded stream) are no text
        }
        m_pending.push_back(static_cast<char>(b));
        // Stays true while all gathered bytes are ASCII, which lets Flush skip the converter.
        m_pendingAscii = m_pendingAscii && b < 0x80;
    }

    // Converts the gathered bytes in the code page of the text they belong to.
    void Flush()
    {
        // Uses the state on top at this moment for font and destination. Whoever changes either
        // must call this before, not after.
        if (m_pending.empty())
            return;
        std::u16string decoded;
        const GroupState& s = State();
        // The mapping is for shown text. Inside an HTML tag a symbol font must not touch the
        // bytes, as they are markup.
        const Font* symbolFont = s.dest == Dest::Body ? CurrentFont() : nullptr;
        if (symbolFont && symbolFont->symbols != SymbolSet::None) {
            for (const char c : m_pending) {
                const auto b = static_cast<uint8_t>(c);
                const char16_t mapped = SymbolChar(symbolFont->symbols, b);
                // An unmapped byte keeps its Latin-1 meaning, except 0x80 to 0x9F, which are
                // control codes there and become U+FFFD.
                decoded.push_back(mapped ? mapped : b >= 0x80 && b < 0xA0 ? u'\uFFFD' : char16_t{b});
            }
        } else if (m_pendingAscii) {
            decoded.assign(m_pending.begin(), m_pending.end());
        } else {
            // Markup does not depend on the font that happens to be selected, so tags are read in
            // the document's code page.
            const uint32_t cp = s.dest == Dest::HtmlTag || s.dest == Dest::MHtmlTag ? m_doc.codePage : CurrentCodePage();
            decoded = Decode(std::span(reinterpret_cast<const uint8_t*>(m_pending.data()), m_pending.size()), cp);
        }
        // Both members are reset together, ready for the next stretch of text.
        m_pending.clear();
        m_pendingAscii = true;
        Deliver(decoded);
    }

    // Tries the given code page, then the default legacy one, and last widens each byte, so some
    // text results whatever the bytes are.
    static std::u16string Decode(std::span<const uint8_t> bytes, uint32_t codePage)
    {
        if (auto text = codepage::ToUtf16(bytes, codePage))
            return std::move(*text);
        if (auto text = codepage::ToUtf16(bytes, codepage::kDefaultLegacyCodePage))
            return std::move(*text);
        return std::u16string(bytes.begin(), bytes.end()); // Latin-1, the last resort
    }

    // A group that chose no font uses the document's default. The result is nullptr when the font
    // table has no such number.
    const Font* CurrentFont() const
    {
        return m_doc.FindFont(m_stack.back().chr.font >= 0 ? m_stack.back().chr.font : m_doc.defaultFont);
    }

    uint32_t CurrentCodePage() const
    {
        // A font without a code page of its own, or no font at all, leaves the choice to the
        // document.
        const Font* font = CurrentFont();
        return font && font->codePage ? font->codePage : m_doc.codePage;
    }

    void Char(char16_t c)
    {
        if (m_skipChars > 0)
            return;
        Deliver(std::u16string_view(&c, 1));
    }

    // Text that was read, to where the group sends it.
    void Deliver(std::u16string_view text)
    {
        // The two outputs are filtered separately: \v keeps text from the visible document,
        // \htmlrtf keeps it from the wrapped body. For RTF that wraps HTML, ordinary body text
        // therefore goes to both.
        const GroupState& s = State();
        switch (s.dest) {
        case Dest::Body:
            if (!s.hidden)
                AppendVisible(text);
            if (!s.htmlrtf)
                AppendOriginal(text);
            return;
        case Dest::HtmlTag:
        case Dest::MHtmlTag:
            // Tag text is markup and does not enter the visible document.
            if (m_doc.origin == Origin::Html)
                AppendHtml(text);
            return;
        default:
            return; // font names arrive as bytes; other destinations show nothing
        }
    }

    void AppendOriginal(std::u16string_view text)
    {
        // An RTF document of its own wraps nothing, and then the text goes nowhere here.
        if (m_doc.origin == Origin::Html)
            AppendHtml(text);
        else if (m_doc.origin == Origin::Text)
            m_doc.encapsulatedText.append(text);
    }

    // --- the wrapped HTML -------------------------------------------------------------------------
    enum class Target : uint8_t { Html, MHtml, Twin };

    // Decides where the tag's text goes. In {\*\mhtmltag64 a}{\*\htmltag64 b} the first is
    // buffered and then kept pending. The second has the same parameter, so it is buffered too as
    // its twin, and DestinationClosed picks one.
    void OpenHtmlTag(bool mhtml, int32_t param)
    {
        GroupState& s = State();
        if (s.dest == Dest::Skip)
            return;
        if (m_doc.origin != Origin::Html) {
            SetDestination(Dest::Skip); // without \fromhtml the tags are an unknown destination
            return;
        }
        SetDestination(mhtml ? Dest::MHtmlTag : Dest::HtmlTag);
        // Stored in the group's state, from where it reaches DestinationClosed after the group has
        // been popped.
        State().tagParam = param;
        if (mhtml) {
            // An earlier tag still waiting gets no twin any more, and it is written now to keep
            // the order of the HTML.
            FlushPendingMhtml();
            m_htmlTarget = Target::MHtml;
            m_tagBuffer.clear();
        } else if (m_hasPendingMhtml && m_pendingMhtmlParam == param) {
            m_htmlTarget = Target::Twin;
            m_tagBuffer.clear();
        } else {
            // A different parameter means a different tag, so both are shown. m_htmlTarget stays
            // Html, and this tag is written straight through.
            FlushPendingMhtml();
        }
    }

    // An \mhtmltag that no twin followed shows as it is.
    void FlushPendingMhtml()
    {
        // Called wherever HTML may follow, mostly with nothing waiting.
        if (!m_hasPendingMhtml)
            return;
        m_doc.html += m_pendingMhtml;
        m_pendingMhtml.clear();
        m_hasPendingMhtml = false;
    }

    void AppendHtml(std::u16string_view text)
    {
        std::string* out = &m_doc.html;
        // Text written to the HTML directly comes after a waiting tag, so that tag goes out first.
        // This also means text between the two forms of a tag breaks the pair.
        if (m_htmlTarget == Target::Html)
            FlushPendingMhtml();
        else
            out = &m_tagBuffer;
        for (const char16_t unit : text) {
            // Joins halves that may come from separate calls: D83D and DE00 give 0x10000 + 0xF400
            // + 0x200 = 0x1F600, written as &#x1F600;.
            if (m_htmlHighSurrogate) {
                const char16_t high = m_htmlHighSurrogate;
                m_htmlHighSurrogate = 0;
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    AppendReference(*out, 0x10000 + ((high - 0xD800u) << 10) + (unit - 0xDC00u));
                    continue;
                }
                // The high half had no partner. The present unit is still unused and is handled
                // below.
                AppendReference(*out, 0xFFFD);
            }
            // ASCII goes through unchanged, markup included. References are made for other
            // characters alone.
            if (unit < 0x80)
                out->push_back(static_cast<char>(unit));
            else if (unit >= 0xD800 && unit <= 0xDBFF)
                m_htmlHighSurrogate = unit; // its low half may come with the next \uN
            else
                AppendReference(*out, unit >= 0xDC00 && unit <= 0xDFFF ? char32_t{0xFFFD} : char32_t{unit});
        }
    }

    // Collects the digits from the lowest up and writes them backwards: 0xE9 gives 9, then E, and
    // comes out as &#xE9;. Eight places hold any 32-bit value.
    static void AppendReference(std::string& out, char32_t c)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::array<char, 8> digits{};
        size_t count = 0;
        do {
            digits[count++] = kHex[c & 0xF];
            c >>= 4;
        } while (c && count < digits.size());
        out += "&#x";
        while (count)
            out.push_back(digits[--count]);
        out.push_back(';');
    }

    // --- the visible document ---------------------------------------------------------------------
    void AppendVisible(std::u16string_view text)
    {
        // Empty text would otherwise leave a run without characters and perhaps a format nobody
        // uses.
        if (text.empty())
            return;
        m_doc.text.append(text);
        const uint32_t format = FormatIndex(State().chr);
        // Extends the last run when the format is the same: "ab" and then "c" make one run ending
        // at 3. Runs have no start of their own, so they must be added in text order.
        if (!m_doc.runs.empty() && m_doc.runs.back().format == format)
            m_doc.runs.back().end = static_cast<uint32_t>(m_doc.text.size());
        else
            m_doc.runs.push_back(Run{static_cast<uint32_t>(m_doc.text.size()), format});
    }

    uint32_t FormatIndex(const CharFormat& f)
    {
        // Most text keeps the format of the text before it, which spares the hash. The starting
        // value UINT32_MAX fails the size test, so the first call passes on.
        if (m_lastFormat < m_doc.formats.size() && m_doc.formats[m_lastFormat] == f)
            return m_lastFormat;
        const uint64_t key = FormatKey(f);
        auto range = m_formatIndex.equal_range(key);
        // Two formats may share a key, so the full comparison decides.
        for (auto it = range.first; it != range.second; ++it)
            if (m_doc.formats[it->second] == f)
                return m_lastFormat = it->second;
        // At the limit the text is kept and only its look is lost.
        if (m_doc.formats.size() >= Limits::kMaxFormats)
            return m_lastFormat = static_cast<uint32_t>(m_doc.formats.size() - 1);
        m_doc.formats.push_back(f);
        m_lastFormat = static_cast<uint32_t>(m_doc.formats.size() - 1);
        m_formatIndex.emplace(key, m_lastFormat);
        return m_lastFormat;
    }

    // Equal formats must give equal keys, while different ones may collide. A field added to
    // CharFormat but not here would cost speed, not correctness, since FormatIndex compares in
    // full.
    static uint64_t FormatKey(const CharFormat& f)
    {
        uint64_t k = static_cast<uint32_t>(f.font);
        k = k * 1000003u + f.halfPoints;
        // Packs the flags into separate bits with the script above them: bold and italic give 1 |
        // 2 = 3.
        k = k * 31u + (f.bold | f.italic << 1 | f.underline << 2 | f.strike << 3 | static_cast<int>(f.script) << 4);
        k = k * 1000003u + f.color;
        k = k * 1000003u + f.background;
        return k;
    }

    enum class Brk : uint8_t { Paragraph, Line, Tab, Cell, Row, NestCell };

    // Writes the break to the wrapped body first and then to the visible document, each in its own
    // form. A paragraph end is CR LF in the one and '\n' in the other.
    void Break(Brk kind)
    {
        const GroupState& s = State();
        if (s.dest == Dest::HtmlTag || s.dest == Dest::MHtmlTag) {
            // Inside a tag only \par and \tab stand for characters of the HTML.
            if (m_doc.origin == Origin::Html && (kind == Brk::Paragraph || kind == Brk::Tab))
                AppendHtml(kind == Brk::Tab ? std::u16string_view(u"\t") : std::u16string_view(u"\r\n"));
            return;
        }
        if (s.dest != Dest::Body || m_skipChars > 0)
            return;
        // A row end also gives a line end in the wrapped body, through the default case.
        if (!s.htmlrtf) {
            switch (kind) {
            case Brk::Tab: AppendOriginal(u"\t"); break;
            case Brk::Cell:
            case Brk::NestCell: AppendOriginal(u"\t"); break;
            default: AppendOriginal(u"\r\n"); break;
            }
        }
        switch (kind) {
        case Brk::Line: AppendVisible(u"\n"); return;
        case Brk::Tab: AppendVisible(u"\t"); return;
        // The text stays in the current cell of the outer table, as m_cell does not advance here.
        case Brk::NestCell: EndParagraph(u'\t', s.inTable); return; // nested tables read as text
        case Brk::Paragraph: EndParagraph(u'\n', s.inTable); return;
        case Brk::Cell: EndCell(); return;
        case Brk::Row: EndRow(); return;
        }
    }

    // Ends the paragraph with `separator`; a paragraph in a table belongs to the table's current cell.
    void EndParagraph(char16_t separator, bool inTable)
    {
        // At the limit the separator is just a character of the text, and Finish stretches the
        // last paragraph over all that follows.
        if (m_doc.paragraphs.size() >= Limits::kMaxParagraphs) {
            m_doc.damaged = true;
            AppendVisible(std::u16string_view(&separator, 1));
            return;
        }
        // The first paragraph outside a table ends it. This comes before the new paragraph is
        // recorded, so that the table's last line is complete.
        if (!inTable && m_table >= 0)
            CloseTable();
        Paragraph p;
        p.start = m_paraStart;
        // Taken before the separator is appended: with "ab" from 0 the paragraph is [0, 2), the
        // separator is at 2 and the next one starts at 3.
        p.end = static_cast<uint32_t>(m_doc.text.size());
        p.format = State().para;
        if (inTable) {
            // Has to come before m_table, m_row and m_cell are read, since it sets all three for a
            // new table.
            OpenTableIfNone();
            p.table = m_table;
            p.row = m_row;
            p.cell = m_cell;
            m_rowHasCells = true;
        }
        m_doc.paragraphs.push_back(p);
        AppendVisible(std::u16string_view(&separator, 1));
        m_paraStart = static_cast<uint32_t>(m_doc.text.size());
    }

    void EndCell()
    {
        // A \cell belongs to a table even when \intbl is missing, hence the fixed true.
        EndParagraph(u'\t', true);
        // m_cell stops at 63, so further cells of the row add their paragraphs to the last one.
        if (m_cell + 1 < Limits::kMaxCells)
            ++m_cell;
    }

    void EndRow()
    {
        if (m_table < 0)
            return; // \row outside a table ends nothing
        // A row may end without a \cell for its last text; that text becomes a cell of its own.
        if (m_paraStart != m_doc.text.size())
            EndCell(); // text after the last \cell
        // The row's last cell ends the line.
        if (m_rowHasCells && !m_doc.text.empty() && m_doc.text.back() == u'\t')
            m_doc.text.back() = u'\n';
        Table& t = m_doc.tables[static_cast<size_t>(m_table)];
        // The edges come from the first row that has any, and later rows do not change them.
        if (t.cellRight.empty())
            t.cellRight = m_rowCellRight;
        ++m_row;
        // The next row counts its cells from 0 again. The table stays open until a paragraph
        // outside it comes or the input ends.
        m_cell = 0;
        m_rowHasCells = false;
    }

    void OpenTableIfNone()
    {
        if (m_table >= 0)
            return;
        // Added at the first paragraph or cell in a table, so \trowd alone creates none.
        m_doc.tables.push_back(Table{});
        m_table = static_cast<int32_t>(m_doc.tables.size() - 1);
        m_row = 0;
        m_cell = 0;
        m_rowHasCells = false;
    }

    void CloseTable()
    {
        // One character replaces another, so the offsets in paragraphs and runs stay right.
        if (m_rowHasCells && !m_doc.text.empty() && m_doc.text.back() == u'\t')
            m_doc.text.back() = u'\n'; // a row that lost its \row
        // The row and cell counters keep their values here; OpenTableIfNone resets them for the
        // next table.
        m_table = -1;
        m_rowHasCells = false;
    }

    void Finish()
    {
        // Comes first, as the bytes still gathered can lengthen the text and the HTML that the
        // steps below complete.
        Flush();
        // Keeps the font entry that was open when the input ended.
        CommitFont();
        FlushPendingMhtml();
        if (m_htmlTarget != Target::Html) {
            // Cut-off input never reached the closing brace that would have moved this buffer on.
            m_doc.html += m_tagBuffer; // a tag cut off at the end
            m_tagBuffer.clear();
        }
        if (m_doc.paragraphs.size() >= Limits::kMaxParagraphs) {
            m_doc.paragraphs.back().end = static_cast<uint32_t>(m_doc.text.size()); // the rest as its lines
        } else if (m_paraStart < m_doc.text.size()) {
            // The last paragraph has no separator, so it is added here rather than by
            // EndParagraph, which would append one. It joins a table only if one is still open.
            const bool inTable = State().inTable && m_table >= 0;
            Paragraph p;
            p.start = m_paraStart;
            p.end = static_cast<uint32_t>(m_doc.text.size());
            p.format = State().para;
            if (inTable) {
                p.table = m_table;
                p.row = m_row;
                p.cell = m_cell;
            }
            m_doc.paragraphs.push_back(p);
        }
        // Table sizes from their paragraphs.
        for (const Paragraph& p : m_doc.paragraphs) {
            if (p.table < 0)
                continue;
            Table& t = m_doc.tables[static_cast<size_t>(p.table)];
            // Indexes count from 0, so a paragraph in row 2 makes at least 3 rows. A table is as
            // wide as its widest row.
            t.rows = std::max(t.rows, p.row + 1);
            t.columns = std::max<uint16_t>(t.columns, static_cast<uint16_t>(p.cell + 1));
        }
        ReplaceLoneSurrogates(m_doc.text);
        ReplaceLoneSurrogates(m_doc.encapsulatedText);
    }

    static void ReplaceLoneSurrogates(std::u16string& text)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // A proper pair is stepped over as a whole, so its low half is not taken for a lone
            // one. A high half as the last unit fails the length test and is replaced.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                ++i;
            else if (c >= 0xD800 && c <= 0xDFFF)
                text[i] = u'\uFFFD';
        }
    }

    // Not owned; the caller's bytes have to stay alive while Read runs.
    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
    bool m_ended = false;
    // Decides what a brace too many means, and whether closing the outer group ends the reading.
    bool m_sawRtf = false;
    bool m_sawFontTable = false;
    Document m_doc;
    // Holds at least the base state once Read has begun.
    std::vector<GroupState> m_stack;
    // Open groups beyond the depth limit; they have no entry in m_stack.
    size_t m_overflowDepth = 0;
    bool m_ignorableNext = false;
    unsigned m_skipChars = 0;
    // text being gathered
    std::string m_pending;
    bool m_pendingAscii = true;
    // tables being read
    Font m_font;
    bool m_fontOpen = false;
    // Set by \cpg to shut out \fcharset for the same entry, and cleared when the entry is
    // committed.
    bool m_fontHasCpg = false;
    std::string m_fontName;
    std::vector<uint32_t> m_colors;
    uint32_t m_color = 0;
    // Tells an empty entry, which means the default colour, from a black one, as m_color is 0 for
    // both.
    bool m_colorSet = false;
    // formats
    std::unordered_multimap<uint64_t, uint32_t> m_formatIndex;
    uint32_t m_lastFormat = UINT32_MAX;
    // paragraphs and tables
    uint32_t m_paraStart = 0;
    // Index of the open table, or -1; the row and cell counters below mean something only while it
    // is set.
    int32_t m_table = -1;
    uint32_t m_row = 0;
    uint16_t m_cell = 0;
    // True once the current row has a paragraph, so that EndRow and CloseTable change a '\t' only
    // where a cell wrote it.
    bool m_rowHasCells = false;
    std::vector<int32_t> m_rowCellRight;
    // the wrapped HTML
    Target m_htmlTarget = Target::Html;
    // Text of the tag being read while it cannot yet go to the HTML, because it is, or may have, a
    // second form.
    std::string m_tagBuffer;
    std::string m_pendingMhtml;
    int32_t m_pendingMhtmlParam = -1;
    bool m_hasPendingMhtml = false;
    char16_t m_htmlHighSurrogate = 0;
};

} // namespace

// Each call has a reader of its own, and the result owns its strings, so `bytes` may be released
// afterwards.
Document ReadRtf(std::span<const uint8_t> bytes)
{
    return Reader(bytes).Read();
}

} // namespace rtf
