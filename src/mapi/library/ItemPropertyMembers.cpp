#include "ItemPropertyMembers.h"

#include <vector>

#include "MailDispatchIds.h"

namespace mapilib::objects {

namespace {

// The contacts' texts under their own tags: dispatch id, tag id.
constexpr std::pair<DISPID, uint16_t> kContactTextTags[] = {
    {0x60040004, 0x3A30}, {0x60040006, 0x3A2E}, {0x60040010, 0x3A26}, {0x6004001A, 0x3A24}, {0x600400B2, 0x3A23},
    {0x6004001C, 0x3A51}, {0x6004001E, 0x3A08}, {0x6004000A, 0x3A1B}, {0x60040014, 0x3A2B}, {0x60040012, 0x3A2A},
    {0x60040016, 0x3A28}, {0x60040018, 0x3A29}, {0x60040022, 0x3A1E}, {0x6004002B, 0x3A57}, {0x6004002D, 0x3A16},
    {0x6004002F, 0x3A49}, {0x60040031, 0x3A4A}, {0x600400CC, 0x3A4B}, {0x60040086, 0x3A15}, {0x60040033, 0x3A18},
    {0x6004004F, 0x3A4C}, {0x60040083, 0x3A11}, {0x6004004B, 0x3001}, {0x60040056, 0x3A07}, {0x60040059, 0x3A43},
    {0x6004005F, 0x3A59}, {0x60040061, 0x3A5A}, {0x6004006B, 0x3A25}, {0x6004006D, 0x3A09}, {0x6004005B, 0x3A2F},
    {0x60040065, 0x3A5E}, {0x60040063, 0x3A5B}, {0x60040067, 0x3A5C}, {0x60040069, 0x3A5D}, {0x60040071, 0x3A0A},
    {0x60040075, 0x3A2D}, {0x60040077, 0x3A17}, {0x6004007B, 0x3A0C}, {0x60040094, 0x3A4E}, {0x60040096, 0x3A44},
    {0x60040098, 0x3A1C}, {0x6004009E, 0x3A4F}, {0x600400A0, 0x3A19}, {0x600400A2, 0x3A10}, {0x600400A6, 0x3A5F},
    {0x600400A8, 0x3A60}, {0x600400B4, 0x3A1F}, {0x600400AC, 0x3A64}, {0x600400AA, 0x3A61}, {0x600400AE, 0x3A62},
    {0x600400B0, 0x3A63}, {0x600400B6, 0x3A21}, {0x600400B8, 0x3A50}, {0x600400BA, 0x3A1A}, {0x600400BC, 0x3A46},
    {0x600400BE, 0x3A1D}, {0x600400C0, 0x3A47}, {0x600400C6, 0x3A05}, {0x600400C4, 0x3A48}, {0x600400C8, 0x3A2C},
    {0x6004004D, 0x3A06}, {0x600400CA, 0x3A45},
};

// The contacts' texts under named properties of the address set: dispatch id, LID.
constexpr std::pair<DISPID, uint32_t> kContactTextLids[] = {
    {0x6004000C, 0x801B}, {0x6004000E, 0x8046}, {0x60040051, 0x8005}, {0x6004005D, 0x801A}, {0x6004006F, 0x8062},
    {0x600400DA, 0x80A1}, {0x600400A4, 0x801C}, {0x60040073, 0x80D8}, {0x60040035, 0x8083}, {0x60040037, 0x8082},
    {0x6004003B, 0x8093}, {0x6004003D, 0x8092}, {0x60040043, 0x80A3}, {0x60040045, 0x80A2}, {0x600400E3, 0x8080},
    {0x6004003F, 0x8090}, {0x60040047, 0x80A0}, {0x600400CE, 0x804F}, {0x600400D0, 0x8050}, {0x600400D2, 0x8051},
    {0x600400D4, 0x8052},
};

std::vector<PropertyMember> MakePropertyMembers()
{
    using V = MemberValue;
    namespace item = dispid::item;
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
        {0x60040011, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8105), V::TaskDate, 0x8517}, // due date
        {0x60040020, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x8104), V::TaskDate, 0x8516}, // start date
        {0x6004000A, u"IPM.Task", PT_SYSTIME, Lid(kPsetidTask, 0x810F), V::TaskDate},         // date completed
        {0x60040016, u"IPM.Task", PT_UNICODE, Lid(kPsetidTask, 0x811F), V::Text},             // owner
        {0x60040022, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8101), V::Int},                 // status
        {0x60040019, u"IPM.Task", PT_DOUBLE, Lid(kPsetidTask, 0x8102), V::Percent},           // percent complete
        {0x60040028, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x8103), V::Flag},             // team task
        {0x6004002A, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8110), V::Int},                 // actual work
        {0x60040000, u"IPM.Task", PT_LONG, Lid(kPsetidTask, 0x8111), V::Int},                 // total work
        {0x60040004, u"IPM.Task", PT_BOOLEAN, Lid(kPsetidTask, 0x811C), V::Flag},             // complete
        // Sticky notes
        {0x60040008, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B00), V::Int}, // colour
        {0x60040006, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B04), V::Int}, // left
        {0x60040004, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B05), V::Int}, // top
        {0x60040002, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B03), V::Int}, // height
        {0x60040000, u"IPM.StickyNote", PT_LONG, Lid(kPsetidNote, 0x8B02), V::Int}, // width
        // Distribution lists
        {item::kDistListName, u"IPM.DistList", PT_UNICODE, Lid(kPsetidAddress, 0x8053), V::Text},
        // Contacts: dates and the gender
        {0x60040008, u"IPM.Contact", 0x3A420040, std::nullopt, V::LocalDate}, // birthday
        {0x60040002, u"IPM.Contact", 0x3A410040, std::nullopt, V::LocalDate}, // wedding anniversary
        {0x60040054, u"IPM.Contact", 0x3A4D0002, std::nullopt, V::Int},       // gender
    };
    for (const auto& [id, prop] : kContactTextTags)
        m.push_back({id, u"IPM.Contact", uint32_t{prop} << 16 | PT_UNICODE, std::nullopt, V::Text});
    for (const auto& [id, lid] : kContactTextLids)
        m.push_back({id, u"IPM.Contact", PT_UNICODE, Lid(kPsetidAddress, lid), V::Text});
    return m;
}

} // namespace

const PropertyMember* FindPropertyMember(DISPID id, const std::u16string& cls)
{
    static const std::vector<PropertyMember> members = MakePropertyMembers();
    const PropertyMember* member = nullptr;
    for (const PropertyMember& m : members)
        if (m.id == id && (!*m.classPrefix || cls.starts_with(m.classPrefix)) && (!member || !*member->classPrefix))
            member = &m;
    return member;
}

} // namespace mapilib::objects
