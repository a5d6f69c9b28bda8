// The appointment's own block and its sender block. The recurrence is copied as it was read (less
// the changed occurrences that did not come with the series), with the three time-zone properties
// that tell how its times are to be read; the times are made whole (an end no earlier than the
// start, a duration). The normal scan writes a cleared reminder flag and the reminder delta only
// with a set one, the Advance Scan writes the delta whatever the flag and never writes the flag
// cleared.
#include <algorithm>
#include <climits>

#include "KindWriter.h"
#include "RecurrenceBlob.h"
#include "ScanEngine.h"

namespace recovery {

AppointmentTimes WrittenTimes(const AppointmentPart& a)
{
    constexpr uint64_t kTicksPerMinute = 600000000;
    AppointmentTimes t{a.start, a.end, 0, 0, std::max(a.duration, 0)};
    if (t.duration == 0 && t.start && t.end > t.start)
        t.duration = static_cast<int32_t>(std::min<uint64_t>((t.end - t.start) / kTicksPerMinute, INT32_MAX));
    if (t.start && (!t.end || t.end < t.start))
        t.end = t.start + static_cast<uint64_t>(t.duration) * kTicksPerMinute;
    // A series' clip times, and a changed occurrence's (its own start and end).
    if (a.recurring || a.exceptionReplaceTime) {
        t.clipStart = t.start ? a.clipStart : 0;
        t.clipEnd = t.end ? a.clipEnd : 0;
        if (t.clipStart && t.clipEnd < t.clipStart)
            t.clipEnd = 0;
    }
    return t;
}

template <class Engine>
void KindWriter<Engine>::AppointmentBlock(const AppointmentPart& a)
{
    const AppointmentTimes times = WrittenTimes(a);
    PutNamedDate("writing the start", kPsetidAppointment, 0x820D, times.start);
    PutNamedDate("writing the end", kPsetidAppointment, 0x820E, times.end);
    PutNamedDate("writing the recurrence", kPsetidAppointment, 0x8235, times.clipStart);
    PutNamedDate("writing the recurrence", kPsetidAppointment, 0x8236, times.clipEnd);
    if (a.recurring) {
        if (a.recurrenceType > 0)
            PutNamed("writing the recurrence", kPsetidAppointment, 0x8231, kPtLong, VARIANT::I4(a.recurrenceType));
    }
    if (a.recurring > 0)
        PutNamed("writing the recurrence", kPsetidAppointment, 0x8223, kPtBoolean, True16());
    if (a.recurring) {
        const Bytes recurrence = SeriesRecurrence(a);
        const std::pair<int32_t, const Bytes*> blobs[] = {
            {0x8216, &recurrence}, {0x8233, &a.timeZoneStruct}, {0x8260, &a.timeZoneDefinitionRecur}};
        for (const auto& [lid, blob] : blobs)
            if (*blob)
                PutNamed("writing the recurrence", kPsetidAppointment, lid, kPtBinary, VARIANT::Bytes(**blob));
        PutNamedText("writing the time zone", kPsetidAppointment, 0x8234, a.timeZoneDescription);
    } else if (!a.recurrenceType) {
        PutNamed("writing the recurrence", kPsetidAppointment, 0x8231, kPtLong, VARIANT::I4(0));
    }
    // A changed occurrence of a series names the occurrence it replaces.
    PutNamedDate("writing the replaced occurrence", kPsetidAppointment, 0x8228, a.exceptionReplaceTime);
    PutNamedText("writing the location", kPsetidAppointment, 0x8208, a.location);
    PrivateBlock();
    if (a.color > 0)
        PutNamed("writing the colour", kPsetidAppointment, 0x8214, kPtLong, VARIANT::I4(a.color));
    // A busy status beyond "out of office" is written as that; the source keeps its value.
    if (a.busyStatus > 0)
        PutNamed("writing the busy status", kPsetidAppointment, 0x8205, kPtLong, VARIANT::I4(std::min(a.busyStatus, 3)));
    if (a.stateFlags > 0)
        PutNamed("writing the state", kPsetidAppointment, 0x8217, kPtLong, VARIANT::I4(a.stateFlags));
    if (a.subtype > 0)
        PutNamed("writing the all-day mark", kPsetidAppointment, 0x8215, kPtBoolean, True16());
    if (times.duration > 0)
        PutNamed("writing the duration", kPsetidAppointment, 0x8213, kPtLong, VARIANT::I4(times.duration));
    if (a.reminderSet > 0 || (a.reminderSet == 0 && !kAdvance))
        PutId("writing the reminder", dispid::item::kReminderSet, VARIANT::Bool(a.reminderSet > 0));
    if (a.reminderDelta > 0 && (kAdvance || a.reminderSet > 0))
        PutNamed("writing the reminder", kPsetidCommon, 0x8501, kPtLong, VARIANT::I4(a.reminderDelta));
    if (a.conferencingCheck)
        PutNamed("writing the conferencing", kPsetidAppointment, 0x8240, kPtBoolean, True16());
    if (a.conferencingType == 0 || a.conferencingType == 1) {
        PutNamed("writing the conferencing", kPsetidAppointment, 0x8241, kPtLong, VARIANT::I4(a.conferencingType));
        PutNamedText("writing the conferencing", kPsetidAppointment, 0x8243, a.organizerAlias);
        if (a.conferencingType == 0)
            PutNamedText("writing the conferencing", kPsetidAppointment, 0x8242, a.directory);
        else
            PutNamedText("writing the conferencing", kPsetidAppointment, 0x8248, a.netShowUrl);
    }
    // The appointment's own categories, else the message's keywords (not tried when its own fail).
    const MessageCore* core = m_item.messageCore.get();
    const Bytes& categories = a.categories ? a.categories : core ? core->keywords : a.categories;
    PutNamedList("writing the categories", kPsPublicStrings, VARIANT::Bstr(u"Keywords"), categories, 20);
}

// The sender: its name (when it and its address hold more than two characters), its address type,
// and the submit and delivery times that the item has (a conversation index with a whole header
// block gives the delivery time of an item that has neither). The normal scan writes the texts as
// PT_UNICODE, the Advance Scan as PT_STRING8.
template <class Engine>
void KindWriter<Engine>::AppointmentSender(const MessageCore* core)
{
    const int32_t type = kAdvance ? 0x001E : 0x001F;
    CString name, addressType(u"SMTP");
    uint64_t submit = 0, delivery = 0;
    if (core) {
        if (core->sentRepresentingName &&
            core->sentRepresentingName->size() + (core->sentRepresentingEmailAddress ? core->sentRepresentingEmailAddress->size() : 0) > 2)
            name = ItemText(core->sentRepresentingName);
        auto usable = [](const Text& t) { return t && t->size() < 200; };
        const Text& chosen = usable(core->sentRepresentingAddressType) ? core->sentRepresentingAddressType : core->senderAddressType;
        if (usable(chosen) && chosen->size() > 2)
            addressType = ItemText(chosen);
        submit = core->clientSubmitTime;
        delivery = core->deliveryTime;
        if (!submit && !delivery)
            delivery = ConversationIndexTime(core->conversationIndex);
    }
    Put("writing the sender", 0x0C1E0000 | type, VARIANT::Bstr(addressType));
    Put("writing the sender", 0x0C1A0000 | type, VARIANT::Bstr(name));
    if (const auto date = WriterDate(submit))
        Put("writing the submit time", 0x00390040, VARIANT::Date(*date));
    if (const auto date = WriterDate(delivery))
        Put("writing the delivery time", 0x0E060040, VARIANT::Date(*date));
    Put("writing the sender", 0x00640000 | type, VARIANT::Bstr(addressType));
    Put("writing the sender", 0x00420000 | type, VARIANT::Bstr(name));
}

// The recurrence as read, unless changed occurrences it lists did not come with the series (their
// items were damaged or left out): then it lists only those that did. Each waiting occurrence must
// know the occurrence it replaces for the two to be paired; else the recurrence stays as read.
template <class Engine>
Bytes KindWriter<Engine>::SeriesRecurrence(const AppointmentPart& a) const
{
    if (!a.recurrenceBlob)
        return a.recurrenceBlob;
    std::vector<uint64_t> replaced;
    for (const EmbeddedItemSlot& child : m_engine.m_embeddedItems.Peek(this->m_depth + 1)) {
        if (!child.m_exception)
            continue;
        if (!child.m_exception->ftReplaced)
            return a.recurrenceBlob;
        replaced.push_back(child.m_exception->ftReplaced);
    }
    if (auto fixed = WithoutMissingExceptions(*a.recurrenceBlob, replaced))
        return std::move(*fixed);
    return a.recurrenceBlob;
}

#define QUORVAN_APPOINTMENT_BLOCKS(...)                                                             \
    template void KindWriter<__VA_ARGS__>::AppointmentBlock(const AppointmentPart&);                       \
    template void KindWriter<__VA_ARGS__>::AppointmentSender(const MessageCore*);                          \
    template Bytes KindWriter<__VA_ARGS__>::SeriesRecurrence(const AppointmentPart&) const;
QUORVAN_APPOINTMENT_BLOCKS(EngineVariant<UnicodeFormat, NormalScan>)
QUORVAN_APPOINTMENT_BLOCKS(EngineVariant<AnsiFormat, NormalScan>)
QUORVAN_APPOINTMENT_BLOCKS(EngineVariant<UnicodeFormat, AdvanceScan>)
QUORVAN_APPOINTMENT_BLOCKS(EngineVariant<AnsiFormat, AdvanceScan>)
#undef QUORVAN_APPOINTMENT_BLOCKS

} // namespace recovery
