// The XML document in memory: tolerant parsing, navigation, attributes, adding elements, escaping.
#include <gtest/gtest.h>

#include <string>

#include "XmlDocument.h"
#include "XmlText.h"

using xmltest::U8;

namespace {

// The tag names of the children of `pos`, in order, as "a,b,c".
std::string ChildNames(const CXmlDocument& doc, int32_t pos)
{
    std::string names;
    const XmlElementRecord* parent = doc.GetRecord(pos);
    // Position 0 ends the walk because record 0 is the document itself and can't be a child. The
    // guard stops after 100 children, so a broken ring of links gives a wrong string instead of a
    // hang. A position with no record yields an empty string.
    for (int32_t c = parent ? parent->nFirstChild : 0, guard = 0; c && guard < 100;
         c = doc.GetRecord(c)->nNext, ++guard) {
        if (!names.empty())
            names += ',';
        names += U8(std::u16string(doc.GetTagName(c)));
    }
    return names;
}

// The position of the first element named `name` (record order), or 0.
int32_t Find(const CXmlDocument& doc, std::u16string_view name)
{
    // Record 0 is skipped because it stands for the document, which frees 0 to mean "not found".
    for (int32_t r = 1; r < doc.GetRecordCount(); ++r)
        if (doc.GetTagName(r) == name)
            return r;
    return 0;
}

// Checks the sibling links of every parent: next links end in 0, the first child's previous link
// designates the last child, and every child names its parent.
void ExpectLinksConsistent(const CXmlDocument& doc)
{
    // Starts at 0 so that the top-level elements, which are children of the document record, are
    // checked too.
    for (int32_t p = 0; p < doc.GetRecordCount(); ++p) {
        const XmlElementRecord& parent = *doc.GetRecord(p);
        if (!parent.nFirstChild)
            continue;
        int32_t last = 0;
        int32_t guard = 0;
        for (int32_t c = parent.nFirstChild; c; c = doc.GetRecord(c)->nNext, ++guard) {
            // No sibling chain can be longer than the table, so reaching the record count means
            // the links loop. The assertion leaves only this helper; the calling test carries on.
            ASSERT_LT(guard, doc.GetRecordCount());
            EXPECT_EQ(doc.GetRecord(c)->nParent, p);
            EXPECT_EQ((doc.GetRecord(c)->nFlags & XML_EL_FIRST_CHILD) != 0, c == parent.nFirstChild);
            // The first child is left out here because its previous link closes the ring to the
            // last child. That link can be checked only after the loop, once the last child is
            // known.
            if (c != parent.nFirstChild) {
                EXPECT_EQ(doc.GetRecord(c)->nPrev, last);
            }
            last = c;
        }
        EXPECT_EQ(doc.GetRecord(parent.nFirstChild)->nPrev, last) << "ring of parent " << p;
    }
}

// Empty text is not well formed, yet it reports no problem, unlike text without any tag, which
// gives no_root_element in the table below. Record 0 exists even then, hence a count of 1.
TEST(XmlDocument, EmptyTextHasNoElementsAndNoResult)
{
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(u""));
    EXPECT_EQ(doc.GetRecordCount(), 1);
    EXPECT_TRUE(doc.GetResult().empty());
    EXPECT_FALSE(doc.FindElement(u""));
}

// One parse and its exact outcome. The name appears only in failure messages, and the result is
// empty when the text is well formed.
struct ParseCase {
    const char* name;
    std::u16string text;
    bool wellFormed;
    std::u16string result;
};

