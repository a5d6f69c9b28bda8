// Text encodings of the XML file modes: encoding names, conversions and incomplete characters at
// the end of a block.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "CodePage.h"
#include "XmlDocument.h"
#include "XmlFileStream.h"

namespace {

// One entry of the name table. The names must be in lower case, because the lookup lowers the name
// it is given and then compares exactly.
struct EncodingName {
    std::u16string_view name;
    int32_t codePage;
};

// Encoding names (lower case, exactly as matched) and their code pages.
// clang-format off
constexpr EncodingName kEncodingNames[] = {
    {u"cp154", 154}, {u"csptcp154", 154}, {u"cyrillic-asian", 154}, {u"pt154", 154}, {u"ptcp154", 154},
    {u"codepage437", 437}, {u"cp437", 437}, {u"cspc8", 437}, {u"cspc8codepage437", 437}, {u"ibm437", 437},
    {u"asmo-708", 708}, {u"dos-720", 720}, {u"cp737", 737}, {u"ibm737", 737}, {u"cp500", 775}, {u"cp775", 775},
    {u"csibm500", 775}, {u"cspc775baltic", 775}, {u"ebcdic-cp-be", 775}, {u"ebcdic-cp-ch", 775},
    {u"ibm775", 775}, {u"cp850", 850}, {u"cspc850multilingual", 850}, {u"ibm850", 850}, {u"cp852", 852},
    {u"cspcp852", 852}, {u"ibm852", 852}, {u"cp853", 853}, {u"cp855", 855}, {u"csibm855", 855},
    {u"ibm855", 855}, {u"cp857", 857}, {u"csibm857", 857}, {u"ibm857", 857}, {u"ccsid00858", 858},
    {u"cp00858", 858}, {u"cp858", 858}, {u"ibm00858", 858}, {u"pc-multilingual-850+euro", 858}, {u"cp860", 860},
    {u"csibm860", 860}, {u"ibm860", 860}, {u"cp-is", 861}, {u"cp861", 861}, {u"csibm861", 861},
    {u"ibm861", 861}, {u"cp862", 862}, {u"cspc862latinhebrew", 862}, {u"dos-862", 862}, {u"ibm862", 862},
    {u"cp863", 863}, {u"csibm863", 863}, {u"ibm863", 863}, {u"cp864", 864}, {u"csibm864", 864},
    {u"ibm864", 864}, {u"cp865", 865}, {u"csibm865", 865}, {u"ibm865", 865}, {u"cp866", 866},
    {u"csibm866", 866}, {u"ibm866", 866}, {u"cp-gr", 869}, {u"cp869", 869}, {u"csibm869", 869},
    {u"ibm869", 869}, {u"cp874", 874}, {u"dos-874", 874}, {u"iso-8859-11", 874}, {u"tis-620", 874},
    {u"windows-874", 874}, {u"cp932", 932}, {u"csshiftjis", 932}, {u"cswindows31j", 932}, {u"ms932", 932},
    {u"ms_kanji", 932}, {u"shifft_jis", 932}, {u"shifft_jis-ms", 932}, {u"shift-jis", 932}, {u"shift_jis", 932},
    {u"sjis", 932}, {u"sjis-ms", 932}, {u"sjis-open", 932}, {u"sjis-win", 932}, {u"windows-31j", 932},
    {u"windows-932", 932}, {u"x-ms-cp932", 932}, {u"x-sjis", 932}, {u"chinese", 936}, {u"cn-gb", 936},
    {u"cp936", 936}, {u"csgb2312", 936}, {u"csgb231280", 936}, {u"csiso58gb231280", 936}, {u"gb2312", 936},
    {u"gb2312-80", 936}, {u"gb231280", 936}, {u"gb_2312-80", 936}, {u"gbk", 936}, {u"iso-ir-58", 936},
    {u"ms936", 936}, {u"windows-936", 936}, {u"cp949", 949}, {u"csksc56011987", 949}, {u"iso-ir-149", 949},
    {u"korean", 949}, {u"ks-c-5601", 949}, {u"ks-c5601", 949}, {u"ks_c_5601", 949}, {u"ks_c_5601-1987", 949},
    {u"ks_c_5601-1989", 949}, {u"ks_c_5601_1987", 949}, {u"ksc5601", 949}, {u"ksc_5601", 949}, {u"uhc", 949},
    {u"big5", 950}, {u"big5-hkscs", 950}, {u"cn-big5", 950}, {u"cp950", 950}, {u"csbig5", 950},
    {u"x-x-big5", 950}, {u"cp1125", 1125}, {u"cp1133", 1133}, {u"ibm-cp1133", 1133}, {u"cp1200", 1200},
    {u"ucs-2", 1200}, {u"ucs-2le", 1200}, {u"unicode", 1200}, {u"utf-16", 1200}, {u"utf-16le", 1200},
    {u"utf16", 1200}, {u"utf16le", 1200}, {u"cp1201", 1201}, {u"ucs-2be", 1201}, {u"unicodefffe", 1201},
    {u"utf-16be", 1201}, {u"utf16be", 1201}, {u"cp1250", 1250}, {u"ms-ee", 1250}, {u"windows-1250", 1250},
    {u"x-cp1250", 1250}, {u"cp1251", 1251}, {u"ms-cyrl", 1251}, {u"windows-1251", 1251}, {u"x-cp1251", 1251},
    {u"cp1252", 1252}, {u"ms-ansi", 1252}, {u"windows-1252", 1252}, {u"x-ansi", 1252}, {u"cp1253", 1253},
    {u"ms-greek", 1253}, {u"windows-1253", 1253}, {u"cp1254", 1254}, {u"ms-turk", 1254},
    {u"windows-1254", 1254}, {u"cp1255", 1255}, {u"ms-hebr", 1255}, {u"windows-1255", 1255}, {u"cp1256", 1256},
    {u"cp1256 ", 1256}, {u"ms-arab", 1256}, {u"windows-1256", 1256}, {u"cp1257", 1257}, {u"winbaltrim", 1257},
    {u"windows-1257", 1257}, {u"cp1258", 1258}, {u"windows-1258", 1258}, {u"cp1361", 1361}, {u"johab", 1361},
    {u"csmacintosh", 10000}, {u"mac", 10000}, {u"macintosh", 10000}, {u"x-mac-japanese", 10001},
    {u"x-mac-chinesetrad", 10002}, {u"x-mac-korean", 10003}, {u"x-mac-arabic", 10004}, {u"x-mac-hebrew", 10005},
    {u"x-mac-greek", 10006}, {u"x-mac-cyrillic", 10007}, {u"x-mac-chinesesimp", 10008},
    {u"x-mac-romanian", 10010}, {u"x-mac-ukrainian", 10017}, {u"x-mac-thai", 10021}, {u"x-mac-ce", 10029},
    {u"x-mac-icelandic", 10079}, {u"x-mac-turkish", 10081}, {u"x-mac-croatian", 10082}, {u"cp12000", 12000},
    {u"utf-32", 12000}, {u"utf-32le", 12000}, {u"utf32", 12000}, {u"utf32le", 12000}, {u"cp12001", 12001},
    {u"utf-32be", 12001}, {u"utf32be", 12001}, {u"x-chinese-cns", 20000}, {u"x-chinese_cns", 20000},
    {u"x-cp20001", 20001}, {u"x-chinese-eten", 20002}, {u"x_chinese-eten", 20002}, {u"x-cp20003", 20003},
    {u"x-cp20004", 20004}, {u"x-cp20005", 20005}, {u"x-ia5", 20105}, {u"x-ia5-german", 20106},
    {u"x-ia5-swedish", 20107}, {u"x-ia5-norwegian", 20108}, {u"ansi_x3.4-1968", 20127},
    {u"ansi_x3.4-1986", 20127}, {u"ascii", 20127}, {u"cp367", 20127}, {u"csascii", 20127}, {u"ibm367", 20127},
    {u"iso-ir-6", 20127}, {u"iso-ir-6us", 20127}, {u"iso646-us", 20127}, {u"iso_646.irv:1991", 20127},
    {u"us", 20127}, {u"us-ascii", 20127}, {u"x-cp20261", 20261}, {u"x-cp20269", 20269}, {u"cskoi8r", 20866},
    {u"koi", 20866}, {u"koi8", 20866}, {u"koi8-r", 20866}, {u"koi8r", 20866}, {u"cseucpkdfmtjapanese", 20932},
    {u"euc-jp", 20932}, {u"extended_unix_code_packed_format_for_japanese", 20932}, {u"x-cp20936", 20936},
    {u"x-cp20949", 20949}, {u"koi8-ru", 21866}, {u"koi8-u", 21866}, {u"cp819", 28591}, {u"csisolatin1", 28591},
    {u"ibm819", 28591}, {u"iso-8859-1", 28591}, {u"iso-ir-100", 28591}, {u"iso8859-1", 28591},
    {u"iso_8859-1", 28591}, {u"iso_8859-1:1987", 28591}, {u"l1", 28591}, {u"latin1", 28591},
    {u"csisolatin2", 28592}, {u"iso-8859-2", 28592}, {u"iso-ir-101", 28592}, {u"iso8859-2", 28592},
    {u"iso_8859-2", 28592}, {u"iso_8859-2:1987", 28592}, {u"l2", 28592}, {u"latin2", 28592},
    {u"csisolatin3", 28593}, {u"iso-8859-3", 28593}, {u"iso-ir-109", 28593}, {u"iso8859-3", 28593},
    {u"iso_8859-3", 28593}, {u"iso_8859-3:1988", 28593}, {u"l3", 28593}, {u"latin3", 28593},
    {u"csisolatin4", 28594}, {u"iso-8859-4", 28594}, {u"iso-ir-110", 28594}, {u"iso8859-4", 28594},
    {u"iso_8859-4", 28594}, {u"iso_8859-4:1988", 28594}, {u"l4", 28594}, {u"latin4", 28594},
    {u"csisolatin5", 28595}, {u"csisolatincyrillic", 28595}, {u"cyrillic", 28595}, {u"iso-8859-5", 28595},
    {u"iso-ir-144", 28595}, {u"iso8859-5", 28595}, {u"iso_8859-5", 28595}, {u"iso_8859-5:1988", 28595},
    {u"arabic", 28596}, {u"csisolatinarabic", 28596}, {u"ecma-114", 28596}, {u"iso-8859-6", 28596},
    {u"iso-ir-127", 28596}, {u"iso8859-6", 28596}, {u"iso_8859-6", 28596}, {u"iso_8859-6:1987", 28596},
    {u"csisolatingreek", 28597}, {u"ecma-118", 28597}, {u"elot_928", 28597}, {u"greek", 28597},
    {u"greek8", 28597}, {u"iso-8859-7", 28597}, {u"iso-ir-126", 28597}, {u"iso8859-7", 28597},
    {u"iso_8859-7", 28597}, {u"iso_8859-7:1987", 28597}, {u"csisolatinhebrew", 28598}, {u"hebrew", 28598},
    {u"iso-8859-8", 28598}, {u"iso-ir-138", 28598}, {u"iso8859-8", 28598}, {u"iso_8859-8", 28598},
    {u"iso_8859-8:1988", 28598}, {u"visual", 28598}, {u"iso-8859-9", 28599}, {u"iso-ir-148", 28599},
    {u"iso8859-9", 28599}, {u"iso_8859-9", 28599}, {u"iso_8859-9:1989", 28599}, {u"l5", 28599},
    {u"latin5", 28599}, {u"iso-8859-13", 28603}, {u"iso8859-13", 28603}, {u"iso-8859-15", 28605},
    {u"iso8859-15", 28605}, {u"iso_8859-15", 28605}, {u"l9", 28605}, {u"latin-9", 28605}, {u"latin9", 28605},
    {u"x-europa", 29001}, {u"iso-8859-8-i", 38598}, {u"iso8859-8-i", 38598}, {u"logical", 38598},
    {u"iso-2022-jp", 50220}, {u"_iso-2022-jp", 50221}, {u"cp50221", 50221}, {u"csiso2022jp", 50221},
    {u"iso-2022-jp-ms", 50221}, {u"iso2022-jp-ms", 50221}, {u"ms50221", 50221}, {u"windows-50221", 50221},
    {u"_iso-2022-jp$sio", 50222}, {u"csiso2022kr", 50225}, {u"iso-2022-kr", 50225}, {u"iso2022-kr", 50225},
    {u"x-cp50227", 50227}, {u"cp51932", 51932}, {u"ms51932", 51932}, {u"windows-51932", 51932},
    {u"x-euc", 51932}, {u"x-euc-jp", 51932}, {u"euc-cn", 51936}, {u"x-euc-cn", 51936}, {u"cseuckr", 51949},
    {u"euc-kr", 51949}, {u"hz-gb-2312", 52936}, {u"gb18030", 54936}, {u"iso-4873:1986", 54936},
    {u"x-iscii-de", 57002}, {u"x-iscii-be", 57003}, {u"x-iscii-ta", 57004}, {u"x-iscii-te", 57005},
    {u"x-iscii-as", 57006}, {u"x-iscii-or", 57007}, {u"x-iscii-ka", 57008}, {u"x-iscii-ma", 57009},
    {u"x-iscii-gu", 57010}, {u"x-iscii-pa", 57011}, {u"csunicode11utf7", 65000}, {u"unicode-1-1-utf-7", 65000},
    {u"utf-7", 65000}, {u"x-unicode-2-0-utf-7", 65000}, {u"cp65001", 65001}, {u"unicode-1-1-utf-8", 65001},
    {u"unicode-2-0-utf-8", 65001}, {u"utf-8", 65001}, {u"utf8", 65001}, {u"x-unicode-2-0-utf-8", 65001},
};

// clang-format on
constexpr size_t kMaxEncodingName = 100;

// The map is built on the first call and kept for the life of the program. Its keys are views of
// string literals, so nothing has to keep them alive. Should a name occur twice in the list,
// emplace keeps the first entry.
const std::unordered_map<std::u16string_view, int32_t>& EncodingTable()
{
    static const auto table = [] {
        std::unordered_map<std::u16string_view, int32_t> map;
        for (const EncodingName& e : kEncodingNames)
            map.emplace(e.name, e.codePage);
        return map;
    }();
    return table;
}

// Code pages whose characters take up to 2 bytes (54936: up to 4) and need the conversion test to find
// where the last whole character ends.
bool IsMultiByteCodePage(int32_t cp)
{
    // UTF-8 and UTF-16 are absent because FindIncompleteTail deals with them by their own rules
    // before it asks here.
    static constexpr std::array<int32_t, 34> kPages{874,   932,   936,   949,   950,   1361,  10001, 10002, 10003,
                                                    10008, 10021, 20000, 20001, 20002, 20003, 20004, 20833, 20932,
                                                    20936, 20949, 50220, 50221, 50222, 50225, 50227, 50930, 50931,
                                                    50933, 50935, 50937, 50939, 51932, 51936, 51949};
    return cp == 52936 || cp == 54936 || std::find(kPages.begin(), kPages.end(), cp) != kPages.end();
}

// Code pages that take no default character: no loss is reported for them.
bool TakesNoDefaultChar(int32_t cp)
{
    // Convert drops the loss flag for these targets, so m_bLoss stays as it was.
    return (cp >= 50220 && cp <= 50222) || cp == 50225 || cp == 50227 || cp == 50229 || cp == 52936 || cp == 54936 ||
           (cp >= 57002 && cp <= 57011) || cp == 65000 || cp == 65001;
}

// The code page that a name converts with: unknown names and the empty name are the ANSI code page.
int32_t ConversionCodePage(std::u16string_view name)
{
    const int32_t cp = CodePageFromEncodingName(name);
    return cp <= 0 ? XmlAnsiCodePage() : cp;
}

// Lenient UTF-8: the number of bytes that follow a lead byte, or -1 for a broken lead.
int FollowingBytes(uint8_t lead)
{
    if (lead < 0x80)
        return 0;
    if (!(lead & 0x20))
        return 1;
    if (!(lead & 0x10))
        return 2;
    if (!(lead & 0x08))
        return 3;
    return -1;
}

// The length of the complete character at bytes[i] under lenient UTF-8, or 0 when it is broken or cut off.
size_t LenientCharLength(std::span<const uint8_t> bytes, size_t i)
{
    const int follow = FollowingBytes(bytes[i]);
    // The last byte needed is at i + follow, so it must lie below the size: a lead at 2 that needs
    // 2 more bytes is cut off in a block of 4.
    if (follow < 0 || i + static_cast<size_t>(follow) >= bytes.size())
        return 0;
    for (int k = 1; k <= follow; ++k)
        if (bytes[i + static_cast<size_t>(k)] < 0x80)
            return 0;
    return static_cast<size_t>(follow) + 1;
}

// The low byte goes first whatever the machine's byte order; Units16 and the file reader rely on
// that order.
void PutUnit16(std::vector<uint8_t>& out, char16_t u)
{
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
}

// Low byte first, like PutUnit16, so 0x1F600 is stored as 00 F6 01 00.
void PutUnit32(std::vector<uint8_t>& out, char32_t c)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(c >> (8 * k)));
}

