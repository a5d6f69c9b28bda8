// The contact's block (one table of its fields in writing order), its picture, and the distribution
// list's members and bodies.
#include "KindWriter.h"

#include <array>

#include "ScanEngine.h"
#include "TextDecode.h"

namespace recovery {

namespace {

// How one row of the contact table is written.
enum class How {
    Id,         // a text through the contact's dispatch id
    IdAndTag,   // the same text through the dispatch id, then under the tag
    Tag,        // a text under the tag
    Address,    // a text as a named property of PSETID_Address (PT_STRING8)
    Common,     // a text as a named property of PSETID_Common (PT_STRING8)
    Children,   // PR_CHILDRENS_NAMES, fewer than 20
    Gender,     // the gender, when above 0
    Lid8056,    // LID 0x8056 (fewer than 10) and with it LID 0x8057
    Birthday,   // a date as the local clock time of its instant
    Anniversary,
};

struct ContactRow {
    How how;
    Text ContactPart::*field;
    int32_t id;      // dispatch id, tag or LID
    int32_t tag = 0; // the second put of IdAndTag
};

using C = ContactPart;
constexpr std::array<ContactRow, 96> kContactRows{{
    {How::Tag, &C::account, 0x3A00001E},
    {How::Id, &C::assistant, 0x60040004},
    {How::Id, &C::assistantTelephoneNumber, 0x60040006},
    {How::Id, &C::billing, 0xA},
    {How::Id, &C::workAddress, 0x6004000C},
    {How::IdAndTag, &C::workAddressCity, 0x6004000E, 0x3A27001E},
    {How::Id, &C::country, 0x60040010},
    {How::Id, &C::businessFaxNumber, 0x6004001A},
    {How::Id, &C::primaryFaxNumber, 0x600400B2},
    {How::Id, &C::businessHomePage, 0x6004001C},
    {How::Id, &C::businessTelephoneNumber, 0x6004001E},
    {How::Id, &C::business2TelephoneNumber, 0x6004000A},
    {How::Id, &C::postOfficeBox, 0x60040014},
    {How::IdAndTag, &C::postalCode, 0x60040012, 0x3A2A001E},
    {How::IdAndTag, &C::stateOrProvince, 0x60040016, 0x3A28001E},
    {How::IdAndTag, &C::streetAddress, 0x60040018, 0x3A29001E},
    {How::Id, &C::carTelephoneNumber, 0x60040022},
    {How::Id, &C::companyMainTelephoneNumber, 0x6004002B},
    {How::Children, nullptr, 0x3A58101E},
    {How::Id, &C::companyName, 0x6004002D},
    {How::Id, &C::computerNetworkName, 0x6004002F},
    {How::Id, &C::customerId, 0x60040031},
    {How::Id, &C::ttyTddTelephoneNumber, 0x600400CC},
    {How::Id, &C::postalAddress, 0x60040086},
    {How::Id, &C::departmentName, 0x60040033},
    {How::Id, &C::ftpSite, 0x6004004F},
    {How::Id, &C::fileUnder, 0x60040051},
    {How::Id, &C::surname, 0x60040083},
    {How::Id, &C::displayName, 0x6004004B},
    {How::Gender, nullptr, 0x60040054},
    {How::Id, &C::governmentIdNumber, 0x60040056},
    {How::Id, &C::hobbies, 0x60040059},
    {How::Id, &C::homeAddress, 0x6004005D},
    {How::Id, &C::homeAddressCity, 0x6004005F},
    {How::Id, &C::homeAddressCountry, 0x60040061},
    {How::Id, &C::homeFaxNumber, 0x6004006B},
    {How::Id, &C::homeTelephoneNumber, 0x6004006D},
    {How::Id, &C::home2TelephoneNumber, 0x6004005B},
    {How::Id, &C::homeAddressPostOfficeBox, 0x60040065},
    {How::Id, &C::homeAddressPostalCode, 0x60040063},
    {How::Id, &C::homeAddressStateOrProvince, 0x60040067},
    {How::Id, &C::homeAddressStreet, 0x60040069},
    {How::Id, &C::instantMessagingAddress, 0x6004006F},
    {How::Lid8056, nullptr, 0x8056},
    {How::Id, &C::text80A1, 0x600400DA},
    {How::Tag, &C::callbackTelephoneNumber, 0x3A02001E},
    {How::Id, &C::initials, 0x60040071},
    {How::Id, &C::isdnNumber, 0x60040075},
    {How::Id, &C::title, 0x60040077},
    {How::Id, &C::language, 0x6004007B},
    {How::Tag, &C::location, 0x3A0D001E},
    {How::Id, &C::managerName, 0x60040094},
    {How::Id, &C::middleName, 0x60040096},
    {How::Id, &C::mileage, 0x1F},
    {How::Id, &C::mobileTelephoneNumber, 0x60040098},
    {How::Id, &C::nickname, 0x6004009E},
    {How::Id, &C::officeLocation, 0x600400A0},
    {How::Id, &C::organizationalIdNumber, 0x600400A2},
    {How::Id, &C::otherAddress, 0x600400A4},
    {How::Id, &C::otherAddressCity, 0x600400A6},
    {How::Id, &C::otherAddressCountry, 0x600400A8},
    {How::Id, &C::otherTelephoneNumber, 0x600400B4},
    {How::Id, &C::otherAddressPostOfficeBox, 0x600400AC},
    {How::Id, &C::otherAddressPostalCode, 0x600400AA},
    {How::Id, &C::otherAddressStateOrProvince, 0x600400AE},
    {How::Id, &C::otherAddressStreet, 0x600400B0},
    {How::Id, &C::pagerTelephoneNumber, 0x600400B6},
    {How::Id, &C::personalHomePage, 0x600400B8},
    {How::Id, &C::primaryTelephoneNumber, 0x600400BA},
    {How::Id, &C::profession, 0x600400BC},
    {How::Id, &C::radioTelephoneNumber, 0x600400BE},
    {How::Id, &C::preferredByName, 0x600400C0},
    {How::Common, &C::flagRequest, 0x8530},
    {How::Id, &C::generation, 0x600400C6},
    {How::Id, &C::spouseName, 0x600400C4},
    {How::Id, &C::telexNumber, 0x600400C8},
    {How::Id, &C::freeBusyLocation, 0x60040073},
    {How::Id, &C::email1Address, 0x60040035},
    {How::Id, &C::email1AddressType, 0x60040037},
    {How::Id, &C::email2Address, 0x6004003B},
    {How::Id, &C::email2AddressType, 0x6004003D},
    {How::Id, &C::email3Address, 0x60040043},
    {How::Id, &C::email3AddressType, 0x60040045},
    {How::Address, &C::workAddressPostalCode, 0x8048}, // PidLidWorkAddressPostalCode
    {How::Birthday, nullptr, 0x60040008},
    {How::Anniversary, nullptr, 0x60040002},
    {How::Id, &C::email1DisplayName, 0x600400E3},
    {How::Id, &C::email2DisplayName, 0x6004003F},
    {How::Id, &C::email3DisplayName, 0x60040047},
    {How::Id, &C::givenName, 0x6004004D},
    {How::Address, &C::workAddressCountry, 0x8049}, // PidLidWorkAddressCountry
    {How::Id, &C::displayNamePrefix, 0x600400CA},
    {How::Id, &C::userField1, 0x600400CE},
    {How::Id, &C::userField2, 0x600400D0},
    {How::Id, &C::userField3, 0x600400D2},
    {How::Id, &C::userField4, 0x600400D4},
}};

bool IsContactPicture(const AttachmentEntry& entry)
{
    const Text& name = entry.longFileName ? entry.longFileName : entry.fileName;
    static constexpr std::u16string_view kName = u"contactpicture.jpg";
    if (!name || name->size() != kName.size() || !entry.data || entry.data->empty())
        return false;
    for (size_t i = 0; i < kName.size(); ++i) {
        const char16_t c = (*name)[i];
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) != kName[i])
            return false;
    }
    return true;
}

} // namespace

