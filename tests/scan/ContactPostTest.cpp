// The post routines of contacts and distribution lists: the summary and card lines of every contact
// field (table), the line order and extra lines of ANSI files, the card title of each variant, when
// an item is posted, the member lines of lists (a damaged member list included), and loads of real
// mailboxes compared with pffexport.
#include <algorithm>
#include <fstream>

#include "ItemOutputs.h"
#include "LoadSupport.h"
#include "PropertyParser.h"
#include "TextSupport.h"

using namespace loadtest;

namespace {

// What the frame had staged when WM_POST_OTHER_ITEM arrived.
struct Card {
    // The kind, layout and texts are filled by the fixture's handler from the frame's stage at the
    // moment of the message.
    int32_t kind = 0;
    // The tests expect 0 for contacts, and for lists 1 when the item has a message part and 0 when
    // it has none.
    int64_t layout = 0;
    std::u16string title, summary, noteBody;
    std::vector<std::u16string> lines; // the taken card slots, in slot order
    // Stays 0, and the text below stays empty, unless RecordNodes has wrapped the window's
    // handler.
    uint64_t nid = 0;                   // real mailboxes: the node posted
    std::string recovered;              // real mailboxes: the WM_ITEM_RECOVERED line
};

std::u16string U16(const CString& s)
{
    return s.ToUtf16();
}

std::vector<std::u16string> TakenSlots(const ContactsDetailsData& data)
{
    // Empty slots are skipped, so the result gives the order of the lines but not the slot
    // numbers. A slot with a label and an empty value counts as taken, because the label is part
    // of its text.
    std::vector<std::u16string> out;
    for (const CString& slot : data.arrDetails)
        if (!slot.IsEmpty())
            out.push_back(U16(slot));
    return out;
}

// One row of the contact lines: the field, its summary label and its card label ("" for none).
struct Row {
    // Counts from 1 and serves the trace output; code that picks rows by array index is one lower.
    int row;
    // A pointer to member, so one loop can fill any of the contact's fields from the table.
    Text ContactPart::*field;
    // The label is compared letter by letter, including the leading space that card labels do not
    // have.
    const char16_t* summary;
    // Some of these differ from the summary label in their spacing before or after the name, such
    // as two spaces before the colon or none. The differences are part of the expected output, so
    // do not even them out.
    const char16_t* card;
};

// In the order of Unicode files.
const Row kRows[] = {
    {1, &ContactPart::fileUnder, u" Fullname : ", u"Fullname : "},
    {2, &ContactPart::email1DisplayName, u" Display As1 : ", u"Display As1 : "},
    {3, &ContactPart::email1Address, u" Address1 : ", u"Address1 : "},
    {4, &ContactPart::email2Address, u" Address2 : ", u"Address2 : "},
    {5, &ContactPart::email3Address, u" Address3 : ", u"Address3 : "},
    {6, &ContactPart::companyName, u" Company Name : ", u"Company Name : "},
    {7, &ContactPart::account, u" Account Name : ", u"Account Name : "},
    {8, &ContactPart::assistant, u" Assistant's Name : ", u"Assistant's Name : "},
    {9, &ContactPart::assistantTelephoneNumber, u" Assistant Phone : ", u"Assistant Phone : "},
    {10, &ContactPart::billing, u" Billing Information : ", u"Billing Information : "},
    {11, &ContactPart::workAddress, u" Business Address : ", u"Business Address : "},
    {12, &ContactPart::workAddressCity, u" Business Address City : ", u"Business Address City : "},
    {13, &ContactPart::country, u" Business Country : ", u"Business Country : "},
    {14, &ContactPart::businessFaxNumber, u" Business Fax : ", u"Business Fax : "},
    {15, &ContactPart::primaryFaxNumber, u" Primary Fax : ", u"Primary Fax : "},
    {16, &ContactPart::businessHomePage, u" Business Home Page : ", u"Business Home Page : "},
    {17, &ContactPart::businessTelephoneNumber, u" Business Phone : ", u"Business Phone : "},
    {18, &ContactPart::business2TelephoneNumber, u" Business Phone2 : ", u"Business Phone2 : "},
    {19, &ContactPart::postOfficeBox, u" Business Address PO Box : ", u"Business Address PO Box : "},
    {20, &ContactPart::postalCode, u" Business Address Postal Code : ", u"Business Address Postal Code : "},
    {21, &ContactPart::stateOrProvince, u" Business Address State : ", u"Business Address State : "},
    {22, &ContactPart::streetAddress, u" Business Address Street : ", u"Business Address Street : "},
    {23, &ContactPart::carTelephoneNumber, u" Car Phone : ", u""},
    {24, &ContactPart::companyMainTelephoneNumber, u"", u"Company Main Phone : "},
    {25, &ContactPart::computerNetworkName, u" Computer Network Name : ", u"Computer Network Name : "},
    {26, &ContactPart::customerId, u" Customer ID : ", u"Customer ID  : "},
    {27, &ContactPart::ttyTddTelephoneNumber, u" TTY/TDD Phone : ", u"TTY/TDD Phone  : "},
    {28, &ContactPart::postalAddress, u" Postal Address : ", u"Postal Address : "},
    {29, &ContactPart::departmentName, u" Department : ", u"Department : "},
    {30, &ContactPart::ftpSite, u" FTP Site : ", u"FTP Site : "},
    {31, &ContactPart::governmentIdNumber, u" Government ID : ", u"Government ID : "},
    {32, &ContactPart::hobbies, u" Hobbies : ", u"Hobbies : "},
    {33, &ContactPart::homeAddress, u" Home Address : ", u"Home Address : "},
    {34, &ContactPart::homeAddressCity, u" Home Address City : ", u"Home Address City : "},
    {35, &ContactPart::homeAddressCountry, u" Home Address Country : ", u"Home Address Country : "},
    {36, &ContactPart::homeFaxNumber, u" Home Fax : ", u"Home Fax : "},
    {37, &ContactPart::homeTelephoneNumber, u" Home Phone : ", u"Home Phone : "},
    {38, &ContactPart::home2TelephoneNumber, u" Home Phone 2 : ", u"Home Phone 2 : "},
    {39, &ContactPart::homeAddressPostOfficeBox, u" Home Address PO Box : ", u"Home Address PO Box : "},
    {40, &ContactPart::homeAddressPostalCode, u" Home Address Postal Code : ", u"Home Address Postal Code  : "},
    {41, &ContactPart::homeAddressStateOrProvince, u" Home Address State : ", u"Home Address State : "},
    {42, &ContactPart::homeAddressStreet, u" Home Address Street : ", u"Home Address Street : "},
    {43, &ContactPart::instantMessagingAddress, u" IM Address : ", u"IM Address  : "},
    {44, &ContactPart::text80A1, u" Doc Company Name : ", u"Doc Company Name : "},
    {45, &ContactPart::callbackTelephoneNumber, u" Callback : ", u"Callback : "},
    {46, &ContactPart::initials, u" Initials : ", u"Initials: "},
    {47, &ContactPart::isdnNumber, u" ISDN : ", u"ISDN : "},
    {48, &ContactPart::title, u" Job Title : ", u"Job Title: "},
    {49, &ContactPart::language, u" Language : ", u"Language: "},
    {50, &ContactPart::location, u" Location : ", u"Location : "},
    {51, &ContactPart::managerName, u" Manager's Name : ", u"Manager's Name : "},
    {52, &ContactPart::mileage, u" Mileage : ", u"Mileage : "},
    {53, &ContactPart::mobileTelephoneNumber, u" Mobile Phone : ", u"Mobile Phone : "},
    {54, &ContactPart::officeLocation, u" Office Location : ", u"Office Location : "},
    {55, &ContactPart::organizationalIdNumber, u" Organizational ID Number : ", u"Organizational ID Number : "},
    {56, &ContactPart::otherAddress, u" Other Address : ", u"Other Address : "},
    {57, &ContactPart::otherAddressCity, u" Other Address City : ", u"Other Address City : "},
    {58, &ContactPart::otherAddressCountry, u" Other Address Country : ", u"Other Address Country : "},
    {59, &ContactPart::otherTelephoneNumber, u" Other Phone : ", u"Other Phone : "},
    {60, &ContactPart::otherAddressPostOfficeBox, u" Other Address PO Box : ", u"Other Address PO Box : "},
    {61, &ContactPart::otherAddressPostalCode, u" Other Address Postal Code : ", u"Other Address Postal Code : "},
    {62, &ContactPart::otherAddressStateOrProvince, u" Other Address State : ", u"Other Address State : "},
    {63, &ContactPart::otherAddressStreet, u" Other Address Street : ", u"Other Address Street : "},
    {64, &ContactPart::pagerTelephoneNumber, u" Pager : ", u"Pager : "},
    {65, &ContactPart::personalHomePage, u" Personal Home Page : ", u"Personal Home Page : "},
    {66, &ContactPart::primaryTelephoneNumber, u" Primary Phone : ", u"Primary Phone : "},
    {67, &ContactPart::profession, u" Profession : ", u"Profession : "},
    {68, &ContactPart::radioTelephoneNumber, u" Radio Phone : ", u"Radio Phone : "},
    {69, &ContactPart::preferredByName, u" Referred By : ", u"Referred By : "},
    {70, &ContactPart::flagRequest, u" Reminder Topic : ", u"Reminder Topic : "},
    {71, &ContactPart::spouseName, u" Spouse/Partner : ", u"Spouse/Partner : "},
    {72, &ContactPart::telexNumber, u" Telex : ", u"Telex : "},
    {73, &ContactPart::freeBusyLocation, u" Internet Free/Busy Address : ", u"Internet Free/Busy Address : "},
    {74, &ContactPart::email2DisplayName, u" E-mail2 Display As : ", u"E-mail2 Display As : "},
    {75, &ContactPart::email3DisplayName, u" E-mail3 Display As : ", u"E-mail3 Display As : "},
    {76, &ContactPart::workAddressCountry, u" Contact Company : ", u"Contact Company : "},
};

// Fixture that posts contacts directly through the four engine variants and keeps a Card for every
// WM_POST_OTHER_ITEM. An item that is not posted leaves no card, which several tests rely on.
// Clear() empties the recorded lines and cards between posts; the frame's stage and counters carry
// on.
class ContactPostTest : public rawscan::RawScanTest {
protected:
    void SetUp() override
    {
        RawScanTest::SetUp();
        // Engines() hands out base pointers, so the common settings can be made in one loop. The
        // nodes follow separately, because the normal and the Advance engines use different node
        // types.
        for (EngineState* e : Engines()) {
            e->m_pSession = &frame;
            e->m_hNotifyWnd = &window;
        }
        normal.m_pNodeBeingRead = &node;
        ansi.m_pNodeBeingRead = &node;
        advance.m_pNodeBeingRead = &advanceNode;
        advanceAnsi.m_pNodeBeingRead = &advanceNode;
        window.onMessage = [this](UINT message) {
            // The window reports other messages as well; the stage is read at this one, where the
            // item is handed over.
            if (message != WM_POST_OTHER_ITEM)
                return;
            const ContactsDetailsData& s = frame.m_stageContact;
            // Copied field by field, since the next post writes into the same stage. The node and
            // the recovered line are left empty here and added by RecordNodes where a test needs
            // them.
            cards.push_back({frame.m_nCurrentItemKind, s.nLayout, U16(s.strDisplayName), U16(s.strSummary),
                             U16(frame.m_strStageNoteBody), TakenSlots(s), 0, {}});
        };
    }