TEST(XmlDocument, ParseRecordsEachProblem)
{
    // Offsets count characters from the start of the text. In the unended child case <b> starts at
    // 3 and </a> at 6, so offset2 7 points at the slash of the end tag that exposed the problem.
    // For an element still open at the end of the text, offset2 is the text length: 3 for "<a>".
    const ParseCase cases[] = {
        {"one root", u"<a><b/>x</a>", true, u""},
        {"no element", u"just text", false, u"<no_root_element/>"},
        {"two roots", u"<a/><b/>", false, u"<root_has_sibling/>"},
        {"unended child", u"<a><b></a>", false, u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>"},
        {"lone end tag", u"<a><b><c></x></c></b></a>", false, u"<lone_end_tag tagname=\"x\" offset=\"9\"/>"},
        {"unclosed at end", u"<a>", false, u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"3\"/>"},
        {"first tag syntax", u"<a>< b</a>", false, u"<first_tag_syntax offset=\"3\"/>"},
        {"bad comment", u"<a><!-x></a>", false, u"<comment_tag_syntax offset=\"3\"/>"},
        {"bad cdata", u"<a><![X></a>", false, u"<cdata_section_syntax offset=\"3\"/>"},
        {"bad declaration", u"<a><!Q></a>", false, u"<exclamation_tag_syntax offset=\"3\"/>"},
        {"unterminated comment", u"<a></a><!-- x", false, u"<unterminated_tag_syntax type=\"comment\" offset=\"7\"/>"},
        {"unterminated start tag", u"<a></a><b x=\"1", false,
         u"<unterminated_tag_syntax type=\"start_tag\" offset=\"7\"/>"},
        {"cdata, comment, pi and doctype make no records",
         u"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x>y\"><!-- c -->]><a><![CDATA[<b>]]><!-- <c> --></a>", true,
         u""},
    };
    for (const ParseCase& c : cases) {
        CXmlDocument doc;
        EXPECT_EQ(doc.SetText(c.text), c.wellFormed) << c.name;
        EXPECT_EQ(U8(doc.GetResult()), U8(c.result)) << c.name;
        // The links must hold after malformed input as well, since navigation and later edits
        // depend on them.
        ExpectLinksConsistent(doc);
    }
}

// The end tag </a> skips over the open b and closes a. So b keeps just the 3 characters of its
// start tag, while a spans all 10 characters, 4 of them its end tag.
TEST(XmlDocument, UnendedElementBecomesItsStartTagAndEndTagClosesItsMatch)
{
    CXmlDocument doc;
    doc.SetText(u"<a><b></a>");
    const int32_t a = Find(doc, u"a");
    const int32_t b = Find(doc, u"b");
    EXPECT_EQ(doc.GetRecord(b)->nLength, 3);
    EXPECT_TRUE(doc.GetRecord(b)->nFlags & XML_EL_UNENDED);
    EXPECT_EQ(doc.GetRecord(a)->nLength, 10);
    EXPECT_EQ(doc.GetRecord(a)->EndTagLength(), 4u);
    EXPECT_FALSE(doc.GetRecord(a)->nFlags & XML_EL_UNENDED);
}

TEST(XmlDocument, LoneEndTagLeavesTheTreeAndMarksItsElement)
{
    CXmlDocument doc;
    doc.SetText(u"<a><b><c></x></c></b></a>");
    EXPECT_EQ(ChildNames(doc, 0), "a");
    EXPECT_EQ(ChildNames(doc, Find(doc, u"a")), "b");
    EXPECT_EQ(ChildNames(doc, Find(doc, u"b")), "c");
    // When </x> arrives, c is the innermost open element, so c carries the mark. The document
    // record is flagged too, which lets a caller detect damage without walking the tree.
    EXPECT_TRUE(doc.GetRecord(Find(doc, u"c"))->nFlags & XML_EL_ILLFORMED_CONTENT);
    EXPECT_TRUE(doc.GetRecord(0)->nFlags & XML_EL_DOC_ILLFORMED);
}

// With no end tag, b has no extent that could hold c. When </a> closes the parent, c moves up one
// level and lands right after b.
TEST(XmlDocument, ChildrenOfAnUnendedElementBecomeItsFollowingSiblings)
{
    CXmlDocument doc;
    doc.SetText(u"<a><b><c/></a>");
    const int32_t a = Find(doc, u"a");
    EXPECT_EQ(ChildNames(doc, a), "b,c");
    EXPECT_EQ(ChildNames(doc, Find(doc, u"b")), "");
    ExpectLinksConsistent(doc);

    // A child added later at the end of a comes after c.
    ASSERT_TRUE(doc.FindElement(u"a"));
    ASSERT_TRUE(doc.AddElement(u"d", u"", XML_ADD_CHILD | XML_ADD_NO_BREAKS));
    // The new child lands after c, which shows that moving c up also updated the first child's
    // link to the last child. Appending relies on that link.
    EXPECT_EQ(ChildNames(doc, a), "b,c,d");
    EXPECT_EQ(U8(doc.GetText()), "<a><b><c/><d/></a>");
    ExpectLinksConsistent(doc);
}

// Each of the 20000 start tags opens one level deeper, and all are closed together at the end of
// the text. Handling that with one call per level, or by rescanning the children at each level,
// would exhaust the stack or take very long.
TEST(XmlDocument, DeepUnclosedNestingIsFlattenedWithoutBlowingUp)
{
    // Every element is unended; all of them end up as top-level siblings in document order.
    std::u16string text;
    constexpr int kDepth = 20000;
    for (int i = 0; i < kDepth; ++i)
        text += u"<e>";
    CXmlDocument doc;
    EXPECT_FALSE(doc.SetText(text));
    EXPECT_EQ(doc.GetRecordCount(), kDepth + 1);
    int count = 0;
    // Starts below zero because the first element begins at offset 0 and must still compare as
    // greater.
    int32_t previousStart = -1;
    for (int32_t c = doc.GetRecord(0)->nFirstChild; c; c = doc.GetRecord(c)->nNext, ++count) {
        ASSERT_LT(count, kDepth);
        EXPECT_GT(doc.GetRecord(c)->nStart, previousStart);
        previousStart = doc.GetRecord(c)->nStart;
    }
    EXPECT_EQ(count, kDepth);
    // The limit leaves room for the record that crosses 1000 characters; one such record here is a
    // little over 60 characters long.
    EXPECT_LE(doc.GetResult().size(), 1100u); // the result record stops growing at 1000 characters
}

// In an unquoted value the slash belongs to the value, so <a href=x/> is a start tag with the
// value "x/". After a quote or a space the slash makes the element empty. A > inside quotes
// doesn't end the tag.
TEST(XmlDocument, QuotedAndUnquotedValuesDecideWhereATagEnds)
{
    struct Case {
        std::u16string text;
        std::u16string attribute;
        bool empty;
        std::u16string value;
    } cases[] = {
        {u"<a href=x/>", u"href", false, u"x/"},
        {u"<a href=\"x\"/>", u"href", true, u"x"},
        {u"<a title=\"1 > 0\"/>", u"title", true, u"1 > 0"},
        {u"<a href=x />", u"href", true, u"x"},
    };
    for (const Case& c : cases) {
        CXmlDocument doc;
        doc.SetText(c.text);
        ASSERT_TRUE(doc.FindElement(u"a"));
        const XmlElementRecord* a = doc.GetRecord(doc.GetCurrentPos());
        // An unended element has no end tag either, so a zero end tag length alone doesn't prove
        // an empty element; the flag has to be checked as well.
        EXPECT_EQ(a->EndTagLength() == 0 && !(a->nFlags & XML_EL_UNENDED), c.empty) << U8(c.text);
        EXPECT_EQ(U8(doc.GetAttribute(c.attribute)), U8(c.value)) << U8(c.text);
    }
}

TEST(XmlDocument, AttributeWithoutValueReadsAsItsName)
{
    CXmlDocument doc;
    doc.SetText(u"<input checked name=\"n\">");
    ASSERT_TRUE(doc.FindElement(u"input"));
    EXPECT_EQ(U8(doc.GetAttribute(u"checked")), "checked");
    EXPECT_EQ(U8(doc.GetAttribute(u"name")), "n");
    EXPECT_EQ(U8(doc.GetAttribute(u"missing")), "");
    // Setting it writes the value after the name instead of losing the name.
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), u"checked", u"yes"));
    EXPECT_EQ(U8(doc.GetText()), "<input checked=\"yes\" name=\"n\">");
}

