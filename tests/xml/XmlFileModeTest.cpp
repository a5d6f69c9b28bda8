// The file modes of the XML document: block-wise reading with characters split between blocks,
// block-wise writing, the encoding names and conversions.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "CodePage.h"
#include "XmlDocument.h"
#include "XmlText.h"
#include "XmlFileStream.h"

using xmltest::U8;

namespace {

// Each test gets a fresh fixture and with it a fresh directory, so tests can reuse file names
// without seeing one another's output.
class XmlFileMode : public ::testing::Test {
protected:
    // Stores the bytes unchanged: the file is opened without the text flag, so no line ends are
    // translated. A failed open is reported with EXPECT, because ASSERT needs a function that
    // returns void.
    CString Write(const char* name, const std::string& bytes)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return CString(path);
    }
    // Gives back the raw bytes, so a test can compare the encoding itself and not just the decoded
    // text.
    std::string Read(const CString& path)
    {
        QFile file(path.q());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        return std::string(all.constData(), static_cast<size_t>(all.size()));
    }
    // Reads the whole file through the window, block by block, and returns every character read.
    static std::u16string ReadAllBlocks(CXmlDocument& doc, std::vector<std::u16string>* blocks = nullptr)
    {
        XmlFileStream* stream = doc.GetFileStream();
        // Set before the first refill, since the result joins the captured text with what the
        // window holds at the end.
        stream->SetCaptureOffset(0);
        if (blocks)
            blocks->push_back(doc.GetText());
        // The bound of 1000 turns a stream that never reaches its end into a failed comparison
        // instead of a hanging test.
        for (int guard = 0; guard < 1000 && !stream->AtEnd(); ++guard) {
            int32_t shift = 0;
            // The whole window is given up as consumed, so the text is expected to shift by
            // exactly its former length and the next block to stand alone in the window.
            const auto before = static_cast<int32_t>(doc.GetText().size());
            EXPECT_TRUE(stream->ReadNextChunk(before, shift));
            EXPECT_EQ(shift, before);
            if (blocks)
                blocks->push_back(doc.GetText());
        }
        return stream->CaptureText() + doc.GetText();
    }

    // Removes the directory with its files when the fixture is destroyed, which is after the
    // documents local to the test body are gone.
    QTemporaryDir m_dir;
};

TEST_F(XmlFileMode, Utf8CharacterSplitBetweenBlocksIsHeldBack)
{
    // 15 ASCII bytes, then a three-byte character over the end of the first 16-byte block.
    const std::string text = "<r>abcdefghijkl\xE4\xB8\xAD</r>";
    const CString path = Write("utf8.xml", text);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenReadFile(path, u"", 16));
    EXPECT_EQ(U8(doc.GetText()), "<r>abcdefghijkl"); // the two bytes of the cut character wait
    // The length reported is 15 although the block has 16 bytes: the start of the cut character is
    // not counted as read.
    const std::u16string result = doc.GetFileStream()->GetResult();
    EXPECT_NE(result.find(u"<read encoding=\"UTF-8\" length=\"15\"/>"), std::u16string::npos) << U8(result);
    EXPECT_NE(result.find(u"<utf8_detection/>"), std::u16string::npos);

    std::vector<std::u16string> blocks;
    EXPECT_EQ(U8(ReadAllBlocks(doc, &blocks)), text);
    // Guards the index below: blocks[0] is the window as opened, blocks[1] the first refill.
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].substr(0, 1), u"\u4e2d"); // the character arrives whole with the next block
    EXPECT_TRUE(doc.CloseFile());
}

TEST_F(XmlFileMode, DoubleByteCharacterSplitBetweenBlocksIsHeldBack)
{
    const std::u16string expected = u"<r>x\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059</r>";
    const auto sjis = codepage::FromUtf16(expected, 932);
    // The conversion result is dereferenced below, so the test has to stop here if there is none.
    ASSERT_TRUE(sjis);
    // "<r>x" is 4 bytes and every character after it 2: a 17-byte block ends inside a character.
    const CString path = Write("sjis.xml", *sjis);
    CXmlDocument doc;
    // The encoding is passed in because the text has no declaration. Of the 17 bytes, 4 are "<r>x"
    // and 12 make six whole characters; the last is the first half of the seventh.
    ASSERT_TRUE(doc.OpenReadFile(path, u"shift_jis", 17));
    const std::u16string first = doc.GetText();
    EXPECT_EQ(first.find(u'\ufffd'), std::u16string::npos) << U8(first);
    // Checks for a prefix and not for a fixed length, because the tail test may hold back a whole
    // character along with the cut one (see IncompleteTails). The full comparison below shows that
    // nothing was lost.
    EXPECT_EQ(expected.compare(0, first.size(), first), 0) << U8(first);
    EXPECT_EQ(U8(ReadAllBlocks(doc)), U8(expected));
    EXPECT_TRUE(doc.CloseFile());
}