    // Pointers to the fixture's own engines, in a fixed order. Tests compare them with &normal and
    // the like to find the concrete type again.
    std::vector<EngineState*> Engines() { return {&normal, &ansi, &advance, &advanceAnsi}; }

    // Leaves m_nContactCount alone, which is why tests read the count before a post and compare
    // the difference.
    void Clear()
    {
        window.lines.clear();
        cards.clear();
    }

    // Creates the contact part but no message part, so a post of it is recorded with the subject
    // "null" until SetSubject is called.
    static std::unique_ptr<FoundItem> Contact()
    {
        auto item = FoundItem::Create();
        item->kind = ITEM_KIND_CONTACT;
        item->EnsureContactPart();
        return item;
    }

    static void SetSubject(FoundItem& item, const std::string& subject)
    {
        item.EnsureMessageCore().subject = SubjectRecord{0, 0, testsupport::ToU16(subject)};
    }

    RecordingWnd window{frame};
    std::vector<Card> cards;
    // All engines belong to the fixture and keep their state between posts, so a test that changes
    // a flag for one post has to set it back.
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    ScanEngineAnsi ansi{&ItemOutputs::Instance()};
    AdvanceScanEngineUnicode advance{&ItemOutputs::Instance()};
    AdvanceScanEngineAnsi advanceAnsi{&ItemOutputs::Instance()};
    NodeEntry node;
    AdvanceNodeEntry advanceNode;
};

// --- Contacts

// Each field alone gives its summary line and its card line; the car phone has no card line and the
// company main phone no summary line, so a contact holding only that is not posted.
TEST_F(ContactPostTest, EachFieldGivesItsSummaryAndCardLine)
{
    // Guards the table itself: a row lost or added by accident would otherwise just shrink or
    // stretch the loop.
    ASSERT_EQ(std::size(kRows), 76u);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.row);
        auto item = Contact();
        // One field at a time, with letters outside ASCII and outside Latin scripts, so a lossy
        // conversion on the way to the summary or the card would show.
        item->contactPart.get()->*r.field = u"Ünïcode 値";
        const std::u16string value = u"Ünïcode 値";
        Clear();
        // Read anew for every row, as the counter runs on through the loop.
        const int32_t before = frame.m_nContactCount;
        normal.PostContactItem(item.get());
        const std::u16string card = *r.card ? r.card + value : u"";
        // Read from the frame and not from cards, because the stage is filled even if nothing is
        // sent: the company main phone leaves its line in slot 0 although the contact is not
        // posted. For the car phone the slot must be empty again, although the row before it had
        // filled it.
        EXPECT_EQ(U16(frame.m_stageContact.arrDetails[0]), card);
        if (!*r.summary) {
            EXPECT_TRUE(window.lines.empty());
            EXPECT_EQ(frame.m_nContactCount, before);
            continue;
        }
        // The three messages of a load, in order: the item with its attachment count and subject,
        // its Lost&Found flag, and the count.
        EXPECT_EQ(window.lines, (std::vector<std::string>{"recovered 0 null", "other lf=0", "count"}));
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].summary, r.summary + value + u"\r\n");
        // The frame keeps the summary in a second place, its staged note body, and the two must
        // agree.
        EXPECT_EQ(cards[0].noteBody, cards[0].summary);
        EXPECT_EQ(cards[0].kind, ITEM_KIND_CONTACT);
        EXPECT_EQ(cards[0].layout, 0);
        EXPECT_EQ(frame.m_nContactCount, before + 1);
    }
}