TEST(XmlDocument, FindElementWalksMatchingSiblings)
{
    CXmlDocument doc;
    doc.SetText(u"<a/><b i=\"1\"/><a/><b i=\"2\"><b i=\"inner\"/></b>");
    // With no current position the search begins at the first top-level element. Each later call
    // goes on after the current one.
    ASSERT_TRUE(doc.FindElement(u"b"));
    EXPECT_EQ(U8(doc.GetAttribute(u"i")), "1");
    ASSERT_TRUE(doc.FindElement(u"b[2]")); // predicates are checked but the next sibling is taken
    EXPECT_EQ(U8(doc.GetAttribute(u"i")), "2");
    EXPECT_FALSE(doc.FindElement(u"b"));        // the inner b is a child, not a sibling
    EXPECT_EQ(U8(doc.GetAttribute(u"i")), "2"); // a failed find leaves the position

    CXmlDocument other;
    other.SetText(u"<a/><b/>");
    // Refused are paths with a leading slash, a bracket that isn't closed, a slash with no step
    // after it, and a space within the name.
    for (const std::u16string_view path : {u"/b", u"//b", u"b[1", u"b/", u"/", u"//", u"b x"})
        EXPECT_FALSE(other.FindElement(path)) << U8(std::u16string(path));
    // Succeeds although <b/> has neither an x attribute nor a child c: only the first step selects
    // an element, and the rest has to be valid syntax. It also shows that the refused paths above
    // left the position before b.
    EXPECT_TRUE(other.FindElement(u"b[@x='1']/c/@d"));
}

