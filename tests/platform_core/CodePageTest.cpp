#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "CString.h"
#include "CodePage.h"

namespace {

using Bytes8 = std::vector<uint8_t>;

TEST(CodePage, WindowsNumbersMapToIconvNames)
{
    const struct {
        uint32_t codePage;
        const char* name;
    } cases[] = {
        {1252, "CP1252"}, {932, "CP932"},       {936, "GBK"},          {949, "CP949"},   {950, "BIG5"},
        {1251, "CP1251"}, {20866, "KOI8-R"},     {28591, "ISO-8859-1"}, {50220, "ISO-2022-JP"},
        {51932, "EUC-JP"}, {54936, "GB18030"},   {65001, "UTF-8"},      {1200, "UTF-16LE"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(codepage::IconvName(c.codePage), nullptr) << c.codePage;
        EXPECT_STREQ(codepage::IconvName(c.codePage), c.name) << c.codePage;
    }
    EXPECT_EQ(codepage::IconvName(0), nullptr);
    EXPECT_EQ(codepage::IconvName(12345), nullptr);
}

TEST(CodePage, ConvertsLegacyTextToUtf8)
{
    const struct {
        const char* name;
        uint32_t codePage;
        Bytes8 bytes;
        const char* expected;
    } cases[] = {
        {"Windows-1252", 1252, {0x63, 0x61, 0x66, 0xE9, 0x20, 0x35, 0x80}, "café 5€"},
        {"Shift-JIS", 932, {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}, "日本語"},
        {"half-width katakana", 932, {0xC3, 0xBD, 0xC4}, "ﾃｽﾄ"},
        {"Cyrillic", 1251, {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}, "Привет"},
        {"ISO-2022-JP", 50220, {0x1B, 0x24, 0x42, 0x46, 0x7C, 0x4B, 0x5C, 0x1B, 0x28, 0x42}, "日本"},
        {"byte undefined in 1252", 1252, {'a', 0x81, 'b'}, "a\xEF\xBF\xBD" "b"},
        {"lead byte cut off", 932, {'a', 0x93}, "a\xEF\xBF\xBD"},
        {"empty", 1252, {}, ""},
    };
    for (const auto& c : cases) {
        const auto text = codepage::ToUtf8(c.bytes, c.codePage);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.expected) << c.name;
        EXPECT_TRUE(codepage::IsValidUtf8(*text)) << c.name;
    }
    EXPECT_FALSE(codepage::ToUtf8(Bytes8{'a'}, 12345));
}

TEST(CodePage, KeptConvertersStartEachTextAfresh)
{
    // The converters of a thread are kept per code page and direction: texts in several code pages,
    // one after the other and again, each come out as they would alone (a stateful encoding starts
    // from its initial shift state every time), and a character a code page lacks is told of.
    const struct {
        const char* name;
        uint32_t codePage;
        std::u16string text;
        std::string bytes;
        bool lossy;
    } cases[] = {
        {"Windows-1252", 1252, u"caf\u00E9 5\u20AC", "caf\xE9 5\x80", false},
        {"ISO-2022-JP", 50220, u"\u65E5\u672C", "\x1B$BF|K\\\x1B(B", false},
        {"Cyrillic", 1251, u"\u041F\u0440", "\xCF\xF0", false},
        {"not in 1252", 1252, u"a\u65E5b", "a?b", true},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            bool lossy = false;
            const auto bytes = codepage::FromUtf16(c.text, c.codePage, &lossy);
            ASSERT_TRUE(bytes) << c.name;
            EXPECT_EQ(*bytes, c.bytes) << c.name << ", round " << round;
            EXPECT_EQ(lossy, c.lossy) << c.name;
            const auto back = codepage::ToUtf8(Bytes8(c.bytes.begin(), c.bytes.end()), c.codePage);
            ASSERT_TRUE(back) << c.name;
            if (!c.lossy) {
                EXPECT_EQ(*back, codepage::Utf16ToUtf8(c.text)) << c.name;
            }
        }
    EXPECT_FALSE(codepage::FromUtf16(u"a", 12345));
}

// Holds answers as a conversion without loss does, ASCII text (answered without converting) included,
// for code pages that hold ASCII, one that holds it as other bytes, and one unknown here.
TEST(CodePage, HoldsAgreesWithConversion)
{
    const std::u16string texts[] = {u"", u"Plain text, 100% ASCII ~ {}", u"S\u00F8rensen", u"\u4E2D\u6587",
                                    u"\u03A9\u03BC\u03AD\u03B3\u03B1", std::u16string(u"\x01\x7F\0tab\t", 8)};
    const uint32_t codePages[] = {1252, 1250, 1251, 1253, 874, 932, 936, 949, 950, 37, 20127, 50220, 65001, 12345};
    for (int round = 0; round < 2; ++round) // the second round answers ASCII from what the first learnt
        for (const uint32_t codePage : codePages)
            for (const std::u16string& text : texts) {
                bool lossy = false;
                const bool converts = codepage::FromUtf16(text, codePage, &lossy) && !lossy;
                EXPECT_EQ(codepage::Holds(text, codePage), converts)
                    << "code page " << codePage << ", " << codepage::Utf16ToUtf8(text) << ", round " << round;
            }
    EXPECT_TRUE(codepage::Holds(u"S\u00F8rensen", 1252));
    EXPECT_FALSE(codepage::Holds(u"S\u00F8rensen", 1251));
    EXPECT_FALSE(codepage::Holds(u"plain", 12345));
}

// UTF-8 to UTF-16: ASCII as it stands, before and after other characters; a broken sequence as U+FFFD.
TEST(CodePage, Utf8ToUtf16)
{
    struct Case {
        std::string_view utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"", u""},
        {"__substg1.0_0037001F", u"__substg1.0_0037001F"},
        {"S\xC3\xB8ren Sen", u"S\u00F8ren Sen"},
        {"\xE4\xB8\xAD\xE6\x96\x87 ok", u"\u4E2D\u6587 ok"},
        {"smile \xF0\x9F\x98\x80", u"smile \U0001F600"},
        {"a\x80" "b", u"a\uFFFDb"},
        {"cut \xC3", u"cut \uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"}, // an overlong form
        {std::string_view("nul\0in", 6), std::u16string(u"nul\0in", 6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codepage::Utf8ToUtf16(c.utf8), c.expected) << c.utf8;
}

TEST(CodePage, Utf16AndLatin1)
{
    const Bytes8 cjk = {0x2D, 0x4E, 0x87, 0x65, 0x00, 0x00, 0x41, 0x00};
    EXPECT_EQ(codepage::Utf16LeToUtf8(cjk), "中文"); // ends at U+0000
    const Bytes8 pair = {0x3D, 0xD8, 0x00, 0xDE, 0x41}; // U+1F600 and a trailing odd byte
    EXPECT_EQ(codepage::Utf16LeToUtf8(pair), "\xF0\x9F\x98\x80");
    const Bytes8 lone = {0x00, 0xD8, 0x41, 0x00}; // an unpaired high surrogate
    EXPECT_EQ(codepage::Utf16LeToUtf8(lone), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(codepage::Latin1ToUtf8(Bytes8{'A', 0xE9, 0xFF}), "A\xC3\xA9\xC3\xBF");
}

// UTF-16LE to UTF-16: the units as they stand up to U+0000, pairs kept, a lone surrogate replaced.
TEST(CodePage, Utf16LeToUtf16)
{
    struct Case {
        Bytes8 bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {{}, u""},
        {{0x41, 0x00, 0x2D, 0x4E}, u"A\u4E2D"},
        {{0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, u"A"},                   // ends at U+0000
        {{0x41, 0x00, 0x42}, u"A"},                                     // a trailing odd byte
        {{0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}, u"\U0001F600A"},          // a pair
        {{0x41, 0x00, 0x00, 0xD8, 0x42, 0x00}, u"A\uFFFDB"},             // a lone high surrogate
        {{0x00, 0xDC, 0x00, 0x00, 0x00, 0xD8}, u"\uFFFD"},               // a lone low one, then U+0000
        {{0x00, 0x00, 0x00, 0xD8}, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codepage::Utf16LeToUtf16(c.bytes), c.expected) << c.bytes.size();
}

// The one encoder at each length boundary, and the text forms built on it: a CString gives the same
// bytes as the mailbox text reader, a lone surrogate included.
TEST(CodePage, OneUtf8EncoderServesEveryForm)
{
    const struct {
        char32_t cp;
        std::string_view utf8;
    } cases[] = {{U'\0', {"\0", 1}}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
                 {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const auto& c : cases) {
        std::string text;
        codepage::AppendUtf8(text, c.cp);
        EXPECT_EQ(text, c.utf8) << static_cast<uint32_t>(c.cp);
        Bytes8 bytes;
        codepage::AppendUtf8(bytes, c.cp);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << static_cast<uint32_t>(c.cp);
    }
    const std::u16string lone = {u'A', 0xD800, u'B', 0xDC00, 0xD83D, 0xDE00, u'\0', u'C'};
    const std::string expected = std::string("A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xF0\x9F\x98\x80") + '\0' + "C";
    EXPECT_EQ(codepage::Utf16ToUtf8(lone), expected); // all of it: U+0000 does not end it
    EXPECT_EQ(CString(lone).ToUtf8(), expected);
}

TEST(CodePage, CutsOnWholeCharacters)
{
    const std::string text = "ab\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"; // a b é 日 😀
    const struct {
        size_t maxBytes;
        size_t expectedLength;
    } cases[] = {
        {0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {8, 7}, {10, 7}, {11, 11}, {50, 11},
    };
    for (const auto& c : cases) {
        const auto cut = codepage::CutUtf8(text, c.maxBytes);
        EXPECT_EQ(cut.size(), c.expectedLength) << c.maxBytes;
        EXPECT_TRUE(codepage::IsValidUtf8(cut)) << c.maxBytes;
    }
    // Bytes that are not UTF-8 count one by one.
    EXPECT_EQ(codepage::CutUtf8("a\x80\x80\x80\x80", 3).size(), 3u);
    EXPECT_EQ(codepage::CutUtf8("a\xE6\x97", 2).size(), 2u); // a cut-off sequence at the end
}

TEST(CodePage, ValidatesUtf8)
{
    EXPECT_TRUE(codepage::IsValidUtf8("plain \xC3\xA9"));
    EXPECT_FALSE(codepage::IsValidUtf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(codepage::IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(codepage::IsValidUtf8("\xF4\x90\x80\x80")); // past U+10FFFF
    EXPECT_FALSE(codepage::IsValidUtf8("\xE6\x97"));         // cut off
}

} // namespace