// Every field and a subject: one summary line each in table order, the subject last; the card holds
// the first seven card lines, the car phone taking none.
TEST_F(ContactPostTest, AllFieldsKeepTableOrderAndTheFirstSevenCardLines)
{
    auto item = Contact();
    for (const Row& r : kRows)
        item->contactPart.get()->*r.field = u"v";
    SetSubject(*item, "Subject text");
    Clear();
    normal.PostContactItem(item.get());
    ASSERT_EQ(cards.size(), 1u);
    // Built from the same table the contact was filled from. Of the 76 rows one has no summary
    // label, so with the subject the text has 76 lines.
    std::u16string summary;
    for (const Row& r : kRows)
        if (*r.summary)
            summary += r.summary + std::u16string(u"v\r\n");
    summary += u" Subject : Subject text\r\n";
    EXPECT_EQ(cards[0].summary, summary);
    // Rows 1 to 7 all have a card label, so the seven slots are used up long before the car phone
    // and the company main phone in rows 23 and 24.
    std::vector<std::u16string> firstSeven;
    for (size_t i = 0; i < 7; ++i)
        firstSeven.push_back(kRows[i].card + std::u16string(u"v"));
    EXPECT_EQ(cards[0].lines, firstSeven);
    EXPECT_EQ(window.lines[0], "recovered 0 Subject text");
}

// Present but empty values still give their lines, with nothing after the label; ten fields and a
// subject give eleven lines and seven card lines, the subject's card line dropped.
TEST_F(ContactPostTest, EmptyValuesAndTheSevenSlotLimit)
{
    auto item = Contact();
    // An empty string is a value that is present; a field without any value would give no line.
    item->contactPart->fileUnder = u"";
    Clear();
    normal.PostContactItem(item.get());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].summary, u" Fullname : \r\n");
    EXPECT_EQ(cards[0].lines, std::vector<std::u16string>{u"Fullname : "});

    auto ten = Contact();
    // Zero-based positions, so 9 stands for row 10. Positions 22 and 23 are avoided because those
    // rows lack one of the two lines.
    const std::vector<size_t> picks{0, 5, 9, 16, 26, 30, 40, 50, 60, 70}; // ten rows with both lines
    // Every value carries its own position, so a text that landed under the wrong label would be
    // noticed.
    for (size_t i : picks)
        ten->contactPart.get()->*kRows[i].field = testsupport::ToU16("x" + std::to_string(i));
    SetSubject(*ten, "S");
    Clear();
    normal.PostContactItem(ten.get());
    ASSERT_EQ(cards.size(), 1u);
    std::vector<std::u16string> expected;
    // The seven slots go to the first seven picks, 0 to 40. The last three fields and the subject
    // appear in the summary only.
    for (size_t k = 0; k < 7; ++k)
        expected.push_back(kRows[picks[k]].card + CString::FromUtf8("x" + std::to_string(picks[k])).ToUtf16());
    EXPECT_EQ(cards[0].lines, expected);
    // Ten fields and the subject, one line end each.
    EXPECT_EQ(std::count(cards[0].summary.begin(), cards[0].summary.end(), u'\n'), 11);
}

