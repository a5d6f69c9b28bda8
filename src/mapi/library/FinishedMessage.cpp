#include "FinishedMessage.h"

#include <algorithm>

#include "ItemBuilder.h"

namespace mapilib::objects {

namespace {

// The display lists follow the recipients of each type that has any.
void FinishDisplayLists(pstwriter::Message& m)
{
    const uint32_t displays[] = {PR_DISPLAY_TO, PR_DISPLAY_CC, PR_DISPLAY_BCC};
    for (int32_t type = 1; type <= 3; ++type) {
        std::u16string names;
        bool any = false;
        for (const auto& r : m.recipients) {
            if (IntOf(r.props, IdOf(PR_RECIPIENT_TYPE), 1) != type)
                continue;
            if (any)
                names += u"; ";
            names += TextOf(r.props, IdOf(PR_DISPLAY_NAME));
            any = true;
        }
        if (any)
            SetProperty(m.props, Property::Unicode(IdOf(displays[type - 1]), names));
    }
}

// Both member lists hold the one-off entry ids, with their checksum.
void FinishListMembers(pstwriter::Message& m, const std::vector<std::vector<uint8_t>>& members)
{
    const std::vector<uint8_t> list = pstwriter::MultiValueBinary(members);
    for (uint32_t lid : {0x8054u, 0x8055u}) {
        Property p = Property::Binary(0, list).Named(kPsetidAddress, lid);
        p.type = PT_MV_BINARY;
        SetProperty(m.props, std::move(p));
    }
    SetProperty(m.props, Property::Int32(0, static_cast<int32_t>(pstwriter::MemberChecksum(members)))
                             .Named(kPsetidAddress, 0x804C));
}

// A task that was never started or marked says so.
void FinishTask(pstwriter::Message& m)
{
    auto fill = [&](uint32_t lid, Property p) {
        if (!FindProperty(m.props, 0, Lid(kPsetidTask, lid)))
            m.props.push_back(std::move(p).Named(kPsetidTask, lid));
    };
    fill(0x8101, Property::Int32(0, 0)); // not started
    Property percent = Property::Int64(0, 0);
    percent.type = PT_DOUBLE;
    fill(0x8102, std::move(percent));
    fill(0x811C, Property::Bool(0, false));
}

// The minutes from `start` to `end` (FILETIMEs), 0 when the end is not after the start.
int32_t DurationMinutes(const Property& start, const Property& end)
{
    uint64_t a = 0, b = 0;
    for (int i = 7; i >= 0; --i) {
        a = a << 8 | start.data[static_cast<size_t>(i)];
        b = b << 8 | end.data[static_cast<size_t>(i)];
    }
    return b > a ? static_cast<int32_t>((b - a) / 600000000ULL) : 0;
}

// The common start and end, the start and end dates and the duration follow the appointment's own
// start and end when they are missing.
void FinishAppointment(pstwriter::Message& m)
{
    // Copies: the additions below grow m.props, which moves its elements.
    std::optional<Property> start, end;
    if (const Property* p = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x820D)))
        start = *p;
    if (const Property* p = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x820E)))
        end = *p;
    auto add = [&](uint16_t id, const std::optional<pstwriter::NamedTag>& named, const std::optional<Property>& from) {
        if (!from || FindProperty(m.props, id, named))
            return;
        Property p = *from;
        p.id = id;
        p.named = named;
        m.props.push_back(std::move(p));
    };
    add(0, Lid(kPsetidCommon, 0x8516), start);
    add(0, Lid(kPsetidCommon, 0x8517), end);
    add(IdOf(PR_START_DATE), std::nullopt, start);
    add(IdOf(PR_END_DATE), std::nullopt, end);
    // A single appointment is its own first and last occurrence.
    const Property* recurring = FindProperty(m.props, 0, Lid(kPsetidAppointment, 0x8223));
    if (!recurring || std::all_of(recurring->data.begin(), recurring->data.end(), [](uint8_t b) { return b == 0; })) {
        add(0, Lid(kPsetidAppointment, 0x8235), start);
        add(0, Lid(kPsetidAppointment, 0x8236), end);
    }
    const auto duration = Lid(kPsetidAppointment, 0x8213);
    if (start && end && start->data.size() == 8 && end->data.size() == 8 && !FindProperty(m.props, 0, duration))
        m.props.push_back(Property::Int32(0, DurationMinutes(*start, *end)).Named(kPsetidAppointment, 0x8213));
}

} // namespace

pstwriter::Message FinishedMessage(const ItemState& s)
{
    pstwriter::Message m = s.msg;
    if (s.html) {
        const int32_t cp = s.htmlCodePage.value_or(IntOf(m.props, IdOf(PR_INTERNET_CPID), 65001));
        QString ignored;
        if (auto p = PropertyFromVariant(PR_HTML, VARIANT::Bstr(*s.html), static_cast<uint32_t>(cp), ignored))
            SetProperty(m.props, std::move(*p));
    }
    FinishDisplayLists(m);
    if (!s.members.empty())
        FinishListMembers(m, s.members);
    if (!FindProperty(m.props, IdOf(PR_MESSAGE_CLASS), std::nullopt))
        m.props.push_back(Property::Unicode(IdOf(PR_MESSAGE_CLASS), u"IPM.Note"));
    if (s.MessageClass().starts_with(u"IPM.Task"))
        FinishTask(m);
    if (s.MessageClass().starts_with(u"IPM.Appointment"))
        FinishAppointment(m);
    return m;
}

} // namespace mapilib::objects
