#include "ItemPropertyMembers.h"

#include <unordered_map>
#include <vector>

#include "MailDispatchIds.h"

namespace mapilib::objects {

namespace {

// The contact tables read their ids by their short names.
namespace contact_texts {
using namespace dispid::contact;

// The contacts' texts under their own tags: dispatch id, tag id.
constexpr std::pair<DISPID, uint16_t> kContactTextTags[] = {
    {kAssistant, 0x3A30}, {kAssistantTelephoneNumber, 0x3A2E}, {kCountry, 0x3A26}, {kBusinessFaxNumber, 0x3A24},
    {kPrimaryFaxNumber, 0x3A23}, {kBusinessHomePage, 0x3A51}, {kBusinessTelephoneNumber, 0x3A08},
    {kBusiness2TelephoneNumber, 0x3A1B}, {kPostOfficeBox, 0x3A2B}, {kPostalCode, 0x3A2A}, {kStateOrProvince, 0x3A28},
    {kStreetAddress, 0x3A29}, {kCarTelephoneNumber, 0x3A1E}, {kCompanyMainTelephoneNumber, 0x3A57},
    {kCompanyName, 0x3A16}, {kComputerNetworkName, 0x3A49}, {kCustomerId, 0x3A4A}, {kTtyTddTelephoneNumber, 0x3A4B},
    {kPostalAddress, 0x3A15}, {kDepartmentName, 0x3A18}, {kFtpSite, 0x3A4C}, {kSurname, 0x3A11},
    {kDisplayName, 0x3001}, {kGovernmentIdNumber, 0x3A07}, {kHobbies, 0x3A43}, {kHomeAddressCity, 0x3A59},
    {kHomeAddressCountry, 0x3A5A}, {kHomeFaxNumber, 0x3A25}, {kHomeTelephoneNumber, 0x3A09},
    {kHome2TelephoneNumber, 0x3A2F}, {kHomeAddressPostOfficeBox, 0x3A5E}, {kHomeAddressPostalCode, 0x3A5B},
    {kHomeAddressStateOrProvince, 0x3A5C}, {kHomeAddressStreet, 0x3A5D}, {kInitials, 0x3A0A}, {kIsdnNumber, 0x3A2D},
    {kTitle, 0x3A17}, {kLanguage, 0x3A0C}, {kManagerName, 0x3A4E}, {kMiddleName, 0x3A44},
    {kMobileTelephoneNumber, 0x3A1C}, {kNickname, 0x3A4F}, {kOfficeLocation, 0x3A19},
    {kOrganizationalIdNumber, 0x3A10}, {kOtherAddressCity, 0x3A5F}, {kOtherAddressCountry, 0x3A60},
    {kOtherTelephoneNumber, 0x3A1F}, {kOtherAddressPostOfficeBox, 0x3A64}, {kOtherAddressPostalCode, 0x3A61},
    {kOtherAddressStateOrProvince, 0x3A62}, {kOtherAddressStreet, 0x3A63}, {kPagerTelephoneNumber, 0x3A21},
    {kPersonalHomePage, 0x3A50}, {kPrimaryTelephoneNumber, 0x3A1A}, {kProfession, 0x3A46},
    {kRadioTelephoneNumber, 0x3A1D}, {kPreferredByName, 0x3A47}, {kGeneration, 0x3A05}, {kSpouseName, 0x3A48},
    {kTelexNumber, 0x3A2C}, {kGivenName, 0x3A06}, {kDisplayNamePrefix, 0x3A45},
};

// The contacts' texts under named properties of the address set: dispatch id, LID.
constexpr std::pair<DISPID, uint32_t> kContactTextLids[] = {
    {kWorkAddress, 0x801B}, {kWorkAddressCity, 0x8046}, {kFileUnder, 0x8005}, {kHomeAddress, 0x801A},
    {kInstantMessagingAddress, 0x8062}, {kText80A1, 0x80A1}, {kOtherAddress, 0x801C}, {kFreeBusyLocation, 0x80D8},
    {kEmail1Address, 0x8083}, {kEmail1AddressType, 0x8082}, {kEmail2Address, 0x8093}, {kEmail2AddressType, 0x8092},
    {kEmail3Address, 0x80A3}, {kEmail3AddressType, 0x80A2}, {kEmail1DisplayName, 0x8080},
    {kEmail2DisplayName, 0x8090}, {kEmail3DisplayName, 0x80A0}, {kUserField1, 0x804F}, {kUserField2, 0x8050},
    {kUserField3, 0x8051}, {kUserField4, 0x8052},
};

} // namespace contact_texts

std::vector<PropertyMember> MakePropertyMembers()
{
    using V = MemberValue;
    namespace item = dispid::item;
    namespace task = dispid::task;
    namespace note = dispid::note;
    namespace contact = dispid::contact;
    namespace distlist = dispid::distlist;
    std::vector<PropertyMember> m = {
        {item::kSubject, u"", PR_SUBJECT, std::nullopt, V::Text},
        {item::kBody, u"", PR_BODY, std::nullopt, V::Text},
        {item::kCc, u"", PR_DISPLAY_CC, std::nullopt, V::Text},
        {item::kTo, u"", PR_DISPLAY_TO, std::nullopt, V::Text},
        {item::kBcc, u"", PR_DISPLAY_BCC, std::nullopt, V::Text},
        {item::kHtmlBody, u"", PR_HTML, std::nullopt, V::Html},
        {item::kInternetCodepage, u"", PR_INTERNET_CPID, std::nullopt, V::CodePage},
        {item::kRtfBody, u"", PR_RTF_COMPRESSED, std::nullopt, V::Rtf},
        {item::kImportance, u"", PR_IMPORTANCE, std::nullopt, V::Int},
        {item::kFlagStatus, u"", PR_FLAG_STATUS, std::nullopt, V::Int},
        {item::kMessageClass, u"", PR_MESSAGE_CLASS, std::nullopt, V::Text},
        {item::kBillingInformation, u"", PT_UNICODE, Lid(kPsetidCommon, 0x8535), V::Text},
        {item::kMileage, u"", PT_UNICODE, Lid(kPsetidCommon, 0x8534), V::Text},
        {item::kReminderPlaySound, u"", PT_BOOLEAN, Lid(kPsetidCommon, 0x851E), V::Flag},
        {item::kReminderSet, u"", PT_BOOLEAN, Lid(kPsetidCommon, 0x8503), V::Flag},
        {item::kReminderSoundFile, u"", PT_UNICODE, Lid(kPsetidCommon, 0x851F), V::Text},
        {item::kReminderTime, u"", PT_SYSTIME, Lid(kPsetidCommon, 0x8502), V::LocalDate},
        // Tasks
        {task::kDueDate, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8105), V::TaskDate, 0x8517},
        {task::kStartDate, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8104), V::TaskDate, 0x8516},
        {task::kDateCompleted, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x810F), V::TaskDate},
        {task::kOwner, u"IPM.Task", PT_UNICODE, Lid(kPsetidTask, 0x811F), V::Text},
        {task::kStatus, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8101), V::Int},
        {task::kPercentComplete, u"IPM.Task", PT_DOUBLE, Lid(kPsetidTask, 0x8102), V::Percent},
        {task::kTeamTask, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x8103), V::Flag},
        {task::kEstimatedEffort, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8111), V::Int},
        {task::kActualEffort, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8110), V::Int},
        {task::kComplete, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x811C), V::Flag},
        // Sticky notes
        {note::kColor, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B00), V::Int},
        {note::kLeft, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B04), V::Int},
        {note::kTop, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B05), V::Int},
        {note::kHeight, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B03), V::Int},
        {note::kWidth, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B02), V::Int},
        // Distribution lists
        {distlist::kName, u"IPM.DistList", PT_UNICODE, Lid(kPsetidAddress, 0x8053), V::Text},
        // Contacts: dates and the gender
        {contact::kBirthday, u"IPM.Contact", 0x3A420040, std::nullopt, V::LocalDate},
        {contact::kWeddingAnniversary, u"IPM.Contact", 0x3A410040, std::nullopt, V::LocalDate},
        {contact::kGender, u"IPM.Contact", 0x3A4D0002, std::nullopt, V::Int},
    };
    for (const auto& [id, prop] : contact_texts::kContactTextTags)
        m.push_back({id, u"IPM.Contact", uint32_t{prop} << 16 | PT_UNICODE, std::nullopt, V::Text});
    for (const auto& [id, lid] : contact_texts::kContactTextLids)
        m.push_back({id, u"IPM.Contact", PT_UNICODE, Lid(kPsetidAddress, lid), V::Text});
    return m;
}

} // namespace

const PropertyMember* FindPropertyMember(DISPID id, const ItemState& item)
{
    static const std::vector<PropertyMember> members = MakePropertyMembers();
    // The members of each dispatch id, in table order: a call looks at its own few only.
    static const std::unordered_map<DISPID, std::vector<const PropertyMember*>> byId = [] {
        std::unordered_map<DISPID, std::vector<const PropertyMember*>> index;
        for (const PropertyMember& m : members)
            index[m.id].push_back(&m);
        return index;
    }();
    const auto found = byId.find(id);
    if (found == byId.end())
        return nullptr;
    std::optional<std::u16string> cls;
    const auto ofClass = [&](const char16_t* prefix) {
        if (!cls)
            cls = item.MessageClass();
        return cls->starts_with(prefix);
    };
    const PropertyMember* member = nullptr;
    for (const PropertyMember* m : found->second)
        if ((!member || !*member->classPrefix) && (!*m->classPrefix || ofClass(m->classPrefix)))
            member = m;
    return member;
}

} // namespace mapilib::objects