// Reads units with the low byte first. An odd byte at the end is ignored.
std::u16string Units16(std::span<const uint8_t> bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return units;
}

// UTF-16 of bytes in a code page (UTF-8 included); an unknown code page reads as ISO-8859-1.
std::u16string DecodeCodePage(std::span<const uint8_t> bytes, int32_t cp)
{
    if (cp == kXmlCodePageUtf16)
        return Units16(bytes);
    // Other pages go through UTF-8 on the way to UTF-16. When the library has no table for the
    // page, its result is empty and the Latin-1 reading takes over.
    auto utf8 = codepage::ToUtf8(bytes, static_cast<uint32_t>(cp));
    return codepage::Utf8ToUtf16(utf8 ? *utf8 : codepage::Latin1ToUtf8(bytes));
}

} // namespace

// The page used wherever a name is empty or unknown. Conversion and tail search both take it from
// here, so they agree on where characters end.
int32_t XmlAnsiCodePage()
{
    return static_cast<int32_t>(codepage::kDefaultLegacyCodePage);
}

// Gives the code page of an encoding name, or -1 when the name is unknown. Upper and lower case
// are treated alike for ASCII letters, so "UTF-8" is looked up as "utf-8" and gives 65001. Spaces
// are not trimmed.
int32_t CodePageFromEncodingName(std::u16string_view name)
{
    if (name.empty())
        return kXmlCodePageAnsi;
    // This exact spelling selects the conversion built into TextConverter. Other spellings, such
    // as "utf-32", go through the table and give 12000.
    if (name == u"UTF-32")
        return kXmlCodePageUtf32Builtin;
    // Names of 100 characters or more are refused before they are copied and lowered.
    if (name.size() >= kMaxEncodingName)
        return -1;
    std::u16string lowered(name);
    for (char16_t& c : lowered)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    const auto& table = EncodingTable();
    const auto it = table.find(lowered);
    return it == table.end() ? -1 : it->second;
}