// ANSI files: the company main phone and the business phones move up, "File As" follows the FTP site,
// the transports and the abstract follow the free/busy address; the texts are shown as they are.
TEST_F(ContactPostTest, AnsiFilesOrderTheirLinesAndAddFiveMore)
{
    auto item = Contact();
    for (const Row& r : kRows)
        item->contactPart.get()->*r.field = u"v";
    ContactPart& part = *item->contactPart;
    // These five fields are not in the table, as Unicode files show no line for them.
    part.displayName = u"Fil\u00E9";
    part.email1AddressType = u"SMTP";
    part.email2AddressType = u"EX";
    part.email3AddressType = u"X400";
    // Gives the "Abstract1" line, the last of the five extra lines.
    part.workAddressPostalCode = u"abs";

    // Reduces a summary to its labels: it splits at each line end and cuts every line at the first
    // " : ". The leading space stays, so the labels searched for below start with one. A last line
    // without a line end is still taken.
    auto labels = [](const std::u16string& summary) {
        std::vector<std::u16string> out;
        size_t start = 0;
        while (start < summary.size()) {
            const size_t end = summary.find(u"\r\n", start);
            const std::u16string line = summary.substr(start, end - start);
            out.push_back(line.substr(0, line.find(u" : ")));
            if (end == std::u16string::npos)
                break;
            start = end + 2;
        }
        return out;
    };
    // Returns the position of a label, or the size of the list if it is missing. The checks for
    // Unicode files use the latter to show that a line is absent.
    auto at = [](const std::vector<std::u16string>& v, const std::u16string& label) {
        return std::find(v.begin(), v.end(), label) - v.begin();
    };

    Clear();
    // The order of the posts fixes the cards: 0 is the normal ANSI scan, 1 the Advance ANSI scan
    // and 2 the normal Unicode scan used for comparison.
    ansi.PostContactItem(item.get());
    advanceAnsi.PostContactItem(item.get());
    normal.PostContactItem(item.get());
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].summary, cards[1].summary); // both ANSI variants alike
    EXPECT_EQ(cards[0].lines, cards[1].lines);
    const auto a = labels(cards[0].summary);
    const auto u = labels(cards[2].summary);
    // The ANSI summary has every line of the Unicode one and five more, nothing left out.
    EXPECT_EQ(a.size(), u.size() + 5);
    // In Unicode files the account name directly follows the company name; here the two business
    // phones come between them. The company main phone has no summary line, so its move shows only
    // on the card.
    EXPECT_EQ(std::vector<std::u16string>(a.begin(), a.begin() + 9),
              (std::vector<std::u16string>{u" Fullname", u" Display As1", u" Address1", u" Address2", u" Address3",
                                           u" Company Name", u" Business Phone", u" Business Phone2",
                                           u" Account Name"}));
    // Each check places one label directly behind another, which pins the position without
    // spelling out the whole list.
    EXPECT_EQ(at(a, u" File As"), at(a, u" FTP Site") + 1);
    EXPECT_EQ(at(a, u" Government ID"), at(a, u" File As") + 1);
    EXPECT_EQ(at(a, u" Address1 Transport"), at(a, u" Internet Free/Busy Address") + 1);
    EXPECT_EQ(at(a, u" Abstract1"), at(a, u" Address3 Transport") + 1);
    EXPECT_EQ(at(a, u" E-mail2 Display As"), at(a, u" Abstract1") + 1);
    EXPECT_NE(cards[0].summary.find(u" File As : Filé\r\n"), std::u16string::npos);
    EXPECT_NE(cards[0].summary.find(u" Address2 Transport : EX\r\n"), std::u16string::npos);
    // A position equal to the size means that the label was not found.
    EXPECT_EQ(at(u, u" File As"), static_cast<std::ptrdiff_t>(u.size())); // Unicode files: none of the five
    EXPECT_EQ(at(u, u" Address1 Transport"), static_cast<std::ptrdiff_t>(u.size()));
    // The card: rows 1 to 5, the company main phone, the company name.
    EXPECT_EQ(cards[0].lines, (std::vector<std::u16string>{u"Fullname : v", u"Display As1 : v", u"Address1 : v",
                                                           u"Address2 : v", u"Address3 : v",
                                                           u"Company Main Phone : v", u"Company Name : v"}));
}

// The card title of each variant from the surname, the given name and the file-under text.
TEST_F(ContactPostTest, CardTitleOfEachVariant)
{
    struct Case {
        // Absent and empty are different inputs here, so the fields are optional: an empty given
        // name changes the title where a missing one does not.
        Text surname, given, fileUnder;
        const char16_t* unicode;
        // Expected from both ANSI engines, the normal and the Advance one.
        const char16_t* ansi;
        const char16_t* advanceUnicode;
    };
    // In Unicode files a given name with text wins. A missing one gives way to the surname and
    // then the file-under text, but an empty one goes straight to the file-under text and skips
    // the surname. ANSI files use the given name, else the file-under text. The Advance Scan of
    // Unicode files uses the surname or leaves the title empty.
    const Case cases[] = {
        {u"Doe", u"John", u"Doe, John", u"John", u"John", u"Doe"},
        {u"Doe", std::nullopt, u"Doe, John", u"Doe", u"Doe, John", u"Doe"},
        {u"Doe", std::nullopt, std::nullopt, u"Doe", u"", u"Doe"},
        {u"Doe", u"", u"Doe, John", u"Doe, John", u"Doe, John", u"Doe"},
        {u"Doe", u"", std::nullopt, u"", u"", u"Doe"},
        {std::nullopt, std::nullopt, u"Under", u"Under", u"Under", u""},
        {std::nullopt, u"John", std::nullopt, u"John", u"John", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testsupport::Utf8(c.surname, "-") << "/" << testsupport::Utf8(c.given, "-")
                                        << "/" << testsupport::Utf8(c.fileUnder, "-"));
        auto item = Contact();
        item->contactPart->surname = c.surname;
        item->contactPart->givenName = c.given;
        item->contactPart->fileUnder = c.fileUnder;
        // Names alone produce no line and would not be posted, so the subject makes sure that
        // every case is.
        SetSubject(*item, "s");
        // All engines write the title to the same stage, so it is checked right after each post.
        normal.PostContactItem(item.get());
        EXPECT_EQ(U16(frame.m_stageContact.strDisplayName), c.unicode);
        ansi.PostContactItem(item.get());
        EXPECT_EQ(U16(frame.m_stageContact.strDisplayName), c.ansi);
        advanceAnsi.PostContactItem(item.get());
        EXPECT_EQ(U16(frame.m_stageContact.strDisplayName), c.ansi);
        advance.PostContactItem(item.get());
        EXPECT_EQ(U16(frame.m_stageContact.strDisplayName), c.advanceUnicode);
    }
}