template <class Engine>
void KindWriter<Engine>::ContactBlock()
{
    if (const ContactPart* contact = m_item.contactPart.get()) {
        Step("writing the class", [&] { m_message.SetMessageClass(CString(m_table.messageClass)); });
        for (const ContactRow& row : kContactRows) {
            const Text* text = row.field ? &(contact->*row.field) : nullptr;
            const char* step = "writing a contact field";
            switch (row.how) {
            case How::Id: PutText(step, row.id, *text); break;
            case How::IdAndTag:
                if (*text)
                    Step(step, [&] {
                        const VARIANT value = VARIANT::Bstr(ItemText(*text));
                        m_message.InvokeHelper(row.id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {value});
                        m_message.SetFields(row.tag, value);
                    });
                break;
            case How::Tag:
                if (*text)
                    Put(step, row.id, VARIANT::Bstr(ItemText(*text)));
                break;
            case How::Address: PutNamedText(step, kPsetidAddress, row.id, *text); break;
            case How::Common: PutNamedText(step, kPsetidCommon, row.id, *text); break;
            case How::Children:
                if (const auto list = MultiValueStrings(contact->childrensNames, 20, kUnicode, m_engine.m_nLegacyCodePage))
                    Put(step, row.id, *list);
                break;
            case How::Gender:
                if (contact->gender > 0)
                    PutId(step, row.id, VARIANT::I4(contact->gender));
                break;
            case How::Lid8056:
                if (const auto list = MultiValueStrings(contact->list8056, 10, kUnicode, m_engine.m_nLegacyCodePage))
                    Step(step, [&] {
                        const CString set(kPsetidAddress);
                        m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8056)) | kPtMvString8, *list);
                        m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8057)) | kPtLong,
                                            VARIANT::I4(contact->number8057));
                    });
                break;
            case How::Birthday:
            case How::Anniversary:
                // The local clock time of the instant, which the store takes back to the same
                // instant; a birthday before 1970 is as good as any.
                if (const auto date = LocalWriterDate(row.how == How::Birthday ? contact->birthday : contact->weddingAnniversary))
                    PutId(step, row.id, VARIANT::Date(*date));
                break;
            }
        }
    }
    if (m_item.taskPart)
        PutText("writing the reminder sound", 0x2E, m_item.taskPart->reminderFileParameter);
}

