// The writer of each item kind, and the choice of writer by kind. Every kind but mail runs the one
// writer core of KindWriter.h on its own table of steps; the blocks of each kind live beside it
// (AppointmentWriter.cpp, ContactWriter.cpp, TaskJournalNoteWriter.cpp).
#include "KindWriter.h"

#include "OutputEntries.h"

#include "ScanEngine.h"
#include "TextDecode.h"

namespace recovery {

// The kind is left unnamed because the answer depends on the call alone, so an item of one kind
// fails on the same terms as another. Create asks about the flags and Run about the save, and a
// kind with its own rule would be decided here.
GuardOutcome GuardOf(ItemKind, WriterCall call)
{
    switch (call) {
    case WriterCall::CreateMessage:
    case WriterCall::MessageFlags: return GuardOutcome::AbandonItem;
    case WriterCall::Save: return GuardOutcome::ItemFailed;
    case WriterCall::Step: break;
    }
    // A plain step ends here and costs its own value; so would a call added to the enum without a
    // case.
    return GuardOutcome::StepOnly;
}

// PutNamedList puts the property only when this gives a value, so nullopt means the property is
// not written at all. Its callers pass a limit of 100 for contacts and 20 for categories.
std::optional<VARIANT> MultiValueStrings(const Bytes& stored, int32_t limit, bool unicode, uint32_t codePage)
{
    // The count takes the first four bytes, so a shorter value must be refused before they are
    // indexed.
    if (!stored || stored->size() < 4)
        return std::nullopt;
    const std::span<const uint8_t> value(*stored);
    // The count is little-endian: 03 00 00 00 gives 3. The top byte is widened to unsigned before
    // its shift, as an int shifted by 24 would reach the sign bit from 0x80 on.
    const uint32_t count = static_cast<uint32_t>(value[0] | value[1] << 8 | value[2] << 16) | uint32_t{value[3]} << 24;
    // The limit itself is refused: with 20, a count of 19 passes and 20 does not. The comparison
    // is unsigned, so FF FF FF FF is a huge count and not -1.
    if (count == 0 || count >= static_cast<uint32_t>(limit))
        return std::nullopt;
    std::vector<VARIANT> strings;
    for (const std::string_view raw : SplitMultiValue(value)) {
        if (raw.empty())
            continue;
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        const Text text = unicode ? DecodeUtf16Text(bytes) : DecodeCodePageText(bytes, codePage);
        if (text && !text->empty())
            strings.push_back(VARIANT::Bstr(CString(std::u16string_view(*text))));
    }
    // Values may all have been dropped as empty or undecodable; the property is then left out
    // instead of being put as an empty array.
    if (strings.empty())
        return std::nullopt;
    return VARIANT::Array(std::move(strings));
}

// Run dereferences the appointment part once this returns true, so the test for the part must stay
// in it.
bool IsRecurrenceException(const FoundItem& item)
{
    constexpr std::u16string_view kExceptionClass = u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
    // The sizes must match before std::equal runs, since it takes no end for the item's class and
    // would read past a shorter one.
    if (!item.appointmentPart || !item.messageClass || item.messageClass->size() != kExceptionClass.size())
        return false;
    return std::equal(kExceptionClass.begin(), kExceptionClass.end(), item.messageClass->begin(), [](char16_t a, char16_t b) {
        // The fold raises a to z in the item's class alone, so "ipm.ole.class" matches, but the
        // constant has to stay in capitals.
        return a == (b >= u'a' && b <= u'z' ? static_cast<char16_t>(b - u'a' + u'A') : b);
    });
}

namespace {

using S = WriterStep;

// RunStep follows this order and skips what is not listed. The arrays have static storage, which
// keeps the spans in the kind tables valid.
constexpr std::array kAppointmentSteps{S::KindBlock, S::EmbeddedItems, S::Contacts,    S::Recipients,
                                       S::Subject,   S::Bodies,        S::Attachments, S::KindTail};
constexpr std::array kContactSteps{S::KindBlock,    S::PrivateBlock, S::ReminderDelta, S::EmbeddedItems,
                                   S::MessageTimes, S::SenderTopic,  S::Importance,    S::Contacts,
                                   S::Keywords,     S::Bodies,       S::Attachments,   S::Subject};
// Subject and Bodies are missing because KindTail writes the list's name and bodies itself.
constexpr std::array kDistListSteps{S::KindBlock, S::PrivateBlock, S::KindTail, S::Attachments, S::EmbeddedItems};
constexpr std::array kJournalSteps{S::KindBlock, S::PrivateBlock, S::EmbeddedItems, S::Contacts,
                                   S::Keywords,  S::Subject,      S::Bodies,        S::Attachments};
// ReminderSet reads the appointment part, so a task without one gets no reminder flag.
constexpr std::array kTaskSteps{S::KindBlock, S::PrivateBlock, S::ReminderSet, S::EmbeddedItems, S::Importance,
                                S::Contacts,  S::Keywords,     S::Subject,     S::Bodies,        S::Attachments};
constexpr std::array kNoteSteps{S::KindBlock, S::Contacts, S::Keywords, S::Subject, S::Bodies, S::KindTail};

// The third value lets the item's own class win when it has one: a changed occurrence keeps its
// IPM.OLE.CLASS name, while a contact becomes IPM.Contact whatever it stored. KindWriter holds a
// reference to its table, so the table must outlive the writer.
const KindTable kAppointment{ITEM_KIND_APPOINTMENT, u"IPM.Appointment", true, kAppointmentSteps};
const KindTable kContact{ITEM_KIND_CONTACT, u"IPM.Contact", false, kContactSteps};
const KindTable kDistList{ITEM_KIND_DISTLIST, u"IPM.DistList", false, kDistListSteps};
const KindTable kJournal{ITEM_KIND_JOURNAL, u"IPM.Activity", false, kJournalSteps};
const KindTable kTask{ITEM_KIND_TASK, u"IPM.Task", true, kTaskSteps};
const KindTable kNote{ITEM_KIND_NOTE, u"IPM.StickyNote", false, kNoteSteps};

} // namespace

template <class Engine>
void KindWriter<Engine>::KindBlock()
{
    // The switch goes by the table's kind, not the item's: a changed occurrence reaches the
    // appointment writer with an item kind that WriteItem does not list.
    switch (m_table.kind) {
    case ITEM_KIND_APPOINTMENT:
        if (m_item.appointmentPart)
            AppointmentBlock(*m_item.appointmentPart);
        break;
    case ITEM_KIND_CONTACT: ContactBlock(); break;
    case ITEM_KIND_DISTLIST: MemberBlock(); break;
    case ITEM_KIND_JOURNAL:
        if (m_item.journalPart)
            JournalBlock(*m_item.journalPart);
        break;
    case ITEM_KIND_TASK: TaskBlock(); break;
    case ITEM_KIND_NOTE:
        if (m_item.notePart)
            NoteBlock(*m_item.notePart);
        // The icon comes from the message core, so it is written even without a note part; an
        // index of 0 or below is left out.
        if (const MessageCore* core = m_item.messageCore.get(); core && core->iconIndex > 0)
            Put("writing the icon", 0x10800003, VARIANT::I4(core->iconIndex));
        break;
    default: break;
    }
}

template <class Engine>
void KindWriter<Engine>::KindTail()
{
    const MessageCore* core = m_item.messageCore.get();
    switch (m_table.kind) {
    case ITEM_KIND_APPOINTMENT: AppointmentSender(core); break;
    case ITEM_KIND_DISTLIST:
        if (core) {
            // Run has already filled m_subject when HasSubject holds, so the name needs no
            // decoding here.
            if (HasSubject())
                PutId("writing the name", dispid::distlist::kName, VARIANT::Bstr(m_subject));
            DistListBodies(*core);
        }
        break;
    case ITEM_KIND_NOTE:
        if (!core)
            break;
        if (const auto date = WriterDate(m_item.lastModificationTime))
            Put("writing the modification time", 0x30080040, VARIANT::Date(*date));
        break;
    default: break;
    }
}

// PassesDates adds the message's times to these and lets the item through when one date is in
// range. True marks a date tested by its UTC day. Zero times may be pushed, as PassesDates skips
// them.
template <class Engine>
void KindWriter<Engine>::OwnDates(std::vector<std::pair<uint64_t, bool>>& dates) const
{
    switch (m_table.kind) {
    case ITEM_KIND_APPOINTMENT:
        if (m_item.appointmentPart)
            dates.push_back({m_item.appointmentPart->start, true});
        break;
    case ITEM_KIND_JOURNAL:
        if (m_item.journalPart)
            dates.push_back({m_item.journalPart->logStart, true});
        break;
    case ITEM_KIND_TASK:
        if (m_item.taskPart)
            dates.push_back({m_item.taskPart->startDate, true});
        break;
    case ITEM_KIND_NOTE: dates.push_back({m_item.lastModificationTime, true}); break;
    default: break;
    }
}

} // namespace recovery