TEST(XmlDocument, NamesCompareWithoutCaseOnlyWhenAsked)
{
    CXmlDocument doc;
    doc.SetText(u"<Entry KEY=\"v\">t</ENTRY>");
    EXPECT_FALSE(doc.FindElement(u"entry"));
    // When case counts, </ENTRY> doesn't match <Entry> and is reported as a lone end tag. Only the
    // first 13 characters are compared, the length of "<lone_end_tag".
    EXPECT_EQ(doc.GetResult().substr(0, 13), u"<lone_end_tag");

    // Must come before SetText, because start and end tags are paired while parsing. The same
    // option then governs the element and attribute lookups.
    doc.SetOptions(XML_OPT_IGNORE_CASE);
    EXPECT_TRUE(doc.SetText(u"<Entry KEY=\"v\">t</ENTRY>"));
    ASSERT_TRUE(doc.FindElement(u"entry"));
    EXPECT_EQ(U8(doc.GetAttribute(u"key")), "v");

    // Case folding stops at the first shared character above U+007F.
    EXPECT_EQ(CompareXmlNames(u"ab\u00e9c", u"AB\u00e9c", 4, true), 0);
    // Here the shared character comes first, so c and C after it are compared exactly and differ.
    // In the check above, the letters that differ in case all stand before it.
    EXPECT_NE(CompareXmlNames(u"\u00e9c", u"\u00e9C", 2, true), 0);
}

TEST(XmlDocument, IndexEntryIsBuiltInAnEmptyDocument)
{
    CXmlDocument doc;
    doc.SetText();
    ASSERT_TRUE(doc.AddElement(u"DestPath", u"/scans/A&B.DAT", 0));
    // Positions are record numbers, not text offsets, so e stays valid while the attributes below
    // lengthen the text.
    const int32_t e = doc.GetCurrentPos();
    EXPECT_EQ(U8(doc.GetText()), "<DestPath>/scans/A&amp;B.DAT</DestPath>\r\n");
    ASSERT_TRUE(doc.SetAttribute(e, u"DestFile", u"B.DAT"));
    // In attribute values both kinds of quote are escaped, so the value can't end its own quoting
    // early.
    ASSERT_TRUE(doc.SetAttribute(e, u"PSTName", u"O'Brien \"mail\""));
    ASSERT_TRUE(doc.SetAttribute(e, u"PSTPath", u"<x>"));
    ASSERT_TRUE(doc.SetAttribute(e, u"ScanTime", u"t"));
    EXPECT_EQ(U8(doc.GetText()), "<DestPath DestFile=\"B.DAT\" PSTName=\"O&apos;Brien &quot;mail&quot;\" "
                                 "PSTPath=\"&lt;x&gt;\" ScanTime=\"t\">/scans/A&amp;B.DAT</DestPath>\r\n");
    // The line break after the element belongs to the document, not to the element, hence the 2
    // characters less. The record's length has to grow with each attribute inserted into the start
    // tag.
    EXPECT_EQ(doc.GetRecord(e)->nLength, static_cast<int32_t>(doc.GetText().size()) - 2);

    // Read back through a fresh document: quotes and the ampersand survive.
    CXmlDocument back;
    back.SetText(doc.GetText());
    ASSERT_TRUE(back.FindElement(u"DestPath"));
    EXPECT_EQ(U8(back.GetAttribute(u"PSTName")), "O'Brien \"mail\"");
    EXPECT_EQ(U8(back.GetAttribute(u"PSTPath")), "<x>");
    EXPECT_EQ(U8(back.GetElementText(back.GetCurrentPos())), "/scans/A&B.DAT");

    // Replacing a value keeps the others in place.
    ASSERT_TRUE(back.SetAttribute(back.GetCurrentPos(), u"ScanTime", u"later"));
    EXPECT_EQ(U8(back.GetAttribute(u"ScanTime")), "later");
    EXPECT_EQ(U8(back.GetElementText(back.GetCurrentPos())), "/scans/A&B.DAT");
}

