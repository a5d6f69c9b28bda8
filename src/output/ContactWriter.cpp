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

// The field is a pointer to a member of ContactPart, so one constant table serves every contact.
// It is null in the rows whose value is not a single text (children's names, gender, the 0x8056
// list and the two dates); for those ContactBlock names the member itself.
struct ContactRow {
    How how;
    Text ContactPart::*field;
    // How the number is used depends on the row's kind: a tag such as 0x3A00001E already carries
    // its type in the low word (0x001E, PT_STRING8), while a LID has to be resolved within its
    // property set first.
    int32_t id;      // dispatch id, tag or LID
    int32_t tag = 0; // the second put of IdAndTag
};

using C = ContactPart;
// The array size has to equal the number of rows. One row too many does not compile, but one too
// few leaves a zeroed row at the end, which reads as How::Id with a null field, and ContactBlock
// would then dereference a null text. Change the 96 together with the rows.
constexpr std::array<ContactRow, 96> kContactRows{{
    {How::Tag, &C::account, 0x3A00001E},
    {How::Id, &C::assistant, dispid::contact::kAssistant},
    {How::Id, &C::assistantTelephoneNumber, dispid::contact::kAssistantTelephoneNumber},
    {How::Id, &C::billing, dispid::item::kBillingInformation},
    {How::Id, &C::workAddress, dispid::contact::kWorkAddress},
    {How::IdAndTag, &C::workAddressCity, dispid::contact::kWorkAddressCity, 0x3A27001E},
    {How::Id, &C::country, dispid::contact::kCountry},
    {How::Id, &C::businessFaxNumber, dispid::contact::kBusinessFaxNumber},
    {How::Id, &C::primaryFaxNumber, dispid::contact::kPrimaryFaxNumber},
    {How::Id, &C::businessHomePage, dispid::contact::kBusinessHomePage},
    {How::Id, &C::businessTelephoneNumber, dispid::contact::kBusinessTelephoneNumber},
    {How::Id, &C::business2TelephoneNumber, dispid::contact::kBusiness2TelephoneNumber},
    {How::Id, &C::postOfficeBox, dispid::contact::kPostOfficeBox},
    {How::IdAndTag, &C::postalCode, dispid::contact::kPostalCode, 0x3A2A001E},
    {How::IdAndTag, &C::stateOrProvince, dispid::contact::kStateOrProvince, 0x3A28001E},
    {How::IdAndTag, &C::streetAddress, dispid::contact::kStreetAddress, 0x3A29001E},
    {How::Id, &C::carTelephoneNumber, dispid::contact::kCarTelephoneNumber},
    {How::Id, &C::companyMainTelephoneNumber, dispid::contact::kCompanyMainTelephoneNumber},
    {How::Children, nullptr, 0x3A58101E},
    {How::Id, &C::companyName, dispid::contact::kCompanyName},
    {How::Id, &C::computerNetworkName, dispid::contact::kComputerNetworkName},
    {How::Id, &C::customerId, dispid::contact::kCustomerId},
    {How::Id, &C::ttyTddTelephoneNumber, dispid::contact::kTtyTddTelephoneNumber},
    {How::Id, &C::postalAddress, dispid::contact::kPostalAddress},
    {How::Id, &C::departmentName, dispid::contact::kDepartmentName},
    {How::Id, &C::ftpSite, dispid::contact::kFtpSite},
    {How::Id, &C::fileUnder, dispid::contact::kFileUnder},
    {How::Id, &C::surname, dispid::contact::kSurname},
    {How::Id, &C::displayName, dispid::contact::kDisplayName},
    {How::Gender, nullptr, dispid::contact::kGender},
    {How::Id, &C::governmentIdNumber, dispid::contact::kGovernmentIdNumber},
    {How::Id, &C::hobbies, dispid::contact::kHobbies},
    {How::Id, &C::homeAddress, dispid::contact::kHomeAddress},
    {How::Id, &C::homeAddressCity, dispid::contact::kHomeAddressCity},
    {How::Id, &C::homeAddressCountry, dispid::contact::kHomeAddressCountry},
    {How::Id, &C::homeFaxNumber, dispid::contact::kHomeFaxNumber},
    {How::Id, &C::homeTelephoneNumber, dispid::contact::kHomeTelephoneNumber},
    {How::Id, &C::home2TelephoneNumber, dispid::contact::kHome2TelephoneNumber},
    {How::Id, &C::homeAddressPostOfficeBox, dispid::contact::kHomeAddressPostOfficeBox},
    {How::Id, &C::homeAddressPostalCode, dispid::contact::kHomeAddressPostalCode},
    {How::Id, &C::homeAddressStateOrProvince, dispid::contact::kHomeAddressStateOrProvince},
    {How::Id, &C::homeAddressStreet, dispid::contact::kHomeAddressStreet},
    {How::Id, &C::instantMessagingAddress, dispid::contact::kInstantMessagingAddress},
    {How::Lid8056, nullptr, 0x8056},
    {How::Id, &C::text80A1, dispid::contact::kText80A1},
    {How::Tag, &C::callbackTelephoneNumber, 0x3A02001E},
    {How::Id, &C::initials, dispid::contact::kInitials},
    {How::Id, &C::isdnNumber, dispid::contact::kIsdnNumber},
    {How::Id, &C::title, dispid::contact::kTitle},
    {How::Id, &C::language, dispid::contact::kLanguage},
    {How::Tag, &C::location, 0x3A0D001E},
    {How::Id, &C::managerName, dispid::contact::kManagerName},
    {How::Id, &C::middleName, dispid::contact::kMiddleName},
    {How::Id, &C::mileage, dispid::item::kMileage},
    {How::Id, &C::mobileTelephoneNumber, dispid::contact::kMobileTelephoneNumber},
    {How::Id, &C::nickname, dispid::contact::kNickname},
    {How::Id, &C::officeLocation, dispid::contact::kOfficeLocation},
    {How::Id, &C::organizationalIdNumber, dispid::contact::kOrganizationalIdNumber},
    {How::Id, &C::otherAddress, dispid::contact::kOtherAddress},
    {How::Id, &C::otherAddressCity, dispid::contact::kOtherAddressCity},
    {How::Id, &C::otherAddressCountry, dispid::contact::kOtherAddressCountry},
    {How::Id, &C::otherTelephoneNumber, dispid::contact::kOtherTelephoneNumber},
    {How::Id, &C::otherAddressPostOfficeBox, dispid::contact::kOtherAddressPostOfficeBox},
    {How::Id, &C::otherAddressPostalCode, dispid::contact::kOtherAddressPostalCode},
    {How::Id, &C::otherAddressStateOrProvince, dispid::contact::kOtherAddressStateOrProvince},
    {How::Id, &C::otherAddressStreet, dispid::contact::kOtherAddressStreet},
    {How::Id, &C::pagerTelephoneNumber, dispid::contact::kPagerTelephoneNumber},
    {How::Id, &C::personalHomePage, dispid::contact::kPersonalHomePage},
    {How::Id, &C::primaryTelephoneNumber, dispid::contact::kPrimaryTelephoneNumber},
    {How::Id, &C::profession, dispid::contact::kProfession},
    {How::Id, &C::radioTelephoneNumber, dispid::contact::kRadioTelephoneNumber},
    {How::Id, &C::preferredByName, dispid::contact::kPreferredByName},
    {How::Common, &C::flagRequest, 0x8530},
    {How::Id, &C::generation, dispid::contact::kGeneration},
    {How::Id, &C::spouseName, dispid::contact::kSpouseName},
    {How::Id, &C::telexNumber, dispid::contact::kTelexNumber},
    {How::Id, &C::freeBusyLocation, dispid::contact::kFreeBusyLocation},
    {How::Id, &C::email1Address, dispid::contact::kEmail1Address},
    {How::Id, &C::email1AddressType, dispid::contact::kEmail1AddressType},
    {How::Id, &C::email2Address, dispid::contact::kEmail2Address},
    {How::Id, &C::email2AddressType, dispid::contact::kEmail2AddressType},
    {How::Id, &C::email3Address, dispid::contact::kEmail3Address},
    {How::Id, &C::email3AddressType, dispid::contact::kEmail3AddressType},
    {How::Address, &C::workAddressPostalCode, 0x8048}, // PidLidWorkAddressPostalCode
    {How::Birthday, nullptr, dispid::contact::kBirthday},
    {How::Anniversary, nullptr, dispid::contact::kWeddingAnniversary},
    {How::Id, &C::email1DisplayName, dispid::contact::kEmail1DisplayName},
    {How::Id, &C::email2DisplayName, dispid::contact::kEmail2DisplayName},
    {How::Id, &C::email3DisplayName, dispid::contact::kEmail3DisplayName},
    {How::Id, &C::givenName, dispid::contact::kGivenName},
    {How::Address, &C::workAddressCountry, 0x8049}, // PidLidWorkAddressCountry
    {How::Id, &C::displayNamePrefix, dispid::contact::kDisplayNamePrefix},
    {How::Id, &C::userField1, dispid::contact::kUserField1},
    {How::Id, &C::userField2, dispid::contact::kUserField2},
    {How::Id, &C::userField3, dispid::contact::kUserField3},
    {How::Id, &C::userField4, dispid::contact::kUserField4},
}};