// What is posted: names alone give no line and nothing is sent; the subject alone is posted with its
// line and card line; a lost item's folder flag is passed on.
TEST_F(ContactPostTest, WhenAContactIsPosted)
{
    // A given name and a surname serve the title but give no summary line, and an empty summary
    // means that nothing is sent.
    auto names = Contact();
    names->contactPart->givenName = u"G";
    names->contactPart->surname = u"F";
    // A marker that must survive: an item that is not posted may not touch the staged note body.
    frame.m_strStageNoteBody = u"previous";
    const int32_t before = frame.m_nContactCount;
    Clear();
    normal.PostContactItem(names.get());
    advance.PostContactItem(names.get());
    EXPECT_TRUE(window.lines.empty());
    EXPECT_EQ(frame.m_nContactCount, before);
    EXPECT_EQ(U16(frame.m_strStageNoteBody), u"previous");

    // Built without the Contact() helper, so it has a message part and no contact part at all; the
    // post must cope with that.
    auto subjectOnly = FoundItem::Create();
    subjectOnly->kind = ITEM_KIND_CONTACT;
    SetSubject(*subjectOnly, "Only a subject");
    Clear();
    // Set around this one post, since the engine is used for the whole test.
    normal.m_bLostAndFound = 1;
    normal.PostContactItem(subjectOnly.get());
    normal.m_bLostAndFound = 0;
    EXPECT_EQ(window.lines, (std::vector<std::string>{"recovered 0 Only a subject", "other lf=1", "count"}));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].summary, u" Subject : Only a subject\r\n");
    EXPECT_EQ(cards[0].lines, std::vector<std::u16string>{u"Subject : Only a subject"});
    EXPECT_EQ(cards[0].title, u"");

    // The reverse of the company main phone: a line in the summary and none on the card. The
    // summary decides, so the contact is posted with an empty card.
    auto carPhone = Contact();
    carPhone->contactPart->carTelephoneNumber = u"555";
    Clear();
    advanceAnsi.PostContactItem(carPhone.get());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].summary, u" Car Phone : 555\r\n");
    EXPECT_TRUE(cards[0].lines.empty());
    EXPECT_EQ(window.lines[0], "recovered 0 null");
}

// A contact reports the attachments it lists (its picture) with the item, in every variant.
TEST_F(ContactPostTest, ContactReportsItsAttachments)
{
    auto pictured = Contact();
    // The names give no line; the subject set below is what gets this contact posted.
    pictured->contactPart->givenName = u"G";
    pictured->contactPart->surname = u"F";
    SetSubject(*pictured, "Pictured");
    AttachmentEntry& picture = pictured->attachments.emplace_back();
    picture.longFileName = u"ContactPicture.jpg";
    // A size without any data, so the count expected below follows from the list of attachments
    // and not from their bytes.
    picture.dataSize = 3;
    // The Advance Scan of ANSI files is expected to report the attachment here, although for
    // appointments it reports 0.
    for (EngineState* engine : Engines()) {
        Clear();
        // The base pointer just tells which engine it is; the post is called on the concrete
        // object.
        if (engine == &normal)
            normal.PostContactItem(pictured.get());
        else if (engine == &ansi)
            ansi.PostContactItem(pictured.get());
        else if (engine == &advance)
            advance.PostContactItem(pictured.get());
        else
            advanceAnsi.PostContactItem(pictured.get());
        ASSERT_FALSE(window.lines.empty());
        // rfind with position 0 tests for a prefix. The blank after the 1 keeps a count such as 10
        // from passing.
        EXPECT_EQ(window.lines[0].rfind("recovered 1 ", 0), 0u) << window.lines[0];
    }
}

// The Unicode posts remove the engine's temporary files; the ANSI posts leave them.
TEST_F(ContactPostTest, UnicodePostsRemoveTheTemporaryFiles)
{
    auto item = Contact();
    // One field with a summary line, so that the post has something to send.
    item->contactPart->companyName = u"Acme";
    for (EngineState* e : Engines()) {
        const auto file = workDir / "left.txt";
        std::ofstream(file) << "x";
        // Read-only, so the removal is also tested on a file without write permission.
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        // Enters the file in the engine's list as if the engine had created it during an earlier
        // step.
        PushFolderNameNode(e->m_pCreatedFiles, file.string());
        const bool unicode = e == &normal || e == &advance;
        if (e == &normal)
            normal.PostContactItem(item.get());
        else if (e == &ansi)
            ansi.PostContactItem(item.get());
        else if (e == &advance)
            advance.PostContactItem(item.get());
        else
            advanceAnsi.PostContactItem(item.get());
        // File and list go together: a Unicode post deletes the file and empties the list, an ANSI
        // post leaves both.
        EXPECT_EQ(std::filesystem::exists(file), !unicode);
        EXPECT_EQ(e->m_pCreatedFiles.empty(), unicode);
        // Tidies up after the ANSI engines. The file must go before the next round, which writes
        // the same name and could not open the read-only one.
        e->m_pCreatedFiles.clear();
        std::filesystem::remove(file);
    }
}

// --- Distribution lists

MemberEntry Member8(std::optional<std::string> name, std::optional<std::string> address,
                    std::optional<std::string> type)
{
    // The parameters come as name, address, type, while the entry is filled as name, type,
    // address. Swapping two of them would still compile, so keep an eye on the order.
    return {testsupport::OptU16(name), testsupport::OptU16(type), testsupport::OptU16(address)};
}

MemberEntry Member16(Text name, Text address, Text type)
{
    // Takes the same parameter order as Member8 and reorders it in the same way.
    return {name, type, address};
}

// Reuses the contact fixture, as lists go through the same stage, the same handler and the same
// counter.
class DistListPostTest : public ContactPostTest {
protected:
    static std::unique_ptr<FoundItem> List(std::optional<std::string> name)
    {
        // Without a name no message part is created, and the post then reports layout 0.
        auto item = FoundItem::Create();
        item->kind = ITEM_KIND_DISTLIST;
        if (name)
            SetSubject(*item, *name);
        return item;
    }
};

