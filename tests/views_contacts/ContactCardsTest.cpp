// The texts of a contact card: the name cut by layout, the card lines cut at 27 characters and
// closed up, all on whole characters (a surrogate pair is never split).
#include "ContactCards.h"

namespace {

// Checks the header and the text that contacts::CardTextsOf makes from a record, compared as whole
// strings with their line breaks and leading blanks. Record supplies a layout and a name, and the
// tests add detail lines where they need them. kScript runs through the cases because it is one
// character in two UTF-16 units, so a count or cut made by units gives a different result from one
// made by characters.
const QString kScript = QString::fromUcs4(U"\U0001D49C"); // one character, two UTF-16 units

CString Name(const QString& text)
{
    return CString(text);
}

ContactsDetailsData Record(int64_t layout, const QString& name)
{
    ContactsDetailsData record;
    record.nLayout = layout;
    record.strDisplayName = Name(name);
    return record;
}

TEST(ContactCardsTest, HeaderNamesAreWholeAndPlacedByLayout)
{
    struct Case {
        const char* name;
        int64_t layout;
        QString displayName;
        QString shown;
    };
    const Case cases[] = {
        {"contact of 7", 0, "Anna Li", "Anna Li"},
        {"contact of 8", 0, "Ann Berg", "Ann Berg"},
        {"contact of 9", 0, "Anna Berg", "Anna Berg"},
        {"contact of 10", 0, "Annie Berg", "Annie Berg"},
        {"contact of 11", 0, "Annika Berg", "Annika Berg"},
        {"contact of 10 characters in 11 units", 0, "Annika " + kScript + "rg", "Annika " + kScript + "rg"},
        {"contact with a pair", 0, "Annika " + kScript + kScript + "erg", "Annika " + kScript + kScript + "erg"},
        {"empty contact", 0, "", ""},
        {"list of 7", 1, "Finance", "Finance"},
        {"list of 8", 1, "Projects", "Projects"},
        {"list of 9", 1, "Marketing", "Marketing"},
        {"list with pairs", 1, "Team " + kScript + kScript + kScript, "Team " + kScript + kScript + kScript},
        {"any layout but 0 is a list", 7, "Marketing", "Marketing"},
    };
    for (const Case& c : cases) {
        const contacts::CardTexts card = contacts::CardTextsOf(Record(c.layout, c.displayName));
        // The indent depends on the layout alone: 8 blanks for layout 0 and 11 for the others
        // tested, so layout 7 gives the same header as layout 1.
        const QString blanks(c.layout ? 11 : 8, u' ');
        EXPECT_EQ(card.header.q(), "\n" + blanks + c.shown) << c.name;
        EXPECT_TRUE(card.text.IsEmpty()) << c.name;
    }
}

TEST(ContactCardsTest, LinesCutAt27CharactersAndClosedUp)
{
    // The cut leaves 27 characters and adds two dots, so a line of 28 characters comes out as 29.
    // A line of exactly 27 gets no dots, even when a pair makes it 28 units long.
    const QString of27 = QStringLiteral("Email : ann@example.com xyz"); // 27 characters
    ASSERT_EQ(of27.size(), 27);
    struct Case {
        const char* name;
        QString line;
        QString shown;
    };
    const Case cases[] = {
        {"27 characters whole", of27, of27},
        {"28 characters cut", of27 + "!", of27 + ".."},
        {"pair as the 27th character", of27.left(26) + kScript + "!", of27.left(26) + kScript + ".."},
        {"27 characters in 28 units", of27.left(26) + kScript, of27.left(26) + kScript},
    };
    for (const Case& c : cases) {
        ContactsDetailsData contact = Record(0, "Ann");
        contact.AddDetailLine(CString(c.line));
        EXPECT_EQ(contacts::CardTextsOf(contact).text.q(), QString(12, u' ') + c.shown + "\n") << c.name;
        // The same line goes through a list card as well: its indent is 23 blanks instead of 12,
        // and the cut must not depend on the indent.
        ContactsDetailsData list = Record(1, "Team");
        list.AddDetailLine(CString(c.line));
        EXPECT_EQ(contacts::CardTextsOf(list).text.q(), QString(23, u' ') + c.shown + "\n") << c.name;
    }
}

TEST(ContactCardsTest, OnlyTheLinesThatAreSetShowAndComeFirst)
{
    // Entries 0, 1 and 3 stay empty. They must leave no blank lines, so the entries at 2 and 4
    // become the first and second lines of the text.
    ContactsDetailsData record = Record(0, "Helen Carter");
    record.arrDetails[2] = CString(u"Company : Brightline Ltd");
    record.arrDetails[4] = CString(u"Business : +44 20 7946 0321");
    const QString blanks(12, u' ');
    EXPECT_EQ(contacts::CardTextsOf(record).text.q(),
              blanks + "Company : Brightline Ltd\n" + blanks + "Business : +44 20 7946 0321\n");
}

TEST(ContactCardsTest, CharacterCountsAndCuts)
{
    EXPECT_EQ(contacts::CharacterCount(CString("a" + kScript + "b")), 3);
    // A lone high surrogate counts as one character and is kept as it is.
    const QString lone = QStringLiteral("ab") + QChar(0xD835);
    EXPECT_EQ(contacts::CharacterCount(CString(lone)), 3);
    EXPECT_EQ(contacts::FirstCharacters(CString(lone), 3).q(), lone);
    EXPECT_EQ(contacts::FirstCharacters(CString("x" + kScript), 1).q(), QStringLiteral("x"));
    // Two characters are three units here; a cut by units would end in half a pair.
    EXPECT_EQ(contacts::FirstCharacters(CString("x" + kScript), 2).q(), "x" + kScript);
    EXPECT_EQ(contacts::FirstCharacters(CString("abc"), 0).q(), QString());
}

} // namespace
