#include "CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace codepage {
namespace {

struct CodePageName {
    uint32_t codePage;
    const char* iconvName;
};

// Windows code page numbers and the glibc iconv names of the same character sets, ascending.
constexpr std::array<CodePageName, 73> kCodePages{{
    {37, "IBM037"},
    {154, "PT154"},
    {437, "CP437"},
    {500, "IBM500"},
    {708, "ASMO-708"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "IBM858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "GBK"},
    {949, "CP949"},
    {950, "BIG5"},
    {1125, "CP1125"},
    {1133, "IBM1133"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {10017, "MACUKRAINIAN"},
    {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20127, "ASCII"},
    {20866, "KOI8-R"},
    {20932, "EUC-JP"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, "HZ"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
}};
static_assert(std::is_sorted(kCodePages.begin(), kCodePages.end(),
                             [](const CodePageName& a, const CodePageName& b) { return a.codePage < b.codePage; }));

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Calls `take(codePoint)` for each character of `count` UTF-16 units, `unitAt(i)` giving unit i; an
// unpaired surrogate comes as U+FFFD.
template <class UnitAt, class Take>
void ForEachUtf16Character(size_t count, const UnitAt& unitAt, Take take)
{
    for (size_t i = 0; i < count; ++i) {
        const char32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                take(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        take(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
    }
}

// The converters of one thread between the code pages and one other encoding, in one direction: one
// descriptor per code page, opened at its first use and kept (opening one loads the character set's
// module, far dearer than a conversion). A code page iconv cannot open is remembered as such too.
class CachedConverter {
public:
    enum class Direction { FromCodePage, ToCodePage };
    CachedConverter(const char* other, Direction direction) : m_other(other), m_direction(direction) {}
    ~CachedConverter()
    {
        for (const auto& [codePage, cd] : m_open)
            if (cd != None())
                iconv_close(cd);
    }
    CachedConverter(const CachedConverter&) = delete;
    CachedConverter& operator=(const CachedConverter&) = delete;

    iconv_t Get(uint32_t codePage, const char* name)
    {
        for (const auto& [known, cd] : m_open)
            if (known == codePage) {
                if (cd != None())
                    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
                return cd;
            }
        const iconv_t cd =
            m_direction == Direction::FromCodePage ? iconv_open(m_other, name) : iconv_open(name, m_other);
        m_open.emplace_back(codePage, cd);
        return cd;
    }

private:
    static iconv_t None() { return reinterpret_cast<iconv_t>(-1); }
    const char* m_other;
    Direction m_direction;
    std::vector<std::pair<uint32_t, iconv_t>> m_open; // the code pages met, at most the table's
};

// The thread's converter of `codePage` in the cache's direction; (iconv_t)-1 when the code page is unknown here
// or iconv cannot open it.
iconv_t ConverterFor(CachedConverter& converter, uint32_t codePage)
{
    const char* name = IconvName(codePage);
    return name ? converter.Get(codePage, name) : reinterpret_cast<iconv_t>(-1);
}

// Runs `length` bytes at `in` through `cd`. An input that cannot be converted becomes `replacement`
// and `skip(in, left)` bytes of it are passed over; a sequence cut off at the end ends the run. A
// stateful encoding is flushed back to its initial state. `lossy` (when given) tells of a replacement.
template <class Skip>
std::string RunIconv(iconv_t cd, char* in, size_t length, std::string_view replacement, Skip skip,
                     bool* lossy = nullptr)
{
    std::string out;
    std::array<char, 1024> chunk{};
    size_t inLeft = length;
    while (inLeft > 0) {
        char* dst = chunk.data();
        size_t dstLeft = chunk.size();
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk.data(), chunk.size() - dstLeft);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        out += replacement;
        if (lossy)
            *lossy = true;
        if (errno == EINVAL)
            break;
        const size_t n = std::min(skip(in, inLeft), inLeft);
        in += n;
        inLeft -= n;
    }
    char* dst = chunk.data();
    size_t dstLeft = chunk.size();
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk.data(), chunk.size() - dstLeft);
    return out;
}

// Runs the whole input through `cd`; undefined or cut-off sequences become `replacement` (U+FFFD in
// the target's form).
std::string Convert(iconv_t cd, std::span<const uint8_t> bytes, std::string_view replacement = kReplacement)
{
    return RunIconv(cd, const_cast<char*>(reinterpret_cast<const char*>(bytes.data())), bytes.size(), replacement,
                    [](const char*, size_t) { return size_t{1}; }); // skip the byte
}

// Calls `take(codePoint)` for each character of UTF-16LE bytes up to the first U+0000 unit; a
// trailing odd byte is dropped and an unpaired surrogate comes as U+FFFD.
template <class Take>
void ForEachUtf16LeCharacter(std::span<const uint8_t> bytes, Take take)
{
    const auto unitAt = [bytes](size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    size_t units = 0;
    while (units < bytes.size() / 2 && unitAt(units) != 0)
        ++units;
    ForEachUtf16Character(units, unitAt, take);
}

bool IsContinuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// The length of a UTF-8 sequence led by `b`, or 0 for a byte that leads none.
size_t SequenceLength(uint8_t b)
{
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

} // namespace

const char* IconvName(uint32_t codePage)
{
    const auto it = std::lower_bound(kCodePages.begin(), kCodePages.end(), codePage,
                                     [](const CodePageName& e, uint32_t cp) { return e.codePage < cp; });
    if (it != kCodePages.end() && it->codePage == codePage)
        return it->iconvName;
    return nullptr;
}

bool IsAnsiTextCodePage(uint32_t codePage)
{
    switch (codePage) {
    case 37:
    case 500:
    case kUtf16Le:
    case kUtf16Le + 1:
    case 12000:
    case 12001:
    case 52936:
    case 65000:
    case kUtf8: return false;
    default: return !(codePage >= 50220 && codePage <= 50229) && IconvName(codePage) != nullptr;
    }
}

std::optional<std::string> ToUtf8(std::span<const uint8_t> bytes, uint32_t codePage)
{
    thread_local CachedConverter converter("UTF-8", CachedConverter::Direction::FromCodePage);
    iconv_t cd = ConverterFor(converter, codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    return Convert(cd, bytes);
}

std::optional<std::u16string> ToUtf16(std::span<const uint8_t> bytes, uint32_t codePage)
{
    thread_local CachedConverter converter("UTF-16LE", CachedConverter::Direction::FromCodePage);
    iconv_t cd = ConverterFor(converter, codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const std::string le = Convert(cd, bytes, std::string_view("\xFD\xFF", 2));
    std::u16string out(le.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>(le[2 * i]) | (static_cast<uint8_t>(le[2 * i + 1]) << 8));
    return out;
}

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    ForEachUtf16LeCharacter(bytes, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

size_t Utf8Size(std::u16string_view text)
{
    size_t size = 0;
    ForEachUtf16Character(text.size(), [text](size_t i) { return static_cast<char32_t>(text[i]); },
                          [&](char32_t cp) { size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; });
    return size;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    ForEachUtf16Character(text.size(), [text](size_t i) { return static_cast<char32_t>(text[i]); },
                          [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

std::u16string Utf16LeToUtf16(std::span<const uint8_t> bytes)
{
    // Most text holds no surrogate at all: its units up to the first U+0000 are then the result as
    // they stand, copied whole and then looked at.
    std::u16string out(bytes.size() / 2, u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), 2 * out.size());
    } else {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    out.resize(static_cast<size_t>(std::find(out.begin(), out.end(), u'\0') - out.begin()));
    unsigned surrogates = 0;
    for (const char16_t u : out)
        surrogates |= (u & 0xF800) == 0xD800;
    if (!surrogates)
        return out;
    std::u16string checked;
    checked.reserve(out.size());
    ForEachUtf16LeCharacter(bytes.first(2 * out.size()), [&](char32_t cp) { AppendUtf16(checked, cp); });
    return checked;
}

std::string Latin1ToUtf8(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes)
        AppendUtf8(out, b);
    return out;
}

std::optional<std::string> FromUtf16(std::u16string_view text, uint32_t codePage, bool* lossy)
{
    thread_local CachedConverter converter("UTF-16LE", CachedConverter::Direction::ToCodePage);
    iconv_t cd = ConverterFor(converter, codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    // A character without an equivalent, or a surrogate without its partner: '?' for the unit, or
    // for the whole pair the code page cannot hold.
    std::string out = RunIconv(cd, bytes.data(), bytes.size(), "?", [](const char* in, size_t left) {
        const uint32_t unit = static_cast<uint8_t>(in[0]) | (static_cast<uint8_t>(in[1]) << 8);
        return unit >= 0xD800 && unit <= 0xDBFF && left >= 4 ? size_t{4} : size_t{2};
    }, lossy);
    return out;
}

bool Holds(std::u16string_view text, uint32_t codePage)
{
    // Whether the code page holds each ASCII character, asked of iconv once per code page and thread.
    thread_local std::vector<std::pair<uint32_t, bool>> holdsAscii;
    const auto holdsAllAscii = [codePage] {
        for (const auto& [known, holds] : holdsAscii)
            if (known == codePage)
                return holds;
        std::u16string ascii(0x80, u'\0');
        for (char16_t c = 0; c < 0x80; ++c)
            ascii[c] = c;
        bool lossy = false;
        const bool holds = FromUtf16(ascii, codePage, &lossy) && !lossy;
        holdsAscii.emplace_back(codePage, holds);
        return holds;
    };
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }) && holdsAllAscii())
        return true;
    bool lossy = false;
    return FromUtf16(text, codePage, &lossy) && !lossy;
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    // The ASCII that starts it (most often all of it) widened as it stands.
    const size_t ascii = static_cast<size_t>(std::find_if(p, p + n, [](uint8_t b) { return b >= 0x80; }) - p);
    std::u16string out(p, p + ascii);
    if (ascii == n)
        return out;
    out.reserve(n);
    for (size_t i = ascii; i < n;) {
        const size_t len = SequenceLength(p[i]);
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = IsContinuation(p[i + k]);
        if (ok && len > 1 && IsValidUtf8(text.substr(i, len))) {
            uint32_t cp = p[i] & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (p[i + k] & 0x3F);
            AppendUtf16(out, cp);
            i += len;
        } else if (ok && len == 1) {
            out.push_back(static_cast<char16_t>(p[i]));
            ++i;
        } else {
            out.push_back(u'\xFFFD');
            ++i;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const size_t len = SequenceLength(p[i]);
        if (len == 0 || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if (!IsContinuation(p[i + k]))
                return false;
        if ((p[i] == 0xE0 && p[i + 1] < 0xA0) || (p[i] == 0xED && p[i + 1] >= 0xA0) ||
            (p[i] == 0xF0 && p[i + 1] < 0x90) || (p[i] == 0xF4 && p[i + 1] >= 0x90))
            return false; // overlong, surrogate or past U+10FFFF
        i += len;
    }
    return true;
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    // Walk back from the cut to the byte that leads the character the cut falls in, if any.
    size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && IsContinuation(p[lead]))
        --lead;
    const size_t len = SequenceLength(p[lead]);
    if (lead == maxBytes || len <= maxBytes - lead || lead + len > text.size())
        return text.substr(0, maxBytes);
    for (size_t k = 1; k < len; ++k)
        if (!IsContinuation(p[lead + k]))
            return text.substr(0, maxBytes); // not a sequence: its bytes count one by one
    return text.substr(0, lead);
}

namespace {

// MIME charset names and their code pages.
constexpr std::array<std::pair<std::u16string_view, uint32_t>, 40> kCharsets{{
    {u"big5", 950},
    {u"euc-jp", 51932},
    {u"euc-kr", 51949},
    {u"gb2312", 936},
    {u"hz-gb-2312", 52936},
    {u"iso-2022-jp", 50220},
    {u"iso-2022-kr", 50225},
    {u"iso-8859-15", 28605},
    {u"iso-8859-1", 28591},
    {u"iso-8859-2", 28592},
    {u"iso-8859-3", 28593},
    {u"iso-8859-4", 28594},
    {u"iso-8859-5", 28595},
    {u"iso-8859-6", 28596},
    {u"iso-8859-7", 28597},
    {u"iso-8859-8-i", 1255},
    {u"iso-8859-8", 28598},
    {u"iso-8859-9", 28599},
    {u"shift_jis", 932},
    {u"tis-620", 874},
    {u"utf-16", 1200},
    {u"utf-7", 65000},
    {u"utf-8", 65001},
    {u"gb_2312-80", 936},
    {u"ks_c_5601-1987", 949},
    {u"us-ascii", 20127},
    {u"windows-1250", 1250},
    {u"windows-1251", 1251},
    {u"windows-1252", 1252},
    {u"windows-1253", 1253},
    {u"windows-1254", 1254},
    {u"windows-1255", 1255},
    {u"windows-1256", 1256},
    {u"windows-1257", 1257},
    {u"windows-1258", 1258},
    {u"windows-874", 874},
    {u"windows-936", 936},
    {u"koi8-r", 20866},
    {u"koi8-u", 21866},
    {u"gb2313", 936},
}};

} // namespace

uint32_t FromCharsetName(std::u16string_view name)
{
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    std::u16string key(name);
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    for (const auto& [charset, codePage] : kCharsets)
        if (key == charset)
            return codePage;
    return kUtf8;
}

} // namespace codepage
