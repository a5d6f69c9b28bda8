// The RTF reader: snippets of text, code pages, Unicode, formatting, fields and tables; the wrapped
// HTML and text bodies; and damaged input (unbalanced groups, deep nesting, cut data, huge numbers),
// which must give a bounded partial result.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "CodePage.h"
#include "RtfDocument.h"

namespace {

rtf::Document Read(std::string_view rtf)
{
    return rtf::ReadRtf(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
}

std::string Utf8(const std::u16string& text)
{
    return codepage::Utf16ToUtf8(text);
}

// What every result holds, whatever the input: runs cover the text in order, paragraphs lie inside
// it, table cells inside their tables, and the output stays within a fixed multiple of the input.
void ExpectConsistent(const rtf::Document& doc, size_t inputSize)
{
    EXPECT_LE(doc.text.size(), inputSize);
    EXPECT_LE(doc.encapsulatedText.size(), inputSize);
    EXPECT_LE(doc.html.size(), 10 * inputSize);
    uint32_t previous = 0;
    for (const rtf::Run& r : doc.runs) {
        ASSERT_GT(r.end, previous);
        ASSERT_LT(r.format, doc.formats.size());
        previous = r.end;
    }
    EXPECT_EQ(previous, doc.text.size());
    for (const rtf::Paragraph& p : doc.paragraphs) {
        ASSERT_LE(p.start, p.end);
        ASSERT_LE(p.end, doc.text.size());
        if (p.table >= 0) {
            ASSERT_LT(static_cast<size_t>(p.table), doc.tables.size());
            const rtf::Table& t = doc.tables[static_cast<size_t>(p.table)];
            EXPECT_LT(p.row, t.rows);
            EXPECT_LT(p.cell, t.columns);
            EXPECT_LE(t.columns, rtf::Limits::kMaxCells);
        }
    }
}

struct Snippet {
    const char* name;
    std::string rtf;
    std::string text; // the visible text, UTF-8
};

class RtfSnippet : public ::testing::TestWithParam<Snippet> {};

TEST_P(RtfSnippet, GivesItsText)
{
    const Snippet& s = GetParam();
    const rtf::Document doc = Read(s.rtf);
    EXPECT_EQ(Utf8(doc.text), s.text) << s.rtf;
    ExpectConsistent(doc, s.rtf.size());
}

INSTANTIATE_TEST_SUITE_P(
    Text, RtfSnippet,
    ::testing::Values(
        Snippet{"paragraphs", R"({\rtf1\ansi Hello\par World\par})", "Hello\nWorld\n"},
        Snippet{"escapes", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
        Snippet{"line_breaks_in_source_are_not_text", "{\\rtf1 one\r\ntwo\ntogether}", "onetwotogether"},
        Snippet{"backslash_newline_is_a_paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
        Snippet{"tab_line_and_symbols",
                R"({\rtf1 a\tab b\line c\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote\~d\_e})",
                "a\tb\nc\u2014\u2013\u2022\u2018\u2019\u201C\u201D\u00A0d\u2011e"},
        Snippet{"optional_hyphen_is_not_shown", R"({\rtf1 hy\-phen})", "hyphen"},
        Snippet{"zero_bytes_of_a_padded_stream", std::string("{\\rtf1 a\0b}\0\0", 13), "ab"},
        Snippet{"text_after_the_document_is_not_shown", R"({\rtf1 in}out)", "in"},
        // code pages
        Snippet{"cp1252_hex", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80})", "caf\u00E9 \u20AC"},
        Snippet{"cp1251_document", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
                "\u041F\u0440\u0438\u0432\u0435\u0442"},
        Snippet{"cp1251_font_charset",
                R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset204 Arial Cyr;}}\f0 \'e9\f1 \'e9})",
                "\u00E9\u0439"},
        Snippet{"cp932_font_charset",
                R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fnil\fcharset128 MS Gothic;}}\f0 \'82\'a0\'82\'a2\'93\'fa})",
                "\u3042\u3044\u65E5"},
        Snippet{"cp932_trail_byte_written_as_text", R"({\rtf1\ansicpg932 \'83\\ \'95\\})", "\u30BD \u8868"},
        Snippet{"cp936_document", R"({\rtf1\ansi\ansicpg936 \'d6\'d0\'ce\'c4})", "\u4E2D\u6587"},
        Snippet{"cpg_of_a_font", R"({\rtf1{\fonttbl{\f1\cpg1251 X;}}\f1\'c0})", "\u0410"},
        Snippet{"default_font_gives_the_code_page",
                R"({\rtf1\ansi\deff0{\fonttbl{\f0\fcharset161 Greek;}}\'e1})", "\u03B1"},
        Snippet{"symbol_fonts_show_their_pictures",
                R"({\rtf1\ansicpg950{\fonttbl{\f6\fnil\fcharset2 Symbol;}{\f7\fcharset2 Wingdings;}}{\f6\'b7 a\'b1}{\f7\'a7\'fc}})",
                "\u2022 \u03B1\u00B1\u25AA\u2714"},
        Snippet{"mac_document", R"({\rtf1\mac \'8e})", "\u00E9"},
        // Unicode
        Snippet{"u_with_one_fallback", R"({\rtf1\uc1 \u8364?})", "\u20AC"},
        Snippet{"u_with_two_fallbacks", R"({\rtf1\uc2 \u8364??x})", "\u20ACx"},
        Snippet{"u_fallback_as_hex", R"({\rtf1\uc1\u1055\'cf!})", "\u041F!"},
        Snippet{"u_negative_and_surrogates", R"({\rtf1\u-10179?\u-8704?})", "\U0001F600"},
        Snippet{"uc_is_restored_after_a_group", R"({\rtf1{\uc2\u1055 ab}\u1056 cd})", "\u041F\u0420d"},
        Snippet{"uc0_has_no_fallback", R"({\rtf1\uc0\u1055 x})", "\u041Fx"},
        Snippet{"lone_surrogate_is_replaced", R"({\rtf1\u-10179?x})", "\uFFFDx"},
        Snippet{"group_end_stops_the_fallback", R"({\rtf1\uc3{\u1055 a}bc})", "\u041Fbc"},
        Snippet{"upr_shows_its_unicode_part", R"({\rtf1{\upr{ansi}{\*\ud{\u1055 u}}}})", "\u041F"},
        // fields, lists, pictures, objects, destinations
        Snippet{"field_result", R"({\rtf1{\field{\*\fldinst HYPERLINK "http://x/"}{\fldrslt link text}} after})",
                "link text after"},
        Snippet{"list_text", R"({\rtf1{\listtext 1.\tab}Item\par{\pntext\'b7\tab}Next\par})", "1.\tItem\n\u00B7\tNext\n"},
        Snippet{"picture_is_skipped", R"({\rtf1 a{\pict\pngblip 89504e470d0a}b})", "ab"},
        Snippet{"bin_is_skipped_by_count", "{\\rtf1 a{\\pict\\bin4 {{{{}b}", "ab"},
        Snippet{"bin_in_text", R"({\rtf1 a\bin3 xyzb})", "ab"},
        Snippet{"object_shows_its_result", R"({\rtf1{\object\objemb{\*\objdata 0102}{\result shown}}})", "shown"},
        Snippet{"unknown_ignorable_destination", R"({\rtf1 a{\*\unknownthing hidden}b})", "ab"},
        Snippet{"unknown_word_is_ignored", R"({\rtf1 a\foo b})", "ab"},
        Snippet{"info_and_stylesheet", R"({\rtf1{\info{\title T}}{\stylesheet{\s0 Normal;}}body})", "body"},
        Snippet{"hidden_text", R"({\rtf1 a{\v hidden}b})", "ab"},
        Snippet{"html_tags_without_fromhtml", R"({\rtf1 a{\*\htmltag <b>}b})", "ab"},
        Snippet{"font_and_colour_tables_show_nothing",
                R"({\rtf1{\fonttbl{\f0\froman{\*\panose 02}Times;}}{\colortbl;\red1\green2\blue3;}x})", "x"},
        // tables: a row a line, cells apart
        Snippet{"table_rows",
                R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl A\cell B\cell\row)"
                R"(\trowd\cellx1000\cellx2000\pard\intbl C\cell D\cell\row\pard after\par})",
                "A\tB\nC\tD\nafter\n"},
        Snippet{"nested_cells_read_as_text",
                R"({\rtf1\trowd\cellx3000\pard\intbl\itap2 x\nestcell y\nestcell{\*\nesttableprops\nestrow}{\nonesttables\par}\itap1 z\cell\row})",
                "x\ty\tz\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfFormat, CharacterFormattingComesFromTheTables)
{
    const rtf::Document doc = Read(R"({\rtf1{\fonttbl{\f0\froman Times;}{\f1\fswiss Arial;}})"
                                   R"({\colortbl;\red255\green0\blue0;\red0\green0\blue128;})"
                                   R"(\f1\fs40\b\i\ul\strike\cf1\highlight2\super X\plain Y})");
    ASSERT_EQ(Utf8(doc.text), "XY");
    ASSERT_EQ(doc.runs.size(), 2u);
    const rtf::CharFormat& x = doc.formats[doc.runs[0].format];
    EXPECT_EQ(x.font, 1);
    EXPECT_EQ(doc.FindFont(1)->name, u"Arial");
    EXPECT_EQ(doc.FindFont(1)->family, rtf::FontFamily::Swiss);
    EXPECT_EQ(x.halfPoints, 40);
    EXPECT_TRUE(x.bold && x.italic && x.underline && x.strike);
    EXPECT_EQ(x.script, rtf::Script::Super);
    EXPECT_EQ(x.color, 0xFF0000u);
    EXPECT_EQ(x.background, 0x000080u);
    EXPECT_EQ(doc.formats[doc.runs[1].format], rtf::CharFormat{});
}

TEST(RtfFormat, GroupsRestoreFormattingAndParagraphsKeepTheirs)
{
    const rtf::Document doc =
        Read(R"({\rtf1\pard\qc\li720\ri360\fi-360\sb120\sa240 a{\b b}c\par\pard\qr\rtlpar d\par\pard e})");
    ASSERT_EQ(Utf8(doc.text), "abc\nd\ne");
    ASSERT_EQ(doc.paragraphs.size(), 3u);
    const rtf::ParaFormat& first = doc.paragraphs[0].format;
    EXPECT_EQ(first.align, rtf::Align::Center);
    EXPECT_EQ(first.leftIndent, 720);
    EXPECT_EQ(first.rightIndent, 360);
    EXPECT_EQ(first.firstIndent, -360);
    EXPECT_EQ(first.spaceBefore, 120);
    EXPECT_EQ(first.spaceAfter, 240);
    EXPECT_EQ(doc.paragraphs[1].format.align, rtf::Align::Right);
    EXPECT_TRUE(doc.paragraphs[1].format.rightToLeft);
    EXPECT_EQ(doc.paragraphs[2].format, rtf::ParaFormat{});
    // "a", "b" bold, "c": three runs, the first and last in one format.
    ASSERT_GE(doc.runs.size(), 3u);
    EXPECT_TRUE(doc.formats[doc.runs[1].format].bold);
    EXPECT_EQ(doc.runs[0].format, doc.runs[2].format);
}

TEST(RtfTable, CellsAndRowsArePlaced)
{
    const rtf::Document doc = Read(R"({\rtf1 before\par\trowd\cellx1440\cellx2880\cellx4320\pard\intbl A\cell B1\par B2\cell C\cell\row)"
                                   R"(\trowd\cellx1440\cellx2880\cellx4320\pard\intbl D\cell\cell F\cell\row\pard after})");
    ASSERT_EQ(doc.tables.size(), 1u);
    EXPECT_EQ(doc.tables[0].rows, 2u);
    EXPECT_EQ(doc.tables[0].columns, 3u);
    EXPECT_EQ(doc.tables[0].cellRight, (std::vector<int32_t>{1440, 2880, 4320}));
    struct Where { std::string text; int table; uint32_t row; uint16_t cell; };
    std::vector<Where> got;
    for (const rtf::Paragraph& p : doc.paragraphs)
        got.push_back({Utf8(doc.text.substr(p.start, p.end - p.start)), p.table, p.row, p.cell});
    const std::vector<Where> want{{"before", -1, 0, 0}, {"A", 0, 0, 0}, {"B1", 0, 0, 1}, {"B2", 0, 0, 1},
                                  {"C", 0, 0, 2},       {"D", 0, 1, 0}, {"", 0, 1, 1},   {"F", 0, 1, 2},
                                  {"after", -1, 0, 0}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_EQ(got[i].table, want[i].table) << i;
        EXPECT_EQ(got[i].row, want[i].row) << i;
        EXPECT_EQ(got[i].cell, want[i].cell) << i;
    }
    EXPECT_EQ(Utf8(doc.text), "before\nA\tB1\nB2\tC\nD\t\tF\nafter");
}

// The wrapped HTML: tags and text in order, RTF-only parts left out, characters outside ASCII as
// references so that any charset the HTML declares reads them right.
struct Wrapped {
    const char* name;
    std::string rtf;
    std::string html;
};

class RtfFromHtml : public ::testing::TestWithParam<Wrapped> {};

TEST_P(RtfFromHtml, GivesTheOriginalHtml)
{
    const Wrapped& w = GetParam();
    const rtf::Document doc = Read(w.rtf);
    EXPECT_EQ(doc.origin, rtf::Origin::Html);
    EXPECT_EQ(doc.html, w.html);
    ExpectConsistent(doc, w.rtf.size());
}

const std::string kHtmlHeader = R"({\rtf1\ansi\ansicpg1252\fromhtml1 \deff0{\fonttbl{\f0\fswiss Arial;}{\f1\fcharset204 Arial Cyr;}})"
                                R"({\colortbl\red0\green0\blue0;}{\*\htmltag64})";

INSTANTIATE_TEST_SUITE_P(
    Html, RtfFromHtml,
    ::testing::Values(
        Wrapped{"tags_text_and_rtf_only_parts",
                kHtmlHeader + R"({\*\htmltag <html><body>\par <p class="x">}{\htmlrtf \f0 \htmlrtf0 Hello )"
                              R"({\*\htmltag <b>}{\htmlrtf \b \htmlrtf0 bold{\*\htmltag </b>}}\htmlrtf\par\htmlrtf0})"
                              R"({\*\htmltag </p>\par </body></html>}})",
                "<html><body>\r\n<p class=\"x\">Hello <b>bold</b></p>\r\n</body></html>"},
        Wrapped{"escapes_in_tags", kHtmlHeader + R"({\*\htmltag <style>p \{color:red\}\tab\\</style>}})",
                "<style>p {color:red}\t\\</style>"},
        Wrapped{"characters_outside_ascii_become_references",
                kHtmlHeader + R"({\*\htmltag <p title="\'e9">}caf\'e9 {\f1 \'e9}\u8364?\u-10179?\u-8704?{\*\htmltag </p>}})",
                "<p title=\"&#xE9;\">caf&#xE9; &#x439;&#x20AC;&#x1F600;</p>"},
        Wrapped{"entities_stay_and_their_rtf_form_goes",
                kHtmlHeader + R"({\*\htmltag &nbsp;}\htmlrtf \'a0\htmlrtf0 {\*\htmltag &lt;}\htmlrtf <\htmlrtf0 x})",
                "&nbsp;&lt;x"},
        Wrapped{"text_line_breaks_and_tabs", kHtmlHeader + R"(a\line b\tab c\par d})", "a\r\nb\tc\r\nd"},
        Wrapped{"mhtml_twin_with_the_content_id_wins",
                kHtmlHeader + R"({\*\mhtmltag84 <img src="cid:image001.png@01">}{\*\htmltag84 <img src="file:///C:/a.png">}x})",
                "<img src=\"cid:image001.png@01\">x"},
        Wrapped{"htmltag_with_the_content_id_wins",
                kHtmlHeader + R"({\*\mhtmltag84 <img src="http://h/a.png">}{\*\htmltag84 <img src="cid:a@b">}})",
                "<img src=\"cid:a@b\">"},
        Wrapped{"mhtml_without_twin_shows", kHtmlHeader + R"({\*\mhtmltag84 <img src="cid:a@b">}x{\*\htmltag92 <br>}})",
                "<img src=\"cid:a@b\">x<br>"},
        Wrapped{"tag_parameter_without_space", kHtmlHeader + R"({\*\htmltag241 <br>}{\*\htmltag0 x}})", "<br>x"},
        Wrapped{"cut_inside_a_tag", kHtmlHeader + R"({\*\htmltag <p>}x{\*\mhtmltag4 <img src="cid:z">)",
                "<p>x<img src=\"cid:z\">"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfFromHtml, TheRtfViewShowsTheRtfAndNotTheTags)
{
    const rtf::Document doc =
        Read(kHtmlHeader + R"({\*\htmltag <p>}{\htmlrtf \f0 \htmlrtf0 Hi}{\*\htmltag </p>}\htmlrtf\par\htmlrtf0})");
    EXPECT_EQ(Utf8(doc.text), "Hi\n");
}

TEST(RtfFromText, GivesTheOriginalText)
{
    const rtf::Document doc = Read(R"({\rtf1\ansi\ansicpg1251\fromtext \deff0{\fonttbl{\f0\fmodern Courier;}})"
                                   R"(\f0 line \'e0\par second\tab x{\htmlrtf \par rtf only\htmlrtf0}\par})");
    EXPECT_EQ(doc.origin, rtf::Origin::Text);
    EXPECT_EQ(Utf8(doc.encapsulatedText), "line \u0430\r\nsecond\tx\r\n");
}

TEST(RtfOrigin, OnlyTheHeaderNamesAWrappedBody)
{
    EXPECT_EQ(Read(R"({\rtf1 text\fromhtml1 more})").origin, rtf::Origin::Rtf);
    EXPECT_EQ(Read(R"({\rtf1{\fonttbl{\f0 A;}}\fromhtml1 x})").origin, rtf::Origin::Rtf);
    EXPECT_EQ(Read(R"({\rtf1\fromhtml0 x})").origin, rtf::Origin::Rtf);
    EXPECT_EQ(Read(R"({\rtf1\ansi\fromtext x})").origin, rtf::Origin::Text);
}

// Damaged input: no crash, a partial result, the damage noted.
struct Damage {
    const char* name;
    std::string rtf;
    std::string text;
    bool damaged;
};

class RtfDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RtfDamage, GivesABoundedPartialResult)
{
    const Damage& d = GetParam();
    const rtf::Document doc = Read(d.rtf);
    EXPECT_EQ(Utf8(doc.text), d.text);
    EXPECT_EQ(doc.damaged, d.damaged);
    ExpectConsistent(doc, d.rtf.size());
}

std::string Repeat(std::string_view part, size_t times)
{
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfDamage,
    ::testing::Values(
        Damage{"group_never_closed", R"({\rtf1 abc{\b def)", "abcdef", true},
        Damage{"extra_closing_braces", R"({\rtf1 a}}}b)", "a", false},
        Damage{"closing_braces_before_the_document", R"(}}{\rtf1 x})", "x", true},
        Damage{"deep_nesting", "{\\rtf1 " + Repeat("{", 100000) + "x" + Repeat("}", 100000) + "y}", "xy", true},
        Damage{"deep_nesting_never_closed", "{\\rtf1 a" + Repeat("{\\b ", 100000) + "z", "az", true},
        Damage{"bin_past_the_end", R"({\rtf1 a\bin999999 xyz)", "a", true},
        Damage{"bin_negative", R"({\rtf1 a\bin-5 b})", "ab", false},
        Damage{"huge_parameters", R"({\rtf1\fs99999999999999999999\cf99999999999\li-9999999999999\cellx99999999999 x})",
               "x", false},
        Damage{"huge_unicode_skip", R"({\rtf1\uc99999999999\u65 abc})", "A", false},
        Damage{"huge_unicode_value", R"({\rtf1\u99999999999?x})", "\uFFFDx", false},
        Damage{"word_too_long", "{\\rtf1 a\\" + Repeat("x", 100000) + " b}", "ab", false},
        Damage{"ignorable_word_too_long", "{\\rtf1 a{\\*\\" + Repeat("x", 100) + " hidden}b}", "ab", false},
        Damage{"bad_hex", R"({\rtf1 a\'zzb\'4})", "azzb\x04", false},
        Damage{"backslash_at_the_end", "{\\rtf1 a\\", "a", true},
        Damage{"not_rtf_at_all", "plain text", "plain text", false},
        Damage{"unknown_code_page", R"({\rtf1\ansicpg99999 \'e9})", "\u00E9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfDamage, LimitsHold)
{
    // Paragraph ends past the limit become line breaks of the last paragraph.
    const std::string many = "{\\rtf1 " + Repeat("\\par ", rtf::Limits::kMaxParagraphs + 10) + "}";
    const rtf::Document pars = Read(many);
    EXPECT_EQ(pars.paragraphs.size(), rtf::Limits::kMaxParagraphs);
    EXPECT_TRUE(pars.damaged);
    EXPECT_EQ(pars.text.size(), rtf::Limits::kMaxParagraphs + 10);

    // Cells past the limit join the row's last cell.
    const rtf::Document cells = Read("{\\rtf1\\trowd\\pard\\intbl " + Repeat("x\\cell ", 100) + "\\row}");
    ASSERT_EQ(cells.tables.size(), 1u);
    EXPECT_EQ(cells.tables[0].columns, rtf::Limits::kMaxCells);
    ExpectConsistent(cells, 1000);

    std::string fonts = "{\\rtf1{\\fonttbl";
    for (int i = 0; i < 5000; ++i)
        fonts += "{\\f" + std::to_string(i) + " F;}";
    const rtf::Document manyFonts = Read(fonts + "}x}");
    EXPECT_EQ(manyFonts.fonts.size(), rtf::Limits::kMaxFonts);
}

// A small document of every kind of content cut after every byte: each prefix reads without fault.
TEST(RtfDamage, CutAtEveryByte)
{
    const std::string whole =
        kHtmlHeader + R"({\*\htmltag <p>}\uc1 caf\'e9 \u8364?{\*\mhtmltag4 <img src="cid:a">}{\*\htmltag4 <img>})"
                      R"({\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}{\pict\bin3 abc}\trowd\cellx100\pard\intbl)"
                      R"( A\cell B\cell\row\pard{\b\i\cf0 end}\par})";
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string part = whole.substr(0, cut);
        const rtf::Document doc = Read(part);
        ExpectConsistent(doc, part.size());
    }
    const rtf::Document doc = Read(whole);
    EXPECT_FALSE(doc.damaged);
    EXPECT_EQ(Utf8(doc.text), "caf\u00E9 \u20AClinkA\tB\nend\n");
}

} // namespace