template <class Engine>
void output::WriteItem(Engine& engine, CRdoFolder targetFolder, FoundItem* item, int32_t mode)
{
    // This must come before item->kind is read.
    if (!item) {
        ++engine.m_writeResults.nSkipped;
        return;
    }
    switch (item->kind) {
    case ITEM_KIND_MAIL: engine.WriteMailItem(targetFolder, item, mode); break;
    case ITEM_KIND_APPOINTMENT: engine.WriteAppointmentItem(targetFolder, item, mode); break;
    case ITEM_KIND_CONTACT: engine.WriteContactItem(targetFolder, item, mode); break;
    case ITEM_KIND_DISTLIST: engine.WriteDistListItem(targetFolder, item, mode); break;
    case ITEM_KIND_JOURNAL: engine.WriteJournalItem(targetFolder, item, mode); break;
    case ITEM_KIND_TASK: engine.WriteTaskItem(targetFolder, item, mode); break;
    case ITEM_KIND_NOTE: engine.WriteNoteItem(targetFolder, item, mode); break;
    default:
        // A changed occurrence of a series is an appointment of its own class.
        if (recovery::IsRecurrenceException(*item)) {
            engine.WriteAppointmentItem(targetFolder, item, mode);
            break;
        }
        // Nothing waits for an item that is not written: the copies found inside it stay, counted.
        ++engine.m_writeResults.nSkipped;
        // Copies found inside an item wait one level below it: mode 0 gives level 1, and an
        // embedded item at depth 2 gives level 3. The max treats a depth of 0 as 1, so an embedded
        // item never drops level 1.
        engine.DropEmbeddedItems((mode == 0 ? 0 : std::max(engine.m_nEmbeddedDepth, 1)) + 1, false);
        break;
    }
}

