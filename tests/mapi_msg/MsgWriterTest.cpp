// The item files: the Outlook item file's streams read back (Unicode and ANSI, named properties,
// multi-valued properties, recipients, attachments, attached messages), the RTF and HTML documents,
// the MIME charsets, and the refusals that leave a target as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileContents.h"
#include "CompoundFile.h"
#include "Documents.h"
#include "ItemBuilder.h"
#include "MsgWriter.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;
using namespace pstwriter;
using msgtest::CompoundFile;
using msgtest::Le32;
using msgtest::PropertyEntries;
using msgtest::ReadCompoundFile;
using testsupport::ScratchDir;

using testsupport::FileText;

void WriteText(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<uint8_t> Utf16(const std::u16string& s)
{
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

const Guid kPsPublicStrings{0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A mail with two recipients, an attachment by value and an attached message that has a recipient and
// an attachment of its own; plus a named property by name and a multi-valued text.
ItemDescription SampleMail()
{
    ItemDescription item;
    item.kind = ItemKind::Mail;
    item.subject = u"Grüße — Привет";
    item.sender = {u"Ada Lindqvist", u"ada@example.org"};
    item.recipients = {{{u"Bruno Okafor", u"bruno@example.org"}, ItemRecipient::To},
                       {{u"Chen Wei", u"chen@example.org"}, ItemRecipient::Cc}};
    item.deliveryTime = FileTimeFromUnix(1709285400); // 2024-03-01 09:30 UTC
    item.body = u"Hello Bruno,\r\nthe figures are attached.\r\nAda";
    auto inner = std::make_shared<ItemDescription>();
    inner->subject = u"Earlier figures";
    inner->recipients = {{{u"Dana Petrov", u"dana@example.org"}, ItemRecipient::To}};
    inner->body = u"Last quarter.";
    inner->attachments.push_back({u"q4.txt", u"", Bytes("Q4,999\n"), nullptr});
    item.attachments.push_back({u"figures.csv", u"", Bytes("quarter,total\nQ1,1234\n"), nullptr});
    item.attachments.push_back({u"", u"", {}, inner});
    return item;
}

Message SampleMessage()
{
    Message m = BuildMessage(SampleMail());
    m.props.push_back(Property::Unicode(0, u"keyword").Named(kPsPublicStrings, u"Keywords"));
    Property multi;
    multi.id = 0x6F00;
    multi.type = 0x101F; // PT_MV_UNICODE in the store's layout: count, offsets, values
    const std::vector<uint8_t> a = Utf16(u"one"), b = Utf16(u"twö");
    multi.data = MultiValueBinary({a, b});
    m.props.push_back(multi);
    return m;
}

std::string Tag(uint32_t tag)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", tag);
    return buf;
}

TEST(MsgWriterTest, UnicodeFileHoldsEveryPartOfTheMessage)
{
    ScratchDir dir;
    const auto path = (dir / "mail.msg").string();
    std::string error;
    ASSERT_TRUE(msgfile::WriteMsg(SampleMessage(), path, {}, error)) << error;
    const CompoundFile f = ReadCompoundFile(path);
    ASSERT_TRUE(f.ok);

    // The message: a 32-byte header counting two recipients and two attachments.
    const auto& top = f.Stream("__properties_version1.0");
    ASSERT_GE(top.size(), 32u);
    EXPECT_EQ((top.size() - 32) % 16, 0u);
    EXPECT_EQ(Le32(top, 8), 2u);
    EXPECT_EQ(Le32(top, 12), 2u);
    EXPECT_EQ(Le32(top, 16), 2u);
    EXPECT_EQ(Le32(top, 20), 2u);
    const auto entries = PropertyEntries(top, 32);
    // Strings: UTF-16 without terminator in the stream; the entry counts the terminator.
    const auto subject = Utf16(u"Grüße — Привет");
    EXPECT_EQ(f.Stream("__substg1.0_0037001F"), subject);
    ASSERT_TRUE(entries.count(0x0037001F));
    EXPECT_EQ(Le32(entries.at(0x0037001F), 0), subject.size() + 2);
    EXPECT_FALSE(f.Has("__substg1.0_0037001E"));
    // Fixed values in the entry itself; the store's Unicode flag.
    ASSERT_TRUE(entries.count(0x340D0003));
    EXPECT_TRUE(Le32(entries.at(0x340D0003), 0) & 0x00040000);
    ASSERT_TRUE(entries.count(0x0E060040));
    const uint64_t delivery = Le32(entries.at(0x0E060040), 0) | uint64_t(Le32(entries.at(0x0E060040), 4)) << 32;
    EXPECT_EQ(delivery, FileTimeFromUnix(1709285400));

    // Recipients and attachments: 8-byte headers, row ids and attachment numbers.
    for (int i = 0; i < 2; ++i) {
        const std::string r = "__recip_version1.0_#0000000" + std::to_string(i) + "/";
        const auto recip = PropertyEntries(f.Stream(r + "__properties_version1.0"), 8);
        ASSERT_TRUE(recip.count(0x30000003)) << r;
        EXPECT_EQ(Le32(recip.at(0x30000003), 0), static_cast<uint32_t>(i));
        EXPECT_EQ(Le32(recip.at(0x0C150003), 0), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(f.Stream("__recip_version1.0_#00000000/__substg1.0_3001001F"), Utf16(u"Bruno Okafor"));
    EXPECT_EQ(f.Stream("__attach_version1.0_#00000000/__substg1.0_37010102"), Bytes("quarter,total\nQ1,1234\n"));
    EXPECT_EQ(f.Stream("__attach_version1.0_#00000000/__substg1.0_3707001F"), Utf16(u"figures.csv"));

    // The attached message: an object entry, its own storage with a 24-byte header, its recipient
    // and attachment below it.
    const auto attach = PropertyEntries(f.Stream("__attach_version1.0_#00000001/__properties_version1.0"), 8);
    ASSERT_TRUE(attach.count(0x3701000D));
    EXPECT_EQ(Le32(attach.at(0x3701000D), 0), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(attach.at(0x37050003), 0), 5u);
    const std::string inner = "__attach_version1.0_#00000001/__substg1.0_3701000D/";
    EXPECT_TRUE(f.storages.count(inner.substr(0, inner.size() - 1)));
    const auto& innerProps = f.Stream(inner + "__properties_version1.0");
    ASSERT_GE(innerProps.size(), 24u);
    EXPECT_EQ((innerProps.size() - 24) % 16, 0u);
    EXPECT_EQ(Le32(innerProps, 16), 1u); // recipients
    EXPECT_EQ(Le32(innerProps, 20), 1u); // attachments
    EXPECT_EQ(f.Stream(inner + "__substg1.0_0037001F"), Utf16(u"Earlier figures"));
    EXPECT_EQ(f.Stream(inner + "__recip_version1.0_#00000000/__substg1.0_3003001F"), Utf16(u"dana@example.org"));
    EXPECT_EQ(f.Stream(inner + "__attach_version1.0_#00000000/__substg1.0_37010102"), Bytes("Q4,999\n"));
    EXPECT_FALSE(f.storages.count(inner + "__nameid_version1.0"));

    // A multi-valued text: a length stream (terminators counted) and one stream per value.
    ASSERT_TRUE(entries.count(0x6F00101F));
    EXPECT_EQ(Le32(entries.at(0x6F00101F), 0), 8u);
    const auto& lengths = f.Stream("__substg1.0_6F00101F");
    ASSERT_EQ(lengths.size(), 8u);
    EXPECT_EQ(Le32(lengths, 0), 8u);
    EXPECT_EQ(f.Stream("__substg1.0_6F00101F-00000001"), Utf16(std::u16string(u"twö") + u'\0'));
}

TEST(MsgWriterTest, NamedPropertiesAreMappedOnceForTheWholeFile)
{
    ScratchDir dir;
    ItemDescription item = SampleMail();
    item.kind = ItemKind::Appointment;
    item.appointment.start = FileTimeFromUnix(1709632800);
    item.appointment.end = item.appointment.start + 36000000000ULL;
    item.appointment.location = u"Room 4";
    item.attachments[1].embedded->kind = ItemKind::Appointment; // the same named properties below
    item.attachments[1].embedded->appointment.location = u"Room 5";
    Message m = BuildMessage(item);
    m.props.push_back(Property::Unicode(0, u"k").Named(kPsPublicStrings, u"Keywords"));
    const auto path = (dir / "appointment.msg").string();
    std::string error;
    ASSERT_TRUE(msgfile::WriteMsg(m, path, {}, error)) << error;
    const CompoundFile f = ReadCompoundFile(path);
    ASSERT_TRUE(f.ok);
    const auto& guids = f.Stream("__nameid_version1.0/__substg1.0_00020102");
    const auto& entries = f.Stream("__nameid_version1.0/__substg1.0_00030102");
    const auto& strings = f.Stream("__nameid_version1.0/__substg1.0_00040102");
    ASSERT_EQ(entries.size() % 8, 0u);
    ASSERT_EQ(guids.size() % 16, 0u);

    // Find the location (PSETID_Appointment, LID 0x8208) and the keyword (PS_PUBLIC_STRINGS, a name).
    std::optional<uint32_t> location, keywords;
    for (size_t at = 0; at < entries.size(); at += 8) {
        const uint32_t id = Le32(entries, at), indexKind = Le32(entries, at + 4);
        const uint32_t guidIndex = (indexKind >> 1) & 0x7FFF, index = indexKind >> 16;
        EXPECT_EQ(index, at / 8);
        if (indexKind & 1) {
            ASSERT_EQ(guidIndex, 2u); // PS_PUBLIC_STRINGS has its own index
            ASSERT_LE(id + 4, strings.size());
            const uint32_t length = Le32(strings, id);
            EXPECT_EQ(std::vector<uint8_t>(strings.begin() + id + 4, strings.begin() + id + 4 + length), Utf16(u"Keywords"));
            keywords = 0x8000 + index;
            continue;
        }
        ASSERT_GE(guidIndex, 3u);
        const size_t g = (guidIndex - 3) * 16;
        ASSERT_LE(g + 16, guids.size());
        if (id == 0x8208 && std::equal(kPsetidAppointment.begin(), kPsetidAppointment.end(), guids.begin() + g))
            location = 0x8000 + index;
    }
    ASSERT_TRUE(location && keywords);
    // The message and the attached one use the same id.
    EXPECT_EQ(f.Stream("__substg1.0_" + Tag(*location << 16 | 0x001F)), Utf16(u"Room 4"));
    EXPECT_EQ(f.Stream("__attach_version1.0_#00000001/__substg1.0_3701000D/__substg1.0_" + Tag(*location << 16 | 0x001F)),
              Utf16(u"Room 5"));
    // Each name is found again through its hash stream.
    size_t hashed = 0;
    for (const auto& [name, bytes] : f.streams)
        if (name.rfind("__nameid_version1.0/__substg1.0_10", 0) == 0)
            hashed += bytes.size();
    EXPECT_EQ(hashed, entries.size());
}

TEST(MsgWriterTest, AnsiFileHoldsTextInItsCodePage)
{
    ScratchDir dir;
    const auto path = (dir / "mail.msg").string();
    std::string error;
    msgfile::MsgOptions options;
    options.encoding = msgfile::MsgEncoding::Ansi;
    options.codePage = 1251;
    ASSERT_TRUE(msgfile::WriteMsg(SampleMessage(), path, options, error)) << error;
    const CompoundFile f = ReadCompoundFile(path);
    ASSERT_TRUE(f.ok);
    // "Grüße — Привет" in windows-1251: the Cyrillic and the dash fit, the German letters do not.
    EXPECT_EQ(f.Stream("__substg1.0_0037001E"), Bytes("Gr??e \x97 \xCF\xF0\xE8\xE2\xE5\xF2"));
    EXPECT_FALSE(f.Has("__substg1.0_0037001F"));
    const auto entries = PropertyEntries(f.Stream("__properties_version1.0"), 32);
    EXPECT_EQ(Le32(entries.at(0x0037001E), 0), 14u + 1u);
    EXPECT_EQ(Le32(entries.at(0x3FFD0003), 0), 1251u); // the code page the texts are in
    EXPECT_EQ(Le32(entries.at(0x3FDE0003), 0), 1251u); // and the internet code page says the same
    EXPECT_FALSE(entries.count(0x340D0003));
    EXPECT_EQ(f.Stream("__recip_version1.0_#00000000/__substg1.0_3001001E"), Bytes("Bruno Okafor"));
    EXPECT_EQ(f.Stream("__attach_version1.0_#00000001/__substg1.0_3701000D/__substg1.0_0037001E"),
              Bytes("Earlier figures"));
    EXPECT_EQ(f.Stream("__substg1.0_6F00101E-00000001"), Bytes(std::string("tw?") + '\0'));
}

// An ANSI file keeps the HTML body in its own code page too, a character it lacks as a character
// reference, whatever code page the item's HTML and internet code page had.
TEST(MsgWriterTest, AnsiFileHoldsTheHtmlInItsCodePage)
{
    ScratchDir dir;
    const auto path = (dir / "html.msg").string();
    Message m = BuildMessage(SampleMail());
    std::erase_if(m.props, [](const Property& p) { return !p.named && (p.id == 0x1013 || p.id == 0x3FDE); });
    const std::string html = "<p>Gr\xC3\xBC\xC3\x9F\x65 \xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x98\x80</p>";
    m.props.push_back(Property::Binary(0x1013, std::vector<uint8_t>(html.begin(), html.end())));
    m.props.push_back(Property::Int32(0x3FDE, 65001));
    std::string error;
    msgfile::MsgOptions options;
    options.encoding = msgfile::MsgEncoding::Ansi;
    options.codePage = 1251;
    ASSERT_TRUE(msgfile::WriteMsg(m, path, options, error)) << error;
    const CompoundFile f = ReadCompoundFile(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Stream("__substg1.0_10130102"), Bytes("<p>Gr&#252;&#223;e \xCF\xF0\xE8 &#128512;</p>"));
    const auto entries = PropertyEntries(f.Stream("__properties_version1.0"), 32);
    EXPECT_EQ(Le32(entries.at(0x3FDE0003), 0), 1251u);
}

TEST(MsgWriterTest, RtfDocumentShowsTheBlockAboveTheBody)
{
    ScratchDir dir;
    std::string error;
    // The item's own RTF keeps its header; the block goes in front of its text.
    ItemDescription item = SampleMail();
    item.rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Shall we try the {\\b new} place?}";
    ASSERT_TRUE(msgfile::WriteRtf(BuildMessage(item), (dir / "own.rtf").string(), error)) << error;
    const std::string own = FileText(dir / "own.rtf");
    const size_t block = own.find("{\\pard\\plain ");
    ASSERT_NE(block, std::string::npos) << own;
    EXPECT_GT(block, own.find("{\\fonttbl{\\f0 Arial;}}"));
    EXPECT_LT(block, own.find("Shall we try the {\\b new} place?}"));
    EXPECT_NE(own.find("{\\b From:}\\tab Ada Lindqvist <ada@example.org>\\par"), std::string::npos) << own;
    EXPECT_NE(own.find("{\\b To:}\\tab Bruno Okafor\\par"), std::string::npos);
    EXPECT_NE(own.find("{\\b Cc:}\\tab Chen Wei\\par"), std::string::npos);
    EXPECT_NE(own.find("{\\b Sent:}\\tab "), std::string::npos);
    // Non-ASCII text of the block as Unicode escapes.
    EXPECT_NE(own.find("{\\b Subject:}\\tab Gr\\u252?\\u223?e \\u8212? \\u1055?"), std::string::npos) << own;

    // Without RTF the document is made from the plain text.
    item.rtf.clear();
    ASSERT_TRUE(msgfile::WriteRtf(BuildMessage(item), (dir / "text.rtf").string(), error)) << error;
    const std::string text = FileText(dir / "text.rtf");
    EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
    EXPECT_LT(text.find("{\\b Subject:}"), text.find("Hello Bruno,\\par"));
    EXPECT_NE(text.find("the figures are attached.\\par"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST(MsgWriterTest, RtfBlockGoesAfterTheDocumentHeader)
{
    struct Case {
        const char* name;
        std::string rtf;
        const char* before; // the text the block must come right before
    };
    for (const Case& c : {
             Case{"tables and a generator", "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}{\\colortbl;\\red0\\green0\\blue0;}"
                                          "{\\*\\generator X;}\\pard\\plain TEXT}", "\\pard\\plain TEXT}"},
             Case{"no header", "{\\rtf1 TEXT}", "TEXT}"},
             Case{"escaped brace in a table", "{\\rtf1{\\fonttbl{\\f0 A\\{;}}\\f0\\fs20 TEXT}", "TEXT}"},
             Case{"group of text", "{\\rtf1\\deff0{\\b TEXT}}", "{\\b TEXT}}"},
             Case{"blank lines", "\r\n{\\rtf1\\ansi\r\n{\\stylesheet{\\s0 Normal;}}\r\nTEXT}", "TEXT}"},
         }) {
        SCOPED_TRACE(c.name);
        msgfile::fields::ItemView item;
        item.subject = u"S";
        const std::string doc = msgfile::RtfDocument(item, c.rtf);
        const std::string expected = "{\\pard\\plain {\\b Subject:}\\tab S\\par\n\\par\n}";
        const size_t block = doc.find(expected);
        ASSERT_NE(block, std::string::npos) << doc;
        EXPECT_EQ(doc.substr(block + expected.size()), c.before) << doc;
        EXPECT_EQ(doc.substr(0, block) + doc.substr(block + expected.size()), c.rtf); // nothing else changes
    }
    // Not an RTF document: the plain text is made into one.
    msgfile::fields::ItemView item;
    item.body = u"plain";
    const std::string doc = msgfile::RtfDocument(item, "hello");
    EXPECT_EQ(doc.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(doc.find("plain}"), std::string::npos) << doc;
}

TEST(MsgWriterTest, HtmlDocumentShowsTheBlockAtTheStartOfTheBody)
{
    ScratchDir dir;
    std::string error;
    ItemDescription item = SampleMail();
    item.html = "<html><head><title>t</title></head><body bgcolor=\"#fff\"><p>Caf\xC3\xA9 &amp; more</p></body></html>";
    ASSERT_TRUE(msgfile::WriteHtml(BuildMessage(item), (dir / "own.html").string(), error)) << error;
    const std::string own = FileText(dir / "own.html");
    EXPECT_EQ(own.find("<head><meta charset=\"utf-8\">"), own.find("<head>")) << own;
    const size_t body = own.find("<body bgcolor=\"#fff\">");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(own.find("<div class=\"item-header\">"), body + 21) << own;
    EXPECT_NE(own.find("<b>From:</b> Ada Lindqvist &lt;ada@example.org&gt;<br>"), std::string::npos) << own;
    EXPECT_NE(own.find("<b>Subject:</b> Gr&#252;&#223;e &#8212; &#1055;"), std::string::npos) << own;
    EXPECT_NE(own.find("<p>Caf\xC3\xA9 &amp; more</p>"), std::string::npos);

    // HTML bytes in another code page are decoded with PR_INTERNET_CPID; the document is UTF-8.
    Message latin = BuildMessage(item);
    for (Property& p : latin.props) {
        if (p.id == 0x1013)
            p.data = Bytes("<p>Caf\xE9 \x80 5</p>");
        if (p.id == 0x3FDE)
            p = Property::Int32(0x3FDE, 1252);
    }
    ASSERT_TRUE(msgfile::WriteHtml(latin, (dir / "latin.html").string(), error)) << error;
    EXPECT_NE(FileText(dir / "latin.html").find("<p>Caf\xC3\xA9 \xE2\x82\xAC 5</p>"), std::string::npos)
        << FileText(dir / "latin.html");

    // Without HTML: the plain text, escaped, line breaks kept.
    item.html.clear();
    item.body = u"a < b & c\r\nnext line";
    ASSERT_TRUE(msgfile::WriteHtml(BuildMessage(item), (dir / "text.html").string(), error)) << error;
    const std::string text = FileText(dir / "text.html");
    EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(text.find("a &lt; b &amp; c\nnext line"), std::string::npos) << text;
    EXPECT_LT(text.find("<b>Subject:</b>"), text.find("a &lt; b"));
}

TEST(MsgWriterTest, MimeCharsetFollowsTheRequestAndTheText)
{
    struct Case {
        const char* name;
        std::u16string body;
        uint32_t codePage;
        msgfile::MimeCharset mode;
        const char* charset;
    };
    for (const Case& c : {
             Case{"fits 1252", u"Grüße", 1252, msgfile::MimeCharset::ItemCodePage, "windows-1252"},
             Case{"utf-8 asked", u"Grüße", 1252, msgfile::MimeCharset::Utf8, "utf-8"},
             Case{"does not fit", u"Привет", 1252, msgfile::MimeCharset::ItemCodePage, "utf-8"},
             Case{"fits 1251", u"Привет", 1251, msgfile::MimeCharset::ItemCodePage, "windows-1251"},
             Case{"unnamed code page", u"abc", 65001, msgfile::MimeCharset::ItemCodePage, "utf-8"},
         }) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ItemDescription item;
        item.subject = u"Subject";
        item.body = c.body;
        item.codePage = c.codePage;
        std::string error;
        const auto path = (dir / "m.eml").string();
        ASSERT_TRUE(msgfile::WriteMime(BuildMessage(item), path, c.mode, error)) << error;
        const std::string text = FileText(path);
        EXPECT_NE(text.find(std::string("charset=") + c.charset), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n\r\n"), std::string::npos); // CR LF lines
    }
}

// A text with a line starting "From " whose "F" is at `at`: short lines before it.
std::u16string FromLineAt(size_t at)
{
    std::u16string text;
    while (text.size() + 100 < at)
        text += std::u16string(99, u'x') + u'\n';
    text += std::u16string(at - 1 - text.size(), u'y') + u'\n';
    return text + u"From x\n";
}

// The text part's transfer encoding is the one GMime finds best under the 7-bit constraint, its
// quirks included: a "From " line is seen only where it starts inside one 4096-byte read of the text
// (the answers below are what GMime's own part gives for these texts).
TEST(MsgWriterTest, MimeTextEncodingIsTheOneGMimeFindsBest)
{
    struct Case {
        const char* name;
        std::u16string body;
        const char* encoding; // nullptr: no Content-Transfer-Encoding header
    };
    for (const Case& c : {
             Case{"plain", u"Hello\n", nullptr},
             Case{"from line first", u"From here\n", "quoted-printable"},
             Case{"from line later", u"ok\nFrom here\n", "quoted-printable"},
             Case{"from line inside the first read", FromLineAt(4091), "quoted-printable"},
             Case{"from line cut by the read", FromLineAt(4094), nullptr},
             Case{"from line opening the second read", FromLineAt(4096), nullptr},
             Case{"from line inside the second read", FromLineAt(4097), "quoted-printable"},
             Case{"line of 998", std::u16string(998, u'a') + u'\n', nullptr},
             Case{"line of 999", std::u16string(999, u'a') + u'\n', "quoted-printable"},
             Case{"some 8-bit", u"Grüße aus Berlin, wir sehen uns am Montag im Büro\n", "quoted-printable"},
             Case{"much 8-bit", u"Привет\n", "base64"},
         }) {
        SCOPED_TRACE(c.name);
        ItemDescription item;
        item.subject = u"Subject";
        item.body = c.body;
        const std::string text = msgfile::MimeBytes(BuildMessage(item), msgfile::MimeCharset::Utf8);
        const size_t header = text.find("Content-Transfer-Encoding: ");
        if (!c.encoding) {
            EXPECT_EQ(header, std::string::npos) << text.substr(0, 400);
            continue;
        }
        ASSERT_NE(header, std::string::npos) << text.substr(0, 400);
        EXPECT_EQ(text.substr(header + 27, std::strlen(c.encoding) + 2), std::string(c.encoding) + "\r\n");
    }
}

// Domains go into the headers in their IDNA form; ASCII ones as they are.
TEST(MsgWriterTest, MimeAddressDomainsInTheirAsciiForm)
{
    ItemDescription item;
    item.subject = u"Subject";
    item.sender = {u"Ada", u"ada@example.org"};
    item.recipients = {{{u"Bruno", u"bruno@bücher.example"}, ItemRecipient::To},
                       {{u"Chen", u"chen@Example.ORG"}, ItemRecipient::Cc}};
    const std::string text = msgfile::MimeBytes(BuildMessage(item), msgfile::MimeCharset::Utf8);
    EXPECT_NE(text.find("From: Ada <ada@example.org>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("To: Bruno <bruno@xn--bcher-kva.example>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Cc: Chen <chen@Example.ORG>\r\n"), std::string::npos) << text;
}

TEST(MsgWriterTest, EveryWriterRefusesATargetThatHoldsSomething)
{
    using Writer = std::function<bool(const Message&, const std::string&, std::string&)>;
    const std::vector<std::pair<const char*, Writer>> writers{
        {"msg", [](const Message& m, const std::string& p, std::string& e) { return msgfile::WriteMsg(m, p, {}, e); }},
        {"rtf", [](const Message& m, const std::string& p, std::string& e) { return msgfile::WriteRtf(m, p, e); }},
        {"html", [](const Message& m, const std::string& p, std::string& e) { return msgfile::WriteHtml(m, p, e); }},
        {"eml", [](const Message& m, const std::string& p, std::string& e) {
             return msgfile::WriteMime(m, p, msgfile::MimeCharset::Utf8, e);
         }},
    };
    const Message message = SampleMessage();
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        std::string error;
        // A file with contents stays as it was.
        WriteText(dir / "taken", "keep me");
        EXPECT_FALSE(write(message, (dir / "taken").string(), error));
        EXPECT_NE(error.find("not empty"), std::string::npos) << error;
        EXPECT_EQ(FileText(dir / "taken"), "keep me");
        // A folder is no file; a missing folder gets nothing.
        fs::create_directory(dir / "folder");
        EXPECT_FALSE(write(message, (dir / "folder").string(), error));
        EXPECT_FALSE(write(message, (dir / "missing" / "x").string(), error));
        EXPECT_FALSE(fs::exists(dir / "missing"));
        // An empty file reserved by the caller is replaced.
        WriteText(dir / "reserved", "");
        EXPECT_TRUE(write(message, (dir / "reserved").string(), error)) << error;
        EXPECT_GT(fs::file_size(dir / "reserved"), 0u);
        // No temporary file stays behind.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"folder", "reserved", "taken"}));
    }
}

TEST(MsgWriterTest, ItemFileRefusesWhatItCannotHold)
{
    ScratchDir dir;
    std::string error;
    msgfile::MsgOptions options;
    options.encoding = msgfile::MsgEncoding::Ansi;
    for (uint32_t cp : {1200u, 4242u}) {
        options.codePage = cp;
        EXPECT_FALSE(msgfile::WriteMsg(SampleMessage(), (dir / "a.msg").string(), options, error));
        EXPECT_NE(error.find(std::to_string(cp)), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(dir / "a.msg"));
    }
    // An item file names at most 2048 recipients (and attachments); the half-written file goes.
    Message crowded = SampleMessage();
    crowded.recipients.resize(2049, crowded.recipients[0]);
    EXPECT_FALSE(msgfile::WriteMsg(crowded, (dir / "a.msg").string(), {}, error));
    EXPECT_NE(error.find("2048"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    crowded.recipients.resize(2048);
    EXPECT_TRUE(msgfile::WriteMsg(crowded, (dir / "a.msg").string(), {}, error)) << error;
}

TEST(MsgWriterTest, AttachedMessagesStopAtTheDepthLimit)
{
    // A chain deeper than the limit (built by hand: the item recipes stop there themselves).
    auto innermost = std::make_shared<Message>(BuildMessage(ItemDescription{}));
    std::shared_ptr<Message> chain = innermost;
    for (int i = 0; i < kMaxEmbeddingDepth + 4; ++i) {
        auto parent = std::make_shared<Message>(BuildMessage(ItemDescription{}));
        Attachment a;
        a.props.push_back(Property::Int32(0x3705, 5));
        a.embedded = chain;
        parent->attachments.push_back(a);
        chain = parent;
    }
    ScratchDir dir;
    std::string error;
    const auto path = (dir / "deep.msg").string();
    ASSERT_TRUE(msgfile::WriteMsg(*chain, path, {}, error)) << error;
    const CompoundFile f = ReadCompoundFile(path);
    ASSERT_TRUE(f.ok);
    size_t deepest = 0;
    for (const std::string& s : f.storages) {
        size_t levels = 0;
        for (size_t at = s.find("__substg1.0_3701000D"); at != std::string::npos; at = s.find("__substg1.0_3701000D", at + 1))
            ++levels;
        deepest = std::max(deepest, levels);
    }
    EXPECT_EQ(deepest, static_cast<size_t>(kMaxEmbeddingDepth));
    ASSERT_TRUE(msgfile::WriteMime(*chain, (dir / "deep.eml").string(), msgfile::MimeCharset::Utf8, error)) << error;
}

} // namespace
