/*
 * Turns characters into XML references and back, wraps text as CDATA, and compares names. Escaping
 * goes character by character and, when asked, lets a reference already in the text through.
 * Unescaping cuts out the short run between '&' and ';' and resolves it as a number or through a
 * table of names that is built on first use and only read afterwards; what can't be resolved stays
 * as written. Trimming and collapsing of whitespace come last, on the decoded characters. Name
 * comparison and the case-blind table lookup share one folding, which touches ASCII letters only.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "CodePage.h"
#include "XmlChars.h"
#include "XmlDocument.h"

namespace {

// The name is held without '&' and ';'. The views point at string literals, which last for the
// whole run, so the lookup table can use them as keys.
struct NamedReference {
    std::u16string_view name;
    char32_t value;
};

// The 252 named character references of HTML 4.01, and "apos".
// clang-format off
constexpr NamedReference kNamedReferences[] = {
    {u"AElig", 198}, {u"Aacute", 193}, {u"Acirc", 194}, {u"Agrave", 192}, {u"Alpha", 913}, {u"Aring", 197},
    {u"Atilde", 195}, {u"Auml", 196}, {u"Beta", 914}, {u"Ccedil", 199}, {u"Chi", 935}, {u"Dagger", 8225},
    {u"Delta", 916}, {u"ETH", 208}, {u"Eacute", 201}, {u"Ecirc", 202}, {u"Egrave", 200}, {u"Epsilon", 917},
    {u"Eta", 919}, {u"Euml", 203}, {u"Gamma", 915}, {u"Iacute", 205}, {u"Icirc", 206}, {u"Igrave", 204},
    {u"Iota", 921}, {u"Iuml", 207}, {u"Kappa", 922}, {u"Lambda", 923}, {u"Mu", 924}, {u"Ntilde", 209},
    {u"Nu", 925}, {u"OElig", 338}, {u"Oacute", 211}, {u"Ocirc", 212}, {u"Ograve", 210}, {u"Omega", 937},
    {u"Omicron", 927}, {u"Oslash", 216}, {u"Otilde", 213}, {u"Ouml", 214}, {u"Phi", 934}, {u"Pi", 928},
    {u"Prime", 8243}, {u"Psi", 936}, {u"Rho", 929}, {u"Scaron", 352}, {u"Sigma", 931}, {u"THORN", 222},
    {u"Tau", 932}, {u"Theta", 920}, {u"Uacute", 218}, {u"Ucirc", 219}, {u"Ugrave", 217}, {u"Upsilon", 933},
    {u"Uuml", 220}, {u"Xi", 926}, {u"Yacute", 221}, {u"Yuml", 376}, {u"Zeta", 918}, {u"aacute", 225},
    {u"acirc", 226}, {u"acute", 180}, {u"aelig", 230}, {u"agrave", 224}, {u"alefsym", 8501}, {u"alpha", 945},
    {u"amp", 38}, {u"and", 8743}, {u"ang", 8736}, {u"aring", 229}, {u"asymp", 8776}, {u"atilde", 227},
    {u"auml", 228}, {u"bdquo", 8222}, {u"beta", 946}, {u"brvbar", 166}, {u"bull", 8226}, {u"cap", 8745},
    {u"ccedil", 231}, {u"cedil", 184}, {u"cent", 162}, {u"chi", 967}, {u"circ", 710}, {u"clubs", 9827},
    {u"cong", 8773}, {u"copy", 169}, {u"crarr", 8629}, {u"cup", 8746}, {u"curren", 164}, {u"dArr", 8659},
    {u"dagger", 8224}, {u"darr", 8595}, {u"deg", 176}, {u"delta", 948}, {u"diams", 9830}, {u"divide", 247},
    {u"eacute", 233}, {u"ecirc", 234}, {u"egrave", 232}, {u"empty", 8709}, {u"emsp", 8195}, {u"ensp", 8194},
    {u"epsilon", 949}, {u"equiv", 8801}, {u"eta", 951}, {u"eth", 240}, {u"euml", 235}, {u"euro", 8364},
    {u"exist", 8707}, {u"fnof", 402}, {u"forall", 8704}, {u"frac12", 189}, {u"frac14", 188}, {u"frac34", 190},
    {u"frasl", 8260}, {u"gamma", 947}, {u"ge", 8805}, {u"gt", 62}, {u"hArr", 8660}, {u"harr", 8596},
    {u"hearts", 9829}, {u"hellip", 8230}, {u"iacute", 237}, {u"icirc", 238}, {u"iexcl", 161}, {u"igrave", 236},
    {u"image", 8465}, {u"infin", 8734}, {u"int", 8747}, {u"iota", 953}, {u"iquest", 191}, {u"isin", 8712},
    {u"iuml", 239}, {u"kappa", 954}, {u"lArr", 8656}, {u"lambda", 955}, {u"lang", 9001}, {u"laquo", 171},
    {u"larr", 8592}, {u"lceil", 8968}, {u"ldquo", 8220}, {u"le", 8804}, {u"lfloor", 8970}, {u"lowast", 8727},
    {u"loz", 9674}, {u"lrm", 8206}, {u"lsaquo", 8249}, {u"lsquo", 8216}, {u"lt", 60}, {u"macr", 175},
    {u"mdash", 8212}, {u"micro", 181}, {u"middot", 183}, {u"minus", 8722}, {u"mu", 956}, {u"nabla", 8711},
    {u"nbsp", 160}, {u"ndash", 8211}, {u"ne", 8800}, {u"ni", 8715}, {u"not", 172}, {u"notin", 8713},
    {u"nsub", 8836}, {u"ntilde", 241}, {u"nu", 957}, {u"oacute", 243}, {u"ocirc", 244}, {u"oelig", 339},
    {u"ograve", 242}, {u"oline", 8254}, {u"omega", 969}, {u"omicron", 959}, {u"oplus", 8853}, {u"or", 8744},
    {u"ordf", 170}, {u"ordm", 186}, {u"oslash", 248}, {u"otilde", 245}, {u"otimes", 8855}, {u"ouml", 246},
    {u"para", 182}, {u"part", 8706}, {u"permil", 8240}, {u"perp", 8869}, {u"phi", 966}, {u"pi", 960},
    {u"piv", 982}, {u"plusmn", 177}, {u"pound", 163}, {u"prime", 8242}, {u"prod", 8719}, {u"prop", 8733},
    {u"psi", 968}, {u"quot", 34}, {u"rArr", 8658}, {u"radic", 8730}, {u"rang", 9002}, {u"raquo", 187},
    {u"rarr", 8594}, {u"rceil", 8969}, {u"rdquo", 8221}, {u"real", 8476}, {u"reg", 174}, {u"rfloor", 8971},
    {u"rho", 961}, {u"rlm", 8207}, {u"rsaquo", 8250}, {u"rsquo", 8217}, {u"sbquo", 8218}, {u"scaron", 353},
    {u"sdot", 8901}, {u"sect", 167}, {u"shy", 173}, {u"sigma", 963}, {u"sigmaf", 962}, {u"sim", 8764},
    {u"spades", 9824}, {u"sub", 8834}, {u"sube", 8838}, {u"sum", 8721}, {u"sup", 8835}, {u"sup1", 185},
    {u"sup2", 178}, {u"sup3", 179}, {u"supe", 8839}, {u"szlig", 223}, {u"tau", 964}, {u"there4", 8756},
    {u"theta", 952}, {u"thetasym", 977}, {u"thinsp", 8201}, {u"thorn", 254}, {u"tilde", 732}, {u"times", 215},
    {u"trade", 8482}, {u"uArr", 8657}, {u"uacute", 250}, {u"uarr", 8593}, {u"ucirc", 251}, {u"ugrave", 249},
    {u"uml", 168}, {u"upsih", 978}, {u"upsilon", 965}, {u"uuml", 252}, {u"weierp", 8472}, {u"xi", 958},
    {u"yacute", 253}, {u"yen", 165}, {u"yuml", 255}, {u"zeta", 950}, {u"zwj", 8205}, {u"zwnj", 8204},
    {u"apos", 39},
};

// clang-format on
using xmldoc::IsWhitespace;

bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Folds towards upper case: 'a' (97) becomes 'A' (65), and characters outside 'a'-'z' come back
// unchanged. The direction shows in ordering, since folded letters sort before '_' (95).
char16_t FoldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

std::u16string FoldedName(std::u16string_view name)
{
    std::u16string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldAscii);
    return folded;
}

// Lookup of the named references: exact first, then the one entry that matches without regard to case.
class ReferenceTable {
public:
    ReferenceTable()
    {
        for (const NamedReference& r : kNamedReferences) {
            m_exact.emplace(r.name, r.value);
            // emplace leaves an existing entry alone and returns it, so a second name that differs
            // by case alone reaches the stored value and zeroes it. "Alpha" and "alpha" both fold
            // to "ALPHA", which ends up as 0, while "NBSP" keeps 160 because a single name folds
            // to it.
            auto [it, added] = m_folded.emplace(FoldedName(r.name), r.value);
            if (!added)
                it->second = 0; // ambiguous without case
        }
    }
    // Returns 0 for an unknown name and for one that fits several entries by case alone: "eth"
    // gives 240 and "ETH" 208, but "Eth" gives 0.
    char32_t Find(std::u16string_view name) const
    {
        // The exact map has to be asked first, because the folded one holds 0 for pairs such as
        // "Dagger" and "dagger".
        if (const auto it = m_exact.find(name); it != m_exact.end())
            return it->second;
        if (const auto it = m_folded.find(FoldedName(name)); it != m_folded.end())
            return it->second;
        return 0;
    }

private:
    std::unordered_map<std::u16string_view, char32_t> m_exact;
    std::unordered_map<std::u16string, char32_t> m_folded;
};

const ReferenceTable& References()
{
    // Built once, on the first call; the language guards the initialisation of a local static
    // against concurrent callers.
    static const ReferenceTable table;
    return table;
}

// The value of a numeric reference body ("#65", "#x41"), or 0.
char32_t NumericValue(std::u16string_view body)
{
    // The caller has checked that body[0] is '#'. A body of "#" is too short for the 'x' test and
    // leaves no digits, and neither does "#x"; both give 0.
    const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
    const std::u16string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return 0;
    char32_t value = 0;
    for (const char16_t c : digits) {
        int d = -1;
        if (IsDigit(c))
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        // One stray character voids the whole reference, such as the 'A' in "#6A", which lacks the
        // 'x'.
        if (d < 0)
            return 0;
        // The range test after each digit keeps the arithmetic from wrapping: value is at most
        // 0x10FFFF before this step, so times 16 plus 15 still fits in 32 bits. "#x41" goes to 4,
        // then to 4 * 16 + 1 = 65.
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        if (value > 0x10FFFF)
            return 0;
    }
    return value;
}

// The longest number of characters between '&' and ';'.
constexpr size_t kMaxReferenceName = 9;

// The length of the reference that begins at text[i] ('&' through ';'), or 0 when it is not one that
// escaping keeps: '#', ':', '_', a letter or a character above U+007F, then name characters, then ';'.
size_t CompleteReferenceLength(std::u16string_view text, size_t i)
{
    size_t k = i + 1;
    if (k >= text.size())
        return 0;
    // '#' is accepted in first place only, so "a#b" is no reference name.
    const auto first = [](char16_t c) { return c == u'#' || c == u':' || c == u'_' || IsAsciiLetter(c) || c > 0x7F; };
    const auto next = [](char16_t c) {
        return c == u'-' || c == u'.' || IsDigit(c) || c == u':' || c == u'_' || IsAsciiLetter(c) || c > 0x7F;
    };
    if (!first(text[k]))
        return 0;
    for (++k; k < text.size() && next(text[k]); ++k) {
    }
    // Form alone decides; the name is not looked up, so "&foo;" counts as well. In "&amp;" k stops
    // on the ';' at i + 4 and the length is 5.
    return k < text.size() && text[k] == u';' ? k + 1 - i : 0;
}

} // namespace

std::u16string EscapeXmlText(std::u16string_view text, uint32_t flags)
{
    // Quote marks need escaping only where the text will itself stand between quotes; elsewhere
    // they pass unchanged.
    const bool attribute = (flags & XML_ADD_QUOTES) != 0;
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'&':
            // Without this flag a reference in the text is escaped once more: "&lt;" becomes
            // "&amp;lt;".
            if (flags & XML_ADD_KEEP_REFS) {
                if (const size_t n = CompleteReferenceLength(text, i)) {
                    out.append(text.substr(i, n));
                    // The loop's own ++i steps over the ';'. The break then leaves the switch and
                    // so skips the "&amp;" below.
                    i += n - 1;
                    break;
                }
            }
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        // Escaped with or without the attribute flag, so "]]>", which XML forbids in character
        // data, can't appear in the result.
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += attribute ? u"&quot;" : u"\"";
            break;
        case u'\'':
            out += attribute ? u"&apos;" : u"'";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Works in one pass and doesn't scan decoded characters again: "&amp;lt;" yields "&lt;" and not
// '<'.
std::u16string UnescapeXmlText(std::u16string_view text, uint32_t options)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'&') {
            out.push_back(c);
            continue;
        }
        // Up to 9 ASCII characters and a ';'.
        size_t end = i + 1;
        // The scan may take in a tenth character, which tells the test below that the name is too
        // long; nine are still accepted. The limit also keeps a bare '&' from searching the rest
        // of a long text.
        while (end < text.size() && end - i - 1 <= kMaxReferenceName && text[end] != u';' && text[end] <= 0x7F)
            ++end;
        char32_t value = 0;
        // end > i + 1 rules out "&;", so body[0] exists.
        if (end < text.size() && text[end] == u';' && end > i + 1 && end - i - 1 <= kMaxReferenceName) {
            const std::u16string_view body = text.substr(i + 1, end - i - 1);
            value = body[0] == u'#' ? NumericValue(body) : References().Find(body);
        }
        // Zero means no match, and a surrogate is not a character by itself, so both stay as text.
        // Only the '&' is copied and scanning goes on right after it: in "&&lt;" the first '&'
        // stays and the rest still becomes '<'.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(c);
            continue;
        }
        codepage::AppendUtf16(out, value);
        i = end;
    }
    // Since this runs on decoded text, a space written as "&#32;" at either end is trimmed too.
    // Collapsing includes trimming, so either flag leads here.
    if (options & (XML_OPT_TRIM | XML_OPT_COLLAPSE)) {
        size_t b = 0;
        size_t e = out.size();
        while (b < e && IsWhitespace(out[b]))
            ++b;
        while (e > b && IsWhitespace(out[e - 1]))
            --e;
        out = out.substr(b, e - b);
        if (options & XML_OPT_COLLAPSE) {
            std::u16string collapsed;
            collapsed.reserve(out.size());
            for (size_t k = 0; k < out.size(); ++k) {
                if (IsWhitespace(out[k])) {
                    // k ends on the last character of the run, and one space is written for the
                    // whole run, whatever mix of whitespace it held.
                    while (k + 1 < out.size() && IsWhitespace(out[k + 1]))
                        ++k;
                    collapsed.push_back(u' ');
                } else {
                    collapsed.push_back(out[k]);
                }
            }
            out = std::move(collapsed);
        }
    }
    return out;
}

std::u16string MakeCDataSection(std::u16string_view text)
{
    std::u16string out = u"<![CDATA[";
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, 3) == u"]]>") {
            // The terminator is split over two sections: "a]]>b" becomes
            // "<![CDATA[a]]]]><![CDATA[>b]]>", whose contents "a]]" and ">b" join to the original
            // text.
            out += u"]]]]><![CDATA[>";
            i += 3;
        } else {
            out.push_back(text[i++]);
        }
    }
    out += u"]]>";
    return out;
}

int CompareXmlNames(std::u16string_view first, std::u16string_view second, size_t count, bool ignoreCase)
{
    bool folding = ignoreCase;
    for (size_t i = 0; i < count; ++i) {
        // Past its end a name reads as NUL, so the shorter of two names with the same start sorts
        // first ("id" before "idx"), and names that end together return 0 before count is used up.
        const char16_t a = i < first.size() ? first[i] : u'\0';
        const char16_t b = i < second.size() ? second[i] : u'\0';
        if (a == b) {
            if (a == 0)
                return 0;
            if (a > 0x7F)
                folding = false; // from a shared non-ASCII character on the comparison is exact
            continue;
        }
        // Folding matters only once the raw characters differ. With ignoreCase "aé" equals "Aé",
        // but "éa" differs from "éA", because the shared 'é' has switched folding off.
        const char16_t fa = folding ? FoldAscii(a) : a;
        const char16_t fb = folding ? FoldAscii(b) : b;
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    return 0;
}

bool XmlNamesEqual(std::u16string_view first, std::u16string_view second, bool ignoreCase)
{
    // The sizes must be compared as well, since the count covers the first name alone and "id"
    // would otherwise equal "idx".
    return first.size() == second.size() && CompareXmlNames(first, second, first.size(), ignoreCase) == 0;
}
