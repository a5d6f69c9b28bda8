/*
 * Checks how rows of typed property values become the fields of a FoundItem, for the four parsers
 * made from Unicode or ANSI format and Normal or Advance scan. Small helpers lay numbers and texts
 * out as little-endian bytes, Value and NoData wrap them as properties, and ParseMessage runs a
 * row through ParseProperties into a fresh item. The tests then look at two results: what the item
 * holds, with parts such as messageCore staying null when no property calls for them, and whether
 * the row's values still have their data, since a parse drops the data of unhandled properties.
 * Named properties point at entries of a NameMapFixture, which must therefore outlive the rows
 * built from it. Tables of cases carry most of the rules, and each case's name is printed when an
 * expectation fails.
 */
#include <gtest/gtest.h>

#include <QString>

#include <deque>
#include <string>
#include <vector>

#include "NameMap.h"
#include "PropertyParser.h"

namespace {

using Bytes8 = std::vector<uint8_t>;
using UnicodeParser = PropertyParser<UnicodeFormat, ScanKind::Normal>;
using AnsiParser = PropertyParser<AnsiFormat, ScanKind::Normal>;
using AdvanceUnicodeParser = PropertyParser<UnicodeFormat, ScanKind::Advance>;
using AdvanceAnsiParser = PropertyParser<AnsiFormat, ScanKind::Advance>;

// Stores each UTF-16 code unit low byte first, so U+4E2D becomes 2D 4E. No terminator is added; a
// test that wants one puts a zero character in the text.
Bytes8 Utf16(std::u16string_view s)
{
    Bytes8 out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// A plain literal passed here ends at its first zero byte, because the string_view is made from a
// pointer. Bytes with a zero inside have to be given as a Bytes8 list instead.
Bytes8 Str8(std::string_view s)
{
    return Bytes8(s.begin(), s.end());
}

// Low byte first whatever the host's byte order: 932 is 0x03A4 and comes out as A4 03 00 00.
Bytes8 U32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The low half goes first, which makes the eight bytes one little-endian number.
Bytes8 U64(uint64_t v)
{
    Bytes8 out = U32(static_cast<uint32_t>(v));
    const Bytes8 high = U32(static_cast<uint32_t>(v >> 32));
    out.insert(out.end(), high.begin(), high.end());
    return out;
}

// The named pointer is stored as it is, so the map entry must live as long as the value. Null
// means that the property has no entry in a name map.
PropertyValue Value(uint32_t id, uint32_t type, Bytes8 data, const NamedPropEntry* named = nullptr)
{
    PropertyValue v;
    v.id = id;
    v.type = type;
    // Must come before the move on the next line; afterwards data no longer has a length to rely
    // on.
    v.size = static_cast<int32_t>(data.size());
    v.data = std::move(data);
    v.pNamed = named;
    return v;
}

// Leaves data unset, which the parser treats differently from data that is present but empty. The
// size can still be given, for a value whose length is known though its bytes were not read.
PropertyValue NoData(uint32_t id, uint32_t type, int32_t size = 0)
{
    PropertyValue v;
    v.id = id;
    v.type = type;
    v.size = size;
    return v;
}

PropertyRow Row(std::vector<PropertyValue> values)
{
    return PropertyRow{1, std::move(values), nullptr};
}

// Named-property map entries with stable addresses, as an index keeps them.
class NameMapFixture {
public:
    // The returned pointer stays good for the life of the fixture, however many entries are added
    // later. The name is left at its default, as a numeric entry is found by its LID and property
    // set.
    const NamedPropEntry* Numeric(uint32_t lid, const Guid& set)
    {
        auto& e = m_entries.emplace_back();
        e.kind = namemap::kNamedNumeric;
        e.lid = lid;
        e.propertySet = set;
        return &e;
    }
    const NamedPropEntry* String(std::string name, const Guid& set)
    {
        auto& e = m_entries.emplace_back();
        e.kind = namemap::kNamedString;
        e.name = std::move(name);
        e.propertySet = set;
        return &e;
    }

private:
    // A deque keeps references to its elements valid when it grows at the end. A vector could move
    // them, and the pointers already handed to Value would dangle.
    std::deque<NamedPropEntry> m_entries;
};

// The row is local and gone on return, so callers see only what reached the item. Tests that also
// check which values were released build their own row and call ParseProperties themselves.
template <class Parser = UnicodeParser>
FoundItem ParseMessage(std::vector<PropertyValue> values, uint32_t codePage = 1252)
{
    FoundItem item;
    PropertyRow row = Row(std::move(values));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(Parser::ParseProperties(&row, &item, PARSE_MODE_MESSAGE, codePage), 0);
    return item;
}

// --- kinds

TEST(PropertyParserKinds, MessageClassTable)
{
    // The bare class "IPM" counts as mail only when it is the whole text: "IPM.Foo" and "IPMX"
    // both fall to other. The longer classes match as prefixes, so "IPM.Note.Custom" is still mail
    // and "IPM.TaskRequest.Accept" still a task.
    const struct {
        const char* cls;
        ItemKind kind;
    } cases[] = {
        {"IPM", ITEM_KIND_MAIL},
        {"ipm", ITEM_KIND_MAIL},
        {"IPM.Foo", ITEM_KIND_OTHER},
        {"IPMX", ITEM_KIND_OTHER},
        {"IPM.Note", ITEM_KIND_MAIL},
        {"IPM.Note.Custom", ITEM_KIND_MAIL},
        {"REPORT.IPM.Note.NDR", ITEM_KIND_MAIL},
        {"Report.IPM.Note.IPNRN", ITEM_KIND_MAIL},
        {"IPM.Post", ITEM_KIND_MAIL},
        {"IPM.Document.Word.Document.8", ITEM_KIND_MAIL},
        {"IPM.Contact", ITEM_KIND_CONTACT},
        {"IPM.Appointment", ITEM_KIND_APPOINTMENT},
        {"IPM.Schedule.Meeting.Request", ITEM_KIND_APPOINTMENT},
        {"IPM.Schedule.Meeting.Resp.Tent", ITEM_KIND_APPOINTMENT},
        {"IPM.StickyNote", ITEM_KIND_NOTE},
        {"IPM.Activity", ITEM_KIND_JOURNAL},
        {"IPM.Task", ITEM_KIND_TASK},
        {"IPM.TaskRequest.Accept", ITEM_KIND_TASK},
        {"IPM.DistList", ITEM_KIND_DISTLIST},
        {"ipm.distlist", ITEM_KIND_DISTLIST},
        {"IPM.DISTLIST", ITEM_KIND_DISTLIST},
        {"ipm.document", ITEM_KIND_OTHER}, // a capital in the literal accepts only itself
        {"NOTE", ITEM_KIND_OTHER},
        {"", ITEM_KIND_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KindFromMessageClass(QString(c.cls).toStdU16String()), c.kind) << c.cls;
    // An absent class gives the same kind as an empty one.
    EXPECT_EQ(KindFromMessageClass(std::nullopt), ITEM_KIND_OTHER);
}

// Container classes are matched with their case, so "ipf.note" is of kind other. The folder kind
// is then derived from the item kind, and both other and distribution list end up as a mail
// folder.
TEST(PropertyParserKinds, ContainerClassTable)
{
    const struct {
        const char* cls;
        ItemKind kind;
        int32_t folderKind;
    } cases[] = {
        {"IPF.Note", ITEM_KIND_MAIL, FOLDER_KIND_MAIL},
        {"IPF.Note.OutlookHomepage", ITEM_KIND_MAIL, FOLDER_KIND_MAIL},
        {"ipf.note", ITEM_KIND_OTHER, FOLDER_KIND_MAIL},
        {"IPF.Imap", ITEM_KIND_MAIL, FOLDER_KIND_MAIL},
        {"IPF.Contact", ITEM_KIND_CONTACT, FOLDER_KIND_CONTACTS},
        {"IPF.Journal", ITEM_KIND_JOURNAL, FOLDER_KIND_JOURNAL},
        {"IPF.Appointment", ITEM_KIND_APPOINTMENT, FOLDER_KIND_CALENDAR},
        {"IPF.StickyNote", ITEM_KIND_NOTE, FOLDER_KIND_NOTES},
        {"IPF.Task", ITEM_KIND_TASK, FOLDER_KIND_TASKS},
        {"IPM.DistList", ITEM_KIND_DISTLIST, FOLDER_KIND_MAIL},
        {"IPF.Configuration", ITEM_KIND_OTHER, FOLDER_KIND_MAIL},
        {"", ITEM_KIND_OTHER, FOLDER_KIND_MAIL},
    };
    for (const auto& c : cases) {
        const ItemKind kind = KindFromContainerClass(QString(c.cls).toStdU16String());
        EXPECT_EQ(kind, c.kind) << c.cls;
        EXPECT_EQ(FolderKindForItemKind(kind), c.folderKind) << c.cls;
    }
}

TEST(PropertyParserKinds, MatchClassPrefixComparesCharactersOverN)
{
    // A lower-case letter in the literal accepts its capital, which has a code 32 lower: 'n' is
    // 110 and 'N' is 78. The reverse does not hold, so the spelling of the literal decides which
    // cases match.
    EXPECT_EQ(MatchClassPrefix(u"IPM.NOTE", "ipm.note", 8), 1);
    EXPECT_EQ(MatchClassPrefix(u"IPM.NOT", "ipm.note", 8), 0); // class too short
    EXPECT_EQ(MatchClassPrefix(u"IPM.NOTE", "ipm", 4), 0);     // literal too short
    // '.' is 46 and 0x0E is 14, exactly 32 less. The comparison does not ask whether the character
    // is a letter.
    EXPECT_EQ(MatchClassPrefix(u"IPM\x0E", "IPM.", 4), 1);      // 32 below '.' passes too
    EXPECT_EQ(MatchClassPrefix(std::nullopt, "ipm", 3), 0);
}

TEST(PropertyParserKinds, FirstMessageClassWinsAndContainerClassReplacesIt)
{
    // Three message classes in one row: the first has no data and is passed over, the second is
    // taken, and the third comes too late to replace it.
    FoundItem item = ParseMessage({NoData(propid::PidTagMessageClass, PT_UNICODE),
                                   Value(propid::PidTagMessageClass, PT_UNICODE, Utf16(u"IPM.Contact")),
                                   Value(propid::PidTagMessageClass, PT_UNICODE, Utf16(u"IPM.Task"))});
    EXPECT_EQ(item.messageClass, u"IPM.Contact"); // a class without data does not count as seen
    EXPECT_EQ(item.kind, ITEM_KIND_CONTACT);

    // A container class overwrites both the stored text and the kind, even though a message class
    // with data was already taken. Both properties share the messageClass field.
    item = ParseMessage({Value(propid::PidTagMessageClass, PT_UNICODE, Utf16(u"IPM.Note")),
                         Value(propid::PidTagContainerClass, PT_UNICODE, Utf16(u"IPF.Appointment"))});
    EXPECT_EQ(item.messageClass, u"IPF.Appointment");
    EXPECT_EQ(item.kind, ITEM_KIND_APPOINTMENT);
}

// --- text decoding

TEST(PropertyParserText, DecodingFollowsThePropertyType)
{
    // Six characters of two bytes each in code page 932. The second byte can fall in the ASCII
    // range, as 0x7B does here, so a byte-by-byte reading would produce a stray brace.
    const Bytes8 cp932 = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0x82, 0xCC, 0x8C, 0x8F, 0x96, 0xBC};
    // The type picks the decoder: UTF-16 for PT_UNICODE, the code page for PT_STRING8, and a look
    // at the bytes for PT_BINARY. Text ends at its first zero, which is why the terminator case
    // passes the length 7 explicitly; without it the literal itself would stop after "Hi". An
    // unpaired surrogate becomes U+FFFD and the characters after it are still read.
    const struct {
        const char* name;
        uint32_t type;
        Bytes8 bytes;
        uint32_t codePage;
        std::u16string expected;
    } cases[] = {
        {"UTF-16 CJK", PT_UNICODE, Utf16(u"中文测试"), 1252, u"中文测试"},
        {"UTF-16 with terminator", PT_UNICODE, Utf16(std::u16string(u"Hi\0junk", 7)), 1252, u"Hi"},
        {"UTF-16 of ASCII only", PT_UNICODE, Utf16(u"Plain"), 1252, u"Plain"},
        {"UTF-16 surrogate pair", PT_UNICODE, Utf16(u"a\U0001F600"), 1252, u"a\U0001F600"},
        {"UTF-16 unpaired surrogate", PT_UNICODE, {'a', 0, 0x00, 0xD8, 'b', 0}, 1252, u"a\uFFFDb"},
        {"Windows-1252", PT_STRING8, {0x63, 0x61, 0x66, 0xE9, 0x20, 0x35, 0x80}, 1252, u"café 5€"},
        {"Windows-1251", PT_STRING8, {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}, 1251, u"Привет"},
        {"Shift-JIS", PT_STRING8, cp932, 932, u"日本語の件名"},
        {"8-bit up to its zero", PT_STRING8, {'a', 'b', 0, 'c'}, 1252, u"ab"},
        {"8-bit empty", PT_STRING8, {}, 1252, u""},
        {"unknown code page falls back to 1252", PT_STRING8, {0xE9}, 99999, u"é"},
        {"binary of ASCII kept as bytes", PT_BINARY, Str8("SMTP:A@B.COM\0"), 1252, u"SMTP:A@B.COM"},
        {"binary of other bytes read as UTF-16", PT_BINARY, Utf16(u"Zoë"), 1252, u"Zoë"},
    };
    for (const auto& c : cases) {
        // A fresh field for each case, because a decode without data leaves the old text in place
        // and could hide a failure.
        Text field;
        UnicodeParser::DecodeStringProperty(c.bytes, field, c.type, c.codePage);
        // Comparing with a plain string also requires the field to be set: the empty 8-bit value
        // must give an empty text, not an absent one.
        EXPECT_EQ(field, c.expected) << c.name;
    }
}

TEST(PropertyParserText, VariantsJudgeUntypedValuesAndAnsiFilesDecodeInTheCodePage)
{
    const Bytes8 cp1252 = {0x63, 0x61, 0x66, 0xE9};
    // One field serves all the calls below. Each decode with data replaces the text from the one
    // before, so the order of the calls matters only for the last check.
    Text field;
    // The Advance Scan judges UTF-16 by its statistics: CJK UTF-16 is read, other bytes are UTF-8.
    AdvanceUnicodeParser::DecodeStringProperty(Utf16(u"日本語のテキスト"), field, PT_BINARY, 1252);
    EXPECT_EQ(field, u"日本語のテキスト");
    AdvanceUnicodeParser::DecodeStringProperty(Str8("Hello world"), field, PT_BINARY, 1252);
    EXPECT_EQ(field, u"Hello world");
    AdvanceUnicodeParser::DecodeStringProperty(Str8("Gr\xC3\xBC\xC3\x9F Gott"), field, PT_BINARY, 1252);
    // C3 BC and C3 9F are the UTF-8 forms of ü and ß. Read in code page 1252 they would have
    // become four characters.
    EXPECT_EQ(field, u"Grüß Gott");
    AdvanceUnicodeParser::DecodeStringProperty(cp1252, field, PT_STRING8, 1252);
    EXPECT_EQ(field, u"café"); // the type says 8-bit: no guess
    // ANSI files decode like Unicode files: by the type, in the code page.
    AnsiParser::DecodeStringProperty(cp1252, field, PT_STRING8, 1252);
    EXPECT_EQ(field, u"café");
    AnsiParser::DecodeStringProperty(Bytes8{0xCF, 0xF0, 0xE8}, field, PT_STRING8, 1251);
    EXPECT_EQ(field, u"При");
    AdvanceAnsiParser::DecodeStringProperty(Utf16(u"Zoë"), field, PT_UNICODE, 1252);
    EXPECT_EQ(field, u"Zoë");
    AdvanceAnsiParser::DecodeStringProperty(cp1252, field, PT_BINARY, 1252); // untyped: the file's 8-bit text
    EXPECT_EQ(field, u"café");
    // No data leaves the field.
    UnicodeParser::DecodeStringProperty(std::nullopt, field, PT_UNICODE, 1252);
    // This is the text left by the preceding decode, so a call that cleared the field would fail
    // here.
    EXPECT_EQ(field, u"café");
}

TEST(PropertyParserText, String8ValuesUseTheMessageCodePage)
{
    const Bytes8 cp932 = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA};
    // The message code page goes before the internet code page whatever their order in the row,
    // and 1200 is passed over because it names UTF-16. With neither, the caller's 1252 applies: 93
    // FA 96 7B 8C EA then reads as a left quote, ú, an en dash, a brace, Œ and ê.
    const struct {
        const char* name;
        std::vector<PropertyValue> codePages;
        std::u16string expected;
    } cases[] = {
        {"message code page", {Value(propid::PidTagMessageCodepage, PT_LONG, U32(932))}, u"日本語"},
        {"internet code page", {Value(propid::PidTagInternetCodepage, PT_LONG, U32(932))}, u"日本語"},
        {"message code page first",
         {Value(propid::PidTagInternetCodepage, PT_LONG, U32(1252)), Value(propid::PidTagMessageCodepage, PT_LONG, U32(932))},
         u"日本語"},
        {"UTF-16 code page is no 8-bit code page",
         {Value(propid::PidTagMessageCodepage, PT_LONG, U32(1200)), Value(propid::PidTagInternetCodepage, PT_LONG, U32(932))},
         u"日本語"},
        {"none: the file's", {}, u"\u201C\u00FA\u2013{\u0152\u00EA"},
    };
    for (const auto& c : cases) {
        // The subject stands before the code pages on purpose. A parser that decoded with only the
        // properties read so far would use 1252 for it and fail the first four cases.
        std::vector<PropertyValue> values{Value(propid::PidTagSubject, PT_STRING8, cp932)};
        values.insert(values.end(), c.codePages.begin(), c.codePages.end());
        // The Unicode and the ANSI parser get the same values, since an 8-bit text follows the
        // same code page rule in both.
        for (const FoundItem& item : {ParseMessage(values, 1252), ParseMessage<AnsiParser>(values, 1252)}) {
            ASSERT_TRUE(item.messageCore && item.messageCore->subject) << c.name;
            EXPECT_EQ(item.messageCore->subject->text, c.expected) << c.name;
        }
    }
}

TEST(PropertyParserText, RecipientRowTextsDecodeByTypeInTheRowCodePage)
{
    PropertyRow recipient = Row({
        Value(propid::PidTagDisplayName, PT_UNICODE, Utf16(u"山田太郎")),
        Value(propid::PidTagAddressType, PT_STRING8, Str8("SMTP")),
        Value(propid::PidTagEmailAddress, PT_STRING8, {'j', 0xF6, '@', 'x', '.', 'd', 'e'}),
        Value(propid::PidTagRecipientType, PT_LONG, U32(1)),
        NoData(propid::PidTagSmtpAddress, PT_UNICODE),
    });
    // The row has no code page property, so the 1252 passed in is used, and the byte 0xF6 in the
    // e-mail address reads as ö.
    const uint32_t codePage = RowCodePage(recipient, 1252);
    RecipientEntry entry;
    // Filled beforehand to show that the SMTP address property, which has no data in this row,
    // does not clear it.
    entry.smtpAddress = u"kept";
    for (const PropertyValue& v : recipient.values) {
        // Sends each text property to its field. The recipient type gets null and is skipped
        // below; its four bytes are a number and would otherwise be decoded as text.
        Text* field = v.id == propid::PidTagDisplayName   ? &entry.displayName
                      : v.id == propid::PidTagAddressType ? &entry.addressType
                      : v.id == propid::PidTagEmailAddress ? &entry.emailAddress
                      : v.id == propid::PidTagSmtpAddress  ? &entry.smtpAddress
                                                           : nullptr;
        if (field)
            UnicodeParser::DecodeStringProperty(v.data, *field, v.type, codePage);
    }
    EXPECT_EQ(entry.displayName, u"山田太郎");
    EXPECT_EQ(entry.addressType, u"SMTP");
    EXPECT_EQ(entry.emailAddress, u"jö@x.de");
    EXPECT_EQ(entry.smtpAddress, u"kept");
}

// --- subject

TEST(PropertyParserSubject, PrefixRecords)
{
    // A subject that starts with character 1 is a prefix record: the second character is the
    // prefix length and the text follows. In the second case the marker is 1, the length 4 covers
    // "RE: ", and the text is the whole "RE: Lunch". The first character of the CJK case is
    // U+4E01, whose low byte is also 1, so the marker has to be compared as a full character and
    // not as a byte. A single character gives no subject at all.
    const struct {
        const char* name;
        uint32_t type;
        Bytes8 bytes;
        bool hasSubject;
        int32_t marker;
        int32_t prefixLength;
        Text text;
    } cases[] = {
        {"printable kept whole", PT_UNICODE, Utf16(u"RE: Lunch"), true, 0, 0, u"RE: Lunch"},
        {"prefix record", PT_UNICODE, Utf16(u"\x01\x04RE: Lunch"), true, 1, 4, u"RE: Lunch"},
        {"prefix without text", PT_UNICODE, Utf16(u"\x01\x04"), true, 1, 4, std::nullopt},
        {"one character", PT_UNICODE, Utf16(u"A"), false, 0, 0, std::nullopt},
        {"accented first letter", PT_UNICODE, Utf16(u"Été"), true, 0, 0, u"Été"},
        {"CJK first letter", PT_UNICODE, Utf16(u"丁寧なご挨拶"), true, 0, 0, u"丁寧なご挨拶"},
        {"8-bit prefix record", PT_STRING8, Str8("\x01\x04RE: Hi"), true, 1, 4, u"RE: Hi"},
        {"8-bit accented first letter", PT_STRING8, {0xC9, 't', 0xE9}, true, 0, 0, u"Été"},
    };
    for (const auto& c : cases) {
        const FoundItem item = ParseMessage({Value(propid::PidTagSubject, c.type, c.bytes)});
        ASSERT_TRUE(item.messageCore) << c.name;
        const auto& subject = item.messageCore->subject;
        // A subject that is too short still creates messageCore; only the subject inside it stays
        // unset. That is why the two are checked separately.
        ASSERT_EQ(subject.has_value(), c.hasSubject) << c.name;
        if (!subject)
            continue;
        EXPECT_EQ(subject->prefixMarker, c.marker) << c.name;
        EXPECT_EQ(subject->prefixLength, c.prefixLength) << c.name;
        EXPECT_EQ(subject->text, c.text) << c.name;
    }
}

TEST(PropertyParserSubject, AnsiPrefixTakesLengthFromByteOne)
{
    // The literal is split because F is a hex digit: written as one piece, the escape would take
    // it in as part of the number.
    const FoundItem item = ParseMessage<AnsiParser>({Value(propid::PidTagSubject, PT_STRING8, Str8("\x01\x05""FW: x"))});
    ASSERT_TRUE(item.messageCore && item.messageCore->subject);
    // The length is reported as stored. "FW: " has four characters, but the record says 5 and 5 is
    // what the item gets.
    EXPECT_EQ(item.messageCore->subject->prefixLength, 5);
    EXPECT_EQ(item.messageCore->subject->text, u"FW: x");
}

// --- named properties

Bytes8 MultiString(const std::vector<std::u16string>& values, uint32_t declaredCount)
{
    // The value starts with a count, then has one offset per text, then the texts back to back.
    // The count is written as the caller declares it and may differ from the number of values,
    // while the offset table always follows the real values.
    Bytes8 out = U32(declaredCount);
    // Offsets are measured from the start of the value. For "Red" and "Blue" the first is 4 + 4 *
    // 2 = 12, the second 12 + 6 = 18, and the whole value is 26 bytes long.
    size_t offset = 4 + 4 * values.size();
    for (const auto& v : values) {
        const Bytes8 o = U32(static_cast<uint32_t>(offset));
        out.insert(out.end(), o.begin(), o.end());
        offset += 2 * v.size();
    }
    for (const auto& v : values) {
        const Bytes8 b = Utf16(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(PropertyParserNamed, KeywordsAreKeptUnderTheChecks)
{
    NameMapFixture map;
    const NamedPropEntry* keywords = map.String("Keywords", PS_PUBLIC_STRINGS);
    const std::vector<std::u16string> two{u"Red", u"Blue"};
    // A declared count from 1 to 49 is accepted, while 0 and 50 are refused. The single "R" takes
    // 4 + 4 + 2 = 10 bytes and fails the minimum length, although its count and offset are right.
    const struct {
        const char* name;
        Bytes8 bytes;
        const NamedPropEntry* named;
        bool kept;
    } cases[] = {
        {"two values", MultiString(two, 2), keywords, true},
        {"declares 49", MultiString(two, 49), keywords, true},
        {"declares 0", MultiString(two, 0), keywords, false},
        {"declares 50", MultiString(two, 50), keywords, false},
        {"shorter than 13 bytes", MultiString({u"R"}, 1), keywords, false},
        {"another property set", MultiString(two, 2), map.String("Keywords", PSETID_Common), false},
        {"another name", MultiString(two, 2), map.String("Keyword", PS_PUBLIC_STRINGS), false},
        {"a map without property sets", MultiString(two, 2), map.String("Keywords", Guid{}), true},
    };
    for (const auto& c : cases) {
        const FoundItem item = ParseMessage({Value(propid::kStringNamed, PT_MV_UNICODE, c.bytes, c.named)});
        // Only "Keywords" of PS_PUBLIC_STRINGS (or of a map without sets) is the keywords property.
        const bool isKeywords = c.named->name == "Keywords" &&
                                (c.named->propertySet == PS_PUBLIC_STRINGS || c.named->propertySet == Guid{});
        // Recognising the property creates messageCore even when the checks then refuse the value.
        // A null core therefore means that the name or the set did not match, and an unset
        // keywords field means that the bytes were refused.
        ASSERT_EQ(item.messageCore != nullptr, isKeywords) << c.name;
        if (!item.messageCore)
            continue;
        EXPECT_EQ(item.messageCore->keywords.has_value(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(item.messageCore->keywordsSize, static_cast<int32_t>(c.bytes.size())) << c.name;
        }
        // Splits only values whose declared count is true. With 49 declared, the entries after the
        // second offset would be text bytes taken for offsets.
        if (c.kept && le::U32(c.bytes.data()) == 2) {
            const auto values = SplitMultiValue(*item.messageCore->keywords);
            ASSERT_EQ(values.size(), 2u) << c.name;
            // No length is stored, so the last text runs to the end of the value: 26 - 18 = 8
            // bytes.
            EXPECT_EQ(values[1].size(), 8u) << c.name; // "Blue" in UTF-16
        }
    }
}

TEST(PropertyParserNamed, LidsCountOnlyInTheirPropertySet)
{
    NameMapFixture map;
    // A property set recorded in the map entry must be the one the LID belongs to. When there is
    // no entry, or the entry has an empty set, the number alone decides.
    const struct {
        const char* name;
        PropertyValue value;
        bool filled;
    } cases[] = {
        {"location in its set", Value(0x8208, PT_UNICODE, Utf16(u"Room 1"), map.Numeric(0x8208, PSETID_Appointment)), true},
        {"location LID in the address set", Value(0x8208, PT_UNICODE, Utf16(u"Room 1"), map.Numeric(0x8208, PSETID_Address)),
         false},
        {"no map entry: LID alone", Value(0x8208, PT_UNICODE, Utf16(u"Room 1")), true},
        {"entry without a set: LID alone", Value(0x8208, PT_UNICODE, Utf16(u"Room 1"), map.Numeric(0x8208, Guid{})), true},
    };
    for (const auto& c : cases) {
        const FoundItem item = ParseMessage({c.value});
        // A missing appointment part counts as not filled, so the same expression serves for the
        // cases that must be ignored.
        EXPECT_EQ(item.appointmentPart && item.appointmentPart->location == u"Room 1", c.filled) << c.name;
    }
}

TEST(PropertyParserNamed, LowLidsAreOrdinaryPropertiesOnlyInPsMapi)
{
    NameMapFixture map;
    // In PS_MAPI the LID 0x0017 is taken as the ordinary property of that number, the importance.
    FoundItem item = ParseMessage({Value(0x0017, PT_LONG, U32(2), map.Numeric(0x0017, PS_MAPI))});
    ASSERT_TRUE(item.messageCore);
    EXPECT_EQ(item.messageCore->importance, 2);

    // The same number under another set must not reach importance. The row is kept in a variable
    // here because the parse changes it, and the released data is part of the result.
    PropertyRow row = Row({Value(0x0017, PT_LONG, U32(2), map.Numeric(0x0017, PSETID_Common))});
    FoundItem other;
    UnicodeParser::ParseProperties(&row, &other, PARSE_MODE_MESSAGE, 1252);
    EXPECT_FALSE(other.messageCore);
    EXPECT_FALSE(row.values[0].data); // unhandled: released
}

TEST(PropertyParserNamed, Lid8085IsCategoriesOutsideTheAddressSet)
{
    NameMapFixture map;
    const Bytes8 categories = MultiString({u"Red", u"Blue"}, 2);
    FoundItem item = ParseMessage({Value(0x8085, PT_MV_UNICODE, categories, map.Numeric(0x8085, PSETID_Common))});
    ASSERT_TRUE(item.appointmentPart);
    // The categories are stored as the raw multi-value bytes, not split. Count and offsets are
    // still at the front, so the size covers the whole value.
    EXPECT_EQ(item.appointmentPart->categories, categories);
    EXPECT_EQ(item.appointmentPart->categoriesSize, static_cast<int32_t>(categories.size()));

    // In PSETID_Address it is PidLidEmail1OriginalEntryId: recognised and left alone.
    PropertyRow row = Row({Value(0x8085, PT_BINARY, categories, map.Numeric(0x8085, PSETID_Address))});
    FoundItem contact;
    UnicodeParser::ParseProperties(&row, &contact, PARSE_MODE_MESSAGE, 1252);
    EXPECT_FALSE(contact.appointmentPart);
    // A recognised property keeps its data in the row even if nothing is stored from it. This is
    // what separates it from an unhandled one, which would leave the item just as empty.
    EXPECT_TRUE(row.values[0].data);
}

// --- one-off members

struct OneOff {
    // Chooses the form of all three texts. In the 8-bit form each character is cut to its low
    // byte, so the texts must then stay within U+00FF.
    bool utf16;
    std::u16string displayName, addressType, email;
    // Has a default so that an entry can be written with its first four members only.
    bool otherProvider = false;
};

Bytes8 OneOffEntry(const OneOff& e)
{
    // The entry is four zero bytes, a 16-byte provider, a two-byte version and a two-byte flags
    // word, 24 bytes in all, followed by display name, address type and e-mail address, each with
    // its own terminator.
    Bytes8 out = U32(0);
    // Round brackets make sixteen bytes of 0x11. Braces would make a vector of just two bytes and
    // shift everything after it.
    const Bytes8 provider = e.otherProvider ? Bytes8(16, 0x11)
                                            : Bytes8{0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                     0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    out.insert(out.end(), provider.begin(), provider.end());
    out.insert(out.end(), {0x00, 0x00});                                   // version
    // Little-endian, so the word is 0x8001 for UTF-16 and 0x0001 for 8-bit text. The high bit is
    // the only thing that tells the parser which form follows.
    out.insert(out.end(), {0x01, static_cast<uint8_t>(e.utf16 ? 0x80 : 0x00)}); // flags word
    for (const auto* s : {&e.displayName, &e.addressType, &e.email}) {
        if (e.utf16) {
            const Bytes8 b = Utf16(*s);
            out.insert(out.end(), b.begin(), b.end());
            // The terminator is as wide as a character: two zero bytes here, one in the 8-bit
            // form.
            out.insert(out.end(), {0, 0});
        } else {
            for (char16_t c : *s)
                out.push_back(static_cast<uint8_t>(c));
            out.push_back(0);
        }
    }
    return out;
}

// Uses the same layout as MultiString, with entries in place of texts. Without a declared count
// the real number is written; a test passes one to make the list claim more than it holds.
Bytes8 OneOffList(const std::vector<Bytes8>& entries, std::optional<uint32_t> declared = std::nullopt)
{
    Bytes8 out = U32(declared.value_or(static_cast<uint32_t>(entries.size())));
    size_t offset = 4 + 4 * entries.size();
    for (const auto& e : entries) {
        const Bytes8 o = U32(static_cast<uint32_t>(offset));
        out.insert(out.end(), o.begin(), o.end());
        offset += e.size();
    }
    for (const auto& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

TEST(PropertyParserMembers, EntriesGoToTheirListsInOrder)
{
    // The two forms are mixed so that each list has to keep its own order across entries of the
    // other. Of the seven entries three go to each list, and the one with the other provider
    // appears in neither.
    const Bytes8 value = OneOffList({
        OneOffEntry({false, u"Al", u"EX", u"al@x", false}),
        OneOffEntry({true, u"Bob Builder", u"SMTP", u"bob@example.com", false}),
        OneOffEntry({false, u"Skipped", u"SMTP", u"s@x.org", true}),
        OneOffEntry({true, u"Cat", u"SMTP", u"cat@example.com", false}),
        OneOffEntry({false, u"Dan", u"SMTP", u"dan@x.org", false}),
        OneOffEntry({true, u"E", u"SMTP", u"e@example.com", false}),
        OneOffEntry({false, u"F", u"SMTP", u"f@x.org", false}),
    });
    const FoundItem item = ParseMessage({Value(propid::PidLidDistributionListOneOffMembers, PT_MV_BINARY, value)});
    ASSERT_TRUE(item.memberList);
    const auto& eight = item.memberList->members8Bit;
    // Stops the test if the number is wrong, since the lines below index into the list.
    ASSERT_EQ(eight.size(), 3u);
    EXPECT_EQ(eight[0].displayName, u"Al");
    EXPECT_EQ(eight[0].addressType, std::nullopt); // 2 characters: too short to keep
    EXPECT_EQ(eight[0].emailAddress, u"al@x");
    EXPECT_EQ(eight[1].displayName, u"Dan");
    EXPECT_EQ(eight[2].displayName, u"F"); // a name is kept whole, however short
    const auto& wide = item.memberList->membersUtf16;
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0].displayName, u"Bob Builder");
    EXPECT_EQ(wide[0].addressType, u"SMTP");
    EXPECT_EQ(wide[0].emailAddress, u"bob@example.com");
    EXPECT_EQ(wide[1].displayName, u"Cat");
    EXPECT_EQ(wide[1].emailAddress, u"cat@example.com");
    EXPECT_EQ(wide[2].displayName, u"E");
}

TEST(PropertyParserMembers, EightBitEntriesAreReadInTheMessageCodePage)
{
    // The entry's bytes C8 E2 E0 ED spell "Иван" in Windows-1251; the code page comes after the list.
    const Bytes8 value = OneOffList({OneOffEntry({false, u"\u00C8\u00E2\u00E0\u00ED", u"SMTP", u"ivan@x.ru", false})});
    const FoundItem item = ParseMessage({Value(propid::PidLidDistributionListOneOffMembers, PT_MV_BINARY, value),
                                         Value(propid::PidTagMessageCodepage, PT_LONG, U32(1251))});
    ASSERT_TRUE(item.memberList);
    ASSERT_EQ(item.memberList->members8Bit.size(), 1u);
    // In code page 1252 the same four bytes would read "Èâàí", so decoding the list before the
    // code page is known would show here.
    EXPECT_EQ(item.memberList->members8Bit[0].displayName, u"Иван");
    EXPECT_EQ(item.memberList->members8Bit[0].emailAddress, u"ivan@x.ru");
}

TEST(PropertyParserMembers, EveryEntryThatFitsIsRead)
{
    std::vector<Bytes8> entries;
    // Names repeat after 26 entries, so this also shows that equal entries are not merged.
    for (int i = 0; i < 300; ++i)
        entries.push_back(OneOffEntry({true, u"Member " + std::u16string(1, u'A' + i % 26), u"SMTP", u"m@example.com"}));
    MemberList list;
    ParseOneOffEntryList(OneOffList(entries), list, 1252);
    EXPECT_EQ(list.membersUtf16.size(), 300u);

    // A count beyond the value, an offset past its end, and a cut-off last entry.
    const Bytes8 one = OneOffEntry({false, u"Eve", u"SMTP", u"eve@x.org"});
    // Used for all the calls below. Parsing appends to the list, so the running count of 2 and
    // then 3 shows which damaged values added something.
    MemberList damaged;
    // The list claims a million entries but has two. Both are still read and the excess adds
    // nothing.
    ParseOneOffEntryList(OneOffList({one, one}, 1000000), damaged, 1252);
    EXPECT_EQ(damaged.members8Bit.size(), 2u);
    Bytes8 pastEnd = OneOffList({one});
    // Byte 4 is the low byte of the first offset, changed from 8 to 240. The whole value is 51
    // bytes long, so the entry is skipped and the count stays at 2.
    pastEnd[4] = 0xF0; // offset far beyond the value
    ParseOneOffEntryList(pastEnd, damaged, 1252);
    Bytes8 cut = OneOffList({one});
    // Removes "x.org" and its terminator, six bytes. The text that is left, "eve@", is kept up to
    // the end of the value instead of the entry being refused.
    cut.resize(cut.size() - 6); // e-mail address without its end
    ParseOneOffEntryList(cut, damaged, 1252);
    ASSERT_EQ(damaged.members8Bit.size(), 3u);
    EXPECT_EQ(damaged.members8Bit[2].emailAddress, u"eve@");
    ParseOneOffEntryList(U32(0xFFFFFFFF), damaged, 1252); // negative count
    ParseOneOffEntryList({}, damaged, 1252);
    EXPECT_EQ(damaged.members8Bit.size(), 3u);
}

// --- attachments

FoundItem ItemWithAttachment()
{
    // These are the values an attachment row must leave alone. The row in the next test repeats
    // the same four properties with different contents.
    FoundItem item = ParseMessage({Value(propid::PidTagSubject, PT_UNICODE, Utf16(u"Report")),
                                   Value(propid::PidTagDisplayName, PT_UNICODE, Utf16(u"Owner")),
                                   Value(propid::PidTagCreationTime, PT_SYSTIME, U64(111)),
                                   Value(propid::PidTagLastModificationTime, PT_SYSTIME, U64(222))});
    item.attachments.emplace_back();
    // Attachment mode writes to the entry this cursor points at, so the entry has to be in the
    // list before the cursor is set.
    item.pAttachmentCursor = &item.attachments.front();
    return item;
}

TEST(PropertyParserAttachments, AttachmentModeNeverOverwritesTheItem)
{
    FoundItem item = ItemWithAttachment();
    // Subject, display name and both times also occur on messages. In attachment mode they are not
    // stored in the item, and the entry takes its names from the file name properties instead.
    PropertyRow row = Row({
        Value(propid::PidTagSubject, PT_UNICODE, Utf16(u"Attached")),
        Value(propid::PidTagAttachSize, PT_LONG, U32(5000)),
        Value(propid::PidTagDisplayName, PT_UNICODE, Utf16(u"report.pdf")),
        Value(propid::PidTagCreationTime, PT_SYSTIME, U64(999)),
        Value(propid::PidTagLastModificationTime, PT_SYSTIME, U64(999)),
        Value(propid::PidTagAttachFilename, PT_UNICODE, Utf16(u"REPORT~1.PDF")),
        Value(propid::PidTagAttachLongFilename, PT_UNICODE, Utf16(u"report.pdf")),
        Value(propid::PidTagAttachMimeTag, PT_STRING8, Str8("application/pdf")),
        Value(propid::PidTagLtpRowId, PT_LONG, U32(0x8025)),
    });
    ASSERT_EQ(UnicodeParser::ParseProperties(&row, &item, PARSE_MODE_ATTACHMENT, 1252), 0);
    EXPECT_EQ(item.messageCore->subject->text, u"Report");
    EXPECT_EQ(item.displayName, u"Owner");
    EXPECT_EQ(item.creationTime, 111u);
    EXPECT_EQ(item.lastModificationTime, 222u);
    const AttachmentEntry& entry = item.attachments.front();
    EXPECT_EQ(entry.fileName, u"REPORT~1.PDF");
    EXPECT_EQ(entry.longFileName, u"report.pdf");
    EXPECT_EQ(entry.mimeTag, u"application/pdf");
    // The row id property becomes the entry's subnode id, here 0x8025.
    EXPECT_EQ(entry.subnodeNid, 0x8025u);
}

TEST(PropertyParserAttachments, AttachSizeIsNotTheData)
{
    const Bytes8 data = Str8("%PDF-1.4 ...");
    // The length of data that was really read beats the stated 5000 in either order: "%PDF-1.4
    // ..." is 12 bytes. Without data, a size of 0 on the data property leaves the 5000 in place,
    // while a known size of 4800 replaces it.
    const struct {
        const char* name;
        std::vector<PropertyValue> values;
        Bytes expectedData;
        uint32_t expectedSize;
    } cases[] = {
        {"size then data", {Value(propid::PidTagAttachSize, PT_LONG, U32(5000)), Value(propid::PidTagAttachDataBinary, PT_BINARY, data)},
         data, static_cast<uint32_t>(data.size())},
        {"data then size", {Value(propid::PidTagAttachDataBinary, PT_BINARY, data), Value(propid::PidTagAttachSize, PT_LONG, U32(5000))},
         data, static_cast<uint32_t>(data.size())},
        {"size alone", {Value(propid::PidTagAttachSize, PT_LONG, U32(5000))}, std::nullopt, 5000},
        {"data not read", {Value(propid::PidTagAttachSize, PT_LONG, U32(5000)), NoData(propid::PidTagAttachDataBinary, PT_BINARY)},
         std::nullopt, 5000},
        {"data not read, its size known",
         {Value(propid::PidTagAttachSize, PT_LONG, U32(5000)), NoData(propid::PidTagAttachDataBinary, PT_BINARY, 4800)},
         std::nullopt, 4800},
    };
    for (const auto& c : cases) {
        FoundItem item = ItemWithAttachment();
        // The table row first, then the attachment's own context, as the message reader reads them.
        for (const PropertyValue& v : c.values) {
            // One value per row means one parse per value. The size and the data meet only in the
            // attachment entry, so the rule has to work across calls and not just within a row.
            PropertyRow row = Row({v});
            UnicodeParser::ParseProperties(&row, &item, PARSE_MODE_ATTACHMENT, 1252);
        }
        EXPECT_EQ(item.attachments.front().data, c.expectedData) << c.name;
        EXPECT_EQ(item.attachments.front().dataSize, c.expectedSize) << c.name;
    }
}

TEST(PropertyParserAttachments, NoCursorNoAttachmentFields)
{
    // The item has no attachment and no cursor. The parse still succeeds and does not create an
    // entry by itself.
    FoundItem item;
    PropertyRow row = Row({Value(propid::PidTagAttachFilename, PT_UNICODE, Utf16(u"a.txt")),
                           Value(propid::PidTagAttachDataBinary, PT_BINARY, Str8("abc"))});
    EXPECT_EQ(UnicodeParser::ParseProperties(&row, &item, PARSE_MODE_ATTACHMENT, 1252), 0);
    EXPECT_TRUE(item.attachments.empty());
    EXPECT_TRUE(row.values[0].data); // recognised: kept
}

// --- rules of the variants and the row

// The same contact row through the four parsers (texts in each file's own form).
std::vector<PropertyValue> VariantRow(bool unicodeFile)
{
    const uint32_t type = unicodeFile ? PT_UNICODE : PT_STRING8;
    // The 8-bit form narrows each character to a byte, which is enough for the plain ASCII texts
    // used here.
    auto text = [&](std::u16string_view s) {
        return unicodeFile ? Utf16(s) : Bytes8(s.begin(), s.end());
    };
    // Two pairs compete for one field each: the e-mail tag and 0x8083 for the first address,
    // 0x3A27 and 0x8046 for the work city. The normal Unicode parser ends with the first of each
    // pair, the other three with the second.
    return {
        Value(propid::PidTagBody, type, text(u"Body")),
        Value(propid::PidTagDisplayName, type, text(u"Ann")),
        Value(propid::PidTagEmailAddress, type, text(u"ann@tag")),
        Value(0x3A27, type, text(u"Locality")),
        Value(propid::PidTagInternetCodepage, PT_LONG, U32(28591)),
        Value(0x8046, type, text(u"WorkCity")),
        Value(0x8083, type, text(u"ann@lid")),
        Value(0x8112, PT_LONG, U32(1)),
        Value(0x8213, PT_LONG, U32(60)),
    };
}

TEST(PropertyParserVariants, DifferencesBetweenTheFourParsers)
{
    struct Expect {
        const char* name;
        FoundItem item;
        bool contactDisplayName;
        const char16_t* email1;
        const char16_t* city;
        bool taskPart;
        int32_t duration;
        int32_t codePage;
    };
    // Task properties show up only in the two Unicode parsers and the contact's own display name
    // only in the two ANSI ones. The internet code page is stored by the normal scans and stays 0
    // in the Advance ones. The duration is the same everywhere.
    Expect cases[] = {
        {"normal Unicode", ParseMessage<UnicodeParser>(VariantRow(true)), false, u"ann@tag", u"Locality", true, 60, 28591},
        {"normal ANSI", ParseMessage<AnsiParser>(VariantRow(false)), true, u"ann@lid", u"WorkCity", false, 60, 28591},
        {"Advance Unicode", ParseMessage<AdvanceUnicodeParser>(VariantRow(true)), false, u"ann@lid", u"WorkCity", true, 60, 0},
        {"Advance ANSI", ParseMessage<AdvanceAnsiParser>(VariantRow(false)), true, u"ann@lid", u"WorkCity", false, 60, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.item.messageCore && c.item.contactPart) << c.name;
        EXPECT_EQ(c.item.messageCore->body, u"Body") << c.name;
        EXPECT_EQ(c.item.messageCore->bodyLength, 4) << c.name; // stored characters, whatever their width
        EXPECT_EQ(c.item.displayName, u"Ann") << c.name;
        EXPECT_EQ(c.item.contactPart->displayName.has_value(), c.contactDisplayName) << c.name;
        EXPECT_EQ(c.item.contactPart->email1Address, c.email1) << c.name;
        EXPECT_EQ(c.item.contactPart->workAddressCity, c.city) << c.name;
        EXPECT_EQ(c.item.taskPart != nullptr, c.taskPart) << c.name;
        // An absent appointment part is read as 0, so a parser that missed the duration fails the
        // comparison instead of dereferencing null.
        EXPECT_EQ(c.item.appointmentPart ? c.item.appointmentPart->duration : 0, c.duration) << c.name;
        EXPECT_EQ(c.item.messageCore->internetCodePage, c.codePage) << c.name;
    }
}

TEST(PropertyParserRow, BodiesAndTheAlternateBody)
{
    // The alternate body comes after a real one and does not replace it, so "Hello" stays.
    FoundItem item = ParseMessage({Value(propid::PidTagBody, PT_STRING8, Str8("Hello")),
                                   Value(propid::PidTagBodyHtml, PT_BINARY, Str8("<p>x</p>")),
                                   Value(propid::PidTagRtfCompressed, PT_BINARY, Str8("RTF")),
                                   Value(propid::PidTagBodyAlternate, PT_UNICODE, Utf16(u"Other"))});
    ASSERT_TRUE(item.messageCore);
    EXPECT_EQ(item.messageCore->body, u"Hello");
    EXPECT_EQ(item.messageCore->bodyLength, 5); // an 8-bit value counts bytes
    // The expected value is built with MakeHtmlBody itself, so this checks that the bytes pass
    // through it, not what form it gives them.
    EXPECT_EQ(item.messageCore->htmlBody, MakeHtmlBody(Str8("<p>x</p>")));
    EXPECT_EQ(item.messageCore->compressedRtfSize, 3);

    // The binary alternate is ignored and does not block the text alternate behind it, which
    // becomes the body because there is no ordinary one.
    item = ParseMessage({Value(propid::PidTagBodyAlternate, PT_BINARY, {0x01, 0x02, 0x80, 0x00}),
                         Value(propid::PidTagBodyAlternate, PT_UNICODE, Utf16(u"Alt"))});
    EXPECT_EQ(item.messageCore->body, u"Alt"); // a binary value is no body
    EXPECT_EQ(item.messageCore->bodyLength, 3);
}

// The whole start and end win over the clip times wherever they stand; the clip times are kept
// whatever the order of PidLidRecurring, and stand in for an absent start or end.
TEST(PropertyParserRow, StartEndAndClipTimesInAnyOrder)
{
    const PropertyValue recurring = Value(0x8223, PT_BOOLEAN, U32(1));
    const PropertyValue clipStart = Value(0x8235, PT_SYSTIME, U64(1000));
    const PropertyValue clipEnd = Value(0x8236, PT_SYSTIME, U64(2000));
    const PropertyValue startWhole = Value(0x820D, PT_SYSTIME, U64(5000));
    const PropertyValue endWhole = Value(0x820E, PT_SYSTIME, U64(6000));
    // Start and end are settled separately: with only the whole start present, the start is 5000
    // and the end falls back to the clip end of 2000. The clip fields keep their own values in
    // every order, and without clip times they stay 0.
    struct Case {
        const char* name;
        std::vector<PropertyValue> row;
        uint64_t start, end, clipStart, clipEnd;
    } cases[] = {
        {"clip times first", {recurring, clipStart, clipEnd, startWhole, endWhole}, 5000, 6000, 1000, 2000},
        {"whole times first", {startWhole, endWhole, clipStart, clipEnd, recurring}, 5000, 6000, 1000, 2000},
        {"no whole times", {clipStart, clipEnd, recurring}, 1000, 2000, 1000, 2000},
        {"whole start only", {clipStart, clipEnd, startWhole}, 5000, 2000, 1000, 2000},
        {"no clip times", {recurring, startWhole, endWhole}, 5000, 6000, 0, 0},
    };
    for (const Case& c : cases) {
        const FoundItem item = ParseMessage(c.row);
        ASSERT_TRUE(item.appointmentPart) << c.name;
        EXPECT_EQ(item.appointmentPart->start, c.start) << c.name;
        EXPECT_EQ(item.appointmentPart->end, c.end) << c.name;
        EXPECT_EQ(item.appointmentPart->clipStart, c.clipStart) << c.name;
        EXPECT_EQ(item.appointmentPart->clipEnd, c.clipEnd) << c.name;
    }
}

TEST(PropertyParserRow, PartsFieldsAndReleasedValues)
{
    // Each value here lands in a different place or tests a width. The mail permission is stored
    // as 00 00 01 00, so reading all four bytes instead of the low two would turn it into true.
    // The double has the exponent field 0x3FE, or 1022 - 1023 = -1, which gives 0.5.
    PropertyRow row = Row({
        Value(0x3A4D, PT_I2, {0x02, 0x00}),                            // gender
        Value(0x3A0E, PT_BOOLEAN, U32(0x00010000)),                    // mail permission: low 16 bits zero
        Value(0x8102, PT_DOUBLE, U64(0x3FE0000000000000)),             // percent complete 0.5
        Value(0x8B02, PT_LONG, U32(300)),                              // note width
        Value(0x3602, PT_LONG, U32(42)),                               // content count
        Value(0x8539, PT_MV_UNICODE, MultiString({u"ACME"}, 1)),       // companies
        NoData(0x853A, PT_MV_UNICODE, 20),                             // contacts without data
        Value(0x0FFF, PT_BINARY, Str8("entry id")),                    // unhandled
    });
    FoundItem item;
    ASSERT_EQ(UnicodeParser::ParseProperties(&row, &item, PARSE_MODE_MESSAGE, 1252), 0);
    EXPECT_EQ(item.contactPart->gender, 2);
    EXPECT_EQ(item.contactPart->mailPermission, 0);
    EXPECT_DOUBLE_EQ(item.taskPart->percentComplete, 0.5);
    EXPECT_EQ(item.notePart->width, 300);
    EXPECT_EQ(item.folderPart->contentCount, 42);
    EXPECT_EQ(item.journalPart->companiesSize, static_cast<int32_t>(MultiString({u"ACME"}, 1).size()));
    EXPECT_FALSE(item.messageCore->contacts);
    // The size is recorded although the bytes are missing, so a known length does not prove that
    // there is data.
    EXPECT_EQ(item.messageCore->contactsSize, 20);
    // The last value is the unhandled one and loses its data; the first, the gender, was used and
    // keeps it.
    EXPECT_FALSE(row.values.back().data);
    EXPECT_TRUE(row.values.front().data);
}

TEST(PropertyParserRow, NullRowOrItem)
{
    FoundItem item;
    PropertyRow row;
    // A null row or item gives -1. An empty row is no error: it returns 0 and creates no parts.
    EXPECT_EQ(UnicodeParser::ParseProperties(nullptr, &item, PARSE_MODE_MESSAGE, 1252), -1);
    EXPECT_EQ(AnsiParser::ParseProperties(&row, nullptr, PARSE_MODE_MESSAGE, 1252), -1);
    EXPECT_EQ(UnicodeParser::ParseProperties(&row, &item, PARSE_MODE_MESSAGE, 1252), 0);
    EXPECT_FALSE(item.messageCore);
}

} // namespace