TEST(XmlDocument, AddElementPlacesSiblingsAndChildren)
{
    CXmlDocument doc;
    doc.SetText(u"<r><a/></r>");
    ASSERT_TRUE(doc.FindElement(u"r"));
    const int32_t r = doc.GetCurrentPos();
    // Children of r: after a (the child position is 0: at the end), then before the first.
    ASSERT_TRUE(doc.AddElement(u"z", u"1", XML_ADD_CHILD));
    EXPECT_EQ(doc.GetChildPos(), Find(doc, u"z"));
    // The child position is still z from the previous call, so "before" means before z, and y
    // lands between a and z rather than in front of a.
    ASSERT_TRUE(doc.AddElement(u"y", u"", XML_ADD_CHILD | XML_ADD_BEFORE));
    EXPECT_EQ(ChildNames(doc, r), "a,y,z");
    // Each added element brings its own line break after it. None is put before z, because r
    // already had a child.
    EXPECT_EQ(U8(doc.GetText()), "<r><a/><y/>\r\n<z>1</z>\r\n</r>");
    ExpectLinksConsistent(doc);

    // An empty element that gets a child is expanded around it, and an unended one gets its end tag.
    const struct {
        std::u16string text;
        std::string expected;
    } expansions[] = {
        {u"<a/><z/>", "<a>\r\n<in>v</in>\r\n</a><z/>"},
        {u"<a /><z/>", "<a >\r\n<in>v</in>\r\n</a><z/>"},
        {u"<a><z/>", "<a>\r\n<in>v</in>\r\n</a><z/>"},
    };
    for (const auto& c : expansions) {
        CXmlDocument ex;
        ex.SetText(c.text);
        ASSERT_TRUE(ex.FindElement(u"a"));
        const int32_t a = ex.GetCurrentPos();
        ASSERT_TRUE(ex.AddElement(u"in", u"v", XML_ADD_CHILD));
        EXPECT_EQ(U8(ex.GetText()), c.expected);
        const XmlElementRecord* rec = ex.GetRecord(a);
        EXPECT_EQ(rec->EndTagLength(), 4u);
        EXPECT_FALSE(rec->nFlags & XML_EL_UNENDED);
        // The element starts at 0, so the end of its end tag is also its length. For "<a/><z/>"
        // the end tag is found at 17, which gives 21.
        EXPECT_EQ(rec->nLength, static_cast<int32_t>(c.expected.find("</a>") + 4));
        const XmlElementRecord* z = ex.GetRecord(Find(ex, u"z"));
        // The following sibling has to shift by exactly the inserted length: in the first case z
        // moves from 4 to 21. In the third case z had first been moved out of the unended a, so
        // the new end tag goes in front of it.
        EXPECT_EQ(z->nStart, static_cast<int32_t>(c.expected.find("<z/>")));
        EXPECT_EQ(U8(ex.GetElementText(Find(ex, u"in"))), "v");
        EXPECT_EQ(ex.GetRecord(0)->nLength, static_cast<int32_t>(c.expected.size()));
        ExpectLinksConsistent(ex);
    }

    // Refusals.
    EXPECT_FALSE(doc.AddElement(u"x", u"v", XML_ADD_NO_END_TAG));
    CXmlDocument empty;
    empty.SetText();
    // A child needs a current element to go into, and an empty document has none. Adding without
    // the child flag works there, as the index entry test shows.
    EXPECT_FALSE(empty.AddElement(u"x", u"", XML_ADD_CHILD));
}