// Each method generated here passes its kind's table to WriteKind, which returns without counting
// when the item or the session is missing.
#define QUORVAN_KIND_WRITER(Name, Table)                                                               \
    template <class Format, class Mode>                                                                \
    void EngineVariant<Format, Mode>::Name(CRdoFolder targetFolder, FoundItem* item, int32_t mode)     \
    {                                                                                                  \
        recovery::WriteKind(*this, std::move(targetFolder), item, mode, recovery::Table);              \
    }
// A new kind needs a line here, one in the instantiation list below and a case in WriteItem.
QUORVAN_KIND_WRITER(WriteAppointmentItem, kAppointment)
QUORVAN_KIND_WRITER(WriteContactItem, kContact)
QUORVAN_KIND_WRITER(WriteDistListItem, kDistList)
QUORVAN_KIND_WRITER(WriteJournalItem, kJournal)
QUORVAN_KIND_WRITER(WriteTaskItem, kTask)
QUORVAN_KIND_WRITER(WriteNoteItem, kNote)
#undef QUORVAN_KIND_WRITER

#define QUORVAN_ITEM_WRITERS(Format, Mode)                                                             \
    template void output::WriteItem(EngineVariant<Format, Mode>&, CRdoFolder, FoundItem*, int32_t);  \
    template void EngineVariant<Format, Mode>::WriteAppointmentItem(CRdoFolder, FoundItem*, int32_t); \
    template void EngineVariant<Format, Mode>::WriteContactItem(CRdoFolder, FoundItem*, int32_t);     \
    template void EngineVariant<Format, Mode>::WriteDistListItem(CRdoFolder, FoundItem*, int32_t);    \
    template void EngineVariant<Format, Mode>::WriteJournalItem(CRdoFolder, FoundItem*, int32_t);     \
    template void EngineVariant<Format, Mode>::WriteTaskItem(CRdoFolder, FoundItem*, int32_t);        \
    template void EngineVariant<Format, Mode>::WriteNoteItem(CRdoFolder, FoundItem*, int32_t);
QUORVAN_ITEM_WRITERS(UnicodeFormat, NormalScan)
QUORVAN_ITEM_WRITERS(AnsiFormat, NormalScan)
QUORVAN_ITEM_WRITERS(UnicodeFormat, AdvanceScan)
QUORVAN_ITEM_WRITERS(AnsiFormat, AdvanceScan)
#undef QUORVAN_ITEM_WRITERS