TEST_F(XmlFileMode, BigEndianUtf16UnitsAreSwappedAndZeroUnitsRemoved)
{
    std::string bytes = "\xFE\xFF";
    // The zero unit is added as a character, since inside a literal it would end the string. The
    // file is 20 bytes: the byte order mark and nine units, high byte first.
    for (const char16_t u : std::u16string(u"<a>\u00e9") + u'\0' + u"</a>") {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    const CString path = Write("be.xml", bytes);
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenReadFile(path, u"", 1024));
    EXPECT_EQ(U8(doc.GetText()), "<a>\u00e9</a>");
    const std::u16string result = doc.GetFileStream()->GetResult();
    EXPECT_NE(result.find(u"<nulls_removed count=\"1\"/>"), std::u16string::npos) << U8(result);
    EXPECT_NE(result.find(u"<endian_swap/>"), std::u16string::npos);
}

TEST_F(XmlFileMode, BytesThatAreNotUtf8ReadInTheAnsiCodePage)
{
    // 0xE9 would open a three-byte UTF-8 sequence, but the space after it is no continuation byte,
    // so the text cannot be UTF-8.
    const CString path = Write("ansi.xml", "<a>\xE9 </a>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.OpenReadFile(path, u"", 1024));
    // Holds where the ANSI code page maps 0xE9 to U+00E9, as 1252 does.
    EXPECT_EQ(U8(doc.GetText()), "<a>\u00e9 </a>");
    EXPECT_NE(doc.GetFileStream()->GetResult().find(u"<read encoding=\"ANSI\""), std::u16string::npos);
}

TEST_F(XmlFileMode, ParsingRefillsTheWindowUntilTheFileEnds)
{
    std::string good = "<root>";
    // Makes about 5500 bytes, so with 64-byte blocks the parser has to refill many times, and tags
    // and two-byte characters can fall across block ends.
    for (int i = 0; i < 200; ++i)
        good += "<item n=\"" + std::to_string(i) + "\">text \xC3\xA9</item>";
    good += "</root>";
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenReadFile(Write("good.xml", good), u"", 64));
        EXPECT_TRUE(doc.Parse()) << U8(doc.GetResult());
        EXPECT_TRUE(doc.GetResult().empty());
        EXPECT_TRUE(doc.GetFileStream()->AtEnd());
        EXPECT_FALSE(doc.SetText(u"<x/>")); // refused in a file mode
        EXPECT_FALSE(doc.AddElement(u"x", u"", 0));
    }
    {
        // Cuts the seven characters of "</root>" and puts a wrong end tag in their place, which
        // leaves the root open as well.
        const std::string bad = good.substr(0, good.size() - 7) + "</oops>";
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenReadFile(Write("bad.xml", bad), u"", 64));
        EXPECT_FALSE(doc.Parse());
        const std::u16string result = doc.GetResult();
        // The tag starts at byte 5496; less one for each of the 200 two-byte characters, the
        // offset is 5296. It counts from the start of the file, although the window has long moved
        // on.
        EXPECT_NE(result.find(u"<lone_end_tag tagname=\"oops\" offset=\"" +
                              CString(QString::number(good.size() - 7 - 200)).ToUtf16() + u"\"/>"),
                  std::u16string::npos)
            << U8(result); // the offset counts characters (each "\xC3\xA9" is one)
        EXPECT_NE(result.find(u"<unended_start_tag tagname=\"root\" offset=\"0\""), std::u16string::npos);
    }
}