TEST_F(DistListPostTest, NameAndMemberLines)
{
    struct Case {
        const char* what;
        // No value gives an item without a message part; the title is expected to be empty then.
        std::optional<std::string> name;
        // The two vectors are the 8-bit and the UTF-16 form of the member list. If the second has
        // entries, the first is ignored completely and not merged.
        std::vector<MemberEntry> members8;
        std::vector<MemberEntry> members16;
        const char16_t* summary; // null: not posted
        // Card lines, which only members with both a name and an address receive.
        std::vector<std::u16string> lines;
        const char* recovered;
    };
    // In the 8-bit case the second member lacks an address and the third has an empty name. Both
    // keep their remaining lines in the summary but get no card line. An empty text counts as
    // missing here, unlike in a contact, so the last case has nothing to show and is not posted.
    const Case cases[] = {
        {"name only", "Team", {}, {}, u" Distribution List Name : Team\r\n\r\n", {}, "recovered 0 Team"},
        {"nothing", std::nullopt, {}, {}, nullptr, {}, ""},
        {"8-bit members",
         "Team",
         {Member8("Ann", "ann@x.org", "SMTP"), Member8("Bob", std::nullopt, "SMTP"), Member8("", "c@x.org", "SMTP")},
         {},
         u" Distribution List Name : Team\r\n\r\n  Name : Ann\r\n  Email Address : ann@x.org\r\n  Method : SMTP\r\n"
         u"  Name : Bob\r\n  Method : SMTP\r\n  Email Address : c@x.org\r\n  Method : SMTP\r\n",
         {u"Ann : ann@x.org"},
         "recovered 0 Team"},
        {"UTF-16 members win",
         std::nullopt,
         {Member8("Old", "old@x.org", "SMTP")},
         {Member16(u"Zoë", u"zoe@x.org", std::nullopt)},
         u"  Name : Zoë\r\n  Email Address : zoe@x.org\r\n",
         {u"Zoë : zoe@x.org"},
         "recovered 0 null"},
        {"members without fields", std::nullopt, {Member8(std::nullopt, "", std::nullopt)}, {}, nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = List(c.name);
        // The member list is created only for cases that have members, so "name only" also covers
        // an item without one.
        if (!c.members8.empty() || !c.members16.empty()) {
            item->EnsureMemberList().members8Bit = c.members8;
            item->memberList->membersUtf16 = c.members16;
        }
        const int32_t before = frame.m_nContactCount;
        Clear();
        normal.PostDistListItem(item.get());
        if (!c.summary) {
            // Without a line nothing is sent and the counter stays, the same rule as for contacts.
            EXPECT_TRUE(window.lines.empty());
            EXPECT_EQ(frame.m_nContactCount, before);
            continue;
        }
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(window.lines, (std::vector<std::string>{c.recovered, "other lf=0", "count"}));
        EXPECT_EQ(cards[0].kind, ITEM_KIND_DISTLIST);
        // Follows the message part, which List() creates together with the name. The damaged lists
        // below have the part without a name and still expect 1.
        EXPECT_EQ(cards[0].layout, c.name ? 1 : 0);
        EXPECT_EQ(cards[0].title, c.name ? CString::FromUtf8(*c.name).ToUtf16() : u"");
        EXPECT_EQ(cards[0].summary, c.summary);
        EXPECT_EQ(cards[0].noteBody, c.summary);
        EXPECT_EQ(cards[0].lines, c.lines);
        // Distribution lists are counted together with the contacts.
        EXPECT_EQ(frame.m_nContactCount, before + 1);
    }
}

// Ten members: ten pairs of lines, seven card lines; ANSI files show 8-bit members too;
// the Advance Scan posts no list.
TEST_F(DistListPostTest, TenMembersSevenCardLinesAndTheVariants)
{
    auto item = List("Ten");
    // Numbered from 0 to 9 and without an address type, so no member has a Method line.
    for (int i = 0; i < 10; ++i)
        item->EnsureMemberList().members8Bit.push_back(
            Member8("M\u00E9" + std::to_string(i), "m" + std::to_string(i) + "@x.org", std::nullopt));
    Clear();
    ansi.PostDistListItem(item.get());
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].lines.size(), 7u);
    // Slot 6 holds the seventh member, so the list's own name takes no slot on the card.
    EXPECT_EQ(cards[0].lines[6], u"Mé6 : m6@x.org");
    // The limit applies to the card alone; the tenth member is still in the summary.
    EXPECT_NE(cards[0].summary.find(u"  Name : Mé9\r\n  Email Address : m9@x.org\r\n"), std::u16string::npos);

    Clear();
    const int32_t before = frame.m_nContactCount;
    // Neither Advance engine sends a message or counts anything, even for a list with a name and
    // members.
    advance.PostDistListItem(item.get());
    advanceAnsi.PostDistListItem(item.get());
    EXPECT_TRUE(window.lines.empty());
    EXPECT_EQ(frame.m_nContactCount, before);
}

// One-off entry id of a member: flags, the one-off provider, version, flags word (bit 15 of the
// high byte: UTF-16), then the display name, address type and address, each zero-terminated.
std::vector<uint8_t> OneOff(const std::string& name, const std::string& type, const std::string& address, bool utf16)
{
    std::vector<uint8_t> e{0, 0, 0, 0, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                           0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0, 0, 0, 0};
    // Byte 23 is the high byte of the flags word at the end of the 24-byte head, so 0x80 there is
    // bit 15.
    e[23] = utf16 ? 0x80 : 0;
    // The order in the entry is name, type, address, unlike the parameters of Member8.
    for (const std::string* s : {&name, &type, &address}) {
        // UTF-16 is made by adding a zero byte after each character, which is right for ASCII
        // texts only.
        for (char ch : *s) {
            e.push_back(static_cast<uint8_t>(ch));
            if (utf16)
                e.push_back(0);
        }
        // The terminator is as wide as a character: one zero byte for 8-bit texts, two for UTF-16.
        e.push_back(0);
        if (utf16)
            e.push_back(0);
    }
    return e;
}