// Converts m_source from m_strFrom to m_strTo. The count returned, also kept in m_nCapacity, is in
// units of the target: UTF-16 units, UTF-32 code points, or bytes for the rest. A null target
// gives the count alone; otherwise the target's old content is replaced, not added to.
int32_t TextConverter::Convert(std::vector<uint8_t>* target)
{
    std::vector<uint8_t> out;
    // The built-in UTF-32 paths are chosen by this exact spelling, and they come before the test
    // for equal pages below.
    const bool fromUtf32 = m_strFrom == u"UTF-32";
    const bool toUtf32 = m_strTo == u"UTF-32";
    const int32_t from = fromUtf32 ? kXmlCodePageUtf32Builtin : ConversionCodePage(m_strFrom);
    const int32_t to = toUtf32 ? kXmlCodePageUtf32Builtin : ConversionCodePage(m_strTo);
    int32_t count = 0;
    if (fromUtf32) {
        // Code points to UTF-8 or UTF-16; any other target gives nothing.
        std::u32string cps(m_source.size() / 4, U'\0');
        // The top byte is widened to unsigned before the shift by 24, since as an int its high bit
        // would land in the sign.
        for (size_t i = 0; i < cps.size(); ++i)
            cps[i] = static_cast<char32_t>(m_source[4 * i] | (m_source[4 * i + 1] << 8) | (m_source[4 * i + 2] << 16) |
                                           (static_cast<uint32_t>(m_source[4 * i + 3]) << 24));
        if (to == kXmlCodePageUtf8 || to == kXmlCodePageUtf16) {
            for (const char32_t c : cps) {
                // Values above the Unicode range are replaced by a question mark, so the encoders
                // below get no number beyond 0x10FFFF.
                const char32_t v = c <= 0x10FFFF ? c : U'?';
                if (to == kXmlCodePageUtf8) {
                    codepage::AppendUtf8(out, v);
                    continue;
                }
                std::u16string units;
                codepage::AppendUtf16(units, v);
                for (const char16_t u : units)
                    PutUnit16(out, u);
            }
            count = static_cast<int32_t>(to == kXmlCodePageUtf16 ? out.size() / 2 : out.size());
        }
    } else if (toUtf32) {
        // UTF-16 and UTF-8 are the two sources read here; from another page the output stays empty
        // and the count is 0.
        if (from == kXmlCodePageUtf16) {
            const std::u16string units = Units16(m_source);
            for (size_t i = 0; i < units.size(); ++i) {
                const char16_t u = units[i];
                if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                    units[i + 1] <= 0xDFFF) {
                    // A pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                    // = 0x1F600. The extra step of i passes over the second half. A half without
                    // its partner becomes a question mark.
                    PutUnit32(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                    ++i;
                } else {
                    PutUnit32(out, (u >= 0xD800 && u <= 0xDFFF) ? U'?' : static_cast<char32_t>(u));
                }
            }
        } else if (from == kXmlCodePageUtf8) {
            for (size_t i = 0; i < m_source.size();) {
                const size_t len = LenientCharLength(m_source, i);
                // One bad byte costs one question mark, and reading resumes at the very next byte,
                // so the good characters after it are still found.
                if (len == 0) {
                    PutUnit32(out, U'?');
                    ++i;
                    continue;
                }
                // The mask strips the length bits from the lead: 0x1F for 2 bytes, 0x0F for 3 and
                // 0x07 for 4. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
                char32_t c = len == 1 ? m_source[i] : (m_source[i] & (0x7F >> len));
                for (size_t k = 1; k < len; ++k)
                    c = (c << 6) | (m_source[i + k] & 0x3F);
                PutUnit32(out, c);
                i += len;
            }
        }
        count = static_cast<int32_t>(out.size() / 4);
    } else if (from == to) {
        // Equal pages mean a plain copy: the bytes are not checked, so broken sequences pass
        // through unchanged. Two different names for one page end up here as well.
        out.assign(m_source.begin(), m_source.end());
        count = static_cast<int32_t>(from == kXmlCodePageUtf16 ? out.size() / 2 : out.size());
    } else {
        // Through UTF-16.
        const std::u16string units = DecodeCodePage(m_source, from);
        if (to == kXmlCodePageUtf16) {
            for (const char16_t u : units)
                PutUnit16(out, u);
            count = static_cast<int32_t>(units.size());
        } else {
            bool loss = false;
            // A target page that the library cannot write gives no bytes and a count of 0.
            const auto bytes = codepage::FromUtf16(units, static_cast<uint32_t>(to), &loss);
            if (bytes) {
                out.assign(bytes->begin(), bytes->end());
                // The flag adds up over several calls on one converter; a later call without loss
                // does not clear it.
                if (!TakesNoDefaultChar(to))
                    m_bLoss = m_bLoss || loss;
            }
            count = static_cast<int32_t>(out.size());
        }
    }
    m_nCapacity = count;
    if (target)
        *target = std::move(out);
    return count;
}