TEST_F(XmlFileMode, WriteModeWritesBlocksAndReusesRecords)
{
    const QString path = m_dir.filePath(QStringLiteral("out.xml"));
    std::u16string expected;
    {
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenWriteFile(CString(path), u"UTF-16", 64));
        for (int i = 0; i < 100; ++i) {
            const std::u16string value = u"v" + CString(QString::number(i)).ToUtf16() + u" & \u00e9";
            ASSERT_TRUE(doc.AddElement(u"e", value, 0)) << i;
            // The value carries its own quotes, which must come out as &quot; inside the
            // attribute. The element has to be still in the window at this point, or it could not
            // be changed.
            ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), u"n", u"\"" + value + u"\""));
            // Built with EscapeXmlText itself, so this test is about the order and layout of the
            // written elements, not about the escaping rules.
            expected += u"<e n=\"&quot;" + EscapeXmlText(value, XML_ADD_QUOTES) + u"&quot;\">" +
                        EscapeXmlText(value, 0) + u"</e>\r\n";
        }
        EXPECT_LT(doc.GetRecordCount(), 20); // records of written elements are used again
        // A hundred elements come to far more than 200 characters, so the small window shows that
        // finished ones have left it.
        EXPECT_LT(doc.GetText().size(), 200u);
        EXPECT_FALSE(doc.AddElement(u"c", u"", XML_ADD_CHILD)); // no children in write-file mode
        EXPECT_TRUE(doc.CloseFile());
    }
    const std::string bytes = Read(CString(path));
    // Exactly two bytes a unit, so a byte order mark would fail here. The check also keeps the
    // decoding loop in step with the expected length.
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    std::u16string back(bytes.size() / 2, u'\0');
    // Joins the units low byte first. The casts to uint8_t matter where char is signed: a byte
    // such as 0xE9 would otherwise be sign-extended and spoil the high half.
    for (size_t i = 0; i < back.size(); ++i)
        back[i] =
            static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    EXPECT_EQ(U8(back), U8(expected));
}

TEST_F(XmlFileMode, WriteModeConvertsToTheFileEncoding)
{
    // U+00E9 and U+20AC exist in windows-1252 as 0xE9 and 0x80; U+4E2D does not and becomes '?'.
    const std::u16string value = u"\u00e9\u20ac\u4e2d";
    const struct {
        std::u16string encoding;
        std::string bytes;
        bool loss;
    } cases[] = {
        {u"", "<a>\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD</a>", false}, // no encoding and no declaration: UTF-8
        {u"windows-1252", "<a>\xE9\x80?</a>", true},
    };
    for (const auto& c : cases) {
        // Both cases write the same file. The second result is shorter, 10 bytes after 15, so
        // remains of the first would show.
        const QString path = m_dir.filePath(QStringLiteral("enc.xml"));
        CXmlDocument doc;
        ASSERT_TRUE(doc.OpenWriteFile(CString(path), c.encoding, 4096));
        ASSERT_TRUE(doc.AddElement(u"a", value, XML_ADD_NO_BREAKS));
        // The text is far smaller than the 4096 block, so the file is compared after closing, when
        // everything must have been written.
        EXPECT_TRUE(doc.CloseFile());
        EXPECT_EQ(Read(CString(path)), c.bytes);
        EXPECT_EQ(doc.GetResult().find(u"<conversion_loss/>") != std::u16string::npos, c.loss) << U8(doc.GetResult());
    }
}