// Recognises the picture by its file name and by having data. The name must be exactly the 18
// characters of kName, with ASCII letters in either case: "ContactPicture.jpg" matches,
// "ContactPicture1.jpg" fails on its length.
bool IsContactPicture(const AttachmentEntry& entry)
{
    // A long name that is present decides alone; when it does not match, the short name is not
    // tried.
    const Text& name = entry.longFileName ? entry.longFileName : entry.fileName;
    static constexpr std::u16string_view kName = u"contactpicture.jpg";
    // The null test has to come before the size test, and the equal sizes are what keep the index
    // into the name within range in the loop below.
    if (!name || name->size() != kName.size() || !entry.data || entry.data->empty())
        return false;
    for (size_t i = 0; i < kName.size(); ++i) {
        const char16_t c = (*name)[i];
        // Folds A to Z alone, without regard to locale: 'C' is 67, and 67 + 32 = 99 is 'c'. Other
        // characters are compared as they are.
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) != kName[i])
            return false;
    }
    return true;
}

} // namespace

// Walks the contact table from top to bottom and writes each row in the way its kind asks for. An
// item without a contact part gets neither the class nor a row, but the reminder sound at the end
// is still considered.
template <class Engine>
void KindWriter<Engine>::ContactBlock()
{
    if (const ContactPart* contact = m_item.contactPart.get()) {
        Step("writing the class", [&] { m_message.SetMessageClass(CString(m_table.messageClass)); });
        for (const ContactRow& row : kContactRows) {
            // Null for rows without a field. The five text kinds (Id, IdAndTag, Tag, Address,
            // Common) dereference this pointer, so a new row of one of them must name a field.
            const Text* text = row.field ? &(contact->*row.field) : nullptr;
            const char* step = "writing a contact field";
            switch (row.how) {
            // Id, Address and Common hand the text on whether the contact has it or not. IdAndTag
            // and Tag build their VARIANT here, so they test for a missing text themselves.
            case How::Id: PutText(step, row.id, *text); break;
            case How::IdAndTag:
                // The text is converted once and both puts share one step, the dispatch id first.
                // The work city, for example, goes to kWorkAddressCity and then to tag 0x3A27001E;
                // an exception from the first put means the second is not reached.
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
                // MultiValueStrings turns the stored value into a list, and when it returns none
                // the property is left unwritten.
                if (const auto list = MultiValueStrings(contact->childrensNames, 20, kUnicode, m_engine.m_nLegacyCodePage))
                    Put(step, row.id, *list);
                break;
            case How::Gender:
                // A gender of 0 or below is not written, so the item keeps whatever value it has.
                if (contact->gender > 0)
                    PutId(step, row.id, VARIANT::I4(contact->gender));
                break;
            case How::Lid8056:
                // The number for LID 0x8057 depends on the list: without a usable 0x8056 list
                // neither property is written, even if the contact has the number.
                if (const auto list = MultiValueStrings(contact->list8056, 10, kUnicode, m_engine.m_nLegacyCodePage))
                    Step(step, [&] {
                        const CString set(kPsetidAddress);
                        // A named property has no fixed tag, so its id is asked of the message and
                        // the type is then put into the low word. An id returned as 0x81230000,
                        // combined with PT_LONG (3), becomes the tag 0x81230003.
                        m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8056)) | kPtMvString8, *list);
                        m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8057)) | kPtLong,
                                            VARIANT::I4(contact->number8057));
                    });
                break;
            // Both dates share this code, and the row's kind picks the field to read. A value that
            // LocalWriterDate cannot give a date for is skipped.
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
    // This stands outside the contact test because the sound file comes from the task part, which
    // an item can have with or without a contact part.
    if (m_item.taskPart)
        PutText("writing the reminder sound", dispid::item::kReminderSoundFile, m_item.taskPart->reminderFileParameter);
}