TEST(XmlDocument, EmptyParentGetsLineBreakBeforeFirstChild)
{
    CXmlDocument doc;
    doc.SetText(u"<r></r>");
    ASSERT_TRUE(doc.FindElement(u"r"));
    ASSERT_TRUE(doc.AddElement(u"c", u"", XML_ADD_CHILD));
    EXPECT_EQ(U8(doc.GetText()), "<r>\r\n<c/>\r\n</r>");
    // The first child already ended with a line break, so d gets none in front. The flag only
    // changes how the empty element is written: "<d />" instead of "<d/>".
    ASSERT_TRUE(doc.AddElement(u"d", u"", XML_ADD_CHILD | XML_ADD_SPACED_EMPTY));
    EXPECT_EQ(U8(doc.GetText()), "<r>\r\n<c/>\r\n<d />\r\n</r>");
}

TEST(XmlDocument, CDataValuesAndElementText)
{
    CXmlDocument doc;
    doc.SetText();
    ASSERT_TRUE(doc.AddElement(u"v", u"a]]>b", XML_ADD_CDATA | XML_ADD_NO_BREAKS));
    // "]]>" would end the section early, so it is divided over two sections: the first ends with
    // "]]" and the second begins with ">". Reading the element joins them again.
    EXPECT_EQ(U8(doc.GetText()), "<v><![CDATA[a]]]]><![CDATA[>b]]></v>");
    EXPECT_EQ(U8(doc.GetElementText(doc.GetCurrentPos())), "a]]>b");

    CXmlDocument mixed;
    mixed.SetText(u"<t>x &amp; <!-- no --><![CDATA[<y>]]> z<?pi?></t>");
    ASSERT_TRUE(mixed.FindElement(u"t"));
    // References are decoded outside CDATA only, so <y> comes through literally. Comments and
    // processing instructions add nothing, and the spaces around them stay.
    EXPECT_EQ(U8(mixed.GetElementText(mixed.GetCurrentPos())), "x & <y> z");
}

TEST(XmlText, EscapingAndUnescaping)
{
    EXPECT_EQ(U8(EscapeXmlText(u"a&b<c>\"'", 0)), "a&amp;b&lt;c&gt;\"'");
    EXPECT_EQ(U8(EscapeXmlText(u"a&b<c>\"'", XML_ADD_QUOTES)), "a&amp;b&lt;c&gt;&quot;&apos;");
    // With this flag a complete reference is kept as it stands, while an ampersand that starts
    // none, as in "&x y", is still escaped.
    EXPECT_EQ(U8(EscapeXmlText(u"&amp; &x y", XML_ADD_KEEP_REFS)), "&amp; &amp;x y");

    // Whatever can't be decoded stays unchanged: unknown names, a missing semicolon, code point 0
    // and values above 10FFFF. Letter case tells &eacute; from &Eacute;, yet &AMP; is accepted.
    // Code point 128512 (1F600) needs two UTF-16 units.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"&eacute;&Eacute;", u"\u00e9\u00c9"}, {u"&#65;&#x41;&#X41;", u"AAA"},           {u"&AMP;", u"&"},
        {u"&unknown; &amp", u"&unknown; &amp"}, {u"&#0; &#x110000;", u"&#0; &#x110000;"}, {u"&#128512;", u"\U0001F600"},
        {u"&apos;&quot;&lt;&gt;", u"'\"<>"},    {u"&verylongname;", u"&verylongname;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(UnescapeXmlText(c.in, 0)), U8(c.out)) << U8(c.in);
    EXPECT_EQ(U8(UnescapeXmlText(u"  a \t\r\n b  ", XML_OPT_TRIM)), "a \t\r\n b");
    // Collapsing turns each inner run of white space into one space and also trims the ends;
    // trimming alone leaves the inner run as it was.
    EXPECT_EQ(U8(UnescapeXmlText(u"  a \t\r\n b  ", XML_OPT_COLLAPSE)), "a b");
}

TEST(XmlText, ValueWithEveryEscapedCharacterRoundTrips)
{
    // The value contains a literal "&amp;". Its ampersand must be escaped again on writing, or it
    // would come back as a bare "&".
    const std::u16string value = u"<&>\"' \u00fc\u4e2d &amp;";
    CXmlDocument doc;
    doc.SetText();
    ASSERT_TRUE(doc.AddElement(u"e", value, 0));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), u"v", value));
    CXmlDocument back;
    back.SetText(doc.GetText());
    ASSERT_TRUE(back.FindElement(u"e"));
    EXPECT_EQ(back.GetAttribute(u"v"), value);
    EXPECT_EQ(back.GetElementText(back.GetCurrentPos()), value);
}