TEST(XmlEncoding, DeclaredEncoding)
{
    EXPECT_EQ(U8(GetDeclaredEncoding(u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>")), "windows-1252");
    EXPECT_EQ(CodePageFromEncodingName(GetDeclaredEncoding(u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>")),
              1252);
    EXPECT_EQ(
        U8(GetDeclaredEncoding(
            u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"></head></html>")),
        "koi8-r");
    // The meta element comes after the head has ended, so its charset does not count.
    EXPECT_EQ(U8(GetDeclaredEncoding(u"<html><head></head><meta http-equiv=\"Content-Type\" content=\"charset=x\">")),
              "");
    // A declaration inside an element, not at the start of the text, is ignored too.
    EXPECT_EQ(U8(GetDeclaredEncoding(u"<a><?xml encoding=\"utf-8\"?></a>")), "");
}

TEST(XmlEncoding, NamesMapToCodePages)
{
    // An empty name gives 0 and an unknown or overlong one -1. Case is ignored for names such as
    // Shift_JIS, but "UTF-32" and "utf-32" give different code pages, so folding the case first
    // would break that pair.
    const struct {
        std::u16string name;
        int32_t codePage;
    } cases[] = {
        {u"", 0},
        {u"UTF-32", 65005},
        {u"utf-32", 12000},
        {u"Shift_JIS", 932},
        {u"cp1256 ", 1256},
        {u"cp1256", 1256},
        {u"WINDOWS-1252", 1252},
        {u"utf-16BE", 1201},
        {u"x-mac-ce", 10029},
        {u"iso_8859-1:1987", 28591},
        {u"no-such", -1},
        {std::u16string(100, u'a'), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageFromEncodingName(c.name), c.codePage) << U8(c.name);
}

TEST(XmlEncoding, ConversionsAndLoss)
{
    // Runs one conversion and checks that the returned count is also left in m_nCapacity. The loss
    // flag is copied out when the caller passes a pointer.
    const auto convert = [](std::u16string to, std::u16string from, const std::vector<uint8_t>& source, bool* loss) {
        TextConverter c;
        c.m_strTo = std::move(to);
        c.m_strFrom = std::move(from);
        c.m_source = source;
        std::vector<uint8_t> out;
        const int32_t count = c.Convert(&out);
        EXPECT_EQ(c.m_nCapacity, count);
        if (loss)
            *loss = c.m_bLoss;
        return out;
    };
    // U+1F600 and 'A' as code points.
    const std::vector<uint8_t> utf32 = {0x00, 0xF6, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00};
    EXPECT_EQ(convert(u"UTF-8", u"UTF-32", utf32, nullptr), (std::vector<uint8_t>{0xF0, 0x9F, 0x98, 0x80, 0x41}));
    // U+1F600 less 0x10000 is 0xF600, which splits into the surrogates 0xD83D and 0xDE00, stored
    // low byte first.
    EXPECT_EQ(convert(u"UTF-16", u"UTF-32", utf32, nullptr),
              (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}));
    // The result is empty even for the 'A', which cp1252 could hold.
    EXPECT_TRUE(convert(u"cp1252", u"UTF-32", utf32, nullptr).empty());
    // A lone surrogate becomes '?'; broken UTF-8 too.
    EXPECT_EQ(convert(u"UTF-32", u"UTF-16", {0x00, 0xD8, 0x41, 0x00}, nullptr),
              (std::vector<uint8_t>{'?', 0, 0, 0, 'A', 0, 0, 0}));
    EXPECT_EQ(convert(u"UTF-32", u"utf-8", {0xF8, 0x41}, nullptr), (std::vector<uint8_t>{'?', 0, 0, 0, 'A', 0, 0, 0}));
    // A character the target cannot hold: the default character and the loss flag, except for code pages
    // that take no default character.
    bool loss = false;
    EXPECT_EQ(convert(u"iso-8859-1", u"UTF-16", {0xAC, 0x20, 0xE9, 0x00}, &loss), (std::vector<uint8_t>{'?', 0xE9}));
    EXPECT_TRUE(loss);
    // The flag is still true from the conversion before, so the false below shows that this call
    // has written it.
    convert(u"utf-8", u"UTF-16", {0x00, 0xD8}, &loss);
    EXPECT_FALSE(loss);
    // Code page to code page goes through UTF-16.
    EXPECT_EQ(convert(u"utf-8", u"windows-1252", {0x80}, nullptr), (std::vector<uint8_t>{0xE2, 0x82, 0xAC}));
}

TEST(XmlEncoding, IncompleteTails)
{
    // The target encoding stays unset, as looking for a cut character concerns the source alone.
    const auto tail = [](std::u16string from, std::vector<uint8_t> bytes, int32_t& held) {
        TextConverter c;
        c.m_strFrom = std::move(from);
        c.m_source = bytes;
        return c.FindIncompleteTail(held);
    };
    int32_t held = -1;
    // 0xE4 announces three bytes and two are there, so both wait for the next block.
    EXPECT_TRUE(tail(u"utf-8", {'a', 0xE4, 0xB8}, held));
    EXPECT_EQ(held, 2);
    EXPECT_TRUE(tail(u"utf-8", {'a', 0xE4, 0xB8, 0xAD}, held));
    EXPECT_EQ(held, 0);
    // 0xD83D is a high surrogate without its partner, so its two bytes are held.
    EXPECT_TRUE(tail(u"utf-16", {'a', 0, 0x3D, 0xD8}, held));
    EXPECT_EQ(held, 2);
    // In a single-byte code page 0xE9 is complete, although in UTF-8 it would open a sequence.
    EXPECT_TRUE(tail(u"cp1252", {'a', 0xE9}, held));
    EXPECT_EQ(held, 0);
    // Shift-JIS: a lead byte at the end is held back with what the split test keeps beside it.
    EXPECT_TRUE(tail(u"shift_jis", {'a', 'b', 'c', 'd', 0x93, 0xFA, 0x96}, held));
    // Holding 1 byte keeps 0x96 back, and holding 3 keeps 0x93 0xFA with it; 2 would cut that
    // pair.
    EXPECT_GE(held, 1);
    EXPECT_LE(held, 3);
    EXPECT_EQ(held % 2, 1); // never between the two bytes of the whole character before it
}

} // namespace