// A member list value: count, offsets, entries.
std::vector<uint8_t> MemberValue(uint32_t count, const std::vector<std::vector<uint8_t>>& entries,
                                 std::vector<uint32_t> offsets = {})
{
    std::vector<uint8_t> v;
    // Writes the low byte first, so 0x0000000C becomes 0C 00 00 00.
    auto u32 = [&v](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // Written as passed, whatever the number of entries, which lets a test claim more members than
    // there are.
    u32(count);
    // Offsets count from the start of the value and the entries follow the table: one entry starts
    // at 4 + 4 = 8, the first of two at 12 and the second at 12 plus the length of the first.
    // Offsets passed by the caller are written unchanged, right or wrong.
    if (offsets.empty()) {
        uint32_t at = static_cast<uint32_t>(4 + 4 * entries.size());
        for (const auto& e : entries) {
            offsets.push_back(at);
            at += static_cast<uint32_t>(e.size());
        }
    }
    for (uint32_t o : offsets)
        u32(o);
    for (const auto& e : entries)
        v.insert(v.end(), e.begin(), e.end());
    return v;
}

// A damaged member list: a count beyond the offsets, an offset past the end, an entry cut short,
// a foreign provider. The sound members are listed, the others add nothing, and nothing is read
// past the value.
TEST_F(DistListPostTest, ADamagedMemberListListsTheSoundMembers)
{
    // 24 bytes of head, then 8, 5 and 10 bytes for the three texts with their terminators, 47 in
    // all.
    const auto ann = OneOff("Ann Lee", "SMTP", "ann@x.org", false);
    auto foreign = OneOff("Eve", "SMTP", "eve@x.org", false);
    // Byte 4 is the first of the provider id, and flipping its bits makes it a different provider
    // while the rest of the entry stays sound.
    foreign[4] ^= 0xFF;
    auto cut = OneOff("Bob Cut", "SMTP", "bob@x.org", false);
    cut.resize(24 + 7); // the name without its terminator, no type or address
    const std::u16string annLines = u"  Name : Ann Lee\r\n  Email Address : ann@x.org\r\n  Method : SMTP\r\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        std::optional<std::u16string> summary; // none: not posted
    };
    // A count of 1000 would need 4004 bytes for the table alone, but the value has 55. An offset
    // of 0xFFFFFFF0 would wrap around if a length were added in 32 bits. In "only damage" the
    // table ends at byte 16, so offsets 8 and 2 point into the table and the count. The last value
    // is too short even for the four bytes of the count.
    const Case cases[] = {
        {"count beyond the offsets", MemberValue(1000, {ann}), annLines},
        {"offset past the end", MemberValue(2, {ann}, {12, 0xFFFFFFF0u}), annLines},
        {"entry cut short", MemberValue(2, {ann, cut}), annLines + u"  Name : Bob Cut\r\n"},
        {"foreign provider", MemberValue(2, {foreign, ann}), annLines},
        {"only damage", MemberValue(3, {foreign}, {8, 2, 0x7FFFFFFF}), std::nullopt},
        {"shorter than its count", {5, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = List(std::nullopt);
        item->EnsureMessageCore(); // a message part without a subject
        // The bytes go through the parser first, so a case covers the reading of the value and the
        // post of what it yielded.
        ParseOneOffEntryList(c.value, item->EnsureMemberList(), 1252);
        Clear();
        normal.PostDistListItem(item.get());
        if (!c.summary) {
            EXPECT_TRUE(window.lines.empty());
            continue;
        }
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].summary, *c.summary);
        // The same in every posted case: the member cut short has kept its name but no address, so
        // it gets no card line.
        EXPECT_EQ(cards[0].lines, std::vector<std::u16string>{u"Ann Lee : ann@x.org"});
        // The message part alone decides; the list has no name here.
        EXPECT_EQ(cards[0].layout, 1);
        EXPECT_EQ(window.lines[0], "recovered 0 null");
    }
}

// --- Real mailboxes

// Message nodes only: the Advance Scan's walk also reads a folder's contents table (nid type 0x0E) at
// the root level, which the load then posts as a Lost&Found item; that belongs to the load, not to
// these posts.
bool IsMessageNode(uint64_t nid)
{
    // The low five bits of a node id hold its type: 0x200024 gives 4, a message, while an id
    // ending in 0x0E is a contents table and is left out.
    return (nid & 0x1F) == 0x04;
}

// Adds the node and the subject (lParam of WM_ITEM_RECOVERED) of each post to the staged card.
template <class Engine>
void RecordNodes(RecordingWnd& window, std::vector<Card>& cards, Engine& engine)
{
    // Wraps the present handler instead of replacing it: inner is copied before the assignment
    // takes effect. It runs first, since it appends the card that is completed here. The engine is
    // held by reference, so it has to live as long as the window may send messages.
    window.onMessage = [&window, &cards, &engine, inner = window.onMessage](UINT message) {
        inner(message);
        // When this message arrives, the last recorded line is its own and the one before it is
        // the recovered line, hence size() - 2.
        if (message == WM_POST_OTHER_ITEM && !cards.empty() && window.lines.size() >= 2) {
            cards.back().nid = engine.m_pNodeBeingRead ? engine.m_pNodeBeingRead->nid : 0;
            cards.back().recovered = window.lines[window.lines.size() - 2];
        }
    };
}