// The contact's picture becomes its photo once: the file goes to the store's picture call and is
// not attached a second time. When the call fails it stays an ordinary attachment.
template <class Engine>
void KindWriter<Engine>::ContactPicture()
{
    if (m_request.m_nCompactMode == kCompactRemove)
        return;
    for (const AttachmentEntry& entry : m_item.attachments) {
        if (entry.isObject || !IsContactPicture(entry))
            continue;
        AttachmentFiles files(m_engine.m_szOutputRoot);
        const auto written = files.Write(entry);
        if (!written)
            return;
        PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
        if (Step("writing the picture", [&] {
                m_message.InvokeHelper(0x600400E0, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                       {VARIANT::Bstr(CString::FromUtf8(written->path))});
            })) {
            this->m_pAttachmentTaken = &entry;
            ++m_attachments;
        }
        return;
    }
}

// The members: the UTF-16 one-off entries when there are any, else the 8-bit ones, each with its
// display name, address and address type, in their order.
template <class Engine>
void KindWriter<Engine>::MemberBlock()
{
    const MemberList* list = m_item.memberList.get();
    if (!list)
        return;
    const auto& members = list->membersUtf16.empty() ? list->members8Bit : list->membersUtf16;
    for (const MemberEntry& member : members)
        Step("adding a member", [&] {
            m_message.InvokeHelper(0x6004000B, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                   {VARIANT::Bstr(ItemText(member.displayName)), VARIANT::Bstr(ItemText(member.emailAddress)),
                                    VARIANT::Bstr(ItemText(member.addressType))});
        });
}

// The HTML as the source's bytes read in their code page with the plain text beside it, else the
// bodies of every kind (RTF and plain text).
template <class Engine>
void KindWriter<Engine>::DistListBodies(const MessageCore& core)
{
    if (!core.htmlBody) {
        Bodies(core);
        return;
    }
    const auto html = StoredHtml(*core.htmlBody);
    const uint32_t codePage = HtmlCodePage(html, core.internetCodePage, m_engine.m_nLegacyCodePage);
    const CString text = ItemText(DecodeCodePageText(html, codePage));
    Step("writing the HTML body", [&] {
        m_message.SetInternetCodepage(static_cast<int32_t>(codePage));
        m_message.SetFields(0x1013001E, VARIANT::Bstr(text));
    });
    if (core.body)
        Step("writing the body", [&] { m_message.SetBody(ItemText(core.body)); });
}

#define QUORVAN_CONTACT_BLOCKS(...)                                                                 \
    template void KindWriter<__VA_ARGS__>::ContactBlock();                                                  \
    template void KindWriter<__VA_ARGS__>::ContactPicture();                                                \
    template void KindWriter<__VA_ARGS__>::MemberBlock();                                                   \
    template void KindWriter<__VA_ARGS__>::DistListBodies(const MessageCore&);
QUORVAN_CONTACT_BLOCKS(EngineVariant<UnicodeFormat, NormalScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<AnsiFormat, NormalScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<UnicodeFormat, AdvanceScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<AnsiFormat, AdvanceScan>)
#undef QUORVAN_CONTACT_BLOCKS

} // namespace recovery