// Tells how many bytes at the end of m_source belong to the next block. True means that heldBack
// can be used, with 0 when nothing has to wait; false means that no whole character was found, and
// heldBack is then 0. The caller moves the file back by heldBack bytes and converts the rest.
bool TextConverter::FindIncompleteTail(int32_t& heldBack)
{
    heldBack = 0;
    const size_t n = m_source.size();
    if (n == 0)
        return true;
    const int32_t cp = m_strFrom == u"UTF-32" ? kXmlCodePageUtf32Builtin : CodePageFromEncodingName(m_strFrom);
    if (cp == kXmlCodePageUtf16) {
        if (n >= 2) {
            // Either half of a surrogate pair is held back, not just the first. The unit is read
            // with the low byte first.
            const char16_t last = static_cast<char16_t>(m_source[n - 2] | (m_source[n - 1] << 8));
            if (last >= 0xD800 && last <= 0xDFFF)
                heldBack = 2;
        }
        return true;
    }
    if (cp == kXmlCodePageUtf8) {
        // Searches backwards for the last start of a whole character; what follows that character
        // is held back. For 41 E2 82 the starts at 2 and 1 are cut off, the one at 0 has length 1,
        // and heldBack is 3 - 1 = 2. For 41 C3 A9 the start at 1 has length 2, so heldBack is 0.
        for (size_t p = n; p-- > 0;) {
            if (const size_t len = LenientCharLength(m_source, p)) {
                heldBack = static_cast<int32_t>(n - (p + len));
                return true;
            }
        }
        return false;
    }
    const int32_t page = cp <= 0 ? XmlAnsiCodePage() : cp;
    // With one byte per character a block cannot end inside a character, so nothing waits.
    if (!IsMultiByteCodePage(page))
        return true;
    // The whole block, then tails of 1, 2, ... bytes alone: after the third tail whose conversion ends
    // the whole one, the first split inside that tail whose two parts convert to the same units marks
    // the last whole character.
    const std::u16string whole = DecodeCodePage(m_source, page);
    constexpr size_t kMaxTail = 39;
    int matches = 0;
    // The tails grow by one byte at a time, up to 39 or the size of the block.
    for (size_t t = 1; t <= std::min(kMaxTail, n); ++t) {
        const auto tailBytes = m_source.subspan(n - t);
        const std::u16string tail = DecodeCodePage(tailBytes, page);
        // A tail that starts in the middle of a character tends to decode differently from the end
        // of the whole block, and is passed over.
        if (tail.size() > whole.size() || whole.compare(whole.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        if (++matches < 3)
            continue;
        // The bytes behind the split are held back, and they may include whole characters, which
        // are simply read again. If a block ends in "abc", the tails "c", "bc" and "abc" match,
        // the split after "a" fits, and heldBack is 3 - 1 = 2. Since s is at least 1, at least one
        // byte of the block is used and reading moves on.
        for (size_t s = 1; s < t; ++s) {
            if (DecodeCodePage(tailBytes.first(s), page) + DecodeCodePage(tailBytes.subspan(s), page) == tail) {
                heldBack = static_cast<int32_t>(t - s);
                return true;
            }
        }
        return false;
    }
    // Fewer than three tails matched, so there is no split to trust.
    return false;
}

// Looks in the text for the name of its own encoding: first in an XML declaration at the very
// start, otherwise in a Content-Type meta element of an HTML head. The name is returned as
// written, without checking that it is known; an empty string means that none was found. FlushText
// calls this before the first write.
std::u16string GetDeclaredEncoding(const std::u16string& text)
{
    // The cursor gets no stream, so the text stays put and the views taken below remain valid.
    XmlTokenCursor cursor(text);
    const auto tagOf = [&](const XmlNode& node) {
        return std::u16string_view(text).substr(static_cast<size_t>(node.nStart), static_cast<size_t>(node.nLength));
    };
    const auto nameOf = [&](const XmlNode& node) {
        return std::u16string_view(text).substr(static_cast<size_t>(node.nNameStart),
                                                static_cast<size_t>(node.nNameLength));
    };
    // Returns a copy of the value. A missing attribute and an empty one both come back as an empty
    // string.
    const auto attribute = [](std::u16string_view tag, std::u16string_view name) {
        const auto a = XmlTokenCursor::FindAttribute(tag, name, true);
        return a.bFound
                   ? std::u16string(tag.substr(static_cast<size_t>(a.nValueStart), static_cast<size_t>(a.nValueLength)))
                   : std::u16string();
    };
    bool html = false;
    for (int32_t pos = 0;;) {
        const XmlNode node = cursor.ReadNode(pos);
        if (node.nType == XML_NODE_END_OF_TEXT)
            break;
        pos = node.nStart + node.nLength;
        // The declaration counts at offset 0 alone; after a leading space or line break it is
        // passed over. Once found it settles the matter, even when it has no encoding attribute
        // and the result is empty.
        if (node.nType == XML_NODE_PI && node.nStart == 0 && XmlNamesEqual(nameOf(node), u"xml", true)) {
            // The declaration's attributes are read like a start tag's ("<?xml" counts as its name).
            return attribute(tagOf(node).substr(1), u"encoding");
        }
        // Meta elements are looked for up to the end of the head, so the body is not searched.
        if (node.nType == XML_NODE_END_TAG && html && XmlNamesEqual(nameOf(node), u"head", true))
            break;
        if (node.nType != XML_NODE_ELEMENT)
            continue;
        // The first element must be html. Another root ends the search at once, which spares
        // ordinary XML a walk through the whole text.
        if (!html) {
            if (!XmlNamesEqual(nameOf(node), u"html", true))
                break;
            html = true;
            continue;
        }
        if (!XmlNamesEqual(nameOf(node), u"meta", true) ||
            !XmlNamesEqual(attribute(tagOf(node), u"http-equiv"), u"Content-Type", true))
            continue;
        const std::u16string content = attribute(tagOf(node), u"content");
        // The token after "charset" and "=".
        size_t at = 0;
        // Each pass moves at least 7 characters on, so the guard is an upper bound that the search
        // does not reach. The match is case-sensitive, and "charset" without "=" after it is
        // skipped.
        for (size_t guard = 0; guard <= content.size(); ++guard) {
            at = content.find(u"charset", at);
            if (at == std::u16string::npos)
                break;
            size_t k = at + 7;
            while (k < content.size() && content[k] == u' ')
                ++k;
            if (k < content.size() && content[k] == u'=') {
                ++k;
                while (k < content.size() && content[k] == u' ')
                    ++k;
                // The token ends at a space, a semicolon, a quote or the end of the value. In
                // "text/html; charset=utf-8" the word is found at 11, "=" at 18, and the token
                // runs from 19 to 24, giving "utf-8".
                size_t e = k;
                while (e < content.size() && content[e] != u' ' && content[e] != u';' && content[e] != u'"' &&
                       content[e] != u'\'')
                    ++e;
                return content.substr(k, e - k);
            }
            at += 7;
        }
    }
    // Reached when the text ends, the root is not html, or the head closes without a charset.
    return {};
}