TEST(XmlDocument, ManyElementsSpanSeveralPages)
{
    std::u16string text = u"<r>";
    constexpr int kElements = 70000; // more than one page of records
    for (int i = 0; i < kElements; ++i)
        text += u"<i/>";
    text += u"</r>";
    CXmlDocument doc;
    EXPECT_TRUE(doc.SetText(text));
    // The two extra records are the document (0) and r (1), so the i elements take positions 2 to
    // 70001.
    EXPECT_EQ(doc.GetRecordCount(), kElements + 2);
    const XmlElementRecord* last = doc.GetRecord(kElements + 1);
    ASSERT_NE(last, nullptr);
    // The 3 characters of <r> come first, then 4 for each earlier <i/>, so the last one starts at
    // 279999.
    EXPECT_EQ(last->nStart, 3 + 4 * (kElements - 1));
    EXPECT_EQ(doc.GetRecord(doc.GetRecord(1)->nFirstChild)->nPrev, kElements + 1);
}

TEST(XmlDocument, DamagedTextNeverBreaksTheTable)
{
    // Random markup fragments: every record stays inside the text, links stay consistent, and every
    // read and edit on every element completes.
    const std::u16string pieces[] = {u"<a>",       u"</a>", u"<b x='1'>", u"</b>",  u"<c/>",      u"<!--", u"-->",
                                     u"<![CDATA[", u"]]>",  u"<?p",       u"?>",    u"<!DOCTYPE", u">",    u"<",
                                     u"&amp;",     u"\"",   u"'",         u"=",     u"/",         u"text", u" ",
                                     u"<d y=z/>",  u"</>",  u"<1>",       u"\u00e9"};
    // The fixed seed makes every run build the same texts, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        const int count = 1 + static_cast<int>(seed % 40);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of this kind of generator repeat after
            // a short cycle.
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        CXmlDocument doc;
        doc.SetText(text);
        ExpectLinksConsistent(doc);
        for (int32_t r = 1; r < doc.GetRecordCount(); ++r) {
            const XmlElementRecord* e = doc.GetRecord(r);
            ASSERT_GE(e->nStart, 0);
            // The sum is formed in size_t so that a damaged start or length can't overflow int32_t
            // and slip past the check.
            ASSERT_LE(static_cast<size_t>(e->nStart) + static_cast<size_t>(e->nLength), text.size()) << U8(text);
            doc.GetElementText(r);
        }
        // An empty name matches any element, so this visits the top-level elements in turn. The
        // loop ends only because SetAttribute leaves the current position where it is.
        while (doc.FindElement(u"")) {
            doc.GetAttribute(u"x");
            ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentPos(), u"n", u"v\"'"));
            EXPECT_EQ(U8(doc.GetAttribute(u"n")), "v\"'") << U8(doc.GetText());
        }
        ExpectLinksConsistent(doc);
        // Every edit has to adjust the document record's length as well, so it must still equal
        // the text size after all of them.
        EXPECT_EQ(doc.GetRecord(0)->nLength, static_cast<int32_t>(doc.GetText().size()));
    }
}

} // namespace