// pffexport -m items exports six contacts from the contacts file, each with its display name as the
// subject; three give a surname (Tolle, Wilcox, Buell), with file-under texts and given names.
TEST_F(ContactPostTest, AdvanceScanPostsTheContactsPffexportExports)
{
    const auto path = testdata::File("aspose-java__SampleContacts.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    // Set before the reader and the engine run, as both work with this frame.
    frame.m_strSourcePath = CString(path.u16string());
    // Filled by the reader and then handed to the engine, so it must live until ScanFile has
    // returned.
    PstIndex walked;
    const MemoryByteSource source(FileBytes(path));
    CUnicodePstIndexReader(&frame).RunOnSource(source, &walked);
    // An engine of its own, untouched by the fixture's settings; its handler is installed before
    // the scan because the posts happen inside ScanFile.
    AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
    RecordNodes(window, cards, engine);
    Clear();
    engine.m_pSession = &frame;
    engine.ScanFile(&window, &walked);
    std::vector<std::string> subjects;
    std::vector<std::u16string> titles;
    // Points into cards, which is safe to keep because nothing is added after the scan.
    const Card* margaret = nullptr;
    for (const Card& c : cards) {
        if (!IsMessageNode(c.nid))
            continue;
        EXPECT_EQ(c.kind, ITEM_KIND_CONTACT);
        subjects.push_back(c.recovered);
        titles.push_back(c.title);
        if (c.title == u"Tolle")
            margaret = &c;
    }
    // Sorted on both sides, so the test depends on which contacts are posted and not on the order
    // of the walk.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{
                            "recovered 0 Bertha A. Buell", "recovered 0 Christoffer van de Meeberg",
                            "recovered 0 Margaret J. Tolle", "recovered 0 Matthew R. Wilcox",
                            "recovered 0 Sebastian Wright", "recovered 0 Wichert Kroos"}));
    // The Advance Scan of a Unicode file titles a contact with its surname alone.
    std::sort(titles.begin(), titles.end());
    // Six titles for six contacts; the three without a surname have an empty one, and empty texts
    // sort first.
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"", u"", u"", u"Buell", u"Tolle", u"Wilcox"}));
    ASSERT_NE(margaret, nullptr);
    // A prefix test: the file-under line opens the summary, as it is row 1 of the table.
    EXPECT_EQ(margaret->summary.rfind(u" Fullname : Tolle, Margaret J.\r\n", 0), 0u);
    for (const char16_t* line : {u" Address1 : MargaretJTolle@dayrep.com\r\n", u" Company Name : Adaptaz\r\n",
                                 u" Business Phone : (08)9080-1183\r\n", u" Job Title : Recording engineer\r\n",
                                 u" Subject : Margaret J. Tolle\r\n"})
        EXPECT_NE(margaret->summary.find(line), std::u16string::npos) << CString(line).ToUtf8();
}

// pffexport -m items exports one list, "test dist list", and one contact, "contact name 1" (file under
// "1, contact name", given name "contact", e-mail contact1@rjohnson.id.au). A normal scan that finds
// both in free space posts them, the list with its members.
TEST_F(ContactPostTest, NormalScanPostsTheListAndContactPffexportExports)
{
    const auto path = testdata::File("java-libpst__dist-list.pst");
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "test data missing";
    frame.m_strSourcePath = CString(path.u16string());
    frame.m_strDestPstPath = CString((workDir / "out.pst").u16string());
    PstNodeIndex swept;
    // A sweep over the raw bytes fills the node index, in contrast to the walk through the file's
    // own trees that the Advance Scan test uses.
    Scan(FileBytes(path), rawscan::Layout::Unicode, swept);
    // The blocks are collected during the traversal and changed after it. Nodes without a data
    // block are passed over. The const_cast is needed because a node refers to its block as const.
    std::vector<BlockRef*> blocks;
    swept.nodes.ForEachPreOrder([&](NodeEntry* n) {
        if (n->pDataBlock)
            blocks.push_back(const_cast<BlockRef*>(n->pDataBlock));
    });
    for (BlockRef* b : blocks)
        b->bInFreeSpace = 1; // as if every item had been deleted
    ScanEngineUnicode engine{&ItemOutputs::Instance()};
    // Must come before ScanFile, otherwise the cards would carry neither node ids nor recovered
    // lines.
    RecordNodes(window, cards, engine);
    Clear();
    engine.m_pSession = &frame;
    engine.ScanFile(&window, &swept);
    // Groups the message nodes by kind. Indexing a kind that was not posted creates an empty
    // vector, so the size checks below fail cleanly.
    std::map<int32_t, std::vector<Card>> byKind;
    for (const Card& c : cards)
        if (IsMessageNode(c.nid))
            byKind[c.kind].push_back(c);
    // Exactly one list; the line after it takes element 0 and relies on this check.
    ASSERT_EQ(byKind[ITEM_KIND_DISTLIST].size(), 1u);
    const Card& list = byKind[ITEM_KIND_DISTLIST][0];
    EXPECT_EQ(list.recovered, "recovered 0 test dist list");
    EXPECT_EQ(list.title, u"test dist list");
    // A list read from a real file has a message part, recognisable by its subject, and so gets
    // layout 1.
    EXPECT_EQ(list.layout, 1);
    // Only the beginning is compared: the name line, the blank line after it and the first member.
    // The card lines checked next cover the other members.
    EXPECT_EQ(list.summary.rfind(u" Distribution List Name : test dist list\r\n\r\n  Name : contact name 1\r\n"
                                 u"  Email Address : contact1@rjohnson.id.au\r\n",
                                 0),
              0u)
        << CString(list.summary).ToUtf8();
    // The list's one-off members (pffexport does not list them).
    EXPECT_EQ(list.lines, (std::vector<std::u16string>{u"contact name 1 : contact1@rjohnson.id.au",
                                                        u"dist name 1 : dist1@rjohnson.id.au",
                                                        u"dist name 2 : dist2@rjohnson.id.au"}));
    ASSERT_EQ(byKind[ITEM_KIND_CONTACT].size(), 1u);
    const Card& contact = byKind[ITEM_KIND_CONTACT][0];
    EXPECT_EQ(contact.recovered, "recovered 0 contact name 1");
    // The given name, as the normal scan of Unicode files prefers it to the file-under text.
    EXPECT_EQ(contact.title, u"contact");
    // Rows 1 to 3 of the table in their order, which shows that a contact read from a file gives
    // the same lines as one built by hand.
    EXPECT_EQ(contact.summary.rfind(u" Fullname : 1, contact name\r\n Display As1 : contact name 1\r\n"
                                    u" Address1 : contact1@rjohnson.id.au\r\n",
                                    0),
              0u)
        << CString(contact.summary).ToUtf8();
    // Searched for anywhere in the text, because the lines between the address and the subject are
    // not pinned here.
    EXPECT_NE(contact.summary.find(u" Subject : contact name 1\r\n"), std::u16string::npos);
}

} // namespace