// The contact's picture becomes its photo once: the file goes to the store's picture call and is
// not attached a second time. When the call fails it stays an ordinary attachment.
template <class Engine>
void KindWriter<Engine>::ContactPicture()
{
    // Leaving here marks no attachment as taken and counts nothing.
    if (m_request.m_nCompactMode == kCompactRemove)
        return;
    // Stops at the first entry that qualifies, whether or not its picture can be set; a second
    // attachment of the same name is not tried.
    for (const AttachmentEntry& entry : m_item.attachments) {
        if (entry.isObject || !IsContactPicture(entry))
            continue;
        // The picture call takes a path rather than bytes, so the data must be in a file under the
        // output root before the call.
        AttachmentFiles files(m_engine.m_szOutputRoot);
        const auto written = files.Write(entry);
        // With no file there is nothing to hand over. The entry is not marked as taken, just as
        // when the picture call fails.
        if (!written)
            return;
        // Recorded before the picture call, so that the file is in the created-file list even when
        // that call fails.
        PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
        if (Step("writing the picture", [&] {
                m_message.InvokeHelper(dispid::contact::kPicture, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                       {VARIANT::Bstr(CString::FromUtf8(written->path))});
            })) {
            // Set on success alone. This is the address of an element of m_item.attachments, so it
            // holds as long as that list is not changed, and an entry has to be compared with it
            // by address, not by name. The picture is counted here because it is not attached
            // later.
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
    // The two lists are alternatives and are not merged: with two UTF-16 entries and five 8-bit
    // ones, two members are added. When both are empty the loop does nothing.
    const auto& members = list->membersUtf16.empty() ? list->members8Bit : list->membersUtf16;
    // Each member is a step of its own and the result of Step is not looked at, so a member
    // reported as failed does not end the loop.
    for (const MemberEntry& member : members)
        Step("adding a member", [&] {
            m_message.InvokeHelper(dispid::distlist::kAddMember, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                   {VARIANT::Bstr(ItemText(member.displayName)), VARIANT::Bstr(ItemText(member.emailAddress)),
                                    VARIANT::Bstr(ItemText(member.addressType))});
        });
}

// The HTML as the source's bytes read in their code page with the plain text beside it, else the
// bodies of every kind (RTF and plain text).
template <class Engine>
void KindWriter<Engine>::DistListBodies(const MessageCore& core)
{
    // Bodies does the whole work for a list without HTML. The branch below does not call it, so a
    // list with HTML gets no RTF body from here.
    if (!core.htmlBody) {
        Bodies(core);
        return;
    }
    const auto html = StoredHtml(*core.htmlBody);
    // The page is worked out from the HTML itself, the message's internet code page and the legacy
    // one. The same value must serve for decoding the bytes and for the item's code page below; if
    // the two differed, the item would name a page its text was not read with.
    const uint32_t codePage = HtmlCodePage(html, core.internetCodePage, m_engine.m_nLegacyCodePage);
    const CString text = ItemText(DecodeCodePageText(html, codePage));
    Step("writing the HTML body", [&] {
        // The code page is set before the HTML, which goes under a tag of the 8-bit string type
        // (0x001E), so the item already names the page when the text arrives.
        m_message.SetInternetCodepage(static_cast<int32_t>(codePage));
        m_message.SetFields(0x1013001E, VARIANT::Bstr(text));
    });
    // Separate from the HTML step, so the plain text is still tried when that step reports a
    // failure.
    if (core.body)
        Step("writing the body", [&] { m_message.SetBody(ItemText(core.body)); });
}

// The method templates are defined in this source file, so other sources can link to them only for
// the engines instantiated here. The macro is variadic because the comma in
// EngineVariant<UnicodeFormat, NormalScan> splits it into two macro arguments, which __VA_ARGS__
// joins again. A new KindWriter method defined here needs its own line in the macro.
#define QUORVAN_CONTACT_BLOCKS(...)                                                                 \
    template void KindWriter<__VA_ARGS__>::ContactBlock();                                                  \
    template void KindWriter<__VA_ARGS__>::ContactPicture();                                                \
    template void KindWriter<__VA_ARGS__>::MemberBlock();                                                   \
    template void KindWriter<__VA_ARGS__>::DistListBodies(const MessageCore&);
// One line for each pairing of store format and scan; a further engine variant needs its own line,
// or its calls to these methods fail to link.
QUORVAN_CONTACT_BLOCKS(EngineVariant<UnicodeFormat, NormalScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<AnsiFormat, NormalScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<UnicodeFormat, AdvanceScan>)
QUORVAN_CONTACT_BLOCKS(EngineVariant<AnsiFormat, AdvanceScan>)
#undef QUORVAN_CONTACT_BLOCKS

} // namespace recovery
